#!/usr/bin/python3
"""Runs hostile mapping files and command-line values through `xlimport import WORKBOOK --mapping FILE` into a
throwaway SQLite database and checks that each run ends cleanly: the expected exit status (0 or 1; 2 for wrong
usage, where the first line of stderr is the message and the usage follows), within the time limit, with a
peak resident size under the memory limit, no output line of 400 characters or more, at most one message line
on stderr, and the expected text in the output. The reason of an import that stops after connecting is the log
line on stdout (stderr has the counts line then).

The files are written here, at run time: some are large (a 5,000,000-row mapping is 145 MB).

usage: mapping_walk.py XLIMPORT WORKBOOK WORK_DIR [--seconds S] [--rss-mb M]"""
import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from hostile_walk import run_measured  # noqa: E402

ROW = ["A", "OrderNo", "OrderNo", "Integer"]


def dump(value):
    return json.dumps(value, separators=(",", ":"))


def nested(depth):
    return "[" * depth + "]" * depth


def long_name():
    return "n" * (15 * 1024 * 1024)


# name: (a function that gives the file's text, or nothing for a path of the system; expected exit status;
# what the output must hold)
def cases():
    return {
        "letters_14_z": (lambda: dump([["Z" * 14, "x", "OrderNo", "Integer"]]), 1, "is not the letters of a"),
        "letters_30_z": (lambda: dump([["Z" * 30, "x", "OrderNo", "Integer"]]), 1, "is not the letters of a"),
        "letters_lower_case": (lambda: dump([["a", "x", "OrderNo", "Integer"]]), 1, 'row 1: "a" is not the'),
        "letters_digit": (lambda: dump([[1, "x", "OrderNo", "Integer"]]), 1, 'row 1: "1" is not the letters'),
        "letters_past_xfd": (lambda: dump([ROW, ["XFE", "x", "Customer", "WideMemo"]]), 1, 'row 2: "XFE" is not'),
        "letters_empty_is_unmapped": (lambda: dump([["", "", "Customer", "WideMemo"], ROW]), 0, "5 committed"),
        "letters_last_column": (lambda: dump([["XFD", "", "Customer", "WideMemo"], ROW]), 0, "5 committed"),
        "options_nested_200000": (lambda: dump([ROW])[:-1] + ',{"later":' + nested(200000) + "}]", 1,
                                  "values nested more than 32 deep"),
        "item_nested_200000": (lambda: "[[" + nested(200000) + "]]", 1, "values nested more than 32 deep"),
        "rows_5000000": (lambda: "[" + ",".join([dump(ROW)] * 5000000) + "]", 1, "is larger than 16 MB"),
        "rows_5000000_empty": (lambda: "[" + ",".join(["[]"] * 5000000) + "]", 1, "more than 32767 rows"),
        "rows_32767_one_field": (lambda: dump([ROW] * 32767), 1, "Field 'OrderNo' is mapped more than once"),
        "rows_32767_unmapped": (lambda: dump([["", "", "OrderNo", "Integer"]] * 32767), 1, "未做映射"),
        "field_name_15_mb": (lambda: dump([["A", "x", long_name(), "Integer"]]), 1, "Field 'nnnnnnnnnn"),
        "header_text_15_mb": (lambda: dump([["A", long_name(), "OrderNo", "Integer"]]), 0, "5 committed"),
        "not_json": (lambda: '[["A","x"\n "OrderNo"]]', 1, "is not valid JSON at line 2, column 2: expected"),
        "not_utf8": (lambda: b'[["A","\xff"]]', 1, "is not valid JSON at line 1, column 8: expected UTF-8 text"),
        "nul_bytes": (lambda: b"[\0\0\0]", 1, "is not valid JSON at line 1, column 2"),
        "lone_surrogate": (lambda: '[["A","\\udc00"]]', 1, "a code point that is not a lone low surrogate"),
        "root_object": (lambda: '{"rows":[["A"]]}', 1, "expected an array of mapping rows, found an object"),
        "row_of_the_wrong_kind": (lambda: '[["A","x","OrderNo","Integer"],"B"]', 1, "row 2: expected a mapping"),
        "empty_file": (lambda: "", 1, "invalid mapping file"),
        "a_folder": (lambda: None, 1, "Cannot read file"),
        "endless_device": (lambda: None, 1, "is larger than 16 MB"),
    }


EXPECTED = {name: (status, text) for name, (_, status, text) in cases().items()}


def write_files(work, folder):
    os.makedirs(folder, exist_ok=True)
    for name, (make, _, _) in cases().items():
        content = make()
        if content is None:
            continue
        with open(os.path.join(work, name + ".json"), "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--write":
        write_files(sys.argv[2], sys.argv[3])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("xlimport")
    parser.add_argument("workbook")
    parser.add_argument("work")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rss-mb", type=float, default=256.0)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    database = os.path.join(work, "throwaway.db")

    def fresh_database():
        if os.path.exists(database):
            os.remove(database)
        with sqlite3.connect(database) as db:
            db.execute("CREATE TABLE orders (OrderNo INTEGER, Customer TEXT, Item TEXT)")

    # The files are written by a process of their own: the tools started from here would start with this
    # process's peak memory counted as theirs.
    folder = os.path.join(work, "folder")
    if subprocess.run([sys.executable, os.path.abspath(__file__), "--write", work, folder]).returncode != 0:
        print("FAIL the mapping files could not be written")
        return 1
    runs = []
    for name, (status, text) in EXPECTED.items():
        path = {"a_folder": folder, "endless_device": "/dev/zero"}.get(name, os.path.join(work, name + ".json"))
        runs.append(("mapping " + name, ["--table", "orders", "--database", database, "--mapping", path],
                     status, text))
    # Command-line values of 100,000 characters (about the most one argument may hold) are quoted short.
    value = "q" * 100000
    runs += [
        ("value --table", ["--table", value, "--database", database], 1, "qqqqqqqqqq..."),
        ("value --sheet", ["--table", "orders", "--database", database, "--sheet", value], 1, "qqqqqqqqqq..."),
        ("value --database", ["--table", "orders", "--database", os.path.join(work, value)], 1, "qqqqqqqqqq..."),
        ("value --mapping", ["--table", "orders", "--database", database, "--mapping", value], 1, "qqqqqqqqqq..."),
        ("unknown option", ["--table", "orders", "--database", database, "--" + value], 2, "qqqqqqqqqq..."),
    ]

    failures = []
    slowest = (0.0, "")
    largest = (0.0, "")
    for label, options, want_status, want_text in runs:
        fresh_database()
        # The log goes to a file: the shell gives way to the tool (exec), so the measures are the tool's.
        log = os.path.join(work, "stdout.txt")
        command = ["/bin/sh", "-c", 'exec "$0" "$@" >"$LOG"', args.xlimport, "import", args.workbook] + options
        os.environ["LOG"] = log
        status, seconds, rss, err = run_measured(command, args.seconds)
        with open(log, encoding="utf-8", errors="replace") as f:
            out = f.read()
        slowest = max(slowest, (seconds, label))
        largest = max(largest, (rss, label))
        lines = [l for l in err.splitlines() if l]
        problems = []
        if status != want_status:
            problems.append(f"exit status {status}, expected {want_status}")
        if seconds > args.seconds:
            problems.append(f"{seconds:.1f} s")
        if rss > args.rss_mb:
            problems.append(f"peak RSS {rss:.0f} MB")
        if status == 1 and len(lines) > 1:
            problems.append(f"more than one line on stderr: {err[:300]!r}")
        if status == 2 and not (lines and lines[0].startswith("xlimport import: ")):
            problems.append(f"no message before the usage: {err[:300]!r}")
        if any(len(l) >= 400 for l in (out + err).splitlines()):
            problems.append("an output line of 400 characters or more")
        if want_text not in out + err:
            problems.append(f"output lacks {want_text!r}: {(err or out)[-300:]!r}")
        if problems:
            failures.append(f"{label}: " + "; ".join(problems))
    shutil.rmtree(work, ignore_errors=True)
    print(f"{len(runs)} imports; slowest {slowest[0]:.2f} s ({slowest[1]}); "
          f"largest peak RSS {largest[0]:.0f} MB ({largest[1]})")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
