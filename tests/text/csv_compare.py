#!/usr/bin/python3
"""Delimited text written by Python's csv module in every dialect and encoding xlimport reads, and the
LibreOffice-written files committed in tests/fixtures/text, compared cell by cell with Python's csv reading of
the same files: `xlimport dump` (a whole load, the dialect found from the first lines unless said) and
`xlimport sheets`; then a few imported into SQLite, and into MariaDB and PostgreSQL when scripts/with-servers.sh
gave their addresses (the streaming import), with numbers, dates (ISO 8601 and --date-format) and booleans
recognised for typed fields.

usage: csv_compare.py XLIMPORT WORK_DIR"""
import csv
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys

XLIMPORT, WORK = sys.argv[1], sys.argv[2]
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "text")
failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append(label)
        print("FAIL %s %s" % (label, detail[:2000]))


def run(*args, env=None):
    done = subprocess.run([XLIMPORT, *args], capture_output=True, env=env)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


# Text that each dialect must carry: its own delimiter and the others, quotes, line breaks of all kinds inside
# fields, backslashes, spaces at the ends, empty fields, characters beyond Latin-1.
ROWS = [
    ["id", "name", "note", "amount", "day"],
    ["1", "Smith, J", "says \"hi\"; then | leaves\tnow", "2.5", "2024-02-29"],
    ["2", "", "two\nlines", "-3", "2023-12-31"],
    ["3", " padded ", "CRLF\r\ninside", "1e3", ""],
    [],
    ["5", "back\\slash", "ends with a backslash\\", "0", "1999-01-01"],
    ["6", "\"quoted\"", "", "", ""],
    ["7", "k\u00e4se \u20ac", "\U0001F600 emoji", "7", "2000-02-29"],
    ["8"],
    ["9", "a", "b", "c", "d", "e", "f"],
]

# Text each legacy code page can hold (python codec, iconv name).
LEGACY = [
    ("cp1252", "WINDOWS-1252", [["id", "name"], ["1", "K\u00e4se \u20ac \u0153uvre"], ["2", "na\u00efve; \"caf\u00e9\""]]),
    ("iso8859_15", "ISO-8859-15", [["id", "name"], ["1", "\u20ac \u00e9t\u00e9"], ["2", "a,b"]]),
    ("koi8_r", "KOI8-R", [["id", "name"], ["1", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440"]]),
    ("shift_jis", "SHIFT_JIS", [["id", "name"], ["1", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"], ["2", "x"]]),
]

DIALECTS = {
    "excel": dict(delimiter=",", lineterminator="\r\n"),
    "semicolon-lf": dict(delimiter=";", lineterminator="\n"),
    "tab": dict(delimiter="\t", lineterminator="\n"),
    "pipe-cr": dict(delimiter="|", lineterminator="\r"),
    "quote-all": dict(delimiter=",", lineterminator="\r\n", quoting=csv.QUOTE_ALL),
    "backslash": dict(delimiter=",", lineterminator="\n", doublequote=False, escapechar="\\"),
}

ENCODINGS = {
    "utf-8": lambda text: text.encode("utf-8"),
    "utf-8-bom": lambda text: text.encode("utf-8-sig"),
    "utf-16le-bom": lambda text: b"\xff\xfe" + text.encode("utf-16-le"),
    "utf-16be-bom": lambda text: b"\xfe\xff" + text.encode("utf-16-be"),
}


def write_csv(rows, dialect):
    out = io.StringIO(newline="")
    writer = csv.writer(out, **dialect)
    for row in rows:
        writer.writerow(row)
    return out.getvalue()


def python_cells(path, encoding, dialect):
    """Python's csv reading: {(row, column): text} of the non-empty fields, and the last row with one."""
    with open(path, encoding=encoding, newline="") as f:
        reading = {k: v for k, v in dialect.items() if k != "lineterminator"}
        rows = list(csv.reader(f, **reading))
    cells = {}
    for r, row in enumerate(rows, 1):
        for c, text in enumerate(row, 1):
            if text != "":
                cells[(r, c)] = text
    return cells, max([r for r, _ in cells] or [0])


def dump_cells(path, *options):
    status, out, err = run("dump", path, *options)
    cells = {}
    if status != 0:
        return None, err
    lines = out.splitlines()
    for line in lines[1:]:
        cell = json.loads(line)
        if cell["kind"] != "StringValue":
            return None, "not a text cell: " + line
        cells[(cell["r"], cell["c"])] = cell["value"]
    return cells, json.loads(lines[0])


def compare(label, path, encoding, dialect, options=()):
    expected, last_row = python_cells(path, encoding, dialect)
    got, head = dump_cells(path, *options)
    if got is None:
        check(label, False, head)
        return
    diff = sorted(set(expected.items()) ^ set(got.items()))
    check(label + " cells", not diff, repr(diff[:6]))
    check(label + " rows", head.get("rows") == last_row, repr(head))
    status, out, _ = run("sheets", path, *options)
    name = os.path.splitext(os.path.basename(path))[0]
    check(label + " sheets", status == 0 and out == "1\t%s\t%d\t*\n" % (name, last_row), repr(out))


def python_written_files():
    for dialect_name, dialect in DIALECTS.items():
        text = write_csv(ROWS, dialect)
        for encoding_name, encode in ENCODINGS.items():
            path = os.path.join(WORK, "%s_%s.csv" % (dialect_name, encoding_name))
            with open(path, "wb") as f:
                f.write(encode(text))
            python_encoding = {"utf-8": "utf-8", "utf-8-bom": "utf-8-sig", "utf-16le-bom": "utf-16",
                               "utf-16be-bom": "utf-16"}[encoding_name]
            compare(os.path.basename(path), path, python_encoding, dialect)
        # The delimiter given rather than found, and a name that says nothing.
        path = os.path.join(WORK, "%s.data" % dialect_name)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        compare(os.path.basename(path), path, "utf-8", dialect,
                ("--input-format", "csv", "--delimiter", dialect["delimiter"]))
    for codec, iconv_name, rows in LEGACY:
        for dialect_name in ("excel", "semicolon-lf"):
            dialect = DIALECTS[dialect_name]
            path = os.path.join(WORK, "legacy_%s_%s.csv" % (codec, dialect_name))
            with open(path, "wb") as f:
                f.write(write_csv(rows, dialect).encode(codec))
            compare(os.path.basename(path), path, codec, dialect, ("--encoding", iconv_name))
    # A .tsv file is tab-delimited by its name.
    path = os.path.join(WORK, "named.tsv")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(write_csv(ROWS, DIALECTS["tab"]))
    compare("named.tsv", path, "utf-8", DIALECTS["tab"])


def libreoffice_files():
    """Committed files written by LibreOffice (see tests/fixtures/text/make_fixtures.sh)."""
    manifest = os.path.join(FIXTURES, "libreoffice.tsv")
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, delimiter, encoding = line.rstrip("\n").split("\t")
            delimiter = "\t" if delimiter == "tab" else delimiter
            compare(name, os.path.join(FIXTURES, name), encoding, dict(delimiter=delimiter))


# ---------------------------------------------------------------------------------------------------------
# Imports

TYPED_ROWS = [
    ["id", "name", "amount", "day", "flag"],
    ["1", "Smith, J", "2.5", "2024-02-29", "true"],
    ["2", "two\nlines", "-3", "29/02/2024", "no"],
    ["3", "k\u00e4se \"\u20ac\"", "1e3", "2024-02-29T13:45:30", "1"],
    ["4", "", "", "", ""],
]
EXPECTED = [
    (1, "Smith, J", 2.5, "2024-02-29 00:00:00", 1),
    (2, "two\nlines", -3.0, "2024-02-29 00:00:00", 0),
    (3, "k\u00e4se \"\u20ac\"", 1000.0, "2024-02-29 13:45:30", 1),
    # An empty field of a text column is an empty string, as a workbook's empty cell is; of other columns NULL.
    (4, "", None, None, None),
]


def import_file(path, provider, table, *options, env=None):
    return run("import", path, "--table", table, "--provider", provider, *options,
               "--date-format", "dd/mm/yyyy", env=env)


def sqlite_import():
    for dialect_name in ("semicolon-lf", "backslash"):
        path = os.path.join(WORK, "typed_%s.csv" % dialect_name)
        with open(path, "wb") as f:
            f.write(b"\xef\xbb\xbf" + write_csv(TYPED_ROWS, DIALECTS[dialect_name]).encode("utf-8"))
        database = os.path.join(WORK, "typed_%s.db" % dialect_name)
        if os.path.exists(database):
            os.remove(database)
        with sqlite3.connect(database) as db:
            db.execute("CREATE TABLE t(id INTEGER, name TEXT, amount REAL, day TIMESTAMP, flag BOOLEAN)")
        status, out, err = import_file(path, "SQLite", "t", "--database", database)
        check("sqlite import " + dialect_name, status == 0, out + err)
        with sqlite3.connect(database) as db:
            rows = db.execute("SELECT id, name, amount, day, flag FROM t ORDER BY id").fetchall()
        check("sqlite rows " + dialect_name, rows == EXPECTED, repr(rows))
    # A table made from the header: the columns take the kinds their text reads as.
    database = os.path.join(WORK, "typed_created.db")
    if os.path.exists(database):
        os.remove(database)
    status, out, err = import_file(path, "SQLite", "t", "--database", database, "--create-table")
    check("sqlite --create-table", status == 0, out + err)
    with sqlite3.connect(database) as db:
        types = [row[2] for row in db.execute("PRAGMA table_info(t)")]
        rows = db.execute("SELECT id, name, amount, day, flag FROM t ORDER BY id").fetchall()
    check("sqlite --create-table types", types == ["BIGINT", "TEXT", "REAL", "DATETIME", "TEXT"], repr(types))
    expected = [(1, "Smith, J", 2.5, "2024-02-29 00:00:00", "true"), (2, "two\nlines", -3.0, "2024-02-29 00:00:00", "no"),
                (3, "k\u00e4se \"\u20ac\"", 1000.0, "2024-02-29 13:45:30", "1"), (4, "", None, None, "")]
    check("sqlite --create-table rows", rows == expected, repr(rows))


def server_imports():
    env = dict(os.environ)
    servers = []
    if env.get("XLIMPORT_TEST_MYSQL_HOST"):
        servers.append(("MySQL", "MYSQL"))
    if env.get("XLIMPORT_TEST_PG_HOST"):
        servers.append(("PostgreSQL", "PG"))
    if not servers:
        print("no database servers given: MariaDB and PostgreSQL imports skipped")
        return
    path = os.path.join(WORK, "typed_server.csv")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + write_csv(TYPED_ROWS, DIALECTS["tab"]).encode("utf-16-le"))
    for provider, key in servers:
        host, port = env["XLIMPORT_TEST_%s_HOST" % key], env["XLIMPORT_TEST_%s_PORT" % key]
        user, database = env["XLIMPORT_TEST_%s_USER" % key], env["XLIMPORT_TEST_%s_DATABASE" % key]
        password = env["XLIMPORT_TEST_%s_PASSWORD" % key]
        table = "text_import_%d" % os.getpid()
        if provider == "MySQL":
            client = ["mysql", "-h", host, "-P", port, "-u", user, "--password=" + password, database,
                      "--batch", "--skip-column-names", "-e"]
            create = ("CREATE TABLE %s(id INT, name VARCHAR(100), amount DOUBLE, day DATETIME, flag BOOLEAN) "
                      "CHARACTER SET utf8mb4" % table)
            select = "SELECT id, HEX(name), amount, day, flag FROM %s ORDER BY id" % table
        else:
            client = ["psql", "-h", host, "-p", port, "-U", user, "-d", database, "-At", "-F", "\t", "-P",
                      "null=NULL", "-c"]
            create = "CREATE TABLE %s(id INT, name VARCHAR(100), amount DOUBLE PRECISION, day TIMESTAMP, " \
                     "flag BOOLEAN)" % table
            select = "SELECT id, encode(convert_to(name, 'UTF8'), 'hex'), amount, day, " \
                     "CASE WHEN flag THEN 1 WHEN NOT flag THEN 0 END FROM %s ORDER BY id" % table
        client_env = dict(env, PGPASSWORD=password)
        made = subprocess.run(client + [create], capture_output=True, env=client_env)
        check(provider + " table made", made.returncode == 0, made.stderr.decode())
        status, out, err = import_file(path, provider, table, "--server", "%s:%s" % (host, port), "--database",
                                       database, "--user", user, env=dict(env, XLIMPORT_PASSWORD=password))
        check(provider + " import", status == 0, out + err)
        got = subprocess.run(client + [select], capture_output=True, env=client_env).stdout.decode()
        rows = []
        for line in got.splitlines():
            fields = [None if v == "NULL" else v for v in line.split("\t")]
            name = bytes.fromhex(fields[1]).decode("utf-8") if fields[1] is not None else None
            amount = float(fields[2]) if fields[2] is not None else None
            flag = int(fields[4]) if fields[4] is not None else None
            rows.append((int(fields[0]), name, amount, fields[3], flag))
        check(provider + " rows", rows == EXPECTED, repr(rows))
        print("imported into %s: %d rows compared" % (provider, len(rows)))
        subprocess.run(client + ["DROP TABLE %s" % table], capture_output=True, env=client_env)


def option_failures():
    path = os.path.join(WORK, "options.csv")
    with open(path, "w") as f:
        f.write("a,b\n")
    cases = [
        (["dump", path, "--delimiter", "ab"], 2, "--delimiter needs one character"),
        (["sheets", path, "--delimiter", '"'], 2, "--delimiter needs one character"),
        (["dump", path, "--input-format", "xml"], 2, "--input-format"),
        (["dump", path, "--encoding", "NO-SUCH"], 1, 'error 172: The text encoding "NO-SUCH" is not known.'),
        (["import", path, "--table", "t", "--date-format", "dd/qq"], 2, "--date-format"),
    ]
    for args, want_status, want_text in cases:
        status, out, err = run(*args)
        check("usage " + " ".join(args[2:]), status == want_status and want_text in err and not out, repr(err))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    option_failures()
    python_written_files()
    libreoffice_files()
    sqlite_import()
    server_imports()
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all text files match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
