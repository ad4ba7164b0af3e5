#!/usr/bin/env bash
# Installs every Debian package Corvandel needs to build, run and test.
# Idempotent; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git dpkg-dev file appstream desktop-file-utils xdg-utils shared-mime-info libgdk-pixbuf2.0-bin
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  qt6-translations-l10n qt6-l10n-tools libqt6svg6 qt6-qpa-plugins
  libgl-dev libxkbcommon-dev libxcb1-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs zlib1g-dev libpng-dev libtiff-dev
  libheif-dev libwebp-dev libjxl-dev libraw-dev liblcms2-dev
  libheif-examples libavif-bin webp libjxl-tools libraw-bin liblcms2-utils
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  clang libclang-rt-14-dev
  fonts-liberation fonts-dejavu-core adwaita-icon-theme
  xvfb xauth imagemagick libgs-common python3-pil netpbm openbox x11-utils
  graphicsmagick libvips-tools gimp gifsicle optipng pngcrush libtiff-tools
  cups cups-client cups-bsd printer-driver-cups-pdf poppler-utils
  parallel openssh-client openssh-server
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
