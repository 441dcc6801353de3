# What the rig's cases use, sourced by run-rig.sh in a case's shell:
#
#   desk <scenario>            the model's desk anew (scenarios/<scenario>), devices enumerated
#   start_zentrel              zentrel.exe in its own folder (its Zentrel.log there)
#   start_ready <scenario>     a fresh desk, zentrel.exe started, its window at "Status: Ready" ($W)
#   auto <command...>          a zentrel-auto command that must hold (tests/e2e/README.md)
#   model <command...>         a model command that must answer ok (rig/model/RigMain.cpp)
#   expect_model <key=value>... waits (bounded) until the model's counts show these
#   expect_log_sequence <msg>... Zentrel.log holds these messages in this order
#   expect_program_exit [s]    zentrel.exe ends
#   fail <why>                 ends the case, failed, with a screenshot

rig_steps=$artifacts/steps.log

quote_words() {
  local out='' w
  for w in "$@"; do
    w=${w//\\/\\\\}
    w=${w//\"/\\\"}
    out+=" \"$w\""
  done
  echo "${out# }"
}

fail() {
  echo "rig: FAIL: $*" | tee -a "$rig_steps" >&2
  command -v import >/dev/null && timeout 10 import -window root -display "$DISPLAY" "$artifacts/failure.png" 2>/dev/null
  exit 1
}

auto_try() {
  local line
  line=$(quote_words "$@")
  printf '%6.1fs > %s\n' "$(elapsed)" "$line" >>"$rig_steps"
  echo "$line" >&"${AUTO[1]}" || { AUTO_ANSWER="fail zentrel-auto has ended"; return 1; }
  IFS= read -r -t 120 AUTO_ANSWER <&"${AUTO[0]}" || AUTO_ANSWER="fail no answer from zentrel-auto"
  printf '%6.1fs < %s\n' "$(elapsed)" "$AUTO_ANSWER" >>"$rig_steps"
  [[ $AUTO_ANSWER == ok* ]]
}

auto() { auto_try "$@" || fail "$* -> ${AUTO_ANSWER}"; }

model() {
  printf '%6.1fs model> %s\n' "$(elapsed)" "$*" >>"$rig_steps"
  rig_command "$@"
  local ok=$?
  printf '%6.1fs model< %s\n' "$(elapsed)" "$RIG_ANSWER" >>"$rig_steps"
  ((ok == 0)) || fail "model $* -> $RIG_ANSWER"
}

# Waits up to 20 s until every key=value holds in the model's counts.
expect_model() {
  local want
  for _ in $(seq 100); do
    rig_command counts
    local all=1
    for want in "$@"; do [[ " $RIG_ANSWER " == *" $want "* ]] || all=0; done
    ((all)) && { printf '%6.1fs model= %s\n' "$(elapsed)" "$RIG_ANSWER" >>"$rig_steps"; return 0; }
    sleep 0.2
  done
  fail "the model shows '$RIG_ANSWER', not: $*"
}

# The desk of a scenario; Wine's plug-and-play manager has enumerated its
# devices once their USB device interfaces are listed in the registry.
desk() {
  model desk "$(winpath "$here/../scenarios/$1")"
  sleep 2
}

start_zentrel() {
  (cd "$work" && exec "$loader" "$build/app/zentrel.exe") >>"$artifacts/program.out" 2>&1 &
  program_pid=$!
}

W=Zentrel
start_ready() {
  desk "$1"
  start_zentrel
  auto timeout 30
  auto wait-window "$W" 30
  auto expect-text "$W" status "Status: Ready"
}

expect_program_exit() {
  local limit=${1:-20}
  for _ in $(seq $((limit * 10))); do
    kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid" 2>/dev/null; program_pid=''; return 0; }
    sleep 0.1
  done
  fail "zentrel.exe did not end within ${limit}s"
}

screenshot() {
  local bmp="$artifacts/$1.bmp"
  auto_try screenshot "$(winpath "$bmp")" || return 0
  command -v convert >/dev/null && convert "$bmp" "$artifacts/$1.png" 2>/dev/null && rm -f "$bmp"
}

# Zentrel.log in clear (Zentrel.log.txt), its messages alone in $messages.
messages=$work/messages
read_log() {
  [ -f "$log_dir/Zentrel.log" ] || fail "no Zentrel.log in $log_dir"
  (cd "$log_dir" && timeout 30 "$loader" "$build/tools/zentrel-log.exe" Zentrel.log) | tr -d '\r' \
    >"$artifacts/Zentrel.log.txt" || fail "zentrel-log could not read Zentrel.log"
  sed -E 's/^ *[0-9]+-[0-9]{2}-[0-9]{2} +[0-9]+:[0-9]{2}:[0-9]{2}  //' "$artifacts/Zentrel.log.txt" >"$messages"
}

expect_log_sequence() {
  read_log
  local wanted=("$@") i=0 message
  while IFS= read -r message; do
    ((i < ${#wanted[@]})) && [ "$message" == "${wanted[$i]}" ] && i=$((i + 1))
  done <"$messages"
  ((i == ${#wanted[@]})) || fail "the log lacks '${wanted[$i]}' (after ${i} of ${#wanted[@]} expected messages); see Zentrel.log.txt"
}

# How many log messages are exactly this text.
log_count() {
  read_log
  grep -cxF -- "$1" "$messages"
}
