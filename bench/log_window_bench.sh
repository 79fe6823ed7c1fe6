#!/usr/bin/env bash
# The server window's event loop under 20,000 log lines a second from other threads.
# Usage: bench/log_window_bench.sh [build folder] [lines per second] [seconds] [writer threads]
# Runs on a virtual X display when xvfb-run is there, else on the offscreen platform.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j6 --target log_window_bench >/dev/null
if command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/log_window_bench" "$@"
fi
QT_QPA_PLATFORM=offscreen exec "$build/log_window_bench" "$@"
