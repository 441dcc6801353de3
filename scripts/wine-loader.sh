# Sourced by scripts/wine-run.sh, scripts/demo.sh, tests/e2e/run-e2e.sh and
# rig/run-rig.sh.
#
#   wine_select_loader <program.exe>
#   wine_setup_step <what> <seconds> <output file> <command...>
#   winpath <unix path>
#   wine_desktop_keys <name>
#
# Exports WINEARCH, WINELOADER and WINESERVER for the program's architecture,
# read from its PE header with `file`. 64-bit programs run under wine64
# directly: Debian's wine wrapper prefers the 32-bit loader, which cannot
# start on kernels without ia32 emulation. A program whose architecture
# cannot be told is an error, never a guess: a 64-bit program started by the
# 32-bit loader fails far from the cause.
wine_select_loader() {
  local program=$1 kind
  if ! command -v file >/dev/null; then
    echo "wine: 'file' is not installed (scripts/setup.sh installs it); cannot tell the architecture of $program" >&2
    return 1
  fi
  kind=$(file -L -b "$program")
  case $kind in
    PE32+\ *)
      export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64 ;;
    PE32\ *)
      export WINEARCH=win32 WINELOADER=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32
      [ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver ;;
    *)
      echo "wine: $program is not a Windows program that Wine can start (file says: $kind)" >&2
      return 1 ;;
  esac
}

# Runs one step of setting up a Wine prefix (wineboot, regedit, a prefix's
# first start), which can fail for Wine's own reasons on a loaded machine:
# up to WINE_SETUP_TRIES tries (3), each bounded by <seconds>, its output in
# <output file>, the prefix's stray processes ended between tries. Adds the
# retries it needed to WINE_SETUP_RETRIES. When every try failed, prints the
# last try's output and returns its status.
WINE_SETUP_RETRIES=${WINE_SETUP_RETRIES:-0}
wine_setup_step() {
  local what=$1 seconds=$2 output=$3 try status=0
  shift 3
  for ((try = 1; try <= ${WINE_SETUP_TRIES:-3}; try++)); do
    if ((try > 1)); then
      WINE_SETUP_RETRIES=$((WINE_SETUP_RETRIES + 1))
      echo "wine: $what failed (status $status); try $try" >&2
      [ -n "${WINESERVER:-}" ] && timeout 20 "$WINESERVER" -k 2>/dev/null
      sleep 1
    fi
    timeout "$seconds" "$@" >"$output" 2>&1 && return 0
    status=$?
  done
  echo "wine: $what failed $((try - 1)) times (status $status); its output:" >&2
  sed 's/^/  | /' "$output" >&2
  return "$status"
}

# The Windows name of a Unix path (Wine maps / to Z:).
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# The registry keys (regedit's text, without its header line) that give the
# prefix's programs one 1024x768 virtual desktop, <name>, and no crash
# dialog.
wine_desktop_keys() {
  cat <<REG
[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="$1"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"$1"="1024x768"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
}
