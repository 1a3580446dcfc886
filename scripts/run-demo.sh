#!/bin/sh
# The main job: the reference host bridges a bundled VST 2 test effect through the real 32-bit
# bridge, prints the plug-in's description and renders a generated tone into a WAV file.
# Builds only what that needs (the bridge, the reference host, the effect); the test command
# builds the rest. Progress goes to stderr, the build's own output to build/demo-build.log.
set -e
cd "$(dirname "$0")/.."
say() { echo "run-demo: $*" >&2; }
log=build/demo-build.log
quiet() {
    "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; say "failed: $* (whole output in $log)"; exit 1; }
}

say "checking prerequisites (installs what is missing: Wine, mingw-w64, ...)"
./scripts/install-prerequisites.sh >&2
mkdir -p build/demo
: >"$log"
say "configuring build/ and preparing its Wine prefix"
quiet cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet cmake --build build --target wineprefix win32-configure win64-configure
say "building Sidecar32.exe and the bundled effect (32-bit)"
quiet cmake --build build/win32 -j"$(nproc)" --target Sidecar32 sidecar_gain_delay
say "building sidecar-host.exe (64-bit)"
quiet cmake --build build/win64 -j"$(nproc)" --target sidecar-host
say "running: sidecar-host info, then render"
echo >&2
./sidecar-host info build/win32/bin/plugins/sidecar_gain_delay.dll
echo
./sidecar-host render build/win32/bin/plugins/sidecar_gain_delay.dll --tone 440 --seconds 3 \
    --out build/demo/gain_delay_440hz.wav
