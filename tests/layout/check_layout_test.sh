#!/usr/bin/env bash
# Runs the layout check on one-file trees, so that a check that no longer sees
# a wrong arrow fails here instead of passing everything quietly.
set -euo pipefail
check=$(dirname "$0")/check_layout.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# file | line it holds | pass or fail
cases=(
    'engine/platform/a.cpp|#include "engine/strings.h"|fail'
    'engine/base/a.cpp|#include "engine/platform/clock.h"|fail'
    'engine/a.cpp|#include "cgi/cgi_runner.h"|fail'
    'cgi/a.cpp|#include "server/dispatcher.h"|fail'
    'server/a.h|  #  include "shell/main_form.h"|fail'
    'headless/a.cpp|#include "shell/main_form.h"|fail'
    'server/a.cpp|#include "upload/cgi_layer.h"|fail'
    'upload/a.cpp|#include "cgi/cgi_environment.h"|fail'
    'engine/a.cpp|#include "tests/engine/support/raw_client.h"|fail'
    'server/a.cpp|#include <unistd.h>|fail'
    'cgi/a.cpp|#include <ctime>|fail'
    'engine/a.cpp|#include <fstream>|fail'
    'engine/a.cpp|#include <QString>|fail'
    'engine/http_server.cpp|#include <openssl/ssl.h>|fail'
    'shell/a.cpp|#include <openssl/x509.h>|fail'
    'server/dispatcher.cpp|#include <openssl/evp.h>|fail'
    'engine/platform/tls_stream.cpp|#include <openssl/ssl.h>|pass'
    'server/local_authority.cpp|#include <openssl/x509v3.h>|pass'
    'cgi/a.cpp|#include "engine/transport.h"|fail'
    'server/a.cpp|#include "engine/answer_writer.h"|fail'
    'shell/a.cpp|#include "engine/platform/socket_transport.h"|fail'
    'headless/a.cpp|#include "engine/transport.h"|fail'
    'engine/transport.h|#include "engine/strings.h"|fail'
    'engine/platform/a.cpp|#include "engine/transport.h"|pass'
    'engine/a.cpp|#include "engine/answer_writer.h"|pass'
    'engine/platform/a.cpp|#include "engine/base/date_time.h"|pass'
    'server/a.cpp|#include "engine/base/exceptions.h"|pass'
    'shell/a.cpp|#include "server/server_controller.h"|pass'
    'upload/a.cpp|#include "engine/strings.h"|pass'
    'shell/a.cpp|#include "main_form.moc"|pass'
    'engine/platform/a.cpp|#include <sys/socket.h>|pass'
    'cgi/cgi_process.cpp|#include <spawn.h>|pass'
    'shell/a.cpp|#include <QString>|pass'
)
for c in "${cases[@]}"; do
    IFS='|' read -r file line expected <<<"$c"
    tree=$work/tree
    rm -rf "$tree"
    mkdir -p "$tree/$(dirname "$file")"
    printf '%s\n' "$line" >"$tree/$file"
    if bash "$check" "$tree" >"$work/out" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$expected" ]; then
        echo "$file with '$line': expected $expected, got $got"; cat "$work/out"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
