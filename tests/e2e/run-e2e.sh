#!/usr/bin/env bash
# Runs one end-to-end case: a Windows program under Wine in a virtual desktop
# on a private X display, driven by zentrel-auto.exe.
#
#   run-e2e.sh --auto <zentrel-auto.exe> --program <program.exe> --artifacts <dir>
#              [--program-args "<args>"] [--log-tool <zentrel-log[.exe]>]
#              [--help-file <Zentrel.chm>] [--time-limit <seconds>] [--dpi <dpi>]
#              [--start manual] [--with NAME=VALUE]... <case.sh>
#
# --dpi sets the system DPI of the prefix (LogPixels) before anything runs.
# --start manual leaves starting to the case (start_program): the installer
# cases install --program (a package) and start what it installed. --with
# hands the case a variable, such as a second package.
#
# For the run it starts Xvfb on a free display (-displayfd), makes a fresh
# WINEPREFIX in a temporary folder whose default desktop is a 1024x768 virtual
# desktop, starts the program in a scratch working folder (its Zentrel.log
# lands there) and zentrel-auto.exe --serve beside it, then sources the case,
# which uses the functions below. Screenshots (PNG), the program's output,
# every command with its answer (steps.log), Zentrel.log and its clear text
# are kept in the artifacts folder. The Wine server and Xvfb are always ended
# and the prefix removed. Setting up the prefix is bounded by its own
# time-outs; the case itself by --time-limit (90 s by default).
#
# Exit status: 0 passed, 1 failed, 77 skipped (this machine cannot run the
# case: Xvfb is missing, or the program's Wine loader cannot start here). A
# case never skips itself: what it tests must be there.
set -uo pipefail

usage() { echo "usage: $0 --auto EXE --program EXE --artifacts DIR [--program-args ARGS] [--log-tool EXE] [--help-file CHM] [--time-limit S] [--dpi DPI] [--start manual] [--with NAME=VALUE]... CASE" >&2; exit 2; }

auto_exe='' program='' program_args='' artifacts='' log_tool='' help_file='' time_limit=90 case_file=''
dpi=96 start=auto
while (($#)); do
  case $1 in
    --auto) auto_exe=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --program-args) program_args=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    --log-tool) log_tool=$2; shift 2 ;;
    --help-file) help_file=$2; shift 2 ;;
    --time-limit) time_limit=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    --start) start=$2; shift 2 ;;
    --with) [[ $2 == [A-Z]*=* ]] || usage; declare "${2%%=*}=${2#*=}"; shift 2 ;;
    -*) usage ;;
    *) [ -z "$case_file" ] || usage; case_file=$1; shift ;;
  esac
done
[ -n "$auto_exe" ] && [ -n "$program" ] && [ -n "$artifacts" ] && [ -n "$case_file" ] || usage

harness=e2e
skip() { echo "$harness: SKIPPED: $*" | tee -a "$artifacts/steps.log" >&2; exit 77; }
note() { echo "$harness: $*" | tee -a "$artifacts/steps.log" >&2; }
started=$EPOCHREALTIME

mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
rm -rf "${artifacts:?}"/*
[ -f "$program" ] || { note "$program does not exist: build it first"; exit 1; }
program=$(realpath "$program")
auto_exe=$(realpath "$auto_exe")
[ -n "$log_tool" ] && log_tool=$(realpath -m "$log_tool")
command -v Xvfb >/dev/null || skip "Xvfb is not installed"

# The Wine loader for the build's architecture (that of zentrel-auto.exe, built
# with the programs; --program may be a package), as scripts/wine-run.sh picks it.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-loader.sh"
wine_select_loader "$auto_exe" || { note "cannot choose a Wine loader for $auto_exe"; exit 1; }
"$WINELOADER" --version >/dev/null 2>&1 || skip "$WINELOADER cannot run here"
loader=$WINELOADER

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-e2e.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers: nothing here needs them, and their dialogs would
# stall. No menu entries on the host for the shortcuts an installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
work=$scratch/work
# Where the program under test keeps its log: its working folder.
log_dir=$work
mkdir -p "$work"
xvfb_pid='' program_pid='' watchdog_pid=''

cleanup() {
  local status=$?
  trap - EXIT TERM INT
  [ -n "$watchdog_pid" ] && kill "$watchdog_pid" 2>/dev/null
  [ -n "${AUTO_PID:-}" ] && { echo quit >&"${AUTO[1]}"; } 2>/dev/null
  # What the program left in its working folder (its log, stray files).
  find "$work" -maxdepth 1 -type f ! -name Zentrel.chm -exec cp {} "$artifacts/" \;
  # The log of a program that runs elsewhere (an installed one).
  [ "$log_dir" != "$work" ] && cp "$log_dir/Zentrel.log" "$artifacts/" 2>/dev/null
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  timeout 20 "$WINESERVER" -k 2>/dev/null
  timeout 20 "$WINESERVER" -w 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$xvfb_pid" 2>/dev/null
  fi
  wait 2>/dev/null
  rm -rf "$scratch"
  case $status in
    0) echo "e2e: PASSED ($(basename "$case_file"), artifacts in $artifacts)" >&2 ;;
    77) ;;
    *) echo "e2e: FAILED ($(basename "$case_file"), artifacts in $artifacts)" >&2 ;;
  esac
  exit "$status"
}
trap cleanup EXIT
trap 'note "stopped by a signal"; exit 1' INT TERM
# A private X display.
note "starting a private X display and a fresh Wine prefix"
exec {display_fd}>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$artifacts/xvfb.out" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { note "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$scratch/display")

# A fresh prefix whose programs all share one virtual desktop at the DPI
# asked for, and never stop at the crash dialog.
wine_setup_step wineboot 120 "$artifacts/wineboot.out" "$loader" wineboot -i || { note "wineboot failed"; exit 1; }
{
  printf 'REGEDIT4\n\n'
  wine_desktop_keys e2e
  cat <<REG

[HKEY_CURRENT_USER\Control Panel\Desktop]
"LogPixels"=dword:$(printf %08x "$dpi")
REG
} >"$scratch/e2e.reg"
wine_setup_step regedit 60 "$artifacts/regedit.out" "$loader" regedit /S "$(winpath "$scratch/e2e.reg")" \
  || { note "cannot set up the virtual desktop"; exit 1; }

# Case functions ------------------------------------------------------------

# shellcheck source=tests/e2e/case-client.sh
source "$(dirname "${BASH_SOURCE[0]}")/case-client.sh"

messages=$scratch/messages

# The log ends with exactly these messages.
expect_log_tail() {
  read_log
  local got
  got=$(tail -n $# "$messages")
  [ "$got" == "$(printf '%s\n' "$@")" ] || fail "the log ends with:
$got
expected:
$(printf '%s\n' "$@")"
}

QUIT_RULE=$(printf -- '-%.0s' $(seq 69))

# Starts a Windows program (and its arguments) in <folder>; it becomes the
# program that expect_program_exit waits for.
start_program() {
  local folder=$1
  shift
  [ -z "$program_pid" ] || fail "start_program: the program still runs"
  (cd "$folder" && exec "$loader" "$@") >>"$artifacts/program.out" 2>&1 &
  program_pid=$!
}

# Runs a zentrel-auto command that ends the program and reports how long the
# program took to end, from the command to the end of its process (polled
# every 20 ms), in steps.log and quit-times.txt. A figure, not a check: the
# case fails only when the program has not ended after 20 s.
measure_quit() {
  local label=$1 start=$EPOCHREALTIME
  shift
  auto "$@"
  for _ in $(seq 1000); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.02
  done
  kill -0 "$program_pid" 2>/dev/null && fail "the program did not end within 20 s of: $*"
  wait "$program_pid" 2>/dev/null
  program_pid=''
  local took
  took=$(echo "${EPOCHREALTIME/./} ${start/./}" | awk '{ printf "%.2f", ($1 - $2) / 1e6 }')
  note "quit time, $label: ${took} s"
  echo "$label: ${took} s" >>"$artifacts/quit-times.txt"
}

# Run ------------------------------------------------------------------------

# The case's time limit starts once the display and the prefix are ready.
trap 'note "time limit of ${time_limit}s reached"; x_screenshot time-limit; exit 1' TERM
(
  sleep "$time_limit" &
  sleep_pid=$!
  trap 'kill $sleep_pid; exit 0' TERM
  wait $sleep_pid && kill -TERM $$
) 2>/dev/null &
watchdog_pid=$!

[ -n "$help_file" ] && [ -f "$help_file" ] && cp "$help_file" "$work/"
if [ "$start" == auto ]; then
  # shellcheck disable=SC2086  # program_args are words
  start_program "$work" "$program" $program_args
fi
coproc AUTO { exec "$loader" "$auto_exe" --serve 2>>"$artifacts/auto.err"; }

note "case $(basename "$case_file"): $(basename "$program") on $DISPLAY, prefix ready after $(elapsed)s and $WINE_SETUP_RETRIES Wine set-up retries"
# What a case tests must be there: a case that would skip fails instead.
skip() { fail "a case cannot skip: $*"; }
# shellcheck source=/dev/null
source "$case_file"
