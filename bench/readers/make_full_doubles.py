#!/usr/bin/python3
"""Writes a sheet whose texts are all distinct and whose numbers need all 17 significant digits, so that a
binary workbook saved from it holds NUMBER and LABELSST records rather than RK ones and a string table without
repeats. Usage: make_full_doubles.py OUT.xlsx [ROWS]   (xlsxwriter; LibreOffice then saves it as .xls)"""
import random
import sys

import xlsxwriter


def main():
    path = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 65536
    rnd = random.Random(1937)
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Data")
    for r in range(rows):
        for c in range(10):
            if c % 2 == 0:
                # A double with a full 53-bit mantissa: no RK form holds it.
                sheet.write_number(r, c, rnd.uniform(-1e6, 1e6) / 3.0)
            else:
                sheet.write_string(r, c, "text %d/%d %08x" % (r, c, rnd.getrandbits(32)))
    book.close()


if __name__ == "__main__":
    main()
