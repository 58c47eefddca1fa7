#!/usr/bin/env python3
"""Runs a command in a terminal of its own, then closes that terminal, as a closed window does.

Usage: closing_terminal.py CLOSE_WHEN STATUS_FILE COMMAND [ARGS...]

The command leads a new session whose controlling terminal is a new pty, with its standard
streams on it. Its output is read and dropped, so that it never waits on a full terminal. Once the
file CLOSE_WHEN exists, the pty's master side is closed: the kernel hangs the terminal up and sends
the command SIGHUP, and its later writes there fail (EIO). STATUS_FILE gets the command's exit
status as a shell gives it (128 + the signal's number when a signal ended it).
"""
import os
import pty
import select
import sys


def main():
    close_when, status_file, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    while master is not None and not os.path.exists(close_when):
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                # Every process has closed the terminal: nothing is left to hang up.
                os.close(master)
                master = None
    if master is not None:
        os.close(master)
    _, status = os.waitpid(pid, 0)
    code = 128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
    with open(status_file, "w") as out:
        out.write(f"{code}\n")


if __name__ == "__main__":
    main()
