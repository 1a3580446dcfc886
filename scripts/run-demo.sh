#!/bin/sh
# The main job: the reference host bridges a bundled VST 2 test effect through the real 32-bit
# bridge, prints the plug-in's description and renders a generated tone into a WAV file.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
host=build/win64/bin/sidecar-host.exe
plugin=build/win32/bin/plugins/sidecar_gain_delay.dll
mkdir -p build/demo
./build/wine-run "$host" info "$plugin"
echo
./build/wine-run "$host" render "$plugin" --tone 440 --seconds 3 --out build/demo/gain_delay_440hz.wav
