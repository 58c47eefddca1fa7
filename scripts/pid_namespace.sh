# Sourced by scripts/test.sh (and the driver test's drivers) and fuzz/run.sh: a run that Ctrl-C
# ends whole, Wine's detached servers and processes that ignore SIGTERM included, without ever
# signalling a process that is not the run's. The kernel keeps that account: the run is the first
# process (pid 1) of a pid namespace of its own, which holds every process it starts and no other,
# so `kill -1` there reaches exactly the run, and the kernel ends them all when that first process
# ends.

# namespace_enter SCRIPT [ARGS...]: returns at once in the run's first process. Anywhere else it
# runs `sh SCRIPT ARGS...` as that first process, in a session of its own, and ends this shell with
# its exit status. This shell stays in front, where a terminal's Ctrl-C and HUP and a TERM sent to
# the pid that was started reach it, and passes each on to the run (the run's own session keeps the
# terminal's signals from reaching its processes directly, so that all of them end one way). A
# signal that comes before the run has set its traps is held until it has, then passed on. If this
# shell is killed, the run gets SIGTERM, or, killed before the run is ready, stops on finding it
# gone. Where the machine refuses pid namespaces (a container without the right), it says so and
# runs the script in a session of its own alone: Ctrl-C then ends the run's process group and what
# carries the run's tag (namespace_tagged), no more. The run's standard input is /dev/null, and its
# TMPDIR a folder of its own in the caller's, which this shell removes once the run has ended: what
# the run's processes leave there (Wine's server folders, a scratch folder whose test was killed)
# goes with it.
namespace_enter() {
  case ${FLIGHTMODE_STOP_GRACE-10} in
    '' | *[!0-9]* | 0?* | ??????????*)
      echo "${1##*/}: FLIGHTMODE_STOP_GRACE is '$FLIGHTMODE_STOP_GRACE': it takes whole seconds, from 0 to 999999999" >&2
      exit 2 ;;
  esac
  if [ "${FLIGHTMODE_RUN_LEADER:-}" = "$$" ]; then
    # The first process of a namespace ignores every signal it has no trap for, so the shell in
    # front holds each one back until the run says here that its traps are set.
    namespace_name=${1##*/}
    namespace_tmp=$TMPDIR
    trap namespace_end EXIT
    trap 'namespace_stop "$namespace_name: SIGINT: stopping"; exit 130' INT
    trap 'namespace_stop "$namespace_name: SIGTERM: stopping"; exit 143' TERM
    trap 'namespace_stop "$namespace_name: SIGHUP: stopping"; exit 129' HUP
    # Nobody reads it when the shell in front has gone, killed perhaps before its death could reach
    # the run as a signal: the run then ends here. Outside a namespace that write would be SIGPIPE.
    trap '' PIPE
    if ! { echo >&7; } 2>/dev/null; then
      exec 7>&-
      namespace_stop "$namespace_name: the shell that started the run has gone: stopping"
      exit 129
    fi
    trap - PIPE
    exec 7>&-
    return 0
  fi
  namespace_script=$1
  shift
  # The run's first process marks itself, so that a run started inside it enters one of its own.
  # A background job starts with SIGINT ignored, and this one with SIGHUP too (below): a shell
  # could trap neither.
  namespace_leader='FLIGHTMODE_RUN_LEADER=$$ exec sh "$@"'
  namespace_own=""
  if namespace_refusal=$(unshare --pid --fork --mount-proc true 2>&1); then
    namespace_own=yes
    # Programs that name things in /dev/shm after their pid, which repeats from run to run, get one
    # of the run's own. A machine may refuse that mount alone: the run goes on with the machine's.
    # The probe ends in `true` as a word of its own, as the start-up test's stand-ins tell it by.
    namespace_shm='[ ! -d /dev/shm ] || mount -t tmpfs -o mode=1777,nosuid,nodev flightmode-shm /dev/shm'
    if ! namespace_refusal=$(unshare --pid --fork --mount-proc sh -c "$namespace_shm && exec true" 2>&1); then
      namespace_shm=:
      echo "${namespace_script##*/}: this machine refuses the run a /dev/shm of its own" \
        "($(printf '%s' "$namespace_refusal" | tr -s '\n ' ' ')):" \
        "two runs at once may then collide there (faketime's semaphores)" >&2
    fi
  fi
  if [ -n "$namespace_own" ]; then
    # unshare sends its child SIGTERM when it ends, and is killed itself when this shell is; it
    # blocks SIGINT and SIGTERM, so that only SIGKILL ends it before its child.
    set -- setpriv --pdeathsig KILL unshare --pid --fork --mount-proc --kill-child=TERM \
      env --default-signal=INT,TERM,HUP setsid sh -c "{ $namespace_shm; } && $namespace_leader" \
      sh "$namespace_script" "$@"
  else
    echo "${namespace_script##*/}: this machine refuses a pid namespace (${namespace_refusal:-unshare failed})," \
      "so Ctrl-C ends only the run's process group and what carries its FLIGHTMODE_RUN_TAG" >&2
    set -- setpriv --pdeathsig TERM env --default-signal=INT,TERM,HUP setsid sh -c "$namespace_leader" \
      sh "$namespace_script" "$@"
  fi
  # From here on this shell makes what it must remove, so a signal is held, not its end. A program
  # it runs gets the group's Ctrl-C too: under set -e this shell then ends, and its EXIT trap removes
  # what it made.
  namespace_ready=""
  namespace_held=""
  trap 'namespace_pass INT' INT
  trap 'namespace_pass TERM' TERM
  trap 'namespace_pass HUP' HUP
  # The run's own TMPDIR. Others may pass through it (the read-only test's user), not list it. Its
  # name is known before it is made, so that this shell, ending early or late, removes it.
  namespace_tmp=""
  trap 'namespace_quiet rm -rf "$namespace_tmp"' EXIT
  namespace_tries=0
  # mkdir ignores the signal, and runs outside a command substitution: cut short, it could have made
  # a folder whose name is lost.
  until namespace_made=$(mktemp -u "${TMPDIR:-/tmp}/flightmode-run.XXXXXX") &&
    namespace_quiet mkdir -m 711 "$namespace_made" 2>/dev/null; do
    # Taken meanwhile, or cut short by a signal: another name; a hundred times, mkdir's own words.
    namespace_tries=$((namespace_tries + 1))
    if [ $namespace_tries -ge 100 ]; then
      namespace_quiet mkdir -m 711 "$namespace_made" && break
      exit 1
    fi
  done
  namespace_tmp=$namespace_made
  # The pipe the run says on that it is ready (fd 7 in the run, 6 here). Its other end is open only
  # in this shell, and never in a process of its own that could outlive it.
  mkfifo "$namespace_tmp/ready"
  exec 5<>"$namespace_tmp/ready"
  rm -f "$namespace_tmp/ready" 5<&-
  # A HUP to this shell's process group must not end unshare, and so the run's account, early.
  (
    trap '' HUP
    export TMPDIR="$namespace_tmp" FLIGHTMODE_RUN_TAG="$namespace_tmp"
    exec "$@" 7>/proc/self/fd/5 5<&-
  ) &
  namespace_child=$!
  exec 6</proc/self/fd/5 5<&-
  # A trap cuts `read` short: it goes on until the run says it is ready, or has ended (no writer).
  while :; do
    namespace_signalled=""
    if read -r namespace_line <&6; then
      namespace_ready=yes
      break
    fi
    [ -n "$namespace_signalled" ] || break
  done
  exec 6<&-
  if [ -n "$namespace_ready" ] && [ -n "$namespace_held" ]; then namespace_pass "$namespace_held"; fi
  # A trap cuts `wait` short with a status over 128, and the wait goes on. Where the signal came
  # just as the child ended, that wait had its status, and the next finds no child (127).
  namespace_status=127
  while :; do
    namespace_signalled=""
    namespace_got=0
    wait "$namespace_child" || namespace_got=$?
    [ "$namespace_got" -ne 127 ] || break
    namespace_status=$namespace_got
    [ -n "$namespace_signalled" ] || break
  done
  # In a namespace, nothing of the run is left by now: the kernel ended it all with its first process.
  # The EXIT trap removes the run's TMPDIR.
  exit "$namespace_status"
}

# namespace_quiet COMMAND [ARGS...]: runs it from the shell in front with INT, TERM and HUP ignored,
# where a Ctrl-C to the whole process group must not cut it short: the run's TMPDIR made, and
# removed.
namespace_quiet() {
  (
    trap '' INT TERM HUP
    exec "$@"
  )
}

# namespace_run COMMAND [ARGS...]: runs it from the run's first process and returns its status. The
# shell takes a trapped signal only between commands or while it is in `wait`, so a command run in
# the foreground would hold Ctrl-C back until it had ended; this one runs in the background, waited
# for, and the signal stops it at once.
namespace_run() {
  "$@" &
  wait $!
}

# namespace_pass SIGNAL: passes it on to the run's first process, or holds it until that process
# has its traps (the first held is passed; later ones would be ignored there). In a namespace that
# process is pid 1 of it, signalled from inside: until the run is ready, pid_for_children may still
# be this shell's own namespace; once ready, nsenter fails when the namespace has ended, so no other
# process can get it. Without one, the child is the run's first process itself, and not yet waited
# for, so its pid is still its own.
namespace_pass() {
  namespace_signalled=yes
  if [ -z "$namespace_ready" ]; then
    namespace_held=${namespace_held:-$1}
  elif [ -n "$namespace_own" ]; then
    nsenter --pid="/proc/$namespace_child/ns/pid_for_children" kill -s "$1" 1 2>/dev/null || true
  else
    kill -s "$1" "$namespace_child" 2>/dev/null || true
  fi
}

# Seconds the processes of an interrupted run get to end on SIGTERM before what is left is killed:
# Wine's servers write out their registries, the tests remove their scratch folders.
: "${FLIGHTMODE_STOP_GRACE=10}"

# namespace_say TEXT: prints it on stderr, and goes on when it cannot: a stop must never end on its
# own words, whose reader may be gone (a `tee` ended by the same Ctrl-C, a `head` that has
# read its fill, a closed terminal). SIGPIPE is ignored by then (namespace_stop).
namespace_say() {
  echo "$1" >&2 2>/dev/null || true
}

# namespace_stop SAYING: from the run's first process, prints SAYING to stderr and sends SIGTERM to
# every other process of the run, then waits until none is left, for $FLIGHTMODE_STOP_GRACE seconds
# at the most: what is left then, the kernel kills when the first process ends, before the shell in
# front sees the run end. Signals that come meanwhile are ignored, so a second Ctrl-C does not start
# it over. Without a namespace it sends SIGTERM to the run's process group, which it leads, and to
# the processes that carry the run's tag (namespace_tagged), which have left the group (Wine's
# servers), and waits for both; namespace_end kills what is left of them.
namespace_stop() {
  trap '' INT TERM HUP PIPE
  namespace_say "$1"
  if [ $$ -eq 1 ]; then
    kill -TERM -1 2>/dev/null || true
  else
    kill -TERM 0 2>/dev/null || true
    namespace_signal_tagged TERM
  fi
  namespace_wait
}

# namespace_wait [SECONDS]: waits while another process of the run lives, for SECONDS at the most
# ($FLIGHTMODE_STOP_GRACE), counted in tenths of a second: the grace is at least as long as said.
namespace_wait() {
  namespace_ticks=$((${1:-$FLIGHTMODE_STOP_GRACE} * 10))
  while { namespace_others || [ -n "$(namespace_tagged)" ]; } && [ $namespace_ticks -gt 0 ]; do
    namespace_ticks=$((namespace_ticks - 1))
    sleep 0.1
  done
}

# namespace_tagged: without a namespace, prints the ids of the processes other than this one that
# carry the run's tag, FLIGHTMODE_RUN_TAG=<its TMPDIR> (a name no other run has while it runs), in
# the environment they started with: every process of the run but those that started with another
# (a cleared one, or a run of its own). The search runs without the tag, and leaves out the
# subshell it is started from, so it never finds itself. In a namespace it prints nothing: the
# kernel holds the account there.
namespace_tagged() {
  [ $$ -ne 1 ] || return 0
  env -u FLIGHTMODE_RUN_TAG sh -c 'grep -lsazxF -e "FLIGHTMODE_RUN_TAG=$1" /proc/[0-9]*/environ |
    sed "s|^/proc/||; s|/environ\$||" | grep -vx -e "$2" -e "$PPID" || true' sh "$namespace_tmp" $$
}

# namespace_signal_tagged SIGNAL: sends it to those processes, which are read from /proc just
# before: none can have ended and left its id to another in between but for a moment's race, the
# same as pkill's.
namespace_signal_tagged() {
  namespace_found=$(namespace_tagged)
  # shellcheck disable=SC2086
  [ -z "$namespace_found" ] || kill "-$1" $namespace_found 2>/dev/null || true
}

# namespace_end: the run's first process, as it exits, removes the run's TMPDIR, also when the shell
# in front, which would, has gone, once every other process of the run has ended: in a namespace it
# kills them, as the kernel would as this one ends anyway; without one, what carries the run's tag
# gets SIGTERM and the grace (Wine's servers lingering after a passed run write out their
# registries), then SIGKILL. A sourcing script sets no EXIT trap of its own: its scratch is in that
# folder.
namespace_end() {
  trap '' INT TERM HUP PIPE
  if [ $$ -eq 1 ]; then
    kill -KILL -1 2>/dev/null || true
    namespace_wait 5
  else
    namespace_signal_tagged TERM
    namespace_wait
    # Again while one is found: in the middle of an exec a process's environment reads empty.
    namespace_ticks=10
    while [ -n "$(namespace_tagged)" ] && [ $namespace_ticks -gt 0 ]; do
      namespace_signal_tagged KILL
      namespace_ticks=$((namespace_ticks - 1))
      sleep 0.1
    done
  fi
  rm -rf "$namespace_tmp"
}

# namespace_others: true while another process of the run lives: in a namespace, any but the first
# (its /proc lists only its own); without one, any of the run's process group. Builtins only, so that
# the check sees no process of its own; the first process's `sleep` reaps its children that ended.
namespace_others() {
  for namespace_stat in /proc/[0-9]*/stat; do
    [ "$namespace_stat" != "/proc/$$/stat" ] || continue
    read -r namespace_line 2>/dev/null <"$namespace_stat" || continue
    # The command name, in parentheses, may hold spaces and parentheses of its own.
    set -- ${namespace_line##*) }
    if [ $$ -eq 1 ] || [ "$3" = $$ ]; then return 0; fi
  done
  return 1
}
