# A restart while the arm moves, on a healthy desk of slow mechanics: the
# program is closed while its init frame homes the arm, and again while an
# unload step stores a disc, and started again at once each time. The new
# run opens its channel while the device still owes the old frame's reply:
# it must take that reply for an old one, not its own. Each new run reaches
# "Status: Ready" with no tray moved under the moving arm and no frame
# written while the old reply is still being made; no quit logs a failure,
# and no disc is lost or made.
wait_limit=40
desk rig-slow.scn

# Closes the program while the mechanism is in this motion, checks that the
# motion outlived the program, and starts the program again at once; the
# new run reaches "Status: Ready" and has mistreated nothing.
restart_while() {
  expect_model "motion=$1"
  auto syscommand "$W" close
  expect_program_exit 30
  model_counts
  [[ " $RIG_ANSWER " == *" motion=$1 "* ]] || fail "the program ended after the motion ($1): no restart under it"
  start_zentrel
  auto wait-window "$W" 30
  auto expect-text "$W" status "Status: Ready"
  expect_model_clean
}

start_zentrel
# The first run's window while its init frame homes the arm.
auto timeout 60
auto wait-window "$W" 30
restart_while homing
screenshot ready-after-homing
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
expect_model input=24 disc=1 tray=in
auto click-menu "$W" Tool Unload
restart_while storing
screenshot ready-after-storing
auto syscommand "$W" close
expect_program_exit 30

# Every disc where it belongs: the one unloaded in the output bin.
expect_model input=24 output=1 reject=0 arm=0 disc=0 tray=in motion=idle
expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" "Initializing..." "Quit Zentrel" \
  "Start Run Zentrel (Ver:2.1.0)" "ALX device ready" "User press load button, Disc loading..." \
  "Load disc success" "User press unload button, Disc unloading..." "Quit Zentrel" \
  "Start Run Zentrel (Ver:2.1.0)" "ALX device ready" "Quit Zentrel"
failures=$(grep -xE '.* error|No device found' "$messages")
[ -z "$failures" ] || fail "a failure in the log: $(echo "$failures" | head -n 1)"
