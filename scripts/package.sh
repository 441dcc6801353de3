#!/usr/bin/env bash
# Builds the packages that ship, from the win32 build (the product), into dist/:
#
#   dist/zentrel-<version>.msi         Windows Installer package, installs per user
#   dist/zentrel-<version>-win32.zip   portable: zentrel.exe, zentrel-diag.exe, zentrel-log.exe,
#                                      Zentrel.chm, README.txt
#   dist/SHA256SUMS
#
# With ZENTREL_SIGN_CERT and ZENTREL_SIGN_KEY set (files outside the
# repository; see packaging/sign.sh), the programs and the MSI are signed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target zentrel zentrel-diag zentrel-log zentrel_help
build=build/win32

sign=()
if [ -n "${ZENTREL_SIGN_CERT:-}${ZENTREL_SIGN_KEY:-}" ]; then
  sign=(--sign)
else
  echo "package: not signed (set ZENTREL_SIGN_CERT and ZENTREL_SIGN_KEY to sign)"
fi
rm -rf dist
bash packaging/make-packages.sh --arch x86 --product-info "$build/generated/ProductInfo.h" \
  --exe "$build/app/zentrel.exe" --diag "$build/tools/diag/zentrel-diag.exe" --log-tool "$build/tools/zentrel-log.exe" \
  --help-file "$build/Zentrel.chm" --out dist "${sign[@]}"
(cd dist && sha256sum -- *.msi *.zip >SHA256SUMS)
echo "package: dist/ holds $(cd dist && echo *)"
