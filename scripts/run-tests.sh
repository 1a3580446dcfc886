#!/bin/sh
# Builds everything and runs every test under Wine (ctest), each test once: a failure counts.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
ctest --test-dir build -j"$(nproc)" --output-on-failure
