#!/usr/bin/env bash
# End-to-end benchmark of `xlimport import` against pandas (read_excel + to_sql) and csvkit (in2csv | csvsql
# --insert), each importing the same workbook into SQLite, MariaDB and PostgreSQL in one run.
#   bash bench/importer/run.sh [ROWS] [xlsx|xls]       (defaults: 1000000 xlsx; run as root)
# BENCH_TOOLS and BENCH_DATABASES (space-separated) narrow the run. Needs python3-pandas, python3-sqlalchemy,
# python3-pymysql, python3-psycopg2, python3-xlsxwriter, python3-xlrd, csvkit, bc.
set -euo pipefail
cd "$(dirname "$0")/../.."
rows=${1:-1000000}
format=${2:-xlsx}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
cmake --build build/release --target xlimport -j2
mkdir -p build/bench
workbook=build/bench/bench-$rows.$format
if [ ! -f "$workbook" ]; then
  echo "writing $workbook ..."
  /usr/bin/python3 bench/importer/make_workbook.py "$workbook" "$rows"
fi
work=$(mktemp -d /tmp/xlimport-bench.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
bash scripts/with-servers.sh bash bench/importer/compare.sh "$PWD/build/release/cli/xlimport" "$PWD/$workbook" \
  "$rows" "$work"
