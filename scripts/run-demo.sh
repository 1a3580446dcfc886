#!/bin/sh
# The main job: the reference host starts the real bridge and checks it end to end.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec ./build/wine-run build/win64/bin/sidecar-host.exe check
