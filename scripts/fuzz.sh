#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds,
# default 60) from its seed corpus. A finding leaves its input in build/fuzz/findings
# and makes this script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
QUORVEL_FUZZ=1 scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p build/fuzz/findings
for target in command_line text_rules parse; do
  work="build/fuzz/corpus/$target"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$target"/* "$work"/
  echo "== fuzzing $target for ${seconds}s =="
  log="build/fuzz/$target.log"
  status=0
  build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/findings/"$target"- "$work" >"$log" 2>&1 || status=$?
  grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" || true
  if [ "$status" -ne 0 ] || ls build/fuzz/findings/"$target"-* >/dev/null 2>&1; then
    tail -40 "$log" >&2
    echo "fuzz: $target failed (status $status); inputs are in build/fuzz/findings" >&2
    exit 1
  fi
done
echo "fuzz: no findings"
