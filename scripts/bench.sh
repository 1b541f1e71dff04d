#!/usr/bin/env bash
# Builds the optimised Linux benchmarks and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux-bench >/dev/null
cmake --build --preset linux-bench >/dev/null
echo "== text rules =="
build/linux-bench/bench/text_rules_bench --benchmark_min_time=0.2
echo "== child processes =="
build/linux-bench/bench/child_process_bench
echo "== relay =="
bench/relay_bench.sh "$PWD/build/linux-bench"
