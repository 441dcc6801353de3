#!/usr/bin/env bash
# The main job: sets up what is missing, builds zentrel-sim.exe (the program
# on a simulated autoloader, with its device panel) and starts it under Wine.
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

bash scripts/setup.sh
if /usr/lib/wine/wine --version >/dev/null 2>&1; then preset=win32; else preset=win64; fi
echo "demo: building the $preset programs"
build=build/$preset
timeout 3600 cmake --preset "$preset" >/dev/null
timeout 3600 cmake --build --preset "$preset" -j "$(nproc)" --target zentrel-sim zentrel-auto zentrel-log
# The help file needs chmcmd; the demo runs without it.
timeout 600 cmake --build --preset "$preset" --target zentrel_help >/dev/null 2>&1 || echo "demo: no help file"

sim=$root/$build/sim/program/zentrel-sim.exe
# winpath
source "$root/scripts/wine-loader.sh"

if [ -n "${DISPLAY:-}" ]; then
  run=$root/demo-output/interactive
  mkdir -p "$run"
  [ -f "$build/Zentrel.chm" ] && cp "$build/Zentrel.chm" "$run/"
  echo "demo: starting zentrel-sim.exe on $DISPLAY (its log: $run/Zentrel.log)"
  cd "$run"
  exec bash "$root/scripts/wine-run.sh" "$sim" --scenario "$(winpath "$root/scenarios/default.scn")"
fi

out=$root/demo-output/$(date +%Y%m%d-%H%M%S)
echo "demo: no display; playing the scripted session on a private Xvfb display"
status=0
bash tests/e2e/run-e2e.sh --auto "$build/tests/e2e/zentrel-auto.exe" --program "$sim" \
  --program-args "--scenario $(winpath "$root/scenarios/default.scn")" \
  --log-tool "$build/tools/zentrel-log.exe" --help-file "$build/Zentrel.chm" \
  --artifacts "$out" --time-limit 300 tests/e2e/cases/sim-demo.sh || status=$?
echo "demo: screenshots (*.png), the log in clear (Zentrel.log.txt) and every step (steps.log) are in $out"
exit "$status"
