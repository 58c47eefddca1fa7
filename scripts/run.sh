#!/bin/sh
# Builds the tool for this machine and runs it. The Windows .exe: cmake --preset windows && cmake
# --build --preset windows; the player's ZIP: cmake --workflow --preset release (see README.md).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target flightmode
exec build/native/flightmode
