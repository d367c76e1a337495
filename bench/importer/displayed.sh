#!/usr/bin/env bash
# What --text displayed costs: imports a 1,000,000-row sheet (bench/importer/make_codes_workbook.py: a 00000
# code column, a General number column, a label) into SQLite tables of text columns, once in the general text
# (the default) and once with --text displayed on each of the number columns and on both, one run each, and
# prints the wall-clock seconds and the CPU seconds of the process (user + system; steadier on a busy machine).
#   bash bench/importer/displayed.sh XLIMPORT WORKDIR [ROWS]
set -euo pipefail
xlimport=$1 work=$2 rows=${3:-1000000}
mkdir -p "$work"
book="$work/codes-$rows.xlsx"
[ -f "$book" ] || /usr/bin/python3 "$(dirname "$0")/make_codes_workbook.py" "$book" "$rows"
db="$work/displayed.db"
now() { date +%s.%N; }
run() {  # label table [options...]
  local label=$1 table=$2
  shift 2
  sqlite3 "$db" "DROP TABLE IF EXISTS $table; CREATE TABLE $table(code TEXT, amount TEXT, label TEXT)"
  local start end cpu
  start=$(now)
  cpu=$( { TIMEFORMAT='%U %S'; time "$xlimport" import "$book" --database "$db" --table "$table" "$@" \
    >/dev/null 2>&1; } 2>&1)
  end=$(now)
  printf '%-40s %6.2f s wall  %6.2f s CPU   %s\n' "$label" "$(echo "$end - $start" | bc)" \
    "$(echo "$cpu" | awk '{print $1 + $2}')" "$(sqlite3 "$db" "SELECT code || ' | ' || amount FROM $table LIMIT 1")"
}
rm -f "$db"
run "plain (general text)" plain
run "--text displayed (code and amount)" shown --text displayed
printf '[["A","code","code","String"],["B","amount","amount","String"],["C","label","label","String"],{"displayedFields":["code"]}]' >"$work/code.json"
printf '[["A","code","code","String"],["B","amount","amount","String"],["C","label","label","String"],{"displayedFields":["amount"]}]' >"$work/amount.json"
run "displayed: the 00000 code column only" codeonly --mapping "$work/code.json"
run "displayed: the General column only" amountonly --mapping "$work/amount.json"
