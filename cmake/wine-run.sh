#!/bin/sh
# Runs a Windows program under Wine in the given prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# Wine's server and services outlive the first program and inherit its standard handles; a test
# runner that captures output would then wait on them. They are started here, detached, once.
set -e
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
mkdir -p "$prefix"
(
  flock 9
  # Exits non-zero when a server for this prefix is already up. The services must not inherit
  # the lock, or it stays held for as long as they run and the next caller waits for them.
  if wineserver -p600 </dev/null >/dev/null 2>&1 9>&-; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"
exec wine "$@"
