#!/bin/sh
# The scan benchmark: a folder of 50 of our test plug-ins scanned once one plug-in at a time and
# once with a bridge per core, printed side by side in one run against the sum of the single loads
# (each plug-in's own load time as the one-at-a-time scan measured it). Compare the ratios; absolute
# times under Wine differ from machine to machine.
#   bench/scan_bench.sh [plug-ins (default 50)] [jobs (default: the cores)]
set -e
cd "$(dirname "$0")/.."
count="${1:-50}"
jobs="${2:-$(nproc)}"
./scripts/build.sh >/dev/null
work="build/bench-scan"
rm -rf "$work"
mkdir -p "$work/plugins"
set -- sidecar_gain_delay sidecar_synth sidecar_programs sidecar_chunks sidecar_vst1_programs \
    sidecar_main_only sidecar_unindexed_names sidecar_editor
i=0
while [ "$i" -lt "$count" ]; do
    for name in "$@"; do
        [ "$i" -lt "$count" ] || break
        cp "build/win32/bin/plugins/$name.dll" "$work/plugins/$(printf '%02d' "$i")_$name.dll"
        i=$((i + 1))
    done
done

now() { date +%s.%N; }
start="$(now)"
./sidecar-host scan "$work/plugins" --cache "$work/one.json" --skip-list "$work/skip.txt" --jobs 1 \
    --json --no-progress >"$work/one.txt"
one="$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }')"
start="$(now)"
./sidecar-host scan "$work/plugins" --cache "$work/many.json" --skip-list "$work/skip.txt" --jobs "$jobs" \
    --no-progress >"$work/many.txt"
many="$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }')"
# Each record's "seconds" is its own load: bridge started, plug-in loaded and described, bridge closed.
sum="$(awk -F': ' '/"seconds": / { gsub(",", "", $2); total += $2 } END { printf "%.2f", total }' "$work/one.txt")"
ok="$(grep -c '^ok ' "$work/many.txt" || true)"

echo "== scan of $count test plug-ins ($ok loaded ok), $(nproc) cores"
printf '%-44s %8s s  %5s\n' "figure" "time" "ratio"
printf '%-44s %8s s  %5s\n' "sum of the single loads" "$sum" "1.00"
printf '%-44s %8s s  %5s\n' "scan --jobs 1" "$one" "$(awk -v a="$one" -v b="$sum" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %8s s  %5s\n' "scan --jobs $jobs" "$many" "$(awk -v a="$many" -v b="$sum" 'BEGIN { printf "%.2f", a / b }')"
echo "(ratio: the scan's wall-clock time against the sum of the single loads; below 1 the loads overlapped)"
