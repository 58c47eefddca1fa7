#!/bin/sh
# The switched-on message is a promise that the edit is on the disk: under Wine's relay trace,
# the tool must call FlushFileBuffers on config.cfg's handle, and have it succeed, after its last
# WriteFile or SetEndOfFile there and before it writes the message. Only the real calls show
# this: a table of calls in a test can be flushed while the platform layer never is.
# Usage: flush_trace_test.sh FLIGHTMODE_EXE WINEPREFIX
set -eu
. "$(dirname "$0")/wine_test_lib.sh"

[ $# -eq 2 ] || fail "usage: $0 FLIGHTMODE_EXE WINEPREFIX"
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all

work=$(wine_scratch_folder flush-trace)
cleanup() {
  personal_restore "$prefix" "$work/personal.reg" || echo "warning: Personal in $prefix was not restored" >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

cp "$1" "$work/flightmode.exe"
point_at_ets2_documents "$prefix"
printf 'uset g_developer "0"\r\nuset g_console "0"\r\nuset g_lang "zh_cn"\r\n' >"$config"
printf 'uset g_developer "1"\nuset g_console "1"\nuset g_lang "zh_cn"' >"$work/config.expected"
tool_output "$work/out.expected" 欧卡2飞行模式已启用！ 未检测到美卡配置文件！

# The relay trace of every process of the run goes to the unix stderr; only the calls that
# matter are kept, so the file stays small. +pid tells the tool's lines from reg.exe's.
calls='KERNEL32\.(CreateFileW|GetStdHandle|WriteFile|WriteConsoleW|SetEndOfFile|FlushFileBuffers|CloseHandle)\('
{
  FLIGHTMODE_WINEDEBUG=+pid,+relay "$wine_run" "$prefix" "$work/flightmode.exe" </dev/null 2>&1 >"$work/out" ||
    echo "exit status $?" >"$work/failed"
} | grep -E "^[0-9a-f]+:[0-9a-f]+:(Call|Ret)  ?$calls" >"$work/trace" || true
[ ! -f "$work/failed" ] || fail "flightmode.exe failed: $(cat "$work/failed")"
expect_same_bytes "$work/out.expected" "$work/out" "unexpected output"
expect_same_bytes "$work/config.expected" "$config" "config.cfg was not rewritten as expected"

# From the read-write open of config.cfg to the tool's first write to its stdout after it.
awk -v config='Euro Truck Simulator 2\\\\config.cfg"' '
  function firstArgument(line) { line = substr(line, index(line, "(") + 1); return substr(line, 1, match(line, /[,)]/) - 1) }
  function retval(line) { line = substr(line, index(line, "retval=") + 7); return substr(line, 1, index(line " ", " ") - 1) }
  { pid = substr($0, 1, index($0, ":") - 1) }
  /Call KERNEL32\.GetStdHandle\(fffffff5\)/ { asking[pid] = 1; next }
  /Ret  KERNEL32\.GetStdHandle\(\)/ && asking[pid] { output[pid] = retval($0); asking[pid] = 0; next }
  tool == "" && /Call KERNEL32\.CreateFileW\(/ && index($0, config ",c0000000,") { tool = pid; opening = 1; next }
  pid != tool { next }
  opening && /Ret  KERNEL32\.CreateFileW\(\)/ { handle = retval($0); opening = 0; next }
  /Call KERNEL32\.(WriteFile|WriteConsoleW)\(/ && firstArgument($0) == output[tool] { told = $0; exit }
  handle == "" { next }
  /Call KERNEL32\.(WriteFile|SetEndOfFile)\(/ && firstArgument($0) == handle { change = $0; flushed = 0; next }
  /Call KERNEL32\.FlushFileBuffers\(/ && firstArgument($0) == handle { flushing = 1; next }
  /Ret  KERNEL32\.FlushFileBuffers\(\)/ && flushing { flushed = retval($0) != "00000000"; flushing = 0; next }
  /Call KERNEL32\.CloseHandle\(/ && firstArgument($0) == handle { handle = "" }
  END {
    if (tool == "") { print "no read-write CreateFileW of config.cfg in the trace"; exit 1 }
    if (told == "") { print "no write to stdout after config.cfg was opened"; exit 1 }
    if (change == "") { print "nothing was written to config.cfg before the message"; exit 1 }
    if (!flushed) {
      print "no successful FlushFileBuffers of config.cfg after its last change and before the message:"
      print "  " change; print "  ..."; print "  " told
      exit 1
    }
  }' "$work/trace" >"$work/verdict" || fail "$(cat "$work/verdict")"
echo "PASS: config.cfg flushed after its last change and before the switched-on message"
