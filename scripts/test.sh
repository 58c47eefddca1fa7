#!/bin/sh
# The whole test suite: the native builds, the fuzzers, the macOS build (compiled, not run), the
# Windows .exe under Wine and the release downloads. Every stage runs even after another has
# failed, and none runs twice. The stages run in three lanes side by side, each lane's stages one
# after another, then the fuzzers alone (docs/testing.md, "The run"); a stage's output is kept
# aside and printed whole, with its name, outcome and time, when it ends, and the run ends with a
# table of the stages.
# Exit status 1 when any stage failed.
set -eu
cd "$(dirname "$0")/.."
export WINEDEBUG=-all

# stage NAME COMMAND [ARGS...]: runs one stage of the suite, then prints its output, outcome and
# time in one block, which no other lane's output comes between, and adds its line to the table.
stage() {
  stage_name=$1
  shift
  stage_log="$results/$(printf '%s' "$stage_name" | tr -c 'a-z0-9' _).log"
  echo "==== test.sh: stage $stage_name started"
  stage_start=$(date +%s)
  children_cpu stage_cpu_start
  stage_status=0
  "$@" >"$stage_log" 2>&1 </dev/null || stage_status=$?
  stage_took=$(($(date +%s) - stage_start))
  children_cpu stage_cpu
  stage_cpu=$((stage_cpu - stage_cpu_start))
  if [ $stage_status -eq 0 ]; then
    stage_outcome=passed
  else
    stage_outcome="FAILED (exit status $stage_status)"
  fi
  flock "$results/print.lock" sh -c '
    echo "==== test.sh: stage $1"
    cat "$2"
    echo "==== test.sh: stage $1 $3 in ${4}s"
    printf "%-16s %-28s %5ss %8ss %9ss\n" "$1" "$3" "$4" "$5" "$6" >>"$7"
  ' sh "$stage_name" "$stage_log" "$stage_outcome" "$stage_took" "$stage_cpu" "$((stage_start - run_start))" \
    "$results/table"
}

# children_cpu VARIABLE: sets it to the CPU time (user and system, whole seconds) of the processes
# this shell has started and seen end: a lane's own, as each lane is a shell of its own. `times`
# runs in this shell, not in a command substitution's, where a new process would have none.
children_cpu() {
  times >"$stage_log.times"
  awk 'NR == 2 { split($0, f, "[ms]+"); printf "%.0f\n", f[1] * 60 + f[2] + f[3] * 60 + f[4] }' \
    "$stage_log.times" >"$stage_log.cpu"
  read -r "$1" <"$stage_log.cpu"
}

# Configures, builds and tests one preset. The stage runs in an `||` list, where set -e is off.
preset_suite() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1"
}

# The lanes: each runs its stages one after another, and the three run side by side, so that the
# waits of one (Wine's start, a terminal's answer, the release checks' archives and GLib) leave
# the cores to the others' builds.
lane_wine() {
  # The Windows tests stop their Wine server themselves when they end (see tests/CMakeLists.txt).
  # No failure gets a second run: a Windows fault whose cause is not known fails the stage.
  stage windows preset_suite windows
  # The tool and the tests cross-built for both kinds of Mac and checked; nothing here runs them.
  stage macos tests/macos/cross_build_test.sh
}
lane_native() {
  stage native preset_suite native
  # The same suite under AddressSanitizer and UBSan, then built by clang with warnings as errors.
  stage asan preset_suite asan
  stage clang preset_suite clang
  # The fuzz targets built here, while the other lanes still run, so that the fuzz stage at the
  # end has both cores for the fuzzers alone.
  stage "fuzz build" sh -c 'cmake --preset fuzz && cmake --build --preset fuzz'
}
lane_releases() {
  # The release checks run the .exe each in a new Wine prefix: copies of one made once.
  export FLIGHTMODE_WINE_TEMPLATE="$results/wine-template"
  # Two release builds of both downloads (other folder, user, umask, clock), each in a fresh
  # clone, give the same bytes. The first build's files are this commit's release as a clean
  # clone makes it: they go to build/release and build/release-linux for the release check.
  stage reproducible env FLIGHTMODE_SHARE_RELEASE="$PWD" tests/release/reproducible_test.sh
  # The player's downloads, the ZIP and the .tar.gz: what is in them, the .exe run under Wine and
  # the Linux program under a scratch $HOME. It makes them itself when none are there.
  stage "release check" tests/release/check_release.sh
  # A failed release run leaves nothing with the release's name; uncommitted work never gets it;
  # what the release check says of a local build, another commit's release and an incomplete one.
  stage "release outputs" tests/release/release_outputs_test.sh
  # Signing works, and the release check tells a good signature from a bad one.
  stage signing tests/release/signing_test.sh
  # The benchmark never writes through a link planted where its scratch folder could go.
  stage "bench scratch" tests/bench_scratch_test.sh
}

scripts/setup.sh
results=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-test.XXXXXX")
trap 'rm -rf "$results"' EXIT
trap 'exit 1' INT TERM HUP
run_start=$(date +%s)
: >"$results/table"
lanes="wine native releases"
pids=""
for lane in $lanes; do
  { "lane_$lane"; : >"$results/lane-$lane.done"; } &
  pids="$pids $!"
done
for pid in $pids; do wait "$pid" || true; done
# libFuzzer last, alone (its build is a stage of a lane), two targets at a time: each fuzzer is
# one process, so each has a core of its own for its minute (fuzz/run.sh prints the CPU time each
# got). A finding fails (inputs in build/fuzz/findings/).
stage fuzz fuzz/run.sh 60 2

failed=$(grep FAILED "$results/table" | cut -c1-16 | sed 's/ *$//' | paste -sd, - | sed 's/,/, /g')
for lane in $lanes; do
  if [ ! -e "$results/lane-$lane.done" ]; then
    failed="${failed:+$failed, }the lane $lane, which stopped before its end"
  fi
done
echo "==== test.sh: stages, in the order they ended ($(($(date +%s) - run_start))s in all)"
printf '%-16s %-28s %6s %9s %10s\n' stage outcome time "CPU time" "started at"
cat "$results/table"
if [ -n "$failed" ]; then
  echo "==== test.sh: FAILED: $failed" >&2
  exit 1
fi
echo "==== test.sh: all stages passed"
