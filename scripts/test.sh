#!/usr/bin/env bash
# Builds every variant and runs every test tier:
#   native       unit and integration tests (g++)
#   native-asan  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   native-tsan  the same under ThreadSanitizer
#   win32        the product, zentrel.exe and its companions (MinGW-w64 i686);
#                their tests run under 32-bit Wine where this kernel can run
#                32-bit programs
#   win64        the same sources for 64-bit Windows: the Windows-side tests and
#                the end-to-end tier under 64-bit Wine on Xvfb
#   fuzz         the libFuzzer targets, each for a short, bounded time
# Ends with one line "N passed, N failed" over all variants.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
status=0
summary=()

# 32-bit Wine needs the kernel's ia32 emulation, which some machines switch off.
can_run_32bit() { /usr/lib/wine/wine --version >/dev/null 2>&1; }

run_variant() {
  local preset=$1 build_only=${2:-}
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "=== $preset: BUILD FAILED"
    status=1
    failed=$((failed + 1))
    summary+=("$preset: build failed")
    return
  fi
  if [ -n "$build_only" ]; then
    summary+=("$preset: built; $build_only")
    return
  fi
  echo "=== $preset: tests"
  local out
  out=$(mktemp)
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  summary+=("$preset: ${line:-no tests}")
  [ "$rc" -eq 0 ] || status=1
  rm -f "$out"
}

for preset in native native-asan native-tsan; do
  run_variant "$preset"
done
if can_run_32bit; then
  run_variant win32
else
  run_variant win32 "tests not run: this kernel cannot run 32-bit programs, so they run in win64"
fi
run_variant win64

echo "=== fuzz: build and run each target briefly"
if [ -x scripts/fuzz.sh ]; then
  if bash scripts/fuzz.sh; then
    passed=$((passed + 1)); summary+=("fuzz: passed")
  else
    failed=$((failed + 1)); status=1; summary+=("fuzz: FAILED")
  fi
fi

echo
echo "=== Summary"
printf '  %s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
exit $status
