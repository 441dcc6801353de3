# Two hubs: the autoloader and its drive on an external hub below the root
# hub. The walk finds the autoloader on the external hub and takes the
# drive on the same hub; neither search is needed.
start_ready rig-external.scn
expect_model tray=in loader=1 drive=1 breaches=0
expect_log_sequence "Initializing..." "ALX Device Name: Tarrow TK62" \
  "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device" "ALX device ready"
[ "$(log_count "CD/DVD Device use USB 3.0 protocol.")" -eq 0 ] || fail "the drive was found by the mounted-drive search"
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
expect_model input=24 disc=1 tray=in
auto syscommand "$W" close
expect_program_exit 30
