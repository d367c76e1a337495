#!/usr/bin/python3
"""The fault tests' workbooks, written by xlsxwriter, and the rows in them that the database must refuse.

Sheet "Data", header row id, ref, code, qty, amount, day; worksheet row r (2 .. rows+1) holds id 10*r (unique:
what the tests compare), ref = id, code "C<r>", qty r % 97, amount r / 4, day a date. A planted fault changes one
cell of its row:
  dup      ref repeats the ref of row r-3 (refused where ref is the primary key)
  toolong  code of 14 characters (refused by VARCHAR(10))
  notnull  qty empty (refused by NOT NULL)
  number   amount is a text that is no number (refused before it reaches the database)

  /usr/bin/python3 tests/faults/workbooks.py OUT.xlsx ROWS [skip|stop|clean] [SEED]   writes one, lists its faults
"""
import datetime
import os
import random
import sys

FIRST_ROW = 2
HEADER = ["id", "ref", "code", "qty", "amount", "day"]


def row_id(row):
    return 10 * row


def refused(faults, keyed):
    """The worksheet rows of `faults` ({row: kind}) that must end in the reject file."""
    return {row for row, kind in faults.items() if kind != "dup" or keyed}


def spaced_rows(rnd, count, low, high, taken=()):
    """`count` rows in low..high, each at least 5 from the others and from `taken`."""
    rows = set()
    while len(rows) < count:
        row = rnd.randint(low, high)
        if all(abs(row - other) > 4 for other in rows | set(taken)):
            rows.add(row)
    return rows


def skip_faults(rows, seed):
    """Four faults of each kind scattered through the sheet, from row 10 on."""
    rnd = random.Random(seed)
    kinds = ["dup", "toolong", "notnull", "number"] * 4
    rnd.shuffle(kinds)
    return dict(zip(sorted(spaced_rows(rnd, len(kinds), 10, rows + 1)), kinds))


def stop_faults(rows):
    """One value too long, late in the sheet: the import stops there."""
    return {rows + 1 - max(rows // 40, 5): "toolong"}


def range_duplicates(ranges, share, seed):
    """Duplicate keys, `share` of each range's rows, each repeating a row of its own range."""
    rnd = random.Random(seed)
    faults = {}
    for first, last in ranges:
        count = max(1, int((last - first + 1) * share))
        for row in spaced_rows(rnd, count, first + 3, last):
            faults[row] = "dup"
    return faults


def write(path, rows, faults):
    """Writes the workbook to path (through path.part, renamed when complete)."""
    import xlsxwriter

    part = path + ".part"
    book = xlsxwriter.Workbook(part, {"constant_memory": True})
    day_format = book.add_format({"num_format": "yyyy-mm-dd"})
    sheet = book.add_worksheet("Data")
    sheet.write_row(0, 0, HEADER)
    first_day = datetime.date(2021, 3, 1)
    for row in range(FIRST_ROW, rows + FIRST_ROW):
        kind = faults.get(row)
        r = row - 1  # xlsxwriter counts from 0
        sheet.write_number(r, 0, row_id(row))
        sheet.write_number(r, 1, row_id(row - 3) if kind == "dup" else row_id(row))
        sheet.write_string(r, 2, "LONGER-THAN-10" if kind == "toolong" else "C%d" % row)
        if kind != "notnull":
            sheet.write_number(r, 3, row % 97)
        if kind == "number":
            sheet.write_string(r, 4, "7.5.%d" % row)
        else:
            sheet.write_number(r, 4, row / 4)
        sheet.write_datetime(r, 5, datetime.datetime.combine(first_day + datetime.timedelta(days=row % 3000),
                                                             datetime.time()), day_format)
    book.close()
    os.replace(part, path)


def main():
    path, rows = sys.argv[1], int(sys.argv[2])
    kind = sys.argv[3] if len(sys.argv) > 3 else "skip"
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    faults = {"skip": lambda: skip_faults(rows, seed), "stop": lambda: stop_faults(rows), "clean": dict}[kind]()
    write(path, rows, faults)
    for row in sorted(faults):
        print(row, faults[row])


if __name__ == "__main__":
    main()
