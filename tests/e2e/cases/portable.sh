# The portable zip (run with --start manual, --program the zip, --with
# VERSION=<v>): unpacked into a folder whose path has blanks, its zentrel.exe
# runs there, writes Zentrel.log beside itself, opens Zentrel.chm from there
# and writes nothing else.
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
[ "$files" == "README.txt Zentrel.chm Zentrel.log zentrel-diag.exe zentrel.exe" ] || fail "the folder holds $files"
