#!/usr/bin/env bash
# Runs the performance suite from a build folder and prints its table.
#   bench/run.sh BUILD_DIR [extra tovrell-bench flags]
# The data sets live in a fresh temporary folder for this run (removed at the end unless
# TOVRELL_BENCH_KEEP=1); the table is also written to BUILD_DIR/bench-table.md.
set -euo pipefail
build="${1:?usage: bench/run.sh BUILD_DIR [flags]}"
shift
build="$(cd "$build" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovrell-bench.XXXXXX")"
cleanup() { if [ "${TOVRELL_BENCH_KEEP:-0}" != 1 ]; then rm -rf "$work"; else echo "data sets kept in $work"; fi; }
trap cleanup EXIT

echo "tovrell-bench on $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), work folder $work"
TOVRELL_BENCH_WORK="$work" "$build/tovrell-bench" \
  --driver="$build/tovrell-driver" --table="$build/bench-table.md" "$@"
