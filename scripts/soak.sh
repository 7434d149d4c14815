#!/usr/bin/env bash
# The long forms of the fault and load tests (about ten minutes): bad input in every text field,
# hundreds of kills of the driver and the relay, thousands of changes on five devices, dozens of
# randomized three-device runs with skewed clocks checked against a causal oracle, hundreds of
# relay faults, every row of the relay attack table at full size, the sync stall rows at full size
# (an 80,000-operation apply, 1,000 quarantined files), and a minute of each fuzz target. Each suite
# prints its seed; ROBUST_SEED=<seed> replays one. usage: scripts/soak.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export ROBUST_SOAK=1

run() {
  echo "== $*"
  local start=$SECONDS
  "$@"
  echo "   ($((SECONDS - start)) s)"
}

run python3 tests/robustness/kill_driver_test.py "$BUILD"
run python3 tests/robustness/kill_relay_test.py "$BUILD"
run python3 tests/robustness/kill_sync_test.py "$BUILD"
run python3 tests/robustness/delivery_test.py "$BUILD"
run python3 tests/robustness/clock_conflict_test.py "$BUILD"
run python3 tests/robustness/clock_wait_test.py "$BUILD"
run python3 tests/robustness/random_devices_test.py "$BUILD"
run "$BUILD/robustness_tests"
run "$BUILD/sync_tests" --gtest_filter='SyncStallTest.*'
run python3 tests/robustness/bad_input_test.py "$BUILD"
run python3 tests/robustness/relay_attack_test.py "$BUILD"
run python3 tests/robustness/honest_client_test.py "$BUILD"
run python3 tests/robustness/slow_link_test.py "$BUILD"
FUZZ_SECONDS=${FUZZ_SECONDS:-45} run ./fuzz/run.sh
echo "soak: every suite passed"
