#!/usr/bin/env bash
# Signs Windows executables and installer packages in place with osslsigncode
# (Authenticode, SHA-256). The certificate and its key come from the
# environment, never from the repository:
#
#   ZENTREL_SIGN_CERT      the certificate (chain), PEM or DER file
#   ZENTREL_SIGN_KEY       its private key, PEM or DER file
#   ZENTREL_SIGN_PASS      the key's password, if it has one
#   ZENTREL_SIGN_TIMESTAMP an RFC 3161 time-stamp server, if one is reachable
#
#   sign.sh <file>...
set -euo pipefail
: "${ZENTREL_SIGN_CERT:?sign.sh: ZENTREL_SIGN_CERT names no certificate}"
: "${ZENTREL_SIGN_KEY:?sign.sh: ZENTREL_SIGN_KEY names no key}"
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }

options=(-certs "$ZENTREL_SIGN_CERT" -key "$ZENTREL_SIGN_KEY" -h sha256 -n Zentrel)
if [ -n "${ZENTREL_SIGN_PASS:-}" ]; then
  # From a private file, not the command line, which every user can read.
  secret=$(umask 077 && mktemp)
  trap 'rm -f "$secret"' EXIT
  printf '%s' "$ZENTREL_SIGN_PASS" >"$secret"
  options+=(-readpass "$secret")
fi
[ -n "${ZENTREL_SIGN_TIMESTAMP:-}" ] && options+=(-ts "$ZENTREL_SIGN_TIMESTAMP")
for file in "$@"; do
  signed=$file.signed
  rm -f "$signed"
  osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >/dev/null
  mv "$signed" "$file"
  echo "sign.sh: signed $file"
done
