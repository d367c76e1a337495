#!/usr/bin/python3
"""The import's progress line on a terminal (a pseudo-terminal of a set width): the total and an ETA from
the first drawing on, taken from the sheet's stored dimension (written by xlsxwriter and xlwt) until the end
is read, every redraw in place and narrower than the terminal.

usage: progress_line.py XLIMPORT WORK_DIR     (exits 77 when the workbooks cannot be written)"""
import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import termios

ROWS = 30000


def write_workbooks(work):
    try:
        import xlsxwriter
        import xlwt
    except ImportError:
        return None
    xlsx, xls = os.path.join(work, "rows.xlsx"), os.path.join(work, "rows.xls")
    book = xlsxwriter.Workbook(xlsx, {"constant_memory": True})
    sheet = book.add_worksheet("Rows")
    sheet.write_row(0, 0, ["id", "name"])
    for r in range(1, ROWS + 1):
        sheet.write_row(r, 0, [r, "row %d" % r])
    book.close()
    book = xlwt.Workbook()
    sheet = book.add_sheet("Rows")
    sheet.write(0, 0, "id")
    sheet.write(0, 1, "name")
    for r in range(1, ROWS + 1):
        sheet.write(r, 0, r)
        sheet.write(r, 1, "row %d" % r)
    book.save(xls)
    return xlsx, xls


def run_on_terminal(args, columns, cwd):
    """Runs args with stderr on a pseudo-terminal `columns` wide; returns the exit status and what it wrote."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # the other side closed
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    return proc.wait(timeout=300), b"".join(chunks).decode("utf-8", "replace")


def main():
    xlimport, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    books = write_workbooks(work)
    if books is None:
        print("python3-xlsxwriter or python3-xlwt is missing: skipped")
        return 77
    failures = []
    for book in books:
        for columns in (100, 60, 30):
            label = "%s, %d columns" % (os.path.basename(book), columns)
            database = os.path.join(work, "rows-%d.db" % columns)
            if os.path.exists(database):
                os.remove(database)
            status, text = run_on_terminal([xlimport, "import", book, "--table", "rows", "--database", database,
                                            "--create-table", "--batch", "1000"], columns, work)
            progress = text.split("\r\n")[0]  # the progress line ends with the first newline
            drawings = [d.replace("\x1b[K", "") for d in progress.split("\r") if d]
            if status != 0 or len(drawings) < 3:
                failures.append("%s: status %d, %r" % (label, status, text[-300:]))
                continue
            too_wide = [d for d in drawings if len(d) >= columns]
            if too_wide:
                failures.append("%s: wider than the terminal: %r" % (label, too_wide[0]))
            if not all(d == progress.split("\r")[i + 1].replace("\x1b[K", "") for i, d in enumerate(drawings)):
                failures.append("%s: not drawn in place: %r" % (label, progress[:200]))
            if "0 / ~30,000" not in drawings[0]:
                failures.append("%s: no estimate from the start: %r" % (label, drawings[0]))
            if columns >= 60 and not re.search(r"ETA (--|\d+:\d\d)", drawings[1]):
                failures.append("%s: no ETA: %r" % (label, drawings[1]))
            if columns >= 60 and "30,000 / 30,000 rows" not in drawings[-1]:
                failures.append("%s: the last drawing is not the real total: %r" % (label, drawings[-1]))
    for failure in failures:
        print("FAIL " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
