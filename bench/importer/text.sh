#!/usr/bin/env bash
# Delimited text benchmark, in one run (as root: it starts its own MariaDB and PostgreSQL):
#   1. `xlimport import` of a ROWS x 10 CSV (the rows of make_workbook.py) into the table made beforehand in
#      SQLite, MariaDB and PostgreSQL, against each database's own loader of the same file (sqlite3 .import,
#      psql \copy, LOAD DATA LOCAL INFILE), and `xlimport sheets` (a whole load): compare.sh with the CSV as
#      the workbook;
#   2. `xlimport dump` of the CSV (csv and jsonl) against Python's csv module reading it (and reading and
#      writing it again), medians of BENCH_REPEAT rounds (default 3);
#   3. peak memory of `xlimport import` of the CSV into SQLite against `xlimport sheets`.
#   bash bench/importer/text.sh [ROWS]       (default 1000000)
# Needs what run.sh needs. The machine should be otherwise idle; say its load (uptime) with figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
rows=${1:-1000000}
repeat=${BENCH_REPEAT:-3}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_TESTS=OFF -DXLIMPORT_GUI=OFF >/dev/null
cmake --build build/release --target xlimport -j2
xlimport=$PWD/build/release/cli/xlimport
mkdir -p build/bench
csv=$PWD/build/bench/bench-$rows.csv
if [ ! -f "$csv" ]; then
  echo "writing $csv ..."
  /usr/bin/python3 bench/importer/make_workbook.py "$csv.part.csv" "$rows"
  mv "$csv.part.csv" "$csv"
fi
work=$(mktemp -d /tmp/xlimport-bench.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
uptime

echo "== import"
BENCH_TOOLS=${BENCH_TOOLS:-"existing bulk"} bash scripts/with-servers.sh bash bench/importer/compare.sh \
  "$xlimport" "$csv" "$rows" "$work" "$csv"

echo
echo "== dump"
measure() {  # label command...: wall seconds and peak KB of one run, output thrown away
  /usr/bin/time -f "$1	%e	%M" "${@:2}" >/dev/null 2>>"$work/dump.tsv"
}
: >"$work/dump.tsv"
for round in $(seq 1 "$repeat"); do
  measure "xlimport sheets" "$xlimport" sheets "$csv"
  measure "xlimport dump --format csv" "$xlimport" dump "$csv" --format csv
  measure "xlimport dump (jsonl)" "$xlimport" dump "$csv"
  measure "python csv: read" /usr/bin/python3 -c "
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f): pass" "$csv"
  measure "python csv: read and write" /usr/bin/python3 -c "
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    out = csv.writer(sys.stdout)
    for row in csv.reader(f): out.writerow(row)" "$csv"
done
/usr/bin/python3 - "$work/dump.tsv" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    fields = line.rstrip("\n").split("\t")
    if len(fields) == 3:
        runs.setdefault(fields[0], []).append((float(fields[1]), int(fields[2])))
for label, times in runs.items():
    seconds = [t for t, _ in times]
    print("%-28s median %6.2f s  peak %5d MB  rounds %s" % (
        label, statistics.median(seconds), max(k for _, k in times) // 1024, " ".join("%.2f" % t for t in seconds)))
PY

echo
echo "== memory of the streaming import into SQLite"
rm -f "$work/mem.db"
sqlite3 "$work/mem.db" 'CREATE TABLE bench (id INTEGER, code TEXT, qty INTEGER, price REAL, amount REAL, ordered_at DATETIME, customer TEXT, city TEXT, score INTEGER, note TEXT)'
/usr/bin/time -f "xlimport import into SQLite: %e s, peak %M KB" "$xlimport" import "$csv" --table bench \
  --database "$work/mem.db" >/dev/null
