#!/usr/bin/env bash
# Packs a program folder into a signed client package for ZelkUpdate:
#
#   tools/update/make-package.sh PROGRAM_FOLDER VERSION PRIVATE_KEY OUT
#
# PROGRAM_FOLDER is the folder to install (its "Zelk Files", the user's
# settings and data, is left out; the updater carries the installed one over),
# or an already packed payload (.tar.gz). VERSION is the client's version text
# (v5.0.0.2). PRIVATE_KEY is the Ed25519 update key (PEM); the updater checks
# with its public half, which it reads from [Update] PublicKey of
# "Zelk Files/ZelkConfig.ini" (base 64 of the DER form:
# openssl pkey -in KEY -pubout -outform DER | base64 -w0).
#
# OUT is a tar container of "manifest" (version, SHA-256 and size of the
# payload), "manifest.sig" (its signature) and "payload.tar.gz".
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 PROGRAM_FOLDER|PAYLOAD.tar.gz VERSION PRIVATE_KEY OUT" >&2
  exit 2
fi
source=$1 version=$2 key=$3 out=$4
if ! [[ $version =~ ^v[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "$0: the version must look like v5.0.0.2" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -d "$source" ]; then
  tar -C "$source" --exclude='./Zelk Files' --numeric-owner -czf "$work/payload.tar.gz" .
else
  cp "$source" "$work/payload.tar.gz"
fi
sha=$(sha256sum "$work/payload.tar.gz" | cut -d' ' -f1)
size=$(stat -c %s "$work/payload.tar.gz")
printf '{"version": "%s", "sha256": "%s", "size": %s}\n' "$version" "$sha" "$size" > "$work/manifest"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/manifest" -out "$work/manifest.sig"
tar -C "$work" --format=ustar --numeric-owner -cf "$out" manifest manifest.sig payload.tar.gz
