#!/bin/sh
# The build record's package lookup (cmake/release_record.py) against this machine's real
# dpkg-query, on files picked from its own database: a diverted file is owned by its package, not
# by "diversion by ..."; a file dpkg registers under /bin or /lib (a merged /usr: the build gives
# its /usr path) by its package; "name:arch" cut to the name; a file of no package is none. A case
# this machine has no file for says SKIP and passes.
# Usage: tests/scripts/release_record_test.sh PROJECT_ROOT
set -eu
cd "$1"
command -v dpkg-query >/dev/null || { echo "release_record_test: SKIP: no dpkg-query here"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-release-record.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

python3 - "$PWD/cmake" "$work" <<'PY'
import os, subprocess, sys
sys.path.insert(0, sys.argv[1])
import release_record

work = sys.argv[2]
failures = 0
C = {**os.environ, "LC_ALL": "C"}


def report(ok, what):
    global failures
    if ok:
        print(f"release_record_test: ok: {what}")
    else:
        failures += 1
        print(f"release_record_test: FAIL: {what}", file=sys.stderr)


def skip(what):
    print(f"release_record_test: SKIP: {what}")


def dpkg(*args, env=C):
    return subprocess.run(["dpkg-query", *args], capture_output=True, text=True, env=env)


def lists(package, path):  # whether package's own file list holds path
    return isinstance(package, str) and path in dpkg("-L", package).stdout.splitlines()


def owner_ok(got, path):  # one package by its bare name, and one that ships path
    return isinstance(got, str) and not any(c in got for c in " ,:") and lists(got, path)


def owning(paths, env=None):
    old = dict(os.environ)
    os.environ.update(env or {})
    try:
        return release_record.owning_packages(paths)
    finally:
        os.environ.clear()
        os.environ.update(old)


# A diverted file that its diverting package ships itself (as dash ships /bin/sh).
diverted = None
for line in subprocess.run(["dpkg-divert", "--list"], capture_output=True, text=True, env=C).stdout.splitlines():
    words = line.split()
    if line.startswith("diversion of ") and len(words) == 7 and lists(words[6], words[2]):
        # One whose real path is its own goes into the record as it is.
        if diverted is None or os.path.realpath(words[2]) == words[2]:
            diverted = words[2]

# Files dpkg registers under /bin, /sbin or /lib whose real path is under /usr, where dpkg knows
# no file: one of a package with no architecture in its name, one of a "name:arch" package.
# And a path several packages list ("a, b:amd64: /lib/x86_64-linux-gnu"): one of them.
merged, shared = {}, None
for line in dpkg("-S", "/bin/*", "/sbin/*", "/lib/*").stdout.splitlines():
    names, _, path = line.partition(": ")
    # Best one whose first package has no architecture, which would cut the rest off too.
    if ", " in names and not line.startswith("diversion by ") and os.path.exists(path):
        if shared is None or ":" in shared[1] and ":" not in names.split(",")[0]:
            shared = (path, names)
    if " " in names or "," in names or not os.path.isfile(path) or os.path.islink(path):
        continue
    kind = "name:arch" if ":" in names else "name"
    if kind in merged or os.path.realpath(path) != "/usr" + path:
        continue
    if dpkg("-S", "/usr" + path).returncode == 1:
        merged[kind] = path

alone = os.path.join(work, "built-here")
open(alone, "w").close()

# case | the path given | the path dpkg registers (None: in no package)
cases = [("a file in no package", alone, None)]
if diverted:
    cases.append(("the diverted " + diverted, diverted, diverted))
else:
    skip("a diverted file: this machine has no diversion of a file its package ships")
if shared:
    cases.append((f"{shared[0]}, which several packages list", shared[0], shared[0]))
else:
    skip("a path several packages list: this machine has none under /bin, /sbin or /lib")
for kind in ("name", "name:arch"):
    if kind in merged:
        cases.append((f"/usr{merged[kind]} (a merged /usr; {kind} package)", "/usr" + merged[kind], merged[kind]))
    else:
        skip(f"a merged-/usr file of a {kind} package: this machine has none")

owners = {}  # the path given: its owner, once checked
for name, path, registered in cases:
    got = owning([path])[0]
    ok = owner_ok(got, registered) if registered else got is None
    report(ok, f"{name}: {got!r}")
    if ok and registered:
        owners[path] = got

# All at once, as the record asks: one path in no package makes dpkg-query exit 1, and the others
# must still get their owners, each in its place.
together = owning([c[1] for c in cases] + [alone])
report(all((owner_ok(g, c[2]) if c[2] else g is None) for g, c in zip(together, cases)) and together[-1] is None,
       f"all {len(cases) + 1} paths in one query: {together!r}")

# dpkg-query's diversion lines are translated (French: "détournement par dash depuis : /bin/sh").
french = "fr_FR.UTF-8"
if not diverted:
    pass
elif "diversion by" in dpkg("-S", diverted, env={**os.environ, "LC_ALL": french}).stdout:
    skip(f"a diverted file in another locale: dpkg-query speaks no {french} here")
else:
    got = owning([diverted], {"LC_ALL": french, "LANG": french})[0]
    report(owner_ok(got, diverted), f"the diverted {diverted} with LC_ALL={french}: {got!r}")

# The administrator's own diversion ("local diversion from: /path") names no package: made with
# the real dpkg-divert in a database of our own, which dpkg-query reads through DPKG_ADMINDIR.
admin = os.path.join(work, "dpkg")
os.makedirs(os.path.join(admin, "info"))
os.makedirs(os.path.join(admin, "updates"))
open(os.path.join(admin, "status"), "w").close()
added = subprocess.run(["dpkg-divert", "--admindir", admin, "--local", "--no-rename",
                        "--divert", alone + ".orig", "--add", alone], capture_output=True, text=True, env=C)
if added.returncode != 0:
    skip(f"a local diversion: dpkg-divert cannot make one in a scratch database: {added.stderr.strip()}")
else:
    got = owning([alone], {"DPKG_ADMINDIR": admin})[0]
    report(got is None, f"a file under a local diversion, in no package: {got!r}")

# The record itself, which is given the files' real paths: each package found named with its
# version, and a file from elsewhere said.
debian = [path for path in owners if os.path.realpath(path) == path]
if debian:
    out = os.path.join(work, "record.txt")
    for files, elsewhere in ((debian, False), (debian + [alone], True)):
        subprocess.run([sys.executable, os.path.join(sys.argv[1], "release_record.py"), out, "header", *files],
                       check=True)
        record = open(out, encoding="utf-8").read().splitlines()
        said = "compiler and libraries: not all of them from Debian packages" in record
        report(said == elsewhere, f"a record of {len(files)} files says {'' if said else 'not '}that some are not from Debian")
        for path in debian:
            version = dpkg("-W", "-f=${Version}", owners[path]).stdout.strip()
            report(f"  {owners[path]} {version}" in record, f"the record names {path}'s {owners[path]} {version}")
        report(not any("diversion" in line for line in record), "the record names no diversion")

print(f"release_record_test: {failures} check(s) failed" if failures else
      "release_record_test: the build record names each file's package by its name, none for a file of none")
sys.exit(1 if failures else 0)
PY
