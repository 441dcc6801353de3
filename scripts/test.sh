#!/usr/bin/env bash
# Builds every variant and runs every test tier:
#   format       clang-format --dry-run -Werror over every source
#   native       unit and integration tests (g++), and the fuzz corpora replayed
#   simulation   the deterministic simulation of the whole program: its test
#                program's fixed seeds, the fault table's rows and soak seeds,
#                then seeds 1 to 5000 of scripts/simulate.sh (2 minutes at most)
#   native-asan  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   native-tsan  the same under ThreadSanitizer
#   win32        the product, zentrel.exe and its companions (MinGW-w64 i686);
#                their tests run under 32-bit Wine where this kernel can run
#                32-bit programs
#   win64        the same sources for 64-bit Windows: the Windows-side tests and
#                the end-to-end tier under 64-bit Wine on Xvfb
#   rig          the unchanged zentrel.exe against the virtual device rig (rig/):
#                a kernel driver of ours in Wine's driver stack and the device
#                model behind it; registered by win64: its build and win32's
#                programs in a 64-bit prefix, and win32's in a 32-bit prefix
#   fuzz         the libFuzzer targets, each for a short, bounded time
#
# Every test case counts once: passed, failed or skipped. Skipped are the
# cases CTest reports "Skipped" (an e2e case this machine cannot run) or
# "Disabled", and a tier that could not run here at all (counted as one);
# a case that could not start ("Not Run"), a build that fails, or a test run
# that ends in an error of its own counts as failed.
# Ends with one line "N passed, N failed, N skipped"; exits non-zero when
# anything failed.
#
#   scripts/test.sh [--jobs N]   N parallel jobs for builds and tests (default:
#                                every core), for machines others use too
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
take_jobs_options "$@"
bash scripts/setup.sh || exit 1

passed=0
failed=0
skipped=0
summary=()
run_started=$SECONDS

# 32-bit Wine needs the kernel's ia32 emulation, which some machines switch off.
can_run_32bit() { /usr/lib/wine/wine --version >/dev/null 2>&1; }

minutes_since() { local s=$((SECONDS - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# Configures and builds a preset. Configure output is kept in the build tree;
# what is not a plain status line (warnings that switch something off,
# errors) is shown, and a warning is repeated in the summary.
build_preset() {
  local preset=$1 log
  echo "=== $preset: configure and build"
  mkdir -p "build/$preset"
  log=build/$preset/configure.log
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  grep -v '^-- ' "$log" | grep -v '^Preset CMake variables:$\|^  [A-Z_]*="' | sed '/^$/d'
  if grep -q '^CMake Warning' "$log"; then
    summary+=("$preset: configure warned (shown above; the whole output is in $log)")
  fi
  cmake --build --preset "$preset" -j "$jobs"
}

# Runs a preset's tests and adds its cases to the counts. CTest prints one
# result line per test ("  3/196 Test   #3: name ....   Passed    0.02 sec");
# its summary line counts skipped tests as passed, so the result lines are
# counted instead: "Passed" passed, "Skipped" and "Disabled" skipped, every
# other outcome (Failed, Timeout, Not Run, Exception) failed.
# A second argument names the tier (default: the preset) and further ones go
# to CTest.
run_tests() {
  local preset=$1 tier=${2:-$1} started=$SECONDS out results total pass skip fail
  shift $(($# < 2 ? $# : 2))
  out=$(mktemp)
  echo "=== $tier: tests"
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  results=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$out")
  rm -f "$out"
  total=$(grep -c . <<<"$results")
  pass=$(grep -c '   Passed ' <<<"$results")
  skip=$(grep -cE '\*\*\*Skipped |\(Disabled\)' <<<"$results")
  fail=$((total - pass - skip))
  passed=$((passed + pass))
  failed=$((failed + fail))
  skipped=$((skipped + skip))
  summary+=("$tier: $pass passed, $fail failed, $skip skipped ($(minutes_since "$started"))")
  print_figures "$preset"
  if [ "$fail" -eq 0 ] && [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
    summary+=("$tier: FAILED, CTest exited $rc (no tests, or a test program that could not list its cases)")
  fi
}

# CTest keeps a passing test's output only in its log: show the figures that
# benchmarks and the simulation (its fault table and soak) print there
# (benchmark rows and "[  FIGURE  ]" lines), each distinct line once, for
# the plain build whose timings mean something (the simulation preset runs
# in it too).
print_figures() {
  local preset=$1 log=build/native/Testing/Temporary/LastTest.log
  case "$preset" in native | simulation) ;; *) return 0 ;; esac
  [ -f "$log" ] || return 0
  echo "=== $preset: figures printed by benchmarks and the simulation"
  grep -hE '^\[  FIGURE  \]|^BM_' "$log" | awk '!seen[$0]++'
}

run_variant() {
  local preset=$1 not_run_reason=${2:-}
  local started=$SECONDS
  if ! build_preset "$preset"; then
    echo "=== $preset: BUILD FAILED"
    failed=$((failed + 1))
    summary+=("$preset: build FAILED; its tests did not run")
    return
  fi
  summary+=("$preset: built ($(minutes_since "$started"))")
  if [ -n "$not_run_reason" ]; then
    skipped=$((skipped + 1))
    summary+=("$preset: tests SKIPPED: $not_run_reason")
    return
  fi
  # The rig's cases are a tier of their own, run after the rest of win64.
  if [ "$preset" = win64 ]; then
    run_tests win64 win64 -LE rig
    run_tests win64 rig -L rig
  else
    run_tests "$preset"
  fi
}

echo "=== format"
if bash scripts/check-format.sh; then
  passed=$((passed + 1)); summary+=("format: passed")
else
  failed=$((failed + 1)); summary+=("format: FAILED")
fi

run_variant native

# The simulation runs on the native build: its fixed seeds as test cases,
# then seeds 1 to 5000, one process per job, the 2-minute cap only a
# backstop that says how many seeds it cut off. The same seeds every run,
# so that a failure here is a change's, never a new seed's: new seeds are
# for campaigns (README). A property that fails
# counts as a failed case, with its replay command shown. Nothing is
# waived: a fault the simulation finds is mended.
if [ -x build/native/tests/simulation/zentrel-simulate ]; then
  run_tests simulation
  echo "=== simulation: seeds 1 to 5000 on $jobs processes, 2 minutes at most"
  sim_started=$SECONDS
  if bash scripts/simulate.sh --seeds 5000 --minutes 2 --jobs "$jobs"; then
    passed=$((passed + 1)); summary+=("simulation runner: passed ($(minutes_since "$sim_started"))")
  else
    failed=$((failed + 1)); summary+=("simulation runner: FAILED ($(minutes_since "$sim_started"))")
  fi
else
  skipped=$((skipped + 1)); summary+=("simulation: SKIPPED, the native build did not make the runner")
fi

for preset in native-asan native-tsan; do
  run_variant "$preset"
done
if can_run_32bit; then
  run_variant win32
else
  run_variant win32 "this kernel cannot run 32-bit programs; the same tests run in win64"
fi
run_variant win64

echo "=== fuzz: build and run each target briefly"
fuzz_started=$SECONDS
fuzz_out=$(mktemp)
bash scripts/fuzz.sh --jobs "$jobs" 2>&1 | tee "$fuzz_out"
fuzz_rc=${PIPESTATUS[0]}
fuzz_passed=$(grep -c '^=== fuzz: .* passed$' "$fuzz_out")
fuzz_failed=$(grep -c '^=== fuzz: .* FAILED' "$fuzz_out")
rm -f "$fuzz_out"
if [ "$fuzz_rc" -ne 0 ] && [ "$fuzz_failed" -eq 0 ]; then fuzz_failed=1; fi
passed=$((passed + fuzz_passed))
failed=$((failed + fuzz_failed))
summary+=("fuzz: $fuzz_passed targets passed, $fuzz_failed failed ($(minutes_since "$fuzz_started"))")

echo
echo "=== Summary (whole run $(minutes_since "$run_started"), $jobs jobs on $(nproc) cores)"
printf '  %s\n' "${summary[@]}"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
