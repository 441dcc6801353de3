# zentrel-diag.exe (run with --start manual) on a machine without any device,
# as Wine is: its first line is the verdict that no autoloader and drive
# would be chosen because no autoloader is connected, with what to do; it
# reports what it can read below, finds no running copy, writes nothing (no
# Zentrel.log) and ends with 1 (no pair); the --json form is valid JSON that
# says the same; a wrong option ends with 2, --help with 0.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# diag <output file> [option]: runs it in the scratch folder; its status.
diag() {
  local out=$1
  shift
  run_windows_tool "$program" "$out" "$@" 2>>"$artifacts/diag.err"
}
expect_line() {  # expect_line <file> <line>: the file holds that whole line
  grep -qxF -- "$2" "$artifacts/$1" || fail "$1 lacks the line: $2"
}

no_pair="Verdict: Zentrel would use no autoloader and drive: no autoloader is connected; connect the autoloader to this computer by USB and switch it on"
diag diag.txt
status=$?
[ "$status" -eq 1 ] || fail "zentrel-diag.exe ended with $status, not 1 (no pair)"
note "zentrel-diag.exe: $(wc -l <"$artifacts/diag.txt") lines of report"
[ "$(head -n 1 "$artifacts/diag.txt")" == "$no_pair" ] || fail "the first line is not the verdict: $(head -n 1 "$artifacts/diag.txt")"
grep -q "^Zentrel diagnostic (read-only" "$artifacts/diag.txt" || fail "no heading"
expect_line diag.txt "  - no autoloader is connected"
expect_line diag.txt "Another copy of Zentrel: not running"
expect_line diag.txt "USB hubs and the devices on their ports:"
expect_line diag.txt "  none: no device of the autoloader's family and no storage device is listed"
expect_line diag.txt "Search of the USB device paths for an autoloader: runs: none of the autoloaders above opens"
expect_line diag.txt "Search of the drive letters for the drive: does not run: no autoloader is open"
grep -q "^Drive letters:.* C:" "$artifacts/diag.txt" || fail "the drive list lacks C:"

diag diag.json --json
status=$?
[ "$status" -eq 1 ] || fail "zentrel-diag.exe --json ended with $status, not 1 (no pair)"
python3 - "$artifacts/diag.json" "$no_pair" <<'PY' || fail "diag.json is not what the text said"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["verdict"]["line"] == sys.argv[2]
assert report["verdict"]["pairChosen"] is False
assert report["verdict"]["whyNot"][0]["reason"] == "no autoloader is connected"
assert report["otherCopyRunning"] is False
assert report["candidates"] == []
assert report["interfaceSearch"]["runs"] is True
assert report["mountedDriveSearch"]["runs"] is False
assert "C" in report["driveLetters"]
PY

diag usage.txt --verbose
status=$?
[ "$status" -eq 2 ] || fail "a wrong option ended with $status, not 2"
grep -q "usage: zentrel-diag" "$artifacts/diag.err" || fail "no usage for a wrong option"
diag help.txt --help || fail "--help ended with $?, not 0"
grep -q "^usage: zentrel-diag" "$artifacts/help.txt" || fail "--help printed no usage"
[ ! -e "$work/Zentrel.log" ] || fail "zentrel-diag.exe wrote a log"
