#!/usr/bin/env bash
# Cost of the Mail page's reading: a full mail folder listed, and the largest
# message taken apart. Usage: bench/caught_mail_bench.sh [build folder]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j6 --target caught_mail_bench >/dev/null
exec "$build/caught_mail_bench"
