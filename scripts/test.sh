#!/bin/sh
# The whole test suite: the native build and the Windows .exe under Wine.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
export WINEDEBUG=-all

cmake --preset native
cmake --build --preset native
ctest --preset native

# The same suite under AddressSanitizer and UBSan, then built by clang with warnings as errors.
for preset in asan clang; do
  { cmake --preset $preset && cmake --build --preset $preset && ctest --preset $preset; } ||
    { echo "test.sh: FAILED: the $preset stage" >&2; exit 1; }
done

# libFuzzer: about a minute per target from the seed corpus; any finding fails.
fuzz/run.sh 60 || { echo "test.sh: FAILED: the fuzz stage (inputs in build/fuzz/findings/)" >&2; exit 1; }

cmake --preset windows
cmake --build --preset windows
status=0
# A Wine process now and then dies at exit with "wine client error: ... Bad file descriptor"
# after its test has passed; such a test gets one more run. A real failure fails both.
ctest --preset windows --repeat until-pass:2 || status=$?
# The tests' Wine server keeps running for a while after them; stop it.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true

# The player's download: builds the release ZIP and checks what is in it, then runs it under Wine.
tests/release/check_release.sh || status=$?
# Two release builds (other folder, user, umask, clock) give the same bytes; signing works.
tests/release/reproducible_test.sh || status=$?
tests/release/signing_test.sh || status=$?
exit $status
