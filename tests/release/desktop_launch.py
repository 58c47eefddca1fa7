#!/usr/bin/env python3
"""Starts a .desktop file the way GNOME's desktop and file manager do: through GLib's
GDesktopAppInfo, which reads the entry by the Desktop Entry rules (string escapes, Exec quoting,
field codes such as %k) and, for Terminal=true, puts a terminal emulator found on PATH in front.
Waits for what it started and exits with its status.

usage: desktop_launch.py FILE.desktop
"""
import os
import sys

from gi.repository import Gio, GLib


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    info = Gio.DesktopAppInfo.new_from_filename(argv[1])
    if info is None:
        print(f"desktop_launch.py: {argv[1]} is not a desktop entry GLib can start", file=sys.stderr)
        return 2
    pids = []
    info.launch_uris_as_manager([], None, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
                                None, None, lambda _info, pid, _data: pids.append(pid), None)
    if len(pids) != 1:
        print(f"desktop_launch.py: GLib started {len(pids)} processes, not one", file=sys.stderr)
        return 2
    _, status = os.waitpid(pids[0], 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
