#!/bin/sh
# The tool's Chinese text must reach a terminal intact whatever code page the console is set to.
# Under Wine in a tmux pseudo-terminal, cmd sets a non-UTF-8 code page (chcp) and starts the tool;
# the screen must show the banner and the per-game messages, and Enter must end the tool.
# A control program that writes the same UTF-8 as plain bytes must come out garbled there, which
# shows that the screen check can tell console output from byte output.
# Usage: console_codepage_test.sh FLIGHTMODE_EXE BYTE_WRITER_EXE WINEPREFIX
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

[ $# -eq 3 ] || fail "usage: $0 FLIGHTMODE_EXE BYTE_WRITER_EXE WINEPREFIX"
prefix=$3
command -v tmux >/dev/null || fail "tmux is not installed (scripts/setup.sh installs it)"
# Wine converts console output to the terminal's charset, taken from the unix locale.
locale -a | grep -qix 'c\.utf-\{0,1\}8' || fail "the C.UTF-8 locale is missing"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX="$prefix"

# A fixed folder name: the programs' paths pass through cmd, which must not see spaces.
work=$(wine_scratch_folder console)
socket=$work/tmux.socket
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  personal_restore "$prefix" "$work/personal.reg" || echo "warning: Personal in $prefix was not restored" >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

cp "$1" "$work/flightmode.exe"
cp "$2" "$work/byte_writer.exe"
point_at_ets2_documents "$prefix"

printf 'uset g_developer "0"\r\nuset g_console "0"\r\n' >"$work/config.input"
printf 'uset g_developer "1"\nuset g_console "1"' >"$work/config.expected"

output_ended() { screen && grep -q ':end$' "$work/screen"; }

for codepage in 936 437; do
  what="flightmode.exe, code page $codepage"
  cp "$work/config.input" "$config"
  start_in_terminal "$codepage" "$work/flightmode.exe"
  # The last line of the usage text: everything before it is on the screen too.
  wait_for_line '进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）' "$what"
  for line in 请关闭游戏后运行本工具 @quillmoth 欧卡2飞行模式已启用！ 未检测到美卡配置文件！ 用法：; do
    grep -qxF "$line" "$work/screen" || { cat "$work/screen" >&2; fail "$what: no line \"$line\" on the screen"; }
  done
  expect_same_bytes "$work/config.expected" "$config" "$what: config.cfg not rewritten as expected"
  sleep 1
  [ ! -f "$work/status" ] || fail "$what: the tool ended without waiting for Enter"
  press_enter "$what"
  wait_for_status "$what"

  what="control writing bytes, code page $codepage"
  start_in_terminal "$codepage" "$work/byte_writer.exe"
  wait_for_status "$what"
  wait_until "$what" "its output never reached the screen" "may end" output_ended
  if grep -qF 请关闭游戏后运行本工具 "$work/screen"; then
    cat "$work/screen" >&2
    fail "$what: plain UTF-8 bytes came out intact, so this terminal cannot tell them from console output"
  fi
done
echo "PASS: Chinese text intact on code pages 936 and 437; plain bytes garbled there"
