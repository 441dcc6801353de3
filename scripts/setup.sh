#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need. Safe to run again:
# it only asks apt for what is missing.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

packages=(cmake g++ make ninja-build ccache googletest libgtest-dev libgmock-dev libbenchmark-dev
          clang clang-format libclang-rt-14-dev
          g++-mingw-w64-i686-posix mingw-w64-i686-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
          wine wine32:i386 file xvfb xauth imagemagick fp-utils x11-utils
          wixl msitools osslsigncode openssl zip unzip chromium)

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
echo "setup: all build, test and demo dependencies are present"
