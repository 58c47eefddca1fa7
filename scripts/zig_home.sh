#!/bin/sh
# Prints the folder that scripts/setup.sh installs zig into, for the macOS build.
echo /opt/flightmode/zig-0.11.0
