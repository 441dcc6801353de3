#!/usr/bin/env bash
# Replays an operator's Zentrel.log on the native build: a session of it
# becomes a simulation run in which the device gives the logged replies and
# the operator's presses, answers, quit and cables come where the log shows
# them; the verdict says whether the program writes the same lines again.
#
#   scripts/replay.sh LOG [--session N]   N as zentrel-log --summary numbers
#                                         the sessions; default: the last that
#                                         ended in an error line, else the last
#     --seed S        the scheduler's seed (default 1)
#     --schedules K   also replay with the seeds S+1 .. S+K-1: how many agree
#     --trace         print the run's last events
#   scripts/replay.sh FOLDER          every session of every *.log in FOLDER
#                     replayed: its verdict a line, then how many agree and
#                     each named kind of difference with its count
#   scripts/replay.sh --round-trip [--scenario random|soak] [--seeds N] [--first F] [--schedules K]
#                     the simulation's own logs replayed, one process per core:
#                     how many of their sessions give the same lines again
#   scripts/replay.sh --record [--export]
#                     records tests/replay/regressions/VERDICTS again: each
#                     kept log's sessions replayed and their verdicts written
#                     with this commit; --export first writes the runner's
#                     logs kept there (<scenario>-<seed>.log) anew from their
#                     seeds, after a deliberate change of what the program logs
#
#   --jobs N          N processes (and build jobs) instead of one per core
#   --help            this text
#
# Exit status of a replay: 0 when it agrees, 1 when it does not, 2 when the
# log cannot be replayed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
source scripts/runner.sh

binary=$runner
regressions=tests/replay/regressions

usage() {
  show_help >&2
  exit 2
}

round_trip() {
  local scenario=random seeds=200 first=1 schedules=1
  while [ $# -gt 0 ]; do
    case "$1" in
      --scenario) scenario=$2; shift 2 ;;
      --seeds) seeds=$2; shift 2 ;;
      --first) first=$2; shift 2 ;;
      --schedules) schedules=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  local cores=$jobs started
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  started=$SECONDS
  for ((i = 0; i < cores; i++)); do
    local count=$(((seeds - i + cores - 1) / cores))
    [ "$count" -gt 0 ] || continue
    "$binary" --scenario "$scenario" --first $((first + i)) --step "$cores" --seeds "$count" --round-trip \
      --schedules "$schedules" >"$out/$i.txt" 2>&1 &
  done
  wait
  cat "$out"/*.txt | grep -a '^ROUNDTRIP-DIFFERS' | sort -t' ' -k4,4n || true
  cat "$out"/*.txt | awk -v scenario="$scenario" -v wall=$((SECONDS - started)) -v cores="$cores" '
    /^ROUNDTRIP / { for (i = 3; i <= NF; i++) { split($i, kv, "="); sum[kv[1]] += kv[2] } }
    /^NAMED / { line = substr($0, 7); n = line; sub(/.*: /, "", n); sub(/: [0-9]+$/, "", line); named[line] += n }
    /^SCHEDULES / { split(substr($0, 11), kv, ": "); agreeing[kv[1] + 0] += kv[2] }
    END {
      sessions = sum["sessions"] > 0 ? sum["sessions"] : 1
      printf "[  FIGURE  ] replay round trip %s: %d of %d sessions give the same lines (%.1f %%), %d of %d seeds whole; %d sessions without a start line left out\n",
        scenario, sum["sessions_agreeing"], sum["sessions"], 100 * sum["sessions_agreeing"] / sessions,
        sum["seeds_agreeing"], sum["seeds"], sum["unreplayable"]
      if (sum["replays"] > sum["sessions"])
        printf "[  FIGURE  ] replay round trip %s: %d of %d schedules agree (%d per session, scheduler seeds from 1)\n",
          scenario, sum["replays_agreeing"], sum["replays"], sum["replays"] / sessions
      for (k = sum["replays"] / sessions; k >= 0; k--)
        if (agreeing[k] > 0) printf "[  FIGURE  ] replay round trip %s:   %d sessions with %d of %d schedules agreeing\n",
          scenario, agreeing[k], k, sum["replays"] / sessions
      for (k in named) printf "[  FIGURE  ] replay round trip %s: named kind \"%s\": %d\n", scenario, k, named[k]
      printf "[  FIGURE  ] replay round trip %s: %d s on %d cores, %.1f CPU s\n", scenario, wall, cores, sum["cpu_s"]
    }'
}

# Every session of every log in a folder, one process per core.
folder() {
  local dir=$1 out
  out=$(mktemp)
  for log in "$dir"/*.log; do
    local sessions
    sessions=$("$binary" --replay "$log" --session 1 | awk '/^VERDICT / { print $3 }')
    for ((session = 1; session <= sessions; session++)); do printf '%s\0%s\0' "$log" "$session"; done
  done | xargs -0 -P "$jobs" -n 2 sh -c '"$0" --replay "$1" --session "$2" | awk -v file="$1" -v s="$2" '"'"'
    /^named: / { sub(/^named: /, ""); print "NAMED " $0 }
    /^VERDICT / { $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); print file " " s ": " $0 }'"'"'' "$binary" >"$out"
  grep -v '^NAMED ' "$out" | sort -V
  awk '
    /^NAMED / { line = substr($0, 7); n = line; sub(/.*: /, "", n); sub(/: [0-9]+$/, "", line); named[line] += n; next }
    { total++; if ($0 ~ /: agrees$/) agree++; else if ($0 ~ /: cannot be replayed$/) refused++; else if ($0 !~ /: (differs|breaks)/) named_only++ }
    END {
      replayable = total - refused
      printf "[  FIGURE  ] replay of a folder: %d of %d sessions agree, %d differ by named kinds only, %d cannot be replayed\n",
        agree, replayable, named_only, refused
      for (k in named) printf "[  FIGURE  ] replay of a folder: named kind \"%s\": %d\n", k, named[k]
    }' "$out"
  rm -f "$out"
}

record() {
  local export=0
  [ "${1:-}" = --export ] && export=1
  if [ "$export" -eq 1 ]; then
    for log in "$regressions"/*.log; do
      local name seed scenario
      name=$(basename "$log" .log)
      seed=${name##*-}
      scenario=${name%-*}
      case "$scenario" in random | soak) ;; *) continue ;; esac
      [[ $seed =~ ^[0-9]+$ ]] || continue
      local folder
      folder=$(mktemp -d)
      "$binary" --scenario "$scenario" --seed "$seed" --export-logs "$folder" >/dev/null
      mv "$folder/$name.log" "$log" && rmdir "$folder"
    done
  fi
  local commit verdicts
  commit=$(git rev-parse --short HEAD)
  verdicts=$(mktemp)
  {
    echo "# The verdict each kept log's session must give, and the commit that recorded"
    echo "# it (scripts/replay.sh --record). <log> <session> <commit> <verdict>"
  } >"$verdicts"
  for log in "$regressions"/*.log; do
    local sessions
    sessions=$("$binary" --replay "$log" --session 1 | awk '/^VERDICT / { print $3 }')
    for ((session = 1; session <= sessions; session++)); do
      local word
      word=$("$binary" --replay "$log" --session "$session" | sed -n 's/^VERDICT [0-9]* [0-9]* //p')
      echo "$(basename "$log") $session $commit $word" >>"$verdicts"
    done
  done
  mv "$verdicts" "$regressions/VERDICTS"
  echo "replay: recorded $(grep -vc '^#' "$regressions/VERDICTS") verdicts in $regressions/VERDICTS at $commit"
}

# --jobs N and --help may come anywhere; the rest is the mode's.
modes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) check_jobs "${2:-}"; jobs=$2; shift 2 ;;
    -h | --help) show_help; exit 0 ;;
    *) modes+=("$1"); shift ;;
  esac
done
set -- "${modes[@]}"
[ $# -gt 0 ] || usage
build_runner 2
case "$1" in
  --round-trip) shift; round_trip "$@" ;;
  --record) shift; record "$@" ;;
  -*) usage ;;
  *)
    if [ -d "$1" ]; then
      folder "$1"
      exit 0
    fi
    log=$1
    shift
    args=()
    while [ $# -gt 0 ]; do
      case "$1" in
        --session | --seed | --schedules) args+=("$1" "$2"); shift 2 ;;
        --trace) args+=(--trace); shift ;;
        *) usage ;;
      esac
    done
    "$binary" --replay "$log" "${args[@]}" | grep -v '^VERDICT '
    exit "${PIPESTATUS[0]}"
    ;;
esac
