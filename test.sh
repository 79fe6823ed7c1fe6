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
if command -v clang++ >/dev/null; then
  # The programs without the window, built by clang, whose -Wthread-safety checks every field
  # declared as guarded by a lock (build-clang/).
  cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVESKARA_BUILD_SHELL=OFF -DVESKARA_BUILD_TESTS=OFF \
    -DVESKARA_WERROR=ON >/dev/null
  cmake --build build-clang -j"$(nproc)"
  # The fuzz targets' seed corpora, replayed once with clang's sanitizers (build-fuzz/).
  fuzz/run.sh --replay
fi
# CI also runs the suite under the address and undefined-behaviour sanitizers and the
# concurrency tests under ThreadSanitizer (about five and two minutes at -j6).
if [[ ${CI:-} == true ]]; then
  scripts/sanitize.sh asan
  scripts/sanitize.sh tsan
fi
