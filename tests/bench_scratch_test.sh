#!/bin/sh
# The benchmark's scratch folder is fresh and its own: a link that someone else planted at a name
# it could take (here the one it once made from its process id) is never written through.
# Usage: tests/bench_scratch_test.sh
set -eu
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target flightmode_bench >/dev/null
bench=$PWD/build/bench/flightmode_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-bench-scratch.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
mkdir "$work/tmp" "$work/target"

status=0
# exec keeps the shell's process id, so the link stands where a name made from it would go.
TMPDIR="$work/tmp" sh -c 'ln -s "$1" "$TMPDIR/flightmode-bench-$$" && exec "$2" \
    --benchmark_filter="^readFile/config.cfg" --benchmark_min_time=0.01' sh "$work/target" "$bench" \
  >"$work/log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  cat "$work/log" >&2
  echo "FAIL: the benchmark exited with status $status" >&2
  exit 1
fi
if [ -n "$(ls -A "$work/target")" ]; then
  echo "FAIL: the benchmark wrote through a link planted in its temporary folder:" >&2
  ls -l "$work/target" >&2
  exit 1
fi
# Its own folder is gone when it ends; only the planted link is left.
left=$(find "$work/tmp" -mindepth 1 ! -type l)
if [ -n "$left" ]; then
  echo "FAIL: the benchmark left its scratch folder behind: $left" >&2
  exit 1
fi
echo "PASS: the benchmark's scratch folder is its own, and gone when it ends"
