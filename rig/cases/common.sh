# What the rig's cases use, sourced by run-rig.sh in a case's shell:
#
#   desk <scenario>            the model's desk anew (scenarios/<scenario>), devices enumerated
#   start_zentrel              zentrel.exe in its own folder (its Zentrel.log there)
#   start_ready <scenario>     a fresh desk, zentrel.exe started, its window at "Status: Ready" ($W)
#   auto <command...>          a zentrel-auto command that must hold (tests/e2e/README.md)
#   model <command...>         a model command that must answer ok (rig/model/RigMain.cpp)
#   model_counts               the model's counts now, in $RIG_ANSWER (and steps.log)
#   expect_model <key=value>... waits (bounded) until the model's counts show these
#   expect_model_clean         the model counts no breach, no tray request under a moving
#                              arm, no mechanism frame under a reply being made (every
#                              case ends with it)
#   wait_log_count <n> <msg>   waits (bounded) until Zentrel.log holds the message n times
#   expect_log_sequence <msg>... Zentrel.log holds these messages in this order
#   expect_program_exit [s]    zentrel.exe ends
#   fail <why>                 ends the case, failed, with a screenshot (case-client.sh)
#   run_windows_tool <exe> <out> [arg...] a Windows tool in the case's folder, its output
#                              in the artifacts; its status (case-client.sh)

rig_steps=$artifacts/steps.log

model() {
  printf '%6.1fs model> %s\n' "$(elapsed)" "$*" >>"$rig_steps"
  rig_command "$@"
  local ok=$?
  printf '%6.1fs model< %s\n' "$(elapsed)" "$RIG_ANSWER" >>"$rig_steps"
  ((ok == 0)) || fail "model $* -> $RIG_ANSWER"
}

# Keeps the model's last answer, its counts, in steps.log.
step_counts() { printf '%6.1fs model= %s\n' "$(elapsed)" "$RIG_ANSWER" >>"$rig_steps"; }

model_counts() {
  rig_command counts || fail "model counts -> $RIG_ANSWER"
  step_counts
}

# How long the waits for the model and the log may take, in seconds: a
# desk of slow mechanics may set more.
wait_limit=${wait_limit:-20}

# Waits until every key=value holds in the model's counts.
expect_model() {
  local want
  for _ in $(seq $((wait_limit * 5))); do
    rig_command counts
    local all=1
    for want in "$@"; do [[ " $RIG_ANSWER " == *" $want "* ]] || all=0; done
    ((all)) && { step_counts; return 0; }
    sleep 0.2
  done
  fail "the model shows '$RIG_ANSWER', not: $*"
}

# Counts that only grow: read once. Three kinds of mistreatment the device
# would suffer: a breach of its physical invariants, a tray moved under its
# moving arm, and a command given while it still makes an earlier reply.
expect_model_clean() {
  local want
  model_counts
  for want in breaches=0 tray-under-arm=0 frame-under-reply=0; do
    [[ " $RIG_ANSWER " == *" $want "* ]] || fail "the model shows '$RIG_ANSWER', not $want"
  done
}

# The desk of a scenario. The model answers once Wine's plug-and-play
# manager lists the desk's devices as a program sees them.
desk() {
  model desk "$(winpath "$here/../scenarios/$1")"
}

start_zentrel() {
  (cd "$work" && exec "$loader" "$program_build/app/zentrel.exe") >>"$artifacts/program.out" 2>&1 &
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

# zentrel-auto's client, screenshots, the program's end and the log read
# back, as the end-to-end cases have them.
log_tool=$build/tools/zentrel-log.exe
messages=$work/messages
# shellcheck source=tests/e2e/case-client.sh
source "$here/../tests/e2e/case-client.sh"

# How many log messages are exactly this text.
log_count() {
  read_log
  grep -cxF -- "$1" "$messages"
}

# Waits until the program has logged this message at least n times.
wait_log_count() {
  local count=$1 message=$2 deadline=$((SECONDS + wait_limit))
  while (($(log_count "$message") < count)); do
    ((SECONDS < deadline)) || fail "the log holds '$message' fewer than $count times; see Zentrel.log.txt"
    sleep 0.2
  done
}
