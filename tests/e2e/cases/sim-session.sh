# zentrel-sim.exe on the e2e machine (scenarios/e2e.scn), one long session:
# start-up, the feeding loop with disc swaps from the device panel, STOP and
# UNLOAD, the single operations of the Tool menu with the disc counts checked
# on the panel, the tray icon and its popup, and the exit confirmation while
# the loop runs (Cancel keeps it running, OK from the tray popup ends it).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
W=Zentrel
P="Zentrel device panel"

auto timeout 30
auto wait-window "$W" 60
auto wait-window "$P"
auto expect-text "$W" status "Status: Ready"
auto expect-enabled "$W" START yes
auto expect-menu-enabled "$W" File Stop no
auto expect-text "$P" id:102 "Input: 25"
check_main_window
screenshot 01-ready

# The feeding loop: START and LOAD, three discs ejected by the drive's user.
auto click "$W" "START and LOAD"
auto expect-enabled "$W" "STOP and UNLOAD" yes
auto expect-menu-enabled "$W" File "Stop and Unload" yes
auto expect-menu-enabled "$W" Tool Load no
auto expect-text "$P" id:102 "Input: 24"
auto expect-text "$P" id:103 "Drive E: tray in, disc"
screenshot 02-loop-first-disc
for disc in 1 2 3; do
  auto click "$P" "Eject drive tray"
  auto expect-text "$P" id:104 "Output: $disc"
  auto expect-text "$P" id:102 "Input: $((24 - disc))"
  auto expect-text "$P" id:103 "Drive E: tray in, disc"
done
screenshot 03-loop-three-swaps
auto click "$W" "STOP and UNLOAD"
auto expect-text "$W" status "Status: Ready"
auto expect-enabled "$W" "START and LOAD" yes
auto expect-menu-enabled "$W" File Stop no
auto expect-text "$P" id:104 "Output: 4"
auto expect-text "$P" id:103 "Drive E: tray in, empty"
screenshot 04-stopped

# Single operations from the Tool menu.
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
auto expect-text "$P" id:102 "Input: 20"
auto expect-text "$P" id:103 "Drive E: tray in, disc"
auto click-menu "$W" Tool Unload
auto expect-text "$W" status "Status: Unload disc success"
auto expect-text "$P" id:104 "Output: 5"
auto expect-text "$P" id:103 "Drive E: tray in, empty"
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
auto click-menu "$W" Tool Reject
auto expect-text "$W" status "Status: Reject disc success"
auto expect-text "$P" id:105 "Reject: 1"
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
auto expect-text "$P" id:102 "Input: 18"
auto click-menu "$W" Tool Reflash
auto expect-text "$W" status "Status: Ready"
auto expect-text "$P" id:105 "Reject: 2"
auto expect-text "$P" id:103 "Drive E: tray in, empty"
auto expect-menu-enabled "$W" Tool Reflash yes
screenshot 05-tool-menu

# The tray icon: minimise hides, a left click shows, the popup's Show shows.
check_hide_and_show
auto syscommand "$W" minimize
auto expect-visible "$W" no
auto tray "$W" right
auto click-menu "$W" popup Show
auto expect-visible "$W" yes

# The exit confirmation while the loop runs: Cancel keeps it running.
auto click "$W" START
auto expect-enabled "$W" STOP yes
auto syscommand "$W" close
auto wait-window Information
screenshot 07-exit-question
auto answer Information Cancel
auto expect-visible "$W" yes
auto expect-enabled "$W" STOP yes
# Minimising asks nothing; Exit from the tray popup asks, and OK ends it.
auto syscommand "$W" minimize
auto expect-visible "$W" no
auto tray "$W" right
auto click-menu "$W" popup Exit
auto answer Information OK
expect_program_exit 30

expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" "Initializing..." "ALX device ready" \
  "User press START & LOAD button" "User press STOP & UNLOAD button" "ALX device ready" \
  "User press load button, Disc loading..." "Load disc success" \
  "User press unload button, Disc unloading..." "Unload disc success" \
  "User press load button, Disc loading..." "Load disc success" \
  "User press reject button, Disc rejecting..." "Reject disc success" \
  "User press load button, Disc loading..." "Load disc success" \
  "User press reflash button, Device reflashing..." "ALX device ready" \
  "User press START button"
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
