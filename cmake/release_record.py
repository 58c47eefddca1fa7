#!/usr/bin/env python3
"""Writes the release's build record: the lines given, then the Debian version of each package
named, of the package holding each file named (an absolute path: the compiler, a library), and
of the packages that hold this Python interpreter (which writes the archive).

usage: release_record.py OUT HEADER (PACKAGE | /PATH)...

The record holds no path, user or clock of the build machine, so the same commit built with the
same packages gives the same record.
"""
import os
import subprocess
import sys
import zipfile
import zlib


def owning_packages(paths):
    """The Debian package holding each of paths (tried also without the /usr of a merged /usr),
    or None, in one dpkg-query: a query costs a read of dpkg's whole file list."""
    def candidates(path):
        return [path] + ([path[len("/usr"):]] if path.startswith("/usr/") else [])
    queried = [candidate for path in paths for candidate in candidates(path)]
    owners = {}
    if queried:
        # Exit status 1 when some path is in no package; the others are still listed. In the C
        # locale: the diversion lines skipped below are translated in others.
        found = subprocess.run(["dpkg-query", "-S", *queried], capture_output=True, text=True,
                               env={**os.environ, "LC_ALL": "C"})
        for line in found.stdout.splitlines():
            # A diversion names no owner: "diversion by dash from: /bin/sh", and for the
            # administrator's own, "local diversion from: /path".
            if line.startswith(("diversion by ", "local diversion ")):
                continue
            # "name:arch, other: /path": the first package, by its name alone.
            names, _, owned = line.partition(": ")
            owners.setdefault(owned, names.split(",")[0].split(":")[0].strip())
    return [next((owners[c] for c in candidates(path) if c in owners), None) for path in paths]


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, header = argv[1], argv[2]
    packages = {name for name in argv[3:] if not name.startswith("/")}
    build_files = [os.path.realpath(name) for name in argv[3:] if name.startswith("/")]
    python_files = [os.path.realpath(sys.executable), os.path.realpath(zipfile.__file__)]
    if getattr(zlib, "__file__", None):
        python_files.append(os.path.realpath(zlib.__file__))
    python = f"python {sys.version.split()[0]} with zlib {zlib.ZLIB_RUNTIME_VERSION}"

    def add_owners(paths):  # False when a file is in no Debian package
        found = owning_packages(paths)
        packages.update(package for package in found if package)
        return all(found)

    lines = [header]
    # No path: the record must not name the build machine's folders.
    if not add_owners(build_files):
        lines.append("compiler and libraries: not all of them from Debian packages")
    lines += [f"archive written by: {python}"
              + ("" if add_owners(python_files) else " (not all of it from Debian packages)"),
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
