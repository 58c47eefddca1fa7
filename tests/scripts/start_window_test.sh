#!/bin/sh
# The first milliseconds of a run of scripts/test.sh's driver and of fuzz/run.sh, before the run's
# pid namespace exists, before its first process has its traps, and before the shell in front has
# its parent-death signal set up: Ctrl-C (SIGINT to the process group), a HUP to the group (a closed
# terminal) and SIGKILL to the shell in front, sent at each moment of it, and Ctrl-C then a TERM to
# the shell in front while a window is held open. None may reach the pid 1 of the namespace the run
# was started from (here this test, standing in for a machine's init, notes what it gets), none is
# lost (status 130 or 129, never a passed run; the first of two held, 130), the shell in front
# returns only once the run has ended, and a killed one leaves no process of the run going.
# Stand-ins for setpriv, unshare and setsid that wait before they do their real work hold each
# window open; the sweeps run the real programs, a signal every half millisecond.
# Usage: tests/scripts/start_window_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
check_name=start_window_test
. "$root/tests/scripts/tagged_processes.sh"
contain "$0" "$root"
. "$root/tests/release/release_check_lib.sh"

# Every process of a case carries START_WINDOW_TAG=$work in its environment, however detached.
tagged_scratch start-window START_WINDOW_TAG
# This test is the pid 1 of the namespace the runs start from: what it gets, it notes.
trap 'echo INT >>"$work/pid1"' INT
trap 'echo TERM >>"$work/pid1"' TERM
trap 'echo HUP >>"$work/pid1"' HUP
: >"$work/pid1"

# The runs: the driver with one stage of a second, and fuzz/run.sh with one stub fuzzer's second.
# Each passes unless a signal stops it.
cat >"$work/driver.sh" <<EOF
set -eu
. '$root/scripts/pid_namespace.sh'
namespace_enter "\$0"
. '$root/scripts/test_lanes.sh'
lane_a() { stage one sleep 1; }
after_lanes() { :; }
run_suite a
EOF
mkdir "$work/bin"
ln -s "$root/tests/scripts/fuzz_runner_stub.sh" "$work/bin/fuzz_line_editor"
export FLIGHTMODE_FUZZ_BIN="$work/bin" FLIGHTMODE_FUZZ_TARGETS=line_editor FLIGHTMODE_FUZZ_FINDINGS="$work/findings" \
  FLIGHTMODE_STOP_GRACE=2 FUZZ_STUB_LOG="$work/stub.log"

# Stand-ins that note their start in $work/case/events, wait a while, then run the real program:
# only the one that makes the run's namespace, not the machine's probe, for unshare.
for program in setpriv unshare setsid; do
  mkdir "$work/slow-$program"
  real=$(command -v "$program")
  cat >"$work/slow-$program/$program" <<EOF
#!/bin/sh
case " \$* " in
  *" true "*) ;;
  *) echo "$program waits" >>"\$START_WINDOW_EVENTS"; sleep 0.4 ;;
esac
exec '$real' "\$@"
EOF
  chmod +x "$work/slow-$program/$program"
done
# The machine's probe for a /dev/shm of the run's own, alone (it runs before the run has its tag),
# slow as a mount blocked in the kernel is, which no signal cuts short. The probe's shell is the
# first process of a throwaway namespace, which a signal to the group does not end either: both run
# on after a shell in front that the signal ended, and end by themselves.
mkdir "$work/slow-mount"
cat >"$work/slow-mount/mount" <<EOF
#!/bin/sh
# The suite this test runs in tags its processes too, with a tag of its own.
case \${FLIGHTMODE_RUN_TAG:-} in
  '$work/case/tmp/'*) ;;
  *)
    trap '' INT TERM HUP
    echo "mount waits" >>"\$START_WINDOW_EVENTS"
    sleep 0.4 ;;
esac
exec '$(command -v mount)' "\$@"
EOF
chmod +x "$work/slow-mount/mount"

# start_run WHAT [PATH]: runs WHAT (driver or fuzz) as a terminal runs a command, in a process group
# of its own with SIGINT not ignored; it starts once that group exists, so that a signal to the
# group at once reaches it. $front: its process id and group.
start_run() {
  rm -rf "$work/case"
  mkdir -p "$work/case/tmp"
  mkfifo "$work/case/go"
  : >"$work/case/events"
  run_path=${2:-$PATH}
  case $1 in
    driver) set -- "$work/driver.sh" ;;
    fuzz) set -- "$root/fuzz/run.sh" 1 1 ;;
  esac
  START_WINDOW_TAG=$work START_WINDOW_EVENTS="$work/case/events" TMPDIR="$work/case/tmp" PATH=$run_path \
    env --default-signal=INT setsid sh -c 'read -r go <"$0/go"; exec sh "$@"' "$work/case" "$@" \
    >"$work/case/out" 2>"$work/case/err" &
  front=$!
  ticks=0
  while [ "$(ps -o pgid= -p "$front" | tr -d ' ')" != "$front" ] && [ $ticks -lt 100 ]; do
    ticks=$((ticks + 1))
    sleep 0.01
  done
  echo go >"$work/case/go"
}
# wait_front [PID]: sets $status to the shell in front's (or PID's), or kills it after 20 s. It
# watches /proc rather than blocking in `wait`: such a wait, in this pid 1, was seen to sleep on
# past its child's end until another child ended.
wait_front() {
  waited_for=${1:-$front}
  ticks=0
  while running "$waited_for" && [ $ticks -lt 2000 ]; do ticks=$((ticks + 1)); sleep 0.01; done
  if running "$waited_for"; then kill -KILL "$waited_for" 2>/dev/null || true; fi
  status=0
  wait "$waited_for" || status=$?
}
running() {  # PID: true while it runs, not once it has ended and waits for its status to be taken
  read -r running_stat 2>/dev/null <"/proc/$1/stat" || return 1
  set -- ${running_stat##*) }
  [ "$1" != Z ]
}
# check_case EXPECTED_STATUS: the run's status; nothing of the run (what carries its
# FLIGHTMODE_RUN_TAG) left when the shell in front has ended, but after a kill; nothing of the case
# left within 10 s (the machine's probes, which a signal to the group may outlive, end by
# themselves); no passed run; nothing for the machine's pid 1.
check_case() {
  if [ "$status" != "$1" ]; then fail "$what: exit status $status, not $1"; fi
  if [ "$1" != 137 ]; then
    left=$(grep -lsazF -e "FLIGHTMODE_RUN_TAG=$work/case/tmp/" /proc/[0-9]*/environ |
      sed 's|^/proc/||; s|/environ$||' || true)
    [ -z "$left" ] || fail "$what: the shell in front ended before the run:" \
      "$(ps -o comm= -p "$(echo $left | tr ' ' ,)" | tr '\n' ' ')"
  fi
  wait_untagged 10 || true
  left=$(tagged)
  if [ -n "$left" ]; then
    fail "$what: processes of the run left running: $(ps -o comm= -p "$(echo $left | tr ' ' ,)" | tr '\n' ' ')"
    kill_tagged
  fi
  if grep -q 'all stages passed\|line_editor passed' "$work/case/out"; then fail "$what: the run passed"; fi
  # A shell in front killed in its first milliseconds can leave the run's TMPDIR behind, and no more.
  if [ "$1" != 137 ] && [ -n "$(ls -A "$work/case/tmp")" ]; then
    fail "$what: the run left in the TMPDIR it was started with: $(ls -A "$work/case/tmp")"
  fi
  if [ -s "$work/pid1" ]; then
    fail "$what: the pid 1 the run started from got SIG$(cat "$work/pid1" | tr '\n' ' ')"
    : >"$work/pid1"
  fi
}
status_of() {
  case $1 in INT) echo 130 ;; HUP) echo 129 ;; TERM) echo 143 ;; KILL) echo 137 ;; esac
}
# signal_front SIGNAL: Ctrl-C and a closed terminal signal the group; TERM and KILL, as `kill PID`
# sends them, the shell in front alone.
signal_front() {
  case $1 in
    TERM | KILL) kill "-$1" "$front" ;;
    *) kill "-$1" "-$front" ;;
  esac 2>/dev/null || true
}

# Each window held open by a stand-in: the signals come while it waits, a tenth of a second apart;
# the run stops as the first asks, which the shell in front held for it. On a machine that refuses
# pid namespaces, a shell in front killed before setpriv has set the run's parent-death signal
# leaves a run that must find it gone, stop, and remove its TMPDIR itself.
refusing_machines
while read -r what_run program signals machine; do
  what="$what_run: SIG$(echo "$signals" | sed 's/,/ then SIG/g') while $program waits${machine:+, $machine machine}"
  failures_before=$failures
  start_run "$what_run" "${machine:+$work/$machine:}$work/slow-$program:$PATH"
  ticks=0
  while ! grep -qx "$program waits" "$work/case/events" && [ $ticks -lt 100 ]; do ticks=$((ticks + 1)); sleep 0.01; done
  grep -qx "$program waits" "$work/case/events" || fail "$what: $program never started"
  for signal in $(echo "$signals" | tr , ' '); do
    sleep 0.1
    signal_front "$signal"
  done
  wait_front
  check_case "$(status_of "${signals%%,*}")"
  if [ -n "$machine" ] && [ -n "$(ls -A "$work/case/tmp")" ]; then
    fail "$what: the run left in the TMPDIR it was started with: $(ls -A "$work/case/tmp")"
  fi
  [ $failures -ne "$failures_before" ] || pass "$what"
done <<'EOF'
driver setpriv INT
driver setpriv KILL
driver setpriv INT,TERM
driver unshare INT
driver unshare HUP
driver unshare KILL
driver unshare INT,TERM
driver setsid INT
driver setsid HUP
driver setsid KILL
fuzz unshare INT
fuzz setsid INT
fuzz setsid KILL
driver mount HUP
fuzz mount INT
driver setpriv KILL refusing
EOF

# The real programs, the signal at each half millisecond of the first 12.
for what_run in driver fuzz; do
  for signal in INT KILL HUP; do
    failures_before=$failures
    offset=0
    while [ $offset -le 120 ]; do
      what="$what_run: SIG$signal $((offset / 10)).$((offset % 10)) ms after the start"
      start_run "$what_run"
      [ $offset -eq 0 ] || sleep "$(printf '0.%04d' $offset)"
      signal_front "$signal"
      wait_front
      check_case "$(status_of "$signal")"
      offset=$((offset + 5))
    done
    [ $failures -ne "$failures_before" ] || pass "$what_run: SIG$signal at each half millisecond of the first 12"
  done
done

# Two runs at once: pids inside each run's namespace repeat from run to run, so what a stage names
# after its pid outside the namespace is another run's too. faketime's wrapper names a semaphore in
# /dev/shm so.
if command -v faketime >/dev/null; then
  what="two runs at once, each with a stage under faketime"
  failures_before=$failures
  sed 's/stage one sleep 1;/stage one faketime -f +5d sleep 1.5;/' "$work/driver.sh" >"$work/faketime-driver.sh"
  twins=""
  for twin in 1 2; do
    START_WINDOW_TAG=$work sh "$work/faketime-driver.sh" >"$work/twin-$twin.out" 2>&1 &
    twins="$twins $!"
  done
  twin=0
  for pid in $twins; do
    twin=$((twin + 1))
    wait_front "$pid"
    if [ "$status" -ne 0 ] || ! grep -q 'all stages passed' "$work/twin-$twin.out"; then
      fail "$what: run $twin: exit status $status: $(grep -m1 -i 'faketime\|FAIL' "$work/twin-$twin.out")"
    fi
  done
  [ $failures -ne "$failures_before" ] || pass "$what"
else
  echo "$check_name: SKIP: two runs at once: no faketime here"
fi

finish_checks "a run started is never signalled from outside its namespace, and no signal in its first milliseconds is lost"
