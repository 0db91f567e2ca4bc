#!/usr/bin/env bash
# Reads sound files made by other programs (scripts/sound_files.sh) through
# the toolkit's readers on each road (bench/sound_read.cpp: the parameter
# read, the whole load, the load in the file's own pixel format, the loads
# asked for a largest side of 800 and 200, each further page or frame, the
# load through the file's held handle) and compares what each decoded with
# ImageMagick's decode of the same file, pixel for pixel. Takes minutes;
# scripts/test.sh does not run it.
#
#   scripts/sound.sh [-o output folder] [--big] [folder of files]
#
# Without a folder the files are made first into <output>/files. The
# summary (<output>/summary.txt) gives per format the files, the roads read,
# the largest difference of each road from the reference and every file
# where a road refused, differed or answered otherwise than the whole load.
# Exact roads: the whole loads (16-bit samples compared at their top byte,
# as the 8-bit picture keeps them; native loads at 16 bits), pages and
# frames, the held handle, a reduced load that kept the picture's size. A
# load that made the picture smaller is compared with the reference
# reduced to the same size (a root mean square, in levels of 255); lossy
# references are not exact where the reader's decoder and the reference's
# differ (JPEG through other libraries is not expected here: both use
# libjpeg-turbo).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=/tmp/velmo-sound big=""
while [ $# -gt 0 ]; do
  case $1 in
    -o) out=$2; shift 2 ;;
    --big) big=--big; shift ;;
    *) break ;;
  esac
done
mkdir -p "$out"
files=${1:-$out/files}
[ $# -gt 0 ] || bash "$top/scripts/sound_files.sh" "$files" $big >/dev/null
files=$(readlink -f "$files")

bash "$top/scripts/build.sh" --target sound_read >/dev/null
source "$top/scripts/wine-env.sh"
exe=$(find "$VELMO_BUILD_DIR/bench" -name sound_read.exe | head -n 1)
export WINEPREFIX="$VELMO_BUILD_DIR/wineprefix-sound"
trap velmo_end_session EXIT
velmo_start_session

rm -rf "$out/decoded"
mkdir -p "$out/decoded"
find "$files" -type f | sort > "$out/list.txt"
awk '{ gsub("/", "\\"); print "Z:" $0 }' "$out/list.txt" > "$out/list-wine.txt"
decoded=$out/decoded
wine "$exe" "Z:${out//\//\\}\\list-wine.txt" "Z:${decoded//\//\\}" > "$out/answers.txt" 2>/dev/null

python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" "$top/scripts/sound_compare.py" "$out"
