#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own
# (ZENTREL_WINEPREFIX, or one per working directory) so that runs never meet.
# The loader follows the program's architecture (scripts/wine-loader.sh).
# Used by CTest as the cross-compiling emulator and by the demo.
#
# A new prefix is set up once, under a lock: CTest starts several programs at
# once in one working directory, and two wineboots in one prefix corrupt it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-loader.sh"
prefix=${ZENTREL_WINEPREFIX:-${TMPDIR:-/tmp}/zentrel-wine-$(id -u)-$(echo "$PWD" | md5sum | cut -c1-8)}
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers: nothing here needs them, and their dialogs would stall.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine_select_loader "$1"

ready=$prefix/.zentrel-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec {lock}>"$prefix.lock"
  flock "$lock"
  if [ ! -f "$ready" ]; then
    if ! timeout 180 "$WINELOADER" wineboot -i >"$prefix.wineboot.log" 2>&1; then
      echo "wine-run: setting up the prefix $prefix failed; see $prefix.wineboot.log" >&2
      exit 1
    fi
    timeout 60 "$WINESERVER" -w
    touch "$ready"
  fi
  exec {lock}>&-
fi
exec "$WINELOADER" "$@"
