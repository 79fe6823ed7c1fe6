#!/usr/bin/env bash
# Throughput and peak memory of the upload CGI program, run directly with large bodies.
# Usage: bench/upload_bench.sh [build folder] [sizes in MiB ...]   (default: build 50 200)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j6 --target upload_bench >/dev/null
if [ "$#" -eq 0 ]; then
  set -- 50 200
fi
exec "$build/upload_bench" "$@"
