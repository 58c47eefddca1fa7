#!/bin/sh
# A run of scripts/test.sh's driver stopped while its output has nowhere to go: written to a file,
# piped to a `tee` that the same Ctrl-C ends, piped to a reader that has gone (a `head` that has
# read its fill, a `less` that was quit), or on a terminal that is closed (SIGHUP, and every later
# write there fails). Each way, with a pid namespace and on a machine that refuses one, the stage
# gets its SIGTERM and its grace, nothing of the run is left running or in the TMPDIR the run was
# started with (a process that left the run's process group included), and the status says which
# signal it was. Also: a machine that makes the namespace but refuses it a /dev/shm of its own, and
# an empty grace.
# Usage: tests/scripts/stop_output_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
standin=$root/tests/scripts/test_driver_stage.sh
check_name=stop_output_test
. "$root/tests/scripts/tagged_processes.sh"
contain "$0" "$root"
. "$root/tests/release/release_check_lib.sh"

# Every process of a case carries STOP_OUTPUT_TAG=$work in its environment, however detached.
tagged_scratch stop-output STOP_OUTPUT_TAG
trap 'exit 1' INT HUP

# Machines that refuse a pid namespace, or a /dev/shm of its own in one.
refusing_machines

# The driver: one lane, one stage. It leaves a file in the run's TMPDIR and a process in a session
# of its own, as Wine's server runs, that takes a fifth of a second to clean up on SIGTERM (or, with
# STOP_OUTPUT_DEAF=1, ignores it), and takes half a second to clean up on SIGTERM itself. The stage
# after the lanes never starts on a stop.
cat >"$work/driver.sh" <<EOF
set -eu
. '$root/scripts/pid_namespace.sh'
namespace_enter "\$0"
. '$root/scripts/test_lanes.sh'
lane_a() {
  stage one sh -c ': >"\$TMPDIR/left-by-a-stage"
    if [ -n "\$STOP_OUTPUT_DEAF" ]; then
      (setsid sh -c "trap \"\" TERM; exec sleep 60" </dev/null >/dev/null 2>&1 &)
    else
      (setsid sh "\$0" detached cleanup 0.2 </dev/null >/dev/null 2>&1 &)
    fi
    exec sh "\$0" one cleanup 0.5' '$standin'
}
after_lanes() { stage last sh '$standin' last pass; }
run_suite a
EOF
# The fuzz runner: one stub fuzzer that would run for 30 s.
echo "exec sh '$root/fuzz/run.sh' 30 1" >"$work/fuzz.sh"
mkdir "$work/bin"
ln -s "$root/tests/scripts/fuzz_runner_stub.sh" "$work/bin/fuzz_line_editor"
export FLIGHTMODE_FUZZ_BIN="$work/bin" FLIGHTMODE_FUZZ_TARGETS=line_editor FLIGHTMODE_FUZZ_FINDINGS="$work/findings"

# run_case DIR OUTPUT PATH: starts $driver (the driver's by default), its output going the OUTPUT way, in a process group of
# its own with SIGINT not ignored, as a terminal starts a command: $dir/pgid gets the group,
# $dir/status the driver's exit status. A terminal is closed once $dir/close exists.
run_case() {
  mkdir "$1/tmp"
  : >"$1/events"
  STOP_OUTPUT_TAG=$work TEST_DRIVER_EVENTS=$1/events FUZZ_STUB_LOG=$1/events TMPDIR=$1/tmp \
    FLIGHTMODE_STOP_GRACE=${grace-2} STOP_OUTPUT_DEAF=${deaf:-} PATH=$3 \
    env --default-signal=INT setsid sh -c '
      dir=$1 driver=$2
      echo $$ >"$dir/pgid"
      case $3 in
        file) { trap : INT; sh "$driver"; echo $? >"$dir/status"; } >"$dir/out" 2>&1 ;;
        tee) { trap : INT; sh "$driver" 2>&1; echo $? >"$dir/status"; } | tee "$dir/out" >/dev/null ;;
        a-reader-gone)
          { trap : INT; sh "$driver" 2>&1; echo $? >"$dir/status"; } |
            { sed "/stage one started\|line_editor for/q" >"$dir/out"; : >"$dir/reader-gone"; } ;;
        terminal) exec python3 "$4" "$dir/close" "$dir/status" sh "$driver" ;;
      esac
    ' sh "$1" "$driver" "$2" "$root/tests/scripts/closing_terminal.py" </dev/null >/dev/null 2>&1 &
  case_job=$!
}

# wait_for FILE SECONDS: true once FILE exists, or a line of the events matches FILE's =PATTERN.
wait_for() {
  ticks=$(($2 * 10))
  while [ $ticks -gt 0 ]; do
    case $1 in
      =*) grep -qx "${1#=}" "$dir/events" && return 0 ;;
      *) [ -e "$1" ] && return 0 ;;
    esac
    ticks=$((ticks - 1))
    sleep 0.1
  done
  return 1
}

# end_case: once the case's own processes (its shell, a tee, the terminal) have ended too, none of
# the run may be left; whatever is, is named and killed.
end_case() {
  ticks=0
  while kill -0 "$case_job" 2>/dev/null && [ $ticks -lt 50 ]; do ticks=$((ticks + 1)); sleep 0.1; done
  left=$(tagged)
  if [ -n "$left" ]; then
    fail "$what: processes left running: $(ps -o args= -p "$(echo $left | tr ' ' ,)" | cut -c1-120 | tr '\n' ';')"
    kill_tagged
  fi
  wait "$case_job" 2>/dev/null || true
}

# run_leader: the run's first process: pid 1 of its namespace, or, without one, the process its own
# FLIGHTMODE_RUN_LEADER names.
run_leader() {
  for p in $(tagged); do
    if grep -q '^NSpid:.*[[:space:]]1$' "/proc/$p/status" 2>/dev/null ||
       grep -qzx "FLIGHTMODE_RUN_LEADER=$p" "/proc/$p/environ" 2>/dev/null; then
      echo "$p"
    fi
  done
}

# The machine, the run (the driver or the fuzz runner), the way the output goes, what stops the run
# (INT to the group, as Ctrl-C; a closed terminal; SIGKILL to the run's first process, as the OOM
# killer sends it), the status the run must end with (util-linux 2.38's unshare gives 1 for a child
# killed, after "unshare: sigprocmask unblock failed"), and "deaf" where the process the stage left
# in a session of its own ignores SIGTERM.
n=0
while read -r machine run output stop expected_status deaf; do
  n=$((n + 1))
  what="$machine machine, $run, output to $output, stopped by $stop${deaf:+, a deaf process left}"
  failures_before=$failures
  dir=$work/case$n
  mkdir "$dir"
  path=$PATH
  [ "$machine" = own ] || path="$work/$machine:$PATH"
  case $run in
    driver) driver=$work/driver.sh started="cleanup one" stopping="the stages" said="==== test.sh: interrupted" ;;
    fuzz) driver=$work/fuzz.sh started="start line_editor [0-9]*" stopping="the fuzzers" said="fuzz: interrupted; no result is reported" ;;
  esac
  # A grace far longer than the stop needs, which a stop that waits for the wrong processes waits
  # out; the deaf process is waited for, for 2 s.
  grace=20
  [ -z "$deaf" ] || grace=2
  run_case "$dir" "$output" "$path"
  grace=2
  wait_for "=$started" 10 || fail "$what: the stage did not start"
  if [ "$run" = driver ] && [ -z "$deaf" ]; then
    wait_for "=cleanup detached" 10 || fail "$what: the stage's detached process did not start"
  fi
  [ "$output" != a-reader-gone ] || wait_for "$dir/reader-gone" 10 || fail "$what: the reader did not go"
  read -r since _ </proc/uptime
  case $stop in
    INT) kill -INT "-$(cat "$dir/pgid")" 2>/dev/null || true ;;
    closing) : >"$dir/close" ;;
    KILL) leader=$(run_leader); [ -n "$leader" ] && kill -KILL $leader || fail "$what: no first process found" ;;
  esac
  wait_for "$dir/status" 30 || fail "$what: the driver did not end within 30 s"
  read -r until _ </proc/uptime
  took=$(awk -v a="$since" -v b="$until" 'BEGIN { printf "%.1f", b - a }')
  [ -n "$deaf" ] || awk -v t="$took" 'BEGIN { exit !(t < 5) }' || fail "$what: the run took $took s to stop, of its 20 s grace"
  end_case
  status=$(cat "$dir/status" 2>/dev/null || echo none)
  [ "$status" = "$expected_status" ] || fail "$what: exit status $status, not $expected_status"
  # SIGKILL gives no grace; the rest must.
  if [ "$stop" != KILL ]; then
    case $run in
      driver)
        grep -qx "cleaned one" "$dir/events" || fail "$what: the stage's clean-up on SIGTERM did not get to its end"
        [ -n "$deaf" ] || grep -qx "cleaned detached" "$dir/events" ||
          fail "$what: the clean-up on SIGTERM of the process the stage detached did not get to its end"
        if grep -qx "start last" "$dir/events"; then fail "$what: the stage after the lanes started"; fi ;;
      fuzz)
        grep -qx "stopped line_editor [0-9]*" "$dir/events" || fail "$what: the fuzzer did not get its SIGTERM" ;;
    esac
  fi
  left=$(ls -A "$dir/tmp")
  [ -z "$left" ] || fail "$what: the run left in the TMPDIR it was started with: $left"
  # A tee is ended by the same Ctrl-C, and records no more.
  if [ "$output" = file ] && [ "$stop" != KILL ]; then
    grep -q ": SIG$stop: stopping $stopping\$" "$dir/out" || fail "$what: it does not say it stops $stopping"
    [ "$(tail -n 1 "$dir/out")" = "$said" ] || fail "$what: its output does not end with '$said'"
  fi
  case $machine in
    no-shm)
      grep -q "^driver.sh: this machine refuses the run a /dev/shm of its own (mount: /dev/shm: permission denied. dmesg(1) may have more information after failed mount system call.): " "$dir/out" ||
        fail "$what: it does not say that /dev/shm was refused, in mount's words: $(head -n 2 "$dir/out")" ;;
  esac
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<'EOF'
own driver file INT 130
own driver tee INT 130
own driver a-reader-gone INT 130
own driver terminal closing 129
own fuzz a-reader-gone INT 130
own fuzz terminal closing 129
own driver file KILL 1
refusing driver file INT 130
refusing driver tee INT 130
refusing driver a-reader-gone INT 130
refusing driver terminal closing 129
refusing driver file INT 130 deaf
refusing fuzz file INT 130
refusing fuzz terminal closing 129
no-shm driver file INT 130
EOF
driver=$work/driver.sh

# An empty grace is refused as any other that is not whole seconds, before anything starts.
what="an empty FLIGHTMODE_STOP_GRACE"
failures_before=$failures
n=$((n + 1))
dir=$work/case$n
mkdir "$dir"
grace=""
run_case "$dir" file "$PATH"
grace=2
if wait_for "$dir/status" 10; then
  [ "$(cat "$dir/status")" = 2 ] || fail "$what: exit status $(cat "$dir/status"), not 2"
  grep -q "FLIGHTMODE_STOP_GRACE is ''" "$dir/out" || fail "$what: it does not say so: $(cat "$dir/out")"
  if [ -s "$dir/events" ]; then fail "$what: a stage started"; fi
  [ -z "$(ls -A "$dir/tmp")" ] || fail "$what: it left in TMPDIR: $(ls -A "$dir/tmp")"
else
  fail "$what: the driver did not end within 10 s"
fi
end_case
[ $failures -ne "$failures_before" ] || pass "$what"

# The run's TMPDIR lets another user pass through, as the read-only test's user must to reach its
# scratch folder: a stage checks, as a uid of no one's. Where the folders above it do not let that
# user through, the check cannot be made.
what="another user passes through the run's TMPDIR"
failures_before=$failures
n=$((n + 1))
dir=$work/case$n
mkdir "$dir"
chmod 711 "$work" "$dir"
as_nobody="setpriv --reuid=2000000001 --regid=2000000001 --clear-groups"
cat >"$dir/driver.sh" <<EOF
set -eu
. '$root/scripts/pid_namespace.sh'
namespace_enter "\$0"
. '$root/scripts/test_lanes.sh'
lane_a() { stage pass-through $as_nobody test -x "\$TMPDIR/."; }
after_lanes() { :; }
run_suite a
EOF
driver=$dir/driver.sh
run_case "$dir" file "$PATH"
driver=$work/driver.sh
if wait_for "$dir/status" 10; then
  if ! $as_nobody test -x "$dir/tmp/."; then
    echo "$check_name: SKIP: $what: the folders above $dir/tmp do not let another user through"
  elif [ "$(cat "$dir/status")" != 0 ]; then
    fail "$what: the stage could not: $(grep 'pass-through' "$dir/out" | head -n 3 | tr '\n' ' ')"
  fi
else
  fail "$what: the driver did not end within 10 s"
fi
end_case
[ $failures -ne "$failures_before" ] || pass "$what"

# The suite's stop during each of the script tests that contain themselves in a namespace of their
# own (all but this one, which would run itself again): the test ends on it well inside the
# grace, not after it, and leaves nothing. Each runs for a while first, well into its cases.
for test in test_driver fuzz_runner start_window; do
  what="the suite's stop during ${test}_test.sh"
  failures_before=$failures
  n=$((n + 1))
  dir=$work/case$n
  mkdir "$dir"
  cat >"$dir/driver.sh" <<EOF
set -eu
. '$root/scripts/pid_namespace.sh'
namespace_enter "\$0"
. '$root/scripts/test_lanes.sh'
lane_a() { stage $test sh '$root/tests/scripts/${test}_test.sh' '$root'; }
after_lanes() { :; }
run_suite a
EOF
  grace=20 driver=$dir/driver.sh
  run_case "$dir" file "$PATH"
  grace=2 driver=$work/driver.sh
  sleep 2
  read -r since _ </proc/uptime
  kill -INT "-$(cat "$dir/pgid")" 2>/dev/null || true
  took=""
  if wait_for "$dir/status" 30; then
    read -r until _ </proc/uptime
    took=$(awk -v a="$since" -v b="$until" 'BEGIN { printf "%.1f", b - a }')
    [ "$(cat "$dir/status")" = 130 ] || fail "$what: exit status $(cat "$dir/status"), not 130"
    awk -v t="$took" 'BEGIN { exit !(t < 5) }' || fail "$what: the run took $took s to stop, of its 20 s grace"
  else
    fail "$what: the run did not stop within 30 s"
  fi
  end_case
  [ -z "$(ls -A "$dir/tmp")" ] || fail "$what: it left in TMPDIR: $(ls -A "$dir/tmp")"
  [ $failures -ne "$failures_before" ] || pass "$what (stopped in $took s)"
done

finish_checks "a stop never depends on its own output: every stage gets its grace, nothing is left, and the status tells the signal"
