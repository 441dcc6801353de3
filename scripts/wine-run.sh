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
    if ! wine_setup_step wineboot 180 "$prefix.wineboot.log" "$WINELOADER" wineboot -i; then
      echo "wine-run: setting up the prefix $prefix failed" >&2
      exit 1
    fi
    timeout 60 "$WINESERVER" -w
    echo "wine-run: prefix $prefix set up after $WINE_SETUP_RETRIES Wine set-up retries" >&2
    touch "$ready"
  fi
  exec {lock}>&-
fi
exec "$WINELOADER" "$@"
