#!/usr/bin/env python3
"""Writes the release's build record: the lines given, then the Debian version of each package
named and of the packages that hold this Python interpreter (which writes the ZIP).

usage: release_record.py OUT HEADER PACKAGE...

The record holds no path, user or clock of the build machine, so the same commit built with the
same packages gives the same record.
"""
import os
import subprocess
import sys
import zipfile
import zlib


def owning_package(path):
    """The Debian package holding path (tried also without the /usr of a merged /usr), or None."""
    candidates = [path]
    if path.startswith("/usr/"):
        candidates.append(path[len("/usr"):])
    for candidate in candidates:
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":", 1)[0].split(",")[0].strip()
    return None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, header, packages = argv[1], argv[2], set(argv[3:])
    python_files = [os.path.realpath(sys.executable), os.path.realpath(zipfile.__file__)]
    if getattr(zlib, "__file__", None):
        python_files.append(os.path.realpath(zlib.__file__))
    python = f"python {sys.version.split()[0]} with zlib {zlib.ZLIB_RUNTIME_VERSION}"
    foreign = False
    for path in python_files:
        package = owning_package(path)
        if package:
            packages.add(package)
        else:
            foreign = True
    lines = [header, f"zip written by: {python}"
             + (" (not all of it from Debian packages)" if foreign else ""),
             "Debian packages (dpkg-query -W):"]
    for package in sorted(packages):
        query = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                               capture_output=True, text=True)
        version = query.stdout.strip() if query.returncode == 0 and query.stdout.strip() else "not installed"
        lines.append(f"  {package} {version}")
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
