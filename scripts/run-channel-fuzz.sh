#!/bin/bash
# The long run of the channel fuzzer against the real bridge, one process per lane:
#   scripts/run-channel-fuzz.sh [iterations] [seed] [lanes]      (defaults 1000000, 20261212, 1 2 3 4)
# It runs beside builds and test runs: a copy of the programs it uses and a Wine prefix of its own
# (a test run ends every Wine process of the build's prefix when it stops, and a build replaces
# the programs under a running bridge). Results go to build/channel-fuzz/: one log per lane and
# summary.txt with each lane's exit status and time; a failure's log names the seed and the
# iteration that replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
iterations="${1:-1000000}"
seed="${2:-20261212}"
lanes="${3:-1 2 3 4}"
out="$PWD/build/channel-fuzz"
[ -x build/win64/bin/channel_fuzzer.exe ] || { echo "Build first (scripts/run-tests.sh builds the fuzzer)" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/bin32" "$out/bin64"
cp build/win32/bin/Sidecar32.exe build/win32/bin/dummyfactory32.dll "$out/bin32/"
cp -r build/win32/bin/plugins "$out/bin32/"
cp build/win64/bin/channel_fuzzer.exe "$out/bin64/"
scripts/make-wineprefix.sh "$out/prefix"
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export SIDECAR_BIN32="Z:${out//\//\\}\\bin32"
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || loader=wine
status=0
for lane in $lanes; do
    start=$(date +%s)
    set +e
    "$loader" "$out/bin64/channel_fuzzer.exe" --iterations "$iterations" --seed "$seed" --lanes "$lane" \
        >"$out/lane$lane.log" 2>&1
    rc=$?
    set -e
    line="lane $lane: exit $rc after $(($(date +%s) - start)) s ($iterations iterations, seed $seed)"
    echo "$line" | tee -a "$out/summary.txt"
    [ $rc -eq 0 ] || status=1
done
wineserver -k >/dev/null 2>&1 || true
exit $status
