#!/bin/sh
# One run of the Open XML reading benchmark. Usage: bench/xlsx/run_bench.sh BUILD_DIR [ROWS]
# BUILD_DIR must be a release build configured with -DXLIMPORT_BENCH=ON (target xlsx_read_bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
rows=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book=$work/big.xlsx
echo "writing $rows x 10 cells with xlsxwriter (constant memory)..."
/usr/bin/python3 "$here/make_big.py" "$book" "$rows"
ls -l "$book"
echo "ours:";     "$build/bench/xlsx/xlsx_read_bench" "$book" | tee "$work/ours.json"
echo "inflate:";  /usr/bin/python3 "$here/inflate_floor.py" "$book" | tee "$work/inflate.json"
echo "openpyxl:"; /usr/bin/python3 "$here/read_openpyxl.py" "$book" | tee "$work/openpyxl.json"
echo "sheetjs:"
(cd "$work" && npm install --silent --no-audit --no-fund xlsx >/dev/null 2>&1)
node --max-old-space-size=16000 "$here/read_sheetjs.js" "$work/node_modules/xlsx" "$book" | tee "$work/sheetjs.json"
/usr/bin/python3 - "$work" <<'PY'
import json, sys, os
w = sys.argv[1]
load = lambda n: json.load(open(os.path.join(w, n + ".json")))
ours, floor, opx, sjs = load("ours"), load("inflate"), load("openpyxl"), load("sheetjs")
t = ours["total_s"]
print("cells %d; ours %.2fs (open %.2fs); openpyxl read-only %.2fs (%.1fx); xlsx npm %.2fs (%.1fx); "
      "inflate floor %.2fs (ours = %.2fx the floor); peak memory %.1f bytes/cell"
      % (ours["cells"], t, ours["open_s"], opx["total_s"], opx["total_s"] / t, sjs["total_s"], sjs["total_s"] / t,
         floor["total_s"], t / floor["total_s"], ours["peak_rss_bytes"] / ours["cells"]))
PY
