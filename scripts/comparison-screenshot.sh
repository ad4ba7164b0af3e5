#!/usr/bin/env bash
# Grabs the comparison window at 400 % on a JPEG of quality 10 under Xvfb, to look at the
# blocks. Usage: scripts/comparison-screenshot.sh [out.png] [picture]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-comparaison.png}
cmake --build "$BUILD_DIR" --target readme_screenshot > /dev/null
xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD_DIR/readme_screenshot" --comparaison "$OUT" ${2:+"$2"}
echo "saved $OUT"
