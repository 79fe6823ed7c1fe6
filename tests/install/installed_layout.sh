# Sourced by the installed-program tests: a temporary folder removed at the
# end, the build installed into a prefix below it (or an installation given
# by the caller), and a fresh home for the unprivileged user the programs run
# as, all in a network namespace of the test's own. Expects build and installed
# to be set; sets tmp, prefix, home, start, state, port and exec_as_user.
user=65534

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: only root can run the programs as another user"
  exit 77
fi

# The programs listen on the default port, which a server of the machine's own
# (or another test run) may hold: the test runs in a network namespace of its
# own, with only its loopback. The sourcing script starts again in there.
if [ -z "${VESKARA_OWN_NETWORK:-}" ]; then
  exec unshare --net -- env VESKARA_OWN_NETWORK=1 bash "$0" "$@"
fi
ip link set lo up

# The port the programs must choose for that user when nothing names one: 80
# only where the system lets every user bind it, else 8080 (read in the
# namespace: the setting is its own).
unprivileged_start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$unprivileged_start" -le 80 ]; then port=80; else port=8080; fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tmp=$(mktemp -d /tmp/veskara-install-XXXXXX)
child_pid=
cleanup() {
  if [ -n "$child_pid" ]; then kill "$child_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# The unprivileged user has to reach the prefix and its home through it.
chmod 0755 "$tmp"

prefix=${installed:-$tmp/prefix}
if [ -z "$installed" ]; then
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

home=$tmp/home
start=$tmp/start
mkdir -m 0755 "$home" "$start" "$tmp/config" "$tmp/out"
chown "$user:$user" "$home" "$start" "$tmp/config" "$tmp/out"
state=$home/.local/state/veskara

# Runs a program as the user, from the start folder, with only HOME and the
# base folders in its environment: one set, one empty and one relative (the
# last two mean their defaults). Replaces the calling shell, so a
# coprocess's pid is the program's own.
exec_as_user() {
  cd "$start"
  exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$tmp/config" \
    XDG_DATA_HOME= XDG_STATE_HOME=relative/state \
    setpriv --reuid=$user --regid=$user --clear-groups "$@"
}
