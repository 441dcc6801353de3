# zentrel.exe on a machine without the autoloader: the start-up asks
# "No device found" with Retry and Cancel; Retry looks again and asks again,
# Cancel ends the program cleanly.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

auto wait-window Zentrel 40
auto wait-window Warning 20
auto expect-text Warning message "No device found"
auto expect-text Zentrel status "Status: No device found"
# The commands stay locked while the devices are missing.
auto expect-enabled Zentrel START no
auto expect-menu-enabled Zentrel Tool Load no
screenshot no-device-question

auto answer Warning Retry
auto wait-window Warning 20
auto expect-text Zentrel status "Status: No device found"
auto answer Warning Cancel
expect_program_exit 20
auto wait-no-window Zentrel 5

expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" \
  "Initializing..." "No device found" "User press retry button" \
  "Initializing..." "No device found" "User press cancel button" \
  "Quit Zentrel" "$QUIT_RULE"
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
