#!/bin/sh
# Runs a command with a pseudo-terminal as its standard input, where Wine gives a Windows program
# a console of its own. Its output goes to a file and is shown afterwards, free of the escape
# sequences Wine's console writes to the terminal.
# Usage: in_terminal.sh COMMAND [ARGS...]; exits with the command's status.
set -eu
out=$(mktemp "${TMPDIR:-/tmp}/flightmode-terminal.XXXXXX")
trap 'rm -f "$out"' EXIT
trap 'exit 1' HUP INT TERM
quoted=""
for arg; do
  quoted="$quoted '$(printf '%s' "$arg" | sed "s/'/'\\\\''/g")'"
done
status=0
script -qec "$quoted >'$out' 2>&1" /dev/null </dev/null >/dev/null || status=$?
cat "$out"
exit $status
