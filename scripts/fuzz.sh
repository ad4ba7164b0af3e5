#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/<name>_fuzz.cpp -> fuzz_<name>) with clang, ASan and
# UBSan into build-fuzz/ and runs each for SECONDS seconds (default 60).
#
#   scripts/fuzz.sh [SECONDS] [NAME...]      e.g. scripts/fuzz.sh 300 bmp gif
#
# A target with a dictionary (fuzz/<name>.dict, else that of the extension it reads: the WMF
# and EMF record types, JPEG XL's box types) is run with it.
# Seeds are made afresh in build-fuzz/fuzz-seeds/<name>/: small pictures written by
# ImageMagick when it is installed, plus the shared sample files (../shared/corpus, or
# $CORVANDEL_CORPUS) when they are there. What the fuzzer learns is kept in
# build-fuzz/fuzz-corpus/<name>/ and its findings in build-fuzz/fuzz-findings/<name>/.
# Exits with status 1 when any target reported a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECS=${1:-60}
[ $# -gt 0 ] && shift
BUILD=${BUILD_DIR:-$ROOT/build-fuzz}
CORPUS=${CORVANDEL_CORPUS:-$ROOT/../shared/corpus}
MAX_SEED_BYTES=${MAX_SEED_BYTES:-262144}

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    n=$(basename "$f" .cpp)
    names+=("${n%_fuzz}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz/*_fuzz.cpp targets" >&2
  exit 2
fi

mkdir -p "$BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCORVANDEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log" >&2; exit 2; }
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$BUILD" --parallel ${CMAKE_BUILD_PARALLEL_LEVEL:-} --target "${targets[@]}"

# The sample folder of each target: its own name, or the file extension it reads.
extension_of() {
  case $1 in
    jpeg) echo jpg ;;
    tiff) echo tif ;;
    heif) echo heic ;;
    jxlboxes) echo jxl ;;
    *) echo "$1" ;;
  esac
}

# Small pictures in the variants each reader must handle, from ImageMagick's built-in
# 70 x 46 "rose:" picture. A variant this ImageMagick cannot write is simply left out.
make_seeds() {
  local ext=$1 d=$2
  command -v convert >/dev/null 2>&1 || return 0
  local im=(convert rose: -resize 24x16!)
  w() { "${im[@]}" "$@" 2>/dev/null || true; }
  case $ext in
    bmp)
      w -type TrueColor "BMP3:$d/rgb24.bmp"
      w -colors 16 -type Palette "BMP3:$d/pal4.bmp"
      w -colors 200 -type Palette "BMP3:$d/pal8.bmp"
      w -colors 200 -type Palette -compress RLE "BMP3:$d/rle8.bmp"
      w -colors 12 -type Palette -compress RLE "BMP3:$d/rle4.bmp"
      w -type Bilevel "BMP3:$d/mono.bmp"
      w -type TrueColor "BMP2:$d/os2.bmp"
      w -alpha set -channel A -evaluate set 50% "BMP:$d/rgba32.bmp"
      w -define bmp:subtype=RGB565 "BMP:$d/rgb565.bmp"
      ;;
    gif)
      w "GIF:$d/plain.gif"
      w -interlace GIF "GIF:$d/interlaced.gif"
      w -fuzz 20% -transparent "rgb(150,40,40)" "GIF:$d/transparent.gif"
      w -type Bilevel "GIF:$d/mono.gif"
      convert -size 24x16 xc:red \( rose: -resize 8x8 -repage +4+4 \) -loop 0 "GIF:$d/frames.gif" 2>/dev/null || true
      ;;
    jpg)
      w -quality 75 "JPEG:$d/baseline.jpg"
      w -interlace JPEG "JPEG:$d/progressive.jpg"
      w -colorspace Gray "JPEG:$d/gray.jpg"
      w -colorspace CMYK "JPEG:$d/cmyk.jpg"
      w -sampling-factor 2x1 "JPEG:$d/422.jpg"
      w -orient RightTop "JPEG:$d/orient6.jpg"
      ;;
    png)
      w "PNG24:$d/rgb.png"
      w "PNG48:$d/rgb16.png"
      w -colors 16 "PNG8:$d/pal.png"
      w -colorspace Gray "PNG:$d/gray.png"
      w -alpha set -channel A -evaluate set 50% "PNG32:$d/rgba.png"
      w -interlace PNG "PNG:$d/interlaced.png"
      ;;
    tif)
      for c in None LZW Zip JPEG RLE; do w -compress "$c" "TIFF:$d/rgb-$c.tif"; done
      w -define tiff:tile-geometry=16x16 -compress LZW "TIFF:$d/tiled.tif"
      w -define tiff:rows-per-strip=4 "TIFF:$d/strips.tif"
      w -depth 16 "TIFF:$d/rgb16.tif"
      w -colors 16 -type Palette "TIFF:$d/palette.tif"
      w -colorspace Gray "TIFF:$d/gray.tif"
      w -type Bilevel -compress Group4 "TIFF:$d/g4.tif"
      w -colorspace CMYK "TIFF:$d/cmyk.tif"
      w -alpha set -channel A -evaluate set 50% "TIFF:$d/rgba.tif"
      w -orient RightTop "TIFF:$d/orient6.tif"
      ;;
    tga)
      w "TGA:$d/rgb.tga"
      w -compress RLE "TGA:$d/rle.tga"
      w -colors 16 -type Palette "TGA:$d/pal.tga"
      ;;
    pcx)
      w "PCX:$d/rgb.pcx"
      w -colors 16 -type Palette "PCX:$d/pal.pcx"
      ;;
    psd)
      w "PSD:$d/rgb.psd"
      w -alpha set "PSD:$d/rgba.psd"
      ;;
    jxl)
      # A bare codestream from cjxl, and the same one in each container form the reader
      # walks: 32-bit box sizes, 64-bit ones, size 0 (to the end), three jxlp parts.
      command -v cjxl >/dev/null 2>&1 || return 0
      w "PNG24:$d/in.png"
      cjxl "$d/in.png" "$d/bare.jxl" -d 0 -e 1 --quiet 2>/dev/null || { rm -f "$d/in.png"; return 0; }
      rm -f "$d/in.png"
      local cs=$d/bare.jxl n third
      n=$(stat -c %s "$cs")
      third=$((n / 3))
      be32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
      head_boxes() { printf '\x00\x00\x00\x0cJXL \x0d\x0a\x87\x0a\x00\x00\x00\x14ftypjxl \x00\x00\x00\x00jxl '; }
      { head_boxes; printf "$(be32 $((n + 8)))jxlc"; cat "$cs"; } >"$d/box32.jxl"
      { head_boxes; printf "\x00\x00\x00\x01jxlc\x00\x00\x00\x00$(be32 $((n + 16)))"; cat "$cs"; } >"$d/box64.jxl"
      { head_boxes; printf '\x00\x00\x00\x00jxlc'; cat "$cs"; } >"$d/box0.jxl"
      { head_boxes
        printf "$(be32 $((third + 12)))jxlp\x00\x00\x00\x00"; head -c "$third" "$cs"
        printf "\x00\x00\x00\x01jxlp\x00\x00\x00\x00$(be32 $((third + 20)))\x00\x00\x00\x01"; tail -c +$((third + 1)) "$cs" | head -c "$third"
        printf "$(be32 $((n - 2 * third + 12)))jxlp\x80\x00\x00\x02"; tail -c +$((2 * third + 1)) "$cs"
      } >"$d/parts.jxl"
      ;;
  esac
}

# The fuzz targets never shut their application object down, so fontconfig's one-time
# allocations would read as leaks; only those frames are suppressed (scripts/lsan.supp).
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# One target: seeds, run, and a summary line in $BUILD/fuzz-$n.summary.
run_one() {
  local n=$1
  local ext seeds work findings before log rc execs new status
  ext=$(extension_of "$n")
  seeds="$BUILD/fuzz-seeds/$n" work="$BUILD/fuzz-corpus/$n" findings="$BUILD/fuzz-findings/$n"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$work" "$findings"
  make_seeds "$ext" "$seeds"
  local dirs=("$CORPUS/$ext" "$CORPUS/bad/$ext")
  # Raw files sit in one folder when whole and in one folder per maker when broken.
  if [ "$ext" = raw ]; then
    for d in arw cr2 cr3 crw dng iiq mrw nef orf raf rw2 x3f; do dirs+=("$CORPUS/bad/$d"); done
  fi
  for dir in "${dirs[@]}"; do
    [ -d "$dir" ] || continue
    find "$dir" -maxdepth 1 -type f ! -name '*.ref.png' -size -"$((MAX_SEED_BYTES / 1024))"k \
      -exec cp -t "$seeds" {} +
  done
  before=$(find "$findings" -type f | wc -l)
  log="$BUILD/fuzz-$n.log"
  echo "== fuzz_$n: ${SECS}s, $(find "$seeds" -type f | wc -l) seeds, log in $log"
  set +e
  local dict=()
  if [ -f "fuzz/$n.dict" ]; then
    dict=(-dict="$ROOT/fuzz/$n.dict")
  elif [ -f "fuzz/$ext.dict" ]; then
    dict=(-dict="$ROOT/fuzz/$ext.dict")
  fi
  # The child decoders stop themselves after 10 s, a refusal the program handles; only a unit
  # slower than that by far is worth reporting (and one past 30 s is a timeout finding).
  "$BUILD/fuzz/fuzz_$n" -max_total_time="$SECS" -rss_limit_mb=2048 -timeout=30 -report_slow_units=25 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$findings/" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  new=$(($(find "$findings" -type f | wc -l) - before))
  status="ok"
  [ "$rc" -ne 0 ] && status="stopped (exit $rc): $(grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY|ERROR:)' "$log" || true)"
  printf '%-14s %12s executions  %3d findings  %s\n' "fuzz_$n" "${execs:-?}" "$new" "$status" >"$BUILD/fuzz-$n.summary"
}

# FUZZ_PARALLEL=1 runs the targets side by side instead of one after the other.
for n in "${names[@]}"; do
  if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    run_one "$n" &
  else
    run_one "$n"
  fi
done
wait

echo
echo "Target         executions           findings"
found_any=0
for n in "${names[@]}"; do
  cat "$BUILD/fuzz-$n.summary"
  grep -q ' 0 findings' "$BUILD/fuzz-$n.summary" || found_any=1
done
exit $found_any
