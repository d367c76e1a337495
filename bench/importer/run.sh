#!/usr/bin/env bash
# End-to-end benchmark of `xlimport import`, in one run:
#   1. import times of a ROWS x 10 workbook into SQLite, MariaDB and PostgreSQL: xlimport (with --create-table
#      and into the table made beforehand), the database's own bulk load of the same rows from CSV (sqlite3 .import, psql \copy, LOAD DATA LOCAL INFILE), pandas
#      (read_excel + to_sql; at PANDAS_ROWS rows, default 100000, its time scaled to ROWS), and the time of
#      `xlimport sheets` (reading alone) on the same file;
#   2. peak memory of `xlimport import` into SQLite (memory.sh): the 1M-row sheet, rows 900001..900100 of it,
#      and one sheet of a 5-sheet file of 5,000,000 rows, against `xlimport sheets` (a whole load).
#   bash bench/importer/run.sh [ROWS] [xlsx|xls]       (defaults: 1000000 xlsx; run as root)
# BENCH_TOOLS (xlimport existing bulk pandas csvkit; default: all but csvkit; "existing": xlimport into the
# table made beforehand, as the bulk loads get it, where "xlimport" creates it with --create-table),
# BENCH_DATABASES (SQLite MariaDB PostgreSQL) narrow part 1; BENCH_REPEAT (default 3) is its number of rounds
# (the quick tools' median round is the figure; pandas and csvkit run once); BENCH_MEMORY=0 skips part 2.
# Workbooks are written once into build/bench (the 5,000,000-row file takes several minutes). Needs python3-pandas, python3-sqlalchemy, python3-pymysql,
# python3-psycopg2, python3-xlsxwriter, python3-xlrd, sqlite3, the mariadb and psql clients, bc, /usr/bin/time
# (csvkit for BENCH_TOOLS=csvkit). The machine should be otherwise idle; say its load (uptime) with figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
rows=${1:-1000000}
format=${2:-xlsx}
pandas_rows=${PANDAS_ROWS:-100000}
[ "$pandas_rows" -gt "$rows" ] && pandas_rows=$rows
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
cmake --build build/release --target xlimport -j2
mkdir -p build/bench
write() {  # file rows [sheets]
  if [ ! -f "$1" ]; then
    echo "writing $1 ..."
    /usr/bin/python3 bench/importer/make_workbook.py "$1.part.${1##*.}" "${@:2}"
    mv "$1.part.${1##*.}" "$1"
  fi
}
workbook=build/bench/bench-$rows.$format
csv=build/bench/bench-$rows.csv
pandas_workbook=build/bench/bench-$pandas_rows.$format
write "$workbook" "$rows"
write "$csv" "$rows"
write "$pandas_workbook" "$pandas_rows"
work=$(mktemp -d /tmp/xlimport-bench.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
uptime
bash scripts/with-servers.sh bash bench/importer/compare.sh "$PWD/build/release/cli/xlimport" "$PWD/$workbook" \
  "$rows" "$work" "$PWD/$csv" "$PWD/$pandas_workbook" "$pandas_rows"

if [ "${BENCH_MEMORY:-1}" != 0 ]; then
  echo
  memory_workbook=build/bench/bench-1000000.xlsx
  big=build/bench/bench-5x1000000.xlsx
  write "$memory_workbook" 1000000
  write "$big" 1000000 5
  bash bench/importer/memory.sh "$PWD/build/release/cli/xlimport" "$PWD/$memory_workbook" "$PWD/$big" "$work"
fi
