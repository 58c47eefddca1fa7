#!/bin/sh
# fuzz/run.sh driven with stub fuzzers (fuzz_runner_stub.sh, which answer as libFuzzer does), so
# that nothing is built: every target of fuzz/CMakeLists.txt runs once, JOBS at a time and no
# more; a finding fails the run, naming the target and where its input is, while the others still
# run and pass; SIGINT to the run's process group, as Ctrl-C in a terminal sends it, or TERM to
# the runner alone stops the fuzzers and the run, which then reports no finding, leaves no new
# input and starts no other batch; a JOBS or time that would never end a run is refused.
# Each case takes a few seconds at most.
# Usage: tests/scripts/fuzz_runner_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-fuzz-runner.XXXXXX")
case_dir="$work/case"
# The runner and every process it starts carry this in their environment, however detached.
tag="FUZZ_STUB_LOG=$case_dir/starts"
. "$root/tests/scripts/tagged_processes.sh"
run=""
watchdog=""
cleanup() {
  if [ -n "$watchdog" ]; then kill -KILL "$watchdog" 2>/dev/null || true; fi
  if [ -n "$run" ]; then kill -KILL "-$run" 2>/dev/null || true; fi
  kill_tagged
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

check_name=fuzz_runner_test
. "$root/tests/release/release_check_lib.sh"

# The targets the fuzz build makes, each a link to the stub.
all_targets=$(sed -n 's/^foreach(target \(.*\))$/\1/p' "$root/fuzz/CMakeLists.txt")
if [ -z "$all_targets" ]; then
  echo "fuzz_runner_test: FAIL: no foreach(target ...) line in fuzz/CMakeLists.txt" >&2
  exit 1
fi
mkdir "$work/bin"
for target in $all_targets; do ln -s "$root/tests/scripts/fuzz_runner_stub.sh" "$work/bin/fuzz_$target"; done
corpus_before=$(find "$root/fuzz/corpus" | LC_ALL=C sort | cksum)

# start_run SECONDS JOBS TARGETS FAULT: fuzz/run.sh with the stubs, in a process group of its own
# as a terminal's job is ($run: its process id and group), and like one with SIGINT not ignored,
# which a background job of this shell would be; an earlier finding waits in its findings folder.
# TARGETS empty: the runner's own list.
start_run() {
  rm -rf "$case_dir"
  mkdir -p "$case_dir/findings" "$case_dir/tmp"
  printf 'earlier' >"$case_dir/findings/line_editor-crash-earlier"
  : >"$case_dir/starts"
  FLIGHTMODE_FUZZ_BIN="$work/bin" FLIGHTMODE_FUZZ_TARGETS=$3 FLIGHTMODE_FUZZ_FINDINGS="$case_dir/findings" \
    FUZZ_STUB_LOG="$case_dir/starts" FUZZ_STUB_FAULT=$4 FUZZ_STUB_SECOND=0.3 TMPDIR="$case_dir/tmp" \
    setsid env --default-signal=INT sh "$root/fuzz/run.sh" "$1" "$2" >"$case_dir/out" 2>"$case_dir/err" </dev/null &
  run=$!
  # The case's bound: the run's group is killed after 20 s.
  (
    i=0
    while [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
    : >"$case_dir/overtime"
    kill -KILL "-$run"
  ) >/dev/null 2>&1 &
  watchdog=$!
}

# end_run: waits for the run, sets $status; any stub or other process of it still running after
# the checks is killed by end_case.
end_run() {
  status=0
  wait "$run" || status=$?
  kill -KILL "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  run=""
  watchdog=""
  if [ -e "$case_dir/overtime" ]; then fail "$case: the run did not end within 20 s"; fi
}

end_case() {
  kill_tagged
  if [ "$failures" -ne "$failures_before" ]; then
    echo "--- its output:" >&2
    cat "$case_dir/out" "$case_dir/err" >&2
    echo "--- the stubs' starts and ends:" >&2
    cat "$case_dir/starts" >&2
  fi
}

# Common to every run that started: its scratch folder gone, the earlier finding kept, no other
# file in findings/ but FINDING, no stub still running.
check_leftovers() { # finding
  if [ -n "$(ls -A "$case_dir/tmp")" ]; then fail "$case: the runner left its scratch folder: $(ls -A "$case_dir/tmp")"; fi
  expected=$(printf '%s\n' line_editor-crash-earlier $1 | LC_ALL=C sort | tr '\n' ' ')
  got=$(ls "$case_dir/findings" | LC_ALL=C sort | tr '\n' ' ')
  if [ "$got" != "$expected" ]; then fail "$case: findings/ holds '$got', not '$expected'"; fi
  for pid in $(awk '$1 == "start" { print $3 }' "$case_dir/starts"); do
    if grep -qsazxF -e "$tag" "/proc/$pid/environ"; then fail "$case: a stub still runs after the run: process $pid"; fi
  done
}

# Starts and ends as the stubs noted them: the most that ran at once.
most_at_once() {
  awk '$1 == "start" { n++; if (n > most) most = n } $1 != "start" { n-- } END { print most + 0 }' "$case_dir/starts"
}

# JOBS|targets, empty for the runner's own list|the target that finds a fault
while IFS='|' read -r jobs targets fault; do
  case="JOBS $jobs, ${targets:-every target}${fault:+, a fault in $fault}"
  failures_before=$failures
  start_run 1 "$jobs" "$targets" "$fault"
  end_run
  ran=${targets:-$all_targets}
  count=$(echo $ran | wc -w)

  for target in $ran; do
    starts=$(grep -c "^start $target " "$case_dir/starts" || true)
    if [ "$starts" != 1 ]; then fail "$case: $target started $starts times, not once"; fi
  done
  starts=$(grep -c '^start ' "$case_dir/starts" || true)
  if [ "$starts" != "$count" ]; then fail "$case: $starts fuzzers started for $count targets"; fi
  at_once=$(most_at_once)
  expected=$((jobs < count ? jobs : count))
  if [ "$at_once" != "$expected" ]; then fail "$case: $at_once fuzzers ran at once, not $expected"; fi

  for target in $ran; do
    if [ "$target" = "$fault" ]; then continue; fi
    # The stub's own stats, and its new input beside the seeds.
    inputs=$(($(ls "$root/fuzz/corpus/$target" | wc -l) + 1))
    if ! grep -qx "fuzz: $target passed: 1s, [0-9][0-9]* s of CPU time, 4242 runs, $inputs inputs in the corpus" \
      "$case_dir/out"; then
      fail "$case: no line that $target passed with 4242 runs and $inputs inputs"
    fi
  done
  faults=$(grep -c 'found a fault' "$case_dir/out" "$case_dir/err" | awk -F: '{ n += $2 } END { print n }')
  if [ -z "$fault" ]; then
    if [ "$status" != 0 ]; then fail "$case: exit status $status after no finding"; fi
    if [ "$faults" != 0 ]; then fail "$case: a fault reported where no fuzzer found one"; fi
    check_leftovers ""
  else
    if [ "$status" != 1 ]; then fail "$case: exit status $status after a finding, not 1"; fi
    if [ "$faults" != 1 ]; then fail "$case: $faults faults reported, not the one found"; fi
    if ! grep -F "fuzz: FAILED: $fault found a fault, " "$case_dir/err" |
      grep -qF " s of CPU time; its input is in $case_dir/findings/"; then
      fail "$case: no line that $fault found a fault with its input in findings/"
    fi
    if ! grep -qxF "SUMMARY: libFuzzer: deadly signal" "$case_dir/err"; then fail "$case: the fuzzer's report was not shown"; fi
    if ! grep -qxF "fuzz: FAILED: $fault" "$case_dir/err"; then fail "$case: the last line does not name $fault"; fi
    check_leftovers "$fault-crash-$(printf 'stub fault' | sha1sum | cut -c1-40)"
  fi
  end_case
done <<'EOF'
2||
1|path_clean registry_output|
3||library_folders
2||registry_output
EOF

# signal|sent to the run's process group or the runner alone|JOBS
while IFS='|' read -r signal to jobs; do
  case="$signal to the $to, JOBS $jobs"
  failures_before=$failures
  start_run 30 "$jobs" "" ""
  i=0
  while [ $i -lt 100 ] && [ "$(grep -c '^start ' "$case_dir/starts")" -lt "$jobs" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if [ "$to" = group ]; then kill -"$signal" "-$run"; else kill -"$signal" "$run"; fi
  end_run

  if [ "$status" = 0 ]; then fail "$case: exit status 0 after $signal"; fi
  if ! grep -q 'interrupted' "$case_dir/err"; then fail "$case: the run did not say it was interrupted"; fi
  if grep -q 'found a fault\|passed' "$case_dir/out" "$case_dir/err"; then fail "$case: a result reported after $signal"; fi
  # The first batch, and no more.
  started=$(awk '$1 == "start" { print $2 }' "$case_dir/starts" | LC_ALL=C sort -u | wc -l)
  starts=$(grep -c '^start ' "$case_dir/starts" || true)
  if [ "$starts" != "$jobs" ] || [ "$started" != "$jobs" ]; then
    fail "$case: $starts fuzzers ($started targets) started, not the first batch of $jobs"
  fi
  # Each asked to stop, as libFuzzer then ends at once writing no input, not killed later.
  stopped=$(grep -c '^stopped ' "$case_dir/starts" || true)
  if [ "$stopped" != "$starts" ]; then fail "$case: $stopped of the $starts fuzzers were asked to stop (TERM)"; fi
  check_leftovers ""
  end_case
done <<'EOF'
INT|group|2
INT|group|1
TERM|runner|2
EOF

# seconds|JOBS: a run that would never end, or not fuzz at all
while IFS='|' read -r seconds jobs; do
  case="seconds '$seconds', JOBS '$jobs'"
  failures_before=$failures
  start_run "$seconds" "$jobs" "" ""
  end_run
  if [ "$status" != 2 ]; then fail "$case: exit status $status, not 2"; fi
  if ! grep -q '^usage: ' "$case_dir/err"; then fail "$case: no usage line"; fi
  if [ -s "$case_dir/starts" ]; then fail "$case: a fuzzer started"; fi
  end_case
done <<'EOF'
1|0
0|2
1|two
-5|2
EOF

corpus_after=$(find "$root/fuzz/corpus" | LC_ALL=C sort | cksum)
if [ "$corpus_after" != "$corpus_before" ]; then
  case="every case"
  fail "$case: the seeds in fuzz/corpus changed, not a copy of them"
  # The stubs' own input, written there by a runner that gave them the seeds' folder itself.
  find "$root/fuzz/corpus" -type f -name "$(printf 'stub unit' | sha1sum | cut -c1-40)" -print -delete >&2
fi

finish_checks "each target once, JOBS at a time; a finding fails the run; Ctrl-C stops it with no finding"
