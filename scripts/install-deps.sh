#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Veskara need,
# only those that are missing. Runs apt-get directly as root, else through sudo.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libgl-dev libqt6svg6
  php-cgi php-cli php-fpm php-xdebug media-types nlohmann-json3-dev libssl-dev
  curl openssl xvfb xauth openbox iproute2
  desktop-file-utils appstream groff-base x11-utils xdotool dpkg-dev lintian
  clang libclang-rt-14-dev clang-format
)
if [ "$#" -gt 0 ]; then
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
