# zentrel-sim.exe starting without devices (scenarios/e2e-unplugged.scn: a
# TK62 and its drive F: on an external hub, registered by serial number):
# "No device found", the devices plugged in from the panel, Retry; then the
# autoloader unplugged while the loop runs and plugged back.
W=Zentrel
P="Zentrel device panel"

auto timeout 30
auto wait-window "$W" 60
auto wait-window "$P"
auto expect-text "$W" status "Status: No device found"
auto wait-window Warning
auto expect-text "$P" id:101 "Autoloader: Tarrow TK62 (unplugged)"
screenshot 01-no-device
auto click "$P" "Plug autoloader"
auto click "$P" "Plug drive"
auto expect-text "$P" id:101 "Autoloader: Tarrow TK62"
auto expect-text "$P" id:103 "Drive F: tray in, empty"
auto answer Warning Retry
auto expect-text "$W" status "Status: Ready"
auto expect-enabled "$W" START yes
screenshot 02-ready-after-retry

# Unplugged during the loop: the channel is closed, the commands disabled.
auto click "$W" START
auto expect-enabled "$W" STOP yes
auto click "$P" "Unplug autoloader"
auto expect-text "$P" id:101 "Autoloader: Tarrow TK62 (unplugged)"
auto expect-text "$W" status "Status: No devices found" "Status: Device error"
auto expect-enabled "$W" STOP no
auto expect-enabled "$W" "STOP and UNLOAD" no
auto expect-menu-enabled "$W" Tool Load no
auto expect-menu-enabled "$W" File Exit yes
screenshot 03-unplugged

# Plugged back: the channel opens again; the status line and the commands
# stay as they were until the next start.
auto click "$P" "Plug autoloader"
auto expect-text "$P" id:101 "Autoloader: Tarrow TK62"
auto expect-text "$W" status "Status: No devices found" "Status: Device error"
screenshot 04-plugged-back
auto syscommand "$W" close
expect_program_exit 30

expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" "Initializing..." "No device found" \
  "User press retry button" "ALX device ready" "User press START button" "ALX device removed"
expect_log_sequence "User press START button" "Device error"
expect_log_sequence "ALX device removed" "ALX Device Name: Tarrow TK62" "Quit Zentrel"
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
