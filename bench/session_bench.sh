#!/usr/bin/env bash
# Cost of a session cookie lookup and of a session start at 10 and at 100,000
# open sessions. Usage: bench/session_bench.sh [build folder]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j6 --target session_bench >/dev/null
exec "$build/session_bench"
