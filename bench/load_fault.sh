#!/usr/bin/env bash
# Load and fault run against veskara-server on loopback, each phase bounded in count and time,
# each on a server of its own (so each phase's peaks are its own):
#   concurrent  1,000 concurrent connections for 30 s
#   idle        1,000 idle connections sending one header line every 3 s, a probe fetching a page
#   reset       clients that reset while a 100 MiB file is being sent
#   cgi         20 concurrent CGI children that sleep past the time-out, flood output, or leave
#               a grandchild holding the output (no zombie, no leaked descriptor)
#   headers     one request with 100,000 header lines
# and one phase per attack a client on the local network could make:
#   fold        30 requests of 524,000 header continuation lines under a looked-up header
#   lines       300 connections each sending 1,000,000 lines "x", never ending the header block
#   silent      252 connections that send nothing, server open-file limit 256
#   post        a 512 MiB POST to a page with authentication on
#   slowpost    2,000 connections from 127.0.0.2 and up (server open-file limit 4096, cap
#               992) each announcing 1 MB and sending one
#               byte every 5 s for 60 s
#   slowread    200 connections from 127.0.0.2 and up each asking for a 20 MiB file and
#               reading none of it for 60 s
#   flood       1,500 connections from 127.0.0.2..4 held idle (each one closed opened again) for
#               40 s, server open-file limit 4096 (connection cap 992); FLOOD_REQUEST=1 makes
#               each send one request first, on a server that keeps connections
#   upload      a 1 GiB upload to the upload program
#   cgiflood    6 CGI programs writing without end at once
#   cookieless  requests without cookies for 60 s (every one starts a session)
#   sleepers    500 concurrent requests to a sleeping PHP page
#   diskfull    an upload that fills the disk that logs/ and upload/ share (a 64 MiB tmpfs,
#               needs mount rights), then requests that must still be answered
#   idle20k     20,000 connections that send nothing
#   spool       8 connections from 127.0.0.2 and up posting 24 MiB bodies slowly enough to sit
#               spooled, and a PHP page writing without end, asked again and again, for 30 s,
#               with $TMPDIR a 64 MiB tmpfs of its own (needs mount rights); reports its peak use
# and phases that need a network and mount namespace of their own (root; the script runs
# itself again under `unshare -n -m` for each, with lo up and $TMPDIR on a 256 MiB tmpfs
# whose peak use is reported):
#   lookup      64 clients from 127.0.0.2 and up whose reverse lookup hangs (a name server
#               on 127.0.0.1:53 that never answers, an /etc/hosts without them), each asking
#               for a PHP page again and again; the probe asks for the same page
#   sessions    stores of 16,000-byte values through /session, each in a new session
#   requests    requests with 64 KiB of header lines each, to a server with --requests FILE
#   longlines   requests with a 16,000-byte path: the log's growth per request
#   logfull     the same with logs/ on a 2 MiB tmpfs: when the answers turn to 500, and what
#               the server says on standard error
# Each attack phase prints the server's peak resident memory, threads, descriptors, children
# and the children's memory (the upload program's too), its CPU time and the p99 of a probe
# request made every 100 ms throughout.
#
# Usage: bench/load_fault.sh [phase ...]   (all phases when none; "attacks" for the attacks)
# The server is veskara-server built here from the tree as it is. Its output goes to
# build-load/<phase>.log. Sizes: CONNECTIONS, SECONDS_LOAD, IDLE_SECONDS, RESETS, CHILDREN,
# HEADER_LINES, FOLD_REQUESTS, FOLD_LINES, LINE_CONNECTIONS, LINES, SILENT, SILENT_SECONDS,
# POST_MIB, SLOW_POSTS, SLOW_SECONDS, SLOW_READS, SLOW_READ_SECONDS, UPLOAD_MIB, FLOODERS,
# COOKIELESS_SECONDS, SLEEPERS, IDLE_20K, SPOOLERS, SPOOL_SECONDS, SPOOL_MIB,
# LOOKUP_SECONDS, SESSION_STORES, BIG_REQUESTS, LONG_LINES, LOGFULL_REQUESTS; LOOKUP_CONTROL=1
# runs the lookup phase with names that resolve at once. FLOOD_CONNECTIONS, FLOOD_SECONDS,
# FLOOD_REQUEST; ATTACK_ADDRESSES: how many addresses from 127.0.0.2 up the slowpost and
# flood attackers use (200 and 3 by default).
# VESKARA_SERVER names another veskara-server to run (an older build, for a before row).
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
fold_requests=${FOLD_REQUESTS:-30}
fold_lines=${FOLD_LINES:-524000}
line_connections=${LINE_CONNECTIONS:-300}
lines=${LINES:-1000000}
silent=${SILENT:-252}
silent_seconds=${SILENT_SECONDS:-35}
post_mib=${POST_MIB:-512}
slow_posts=${SLOW_POSTS:-2000}
slow_seconds=${SLOW_SECONDS:-60}
slow_reads=${SLOW_READS:-200}
slow_read_seconds=${SLOW_READ_SECONDS:-60}
upload_mib=${UPLOAD_MIB:-1024}
flooders=${FLOODERS:-6}
cookieless_seconds=${COOKIELESS_SECONDS:-60}
sleepers=${SLEEPERS:-500}
idle_20k=${IDLE_20K:-20000}
spoolers=${SPOOLERS:-8}
spool_seconds=${SPOOL_SECONDS:-30}
spool_mib=${SPOOL_MIB:-24}
lookup_seconds=${LOOKUP_SECONDS:-30}
session_stores=${SESSION_STORES:-30000}
big_requests=${BIG_REQUESTS:-20000}
long_lines=${LONG_LINES:-200}
logfull_requests=${LOGFULL_REQUESTS:-600}
flood_connections=${FLOOD_CONNECTIONS:-1500}
flood_seconds=${FLOOD_SECONDS:-40}
flood_request=${FLOOD_REQUEST:-0}
phases=("$@")
[[ ${#phases[@]} -gt 0 ]] || phases=(concurrent idle reset cgi headers attacks)
expanded=()
for phase in "${phases[@]}"; do
  if [[ $phase == attacks ]]; then
    expanded+=(fold lines silent post slowpost slowread flood upload cgiflood cookieless sleepers
      diskfull idle20k)
  else
    expanded+=("$phase")
  fi
done

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

if [[ -z ${LOAD_IN_NAMESPACE:-} ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_SHELL=OFF >/dev/null
  cmake --build "$build" -j"${VESKARA_BUILD_JOBS:-6}" --target veskara-server upload probe.exe \
    >/dev/null
  g++ -std=c++20 -O2 -pthread bench/load/load_client.cpp -o "$build/load_client"
fi
server_program=${VESKARA_SERVER:-$build/veskara-server}

work=$(mktemp -d /tmp/veskara-load-XXXXXX)
server_pid=
sink_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  if [[ -n $sink_pid ]]; then kill "$sink_pid" 2>/dev/null; wait "$sink_pid" 2>/dev/null || true; fi
  mountpoint -q "$work/disk" 2>/dev/null && umount "$work/disk"
  mountpoint -q "$work/spooltmp" 2>/dev/null && umount "$work/spooltmp"
  for mounted in "$work/logs" "$work/tmp"; do
    if mountpoint -q "$mounted" 2>/dev/null; then umount "$mounted" || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A web root with a page, a large file, the probe CGI program, the upload program and a PHP
# page that sleeps, in folder $1.
make_web() {
  mkdir -p "$1/www" "$1/logs"
  echo "<html><body>veskara load page</body></html>" >"$1/www/index.html"
  cp "$build/tests/probe.exe" "$1/www/probe.exe"
  cp "$build/upload-build/upload" "$1/www/upload.exe"
  printf '<?php usleep(2000000); echo "slept";\n' >"$1/www/sleep.php"
  printf '<?php header("Content-Type: text/plain"); $b = str_repeat("x", 65536); for (;;) echo $b;\n' \
    >"$1/www/endless.php"
  printf '<?php echo "hello";\n' >"$1/www/hello.php"
}
make_web "$work"
head -c $((100 * 1024 * 1024)) /dev/zero >"$work/www/big.bin"
head -c $((20 * 1024 * 1024)) /dev/zero >"$work/www/big20.bin"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_server PHASE [auth] [keepalive] [nofile N] [folder DIR] [requests FILE] [tmpdir DIR]:
# a fresh veskara-server for one phase.
start_server() {
  local phase=$1 auth=0 keepalive=0 nofile="" folder=$work more=() tmpdir=${TMPDIR:-}
  shift
  while [[ $# -gt 0 ]]; do
    case $1 in
      auth) auth=1 ;;
      keepalive) keepalive=1 ;;
      nofile) nofile=$2; shift ;;
      folder) folder=$2; shift ;;
      tmpdir) tmpdir=$2; shift ;;
      requests) more+=(--requests "$2"); shift ;;
    esac
    shift
  done
  port=$(free_port)
  printf '[CONFIG]\r\nPORT=%s\r\nROOT=%s\r\nREQ_AUTH=%s\r\nAUTH_USER=load\r\nAUTH_PASSWORD=load-pass\r\nPHP_EXE=/usr/bin/php-cgi\r\nKEEP_ALIVE=%s\r\n' \
    "$port" "$folder/www" "$auth" "$keepalive" >"$folder/server.conf"
  (
    cd "$folder"
    # The server raises its soft limit to the hard one, so the hard one is what counts.
    if [[ -n $nofile ]]; then
      ulimit -Sn "$nofile"
      ulimit -Hn "$nofile"
    fi
    [[ -n $tmpdir ]] && export TMPDIR=$tmpdir
    exec "$server_program" --config "$folder/server.conf" --port "$port" \
      --root "$folder/www" "${more[@]}" >"$build/$phase.log" 2>"$build/$phase.err"
  ) &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/index.html" && return 0
    sleep 0.1
  done
  echo "the server for $phase did not answer" >&2
  return 1
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

status=0
client() {  # title mode args...
  echo "== $1"
  shift
  timeout 600 "$build/load_client" "$@" || { echo "(phase reported a failure: exit $?)"; status=1; }
  kill -0 "$server_pid" 2>/dev/null || { echo "SERVER DIED"; status=1; }
}

# Inside the namespace of a phase that needs one: loopback up, $TMPDIR a file system of its
# own so that its use can be read.
if [[ -n ${LOAD_IN_NAMESPACE:-} ]]; then
  ip link set lo up
  mkdir -p "$work/tmp"
  mount -t tmpfs -o size=256m tmpfs "$work/tmp"
  export TMPDIR=$work/tmp
fi

echo "$server_program (open-file limit $(ulimit -Hn), $(nproc) processors)"
for phase in "${expanded[@]}"; do
  case $phase in
    lookup | sessions | requests | longlines | logfull)
      if [[ -z ${LOAD_IN_NAMESPACE:-} ]]; then
        LOAD_IN_NAMESPACE=1 unshare -n -m "$root/bench/load_fault.sh" "$phase" | sed '1d' ||
          { echo "== $phase: failed (needs root for unshare -n -m)"; status=1; }
        continue
      fi ;;
  esac
  case $phase in
    concurrent | idle | reset | cgi | headers | fold | lines | cookieless | sleepers | cgiflood)
      start_server "$phase" ;;
    silent) start_server "$phase" nofile 256 ;;
    post) start_server "$phase" auth ;;
    slowpost) start_server "$phase" nofile 4096 ;;
    slowread) start_server "$phase" ;;
    flood)
      if [[ $flood_request == 1 ]]; then
        start_server "$phase" keepalive nofile 4096
      else
        start_server "$phase" nofile 4096
      fi ;;
    upload) start_server "$phase" ;;
    idle20k) start_server "$phase" ;;
    spool)
      mkdir -p "$work/spooltmp"
      if ! mount -t tmpfs -o size=64m tmpfs "$work/spooltmp" 2>/dev/null; then
        echo "== spool: skipped (no right to mount a small file system here)"
        continue
      fi
      start_server "$phase" tmpdir "$work/spooltmp" ;;
    lookup)
      printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
      printf '127.0.0.1 localhost\n::1 localhost\n' >"$work/hosts"
      # LOOKUP_CONTROL=1: the same attack with every attacker named in /etc/hosts, so that
      # only the PHP load is left.
      if [[ ${LOOKUP_CONTROL:-0} == 1 ]]; then
        for i in $(seq 2 201); do echo "127.0.0.$i attacker-$i"; done >>"$work/hosts"
      fi
      mount --bind "$work/resolv.conf" /etc/resolv.conf
      mount --bind "$work/hosts" /etc/hosts
      # A name server that reads every question and answers none.
      python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
while True: s.recvfrom(4096)' &
      sink_pid=$!
      start_server "$phase" ;;
    sessions | longlines) start_server "$phase" ;;
    requests) start_server "$phase" requests "$work/requests.jsonl" ;;
    logfull)
      mount -t tmpfs -o size=2m tmpfs "$work/logs"
      start_server "$phase" ;;
    diskfull)
      mkdir -p "$work/disk"
      if ! mount -t tmpfs -o size=64m tmpfs "$work/disk" 2>/dev/null; then
        echo "== diskfull: skipped (no right to mount a small file system here)"
        continue
      fi
      make_web "$work/disk"
      start_server "$phase" folder "$work/disk" ;;
    *) echo "unknown phase $phase" >&2; exit 2 ;;
  esac
  pid=$server_pid
  case $phase in
    concurrent) client "$connections concurrent connections for $seconds s" \
      concurrent "$pid" "$port" "$connections" "$seconds" ;;
    idle) client "$connections idle connections, a header line every 3 s, probe fetching /" \
      idle "$pid" "$port" "$connections" "$idle_seconds" 3000 ;;
    reset) client "$resets clients resetting during a 100 MiB file, 20 at a time" \
      reset "$pid" "$port" /big.bin "$resets" 20 ;;
    cgi) client "$children concurrent CGI children" cgi "$pid" "$port" "$children" ;;
    headers) client "one request with $header_lines header lines" \
      headers "$pid" "$port" "$header_lines" ;;
    fold) client "$fold_requests requests of $fold_lines continuation lines under Cookie" \
      fold "$pid" "$port" "$fold_requests" "$fold_lines" ;;
    lines) client "$line_connections connections sending $lines lines \"x\" each, no end" \
      lines "$pid" "$port" "$line_connections" "$lines" ;;
    silent) client "$silent connections that send nothing, open-file limit 256" \
      silent "$pid" "$port" "$silent" "$silent_seconds" ;;
    post) client "a $post_mib MiB POST with authentication on (no credentials)" \
      post "$pid" "$port" /index.html "$post_mib" ;;
    slowpost) client "$slow_posts slow POSTs from 127.0.0.2 and up, a byte each every 5 s" \
      slowpost "$pid" "$port" "$slow_posts" "$slow_seconds" 5000 ;;
    flood) ATTACK_ADDRESSES=${ATTACK_ADDRESSES:-3} client \
      "$flood_connections connections from ${ATTACK_ADDRESSES:-3} addresses held idle (request first: $flood_request)" \
      flood "$pid" "$port" "$flood_connections" "$flood_seconds" "$flood_request" ;;
    slowread) client "$slow_reads clients from 127.0.0.2 and up reading nothing of a 20 MiB file" \
      slowread "$pid" "$port" "$slow_reads" "$slow_read_seconds" /big20.bin ;;
    upload) client "a $upload_mib MiB upload to the upload program" \
      upload "$pid" "$port" /upload.exe "$upload_mib" ;;
    cgiflood) client "$flooders CGI children writing without end" \
      cgiflood "$pid" "$port" "$flooders" ;;
    cookieless) client "64 connections without cookies for $cookieless_seconds s" \
      cookieless "$pid" "$port" 64 "$cookieless_seconds" ;;
    sleepers) client "$sleepers concurrent requests to a PHP page sleeping 2 s" \
      sleepers "$pid" "$port" /sleep.php "$sleepers" ;;
    diskfull) client "a 100 MiB upload into a 64 MiB disk shared with logs/, then 20 requests" \
      fill "$pid" "$port" /upload.exe 100 ;;
    spool) client "$spoolers spooled POSTs of $spool_mib MiB from 127.0.0.2 and up and an endless PHP writer, $spool_seconds s, \$TMPDIR a 64 MiB tmpfs" \
      spool "$pid" "$port" "$spoolers" "$spool_seconds" "$spool_mib" "$work/spooltmp" ;;
    idle20k)
      # One client process holds at most its open-file limit of sockets: two halves.
      half=$((idle_20k / 2))
      echo "== $idle_20k connections that send nothing (two clients of $half)"
      timeout 600 "$build/load_client" silent "$pid" "$port" "$half" "$silent_seconds" \
        >"$build/idle20k-second.txt" 2>&1 &
      second=$!
      client "first half" silent "$pid" "$port" "$half" "$silent_seconds"
      wait "$second" || true
      echo "-- second half"
      cat "$build/idle20k-second.txt" ;;
    lookup) client "64 clients whose reverse lookup hangs asking for /hello.php for $lookup_seconds s" \
      lookup "$pid" "$port" 64 "$lookup_seconds" /hello.php ;;
    sessions) client "$session_stores stores of 16,000 bytes through /session, each a new session" \
      sessions "$pid" "$port" 32 "$session_stores" 16000 ;;
    requests)
      client "$big_requests requests of 64 KiB header lines, --requests FILE" \
        bigrequests "$pid" "$port" 64 "$big_requests" 64
      echo "requests_file: $(stat -c %s "$work/requests.jsonl") bytes" ;;
    longlines) client "$long_lines requests with a 16,000-byte path" \
      longlines "$pid" "$port" "$long_lines" 16000 "$work/logs/server.log" ;;
    logfull)
      client "$logfull_requests requests with a 16,000-byte path, logs/ on a 2 MiB disk" \
        longlines "$pid" "$port" "$logfull_requests" 16000 "$work/logs/server.log"
      echo "standard error: $(wc -l <"$build/$phase.err") lines"
      head -c 2000 "$build/$phase.err" ;;
  esac
  stop_server
  if [[ $phase == diskfull ]]; then
    umount "$work/disk" 2>/dev/null || true
  fi
  if [[ $phase == spool ]]; then
    umount "$work/spooltmp" 2>/dev/null || true
  fi
  if [[ $phase == logfull ]]; then
    echo "standard error at the stop: $(wc -l <"$build/$phase.err") lines"
    head -c 2000 "$build/$phase.err"
    umount "$work/logs" 2>/dev/null || true
  fi
done
exit $status
