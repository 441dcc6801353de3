# The feeding loop through the driver: START and LOAD, ten discs ejected by
# the drive as burning software ejects them, each swapped for the next; no
# disc lost or made; then the program quit while the loop runs.
start_ready rig.scn
auto click "$W" "START and LOAD"
auto expect-enabled "$W" "STOP and UNLOAD" yes
auto expect-enabled "$W" LOAD no
expect_model input=24 tray=in disc=1
for disc in $(seq 10); do
  model eject
  expect_model output=$disc input=$((24 - disc)) tray=in disc=1
done
screenshot loop-ten-swaps
expect_model output=10 reject=0 arm=0 input=14 disc=1 breaches=0

# Quit while the loop runs: the program asks first.
auto syscommand "$W" close
auto wait-window Information
auto answer Information OK
expect_program_exit 30
expect_model output=10 input=14 breaches=0
expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" "Initializing..." "ALX device ready" \
  "User press START & LOAD button" "Quit Zentrel"
[ "$(log_count "CD/DVD tray to open")" -ge 11 ] || fail "fewer tray moves in the log than discs swapped"
