#!/usr/bin/env bash
# Builds and runs every test suite: Linux, Linux with sanitizers, Linux under Valgrind,
# the fuzz targets for a bounded time, and Windows under Wine.
#   scripts/test-all.sh [fuzz seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_FUZZ=1 scripts/setup.sh

echo "== Linux =="
cmake --workflow --preset linux
echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer =="
cmake --workflow --preset linux-asan
echo "== Linux, Valgrind memcheck =="
scripts/valgrind.sh
echo "== fuzz targets =="
scripts/fuzz.sh "${1:-60}"
echo "== Windows (cross-built, under Wine) =="
source scripts/wine-server.sh
cmake --workflow --preset windows
