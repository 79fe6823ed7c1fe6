#!/usr/bin/env bash
# Peak resident memory of the server while CHILDREN CGI children (default 7) each write MIB
# MiB (default 16), once as a body and once as a header block.
# Usage: bench/cgi_memory_bench.sh [build folder] [CHILDREN [MIB]]   (default build: build-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" -j6 --target cgi_memory_bench >/dev/null
for kind in body header; do
  "$build/cgi_memory_bench" "$kind" "$@"
done
