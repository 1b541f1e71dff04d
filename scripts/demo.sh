#!/usr/bin/env bash
# Builds quorvel and the example tools, queues three messages and runs the relay.
#   scripts/demo.sh            on Linux
#   scripts/demo.sh --windows  the Windows build, under Wine
# QUORVEL=/path/to/quorvel runs an installed program instead of the one built here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

platform=linux
[ "${1:-}" = "--windows" ] && platform=windows
cmake --preset "$platform" >/dev/null
cmake --build --preset "$platform" --target quorvel example_claude example_qel >/dev/null
build="$PWD/build/$platform"

[ "$platform" = windows ] && source scripts/wine-server.sh
spool="$(mktemp -d)"
trap 'rm -rf "$spool"; [ "$platform" != windows ] || quorvel_stop_wineserver' EXIT
export QEL_SPOOL="$spool" QEL_WAIT_SECONDS=1

if [ "$platform" = windows ]; then
  export QEL_SPOOL="Z:${spool//\//\\}"
  # Wine builds the Windows PATH from its own settings plus WINEPATH.
  export WINEPATH="Z:${build//\//\\}\\examples"
  run() { wine "$@"; }
  quorvel="${QUORVEL:-$build/bin/quorvel.exe}"
  qel="$build/examples/qel.exe"
else
  export PATH="$build/examples:$PATH"
  run() { "$@"; }
  quorvel="${QUORVEL:-$build/bin/quorvel}"
  qel="$build/examples/qel"
fi

echo "queueing three messages for id 'demo'"
run "$qel" send demo "What is the capital of France?"
run "$qel" send demo "And of Italy?"
run "$qel" send demo "Thanks, that is all."
echo "running: quorvel --id demo --session-id demo-session --prompt Hello, let us talk about capitals"
set +e
run "$quorvel" --id demo --session-id demo-session --prompt Hello, let us talk about capitals
status=$?
set -e
echo "quorvel ended with status $status (the message tool had nothing more after ${QEL_WAIT_SECONDS}s)"
exit "$status"
