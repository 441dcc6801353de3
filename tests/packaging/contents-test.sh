#!/usr/bin/env bash
# What the installer and the portable zip of a build hold, read on Linux:
#   contents-test.sh <zentrel.msi> <zentrel.zip> <version> <x86|x64>
# The installer installs per user without elevation into the user's programs
# folder, upgrades older versions, shows its icon in the list of installed
# programs, starts the program in its own folder from both shortcuts, keeps
# the log-on start off unless asked for, and lists no file of the user's.
# The zip holds the same zentrel.exe as the installer.
set -uo pipefail
msi=$(realpath "$1") zip=$(realpath "$2") version=$3 arch=$4
failures=0
check() {  # check <what> <command...>: the command must succeed
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
table() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'; }
has_row() { table "$1" | grep -qxF "$2"; }
has_row_starting() { table "$1" | grep -qF "$2"; }
lacks_row_starting() { ! has_row_starting "$@"; }

command -v msiinfo >/dev/null && command -v unzip >/dev/null || { echo "msitools or unzip missing"; exit 1; }
[ -f "$msi" ] && [ -f "$zip" ] || { echo "packages not built: $msi $zip"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# msiinfo writes the streams of a table it exports (the icon) into the
# current folder.
cd "$tmp" || exit 1
summary=$(msiinfo suminfo "$msi")

template=Intel
[ "$arch" == x64 ] && template=x64
check "package for $template" grep -qx "Template: $template;1033" <<<"$summary"
# Word count 10: compressed (2) and no elevation needed (8).
check "no administrator rights needed" grep -qx 'Source: 10 (a)' <<<"$summary"
check "per user (no ALLUSERS)" lacks_row_starting Property ALLUSERS
check "product version $version" has_row Property "ProductVersion	$version"
check "icon in the list of installed programs" has_row Property "ARPPRODUCTICON	zentrel.ico"
check "icon stored" has_row_starting Icon zentrel.ico
check "older versions are upgraded" has_row_starting InstallExecuteSequence RemoveExistingProducts
check "installs into LocalAppData\\Programs\\Zentrel" has_row Directory $'INSTALLDIR\tUserProgramsFolder\tZentrel'
check "... below the user's local application data" has_row Directory $'UserProgramsFolder\tLocalAppDataFolder\tPrograms'
check "zentrel.exe installed" has_row_starting File $'ZentrelExe\tProgram\tzentrel.exe\t'
check "Zentrel.chm beside it" has_row_starting File $'ZentrelChm\tHelp\tZentrel.chm\t'
check "zentrel-diag.exe beside it" has_row_starting File $'ZentrelDiagExe\tDiagnostic\tzentrel-diag.exe\t'
check "zentrel-log.exe beside it" has_row_starting File $'ZentrelLogExe\tLogTool\tzentrel-log.exe\t'
in_install_folder() { table Component | awk -F'\t' '($1 == "Program" || $1 == "Diagnostic" || $1 == "LogTool" || $1 == "Help") && $3 == "INSTALLDIR"' | grep -c . | grep -qx 4; }
check "all four in the install folder" in_install_folder
shortcut() {  # shortcut <folder>: its shortcut runs zentrel.exe in the install folder
  table Shortcut | awk -F'\t' -v folder="$1" \
    '$2 == folder && $5 == "[INSTALLDIR]zentrel.exe" && $12 == "INSTALLDIR" { found = 1 } END { exit !found }'
}
check "Start-menu shortcut starts in the install folder" shortcut ProgramMenuFolder
check "log-on shortcut starts in the install folder" shortcut StartupFolder
check "log-on start is an optional feature, off by default" \
  bash -c "msiinfo export '$msi' Feature | grep -q \$'^AutoStart\\t.*\\t1000\\t'"
check "the log is never removed" bash -c "! msiinfo export '$msi' RemoveFile | tail -n +4 | grep -qiE 'zentrel\\.log|\\*'"

check "zip holds zentrel.exe, zentrel-diag.exe, zentrel-log.exe, Zentrel.chm, README.txt" \
  bash -c "unzip -Z1 '$zip' | sort | tr '\\n' ' ' | grep -qx 'zentrel-$version/README.txt zentrel-$version/Zentrel.chm zentrel-$version/zentrel-diag.exe zentrel-$version/zentrel-log.exe zentrel-$version/zentrel.exe '"
unzip -q "$zip" && msiextract -C "$tmp/msi" "$msi" >/dev/null
installed=$(find "$tmp/msi" -name zentrel.exe | head -n 1)
check "the zip's zentrel.exe is the installer's" cmp "$tmp/zentrel-$version/zentrel.exe" "$installed"
check "README names the version" grep -q "$version" "$tmp/zentrel-$version/README.txt"

echo "contents: $(stat -c %s "$msi") bytes MSI, $(stat -c %s "$zip") bytes zip"
((failures == 0))
