#!/bin/sh
# A read-only config.cfg must be left alone, byte for byte, and get no switched-on message, while
# the other game's writable file in the same run is switched on. Root writes read-only files
# anyway, so the tool runs under Wine as an unprivileged user, in a prefix of that user's own.
# With --twice, two such runs at once, which must each pass, each as a user of its own (one of them
# with a TMPDIR that user cannot pass through), and one that finds its uid taken by a user.
# Usage: readonly_unprivileged_test.sh [--twice] FLIGHTMODE_EXE
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

if [ "${1:-}" = --twice ]; then
  [ $# -eq 2 ] || fail "usage: $0 [--twice] FLIGHTMODE_EXE"
  both=$(wine_scratch_folder readonly-twice)
  trap 'rm -rf "$both"' EXIT
  trap 'exit 1' HUP INT TERM
  # The second's TMPDIR is one the user cannot pass through (a home folder's, say): it goes to /tmp.
  mkdir -m 700 "$both/closed"
  sh "$0" "$2" >"$both/1" 2>&1 &
  first=$!
  TMPDIR=$both/closed sh "$0" "$2" >"$both/2" 2>&1 &
  second=$!
  failed=""
  wait "$first" || failed="$failed first"
  wait "$second" || failed="$failed second"
  [ -z "$failed" ] || { cat "$both/1" "$both/2" >&2; fail "two runs at once: the$failed failed"; }
  users=$(sed -n 's/^user: uid //p' "$both/1" "$both/2" | sort -u | wc -l)
  [ "$users" -eq 2 ] || { cat "$both/1" "$both/2" >&2; fail "two runs at once shared a user"; }
  # A uid that a user of the machine has is never taken: here getent (a stand-in that answers as the
  # real one does for a user it knows) says every uid is someone's.
  mkdir "$both/taken"
  printf '%s\n' '#!/bin/sh' 'echo "someone:x:$2:$2::/home/someone:/bin/sh"' >"$both/taken/getent"
  chmod +x "$both/taken/getent"
  taken=0
  PATH=$both/taken:$PATH sh "$0" "$2" >"$both/3" 2>&1 || taken=$?
  [ "$taken" -ne 0 ] && grep -q "^FAIL: uid [0-9]* is taken on this machine" "$both/3" ||
    { cat "$both/3" >&2; fail "a uid a user has was taken for the test (exit status $taken)"; }
  echo "PASS: two runs at once, each as a user of its own, one through /tmp; never a uid a user has"
  exit 0
fi
[ $# -eq 1 ] || fail "usage: $0 [--twice] FLIGHTMODE_EXE"
# Running a program as another user takes root: as another user, sudo gives it.
as_root=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
    fail "needs root, or sudo without a password prompt, to run a program as another user"
  as_root="sudo -n"
fi
umask 022
# The user is a uid and nothing more: no name in /etc/passwd, so nothing is added to the machine
# that a killed run could leave there (Wine needs no name). Runs side by side never share it: it is
# made from the scratch folder's inode number, which no other folder of that file system has while
# this one is there. The user must be able to pass through the folder.
pick_user() {
  work=$(wine_scratch_folder readonly)
  chmod 755 "$work"
  uid=$((1000000000 + $(stat -c %i "$work") % 1000000000))
}
# Runs a command as the user, in an environment of the test's own.
as_user() {
  $as_root setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH="$PATH" HOME="$mine/home" \
    TMPDIR="$mine/tmp" USER=flightmode-readonly LANG=C.UTF-8 WINEDEBUG=-all "$@"
}
pick_user
if ! $as_root setpriv --reuid="$uid" --regid="$uid" --clear-groups test -x "$work/."; then
  # TMPDIR is behind a folder the user may not enter (in a home folder): /tmp then.
  rm -rf "$work"
  TMPDIR=/tmp pick_user
fi
# What the user works in; the test's own files stay beside it, writable by whoever runs this.
mine=$work/user
cleanup() {
  if [ -d "$mine/prefix" ]; then as_user env WINEPREFIX="$mine/prefix" wineserver -k 2>/dev/null || true; fi
  # Killed Wine processes take a moment to go; their files go after them.
  $as_root pkill -KILL -U "$uid" 2>/dev/null || true
  tries=0
  while pgrep -U "$uid" >/dev/null && [ $tries -lt 50 ]; do
    tries=$((tries + 1))
    sleep 0.2
  done
  $as_root rm -rf "$work" || echo "warning: could not remove $work" >&2
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
if getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || pgrep -U "$uid" >/dev/null; then
  fail "uid $uid is taken on this machine: a user or a group has it, or a process runs as it"
fi
echo "user: uid $uid"

# The user may not be able to reach the build tree (a checkout under /root): it gets copies.
mkdir "$mine"
cp "$1" "$mine/flightmode.exe"
cp "$wine_run" "$mine/wine-run.sh"
documents=$mine/documents
locked=$documents/Euro\ Truck\ Simulator\ 2/config.cfg
writable=$documents/American\ Truck\ Simulator/config.cfg
mkdir -p "$mine/home" "$mine/tmp" "$(dirname "$locked")" "$(dirname "$writable")"
printf 'uset g_developer "0"\r\nuset g_console "0"\r\n' >"$locked"
printf 'uset g_developer "0"\r\nuset g_console "0"\r\n' >"$writable"
cp "$locked" "$work/locked.before"
$as_root chown -R "$uid:$uid" "$mine"
$as_root chmod 444 "$locked"
if as_user sh -c ': >>"$1"' sh "$locked" 2>/dev/null; then
  fail "uid $uid can write the read-only file: the test would prove nothing"
fi

user_wine() {
  as_user "$mine/wine-run.sh" "$mine/prefix" "$@" </dev/null
}
# Also creates the prefix, which takes a while the first time.
user_wine reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d "$(windows_path "$documents")" /f \
  >/dev/null 2>&1 || fail "cannot set Personal in the user's prefix"
user_wine reg query "$shell_folders" /v Personal 2>/dev/null | tr -d '\r' |
  grep -qF "REG_EXPAND_SZ    $(windows_path "$documents")" || fail "Personal did not take the test's folder"

status=0
user_wine "$mine/flightmode.exe" >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 0 ] || { cat "$work/err" >&2; fail "flightmode.exe exited with status $status"; }

tool_output "$work/out.expected" 美卡飞行模式已启用！
expect_same_bytes "$work/out.expected" "$work/out" "unexpected output: want no message for the read-only ETS2 file and ATS switched on"
expect_same_bytes "$work/locked.before" "$locked" "the read-only config.cfg was changed"
printf 'uset g_developer "1"\nuset g_console "1"' >"$work/writable.expected"
expect_same_bytes "$work/writable.expected" "$writable" "the writable config.cfg was not rewritten as expected"
echo "PASS: read-only config.cfg left alone, writable one switched on"
