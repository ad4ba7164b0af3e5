#!/usr/bin/env bash
# Checks an installed Corvandel's place in the desktop: the file types it opens by default,
# the MIME type it brings and its thumbnailer, which must run. Usage:
#   scripts/desktop-check.sh [ROOT]   (ROOT: where the package was installed, default /)
# Called by scripts/package-test.sh after installing the package.
set -euo pipefail
ROOT=${1:-/}
ROOT=${ROOT%/}
data="$ROOT/usr/share"
bin="$ROOT/usr/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

test -f "$data/mime/packages/corvandel.xml"
test -f "$data/thumbnailers/corvandel.thumbnailer"
test -x "$bin/corvandel-thumbnail"

if [ -n "$ROOT" ]; then
  # Not installed by dpkg: build the caches its maintainer scripts would have built.
  update-desktop-database -q "$data/applications"
  mkdir -p "$work/mime/packages"
  cp /usr/share/mime/packages/freedesktop.org.xml "$data/mime/packages/corvandel.xml" "$work/mime/packages/"
  update-mime-database "$work/mime" 2> /dev/null
  export XDG_DATA_DIRS="$data:$work:/usr/share"
fi
export XDG_CURRENT_DESKTOP=X-Generic XDG_DATA_HOME="$work/home" XDG_CONFIG_HOME="$work/config"

# The Paint Shop Pro type is known by its extension once the package is in.
mime_dirs="${XDG_DATA_DIRS:-/usr/share}"
grep -qs '^[0-9]*:image/x-psp:\*\.psp$' $(echo "$mime_dirs" | tr ':' '\n' | sed 's|$|/mime/globs2|')

for type in image/x-psp image/x-photo-cd image/wmf; do
  default=$(xdg-mime query default "$type")
  if [ "$default" != "corvandel.desktop" ]; then
    echo "xdg-mime query default $type: '$default', not corvandel.desktop" >&2
    exit 1
  fi
  echo "default for $type: $default"
done

# The thumbnailer's own command line, as a file manager runs it, on a small Targa of our own.
/usr/bin/python3 - "$work/in.tga" <<'PY'
import struct, sys
w, h = 300, 200
header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0)
pixels = b"".join(bytes([(x * 3) % 256, (y * 5) % 256, 90]) for y in range(h) for x in range(w))
open(sys.argv[1], "wb").write(header + pixels)
PY
exec_line=$(sed -n 's/^Exec=//p' "$data/thumbnailers/corvandel.thumbnailer")
read -r -a command <<< "$exec_line"
for i in "${!command[@]}"; do
  case "${command[$i]}" in
    %s) command[$i]=128 ;;
    %u) command[$i]="file://$work/in.tga" ;;
    %i) command[$i]="$work/in.tga" ;;
    %o) command[$i]="$work/out.png" ;;
  esac
done
PATH="$bin:$PATH" "${command[@]}"
/usr/bin/python3 - "$work/out.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
w, h = struct.unpack(">II", data[16:24])
assert (w, h) == (128, 85), (w, h)
print(f"thumbnailer: {w} x {h} PNG")
PY
# And a damaged file gives no preview.
head -c 40 "$work/in.tga" > "$work/bad.tga"
if PATH="$bin:$PATH" corvandel-thumbnail -s 128 "$work/bad.tga" "$work/bad.png" 2> /dev/null || [ -e "$work/bad.png" ]; then
  echo "the thumbnailer made a preview of a damaged file" >&2
  exit 1
fi
echo "desktop integration checked"
