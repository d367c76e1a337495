#!/usr/bin/python3
"""Runs every hostile and damaged workbook through `xlimport sheets` and `xlimport dump` and checks that each
run ends cleanly: exit status 0 or 1 (never a signal), within the time limit, with a peak resident size
under the memory limit, and with a one-line message of fewer than 400 characters when it fails.

The files: the project's fixtures in tests/fixtures/hostile (whose expected.tsv also fixes the exit status
and message of each) and the files of the shared corpus that its MANIFEST.tsv marks as expected to fail,
fuzzer-found, resource-exhaustion cases or corrupt (all corpus files with --all-corpus), and delimited text
files too big to commit, made in a temporary folder (generated_files).

usage: hostile_walk.py XLIMPORT FIXTURE_DIR [CORPUS_DIR] [--seconds S] [--rss-mb M] [--all-corpus]"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

MARKS = ("EXPECTED TO FAIL", "fuzzer", "resource-exhaustion")


def corpus_files(corpus, everything):
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    files = []
    with open(manifest, encoding="utf-8") as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 6:
                continue
            path, kind, notes = fields[0], fields[4], fields[5]
            if everything or any(m in notes for m in MARKS) or "corrupt" in kind or "bad" in kind:
                files.append(os.path.join(corpus, path))
    return files


def generated_files(folder):
    """Hostile files too big to commit, made here: {path: (exit status, what stderr must hold)}."""
    made = {}
    # A quoted field of 1 GiB (a sparse file: NUL bytes are text) and one of 64 MiB of letters.
    path = os.path.join(folder, "text_quoted_field_1gib.csv")
    with open(path, "wb") as f:
        f.write(b'id,note\n1,"')
        f.truncate(f.tell() + (1 << 30))
    made[path] = (1, "Line 2 of the text: a field is longer than 32767 characters")
    path = os.path.join(folder, "text_quoted_field_64mib.csv")
    with open(path, "wb") as f:
        f.write(b'"' + b"x" * (64 << 20) + b'"\n')
    made[path] = (1, "Line 1 of the text: a field is longer than 32767 characters")
    # More records than a sheet has rows.
    path = os.path.join(folder, "text_rows_beyond_the_sheet.csv")
    with open(path, "wb") as f:
        f.write(b"1\n" * (1048576 + 1))
    made[path] = (1, "the file has more than 1048576 records")
    return made


def run_measured(command, seconds):
    """Exit status (negative for a signal), wall seconds, the child's own peak RSS in MB, stderr text. A run
    is killed at three times the limit so that a hang cannot stall the walk."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    killer = threading.Timer(seconds * 3, process.kill)
    killer.start()
    try:
        err = process.stderr.read()
        process.stderr.close()
        # wait4 rather than Popen.wait: it gives this child's own resource use.
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        killer.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, time.monotonic() - start, usage.ru_maxrss / 1024.0, err.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("xlimport")
    parser.add_argument("fixtures")
    parser.add_argument("corpus", nargs="?")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rss-mb", type=float, default=256.0)
    parser.add_argument("--all-corpus", action="store_true")
    args = parser.parse_args()

    expected = {}
    with open(os.path.join(args.fixtures, "expected.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, status, text = line.rstrip("\n").split("\t")
            expected[name] = (int(status), None if text == "-" else text)
    files = [os.path.join(args.fixtures, name) for name in sorted(expected)]
    scratch = tempfile.TemporaryDirectory()
    generated = generated_files(scratch.name)
    files += sorted(generated)
    if args.corpus and os.path.exists(os.path.join(args.corpus, "MANIFEST.tsv")):
        files += corpus_files(args.corpus, args.all_corpus)
    else:
        print("corpus not found: only the project's fixtures are walked")

    failures = []
    slowest = (0.0, "")
    largest = (0.0, "")
    for path in files:
        for verb in ("sheets", "dump"):
            status, seconds, rss, err = run_measured([args.xlimport, verb, path], args.seconds)
            base = args.fixtures if path.startswith(args.fixtures) else \
                scratch.name if path in generated else args.corpus
            label = f"{verb} {os.path.relpath(path, base)}"
            slowest = max(slowest, (seconds, label))
            largest = max(largest, (rss, label))
            lines = [l for l in err.splitlines() if l]
            problems = []
            if status not in (0, 1):
                problems.append(f"exit status {status}")
            if seconds > args.seconds:
                problems.append(f"{seconds:.1f} s")
            if rss > args.rss_mb:
                problems.append(f"peak RSS {rss:.0f} MB")
            if status == 1 and (len(lines) != 1 or not lines[0].startswith("xlimport: ")):
                problems.append(f"message is not one line: {err[:300]!r}")
            if any(len(l) >= 400 for l in lines):
                problems.append("a message line of 400 characters or more")
            name = os.path.relpath(path, args.fixtures)
            if (path.startswith(args.fixtures) and name in expected) or path in generated:
                want_status, want_text = generated[path] if path in generated else expected[name]
                if status != want_status:
                    problems.append(f"exit status {status}, expected {want_status}")
                if want_text and want_text not in err:
                    problems.append(f"stderr {err[:300]!r} lacks {want_text!r}")
            if problems:
                failures.append(f"{label}: " + "; ".join(problems))
    print(f"{len(files)} files, 2 runs each; slowest {slowest[0]:.2f} s ({slowest[1]}); "
          f"largest peak RSS {largest[0]:.0f} MB ({largest[1]})")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
