#!/usr/bin/env bash
# A Wine set-up step that fails for Wine's own reasons is tried again, a
# bounded number of times; the retries are counted, and a step that never
# succeeds prints the output of its last try.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-loader.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { [ "$2" == "$3" ] || { echo "FAIL: $1: got '$2', wanted '$3'" >&2; failures=$((failures + 1)); }; }

# A step that fails its first <n> runs, saying so on its output.
cat >"$scratch/step" <<'STEP'
#!/usr/bin/env bash
runs=$(($(cat "$(dirname "$0")/runs" 2>/dev/null || echo 0) + 1))
echo "$runs" >"$(dirname "$0")/runs"
((runs > $1)) && { echo "run $runs: done"; exit 0; }
echo "run $runs: cannot open the registry"
exit 5
STEP
chmod +x "$scratch/step"

unset WINESERVER
for row in "0 0 0" "2 0 2" "3 5 2"; do
  read -r fails status retries <<<"$row"
  rm -f "$scratch/runs"
  WINE_SETUP_RETRIES=0
  wine_setup_step regedit 10 "$scratch/out" "$scratch/step" "$fails" 2>"$scratch/err"
  got=$?
  check "failing $fails times: status" "$got" "$status"
  check "failing $fails times: retries" "$WINE_SETUP_RETRIES" "$retries"
  if ((status != 0)); then
    grep -q '| run 3: cannot open the registry' "$scratch/err" \
      || check "failing $fails times: the last output is printed" "$(cat "$scratch/err")" "its output"
  fi
done
((failures == 0)) && echo "setup-step-test: passed"
exit $((failures != 0))
