#!/bin/sh
# Builds the fuzz preset and runs each libFuzzer target for a bounded time, starting from the
# seeds in fuzz/corpus/<target>/. The seeds are copied first so the repository never changes.
# A finding (crash, failed property, sanitizer report, hang, memory blow-up) fails the run and
# its input is kept under build/fuzz/findings/.
# Targets run JOBS at a time (default 2): each is one process on one core, so on a 2-core machine
# two at once take half the wall time and each still gets its core for the whole time. The CPU
# time each got is printed beside its result, so a run on a busy machine shows it.
# Ctrl-C (or TERM, HUP) stops the fuzzers and the run, which then reports no result: a fuzzer
# stopped early found nothing, and leaves nothing in findings/.
# Usage: fuzz/run.sh [seconds per target, default 60] [JOBS, default 2]
# For tests/scripts/fuzz_runner_test.sh: FLIGHTMODE_FUZZ_TARGETS (the targets to run),
# FLIGHTMODE_FUZZ_BIN (a folder of fuzz_<target> programs, used as they are: nothing is built),
# FLIGHTMODE_FUZZ_FINDINGS (where findings go).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-2}
for number in "$seconds" "$jobs"; do
  case $number in
    '' | *[!0-9]* | 0*)
      echo "usage: fuzz/run.sh [seconds per target, default 60] [JOBS, default 2], whole numbers from 1" >&2
      exit 2 ;;
  esac
done
targets=${FLIGHTMODE_FUZZ_TARGETS:-line_editor registry_output path_clean library_folders}

if [ -n "${FLIGHTMODE_FUZZ_BIN:-}" ]; then
  bin=$FLIGHTMODE_FUZZ_BIN
else
  cmake --preset fuzz
  cmake --build --preset fuzz
  bin="$PWD/build/fuzz/fuzz"
fi

findings=${FLIGHTMODE_FUZZ_FINDINGS:-$PWD/build/fuzz/findings}
mkdir -p "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-fuzz-run.XXXXXX")
pids=""
trap 'rm -rf "$scratch"' EXIT

# stop STATUS: ends the running fuzzers, then the run; no batch after this one starts. Each fuzzer
# runs in a process group of its own (fuzz_one), so a terminal's Ctrl-C reaches it only through
# here, as a TERM to this shell alone does: either way it ends the same way, on TERM, when
# libFuzzer exits with status 72 and writes no input.
stop() {
  trap '' INT TERM HUP
  # $!: the job started last, in case the signal came before its id was added to $pids.
  pids="$pids ${!:-}"
  for pid in $pids; do kill -TERM "-$pid" 2>/dev/null || true; done
  # One that still runs after 10 s (it started as the TERM came) is killed. The killer ignores
  # TERM as this shell now does.
  (
    i=0
    while [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    for pid in $pids; do kill -KILL "-$pid" 2>/dev/null || true; done
  ) >/dev/null 2>&1 &
  killer=$!
  for pid in $pids; do wait "$pid" || true; done
  kill -KILL "$killer" 2>/dev/null || true
  echo "fuzz: interrupted; the fuzzers were stopped and no result is reported" >&2
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP

# fuzz_one TARGET: starts one target for $seconds in the background, in a session of its own
# whose id goes to $pids; its exit status and CPU time go to $scratch/TARGET.status and .times.
fuzz_one() {
  corpus="$scratch/corpus-$1"
  cp -R "fuzz/corpus/$1" "$corpus"
  mkdir "$scratch/tmp-$1"
  # TMPDIR: the line editor's scratch file stays in the folder removed above, even after a crash.
  # The shell outlives a TERM to its group until the fuzzer, which gets it too, has ended.
  # A background job is never a process group leader, so setsid starts the shell in place.
  TMPDIR="$scratch/tmp-$1" setsid sh -c '
    out=$1
    shift
    trap : TERM
    status=0
    "$@" >"$out.log" 2>&1 || status=$?
    times >"$out.times"
    echo "$status" >"$out.status"
  ' sh "$scratch/$1" "$bin/fuzz_$1" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$1-" "$corpus" &
  pids="$pids $!"
}

# report TARGET: its result, the log's tail when it found a fault. Returns 1 on a finding.
report() {
  cpu=""
  if [ -s "$scratch/$1.times" ]; then
    # The second line of `times`: the user and system time of the shell's children, the fuzzer.
    cpu=", $(awk 'NR == 2 { split($0, f, "[ms]+"); printf "%.0f", f[1] * 60 + f[2] + f[3] * 60 + f[4] }' \
      "$scratch/$1.times") s of CPU time"
  fi
  if [ "$(cat "$scratch/$1.status" 2>/dev/null)" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$1.log")
    echo "fuzz: $1 passed: ${seconds}s$cpu, ${runs:-?} runs, $(ls "$scratch/corpus-$1" | wc -l) inputs in the corpus"
  else
    tail -n 60 "$scratch/$1.log" >&2
    echo "fuzz: FAILED: $1 found a fault$cpu; its input is in $findings/" >&2
    return 1
  fi
}

failed=""
set -- $targets
while [ $# -gt 0 ]; do
  batch=""
  while [ $# -gt 0 ] && [ "$(echo $batch | wc -w)" -lt "$jobs" ]; do
    batch="$batch $1"
    shift
  done
  pids=""
  for target in $batch; do
    echo "fuzz: $target for ${seconds}s"
    fuzz_one "$target"
  done
  for pid in $pids; do wait "$pid" || true; done
  pids=""
  for target in $batch; do
    report "$target" || failed="$failed $target"
  done
done

if [ -n "$failed" ]; then
  echo "fuzz: FAILED:$failed" >&2
  exit 1
fi
