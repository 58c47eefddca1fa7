#!/bin/sh
# Stops Wine's server, and with it the services, of one prefix: wine-stop.sh PREFIX.
# wine-run.sh starts the server to linger for ten minutes after its last program, which spares
# each test Wine's start-up; once the suite is done nothing of it may stay behind.
[ $# -eq 1 ] || { echo "usage: $0 WINEPREFIX" >&2; exit 2; }
export WINEPREFIX="$1"
# -k fails when no server runs for the prefix: then there is nothing to stop.
wineserver -k 2>/dev/null || true
# -k may return before the server has gone.
exec wineserver -w
