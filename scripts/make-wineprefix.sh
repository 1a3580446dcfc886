#!/bin/sh
# Creates a Wine prefix non-interactively, with the null graphics driver so that hidden
# windows, registered messages and message boxes work without a display.
set -e
prefix="$1"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
wine wineboot -i >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# A process that crashes gets winedbg, which by default waits on a crash dialog nobody can close:
# the crashed test would hang its run. Without the dialog it prints a backtrace and ends.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w
touch "$prefix/.sidecar-ready"
