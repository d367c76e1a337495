#!/usr/bin/python3
"""Checks the command-line contract of `xlimport sheets` and `xlimport dump` on the committed fixtures.

usage: cli_behaviour.py XLIMPORT FIXTURE_DIR"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile


def run(*args, password=None):
    """Runs the tool with stdin not a terminal; password: the workbook password in the environment."""
    env = dict(os.environ)
    env.pop("XLIMPORT_FILE_PASSWORD", None)
    if password is not None:
        env["XLIMPORT_FILE_PASSWORD"] = password
    proc = subprocess.run(list(args), capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


def main():
    xlimport, fixtures = sys.argv[1], sys.argv[2]
    values = os.path.join(fixtures, "xlwt_values.xls")
    failures = []

    def check(label, condition, detail=""):
        if not condition:
            failures.append("%s %s" % (label, detail))

    status, out, err = run(xlimport, "sheets", values)
    check("sheets", status == 0 and out == "1\tValues\t60\t\n2\tSecond sheet\t3\t*\n", repr(out) + err)

    status, out, _ = run(xlimport, "dump", values, "--sheet", "Second sheet")
    lines = [json.loads(line) for line in out.splitlines()]
    check("dump by name", status == 0 and lines == [
        {"sheet": 2, "name": "Second sheet", "rows": 3},
        {"r": 1, "c": 1, "kind": "Number", "value": -3.25},
        {"r": 3, "c": 6, "kind": "StringValue", "value": "far"}], repr(lines))
    status, by_number, _ = run(xlimport, "dump", values, "--sheet", "2")
    check("dump by number", status == 0 and by_number == out, repr(by_number))

    status, out, _ = run(xlimport, "dump", values, "--sheet", "1")
    text = out.splitlines()
    # Exact JSON forms: shortest round-trip numbers, escapes, errors, booleans, blanks, formulas.
    for expected in ['{"r":3,"c":2,"kind":"Number","value":-0.1}',
                     '{"r":7,"c":2,"kind":"Number","value":0.30000000000000004}',
                     '{"r":6,"c":2,"kind":"Number","value":9007199254740992}',
                     '{"r":5,"c":1,"kind":"StringValue","value":"tab\\there \\"quoted\\""}',
                     '{"r":2,"c":3,"kind":"Boolean","value":true}',
                     '{"r":4,"c":3,"kind":"Error","value":"#N/A"}',
                     '{"r":10,"c":6,"kind":"Empty"}',
                     '{"r":12,"c":1,"kind":"Formula","formula":"=B2*2","result":{"kind":"StringValue","value":""}}']:
        check("dump line", expected in text, expected)

    # A password-protected workbook: the password comes from the environment and never shows.
    encrypted = os.path.join(os.path.dirname(os.path.abspath(fixtures)), "encrypted", "rc4_cryptoapi.xls")
    status, out, err = run(xlimport, "sheets", encrypted, password="secret")
    check("protected sheets", status == 0 and out == "1\tPeople\t60\t*\n2\tEmpty\t0\t\n", repr(out) + err)
    invalid = "Invalid password to open or create a file."
    for given in ("Secret", "", None):
        status, out, err = run(xlimport, "dump", encrypted, password=given)
        check("protected, password %r" % given, status == 1 and err == "xlimport: error 52: %s\n" % invalid and not out,
              repr(err))
    status, out, err = run(xlimport, "sheets", encrypted, password="x" * 300)
    check("protected, over-long password", status == 1 and "Password is too long" in err and "xxx" not in err,
          repr(err))
    with tempfile.TemporaryDirectory() as tmp:
        status, out, err = run(xlimport, "import", encrypted, "--table", "people", "--database",
                               os.path.join(tmp, "people.db"), password="wrong-one")
        check("import, wrong password", status == 1 and invalid in err and "wrong-one" not in out + err,
              repr(out + err))

    status, out, _ = run(xlimport, "dump", values, "--sheet", "2", "--format", "csv")
    check("csv", status == 0 and out == "-3.25\n\n,,,,,far\n", repr(out))
    status, out, _ = run(xlimport, "dump", values, "--sheet", "2", "--format", "tsv")
    check("tsv", status == 0 and out == "-3.25\n\n\t\t\t\t\tfar\n", repr(out))

    # Without --sheet, csv and tsv hold the active sheet alone and say on stderr that there are others;
    # --sheet all gives every sheet after a heading line. Numbers keep every digit, as in jsonl.
    for fmt, sep in (("csv", ","), ("tsv", "\t")):
        status, out, err = run(xlimport, "dump", values, "--format", fmt)
        check(fmt + " active sheet", status == 0 and out == "-3.25\n\n" + sep * 5 + "far\n" and
              'the workbook has 2 sheets; this is sheet 2 ("Second sheet")' in err, repr(out) + repr(err))
    status, out, err = run(xlimport, "dump", values, "--format", "csv", "--sheet", "all")
    check("csv all sheets", status == 0 and out.startswith("# sheet 1: Values\n") and
          out.endswith("# sheet 2: Second sheet\n-3.25\n\n,,,,,far\n") and err == "", repr(out[-80:]) + err)
    status, out, _ = run(xlimport, "dump", values, "--format", "csv", "--sheet", "1")
    numbers = [row[1] if len(row) > 1 else "" for row in csv.reader(io.StringIO(out, newline=""))][1:7]
    check("csv round-trip numbers", status == 0 and numbers == [
        "1.5", "-0.1", "123456789", "1e-300", "9007199254740992", "0.30000000000000004"], repr(numbers))

    # A formula that cannot be decoded: its cached result, no formula text, one warning line.
    nested = os.path.join(fixtures, "..", "hostile", "formula_nested_1000_parentheses.xlsx")
    status, out, err = run(xlimport, "dump", nested)
    check("undecodable formula", status == 0 and
          '{"r":1,"c":1,"kind":"Formula","formula":null,"result":{"kind":"Number","value":1}}' in out.splitlines()
          and err == "xlimport: warning: 1 formula cell could not be decoded; the cached results are used\n",
          repr(out) + repr(err))

    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty.xls")
        open(empty, "wb").close()
        text_file = os.path.join(tmp, "notes.dat")
        with open(text_file, "w") as f:
            f.write("just some text\n")
        cases = [
            (["dump", empty], "xlimport: error 84: The file has zero bytes.\n"),
            (["dump", text_file], "xlimport: error 65: The file is not on any on the formats supported by Tabulix "
                                  "(Excel 2 or newer, xlsx, ods, or text named .csv, .tsv or .txt).\" \n"),
            (["sheets", os.path.join(tmp, "missing.xls")], None),
            (["dump", values, "--sheet", "nope"], "xlimport: The workbook has no sheet \"nope\"\n"),
        ]
        for args, expected_err in cases:
            status, out, err = run(xlimport, *args)
            check("error " + " ".join(args[:1]), status == 1 and out == "" and err.startswith("xlimport: ") and
                  "Traceback" not in err and (expected_err is None or err == expected_err), repr(err))

    # Wrong usage exits 2 with the message and the verb's synopsis; --help and --version exit 0 on stdout.
    with tempfile.TemporaryDirectory() as tmp:
        database = os.path.join(tmp, "usage.db")
        usage_cases = [
            (["--version"], 0, "xlimport 0.", ""),
            (["--help"], 0, "xlimport import FILE --table T", ""),
            (["sheets", "--help"], 0, "usage: xlimport sheets FILE", ""),
            (["dump", "--help"], 0, "usage: xlimport dump FILE [--sheet N|NAME|all] [--format jsonl|csv|tsv]", ""),
            (["import", "--help"], 0, "--create-table", ""),
            ([], 2, "", "usage:"),
            (["frobnicate"], 2, "", 'unknown command "frobnicate"'),
            (["sheets"], 2, "", "no workbook file given"),
            (["sheets", values, values], 2, "", "more than one workbook file given"),
            (["dump", values, "--format", "xml"], 2, "", '--format needs jsonl, csv or tsv, not "xml"'),
            (["dump", values, "--bogus"], 2, "", "unknown option --bogus"),
            (["dump", values, "--sheet"], 2, "", "--sheet needs a value"),
            (["import", values, "--table", "t", "--provider", "Foo", "--database", database], 2, "",
             "--provider needs SQLite, MySQL, PostgreSQL, SQL Server or Oracle"),
            (["import", values, "--table", "t", "--start", "5", "--end", "3", "--database", database], 2, "",
             "--end 3 is before --start 5"),
            (["import", values, "--table", "t", "--batch=99", "--database", database], 2, "",
             "--batch needs a whole number from 100 to 100000"),
            (["import", values, "--table", "t", "--progress-table", "p; DROP TABLE t", "--database", database], 2,
             "", "--progress-table needs a table name"),
            (["import", values, "--table", "t", "--retry", "-1", "--database", database], 2, "", "--retry"),
        ]
        for args, expected_status, expected_out, expected_err in usage_cases:
            status, out, err = run(xlimport, *args)
            check("usage %r" % args, status == expected_status and expected_out in out and expected_err in err and
                  (expected_status != 2 or (err.startswith("xlimport") and out == "")), repr((status, out, err)))
        # Values of 100,000 characters are quoted short: no line of the message reaches 400 characters.
        long_value = "q" * 100000
        for args in (["dump", values, "--sheet", long_value], ["dump", values, "--format", long_value],
                     ["dump", values, "--" + long_value], [long_value], ["sheets", os.path.join(tmp, long_value)],
                     ["import", values, "--table", "t", "--provider", long_value]):
            status, _, err = run(xlimport, *args)
            check("long value %r" % [a[:12] for a in args], status in (1, 2) and "q" * 20 + "..." in err and
                  max(len(line) for line in err.splitlines()) < 400, repr((status, err[:500])))
        # Not wrong usage: the end on the start row, a provider named in other case (fails: no server given).
        status, _, err = run(xlimport, "import", values, "--table", "t", "--start", "3", "--end", "3",
                             "--database", database)
        check("end on start", status == 1 and "--end" not in err, repr(err))
        status, _, err = run(xlimport, "import", values, "--table", "t", "--provider", "postgresql")
        check("provider in other case", status == 1 and "--provider" not in err, repr(err))

    # Whole numbers print as integers unless their shortest round-trip form (that of every other number) is
    # scientific; the two must agree in every format of the dump. Written by xlwt, as RK and NUMBER records.
    numbers = [(7, "7"), (10, "10"), (100, "100"), (10000, "10000"), (100000, "1e+05"), (120000, "120000"),
               (-100000, "-1e+05"), (1000000, "1e+06"), (12300000, "12300000"), (-120000000, "-1.2e+08"),
               (10 ** 15, "1e+15"), (123456789012340, "123456789012340"), (2 ** 53 - 2, "9007199254740990"),
               (0.5, "0.5")]
    try:
        import xlwt
    except ImportError:
        xlwt = None
    if xlwt is not None:
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "whole_numbers.xls")
            book = xlwt.Workbook()
            sheet = book.add_sheet("Numbers")
            for row, (number, _) in enumerate(numbers):
                sheet.write(row, 0, number)
            book.save(path)
            status, out, err = run(xlimport, "dump", path)
            lines = out.splitlines()[1:]
            for row, (number, text) in enumerate(numbers):
                expected = '{"r":%d,"c":1,"kind":"Number","value":%s}' % (row + 1, text)
                check("whole number %r" % number, status == 0 and row < len(lines) and lines[row] == expected,
                      repr(lines[row] if row < len(lines) else err))

    for failure in failures:
        print("FAIL " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
