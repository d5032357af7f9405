#!/bin/sh
# Proves that a test run leaves the machine's own Firebird service alone.
#
#   scripts/system-firebird-check.sh snapshot FILE   record the service's state
#   scripts/system-firebird-check.sh verify FILE     fail when it changed
#
# The state of whatever listens on 127.0.0.1:3050 (the package's port):
# - whether anything listens, and the listening process's pid, start time
#   (field 22 of /proc/PID/stat) and command line, so a restarted or stopped
#   service shows;
# - whether the test credentials (BRELIX_FB_USER / BRELIX_FB_PASSWORD,
#   default SYSDBA / masterkey) log in, so a password set to the test one
#   shows;
# - whether the package's own SYSDBA password (ISC_PASSWORD in
#   /etc/firebird/3.0/SYSDBA.password, when this user may read it) logs in,
#   so a changed password shows.
# A login is probed by attaching to the server's security.db alias, which a
# right password reaches and remote access then refuses: nothing is created
# or changed on the service, and the check uses the system's own client
# configuration (FIREBIRD and FIREBIRD_LOCK unset).
# With nothing listening on 3050 both records say so and verify passes when
# nothing listens afterwards either.
set -eu
PORT=3050
FB_USER="${BRELIX_FB_USER:-SYSDBA}"
FB_PASSWORD="${BRELIX_FB_PASSWORD:-masterkey}"
PACKAGE_PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password

# accepted, refused, or other: <message>
probe_login() {
  out="$(echo "quit;" | env -u FIREBIRD -u FIREBIRD_LOCK isql-fb -q -user "$1" -password "$2" \
    "127.0.0.1/$PORT:security.db" 2>&1 || true)"
  case "$out" in
  *"password are not defined"*) echo refused ;;
  *"no permission for remote access"*) echo accepted ;;
  *) echo "other: $(echo "$out" | head -n 1)" ;;
  esac
}

state() {
  listener="$(ss -ltnpH "sport = :$PORT" 2>/dev/null || true)"
  if [ -z "$listener" ]; then
    echo "listening: no"
    return 0
  fi
  echo "listening: yes"
  pid="$(echo "$listener" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1)"
  if [ -n "$pid" ] && [ -r "/proc/$pid/stat" ]; then
    echo "pid: $pid"
    echo "started: $(cut -d' ' -f22 "/proc/$pid/stat")"
    echo "command: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
  else
    echo "pid: not visible to $(id -un)"
  fi
  echo "test password login: $(probe_login "$FB_USER" "$FB_PASSWORD")"
  if [ -r "$PACKAGE_PASSWORD_FILE" ]; then
    ISC_PASSWORD=""
    # shellcheck disable=SC1090
    . "$PACKAGE_PASSWORD_FILE"
    echo "package password login: $(probe_login SYSDBA "$ISC_PASSWORD")"
  fi
}

case "${1:-}" in
snapshot)
  state >"$2"
  echo "system Firebird service before the tests:" >&2
  sed 's/^/  /' "$2" >&2
  ;;
verify)
  after="$(state)"
  if [ "$after" = "$(cat "$2")" ]; then
    echo "system Firebird service untouched:" >&2
    echo "$after" | sed 's/^/  /' >&2
  else
    echo "system Firebird service CHANGED by the test run:" >&2
    echo "$after" | diff "$2" - >&2 || true
    exit 1
  fi
  ;;
*)
  echo "usage: $0 snapshot|verify FILE" >&2
  exit 2
  ;;
esac
