#!/bin/sh
# Builds the tool for this machine, in build/run, and runs it. The Windows .exe: cmake --preset
# windows && cmake --build --preset windows; the player's ZIP: cmake --workflow --preset release.
# A plain configure without the tests: it needs only CMake and a compiler, and a newer compiler's
# new warning does not stop it (the presets, for development, make warnings errors).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh --build
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DFLIGHTMODE_BUILD_TESTS=OFF >/dev/null
cmake --build build/run --target flightmode -j2
exec build/run/flightmode
