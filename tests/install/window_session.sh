# Runs on the test's display as the program's user (installed_window_test.sh):
#   window_session.sh PROGRAM LOG PORT OUT_FOLDER SCREEN_GRAB
set -euo pipefail
program=$1
log=$2
port=$3
out=$4
grab=$5

"$program" --activate >"$out/veskara.out" 2>&1 &
pid=$!
finish() { kill "$pid" 2>/dev/null || true; }
trap finish EXIT

# The start page's request is the program's own: the browser asks for it once
# the server runs. tail follows the log as it is written (and made).
coproc LOG { exec timeout 120 tail -F -n +1 "$log" 2>/dev/null; }
requested=
while read -r line <&"${LOG[0]}"; do
  if [[ $line == "Command GET / received from "* ]]; then
    requested=yes
    break
  fi
done
kill "$LOG_PID" 2>/dev/null || true
if [ -z "$requested" ]; then
  echo "the start page was never requested" >&2
  exit 1
fi
curl -sS --max-time 30 "http://127.0.0.1:$port/" | grep -qF "<h1>Veskara</h1>" || {
  echo "the server does not answer on port $port" >&2
  exit 1
}
windows=$(xwininfo -root -tree)
grep -qF 'Veskara Browser 1.0' <<<"$windows" || { echo "no main window" >&2; exit 1; }
grep -qF '"Active - port ' <<<"$windows" || { echo "no active server window" >&2; exit 1; }

# Both windows start in the middle of the screen; for the picture the server
# window moves to the top left, beside the main window on the wide screen, and
# the picture keeps the part that holds both. Nothing tells from outside when
# the engine has painted the page it got, so the picture is taken after a
# pause; it is kept to look at, not compared.
xdotool search --name '^Active - port ' windowmove 0 0 >/dev/null || true
sleep 5
"$grab" "$out/screen.png" 1220 600
