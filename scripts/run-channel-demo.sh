#!/bin/sh
# The channel on its own: a 64-bit host end and the 32-bit channel peer exchange commands.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec ./build/wine-run build/win64/bin/channel_demo.exe
