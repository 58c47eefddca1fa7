#!/bin/sh
# Builds the fuzz preset and runs each libFuzzer target for a bounded time, starting from the
# seeds in fuzz/corpus/<target>/. The seeds are copied first so the repository never changes.
# A finding (crash, failed property, sanitizer report, hang, memory blow-up) fails the run and
# its input is kept under build/fuzz/findings/.
# Targets run JOBS at a time (default 2): each is one process on one core, so on a 2-core machine
# two at once take half the wall time and each still gets its core for the whole time. The CPU
# time each got is printed beside its result, so a run on a busy machine shows it.
# Usage: fuzz/run.sh [seconds per target, default 60] [JOBS, default 2]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-2}
targets="line_editor registry_output path_clean library_folders"

cmake --preset fuzz
cmake --build --preset fuzz

findings="$PWD/build/fuzz/findings"
mkdir -p "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

# fuzz_one TARGET: one target for $seconds; its status goes to $scratch/TARGET.status.
fuzz_one() {
  corpus="$scratch/corpus-$1"
  cp -R "fuzz/corpus/$1" "$corpus"
  mkdir "$scratch/tmp-$1"
  timer=""
  if [ -x /usr/bin/time ]; then timer="/usr/bin/time -o $scratch/$1.cpu -f %U+%S"; fi
  status=0
  # TMPDIR: the line editor's scratch file stays in the folder removed above, even after a crash.
  TMPDIR="$scratch/tmp-$1" $timer "build/fuzz/fuzz/fuzz_$1" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$1-" \
    "$corpus" >"$scratch/$1.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$1.status"
}

# report TARGET: its result, the log's tail when it found a fault. Returns 1 on a finding.
report() {
  cpu=""
  if [ -s "$scratch/$1.cpu" ]; then
    cpu=", $(tail -n 1 "$scratch/$1.cpu" | sed 's/+/ /' | awk '{ printf "%.0f", $1 + $2 }') s of CPU time"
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
    fuzz_one "$target" &
    pids="$pids $!"
  done
  for pid in $pids; do wait "$pid" || true; done
  for target in $batch; do
    report "$target" || failed="$failed $target"
  done
done

if [ -n "$failed" ]; then
  echo "fuzz: FAILED:$failed" >&2
  exit 1
fi
