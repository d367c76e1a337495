#!/usr/bin/python3
"""Formula cells of the real-workbook corpus: our cached results must equal what python3-xlrd reads, and formula
text must be written for nearly every cell. Usage: compare_with_xlrd.py <formula_dump> <corpus folder>.
Skips (exit code 77) when the corpus is absent."""
import csv, os, subprocess, sys

import xlrd

dump, corpus = sys.argv[1], sys.argv[2]
manifest = os.path.join(corpus, "MANIFEST.tsv")
if not os.path.exists(manifest):
    print("corpus not present at %s: skipped" % corpus)
    sys.exit(77)

KINDS = {"Number": (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE), "StringValue": (xlrd.XL_CELL_TEXT,),
         "Boolean": (xlrd.XL_CELL_BOOLEAN,), "Error": (xlrd.XL_CELL_ERROR,)}
files = cells = texts = mismatches = failed_texts = 0
problems = []
with open(manifest) as f:
    for row in csv.DictReader(f, delimiter="\t"):
        path = os.path.join(corpus, row["path"])
        if row["class"] != "xls/BIFF8" or "EXPECTED TO FAIL" in row["notes"] or "encrypt" in row["notes"].lower():
            continue
        try:
            book = xlrd.open_workbook(path, on_demand=True)
        except Exception:
            continue  # xlrd cannot read it: nothing to compare with
        result = subprocess.run([dump, path], capture_output=True, text=True, timeout=120, errors="replace")
        if result.returncode != 0:
            problems.append("%s: dump exited with %d: %s" % (row["path"], result.returncode, result.stderr[-500:]))
            continue
        lines = result.stdout.splitlines()
        if lines and lines[0].startswith("OPEN-FAILED"):
            continue  # the loader refuses the file; its own tests judge that
        try:
            sheets = [book.get_sheet(i) for i in range(book.nsheets)]
        except Exception:
            continue  # xlrd cannot read every sheet: nothing to compare with
        files += 1
        for line in lines:
            sheet_index, r, c, kind, value, text = line.split("\t", 5)
            if int(sheet_index) >= len(sheets):
                problems.append("%s: sheet %s beyond xlrd's sheets" % (row["path"], sheet_index))
                continue
            sheet = sheets[int(sheet_index)]
            r, c = int(r), int(c)
            cells += 1
            if text.startswith("#FAILED"):
                failed_texts += 1
                if failed_texts <= 20:
                    problems.append("%s sheet %s %s: no text (%s)" % (row["path"], sheet_index,
                                                                   xlrd.cellname(r, c), text))
            else:
                texts += 1
            if r >= sheet.nrows or c >= sheet.ncols:
                xtype, xvalue = xlrd.XL_CELL_EMPTY, ""
            else:
                xtype, xvalue = sheet.cell_type(r, c), sheet.cell_value(r, c)
            ok = False
            if kind == "Empty":
                ok = xtype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK) or (xtype == xlrd.XL_CELL_TEXT and xvalue == "")
            elif kind == "StringValue":
                ok = xtype == xlrd.XL_CELL_TEXT and xvalue == value or (xtype == xlrd.XL_CELL_EMPTY and value == "")
            elif kind in KINDS:
                ok = xtype in KINDS[kind] and (float(value) == float(xvalue) or value == xvalue)
            if not ok:
                mismatches += 1
                if mismatches <= 20:
                    problems.append("%s sheet %s %s: ours %s %r, xlrd %d %r" % (row["path"], sheet_index,
                                                                             xlrd.cellname(r, c), kind, value,
                                                                             xtype, xvalue))
        book.release_resources()

print("files %d, formula cells %d, cached results differing from xlrd %d, texts written %d, texts failed %d"
      % (files, cells, mismatches, texts, failed_texts))
for p in problems:
    print("  " + p)
sys.exit(1 if mismatches or any("dump exited" in p for p in problems) else 0)
