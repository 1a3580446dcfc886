#!/bin/sh
# The main job: the 64-bit host end starts the 32-bit client end and talks to it on every lane.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec ./build/wine-run build/win64/bin/channel_demo.exe
