# The demo's scripted session on zentrel-sim.exe (sourced by run-e2e.sh):
# start-up to "Status: Ready", START and LOAD, three discs fed through as the
# drive ejects each one from the device panel, STOP and UNLOAD. A screenshot
# at every step shows the program and the panel; the log is read back last.
# Runs with the demo's realistic timings and with the e2e ones alike.
W=Zentrel
P="Zentrel device panel"

auto timeout 60
auto wait-window "$W"
auto wait-window "$P"
screenshot 01-started
auto expect-text "$W" status "Status: Ready"
auto expect-text "$P" id:103 "Drive E: tray in, empty"
screenshot 02-ready

auto click "$W" "START and LOAD"
auto expect-enabled "$W" "STOP and UNLOAD" yes
auto expect-text "$P" id:102 "Input: 24"
auto expect-text "$P" id:103 "Drive E: tray in, disc"
screenshot 03-first-disc-loaded

for disc in 1 2 3; do
  auto click "$P" "Eject drive tray"
  auto expect-text "$P" id:104 "Output: $disc"
  auto expect-text "$P" id:102 "Input: $((24 - disc))"
  auto expect-text "$P" id:103 "Drive E: tray in, disc"
  screenshot "0$((3 + disc))-disc-$disc-swapped"
done

auto click "$W" "STOP and UNLOAD"
auto expect-text "$W" status "Status: Ready"
auto expect-enabled "$W" "START and LOAD" yes
auto expect-text "$P" id:104 "Output: 4"
auto expect-text "$P" id:103 "Drive E: tray in, empty"
screenshot 07-stopped-and-unloaded

auto click-menu "$W" File Exit
expect_program_exit 30
expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" "Initializing..." "ALX device ready" \
  "User press START & LOAD button" "User press STOP & UNLOAD button" "ALX device ready" \
  "Quit Zentrel" "$QUIT_RULE"
