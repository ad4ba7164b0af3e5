#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, runs the installed converter on a
# picture and removes the package again. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
SCRIPTS_DIR="$PWD/scripts"
BUILD_DIR=${BUILD_DIR:-build}
export DEBIAN_FRONTEND=noninteractive
( cd "$BUILD_DIR" && cpack -G DEB > /dev/null )
deb=$(ls -t "$BUILD_DIR"/corvandel_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb -f "$deb" Depends
apt-get install -y -qq "$(realpath "$deb")" > /dev/null
trap 'apt-get remove -y -qq corvandel > /dev/null || true' EXIT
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
