#!/usr/bin/env bash
# Starts the installed windowed program as an unprivileged user with a fresh
# home on a display of its own, with its server switched on at start: the
# main window shows, the server listens on the default port, the start page
# is requested from it, and a picture of the screen is kept.
#   installed_window_test.sh BUILD_DIR PICTURE [PREFIX]
set -euo pipefail
build=${1:?build folder}
picture=${2:?picture file}
installed=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/installed_layout.sh"

grab=$build/tests/screen_grab
[ -x "$grab" ] || fail "no $grab"
cp "$grab" "$tmp/screen_grab"
chmod 0755 "$tmp/screen_grab"
[ -x "$prefix/bin/veskara" ] || fail "not installed: bin/veskara"

(exec_as_user xvfb-run -a -s "-screen 0 1840x700x24" \
   bash "$here/window_session.sh" "$prefix/bin/veskara" "$state/logs/server.log" "$port" \
   "$tmp/out" "$tmp/screen_grab") ||
  { cat "$tmp/out/veskara.out" >&2 2>/dev/null || true; fail "the window session"; }
cp "$tmp/out/screen.png" "$picture"
echo "PASS: picture in $picture"
