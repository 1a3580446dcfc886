#!/bin/sh
# The audio path benchmark: figures side by side in one run, each against its goal (ratios
# matter, not absolute times under Wine); first with the channel's events alone
# (SIDECAR_HANDOVER=events, as a peer that knows only them), then with the audio lane handed over
# through shared memory, as shipped.
#   scripts/run-bench.sh [blocks at 64 frames]
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
echo "== audio lane through the channel's events alone (SIDECAR_HANDOVER=events)"
SIDECAR_HANDOVER=events ./build/wine-run build/win64/bin/audiopath_bench.exe "$@"
echo
echo "== audio lane handed over through shared memory (the default)"
SIDECAR_HANDOVER=memory ./build/wine-run build/win64/bin/audiopath_bench.exe "$@"
