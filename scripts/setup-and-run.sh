#!/bin/sh
# The newcomer's first command on a fresh Debian 12 machine: installs what is
# needed, builds the driver and its setup program, registers the driver and
# the default data source in the system's unixODBC configuration, creates a
# small demo database on the Firebird embedded engine (no server needed),
# registers a data source for it and runs a query through the driver with
# unixODBC's isql. Safe to run again: nothing that exists is created twice.
set -eu
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

scripts/install-deps.sh
scripts/build.sh

# The driver "Brelix ODBC Driver for Firebird" and the data source
# BRELIX_FIREBIRD in /etc/odbcinst.ini and /etc/odbc.ini.
$SUDO build/firebirdodbcsetup -i /etc

# The demo database: a file opened in-process by the embedded engine.
DEMO_DIR="${BRELIX_DEMO_DIR:-$HOME/brelix-demo}"
DEMO_DB="$DEMO_DIR/demo.fdb"
mkdir -p "$DEMO_DIR"
if [ ! -f "$DEMO_DB" ]; then
  isql-fb -q -user SYSDBA <<SQL
CREATE DATABASE '$DEMO_DB' DEFAULT CHARACTER SET UTF8;
CREATE TABLE CITY (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40) NOT NULL,
  COUNTRY VARCHAR(40) NOT NULL, POPULATION INTEGER, FOUNDED DATE);
INSERT INTO CITY VALUES (1, 'Zürich', 'Switzerland', 421878, '1218-01-01');
INSERT INTO CITY VALUES (2, 'Kraków', 'Poland', 800653, '1257-06-05');
INSERT INTO CITY VALUES (3, '東京', 'Japan', 13960000, '1457-01-01');
COMMIT;
SQL
fi

# A user data source (~/.odbc.ini) for the demo database.
odbcinst -i -s -h -r <<INI
[BRELIX_DEMO]
Driver=Brelix ODBC Driver for Firebird
Description=Brelix demo database on the Firebird embedded engine
Database=$DEMO_DB
User ID=SYSDBA
INI

echo "SELECT ID, NAME, COUNTRY, POPULATION FROM CITY ORDER BY ID" | isql -b BRELIX_DEMO
