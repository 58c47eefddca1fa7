#!/bin/sh
# The whole test suite: the native build and the Windows .exe under Wine.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
export WINEDEBUG=-all

cmake --preset native
cmake --build --preset native
ctest --preset native

cmake --preset windows
cmake --build --preset windows
status=0
ctest --preset windows || status=$?
# The tests' Wine server keeps running for a while after them; stop it.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true

# The player's download: builds the release ZIP and checks what is in it, then runs it under Wine.
tests/release/check_release.sh || status=$?
exit $status
