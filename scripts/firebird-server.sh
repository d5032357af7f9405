#!/bin/bash
# Starts or stops the Firebird 3 server the integration tests talk to.
#
#   scripts/firebird-server.sh start   install (if needed), set the test
#                                      SYSDBA password, start the server on
#                                      127.0.0.1:3050, create the test database
#   scripts/firebird-server.sh stop    stop the server started here (by the
#                                      pid its guard wrote; a server that
#                                      was already running is left alone)
#
# The test credentials come from BRELIX_FB_USER / BRELIX_FB_PASSWORD
# (defaults SYSDBA / masterkey); the database path from BRELIX_FB_DATABASE.
set -eu
FB_USER="${BRELIX_FB_USER:-SYSDBA}"
FB_PASSWORD="${BRELIX_FB_PASSWORD:-masterkey}"
FB_DATA=/var/lib/firebird/3.0/data
FB_DATABASE="${BRELIX_FB_DATABASE:-$FB_DATA/brelix_test.fdb}"
SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
# The guard's pid file lives in a folder the server user can write.
RUN_DIR="${BRELIX_FB_RUN_DIR:-/tmp/brelix-firebird}"
PID_FILE="$RUN_DIR/fbguard.pid"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

wait_port() {
  i=0
  while ! (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "Firebird did not start listening on 3050" >&2; return 1; }
    sleep 0.2
  done
}

# A server that was already running (started by the package, say) may have
# another SYSDBA password: log in with the package's password and set the test
# one. Refused credentials are told apart from the refused remote access to
# the security database that a right password meets.
ensure_test_password() {
  if ! echo "quit;" | isql-fb -q -user "$FB_USER" -password "$FB_PASSWORD" localhost:security.db 2>&1 |
      grep -q "password are not defined"; then
    return 0
  fi
  ISC_PASSWORD=""
  # shellcheck disable=SC1091
  . "${BRELIX_FB_PACKAGE_PASSWORD_FILE:-/etc/firebird/3.0/SYSDBA.password}"
  scratch="$FB_DATA/brelix_password_reset.fdb"
  echo "CREATE DATABASE 'localhost:$scratch' USER 'SYSDBA' PASSWORD '$ISC_PASSWORD';
CREATE OR ALTER USER $FB_USER PASSWORD '$FB_PASSWORD';
COMMIT;
DROP DATABASE;" | isql-fb -q
}

case "${1:-}" in
start)
  if ! command -v isql-fb >/dev/null 2>&1 || [ ! -x /usr/sbin/fbguard ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      firebird3.0-server firebird3.0-utils
  fi
  if ! (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then
    # Embedded access to the security database sets the known test password.
    echo "ALTER USER $FB_USER PASSWORD '$FB_PASSWORD';" |
      $SUDO isql-fb -q -user "$FB_USER" "$SECURITY_DB"
    $SUDO mkdir -p "$RUN_DIR"
    $SUDO chown firebird:firebird "$RUN_DIR"
    $SUDO rm -f "$PID_FILE"
    $SUDO su firebird -s /bin/sh -c "/usr/sbin/fbguard -daemon -forever -pidfile $PID_FILE"
    wait_port
  fi
  ensure_test_password
  if ! $SUDO test -f "$FB_DATABASE"; then
    echo "CREATE DATABASE 'localhost:$FB_DATABASE' USER '$FB_USER' PASSWORD '$FB_PASSWORD' DEFAULT CHARACTER SET UTF8;" |
      isql-fb -q
  fi
  echo "Firebird is listening on 127.0.0.1:3050; test database $FB_DATABASE"
  ;;
stop)
  if $SUDO test -f "$PID_FILE"; then
    pid="$($SUDO cat "$PID_FILE")"
    # The guard stops the server it runs when it is terminated.
    $SUDO kill "$pid" 2>/dev/null || true
    i=0
    while $SUDO kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do i=$((i + 1)); sleep 0.2; done
    i=0
    while (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null && [ $i -lt 50 ]; do i=$((i + 1)); sleep 0.2; done
    $SUDO rm -f "$PID_FILE"
  fi
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
