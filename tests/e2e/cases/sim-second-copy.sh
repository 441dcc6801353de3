# zentrel-sim.exe started a second time in the same folder while the first
# copy runs hidden in the notification area: the second copy brings the
# first copy's window back and ends at once; one window, one log, and every
# line of the first copy is kept.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
W=Zentrel

auto timeout 30
auto wait-window "$W" 60
auto expect-text "$W" status "Status: Ready"
auto syscommand "$W" minimize
auto expect-visible "$W" no

# shellcheck disable=SC2086  # program_args are words
(cd "$work" && timeout 60 "$loader" "$program" $program_args) >>"$artifacts/program.out" 2>&1 \
  || fail "the second copy did not end by itself (status $?)"
note "the second copy ended"
auto expect-visible "$W" yes
screenshot second-copy-ended
auto expect-text "$W" status "Status: Ready"

auto syscommand "$W" close
expect_program_exit 20
expect_log_sequence "Start Run Zentrel (Ver:2.1.0)" "Initializing..." "ALX device ready" "Quit Zentrel" "$QUIT_RULE"
starts=$(grep -c '^Start Run Zentrel' "$messages")
[ "$starts" -eq 1 ] || fail "the log holds $starts start lines; the second copy wrote to it"
