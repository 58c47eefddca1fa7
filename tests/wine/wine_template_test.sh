#!/bin/sh
# wine-run.sh with FLIGHTMODE_WINE_TEMPLATE starts a new prefix as a copy of the template, linked
# to this $HOME, and never copies the template over a prefix that is there already: in use, with
# its server stopped, or as Wine leaves a prefix it has just made, before its server has written
# system.reg. A copy there would take back what was written into the prefix (a check's registry
# values). A copy cut short leaves the prefix empty, so that the next call copies the template
# again; it keeps the folder itself, and a link that was given as the prefix. Stopped by SIGTERM,
# it leaves nothing in TMPDIR. The template and the prefixes are this test's own, in SCRATCH,
# removed at the end.
# Usage: wine_template_test.sh SCRATCH
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

[ $# -eq 1 ] || fail "usage: $0 SCRATCH"
work=$1
wine_stop=$(dirname "$wine_run")/wine-stop.sh
template=$work/template
prefix=$work/prefix
cleanup() {
  for stop in "$prefix" "$work/cut-folder" "$work/cut-link" "$template"; do
    if [ -d "$stop" ]; then timeout 60 "$wine_stop" "$stop" || echo "warning: Wine in $stop did not stop" >&2; fi
  done
  rm -rf "$work"
}
rm -rf "$work"
mkdir -p "$work/home"
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
export HOME="$work/home" FLIGHTMODE_WINE_TEMPLATE="$template" WINEDEBUG=-all
key='HKCU\Software\flightmode-test'

# Runs a Windows program through wine-run.sh in the prefix, bounded, its output in $work/out.
run() { # what program args...
  run_what=$1
  shift
  timeout 120 "$wine_run" "$prefix" "$@" </dev/null >"$work/out" 2>"$work/err" ||
    fail "$run_what: exit status $? ($(head -c 300 "$work/err"))"
}

# The value written into the prefix must still be there.
value_kept() { # when
  query_status=0
  timeout 120 "$wine_run" "$prefix" reg query "$key" /v x </dev/null >"$work/out" 2>"$work/err" || query_status=$?
  tr -d '\r' <"$work/out" | grep -qE '^ +x +REG_SZ +y$' ||
    fail "the registry value written into the prefix is gone $1 (reg query: exit status $query_status;" \
      "$(cat "$work/out" "$work/err" | tr -d '\r' | head -c 300))"
}

# A copy of the template leaves this in the prefix.
not_copied_over() { # when
  [ ! -e "$prefix/drive_c/template-marker" ] || fail "the template was copied over the prefix $1"
}

run "a builtin program in a new prefix" cmd /c echo started
[ "$(tr -d '\r' <"$work/out")" = started ] || fail "cmd in the new prefix printed: $(head -c 300 "$work/out")"
[ -e "$template.made" ] && [ -e "$prefix/system.reg" ] || fail "the new prefix was not made as a copy of the template"
# Its folders (Documents, Desktop, ...) link to this $HOME, as in a prefix Wine made here.
links=0
for link in "$prefix"/drive_c/users/*/*; do
  if [ -L "$link" ]; then
    links=$((links + 1))
    [ "$(readlink "$link")" = "$HOME" ] ||
      fail "the copy's $(basename "$link") links to $(readlink "$link"), not to \$HOME $HOME"
  fi
done
[ $links -gt 0 ] || fail "the copy has no folder linked to \$HOME"

: >"$template/drive_c/template-marker"
run "reg add" reg add "$key" /v x /d y /f
value_kept "while its server runs"
not_copied_over "while its server runs"

# With the server stopped the value is only in the prefix's user.reg, which a copy would replace.
timeout 60 "$wine_stop" "$prefix" || fail "the prefix's Wine server did not stop"
value_kept "once its server had stopped"
not_copied_over "once its server had stopped"

# The prefix as Wine leaves one it has just made: its folders there, its server up, and no
# system.reg until the server writes it, some 15 s later.
rm "$prefix/system.reg"
run "a builtin program in a prefix without system.reg yet" cmd /c echo again
not_copied_over "while Wine had not yet written its system.reg"

# A copy cut short, as by a full disk: a file size limit that the template's registry does not fit
# in (512 KiB; system.reg has some 1.7 MB), which kills cp with SIGXFSZ as in a user's shell. A
# prefix left holding part of the template would never get the rest: Wine would make it up itself.
# The clean-up empties the caller's folder and keeps it, also where the prefix is a link to it.
# case|the prefix given (folder: a folder; link: a link to one)
while IFS='|' read -r case kind; do
  cut=$work/cut-$kind
  folder=$cut
  if [ "$kind" = link ]; then
    folder=$work/cut-target
    mkdir "$folder"
    ln -s "$folder" "$cut"
  else
    mkdir "$cut"
  fi
  cut_status=0
  (ulimit -c 0; ulimit -f 1024; exec timeout 120 "$wine_run" "$cut" cmd /c echo started) </dev/null \
    >"$work/out" 2>"$work/err" || cut_status=$?
  [ "$cut_status" -ne 0 ] || fail "$case: wine-run.sh succeeded with the template's copy cut short"
  if [ "$kind" = link ]; then
    [ -L "$cut" ] && [ "$(readlink "$cut")" = "$folder" ] ||
      fail "$case: the copy cut short (exit status $cut_status) did not keep the link $cut to $folder"
  fi
  [ -d "$folder" ] || fail "$case: the copy cut short (exit status $cut_status) took away the folder $folder"
  [ -z "$(ls -A "$folder")" ] ||
    fail "$case: the copy cut short (exit status $cut_status) left in the prefix: $(ls -A "$folder" | head -5 | tr '\n' ' ')"
  cut_status=0
  timeout 120 "$wine_run" "$cut" cmd /c echo started </dev/null >"$work/out" 2>"$work/err" || cut_status=$?
  [ "$cut_status" -eq 0 ] && [ "$(tr -d '\r' <"$work/out")" = started ] ||
    fail "$case: after a copy cut short, cmd in the prefix: exit status $cut_status ($(head -c 300 "$work/out" "$work/err"))"
  [ -e "$folder/drive_c/template-marker" ] || fail "$case: after a copy cut short, the next call did not copy the template"
done <<EOF
a folder|folder
a link to a folder|link
EOF

# Stopped while its program runs, as the suite's stop sends SIGTERM to every process: wine-run.sh
# ends with the program and takes away the folder it kept the program's output in. The program
# waits for a line on a pipe whose writer, this shell, never writes one.
mkdir "$work/tmp"
mkfifo "$work/never"
exec 3<>"$work/never"
TMPDIR="$work/tmp" setsid "$wine_run" "$prefix" cmd /c "set /p x=" <"$work/never" >"$work/out" 2>"$work/err" &
stopped=$!
ticks=0
while ! ls -A "$work/tmp" | grep -q '^wine-run\.' && [ $ticks -lt 300 ]; do ticks=$((ticks + 1)); sleep 0.1; done
# The program under way, not only wine-run.sh.
sleep 2
kill -TERM "-$stopped" 2>/dev/null || fail "wine-run.sh ended before its program had run"
ticks=0
while kill -0 "$stopped" 2>/dev/null && [ $ticks -lt 300 ]; do ticks=$((ticks + 1)); sleep 0.1; done
kill -0 "$stopped" 2>/dev/null && { kill -KILL "-$stopped" 2>/dev/null; fail "wine-run.sh did not end within 30 s of SIGTERM"; }
stopped_status=0
wait "$stopped" || stopped_status=$?
exec 3>&-
[ "$stopped_status" -eq 143 ] || fail "wine-run.sh stopped by SIGTERM: exit status $stopped_status, not 143"
# Wine's server for the prefix keeps a folder there until it ends; wine-run.sh's own must be gone.
left=$(ls -A "$work/tmp" | grep '^wine-run\.' || true)
[ -z "$left" ] || fail "wine-run.sh stopped by SIGTERM left in TMPDIR: $left"

echo "wine_template_test: a new prefix is made from the template, a copy cut short leaves it empty for the next, and a prefix there already never is"
