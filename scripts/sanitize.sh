#!/usr/bin/env bash
# Builds the suite with sanitizers and runs it with ctest.
#   scripts/sanitize.sh asan   address + undefined behaviour, whole suite, in build-asan/
#   scripts/sanitize.sh tsan   ThreadSanitizer, the concurrency tests only, in build-tsan/
# Extra arguments go to ctest (for example -R HttpServer). A target that does not build is
# reported and its tests show as not built; the rest still runs.
set -uo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
shift || true
jobs=${VESKARA_BUILD_JOBS:-6}

# Server stop with live connections, the command loop, sessions ended from several threads,
# concurrent logging, concurrent CGI children, the PHP worker pool and requests recorded from
# many threads.
tsan_tests='^(AcceptPool|TcpServer|TcpConnection|HttpServer[A-Za-z]*|[A-Za-z]*Session[A-Za-z]*|ServerLog[A-Za-z]*|CGIProcess|CGIRunner[A-Za-z]*|CGIWire|Dispatcher[A-Za-z]*|Controller[A-Za-z]*|PhpWorkerPoolTest|PhpFastCGIWire|FastCGIClient|RequestRecordRing|RequestLogFile)\.'
tsan_programs='engine.accept_pool_test engine.tcp_server_test engine.http_server_test server.server_log_test cgi.cgi_process_test cgi.cgi_runner_test cgi.php_worker_pool_test cgi.fastcgi_client_test server.php_fastcgi_wire_test server.request_record_test headless.request_log_file_test'

case $mode in
  asan)
    build=build-asan
    cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKARA_BUILD_SHELL=OFF \
      -DVESKARA_SANITIZE=address,undefined >/dev/null || exit 1
    cmake --build $build -j"$jobs" -- -k >$build/build.log 2>&1 ||
      { echo "some targets failed to build:"; grep -E "error:|\*\*\*" $build/build.log | head -20; }
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    cd $build && ctest --output-on-failure -j"$jobs" "$@"
    ;;
  tsan)
    build=build-tsan
    cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKARA_BUILD_SHELL=OFF \
      -DVESKARA_SANITIZE=thread >/dev/null || exit 1
    # Programs of concurrency tests that come and go with the tree are picked up by name.
    programs=$tsan_programs
    for f in tests/*/*session*_test.cpp tests/*/*dispatcher*_test.cpp tests/*/*controller*_test.cpp \
      tests/*/cgi_wire_test.cpp; do
      [[ -f $f ]] && programs+=" $(basename "$(dirname "$f")").$(basename "$f" .cpp)"
    done
    for p in $programs; do
      cmake --build $build -j"$jobs" --target "$p" >>$build/build.log 2>&1 || echo "$p: does not build"
    done
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    cd $build && ctest --output-on-failure -j"$jobs" -R "$tsan_tests" "$@"
    ;;
  *)
    sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
