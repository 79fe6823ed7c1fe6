#!/usr/bin/env bash
# Load and fault run against a server on loopback, each phase bounded in count and time:
#   1. 1,000 concurrent connections for 30 s (errors, peak threads, memory, descriptors after)
#   2. 1,000 idle connections sending one header line every 3 s while a probe fetches a page
#   3. clients that reset while a 100 MiB file is being sent
#   4. 20 concurrent CGI children that sleep past the time-out, flood output, or leave a
#      grandchild holding the output (no zombie, no leaked descriptor)
#   5. one request with 100,000 header lines (memory before and after)
# Usage: bench/load_fault.sh [phase ...]   (phases: concurrent idle reset cgi headers; all when none)
# Figures go to standard output; the server's own output to build-load/server.log.
# The server is veskara-server (built here); LOAD_SERVER=stand-in uses bench/load/load_server.cpp,
# the engine with a small file and CGI handler, instead.
# CONNECTIONS, SECONDS, IDLE_SECONDS, RESETS, CHILDREN and HEADER_LINES change the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-load
connections=${CONNECTIONS:-1000}
seconds=${SECONDS_LOAD:-30}
idle_seconds=${IDLE_SECONDS:-20}
resets=${RESETS:-100}
children=${CHILDREN:-20}
header_lines=${HEADER_LINES:-100000}
phases=("$@")
[[ ${#phases[@]} -gt 0 ]] || phases=(concurrent idle reset cgi headers)

# Two sockets per connection on the client, one on the server, and room for the CGI pipes.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if (($(ulimit -n) < 4 * connections + 256)); then
  echo "ulimit -n is $(ulimit -n); $((4 * connections + 256)) descriptors are needed" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" -j"${VESKARA_BUILD_JOBS:-6}" --target veskara_engine veskara_cgi probe.exe \
  >/dev/null
server_kind=${LOAD_SERVER:-veskara-server}
if [[ $server_kind == veskara-server ]]; then
  cmake --build "$build" -j"${VESKARA_BUILD_JOBS:-6}" --target veskara-server >/dev/null
else
  g++ -std=c++20 -O2 -pthread -I"$root" bench/load/load_server.cpp "$build/cgi/libveskara_cgi.a" \
    "$build/engine/libveskara_engine.a" -o "$build/load_server"
fi
g++ -std=c++20 -O2 -pthread bench/load/load_client.cpp -o "$build/load_client"

web=$(mktemp -d /tmp/veskara-load-XXXXXX)
mkdir "$web/www" "$web/logs"
cp "$build/tests/probe.exe" "$web/www/probe.exe"
echo "<html><body>veskara load page</body></html>" >"$web/www/index.html"
head -c $((100 * 1024 * 1024)) /dev/zero >"$web/www/big.bin"

if [[ $server_kind == veskara-server ]]; then
  # A free port from the system; veskara-server logs below its working folder, the temporary one.
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '[CONFIG]\r\nPORT=%s\r\nROOT=%s\r\nREQ_AUTH=0\r\n' "$port" "$web/www" >"$web/server.conf"
  (cd "$web" && exec "$build/veskara-server" --config "$web/server.conf" --port "$port" \
    --root "$web/www" >"$build/server.log" 2>&1) &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/index.html" && break
    sleep 0.1
  done
else
  # The stand-in reads its standard input until it closes, so holding the pipe open keeps it up.
  coproc SERVER { exec "$build/load_server" "$web/www" 2>"$build/server.log"; }
  server_pid=$SERVER_PID
  exec {server_in}>&"${SERVER[1]}"
  read -r port <&"${SERVER[0]}"
fi
cleanup() {
  [[ -n ${server_in:-} ]] && exec {server_in}>&- 2>/dev/null || true
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -rf "$web"
}
trap cleanup EXIT
echo "server: $server_kind, pid $server_pid, port $port, web root $web/www"

status=0
run() {
  echo "== $1"
  shift
  timeout 300 "$build/load_client" "$@" || { echo "(phase reported a failure: exit $?)"; status=1; }
  kill -0 "$server_pid" 2>/dev/null || { echo "SERVER DIED"; exit 1; }
}
for phase in "${phases[@]}"; do
  case $phase in
    concurrent) run "$connections concurrent connections for $seconds s" \
      concurrent "$server_pid" "$port" "$connections" "$seconds" ;;
    idle) run "$connections idle connections, a header line every 3 s, probe fetching /" \
      idle "$server_pid" "$port" "$connections" "$idle_seconds" 3000 ;;
    reset) run "$resets clients resetting during a 100 MiB file, 20 at a time" \
      reset "$server_pid" "$port" /big.bin "$resets" 20 ;;
    cgi) run "$children concurrent CGI children" cgi "$server_pid" "$port" "$children" ;;
    headers) run "one request with $header_lines header lines" \
      headers "$server_pid" "$port" "$header_lines" ;;
    *) echo "unknown phase $phase" >&2; exit 2 ;;
  esac
done
exit $status
