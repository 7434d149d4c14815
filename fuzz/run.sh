#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each one for a bounded time (FUZZ_SECONDS,
# per target), starting from the committed corpus. A crash, a leak or a sanitizer report fails the run; the input that caused it
# is left in the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-12}
TARGETS=(decode_batch apply_payload read_arguments dispatch)

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRELL_FUZZ=ON -DTOVRELL_SHELL=OFF -DTOVRELL_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"
# `make test` builds the targets ahead, beside other tests, and runs them later.
if [ "${FUZZ_BUILD_ONLY:-0}" = 1 ]; then exit 0; fi

# The targets run side by side, one a core: each is single-threaded, and the time bound is per target.
run_target() {
  local target=$1
  # New inputs go to a scratch folder, so the committed corpus stays as it is.
  local scratch log
  scratch=$(mktemp -d)
  log="$BUILD/fuzz_$target.log"
  if ! "$BUILD/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$BUILD/fuzz_$target-" "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
    rm -rf "$scratch"
    return 1
  fi
  rm -rf "$scratch"
}

declare -A pids
for target in "${TARGETS[@]}"; do
  echo "fuzz_$target: ${SECONDS_EACH}s"
  run_target "$target" &
  pids[$target]=$!
done
failed=0
for target in "${TARGETS[@]}"; do
  log="$BUILD/fuzz_$target.log"
  if wait "${pids[$target]}"; then
    echo "fuzz_$target:"
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" || true
  else
    tail -n 80 "$log" >&2
    echo "fuzz_$target failed; the input is in $BUILD/fuzz_$target-*, the log in $log" >&2
    failed=1
  fi
done
exit "$failed"
