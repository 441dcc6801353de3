# The stand-in window (zentrel-e2e-window.exe ask): proves the driver and every
# kind of command of zentrel-auto against a window whose behaviour is known.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

auto wait-window Zentrel 40
auto wait-window Warning 15
auto expect-text Zentrel status "Status: No device found"
auto expect-text Warning message "No device found"
auto answer Warning Retry
auto wait-window Warning 15
screenshot question

check_main_window
auto expect-menu-enabled Zentrel File Stop no
auto expect-menu-enabled Zentrel File Start yes
auto expect-enabled Zentrel START yes
auto click Zentrel START
auto expect-text Zentrel status "Status: No devices found"
screenshot main-window

check_about_box
check_hide_and_show

# The notification icon's popup, read and clicked through the hook.
auto syscommand Zentrel minimize
auto expect-visible Zentrel no
auto tray Zentrel right
auto expect-menu-enabled Zentrel popup Show yes
auto expect-menu-enabled Zentrel popup Exit yes
screenshot tray-popup
auto click-menu Zentrel popup Show
auto expect-visible Zentrel yes

# A failing expectation reports what it saw, within its time-out.
auto timeout 1
auto_try expect-text Zentrel status "Status: Ready" && fail "expect-text held for a text not shown"
[[ $AUTO_ANSWER == "fail text of 'status' is 'Status: No devices found'" ]] || fail "unexpected answer: $AUTO_ANSWER"
auto timeout 10

auto answer Warning Cancel
expect_program_exit 20
auto wait-no-window Zentrel 5
