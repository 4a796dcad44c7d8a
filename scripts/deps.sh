#!/usr/bin/env bash
# Install the Debian packages vesk needs to build and test, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libssl-dev libargon2-dev libpcre2-dev nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev libvips-dev libpugixml-dev
  libcairo2-dev libpango1.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # independent peers for the interoperability tests
  age argon2 python3 python3-argon2 python3-cryptography zsh groff-base
  # backups of the vault; the Debian package's build, check and install test
  restic dpkg-dev file lintian mmdebstrap
  # the report test reads the PDF's text and renders its first page
  poppler-utils
  # moves the clock for the staleness test of the legal data
  faketime
)

# Programs that may already come from elsewhere on the machine: install Debian's only when absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
command -v chromium >/dev/null 2>&1 || packages+=(chromium)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
