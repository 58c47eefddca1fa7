#!/bin/sh
# scripts/setup.sh twice at once, as two clones' suites start on a fresh machine: the second waits
# for the first, so that their apt runs never overlap (apt's own lock would fail the second at
# once) and the second finds what the first installed. Stand-ins for dpkg-query (nothing is
# installed, in its own words) and apt-get (it notes when it starts and ends, and takes a while),
# first on PATH; the lock is the real one, on /var/lib/dpkg, held for a second or two.
# Usage: tests/scripts/setup_test.sh PROJECT_ROOT
set -eu
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
check_name=setup_test
. "$root/tests/release/release_check_lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for last; do :; done
echo "dpkg-query: no packages found matching $last" >&2
exit 1
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "start $SETUP_TEST_RUN $1" >>"$SETUP_TEST_EVENTS"
sleep 0.3
echo "end $SETUP_TEST_RUN $1" >>"$SETUP_TEST_EVENTS"
EOF
# Where the test runs without root, setup.sh asks sudo; the stand-in runs the command itself.
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo"

what="two set-ups at once"
: >"$work/events"
pids=""
for run in 1 2; do
  SETUP_TEST_RUN=$run SETUP_TEST_EVENTS="$work/events" PATH="$work/bin:$PATH" \
    sh "$root/scripts/setup.sh" --build >"$work/out$run" 2>&1 &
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

finish_checks "two set-ups at once take turns"
