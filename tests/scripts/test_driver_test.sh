#!/bin/sh
# scripts/test.sh's driver (scripts/test_lanes.sh, scripts/pid_namespace.sh) run with stand-in
# stages, tests/scripts/test_driver_stage.sh, in lanes of each case's own: a stage's own exit status
# in the table and in the run's, the later stages of a lane still run after a failure, a lane or the
# stages after the lanes that stop before their end are named, the stages after the lanes start only
# once every lane has ended, a set-up command's status is the run's, a stage's CPU time is measured
# and counts its minutes; and SIGINT to the process group, as Ctrl-C in a terminal sends it (twice),
# SIGHUP to it, as a closed terminal sends it, or SIGTERM, SIGHUP or SIGKILL to the driver alone,
# also during the set-up, ends every process of the run and no other: a detached one and one started
# with a cleared environment, both deaf to SIGTERM, a run inside the run, a stage's clean-up on
# SIGTERM and a detached process's given their time; no stage starts after it. Where the machine
# refuses pid namespaces the driver says so and still stops what stays in its process group, and
# nothing else, even once the driver is killed. scripts/test.sh itself, started in scripts/, gets to
# its set-up, and Ctrl-C stops it there. A driver outside its namespace, or a grace that is not
# whole seconds, is refused before any stage starts.
# Each case takes a few seconds at most.
# Usage: tests/scripts/test_driver_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
standin=$root/tests/scripts/test_driver_stage.sh
check_name=test_driver_test
. "$root/tests/scripts/tagged_processes.sh"
contain "$0" "$root"
. "$root/tests/release/release_check_lib.sh"

# Every process of a case carries TEST_DRIVER_TAG=$work in its environment, however detached; none
# outlives the test.
tagged_scratch test-driver TEST_DRIVER_TAG
# No trap for TERM: as the first process of its namespace the test then never gets one from
# inside it, and is left to report a run that sent one to all.
trap 'exit 1' INT HUP

# A machine that refuses pid namespaces, as a container without the right does: unshare's own words.
refusing_machines
refusal="driver.sh: this machine refuses a pid namespace (unshare: unshare failed: Operation not permitted), so Ctrl-C ends only the run's process group and what carries its FLIGHTMODE_RUN_TAG"

# write_driver DIR LANES AFTER [SETUP]: a driver like scripts/test.sh with stand-in stages. LANES:
# the lanes, space-separated, each NAME:STAGES; AFTER: the STAGES after the lanes. STAGES:
# NAME=ACTION, comma-separated, the stand-in's action with ':' for its argument, or exit:N for a
# stage that exits the lane's own shell; split on spaces, so no path, which $TMPDIR may give a
# space, goes in them. SETUP: a command the driver runs before the lanes, as scripts/test.sh runs
# its set-up.
write_driver() {
  {
    echo 'set -eu'
    echo ". '$root/scripts/pid_namespace.sh'"
    echo 'namespace_enter "$0"'
    echo ". '$root/scripts/test_lanes.sh'"
    echo "${4:-}"
    echo 'stop_lane() { exit "$1"; }'
    lane_names=""
    for lane in $2; do
      lane_names="$lane_names ${lane%%:*}"
      stage_lines "lane_${lane%%:*}" "${lane#*:}"
    done
    stage_lines after_lanes "$3"
    echo "run_suite$lane_names"
  } >"$1/driver.sh"
}
stage_lines() { # function stages
  echo "$1() {"
  printf '%s\n' "$2" | tr , '\n' | while IFS='=' read -r name action; do
    stage_line "$name" "$action"
  done
  echo '}'
}
stage_line() {
  case $2 in
    exit:*) echo "  stage $1 stop_lane ${2#exit:}" ;;
    *) echo "  stage $1 sh '$standin' $1 $(printf '%s' "$2" | tr : ' ')" ;;
  esac
}

# start_driver DIR [PATH]: runs DIR/driver.sh as a terminal runs a command: SIGINT not ignored, in
# a process group of its own (here a session), whose id goes to DIR/pgid; with PATH as its PATH,
# and $grace (default 2) as the seconds its processes get to end on SIGTERM. DIR/status gets its
# exit status once it has ended.
start_driver() {
  mkdir "$1/tmp"
  : >"$1/events"
  (
    status=0
    TEST_DRIVER_TAG=$work TEST_DRIVER_EVENTS=$1/events TMPDIR=$1/tmp FLIGHTMODE_STOP_GRACE=${grace:-2} PATH=${2:-$PATH} \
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

# The cases: the machine (own: pid namespaces allowed; refusing), the lanes' stand-in stages, the
# stages after the lanes, the run's exit status, the outcomes that the table must show (- for a
# stage with no row), and the line that ends the run. Lane a of the first case is the slowest and
# the first started: the stage after the lanes must wait for it, not only for the last lane started.
n=0
while IFS='|' read -r machine what lanes after expected_status outcomes last_line; do
  n=$((n + 1))
  what="$what ($machine)"
  failures_before=$failures
  dir=$work/case$n
  mkdir "$dir"
  write_driver "$dir" "$lanes" "$after"
  said=""
  if [ "$machine" = refusing ]; then
    start_driver "$dir" "$work/refusing:$PATH"
    said=$refusal
  else
    start_driver "$dir"
  fi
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
    [ "$(tail -n 1 "$dir/out")" = "$last_line" ] || fail "$what: its last line is '$(tail -n 1 "$dir/out")'"
  else
    said=$(printf '%s\n%s' "$said" "$last_line" | sed '/^$/d')
  fi
  [ "$(cat "$dir/err")" = "$said" ] || fail "$what: its stderr is '$(cat "$dir/err")', not '$said'"
  check_run "$dir"
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<'EOF'
own|every stage passes|a:one=sleep:1.2 b:two=pass,three=sleep:0.2 c:four=sleep:0.4|last=pass|0|one=passed,two=passed,three=passed,four=passed,last=passed|==== test.sh: all stages passed
own|a failed stage fails the run, and its lane goes on|a:one=pass,two=status:1,three=pass b:four=pass|last=pass|1|two=FAILED (exit status 1),three=passed,four=passed,last=passed|==== test.sh: FAILED: two
own|each stage's own exit status|a:one=status:3,two=pass,three=status:125 b:four=pass|last=pass|1|one=FAILED (exit status 3),two=passed,three=FAILED (exit status 125),last=passed|==== test.sh: FAILED: one, three
own|the stage after the lanes fails|a:one=pass b:two=pass|last=status:2|1|one=passed,two=passed,last=FAILED (exit status 2)|==== test.sh: FAILED: last
own|a lane that exits in the middle|a:one=pass,two=exit:4,three=pass b:four=status:1|last=pass|1|one=passed,two=-,three=-,four=FAILED (exit status 1),last=passed|==== test.sh: FAILED: four, the lane a, which stopped before its end
own|a lane whose shell is killed|a:one=pass b:zero=sleep:0.3,two=kill-lane,three=pass|last=pass|1|one=passed,zero=passed,two=-,three=-,last=passed|==== test.sh: FAILED: the lane b, which stopped before its end
own|the stages after the lanes stop part-way|a:one=pass|last=pass,cut=exit:4,after=pass|1|one=passed,last=passed,cut=-,after=-|==== test.sh: FAILED: the stages after the lanes, which stopped before their end
refusing|every stage passes|a:one=sleep:0.4 b:two=pass|last=pass|0|one=passed,two=passed,last=passed|==== test.sh: all stages passed
EOF

# The CPU time a stage's row shows, and a fuzzer's line in fuzz/run.sh, read with cpu_seconds from
# what dash's `times` prints: the shell's own line, then its children's, which is the one counted,
# minutes and all, rounded to whole seconds.
# The shell's own|its children's|the seconds shown
what="a stage's CPU time, its minutes counted"
failures_before=$failures
while IFS='|' read -r own children shown; do
  printf '%s\n%s\n' "$own" "$children" >"$work/times"
  got=$(. "$root/scripts/test_lanes.sh" && cpu_seconds "$work/times")
  [ "$got" = "$shown" ] || fail "$what: children's '$children' shown as '$got' s, not $shown"
done <<'EOF'
0m0.010000s 0m0.000000s|0m0.000000s 0m0.000000s|0
0m0.004000s 0m0.008000s|1m4.510000s 0m0.250000s|65
0m0.000000s 0m0.000000s|1m11.000000s 0m0.400000s|71
0m0.000000s 0m0.000000s|0m59.700000s 0m0.400000s|60
2m0.000000s 1m0.000000s|12m3.000000s 2m0.000000s|843
EOF
[ $failures -ne "$failures_before" ] || pass "$what"

# And measured: a stage that spins for 1.5 s of CPU time shows at least 1 s in its row (`times`
# run anywhere but in the lane's own shell, in a command substitution say, counts none), one that
# sleeps beside it in another lane none.
what="a stage's CPU time, measured"
failures_before=$failures
n=$((n + 1))
dir=$work/case$n
mkdir "$dir"
write_driver "$dir" "a:hot=burn:1.5 b:cold=sleep:0.2" last=pass
start_driver "$dir"
wait_driver "$dir" 30
[ "$status" = 0 ] || fail "$what: exit status $status, not 0: $(cat "$dir/err")"
# The stage|the least and most whole seconds its row may show
while read -r stage_name least most; do
  cpu=$(sed -n '/^==== test.sh: stages/,$p' "$dir/out" | awk -v stage="$stage_name" '$1 == stage { sub(/s$/, "", $4); print $4 }')
  case $cpu in
    '' | *[!0-9]*) fail "$what: the table gives $stage_name no CPU time: $(cat "$dir/out")" ;;
    *) [ "$cpu" -ge "$least" ] && [ "$cpu" -le "$most" ] ||
      fail "$what: the table gives $stage_name $cpu s of CPU time, not from $least to $most s" ;;
  esac
done <<'EOF'
hot 1 999999
cold 0 0
EOF
check_run "$dir"
[ $failures -ne "$failures_before" ] || pass "$what"

# Interrupted runs, each lane in a stage that would run for a minute unless it is ended. All the
# stages: one has left a process in a session of its own, one ignores SIGTERM, as does a program of
# another that it started with a cleared environment (both killed after the driver's grace of 2 s);
# one cleans up on SIGTERM, one exits with status 1 on it (its lane must not go on to its next
# stage), and one runs a run of its own, which has left a process that ignores SIGTERM in a session
# of its own. The quick ones each end at once or within a second of their SIGTERM, so that a run
# waiting out a minute's grace waits for the wrong ones: one cleans up in 0.2 s and, where there is
# a namespace, a process left in a session of its own in half a second, which a run that waits only
# for its process group kills half-way. A process of the test's own, not the run's, must live
# through it.
# The machine, the stages, the signal, whom it goes to, how many times, and the run's exit status.
while read -r machine stages signal target times expected_status; do
  what="SIG$signal to the $target, $times time(s), $machine, $stages stages"
  n=$((n + 1))
  failures_before=$failures
  dir=$work/case$n
  mkdir -p "$dir/inner"
  write_driver "$dir/inner" "x:x1=detach" last=pass
  sleep 300 &
  unrelated=$!
  path=""
  [ "$machine" != refusing ] || path="$work/refusing:$PATH"
  if [ "$stages" = quick ]; then
    lanes="a:one=pass,two=cleanup:0.2,three=pass b:four=exit-on-signal,nine=pass c:six=sleep:60"
    cleaners=two
    # Without a namespace a process that left the run's group is not the run's to end.
    detached=""
    [ "$machine" = refusing ] || { lanes="$lanes d:ten=detach-cleanup"; cleaners="two ten"; detached=ten; }
    write_driver "$dir" "$lanes" last=pass
    grace=60
    start_driver "$dir" "$path"
    grace=""
    wait_events "$dir" 10 "exit-on-signal four" "start six" || fail "$what: the stand-in stages did not all start"
  else
    write_driver "$dir" "a:one=pass,two=detach,three=pass b:four=stubborn c:five=bare d:six=cleanup,seven=pass
      e:eight=exit-on-signal,nine=pass f:ten=nested:inner" last=pass
    cleaners=six
    # Without these the check that nothing is left would prove nothing.
    detached="two x1"
    start_driver "$dir" "$path"
    wait_events "$dir" 10 "stubborn four" "bare five" "exit-on-signal eight" "start x1" ||
      fail "$what: the stand-in stages did not all start"
  fi
  for name in $cleaners; do
    wait_events "$dir" 10 "cleanup $name" || fail "$what: the clean-up of $name does not wait for its SIGTERM"
  done
  for name in $detached; do
    ticks=0
    while [ -z "$(tagged "TEST_DRIVER_DETACHED=$name")" ] && [ $ticks -lt 50 ]; do ticks=$((ticks + 1)); sleep 0.1; done
    [ -n "$(tagged "TEST_DRIVER_DETACHED=$name")" ] || fail "$what: the process that stage $name detached is not running"
  done
  pgid=$(cat "$dir/pgid")
  i=0
  while [ $i -lt "$times" ]; do
    [ $i -eq 0 ] || sleep 0.3
    # A run that ended at the first is caught by the checks below.
    case $target in
      group) kill "-$signal" "-$pgid" ;;
      driver) kill "-$signal" "$pgid" ;;
    esac 2>/dev/null || true
    i=$((i + 1))
  done
  wait_driver "$dir" 15
  stop_signal=$signal
  if [ "$signal" = KILL ]; then
    # The driver killed: the run gets its TERM all the same, and ends.
    stop_signal=TERM
    wait_untagged 10 || fail "$what: the run's processes still run 10 s after the driver was killed"
  fi
  [ "$status" = "$expected_status" ] || fail "$what: exit status $status, not $expected_status"
  [ "$(tail -n 1 "$dir/err")" = "==== test.sh: interrupted" ] || fail "$what: its stderr does not end saying it was interrupted"
  stops=$(grep -c "^==== test.sh: SIG$stop_signal: stopping the stages\$" "$dir/err" || true)
  [ "$stops" = 1 ] || fail "$what: it began to stop the stages $stops times, not once"
  # The driver's own lines, and nothing from a lane writing into a results folder already gone; and
  # the shell that started a killed driver says so.
  killed='^==== test.sh: '
  [ "$signal" != KILL ] || killed='^Killed$'
  if grep -v -e '^==== test.sh: ' -e "^$refusal\$" -e "$killed" "$dir/err" >"$dir/err.other"; then
    fail "$what: other errors: $(cat "$dir/err.other")"
  fi
  [ "$(table_outcome "$dir" one)" = passed ] || fail "$what: the stage that ended before is not in the table"
  after=$(grep -x 'start three\|start seven\|start nine\|start last' "$dir/events" || true)
  [ -z "$after" ] || fail "$what: a stage started after the interrupt: $(echo $after)"
  for name in $cleaners; do
    cleaned=$(grep -cx "cleaned $name" "$dir/events" || true)
    [ "$cleaned" = 1 ] || fail "$what: the clean-up of $name on SIGTERM did not get to its end"
  done
  if grep -q 'all stages passed' "$dir/out"; then fail "$what: the run says all stages passed"; fi
  kill -0 "$unrelated" 2>/dev/null || fail "$what: a process that is not the run's was ended"
  kill -KILL "$unrelated" 2>/dev/null || true
  wait "$unrelated" 2>/dev/null || true
  check_run "$dir"
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<'EOF'
own all INT group 2 130
own all TERM driver 1 143
own all HUP driver 1 129
own all KILL driver 1 137
own quick INT group 1 130
own quick HUP group 1 129
refusing quick INT group 1 130
refusing quick KILL driver 1 137
EOF

# Before the lanes, while the driver still runs its set-up: a command that is not there gives the
# run its status (127, as the shell gives it), and Ctrl-C, TERM or HUP ends the run and its set-up
# all the same, not once the set-up has ended. The driver: a stand-in's, or scripts/test.sh itself
# in a copy of scripts/ with a stand-in set-up, started from scripts/ as `./test.sh`; its set-up
# fails or is interrupted, so none of the suite's own stages starts.
# What|the driver|its set-up|the signal|whom it goes to|the run's exit status|what its stderr says
while IFS='|' read -r what driver setup signal target expected_status said; do
  n=$((n + 1))
  failures_before=$failures
  dir=$work/case$n
  mkdir "$dir"
  if [ "$driver" = test.sh ]; then
    mkdir "$dir/suite"
    cp -R "$root/scripts" "$dir/suite/scripts"
    printf '#!/bin/sh\n%s\n' "$setup" >"$dir/suite/scripts/setup.sh"
    echo "cd '$dir/suite/scripts' && exec ./test.sh" >"$dir/driver.sh"
  else
    write_driver "$dir" "a:one=pass" last=pass "$setup"
  fi
  start_driver "$dir"
  if [ -n "$signal" ]; then
    wait_events "$dir" 10 "cleanup setup" || fail "$what: the set-up did not start"
    case $target in
      group) kill "-$signal" "-$(cat "$dir/pgid")" ;;
      driver) kill "-$signal" "$(cat "$dir/pgid")" ;;
    esac 2>/dev/null || true
  fi
  wait_driver "$dir" 10
  [ "$status" = "$expected_status" ] || fail "$what: exit status $status, not $expected_status"
  [ -z "$said" ] || grep -q "$said" "$dir/err" || fail "$what: its stderr does not say '$said': $(cat "$dir/err")"
  if grep -qx 'start one\|start last' "$dir/events" || grep -q '^==== test.sh: stage ' "$dir/out"; then
    fail "$what: a stage started"
  fi
  if [ -n "$signal" ] && ! grep -qx 'cleaned setup' "$dir/events"; then fail "$what: the set-up was not let clean up"; fi
  check_run "$dir"
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<EOF
a set-up command that is not there|stand-in|namespace_run no-such-command-of-the-test|||127|no-such-command-of-the-test
SIGINT to the group during the set-up|stand-in|namespace_run sh '$standin' setup cleanup|INT|group|130|^driver.sh: SIGINT: stopping\$
SIGTERM to the driver during the set-up|stand-in|namespace_run sh '$standin' setup cleanup|TERM|driver|143|^driver.sh: SIGTERM: stopping\$
SIGHUP to the driver during the set-up|stand-in|namespace_run sh '$standin' setup cleanup|HUP|driver|129|^driver.sh: SIGHUP: stopping\$
scripts/test.sh from scripts/, up to a set-up that fails with its own status|test.sh|sh '$standin' setup status 3|||3|
SIGINT to the group during scripts/test.sh's set-up, started from scripts/|test.sh|sh '$standin' setup cleanup|INT|group|130|^test.sh: SIGINT: stopping\$
EOF

# Drivers refused with status 2 before any stage starts, their stderr naming what is wrong: one that
# never entered a namespace of its own (run_suite refuses, as its Ctrl-C would then send SIGTERM to
# a process group that may be its caller's), and a grace that is not whole seconds, which the run
# could not count when it is interrupted.
# What|the line of the driver removed|FLIGHTMODE_STOP_GRACE|the name its stderr gives
while IFS='|' read -r what removed stop_grace named; do
  n=$((n + 1))
  failures_before=$failures
  dir=$work/case$n
  mkdir "$dir"
  write_driver "$dir" "a:one=pass" last=pass
  [ -z "$removed" ] || sed -i "/$removed/d" "$dir/driver.sh"
  grace=$stop_grace
  start_driver "$dir"
  grace=""
  wait_driver "$dir" 10
  [ "$status" = 2 ] || fail "$what: exit status $status, not 2"
  grep -q "$named" "$dir/err" || fail "$what: its stderr does not name $named: $(cat "$dir/err")"
  if grep -q '^start ' "$dir/events"; then fail "$what: a stage started"; fi
  check_run "$dir"
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<'EOF'
a driver that never called namespace_enter|namespace_enter||namespace_enter
a grace of half a second||0.5|FLIGHTMODE_STOP_GRACE
a grace that is not a number||abc|FLIGHTMODE_STOP_GRACE
a grace of ten digits||1000000000|FLIGHTMODE_STOP_GRACE
a grace with a leading zero, which the shell would read as octal||010|FLIGHTMODE_STOP_GRACE
EOF

finish_checks "the driver's accounts hold, and its Ctrl-C ends every process of the run and no other"
