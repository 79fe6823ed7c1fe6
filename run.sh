#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and starts Veskara.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
cd build
if [ -x ./veskara ]; then
  exec ./veskara "$@"
fi
exec ./veskara-server "$@"
