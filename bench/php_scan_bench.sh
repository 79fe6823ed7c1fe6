#!/usr/bin/env bash
# Two veskara-server binaries side by side on the same PHP hello page, one
# php-cgi per request and the worker pool, in interleaved rounds: for showing
# what the server's own scan folder (without Xdebug's file) is worth on a
# machine with php-xdebug installed, against a binary from before it.
#
#   BASE=/path/to/older/veskara-server bench/php_scan_bench.sh
#   SERVER=path     the binary measured (default build/veskara-server)
#   DURATION=3s ROUNDS=3 CLIENTS=16 WORKERS=<CPUs>
# Pages: hello.php and work.php (20,000 calls of a small function). Prints
# each row's median requests per second and this binary's ratio to BASE.
set -euo pipefail
cd "$(dirname "$0")/.."
server=${SERVER:-$PWD/build/veskara-server}
base=${BASE:?BASE names the veskara-server to compare with}
duration=${DURATION:-3s}
rounds=${ROUNDS:-3}
clients=${CLIENTS:-16}
workers=${WORKERS:-$(nproc)}
command -v wrk >/dev/null || { echo "needs wrk" >&2; exit 1; }

work=$(mktemp -d /tmp/veskara-scan-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir -p "$work/www"
printf '<?php echo "Hello from PHP";\n' > "$work/www/hello.php"
# Function calls are what a loaded Xdebug slows most, debugging or not.
cat > "$work/www/work.php" <<'PHP'
<?php
function step($x) { return ($x * 31 + 7) % 1009; }
$v = 1;
for ($i = 0; $i < 20000; $i++) { $v = step($v); }
echo "Work done $v";
PHP
printf '[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nREQ_AUTH=0\r\n' > "$work/server.conf"
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
start() {  # row binary extra-args...; sets port[row]
  local row=$1 binary=$2 p
  shift 2
  p=$(free_port)
  mkdir -p "$work/$row"
  (cd "$work/$row" && exec "$binary" --config "$work/server.conf" --root "$work/www" \
     --port "$p" --no-log "$@" >/dev/null 2>&1) &
  pids+=($!)
  for _ in $(seq 1 100); do
    curl -sf --max-time 1 "http://127.0.0.1:$p/hello.php" >/dev/null && break
    sleep 0.1
  done
  port[$row]=$p
}
rate() {  # port page
  wrk -t2 -c"$clients" -d"$duration" -H 'Connection: close' \
    "http://127.0.0.1:$1/$2" | awk '/Requests\/sec/ { print $2 }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Started here, not in a subshell, so that the clean-up knows every server.
declare -A port
start this-child "$server"
start base-child "$base"
start this-pool "$server" --php-workers "$workers"
start base-pool "$base" --php-workers "$workers"
declare -A rates
for _ in $(seq 1 "$rounds"); do
  for page in hello.php work.php; do
    for row in this-child base-child this-pool base-pool; do
      rates[$row-$page]+="$(rate "${port[$row]}" "$page") "
    done
  done
done
printf '%-40s %10s %10s %7s\n' "$clients clients, Connection: close" "this" "base" "ratio"
for page in hello.php work.php; do
  for kind in child pool; do
    this=$(echo "${rates[this-$kind-$page]}" | median)
    other=$(echo "${rates[base-$kind-$page]}" | median)
    label=$([ "$kind" = child ] && echo "one php-cgi per request" || echo "pool of $workers")
    printf '%-40s %10.0f %10.0f %7.2f\n' "$page, $label" "$this" "$other" \
      "$(echo "$this / $other" | bc -l)"
  done
done
