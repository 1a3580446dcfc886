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
echo
echo "== a 64-bit host through the shim against the plug-in in a 32-bit host's own process"
./sidecar-host wrap build/win32/bin/plugins/sidecar_gain_delay.dll --out build/bench-shim >/dev/null
./sidecar-host wrap build/win32/bin/plugins/sidecar_gain_delay.dll --as vst3 --out build/bench-shim >/dev/null
./build/wine-run build/win64/bin/shim_bench.exe build/bench-shim/sidecar_gain_delay_x64.dll \
    build/win32/bin/plugins/sidecar_gain_delay.dll build/win32/bin/sidecar-testhost.exe \
    --vst3 build/bench-shim/sidecar_gain_delay_x64.vst3 "$@"
