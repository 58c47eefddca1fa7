#!/bin/sh
# scripts/test.sh's driver (scripts/test_lanes.sh) run with stand-in stages, tests/scripts/
# test_driver_stage.sh, in lanes of each case's own: a stage's own exit status in the table and in
# the run's, the later stages of a lane still run after a failure, a lane that stops before its
# end is named, the stages after the lanes start only once every lane has ended; and SIGINT to the
# process group, as Ctrl-C in a terminal sends it, or SIGTERM to the driver alone, ends every
# process the lanes started, even one in a session of its own, before the run says it was
# interrupted. Each case takes a few seconds at most.
# Usage: tests/scripts/test_driver_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
standin=$root/tests/scripts/test_driver_stage.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-test-driver.XXXXXX")
# Every process of a case carries this in its environment, however detached; none outlives the test.
tag="TEST_DRIVER_TAG=$work"
. "$root/tests/scripts/tagged_processes.sh"
cleanup() {
  kill_tagged
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

check_name=test_driver_test
. "$root/tests/release/release_check_lib.sh"

# write_driver DIR LANES AFTER: a driver like scripts/test.sh with stand-in stages. LANES: the
# lanes, space-separated, each NAME:STAGE,STAGE...; a STAGE is NAME=ACTION, the stand-in's action
# with ':' for its argument, or exit:N for a stage that exits the lane's own shell. AFTER: the
# action of the one stage after the lanes, named last.
write_driver() {
  {
    echo 'set -eu'
    echo ". '$root/scripts/test_lanes.sh'"
    echo 'suite_grace=2'
    echo 'stop_lane() { exit "$1"; }'
    lane_names=""
    for lane in $2; do
      lane_names="$lane_names ${lane%%:*}"
      echo "lane_${lane%%:*}() {"
      printf '%s\n' "${lane#*:}" | tr , '\n' | while IFS='=' read -r name action; do
        stage_line "$name" "$action"
      done
      echo '}'
    done
    echo 'after_lanes() {'
    stage_line last "$3"
    echo '}'
    echo "run_suite$lane_names"
  } >"$1/driver.sh"
}
stage_line() {
  case $2 in
    exit:*) echo "  stage $1 stop_lane ${2#exit:}" ;;
    *) echo "  stage $1 sh '$standin' $1 $(printf '%s' "$2" | tr : ' ')" ;;
  esac
}

# start_driver DIR: runs DIR/driver.sh as a terminal runs a command: SIGINT not ignored, in a
# process group of its own (here a session), whose id goes to DIR/pgid. DIR/status gets its exit
# status once it has ended.
start_driver() {
  mkdir "$1/tmp"
  : >"$1/events"
  (
    status=0
    TEST_DRIVER_TAG=$work TEST_DRIVER_EVENTS=$1/events TMPDIR=$1/tmp \
      env --default-signal=INT setsid -w sh -c 'echo $$ >"$1/pgid"; exec sh "$1/driver.sh"' sh "$1" \
      >"$1/out" 2>"$1/err" || status=$?
    echo $status >"$1/status"
  ) &
  driver_job=$!
}
# wait_driver DIR SECONDS: sets $status to the driver's, or kills it after SECONDS.
wait_driver() {
  ticks=0
  while [ ! -e "$1/status" ] && [ $ticks -lt $(($2 * 10)) ]; do
    ticks=$((ticks + 1))
    sleep 0.1
  done
  if [ ! -e "$1/status" ]; then
    fail "$what: the driver did not end in $2 s; its output:"
    cat "$1/out" "$1/err" >&2
    kill_tagged
  fi
  wait "$driver_job" || true
  status=$(cat "$1/status" 2>/dev/null || echo none)
}
# wait_events DIR SECONDS PATTERN...: waits until a line of DIR/events matches each PATTERN.
wait_events() {
  events_dir=$1 events_ticks=$(($2 * 10))
  shift 2
  for line; do
    while ! grep -qx "$line" "$events_dir/events" && [ $events_ticks -gt 0 ]; do
      events_ticks=$((events_ticks - 1))
      sleep 0.1
    done
  done
  [ $events_ticks -gt 0 ]
}

# table_outcome DIR STAGE: the outcome of STAGE in the run's table, or - when it has no row.
table_outcome() {
  sed -n '/^==== test.sh: stages/,$p' "$1/out" | sed '1,2d' |
    awk -v stage="$2" '{ name = substr($0, 1, 16); sub(/ +$/, "", name) }
      name == stage { outcome = substr($0, 18, 28); sub(/ +$/, "", outcome); print outcome; found = 1 }
      END { if (!found) print "-" }'
}
# The checks every run gets: nothing of it left running, its results folder gone, and no stage
# after the lanes started before a lane's stage had ended.
check_run() {
  left=$(tagged)
  if [ -n "$left" ]; then
    fail "$what: processes of the run left running:"
    ps -o pid,sid,args -p "$(echo $left | tr ' ' ,)" >&2 || true
    kill_tagged
  fi
  if [ -n "$(ls -A "$1/tmp")" ]; then fail "$what: the results folder was left: $(ls "$1/tmp")"; fi
  early=$(awk '$0 == "start last" { started = 1 } started && /^end / && $2 != "last"' "$1/events")
  if [ -n "$early" ]; then fail "$what: the stage after the lanes started before: $(echo $early)"; fi
}

# The cases: the lanes' stand-in stages, the stage after the lanes, the run's exit status, the
# outcomes that the table must show (- for a stage with no row), and the line that ends the run.
# Lane a of the first case is the slowest and the first started: the stage after the lanes must
# wait for it, not only for the last lane started.
n=0
while IFS='|' read -r what lanes after expected_status outcomes last_line; do
  n=$((n + 1))
  failures_before=$failures
  dir=$work/case$n
  mkdir "$dir"
  write_driver "$dir" "$lanes" "$after"
  start_driver "$dir"
  wait_driver "$dir" 10
  if [ "$status" != "$expected_status" ]; then
    fail "$what: exit status $status, not $expected_status; its output:"
    cat "$dir/out" "$dir/err" >&2
  fi
  printf '%s\n' "$outcomes" | tr , '\n' >"$dir/outcomes"
  while IFS='=' read -r stage_name outcome; do
    got=$(table_outcome "$dir" "$stage_name")
    [ "$got" = "$outcome" ] || fail "$what: the table has $stage_name as '$got', not '$outcome'"
  done <"$dir/outcomes"
  if [ "$expected_status" = 0 ]; then
    [ ! -s "$dir/err" ] || fail "$what: it wrote to stderr: $(cat "$dir/err")"
    [ "$(tail -n 1 "$dir/out")" = "$last_line" ] || fail "$what: its last line is '$(tail -n 1 "$dir/out")'"
  else
    [ "$(cat "$dir/err")" = "$last_line" ] || fail "$what: its stderr is '$(cat "$dir/err")', not '$last_line'"
  fi
  check_run "$dir"
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<'EOF'
every stage passes|a:one=sleep:1.2 b:two=pass,three=sleep:0.2 c:four=sleep:0.4|pass|0|one=passed,two=passed,three=passed,four=passed,last=passed|==== test.sh: all stages passed
a failed stage fails the run, and its lane goes on|a:one=pass,two=status:1,three=pass b:four=pass|pass|1|two=FAILED (exit status 1),three=passed,four=passed,last=passed|==== test.sh: FAILED: two
each stage's own exit status|a:one=status:3,two=pass,three=status:125 b:four=pass|pass|1|one=FAILED (exit status 3),two=passed,three=FAILED (exit status 125),last=passed|==== test.sh: FAILED: one, three
the stage after the lanes fails|a:one=pass b:two=pass|status:2|1|one=passed,two=passed,last=FAILED (exit status 2)|==== test.sh: FAILED: last
a lane that exits in the middle|a:one=pass,two=exit:4,three=pass b:four=status:1|pass|1|one=passed,two=-,three=-,four=FAILED (exit status 1),last=passed|==== test.sh: FAILED: four, the lane a, which stopped before its end
a lane whose shell is killed|a:one=pass b:zero=sleep:0.3,two=kill-lane,three=pass|pass|1|one=passed,zero=passed,two=-,three=-,last=passed|==== test.sh: FAILED: the lane b, which stopped before its end
EOF

# Interrupted runs: each lane in a stage that would run for a minute: one has left a process in a
# session of its own, one ignores SIGTERM (killed after the driver's grace of 2 s), one waits in a
# program started with a cleared environment, one in a program that SIGINT ends (its lane must not
# go on to its next stage).
# The signal, whom it goes to, and the run's exit status.
while read -r signal target expected_status; do
  what="SIG$signal to the $target"
  n=$((n + 1))
  failures_before=$failures
  dir=$work/case$n
  mkdir "$dir"
  write_driver "$dir" "a:one=pass,two=detach,three=pass b:four=stubborn c:five=bare d:six=interruptible,seven=pass" pass
  start_driver "$dir"
  if ! wait_events "$dir" 10 "stubborn four" "bare five" "interruptible six" "detached [0-9]*"; then
    fail "$what: the stand-in stages did not all start; events:"
    cat "$dir/events" >&2
  fi
  detached=$(sed -n 's/^detached //p' "$dir/events")
  # Without this the check that nothing is left would prove nothing.
  if [ -z "$detached" ] || ! tagged | grep -qx "$detached"; then
    fail "$what: the detached process ${detached:-(none)} is not running or not found by its tag"
  fi
  pgid=$(cat "$dir/pgid")
  case $target in
    group) kill "-$signal" "-$pgid" ;;
    driver) kill "-$signal" "$pgid" ;;
  esac
  wait_driver "$dir" 15
  [ "$status" = "$expected_status" ] || fail "$what: exit status $status, not $expected_status"
  [ "$(tail -n 1 "$dir/err")" = "==== test.sh: interrupted" ] || fail "$what: its stderr does not end saying it was interrupted"
  # The driver's own lines, and nothing from a lane writing into a results folder already gone.
  if grep -v '^==== test.sh: ' "$dir/err" >"$dir/err.other"; then
    fail "$what: other errors: $(cat "$dir/err.other")"
  fi
  [ "$(table_outcome "$dir" one)" = passed ] || fail "$what: the stage that ended before is not in the table"
  if grep -qx 'start three\|start seven\|start last' "$dir/events"; then
    fail "$what: a stage started after the interrupt: $(grep -x 'start three\|start seven\|start last' "$dir/events")"
  fi
  check_run "$dir"
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<'EOF'
INT group 130
TERM driver 143
EOF

finish_checks "the driver's accounts and its Ctrl-C hold"
