# The external hub's interface is not listed, so the topology walk reaches
# neither device behind it: the interface search finds the autoloader (its
# pipes opened as <path>\1 and <path>\0) and the mounted-drive search finds
# its drive, confirmed by a tray move the autoloader sees.
start_ready "rig-external.scn hidden-hub"
auto expect-enabled "$W" START yes
expect_model tray=in loader=1 drive=1 breaches=0
expect_log_sequence "Initializing..." "ALX Device Name: Tarrow TK62" "CD/DVD tray to open" \
  "CD/DVD Device use USB 3.0 protocol." "ALX device ready"
[ "$(log_count "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device")" -eq 0 ] \
  || fail "the topology walk found the drive behind a hub it cannot see"
auto syscommand "$W" close
expect_program_exit 30
