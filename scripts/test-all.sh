#!/usr/bin/env bash
# Builds and runs every test suite: Linux, Linux with sanitizers, and Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== Linux =="
cmake --workflow --preset linux
echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer =="
cmake --workflow --preset linux-asan
echo "== Windows (cross-built, under Wine) =="
source scripts/wine-server.sh
cmake --workflow --preset windows
