# Sourced by the script tests: the processes of a case are found by a variable their environment
# carries, which reaches even those started detached, in sessions of their own.
# Needs $tag, the NAME=VALUE every process of the case carries, and $check_name.

# contain SCRIPT [ARGS...]: runs the test again as the first process of a pid namespace of its own,
# and returns in there: whatever a broken guard of the script under test signals (a `kill -1` from
# a run that takes itself for the first process of its namespace) stays among the test's own
# processes, and nothing the test started outlives it. Where the machine refuses pid namespaces,
# which the scripts under test need for what the tests hold, it says SKIP and ends the test.
# As that first process the test gets no signal it has no trap for, and its traps for TERM, INT and
# HUP belong to what it tests. So this shell stays outside: a TERM, INT or HUP here (the suite's
# stop, a Ctrl-C) kills unshare, whose child then gets USR1, which nothing under test sends, and
# ends as the test does, its scratch removed.
contain() {
  if [ $$ -eq 1 ] && [ "${SCRIPT_TEST_CONTAINED:-}" = 1 ]; then
    trap 'contain_stopped=yes; exit 143' USR1
    return 0
  fi
  if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
    echo "$check_name: SKIP: this machine refuses pid namespaces, which the test contains its runs in"
    exit 0
  fi
  # The runs the test starts are runs of their own, not a part of the suite's.
  unset FLIGHTMODE_RUN_LEADER
  contain_signal=""
  trap 'contain_signal=143; kill -KILL "$contain_child" 2>/dev/null || true' TERM
  trap 'contain_signal=130; kill -KILL "$contain_child" 2>/dev/null || true' INT
  trap 'contain_signal=129; kill -KILL "$contain_child" 2>/dev/null || true' HUP
  # Killed itself (a test runner's time-out), this shell takes unshare with it, and so the test.
  SCRIPT_TEST_CONTAINED=1 setpriv --pdeathsig KILL unshare --pid --fork --mount-proc --kill-child=USR1 sh "$@" &
  contain_child=$!
  # A trap cuts `wait` short; it goes on until unshare has ended (127: its status already taken).
  contain_status=0
  while :; do
    contain_got=0
    wait "$contain_child" || contain_got=$?
    [ "$contain_got" -ne 127 ] || break
    contain_status=$contain_got
    kill -0 "$contain_child" 2>/dev/null || break
  done
  exit "${contain_signal:-$contain_status}"
}

# cut_short STATUS: from the EXIT trap, says that the test ended before its checks did, when STATUS
# says so and no check had failed: a broken guard of the script under test can end the test's own
# processes, and set -e then ends the test.
cut_short() {
  if [ "$1" -ne 0 ] && [ "${failures:-0}" -eq 0 ] && [ -z "${contain_stopped:-}" ]; then
    echo "$check_name: FAIL: the test ended early, with status $1 (were processes of its own ended?)" >&2
  fi
}

# tagged_scratch NAME VARIABLE: makes the test's scratch folder, $work, and its $tag, VARIABLE=$work,
# for every process of its cases to carry; when the test ends, what carries it is killed and the
# folder removed.
tagged_scratch() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-$1.XXXXXX")
  tag="$2=$work"
  trap 'cut_short $?; kill_tagged; rm -rf "$work"' EXIT
}

# refusing_machines: stand-ins, each in a folder of $work to put first on PATH, for machines that
# refuse: $work/refusing, a pid namespace (unshare, in its own words, as in a container without the
# right); $work/no-shm, the tmpfs on /dev/shm in one (mount, as util-linux 2.38 says it without
# CAP_SYS_ADMIN).
refusing_machines() {
  mkdir "$work/refusing" "$work/no-shm"
  printf '%s\n' '#!/bin/sh' 'echo "unshare: unshare failed: Operation not permitted" >&2' 'exit 1' >"$work/refusing/unshare"
  printf '%s\n' '#!/bin/sh' 'echo "mount: /dev/shm: permission denied." >&2' \
    'echo "       dmesg(1) may have more information after failed mount system call." >&2' 'exit 32' >"$work/no-shm/mount"
  chmod +x "$work/refusing/unshare" "$work/no-shm/mount"
}

# tagged [NAME=VALUE]: prints the process ids that carry it, $tag by default.
tagged() {
  grep -lsazxF -e "${1:-$tag}" /proc/[0-9]*/environ | sed 's|^/proc/||; s|/environ$||' || true
}

# wait_untagged SECONDS: true once no process carries $tag, on three looks in a row a hundredth of a
# second apart, within SECONDS. One look can miss a process: in the middle of an exec, its
# environment reads empty for a moment (a run's first process goes through four on its way in).
wait_untagged() {
  untagged_ticks=$(($1 * 10))
  untagged_looks=0
  while :; do
    if [ -n "$(tagged)" ]; then
      untagged_looks=0
      [ $untagged_ticks -gt 0 ] || return 1
      untagged_ticks=$((untagged_ticks - 1))
      sleep 0.1
    else
      untagged_looks=$((untagged_looks + 1))
      [ $untagged_looks -lt 3 ] || return 0
      sleep 0.01
    fi
  done
}

# kill_tagged: kills them, again while new ones appear, for 5 s at the most.
kill_tagged() {
  passes=0
  while [ $passes -lt 50 ]; do
    left=$(tagged)
    [ -n "$left" ] || return 0
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null || true
    passes=$((passes + 1))
    sleep 0.1
  done
}
