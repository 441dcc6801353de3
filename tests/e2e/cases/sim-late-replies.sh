# zentrel-sim.exe on the e2e machine: the autoloader's replies turn late
# (each comes only after the read waiting for it gave up) while the feeding
# loop runs. The loop either goes on feeding or stops with a written error;
# no late reply is taken for another command's, so the panel's disc counts
# add up and its invariants hold. With the fault cleared, discs feed again.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
W=Zentrel
P="Zentrel device panel"
DISCS=25

# The panel's disc counts (input, output, reject, one on the tray, one in the
# arm) add up to the discs the scenario began with.
expect_discs_conserved() {
  local input output reject tray on_tray=0 in_arm=0
  auto read-text "$P" id:102 && input=${AUTO_ANSWER#ok Input: }
  auto read-text "$P" id:104 && output=${AUTO_ANSWER#ok Output: }
  auto read-text "$P" id:105 && reject=${AUTO_ANSWER#ok Reject: }
  auto read-text "$P" id:103 && tray=${AUTO_ANSWER#ok }
  [[ $tray == *", disc"* ]] && on_tray=1
  [[ $tray == *"arm holds a disc"* ]] && in_arm=1
  note "discs: input $input, output $output, reject $reject, tray '$tray'"
  (( input + output + reject + on_tray + in_arm == DISCS )) ||
    fail "discs not conserved: $input + $output + $reject + $on_tray + $in_arm != $DISCS"
  auto expect-text "$P" id:107 "Invariants: kept"
}

auto timeout 30
auto wait-window "$W" 60
auto wait-window "$P"
auto expect-text "$W" status "Status: Ready"

auto click "$W" "START and LOAD"
auto expect-text "$P" id:103 "Drive E: tray in, disc"
auto click "$P" "Late replies"
auto expect-text "$P" id:106 "Fault: late"
screenshot 01-late-replies-on

# The drive's user goes on ejecting finished discs while the loop runs.
for swap in 1 2 3; do
  auto_try expect-enabled "$W" "STOP and UNLOAD" yes || break
  auto_try click "$P" "Eject drive tray" || break
  auto_try expect-text "$P" id:103 "Drive E: tray in, disc" "Drive E: tray out, empty" "Drive E: tray in, empty" ||
    break
done
screenshot 02-loop-under-late-replies

# Either the loop stopped by itself with a written error (its captions stay
# "STOP" and "STOP and UNLOAD", and the next press starts a new loop), or it
# still feeds.
auto timeout 60
stopped=no
if auto_try expect-text "$W" status "Status: Device error" "Status: Load disc error" \
  "Status: Unload disc error" "Status: Tray in error" "Status: Tray out error"; then
  stopped=yes
  note "the loop stopped: ${AUTO_ANSWER#ok }"
fi
auto timeout 30
expect_discs_conserved
screenshot 03-loop-ended-or-feeding

# The fault cleared: discs feed again, and STOP and UNLOAD ends the loop.
auto click "$P" "No fault"
auto expect-text "$P" id:106 "Fault: none"
if [[ $stopped == yes ]]; then
  # The button still reading "STOP" starts a loop without a first load: it
  # takes the ejected disc off and feeds the next.
  auto click "$W" STOP
else
  auto_try click "$P" "Eject drive tray"
fi
auto expect-text "$P" id:103 "Drive E: tray in, disc"
auto click "$W" "STOP and UNLOAD"
auto expect-text "$W" status "Status: Ready"
auto expect-enabled "$W" "START and LOAD" yes
auto expect-text "$P" id:103 "Drive E: tray in, empty"
expect_discs_conserved
screenshot 04-fed-again

auto syscommand "$W" close
expect_program_exit 30
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
