#!/usr/bin/env bash
# Makes the installer and the portable zip of one build of zentrel.exe:
#
#   make-packages.sh --arch x86|x64 --product-info <ProductInfo.h> --exe <zentrel.exe>
#                    --diag <zentrel-diag.exe> --log-tool <zentrel-log.exe>
#                    --help-file <Zentrel.chm> --out <dir> [--version <V>] [--sign]
#
#   <dir>/zentrel-<V>.msi             Windows Installer package (wixl), per user
#   <dir>/zentrel-<V>-win32.zip       portable: zentrel.exe, zentrel-diag.exe, zentrel-log.exe,
#                                     Zentrel.chm, README.txt
#   (x64: zentrel-<V>-x64.msi and zentrel-<V>-win64.zip)
#
# Name, version, description and copyright come from the build's generated
# ProductInfo.h, the project's one statement of them; --version overrides the
# version (the tests make a "newer" package of the same build). With --sign,
# the three programs are signed before they are packed and the MSI after it
# is built (packaging/sign.sh, which takes the certificate from the
# environment).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: $0 --arch x86|x64 --product-info FILE --exe FILE --diag FILE --log-tool FILE --help-file FILE --out DIR [--version V] [--sign]" >&2
  exit 2
}
arch='' info='' exe='' diag='' log_tool='' chm='' out='' version='' sign=no
while (($#)); do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --product-info) info=$2; shift 2 ;;
    --exe) exe=$2; shift 2 ;;
    --diag) diag=$2; shift 2 ;;
    --log-tool) log_tool=$2; shift 2 ;;
    --help-file) chm=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --sign) sign=yes; shift ;;
    *) usage ;;
  esac
done
[[ $arch == x86 || $arch == x64 ]] && [ -f "$info" ] && [ -f "$exe" ] && [ -f "$diag" ] && [ -f "$log_tool" ] && [ -f "$chm" ] && [ -n "$out" ] || usage
command -v wixl >/dev/null || { echo "make-packages: wixl is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }

# A string macro of ProductInfo.h.
product() { sed -n "s/^#define $1 \"\\(.*\\)\"\$/\\1/p" "$info"; }
name=$(product ZENTREL_PRODUCT_NAME)
description=$(product ZENTREL_DESCRIPTION)
copyright=$(product ZENTREL_COPYRIGHT)
version=${version:-$(product ZENTREL_VERSION)}
[ -n "$name" ] && [ -n "$version" ] || { echo "make-packages: no product name or version in $info" >&2; exit 1; }
if [ "$arch" == x86 ]; then
  msi_name=zentrel-$version.msi zip_name=zentrel-$version-win32.zip
else
  msi_name=zentrel-$version-x64.msi zip_name=zentrel-$version-win64.zip
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# The files as they are installed and unpacked. wixl finds them by plain
# names relative to the folder it runs in.
mkdir -p "$stage/files"
cp "$exe" "$stage/files/zentrel.exe"
cp "$diag" "$stage/files/zentrel-diag.exe"
cp "$log_tool" "$stage/files/zentrel-log.exe"
cp "$chm" "$stage/files/Zentrel.chm"
cp "$here/../app/res/tray.ico" "$stage/files/zentrel.ico"
if [ $sign == yes ]; then
  bash "$here/sign.sh" "$stage/files/zentrel.exe"
  bash "$here/sign.sh" "$stage/files/zentrel-diag.exe"
  bash "$here/sign.sh" "$stage/files/zentrel-log.exe"
fi

(cd "$stage/files" && wixl --arch "$arch" -D Version="$version" -D ProductName="$name" -D Manufacturer="$name" \
  -D Description="$description" -D ExeFile=zentrel.exe -D DiagFile=zentrel-diag.exe -D LogToolFile=zentrel-log.exe -D HelpFile=Zentrel.chm -D IconFile=zentrel.ico \
  -o "$stage/$msi_name" "$here/zentrel.wxs")
[ $sign == yes ] && bash "$here/sign.sh" "$stage/$msi_name"

# The portable zip: one folder named after the package, runnable wherever it
# is unpacked (the program keeps its log and finds its help in the folder it
# is started in).
folder=zentrel-$version
mkdir -p "$stage/zip/$folder"
cp "$stage/files/zentrel.exe" "$stage/files/zentrel-diag.exe" "$stage/files/zentrel-log.exe" "$stage/files/Zentrel.chm" \
  "$stage/zip/$folder/"
sed -e "s/@NAME@/$name/g" -e "s/@VERSION@/$version/g" -e "s/@DESCRIPTION@/$description/g" \
  -e "s/@COPYRIGHT@/$copyright/g" "$here/portable-readme.txt" | sed 's/$/\r/' >"$stage/zip/$folder/README.txt"
# Fixed times and order: the same build gives the same zip.
touch -d 1980-01-01T00:00:00Z "$stage/zip/$folder" "$stage/zip/$folder"/*
(cd "$stage/zip" && rm -f "$stage/$zip_name" && TZ=UTC zip -q -X -D "$stage/$zip_name" "$folder"/README.txt \
  "$folder"/Zentrel.chm "$folder"/zentrel-diag.exe "$folder"/zentrel-log.exe "$folder"/zentrel.exe)

mv "$stage/$msi_name" "$stage/$zip_name" "$out/"
echo "make-packages: $out/$msi_name ($(stat -c %s "$out/$msi_name") bytes)"
echo "make-packages: $out/$zip_name ($(stat -c %s "$out/$zip_name") bytes)"
