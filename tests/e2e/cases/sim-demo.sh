# The demo's scripted session on zentrel-sim.exe (sourced by run-e2e.sh):
# start-up to "Status: Ready", START and LOAD, three discs fed through as the
# drive ejects each one from the device panel, STOP and UNLOAD. A screenshot
# at every step shows the program and the panel; the log is read back last.
# Runs with the demo's realistic timings and with the e2e ones alike; each
# step is told as it begins (scripts/demo.sh shows them as it goes).
W=Zentrel
P="Zentrel device panel"

note "the program starts beside its device panel and looks for the autoloader"
auto timeout 60
auto wait-window "$W"
auto wait-window "$P"
screenshot 01-started
auto expect-text "$W" status "Status: Ready"
auto expect-text "$P" id:103 "Drive E: tray in, empty"
note "it found the autoloader and its drive E: (Status: Ready)"
screenshot 02-ready

note "START and LOAD: the feeding loop puts the first disc into the drive"
auto click "$W" "START and LOAD"
auto expect-enabled "$W" "STOP and UNLOAD" yes
auto expect-text "$P" id:102 "Input: 24"
auto expect-text "$P" id:103 "Drive E: tray in, disc"
screenshot 03-first-disc-loaded

for disc in 1 2 3; do
  note "disc $disc of 3: the drive ejects it, as burning software does when done; the loop swaps in the next"
  auto click "$P" "Eject drive tray"
  auto expect-text "$P" id:104 "Output: $disc"
  auto expect-text "$P" id:102 "Input: $((24 - disc))"
  auto expect-text "$P" id:103 "Drive E: tray in, disc"
  screenshot "0$((3 + disc))-disc-$disc-swapped"
done

note "STOP and UNLOAD: the last disc goes to the output and the program is ready again"
auto click "$W" "STOP and UNLOAD"
auto expect-text "$W" status "Status: Ready"
auto expect-enabled "$W" "START and LOAD" yes
auto expect-text "$P" id:104 "Output: 4"
auto expect-text "$P" id:103 "Drive E: tray in, empty"
screenshot 07-stopped-and-unloaded

note "File, Exit: the program ends, and its log is read back in clear"
auto click-menu "$W" File Exit
expect_program_exit 30
expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" "Initializing..." "ALX device ready" \
  "User press START & LOAD button" "User press STOP & UNLOAD button" "ALX device ready" \
  "Quit Zentrel" "$QUIT_RULE"
