#!/bin/sh
# The Windows build's whole run under Wine against `reg query` alone, in one hyperfine run,
# with one Wine server kept up for both so that neither pays for starting Wine's services.
# Also timed: reg.exe named by its full path, as the tool starts it (a bare `reg` costs Wine's
# launcher a search of its own), and `cmd /c reg query`: one Wine process starting another.
# Usage: bench/wine_process.sh [RESULTS_DIR]   (default build/bench/results)
# Environment: RUNS (default 20), WARMUP (default 3), BUILD (default build/bench-windows).
set -eu
# Wine without address randomization, as cmake/wine-run.sh explains: a start that dies would
# fail the run. The processes it starts inherit this.
[ -n "${FLIGHTMODE_FIXED_LAYOUT:-}" ] || FLIGHTMODE_FIXED_LAYOUT=1 exec setarch -R "$0" "$@"
cd "$(dirname "$0")/.."
results=${1:-build/bench/results}
runs=${RUNS:-20}
warmup=${WARMUP:-3}
build=${BUILD:-build/bench-windows}
export WINEDEBUG=-all

cmake --preset bench >/dev/null
cmake --build --preset bench --target make_config >/dev/null
cmake --preset windows -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target flightmode >/dev/null
exe=$PWD/$build/flightmode.exe
mkdir -p "$results"

s=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-wine.XXXXXX")
export WINEPREFIX="$s/prefix"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$s"
}
trap cleanup EXIT
# A fresh prefix's Documents is a link to $HOME: the games' folders live in a scratch folder
# of our own, and the Personal value points there before the tool ever runs.
docs="$s/docs"
mkdir -p "$docs/Euro Truck Simulator 2" "$docs/American Truck Simulator"
build/bench/make_config "$s/config.cfg" 0
mkdir -p "$WINEPREFIX"
wineserver -p
# Wine's services keep whatever output they are given open: none of it is captured.
wineboot -i </dev/null >/dev/null 2>&1
key='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
winedocs="Z:$(printf '%s' "$docs" | tr / '\\')"
wine reg add "$key" /v Personal /t REG_EXPAND_SZ /d "$winedocs" /f </dev/null >/dev/null 2>&1
wine reg query "$key" /v Personal </dev/null 2>/dev/null | grep -qF "$winedocs"

restore="cp $s/config.cfg '$docs/Euro Truck Simulator 2/config.cfg' && cp $s/config.cfg '$docs/American Truck Simulator/config.cfg'"
sh -c "$restore"
wine "$exe" </dev/null >/dev/null 2>&1
grep -q '^uset g_developer "1"$' "$docs/Euro Truck Simulator 2/config.cfg"
grep -q '^uset g_console "1"$' "$docs/American Truck Simulator/config.cfg"
echo "the tool found the scratch Documents folder through reg query and updated both configs"

hyperfine --warmup "$warmup" --runs "$runs" \
  --export-markdown "$results/wine_process.md" --export-json "$results/wine_process.json" \
  -n "flightmode.exe" --prepare "$restore" "wine $exe </dev/null" \
  -n "reg query" --prepare "$restore" "wine reg query '$key' /v Personal" \
  -n "reg.exe query, full path" --prepare "$restore" \
  "wine 'C:\\windows\\system32\\reg.exe' query '$key' /v Personal" \
  -n "cmd /c reg query" --prepare "$restore" "wine cmd /c reg query '$key' /v Personal"

# A run of the tool as timed still does the whole job.
sh -c "$restore"
wine "$exe" </dev/null >/dev/null 2>&1
grep -q '^uset g_developer "1"$' "$docs/Euro Truck Simulator 2/config.cfg"

python3 - "$results" <<'PY' | tee "$results/wine_goals.txt"
import json, sys
med = {r["command"]: r["median"] for r in json.load(open(sys.argv[1] + "/wine_process.json"))["results"]}
for name, t in med.items():
    print(f"median {name}: {t * 1000:.1f} ms")
ratio = med["flightmode.exe"] / med["reg query"]
print(f"tool median / reg query median: {ratio:.2f} (<= 1.15) {'met' if ratio <= 1.15 else 'NOT met'}")
full = med["flightmode.exe"] / med["reg.exe query, full path"]
print(f"tool median / reg.exe full path median: {full:.2f} (<= 1.15) {'met' if full <= 1.15 else 'NOT met'}")
second = med["cmd /c reg query"] / med["reg query"]
print(f"cmd /c reg query / reg query (a second Wine process): {second:.2f}")
PY
