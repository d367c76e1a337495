#!/usr/bin/python3
"""Reads a large binary workbook with `xlimport dump` and with python3-xlrd and prints the wall times and their
ratio (one run each).

The workbook (200,000 rows x 10 columns: numbers, integers, dates, booleans, repeated and unique texts) is made
with python3-xlwt when it is not there yet. A binary workbook holds at most 65,536 rows per sheet, so the rows
are spread over four sheets of 50,000.

usage: bench_dump.py XLIMPORT [WORKBOOK]"""
import datetime
import os
import subprocess
import sys
import time

ROWS, COLUMNS, SHEETS = 200_000, 10, 4


def make_workbook(path):
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    dates = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    base = datetime.date(2000, 1, 1)
    per_sheet = ROWS // SHEETS
    for s in range(SHEETS):
        sheet = book.add_sheet("Part %d" % (s + 1))
        sheet.write(0, 0, "id")
        for r in range(per_sheet):
            n = s * per_sheet + r
            row = sheet.row(r + 1)
            row.write(0, n)
            row.write(1, n * 1.0001)
            row.write(2, "customer %d" % (n % 5000))
            row.write(3, "order-%08d" % n)
            row.write(4, base + datetime.timedelta(days=n % 9000), dates)
            row.write(5, n % 2 == 0)
            row.write(6, -n / 7.0)
            row.write(7, "status %d" % (n % 7))
            row.write(8, n % 1000)
            row.write(9, "note ünïcode %d" % (n % 300))
        sheet.flush_row_data()
    book.save(path)


def xlrd_read_all(path):
    import xlrd
    book = xlrd.open_workbook(path)
    count = 0
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for cell in sheet.row(r):
                _ = cell.value
                count += 1
    return count


def main():
    xlimport = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench_biff_200k.xls")
    if not os.path.exists(path):
        started = time.perf_counter()
        make_workbook(path)
        print("made %s (%.1f MB) in %.1f s" % (path, os.path.getsize(path) / 1e6, time.perf_counter() - started))
    started = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        subprocess.run([xlimport, "dump", path, "--format", "jsonl"], stdout=sink, check=True)
    ours = time.perf_counter() - started
    started = time.perf_counter()
    cells = xlrd_read_all(path)
    theirs = time.perf_counter() - started
    print("xlimport dump: %.3f s" % ours)
    print("xlrd:          %.3f s (%d cells)" % (theirs, cells))
    print("ratio:         %.1fx faster" % (theirs / ours))


if __name__ == "__main__":
    main()
