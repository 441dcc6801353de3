# Sourced by scripts/wine-run.sh and tests/e2e/run-e2e.sh.
#
#   wine_select_loader <program.exe>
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
