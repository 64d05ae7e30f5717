#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the client,
# the data-source library, the updater and the stand-in server.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libzeroc-ice-dev zeroc-ice-compilers zeroc-ice-slice zeroc-glacier2 zeroc-icegrid
  libsqlcipher-dev sqlcipher
  libprotobuf-dev protobuf-compiler
  libgoogle-glog-dev libgflags-dev
  libjsoncpp-dev libtinyxml-dev
  libssl-dev openssl
  libarchive-dev
  libopencore-amrnb-dev libopencore-amrnb0
  qt6-base-dev qt6-base-dev-tools libgl-dev libfontconfig-dev
  qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  qt6-multimedia-dev
  libqt6svg6 qt6-translations-l10n
  fonts-wqy-microhei fonts-noto-color-emoji
  xvfb xauth
  dbus-daemon xdg-utils
  libx11-dev trayer
  unicode-data bzip2
  libbenchmark-dev
  libcurl4-openssl-dev libcpp-httplib-dev libpng-dev
  lighttpd lighttpd-mod-webdav lighttpd-modules-lua
  libqrencode-dev libpng-dev libzbar-dev nettle-dev
  jq python3
)

# Only what is not installed yet goes to apt: a machine that has everything
# costs one package query, not a package list update.
mapfile -t INSTALLED < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$1 == "ii" { print $2 }')
MISSING=()
for package in "${PACKAGES[@]}"; do
  if ! printf '%s\n' "${INSTALLED[@]}" | grep -qxF "$package"; then
    MISSING+=("$package")
  fi
done
if [ ${#MISSING[@]} -eq 0 ]; then
  exit 0
fi
if [ -z "${ZELK_SKIP_APT_UPDATE:-}" ]; then
  $SUDO apt-get update -qq
fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${MISSING[@]}"
