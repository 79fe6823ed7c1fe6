#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs them.
#   fuzz/run.sh 600         fuzz every target for 600 s (three at a time)
#   fuzz/run.sh --replay    run every seed corpus once and stop at the first finding
#   fuzz/run.sh 600 uri_fuzz cookies_fuzz    only the targets named
# New inputs go to build-fuzz/corpus/<target>/ (the seeds in fuzz/corpus/ stay as they are);
# crashes, leaks and time-outs are written to build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VESKARA_FUZZ_BUILD:-$root/build-fuzz}
jobs=${VESKARA_FUZZ_PARALLEL:-3}

mode=${1:-}
if [[ -z $mode ]]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
shift
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=()
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKARA_FUZZ=ON -DVESKARA_BUILD_TESTS=OFF \
  -DVESKARA_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" -j"${VESKARA_BUILD_JOBS:-6}" --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [[ $mode == --replay ]]; then
  failed=0
  for t in "${targets[@]}"; do
    seeds=$root/fuzz/corpus/$t
    [[ -d $seeds ]] || { echo "$t: no seed corpus"; failed=1; continue; }
    if "$build/fuzz/$t" -runs=0 -rss_limit_mb=2048 "$seeds" >"$build/$t.replay.log" 2>&1; then
      echo "$t: $(find "$seeds" -type f | wc -l) inputs replayed, clean"
    else
      echo "$t: FINDING, see $build/$t.replay.log"
      tail -n 30 "$build/$t.replay.log"
      failed=1
    fi
  done
  exit $failed
fi

seconds=$mode
[[ $seconds =~ ^[0-9]+$ ]] || { echo "time in seconds or --replay expected" >&2; exit 2; }

run_one() {
  local t=$1 corpus=$build/corpus/$1 findings=$build/findings/$1
  mkdir -p "$corpus" "$findings"
  local rc=0
  "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "$root/fuzz/corpus/$t" >"$build/$t.fuzz.log" 2>&1 || rc=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.fuzz.log" | grep -o '[0-9]*$' || echo "?")
  local found
  found=$(find "$findings" -type f | wc -l)
  echo "$t: ${seconds}s, $runs executions, exit $rc, $found finding file(s) in $findings"
}

pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
done
wait || true
