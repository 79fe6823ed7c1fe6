#!/usr/bin/env bash
# Side-by-side load run: veskara-server against nginx (files), lighttpd with
# mod_cgi and php-cgi (PHP) and php -S (PHP, reference), all on loopback ports
# in one run. Prints requests per second and veskara's ratio to each peer.
#
#   bench/peers.sh                 builds Release into build-bench/ and runs
#   BUILD_DIR=build bench/peers.sh uses an existing build (build/ by run.sh)
#   DURATION=5s bench/peers.sh     longer wrk runs (default 3s each)
#
# The rows marked "log off" run a second veskara-server with --no-log beside
# the first, so the log's share of a request's cost shows next to the rest.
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
if [ -z "${BUILD_DIR:-}" ] || [ ! -x "$build/veskara-server" ]; then
  echo "Building veskara-server (Release) in $build"
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_TESTS=OFF \
           -DVESKARA_BUILD_SHELL=OFF &&
         cmake --build "$build" -j6 --target veskara-server; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
  fi
fi
server="$build/veskara-server"
duration=${DURATION:-3s}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_for() {  # url expected-body-start
  local body
  for _ in $(seq 1 100); do
    if body=$(curl -sf --max-time 1 "$1" | head -c 64 | tr -d '\0'); then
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

vport=$(free_port); nport=$(free_port); lport=$(free_port); pport=$(free_port)
qport=$(free_port)

printf '[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nREQ_AUTH=0\r\n' > "$work/server.conf"
(cd "$work" && exec "$server" --config "$work/server.conf" --port "$vport" --root www \
   > "$work/veskara.out" 2>&1) &
pids+=($!)

(cd "$work" && exec "$server" --config "$work/server.conf" --port "$qport" --root www --no-log \
   > "$work/veskara-quiet.out" 2>&1) &
pids+=($!)

sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$nport|g" bench/peers_nginx.conf.in > "$work/nginx.conf"
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>"$work/nginx.stderr" &
pids+=($!)

sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$lport|g" bench/peers_lighttpd.conf.in \
  > "$work/lighttpd.conf"
lighttpd -D -f "$work/lighttpd.conf" 2>"$work/lighttpd.stderr" &
pids+=($!)

php -S "127.0.0.1:$pport" -t "$work/www" >"$work/php-s.log" 2>&1 &
pids+=($!)

wait_for "http://127.0.0.1:$vport/1k.bin" ""
wait_for "http://127.0.0.1:$qport/1k.bin" ""
wait_for "http://127.0.0.1:$nport/1k.bin" ""
for port in "$vport" "$lport" "$pport"; do
  wait_for "http://127.0.0.1:$port/hello.php" "Hello from PHP"
done

rps() {  # connections url [header]
  local conns=$1 url=$2
  shift 2
  local threads=$((conns < 4 ? conns : 4))
  # A peer that answers with errors would look fast: its rate is not shown.
  wrk -t"$threads" -c"$conns" -d"$duration" "$@" "$url" 2>/dev/null |
    awk '/Non-2xx/ { bad = 1 } /^Requests\/sec:/ { rps = $2 }
         END { print (bad || rps == "") ? "error" : rps }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
row() {  # case veskara peer peer-rps
  printf '%-34s %12s  %-9s %12s  %7s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")"
}

cookie=$(curl -s -D - -o /dev/null "http://127.0.0.1:$vport/1k.bin" |
  tr -d '\r' | awk -F'[=;]' '/^Set-Cookie: IDHTTPSESSIONID=/ { print $2; exit }')
if [ -z "$cookie" ]; then
  echo "veskara-server sent no session cookie" >&2
  exit 1
fi

echo "wrk ${duration} per run; ratio = veskara-server / peer (requests per second)"
printf '%-34s %12s  %-9s %12s  %7s\n' "case" "veskara" "peer" "peer" "ratio"

close=(-H "Connection: close")
v=$(rps 16 "http://127.0.0.1:$vport/1k.bin" "${close[@]}")
n=$(rps 16 "http://127.0.0.1:$nport/1k.bin" "${close[@]}")
row "1 KiB file, Connection: close" "$v" nginx "$n"
q=$(rps 16 "http://127.0.0.1:$qport/1k.bin" "${close[@]}")
row "1 KiB file, close, log off" "$q" nginx "$n"

v=$(rps 8 "http://127.0.0.1:$vport/10m.bin")
n=$(rps 8 "http://127.0.0.1:$nport/10m.bin")
row "10 MiB file" "$v" nginx "$n"

v=$(rps 16 "http://127.0.0.1:$vport/hello.php")
l=$(rps 16 "http://127.0.0.1:$lport/hello.php")
p=$(rps 16 "http://127.0.0.1:$pport/hello.php")
row "PHP hello, 16 connections" "$v" lighttpd "$l"
row "PHP hello, 16 connections" "$v" "php -S" "$p"

session=(-H "Cookie: IDHTTPSESSIONID=$cookie")
v=$(rps 16 "http://127.0.0.1:$vport/1k.bin" "${close[@]}" "${session[@]}")
n=$(rps 16 "http://127.0.0.1:$nport/1k.bin" "${close[@]}" "${session[@]}")
row "1 KiB file, close, session cookie" "$v" nginx "$n"

v=$(rps 8 "http://127.0.0.1:$vport/10m.bin" "${session[@]}")
n=$(rps 8 "http://127.0.0.1:$nport/10m.bin" "${session[@]}")
row "10 MiB file, session cookie" "$v" nginx "$n"

# PHP kept running: veskara-server with a pool of php-cgi workers against
# php -S with as many workers and lighttpd's mod_fastcgi with as many php-cgi,
# one per CPU each, for a hello page and a page that does some work.
fastcgi_rows() {
  local cpus wport qwport sport fport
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
  (cd "$work" && exec "$server" --config "$work/server.conf" --port "$wport" --root www \
     --php-workers "$cpus" > "$work/veskara-workers.out" 2>&1) &
  pids+=($!)
  (cd "$work" && exec "$server" --config "$work/server.conf" --port "$qwport" --root www \
     --php-workers "$cpus" --no-log > "$work/veskara-workers-quiet.out" 2>&1) &
  pids+=($!)
  PHP_CLI_SERVER_WORKERS=$cpus php -S "127.0.0.1:$sport" -t "$work/www" >"$work/php-s-workers.log" 2>&1 &
  pids+=($!)
  sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$fport|g" -e "s|@PROCS@|$cpus|g" \
    bench/peers_lighttpd_fastcgi.conf.in > "$work/lighttpd-fastcgi.conf"
  lighttpd -D -f "$work/lighttpd-fastcgi.conf" 2>"$work/lighttpd-fastcgi.stderr" &
  pids+=($!)
  for port in "$wport" "$qwport" "$sport" "$fport"; do
    wait_for "http://127.0.0.1:$port/hello.php" "Hello from PHP"
  done
  curl -sf "http://127.0.0.1:$wport/seed.php" >/dev/null
  local phpsession=(-H "Cookie: PHPSESSID=veskarabench")
  for port in "$wport" "$sport" "$fport"; do
    wait_for "http://127.0.0.1:$port/work.php" "Work done"
  done

  echo
  echo "PHP kept running, $cpus workers each (veskara PHP_WORKERS, php -S PHP_CLI_SERVER_WORKERS, lighttpd mod_fastcgi)"
  printf '%-34s %12s  %-9s %12s  %7s\n' "case" "veskara" "peer" "peer" "ratio"
  local page conns v f s label f16 s16
  for page in hello work; do
    for conns in 16 64; do
      if [ "$page" = hello ]; then
        label="PHP hello, pool, $conns conns"
        v=$(rps "$conns" "http://127.0.0.1:$wport/hello.php")
        f=$(rps "$conns" "http://127.0.0.1:$fport/hello.php")
        s=$(rps "$conns" "http://127.0.0.1:$sport/hello.php")
        if [ "$conns" = 16 ]; then f16=$f; s16=$s; fi
      else
        label="PHP work page, pool, $conns conns"
        v=$(rps "$conns" "http://127.0.0.1:$wport/work.php" "${phpsession[@]}")
        f=$(rps "$conns" "http://127.0.0.1:$fport/work.php" "${phpsession[@]}")
        s=$(rps "$conns" "http://127.0.0.1:$sport/work.php" "${phpsession[@]}")
      fi
      row "$label" "$v" "lighttpd" "$f"
      row "$label" "$v" "php -S" "$s"
    done
  done
  # What limits the rows above: every veskara answer closes its connection
  # and logs its lines, while the peers keep their connections and log
  # nothing. The same page with the log off, and with every client closing.
  v=$(rps 16 "http://127.0.0.1:$qwport/hello.php")
  row "PHP hello, pool, 16, log off" "$v" "lighttpd" "$f16"
  row "PHP hello, pool, 16, log off" "$v" "php -S" "$s16"
  v=$(rps 16 "http://127.0.0.1:$qwport/hello.php" "${close[@]}")
  f=$(rps 16 "http://127.0.0.1:$fport/hello.php" "${close[@]}")
  s=$(rps 16 "http://127.0.0.1:$sport/hello.php" "${close[@]}")
  row "PHP hello, 16, log off, close" "$v" "lighttpd" "$f"
  row "PHP hello, 16, log off, close" "$v" "php -S" "$s"
}
fastcgi_rows
