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
#   fail <why>                 ends the case, failed, with a screenshot (case-client.sh)

rig_steps=$artifacts/steps.log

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
