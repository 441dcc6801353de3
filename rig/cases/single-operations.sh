# The single operations of the Tool menu through the driver, each checked
# on the window and on the model's bins: Load, Unload, Reject, Reflash.
start_ready rig.scn
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
expect_model input=24 tray=in disc=1
auto click-menu "$W" Tool Unload
auto expect-text "$W" status "Status: Unload disc success"
expect_model output=1 tray=in disc=0
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
auto click-menu "$W" Tool Reject
auto expect-text "$W" status "Status: Reject disc success"
expect_model reject=1 output=1 input=23 disc=0
auto click-menu "$W" Tool Load
auto expect-text "$W" status "Status: Load disc success"
auto click-menu "$W" Tool Reflash
auto expect-text "$W" status "Status: Ready"
auto expect-menu-enabled "$W" Tool Reflash yes
expect_model reject=2 output=1 input=22 disc=0 arm=0 breaches=0
screenshot tool-menu
auto syscommand "$W" close
expect_program_exit 30
expect_log_sequence "ALX device ready" \
  "User press load button, Disc loading..." "Load disc success" \
  "User press unload button, Disc unloading..." "Unload disc success" \
  "User press load button, Disc loading..." "Load disc success" \
  "User press reject button, Disc rejecting..." "Reject disc success" \
  "User press load button, Disc loading..." "Load disc success" \
  "User press reflash button, Device reflashing..." "ALX device ready" "Quit Zentrel"
