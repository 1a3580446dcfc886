#!/bin/sh
# The audio path benchmark: figures side by side in one run, each against its goal (ratios
# matter, not absolute times under Wine).   scripts/run-bench.sh [blocks at 64 frames]
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec ./build/wine-run build/win64/bin/audiopath_bench.exe "$@"
