#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
cd ..
# The fuzz targets' seed corpora, replayed once with clang's sanitizers (build-fuzz/).
if command -v clang++ >/dev/null; then
  fuzz/run.sh --replay
fi
