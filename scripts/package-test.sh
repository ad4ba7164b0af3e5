#!/usr/bin/env bash
# Builds the Debian package, installs it, runs the installed converter on a picture and checks
# the installed files. Run as root. The install goes into a throwaway root: a copy-on-write
# overlay of / in a private mount namespace, entered with chroot and dropped at the end, so
# the machine's packages and files are left as they were. Where overlays cannot be mounted it
# installs on the machine itself and removes the package again (and says so).
set -euo pipefail
cd "$(dirname "$0")/.."
SCRIPTS_DIR="$PWD/scripts"
BUILD_DIR=${BUILD_DIR:-build}
export DEBIAN_FRONTEND=noninteractive
if [ -z "${CORVANDEL_THROWAWAY_ROOT:-}" ]; then
  ( cd "$BUILD_DIR" && cpack -G DEB > /dev/null )
  scratch=$(mktemp -d /tmp/corvandel-root.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
  if unshare --mount --propagation private true 2>/dev/null; then
    echo "package test: installing into a throwaway root ($scratch), the machine is left as it was"
    # The overlay, /proc, /dev and /sys exist only in this namespace and vanish with it.
    unshare --mount --propagation private sh -c '
      set -e
      s=$1; repo=$2
      mount -t overlay overlay -o "lowerdir=/,upperdir=$s/upper,workdir=$s/work" "$s/root"
      for d in proc dev sys; do mount --rbind "/$d" "$s/root/$d"; done
      exec chroot "$s/root" env CORVANDEL_THROWAWAY_ROOT=1 BUILD_DIR="$3" /bin/bash "$repo/scripts/package-test.sh"
    ' sh "$scratch" "$(pwd)" "$BUILD_DIR"
    exit 0
  fi
  echo "package test: no private mount namespace here; installing on this machine and removing the package afterwards"
  rm -rf "$scratch"
  trap - EXIT
fi
deb=$(ls -t "$BUILD_DIR"/corvandel_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb -f "$deb" Depends
apt-get install -y -qq "$(realpath "$deb")" > /dev/null
trap 'apt-get purge -y -qq corvandel > /dev/null || true' EXIT
work=$(mktemp -d)
cd "$work"
/usr/bin/corvandel-convert --help > /dev/null
# A small picture of our own, written as a 24-bit BMP by hand.
/usr/bin/python3 - <<'PY'
import struct
w, h = 31, 17
row = (w * 3 + 3) & ~3
data = b""
for y in range(h):
    line = b"".join(bytes([(x * 8) % 256, (y * 15) % 256, 200]) for x in range(w))
    data += line + b"\0" * (row - w * 3)
header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open("in.bmp", "wb").write(header + info + data)
PY
/usr/bin/corvandel-convert --contrast 20 in.bmp out.jpg
test -s out.jpg
head -c 3 out.jpg | od -An -tx1 | grep -q "ff d8 ff"
test -f /usr/share/applications/corvandel.desktop
test -f /usr/share/corvandel/Corvandel-aide/index.html
test -f /usr/share/icons/hicolor/scalable/apps/corvandel.svg
test -f /usr/share/icons/hicolor/48x48/apps/corvandel.png
appstreamcli validate --no-net /usr/share/metainfo/example.corvandel.Corvandel.metainfo.xml > /dev/null
desktop-file-validate /usr/share/applications/corvandel.desktop
# File types, MIME package and thumbnailer, as the desktop sees them.
"$SCRIPTS_DIR/desktop-check.sh" /
echo "installed package converts: $(stat -c %s out.jpg) bytes"
cd / && rm -rf "$work"
