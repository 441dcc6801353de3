# The installer under Wine (run with --start manual, --program the package of
# this build, --with NEXT_MSI=<the same build as the next patch version>,
# VERSION and NEXT_VERSION):
# - msiexec /i /qn installs for the user, without elevation, into
#   %LOCALAPPDATA%\Programs\Zentrel: zentrel.exe (with its version resource),
#   zentrel-diag.exe, zentrel-log.exe and Zentrel.chm side by side, a Start-menu shortcut to the exe whose
#   working folder is the install folder, one entry in the list of installed
#   programs with the version and the icon, and no log-on start unless asked;
# - the program started from the shortcut (as Explorer starts it) writes
#   Zentrel.log in the install folder and opens Zentrel.chm from there;
# - the next version with ADDLOCAL=ALL replaces it (still one entry) and adds
#   the log-on shortcut;
# - msiexec /x /qn removes program, help, shortcuts and the entry, and keeps
#   Zentrel.log.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[ -f "${NEXT_MSI:-}" ] && [ -n "${VERSION:-}" ] && [ -n "${NEXT_VERSION:-}" ] \
  || fail "needs --with NEXT_MSI=<package> VERSION=<v> NEXT_VERSION=<v>"

msiexec() {
  note "msiexec $*"
  timeout 180 "$loader" msiexec "$@" >>"$artifacts/msiexec.out" 2>&1 || fail "msiexec $* failed ($?)"
}
# A folder of the user's profile as Windows names it (%NAME%), and its Unix path.
windows_folder() { timeout 30 "$loader" cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { timeout 30 "$loader" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# The values <name> and <value> of the registry keys below <key> (both roots)
# whose value <match> is "Zentrel", one key a line: "<name value>|<value value>".
registry_values() {
  local key=$1 match=$2 first=$3 second=$4 root
  for root in HKEY_CURRENT_USER HKEY_LOCAL_MACHINE; do
    rm -f "$scratch/export.reg"
    timeout 30 "$loader" regedit /E "$(winpath "$scratch/export.reg")" "$root\\$key" >/dev/null 2>&1 || continue
    iconv -f UTF-16 -t UTF-8 "$scratch/export.reg" 2>/dev/null | tr -d '\r' |
      awk -v match_="\"$match\"=\"Zentrel\"" -v first="\"$first\"=" -v second="\"$second\"=" '
        function flush() { if (found) print a "|" b; found = 0; a = b = "" }
        /^\[/ { flush() }
        $0 == match_ { found = 1 }
        index($0, first) == 1 { a = substr($0, length(first) + 2, length($0) - length(first) - 2) }
        index($0, second) == 1 { b = substr($0, length(second) + 2, length($0) - length(second) - 2) }
        END { flush() }'
  done
}
# The list of installed programs: "<DisplayName>|<DisplayVersion>" of each entry named Zentrel.
installed_entries() {
  registry_values 'Software\Microsoft\Windows\CurrentVersion\Uninstall' DisplayName DisplayName DisplayVersion
}
# The icon the list shows for Zentrel (the installer's product icon), as a Unix path.
product_icon() {
  local icon
  icon=$(registry_values 'Software\Microsoft\Installer\Products' ProductName ProductName ProductIcon)
  icon=${icon#*|}
  [ -n "$icon" ] && unix_path "${icon//\\\\/\\}"
}
# The shortcut (<Unix path> <Windows path>) points at the installed exe and
# starts it in the install folder.
expect_shortcut() {
  [ -f "$1" ] || fail "no shortcut $1"
  auto read-shortcut "$2"
  local answer=${AUTO_ANSWER#ok } wanted="$install_windows\\zentrel.exe|$install_windows"
  answer=${answer%\\}
  [ "${answer,,}" == "${wanted,,}" ] || fail "shortcut $1 is '$answer', expected '$wanted'"
}
expect_gone() {
  local path
  for path in "$@"; do [ ! -e "$path" ] || fail "$path is still there"; done
}

local_appdata=$(windows_folder LOCALAPPDATA)
install_windows="$local_appdata\\Programs\\Zentrel"
install_dir=$(unix_path "$install_windows")
start_menu_windows="$(windows_folder APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs"
[ -n "$local_appdata" ] && [ -n "$install_dir" ] || fail "cannot find the user's folders"
note "install folder $install_windows ($install_dir)"
shortcut_windows="$start_menu_windows\\Zentrel.lnk"
startup_shortcut_windows="$start_menu_windows\\Startup\\Zentrel.lnk"
# Wine resolves the names case-insensitively, as Windows does ("StartUp").
shortcut=$(unix_path "$shortcut_windows")
startup_shortcut=$(unix_path "$startup_shortcut_windows")

msiexec /i "$(winpath "$program")" /qn
for file in zentrel.exe Zentrel.chm zentrel-diag.exe zentrel-log.exe; do
  [ -f "$install_dir/$file" ] || fail "$file is not installed"
done
auto read-version "$(winpath "$install_dir/zentrel.exe")"
note "version resource: ${AUTO_ANSWER#ok }"
[[ ${AUTO_ANSWER#ok } == "$VERSION.0|$VERSION|Zentrel|"* ]] || fail "version resource '${AUTO_ANSWER#ok }'"
expect_shortcut "$shortcut" "$shortcut_windows"
expect_gone "$startup_shortcut"
entries=$(installed_entries)
note "installed programs: $entries"
[ "$entries" == "Zentrel|$VERSION" ] || fail "expected one entry, of version $VERSION"
icon=$(product_icon)
note "its icon: $icon"
[ -f "$icon" ] && cmp -s "$icon" "$(dirname "${BASH_SOURCE[0]}")/../../../app/res/tray.ico" || fail "no icon for the entry"

# Started from the Start-menu shortcut, as Explorer starts it.
log_dir=$install_dir
auto shell-open "$shortcut_windows"
check_run_without_device "$VERSION"

msiexec /i "$(winpath "$NEXT_MSI")" ADDLOCAL=ALL /qn
entries=$(installed_entries)
note "installed programs after the upgrade: $entries"
[ "$entries" == "Zentrel|$NEXT_VERSION" ] || fail "expected one entry, of version $NEXT_VERSION"
[ -f "$install_dir/zentrel.exe" ] && [ -f "$install_dir/Zentrel.chm" ] || fail "the upgrade lost the program"
expect_shortcut "$shortcut" "$shortcut_windows"
expect_shortcut "$startup_shortcut" "$startup_shortcut_windows"

msiexec /x "$(winpath "$NEXT_MSI")" /qn
expect_gone "$install_dir/zentrel.exe" "$install_dir/zentrel-diag.exe" "$install_dir/zentrel-log.exe" \
  "$install_dir/Zentrel.chm" "$shortcut" "$startup_shortcut"
[ -f "$install_dir/Zentrel.log" ] || fail "uninstalling removed Zentrel.log"
[ -z "$(installed_entries)" ] || fail "still listed after uninstalling: $(installed_entries)"
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
