#!/usr/bin/python3
"""The workbook password prompt on a real pseudo-terminal: echo is off from the start of the open (the check
of the default password takes seconds at the highest spin count), so a password typed before the prompt
shows is never echoed and is taken as the answer; echo comes back after a refusal and after Ctrl-C.

usage: password_prompt_pty.py XLIMPORT ENCRYPTED_XLSX (password "secret", spin count 10,000,000)"""
import os
import pty
import select
import signal
import sys
import termios
import time

PROMPT = b"Password to open "


def start(xlimport, workbook):
    env = {k: v for k, v in os.environ.items() if k != "XLIMPORT_FILE_PASSWORD"}
    pid, master = pty.fork()
    if pid == 0:
        os.execve(xlimport, [xlimport, "sheets", workbook], env)
    return pid, master


def read_for(master, seconds):
    """What the terminal shows within seconds (or until the child closes it)."""
    out = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the child has gone
                return out, True
            if not chunk:
                return out, True
            out += chunk
    return out, False


def echo_on(master):
    return bool(termios.tcgetattr(master)[3] & termios.ECHO)


def typed_ahead(xlimport, workbook, keys):
    """Starts the tool, types keys while the default password is still being tried; the exit status, all
    the terminal showed, whether echo was off while typing and whether it is on at the end."""
    pid, master = start(xlimport, workbook)
    shown, _ = read_for(master, 0.7)
    if PROMPT in shown:
        raise SystemExit("FAIL the prompt came before keys could be typed ahead: is the spin count the cap?")
    off_while_typing = not echo_on(master)
    os.write(master, keys)
    rest, gone = read_for(master, 60)
    if not gone:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    on_after = echo_on(master)
    os.close(master)
    return status, shown + rest, off_while_typing, on_after


def main():
    xlimport, workbook = sys.argv[1], sys.argv[2]
    failures = []

    def check(what, ok, detail):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(f"{what}: {detail}")

    status, shown, off, on_after = typed_ahead(xlimport, workbook, b"secret\n")
    check("echo is off while the default password is tried", off, shown[-300:])
    check("the password typed ahead is not echoed", b"secret" not in shown, shown[-300:])
    check("the password typed ahead opens the workbook",
          os.waitstatus_to_exitcode(status) == 0 and PROMPT in shown and b"Values" in shown
          and b"Wrong password" not in shown, (status, shown[-300:]))
    check("echo is back after the open", on_after, "echo still off")

    # An empty answer gives up: the open fails with an exception, and echo still comes back.
    status, shown, off, on_after = typed_ahead(xlimport, workbook, b"\n")
    check("an empty answer refuses the workbook", os.waitstatus_to_exitcode(status) == 1, (status, shown[-300:]))
    check("echo is back after the refusal", on_after, "echo still off")

    # Ctrl-C while the default password is tried ends the tool by its signal, with echo back.
    status, shown, off, on_after = typed_ahead(xlimport, workbook, b"\x03")
    check("Ctrl-C ends the tool by SIGINT", os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT,
          (status, shown[-300:]))
    check("echo is back after Ctrl-C", on_after, "echo still off")

    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
