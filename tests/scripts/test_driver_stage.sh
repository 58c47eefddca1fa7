#!/bin/sh
# A stand-in for a stage of the suite, run by the driver in tests/scripts/test_driver_test.sh:
#   test_driver_stage.sh NAME pass | status N | sleep SECONDS | kill-lane | detach | stubborn | bare |
#     interruptible
# It notes "start NAME" and "end NAME" in $TEST_DRIVER_EVENTS, one line each, appended.
# kill-lane kills the lane's shell, its parent; detach leaves an orphan `sleep` in a session of its
# own, as Wine's server is, then waits; stubborn waits with SIGTERM ignored, as its children then do;
# bare waits in a program whose environment holds nothing of the driver's (env -i), only the test's
# TEST_DRIVER_TAG; interruptible waits in a program that takes SIGINT, as a build started by cmake
# does (it resets the signals its children start with).
set -eu
name=$1 action=$2
echo "start $name" >>"$TEST_DRIVER_EVENTS"
case $action in
  pass) ;;
  status) echo "end $name" >>"$TEST_DRIVER_EVENTS"; exit "$3" ;;
  sleep) sleep "$3" ;;
  # No end: the lane is gone, and what is left of the stage is no longer the driver's to wait for.
  kill-lane) kill -KILL "$PPID"; exit 0 ;;
  detach)
    # Started from a shell that ends at once: no process of the lane is its parent.
    (setsid sleep 60 </dev/null >/dev/null 2>&1 & echo "detached $!" >>"$TEST_DRIVER_EVENTS")
    sleep 60 ;;
  stubborn)
    trap '' TERM
    echo "stubborn $name" >>"$TEST_DRIVER_EVENTS"
    sleep 60 ;;
  bare)
    echo "bare $name" >>"$TEST_DRIVER_EVENTS"
    env -i TEST_DRIVER_TAG="$TEST_DRIVER_TAG" sleep 60 ;;
  interruptible)
    echo "interruptible $name" >>"$TEST_DRIVER_EVENTS"
    env --default-signal=INT sleep 60 ;;
  *) echo "test_driver_stage.sh: unknown action $action" >&2; exit 2 ;;
esac
echo "end $name" >>"$TEST_DRIVER_EVENTS"
