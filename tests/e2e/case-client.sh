# What the end-to-end and the rig harnesses' cases share: zentrel-auto's
# client, screenshots, a case's failure, the program's end and the log read
# back. Sourced by tests/e2e/run-e2e.sh and rig/run-rig.sh, which define
# before it:
#   $harness (e2e or rig, the prefix of its messages), $artifacts, $work
#   (the case's scratch folder), $loader,
#   $log_dir, $log_tool, $program_pid, $DISPLAY, $started (the case's
#   start, an $EPOCHREALTIME), the coprocess AUTO (zentrel-auto --serve),
#   note and winpath (scripts/wine-loader.sh); and $messages, the file the
#   log's messages go to.

# Seconds since the case started, to a tenth.
elapsed() { echo "${EPOCHREALTIME/./} ${started/./}" | awk '{ printf "%.1f", ($1 - $2) / 1e6 }'; }

# Ends the case, failed: why in steps.log and on stderr, and a screenshot.
fail() {
  echo "$harness: FAIL: $*" | tee -a "$artifacts/steps.log" >&2
  x_screenshot failure
  exit 1
}

# A screenshot taken from the X side, for when zentrel-auto may be busy or gone.
x_screenshot() {
  command -v import >/dev/null && timeout 10 import -window root -display "$DISPLAY" "$artifacts/$1.png" 2>/dev/null
}

# Quotes each word for zentrel-auto's command line.
quote_words() {
  local out='' w
  for w in "$@"; do
    w=${w//\\/\\\\}
    w=${w//\"/\\\"}
    out+=" \"$w\""
  done
  echo "${out# }"
}

# Runs one zentrel-auto command; its answer is in $AUTO_ANSWER. Returns 0
# when the command held. Every command bounds its own waits; the read has a
# time limit as a second guard.
auto_try() {
  local line
  line=$(quote_words "$@")
  printf '%6.1fs > %s\n' "$(elapsed)" "$line" >>"$artifacts/steps.log"
  echo "$line" >&"${AUTO[1]}" || { AUTO_ANSWER="fail zentrel-auto has ended"; return 1; }
  if ! IFS= read -r -t 120 AUTO_ANSWER <&"${AUTO[0]}"; then
    AUTO_ANSWER="fail no answer from zentrel-auto"
  fi
  printf '%6.1fs < %s\n' "$(elapsed)" "$AUTO_ANSWER" >>"$artifacts/steps.log"
  [[ $AUTO_ANSWER == ok* ]]
}

# Runs one zentrel-auto command and fails the case when it does not hold.
auto() { auto_try "$@" || fail "$* -> ${AUTO_ANSWER}"; }

# Saves a screenshot of the whole virtual desktop as <name>.png.
screenshot() {
  local bmp="$artifacts/$1.bmp"
  auto_try screenshot "$(winpath "$bmp")" || { note "screenshot $1: $AUTO_ANSWER"; return 0; }
  if command -v convert >/dev/null && convert "$bmp" "$artifacts/$1.png" 2>/dev/null; then rm -f "$bmp"; fi
}

# run_windows_tool <exe> <output file> [argument...]: runs a Windows tool
# in the case's scratch folder, its output (with Unix line ends) in the
# artifacts; its status. Its errors go to the caller's stderr.
run_windows_tool() {
  local exe=$1 out=$2
  shift 2
  (cd "$work" && timeout 60 "$loader" "$exe" "$@") | tr -d '\r' >"$artifacts/$out"
  return "${PIPESTATUS[0]}"
}

# Waits until the program under test has ended.
expect_program_exit() {
  local limit=${1:-20}
  for _ in $(seq $((limit * 10))); do
    kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid" 2>/dev/null; program_pid=''; return 0; }
    sleep 0.1
  done
  fail "the program did not end within ${limit}s"
}

# Reads Zentrel.log back with the log tool: the clear text is kept as
# Zentrel.log.txt, the messages alone (timestamps removed) in $messages.
read_log() {
  [ -f "$log_dir/Zentrel.log" ] || fail "no Zentrel.log in $log_dir"
  [ -n "$log_tool" ] && [ -f "$log_tool" ] || fail "the log tool zentrel-log is not given or not built"
  local runner=()
  [[ $log_tool == *.exe ]] && runner=("$loader")
  (cd "$log_dir" && timeout 30 "${runner[@]}" "$log_tool" Zentrel.log) | tr -d '\r' >"$artifacts/Zentrel.log.txt" \
    || fail "$(basename "$log_tool") could not read Zentrel.log"
  sed -E 's/^ *[0-9]+-[0-9]{2}-[0-9]{2} +[0-9]+:[0-9]{2}:[0-9]{2}  //' "$artifacts/Zentrel.log.txt" >"$messages"
}

# The log holds these messages in this order (other lines may lie between).
expect_log_sequence() {
  read_log
  local wanted=("$@") i=0 message
  while IFS= read -r message; do
    ((i < ${#wanted[@]})) && [ "$message" == "${wanted[$i]}" ] && i=$((i + 1))
  done <"$messages"
  ((i == ${#wanted[@]})) || fail "the log lacks '${wanted[$i]}' (after ${i} of ${#wanted[@]} expected messages); see Zentrel.log.txt"
}
