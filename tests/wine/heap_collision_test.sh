#!/bin/sh
# A Wine process whose heap the kernel placed on the page where Wine maps its shared user data
# dies at start. Left to chance that happens about once in 8,000 starts; when it hits the tool's
# start of reg.exe, the tool reports both games' files missing. heap_collision.cpp makes the draw
# certain for a process whose heap was placed at random. Every Wine process that wine-run.sh
# starts must have its heap where randomization would not put it.
# Usage: heap_collision_test.sh FLIGHTMODE_EXE WINEPREFIX
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

[ $# -eq 2 ] || fail "usage: $0 FLIGHTMODE_EXE WINEPREFIX"
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all

work=$(wine_scratch_folder heap)
cleanup() {
  personal_restore "$prefix" "$work/personal.reg" || echo "warning: Personal in $prefix was not restored" >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

${CXX:-c++} -std=c++20 -Wall -Wextra -Werror -O2 -shared -fPIC \
  -o "$work/heap_collision.so" "$(dirname "$0")/heap_collision.cpp" || fail "cannot build heap_collision.so"
cp "$1" "$work/flightmode.exe"
point_at_ets2_documents "$prefix"
printf 'uset g_developer "0"\n' >"$work/config.input"
printf 'uset g_developer "1"\nuset g_console "1"' >"$work/config.expected"
tool_output "$work/out.expected" 欧卡2飞行模式已启用！ 未检测到美卡配置文件！
tool_output "$work/out.fault" 未检测到欧卡2配置文件！ 未检测到美卡配置文件！

# The shim must see a randomized heap, or the last check proves nothing: such a process never
# gets to run.
marker=heap-collision-$$
if HEAP_COLLISION_ONLY=$marker LD_PRELOAD="$work/heap_collision.so" wine cmd /c echo "$marker" \
  </dev/null >"$work/out.randomized" 2>/dev/null || grep -q "$marker" "$work/out.randomized"; then
  fail "a Wine process with a randomized heap started although the shim took the shared user data page"
fi

# What the fault does to the tool when it hits reg.exe: never run, both games missing, the file
# untouched.
cp "$work/config.input" "$config"
HEAP_COLLISION_ONLY=reg.exe HEAP_COLLISION_ALWAYS=1 LD_PRELOAD="$work/heap_collision.so" \
  setarch -R wine "$work/flightmode.exe" </dev/null >"$work/out.collided" 2>"$work/err" ||
  { cat "$work/err" >&2; fail "flightmode.exe failed"; }
expect_same_bytes "$work/out.fault" "$work/out.collided" \
  "with its heap on the shared user data page, reg.exe still started: this no longer shows the fault"
expect_same_bytes "$work/config.input" "$config" "the game's file changed although reg.exe never ran"

# Through wine-run.sh no heap is randomized, so no start fails.
cp "$work/config.input" "$config"
HEAP_COLLISION_ONLY=reg.exe LD_PRELOAD="$work/heap_collision.so" \
  "$wine_run" "$prefix" "$work/flightmode.exe" </dev/null >"$work/out" 2>"$work/err" ||
  { cat "$work/err" >&2; fail "flightmode.exe failed under wine-run.sh"; }
expect_same_bytes "$work/out.expected" "$work/out" "under wine-run.sh a Wine process still gets a randomized heap"
expect_same_bytes "$work/config.expected" "$config" "under wine-run.sh config.cfg was not rewritten"
echo "PASS: a heap on the shared user data page breaks reg.exe's start; wine-run.sh's processes never get one"
