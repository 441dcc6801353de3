#!/usr/bin/env bash
# The virtual device rig's harness: the unchanged zentrel.exe against a desk
# of USB devices that zentrel-rig.sys puts into Wine's own driver stack and
# zentrel-rig.exe models.
#
#   run-rig.sh setup   <state> --build <build dir> --scenario <file> [--32bit]
#   run-rig.sh case    <state> --build <build dir> [--program-build <build dir>]
#                      --artifacts <dir> [--32bit] <case.sh>
#   run-rig.sh cleanup <state>
#
# setup makes one fresh prefix for the whole run, of the architecture of
# the build's driver image (a 64-bit driver needs a 64-bit prefix, a 32-bit
# one a 32-bit prefix), on a private X display (Xvfb): a virtual desktop,
# the drive letter E: as a CD-ROM, the driver as a service with its
# root-enumerated device, a persistent Wine server; it starts the build's
# device model on the scenario's desk and the driver, and waits until they
# have met. Everything a case needs to find them is kept in <state>/env.
# case resets the model's desk (the case names its scenario), starts
# zentrel.exe in a fresh folder of its own and zentrel-auto.exe beside it,
# both of --program-build (by default --build: a 64-bit prefix runs the
# win32 build's under WoW64 as a 64-bit Windows does), runs the case (bash,
# sourced; rig/cases/common.sh), checks the model's counts at its end, and
# ends both programs, also when the case fails. Artifacts: steps.log,
# screenshots, Zentrel.log and its clear text, the model's trace.
# cleanup ends the model, the Wine server (and with it every Windows process
# of the prefix) and Xvfb, and removes the prefix.
#
# --32bit: the run needs 32-bit programs, which a kernel without ia32
# emulation cannot start; there it is skipped before anything is looked at.
#
# Exit status: 0 passed, 1 failed, 77 skipped (Wine for the prefix, 32-bit
# Wine where --32bit asks for it, or Xvfb cannot run here; a case then skips
# too).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:-}
state=${2:-}
[ -n "$mode" ] && [ -n "$state" ] || { echo "usage: $0 setup|case|cleanup <state> ..." >&2; exit 2; }
shift 2
build='' program_build='' scenario='' artifacts='' case_file='' needs_32bit=0
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --program-build) program_build=$2; shift 2 ;;
    --scenario) scenario=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    --32bit) needs_32bit=1; shift ;;
    *) case_file=$1; shift ;;
  esac
done

[ -n "$build" ] && build=$(realpath -m "$build")
program_build=${program_build:-$build}
[ -n "$program_build" ] && program_build=$(realpath -m "$program_build")
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

# wine_select_loader, wine_setup_step, winpath and wine_desktop_keys.
source "$here/../scripts/wine-loader.sh"
harness=rig
note() { echo "$harness: $*" >&2; }

if ((needs_32bit)) && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  [ "$mode" = setup ] && mkdir -p "$state" && echo skipped >"$state/status"
  note "SKIPPED: this kernel cannot run 32-bit programs"
  exit 77
fi

# One command to the model; its answer in $RIG_ANSWER. Fails when it fails.
rig_command() {
  local port
  port=$(tr -d '\r\n' <"$state/port" 2>/dev/null) || { RIG_ANSWER="fail no model"; return 1; }
  if ! exec {rig_fd}<>"/dev/tcp/127.0.0.1/$port"; then
    RIG_ANSWER="fail the model does not answer"
    return 1
  fi
  echo "$*" >&"$rig_fd"
  IFS= read -r -t 60 RIG_ANSWER <&"$rig_fd" || RIG_ANSWER="fail no answer from the model"
  exec {rig_fd}>&-
  RIG_ANSWER=${RIG_ANSWER%$'\r'}
  [[ $RIG_ANSWER == ok* ]]
}

# --- setup ----------------------------------------------------------------
setup() {
  rm -rf "$state"
  mkdir -p "$state"
  state=$(realpath "$state")
  if ! command -v Xvfb >/dev/null; then
    echo skipped >"$state/status"; note "SKIPPED: Xvfb is not installed"; exit 77
  fi
  [ -f "$build/rig/zentrel-rig.sys" ] && [ -f "$build/rig/zentrel-rig.exe" ] \
    || { note "no driver and model in $build/rig: build the rig first"; exit 1; }
  # The prefix is of the driver's architecture: Windows loads a driver of
  # its own architecture only.
  wine_select_loader "$build/rig/zentrel-rig.sys" || exit 1
  loader=$WINELOADER
  if ! "$loader" --version >/dev/null 2>&1; then
    echo skipped >"$state/status"; note "SKIPPED: $loader cannot run here"; exit 77
  fi
  export WINEPREFIX=$state/prefix
  exec {display_fd}>"$state/display"
  Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$state/xvfb.out" 2>&1 &
  echo $! >"$state/xvfb.pid"
  exec {display_fd}>&-
  for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
  [ -s "$state/display" ] || { note "Xvfb did not start"; exit 1; }
  export DISPLAY=:$(head -n 1 "$state/display")

  wine_setup_step wineboot 120 "$state/wineboot.out" "$loader" wineboot -i || exit 1
  cp "$build/rig/zentrel-rig.sys" "$WINEPREFIX/drive_c/windows/system32/drivers/"
  # E: is a CD-ROM drive of the prefix; the driver takes its name over.
  mkdir -p "$state/cdrom"
  ln -sfn "$state/cdrom" "$WINEPREFIX/dosdevices/e:"
  {
    cat <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ZentrelRig]
"Type"=dword:00000001
"Start"=dword:00000003
"ErrorControl"=dword:00000001
"ImagePath"="C:\\windows\\system32\\drivers\\zentrel-rig.sys"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\ROOT\ZENTRELRIG\0000]
"ClassGUID"="{4d36e97d-e325-11ce-bfc1-08002be10318}"
"Service"="ZentrelRig"
"HardwareID"=hex(7):52,00,4f,00,4f,00,54,00,5c,00,5a,00,45,00,4e,00,54,00,52,00,45,00,4c,00,52,00,49,00,47,00,00,00,00,00

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"e:"="cdrom"

REG
    wine_desktop_keys rig
  } | sed 's/$/\r/' >"$state/rig.reg"
  wine_setup_step regedit 120 "$state/regedit.out" "$loader" regedit /S "$(winpath "$state/rig.reg")" || exit 1
  # Services read their list when the server starts: start it anew, and keep
  # it (and the driver's winedevice.exe) running between the cases.
  timeout 30 "$WINESERVER" -k 2>/dev/null
  timeout 30 "$WINESERVER" -w 2>/dev/null
  "$WINESERVER" -p </dev/null >"$state/wineserver.out" 2>&1

  ZENTREL_RIG_TRACE=1 "$loader" "$build/rig/zentrel-rig.exe" --scenario "$(winpath "$scenario")" \
    --port-file "$(winpath "$state/port")" </dev/null >"$state/model.log" 2>&1 &
  echo $! >"$state/model.pid"
  for _ in $(seq 300); do [ -s "$state/port" ] && break; sleep 0.1; done
  [ -s "$state/port" ] || { note "the device model did not start"; cat "$state/model.log" >&2; exit 1; }
  # Wine's net reports failure for a driver that starts (its service state
  # changes later); whether it runs shows when it connects to the model.
  for attempt in 1 2 3; do
    timeout 60 "$loader" net start ZentrelRig >"$state/net.out" 2>&1
    for _ in $(seq 150); do
      rig_command counts && [[ $RIG_ANSWER == *driver=1* ]] && break 2
      sleep 0.1
    done
    note "the driver did not connect to the model (attempt $attempt of 3)"
  done
  [[ $RIG_ANSWER == *driver=1* ]] || { note "the driver never connected: $RIG_ANSWER"; cat "$state/net.out" >&2; exit 1; }
  cat >"$state/env" <<ENV
export WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY WINEARCH=$WINEARCH WINELOADER=$WINELOADER WINESERVER=$WINESERVER
ENV
  echo ready >"$state/status"
  note "ready: $WINEARCH prefix $WINEPREFIX on $DISPLAY, model on port $(tr -d '\r' <"$state/port")"
}

# --- cleanup --------------------------------------------------------------
cleanup() {
  [ -d "$state" ] || exit 0
  state=$(realpath "$state")
  # shellcheck source=/dev/null
  [ -f "$state/env" ] && source "$state/env"
  export WINEPREFIX=$state/prefix WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
  local pid
  if [ -f "$state/model.pid" ]; then
    rig_command quit >/dev/null 2>&1
    pid=$(cat "$state/model.pid")
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null
  fi
  [ -d "$WINEPREFIX" ] && timeout 30 "$WINESERVER" -k 2>/dev/null
  [ -d "$WINEPREFIX" ] && timeout 30 "$WINESERVER" -w 2>/dev/null
  if [ -f "$state/xvfb.pid" ]; then
    pid=$(cat "$state/xvfb.pid")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  fi
  rm -rf "$state/prefix"
  exit 0
}

# --- case -----------------------------------------------------------------
run_case() {
  state=$(realpath "$state")
  case $(cat "$state/status" 2>/dev/null) in
    ready) ;;
    skipped) note "SKIPPED: the rig cannot run here"; exit 77 ;;
    *) note "the rig was not set up (see the rig_setup test)"; exit 1 ;;
  esac
  # shellcheck source=/dev/null
  source "$state/env"
  loader=$WINELOADER
  local exe
  for exe in "$program_build/app/zentrel.exe" "$program_build/tests/e2e/zentrel-auto.exe"; do
    [ -f "$exe" ] || { note "$exe does not exist: build $(basename "$program_build") first"; exit 1; }
  done
  mkdir -p "$artifacts"
  artifacts=$(realpath "$artifacts")
  rm -rf "${artifacts:?}"/*
  work=$(mktemp -d "$state/work.XXXXXX")
  log_dir=$work
  program_pid='' AUTO_PID=''
  started=$EPOCHREALTIME
  model_lines_before=$(wc -l <"$state/model.log")
  trap case_end EXIT
  trap 'note "stopped by a signal"; exit 1' INT TERM
  coproc AUTO { exec "$loader" "$program_build/tests/e2e/zentrel-auto.exe" --serve 2>>"$artifacts/auto.err"; }
  # shellcheck source=/dev/null
  source "$here/cases/common.sh"
  # shellcheck source=/dev/null
  source "$case_file"
  expect_model_clean
}

case_end() {
  local status=$?
  trap - EXIT
  [ -n "${AUTO_PID:-}" ] && { echo quit >&"${AUTO[1]}"; } 2>/dev/null
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  for _ in $(seq 50); do [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  [ -f "$work/Zentrel.log" ] && cp "$work/Zentrel.log" "$artifacts/"
  tail -n +"$((model_lines_before + 1))" "$state/model.log" >"$artifacts/model.log"
  rm -rf "$work"
  wait 2>/dev/null
  case $status in
    0) echo "rig: PASSED ($(basename "$case_file"), artifacts in $artifacts)" >&2 ;;
    *) echo "rig: FAILED ($(basename "$case_file"), artifacts in $artifacts)" >&2 ;;
  esac
  exit "$status"
}

case $mode in
  setup) setup ;;
  cleanup) cleanup ;;
  case) run_case ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
