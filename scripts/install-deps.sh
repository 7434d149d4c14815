#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  clang libclang-rt-14-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libsodium-dev libcrypt-dev
  libcurl4-openssl-dev libmsgpack-cxx-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcpp-httplib-dev libmicrohttpd-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth imagemagick x11-utils dbus-x11 python3
  gnome-keyring
  chromium
  webkit2gtk-driver xdotool
)
# Node.js 20 with npm comes with the machine; Debian's own is only a fallback.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -y -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, from the committed lock file.
if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi
if [ -f tests/e2e/package-lock.json ]; then
  if [ ! -d tests/e2e/node_modules ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
    (cd tests/e2e && npm ci --no-audit --no-fund)
  fi
fi
