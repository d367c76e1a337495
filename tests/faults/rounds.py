"""One round of the fault tests: an import, a fault injected into it at a random moment, the recovery (server
restarted, space freed), the printed `--resume`, and the checks of the table, the reject files and the summaries."""
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import time

import workbooks
from runs import ImportRun, read_rejects, reject_files

FAULTS = {
    "sqlite": ["kill-import", "sigterm", "disk-full"],
    "mariadb": ["kill-import", "kill-server", "terminate", "sigterm"],
    "postgres": ["kill-import", "kill-server", "terminate", "sigterm"],
}
SHEET_ROWS = {100: 10000, 10000: 80000}  # a hundred batches of 100, eight of 10,000
WAIT = 180  # seconds an import may take once its fault is injected before it counts as hung


class Case:
    def __init__(self, database, fault, batch, keyed, policy):
        self.database, self.fault, self.batch, self.keyed, self.policy = database, fault, batch, keyed, policy
        self.name = "%s/%s/batch%d/%s/%s" % (database, fault, batch, "key" if keyed else "nokey", policy)
        self.rows = SHEET_ROWS[batch]


def cases_in_order(seed):
    """Every case, in a seeded order in which each fault of each database comes once before any comes again."""
    rnd = random.Random(seed)
    kinds = []
    for database, faults in FAULTS.items():
        for fault in faults:
            configs = [Case(database, fault, batch, keyed, policy)
                       for batch in (100, 10000) for keyed in (True, False) for policy in ("stop", "skip")]
            rnd.shuffle(configs)
            kinds.append(configs)
    return [configs[k] for k in range(len(kinds[0])) for configs in kinds]


class RoundFailed(Exception):
    pass


def counter_difference(got, want):
    """What a multiset of ids has too many and too few of, as worksheet rows, for a failure message."""
    extra = sorted((got - want).elements())
    missing = sorted((want - got).elements())

    def rows(ids):
        shown = ", ".join(str(i // 10) for i in ids[:12])
        return shown + (", ... (%d in all)" % len(ids) if len(ids) > 12 else "")
    parts = []
    if extra:
        parts.append("rows in the table once too often or unexpected: " + rows(extra))
    if missing:
        parts.append("rows missing from the table: " + rows(missing))
    return "; ".join(parts)


class Round:
    def __init__(self, suite, case, seed, number):
        self.suite, self.case, self.seed, self.number = suite, case, seed, number
        self.rnd = random.Random(seed)
        self.target = suite.targets[case.database]
        self.table = "t%d_%d" % (number, seed % 100000)
        self.folder = os.path.join(suite.work, "rounds", "%03d-%s" % (number, re.sub(r"[^a-z0-9]+", "-",
                                                                                      case.name.lower())))
        self.cwd = os.path.join(self.folder, "cwd")
        self.runs = []
        self.events = []
        self.problems = []
        self.mount = None
        self.filler = None
        self.duration = None
        self.db_size = None

    # -- the steps -------------------------------------------------------------------------------------------
    def run(self):
        case = self.case
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.cwd)
        os.chmod(self.cwd, 0o700)
        if self.target.has_server:
            self.target.server.ensure_running()
        self.book, self.faults = self.suite.book(case.rows, case.policy)
        self.refused = workbooks.refused(self.faults, case.keyed) if case.policy == "skip" else set()
        estimate = None if case.fault == "none" else self.suite.baseline(case.database, case.batch)
        self.retry = case.fault == "terminate" and self.rnd.random() < 0.5
        try:
            self.target.fresh_table(self.table, case.keyed, self.prepare_full_disk())
            command = [self.suite.xlimport, "import", self.book, "--table", self.table, "--batch", str(case.batch),
                       "--on-error", case.policy] + self.target.import_options()
            if self.retry:
                command += ["--retry", "3"]
            if case.policy == "skip" and random.Random(self.seed ^ 0x5A5A).random() < 0.5:
                command += ["--max-rejects", "0"]  # no cap: a lost server must still reject nothing
            first = self.start(command, "import")
            killed = self.inject(first, estimate)
            first.wait(WAIT)
            ended = first.summary()
            if first.code in (-signal.SIGKILL, -signal.SIGTERM) and ended is not None and ended.ending == "done":
                # The signal came after the import had finished and printed its summary, on its way out.
                self.events.append("the signal came after the import had finished")
                killed = False
                first.code = 3 if ended.reject_file is not None else 0
            elif first.code == -signal.SIGTERM:
                # The signal came before the import had set up its handler: it ended the process, like a kill.
                self.events.append("SIGTERM ended the process before the import began")
                killed = True
            self.settle(first, killed)
            if case.fault == "none":
                self.duration = time.monotonic() - first.started
                if not self.target.has_server:
                    self.db_size = os.path.getsize(self.target.path)
            final = first
            if killed or first.code in (1, 4) and not self.retry:
                final = self.resume(first, command, killed)
            self.check_final(final)
        except (RoundFailed, SkipRound):
            raise
        except Exception as e:  # a broken test step is reported with the round, not as a crash of the run
            self.problems.append("test step failed: %r" % e)
        if self.problems:
            raise RoundFailed(self.report())

    def start(self, command, label):
        ids_before = len(self.target.ids(self.table)) if self.runs else 0
        rejects_before = self.reject_count()  # counted before the import starts and may cut the file
        run = ImportRun(command, self.cwd, self.target.environment(), label)
        run.started = time.monotonic()
        run.ids_before, run.rejects_before = ids_before, rejects_before
        self.runs.append(run)
        return run

    def inject(self, run, estimate):
        """Injects the case's fault at a random moment of the import; True when the import was killed -9."""
        fault = self.case.fault
        if fault in ("none", "disk-full"):
            return False
        moment = self.wait_for_moment(run, estimate)
        if fault == "kill-import":
            killed = run.signal(signal.SIGKILL)
            self.events.append("kill -9 of the import %s%s" % (moment, "" if killed else " (it had ended)"))
            return killed
        if fault == "sigterm":
            sent = run.signal(signal.SIGTERM)
            self.events.append("SIGTERM to the import %s%s" % (moment, "" if sent else " (it had ended)"))
        elif fault == "kill-server":
            ended = not run.running()
            self.target.server.kill9()
            self.events.append("kill -9 of every %s process %s%s" % (
                self.case.database, moment, " (the import had ended)" if ended else ""))
            run.wait(WAIT)
            self.target.server.start()
            self.events.append("server restarted")
        elif fault == "terminate":
            while run.running():
                sessions = self.target.sessions()
                if sessions:
                    self.target.terminate(sessions)
                    self.events.append("terminated the import's sessions %s after %.2f s" % (
                        sessions, time.monotonic() - run.started))
                    break
                time.sleep(0.01)
            else:
                self.events.append("the import ended before its session could be terminated")
        return False

    def wait_for_moment(self, run, estimate):
        """Waits for a random moment of the import: until the table holds a random share of the sheet (on
        SQLite: until the database file has grown to that share of its final size, which takes no lock), then
        up to about a batch's time more. Returns the moment's description."""
        share = self.rnd.uniform(0.0, 0.9)
        extra = self.rnd.uniform(0.0, 1.5) * estimate * self.case.batch / self.case.rows
        if self.target.has_server:
            goal = int(share * self.case.rows)
            progress = self.target.counter(self.table)
        else:
            goal = int(share * self.suite.sqlite_size(self.case.batch))
            path = self.target.path

            def progress():
                try:
                    return os.path.getsize(path)
                except OSError:
                    return 0
        reached = 0
        try:
            while run.running():
                reached = progress()
                if reached >= goal:
                    break
                time.sleep(0.005)
        finally:
            if hasattr(progress, "close"):
                progress.close()
        time.sleep(extra)
        return "once the %s reached %d (goal %d) and %.3f s more, %.2f s after the start" % (
            "table's rows" if self.target.has_server else "database file's size", reached, goal, extra,
            time.monotonic() - run.started)

    def settle(self, run, killed):
        """After a kill -9 of the import, waits until the server has ended its session (a commit it had sent
        may still be on its way), then checks what the import printed."""
        if killed and self.target.has_server:
            deadline = time.monotonic() + 60
            while self.target.sessions() and time.monotonic() < deadline:
                time.sleep(0.05)
        run.ids_after = len(self.target.ids(self.table))
        run.rejects_after = self.reject_count()
        if killed:
            return
        lost_reply = self.case.fault in ("kill-server", "terminate") and not self.retry and run is self.runs[0]
        self.check_summary(run, lost_reply)

    def resume(self, first, command, killed):
        """Frees the space when the disk was full and runs the printed command to go on (the original one with
        --resume after a kill -9, which prints nothing)."""
        if self.filler:
            os.remove(self.filler)
            self.filler = None
            self.events.append("filler removed: the filesystem has room again")
        if killed:
            again = command + ["--resume"]
        else:
            again = first.continue_command(self.suite.xlimport)
            if again is None:
                if first.ids_after:
                    self.problems.append("the import ended with exit %s, %d rows committed, and printed no command "
                                         "to continue" % (first.code, first.ids_after))
                    raise RoundFailed(self.report())
                again = command  # nothing committed, nothing to resume: the user runs it again
        run = self.start(again, "resume")
        run.wait(WAIT)
        if killed and run.code == 1 and run.continue_command(self.suite.xlimport) is None:
            run.ids_after, run.rejects_after = len(self.target.ids(self.table)), self.reject_count()
            if run.did_nothing() and run.ids_before == 0:
                # Killed before its first commit: nothing to resume, so the user runs the command again.
                self.events.append("--resume refused with an empty table: the command is run again")
                run = self.start(command, "again")
                run.wait(WAIT)
            elif run.did_nothing():
                # Killed after the job had finished (its summary not yet printed): nothing left to resume.
                self.events.append("--resume found nothing to continue: the job had finished")
        self.settle(run, False)
        return run

    # -- the checks ------------------------------------------------------------------------------------------
    def reject_count(self):
        return len(read_rejects(reject_files(self.cwd))[0])

    def check_summary(self, run, lost_reply):
        """The counts add up, the committed rows are those the table gained (within the batch whose reply was
        lost), the rejected ones those the reject files gained (a resume first cuts the records the run before
        wrote past what it committed, and says how many), a run that stopped leaves no record of a row after the last
        one it settled, and the ending matches the exit status."""
        if run.hung:
            self.problems.append("%s: still running %d s after the fault: killed" % (run.label, WAIT))
            return
        summary = run.summary()
        if summary is None and run.did_nothing():
            return  # failed or cancelled before it sent a row, or found nothing to resume: nothing to count
        if summary is None:
            self.problems.append("%s: no summary line (exit %s)" % (run.label, run.code))
            return
        if not summary.adds_up():
            self.problems.append("%s: the counts do not add up: %s" % (run.label, summary.line))
        gained = run.ids_after - run.ids_before
        if lost_reply and summary.ending == "failed":
            if not summary.committed <= gained <= summary.committed + self.case.batch:
                self.problems.append("%s: %d committed in the summary, the table gained %d" % (
                    run.label, summary.committed, gained))
        elif summary.committed != gained:
            self.problems.append("%s: %d committed in the summary, the table gained %d" % (
                run.label, summary.committed, gained))
        rejected = run.rejects_after - run.rejects_before
        cut = run.reject_records_cut()
        if summary.rejected - cut != rejected:
            self.problems.append("%s: %d rejected in the summary, %d records cut first, the reject files gained %d "
                                 "records" % (run.label, summary.rejected, cut, rejected))
        if summary.ending != "done" and not lost_reply:
            if summary.after_row is None:  # it settled no row: it must have left no record
                unsettled = [r.row for r in read_rejects(reject_files(self.cwd))[0]][run.rejects_before:]
                settled = 0
            else:
                settled = summary.after_row
                unsettled = sorted(r.row for r in read_rejects(reject_files(self.cwd))[0] if r.row > settled)
            if unsettled:
                self.problems.append("%s stopped (settled up to worksheet row %d) but left reject records for rows "
                                     "%s, which a resume handles again" % (run.label, settled, unsettled[:12]))
        expected_code = {"done": 3 if summary.reject_file is not None else 0, "failed": 1, "cancelled": 4}
        if run.code != expected_code[summary.ending]:
            self.problems.append("%s: exit %s after \"%s\"" % (run.label, run.code, summary.line))

    def check_final(self, final):
        case = self.case
        if final.hung:
            return  # reported with its summary
        ids = collections.Counter(self.target.ids(self.table))
        records, form = read_rejects(reject_files(self.cwd))
        self.problems.extend(form)
        summary = final.summary()
        if case.policy == "skip":
            wanted = collections.Counter(workbooks.row_id(row) for row in range(2, case.rows + 2)
                                         if row not in self.refused)
            if summary is not None and final.code != (3 if summary.rejected else 0):
                self.problems.append("the last run ended with exit %s: %s" % (final.code, summary.line))
        else:
            fault_row = min(self.faults)
            last = max(ids) // 10 if ids else 1
            wanted = collections.Counter(workbooks.row_id(row) for row in range(2, last + 1))
            if last >= fault_row:
                self.problems.append("rows up to %d are in the table, past the bad row %d" % (last, fault_row))
            if final.code != 1:
                self.problems.append("the last run ended with exit %s, not stopped at the bad row %d" % (
                    final.code, fault_row))
            elif summary is not None and summary.after_row is not None and summary.after_row != last:
                self.problems.append("\"%s\", but the table ends at worksheet row %d" % (summary.line, last))
        if ids != wanted:
            self.problems.append(counter_difference(ids, wanted))
        rows = collections.Counter(record.row for record in records)
        if rows != collections.Counter(self.refused):
            extra = [r for r in records if r.row not in self.refused or rows[r.row] > 1]
            missing = sorted(set(self.refused) - set(rows))
            if extra:
                self.problems.append("reject records not for a planted fault or repeated: " + "; ".join(
                    "row %s: %s" % (r.row, r.message) for r in extra[:6]) + (" (%d in all)" % len(extra)))
            if missing:
                self.problems.append("planted faults not in the reject files: rows %s" % missing[:12])
        for record in records:
            if record.id != str(workbooks.row_id(record.row or 0)):
                self.problems.append("reject record of row %s holds the id %s" % (record.row, record.id))
                break
        left = sorted(name for name in os.listdir(self.cwd) if not name.endswith(".csv"))
        if final.code in (0, 3) and left:
            self.problems.append("a finished import left %s in its folder" % left)
        for name in os.listdir(self.cwd):
            mode = os.stat(os.path.join(self.cwd, name)).st_mode & 0o777
            if mode & 0o077 and not name.endswith(".csv"):
                self.problems.append("%s has mode %o" % (name, mode))

    # -- the full disk ---------------------------------------------------------------------------------------
    def prepare_full_disk(self):
        """For disk-full: a tmpfs with room for part of the import's rows, the database on it. None otherwise."""
        if self.case.fault != "disk-full":
            return None
        db_size = self.suite.sqlite_size(self.case.batch)
        mount = os.path.join(self.folder, "fs")
        os.makedirs(mount)
        size_kb = (2 * db_size) // 1024 + 2048
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0700" % size_kb, "tmpfs", mount],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise SkipRound("mount -t tmpfs is not allowed here: " + result.stdout.decode(errors="replace").strip())
        self.mount = mount
        self.target.fresh_table(self.table, self.case.keyed, mount)
        stats = os.statvfs(mount)
        room = max(16384, int(self.rnd.uniform(0.1, 0.9) * db_size))
        self.filler = os.path.join(mount, "filler")
        with open(self.filler, "wb") as f:
            left = stats.f_bavail * stats.f_frsize - room
            chunk = b"\0" * (1 << 20)
            try:
                while left > 0:
                    left -= f.write(chunk[:min(left, len(chunk))])
            except OSError:
                pass
        self.events.append("database on a %d KB tmpfs with %d KB left" % (size_kb, room // 1024))
        return mount

    def clean_up(self):
        if self.target.has_server:
            self.target.drop(self.table)
        if self.mount:
            subprocess.run(["umount", self.mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not self.suite.args.keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    def report(self):
        if self.mount:
            subprocess.run(["umount", "-l", self.mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = ["%s seed %d (round %d; again: exactly_once.py XLIMPORT WORK --only %s --round-seed %d "
                 "--no-concurrent; files kept in %s)" % (self.case.name, self.seed, self.number, self.case.name,
                                                         self.seed, self.folder)]
        lines += ["  " + event for event in self.events]
        lines += [run.describe() for run in self.runs]
        lines += ["  - " + problem for problem in self.problems]
        return "\n".join(lines)


class SkipRound(Exception):
    pass
