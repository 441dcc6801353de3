# zentrel-diag.exe on the rig's desk, run as a support person runs it: its
# first line names the autoloader and the drive that zentrel.exe then
# chooses, and it ends with 0; with the autoloader unplugged, its first
# line says why none would be chosen and what to do, and it ends with 1.
diag_exe=$program_build/tools/diag/zentrel-diag.exe
[ -f "$diag_exe" ] || fail "$diag_exe does not exist: build $(basename "$program_build") first"

# diag <report file> <status> [option]: zentrel-diag.exe in the case's
# folder, its report in the artifacts; it must end with that status.
diag() {
  local out=$1 want=$2
  shift 2
  printf '%6.1fs diag> zentrel-diag.exe %s\n' "$(elapsed)" "$*" >>"$rig_steps"
  run_windows_tool "$diag_exe" "$out" "$@" 2>>"$artifacts/diag.err"
  local status=$?
  printf '%6.1fs diag< %s: %s\n' "$(elapsed)" "$status" "$(head -n 1 "$artifacts/$out")" >>"$rig_steps"
  [ "$status" -eq "$want" ] || fail "zentrel-diag.exe $* ended with $status, not $want; see $out"
}
# The report's first line is this verdict.
expect_verdict() {
  local verdict
  verdict=$(head -n 1 "$artifacts/$1")
  [ "$verdict" == "$2" ] || fail "$1: the first line is not the verdict '$2': $verdict"
}

desk rig.scn
pair="Verdict: Zentrel would use the autoloader Tarrow TK40 and the drive E:"
diag diag.txt 0
expect_verdict diag.txt "$pair"
diag diag.json 0 --json
# The names of the pair it chose, as zentrel.exe logs them.
names=$(python3 - "$artifacts/diag.json" "$pair" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
assert report["verdict"]["line"] == sys.argv[2] and report["verdict"]["drives"] == "E"
for role in ("autoloader", "drive"):
    print(next(c["name"] for c in report["candidates"] if c["role"] == role and c["chosen"]))
PY
) || fail "diag.json does not say what diag.txt said"
mapfile -t chosen <<<"$names"

# zentrel.exe then chooses the same pair: its log names them, and the trays
# it moves at start are the desk's E:, which the autoloader sees.
start_zentrel
auto timeout 30
auto wait-window "$W" 30
auto expect-text "$W" status "Status: Ready"
expect_model tray=in loader=1 drive=1
auto syscommand "$W" close
expect_program_exit 30
expect_log_sequence "ALX Device Name: ${chosen[0]}" "CD/DVD Device Name: ${chosen[1]}" "CD/DVD tray to open" \
  "ALX device ready" "Quit Zentrel"

# No autoloader: none would be chosen, with the reason and what to do.
model unplug loader
diag unplugged.txt 1
expect_verdict unplugged.txt "Verdict: Zentrel would use no autoloader and drive: no autoloader is connected; connect the autoloader to this computer by USB and switch it on"
grep -qxF "  - no autoloader is connected" "$artifacts/unplugged.txt" || fail "unplugged.txt gives no reason"
