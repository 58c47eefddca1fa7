#!/bin/sh
# The whole test suite: the native builds, the fuzzers, the Windows .exe under Wine and the
# release ZIP. Every stage runs even after another has failed; each prints its name and how long
# it took, and the run ends with a table of them. Exit status 1 when any stage failed.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
export WINEDEBUG=-all

report=""
failed=""

# stage NAME COMMAND [ARGS...]: runs one stage of the suite and notes its outcome and time.
stage() {
  stage_name=$1
  shift
  echo "==== test.sh: stage $stage_name"
  stage_start=$(date +%s)
  stage_status=0
  "$@" || stage_status=$?
  stage_took=$(($(date +%s) - stage_start))
  if [ $stage_status -eq 0 ]; then
    stage_outcome=passed
  else
    stage_outcome="FAILED (exit status $stage_status)"
    failed="$failed, $stage_name"
  fi
  echo "==== test.sh: stage $stage_name $stage_outcome in ${stage_took}s"
  report="$report$(printf '%-16s %-28s %5ss' "$stage_name" "$stage_outcome" "$stage_took")
"
}

# Configures, builds and tests one preset. The stage runs in an `||` list, where set -e is off.
preset_suite() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1"
}

# Wine's own faults, seen now and then with nothing of ours at fault (docs/testing.md). A failed
# Windows test whose output carries one of these gets one more run, announced loudly so that a
# rising rate is seen; any other failure fails the stage at once.
wine_fault_1='wine client error:[0-9a-f]*: write: Bad file descriptor'
wine_fault_2='cannot start [^ ]*flightmode\.exe: Windows error 1359'

# Prints the output that ctest logged for one test of the last run.
logged_output() { # build_dir test_name
  awk -v t="$2" '
    /^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, "Test: ") + 6) == t { on = 1 }
    on { print }
    on && index($0, "\"" t "\" end time:") == 1 { exit }
  ' "$1/Testing/Temporary/LastTest.log"
}

windows_tests() {
  ctest --preset windows && return 0
  build=build/windows
  [ -f "$build/Testing/Temporary/LastTestsFailed.log" ] || return 1
  again=""
  for test_name in $(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log"); do
    fault=$(logged_output "$build" "$test_name" | grep -oE -e "$wine_fault_1" -e "$wine_fault_2" | head -n 1)
    if [ -z "$fault" ]; then
      echo "test.sh: $test_name failed without a known Wine fault in its output: no second run" >&2
      return 1
    fi
    printf '!!!! test.sh: WINE FAULT in %s: "%s"; it gets one more run (docs/testing.md) !!!!\n' \
      "$test_name" "$fault" >&2
    again="$again|$(printf '%s' "$test_name" | sed 's/[][\.^$*+?(){}|]/\\&/g')"
  done
  ctest --preset windows -R "^(${again#|})\$"
}

# The Windows tests stop their Wine server themselves when they end (see tests/CMakeLists.txt).
windows_suite() {
  cmake --preset windows && cmake --build --preset windows && windows_tests
}

stage native preset_suite native
# The same suite under AddressSanitizer and UBSan, then built by clang with warnings as errors.
stage asan preset_suite asan
stage clang preset_suite clang
# libFuzzer: about a minute per target from the seed corpus; a finding fails (inputs in build/fuzz/findings/).
stage fuzz fuzz/run.sh 60
stage windows windows_suite
# The player's download: builds the release ZIP and checks what is in it, then runs it under Wine.
stage "release check" tests/release/check_release.sh
# Two release builds (other folder, user, umask, clock) give the same bytes; signing works.
stage reproducible tests/release/reproducible_test.sh
stage signing tests/release/signing_test.sh

echo "==== test.sh: stages"
printf '%s' "$report"
if [ -n "$failed" ]; then
  echo "==== test.sh: FAILED: ${failed#, }" >&2
  exit 1
fi
echo "==== test.sh: all stages passed"
