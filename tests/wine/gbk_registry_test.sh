#!/bin/sh
# Documents in a folder with a Chinese name on a Chinese system: Wine's reg.exe then writes the
# folder to the tool's pipe in GBK, not UTF-8, and the tool must decode it to find the games.
# Runs in a prefix of its own: Wine started in another locale rewrites the prefix's locale settings.
# Usage: gbk_registry_test.sh FLIGHTMODE_EXE WINEPREFIX
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

[ $# -eq 2 ] || fail "usage: $0 FLIGHTMODE_EXE WINEPREFIX"
tool=$1 prefix=$2
locale -a | grep -qix 'zh_CN\.utf-\{0,1\}8' ||
  fail "the zh_CN.UTF-8 locale is missing (scripts/setup.sh generates it)"
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 WINEDEBUG=-all

work=$(mktemp -d /tmp/flightmode-gbk.XXXXXX)
cleanup() {
  personal_restore "$prefix" "$work/personal.reg" || echo "warning: Personal in $prefix was not restored" >&2
  # Nothing else uses this prefix: its server need not outlive the test.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

documents=$work/我的文档
config=$documents/Euro\ Truck\ Simulator\ 2/config.cfg
mkdir -p "$(dirname "$config")"
printf 'r_mode "3"\r\nuset g_developer "0"\r\n' >"$config"
personal_point_at "$prefix" "$documents" "$work/personal.reg" GBK

# Without GBK on the pipe this test would pass without the tool's decoding: make sure it is there.
"$wine_run" "$prefix" reg query "$shell_folders" /v Personal </dev/null >"$work/query" 2>/dev/null
if iconv -f UTF-8 -t UTF-8 "$work/query" >/dev/null 2>&1; then
  cat "$work/query" >&2
  fail "reg.exe wrote valid UTF-8 in the zh_CN locale; the GBK decoding would go untested"
fi
printf '\316\322\265\304\316\304\265\265' >"$work/gbk-name"
grep -qF -f "$work/gbk-name" "$work/query" || {
  od -c "$work/query" >&2
  fail "reg.exe did not write the folder name 我的文档 in GBK"
}

status=0
"$wine_run" "$prefix" "$tool" </dev/null >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 0 ] || { cat "$work/err" >&2; fail "flightmode.exe exited with status $status"; }
printf '%s' '请关闭游戏后运行本工具
@quillmoth

欧卡2飞行模式已启用！
未检测到美卡配置文件！

用法：
进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）
' >"$work/out.expected"
expect_same_bytes "$work/out.expected" "$work/out" "unexpected output: the Documents folder was not found through the GBK registry output"
printf 'r_mode "3"\nuset g_developer "1"\nuset g_console "1"' >"$work/config.expected"
expect_same_bytes "$work/config.expected" "$config" "config.cfg not rewritten as expected"
echo "PASS: Documents found through reg.exe's GBK output"
