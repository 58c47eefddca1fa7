#!/bin/sh
# Stands in for a libFuzzer target in fuzz_runner_test.sh, linked as fuzz_<target>. It answers
# fuzz/run.sh as libFuzzer does: nothing on stdout; on stderr the final stats (-print_final_stats=1);
# exit status 0 when -max_total_time runs out, 77 on a failed property (fuzz_check.h aborts; the
# input is written under -artifact_prefix as crash-<sha1>), 72 on TERM with no input written. Like
# libFuzzer it adds a new input to the corpus folder it is given. Its start, and its end or stop,
# go to $FUZZ_STUB_LOG; the target named in $FUZZ_STUB_FAULT finds a fault after its first second.
# Its second lasts $FUZZ_STUB_SECOND (default 1), so that a test need not wait whole seconds.
# The target named in $FUZZ_STUB_DEAF ignores TERM; the one in $FUZZ_STUB_SLOW takes half a second
# to end on it; the one in $FUZZ_STUB_BURN spends 2 s of CPU time before its seconds begin.
# No set -e: a TERM to its process group also ends the commands it runs, and it must still answer
# as libFuzzer does, from its trap.
set -u
name=${0##*/}
target=${name#fuzz_}
seconds=0
prefix=""
stats=0
corpus=""
for arg; do
  case $arg in
    -max_total_time=*) seconds=${arg#*=} ;;
    -artifact_prefix=*) prefix=${arg#*=} ;;
    -print_final_stats=*) stats=${arg#*=} ;;
    -*) ;;
    *) corpus=$arg ;;
  esac
done
log() { echo "$1 $target $$" >>"$FUZZ_STUB_LOG"; }
final_stats() {
  if [ "$stats" = 1 ]; then
    printf 'stat::number_of_executed_units: 4242\nstat::average_exec_per_sec:     70\n' >&2
    printf 'stat::new_units_added:          1\nstat::slowest_unit_time_sec:    0\nstat::peak_rss_mb:              30\n' >&2
  fi
}

if [ "$target" = "${FUZZ_STUB_DEAF:-}" ]; then
  trap '' TERM
else
  slow=""
  if [ "$target" = "${FUZZ_STUB_SLOW:-}" ]; then slow="sleep 0.5;"; fi
  trap "kill \${!:-} 2>/dev/null || true; $slow"' echo "==$$== libFuzzer: run interrupted; exiting" >&2; final_stats; log stopped; exit 72' TERM
fi
log start
echo "INFO: Seed: $$" >&2
if [ "$target" = "${FUZZ_STUB_BURN:-}" ]; then
  # Its own user and system time, in clock ticks (fields 14 and 15 of its stat), up to 2 s of them.
  ticks=$((2 * $(getconf CLK_TCK)))
  while :; do
    read -r stat </proc/$$/stat
    set -- ${stat##*) }
    [ $((${12} + ${13})) -lt $ticks ] || break
  done
fi
new=$(printf 'stub unit' | sha1sum | cut -c1-40)
if [ -n "$corpus" ]; then printf 'stub unit' >"$corpus/$new"; fi
i=0
while [ "$i" -lt "$seconds" ]; do
  # In the background, so that TERM is answered at once, not after the sleep.
  sleep "${FUZZ_STUB_SECOND:-1}" &
  wait $!
  i=$((i + 1))
  if [ "$target" = "${FUZZ_STUB_FAULT:-}" ]; then
    unit="${prefix}crash-$(printf 'stub fault' | sha1sum | cut -c1-40)"
    printf 'stub fault' >"$unit"
    echo "property failed: the stub's own" >&2
    echo "==$$== ERROR: libFuzzer: deadly signal" >&2
    echo "SUMMARY: libFuzzer: deadly signal" >&2
    echo "artifact_prefix='$prefix'; Test unit written to $unit" >&2
    echo "Base64: c3R1YiBmYXVsdA==" >&2
    final_stats
    log end
    exit 77
  fi
done
echo "Done 4242 runs in $seconds second(s)" >&2
final_stats
log end
