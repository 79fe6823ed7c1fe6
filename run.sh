#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and starts Veskara (the browser window).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESKARA_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
# Veskara runs from its own folder, beside the sample web root www/ and logs/.
cd build
exec ./veskara "$@"
