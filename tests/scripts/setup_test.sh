#!/bin/sh
# scripts/setup.sh --build with stand-ins for dpkg-query (nothing is installed, in its own words)
# and apt-get, first on PATH:
# - twice at once, as two clones' suites start on a fresh machine: the second waits for the first,
#   so that their apt runs never overlap (apt's own lock would fail the second at once) and the
#   second finds what the first installed. The lock is the real one, on /var/lib/dpkg, held for a
#   second or two.
# - with a service that apt starts (a postinst's) still running after it: it holds no lock of the
#   set-up's, or every later set-up would wait for it.
# - with another apt holding a lock that apt-get needs: the set-up says it waits, and goes on once
#   the lock is free, or fails after FLIGHTMODE_APT_WAIT seconds with apt's words. The stand-in
#   asks for the lock as apt 2.6 does (fcntl, and F_GETLK for who holds it) on scratch files in
#   place of apt's, held by a python3 process, and answers in its words with status 100.
# Usage: tests/scripts/setup_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
check_name=setup_test
. "$root/tests/release/release_check_lib.sh"

scratch_folder setup
mkdir "$work/bin" "$work/locks"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for last; do :; done
echo "dpkg-query: no packages found matching $last" >&2
exit 1
EOF
# apt_lock.py hold LOCK SECONDS: takes the lock and keeps it for SECONDS, or until LOCK.hold is
# removed; it notes when it has the lock and when it let it go.
# apt_lock.py holder LOCK: the pid of the process holding LOCK, or nothing.
cat >"$work/apt_lock.py" <<'EOF'
import fcntl, os, struct, sys, time
lock = sys.argv[2]
fd = os.open(lock, os.O_RDWR | os.O_CREAT, 0o640)
if sys.argv[1] == "holder":
    flock = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    kind, _, _, _, pid = struct.unpack("hhqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, flock))
    print(pid if kind != fcntl.F_UNLCK else "")
    sys.exit(0)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
open(lock + ".hold", "w").close()
end = time.monotonic() + float(sys.argv[3])
while time.monotonic() < end and os.path.exists(lock + ".hold"):
    time.sleep(0.05)
os.close(fd)
with open(os.environ["SETUP_TEST_EVENTS"], "a") as events:
    events.write("released " + os.path.basename(lock) + "\n")
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
# As apt 2.6 answers when another process holds a lock it needs (its first line names the holder).
# Each lock's stand-in is named after it, in $SETUP_TEST_DIR/locks.
case $1 in
  update) locks="/var/lib/apt/lists/lock" ;;
  install) locks="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock" ;;
  *) locks="" ;;
esac
for lock in $locks; do
  file="$SETUP_TEST_DIR/locks/$(echo "$lock" | tr / _)"
  [ -e "$file" ] || continue
  holder=$(python3 "$SETUP_TEST_DIR/apt_lock.py" holder "$file")
  [ -n "$holder" ] || continue
  echo "locked $SETUP_TEST_RUN $1" >>"$SETUP_TEST_EVENTS"
  # A loaded machine's apt can take a while to say no.
  sleep "${SETUP_TEST_REFUSAL:-0}"
  case $lock in
    */lists/lock) what="E: Unable to lock directory /var/lib/apt/lists/" ;;
    */lock-frontend)
      what="E: Unable to acquire the dpkg frontend lock ($lock), is another process using it?" ;;
    *) what="E: Unable to lock the administration directory (/var/lib/dpkg/), is another process"
      what="$what using it?" ;;
  esac
  printf 'E: Could not get lock %s. It is held by process %s (%s)\n%s\n' \
    "$lock" "$holder" "$(cat "/proc/$holder/comm")" "$what" >&2
  exit 100
done
echo "start $SETUP_TEST_RUN $1" >>"$SETUP_TEST_EVENTS"
sleep 0.3
# A service that a package's postinst starts: it runs on after apt, here until its file is removed.
if [ "$1" = install ] && [ -n "${SETUP_TEST_SERVICE:-}" ]; then
  : >"$SETUP_TEST_SERVICE"
  sh -c 'echo $$ >"$1.pid"; while [ -e "$1" ]; do sleep 0.1; done' sh "$SETUP_TEST_SERVICE" \
    </dev/null >/dev/null 2>&1 &
  while [ ! -s "$SETUP_TEST_SERVICE.pid" ]; do sleep 0.05; done
fi
echo "end $SETUP_TEST_RUN $1" >>"$SETUP_TEST_EVENTS"
EOF
# Where the test runs without root, setup.sh asks sudo; the stand-in runs the command itself.
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo"

# setup RUN [VAR=VALUE...]: the set-up's --build in the background, its output in $work/outRUN.
setup() {
  run=$1
  shift
  env SETUP_TEST_RUN="$run" SETUP_TEST_EVENTS="$work/events" SETUP_TEST_DIR="$work" \
    PATH="$work/bin:$PATH" "$@" sh "$root/scripts/setup.sh" --build >"$work/out$run" 2>&1 &
}
# until_gone FILE: waits, up to 10 s, for FILE to disappear.
until_gone() {
  tries=0
  while [ -e "$1" ] && [ "$tries" -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
}

what="two set-ups at once"
: >"$work/events"
pids=""
for run in 1 2; do
  setup "$run"
  pids="$pids $!"
done
run=0
for pid in $pids; do
  run=$((run + 1))
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$what: set-up $run: exit status $status: $(head -c 300 "$work/out$run")"
done
# Each run's update and install, one run's after the other's.
order=$(awk '{ print $1, $2 }' "$work/events" | tr '\n' ' ')
case $order in
  "start 1 end 1 start 1 end 1 start 2 end 2 start 2 end 2 " | \
  "start 2 end 2 start 2 end 2 start 1 end 1 start 1 end 1 ")
    pass "$what: one after the other" ;;
  *) fail "$what: apt-get ran interleaved: $(tr '\n' ';' <"$work/events")" ;;
esac

what="a service that apt starts"
: >"$work/events"
status=0
setup 1 SETUP_TEST_SERVICE="$work/service"
wait $! || status=$?
service=$(cat "$work/service.pid" 2>/dev/null || true)
if [ "$status" -ne 0 ] || [ -z "$service" ]; then
  fail "$what: the set-up's exit status $status, service ${service:-not started}:" \
    "$(head -c 300 "$work/out1")"
else
  held=$(for fd in /proc/"$service"/fd/*; do readlink "$fd" || true; done |
    grep -x /var/lib/dpkg || true)
  [ -z "$held" ] && pass "$what holds no lock of the set-up's" ||
    fail "$what holds the set-up's lock on /var/lib/dpkg: every later set-up would wait for it"
fi
rm -f "$work/service"
until_gone "/proc/${service:-none}"

# The lock another apt holds|FLIGHTMODE_APT_WAIT|seconds apt takes to say no|the set-up's exit
# status; 0: the lock is let go once apt-get has been refused, and the set-up goes on (saying once
# that it waits), else it fails while the lock is held, which is let go once the set-up has ended.
# The refusal, not a time, lets the lock go: on a busy machine the update before the install can
# take longer than any hold short enough for a test. A refusal that takes over a second always
# spans a tick of the clock.
while IFS='|' read -r lock wait refusal expected; do
  what="another apt holding $lock, the set-up waiting up to $wait s"
  [ "$refusal" = 0 ] || what="$what, apt taking $refusal s to say no"
  file="$work/locks/$(echo "$lock" | tr / _)"
  : >"$work/events"
  SETUP_TEST_EVENTS="$work/events" python3 "$work/apt_lock.py" hold "$file" 60 &
  holder=$!
  tries=0
  while [ ! -e "$file.hold" ] && [ "$tries" -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  status=0
  setup 1 FLIGHTMODE_APT_WAIT="$wait" SETUP_TEST_REFUSAL="$refusal"
  set_up=$!
  if [ "$expected" -eq 0 ]; then
    tries=0
    while ! grep -q '^locked ' "$work/events" && [ "$tries" -lt 600 ]; do
      sleep 0.05
      tries=$((tries + 1))
    done
    rm -f "$file.hold"
  fi
  wait "$set_up" || status=$?
  rm -f "$file.hold"
  wait "$holder" || true
  rm -f "$file"
  waiting=$(grep -c '^setup.sh: waiting for another apt to end' "$work/out1" || true)
  output=$(head -c 400 "$work/out1" | tr '\n' ';')
  [ "$waiting" -eq 1 ] || fail "$what: said $waiting times that it waits: $output"
  [ "$status" -eq "$expected" ] || fail "$what: exit status $status, not $expected: $output"
  if [ "$expected" -eq 0 ]; then
    # apt-get was refused, then ran only once the lock was let go.
    order=$(awk '{ print $1 }' "$work/events" | uniq | tr '\n' ' ')
    case $order in
      "locked released start end start end " | "start end locked released start end ")
        pass "$what: it waits, says so, and goes on once the lock is free" ;;
      *) fail "$what: apt-get ran as $(tr '\n' ';' <"$work/events")" ;;
    esac
  elif [ "$(grep -c '^locked ' "$work/events")" -ne $((wait + 1)) ]; then
    # The first refusal, then one a second for as long as it waits.
    fail "$what: apt-get was refused $(grep -c '^locked ' "$work/events") times, not $((wait + 1))"
  elif grep -qx "E: Could not get lock $lock\. It is held by process $holder (python3)" \
      "$work/out1"; then
    pass "$what: it fails with apt's words"
  else
    fail "$what: it fails without apt's words: $output"
  fi
done <<'CASES'
/var/lib/apt/lists/lock|30|0|0
/var/lib/dpkg/lock-frontend|30|0|0
/var/lib/dpkg/lock|30|0|0
/var/lib/apt/lists/lock|1|0|100
/var/lib/dpkg/lock-frontend|1|0|100
/var/lib/apt/lists/lock|1|1.1|100
CASES

finish_checks "two set-ups at once take turns; another apt is waited for, its services left out"
