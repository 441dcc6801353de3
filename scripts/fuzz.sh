#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan, build dir
# build/fuzz) and runs each for a short, bounded time. Exits non-zero when a
# target fails to build or finds a crash, a leak or undefined behaviour.
#   FUZZ_SECONDS  run time per target (default 30)
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz --target fuzzers -j "$(nproc)" || exit 1

status=0
found=0
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
for target in build/fuzz/tests/fuzz/*_fuzzer; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "=== fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" >"build/fuzz/$name.log" 2>&1; then
    echo "=== fuzz: $name FAILED; see build/fuzz/$name.log and $artifacts"
    tail -n 40 "build/fuzz/$name.log"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "build/fuzz/$name.log" | sed 's/^/    /'
  fi
done
if [ "$found" -eq 0 ]; then
  echo "=== fuzz: no targets were built"
  status=1
fi
exit $status
