#!/usr/bin/env bash
# Runs a program on the current X display under a window manager. Windows get
# and lose the focus only through one, as on a desktop: without it the server
# window and the browser never take turns at being active.
# Usage (under xvfb-run): with_window_manager.sh PROGRAM [ARGS...]
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# The window manager announces itself on the root window once it manages it.
for _ in $(seq 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    break
  fi
  sleep 0.05
done
"$@"
