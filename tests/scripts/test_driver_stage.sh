#!/bin/sh
# A stand-in for a stage of the suite, run by the driver in tests/scripts/test_driver_test.sh:
#   test_driver_stage.sh NAME pass | status N | sleep SECONDS | burn SECONDS | kill-lane | detach |
#     detach-cleanup | stubborn | bare | cleanup [SECONDS] | exit-on-signal | nested DIR
# It notes "start NAME" and "end NAME" in $TEST_DRIVER_EVENTS, one line each, appended.
# burn spins until it has had SECONDS of CPU time, however long a busy machine makes that take.
# kill-lane kills the lane's shell, its parent; detach leaves an orphan `sleep` that ignores SIGTERM
# in a session of its own, as Wine's server runs, carrying TEST_DRIVER_DETACHED=NAME, then waits;
# detach-cleanup leaves, in the same way, this stand-in running cleanup (which notes its own start),
# as Wine's server writes out its registry on SIGTERM; stubborn waits with SIGTERM ignored, as its
# children then do; bare waits in a program that ignores SIGTERM and whose environment holds nothing
# of the driver's (env -i), only the test's TEST_DRIVER_TAG; cleanup takes SECONDS (half a second)
# on SIGTERM to clean up, then notes "cleaned NAME"; exit-on-signal exits with status 1 on SIGINT or
# SIGTERM, as a build does; nested runs the driver in DIR, a folder beside $TEST_DRIVER_EVENTS, a
# run inside this one.
set -eu
name=$1 action=$2
echo "start $name" >>"$TEST_DRIVER_EVENTS"
case $action in
  pass) ;;
  status) echo "end $name" >>"$TEST_DRIVER_EVENTS"; exit "$3" ;;
  sleep) sleep "$3" ;;
  burn)
    # In clock ticks, as the kernel counts this process's user and system time (/proc's 14th and
    # 15th fields).
    need=$(awk -v seconds="$3" -v tick="$(getconf CLK_TCK)" 'BEGIN { printf "%d\n", seconds * tick }')
    while :; do
      read -r stat </proc/$$/stat
      set -- ${stat##*) }
      [ $((${12} + ${13})) -lt "$need" ] || break
      i=0
      while [ $i -lt 10000 ]; do i=$((i + 1)); done
    done ;;
  # No end: the lane is gone, and what is left of the stage is no longer the driver's to wait for.
  kill-lane) kill -KILL "$PPID"; exit 0 ;;
  detach)
    # Started from a shell that ends at once: no process of the lane is its parent.
    (TEST_DRIVER_DETACHED=$name setsid sh -c "trap '' TERM; exec sleep 60" </dev/null >/dev/null 2>&1 &)
    sleep 60 ;;
  detach-cleanup)
    (TEST_DRIVER_DETACHED=$name setsid sh "$0" "$name" cleanup </dev/null >/dev/null 2>&1 &)
    sleep 60 ;;
  stubborn)
    trap '' TERM
    echo "stubborn $name" >>"$TEST_DRIVER_EVENTS"
    sleep 60 ;;
  bare)
    echo "bare $name" >>"$TEST_DRIVER_EVENTS"
    env -i TEST_DRIVER_TAG="$TEST_DRIVER_TAG" sh -c "trap '' TERM; exec sleep 60" ;;
  cleanup)
    trap 'sleep "${3:-0.5}"; echo "cleaned $name" >>"$TEST_DRIVER_EVENTS"; exit 143' TERM
    echo "cleanup $name" >>"$TEST_DRIVER_EVENTS"
    # In the background, so that the trap runs at once, not after the sleep.
    sleep 60 &
    wait ;;
  exit-on-signal)
    trap 'echo "end $name" >>"$TEST_DRIVER_EVENTS"; exit 1' INT TERM
    echo "exit-on-signal $name" >>"$TEST_DRIVER_EVENTS"
    sleep 60 &
    wait ;;
  # Its results folder apart: killed with the rest after the grace, the inner run leaves it.
  nested)
    inner=${TEST_DRIVER_EVENTS%/*}/$3
    TMPDIR=$inner sh "$inner/driver.sh" >"$inner/out" 2>"$inner/err" ;;
  *) echo "test_driver_stage.sh: unknown action $action" >&2; exit 2 ;;
esac
echo "end $name" >>"$TEST_DRIVER_EVENTS"
