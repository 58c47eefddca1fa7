#!/bin/sh
# Builds the tool for this machine and runs it. The Windows .exe: cmake --workflow --preset windows.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target flightmode
exec build/native/flightmode
