#!/usr/bin/env bash
# The relay against two alternatives, cycle for cycle, in one run:
#  - bare_relay: the same sequence of spawns with posix_spawn and the same pipes;
#  - a plain bash loop, as a user might write instead.
# Workloads: (a) 2,000 polls with blank replies, (b) 1,000 polls each relayed to a
# trivial assistant. Each variant runs five times, interleaved; medians are printed.
#   relay_bench.sh <build directory of the linux-bench preset>
set -euo pipefail
build="$1"
tools="$(mktemp -d)"
trap 'rm -rf "$tools"' EXIT
cp "$build/bench/bench_tools" "$tools/qel"
cp "$build/bench/bench_tools" "$tools/claude"
export PATH="$tools:$PATH"
export BENCH_STATE="$tools/state"

bash_relay() {
  claude -p "$2" </dev/null
  local reply
  while reply=$(qel ready "$1" --once </dev/null 2>/dev/null); do
    [[ -z "${reply//[[:space:]]/}" ]] && continue
    claude --continue -p "$reply" </dev/null
  done
  return 0
}

time_one() {  # prints nanoseconds for one whole run
  rm -f "$BENCH_STATE"
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

workload() {  # name polls reply
  local name="$1" polls="$2"
  export BENCH_POLLS="$polls" BENCH_REPLY="$3"
  local q=() b=() s=()
  for _ in 1 2 3 4 5; do
    q+=("$(time_one "$build/bin/quorvel" --id 1 --session-id s --prompt hi)")
    b+=("$(time_one "$build/bench/bare_relay" 1 hi)")
    s+=("$(time_one bash_relay 1 hi)")
  done
  local mq mb ms
  mq=$(printf '%s\n' "${q[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  ms=$(printf '%s\n' "${s[@]}" | median)
  awk -v n="$name" -v p="$polls" -v q="$mq" -v b="$mb" -v s="$ms" 'BEGIN {
    printf "relay %s: per cycle quorvel %.1f us, bare posix_spawn program %.1f us, bash loop %.1f us; quorvel/bare %.3f (target <= 1.10), quorvel/bash %.3f\n",
      n, q / p / 1000, b / p / 1000, s / p / 1000, q / b, q / s }'
}

workload "(a) 2000 blank replies" 2000 " "$'\n'
workload "(b) 1000 relayed replies" 1000 "message"$'\n'
