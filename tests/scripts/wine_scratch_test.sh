#!/bin/sh
# The Wine tests' scratch folders (wine_scratch_folder in tests/wine/wine_test_lib.sh): in TMPDIR,
# which in the suite is the run's own, but in /tmp where TMPDIR's path would break them: a space
# (their paths pass through cmd) or a length that leaves a tmux socket's path no room (107 bytes).
# Usage: tests/scripts/wine_scratch_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
check_name=wine_scratch_test
# The Wine tests' helpers first: the checks' own fail, which counts, replaces theirs.
. "$root/tests/wine/wine_test_lib.sh"
. "$root/tests/release/release_check_lib.sh"

# A short name: in the suite, TMPDIR is the run's own already, a level down.
base=$(mktemp -d "${TMPDIR:-/tmp}/fws.XXXXXX")
made=""
trap 'rm -rf "$base" $made' EXIT
long=$base/$(printf '%060d' 0)
mkdir "$base/a b" "$base/short" "$long"
# What TMPDIR is|where the scratch folder must be
while IFS='|' read -r what tmpdir expected; do
  if [ "$expected" != /tmp ] && [ ${#tmpdir} -gt 60 ]; then
    echo "$check_name: SKIP: $what: this TMPDIR leaves it no short path ($tmpdir)"
    continue
  fi
  got=$(TMPDIR=$tmpdir wine_scratch_folder wine-scratch-test)
  made="$made $got"
  case $got in
    "$expected"/flightmode-wine-scratch-test.??????) pass "$what: $got" ;;
    *) fail "$what: the scratch folder is $got, not in $expected" ;;
  esac
done <<EOF2
a short path|$base/short|$base/short
a path with a space|$base/a b|/tmp
a path too long for a tmux socket below it|$long|/tmp
EOF2

finish_checks "the Wine tests' scratch folders take TMPDIR where its path will do, /tmp where not"
