#!/usr/bin/env bash
# CPU per received byte of a body of one-byte chunks beside a plain body of the same wire size
# (the engine's server in the bench process, getrusage over all its threads), then the system
# calls veskara-server makes for one chunked body of 10 MiB in one-byte chunks (60 MiB on the
# wire, past the memory bound, so it is spooled), counted by strace -c.
#
#   bench/chunk_bench.sh                  builds chunk_bench and veskara-server in build-bench/
#   BENCH=path SERVER=path bench/chunk_bench.sh   measures those binaries instead
#   CHUNKS=N ROUNDS=N                     size of the measured body (16777216) and rounds (3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-$PWD/build-bench}
if [ -z "${BENCH:-}" ] || [ -z "${SERVER:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_TESTS=OFF \
    -DVESKARA_BUILD_SHELL=OFF >/dev/null
  cmake --build "$build" -j6 --target chunk_bench veskara-server >/dev/null
fi
bench=$(realpath "${BENCH:-$build/chunk_bench}")
server=$(realpath "${SERVER:-$build/veskara-server}")

echo "== CPU per received byte ($bench)"
timeout 900 "$bench" measure "${CHUNKS:-16777216}" 1 "${ROUNDS:-3}"

command -v strace >/dev/null || { echo "strace not installed: no system call counts"; exit 0; }
work=$(mktemp -d /tmp/veskara-chunks-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/logs"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[CONFIG]\r\nPORT=%s\r\nROOT=%s\r\n' "$port" "$work/www" >"$work/server.conf"
(cd "$work" && exec strace -f -c -o "$work/strace.txt" "$server" --config "$work/server.conf" \
  --port "$port" --root "$work/www" >"$work/server.log" 2>&1) &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break
  sleep 0.2
done
echo "== one chunked body of 10 MiB in one-byte chunks to $server under strace -f -c"
timeout 600 "$bench" send "$port" chunked 10485760 1
# strace ends, writing its counts, once the server it runs has ended.
traced=$(pgrep -P "$server_pid" | head -1 || true)
[ -n "$traced" ] && kill "$traced" 2>/dev/null
wait "$server_pid" 2>/dev/null || true
server_pid=
grep -E '^ *%|^-|pwrite64|pread64|recvfrom| read$| write$|sendto|total' "$work/strace.txt" || true
