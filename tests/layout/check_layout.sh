#!/usr/bin/env bash
# Keeps the folders' arrows pointing one way: only shell/ may use Qt, and in
# engine/ only engine/platform/ reaches the operating system's socket, time,
# file and process interfaces.
set -euo pipefail
root=${1:?source folder}
status=0

qt=$(grep -rlE '#include <Q|#include <q[a-z]' "$root"/engine "$root"/cgi "$root"/server \
       "$root"/upload "$root"/headless 2>/dev/null || true)
if [ -n "$qt" ]; then
  echo "Qt used outside shell/:"; echo "$qt"; status=1
fi

system_headers='#include <(sys/|unistd\.h|fcntl\.h|netdb\.h|arpa/|netinet/|poll\.h|signal\.h|time\.h|ctime|dirent\.h|ifaddrs\.h|spawn\.h)'
direct=$(grep -lE "$system_headers" "$root"/engine/*.h "$root"/engine/*.cpp 2>/dev/null || true)
if [ -n "$direct" ]; then
  echo "System interfaces used in engine/ outside engine/platform/:"; echo "$direct"; status=1
fi
exit $status
