#!/bin/sh
# Builds the fuzz preset and runs each libFuzzer target for a bounded time, starting from the
# seeds in fuzz/corpus/<target>/. The seeds are copied first so the repository never changes.
# A finding (crash, failed property, sanitizer report, hang, memory blow-up) fails the run and
# its input is kept under build/fuzz/findings/; a fuzzer that fails without writing an input (killed
# from outside, as the OOM killer does) fails it too, and is reported as what happened to it.
# Targets run JOBS at a time (default 2): each is one process on one core, so on a 2-core machine
# two at once take half the wall time and each still gets its core for the whole time. The CPU
# time each got is printed beside its result, so a run on a busy machine shows it.
# Ctrl-C (or TERM, HUP) ends the build or the fuzzers, and no other process
# (scripts/pid_namespace.sh), then the run, which reports no result: a fuzzer stopped early found
# nothing, and leaves nothing in findings/.
# Usage: fuzz/run.sh [seconds per target, default 60] [JOBS, default 2]
# For tests/scripts/fuzz_runner_test.sh: FLIGHTMODE_FUZZ_TARGETS (the targets to run),
# FLIGHTMODE_FUZZ_BIN (a folder of fuzz_<target> programs, used as they are: nothing is built),
# FLIGHTMODE_FUZZ_FINDINGS (where findings go), FLIGHTMODE_STOP_GRACE (seconds a fuzzer gets to end
# on TERM).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-2}
# Nine digits at the most: any count the shell or libFuzzer could take.
for number in "$seconds" "$jobs"; do
  case $number in
    '' | *[!0-9]* | 0* | ??????????*)
      echo "usage: fuzz/run.sh [seconds per target, default 60] [JOBS, default 2], whole numbers from 1 to 999999999" >&2
      exit 2 ;;
  esac
done
. scripts/pid_namespace.sh
namespace_enter fuzz/run.sh "$@"
# cpu_seconds, which the suite's table of stages counts with too.
. scripts/test_lanes.sh
targets=${FLIGHTMODE_FUZZ_TARGETS:-line_editor registry_output path_clean library_folders}

# stop SIGNAL STATUS: ends the build or the fuzzers (scripts/pid_namespace.sh), then the run; no
# batch after this one starts. libFuzzer exits with status 72 on TERM and writes no input.
stopping="the build"
stop() {
  namespace_stop "fuzz: SIG$1: stopping $stopping"
  namespace_say "fuzz: interrupted; no result is reported"
  exit "$2"
}
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM
trap 'stop HUP 129' HUP

if [ -n "${FLIGHTMODE_FUZZ_BIN:-}" ]; then
  bin=$FLIGHTMODE_FUZZ_BIN
else
  namespace_run cmake --preset fuzz
  namespace_run cmake --build --preset fuzz
  bin="$PWD/build/fuzz/fuzz"
fi
stopping="the fuzzers"

findings=${FLIGHTMODE_FUZZ_FINDINGS:-$PWD/build/fuzz/findings}
mkdir -p "$findings"
# In the run's own TMPDIR, which goes when the run ends (scripts/pid_namespace.sh).
scratch=$(mktemp -d "$TMPDIR/flightmode-fuzz-run.XXXXXX")

# fuzz_one TARGET: starts one target for $seconds in the background; its exit status and CPU time
# go to $scratch/TARGET.status and .times.
fuzz_one() {
  corpus="$scratch/corpus-$1"
  cp -R "fuzz/corpus/$1" "$corpus"
  mkdir "$scratch/tmp-$1"
  # TMPDIR: the line editor's scratch file stays in the folder removed above, even after a crash.
  # The shell outlives a TERM until the fuzzer, which gets it too, has ended.
  TMPDIR="$scratch/tmp-$1" sh -c '
    out=$1
    shift
    trap : TERM
    status=0
    "$@" >"$out.log" 2>&1 || status=$?
    times >"$out.times"
    echo "$status" >"$out.status"
  ' sh "$scratch/$1" "$bin/fuzz_$1" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$1-" "$corpus" &
}

# report TARGET: its result; the log's tail when it failed. Returns 1 when it failed. A finding is
# an input the fuzzer wrote under its prefix in findings/ (not there when its batch started); a
# fuzzer that failed and wrote none is reported by its exit status.
report() {
  cpu=""
  if [ -s "$scratch/$1.times" ]; then
    # Its shell's children's: the fuzzer's.
    cpu=", $(cpu_seconds "$scratch/$1.times") s of CPU time"
  fi
  status=$(cat "$scratch/$1.status" 2>/dev/null || echo none)
  if [ "$status" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$1.log")
    echo "fuzz: $1 passed: ${seconds}s$cpu, ${runs:-?} runs, $(ls "$scratch/corpus-$1" | wc -l) inputs in the corpus"
    return 0
  fi
  tail -n 60 "$scratch/$1.log" >&2
  if ls -A "$findings" | grep -vxF -f "$scratch/findings-before" | grep -q "^$1-"; then
    echo "fuzz: FAILED: $1 found a fault$cpu; its input is in $findings/" >&2
    return 1
  fi
  case $status in
    72) what="was stopped by a TERM or INT from outside the run (libFuzzer's exit status 72)" ;;
    137) what="was killed by SIGKILL, as the OOM killer kills" ;;
    none) what="left no exit status" ;;
    *) what="ended with exit status $status" ;;
  esac
  echo "fuzz: FAILED: $1 $what$cpu, and wrote no input" >&2
  return 1
}

failed=""
set -- $targets
while [ $# -gt 0 ]; do
  batch=""
  while [ $# -gt 0 ] && [ "$(echo $batch | wc -w)" -lt "$jobs" ]; do
    batch="$batch $1"
    shift
  done
  ls -A "$findings" >"$scratch/findings-before"
  for target in $batch; do
    echo "fuzz: $target for ${seconds}s"
    fuzz_one "$target"
  done
  wait
  for target in $batch; do
    report "$target" || failed="$failed $target"
  done
done

if [ -n "$failed" ]; then
  echo "fuzz: FAILED:$failed" >&2
  exit 1
fi
