#!/bin/sh
# Builds everything and runs every test under Wine.
set -e
cd "$(dirname "$0")/.."
./scripts/build.sh
ctest --test-dir build -j"$(nproc)" --output-on-failure
