#!/usr/bin/env bash
# The main job: sets up what is missing, builds zentrel-sim.exe (the program
# on a simulated autoloader, with its device panel) and starts it under Wine,
# telling each step as it goes.
#
#   scripts/demo.sh [--jobs N]   N build jobs (default: every core)
#
# With $DISPLAY set it runs on your display, on the default scenario (a
# Tarrow TK40 and its drive E:, 25 discs waiting, realistic timings), until
# you end it; its Zentrel.log lands in demo-output/interactive. Without a
# display it plays a short scripted session on a private Xvfb display
# (start-up, START and LOAD, three discs fed through as the drive ejects each
# one, STOP and UNLOAD) and leaves the screenshots and the log in clear in a
# folder that it names at the end.
#
# 32-bit Wine cannot start on kernels without ia32 emulation; there the
# 64-bit build runs under 64-bit Wine instead of the 32-bit product build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/jobs.sh
take_jobs_options "$@"
started=$SECONDS
say() { echo "demo: $*"; }
took() { echo "$((SECONDS - $1)) s"; }

say "1/4 checking what the demo needs (scripts/setup.sh; it installs only what is missing)"
bash scripts/setup.sh | sed 's/^/      /'
if /usr/lib/wine/wine --version >/dev/null 2>&1; then preset=win32; else preset=win64; fi
build=build/$preset
mkdir -p "$build"
log=$root/$build/demo-build.log

step_started=$SECONDS
say "2/4 configuring the $preset build in $build"
if ! timeout 3600 cmake --preset "$preset" >"$log" 2>&1; then
  tail -n 30 "$log"
  say "the configuration failed; its whole output is in $log"
  exit 1
fi

say "3/4 building zentrel-sim.exe, zentrel-auto.exe and zentrel-log.exe with $jobs jobs (output in $log)"
# Ninja numbers its steps "[n/N]": every tenth of them is told.
if ! timeout 3600 cmake --build --preset "$preset" -j "$jobs" --target zentrel-sim zentrel-auto zentrel-log 2>&1 |
    tee -a "$log" | awk -F'[][/]' '/^\[[0-9]+\/[0-9]+\]/ {
      tenth = int($2 * 10 / $3); if (tenth > told) { told = tenth; printf "      %d%% built (%d of %d steps)\n", tenth * 10, $2, $3; fflush() } }'; then
  tail -n 30 "$log"
  say "the build failed; its whole output is in $log"
  exit 1
fi
# The help file needs chmcmd; the demo runs without it.
timeout 600 cmake --build --preset "$preset" --target zentrel_help >>"$log" 2>&1 || echo "      (no help file: chmcmd is missing)"
echo "      built in $(took "$step_started")"

sim=$root/$build/sim/program/zentrel-sim.exe
# winpath
source "$root/scripts/wine-loader.sh"

if [ -n "${DISPLAY:-}" ]; then
  run=$root/demo-output/interactive
  mkdir -p "$run"
  [ -f "$build/Zentrel.chm" ] && cp "$build/Zentrel.chm" "$run/"
  say "4/4 starting zentrel-sim.exe on $DISPLAY: play the hardware in its device panel, end it with File, Exit"
  say "    (its log: $run/Zentrel.log; read it with $build/tools/zentrel-log.exe under Wine)"
  cd "$run"
  exec bash "$root/scripts/wine-run.sh" "$sim" --scenario "$(winpath "$root/scenarios/default.scn")"
fi

out=$root/demo-output/$(date +%Y%m%d-%H%M%S)
step_started=$SECONDS
say "4/4 playing the scripted session: zentrel-sim.exe under Wine on a private Xvfb display"
status=0
# The session's own messages, as it goes; its verdict is told below in words.
bash tests/e2e/run-e2e.sh --auto "$build/tests/e2e/zentrel-auto.exe" --program "$sim" \
  --program-args "--scenario $(winpath "$root/scenarios/default.scn")" \
  --log-tool "$build/tools/zentrel-log.exe" --help-file "$build/Zentrel.chm" \
  --artifacts "$out" --time-limit 300 tests/e2e/cases/sim-demo.sh 2>&1 |
  sed -u -e '/^e2e: \(PASSED\|FAILED\) /d' -e 's/^e2e: /      /' || status=$?
folder=${out#"$root"/}
if [ "$status" -eq 0 ]; then
  echo
  echo "The demo is done: zentrel-sim.exe started, fed three discs through its simulated autoloader and"
  echo "stopped, in $(took "$step_started") (the whole demo $(took "$started")). Its screenshots (01-started.png to"
  echo "07-stopped-and-unloaded.png), its log in clear (Zentrel.log.txt) and every step (steps.log) are in"
  echo "  $folder/"
else
  echo
  echo "The demo stopped before its end (status $status); what it did, its screenshots and its log are in"
  echo "  $folder/"
  echo "(steps.log says where it stopped)."
fi
exit "$status"
