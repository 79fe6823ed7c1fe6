#!/usr/bin/env bash
# Installs the build into a prefix below a temporary folder and runs the
# installed veskara-server as an unprivileged user with a fresh home, the way a
# user of the package starts it: the desktop files validate, the first start
# lays out the user's folders, and the sample pages, PHP and the upload program
# answer on the default port.
#   installed_server_test.sh BUILD_DIR [PREFIX]
# With PREFIX (such as /usr after installing the package) the installation
# found there is checked instead of installing the build.
set -euo pipefail
build=${1:?build folder}
installed=${2:-}
source "$(dirname "$0")/installed_layout.sh"

for file in bin/veskara-server lib/veskara/upload.exe lib/veskara/veskara-sendmail \
            share/veskara/www/index.html \
            share/applications/org.veskara.Veskara.desktop \
            share/icons/hicolor/scalable/apps/org.veskara.Veskara.svg \
            share/metainfo/org.veskara.Veskara.metainfo.xml \
            share/man/man1/veskara.1.gz share/man/man1/veskara-server.1.gz; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
if [ -e "$build/veskara" ]; then
  [ -x "$prefix/bin/veskara" ] || fail "not installed: bin/veskara"
fi
[ "$(readlink "$prefix/share/veskara/www/upload.exe")" = ../../../lib/veskara/upload.exe ] ||
  fail "upload.exe in the sample root is not the relative link into lib/veskara"
desktop-file-validate "$prefix/share/applications/org.veskara.Veskara.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/org.veskara.Veskara.metainfo.xml" ||
  fail "appstreamcli validate"
for page in veskara veskara-server; do
  warnings=$(zcat "$prefix/share/man/man1/$page.1.gz" | groff -man -ww -z -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "the manual $page(1): $warnings"
done

(exec_as_user "$prefix/bin/veskara-server" --help) | grep -qF "$tmp/config/veskara/server.conf" ||
  fail "--help does not name the user's server.conf"

# Starts the server with the given options and waits for its listening line.
start_server() {
  coproc SERVER { exec_as_user "$prefix/bin/veskara-server" "$@" 2>&1; }
  child_pid=$SERVER_PID
  local line
  read -r -t 60 line <&"${SERVER[0]}" || fail "the installed server said nothing"
  [ "$line" = "Listening for HTTP connections on 0.0.0.0:$port." ] ||
    fail "the installed server did not listen on $port: $line"
}
stop_server() {
  kill -TERM "$child_pid"
  wait "$child_pid" || fail "the server did not stop cleanly"
  child_pid=
}
fetch() {
  curl -sS --max-time 30 "$@"
}

start_server
base=http://127.0.0.1:$port
fetch "$base/" | grep -qF "<h1>Veskara</h1>" || fail "the sample index page"
fetch "$base/form.php?name=abc" | grep -qF "Hello, abc!" || fail "a PHP page"
printf 'two\r\nlines\n' > "$tmp/a.txt"
fetch -F "title=abc" -F "file=@$tmp/a.txt" "$base/upload.exe" | grep -qF "File <b>a.txt</b> saved." ||
  fail "the upload program in the copied root"
stop_server

mode() { stat -c %a "$1"; }
[ "$(mode "$tmp/config/veskara")" = 700 ] || fail "the settings folder is not 0700"
[ "$(mode "$home/.local/share/veskara")" = 700 ] || fail "the data folder is not 0700"
[ -x "$home/.local/share/veskara/www/upload.exe" ] && [ ! -L "$home/.local/share/veskara/www/upload.exe" ] ||
  fail "the copied root's upload.exe is not a program of its own"
cmp -s "$tmp/a.txt" "$state/upload/a.txt" || fail "the upload is not in the state folder"
grep -qF "GET" "$state/logs/server.log" || fail "no log in the state folder"
[ -z "$(ls -A "$start")" ] || fail "the server wrote into the folder it was started in"
[ "$(stat -c %u "$home/.local/share/veskara/www/index.html")" = $user ] ||
  fail "the copied root does not belong to the user"

# A later start keeps the user's root, and a relative path on the command line
# is taken against the folder the program was started in, not its working folder.
echo "<p>changed</p>" > "$home/.local/share/veskara/www/index.html"
mkdir "$start/site"
echo "from the start folder" > "$start/site/here.txt"
chown -R "$user:$user" "$start/site"
start_server --root site
fetch "$base/here.txt" | grep -qF "from the start folder" || fail "a relative --root"
stop_server
grep -qF "changed" "$home/.local/share/veskara/www/index.html" || fail "the user's root was copied over"
echo "PASS"
