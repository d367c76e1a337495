#!/usr/bin/python3
"""Writes the displayed-text benchmark workbook: a header row and ROWS rows of a postcode-like code (a whole
number with the format 00000), a General number with decimals, and a label.

    make_codes_workbook.py OUT.xlsx [ROWS]   (default 1000000)"""
import sys

import xlsxwriter


def main():
    path = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("codes")
    code = book.add_format({"num_format": "00000"})
    sheet.write_row(0, 0, ["code", "amount", "label"])
    for r in range(1, rows + 1):
        sheet.write_number(r, 0, (r * 7919) % 100000, code)
        sheet.write_number(r, 1, r * 1.25 + 0.01 * (r % 97))
        sheet.write_string(r, 2, "item %d" % (r % 1000))
    book.close()


if __name__ == "__main__":
    main()
