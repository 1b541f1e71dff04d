#!/usr/bin/env bash
# Runs the Linux test suites under Valgrind's memcheck, following into the built
# program and the frame probe (not into the fake tools). Any error or leak fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null
tests=build/linux/tests
# Left to the other runs, because under Valgrind they observe Valgrind instead:
# - the deliberate stack overflow and the huge request, which Valgrind reports itself;
# - a program that cannot be executed: Valgrind runs posix_spawn's shared-memory child
#   as a plain fork, so the failure shows as a child exiting with 127;
# - a crafted argv[0], which Valgrind replaces with the program's path;
# - descriptors: Valgrind keeps descriptors of its own, and may open one in the gap
#   left by a closed standard stream.
filter='-Frame.StackOverflowReportsOneLine:Frame.AllocationFailureEndsAbnormally'
filter+=':ChildProcess.MissingProgramOrNulArgumentStartsNothing:MalformedArguments.ProgramNameIsCheckedBeforeAnyOption'
filter+=':Relay.WithoutStandardOutputTheAssistantStillRuns:Relay.ClosedStandardStreamsStayClosedAndNothingIsMixedUp'
filter+=':Relay.SoakLeavesNoHandleBehind'
filter+=':ChildProcess.PosixChildGetsOnlyTheStandardDescriptors'
logs=build/linux/valgrind
rm -rf "$logs"
mkdir -p "$logs"
for suite in unit_tests child_process_tests program_tests; do
  echo "== valgrind: $suite =="
  valgrind --quiet --error-exitcode=99 --soname-synonyms=somalloc=nouserintercepts \
    --log-file="$logs/%p.log" --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --trace-children=yes \
    --trace-children-skip='*/fakes/*,*/tools/*,*/probe_child,*/qv_lookup,/bin/*,/usr/bin/*' \
    "$tests/$suite" --gtest_filter="$filter" --gtest_brief=1
done
# Every process that ran under Valgrind left a log; any report in one is a finding.
# Not findings: a failed exec in a spawned child, which Valgrind cannot undo (the
# relay's test of a reply too long to pass on), and the program's own text when a test
# closed its standard error and the log took that descriptor.
findings=$(cat "$logs"/*.log | grep -E '^==[0-9]+== ' |
  grep -v -E "execve\(.*\) failed, errno|EXEC FAILED: I can't recover|Add more stringent tests in PRE\(sys_execve\)" || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$findings" | head -100 >&2
  echo "valgrind: errors reported, logs in $logs" >&2
  exit 1
fi
echo "valgrind: no errors, no leaks ($(ls "$logs" | wc -l) processes checked)"
