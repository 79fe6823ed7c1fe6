#!/usr/bin/env bash
# System calls, context switches and CPU time per request of a 1 KiB file with Connection:
# close (wrk, 8 threads, 128 connections), counted by perf stat over every process of each
# server while wrk runs: veskara-server with its log on and off beside nginx with its access
# log on and off; then the same with kept connections (wrk's default, veskara-server
# --keep-alive, nginx with keep-alive on).
#
#   bench/syscalls.sh                   builds Release into build-bench/ and runs
#   SERVER=path bench/syscalls.sh       measures that veskara-server binary instead
#   DURATION=5s bench/syscalls.sh       longer runs (default 3s)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
command -v perf >/dev/null || { echo "perf is needed (linux-perf)" >&2; exit 1; }
command -v nginx >/dev/null || ./scripts/install-deps.sh nginx-light
command -v wrk >/dev/null || ./scripts/install-deps.sh wrk

work=$(mktemp -d /tmp/veskara-syscalls-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

build=${BUILD_DIR:-build-bench}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
server=${SERVER:-$build/veskara-server}
if [ -z "${SERVER:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_TESTS=OFF \
    -DVESKARA_BUILD_SHELL=OFF >/dev/null
  cmake --build "$build" -j6 --target veskara-server >/dev/null
fi
duration=${DURATION:-3s}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
mkdir -p "$work/www" "$work/logs"
head -c 1024 /dev/urandom >"$work/www/1k.bin"
chmod -R a+rX "$work/www"
printf '[CONFIG]\r\nREQ_AUTH=0\r\n' >"$work/server.conf"

measure() {  # name port pid...; $hdr: wrk's extra arguments
  local name=$1 port=$2
  shift 2
  local list
  list=$(IFS=,; echo "$*")
  for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/1k.bin" && break; sleep 0.1; done
  perf stat -x, -e raw_syscalls:sys_enter,context-switches,task-clock -p "$list" \
    -o "$work/perf.txt" -- sleep "$(( ${duration%s} + 1 ))" &
  local perf_pid=$!
  sleep 0.2
  local out
  out=$(wrk -t8 -c128 -d"$duration" "${hdr[@]}" "http://127.0.0.1:$port/1k.bin")
  wait "$perf_pid" || true
  awk -F, -v name="$name" -v reqs="$(echo "$out" | awk '/requests in/ { print $1 }')" \
      -v rps="$(echo "$out" | awk '/Requests\/sec/ { print $2 }')" '
    /raw_syscalls/ { sc = $1 } /context-switches/ { cs = $1 } /task-clock/ { tc = $1 }
    END { printf "%-32s %10.0f %12.1f %14.1f %12.0f\n", name, rps, sc / reqs, cs / reqs,
                 tc * 1000 / reqs }' "$work/perf.txt"
}

printf '%-32s %10s %12s %14s %12s\n' "server" "req/s" "syscalls/req" "switches/req" "CPU us/req"
for mode in close kept; do
for log in on off; do
  port=$(free_port)
  flag=()
  [ "$log" = off ] && flag=(--no-log)
  hdr=(-H "Connection: close")
  keepalive=0
  if [ "$mode" = kept ]; then hdr=(); keepalive=15; flag+=(--keep-alive); fi
  (cd "$work" && exec "$server" --config "$work/server.conf" --port "$port" --root www \
     "${flag[@]}" >"$work/veskara-$log.out" 2>&1) &
  pid=$!
  pids+=("$pid")
  measure "veskara-server, $mode, log $log" "$port" "$pid"
  kill "$pid"; wait "$pid" 2>/dev/null || true

  port=$(free_port)
  n="$work/nginx-$mode-$log"
  mkdir -p "$n"
  access="$n/access.log"
  [ "$log" = off ] && access=off
  sed -e "s|@WORK@|$n|g" -e "s|@ROOT@|$work/www|g" -e "s|@PORT@|$port|g" \
    -e "s|@ACCESS_LOG@|$access|g" -e "s|@KEEPALIVE@|$keepalive|g" bench/peers_nginx.conf.in \
    >"$n/nginx.conf"
  nginx -p "$n" -c "$n/nginx.conf" -g 'daemon off;' 2>"$n/stderr" &
  pid=$!
  pids+=("$pid")
  sleep 0.3
  workers=$(pgrep -P "$pid" | tr '\n' ' ')
  # shellcheck disable=SC2086
  measure "nginx, $mode, access log $log" "$port" "$pid" $workers
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
done
