# The driver of the test suite, sourced by scripts/test.sh (and by tests/scripts/test_driver_test.sh
# with stand-in stages, and by fuzz/run.sh for cpu_seconds): it runs the stages, a lane's one after
# another and the lanes side by side, then the stages after the lanes alone, and keeps the
# accounts. The sourcing script defines a function lane_NAME for each lane and after_lanes, each
# calling `stage` for its stages, then calls run_suite NAME...; the run exits with status 1 when a
# stage failed or a lane stopped before its end. Ctrl-C (or a TERM or HUP) ends every process of
# the run, Wine's servers included, and no other: the sourcing script has first sourced
# scripts/pid_namespace.sh and called namespace_enter, before it started anything. The run exits
# with 128 + the signal's number.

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

# children_cpu VARIABLE: sets it to the CPU time (whole seconds) of the processes this shell has
# started and seen end: a lane's own, as each lane is a shell of its own. `times` runs in this
# shell, not in a command substitution's, where a new process would have none.
children_cpu() {
  times >"$stage_log.times"
  cpu_seconds "$stage_log.times" >"$stage_log.cpu"
  read -r "$1" <"$stage_log.cpu"
}

# cpu_seconds FILE: prints the user and system time, rounded to whole seconds, on the second line
# of what `times` wrote to FILE, dash's "1m4.510000s 0m0.250000s": the shell's children's.
cpu_seconds() {
  awk 'NR == 2 { split($0, f, "[ms]+"); printf "%.0f\n", f[1] * 60 + f[2] + f[3] * 60 + f[4] }' "$1"
}

# suite_job FUNCTION: runs it in a shell of its own, in the background, which leaves a file named
# after it in the results folder when it gets to its end.
suite_job() {
  {
    "$1"
    : >"$results/$1.done"
  } &
}

# suite_interrupted SIGNAL STATUS: every other process of the run gets SIGTERM and its grace
# (scripts/pid_namespace.sh), the lanes' shells end at once, so no lane starts another stage; only
# then does the results folder go, which the stages write to.
suite_interrupted() {
  namespace_stop "==== test.sh: SIG$1: stopping the stages"
  # Its reader may be gone (namespace_say): the status still says what stopped the run.
  suite_table "stages, in the order they ended, until the interrupt" 2>/dev/null || true
  namespace_say "==== test.sh: interrupted"
  exit "$2"
}

# suite_table TITLE: the stages that have ended, in the order they ended.
suite_table() {
  echo "==== test.sh: $1 ($(($(date +%s) - run_start))s in all)"
  printf '%-16s %-28s %6s %9s %10s\n' stage outcome time "CPU time" "started at"
  cat "$results/table"
}

# run_suite LANE...: runs lane_LANE for each side by side, then after_lanes once they have all
# ended, and ends the script with the table and the run's outcome.
run_suite() {
  if [ "${FLIGHTMODE_RUN_LEADER:-}" != "$$" ]; then
    echo "run_suite: the sourcing script calls namespace_enter \"\$0\" first" >&2
    exit 2
  fi
  # In the run's own TMPDIR, which goes when the run ends (scripts/pid_namespace.sh).
  results=$(mktemp -d "$TMPDIR/flightmode-test.XXXXXX")
  run_start=$(date +%s)
  trap 'suite_interrupted INT 130' INT
  trap 'suite_interrupted TERM 143' TERM
  trap 'suite_interrupted HUP 129' HUP
  : >"$results/table"
  for lane in "$@"; do suite_job "lane_$lane"; done
  wait
  suite_job after_lanes
  wait

  failed=$(grep FAILED "$results/table" | cut -c1-16 | sed 's/ *$//' | paste -sd, - | sed 's/,/, /g')
  for lane in "$@"; do
    if [ ! -e "$results/lane_$lane.done" ]; then
      failed="${failed:+$failed, }the lane $lane, which stopped before its end"
    fi
  done
  if [ ! -e "$results/after_lanes.done" ]; then
    failed="${failed:+$failed, }the stages after the lanes, which stopped before their end"
  fi
  suite_table "stages, in the order they ended"
  if [ -n "$failed" ]; then
    echo "==== test.sh: FAILED: $failed" >&2
    exit 1
  fi
  echo "==== test.sh: all stages passed"
  exit 0
}
