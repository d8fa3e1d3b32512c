#!/usr/bin/env bash
# The replication of the main job between embedded Firebird databases in
# FOLDER: a configuration database, a source with two related tables and two
# targets, the databases and the schema imported from a configuration text
# ("tandor config import"); discovery, deployment, a batch of changes by an
# application user, one online run and a report of what reached each target.
# Fails when a change is left in the source's log or a target differs from
# the source.
# Starts from an empty FOLDER each time.
#
#   scripts/demo-replicate.sh TANDOR_PROGRAM UDF_LIBRARY FOLDER
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tandor_bin=${1:?path of the tandor program}
udf=${2:?path of the external-function library tandor.so}
demo=$(realpath -m "${3:?folder of the demo databases}")

rm -rf "$demo"
mkdir -p "$demo"
# A Firebird root of our own: the embedded engine reads its configuration
# and loads the external-function library from there.
"$top/tests/testbed/fbtestbed.sh" prepare "$demo/fbroot" "$udf" >/dev/null
export FIREBIRD="$demo/fbroot" FIREBIRD_LOCK="$demo/fbroot/lock"

isql() {  # isql USER DATABASE  (SQL on standard input)
  isql-fb -q -user "$1" "$2"
}

cat > "$demo/TANDOR.ini" <<INI
[Tandor]
Log.Verbose=0

[Tandor.ConfigDatabase]
DatabaseName=\$(DEMO)/config.fdb
User=SYSDBA
CharSet=UTF8
INI
tandor=("$tandor_bin" "-I:$demo/TANDOR.ini" "-E:DEMO=$demo")

echo "== Configuration database"
"${tandor[@]}" config create

echo "== Source and target databases with the same two tables"
for db in source target1 target2; do
  isql SYSDBA "" <<SQL
CREATE DATABASE '$demo/$db.fdb' DEFAULT CHARACTER SET UTF8;
CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60) NOT NULL,
  CITY VARCHAR(40), SINCE DATE);
CREATE TABLE ORDERS (ID BIGINT NOT NULL PRIMARY KEY,
  CUSTOMER_ID INTEGER NOT NULL REFERENCES CUSTOMERS (ID),
  AMOUNT NUMERIC(12,2), ORDERED TIMESTAMP, NOTE BLOB SUB_TYPE TEXT);
GRANT ALL ON CUSTOMERS TO APP;
GRANT ALL ON ORDERS TO APP;
COMMIT;
SQL
done

echo "== Schema 1: source database 1, target group 1 with databases 2 and 3"
# The configuration as text, as an administrator keeps it under version
# control; "tandor config export" writes the same form.
cat > "$demo/setup.txt" <<'TXT'
[TANDOR]
VERSION = 2.0.05
SCOPE = ALL

[DATABASES 1]
NAME = Source
FILENAME = $(DEMO)/source.fdb
ADMINUSER = SYSDBA
CHARSET = UTF8
SQLDIALECT = 3

[DATABASES 2]
NAME = Target 1
FILENAME = $(DEMO)/target1.fdb
ADMINUSER = SYSDBA
CHARSET = UTF8
SQLDIALECT = 3

[DATABASES 3]
NAME = Target 2
FILENAME = $(DEMO)/target2.fdb
ADMINUSER = SYSDBA
CHARSET = UTF8
SQLDIALECT = 3

[SCHEMATA 1]
NAME = Demo
S_KEEP = Y

[SCHEMADB 1 0 1]
REPLUSER = REPL

[SCHEMADB 1 1 2]
DBMASK = 1
REPLUSER = REPL

[SCHEMADB 1 1 3]
DBMASK = 2
REPLUSER = REPL
TXT
"${tandor[@]}" config import "$demo/setup.txt"

echo "== Discovery of the source's relations into group 1"
"${tandor[@]}" discover --schema 1 --group 1
echo "== Deployment: capture objects in the source, replication objects in the targets"
"${tandor[@]}" deploy --schema 1 --group 0
"${tandor[@]}" deploy --schema 1 --group 1 --db 2
"${tandor[@]}" deploy --schema 1 --group 1 --db 3

echo "== The application changes the source (user APP)"
isql APP "$demo/source.fdb" <<SQL
INSERT INTO CUSTOMERS VALUES (1, 'Ada Lovelace', 'London', '1815-12-10');
INSERT INTO CUSTOMERS VALUES (2, 'Alan Turing', 'Wilmslow', '1912-06-23');
INSERT INTO CUSTOMERS VALUES (3, 'Grace Hopper', 'Arlington', '1906-12-09');
INSERT INTO ORDERS VALUES (10, 1, 120.50, '2026-12-01 09:30:15.250', 'first order');
INSERT INTO ORDERS VALUES (11, 1, 15.00, '2026-12-02 10:00:00.000', NULL);
INSERT INTO ORDERS VALUES (5000000000, 2, 999.99, '2026-12-03 11:11:11.111', 'a big key');
INSERT INTO ORDERS VALUES (12, 3, 42.00, '2026-12-04 12:00:00.000', 'to be deleted');
COMMIT;
UPDATE CUSTOMERS SET CITY = 'Marylebone' WHERE ID = 1;
UPDATE ORDERS SET AMOUNT = 130.75, NOTE = 'first order, corrected' WHERE ID = 10;
DELETE FROM ORDERS WHERE ID = 12;
DELETE FROM ORDERS WHERE ID = 11;
COMMIT;
SQL
pending=$(echo "SELECT COUNT(*) FROM REPL\$LOG;" | isql SYSDBA "$demo/source.fdb" | awk 'NF{v=$1} END{print v}')
echo "Changes waiting in the source log: $pending"
echo "== How far behind each target is"
"${tandor[@]}" status --db 1

echo "== One online run"
"${tandor[@]}" replicate online --db 1

echo "== What reached each target"
for db in target1 target2; do
  echo "-- $db"
  isql SYSDBA "$demo/$db.fdb" <<SQL
SET LIST OFF;
SELECT ID, NAME, CITY, SINCE FROM CUSTOMERS ORDER BY ID;
SELECT ID, CUSTOMER_ID, AMOUNT, ORDERED, CAST(NOTE AS VARCHAR(40)) AS NOTE FROM ORDERS ORDER BY ID;
SQL
done
echo "-- status after the run (exit status 0: every target within a minute)"
"${tandor[@]}" status --db 1 --max-lag 60
echo "-- source log after the run"
echo "SELECT COUNT(*) AS PENDING FROM REPL\$LOG;" | isql SYSDBA "$demo/source.fdb"
echo "-- the configuration as text (relations and fields from the discovery)"
"${tandor[@]}" config export --schema 1 | awk '/^\[/ { p = /^\[RELATIONS/ } p'
echo "-- statistics"
isql SYSDBA "$demo/config.fdb" <<SQL
SELECT NAME, S_INSERT, S_UPDATE, S_DELETE, S_CONFLICT, S_ERROR, S_MSEC FROM SCHEMATA;
SELECT RELATIONNAME, S_INSERT, S_UPDATE, S_DELETE, S_CONFLICT, S_ERROR FROM RELATIONS ORDER BY RELATIONID;
SQL

# What a new user should see: nothing left behind, both targets equal to
# the source.
left=$(echo "SELECT COUNT(*) FROM REPL\$LOG;" | isql SYSDBA "$demo/source.fdb" | awk 'NF{v=$1} END{print v}')
if [ "$left" != 0 ]; then
  echo "demo: $left change(s) left in the source's log" >&2
  exit 1
fi
rows() {
  isql SYSDBA "$demo/$1.fdb" <<SQL
SET HEADING OFF;
SELECT ID, NAME, CITY, SINCE FROM CUSTOMERS ORDER BY ID;
SELECT ID, CUSTOMER_ID, AMOUNT, ORDERED, CAST(NOTE AS VARCHAR(40)) FROM ORDERS ORDER BY ID;
SQL
}
for db in target1 target2; do
  if [ "$(rows source)" != "$(rows $db)" ]; then
    echo "demo: $db differs from the source" >&2
    exit 1
  fi
done
echo "== Both targets hold what the source holds"
