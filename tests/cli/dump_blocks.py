#!/usr/bin/python3
"""A large sheet is printed exactly as the same rows are when they come in small sheets: `xlimport dump` turns
big sheets into text a block of rows at a time on several threads, small ones row by row. Among plain numbers
and strings the rows hold formulas (sparse, then for a stretch so many that the rest goes on one thread),
booleans, formatted blanks, numbers in date formats first met far down the sheet, and long texts. The
workbooks are written by xlwt at test time.

usage: dump_blocks.py XLIMPORT WORK_DIR"""
import datetime
import os
import subprocess
import sys

ROWS = 40000
PIECE = 1000  # rows per sheet of the split workbook: few enough cells to be printed row by row


def write_row(sheet, r, styles):
    import xlwt
    n = r + 1
    sheet.write(r, 0, n * 7 - 3 if n % 5 else n / 8)
    if 25000 < n <= 25250:
        sheet.write(r, 1, "long text %d " % n * 1500)  # the block's text outgrows its bound
    elif n % 11 == 0:
        sheet.write(r, 1, 'text, with "quotes" %d' % n)
    else:
        sheet.write(r, 1, "row %d" % n)
    if n % 997 == 0:
        sheet.write(r, 2, n % 2 == 0)
    elif 30000 < n <= 31000 and n % 2 == 0:  # so many formulas that the rest goes on one thread
        sheet.write(r, 2, xlwt.Formula("A%d+1" % n))
    elif n % 1499 == 0:
        sheet.write(r, 2, xlwt.Formula("A%d*2" % n))
    elif n % 1777 == 0:
        sheet.write(r, 2, None, styles["plain"])
    elif n >= 15000 and n % 3 == 0:
        sheet.write(r, 2, datetime.date(2000, 1, 1) + datetime.timedelta(days=n), styles["date"])
    elif n >= 33000 and n % 7 == 0:
        sheet.write(r, 2, datetime.datetime(2001, 1, 1, 6, 30) + datetime.timedelta(hours=n), styles["time"])
    else:
        sheet.write(r, 2, n * 0.25)


def write_workbooks(folder):
    import xlwt
    whole, split = xlwt.Workbook(), xlwt.Workbook()
    styles = {
        "plain": xlwt.easyxf("font: bold on"),
        "date": xlwt.easyxf(num_format_str="YYYY-MM-DD"),
        "time": xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS"),
    }
    sheet = whole.add_sheet("Data")
    pieces = [split.add_sheet("Part %d" % (i + 1)) for i in range(ROWS // PIECE)]
    for r in range(ROWS):
        write_row(sheet, r, styles)
        write_row(pieces[r // PIECE], r, styles)
    paths = os.path.join(folder, "whole.xls"), os.path.join(folder, "split.xls")
    whole.save(paths[0])
    split.save(paths[1])
    return paths


def dump(xlimport, path, fmt, *sheet):
    return subprocess.run([xlimport, "dump", path, "--format", fmt, *sheet], capture_output=True, check=True,
                          timeout=300).stdout.decode("utf-8")


def sheets_of(text, fmt):
    """The lines of each sheet of a dump of all sheets, without the sheets' heading lines."""
    heading = '{"sheet":' if fmt == "jsonl" else "# sheet "
    sheets = []
    for line in text.split("\n")[:-1]:
        if line.startswith(heading):
            sheets.append([])
        else:
            sheets[-1].append(line)
    return sheets


def main():
    xlimport, folder = sys.argv[1], sys.argv[2]
    try:
        import xlwt  # noqa: F401
    except ImportError:
        print("xlwt is missing: skipped")
        return 77
    os.makedirs(folder, exist_ok=True)
    whole, split = write_workbooks(folder)
    failed = False
    for fmt in ("jsonl", "csv"):
        # The whole sheet's lines against the same rows' lines from each piece.
        text = dump(xlimport, whole, fmt, "--sheet", "1")
        ours = sheets_of(text, fmt)[0] if fmt == "jsonl" else text.split("\n")[:-1]  # one sheet: no heading
        pieces = sheets_of(dump(xlimport, split, fmt, "--sheet", "all"), fmt)
        expected = []
        for number, lines in enumerate(pieces):
            # csv prints an empty line for each row before the piece's first.
            expected += lines if fmt == "jsonl" else lines[number * PIECE:]
        if ours != expected:
            failed = True
            first = next((i for i, (a, b) in enumerate(zip(ours, expected)) if a != b), min(len(ours), len(expected)))
            print("FAIL %s: %d lines against %d; first difference at line %d:\n  %r\n  %r" % (
                fmt, len(ours), len(expected), first, ours[first] if first < len(ours) else None,
                expected[first] if first < len(expected) else None))
        else:
            print("ok   %s: %d lines" % (fmt, len(ours)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
