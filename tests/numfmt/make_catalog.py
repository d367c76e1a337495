#!/usr/bin/python3
"""Writes the number-format catalog: workbooks of (format code, value) cells from two real writers, and the
text two other programs show for each cell, so that the comparison test runs without either program.

    /usr/bin/python3 tests/numfmt/make_catalog.py [--node-modules DIR]

Writes tests/numfmt/catalog/catalog.xlsx (xlsxwriter, 1900 date system), catalog1904.xlsx (openpyxl, 1904
date system) and expected.tsv.gz (gzip-compressed), one line per cell: the workbook (without ".xlsx"), the
built-in format id or -1, the code, the value (repr of the number, or "s:" and a text), the text of the office
suite's CSV export with "save cell contents as shown", and the text of the npm package xlsx (the formatted text
it reads for the cell, as sheet_to_csv writes it). The references need `soffice` (libreoffice-calc-nogui) and
node with npm (scripts/install-bench-deps.sh installs them), and the npm package xlsx in a scratch folder:
    mkdir -p /tmp/numfmt-ref && cd /tmp/numfmt-ref && npm install xlsx
Values the office suite cannot take (it hangs on 1e-30 and stops on -1e100 in these codes) are left to the
unit tests.
"""
import argparse
import csv
import gzip
import os
import random
import subprocess
import sys
import tempfile

import openpyxl
import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "catalog")

NUMBER_CODES = [
    "0", "0.0", "0.00", "0.000", "#", "#.##", "#,##0", "#,##0.00", "#,###", "00000", "000000", "0000000000",
    "000-00-0000", "00000-0000", "(000) 000-0000", "#,##0,", "#,##0,,", "0.0,,\"M\"", "#,##0.0,\"K\"",
    "0%", "0.0%", "0.00%", "#%", "0.00E+00", "0.0E+0", "0E+00", "##0.0E+0", "00.00E+00", "0.00E-00",
    "#.##E+00", "# ?/?", "# ??/??", "# ???/???", "?/?", "??/??", "# ?/2", "# ?/4", "# ?/8", "# ??/16",
    "# ??/100", "0 ?/?", "0.0#", "0.0##", "0.###", "???.???", "?0.0?", "0.#", "0.", "#,##0.00;(#,##0.00)",
    "#,##0;[Red]-#,##0", "0;-0;\"zero\"", "0.00;-0.00;0.00;@", "0;(0);\"-\"", "0.0;[Red](0.0);0.0",
    "[>=100]\"big \"0;[<0]\"neg \"0;\"small \"0", "[>=1000]#,##0,\"K\";0", "[<=9999999]###-####;(###) ###-####",
    "[Blue]0.00;[Red]-0.00", "[Color10]0", "\"$\"#,##0.00", "\"$\"#,##0_);(\"$\"#,##0)", "[$\u20ac-407] #,##0.00",
    "#,##0.00 [$\u20ac-407]", "[$$-409]#,##0.00", "0 \"units\"", "\"Total: \"0.00", "\\#0", "0\\%", "0_);(0)",
    "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", "* #,##0.00", "0*-", "General", "\"Qty \"General", "0.00 \"m\u00b2\"",
    "+0;-0;0", "0.000_)", "#,##0.000", "0,000", "[<0.5]0.00;0", "[=0]\"none\";0.0",
]
NUMBER_VALUES = [
    0, 1, -1, 0.5, -0.5, 0.25, 2.5, -2.5, 1.005, 3.14159265358979, -3.14159265358979, 1234.5678, -1234.5678,
    0.001234, -0.0004, 0.0049, 12345, 1234567, 123456789, -123456789, 1e10, 12345678901234, 1e15, 1.5e20,
    1e-7, 0.999, 99999.995, 1 / 3, 2 / 3, 100, 999.9, 5551234567, 0.0625, 1.75,
    # halves and decimal rounding
    0.045, 0.055, 1.5, -1.5, 2.675, 9.995, 0.95, 99.5, 1234.5, -0.05, 0.0005, 12.345, 1e5, 65536, -7, 42,
    # large and tiny (the office suite hangs on 1e-30 and stops on -1e100 in these codes: left to the unit tests)
    123456789012, -98765432109.876, 4.2e12, 7.77e30, 0.000123456, -5e-5, 2e-8, 3.3e-12,
]
# Dates alone, times alone (elapsed times too), and both.
DATE_CODES = [
    "yyyy-mm-dd", "dd.mm.yyyy", "m/d/yy", "d/m/yyyy", "mm/dd/yyyy", "d-mmm-yy", "d-mmm", "mmm-yy", "mmmm yyyy",
    "dddd, mmmm d, yyyy", "ddd d mmm yy", "mmmmm", "yy", "yyyy", "d", "dd", "m", "mm",
    "[$-F800]dddd, mmmm dd, yyyy", "[$-407]dddd, d. mmmm yyyy", "[$-407]ddd d mmm", "[$-40C]d mmmm yyyy",
    "[$-409]mmm d, yyyy", "[Red]yyyy-mm-dd", "yyyy-mm-dd;@",
]
TIME_CODES = [
    "h:mm", "h:mm:ss", "hh:mm", "hh:mm:ss", "h:mm AM/PM", "h:mm:ss AM/PM", "hh:mm am/pm", "h:mm A/P",
    "mm:ss", "mm:ss.0", "mm:ss.00", "h:mm:ss.000", "[h]:mm:ss", "[h]:mm", "[mm]:ss", "[ss]", "[h]",
    "h \"h\" m \"min\"", "hh\"h\"mm", "mmss.0", "[$-F400]h:mm:ss AM/PM", "[h]:mm:ss.00",
]
DATETIME_CODES = [
    "yyyy-mm-dd hh:mm:ss", "m/d/yyyy h:mm", "yyyy-mm-dd\"T\"hh:mm", "dd/mm/yyyy hh:mm AM/PM",
    "d/m/yy h:mm:ss", "mmm d, yyyy h:mm AM/PM",
]
# Around the 29 February 1900 that the 1900 date system counts, the ends of the range, and ordinary days.
DATE_VALUES = [
    0, 1, 59, 60, 61, 62, 366, 1462, 10000, 25569, 36525, 36526, 36585, 40000, 43831, 44197, 44621.25,
    45351, 45352, 45658, 47000, 50000, 73051, 2958465, -1,
    # every month and every day of the week
    45292, 45323, 45366, 45397, 45427, 45458, 45488, 45519, 45550, 45580, 45611, 45641, 45642, 45643, 45644,
    45645, 45646, 45647, 18264, 29221, 51000,
]
TIME_VALUES = [
    0, 0.5, 0.25, 0.75, 0.0001, 0.999, 0.99999, 1 / 86400, 1.5 / 86400, 0.123456789, 0.5 + 5 / 1440,
    0.5 + 59.5 / 86400, 1.5, 2.25, 36.75, 100.2, 12.3456, 45351.75, 45351.999999, 45352.0000001, -0.5,
    # hours around the clock
    1 / 24, 3.5 / 24, 7.25 / 24, 11.99 / 24, 13 / 24, 17.75 / 24, 20.5 / 24, 23 / 24, 45000.6789,
]
DATETIME_VALUES = [61.75, 44197.5, 45351.75, 45351.999999, 45352.0000001, 36526.0625, 40000.3333333,
                   2958465.99, 60.5, 1.25, -1]
VALUES_1904 = [0, 0.5, 1, 59, 60, 61, 365, 1461, 1462, 43889, 43889.75, 44000.123, 1.5, 36.75, -1]
TEXT_CODES = ["@", "\"[\"@\"]\"", "0;-0;0;\"text: \"@", "0.00", "General", "_(@_)", "@\" kg\"", "0;-0;0;@"]
TEXT_VALUES = ["abc", "01234", "12.5", "text with  spaces"]
BUILTIN_IDS = list(range(0, 23)) + list(range(37, 50))
BUILTIN_VALUES = [0, 1234.5, -1234.5, 0.25, 45351.75, 1.5, 0.0049, -0.0049, 36.75, 123456789]
BUILTIN_DATE_IDS = set(range(14, 23)) | {45, 46, 47}
BUILTIN_DATE_VALUES = [0.25, 60, 61, 36526.5, 44197.75, 45351.0625, 45351.999, 1.5, 36.75, 50000.1]


# Values like those of real sheets, the same on every run: amounts of every size with a few decimals, days
# from 1900-03-01 to 2099, times of day and durations up to three days.
_RANDOM = random.Random(37)
NUMBER_VALUES += [0.0 + round(_RANDOM.choice((1, -1)) * 10 ** _RANDOM.uniform(-5, 10), _RANDOM.randint(0, 7))
                  for _ in range(40)]
DATE_VALUES += [_RANDOM.randint(61, 73050) for _ in range(40)]
TIME_VALUES += [round(_RANDOM.uniform(0, 3), 6) for _ in range(30)]
DATETIME_VALUES += [round(_RANDOM.uniform(61, 73050), 6) for _ in range(30)]
VALUES_1904 += [round(_RANDOM.uniform(0, 71588), _RANDOM.choice((0, 3, 6))) for _ in range(20)]


def cases():
    """(builtin id or -1, code, value) in catalog order."""
    for code in NUMBER_CODES:
        for value in NUMBER_VALUES:
            yield -1, code, value
    for codes, values in ((DATE_CODES, DATE_VALUES), (TIME_CODES, TIME_VALUES), (DATETIME_CODES, DATETIME_VALUES)):
        for code in codes:
            for value in values:
                yield -1, code, value
    for code in TEXT_CODES:
        for value in TEXT_VALUES + [12.5, -3]:
            yield -1, code, value
    for builtin in BUILTIN_IDS:
        for value in BUILTIN_DATE_VALUES if builtin in BUILTIN_DATE_IDS else BUILTIN_VALUES:
            yield builtin, "", value


def cases1904():
    for code in DATE_CODES + TIME_CODES + DATETIME_CODES:
        for value in VALUES_1904:
            yield -1, code, value


def write_xlsxwriter(path):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("catalog")
    formats = {}
    for row, (builtin, code, value) in enumerate(cases()):
        key = ("id", builtin) if builtin >= 0 else ("code", code)
        if key not in formats:
            # Built-in 0 is the default format: no format object (the writer would take the code "0" for it).
            formats[key] = None if builtin == 0 else book.add_format({"num_format": key[1]})
        sheet.write_string(row, 0, code)
        if isinstance(value, str):
            sheet.write_string(row, 1, value, formats[key])
        else:
            sheet.write_number(row, 1, value, formats[key])
    book.close()


def write_openpyxl(path):
    book = openpyxl.Workbook()
    book.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    sheet = book.active
    sheet.title = "catalog1904"
    for row, (_, code, value) in enumerate(cases1904(), start=1):
        sheet.cell(row=row, column=1, value=code).data_type = "s"
        cell = sheet.cell(row=row, column=2, value=value)
        cell.number_format = code
    book.save(path)


def office_texts(path):
    """Column B of the office suite's CSV export, cell contents as shown."""
    with tempfile.TemporaryDirectory() as out:
        # A profile of its own, so that an office suite already running elsewhere does not take the job.
        profile = "-env:UserInstallation=file://" + os.path.join(out, "profile")
        subprocess.run(["soffice", profile, "--headless", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", "--outdir", out, path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        name = os.path.splitext(os.path.basename(path))[0] + ".csv"
        with open(os.path.join(out, name), encoding="utf-8", newline="") as f:
            return [row[1] if len(row) > 1 else "" for row in csv.reader(f)]


NODE_SCRIPT = r"""
const XLSX = require('xlsx');
const book = XLSX.readFile(process.argv[1]);
const sheet = book.Sheets[book.SheetNames[0]];
const range = XLSX.utils.decode_range(sheet['!ref']);
const out = [];
for (let r = range.s.r; r <= range.e.r; ++r) {
  const cell = sheet[XLSX.utils.encode_cell({r: r, c: 1})];
  out.push(cell === undefined ? '' : (cell.w !== undefined ? cell.w : String(cell.v)));
}
process.stdout.write(JSON.stringify(out));
"""


def package_texts(path, node_modules):
    import json
    env = dict(os.environ, NODE_PATH=node_modules)
    result = subprocess.run(["node", "-e", NODE_SCRIPT, path], check=True, capture_output=True, env=env)
    return json.loads(result.stdout)


def value_text(value):
    return "s:" + value if isinstance(value, str) else repr(float(value))


def clean(text):
    return text.replace("\t", " ").replace("\n", " ").replace("\r", " ")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--node-modules", default="/tmp/numfmt-ref/node_modules")
    args = parser.parse_args()
    os.makedirs(OUT, exist_ok=True)
    books = [("catalog.xlsx", write_xlsxwriter, cases), ("catalog1904.xlsx", write_openpyxl, cases1904)]
    lines = ["book\tbuiltin\tcode\tvalue\toffice\tpackage"]
    for name, write, listed in books:
        path = os.path.join(OUT, name)
        write(path)
        office = office_texts(path)
        package = package_texts(path, args.node_modules)
        for row, (builtin, code, value) in enumerate(listed()):
            a = office[row] if row < len(office) else ""
            b = package[row] if row < len(package) else ""
            lines.append("\t".join([name[:-5], str(builtin), code, value_text(value), clean(a), clean(b)]))
    with gzip.GzipFile(os.path.join(OUT, "expected.tsv.gz"), "wb", mtime=0) as f:
        f.write(("\n".join(lines) + "\n").encode("utf-8"))
    print(f"{len(lines) - 1} cells", file=sys.stderr)


if __name__ == "__main__":
    main()
