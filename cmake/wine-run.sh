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
  # Exits non-zero when a server for this prefix is already up.
  if wineserver -p600 </dev/null >/dev/null 2>&1; then
    wineboot -i </dev/null >/dev/null 2>&1
  fi
) 9>"$prefix.lock"
exec wine "$@"
