#!/bin/sh
# Documents in a folder whose name is not ASCII, on a system of another language: Wine's reg.exe
# then writes the folder to the tool's pipe in its console's code page, not UTF-8, and the tool
# must read it in that page.
# - zh_CN (GBK, code page 936): 我的文档, whose GBK bytes are not UTF-8, and 学习, whose GBK bytes
#   (D1 A7 CF B0) happen to be valid UTF-8 too, so only the code page can tell how to read them.
# - fr_FR (OEM code page 850, ANSI 1252): "Mes documents é". Without a console the tool starts
#   reg.exe on a new console, which writes é in the OEM page (82); read in the ANSI page it would
#   be "‚" and the folder would not be found.
# MODE "pipe" runs the tool without a console; "terminal" runs it in a terminal after chcp to
# the locale's OEM page, where a player's double-click lands.
# Runs in a prefix of its own: Wine started in another locale rewrites the prefix's locale settings.
# Usage: registry_codepage_test.sh FLIGHTMODE_EXE WINEPREFIX zh_CN|fr_FR pipe|terminal
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

[ $# -eq 4 ] || fail "usage: $0 FLIGHTMODE_EXE WINEPREFIX zh_CN|fr_FR pipe|terminal"
prefix=$2 lang=$3 mode=$4
case $mode in pipe|terminal) ;; *) fail "unknown mode $mode" ;; esac
# Each name, its bytes in the locale's OEM page (octal escapes for printf) and whether those
# bytes also read as UTF-8; '|' between them.
case $lang in
  zh_CN) charset=GBK oem=936
    names='我的文档|\316\322\265\304\316\304\265\265|no
学习|\321\247\317\260|yes' ;;
  fr_FR) charset=CP850 oem=850
    names='Mes documents é|Mes documents \202|no' ;;
  *) fail "unknown locale $lang" ;;
esac
locale -a | grep -qix "$lang\\.utf-\\{0,1\\}8" ||
  fail "the $lang.UTF-8 locale is missing (scripts/setup.sh generates it)"
command -v tmux >/dev/null || fail "tmux is not installed (scripts/setup.sh installs it)"
export LANG=$lang.UTF-8 LC_ALL=$lang.UTF-8 WINEDEBUG=-all WINEPREFIX="$prefix"

# A fixed folder name: the tool's path passes through cmd, which must not see spaces.
work=$(wine_scratch_folder codepage)
socket=$work/tmux.socket
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  personal_restore "$prefix" "$work/personal.reg" || echo "warning: Personal in $prefix was not restored" >&2
  # Nothing else uses this prefix: its server need not outlive the test.
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

cp "$1" "$work/flightmode.exe"
printf 'r_mode "3"\r\nuset g_developer "0"\r\n' >"$work/config.input"
printf 'r_mode "3"\nuset g_developer "1"\nuset g_console "1"' >"$work/config.expected"
tool_output "$work/out.expected" 欧卡2飞行模式已启用！ 未检测到美卡配置文件！

printf '%s\n' "$names" >"$work/names"
while IFS='|' read -r name bytes utf8_too; do
  documents=$work/$name
  config=$documents/Euro\ Truck\ Simulator\ 2/config.cfg
  mkdir -p "$(dirname "$config")"
  rm -f "$work/personal.reg" "$work/personal.reg.none"
  personal_point_at "$prefix" "$documents" "$work/personal.reg" "$charset"

  # The case must be what it claims, or the test would pass without the tool's decoding.
  "$wine_run" "$prefix" reg query "$shell_folders" /v Personal </dev/null >"$work/query" 2>/dev/null
  printf "$bytes" >"$work/oem-name"
  grep -qF -f "$work/oem-name" "$work/query" || {
    od -c "$work/query" >&2
    fail "reg.exe did not write the folder name $name in $charset"
  }
  if iconv -f UTF-8 -t UTF-8 "$work/query" >/dev/null 2>&1; then is_utf8=yes; else is_utf8=no; fi
  [ "$is_utf8" = "$utf8_too" ] || fail "reg.exe's output for $name: valid UTF-8 is $is_utf8, not $utf8_too"

  cp "$work/config.input" "$config"
  if [ "$mode" = pipe ]; then
    what="$name, no console"
    status=0
    "$wine_run" "$prefix" "$work/flightmode.exe" </dev/null >"$work/out" 2>"$work/err" || status=$?
    [ $status -eq 0 ] || { cat "$work/err" >&2; fail "$what: flightmode.exe exited with status $status"; }
    expect_same_bytes "$work/out.expected" "$work/out" "$what: the Documents folder was not found through reg.exe's $charset output"
  else
    what="$name, terminal on code page $oem"
    start_in_terminal "$oem" "$work/flightmode.exe"
    wait_for_line '进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）' "$what"
    grep -qxF 欧卡2飞行模式已启用！ "$work/screen" || { cat "$work/screen" >&2; fail "$what: ETS2 was not switched on"; }
    press_enter "$what"
    wait_for_status "$what"
  fi
  expect_same_bytes "$work/config.expected" "$config" "$what: config.cfg not rewritten as expected"

  personal_restore "$prefix" "$work/personal.reg"
done <"$work/names"
echo "PASS: Documents found through reg.exe's $charset output ($mode)"
