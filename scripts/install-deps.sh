#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and only
# those that are missing, so a second run costs a dpkg query and nothing more.
# `install-deps.sh deb` adds what building and checking the .deb needs.
set -euo pipefail

packages=(g++ cmake make pkg-config qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev googletest
          libgtest-dev fonts-dejavu-core xvfb xauth xdotool help2man desktop-file-utils
          # the network service's tests: a browser, the schema, Prometheus, a
          # certificate, a network namespace
          chromium chromium-driver python3-selenium python3-jsonschema prometheus openssl iproute2 util-linux
          # the station policy's tests: ACL entries set as an administrator sets them
          acl
          # the database sink: libpq; its tests: a PostgreSQL server of their own
          libpq-dev postgresql)
if [ "${1:-}" = deb ]; then
  packages+=(dpkg-dev fakeroot file binutils lintian)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
