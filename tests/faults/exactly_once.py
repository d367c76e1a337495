#!/usr/bin/python3
"""Every row exactly once, whatever kills the import: faults injected into real imports into SQLite, MariaDB
and PostgreSQL (servers started here, with durable commits), each followed by the printed `--resume`.

Faults: kill -9 of the import at a random moment, SIGTERM of the import, kill -9 of the server (every process
of it) and restart, a terminated backend (pg_terminate_backend / KILL CONNECTION), SQLite on a full filesystem
(a small tmpfs; skipped with one line when mount is not allowed). Each in every combination of batch size (100,
10,000), table with and without a primary key and --on-error stop / skip. Afterwards the table must hold every
row of the sheet once (ids compared as multisets), the reject files only the rows with planted data faults, each
once, and every summary's counts must add up and match what the table gained. Then eight concurrent imports of
disjoint ranges into one table, some cancelled midway and resumed.

usage: exactly_once.py XLIMPORT WORK_DIR [--rounds N] [--seed S] [--only SUBSTR] [--round-seed X]
                       [--no-concurrent] [--concurrent-rounds N] [--keep]
  --rounds N      fault rounds (default: ROUNDS from the environment, else 44); the cases are taken in a seeded
                  order that covers every fault of every database before any repeats
  --only SUBSTR   only the cases whose name holds SUBSTR (e.g. "postgres/kill-server")
  --round-seed X  with --only naming one case: repeat the round a failure message named
  --concurrent-rounds N   rounds of the eight concurrent imports per database (default 1)
Exits 0 when every check held, 1 otherwise, 77 when not root or the workbooks cannot be written."""
import argparse
import importlib.util
import os
import random
import shutil
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source folder
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import workbooks  # noqa: E402
from rounds import Case, Round, RoundFailed, SkipRound, cases_in_order  # noqa: E402
from concurrent_imports import concurrent_round  # noqa: E402


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("xlimport")
    parser.add_argument("work")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("ROUNDS", "44")))
    parser.add_argument("--seed", type=int, default=int(os.environ.get("SEED", "20270104")))
    parser.add_argument("--only", default="")
    parser.add_argument("--round-seed", type=int)
    parser.add_argument("--no-concurrent", action="store_true")
    parser.add_argument("--concurrent-rounds", type=int, default=int(os.environ.get("CONCURRENT_ROUNDS", "1")),
                        help="rounds of the eight concurrent imports per database (default 1)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder of passing rounds too")
    return parser.parse_args()


class Suite:
    """The servers, the workbooks and the figures of one run."""

    def __init__(self, args):
        self.args = args
        self.xlimport = os.path.abspath(args.xlimport)
        self.work = os.path.abspath(args.work)
        self.servers = []
        self.targets = {}
        self.books = {}
        self.durations = {}
        self.db_sizes = {}
        self.tmpfs_allowed = None
        self.figures = {}  # case name -> [rounds, failures, seconds]
        self.failures = []
        self.skipped = set()

    def start(self):
        from servers import PostgresServer, MariaDbServer
        from targets import SqliteTarget, ServerTarget
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        wanted = {case.database for case in self.cases()} | ({"sqlite", "mariadb", "postgres"}
                                                             if not self.args.no_concurrent else set())
        self.targets["sqlite"] = SqliteTarget(os.path.join(self.work, "sqlite"))
        os.makedirs(self.targets["sqlite"].folder)
        if "postgres" in wanted:
            server = PostgresServer()
            self.servers.append(server)
            self.targets["postgres"] = ServerTarget(server, "postgres", "DOUBLE PRECISION")
        if "mariadb" in wanted:
            server = MariaDbServer()
            self.servers.append(server)
            self.targets["mariadb"] = ServerTarget(server, "mariadb", "DOUBLE")

    def stop(self):
        for server in self.servers:
            server.stop()

    def cases(self):
        return [case for case in cases_in_order(self.args.seed) if self.args.only in case.name]

    def run_round(self, case, seed, number):
        """Runs one round and counts it; returns the Round (None when it was skipped)."""
        begun = time.monotonic()
        figure = self.figures.setdefault(case.name, [0, 0, 0.0])
        round_ = Round(self, case, seed, number)
        try:
            round_.run()
            figure[0] += 1
            print("ok   %-45s seed %d  %.1f s" % (case.name, seed, time.monotonic() - begun), flush=True)
            round_.clean_up()
        except RoundFailed as failure:
            figure[0] += 1
            figure[1] += 1
            self.failures.append(str(failure))
            print("FAIL %s" % str(failure).splitlines()[0], flush=True)
        except SkipRound as skip:
            round_.clean_up()
            if case.fault not in self.skipped:
                print("skipped %s: %s" % (case.fault, skip), flush=True)
            self.skipped.add(case.fault)
            return None
        figure[2] += time.monotonic() - begun
        return round_

    def run_concurrent(self, database, seed):
        begun = time.monotonic()
        name = "concurrent/" + database
        figure = self.figures.setdefault(name, [0, 0, 0.0])
        figure[0] += 1
        try:
            problems = concurrent_round(self, database, seed)
        except Exception as e:  # a broken test step is a failure of the round, not a crash of the run
            problems = "%s seed %d: test step failed: %r" % (name, seed, e)
        if problems:
            figure[1] += 1
            self.failures.append(problems)
            print("FAIL %s" % problems.splitlines()[0], flush=True)
        else:
            print("ok   %-45s seed %d  %.1f s" % (name, seed, time.monotonic() - begun), flush=True)
        figure[2] += time.monotonic() - begun

    def baseline(self, database, batch):
        """Seconds an import of the case's sheet takes without a fault (measured once per run, by a checked
        round of its own): the faults are injected at a random moment of that time."""
        key = (database, batch)
        if key not in self.durations:
            case = Case(database, "none", batch, True, "skip")
            round_ = self.run_round(case, self.args.seed, 900 + len(self.durations))
            self.durations[key] = round_.duration if round_ and round_.duration else 5.0
            if database == "sqlite":
                self.db_sizes[batch] = round_.db_size if round_ and round_.db_size else 4 << 20
        return self.durations[key]

    def sqlite_size(self, batch):
        self.baseline("sqlite", batch)
        return self.db_sizes[batch]

    def concurrent_book(self, rows, ranges):
        key = (rows, "concurrent")
        if key not in self.books:
            faults = workbooks.range_duplicates(ranges, 0.01, self.args.seed)
            path = os.path.join(self.work, "concurrent-%d.xlsx" % rows)
            workbooks.write(path, rows, faults)
            self.books[key] = (path, faults)
        return self.books[key]

    def book(self, rows, kind):
        """The workbook of `rows` data rows with the faults of `kind` (skip, stop), written once per run."""
        key = (rows, kind)
        if key not in self.books:
            faults = workbooks.skip_faults(rows, self.args.seed) if kind == "skip" else workbooks.stop_faults(rows)
            path = os.path.join(self.work, "%s-%d.xlsx" % (kind, rows))
            workbooks.write(path, rows, faults)
            self.books[key] = (path, faults)
        return self.books[key]


def main():
    args = arguments()
    if os.geteuid() != 0:
        print("skipped: the fault tests start their own servers and kill them, which needs root")
        return 77
    missing = [name for name in ("xlsxwriter", "psycopg2", "pymysql") if importlib.util.find_spec(name) is None]
    if missing:
        print("skipped: no %s (python3-xlsxwriter, python3-psycopg2, python3-pymysql)" % ", ".join(missing))
        return 77
    suite = Suite(args)
    started = time.monotonic()
    try:
        suite.start()
        cases = suite.cases()
        if args.round_seed is not None:
            schedule = [(cases[0], args.round_seed)] if cases else []
        else:
            schedule = [(cases[i % len(cases)], random.Random("%d:%d" % (args.seed, i)).randrange(1 << 30))
                        for i in range(args.rounds)] if cases else []
        for number, (case, round_seed) in enumerate(schedule, 1):
            suite.run_round(case, round_seed, number)
        if not args.no_concurrent:
            for number in range(args.concurrent_rounds):
                for database in ("sqlite", "mariadb", "postgres"):
                    if args.only and args.only not in "concurrent/" + database:
                        continue
                    seed = random.Random("%d:concurrent/%s:%d" % (args.seed, database, number)).randrange(1 << 30) \
                        if args.round_seed is None else args.round_seed
                    suite.run_concurrent(database, seed)
    finally:
        suite.stop()
    print("\n%-45s %6s %8s %9s" % ("case", "rounds", "failures", "seconds"))
    for name in sorted(suite.figures):
        rounds, failed, seconds = suite.figures[name]
        print("%-45s %6d %8d %9.1f" % (name, rounds, failed, seconds))
    print("%d rounds, %d failed, %.0f s in all" % (sum(f[0] for f in suite.figures.values()), len(suite.failures),
                                                   time.monotonic() - started))
    for failure in suite.failures:
        print("\nFAIL " + failure)
    return 1 if suite.failures else 0


if __name__ == "__main__":
    sys.exit(main())
