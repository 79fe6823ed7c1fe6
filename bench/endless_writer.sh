#!/usr/bin/env bash
# bench/endless_writer.sh SERVER: one request to a PHP page writing without end, $TMPDIR on the machine's own disk (/tmp):
# the peak growth of that disk's use while it runs, the time and the answer.
set -euo pipefail
server=$1
work=$(mktemp -d /tmp/veskara-endless-XXXXXX)
mkdir -p "$work/www" "$work/logs"
printf '<?php header("Content-Type: text/plain"); $b = str_repeat("x", 65536); for (;;) echo $b;\n' >"$work/www/endless.php"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[CONFIG]\r\nPORT=%s\r\nROOT=%s\r\nPHP_EXE=/usr/bin/php-cgi\r\n' "$port" "$work/www" >"$work/server.conf"
(cd "$work" && exec "$server" --config "$work/server.conf" --port "$port" --root "$work/www" >"$work/server.log" 2>&1) &
pid=$!
for _ in $(seq 50); do curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break; sleep 0.1; done
python3 - "$port" <<'PY'
import os, sys, threading, time, urllib.request
port = sys.argv[1]
def used():
    s = os.statvfs("/tmp"); return (s.f_blocks - s.f_bfree) * s.f_frsize
base = used(); peak = [base]; stop = [False]
def sample():
    while not stop[0]:
        peak[0] = max(peak[0], used()); time.sleep(0.01)
t = threading.Thread(target=sample); t.start()
start = time.time()
try:
    r = urllib.request.urlopen("http://127.0.0.1:%s/endless.php" % port, timeout=120); status = r.status; body = r.read()
except urllib.error.HTTPError as e:
    status = e.code; body = e.read()
took = time.time() - start
stop[0] = True; t.join()
print("answer %d after %.1f s, %d bytes; /tmp use grew by at most %.0f MiB" % (status, took, len(body), (peak[0] - base) / 1048576))
PY
grep -m1 "endless.php" "$work/server.log" | tail -1
grep -m1 "killed" "$work/server.log" || true
kill "$pid"; wait "$pid" 2>/dev/null || true
rm -rf "$work"
