# The portable zip (run with --start manual, --program the zip, --with
# VERSION=<v>): unpacked into a folder whose path has blanks, its zentrel.exe
# runs there, writes Zentrel.log beside itself, opens Zentrel.chm from there
# and writes nothing else; the zentrel-log.exe beside it reads that log, as a
# support person would run it there.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[ -n "${VERSION:-}" ] || fail "needs --with VERSION=<v>"

unpacked="$scratch/a folder of the user/unpacked here"
mkdir -p "$unpacked"
unzip -q "$program" -d "$unpacked" || fail "cannot unpack $program"
folder="$unpacked/zentrel-$VERSION"
log_dir=$folder
start_program "$folder" "$folder/zentrel.exe"

check_run_without_device "$VERSION"
files=$(cd "$folder" && LC_ALL=C && echo *)
[ "$files" == "README.txt Zentrel.chm Zentrel.log zentrel-diag.exe zentrel-log.exe zentrel.exe" ] || fail "the folder holds $files"
(cd "$folder" && timeout 60 "$loader" zentrel-log.exe --summary Zentrel.log) 2>&1 | tr -d '\r' >"$artifacts/summary.txt" \
  || fail "the folder's zentrel-log.exe --summary Zentrel.log ended with $?"
grep -qx "sessions: 1" "$artifacts/summary.txt" || fail "the folder's zentrel-log.exe did not read its log; see summary.txt"
