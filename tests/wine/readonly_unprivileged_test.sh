#!/bin/sh
# A read-only config.cfg must be left alone, byte for byte, and get no switched-on message, while
# the other game's writable file in the same run is switched on. Root writes read-only files
# anyway, so the tool runs under Wine as an unprivileged user, in a prefix of that user's own.
# Usage: readonly_unprivileged_test.sh FLIGHTMODE_EXE
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

[ $# -eq 1 ] || fail "usage: $0 FLIGHTMODE_EXE"
# Creating a user and switching to it takes root: as another user, sudo gives it.
as_root=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
    fail "needs root, or sudo without a password prompt, to create an unprivileged user"
  as_root="sudo -n"
fi
umask 022
work=$(mktemp -d /tmp/flightmode-readonly.XXXXXX)
chmod 755 "$work"
# A user of this run's own, removed at the end: runs side by side never share or remove
# each other's user, and none is left on the machine. It is named after the scratch folder, which
# no other run has while this one's is there; a pid is not, as each suite's pids start at 1.
user=flightmode-ro-${work##*.}
# What the user works in; the test's own files stay beside it, writable by whoever runs this.
mine=$work/user
made_user=""
# Runs a command as the user, in an environment of the test's own.
as_user() {
  $as_root runuser -u "$user" -- env -i PATH="$PATH" HOME="$mine/home" LANG=C.UTF-8 WINEDEBUG=-all "$@"
}
cleanup() {
  if [ -n "$made_user" ]; then
    if [ -d "$mine/prefix" ]; then as_user env WINEPREFIX="$mine/prefix" wineserver -k 2>/dev/null || true; fi
    # Killed Wine processes take a moment to go; the user and its files go after them.
    $as_root pkill -KILL -u "$user" 2>/dev/null || true
    tries=0
    while pgrep -u "$user" >/dev/null && [ $tries -lt 50 ]; do
      tries=$((tries + 1))
      sleep 0.2
    done
    $as_root userdel "$user" 2>/dev/null || echo "warning: could not remove the user $user" >&2
  fi
  $as_root rm -rf "$work" || echo "warning: could not remove $work" >&2
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

$as_root useradd --system --user-group --no-create-home --home-dir /nonexistent \
  --shell /usr/sbin/nologin "$user" || fail "cannot create the user $user"
made_user=yes
[ "$(id -u "$user")" -ne 0 ] || fail "$user is root"

# The user may not be able to reach the build tree (a checkout under /root): it gets copies.
mkdir "$mine"
cp "$1" "$mine/flightmode.exe"
cp "$wine_run" "$mine/wine-run.sh"
documents=$mine/documents
locked=$documents/Euro\ Truck\ Simulator\ 2/config.cfg
writable=$documents/American\ Truck\ Simulator/config.cfg
mkdir -p "$mine/home" "$(dirname "$locked")" "$(dirname "$writable")"
printf 'uset g_developer "0"\r\nuset g_console "0"\r\n' >"$locked"
printf 'uset g_developer "0"\r\nuset g_console "0"\r\n' >"$writable"
cp "$locked" "$work/locked.before"
$as_root chown -R "$user:$user" "$mine"
$as_root chmod 444 "$locked"
if as_user sh -c ': >>"$1"' sh "$locked" 2>/dev/null; then
  fail "$user can write the read-only file: the test would prove nothing"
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
