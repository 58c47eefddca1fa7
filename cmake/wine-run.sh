#!/bin/sh
# Runs a Windows program under Wine in the given prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# Wine's server and services outlive the first program and inherit its standard handles; a test
# runner that captures output would then wait on them. They are started here, detached, once.
set -e
prefix=$1
shift
# FLIGHTMODE_WINEDEBUG picks Wine trace channels for a loop that hunts a fault; they go to the
# unix stderr of every process of the run, never to a pipe a test compares.
export WINEPREFIX="$prefix" WINEDEBUG="${FLIGHTMODE_WINEDEBUG:--all}"
# Wine makes file names in the unix locale's charset: without a UTF-8 one (a login shell with no
# LANG) a test cannot even create a folder with a Chinese name.
case ${LC_ALL:-${LC_CTYPE:-${LANG:-}}} in
  *.UTF-8 | *.utf8 | *.utf-8 | *.UTF8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
# FLIGHTMODE_WINE_TEMPLATE names a prefix that a new prefix starts as a copy of, which spares it
# Wine's first start (docs/testing.md has the times). The template is made here the first time,
# in an empty home folder of its own, and a copy's links to that home are pointed at this $HOME:
# the prefix Wine would have made in an empty home. Only callers that start every prefix in one
# locale and as one user may share a template (the release checks of one run of the suite); Wine
# writes the locale and the user into a prefix it makes.
copy_template() {
  template=$FLIGHTMODE_WINE_TEMPLATE
  (
    flock 8
    if [ ! -e "$template.made" ]; then
      rm -rf "$template" "$template.home"
      mkdir -p "$template" "$template.home"
      HOME="$template.home" WINEPREFIX="$template" setarch -R wineboot -i </dev/null >/dev/null 2>&1 8>&- 9>&-
      # Its server ends a few seconds after wineboot, with the registry written out.
      WINEPREFIX="$template" wineserver -w
      : >"$template.made"
    fi
  ) 8>"$template.lock"
  # A copy cut short is taken away, so that the next caller finds the folder empty and copies again.
  # The folder stays, and -H goes through a prefix that is a link to one.
  cp -a "$template/." "$prefix/" || { find -H "$prefix" -mindepth 1 -delete; exit 1; }
  for link in "$prefix"/drive_c/users/*/*; do
    if [ -L "$link" ] && [ "$(readlink "$link")" = "$template.home" ]; then ln -sfn "$HOME" "$link"; fi
  done
}
# Every Wine process runs with the kernel's address randomization off (setarch -R, inherited by
# the processes it starts). Debian's Wine loader has no preloader and sits at 0x7d000000, and the
# kernel places its heap anywhere in the 1 GiB above it: about one start in 8,000 the heap covers
# 0x7ffe0000, where Wine must map its shared user data, and that process dies before it runs
# (a parent sees Windows error 1359). docs/testing.md has the figures and a program that shows it.
mkdir -p "$prefix"
(
  flock 9
  # Only into an empty folder: Wine writes system.reg some 15 s after it has made a prefix, and
  # a copy over a prefix in use would put the template's registry under its server's feet.
  if [ -n "${FLIGHTMODE_WINE_TEMPLATE:-}" ] && [ -z "$(ls -A "$prefix")" ]; then
    copy_template
  fi
  # Exits non-zero when a server for this prefix is already up. The services must not inherit
  # the lock, or it stays held for as long as they run and the next caller waits for them.
  if wineserver -p600 </dev/null >/dev/null 2>&1 9>&-; then
    setarch -R wineboot -i </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"
# Wine also starts wineboot, its services and the desktop from inside a program now and then
# (seen with the services gone from a lingering server), and every process it starts keeps the
# program's unix stderr. Those live on until the server stops, so the program never writes to
# our caller's output itself: its streams go to files, copied out once it has ended.
# Removed on a stop too: the shell takes the signal once the program, which gets it as well, ends.
streams=""
trap 'rm -rf "$streams"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
streams=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
status=0
setarch -R wine "$@" >"$streams/out" 2>"$streams/err" || status=$?
cat "$streams/out"
cat "$streams/err" >&2
exit $status
