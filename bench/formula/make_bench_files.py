#!/usr/bin/python3
"""Bench workbooks for formula decoding: 1,000,000 formula cells (16 columns x 62,500 rows, each column filled
down with =A<row>*2+<column>) and the same cells as plain numbers. Written with python3-xlwt, which stores every
formula in full; with --shared, LibreOffice re-saves the formula file, storing each filled-down column as one
shared formula. Output: bench/data/formula_{values,formulas,shared}.xls."""
import os, subprocess, sys, shutil, tempfile
import xlwt

ROWS, COLUMNS = 62500, 16
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
os.makedirs(out, exist_ok=True)


def write(name, formulas):
    book = xlwt.Workbook()
    sheet = book.add_sheet("Data")
    for r in range(ROWS):
        row = sheet.row(r)
        for c in range(COLUMNS):
            if formulas:
                row.set_cell_formula(c + 1, xlwt.Formula("A%d*2+%d" % (r + 1, c)))
            else:
                row.set_cell_number(c + 1, (r + 1) * 2 + c)
        row.set_cell_number(0, r + 1)
        if r % 1000 == 999:
            sheet.flush_row_data()
    book.save(os.path.join(out, name))


write("formula_values.xls", False)
write("formula_formulas.xls", True)
if "--shared" in sys.argv:
    tmp = tempfile.mkdtemp()
    try:
        src = os.path.join(tmp, "formula_shared.xls")
        shutil.copy(os.path.join(out, "formula_formulas.xls"), src)
        subprocess.run(["soffice", "--headless", "--calc", "--convert-to", "xls:MS Excel 97", "--outdir",
                        os.path.join(tmp, "o"), src], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(tmp, "o", "formula_shared.xls"), os.path.join(out, "formula_shared.xls"))
    finally:
        shutil.rmtree(tmp)
