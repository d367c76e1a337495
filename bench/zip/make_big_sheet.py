"""Writes a large workbook with xlsxwriter in constant_memory mode: a sheet of numbers, strings, booleans and
formulas whose sheet XML is at least the asked size (MB, default 220)."""
import sys

import xlsxwriter

path = sys.argv[1]
target_mb = float(sys.argv[2]) if len(sys.argv) > 2 else 220
# About 420 bytes of sheet XML per row with these ten cells.
rows = int(target_mb * 1024 * 1024 / 420) + 1
wb = xlsxwriter.Workbook(path, {"constant_memory": True})
ws = wb.add_worksheet("Big")
words = ["alpha", "beta", "gamma", "delta & co", "中文 text", "epsilon"]
for r in range(rows):
    ws.write_number(r, 0, r)
    ws.write_number(r, 1, r * 0.25)
    ws.write_string(r, 2, words[r % len(words)])
    ws.write_number(r, 3, -r)
    ws.write_boolean(r, 4, r % 2 == 0)
    ws.write_string(r, 5, "row %d" % r)
    ws.write_number(r, 6, 1e6 + r / 7)
    ws.write_formula(r, 7, "=A%d*2" % (r + 1), None, r * 2)
    ws.write_number(r, 8, 42)
    ws.write_string(r, 9, words[(r * 7) % len(words)])
wb.close()
