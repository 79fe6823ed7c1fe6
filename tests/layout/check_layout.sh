#!/usr/bin/env bash
# Keeps the folders' arrows pointing one way. Each folder may include from its
# own level and the levels below it:
#   shell/, headless/ -> server/ -> cgi/ -> engine/ -> engine/platform/ -> engine/base/
# upload/ is a program of its own and stands on engine/ alone; shell/ and
# headless/ are two programs over the same server and never include each other.
# Only shell/ may use Qt, only engine/platform/'s TLS connections and
# server/'s local authority use OpenSSL, and only engine/platform/ reaches the operating
# system's socket, time, file, process and signal interfaces (file streams
# included). The transport interface (engine/transport.h) stands at the
# platform's level, so that the platform's transports implement it. Answers
# are written by the engine alone: no folder above it includes the transport
# or the answer writer.
set -euo pipefail
root=${1:?source folder}
cd "$root"
status=0

folders=(engine cgi server shell headless upload)

# The level of the folder a path lies in; empty for a path outside the tree's
# component folders (tests/, generated files, ...).
level_of() {
    case "$1" in
        engine/base/*) echo 0 ;;
        engine/transport.h) echo 1 ;;
        engine/platform/*) echo 1 ;;
        engine/*) echo 2 ;;
        cgi/*) echo 3 ;;
        server/*) echo 4 ;;
        shell/* | headless/*) echo 5 ;;
        upload/*) echo 9 ;;
        *) echo "" ;;
    esac
}

# The headers that declare the connection's transport or a send operation on it.
is_answer_sending() {
    case "$1" in
        engine/transport.h | engine/answer_writer.h | engine/platform/socket_transport.h | \
            engine/platform/tls_transport.h) return 0 ;;
        *) return 1 ;;
    esac
}

# Prints "why" when file may not include target, nothing when it may.
include_fault() {
    local file=$1 target=$2
    local own theirs
    own=$(level_of "$file")
    theirs=$(level_of "$target")
    [ -z "$own" ] && return 0
    # A path without a folder is a file generated beside its source (Qt's moc).
    [[ $target != */* ]] && return 0
    if [ "$own" = 9 ]; then
        [[ $target == upload/* || ( -n $theirs && $theirs -le 2 ) ]] && return 0
        echo "upload/ stands on engine/ alone"
        return 0
    fi
    if [[ $own -ge 3 && $own -le 5 ]] && is_answer_sending "$target"; then
        echo "a folder above the engine (only the engine writes answers)"
    elif [ -z "$theirs" ]; then
        echo "not a component folder"
    elif [ "$theirs" = 9 ]; then
        echo "only upload/ includes upload/"
    elif [ "$theirs" -gt "$own" ]; then
        echo "a folder above its own"
    elif [[ $theirs = 5 && ${file%%/*} != "${target%%/*}" ]]; then
        echo "the other program's folder"
    fi
}

upward=""
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${rest#*:}")
    why=$(include_fault "$file" "$target")
    [ -n "$why" ] && upward+="$file:$line includes $target from $why"$'\n'
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${folders[@]}" \
             --include='*.h' --include='*.cpp' 2>/dev/null || true)
if [ -n "$upward" ]; then
    echo "Includes against the arrows:"; printf '%s' "$upward"; status=1
fi

qt=$(grep -rlE '#include <Q|#include <q[a-z]' engine cgi server upload headless 2>/dev/null || true)
if [ -n "$qt" ]; then
    echo "Qt used outside shell/:"; echo "$qt"; status=1
fi

# OpenSSL stays behind two doors: the TLS connections of engine/platform/ and
# the local certificate authority of server/. Everything else sees neither.
openssl=""
while IFS= read -r file; do
    case "$file" in engine/platform/tls_* | server/local_authority*) continue ;; esac
    openssl+="$file"$'\n'
done < <(grep -rlE '#[[:space:]]*include[[:space:]]*<openssl/' "${folders[@]}" \
             --include='*.h' --include='*.cpp' 2>/dev/null || true)
if [ -n "$openssl" ]; then
    echo "OpenSSL used outside engine/platform/tls_* and server/local_authority*:"
    printf '%s' "$openssl"; status=1
fi

# The files outside engine/platform/ that may still call the system directly.
allowed=(
    # The CGI runner spawns its children, owns their pipes and reads how they ended.
    cgi/cgi_process.h cgi/cgi_process.cpp cgi/cgi_runner.h cgi/cgi_runner.cpp
    # The PHP worker pool's spawner starts, ends and reaps the workers.
    cgi/worker_spawner.h cgi/worker_spawner.cpp
    # Each program sets its own signal dispositions at start.
    shell/main.cpp headless/main.cpp
    # The upload program stands apart from the server.
    upload/main.cpp upload/upload_module.cpp
    # So does the program that keeps caught mail.
    upload/sendmail_main.cpp
)
system_headers='#[[:space:]]*include[[:space:]]*<(sys/|unistd\.h|fcntl\.h|netdb\.h|arpa/|netinet/|net/|poll\.h|signal\.h|csignal|time\.h|ctime|dirent\.h|ifaddrs\.h|spawn\.h|pthread\.h|pwd\.h|grp\.h|dlfcn\.h|fstream|filesystem)'
direct=""
while IFS= read -r file; do
    case "$file" in engine/platform/*) continue ;; esac
    for ok in "${allowed[@]}"; do [ "$file" = "$ok" ] && continue 2; done
    direct+="$file"$'\n'
done < <(grep -rlE "$system_headers" "${folders[@]}" --include='*.h' --include='*.cpp' \
             2>/dev/null || true)
if [ -n "$direct" ]; then
    echo "System interfaces used outside engine/platform/:"; printf '%s' "$direct"; status=1
fi
exit $status
