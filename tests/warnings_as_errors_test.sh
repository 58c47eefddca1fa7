#!/bin/sh
# Warnings are errors in the project's presets, not in a plain configure: a plain
# `cmake -S . -B build` compiles nothing with -Werror, the native preset compiles every source of
# ours with it, and every configure preset asks for it. Configures only; builds nothing.
# usage: warnings_as_errors_test.sh SOURCE_DIR
set -eu
cd "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-warnings.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

configure() {  # NAME CMAKE-ARGS...: configures into $work/NAME with compile_commands.json
  name=$1
  shift
  if ! cmake "$@" -B "$work/$name" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/$name.log" 2>&1; then
    tail -20 "$work/$name.log" >&2
    echo "warnings_as_errors_test: FAIL: cmake $* did not configure" >&2
    exit 1
  fi
}
configure plain -S .
configure preset --preset native

python3 - "$PWD" "$work/plain/compile_commands.json" "$work/preset/compile_commands.json" <<'PY'
import json, os, sys
source, plain, preset = sys.argv[1:]
problems = []
def entries(path):
    return [(e["file"], e.get("command") or " ".join(e["arguments"])) for e in json.load(open(path))]
def ours(entries):
    roots = tuple(os.path.join(source, d) + os.sep for d in ("src", "tests"))
    return [(f, c) for f, c in entries if f.startswith(roots)]
def as_error(command):
    return any(flag in command.split() for flag in ("-Werror", "/WX"))
plain_ours, preset_ours = ours(entries(plain)), ours(entries(preset))
if not plain_ours or not preset_ours:
    problems.append("a configure compiles none of src/ and tests/")
for f, c in entries(plain):
    if as_error(c):
        problems.append(f"a plain configure compiles {f} with warnings as errors: {c}")
for f, c in preset_ours:
    if not as_error(c):
        problems.append(f"the native preset compiles {f} without -Werror: {c}")
# Every preset the project builds with, through what it inherits.
presets = {p["name"]: p for p in json.load(open(os.path.join(source, "CMakePresets.json")))["configurePresets"]}
def setting(name):
    p = presets[name]
    value = p.get("cacheVariables", {}).get("CMAKE_COMPILE_WARNING_AS_ERROR")
    if value is not None:
        return value
    inherits = p.get("inherits", [])
    for parent in [inherits] if isinstance(inherits, str) else inherits:
        value = setting(parent)
        if value is not None:
            return value
    return None
for name, p in presets.items():
    if not p.get("hidden") and setting(name) not in ("ON", True):
        problems.append(f"the configure preset {name} does not set CMAKE_COMPILE_WARNING_AS_ERROR ON")
for p in problems[:5]:
    print("warnings_as_errors_test: FAIL:", p, file=sys.stderr)
if len(problems) > 5:
    print(f"warnings_as_errors_test: ... and {len(problems) - 5} more", file=sys.stderr)
if problems:
    sys.exit(1)
print(f"warnings_as_errors_test: ok: a plain configure has no -Werror in {len(entries(plain))} compile commands; "
      f"the native preset has it in all {len(preset_ours)} of ours, and every preset asks for it")
PY
