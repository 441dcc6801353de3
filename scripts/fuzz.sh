#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan, build dir
# build/fuzz) and runs each for a short, bounded time, starting from its kept
# corpus tests/fuzz/corpus/<target>/ (new inputs go to build/fuzz/corpus/).
# Prints "=== fuzz: <target> passed" or "=== fuzz: <target> FAILED" per
# target and exits non-zero when a target fails to build or finds a crash, a
# leak or undefined behaviour. An input that crashed a target is copied into
# its kept corpus as regression_<hash>: commit it with the fix, and the native
# test run replays it from then on.
#   FUZZ_SECONDS  run time per target (default 30)
#   --jobs N      build with N jobs (default: every core)
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
take_jobs_options "$@"
seconds=${FUZZ_SECONDS:-30}

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz --target fuzzers -j "$jobs" || exit 1

status=0
found=0
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
for target in build/fuzz/tests/fuzz/*_fuzzer; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  kept=tests/fuzz/corpus/$name
  mkdir -p "$corpus" "$kept"
  echo "=== fuzz: $name for ${seconds}s"
  rm -f "$artifacts/$name"-*
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" "$kept" >"build/fuzz/$name.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "build/fuzz/$name.log" | sed 's/^/    /'
    echo "=== fuzz: $name passed"
    continue
  fi
  tail -n 40 "build/fuzz/$name.log"
  for crash in "$artifacts/$name"-*; do
    [ -f "$crash" ] || continue
    cp "$crash" "$kept/regression_$(sha1sum "$crash" | cut -c1-16)"
    echo "    kept $crash as a regression input in $kept/"
  done
  echo "=== fuzz: $name FAILED; see build/fuzz/$name.log and $artifacts"
  status=1
done
if [ "$found" -eq 0 ]; then
  echo "=== fuzz: no targets were built FAILED"
  status=1
fi
exit $status
