# Checks shared by the cases (sourced by them; run-e2e.sh provides `auto`
# and $dpi, the prefix's DPI).

# expect-rect with the window's designed (96-DPI) numbers, scaled to the
# prefix's DPI as the program scales them (halves round up); a "+" after a
# size (at least so much) is kept.
expect_designed_rect() {
  local window=$1 control=$2 scaled=() number plus
  shift 2
  for number in "$@"; do
    plus=${number//[0-9]/}
    scaled+=("$(((${number%+} * dpi + 48) / 96))$plus")
  done
  auto expect-rect "$window" "$control" "${scaled[@]}"
}

# The main window as designed: client size, and position, size and caption of
# the status line and the four buttons; every menu item exists, and the items
# that stay enabled for the whole run are enabled.
check_main_window() {
  expect_designed_rect Zentrel client 0 0 331 126
  expect_designed_rect Zentrel status 16 8 289 24
  expect_designed_rect Zentrel START 16 48 121 25
  expect_designed_rect Zentrel "START and LOAD" 16 88 121 25
  expect_designed_rect Zentrel LOAD 192 48 121 25
  expect_designed_rect Zentrel UNLOAD 192 88 121 25
  local item
  for item in Start "Start and Load" Stop "Stop and Unload" Exit; do auto read-menu Zentrel File "$item"; done
  for item in Reflash Load Unload Reject; do auto read-menu Zentrel Tool "$item"; done
  for item in "File Exit" "Help Help" "Help About"; do
    # shellcheck disable=SC2086  # menu and item are two words
    auto expect-menu-enabled Zentrel $item yes
  done
}

# Help > About opens the About box with its name and version where designed;
# its close box closes it and the main window is left as it was.
check_about_box() {
  auto click-menu Zentrel Help About
  auto wait-window "About Zentrel" 15
  expect_designed_rect "About Zentrel" client 0 0 234 203
  expect_designed_rect "About Zentrel" Zentrel 73 104 79 16
  expect_designed_rect "About Zentrel" "Version: 2.1.0" 70 128 94+ 16
  screenshot about-box
  auto syscommand "About Zentrel" close
  auto wait-no-window "About Zentrel" 15
  auto expect-visible Zentrel yes
}

# Minimise hides the window (it is not minimised); a left-button release on
# the notification icon shows it again.
check_hide_and_show() {
  auto syscommand Zentrel minimize
  auto expect-visible Zentrel no
  screenshot hidden
  auto tray Zentrel left
  auto expect-visible Zentrel yes
}

# Help > Help opens Zentrel.chm from the program's working folder in the
# system's viewer (its window bears the help file's title) without holding up
# the window; the viewer is closed again.
check_help_viewer() {
  auto click-menu Zentrel Help Help
  auto wait-window "Zentrel Help" 20
  screenshot help-viewer
  auto expect-visible Zentrel yes
  auto syscommand "Zentrel Help" close
  auto wait-no-window "Zentrel Help" 15
}

# A program of version $1 started without the autoloader, wherever it was
# started: it asks "No device found", opens its help, and ends on Cancel,
# with the start and the quit in the log of its folder ($log_dir).
check_run_without_device() {
  auto wait-window Zentrel 40
  auto wait-window Warning 20
  screenshot started
  check_help_viewer
  auto answer Warning Cancel
  auto wait-no-window Zentrel 20
  expect_log_sequence "Start Run Zentrel (Ver:$1)" "Initializing..." "No device found" \
    "User press cancel button" "Quit Zentrel" "$QUIT_RULE"
}
