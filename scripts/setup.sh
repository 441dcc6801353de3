#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need. Safe to run again:
# it only asks apt for what is missing.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# fonts-wine is only recommended by Wine, and recommendations are not
# installed: without its Marlett font, Wine draws the title-bar buttons as
# the letters "0 1 r" (see the font configuration below).
packages=(cmake g++ make ninja-build ccache googletest libgtest-dev libgmock-dev libbenchmark-dev
          clang clang-format libclang-rt-14-dev
          g++-mingw-w64-i686-posix mingw-w64-i686-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
          wine wine32:i386 fonts-wine file xvfb xauth imagemagick fp-utils x11-utils
          wixl msitools osslsigncode openssl zip unzip chromium python3)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt_updated=no
fi
for p in "${packages[@]}"; do have "$p" || need+=("$p"); done

if ((${#need[@]})); then
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# Debian's Wine 8 looks for its own fonts beside its data folder, where
# fonts-wine does not put them (/usr/share/wine/fonts); through fontconfig,
# which Wine asks for every font, it finds them wherever they are.
wine_fonts_conf=/etc/fonts/conf.d/60-wine-fonts.conf
wine_fonts_xml='<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<!-- Written by Zentrel'"'"'s scripts/setup.sh: Wine'"'"'s own fonts (Marlett draws its title-bar buttons). -->
<fontconfig>
  <dir>/usr/share/wine/fonts</dir>
</fontconfig>'
if [ "$(cat "$wine_fonts_conf" 2>/dev/null)" != "$wine_fonts_xml" ]; then
  mkdir -p "$(dirname "$wine_fonts_conf")"
  echo "setup: letting fontconfig find Wine's fonts ($wine_fonts_conf)"
  printf '%s\n' "$wine_fonts_xml" >"$wine_fonts_conf"
fi
echo "setup: all build, test and demo dependencies are present"
