# Sourced by the script tests: the processes of a case are found by a variable their environment
# carries, which reaches even those started detached, in sessions of their own.
# Needs $tag, the NAME=VALUE every process of the case carries.

# tagged: prints the process ids that carry $tag.
tagged() {
  grep -lsazxF -e "$tag" /proc/[0-9]*/environ | sed 's|^/proc/||; s|/environ$||' || true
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
