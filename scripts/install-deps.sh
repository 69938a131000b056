#!/usr/bin/env bash
# Installs every Debian package Narvelo needs to build, run and test.
# Idempotent: when everything is present it only checks and returns. With --fuzz it adds
# what scripts/fuzz.sh needs.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6opengl6-dev
  qt6-websockets-dev qt6-image-formats-plugins qt6-svg-dev libqt6svg6
  qtkeychain-qt6-dev qt6-translations-l10n
  libssl-dev libqrencode-dev zbar-tools
  libboost1.81-dev libboost-json1.81-dev libsqlite3-dev libpq-dev postgresql
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk adwaita-icon-theme xvfb xauth
  # The clipboard test talks to the X server directly.
  libxcb1-dev
  # The install check (scripts/check-install.sh), the Debian packages (cpack -G DEB reads
  # their dependencies with dpkg-shlibdeps) and the icon renderer (scripts/render-icons.sh).
  desktop-file-utils appstream systemd dpkg-dev librsvg2-bin
)
# scripts/fuzz.sh builds with clang and links libFuzzer.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

# One dpkg-query for the whole list keeps the "everything is there" case fast. Packages
# dpkg has never heard of are left out of its answer and so count as missing.
declare -A installed=()
while IFS=' ' read -r name state; do
  if [ "$state" = "installed" ]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
