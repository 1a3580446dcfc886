#!/bin/sh
# The long soak: blocks flow while the main thread works, for minutes of audio, per plug-in:
# nothing lost, the audio unchanged, the bridge's memory flat.   scripts/run-soak.sh [blocks]
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
SIDECAR_SOAK_BLOCKS="${1:-200000}" exec ./build/wine-run build/win64/bin/soak_e2e_tests.exe
