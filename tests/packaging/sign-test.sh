#!/usr/bin/env bash
# Signing: packages a build with a throwaway code-signing certificate made on
# the spot, then checks with osslsigncode that the three programs (in the
# installer and in the zip) and the installer carry a valid signature by it,
# and that a changed byte breaks the signature.
#   sign-test.sh <make-packages.sh command...>
set -uo pipefail
command -v osslsigncode >/dev/null && command -v openssl >/dev/null || { echo "osslsigncode or openssl missing"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@" >"$tmp/check.out" 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; cat "$tmp/check.out"; failures=$((failures + 1)); fi
}

openssl req -x509 -newkey rsa:2048 -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
  -subj "/CN=Zentrel throwaway test signer" -addext extendedKeyUsage=codeSigning \
  -passout pass:throwaway 2>/dev/null || { echo "cannot make a certificate"; exit 1; }
ZENTREL_SIGN_CERT=$tmp/cert.pem ZENTREL_SIGN_KEY=$tmp/key.pem ZENTREL_SIGN_PASS=throwaway \
  bash "$@" --out "$tmp/out" --sign || { echo "packaging with --sign failed"; exit 1; }

msi=$(ls "$tmp"/out/*.msi)
zip=$(ls "$tmp"/out/*.zip)
(cd "$tmp" && unzip -q "$zip" -d zip && msiextract -C msi "$msi" >/dev/null)
verify() { osslsigncode verify -CAfile "$tmp/cert.pem" -in "$1"; }
check "installer signed" verify "$msi"
check "zentrel.exe in the installer signed" verify "$(find "$tmp/msi" -name zentrel.exe)"
check "zentrel.exe in the zip signed" verify "$(find "$tmp/zip" -name zentrel.exe)"
check "zentrel-diag.exe in the installer signed" verify "$(find "$tmp/msi" -name zentrel-diag.exe)"
check "zentrel-diag.exe in the zip signed" verify "$(find "$tmp/zip" -name zentrel-diag.exe)"
check "zentrel-log.exe in the installer signed" verify "$(find "$tmp/msi" -name zentrel-log.exe)"
check "zentrel-log.exe in the zip signed" verify "$(find "$tmp/zip" -name zentrel-log.exe)"
tampered=$tmp/tampered.exe
cp "$(find "$tmp/zip" -name zentrel.exe)" "$tampered"
printf 'X' | dd of="$tampered" bs=1 seek=5000 conv=notrunc status=none
check "a changed byte breaks the signature" bash -c "! osslsigncode verify -CAfile '$tmp/cert.pem' -in '$tampered'"
((failures == 0))
