#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the suite, the same suite under
# AddressSanitizer/LeakSanitizer/UndefinedBehaviorSanitizer, a short run of every fuzz
# target, and (as root) a real print job through CUPS and the Debian package's install test.
# It leaves the machine as it found it: the print job runs on a CUPS server of its own
# (scripts/private-cups.sh) and the package is installed into a throwaway root; only the
# build*/ folders stay.
#   FUZZ_SECONDS=N   seconds per fuzz target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
export QT_QPA_PLATFORM=offscreen

root=0
[ "$(id -u)" -eq 0 ] && root=1

echo "== test suite"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600

echo "== sanitizers"
./scripts/sanitize.sh

echo "== fuzzing"
./scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

if [ "$root" = 1 ]; then
  echo "== Debian package"
  BUILD_DIR=build ./scripts/package-test.sh
fi
echo "== all tests passed"
