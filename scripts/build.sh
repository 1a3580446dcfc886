#!/bin/sh
# Installs what is missing, then configures and builds both cross trees into build/.
set -e
cd "$(dirname "$0")/.."
./scripts/install-prerequisites.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
