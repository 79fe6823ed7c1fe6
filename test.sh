#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESKARA_WERROR=ON
scripts/check-format.sh
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
cd ..
# The fuzz targets' seed corpora, replayed once with clang's sanitizers (build-fuzz/).
if command -v clang++ >/dev/null; then
  fuzz/run.sh --replay
fi
# CI also runs the suite under the address and undefined-behaviour sanitizers and the
# concurrency tests under ThreadSanitizer (about five and two minutes at -j6).
if [[ ${CI:-} == true ]]; then
  scripts/sanitize.sh asan
  scripts/sanitize.sh tsan
fi
