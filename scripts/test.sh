#!/bin/sh
# The whole test suite: the native builds, the fuzzers, the macOS build (compiled, not run), the
# Windows .exe under Wine and the release ZIP. Every stage runs even after another has failed;
# each prints its name and how long it took, and the run ends with a table of them. Exit status 1
# when any stage failed.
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

stage native preset_suite native
# The same suite under AddressSanitizer and UBSan, then built by clang with warnings as errors.
stage asan preset_suite asan
stage clang preset_suite clang
# libFuzzer: about a minute per target from the seed corpus; a finding fails (inputs in build/fuzz/findings/).
stage fuzz fuzz/run.sh 60
# The tool and the tests cross-built for both kinds of Mac and checked; nothing here runs them.
stage macos tests/macos/cross_build_test.sh
# The Windows tests stop their Wine server themselves when they end (see tests/CMakeLists.txt).
# No failure gets a second run: a Windows fault whose cause is not known fails the stage.
stage windows preset_suite windows
# The player's downloads: builds the release ZIP and .tar.gz in this clean clone and checks what is
# in them, then runs the .exe under Wine and the Linux program under a scratch $HOME.
stage "release check" tests/release/check_release.sh
# A failed release run leaves nothing with the release's name; uncommitted work never gets it; what
# the release check says of a local build, another commit's release and an incomplete one.
stage "release outputs" tests/release/release_outputs_test.sh
# Two release builds of both downloads (other folder, user, umask, clock) give the same bytes; signing works.
stage reproducible tests/release/reproducible_test.sh
stage signing tests/release/signing_test.sh
# The benchmark never writes through a link planted where its scratch folder could go.
stage "bench scratch" tests/bench_scratch_test.sh

echo "==== test.sh: stages"
printf '%s' "$report"
if [ -n "$failed" ]; then
  echo "==== test.sh: FAILED: ${failed#, }" >&2
  exit 1
fi
echo "==== test.sh: all stages passed"
