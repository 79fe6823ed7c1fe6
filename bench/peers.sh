#!/usr/bin/env bash
# Side-by-side load run: veskara-server against nginx (files), lighttpd with
# mod_cgi and php-cgi (PHP) and php -S (PHP, reference), all on loopback ports
# in one run. Prints requests per second and veskara's ratio to each peer.
#
#   bench/peers.sh                 builds Release into build-bench/ and runs
#   BUILD_DIR=build bench/peers.sh uses an existing build (build/ by run.sh)
#   SERVER=path bench/peers.sh     measures that veskara-server binary instead
#   DURATION=5s bench/peers.sh     longer wrk runs (default 3s each)
#   ROUNDS=5 bench/peers.sh        more interleaved rounds (default 3)
#   ONLY="log on" bench/peers.sh   only the rows whose name holds that text
#
# Fair terms: every "close" row sends Connection: close and both servers end
# each connection after one answer (nginx with keepalive_timeout 0). The log-on
# rows compare against an nginx with its access log on, the log-off rows
# (veskara-server --no-log) against one with it off. The rows run in rounds,
# one row after the other in each round, so a busy moment of the machine hits
# every row alike; each row prints its median rate and the spread (lowest and
# highest ratio). Without a cookie every request starts a session: the
# cookieless row runs its rounds back to back on one server and prints the last
# round's rate over the first's, which shows whether open sessions cost.
# The "requests on" rows run a veskara-server with --no-log --requests against
# the one with --no-log alone ("req. off"): the request record's share of the
# cost, with the log out of the way so that it does not hide it.
# The "HTTPS" rows run veskara-server with --https-port against nginx over
# TLS with the same certificate and key, new connections and kept ones.
# The "PHP pool" rows run veskara-server --php-workers N (N = the CPUs, log on,
# and log off) against lighttpd with mod_fastcgi and N php-cgi ("lighttpd+F")
# and php -S with PHP_CLI_SERVER_WORKERS=N ("php -S xN"), for a hello page and
# a page that does some work, at 16 and 64 clients.
# The "kept" rows keep their connections (wrk's default): veskara-server with
# --keep-alive against an nginx with keep-alive on (15 s, 1,000 requests, as
# veskara-server keeps them), lighttpd with mod_fastcgi (keep-alive is its
# default) and php -S (which ends every connection after its answer): 1 KiB
# with the log on and off, 10 MiB, a 206 of a 1,000-byte range of the 10 MiB
# file, a 304 revalidation by date, and the pool's hello and work pages.
# ONLY=kept runs them alone.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

extra=(lighttpd wrk php-cgi php-cli)
command -v nginx >/dev/null || extra+=(nginx-light)
./scripts/install-deps.sh "${extra[@]}"

work=$(mktemp -d /tmp/veskara-peers-XXXXXX)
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
if [ -z "${SERVER:-}" ] && { [ -z "${BUILD_DIR:-}" ] || [ ! -x "$build/veskara-server" ]; }; then
  echo "Building veskara-server (Release) in $build"
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_TESTS=OFF \
           -DVESKARA_BUILD_SHELL=OFF &&
         cmake --build "$build" -j6 --target veskara-server; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
  fi
fi
server=${SERVER:-$build/veskara-server}
duration=${DURATION:-3s}
rounds=${ROUNDS:-3}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_for() {  # url expected-body-start
  local body
  for _ in $(seq 1 100); do
    if body=$(curl -skf --max-time 1 "$1" | head -c 64 | tr -d '\0'); then
      case "$body" in "$2"*) return 0 ;; esac
      echo "unexpected answer from $1: $body" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

mkdir -p "$work/www" "$work/logs"
head -c 1024 /dev/urandom > "$work/www/1k.bin"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/www/10m.bin"
printf '<?php echo "Hello from PHP";\n' > "$work/www/hello.php"
chmod -R a+rX "$work/www"
# Dated back, so their dates are strong enough for a 304 from the first round.
touch -d '-1 minute' "$work/www/1k.bin" "$work/www/10m.bin"

vport=$(free_port); nport=$(free_port); lport=$(free_port); pport=$(free_port)
qport=$(free_port); mport=$(free_port); cport=$(free_port); rport=$(free_port)
kport=$(free_port); kqport=$(free_port); nkport=$(free_port); mkport=$(free_port)

printf '[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nREQ_AUTH=0\r\n' > "$work/server.conf"
(cd "$work" && exec "$server" --config "$work/server.conf" --port "$vport" --root www \
   > "$work/veskara.out" 2>&1) &
pids+=($!)

(cd "$work" && exec "$server" --config "$work/server.conf" --port "$qport" --root www --no-log \
   > "$work/veskara-quiet.out" 2>&1) &
pids+=($!)
qpid=$!

(cd "$work" && exec "$server" --config "$work/server.conf" --port "$rport" --root www --no-log \
   --requests "$work/requests.jsonl" > "$work/veskara-requests.out" 2>&1) &
pids+=($!)
rpid=$!

(cd "$work" && exec "$server" --config "$work/server.conf" --port "$kport" --root www \
   --keep-alive > "$work/veskara-kept.out" 2>&1) &
pids+=($!)
(cd "$work" && exec "$server" --config "$work/server.conf" --port "$kqport" --root www \
   --keep-alive --no-log > "$work/veskara-kept-quiet.out" 2>&1) &
pids+=($!)

# Its own server for the cookieless rounds, so the sessions they leave open
# weigh on no other row; with the log off, so that only the sessions' own cost
# shows (past the session bound each new session ends an old one, whose end
# lines a log would add).
mkdir -p "$work/cookieless/logs"
(cd "$work/cookieless" && exec "$server" --config "$work/server.conf" --port "$cport" \
   --root "$work/www" --no-log > "$work/veskara-cookieless.out" 2>&1) &
pids+=($!)

nginx_instance() {  # name port access-log [keepalive-timeout]
  mkdir -p "$work/$1"
  sed -e "s|@WORK@|$work/$1|g" -e "s|@ROOT@|$work/www|g" -e "s|@PORT@|$2|g" \
    -e "s|@ACCESS_LOG@|$3|g" -e "s|@KEEPALIVE@|${4:-0}|g" bench/peers_nginx.conf.in \
    > "$work/$1/nginx.conf"
  nginx -p "$work/$1" -c "$work/$1/nginx.conf" -g 'daemon off;' 2>"$work/$1/nginx.stderr" &
  pids+=($!)
}
nginx_instance nginx "$nport" "$work/nginx/access.log"
nginx_instance nginx-quiet "$mport" off
nginx_instance nginx-kept "$nkport" "$work/nginx-kept/access.log" 15
nginx_instance nginx-kept-quiet "$mkport" off 15

sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$lport|g" bench/peers_lighttpd.conf.in \
  > "$work/lighttpd.conf"
lighttpd -D -f "$work/lighttpd.conf" 2>"$work/lighttpd.stderr" &
pids+=($!)

php -S "127.0.0.1:$pport" -t "$work/www" >"$work/php-s.log" 2>&1 &
pids+=($!)

wait_for "http://127.0.0.1:$vport/1k.bin" ""
wait_for "http://127.0.0.1:$qport/1k.bin" ""
wait_for "http://127.0.0.1:$rport/1k.bin" ""
wait_for "http://127.0.0.1:$nport/1k.bin" ""
wait_for "http://127.0.0.1:$mport/1k.bin" ""
wait_for "http://127.0.0.1:$cport/1k.bin" ""
for port in "$kport" "$kqport" "$nkport" "$mkport"; do wait_for "http://127.0.0.1:$port/1k.bin" ""; done
for port in "$vport" "$qport" "$rport" "$lport" "$pport"; do
  wait_for "http://127.0.0.1:$port/hello.php" "Hello from PHP"
done

# PHP kept running: veskara-server with a pool of php-cgi workers (log on and
# log off) against php -S with as many workers and lighttpd's mod_fastcgi with
# as many php-cgi, one per CPU each, for a hello page and a page that does
# some work (two includes, a 10,000-step loop, a session read).
fastcgi_peers() {
  local cpus
  cpus=$(nproc)
  mkdir -p "$work/www/lib" "$work/sessions"
  printf '<?php function lib_a($x) { return $x * 3 + 1; }\n' > "$work/www/lib/a.php"
  printf '<?php function lib_b($x) { return $x %% 7; }\n' > "$work/www/lib/b.php"
  cat > "$work/www/work.php" <<'PHP'
<?php
require __DIR__ . '/lib/a.php';
require __DIR__ . '/lib/b.php';
$sum = 0;
for ($i = 0; $i < 10000; $i++) { $sum += lib_b(lib_a($i)); }
session_save_path(__DIR__ . '/../sessions');
session_start(['read_and_close' => true]);
echo "Work done ", $sum, " ", $_SESSION['visits'] ?? 0;
PHP
  cat > "$work/www/seed.php" <<'PHP'
<?php
session_save_path(__DIR__ . '/../sessions');
session_id('veskarabench');
session_start();
$_SESSION['visits'] = 42;
echo "seeded";
PHP
  chmod -R a+rwX "$work/www" "$work/sessions"

  wport=$(free_port); qwport=$(free_port); sport=$(free_port); fport=$(free_port)
  kwport=$(free_port)
  (cd "$work" && exec "$server" --config "$work/server.conf" --port "$kwport" --root www \
     --php-workers "$cpus" --keep-alive > "$work/veskara-workers-kept.out" 2>&1) &
  pids+=($!)
  (cd "$work" && exec "$server" --config "$work/server.conf" --port "$wport" --root www \
     --php-workers "$cpus" > "$work/veskara-workers.out" 2>&1) &
  pids+=($!)
  (cd "$work" && exec "$server" --config "$work/server.conf" --port "$qwport" --root www \
     --php-workers "$cpus" --no-log > "$work/veskara-workers-quiet.out" 2>&1) &
  pids+=($!)
  PHP_CLI_SERVER_WORKERS=$cpus php -S "127.0.0.1:$sport" -t "$work/www" \
    >"$work/php-s-workers.log" 2>&1 &
  pids+=($!)
  sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$fport|g" -e "s|@PROCS@|$cpus|g" \
    bench/peers_lighttpd_fastcgi.conf.in > "$work/lighttpd-fastcgi.conf"
  lighttpd -D -f "$work/lighttpd-fastcgi.conf" 2>"$work/lighttpd-fastcgi.stderr" &
  pids+=($!)
  for port in "$wport" "$qwport" "$sport" "$fport" "$kwport"; do
    wait_for "http://127.0.0.1:$port/hello.php" "Hello from PHP"
  done
  curl -sf "http://127.0.0.1:$wport/seed.php" >/dev/null
  for port in "$wport" "$qwport" "$sport" "$fport" "$kwport"; do
    wait_for "http://127.0.0.1:$port/work.php" "Work done"
  done
}
fastcgi_peers

# HTTPS: veskara-server with --https-port (log off, connections kept when the
# client keeps them) against nginx over TLS with the very certificate and key
# (ECDSA P-256) veskara-server's local authority made, TLS 1.2 and 1.3 and the
# same ciphers on both. "new conn." closes after each answer, so every request
# pays a full handshake; "kept" is wrk's default, one handshake per client.
https_peers() {
  hport=$(free_port); hsport=$(free_port); tport=$(free_port)
  mkdir -p "$work/https"
  (cd "$work/https" && exec "$server" --config "$work/server.conf" --port "$hport" \
     --https-port "$hsport" --keep-alive --root "$work/www" --no-log \
     > "$work/veskara-https.out" 2>&1) &
  pids+=($!)
  wait_for "https://127.0.0.1:$hsport/1k.bin" ""
  mkdir -p "$work/nginx-tls"
  sed -e "s|@WORK@|$work/nginx-tls|g" -e "s|@ROOT@|$work/www|g" -e "s|@PORT@|$tport|g" \
    -e "s|@CERT@|$work/https/tls/server.crt|g" -e "s|@KEY@|$work/https/tls/server.key|g" \
    bench/peers_nginx_tls.conf.in > "$work/nginx-tls/nginx.conf"
  nginx -p "$work/nginx-tls" -c "$work/nginx-tls/nginx.conf" -g 'daemon off;' \
    2>"$work/nginx-tls/nginx.stderr" &
  pids+=($!)
  wait_for "https://127.0.0.1:$tport/1k.bin" ""
}
https_peers

rps() {  # connections url [header]
  local conns=$1 url=$2
  shift 2
  local threads=$((conns < 8 ? conns : 8))
  # A peer that answers with errors would look fast: its rate is not shown.
  wrk -t"$threads" -c"$conns" -d"$duration" "$@" "$url" 2>/dev/null |
    awk '/Non-2xx/ { bad = 1 } /^Requests\/sec:/ { rps = $2 }
         END { print (bad || rps == "") ? "error" : rps }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }
highest() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }

cookie=$(curl -s -D - -o /dev/null "http://127.0.0.1:$vport/1k.bin" |
  tr -d '\r' | awk -F'[=;]' '/^Set-Cookie: IDHTTPSESSIONID=/ { print $2; exit }')
if [ -z "$cookie" ]; then
  echo "veskara-server sent no session cookie" >&2
  exit 1
fi

close=(-H "Connection: close")
session=(-H "Cookie: IDHTTPSESSIONID=$cookie")
v1k="http://127.0.0.1:$vport/1k.bin"
# name | peer | veskara: connections url | peer: connections url | wrk headers
rows=(
  "1 KiB close, log on|nginx|128 $v1k|128 http://127.0.0.1:$nport/1k.bin|close"
  "1 KiB close, log off|nginx|128 http://127.0.0.1:$qport/1k.bin|128 http://127.0.0.1:$mport/1k.bin|close"
  "10 MiB close, log on|nginx|8 http://127.0.0.1:$vport/10m.bin|8 http://127.0.0.1:$nport/10m.bin|close"
  "PHP hello, 16 clients|lighttpd|16 http://127.0.0.1:$vport/hello.php|16 http://127.0.0.1:$lport/hello.php|close"
  "PHP hello, 16 clients|php -S|16 http://127.0.0.1:$vport/hello.php|16 http://127.0.0.1:$pport/hello.php|close"
  "1 KiB close, session cookie|nginx|128 $v1k|128 http://127.0.0.1:$nport/1k.bin|session"
  "1 KiB close, requests on|req. off|128 http://127.0.0.1:$rport/1k.bin|128 http://127.0.0.1:$qport/1k.bin|close"
  "PHP hello, requests on|req. off|16 http://127.0.0.1:$rport/hello.php|16 http://127.0.0.1:$qport/hello.php|close"
)
# The pool's rows, each side with Connection: close as the rows above.
w="http://127.0.0.1:$wport" qw="http://127.0.0.1:$qwport"
fs="http://127.0.0.1:$fport" ss="http://127.0.0.1:$sport"
for c in 16 64; do
  rows+=(
    "PHP pool hello, $c|lighttpd+F|$c $w/hello.php|$c $fs/hello.php|close"
    "PHP pool hello, $c|php -S xN|$c $w/hello.php|$c $ss/hello.php|close"
    "PHP pool work page, $c|lighttpd+F|$c $w/work.php|$c $fs/work.php|phpsession"
    "PHP pool work page, $c|php -S xN|$c $w/work.php|$c $ss/work.php|phpsession"
  )
done
rows+=(
  "PHP pool hello, 16, log off|lighttpd+F|16 $qw/hello.php|16 $fs/hello.php|close"
  "PHP pool hello, 16, log off|php -S xN|16 $qw/hello.php|16 $ss/hello.php|close"
  "PHP pool work, 16, log off|lighttpd+F|16 $qw/work.php|16 $fs/work.php|phpsession"
  "HTTPS 1 KiB new conn., log off|nginx TLS|128 https://127.0.0.1:$hsport/1k.bin|128 https://127.0.0.1:$tport/1k.bin|close"
  "HTTPS 1 KiB kept, log off|nginx TLS|128 https://127.0.0.1:$hsport/1k.bin|128 https://127.0.0.1:$tport/1k.bin|kept"
)
# Kept connections: no Connection: close on either side.
vk="http://127.0.0.1:$kport" qk="http://127.0.0.1:$kqport"
nk="http://127.0.0.1:$nkport" mk="http://127.0.0.1:$mkport" wk="http://127.0.0.1:$kwport"
for c in 16 64; do
  rows+=(
    "1 KiB kept, log on, $c|nginx ka|$c $vk/1k.bin|$c $nk/1k.bin|kept"
    "1 KiB kept, log off, $c|nginx ka|$c $qk/1k.bin|$c $mk/1k.bin|kept"
  )
done
rows+=(
  "10 MiB kept, log on|nginx ka|8 $vk/10m.bin|8 $nk/10m.bin|kept"
  "206 range kept, 64|nginx ka|64 $vk/10m.bin|64 $nk/10m.bin|range"
  "304 kept, 64|nginx ka|64 $vk/1k.bin|64 $nk/1k.bin|revalidate"
)
for c in 16 64; do
  rows+=(
    "PHP pool hello kept, $c|lighttpd+F|$c $wk/hello.php|$c $fs/hello.php|kept"
    "PHP pool hello kept, $c|php -S xN|$c $wk/hello.php|$c $ss/hello.php|kept"
    "PHP pool work kept, $c|lighttpd+F|$c $wk/work.php|$c $fs/work.php|keptsession"
    "PHP pool work kept, $c|php -S xN|$c $wk/work.php|$c $ss/work.php|keptsession"
  )
done
modified=$(curl -sI "$vk/1k.bin" | tr -d '\r' | sed -n 's/^Last-Modified: //p')
if [ -z "$modified" ]; then
  echo "veskara-server sent no Last-Modified" >&2
  exit 1
fi
if [ -n "${ONLY:-}" ]; then
  kept=()
  for r in "${rows[@]}"; do case "${r%%|*}" in *"$ONLY"*) kept+=("$r") ;; esac; done
  rows=("${kept[@]}")
fi
headers() {
  case "$1" in
    close) printf '%s\n' "${close[@]}" ;;
    session) printf '%s\n' "${close[@]}" "${session[@]}" ;;
    phpsession) printf '%s\n' "${close[@]}" -H "Cookie: PHPSESSID=veskarabench" ;;
    # Asked for by name: kept either way once HTTP/1.1 connections persist by themselves.
    kept) printf '%s\n' -H "Connection: keep-alive" ;;
    keptsession) printf '%s\n' -H "Connection: keep-alive" -H "Cookie: PHPSESSID=veskarabench" ;;
    range) printf '%s\n' -H "Range: bytes=1000-1999" ;;
    revalidate) printf '%s\n' -H "If-Modified-Since: $modified" ;;
  esac
}

echo "wrk ${duration} per run, ${rounds} interleaved rounds; ratio = veskara-server / peer"
echo "(the machine may be shared: read the spread beside each median)"
declare -A vs ps rs
for ((round = 1; round <= rounds; round++)); do
  for i in "${!rows[@]}"; do
    IFS='|' read -r name peer vside pside kind <<<"${rows[$i]}"
    mapfile -t hdr < <(headers "$kind")
    # shellcheck disable=SC2086
    v=$(rps $vside "${hdr[@]}")
    # shellcheck disable=SC2086
    p=$(rps $pside "${hdr[@]}")
    vs[$i]+=" $v"; ps[$i]+=" $p"; rs[$i]+=" $(ratio "$v" "$p")"
  done
done

printf '%-30s %10s  %-9s %10s  %6s  %s\n' "case" "veskara" "peer" "peer" "ratio" "ratio spread"
for i in "${!rows[@]}"; do
  IFS='|' read -r name peer _ _ _ <<<"${rows[$i]}"
  printf '%-30s %10s  %-9s %10s  %6s  %s..%s\n' "$name" "$(median <<<"${vs[$i]}")" "$peer" \
    "$(median <<<"${ps[$i]}")" "$(median <<<"${rs[$i]}")" "$(lowest <<<"${rs[$i]}")" \
    "$(highest <<<"${rs[$i]}")"
done

# The record's cost as CPU time per request, which a busy machine disturbs far
# less than the rate: each server's own CPU time over its runs, divided by the
# requests it answered (the requests file's writer thread included).
if [[ "1 KiB close, requests on, CPU" == *"${ONLY:-}"* ]]; then
  cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
  tick=$(getconf CLK_TCK)
  declare -A cpu_us
  for ((round = 1; round <= rounds; round++)); do
    for side in "off:$qpid:$qport" "on:$rpid:$rport"; do
      IFS=: read -r label pid port <<<"$side"
      before=$(cpu_ticks "$pid")
      answered=$(wrk -t8 -c128 -d"$duration" "${close[@]}" "http://127.0.0.1:$port/1k.bin" \
        2>/dev/null | awk '/requests in/ { print $1 }')
      after=$(cpu_ticks "$pid")
      cpu_us[$label]+=" $(awk -v a="$before" -v b="$after" -v n="$answered" -v t="$tick" \
        'BEGIN { if (n > 0) printf "%.1f", (b - a) * 1e6 / t / n; else print "-" }')"
    done
  done
  off=$(median <<<"${cpu_us[off]}"); on=$(median <<<"${cpu_us[on]}")
  printf '%-30s %s us on, %s us off per request (medians of %s); on / off %s\n' \
    "1 KiB close, requests on, CPU" "$on" "$off" "$rounds" "$(ratio "$on" "$off")"
fi

case "1 KiB close, cookieless x5, log off" in *"${ONLY:-}"*) ;; *) exit 0 ;; esac
# Every request of these rounds leaves a session open on their own server.
cookieless=()
for ((round = 1; round <= 5; round++)); do
  cookieless+=("$(rps 128 "http://127.0.0.1:$cport/1k.bin" "${close[@]}")")
done
printf '%-30s %s; last / first %s\n' "1 KiB close, cookieless x5, log off" "${cookieless[*]}" \
  "$(ratio "${cookieless[4]}" "${cookieless[0]}")"
