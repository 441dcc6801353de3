# zentrel.exe on a machine without the autoloader: the main window as
# designed, the About box, hiding in the notification area and showing again,
# the help viewer, and the close box ending the program with the quit lines
# in the log.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

auto wait-window Zentrel 40
# The status line follows the start-up: without an autoloader the
# initialisation looks for it and then asks "No device found" (Retry/Cancel),
# leaving the question open while this case works the window.
auto expect-text Zentrel status "Status: None" "Status: Initializing" "Status: No device found"
check_main_window
screenshot main-window

check_about_box
check_hide_and_show

check_help_viewer

auto syscommand Zentrel close
expect_program_exit 20
expect_log_sequence "Start Run Zentrel (Ver:2.1.0)"
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
