# zentrel-sim.exe: how long the program takes to end, from the command that
# ends it to the end of its process, from each state: the idle window, the
# feeding loop (from OK to the exit confirmation), an exchange the silent
# autoloader never answers, and the start-up's discovery without devices
# (closed at once, and with its question up). Prints the figures
# (quit-times.txt); checks only that every run ends with the quit lines.
W=Zentrel
P="Zentrel device panel"
# shellcheck disable=SC2154  # program_args comes from the driver
unplugged_args=${program_args/e2e.scn/e2e-unplugged.scn}

auto timeout 30
ready() {
  auto wait-window "$W" 60
  auto wait-window "$P"
  auto expect-text "$W" status "Status: Ready"
}

ready
measure_quit "idle window" syscommand "$W" close
expect_log_tail "Quit Zentrel" "$QUIT_RULE"

# shellcheck disable=SC2086  # the arguments are words
start_program "$work" "$program" $program_args
ready
auto click "$W" START
auto expect-enabled "$W" STOP yes
auto syscommand "$W" close
auto wait-window Information
measure_quit "feeding loop, from OK" answer Information OK
expect_log_tail "Quit Zentrel" "$QUIT_RULE"

# shellcheck disable=SC2086
start_program "$work" "$program" $program_args
ready
auto click "$P" "Silent autoloader"
auto click "$W" LOAD
auto expect-text "$W" status "Status: Disc loading"
measure_quit "exchange that never answers" syscommand "$W" close
expect_log_tail "Quit Zentrel" "$QUIT_RULE"

# shellcheck disable=SC2086
start_program "$work" "$program" $unplugged_args
auto wait-window "$W" 60
measure_quit "start-up discovery" syscommand "$W" close
expect_log_tail "Quit Zentrel" "$QUIT_RULE"

# shellcheck disable=SC2086
start_program "$work" "$program" $unplugged_args
auto wait-window Warning 60
measure_quit "start-up question up" syscommand "$W" close
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
auto_try wait-no-window Warning 5 || fail "the start-up question outlived the program"
cat "$artifacts/quit-times.txt" >&2
