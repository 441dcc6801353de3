# zentrel-diag.exe (run with --start manual) on a machine without any device,
# as Wine is: it reports what it can read, says that no autoloader is there,
# finds no running copy, writes nothing (no Zentrel.log) and ends with 0; the
# --json form is valid JSON that says the same; a wrong option ends with 2.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# diag <output file> [option]: runs it in the scratch folder; its status.
diag() {
  local out=$1
  shift
  (cd "$work" && timeout 60 "$loader" "$program" "$@") 2>>"$artifacts/diag.err" | tr -d '\r' >"$artifacts/$out"
  return "${PIPESTATUS[0]}"
}
expect_line() {  # expect_line <file> <line>: the file holds that whole line
  grep -qxF -- "$2" "$artifacts/$1" || fail "$1 lacks the line: $2"
}

diag diag.txt || fail "zentrel-diag.exe ended with $?"
note "zentrel-diag.exe: $(wc -l <"$artifacts/diag.txt") lines of report"
head -n 1 "$artifacts/diag.txt" | grep -q "^Zentrel diagnostic (read-only" || fail "no heading"
expect_line diag.txt "Another copy of Zentrel: not running"
expect_line diag.txt "USB hubs and the devices on their ports:"
expect_line diag.txt "  none: no autoloader-family device and no storage device is listed"
expect_line diag.txt "Interface search for an autoloader: runs: the walk opens no autoloader"
expect_line diag.txt "Mounted-drive search for the drive: does not run: no autoloader is open"
grep -q "^Drive letters:.* C:" "$artifacts/diag.txt" || fail "the drive list lacks C:"

diag diag.json --json || fail "zentrel-diag.exe --json ended with $?"
python3 - "$artifacts/diag.json" <<'PY' || fail "diag.json is not what the text said"
import json, sys
report = json.load(open(sys.argv[1]))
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
[ ! -e "$work/Zentrel.log" ] || fail "zentrel-diag.exe wrote a log"
