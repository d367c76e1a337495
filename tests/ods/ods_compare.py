#!/usr/bin/python3
"""The committed .ods fixtures (written by LibreOffice and by gnumeric) read by `xlimport dump`, against
python3-openpyxl's reading of LibreOffice's .xlsx conversion of the same files; then the LibreOffice file
imported into SQLite. Where the .xlsx conversion loses what the .ods holds (noted in LOST), the value the
.ods holds is checked instead.

usage: ods_compare.py XLIMPORT FIXTURE_DIR WORK_DIR"""
import datetime
import json
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import warnings

warnings.simplefilter("ignore")
import openpyxl  # noqa: E402
from openpyxl.utils.datetime import to_excel  # noqa: E402

XLIMPORT, FIXTURES, WORK = sys.argv[1:4]
failures = []

# (fixture, sheet, row, column): what the .ods holds where LibreOffice's .xlsx of it differs.
LOST = {
    # The .xlsx conversion drops a text:tab.
    ("libreoffice", "Values", 3, 3): "a   b\tc  ",
    ("gnumeric", "Values", 3, 3): "a   b\tc  ",
    # gnumeric writes the paragraphs and runs that the conversion joins or cuts.
    ("gnumeric", "Values", 3, 2): "first paragraph\nsecond paragraph",
    ("gnumeric", "Values", 10, 2): "plain bold tail",
}


def check(label, condition, detail=""):
    if not condition:
        failures.append(label)
        print("FAIL %s %s" % (label, detail[:500]))


def dump(path):
    run = subprocess.run([XLIMPORT, "dump", path, "--format", "jsonl"], capture_output=True, timeout=120)
    check("dump " + path, run.returncode == 0, run.stderr.decode("utf-8", "replace"))
    sheets = []
    for line in run.stdout.decode("utf-8").splitlines():
        item = json.loads(line)
        if "sheet" in item:
            sheets.append((item["name"], {}))
        elif item["kind"] != "Empty":
            sheets[-1][1][(item["r"], item["c"])] = item["value"]
    return sheets


def reference(path):
    book = openpyxl.load_workbook(path, data_only=True)
    sheets = []
    for ws in book.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for cell in row:
                value = cell.value
                if value is None or value == "":
                    continue
                if isinstance(value, (datetime.datetime, datetime.date)):
                    value = to_excel(value)
                elif isinstance(value, datetime.time):
                    value = (value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400
                elif isinstance(value, datetime.timedelta):
                    value = value.total_seconds() / 86400
                cells[(cell.row, cell.column)] = value
        sheets.append((ws.title, cells))
    return sheets


def same(ours, theirs):
    if isinstance(theirs, bool) or isinstance(ours, bool):
        return ours == theirs
    if isinstance(theirs, (int, float)) and isinstance(ours, (int, float)):
        return math.isclose(ours, theirs, rel_tol=1e-13, abs_tol=1e-12)
    return ours == theirs


def compare(name):
    ours = dump(os.path.join(FIXTURES, name + ".ods"))
    theirs = reference(os.path.join(FIXTURES, name + "_reference.xlsx"))
    check(name + " sheet names", [s[0] for s in ours] == [s[0] for s in theirs],
          "%s vs %s" % ([s[0] for s in ours], [s[0] for s in theirs]))
    for (sheet, cells), (_, expected) in zip(ours, theirs):
        for key in sorted(set(cells) | set(expected)):
            want = LOST.get((name, sheet, key[0], key[1]), expected.get(key))
            check("%s %s %s" % (name, sheet, key), same(cells.get(key), want),
                  "ours %r, reference %r" % (cells.get(key), want))


def import_into_sqlite():
    database = os.path.join(WORK, "values.db")
    if os.path.exists(database):
        os.remove(database)
    with sqlite3.connect(database) as db:
        db.execute("CREATE TABLE t(kind TEXT, value TEXT, second TEXT)")
    run = subprocess.run([XLIMPORT, "import", os.path.join(FIXTURES, "libreoffice.ods"), "--sheet", "Values",
                          "--table", "t", "--provider", "SQLite", "--database", database], capture_output=True)
    check("import", run.returncode == 0, run.stderr.decode("utf-8", "replace"))
    with sqlite3.connect(database) as db:
        rows = {r[0]: r[1:] for r in db.execute("SELECT kind, value, second FROM t WHERE kind IS NOT NULL")}
    check("imported text", rows.get("text") == ("first paragraph\nsecond paragraph", "a   b\tc  "), repr(rows.get("text")))
    check("imported number", rows.get("number") == ("1234.5", "-0.000125"), repr(rows.get("number")))
    check("imported formula results", rows.get("formula") == ("2469", "xkind"), repr(rows.get("formula")))


os.makedirs(WORK, exist_ok=True)
for fixture in ("libreoffice", "gnumeric"):
    compare(fixture)
import_into_sqlite()
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
