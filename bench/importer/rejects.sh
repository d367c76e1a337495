#!/usr/bin/env bash
# Time of `xlimport import` of a sheet with 37 bad rows (--on-error skip: each refused batch is split until
# its bad rows are found) against the same sheet without them, per database, and the ratio of the two.
#   bash bench/importer/rejects.sh [ROWS]       (default 100000; run as root: it starts the test servers)
# Three runs of each, the median kept: clean with stop (today's import), clean with skip, bad rows with skip.
# Workbooks come from tests/fixtures/rejects/make_bad_rows.py into build/bench. The machine should be otherwise
# idle; say its load (uptime) with the figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
rows=${1:-100000}
if [ "${2:-}" != --inside ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
  cmake --build build/release --target xlimport -j2 >/dev/null
  mkdir -p build/bench
  for kind in bad clean; do
    book=build/bench/rejects-$kind-$rows.xlsx
    [ -f "$book" ] || /usr/bin/python3 tests/fixtures/rejects/make_bad_rows.py "$book" "$rows" \
      $([ $kind = clean ] && echo --clean)
  done
  uptime
  exec bash scripts/with-servers.sh bash "$0" "$rows" --inside
fi

xlimport=$PWD/build/release/cli/xlimport
work=$(mktemp -d /tmp/xlimport-rejects-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
table="id INTEGER NOT NULL PRIMARY KEY, code VARCHAR(10), qty INTEGER NOT NULL, amount DOUBLE PRECISION, day DATE"

sql() {  # database statement
  case $1 in
    SQLite) sqlite3 "$work/bench.db" "$2" ;;
    MariaDB) mariadb --no-defaults -N --socket="$XLIMPORT_TEST_MYSQL_SOCKET" -u"$XLIMPORT_TEST_MYSQL_USER" \
      -p"$XLIMPORT_TEST_MYSQL_PASSWORD" "$XLIMPORT_TEST_MYSQL_DATABASE" -e "$2" ;;
    PostgreSQL) PGPASSWORD="$XLIMPORT_TEST_PG_PASSWORD" psql -X -q -A -t -h "$XLIMPORT_TEST_PG_HOST" \
      -p "$XLIMPORT_TEST_PG_PORT" -U "$XLIMPORT_TEST_PG_USER" -d "$XLIMPORT_TEST_PG_DATABASE" -c "$2" ;;
  esac
}

import() {  # database workbook policy
  local target
  case $1 in
    SQLite) target=(--database "$work/bench.db") ;;
    MariaDB) target=(--provider MySQL --server "$XLIMPORT_TEST_MYSQL_HOST:$XLIMPORT_TEST_MYSQL_PORT"
      --database "$XLIMPORT_TEST_MYSQL_DATABASE" --user "$XLIMPORT_TEST_MYSQL_USER") ;;
    PostgreSQL) target=(--provider PostgreSQL --server "$XLIMPORT_TEST_PG_HOST:$XLIMPORT_TEST_PG_PORT"
      --database "$XLIMPORT_TEST_PG_DATABASE" --user "$XLIMPORT_TEST_PG_USER") ;;
  esac
  local password=$XLIMPORT_TEST_PG_PASSWORD
  [ "$1" = MariaDB ] && password=$XLIMPORT_TEST_MYSQL_PASSWORD
  (cd "$work" && XLIMPORT_PASSWORD=$password "$xlimport" import "$2" --table bench "${target[@]}" \
    --on-error "$3" >/dev/null 2>&1) || true
}

median_time() {  # database workbook policy -> seconds (median of 3)
  local times=()
  for _ in 1 2 3; do
    local check=""
    [ "$1" = SQLite ] && check=" CHECK (length(code) <= 10)"
    sql "$1" "DROP TABLE IF EXISTS bench" >/dev/null
    sql "$1" "CREATE TABLE bench (${table/VARCHAR(10)/VARCHAR(10)$check})" >/dev/null
    local start end
    start=$(date +%s.%N)
    import "$@"
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

printf '%-11s %10s %10s %10s %8s %8s\n' database clean-stop clean-skip bad-skip bad/stop rows
for database in SQLite MariaDB PostgreSQL; do
  clean=$(median_time $database "$PWD/build/bench/rejects-clean-$rows.xlsx" stop)
  cleanSkip=$(median_time $database "$PWD/build/bench/rejects-clean-$rows.xlsx" skip)
  bad=$(median_time $database "$PWD/build/bench/rejects-bad-$rows.xlsx" skip)
  committed=$(sql $database "SELECT COUNT(*) FROM bench")
  printf '%-11s %9.2fs %9.2fs %9.2fs %7.2fx %8s\n' $database "$clean" "$cleanSkip" "$bad" \
    "$(echo "$bad / $clean" | bc -l)" "$committed"
done
