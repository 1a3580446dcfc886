#!/bin/sh
# The long lifecycle run: 200 bridges started, loaded, used and closed in sequence, then the
# 16-at-once and killed-host cases; nothing may be left behind.   scripts/run-lifecycle.sh [count]
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
SIDECAR_LIFECYCLE_COUNT="${1:-200}" exec ./build/wine-run build/win64/bin/lifecycle_e2e_tests.exe
