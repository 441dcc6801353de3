# Unplug and replug during the feeding loop, seen through Wine's device
# broadcasts: the drive first (the loop goes on once it is back), then the
# autoloader (the channel is closed, the commands disabled; on its return
# it is opened again, and the status line stays). Each step waits for the
# program's own sign that it saw the change.
drive_line="CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device"
loader_line="ALX Device Name: Tarrow TK40"
start_ready rig.scn
auto click "$W" "START and LOAD"
auto expect-enabled "$W" "STOP and UNLOAD" yes
expect_model input=24 disc=1 tray=in

model unplug drive
expect_model drive=0
model plug drive
expect_model drive=1
# The drive is found again, and the loop swaps the disc it ejects.
wait_log_count 2 "$drive_line"
auto expect-enabled "$W" "STOP and UNLOAD" yes
model eject
expect_model output=1 input=23 disc=1 tray=in

model unplug loader
expect_model loader=0
auto expect-text "$W" status "Status: No devices found" "Status: Device error"
auto expect-enabled "$W" "STOP and UNLOAD" no
screenshot unplugged
model plug loader
expect_model loader=1 breaches=0
# The autoloader is found again: its channel is open once more.
wait_log_count 2 "$loader_line"
auto expect-text "$W" status "Status: No devices found" "Status: Device error"
auto syscommand "$W" close
# A loop whose poll met the unplug has ended in "Device error", and the
# program quits at once. One that sat in its pause polls on through the
# reopened channel, and the close asks first: answer it.
for _ in $(seq 10); do
  kill -0 "$program_pid" 2>/dev/null || break
  auto_try answer Information OK 1 && break
done
expect_program_exit 30
expect_log_sequence "ALX device ready" "User press START & LOAD button" "$drive_line" \
  "ALX device removed" "$loader_line" "Quit Zentrel"
