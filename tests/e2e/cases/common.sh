# Checks shared by the cases (sourced by them; run-e2e.sh provides `auto`).

# The main window as designed: client size, and position, size and caption of
# the status line and the four buttons; every menu item exists, and the items
# that stay enabled for the whole run are enabled.
check_main_window() {
  auto expect-rect Zentrel client 0 0 331 126
  auto expect-rect Zentrel status 16 8 289 24
  auto expect-rect Zentrel START 16 48 121 25
  auto expect-rect Zentrel "START and LOAD" 16 88 121 25
  auto expect-rect Zentrel LOAD 192 48 121 25
  auto expect-rect Zentrel UNLOAD 192 88 121 25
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
  auto expect-rect "About Zentrel" client 0 0 234 203
  auto expect-rect "About Zentrel" Zentrel 73 104 79 16
  auto expect-rect "About Zentrel" "Version: 2.1.0" 70 128 94+ 16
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
