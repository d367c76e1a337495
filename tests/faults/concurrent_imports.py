"""Eight concurrent imports of disjoint ranges of one sheet into one table, with --on-error skip and 1 % duplicate
keys; some are cancelled midway with SIGTERM and resumed, each with the command it printed. Afterwards every
duplicate is in a whole reject record, every other row is in the table once, and each import's counts add up."""
import collections
import os
import random
import shutil
import signal
import time

import workbooks
from rounds import counter_difference
from runs import ImportRun, read_rejects, reject_files

IMPORTS = 8
RANGE_ROWS = 5000
BATCH = 500


def concurrent_round(suite, database, seed):
    """Runs the round; returns "" when every check held, else the failure message."""
    rnd = random.Random(seed)
    target = suite.targets[database]
    rows = IMPORTS * RANGE_ROWS
    ranges = [(2 + k * RANGE_ROWS, 1 + (k + 1) * RANGE_ROWS) for k in range(IMPORTS)]
    book, faults = suite.concurrent_book(rows, ranges)
    table = "c_%s_%d" % (database, seed % 100000)
    folder = os.path.join(suite.work, "rounds", "concurrent-" + database)
    cwd = os.path.join(folder, "cwd")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(cwd)
    os.chmod(cwd, 0o700)
    alone = suite.baseline(database, 100) * RANGE_ROWS / 10000  # seconds one import takes alone
    target.fresh_table(table, True)
    shared = rnd.random() < 0.5  # one explicit reject file for all, or each import's own default one
    events = ["reject file: %s" % ("one for all, --reject-file shared.csv" if shared else "each import's default")]
    problems = []
    runs = []

    def command(first, last):
        words = [suite.xlimport, "import", book, "--table", table, "--batch", str(BATCH), "--on-error", "skip",
                 "--start", str(first), "--end", str(last), "--max-rejects", "0"] + target.import_options()
        return words + (["--reject-file", os.path.join(cwd, "shared.csv")] if shared else [])

    started = time.monotonic()
    jobs = [ImportRun(command(first, last), cwd, target.environment(), "import %d (rows %d-%d)" % (k + 1, first, last))
            for k, (first, last) in enumerate(ranges)]
    runs.extend(jobs)
    # Cancel three of them at random moments: once the table holds a random share of the sheet (SQLite, which
    # takes one writer at a time, is not polled: there a random share of the time the imports take one by one).
    plan = sorted((rnd.uniform(0.05, 0.7), k) for k in rnd.sample(range(IMPORTS), 3))
    count = target.counter(table) if target.has_server else None
    try:
        for share, k in plan:
            if count:
                while any(job.running() for job in jobs) and count() < share * rows:
                    time.sleep(0.005)
            else:
                time.sleep(max(0.0, share * alone * IMPORTS - (time.monotonic() - started)))
            sent = jobs[k].signal(signal.SIGTERM)
            events.append("SIGTERM to import %d at %.0f %% of the rows, %.2f s after the start%s" % (
                k + 1, 100 * share, time.monotonic() - started, "" if sent else " (it had ended)"))
    finally:
        if count:
            count.close()
    for job in jobs:
        job.wait(300)
    finals = {}
    resumes = []
    for k, job in enumerate(jobs):
        if job.code in (1, 4, -signal.SIGTERM):
            again = job.continue_command(suite.xlimport)
            summary = job.summary()
            if again is None and (summary is None or summary.committed + summary.rejected == 0):
                again = job.command  # cancelled before it had done anything: the user runs it again
                events.append("%s ended with exit %s before it had done anything: run again" % (job.label, job.code))
            elif again is None:
                problems.append("%s: exit %s and no command to continue" % (job.label, job.code))
                continue
            resumes.append((k, ImportRun(again, cwd, target.environment(), "resume %d" % (k + 1))))
        else:
            finals[k] = job
    for k, resume in resumes:  # the resumes run at the same time too
        runs.append(resume)
        finals[k] = resume.wait(300)

    for run in runs:
        summary = run.summary()
        if run.code == -signal.SIGTERM or summary is None and run.code == 4 and run.continue_command("") is None:
            continue  # the signal came before the import had set up its handler, or before it sent a row
        if run.hung:
            problems.append("%s: still running after 300 s: killed" % run.label)
        elif summary is None:
            problems.append("%s: no summary line (exit %s)" % (run.label, run.code))
        elif not summary.adds_up():
            problems.append("%s: the counts do not add up: %s" % (run.label, summary.line))
    for k, run in finals.items():
        summary = run.summary()
        if summary is not None and run.code != (3 if summary.rejected else 0):
            problems.append("%s ended with exit %s: %s" % (run.label, run.code, summary.line))
    ids = collections.Counter(target.ids(table))
    wanted = collections.Counter(workbooks.row_id(row) for row in range(2, rows + 2) if row not in faults)
    if ids != wanted:
        problems.append(counter_difference(ids, wanted))
    summaries = [run.summary() for run in runs if run.summary() is not None]
    if sum(s.committed for s in summaries) != sum(ids.values()):
        problems.append("the summaries count %d rows committed, the table holds %d" % (
            sum(s.committed for s in summaries), sum(ids.values())))
    records, form = read_rejects(reject_files(cwd))
    problems.extend(form)
    cut = sum(run.reject_records_cut() for run in runs)
    if sum(s.rejected for s in summaries) - cut != len(records):
        problems.append("the summaries count %d rows rejected, resumes cut %d records, the reject files hold %d" % (
            sum(s.rejected for s in summaries), cut, len(records)))
    rejected = collections.Counter(record.row for record in records)
    if rejected != collections.Counter(faults):
        wrong = sorted(row for row in rejected if row not in faults or rejected[row] > 1)
        missing = sorted(set(faults) - set(rejected))
        if wrong:
            problems.append("reject records not for a duplicate key or repeated: rows %s" % wrong[:12])
        if missing:
            problems.append("duplicate keys in no reject record: rows %s (%d in all)" % (missing[:12], len(missing)))
    for record in records:
        if record.id != str(workbooks.row_id(record.row)):
            problems.append("reject record of row %s holds the id %s" % (record.row, record.id))
            break
    left = sorted(name for name in os.listdir(cwd) if not name.endswith(".csv"))
    if left and all(run.code in (0, 3) for run in finals.values()):
        problems.append("finished imports left %s in their folder" % left)
    if not problems:
        target.drop(table)
        if not suite.args.keep:
            shutil.rmtree(folder, ignore_errors=True)
        return ""
    lines = ["concurrent/%s seed %d (again: exactly_once.py XLIMPORT WORK --only concurrent/%s --round-seed %d "
             "--rounds 0; files kept in %s)" % (database, seed, database, seed, folder)]
    lines += ["  " + event for event in events]
    lines += [run.describe() for run in runs]
    lines += ["  - " + problem for problem in problems]
    return "\n".join(lines)
