#!/bin/bash
# Builds the fuzz targets of the VST 2 state and preset decoders and the VST 3 state reader natively (clang, libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for the given number of seconds.
#   scripts/run-fuzz.sh [seconds]        (default 60; SIDECAR_FUZZ_DIR: where to build and run)
# Inputs are at most 4 KB, so any allocation above 64 MB counts as a finding (out-of-memory).
# Findings (crash-*, leak-*, oom-*, timeout-*) land in build/fuzz/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out="${SIDECAR_FUZZ_DIR:-build/fuzz}"
mkdir -p "$out"

flags=(-std=c++17 -g -O1 -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
sources=(vst2/formats/vst2state.cpp vst2/formats/presetrecords.cpp vst2/formats/presetfile.cpp util/bytestream.cpp)
for target in state preset; do
    echo "Building ${target}_fuzzer"
    clang++ "${flags[@]}" "tests/fuzz/${target}_fuzzer.cpp" "${sources[@]}" -o "$out/${target}_fuzzer"
done
echo "Building vst3_state_fuzzer"
clang++ "${flags[@]}" tests/fuzz/vst3_state_fuzzer.cpp vst3/formats/vst3state.cpp util/bytestream.cpp \
    -o "$out/vst3_state_fuzzer"

# Seeds: two set-up bytes (plug-in kind and options; programs | params << 4), then the data.
seed() { mkdir -p "$out/$1/corpus"; printf "$3" >"$out/$1/corpus/$2"; }
le9='\xf7\xff\xff\xff'
init='Init\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
seed state chunk "\x01\x22${le9}\x0c\x03\0\0\0\x01\0\0\0\xab\xcd\xef"
seed state params "\x00\x21${le9}\x04\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\x3f\0\0\x80\x3e\x01\0\0\0${init}"
seed state allprograms "\x04\x23${le9}\x05\0\0\0\0\x01\0\0\0\x06\0\0\0\0\0\0\x3f\0\0\0\x3f\0\0\0\x3f\0\0\0\x3f\0\0\0\x3f\0\0\0\x3f\x01\0\0\0${init}"
seed state oldest "\x00\x52\x02\0\0\0\0\0\0\x3f\0\0\x80\x3e"
seed state minus5 "\x00\x22\xfb\xff\xff\xff\0\0\0\0\x02\0\0\0\0\0\0\x3f\0\0\x80\x3e\0\0\0\0\x01\0\0\0"
seed state minus2 "\x01\x22\xfe\xff\xff\xff\x02\0\0\0\xab\xcd\x01\0\0\0\0\0\0\x3f"
seed state minus6 "\x01\x22\xfa\xff\xff\xff\x08\x02\0\0\0\x01\0\0\0\xab\xcd"
seed state empty "\x00\x22\x40\xe2\x01\0"
header='CcnK\0\0\0\x3cFxCk\0\0\0\x01Abcd\0\0\0\x07\0\0\0\x03'
name='Warm Pad\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
seed preset program "\x00\x32${header}${name}\x3f\0\0\0\x3e\x80\0\0\0\0\0\0"
seed preset bank "\x00\x32CcnK\0\0\x01\x1cFxBk\0\0\0\x01Abcd\0\0\0\x07\0\0\0\x02$(printf '\\0%.0s' {1..128})${header}${name}\x3f\0\0\0\x3e\x80\0\0\0\0\0\0${header}${name}\0\0\0\0\0\0\0\0\0\0\0\0"
seed preset programchunk "\x81\x32CcnK\0\0\0\x3aFPCh\0\0\0\x01Abcd\0\0\0\x07\0\0\0\x01${name}\0\0\0\x03\x01\x02\x03"
seed preset rest "\x01\x32CcnK\0\0\0\x34FPCh\0\0\0\x01Abcd\0\0\0\x07\0\0\0\x01${name}\0\0\0\0\x01\x02\x03\x04\x05"
seed preset bankchunk "\x01\x32CcnK\0\0\0\x9bFBCh\0\0\0\x01Abcd\0\0\0\x07\0\0\0\x02$(printf '\\0%.0s' {1..128})\0\0\0\x03\x01\x02\x03"
# VST 3 seeds: version, then chunks of int32 ID, int64 size and data.
c1='\x01\0\0\0\x40\0\0\0\0\0\0\0\x01'"$(printf '\\0%.0s' {1..63})"
seed vst3_state written "\x01\0\0\0${c1}\x03\0\0\0\x02\0\0\0\0\0\0\0\xab\xcd\x02\0\0\0\x01\0\0\0\0\0\0\0\xef"
seed vst3_state wrapped "\x01\0\0\0\0\0\0\0\x14\0\0\0\0\0\0\0\x03\0\0\0\x02\0\0\0\0\0\0\0\x01\x02\0\0\0\0\0\0"
seed vst3_state truncated "\x01\0\0\0\x03\0\0\0\xff\0\0\0\0\0\0\0\x01\x02"
seed vst3_state negative "\0\0\0\0\x02\0\0\0\xf4\xff\xff\xff\xff\xff\xff\xff\x01"

status=0
for target in state preset vst3_state; do
    echo "Running ${target}_fuzzer for ${seconds} s"
    rm -f "$out/$target"/crash-* "$out/$target"/leak-* "$out/$target"/oom-* "$out/$target"/timeout-*
    set +e
    (cd "$out/$target" && ../"${target}_fuzzer" -max_total_time="$seconds" -max_len=4096 -malloc_limit_mb=64 \
        -print_final_stats=1 corpus >fuzz.log 2>&1)
    fuzzer_status=$?
    set -e
    grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|ERROR|SUMMARY|Test unit written" \
        "$out/$target/fuzz.log" || true
    # libFuzzer exits non-zero on a finding; an artifact left behind is one too.
    if [ $fuzzer_status -ne 0 ] ||
        ls "$out/$target"/crash-* "$out/$target"/leak-* "$out/$target"/oom-* "$out/$target"/timeout-* >/dev/null 2>&1; then
        echo "${target}_fuzzer found something (exit $fuzzer_status): see $out/$target"
        status=1
    fi
done
exit $status
