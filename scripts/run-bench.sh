#!/bin/sh
# Benchmarks: figures side by side in one run (ratios matter, not absolute times under Wine).
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec ./build/wine-run build/win64/bin/channel_roundtrip_bench.exe "$@"
