# The driver of the test suite, sourced by scripts/test.sh (and by tests/scripts/test_driver_test.sh
# with stand-in stages): it runs the stages, a lane's one after another and the lanes side by side,
# then the stages after the lanes alone, and keeps the accounts. The sourcing script defines a
# function lane_NAME for each lane and after_lanes, each calling `stage` for its stages, then calls
# run_suite NAME...; the run exits with status 1 when a stage failed or a lane stopped before its
# end. Ctrl-C (or a TERM or HUP) stops every process the lanes started, Wine's servers included,
# and the run exits with 128 + the signal's number.

# Seconds the processes of an interrupted run get to end on SIGTERM before what is left is killed:
# Wine's servers write out their registries, the tests remove their scratch folders and users.
: "${suite_grace:=10}"

# stage NAME COMMAND [ARGS...]: runs one stage of the suite, then prints its output, outcome and
# time in one block, which no other lane's output comes between, and adds its line to the table.
stage() {
  # A lane between two stages when Ctrl-C comes starts no other.
  [ ! -e "$results/interrupted" ] || exit 130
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
  # A stage that SIGINT ended (a build resets the signal and takes Ctrl-C itself) can end before the
  # main shell has caught the same Ctrl-C: its lane stops here rather than race it to the next stage.
  [ $stage_status -ne 130 ] || exit 130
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

# suite_job FUNCTION: runs it in a shell of its own, in the background, which leaves a file named
# after it in the results folder when it gets to its end. Everything it starts carries the results
# folder in FLIGHTMODE_SUITE_RUNS (with the folders of the runs this one runs inside, if any): Wine
# starts its server and services detached, in sessions of their own, and only their environment
# still tells that they belong to this run.
suite_job() {
  {
    FLIGHTMODE_SUITE_RUNS="${FLIGHTMODE_SUITE_RUNS:+$FLIGHTMODE_SUITE_RUNS }$results"
    export FLIGHTMODE_SUITE_RUNS
    "$1"
    : >"$results/$1.done"
  } &
  suite_pids="$suite_pids $!"
}

# suite_processes: prints "PID START-TIME" for every live process of this run: the jobs, whatever
# carries the results folder in its environment, the processes found before (in $results/found,
# while their start time says they are the same), and all their descendants, which covers a
# program started with a cleared environment (env -i) for as long as its parent lives.
suite_processes() {
  grep -lsazF -e "$results" /proc/[0-9]*/environ | sed 's|^/proc/||; s|/environ$||' >"$results/marked" || true
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v jobs="$suite_pids" -v self="$$" '
    FILENAME == ARGV[1] { root[$1] = 1; next }
    FILENAME == ARGV[2] { known[$1] = $2; next }
    {
      # The command name, in parentheses, may hold spaces and parentheses of its own.
      i = length($0)
      while (i > 0 && substr($0, i, 1) != ")") i--
      split(substr($0, i + 2), f, " ")
      state[$1] = f[1]; parent[$1] = f[2]; start[$1] = f[20]
    }
    END {
      n = split(jobs, j, " ")
      for (k = 1; k <= n; k++) root[j[k]] = 1
      for (p in known) if (start[p] == known[p]) root[p] = 1
      do {
        more = 0
        for (p in parent) if (!(p in root) && (parent[p] in root)) { root[p] = 1; more = 1 }
      } while (more)
      for (p in root) if ((p in state) && state[p] != "Z" && p != self) print p, start[p]
    }' "$results/marked" "$results/found" -
}

# suite_interrupted SIGNAL STATUS: the jobs ignore SIGINT (a non-interactive shell's background
# jobs do, and so does most of what they start), so Ctrl-C alone would leave them running. Every
# process of the run is stopped where it is, so that no lane goes on to its next stage, then sent
# SIGTERM and let go; what is left after about $suite_grace seconds is killed. Only then does the
# results folder go, which the lanes write to.
suite_interrupted() {
  trap '' INT TERM HUP
  : >"$results/interrupted"
  echo "==== test.sh: SIG$1: stopping the stages" >&2
  : >"$results/found"
  passes=0
  while [ $passes -lt 50 ]; do
    passes=$((passes + 1))
    suite_processes >"$results/now"
    awk 'FILENAME == ARGV[1] { seen[$0] = 1; next } !($0 in seen)' "$results/found" "$results/now" >"$results/new"
    [ -s "$results/new" ] || break
    kill -STOP $(cut -d' ' -f1 "$results/new") 2>/dev/null || true
    cat "$results/new" >>"$results/found"
  done
  if [ -s "$results/found" ]; then
    kill -TERM $(cut -d' ' -f1 "$results/found") 2>/dev/null || true
    kill -CONT $(cut -d' ' -f1 "$results/found") 2>/dev/null || true
  fi
  grace_end=$(($(date +%s) + suite_grace))
  while suite_processes >"$results/now" && [ -s "$results/now" ] && [ "$(date +%s)" -lt $grace_end ]; do
    sleep 0.1
  done
  passes=0
  while [ -s "$results/now" ] && [ $passes -lt 50 ]; do
    passes=$((passes + 1))
    kill -KILL $(cut -d' ' -f1 "$results/now") 2>/dev/null || true
    sleep 0.1
    suite_processes >"$results/now"
  done
  if [ -s "$results/now" ]; then
    echo "==== test.sh: still running after SIGKILL: $(cut -d' ' -f1 "$results/now" | paste -sd' ' -)" >&2
  fi
  for pid in $suite_pids; do wait "$pid" 2>/dev/null || true; done
  suite_table "stages, in the order they ended, until the interrupt"
  echo "==== test.sh: interrupted" >&2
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
  results=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-test.XXXXXX")
  trap 'rm -rf "$results"' EXIT
  run_start=$(date +%s)
  suite_pids=""
  trap 'suite_interrupted INT 130' INT
  trap 'suite_interrupted TERM 143' TERM
  trap 'suite_interrupted HUP 129' HUP
  : >"$results/table"
  for lane in "$@"; do suite_job "lane_$lane"; done
  # The shell would say "Killed" of a lane killed while it waits for that one, and of no other:
  # the run's last line names every lane that stopped before its end.
  for pid in $suite_pids; do wait "$pid" 2>/dev/null || true; done
  suite_job after_lanes
  wait "$!" 2>/dev/null || true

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
