#!/bin/sh
# Starts or stops a Wine session for a test run:  wine-session.sh start|stop PREFIX
# The first Wine process of a prefix starts the wineserver and Wine's own services (services.exe,
# explorer.exe, plugplay.exe, ...), and they inherit that process's standard streams. Under a test
# runner they would hold the runner's pipe open, and the runner would charge the whole run to the
# first test. Started here, with every stream on /dev/null, they hold nothing of the runner's.
set -e
export WINEPREFIX="$2"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$1" in
start)
    # Fails when a server already runs for this prefix: then that one serves the session.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: wine-session.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
