#!/bin/sh
# Builds the fuzz preset and runs each libFuzzer target for a bounded time, starting from the
# seeds in fuzz/corpus/<target>/. The seeds are copied first so the repository never changes.
# A finding (crash, failed property, sanitizer report, hang, memory blow-up) fails the run and
# its input is kept under build/fuzz/findings/.
# Usage: fuzz/run.sh [seconds per target, default 60]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets="line_editor registry_output path_clean library_folders"

cmake --preset fuzz
cmake --build --preset fuzz

findings="$PWD/build/fuzz/findings"
mkdir -p "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

failed=""
for target in $targets; do
  corpus="$scratch/corpus-$target"
  cp -R "fuzz/corpus/$target" "$corpus"
  log="$scratch/$target.log"
  echo "fuzz: $target for ${seconds}s"
  # TMPDIR: the line editor's scratch file stays in the folder removed above, even after a crash.
  if TMPDIR="$scratch" "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
      "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target passed: ${runs:-?} runs, $(ls "$corpus" | wc -l) inputs in the corpus"
  else
    tail -n 60 "$log" >&2
    echo "fuzz: FAILED: $target found a fault; its input is in $findings/" >&2
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzz: FAILED:$failed" >&2
  exit 1
fi
