#!/usr/bin/env bash
# Runs a command with throwaway MariaDB and PostgreSQL servers up, then stops them and removes their folders.
#   bash scripts/with-servers.sh CMD [ARGS...]
# Run as root (Debian 12). Each run uses fresh free ports, fresh folders under /tmp and fresh random passwords,
# so two runs can overlap. The command sees the connection details in these variables:
#   XLIMPORT_TEST_MYSQL_HOST PORT USER PASSWORD DATABASE SOCKET   (MariaDB)
#   XLIMPORT_TEST_PG_HOST PORT USER PASSWORD DATABASE SOCKET_DIR  (PostgreSQL)
# The script exits with the command's exit status.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: with-servers.sh COMMAND [ARGS...]" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "with-servers.sh must run as root (MariaDB runs as root, PostgreSQL as the postgres user)" >&2
  exit 1
fi

PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
MDB_DIR=""
MDB_PID=""
PG_DIR=""

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

random_password() {
  # Hex digits only: no quoting issues in SQL, connection strings or URLs.
  od -An -tx1 -N12 /dev/urandom | tr -d ' \n'
}

cleanup() {
  set +e
  if [ -n "$MDB_PID" ] && kill -0 "$MDB_PID" 2>/dev/null; then
    mariadb-admin --no-defaults --socket="$MDB_DIR/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || kill "$MDB_PID"
    for _ in $(seq 1 200); do kill -0 "$MDB_PID" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$MDB_PID" 2>/dev/null
  fi
  if [ -n "$PG_DIR" ] && [ -f "$PG_DIR/data/postmaster.pid" ]; then
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1
  fi
  [ -n "$MDB_DIR" ] && rm -rf "$MDB_DIR"
  [ -n "$PG_DIR" ] && rm -rf "$PG_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_mariadb() {
  MDB_DIR=$(mktemp -d /tmp/xlimport-mdb.XXXXXX)
  local port
  port=$(free_port)
  mariadb-install-db --no-defaults --user=root --datadir="$MDB_DIR/data" --auth-root-authentication-method=socket \
    --skip-test-db >"$MDB_DIR/install.log" 2>&1 || { cat "$MDB_DIR/install.log" >&2; return 1; }
  /usr/sbin/mariadbd --no-defaults --user=root --datadir="$MDB_DIR/data" --socket="$MDB_DIR/mysqld.sock" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$MDB_DIR/mysqld.pid" --log-error="$MDB_DIR/error.log" \
    --skip-name-resolve --local-infile=1 --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 --skip-log-bin >/dev/null 2>&1 </dev/null &
  MDB_PID=$!
  for _ in $(seq 1 600); do
    mariadb-admin --no-defaults --socket="$MDB_DIR/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
    kill -0 "$MDB_PID" 2>/dev/null || break
    sleep 0.05
  done
  if ! mariadb-admin --no-defaults --socket="$MDB_DIR/mysqld.sock" -uroot ping >/dev/null 2>&1; then
    echo "MariaDB did not start:" >&2
    cat "$MDB_DIR/error.log" >&2
    return 1
  fi
  local password
  password=$(random_password)
  mariadb --no-defaults --socket="$MDB_DIR/mysqld.sock" -uroot <<SQL
CREATE DATABASE xltest CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'xltester'@'localhost' IDENTIFIED BY '$password';
CREATE USER 'xltester'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON xltest.* TO 'xltester'@'localhost';
GRANT ALL ON xltest.* TO 'xltester'@'127.0.0.1';
SQL
  export XLIMPORT_TEST_MYSQL_HOST=127.0.0.1 XLIMPORT_TEST_MYSQL_PORT="$port" XLIMPORT_TEST_MYSQL_USER=xltester
  export XLIMPORT_TEST_MYSQL_PASSWORD="$password" XLIMPORT_TEST_MYSQL_DATABASE=xltest
  export XLIMPORT_TEST_MYSQL_SOCKET="$MDB_DIR/mysqld.sock"
}

start_postgres() {
  if [ -z "$PG_BIN" ]; then
    echo "PostgreSQL server binaries not found under /usr/lib/postgresql" >&2
    return 1
  fi
  PG_DIR=$(mktemp -d /tmp/xlimport-pg.XXXXXX)
  chown postgres: "$PG_DIR"
  local port superpw password
  port=$(free_port)
  superpw=$(random_password)
  password=$(random_password)
  printf '%s\n' "$superpw" >"$PG_DIR/pw"
  chown postgres "$PG_DIR/pw"
  chmod 600 "$PG_DIR/pw"
  runuser -u postgres -- "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres --pwfile="$PG_DIR/pw" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$PG_DIR/initdb.log" 2>&1 || { cat "$PG_DIR/initdb.log" >&2; return 1; }
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 60 \
    -o "-p $port -k $PG_DIR -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null 2>&1 </dev/null || { cat "$PG_DIR/server.log" >&2; return 1; }
  PGPASSWORD="$superpw" psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres -d postgres <<SQL
CREATE ROLE xltester LOGIN PASSWORD '$password';
CREATE DATABASE xltest OWNER xltester ENCODING 'UTF8';
SQL
  rm -f "$PG_DIR/pw"
  export XLIMPORT_TEST_PG_HOST=127.0.0.1 XLIMPORT_TEST_PG_PORT="$port" XLIMPORT_TEST_PG_USER=xltester
  export XLIMPORT_TEST_PG_PASSWORD="$password" XLIMPORT_TEST_PG_DATABASE=xltest XLIMPORT_TEST_PG_SOCKET_DIR="$PG_DIR"
}

start_mariadb
start_postgres

set +e
"$@"
status=$?
set -e
exit "$status"
