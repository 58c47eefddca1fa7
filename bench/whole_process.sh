#!/bin/sh
# Whole-process cost of the native tool on a 64 MiB config.cfg, in one hyperfine run beside
# `sed -i` doing the same two line replacements and then `sync` on its file, and the I/O floor
# (read all, write back, cut, fsync), plus the tool on 1 MiB, on a player-sized config.cfg
# (1,000 lines) and with no config at all (its fixed start-up cost). Every rewrite timed here
# waits for its file to reach the device, as the tool does.
# Usage: bench/whole_process.sh [RESULTS_DIR]   (default build/bench/results)
# Environment: RUNS (default 15), WARMUP (default 3); BASELINE, the path of another build of
# the tool (an earlier commit's, say) to time beside this one on 64 MiB and the player's config.
set -eu
cd "$(dirname "$0")/.."
results=${1:-build/bench/results}
runs=${RUNS:-15}
warmup=${WARMUP:-3}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=$PWD/build/bench
mkdir -p "$results"

s=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-whole.XXXXXX")
trap 'rm -rf "$s"' EXIT
# The tool also searches every Steam and Snap place under HOME: a scratch home keeps the
# developer's own game files out of the timed runs.
mkdir "$s/home"
export HOME="$s/home"
game="Euro Truck Simulator 2"
mkdir -p "$s/big/$game" "$s/small/$game" "$s/player/$game" "$s/none"
"$bin/make_config" "$s/64MiB.cfg" 64
"$bin/make_config" "$s/1MiB.cfg" 1
"$bin/make_config" "$s/player.cfg" 0
big="$s/big/$game/config.cfg"
small="$s/small/$game/config.cfg"
player="$s/player/$game/config.cfg"
sed_cmd="sed -i -e '/uset g_developer/c\\uset g_developer \"1\"' -e '/uset g_console/c\\uset g_console \"1\"' $s/sed.cfg && sync $s/sed.cfg"

# Same lines from both: sed keeps every other line's CR and the file's final LF, the tool ends
# every line with a bare LF and drops the last one.
cp "$s/64MiB.cfg" "$big"
XDG_DATA_HOME="$s/big" "$bin/flightmode" </dev/null >/dev/null
cp "$s/64MiB.cfg" "$s/sed.cfg"
sh -c "$sed_cmd"
tr -d '\r' <"$s/sed.cfg" >"$s/sed.lf"
{ cat "$big"; echo; } | cmp - "$s/sed.lf"
grep -c -e '^uset g_developer "1"$' -e '^uset g_console "1"$' "$big" | grep -qx 2
echo "sed and the tool give the same lines (LF vs CR LF aside)"

set --
if [ -n "${BASELINE:-}" ]; then
  set -- -n "baseline 64 MiB" --prepare "cp $s/64MiB.cfg '$big'" "XDG_DATA_HOME=$s/big $BASELINE </dev/null" \
    -n "baseline config.cfg" --prepare "cp $s/player.cfg '$player'" "XDG_DATA_HOME=$s/player $BASELINE </dev/null"
fi
hyperfine --warmup "$warmup" --runs "$runs" \
  --export-markdown "$results/whole_process.md" --export-json "$results/whole_process.json" \
  -n "flightmode 64 MiB" --prepare "cp $s/64MiB.cfg '$big'" \
  "XDG_DATA_HOME=$s/big $bin/flightmode </dev/null" \
  -n "sed -i 64 MiB" --prepare "cp $s/64MiB.cfg $s/sed.cfg" \
  "$sed_cmd" \
  -n "I/O floor 64 MiB" --prepare "cp $s/64MiB.cfg $s/floor.cfg" \
  "$bin/io_floor $s/floor.cfg" \
  -n "flightmode 1 MiB" --prepare "cp $s/1MiB.cfg '$small'" \
  "XDG_DATA_HOME=$s/small $bin/flightmode </dev/null" \
  -n "flightmode config.cfg" --prepare "cp $s/player.cfg '$player'" \
  "XDG_DATA_HOME=$s/player $bin/flightmode </dev/null" \
  -n "flightmode no config" --prepare "true" \
  "XDG_DATA_HOME=$s/none $bin/flightmode </dev/null" \
  "$@"

# Peak resident memory, one fresh copy each.
rss() {  # name, command
  /usr/bin/time -v sh -c "$2" 2>"$s/time.txt" >/dev/null
  printf '%s\t%s\n' "$1" "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$s/time.txt")"
}
{
  cp "$s/64MiB.cfg" "$big"
  rss "flightmode 64 MiB" "XDG_DATA_HOME=$s/big exec $bin/flightmode </dev/null"
  cp "$s/64MiB.cfg" "$s/sed.cfg"
  rss "sed -i 64 MiB" "exec $sed_cmd"
  cp "$s/64MiB.cfg" "$s/floor.cfg"
  rss "I/O floor 64 MiB" "exec $bin/io_floor $s/floor.cfg"
  cp "$s/1MiB.cfg" "$small"
  rss "flightmode 1 MiB" "XDG_DATA_HOME=$s/small exec $bin/flightmode </dev/null"
  cp "$s/player.cfg" "$player"
  rss "flightmode config.cfg" "XDG_DATA_HOME=$s/player exec $bin/flightmode </dev/null"
  rss "flightmode no config" "XDG_DATA_HOME=$s/none exec $bin/flightmode </dev/null"
  if [ -n "${BASELINE:-}" ]; then
    cp "$s/64MiB.cfg" "$big"
    rss "baseline 64 MiB" "XDG_DATA_HOME=$s/big exec $BASELINE </dev/null"
    cp "$s/player.cfg" "$player"
    rss "baseline config.cfg" "XDG_DATA_HOME=$s/player exec $BASELINE </dev/null"
  fi
} >"$results/peak_rss.tsv"

python3 - "$results" "$(stat -c %s "$s/64MiB.cfg")" "$(stat -c %s "$s/1MiB.cfg")" <<'PY' | tee "$results/goals.txt"
import json, sys
results, big, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
med = {r["command"]: r["median"] for r in json.load(open(results + "/whole_process.json"))["results"]}
rss = dict(l.rstrip("\n").split("\t") for l in open(results + "/peak_rss.tsv"))
rss = {k: int(v) * 1024 for k, v in rss.items()}
tool, sed, floor = med["flightmode 64 MiB"], med["sed -i 64 MiB"], med["I/O floor 64 MiB"]
t1, t0 = med["flightmode 1 MiB"], med["flightmode no config"]
for name, t in med.items():
    print(f"median {name}: {t * 1000:.1f} ms, peak RSS {rss[name] / 2**20:.1f} MiB")
def goal(text, value, limit, at_least=False):
    ok = value >= limit if at_least else value <= limit
    print(f"{text}: {value:.2f} ({'>=' if at_least else '<='} {limit}) {'met' if ok else 'NOT met'}")
goal("sed median / tool median", sed / tool, 1.2, at_least=True)
goal("tool median / I/O floor median", tool / floor, 2.0)
goal("tool peak RSS / file size", rss["flightmode 64 MiB"] / big, 3.0)
goal("per-byte cost 64 MiB / 1 MiB", (tool / big) / (t1 / small), 1.25)
goal("same, start-up (no config run) taken off both", ((tool - t0) / big) / ((t1 - t0) / small), 1.25)
print(f"player's config.cfg over no config: {(med['flightmode config.cfg'] - t0) * 1000:.1f} ms")
if "baseline config.cfg" in med:
    print(f"this build over the baseline, player's config.cfg: "
          f"{(med['flightmode config.cfg'] - med['baseline config.cfg']) * 1000:+.1f} ms; 64 MiB: "
          f"{(tool - med['baseline 64 MiB']) * 1000:+.1f} ms")
PY
