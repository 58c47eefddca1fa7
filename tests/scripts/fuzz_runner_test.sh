#!/bin/sh
# fuzz/run.sh driven with stub fuzzers (fuzz_runner_stub.sh, which answer as libFuzzer does), so
# that nothing is built: every target of fuzz/CMakeLists.txt runs once, JOBS at a time and no more,
# each with its own CPU time beside its result; a finding fails the run, naming the target and where
# its input is, while the others still run and pass; a fuzzer killed from outside, as the OOM killer
# kills, or stopped by another program's TERM, fails it as what happened to it, with no input
# claimed, even beside an older input of its own in findings/; Ctrl-C during the fuzz configure or
# build (a stand-in cmake) ends the run at once; SIGINT to the run's process group, as Ctrl-C in a
# terminal sends it (twice), or TERM or HUP to the runner alone ends the fuzzers (one deaf to TERM
# after the grace, one slow to end before the run ends) and no other process, and the run reports no
# finding, leaves no new input and starts no other batch, also where the machine refuses pid
# namespaces; a JOBS or time that would never end a run, or that the shell cannot count, is refused.
# Each case takes a few seconds at most.
# Usage: tests/scripts/fuzz_runner_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
check_name=fuzz_runner_test
. "$root/tests/scripts/tagged_processes.sh"
contain "$0" "$root"

work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-fuzz-runner.XXXXXX")
case_dir="$work/case"
# The runner and every process it starts carry this in their environment, however detached.
tag="FUZZ_STUB_LOG=$case_dir/starts"
run=""
watchdog=""
cleanup() {
  cut_short $?
  if [ -n "$watchdog" ]; then kill -KILL "$watchdog" 2>/dev/null || true; fi
  if [ -n "$run" ]; then kill -KILL "-$run" 2>/dev/null || true; fi
  kill_tagged
  rm -rf "$work"
}
trap cleanup EXIT
# No trap for TERM: as the first process of its namespace the test then never gets one from
# inside it, and is left to report a run that sent one to all.
trap 'exit 1' INT HUP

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
# A machine that refuses pid namespaces, as a container without the right does: unshare's own words.
refusing_machines

# start_run SECONDS JOBS TARGETS FAULT: fuzz/run.sh with the stubs, in a process group of its own
# as a terminal's job is ($run: its process id and group), and like one with SIGINT not ignored,
# which a background job of this shell would be; an earlier finding waits in its findings folder.
# TARGETS empty: the runner's own list. The stubs' other settings come from $deaf, $slow and $burn
# (a target each), the grace from $grace (default 1 s), PATH from $path; $fuzz_bin set and empty:
# the runner builds the fuzzers.
start_run() {
  rm -rf "$case_dir"
  mkdir -p "$case_dir/findings" "$case_dir/tmp"
  printf 'earlier' >"$case_dir/findings/line_editor-crash-earlier"
  : >"$case_dir/starts"
  FLIGHTMODE_FUZZ_BIN=${fuzz_bin-$work/bin} FLIGHTMODE_FUZZ_TARGETS=$3 FLIGHTMODE_FUZZ_FINDINGS="$case_dir/findings" \
    FUZZ_STUB_LOG="$case_dir/starts" FUZZ_STUB_FAULT=$4 FUZZ_STUB_SECOND=0.3 TMPDIR="$case_dir/tmp" \
    FUZZ_STUB_DEAF=${deaf:-} FUZZ_STUB_SLOW=${slow:-} FUZZ_STUB_BURN=${burn:-} FLIGHTMODE_STOP_GRACE=${grace:-1} \
    PATH=${path:-$PATH} setsid env --default-signal=INT sh "$root/fuzz/run.sh" "$1" "$2" \
    >"$case_dir/out" 2>"$case_dir/err" </dev/null &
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

# JOBS|targets, empty for the runner's own list|the target that finds a fault|the target that spends
# 2 s of CPU time
while IFS='|' read -r jobs targets fault burning; do
  case="JOBS $jobs, ${targets:-every target}${fault:+, a fault in $fault}"
  failures_before=$failures
  burn=$burning
  start_run 1 "$jobs" "$targets" "$fault"
  burn=""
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
  # The CPU time beside a result is that fuzzer's own: 2 s for the one that spent them, less for
  # the others, which sleep.
  for target in $ran; do
    cpu=$(sed -n "s/^fuzz: $target passed: 1s, \([0-9]*\) s of CPU time, .*/\1/p" "$case_dir/out")
    if [ "$target" = "$burning" ]; then
      [ "${cpu:-0}" -ge 2 ] || fail "$case: $target spent 2 s of CPU time, but its line says ${cpu:-none}"
    elif [ -n "$cpu" ] && [ "$cpu" -ge 2 ]; then
      fail "$case: $target slept, but its line says it had $cpu s of CPU time"
    fi
  done
  end_case
done <<'EOF'
2|||path_clean
1|path_clean registry_output||
3||library_folders|
2||registry_output|
EOF

# Fuzzers that end without writing an input, ended from outside as the run goes on: what happened
# to each, and no finding claimed, line_editor's too, whose earlier input waits in findings/.
# signal|the target it goes to|what the run must say of it
while IFS='|' read -r signal target said; do
  case="$target sent SIG$signal from outside"
  failures_before=$failures
  start_run 10 2 "$target registry_output" ""
  i=0
  while [ $i -lt 100 ] && ! grep -q "^start $target " "$case_dir/starts"; do sleep 0.1; i=$((i + 1)); done
  # As the OOM killer or another program does it: by the fuzzer's pid, as this test's /proc shows it.
  stub=$(pgrep -f "^/bin/sh $work/bin/fuzz_$target " || true)
  if [ -n "$stub" ]; then kill "-$signal" $stub; else fail "$case: no $target fuzzer found to signal"; fi
  end_run
  [ "$status" = 1 ] || fail "$case: exit status $status, not 1"
  grep -q "^fuzz: FAILED: $target $said, [0-9]* s of CPU time, and wrote no input\$" "$case_dir/err" ||
    fail "$case: no line that $target $said and wrote no input"
  if grep -q 'found a fault' "$case_dir/out" "$case_dir/err"; then fail "$case: a finding claimed where none was written"; fi
  grep -qx "fuzz: FAILED: $target" "$case_dir/err" || fail "$case: the last line does not name $target"
  check_leftovers ""
  end_case
done <<'EOF'
KILL|path_clean|was killed by SIGKILL, as the OOM killer kills
KILL|line_editor|was killed by SIGKILL, as the OOM killer kills
TERM|path_clean|was stopped by a TERM or INT from outside the run (libFuzzer's exit status 72)
EOF

# Interrupted runs, each with a process of the test's own beside it that must live through it.
# signal|sent to the run's process group or the runner alone|how many times|JOBS|the machine
# (own: pid namespaces allowed; refusing)|a fuzzer deaf to TERM|a fuzzer slow to end on it
while IFS='|' read -r signal to times jobs machine deaf slow; do
  case="$signal to the $to $times time(s), JOBS $jobs${deaf:+, $deaf deaf to TERM}${slow:+, $slow slow to end}, $machine"
  failures_before=$failures
  path=""
  if [ "$machine" = refusing ]; then
    path="$work/refusing:$PATH"
    # Each fuzzer ends within a second of its TERM: a run waiting out a minute's grace waits for the
    # wrong ones.
    grace=60
  fi
  sleep 300 &
  unrelated=$!
  # Longer than the case's bound: no fuzzer ends by itself.
  start_run 100 "$jobs" "" ""
  path=""
  grace=""
  i=0
  while [ $i -lt 100 ] && [ "$(grep -c '^start ' "$case_dir/starts")" -lt "$jobs" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  i=0
  while [ $i -lt "$times" ]; do
    [ $i -eq 0 ] || sleep 0.3
    # A run that ended at the first is caught by the checks below.
    if [ "$to" = group ]; then kill -"$signal" "-$run"; else kill -"$signal" "$run"; fi 2>/dev/null || true
    i=$((i + 1))
  done
  end_run
  stop_signal=$signal
  if [ "$signal" = KILL ]; then
    # The runner killed: its fuzzers get their TERM all the same, and end.
    stop_signal=TERM
    wait_untagged 10 || fail "$case: the run's processes still run 10 s after the runner was killed"
  fi

  if [ "$status" = 0 ]; then fail "$case: exit status 0 after $signal"; fi
  if ! grep -q 'interrupted' "$case_dir/err"; then fail "$case: the run did not say it was interrupted"; fi
  stops=$(grep -c "^fuzz: SIG$stop_signal: stopping the fuzzers\$" "$case_dir/err" || true)
  [ "$stops" = 1 ] || fail "$case: it began to stop the fuzzers $stops times, not once"
  if grep -q 'found a fault\|passed' "$case_dir/out" "$case_dir/err"; then fail "$case: a result reported after $signal"; fi
  # The first batch, and no more.
  started=$(awk '$1 == "start" { print $2 }' "$case_dir/starts" | LC_ALL=C sort -u | wc -l)
  starts=$(grep -c '^start ' "$case_dir/starts" || true)
  if [ "$starts" != "$jobs" ] || [ "$started" != "$jobs" ]; then
    fail "$case: $starts fuzzers ($started targets) started, not the first batch of $jobs"
  fi
  # Each asked to stop, as libFuzzer then ends at once writing no input, not killed later; the one
  # deaf to TERM killed.
  stopped=$(grep -c '^stopped ' "$case_dir/starts" || true)
  expected=$starts
  [ -z "$deaf" ] || expected=$((starts - 1))
  if [ "$stopped" != "$expected" ]; then fail "$case: $stopped of the $starts fuzzers were asked to stop (TERM)"; fi
  kill -0 "$unrelated" 2>/dev/null || fail "$case: a process that is not the run's was ended"
  kill -KILL "$unrelated" 2>/dev/null || true
  wait "$unrelated" 2>/dev/null || true
  # No stub outlives the run: the slow one has ended before the run did.
  check_leftovers ""
  end_case
  deaf=""
  slow=""
done <<'EOF'
INT|group|2|2|own||line_editor
INT|group|1|1|own||
TERM|runner|1|2|own|line_editor|
HUP|runner|1|2|own||
KILL|runner|1|2|own||line_editor
INT|group|1|2|refusing||line_editor
EOF

# Ctrl-C during the fuzz configure or build: the run ends within seconds, not after the step's
# minute. The stand-in cmake, first on PATH, takes a minute over the step named in FUZZ_CMAKE_SLOW,
# in a child as cmake's compiler checks and make are, and does the other at once; like cmake it
# sets no trap, so the TERM the run sends ends it, 143, and its child.
mkdir "$work/cmake"
cat >"$work/cmake/cmake" <<'CMAKE'
#!/bin/sh
case $1 in
  --preset) step=configure ;;
  --build) step=build ;;
  *) echo "CMake Error: the stand-in takes --preset or --build" >&2; exit 1 ;;
esac
echo "start $step $$" >>"$FUZZ_STUB_LOG"
case $step in
  configure)
    [ "$FUZZ_CMAKE_SLOW" != configure ] || sleep 60
    printf -- '-- Configuring done\n-- Generating done\n-- Build files have been written to: %s/build/fuzz\n' "$PWD" ;;
  build)
    echo "[  2%] Building CXX object fuzz/CMakeFiles/fuzz_line_editor.dir/line_editor_fuzz.cpp.o"
    [ "$FUZZ_CMAKE_SLOW" != build ] || sleep 60 ;;
esac
CMAKE
chmod +x "$work/cmake/cmake"
# The step Ctrl-C comes in|the steps that must not have started
while IFS='|' read -r step later; do
  case="Ctrl-C during the fuzz $step"
  failures_before=$failures
  path="$work/cmake:$PATH"
  fuzz_bin=""
  FUZZ_CMAKE_SLOW=$step
  export FUZZ_CMAKE_SLOW
  start_run 1 2 "" ""
  unset FUZZ_CMAKE_SLOW
  path=""
  unset fuzz_bin
  i=0
  while [ $i -lt 100 ] && ! grep -q "^start $step " "$case_dir/starts"; do sleep 0.1; i=$((i + 1)); done
  grep -q "^start $step " "$case_dir/starts" || fail "$case: the $step did not start"
  sent=$(date +%s)
  kill -INT "-$run" 2>/dev/null || true
  end_run
  took=$(($(date +%s) - sent))
  [ "$took" -lt 10 ] || fail "$case: the run ended $took s after the Ctrl-C, not at once"
  [ "$status" = 130 ] || fail "$case: exit status $status, not 130"
  grep -qxF 'fuzz: SIGINT: stopping the build' "$case_dir/err" || fail "$case: the run did not say it stopped the build"
  grep -qxF 'fuzz: interrupted; no result is reported' "$case_dir/err" || fail "$case: the run did not say it was interrupted"
  if grep '^start ' "$case_dir/starts" | grep -qv '^start \(configure\|build\) '; then
    fail "$case: a fuzzer started after the Ctrl-C"
  fi
  for step_after in $later; do
    if grep -q "^start $step_after " "$case_dir/starts"; then fail "$case: the $step_after started after the Ctrl-C"; fi
  done
  [ -z "$(tagged)" ] || fail "$case: the $step's processes outlived the run: $(tagged)"
  check_leftovers ""
  end_case
done <<'EOF'
configure|build
build|
EOF

# seconds|JOBS: a run that would never end, or not fuzz at all, or a number the shell cannot count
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
1|99999999999999999999
99999999999999999999|1
EOF

corpus_after=$(find "$root/fuzz/corpus" | LC_ALL=C sort | cksum)
if [ "$corpus_after" != "$corpus_before" ]; then
  case="every case"
  fail "$case: the seeds in fuzz/corpus changed, not a copy of them"
  # The stubs' own input, written there by a runner that gave them the seeds' folder itself.
  find "$root/fuzz/corpus" -type f -name "$(printf 'stub unit' | sha1sum | cut -c1-40)" -print -delete >&2
fi

finish_checks "each target once, JOBS at a time, its own CPU time; a finding fails the run, and so does a fuzzer ended from outside; Ctrl-C ends the fuzzers and nothing else, with no finding"
