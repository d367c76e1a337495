#!/usr/bin/env bash
# Reading speed of xlimport against other readers, in one run, on workbooks written by real writers:
#   inline.xlsx   ROWS x 10, xlsxwriter (constant memory: inline strings)        bench/xlsx/make_big.py
#   shared.xlsx   the same data re-saved by LibreOffice (shared strings)
#   lo.xls        the first 65,536 rows of the same data, saved by LibreOffice as .xls
#   xlwt.xls      200,000 x 10 over four sheets, xlwt                            bench/biff/bench_dump.py
#   distinct.xlsx ROWS x 10 with distinct texts, xlsxwriter (inline strings)    bench/importer/make_workbook.py
#   distinct-shared.xlsx  the same re-saved by LibreOffice (shared strings, every text distinct)
#   full.xls      65,536 x 10, distinct texts and doubles of 17 digits (NUMBER and LABELSST records, no RK),
#                 saved by LibreOffice                                           bench/readers/make_full_doubles.py
# Each reader reads every sheet of each file it can read; wall seconds and peak resident memory come from
# bench/readers/measure.cpp (a shell's or /usr/bin/time's own fork and exec would add milliseconds). The floor is the raw inflate of the .xlsx sheet part (zlib and ISA-L, into a
# reused 1 MiB buffer, best of three). Run `bash scripts/install-bench-deps.sh` once (as root), then:
#   bash bench/readers/run.sh [ROWS]          ROWS of the .xlsx files, default 1,000,000 (smaller to try it)
# DATA=folder keeps the workbooks and the npm package between runs (default /tmp/xlimport-readers-ROWS);
# BUILD=folder is the Release build it makes (default build/bench).
# READERS="xlimport xlrd inflate" runs only those (names: xlimport readxl openpyxl inflate xlrd npm; default all),
# e.g. to time a change of xlimport again beside the quick references without the slow readers.
# FILES="distinct.xlsx full.xls" reads only those of the files above.
# BENCH_REPEAT=N (default 3) runs N rounds of all readers in turn, so that a moment of load on the machine hits
# one round, not one reader; the table shows each reader's median round and every round. A reader whose first
# round took over 20 s runs in the first round only (its noise is small beside its time).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
xls_rows=$((rows < 65536 ? rows : 65536))
xlwt_rows=$((rows < 200000 ? rows : 200000))
data=${DATA:-/tmp/xlimport-readers-$rows}
build=${BUILD:-$root/build/bench}
python=/usr/bin/python3
mkdir -p "$data"

# LibreOffice gets a profile of its own, so that it runs beside any other instance.
soffice_convert() {  # FORMAT SOURCE TARGET
  local out="$data/soffice-out"
  mkdir -p "$out"
  soffice -env:UserInstallation="file://$data/soffice-profile" --headless --convert-to "$1" --outdir "$out" \
    "$2" >/dev/null 2>&1
  mv "$out/$(basename "${2%.*}").${1%%:*}" "$3"
}

if [ ! -f "$data/inline.xlsx" ]; then
  echo "writing inline.xlsx ($rows x 10, xlsxwriter)"
  $python "$root/bench/xlsx/make_big.py" "$data/inline.xlsx.tmp" "$rows"
  mv "$data/inline.xlsx.tmp" "$data/inline.xlsx"
fi
if [ ! -f "$data/shared.xlsx" ]; then
  echo "writing shared.xlsx (LibreOffice)"
  cp "$data/inline.xlsx" "$data/shared-source.xlsx"
  soffice_convert "xlsx:Calc MS Excel 2007 XML" "$data/shared-source.xlsx" "$data/shared.xlsx"
  rm "$data/shared-source.xlsx"
fi
if [ ! -f "$data/lo.xls" ]; then
  echo "writing lo.xls ($xls_rows x 10, LibreOffice)"
  $python "$root/bench/xlsx/make_big.py" "$data/lo-source.xlsx" "$xls_rows"
  soffice_convert "xls:MS Excel 97" "$data/lo-source.xlsx" "$data/lo.xls"
  rm "$data/lo-source.xlsx"
fi
if [ ! -f "$data/xlwt.xls" ]; then
  echo "writing xlwt.xls ($xlwt_rows x 10 over four sheets, xlwt)"
  $python - "$root/bench/biff" "$data/xlwt.xls" "$xlwt_rows" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import bench_dump
bench_dump.ROWS = int(sys.argv[3])
bench_dump.make_workbook(sys.argv[2])
PY
fi
if [ ! -f "$data/distinct.xlsx" ]; then
  echo "writing distinct.xlsx ($rows x 10, distinct texts, xlsxwriter)"
  $python "$root/bench/importer/make_workbook.py" "$data/distinct.xlsx.tmp.xlsx" "$rows"
  mv "$data/distinct.xlsx.tmp.xlsx" "$data/distinct.xlsx"
fi
if [ ! -f "$data/distinct-shared.xlsx" ]; then
  echo "writing distinct-shared.xlsx (LibreOffice)"
  cp "$data/distinct.xlsx" "$data/distinct-shared-source.xlsx"
  soffice_convert "xlsx:Calc MS Excel 2007 XML" "$data/distinct-shared-source.xlsx" "$data/distinct-shared.xlsx"
  rm "$data/distinct-shared-source.xlsx"
fi
if [ ! -f "$data/full.xls" ]; then
  echo "writing full.xls ($xls_rows x 10, distinct texts and full doubles, LibreOffice)"
  $python "$root/bench/readers/make_full_doubles.py" "$data/full-source.xlsx" "$xls_rows"
  soffice_convert "xls:MS Excel 97" "$data/full-source.xlsx" "$data/full.xls"
  rm "$data/full-source.xlsx"
fi
if [ ! -d "$data/npm/node_modules/xlsx" ]; then
  echo "installing the npm package xlsx into $data/npm"
  mkdir -p "$data/npm"
  (cd "$data/npm" && npm install --silent --no-audit --no-fund xlsx >/dev/null)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLIMPORT_BENCH=ON -DXLIMPORT_TESTS=OFF \
  -DXLIMPORT_GUI=OFF >/dev/null
cmake --build "$build" --target xlimport readers_inflate_bench readers_measure -j2 >/dev/null
xlimport=$build/cli/xlimport

results=$data/results.tsv
: >"$results"
repeat=${BENCH_REPEAT:-3}
declare -A first_round
readers=" ${READERS:-xlimport readxl openpyxl inflate xlrd npm} "
measure() {  # FILE READER COMMAND...
  local file=$1 reader=$2
  shift 2
  [[ $readers == *" ${reader%% *} "* ]] || return 0
  if [ "$round" -gt 1 ]; then
    local first=${first_round[$file/$reader]:-failed}
    [[ $first != failed ]] && (($(echo "$first <= 20" | bc -l))) || return 0
  fi
  if "$build/bench/readers/readers_measure" "$data/time" "$@" 2>"$data/stderr"; then
    read -r seconds kb <"$data/time"
    printf '%s\t%s\t%s\t%s\t%s\n' "$file" "$reader" "$seconds" "$((kb / 1024))" "$round" >>"$results"
  else
    seconds=failed
    printf '%s\t%s\tfailed: %s\t-\t%s\n' "$file" "$reader" \
      "$(grep -v '^ *at ' "$data/stderr" | grep . | tail -1)" "$round" >>"$results"
  fi
  [ "$round" -gt 1 ] || first_round[$file/$reader]=$seconds
  tail -1 "$results"
}

readxl='f <- commandArgs(TRUE)[1]; for (s in readxl::excel_sheets(f)) invisible(readxl::read_excel(f, sheet = s, col_names = FALSE))'
xlrd='import sys; sys.path.insert(0, sys.argv[1]); import bench_dump; bench_dump.xlrd_read_all(sys.argv[2])'
# The offset and compressed size of the first sheet part, for the raw inflate.
sheet_part() {  # FILE
  $python - "$1" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    info = z.getinfo("xl/worksheets/sheet1.xml")
with open(sys.argv[1], "rb") as f:
    f.seek(info.header_offset)
    header = f.read(30)
start = info.header_offset + 30 + int.from_bytes(header[26:28], "little") + int.from_bytes(header[28:30], "little")
print(start, info.compress_size)
PY
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$repeat"); do
  for name in ${FILES:-inline.xlsx shared.xlsx distinct.xlsx distinct-shared.xlsx lo.xls xlwt.xls full.xls}; do
    f=$data/$name
    measure "$name" "xlimport sheets" "$xlimport" sheets "$f"
    measure "$name" "xlimport dump jsonl" "$xlimport" dump "$f" --format jsonl
    measure "$name" "readxl" Rscript -e "$readxl" "$f"
    case $name in
      *.xlsx)
        measure "$name" "openpyxl read-only" $python "$root/bench/xlsx/read_openpyxl.py" "$f"
        read -r offset size < <(sheet_part "$f")
        [[ $readers == *" inflate "* ]] && while read -r library seconds; do
          printf '%s\t%s\t%s\t-\t%s\n' "$name" "raw inflate, $library" "$seconds" "$round" | tee -a "$results"
        done < <("$build/bench/readers/readers_inflate_bench" "$f" "$offset" "$size")
        ;;
      *.xls) measure "$name" "xlrd" $python -c "$xlrd" "$root/bench/biff" "$f" ;;
    esac
    measure "$name" "npm xlsx" node --max-old-space-size=16000 "$root/bench/xlsx/read_sheetjs.js" \
      "$data/npm/node_modules/xlsx" "$f"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

$python - "$results" <<'PY'
import statistics, sys
rounds, memory, failed = {}, {}, {}
for line in open(sys.argv[1]):
    f, r, s, m, _round = line.rstrip("\n").split("\t")
    if s.startswith("failed"):
        failed[f, r] = s
        continue
    rounds.setdefault((f, r), []).append(float(s))
    if m != "-":
        memory[f, r] = max(memory.get((f, r), 0), int(m))
t = {key: statistics.median(times) for key, times in rounds.items()}
print("\n| file | reader | median wall s | rounds | peak MiB |\n|---|---|---:|---|---:|")
for key in dict.fromkeys(list(rounds) + list(failed)):
    f, r = key
    if key in failed:
        print("| %s | %s | %s | | - |" % (f, r, failed[key]))
    else:
        print("| %s | %s | %s | %s | %s |" % (f, r, "%.3g" % t[key], " ".join("%g" % x for x in rounds[key]),
                                           memory.get(key, "-")))
def ratio(label, a, b):
    if a in t and b in t and t[b] > 0:
        print("%s: %.2f" % (label, t[a] / t[b]))
print()
for f in ("inline.xlsx", "shared.xlsx", "distinct.xlsx", "distinct-shared.xlsx"):
    ratio(f + " sheets / zlib raw inflate", (f, "xlimport sheets"), (f, "raw inflate, zlib"))
    ratio(f + " sheets / ISA-L raw inflate", (f, "xlimport sheets"), (f, "raw inflate, isal"))
    ratio(f + " openpyxl / sheets", (f, "openpyxl read-only"), (f, "xlimport sheets"))
    ratio(f + " readxl / sheets", (f, "readxl"), (f, "xlimport sheets"))
    ratio(f + " dump jsonl / sheets", (f, "xlimport dump jsonl"), (f, "xlimport sheets"))
for f in ("lo.xls", "xlwt.xls", "full.xls"):
    ratio(f + " xlrd / sheets", (f, "xlrd"), (f, "xlimport sheets"))
    ratio(f + " readxl / sheets", (f, "readxl"), (f, "xlimport sheets"))
    ratio(f + " xlrd / dump jsonl", (f, "xlrd"), (f, "xlimport dump jsonl"))
PY
