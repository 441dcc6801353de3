# Start-up: the topology walk finds the autoloader through the hub requests
# and the registry, the init frame and the tray moves go through the driver,
# and the window says "Status: Ready" with the commands enabled.
start_ready rig.scn
auto expect-enabled "$W" START yes
screenshot ready
expect_model tray=in loader=1 drive=1 breaches=0
expect_log_sequence "Initializing..." "ALX Device Name: Tarrow TK40" \
  "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device" "CD/DVD tray to open" "CD/DVD tray to close"
