#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of its own
# (ZENTREL_WINEPREFIX, or one per working directory) so that runs never meet.
# 64-bit programs run under wine64 directly: Debian's wine wrapper prefers the
# 32-bit loader, which cannot start on kernels without ia32 emulation.
# Used by CTest as the cross-compiling emulator and by the demo.
set -euo pipefail
prefix=${ZENTREL_WINEPREFIX:-${TMPDIR:-/tmp}/zentrel-wine-$(id -u)-$(echo "$PWD" | md5sum | cut -c1-8)}
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}

if file -L "$1" 2>/dev/null | grep -q 'PE32+'; then
  export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64 WINEARCH=win64
  loader=/usr/lib/wine/wine64
else
  export WINEARCH=win32
  loader=wine
fi
if [ ! -f "$prefix/system.reg" ]; then
  "$loader" wineboot -i >/dev/null 2>&1 || true
  "${WINESERVER:-wineserver}" -w 2>/dev/null || wineserver -w || true
fi
exec "$loader" "$@"
