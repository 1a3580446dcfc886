#!/bin/sh
# Builds everything and runs every test under Wine. A test that fails is run once more before it
# counts: under the i386 emulator a Wine process now and then stalls for over a minute
# (docs/platform.md), which a timing-sensitive test cannot tell from a fault. Both runs are in the log.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
ctest --test-dir build -j"$(nproc)" --output-on-failure --repeat until-pass:2
