#!/usr/bin/env bash
# Starts Corvandel under a virtual X server and saves a screenshot of the screen.
# Usage: scripts/screenshot.sh [output.png] [program] [program arguments...]
#   (defaults: screenshot.png, build/corvandel). SCREEN sets the virtual screen (1024x768x24);
#   a high-density screen is e.g. SCREEN=2048x1536x24 QT_SCALE_FACTOR=2.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-screenshot.png}
PROGRAM=${2:-${BUILD_DIR:-build}/corvandel}
shift $(( $# > 2 ? 2 : $# ))
SCREEN=${SCREEN:-1024x768x24}
WAIT=${WAIT:-3}

if [ ! -x "$PROGRAM" ]; then
  echo "no program at $PROGRAM (build it first, or pass its path)" >&2
  exit 1
fi

# A display number nobody uses.
DISPLAY_NUMBER=99
while [ -e "/tmp/.X${DISPLAY_NUMBER}-lock" ] || [ -e "/tmp/.X11-unix/X${DISPLAY_NUMBER}" ]; do
  DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done

Xvfb ":${DISPLAY_NUMBER}" -screen 0 "$SCREEN" -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=":${DISPLAY_NUMBER}"
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break || true
  [ -e "/tmp/.X11-unix/X${DISPLAY_NUMBER}" ] && break
  sleep 0.1
done

QT_QPA_PLATFORM=xcb "$PROGRAM" "$@" &
APP_PID=$!
sleep "$WAIT"
import -window root "$OUT"
echo "saved $OUT"
