#!/usr/bin/env bash
# Runs the deterministic simulation of the whole program on every core, one
# process per core (or per job of --jobs), and sums up what it found:
#
#   scripts/simulate.sh --minutes M          M minutes of wall time (default 2)
#   scripts/simulate.sh --seeds N            N seeds (with --minutes: whichever ends first)
#   scripts/simulate.sh --seed S             replays seed S exactly, its trace shown, and
#                                            ends with one line: passed or FAILED
#   --jobs N        N processes (and build jobs) instead of one per core
#   --scenario N    what the operator and the machine do: random (default),
#                   soak (the feeding loop for hours through random faults
#                   and replugs), or a fault table row table/<flow>/<fault>
#                   (tests/simulation/FaultRows.cpp names them)
#   --first F       the first seed of a campaign (default 1): seeds F, F+1, ...
#   --pct D         PCT scheduling of depth D instead of a random walk
#   --minutes-simulated V   how long each seed's desk is simulated (default 120)
#   --waive P       count breaches of property P without stopping the run
#                   (to look past a known fault); may be given more than once
#   --export-logs DIR   write each seed's Zentrel.log to DIR/<scenario>-<seed>.log
#                   (scripts/replay.sh replays them)
#   --every-point   every switch point a step, as the scheduler took them
#                   before it passed points with nothing to choose
#   --help          this text
#
# Prints the seeds run, simulated discs, simulated days, properties checked,
# every failure with the command that replays it, and the figures
# ("[  FIGURE  ]" lines): discs per CPU-minute, seeds per CPU-second, steps
# per simulated disc by whose they were and what they stopped at, and the
# CPU time by part (tests/simulation/Breakdown.h). Exits 1 when a property
# failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
source scripts/runner.sh

minutes=""
seeds=""
seed=""
first=1
pct=0
simulated=120
scenario=random
waive=()
exports=()
every=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --first) first=$2; shift 2 ;;
    --scenario) scenario=$2; shift 2 ;;
    --pct) pct=$2; shift 2 ;;
    --minutes-simulated) simulated=$2; shift 2 ;;
    --waive) waive+=(--waive "$2"); shift 2 ;;
    --export-logs) mkdir -p "$2" && exports=(--export-logs "$2"); shift 2 ;;
    --jobs) check_jobs "${2:-}"; jobs=$2; shift 2 ;;
    --every-point) every=(--every-point); shift ;;
    --help) show_help; exit 0 ;;
    *) echo "usage: $0 [--minutes M | --seeds N | --seed S] [--scenario N] [--first F] [--pct D] [--minutes-simulated V] [--waive P] [--export-logs DIR] [--jobs N] [--every-point] [--help]" >&2; exit 2 ;;
  esac
done
if [ -z "$minutes" ] && [ -z "$seeds" ] && [ -z "$seed" ]; then minutes=2; fi

build_runner 1
binary=$runner

common=(--scenario "$scenario" --pct "$pct" --minutes-simulated "$simulated" "${waive[@]}" "${exports[@]}" \
  "${every[@]}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One seed, replayed: its trace, then a verdict of one line.
if [ -n "$seed" ]; then
  "$binary" --seed "$seed" "${common[@]}" 2>&1 | tee "$out/seed.txt"
  status=${PIPESTATUS[0]}
  summary=$(grep -a '^SUMMARY' "$out/seed.txt" | tail -n 1)
  field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$summary"; }
  replay="bash scripts/simulate.sh --seed $seed --scenario $scenario --pct $pct --minutes-simulated $simulated${waive[*]:+ ${waive[*]}}${every[*]:+ ${every[*]}}"
  if [ -z "$summary" ]; then
    echo "simulate: seed $seed FAILED: the run ended (status $status) before its summary; replay: $replay"
    exit 1
  fi
  waived=$(grep -ac '^WAIVED' "$out/seed.txt")
  what="$(field checks) properties checked, $(field discs) discs over $(field virtual_ms | awk '{ printf "%.1f", $1 / 3600000 }') simulated hours"
  if [ "$status" -eq 0 ] && [ "$(field failures)" == 0 ]; then
    echo "simulate: seed $seed passed: $what, no failure$( ((waived)) && echo ", $waived waived properties breached")"
    exit 0
  fi
  echo "simulate: seed $seed FAILED: $what, failures $(field failures) (FAILURE above); replay: $replay"
  exit 1
fi

cores=$jobs
started=$SECONDS
for ((i = 0; i < cores; i++)); do
  args=(--first $((first + i)) --step "$cores" "${common[@]}")
  if [ -n "$seeds" ]; then
    count=$(((seeds - i + cores - 1) / cores))
    [ "$count" -gt 0 ] || continue
    args+=(--seeds "$count")
  fi
  [ -z "$minutes" ] || args+=(--minutes "$minutes")
  "$binary" "${args[@]}" >"$out/$i.txt" 2>&1 &
done
wait
wall=$((SECONDS - started))

cat "$out"/*.txt | grep -a -E '^(FAILURE|  device|  replay)' || true
cat "$out"/*.txt | grep -a '^WAIVED' || true
# What the scenario counted, summed over the processes.
cat "$out"/*.txt | awk '/^COUNT / { sum[substr($0, 7, length($0) - 8 - length($NF))] += $NF }
  END { for (k in sum) printf "[  FIGURE  ] simulation %s: %s %d\n", scenario, k, sum[k] }' scenario="$scenario" | sort
cat "$out"/*.txt | awk -v wall="$wall" -v cores="$cores" -v wanted="${seeds:-0}" -v minutes="${minutes:-0}" '
  # The keys of `counts` in `order`, the largest count first; how many.
  function ByCount(counts, order,    n, key, i, j, swap) {
    n = 0
    for (key in counts) order[++n] = key
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && counts[order[j]] > counts[order[j - 1]]; j--) {
        swap = order[j]; order[j] = order[j - 1]; order[j - 1] = swap
      }
    return n
  }
  # "STEPS window wait: 123", "CPU checker: 45"
  /^STEPS / { steps[substr($0, 7, length($0) - 8 - length($NF))] += $NF }
  /^CPU / { ticks[substr($0, 5, length($0) - 6 - length($NF))] += $NF }
  /^SUMMARY/ {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); sum[kv[1]] += kv[2] }
    processes++
  }
  END {
    cpu = sum["cpu_s"] > 0 ? sum["cpu_s"] : 1
    days = sum["virtual_ms"] / 86400000
    # %.0f: the counts outgrow the 32 bits that %d allows.
    printf "seeds run %d, simulated discs %d, simulated days %.2f, properties checked %.0f, failures %d\n",
      sum["seeds"], sum["discs"], days, sum["checks"], sum["failures"]
    # The time cap is a backstop: say how many of the seeds asked for it cut off.
    if (wanted > sum["seeds"])
      printf "seeds not reached: %d of %d (the %s-minute cap came first)\n", wanted - sum["seeds"], wanted, minutes
    printf "[  FIGURE  ] simulation: %d seeds, %d discs, %.2f simulated days, %.0f checks, %d failures in %d s on %d cores\n",
      sum["seeds"], sum["discs"], days, sum["checks"], sum["failures"], wall, cores
    printf "[  FIGURE  ] simulation: %.0f simulated discs per CPU-minute, %.2f seeds/s, %.2f simulated days per CPU-minute\n",
      sum["discs"] / (cpu / 60), sum["seeds"] / cpu, days / (cpu / 60)
    discs = sum["discs"] > 0 ? sum["discs"] : 1
    n = ByCount(steps, order)
    line = sprintf("[  FIGURE  ] simulation: %.0f steps per simulated disc:", sum["steps"] / discs)
    for (i = 1; i <= n; i++) line = line sprintf(" %s %.0f,", order[i], steps[order[i]] / discs)
    print substr(line, 1, length(line) - 1)
    for (centre in ticks) allTicks += ticks[centre]
    n = ByCount(ticks, order)
    line = "[  FIGURE  ] simulation: CPU by part:"
    for (i = 1; i <= n; i++) line = line sprintf(" %s %.1f %%,", order[i], 100 * ticks[order[i]] / (allTicks > 0 ? allTicks : 1))
    print substr(line, 1, length(line) - 1)
    if (processes < 1) exit 2
    exit sum["failures"] > 0 ? 1 : 0
  }'
