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
  libwebp-dev libjxl-dev libraw-dev liblcms2-dev
  libavif-bin webp libjxl-tools libraw-bin liblcms2-utils
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  clang libclang-rt-14-dev
  fonts-liberation fonts-dejavu-core adwaita-icon-theme
  xvfb xauth imagemagick libgs-common python3-pil netpbm openbox x11-utils
  graphicsmagick libvips-tools gimp gifsicle optipng pngcrush libtiff-tools
  cups cups-client cups-bsd printer-driver-cups-pdf poppler-utils
  parallel openssh-client openssh-server
)

# libheif comes from bookworm-backports: Debian 12's 1.15 reads neither JPEG-coded nor
# uncompressed HEIF, mirrors 8-bit pictures only and misses newer boxes. The decoder
# plugins are the ones the reader needs (HEVC, AV1, JPEG); the encoder plugins are those
# the tests' heif-enc uses (HEVC through x265, AV1 through aom).
HEIF_PACKAGES=(
  libheif1 libheif-dev libheif-examples
  libheif-plugin-libde265 libheif-plugin-dav1d libheif-plugin-jpegdec
  libheif-plugin-x265 libheif-plugin-aomenc
)
HEIF_MIN_VERSION=1.19

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

heif_missing=()
for p in "${HEIF_PACKAGES[@]}"; do
  if ! installed "$p" || dpkg --compare-versions "$(dpkg-query -W -f='${Version}' "$p")" lt "$HEIF_MIN_VERSION"; then
    heif_missing+=("$p")
  fi
done

updated=""
if [ ${#heif_missing[@]} -gt 0 ]; then
  # The backports suite, unless some source already names it; its default priority keeps
  # everything else on bookworm.
  if ! grep -rqs --include='*.list' --include='*.sources' -E '(^|[[:space:]])bookworm-backports([[:space:]]|$)' \
      /etc/apt/sources.list /etc/apt/sources.list.d/; then
    $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  $SUDO apt-get update -qq
  updated=yes
  $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "${HEIF_PACKAGES[@]}"
fi

if [ ${#missing[@]} -gt 0 ]; then
  [ -n "$updated" ] || $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
