#!/usr/bin/python3
"""Cells as the spreadsheet shows them, through the whole tool:
- `xlimport dump --format tsv --displayed` on the number-format catalog (tests/numfmt/catalog, written by
  xlsxwriter and openpyxl) agrees with one of the two reference texts on at least 99.5 % of the cells, so the
  format table, built-in formats, text cells and date system come from the file as the engine needs them
  (where the format has no text for a value, such as a date before the first day, the dump shows the number
  in its General form and the package shows nothing: that counts as agreeing when the number is the value);
- `xlimport import --text displayed` sends codes with leading zeros, dates, percentages and booleans to text
  fields as shown (and without it, as before, in their general text), and --create-table makes a text column
  of codes only with it.

usage: displayed_text.py XLIMPORT CATALOG_DIR SCRATCH_DIR"""
import gzip
import os
import shutil
import sqlite3
import subprocess
import sys

import xlsxwriter


def run(*args):
    return subprocess.run(list(args), capture_output=True, check=True, timeout=120).stdout.decode("utf-8")


def is_number(text, value):
    try:
        return not value.startswith("s:") and float(text) == float(value)
    except ValueError:
        return False


def check_dump(xlimport, catalog, failures):
    with gzip.open(os.path.join(catalog, "expected.tsv.gz"), "rt", encoding="utf-8", newline="\n") as f:
        lines = f.read().split("\n")[1:]
    expected = {}
    for line in lines:
        if line:
            book, _, _, value, office, package = line.split("\t")
            expected.setdefault(book, []).append((value, office, package))
    cells = agreed = 0
    for book, references in expected.items():
        text = run(xlimport, "dump", os.path.join(catalog, book + ".xlsx"), "--format", "tsv", "--displayed")
        rows = text.split("\n")
        if len(rows) < len(references):
            failures.append("%s: %d rows dumped, %d expected" % (book, len(rows), len(references)))
            continue
        for row, (value, office, package) in zip(rows, references):
            shown = row.split("\t")[1] if "\t" in row else ""
            if shown.startswith('"') and shown.endswith('"'):
                shown = shown[1:-1].replace('""', '"')
            cells += 1
            agreed += shown in (office, package) or (package == "" and is_number(shown, value))
    if cells == 0 or agreed < 0.995 * cells:
        failures.append("dump --displayed agrees on %d of %d catalog cells" % (agreed, cells))


def write_codes(path):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet()
    code = book.add_format({"num_format": "00000"})
    day = book.add_format({"num_format": "dd.mm.yyyy"})
    share = book.add_format({"num_format": "0.00%"})
    text = book.add_format({"num_format": "@"})
    sheet.write_row(0, 0, ["code", "day", "share", "flag", "plain", "article"])
    rows = [(1234, 45351, 0.125, True, 1234, 42), (98765, 61, 1, False, 0.5, 7)]
    for r, (c, d, s, f, n, a) in enumerate(rows, start=1):
        sheet.write_number(r, 0, c, code)
        sheet.write_number(r, 1, d, day)
        sheet.write_number(r, 2, s, share)
        sheet.write_boolean(r, 3, f)
        sheet.write_number(r, 4, n)
        sheet.write_number(r, 5, a, text)
    book.close()


def check_import(xlimport, scratch, failures):
    workbook = os.path.join(scratch, "codes.xlsx")
    write_codes(workbook)
    database = os.path.join(scratch, "codes.db")
    with sqlite3.connect(database) as db:
        db.execute("CREATE TABLE shown(code TEXT, day TEXT, share TEXT, flag TEXT, plain TEXT, article TEXT)")
        db.execute("CREATE TABLE plain(code TEXT, day TEXT, share TEXT, flag TEXT, plain TEXT, article TEXT)")
    common = [xlimport, "import", workbook, "--database", database]
    run(*common, "--table", "shown", "--text", "displayed")
    run(*common, "--table", "plain")
    run(*common, "--table", "made", "--create-table", "--text", "displayed")
    run(*common, "--table", "madeplain", "--create-table")
    with sqlite3.connect(database) as db:
        got = db.execute("SELECT * FROM shown ORDER BY rowid").fetchall()
        want = [("01234", "29.02.2024", "12.50%", "TRUE", "1234", "42"),
                ("98765", "01.03.1900", "100.00%", "FALSE", "0.5", "7")]
        if got != want:
            failures.append("--text displayed: %r, expected %r" % (got, want))
        got = db.execute("SELECT code, share, flag FROM plain ORDER BY rowid").fetchall()
        if got != [("1234", "0.125", "TRUE"), ("98765", "1", "FALSE")]:
            failures.append("without --text displayed: %r" % (got,))
        made = {row[1]: row[2] for row in db.execute("PRAGMA table_info(made)")}
        if made.get("code") != "TEXT" or made.get("article") != "TEXT" or made.get("plain") != "REAL":
            failures.append("--create-table --text displayed made %r" % (made,))
        got = db.execute("SELECT code, article FROM made ORDER BY rowid").fetchall()
        if got != [("01234", "42"), ("98765", "7")]:
            failures.append("codes in the created text column: %r" % (got,))
        madeplain = {row[1]: row[2] for row in db.execute("PRAGMA table_info(madeplain)")}
        if madeplain.get("code") == "TEXT":
            failures.append("--create-table without --text displayed made a text column of codes")
    # The header preview shows header cells as shown too: a date header names its field as it reads.
    headed = os.path.join(scratch, "dated_header.xlsx")
    book = xlsxwriter.Workbook(headed)
    sheet = book.add_worksheet()
    sheet.write_number(0, 0, 45351, book.add_format({"num_format": "yyyy-mm-dd"}))
    sheet.write_number(1, 0, 1)
    book.close()
    run(xlimport, "import", headed, "--database", database, "--table", "dated", "--create-table", "--text", "displayed")
    run(xlimport, "import", headed, "--database", database, "--table", "serial", "--create-table")
    with sqlite3.connect(database) as db:
        names = [row[1] for row in db.execute("PRAGMA table_info(dated)")]
        serial = [row[1] for row in db.execute("PRAGMA table_info(serial)")]
    if names != ["2024-02-29"] or serial != ["45351"]:
        failures.append("header fields: %r with --text displayed, %r without" % (names, serial))


def main():
    xlimport, catalog, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    failures = []
    check_dump(xlimport, catalog, failures)
    check_import(xlimport, scratch, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
