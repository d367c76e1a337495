#!/usr/bin/python3
"""Differential check: what `xlimport dump --format jsonl` reads from Open XML workbooks against what
python3-openpyxl reads from them (cell values, formula texts and cached formula results).

  compare_openpyxl.py --xlimport PATH FILE...          every file must open and match
  compare_openpyxl.py --xlimport PATH --corpus DIR     every .xlsx/.xlsm of DIR/MANIFEST.tsv not marked
                                                       EXPECTED TO FAIL or encrypted; compared where
                                                       openpyxl opens it
  compare_openpyxl.py --xlimport PATH --encrypted-corpus DIR
                                                       every encrypted package of DIR/MANIFEST.tsv with a
                                                       known password: compared with what openpyxl reads
                                                       from its decryption by msoffcrypto-tool; a wrong
                                                       password must fail with error 52, ciphers other than
                                                       AES with error 54, binary workbooks inside with a
                                                       clean error
The password reaches xlimport through XLIMPORT_FILE_PASSWORD. Exit status 0 when everything matches."""
import argparse
import datetime
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")
import openpyxl  # noqa: E402
from openpyxl.utils.datetime import to_excel  # noqa: E402

MAX_REPORTED = 8


def with_password(password):
    env = dict(os.environ)
    env.pop("XLIMPORT_FILE_PASSWORD", None)
    if password is not None:
        env["XLIMPORT_FILE_PASSWORD"] = password
    return env


def dump(xlimport, path, password=None):
    run = subprocess.run([xlimport, "dump", path, "--format", "jsonl"], capture_output=True, timeout=600,
                         env=with_password(password))
    if run.returncode != 0:
        raise RuntimeError("xlimport failed: " + run.stderr.decode("utf-8", "replace").strip()[:300])
    sheets = []
    for line in run.stdout.decode("utf-8").splitlines():
        item = json.loads(line)
        if "sheet" in item:
            sheets.append((item["name"], {}))
        else:
            sheets[-1][1][(item["r"], item["c"])] = item
    return sheets


STRING_OR_QUOTED = re.compile(r'("(?:[^"]|"")*"|\'(?:[^\']|\'\')*\')')


def normal_formula(text):
    """Formula text with letter case and the _xlfn./_xlws. prefixes of later functions set aside."""
    parts = STRING_OR_QUOTED.split(text)
    out = []
    for i, part in enumerate(parts):
        if i % 2 == 0:
            part = re.sub(r"(?i)_xl(fn|ws)\.", "", part).upper()
            part = re.sub(r"(?<![\w.])(\d+)\.0+(?![\d\w])", r"\1", part)  # 1.0 is written 1
        out.append(part)
    return "".join(out)


ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def unescape(text):
    """openpyxl leaves some _xHHHH_ escapes of the file in place; the format says they stand for a character."""
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text) if "_x" in text else text


def number_of(value, epoch):
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return float(to_excel(value, epoch))
    if isinstance(value, datetime.timedelta):
        return value.total_seconds() / 86400.0
    return None


def same_number(a, b):
    # A literal past the largest double (xlsxwriter writes 1.797693134862316E+308 for it) is infinity to
    # Python; a cell cannot hold infinity, so the reader gives the largest double of that sign.
    for read, expected in ((a, b), (b, a)):
        if math.isinf(expected) and abs(read) == sys.float_info.max and (read > 0) == (expected > 0):
            return True
    return a == b or (math.isfinite(a) and math.isfinite(b) and abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b)))


def compare_value(kind, value, expected, epoch, data_type):
    """kind/value as dumped (a cell or a formula result) against openpyxl's value; a text when they differ."""
    if expected is None or expected == "" and kind in ("Empty", "StringValue") and not value:
        if kind == "Empty" or (kind == "StringValue" and value == ""):
            return None
        return "expected empty, got %s %r" % (kind, value)
    if data_type == "e" or (isinstance(expected, str) and kind == "Error"):
        return None if kind == "Error" and value == expected else "expected error %r, got %s %r" % (expected, kind, value)
    if isinstance(expected, bool):
        return None if kind == "Boolean" and value == expected else "expected %r, got %s %r" % (expected, kind, value)
    number = number_of(expected, epoch)
    if number is not None:
        ok = kind in ("Number", "DateTime") and same_number(float(value), number)
        return None if ok else "expected number %r, got %s %r" % (number, kind, value)
    if isinstance(expected, str):
        return None if kind == "StringValue" and (value == expected or value == unescape(expected)) else "expected %r, got %s %r" % (expected, kind, value)
    return None  # other objects (rich data) are not compared


def array_followers(ws):
    """Cells of array-formula ranges other than their top-left cell."""
    cells = set()
    attributes = getattr(ws, "formula_attributes", {}) or {}
    for coordinate, attrs in attributes.items():
        if attrs.get("t") != "array" or "ref" not in attrs:
            continue
        (c1, r1, c2, r2) = openpyxl.utils.cell.range_boundaries(attrs["ref"])
        for r in range(r1, r2 + 1):
            for c in range(c1, c2 + 1):
                if (r, c) != (r1, c1):
                    cells.add((r, c))
    return cells


class Result:
    def __init__(self):
        self.problems = []
        self.notes = []


def compare_file(xlimport, path, reference=None, password=None):
    """reference: the file openpyxl reads in place of path (the decrypted package of an encrypted one)."""
    result = Result()
    reference = reference or path
    wb = openpyxl.load_workbook(reference, data_only=False)
    if not wb.sheetnames:
        # openpyxl sees no sheets: a strict package (which it does not read), or a workbook part without sheets,
        # which is refused with error 4. Opening (or that refusal) is all there is to check.
        try:
            dump(xlimport, path, password)
            result.notes.append("openpyxl sees no sheets; opened")
        except RuntimeError as e:
            if "File invalid" not in str(e):
                raise
            result.notes.append("no sheets: refused with error 4")
        return result
    sheets = dump(xlimport, path, password)
    wbv = openpyxl.load_workbook(reference, data_only=True)
    epoch = wb.epoch
    names = [ws.title for ws in wb.worksheets]
    ours = [name for name, _ in sheets]
    for name in names:
        if name not in ours:
            result.problems.append("sheet %r missing" % name)
    for name, cells in sheets:
        if name not in names:
            continue  # chart sheets and others openpyxl does not list as worksheets
        ws, wsv = wb[name], wbv[name]
        followers = array_followers(ws)
        seen = set()
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                key = (cell.row, cell.column)
                seen.add(key)
                mine = cells.get(key)
                where = "%s!%s" % (name, cell.coordinate)
                if mine is None:
                    result.problems.append("%s: missing, expected %r" % (where, cell.value))
                    continue
                if cell.data_type == "f" and isinstance(cell.value, str) and key not in followers:
                    if mine["kind"] != "Formula":
                        result.problems.append("%s: expected formula %r, got %s" % (where, cell.value, mine["kind"]))
                        continue
                    expected_text = normal_formula(cell.value)
                    got_text = normal_formula(mine["formula"])
                    if got_text != expected_text:
                        if got_text == "=#N/A" and "!" in cell.value:
                            result.notes.append("%s: 3-D reference not written (%s)" % (where, cell.value))
                        else:
                            result.problems.append("%s: formula %r, got %r" % (where, cell.value, mine["formula"]))
                    res = mine["result"]
                    cached = wsv[cell.coordinate].value
                    if cached is None and res["kind"] == "StringValue":
                        # openpyxl shows no cached result for text marked as an inline string
                        result.notes.append("%s: text result %r" % (where, res.get("value")))
                        continue
                    problem = compare_value(res["kind"], res.get("value"), cached, epoch, None)
                    if problem:
                        result.problems.append("%s: result %s" % (where, problem))
                    continue
                if mine["kind"] == "Formula":
                    if key in followers or cell.data_type == "f":
                        res = mine["result"]
                        problem = compare_value(res["kind"], res.get("value"), wsv[cell.coordinate].value, epoch, None)
                    else:
                        problem = "expected value %r, got formula %r" % (cell.value, mine["formula"])
                else:
                    problem = compare_value(mine["kind"], mine.get("value"), cell.value, epoch, cell.data_type)
                if problem:
                    result.problems.append("%s: %s" % (where, problem))
        for key, mine in cells.items():
            if key in seen or mine["kind"] == "Empty" or key in followers:
                continue
            if mine["kind"] == "StringValue" and mine["value"] == "":
                continue
            value = ws.cell(row=key[0], column=key[1]).value
            if value is None:
                result.problems.append("%s!R%dC%d: not in openpyxl, got %s" % (name, key[0], key[1], mine))
    return result


def corpus_files(folder):
    with open(os.path.join(folder, "MANIFEST.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 6:
                continue
            path, kind, notes = fields[0], fields[4], fields[5]
            if not path.lower().endswith((".xlsx", ".xlsm")):
                continue
            if "EXPECTED TO FAIL" in notes or "encrypted" in kind or not kind.startswith(("xlsx", "xlsm")):
                continue
            yield os.path.join(folder, path)


DEFAULT_PASSWORD = "VelvetSweatshop"
KNOWN_PASSWORD = re.compile(r"password: '([^']*)'")


def encrypted_corpus_files(folder):
    """(path, password or None for the default one, notes) of the encrypted packages with a known password."""
    with open(os.path.join(folder, "MANIFEST.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 6 or not fields[4].startswith("ooxml-encrypted"):
                continue
            path, notes = fields[0], fields[5]
            if "password unknown" in notes:
                continue
            known = KNOWN_PASSWORD.search(notes)
            if known:
                yield os.path.join(folder, path), known.group(1), notes
            elif "password: default" in notes:
                yield os.path.join(folder, path), None, notes


def failure_of(xlimport, path, password):
    """xlimport's error message for the file, or None when it opens."""
    run = subprocess.run([xlimport, "sheets", path], capture_output=True, timeout=600, env=with_password(password))
    if run.returncode == 0:
        return None
    return run.stderr.decode("utf-8", "replace").strip()


def check_encrypted(xlimport, path, password, notes):
    """A problem text, or None; and a note."""
    cipher = re.search(r"cipherAlgorithm=(\w+)", notes)
    if cipher and cipher.group(1) != "AES":
        error = failure_of(xlimport, path, password)
        ok = error and "encryption method is not currently supported" in error
        return (None if ok else "expected error 54, got %r" % error), "cipher %s refused" % cipher.group(1)
    if password is not None:
        error = failure_of(xlimport, path, password + "x")
        if not error or "Invalid password" not in error:
            return "wrong password: expected error 52, got %r" % error, ""
    if path.lower().endswith(".xlsb"):
        error = failure_of(xlimport, path, password)
        if error is None or "\n" in error or "Error reading Excel records" not in error:
            return "binary workbook inside: expected error 4, got %r" % error, ""
        return None, "binary workbook inside refused"
    with tempfile.TemporaryDirectory() as scratch:
        reference = os.path.join(scratch, "decrypted.xlsx")
        run = subprocess.run(["msoffcrypto-tool", "-p", password or DEFAULT_PASSWORD, path, reference],
                             capture_output=True, timeout=600)
        if run.returncode != 0:
            # No reference decryption (msoffcrypto-tool fails on some files): opening is all we check.
            error = failure_of(xlimport, path, password)
            return (None if error is None else "failed: " + error), "msoffcrypto-tool cannot decrypt it; opened"
        result = compare_file(xlimport, path, reference, password)
        problems = "; ".join(result.problems[:MAX_REPORTED]) if result.problems else None
        return problems, result.notes[0] if result.notes else ""


def main_encrypted(xlimport, folder):
    if shutil.which("msoffcrypto-tool") is None:
        print("msoffcrypto-tool not installed; skipped")
        return 77
    files = list(encrypted_corpus_files(folder))
    failed = 0
    for path, password, notes in files:
        try:
            problem, note = check_encrypted(xlimport, path, password, notes)
        except RuntimeError as e:
            problem, note = str(e), ""
        if problem:
            failed += 1
            print("FAIL %s: %s" % (path, problem))
        else:
            print("ok   %s%s" % (path, " (%s)" % note if note else ""))
    print("%d of %d encrypted files differ or fail" % (failed, len(files)))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xlimport", required=True)
    parser.add_argument("--corpus")
    parser.add_argument("--encrypted-corpus")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.encrypted_corpus is not None:
        if not os.path.isdir(args.encrypted_corpus):
            print("corpus folder not present; skipped")
            return 77
        return main_encrypted(args.xlimport, args.encrypted_corpus)
    corpus = args.corpus is not None
    if corpus and not os.path.isdir(args.corpus):
        print("corpus folder not present; skipped")
        return 77
    files = list(corpus_files(args.corpus)) if corpus else args.files
    failed = 0
    for path in files:
        try:
            result = compare_file(args.xlimport, path)
        except RuntimeError as e:  # our reader failed
            print("FAIL %s: %s" % (path, e))
            failed += 1
            continue
        except Exception as e:  # openpyxl cannot read it: opening is all we check
            try:
                dump(args.xlimport, path)
                print("ok   %s (openpyxl cannot read it: %s)" % (path, type(e).__name__))
            except RuntimeError as ours:
                print("FAIL %s: %s" % (path, ours))
                failed += 1
            continue
        if result.problems:
            failed += 1
            print("FAIL %s: %d differences" % (path, len(result.problems)))
            for problem in result.problems[:MAX_REPORTED]:
                print("     " + problem)
        else:
            print("ok   %s%s" % (path, " (%d notes: %s)" % (len(result.notes), result.notes[0]) if result.notes else ""))
    print("%d of %d files differ or fail" % (failed, len(files)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
