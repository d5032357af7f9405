#!/bin/bash
# The test suite's own Firebird 3 server: a private instance of the
# package's server binary, run as the calling user, beside (never instead of)
# any Firebird service the machine already runs.
#
#   scripts/firebird-server.sh start   set up the private instance and start
#                                      it; prints the shell settings the
#                                      tests need (eval them)
#   scripts/firebird-server.sh env     prints those settings for the running
#                                      instance
#   scripts/firebird-server.sh stop    stops the instance started by `start`
#
# Guarantees:
# - The instance has its own root folder (firebird.conf, databases.conf,
#   plugins.conf; the package's messages and plugins linked, its
#   character-set module copied), its own port (BRELIX_FB_PORT, else the first free one from
#   3060), its own IpcName, lock folder, security database (built from the
#   package's security.sql, never copied from the system one), data folder
#   and pid file, all under BRELIX_FB_STATE_DIR (default build-test/firebird).
# - BRELIX_FB_GC_POLICY, when set, is the instance's GCPolicy.
# - The system security database, the system configuration and any running
#   Firebird service are never opened, read or changed: the private security
#   database gets its SYSDBA password through the embedded engine, with
#   FIREBIRD and FIREBIRD_LOCK pointing at the private folders, before the
#   server starts.
# - `stop` signals only the process `start` launched: the pid from the
#   instance's own pid file, and only when that process is /usr/sbin/firebird
#   running with this instance's FIREBIRD root in its environment.
#
# - Only databases the suite made are ever deleted: a test program that
#   creates a database in the data folder appends its path to the
#   instance's list of made databases (BRELIX_FB_CREATED_LIST,
#   $STATE/created-databases) once the server made it; `start` (what a
#   crashed run left) and `stop` delete the listed files that lie in the
#   data folder and empty the list. Any other file there, and any file
#   elsewhere, is never deleted.
#
# The test credentials come from BRELIX_FB_USER / BRELIX_FB_PASSWORD
# (defaults SYSDBA / masterkey). Test programs create their databases in the
# data folder (BRELIX_FB_DATA_DIR) themselves (tests/firebird/
# FirebirdTestServer.h) and drop them at exit.
set -eu
cd "$(dirname "$0")/.."
FB_USER="${BRELIX_FB_USER:-SYSDBA}"
FB_PASSWORD="${BRELIX_FB_PASSWORD:-masterkey}"
STATE="${BRELIX_FB_STATE_DIR:-$(pwd)/build-test/firebird}"
ROOT_DIR="$STATE/root"
LOCK_DIR="$STATE/lock"
DATA_DIR="$STATE/data"
PID_FILE="$STATE/server.pid"
PORT_FILE="$STATE/server.port"
CREATED_LIST="$STATE/created-databases"
SERVER=/usr/sbin/firebird
PACKAGE_ROOT=/usr/lib/x86_64-linux-gnu/firebird/3.0
SECURITY_SQL=/usr/share/firebird/3.0/security.sql

log() { echo "firebird-server: $*" >&2; }

listening() { [ -n "$(ss -ltnH "sport = :$1" 2>/dev/null)" ]; }

# Whether process $2 is the one listening on port $1.
listened_by() { ss -ltnpH "sport = :$1" 2>/dev/null | grep -q "pid=$2,"; }

# The pid of the instance when it runs: the pid file's process, checked to be
# the package's server started with this instance's root.
instance_pid() {
  [ -f "$PID_FILE" ] || return 1
  local pid
  pid="$(cat "$PID_FILE")"
  case "$pid" in '' | *[!0-9]*) return 1 ;; esac
  [ -r "/proc/$pid/cmdline" ] || return 1
  [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" | head -n 1)" = "$SERVER" ] || return 1
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "FIREBIRD=$ROOT_DIR" || return 1
  echo "$pid"
}

print_env() {
  local port
  port="$(cat "$PORT_FILE")"
  cat <<EOF
export BRELIX_FB_HOST=127.0.0.1
export BRELIX_FB_PORT=$port
export BRELIX_FB_USER='$FB_USER'
export BRELIX_FB_PASSWORD='$FB_PASSWORD'
export BRELIX_FB_DATA_DIR='$DATA_DIR'
export BRELIX_FB_CREATED_LIST='$CREATED_LIST'
export FIREBIRD='$ROOT_DIR'
export FIREBIRD_LOCK='$LOCK_DIR'
unset BRELIX_FB_DATABASE
EOF
}

# Deletes the databases the list names (only those directly in the data
# folder, ending in .fdb, and regular files), then empties the list.
remove_created() {
  local path
  [ -f "$CREATED_LIST" ] || return 0
  while IFS= read -r path; do
    case "$path" in
    "$DATA_DIR"/*/* | *..*) ;;
    "$DATA_DIR"/*.fdb) [ -f "$path" ] && [ ! -L "$path" ] && rm -f -- "$path" ;;
    esac
  done <"$CREATED_LIST"
  rm -f "$CREATED_LIST"
}

pick_port() {
  if [ -n "${BRELIX_FB_PORT:-}" ]; then
    listening "$BRELIX_FB_PORT" && { log "port $BRELIX_FB_PORT is taken"; return 1; }
    echo "$BRELIX_FB_PORT"
    return 0
  fi
  local port
  for port in $(seq 3060 3099); do
    listening "$port" || { echo "$port"; return 0; }
  done
  log "no free port in 3060-3099"
  return 1
}

# The private root folder: the package's read-only parts linked, the
# configuration of this instance written.
make_root() {
  local port="$1" item
  mkdir -p "$ROOT_DIR" "$LOCK_DIR" "$DATA_DIR"
  for item in firebird.msg plugins UDF include lib; do
    ln -sfn "$PACKAGE_ROOT/$item" "$ROOT_DIR/$item"
  done
  # The character-set module is copied: the engine refuses one whose real
  # path lies outside its root.
  rm -rf "$ROOT_DIR/intl"
  mkdir -p "$ROOT_DIR/intl"
  cp "$PACKAGE_ROOT/intl/libfbintl.so" "$PACKAGE_ROOT/intl/fbintl.conf" "$ROOT_DIR/intl/"
  cat >"$ROOT_DIR/firebird.conf" <<EOF
# Private test instance (scripts/firebird-server.sh); nothing here is shared
# with the system's Firebird service.
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
IpcName = brelix_test_$port
SecurityDatabase = $STATE/security3.fdb
ServerMode = Super
UdfAccess = None
EOF
  # BRELIX_FB_GC_POLICY (cooperative, background or combined) chooses how the
  # instance collects old record versions; unset keeps the server's default.
  case "${BRELIX_FB_GC_POLICY:-}" in
  '') ;;
  cooperative | background | combined) echo "GCPolicy = $BRELIX_FB_GC_POLICY" >>"$ROOT_DIR/firebird.conf" ;;
  *) log "BRELIX_FB_GC_POLICY must be cooperative, background or combined"; return 1 ;;
  esac
  cat >"$ROOT_DIR/databases.conf" <<EOF
security.db = $STATE/security3.fdb
{
	RemoteAccess = false
}
EOF
  cat >"$ROOT_DIR/plugins.conf" <<'EOF'
Plugin = UDR {
	Module = $(dir_plugins)/udr_engine
	Config = UDR_config
}

Config = UDR_config {
	path = $(dir_plugins)/udr
}
EOF
}

# The private security database with the test SYSDBA password, through the
# embedded engine (the server is not running yet).
make_security_db() {
  # Made again when the test credentials changed since it was made.
  local made="$FB_USER:$FB_PASSWORD"
  [ -f "$STATE/security3.fdb" ] && [ "$(cat "$STATE/security.made" 2>/dev/null)" = "$made" ] && return 0
  rm -f "$STATE/security3.fdb"
  FIREBIRD="$ROOT_DIR" FIREBIRD_LOCK="$LOCK_DIR" isql-fb -q -user "$FB_USER" >/dev/null <<EOF
CREATE DATABASE '$STATE/security3.fdb';
INPUT '$SECURITY_SQL';
CREATE USER $FB_USER PASSWORD '$FB_PASSWORD' USING PLUGIN Srp;
COMMIT;
EOF
  echo "$made" >"$STATE/security.made"
  chmod 600 "$STATE/security.made"
}

start() {
  local pid port i
  if pid="$(instance_pid)"; then
    log "already running (pid $pid) on port $(cat "$PORT_FILE")"
    print_env
    return 0
  fi
  if [ ! -x "$SERVER" ] || ! command -v isql-fb >/dev/null 2>&1; then
    log "firebird3.0-server and firebird3.0-utils are needed (scripts/install-deps.sh)"
    return 1
  fi
  # Two instances starting at once may pick the same free port; the one
  # that loses the bind exits. Success is the listener on the port being
  # this instance's own process, and a lost race is retried on another port.
  local attempt=0
  while :; do
    attempt=$((attempt + 1))
    port="$(pick_port)"
    make_root "$port"
    make_security_db
    remove_created
    echo "$port" >"$PORT_FILE"
    FIREBIRD="$ROOT_DIR" FIREBIRD_LOCK="$LOCK_DIR" "$SERVER" >"$STATE/server.out" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$PID_FILE"
    i=0
    while ! listened_by "$port" "$pid"; do
      i=$((i + 1))
      # Gone, too slow, or the port is another process's: ours cannot bind.
      if ! kill -0 "$pid" 2>/dev/null || [ $i -ge 100 ] || listening "$port"; then break; fi
      sleep 0.1
    done
    listened_by "$port" "$pid" && break
    stop
    if [ $attempt -ge 5 ] || [ -n "${BRELIX_FB_PORT:-}" ]; then
      log "the server did not start listening on $port (see $STATE/server.out, $ROOT_DIR/firebird.log)"
      return 1
    fi
    log "port $port was taken while the server started; trying another"
  done
  log "private instance pid $pid listening on 127.0.0.1:$port, data in $DATA_DIR"
  print_env
}

stop() {
  local pid i
  if ! pid="$(instance_pid)"; then
    [ -f "$PID_FILE" ] && log "pid file $PID_FILE names no server of this instance; nothing signalled"
    rm -f "$PID_FILE"
    return 0
  fi
  kill -TERM "$pid"
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.1; done
  # Still there after 10 s: the same verified process is killed.
  if [ "$(instance_pid || true)" = "$pid" ]; then kill -KILL "$pid"; fi
  rm -f "$PID_FILE"
  remove_created
  log "private instance pid $pid stopped"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
env)
  instance_pid >/dev/null || { log "not running"; exit 1; }
  print_env
  ;;
*)
  echo "usage: $0 start|env|stop" >&2
  exit 2
  ;;
esac
