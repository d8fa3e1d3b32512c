#!/usr/bin/env bash
# Private Firebird for the test run: its own root folder (configuration,
# security database, lock files, external-function folder) and a server on
# loopback with its own port. Nothing of the machine's Firebird setup is used
# but the packaged binaries and plug-ins.
#
#   fbtestbed.sh prepare ROOT [UDF_LIBRARY]   root folder only (embedded use)
#   fbtestbed.sh start ROOT PORT [UDF_LIBRARY]
#   fbtestbed.sh stop ROOT
#
# FBTESTBED_START_TIMEOUT: seconds start waits for the server (default 60).
set -euo pipefail

cmd=${1:?command}
root=${2:?root folder}

fb_home() {
  local d
  for d in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0; do
    [ -f "$d/plugins/libEngine12.so" ] && { echo "$d"; return; }
  done
  echo "fbtestbed: no Firebird 3 installation found" >&2
  exit 1
}

security_template() {
  local f
  f=$(dpkg -L firebird3.0-common firebird3.0-server-core firebird3.0-server 2>/dev/null | grep '/security3\.fdb$' | head -n 1 || true)
  [ -n "$f" ] && [ -f "$f" ] || f=/var/lib/firebird/3.0/system/security3.fdb
  [ -f "$f" ] || { echo "fbtestbed: security3.fdb of the package not found" >&2; exit 1; }
  echo "$f"
}

stop_server() {
  if [ -f "$root/server.pid" ]; then
    local pid
    pid=$(cat "$root/server.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$root/server.pid"
  fi
}

prepare_root() {
  local udf=$1 port=$2
  home=$(fb_home)
  rm -rf "$root"
  mkdir -p "$root/udf" "$root/lock" "$root/data"
  for f in plugins intl firebird.msg plugins.conf lib; do
    ln -s "$home/$f" "$root/$f"
  done
  cp "$(security_template)" "$root/security3.fdb"
  chmod 0660 "$root/security3.fdb"
  # The first occurrence of a key wins in firebird.conf: replace the
  # package's UdfAccess line instead of appending another one.
  sed -e "s|^[[:space:]]*UdfAccess[[:space:]]*=.*|UdfAccess = Restrict $root/udf|" \
      -e "s|^[[:space:]]*RemoteBindAddress[[:space:]]*=.*||" \
      "$home/firebird.conf" > "$root/firebird.conf"
  grep -q "^UdfAccess = Restrict" "$root/firebird.conf" || echo "UdfAccess = Restrict $root/udf" >> "$root/firebird.conf"
  cat >> "$root/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = localhost
SecurityDatabase = $root/security3.fdb
ServerMode = Super
CONF
  echo "security.db = $root/security3.fdb" > "$root/databases.conf"
  # Firebird refuses libraries reached through a symbolic link: copy.
  if [ -n "$udf" ]; then
    if [ -f "$udf" ]; then cp "$udf" "$root/udf/tandor.so"
    else echo "fbtestbed: warning: external-function library $udf is not built" >&2; fi
  fi
}

case "$cmd" in
prepare)
  prepare_root "${3:-}" 0
  echo "fbtestbed: embedded root $root"
  ;;
start)
  port=${3:?port}
  udf=${4:-}
  wait_s=${FBTESTBED_START_TIMEOUT:-60}
  [[ "$wait_s" =~ ^[0-9]+$ ]] || { echo "fbtestbed: FBTESTBED_START_TIMEOUT must be a number of seconds, not \"$wait_s\"" >&2; exit 2; }
  stop_server
  prepare_root "$udf" "$port"

  export FIREBIRD="$root" FIREBIRD_LOCK="$root/lock"
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  umask 077
  printf '%s\n' "$password" > "$root/sysdba.password"
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$password" > "$root/setpw.sql"
  isql-fb -q -user SYSDBA -i "$root/setpw.sql" "$root/security3.fdb"
  rm -f "$root/setpw.sql"
  # A pristine copy for tests that start servers of their own.
  cp "$root/security3.fdb" "$root/security3.copy.fdb"

  /usr/sbin/firebird > "$root/server.out" 2>&1 &
  pid=$!
  echo $pid > "$root/server.pid"
  # Wait until the server accepts a login. A loaded machine may take long
  # to start it: wait up to wait_s seconds, unless the server ends first.
  deadline=$((SECONDS + wait_s))
  while :; do
    out=$(echo "quit;" | ISC_USER=SYSDBA ISC_PASSWORD="$password" isql-fb -q -user SYSDBA "localhost/$port:$root/data/no_such.fdb" 2>&1 || true)
    if [[ "$out" == *"Error while trying to open file"* ]]; then
      echo "fbtestbed: server on localhost/$port, root $root"
      exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "fbtestbed: the server ended before it accepted a login" >&2
      break
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "fbtestbed: the server did not accept a login within $wait_s s; last answer: $out" >&2
      stop_server
      break
    fi
    sleep 0.2
  done
  cat "$root/server.out" >&2 || true
  exit 1
  ;;
stop)
  stop_server
  ;;
*)
  echo "usage: fbtestbed.sh prepare ROOT [UDF_LIBRARY] | start ROOT PORT [UDF_LIBRARY] | stop ROOT" >&2
  exit 2
  ;;
esac
