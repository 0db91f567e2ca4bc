#!/usr/bin/env bash
# Makes a varied set of sound image files with other programs (ImageMagick,
# netpbm, libtiff's tiffcp, OpenJPEG's opj_compress, libjpeg's cjpeg,
# gifsicle), one folder per format, for scripts/sound.sh to read through the
# toolkit's readers and compare with a reference decoder.
#
#   scripts/sound_files.sh <output folder> [--big]
#
# --big adds a few files past 256 MB (read by the album build through their
# held handle). Nothing here is checked in.
set -euo pipefail
out=$1
big=${2:-}
mkdir -p "$out"
cd "$out"
rm -rf -- */
mkdir -p png gif jpeg tiff bmp pxm wbmp psd j2k tga pcx
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT

# Sources: a colour picture with an alpha ramp, at an even, an odd and a
# one-pixel size.
picture() {  # <w> <h> <file> [depth]
  convert -size "$1x$2" gradient:'#ff2000'-'#1040ff' \
    \( -size "$1x$2" plasma:fractal -seed 7 \) -compose blend -define compose:args=50 -composite \
    -fill '#20c040' -draw "circle $(($1 / 2)),$(($2 / 2)) $(($1 / 2)),$(($2 / 5))" \
    \( -size "$1x$2" gradient:white-'#00000040' -rotate 90 -resize "$1x$2!" \) -alpha off -compose copy_opacity \
    -composite -depth "${4:-8}" "$3"
}
picture 64 48 "$src/even.png"
picture 37 23 "$src/odd.png"
# 16-bit sources whose low bytes differ from their high bytes (a swapped
# byte order shows).
picture 64 48 "$src/even16.png" 16
picture 37 23 "$src/odd16.png" 16
convert -size 1x1 xc:'#7f3f1f' -fx 'u+0.0013' -depth 16 "$src/one16.png"
convert -size 1x1 xc:'#7f3f1f' -depth 8 "$src/one.png"
convert -size 300x1000 gradient:'#102030'-'#f0e0d0' -depth 8 "$src/tall.png"  # larger than the reduced loads' sides
sizes=(even odd one)
src_for() { [ "$1" = 16 ] && echo "$i16" || echo "$i"; }

# PNG: every colour type and bit depth, tRNS, interlaced.
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  for d in 1 2 4 8 16; do
    convert "$(src_for $d)" -alpha off -colorspace gray -normalize -depth $d -define png:bit-depth=$d -define png:color-type=0 png/gray$d-$s.png
    convert "$(src_for $d)" -alpha off -colorspace gray -normalize -depth $d -define png:bit-depth=$d -define png:color-type=0 -interlace PNG png/gray$d-i-$s.png
  done
  for d in 1 2 4 8; do  # netpbm writes the smallest palette depth that holds the colours
    convert "$i" -alpha off -colors $((d == 8 ? 200 : (1 << d))) -depth 8 ppm:- | pnmtopng > png/pal$d-$s.png
  done
  convert "$i" -alpha off -colors 50 -define png:color-type=3 -interlace PNG png/pal8-i-$s.png
  convert "$i" -channel A -threshold 50% +channel -colors 60 PNG8:png/pal8trns-$s.png
  for d in 8 16; do
    convert "$(src_for $d)" -alpha off -depth $d PNG$((d * 3)):png/rgb$d-$s.png
    convert "$(src_for $d)" -depth $d PNG$((d * 4)):png/rgba$d-$s.png
    convert "$(src_for $d)" -depth $d -interlace PNG PNG$((d * 4)):png/rgba$d-i-$s.png
    convert "$(src_for $d)" -colorspace gray -depth $d -define png:color-type=4 -define png:bit-depth=$d png/graya$d-$s.png
  done
  convert "$i" -alpha off -depth 8 -transparent '#20c040' -define png:color-type=2 png/rgbtrns-$s.png
done
convert "$src/even.png" -alpha off ppm:- | pnmtopng -interlace > png/netpbm-i-even.png
# Transparency that ImageMagick does not write: a palette with graded
# alpha, grey and RGB colour keys (Pillow).
for s in "${sizes[@]}"; do
  /usr/bin/python3 - "$src/$s.png" "$s" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGBA")
s = sys.argv[2]
im.quantize(60, method=Image.Quantize.FASTOCTREE).save("png/pal-alpha-%s.png" % s)
g = im.convert("L")
g.save("png/gray-key-%s.png" % s, transparency=g.getpixel((0, 0)))
rgb = im.convert("RGB")
rgb.save("png/rgb-key-%s.png" % s, transparency=rgb.getpixel((0, 0)))
PY
done
convert "$src/tall.png" png/tall.png
convert "$src/tall.png" -interlace PNG png/tall-i.png
convert "$src/tall.png" -depth 16 -evaluate add 0.3% png/tall16.png
convert "$src/tall.png" -colors 100 png/tall-pal.png

# GIF: palettes of a few sizes, interlaced, transparent, several frames.
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  convert "$i" -alpha off -colors 2 gif/c2-$s.gif
  convert "$i" -alpha off -colors 16 gif/c16-$s.gif
  convert "$i" -alpha off -colors 256 -interlace GIF gif/c256-i-$s.gif
  convert "$i" -channel A -threshold 50% +channel -colors 64 gif/trns-$s.gif
done
convert -delay 10 -size 40x30 xc:red \( -size 20x10 xc:blue -repage +5+7 \) \( -size 40x30 gradient:yellow-green \) \
  -loop 0 gif/frames3.gif
convert -delay 10 "$src/even.png" -alpha off \( "$src/odd.png" -alpha off -repage +3+4 \) -dispose previous gif/frames-dispose.gif
gifsicle -O2 --colors 32 gif/frames3.gif > gif/frames3-opt.gif
convert "$src/tall.png" -colors 200 gif/tall.gif
convert "$src/tall.png" -colors 200 -interlace GIF gif/tall-i.gif

# JPEG: baseline and progressive, subsamplings, grey, CMYK, restart markers.
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  convert "$i" -alpha off -quality 90 -sampling-factor 2x2 jpeg/base420-$s.jpg
  convert "$i" -alpha off -quality 90 -sampling-factor 1x1 jpeg/base444-$s.jpg
  convert "$i" -alpha off -quality 90 -sampling-factor 2x1 jpeg/base422-$s.jpg
  convert "$i" -alpha off -quality 85 -interlace JPEG jpeg/prog-$s.jpg
  convert "$i" -alpha off -colorspace gray -quality 90 jpeg/gray-$s.jpg
  convert "$i" -alpha off -colorspace cmyk -quality 90 jpeg/cmyk-$s.jpg
  convert "$i" -alpha off ppm:- | cjpeg -restart 1 -quality 80 > jpeg/restart-$s.jpg
  convert "$i" -alpha off ppm:- | cjpeg -progressive -optimize -quality 95 > jpeg/cjprog-$s.jpg
  convert "$i" -alpha off ppm:- | cjpeg -arithmetic -quality 95 > jpeg/arith-$s.jpg
done
convert "$src/tall.png" -quality 90 jpeg/tall.jpg
convert "$src/tall.png" -quality 90 -interlace JPEG jpeg/tall-prog.jpg

# TIFF: depths, colour models, compressions, strips, tiles, planes, pages.
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  for c in none lzw zip rle; do
    convert "$i" -alpha off -type TrueColor -compress $c tiff/rgb-$c-$s.tif
    convert "$i" -compress $c tiff/rgba-$c-$s.tif
    convert "$i" -alpha off -colorspace gray -compress $c tiff/gray8-$c-$s.tif
    convert "$i" -alpha off -monochrome -depth 1 -compress $c tiff/bw-$c-$s.tif
  done
  for d in 2 4 16; do
    convert "$(src_for $d)" -alpha off -colorspace gray -normalize -depth $d tiff/gray$d-$s.tif
  done
  convert "$i16" -alpha off -depth 16 -compress zip tiff/rgb16-zip-$s.tif
  convert "$i16" -alpha off -depth 16 -endian MSB tiff/rgb16-msb-$s.tif
  convert "$i16" -alpha off -colorspace gray -depth 16 -endian MSB tiff/gray16-msb-$s.tif
  convert "$i" -alpha off -colors 16 -type palette tiff/pal4-$s.tif
  convert "$i" -alpha off -colors 200 -type palette tiff/pal8-$s.tif
  convert "$i" -alpha off -colorspace cmyk tiff/cmyk-$s.tif
  convert "$i" -alpha off -colorspace cmyk -compress lzw tiff/cmyk-lzw-$s.tif
  convert "$i16" -alpha off -colorspace cmyk -depth 16 tiff/cmyk16-$s.tif
  convert "$i" -alpha off -type TrueColor -compress lzw -define tiff:predictor=2 tiff/rgb-lzw-pred-$s.tif
  convert "$i" -alpha off -type TrueColor -compress zip -define tiff:predictor=2 tiff/rgb-zip-pred-$s.tif
  convert "$i" -alpha off -compress jpeg -quality 90 tiff/rgb-jpeg-$s.tif
  convert "$i" -alpha off -colorspace gray -compress jpeg -quality 90 tiff/gray-jpeg-$s.tif
  convert "$i" -alpha off -define tiff:rows-per-strip=5 tiff/rgb-strips5-$s.tif
  convert "$i" -alpha off -compress lzw -define tiff:rows-per-strip=3 tiff/rgb-lzw-strips3-$s.tif
  convert "$i" -alpha off -interlace plane tiff/rgb-planar-$s.tif
  convert "$i" -alpha off -interlace plane -compress lzw tiff/rgb-planar-lzw-$s.tif
  convert "$i" -alpha off -define quantum:polarity=min-is-white -colorspace gray tiff/gray8-miniswhite-$s.tif
  convert "$i" -alpha off -monochrome -compress group4 tiff/bw-g4-$s.tif
  convert "$i" -alpha off -monochrome -compress fax tiff/bw-g3-$s.tif
  tiffcp -c none -t -w 16 -l 16 tiff/rgb-none-$s.tif tiff/rgb-tiles16-$s.tif
  tiffcp -c lzw -t -w 16 -l 16 tiff/gray8-none-$s.tif tiff/gray8-lzw-tiles16-$s.tif
  tiffcp -c zip -t -w 32 -l 16 tiff/bw-none-$s.tif tiff/bw-zip-tiles-$s.tif
  tiffcp -c packbits -t -w 16 -l 16 tiff/gray16-$s.tif tiff/gray16-pb-tiles-$s.tif
  tiffcp -c lzw -r 7 tiff/rgb-none-$s.tif tiff/rgb-tiffcp-lzw7-$s.tif
  convert "$i16" -alpha off -depth 16 -compress lzw -define tiff:predictor=2 tiff/rgb16-lzw-pred-$s.tif
  convert "$i16" -alpha off -depth 16 -compress zip -define tiff:predictor=2 -endian MSB tiff/rgb16-zip-pred-msb-$s.tif
  convert "$i16" -depth 16 tiff/rgba16-$s.tif
  convert "$i" -colorspace gray -type GrayscaleAlpha tiff/graya8-$s.tif
  convert "$i" -define tiff:alpha=associated tiff/rgba-assoc-$s.tif
  convert "$i" -interlace plane tiff/rgba-planar-$s.tif
  convert "$i" -alpha off -monochrome -depth 1 -define quantum:polarity=min-is-white tiff/bw-miniswhite-$s.tif
  tiffcp -f lsb2msb -c none tiff/bw-none-$s.tif tiff/bw-lsb-$s.tif
  tiffcp -f lsb2msb -c g4 tiff/bw-none-$s.tif tiff/bw-g4-lsb-$s.tif
  tiffcp -c jpeg -t -w 16 -l 16 tiff/rgb-none-$s.tif tiff/rgb-jpeg-tiles-$s.tif
  tiffcp -c none -t -w 16 -l 16 tiff/rgb16-zip-$s.tif tiff/rgb16-tiles-$s.tif
done
convert "$src/even.png" "$src/odd.png" -alpha off tiff/pages2.tif
convert "$src/even.png" -alpha off \( "$src/odd.png" -alpha off -colorspace gray \) \( "$src/one.png" \) -compress lzw tiff/pages3-mixed.tif
convert "$src/tall.png" -compress lzw tiff/tall.tif
tiffcp -c zip -t -w 64 -l 64 tiff/tall.tif tiff/tall-tiles.tif
convert "$src/tall.png" -compress jpeg -quality 90 tiff/tall-jpeg.tif
convert "$src/tall.png" -depth 16 -evaluate add 0.3% -compress lzw tiff/tall16.tif
convert "$src/tall.png" -colorspace gray -define tiff:rows-per-strip=7 tiff/tall-gray-strips7.tif

# BMP: 1/4/8/16/24/32 bits, RLE8, OS/2 headers.
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  convert "$i" -alpha off -monochrome BMP3:bmp/bw-$s.bmp
  convert "$i" -alpha off -colors 16 BMP3:bmp/pal4-$s.bmp
  convert "$i" -alpha off -colors 200 -type palette BMP3:bmp/pal8-$s.bmp
  convert "$i" -alpha off -colors 200 -compress RLE BMP3:bmp/rle8-$s.bmp
  convert "$i" -alpha off BMP3:bmp/rgb24-$s.bmp
  convert "$i" -alpha off BMP2:bmp/core24-$s.bmp
  convert "$i" BMP:bmp/rgba32-$s.bmp
  convert "$i" -alpha off -define bmp:subtype=RGB565 BMP:bmp/rgb565-$s.bmp
  convert "$i" -alpha off -define bmp:subtype=RGB555 BMP:bmp/rgb555-$s.bmp
  convert "$i" -alpha off ppm:- | ppmtobmp -bpp 24 > bmp/netpbm24-$s.bmp 2>/dev/null
  convert "$i" -alpha off -colors 2 -type palette BMP3:bmp/pal1-$s.bmp
  convert "$i" -alpha off -type TrueColor BMP:bmp/v5-24-$s.bmp
done
convert "$src/tall.png" -alpha off BMP3:bmp/tall.bmp
convert "$src/tall.png" -alpha off -colors 200 -compress RLE BMP3:bmp/tall-rle8.bmp
convert "$src/tall.png" pxm/tall.ppm
convert "$src/tall.png" psd/tall.psd

# PBM/PGM/PPM plain and raw, 16-bit and odd maximum values; WBMP.
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  convert "$i" -alpha off -monochrome pxm/raw-$s.pbm
  convert "$i" -alpha off -monochrome -compress none pxm/plain-$s.pbm
  convert "$i" -alpha off -colorspace gray pxm/raw-$s.pgm
  convert "$i" -alpha off -colorspace gray -compress none pxm/plain-$s.pgm
  convert "$i16" -alpha off -colorspace gray -depth 16 pxm/raw16-$s.pgm
  convert "$i" -alpha off pxm/raw-$s.ppm
  convert "$i" -alpha off -compress none pxm/plain-$s.ppm
  convert "$i16" -alpha off -depth 16 pxm/raw16-$s.ppm
  convert "$i" -alpha off ppm:- | pnmdepth 1000 > pxm/max1000-$s.ppm
  convert "$i" -alpha off -colorspace gray pgm:- | pnmdepth 100 | pnmtoplainpnm > pxm/plain-max100-$s.pgm
  convert "$i" -alpha off -monochrome wbmp/$s.wbmp
  convert "$i" -alpha off -monochrome pbm:- | pbmtowbmp > wbmp/netpbm-$s.wbmp
done

# PSD: 8 and 16 bits, grey, RGB, RGBA, CMYK, raw and RLE, with and without
# layers.
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  convert "$i" -alpha off psd/rgb8-$s.psd
  convert "$i" psd/rgba8-$s.psd
  convert "$i16" -alpha off -depth 16 psd/rgb16-$s.psd
  convert "$i16" -depth 16 psd/rgba16-$s.psd
  convert "$i" -alpha off -colorspace gray psd/gray8-$s.psd
  convert "$i16" -alpha off -colorspace gray -depth 16 psd/gray16-$s.psd
  convert "$i" -alpha off -colorspace cmyk psd/cmyk8-$s.psd
  convert "$i" -alpha off -compress none psd/rgb8-raw-$s.psd
  convert "$i" -alpha off -colors 100 -type palette psd/pal8-$s.psd
  convert "$i" -alpha off -monochrome psd/bw-$s.psd
  convert "$i" -colorspace gray -depth 8 psd/graya8-$s.psd
  convert "$i16" -alpha off -colorspace cmyk -depth 16 psd/cmyk16-$s.psd
  convert "$i16" -alpha off -depth 16 -compress none psd/rgb16-raw-$s.psd
done
convert \( "$src/even.png" -alpha off \) "$src/even.png" \( "$src/odd.png" -repage +5+6 \) psd/layers8.psd
convert \( "$src/even.png" -alpha off \) "$src/even.png" \( "$src/odd.png" -repage +5+6 \) -depth 16 psd/layers16.psd
convert \( "$src/even.png" -alpha off \) \( "$src/odd.png" -alpha off -repage +5+6 \) -depth 16 psd/layers16-opaque.psd

# JPEG 2000: code streams and JP2 files, lossless and lossy, several
# resolutions, tiles, grey, 16-bit, alpha.
for s in even odd; do
  i=$src/$s.png
  i16=$src/${s}16.png
  convert "$i" -alpha off ppm:"$src/$s.ppm"
  convert "$i" -alpha off -colorspace gray pgm:"$src/$s.pgm"
  convert "$i16" -alpha off -colorspace gray -depth 16 pgm:"$src/$s-16.pgm"
  convert "$i" -depth 8 png:"$src/$s-rgba.png"
  n=$([ $s = even ] && echo 4 || echo 3)
  opj_compress -i "$src/$s.ppm" -o j2k/lossless-$s.j2k -n $n >/dev/null
  opj_compress -i "$src/$s.ppm" -o j2k/lossless-$s.jp2 -n $n >/dev/null
  opj_compress -i "$src/$s.ppm" -o j2k/tiles-$s.jp2 -t 16,16 -n 2 >/dev/null
  opj_compress -i "$src/$s.ppm" -o j2k/lossy-$s.jp2 -r 20 -I -n $n >/dev/null
  opj_compress -i "$src/$s.pgm" -o j2k/gray-$s.j2k -n $n >/dev/null
  opj_compress -i "$src/$s-16.pgm" -o j2k/gray16-$s.jp2 -n 2 >/dev/null
  opj_compress -i "$src/$s-rgba.png" -o j2k/rgba-$s.jp2 -n 2 >/dev/null
  opj_compress -i "$src/$s.ppm" -o j2k/prog-rpcl-$s.j2k -p RPCL -n 3 -c '[64,64],[32,32]' >/dev/null
  convert "$i" -alpha off j2k/im-$s.jp2
done
convert "$src/one.png" -alpha off ppm:"$src/one.ppm"
opj_compress -i "$src/one.ppm" -o j2k/lossless-one.j2k -n 1 >/dev/null
convert "$src/tall.png" ppm:"$src/tall.ppm"
opj_compress -i "$src/tall.ppm" -o j2k/tall.jp2 -n 5 >/dev/null
opj_compress -i "$src/tall.ppm" -o j2k/tall-tiles.j2k -t 128,128 -n 4 >/dev/null

# TGA and PCX (ImageMagick writes both).
for s in "${sizes[@]}"; do
  i=$src/$s.png
  i16=$src/${s}16.png
  convert "$i" -alpha off tga/rgb-$s.tga
  convert "$i" tga/rgba-$s.tga
  convert "$i" -alpha off -compress RLE tga/rgb-rle-$s.tga
  convert "$i" -alpha off -colors 100 -type palette tga/pal-$s.tga
  convert "$i" -alpha off -colorspace gray tga/gray-$s.tga
  convert "$i" -alpha off pcx/rgb-$s.pcx
  convert "$i" -alpha off -colors 200 -type palette pcx/pal8-$s.pcx
  convert "$i" -alpha off -monochrome pcx/bw-$s.pcx
done

# DICOM (dcmtk): native, RLE, lossless and baseline JPEG, grey and colour.
if command -v img2dcm >/dev/null; then
  mkdir -p dicom
  for s in even odd; do
    i=$src/$s.png
    convert "$i" -alpha off BMP3:"$src/$s.bmp"
    convert "$i" -alpha off -colorspace gray -type grayscale BMP3:"$src/$s-gray.bmp"
    img2dcm -i BMP "$src/$s.bmp" dicom/rgb-$s.dcm
    img2dcm -i BMP "$src/$s-gray.bmp" dicom/gray-$s.dcm
    dcmcrle dicom/rgb-$s.dcm dicom/rgb-rle-$s.dcm
    dcmcrle dicom/gray-$s.dcm dicom/gray-rle-$s.dcm
    dcmcjpeg --encode-lossless-sv1 dicom/rgb-$s.dcm dicom/rgb-ljpeg-$s.dcm
    dcmcjpeg --encode-lossless-sv1 dicom/gray-$s.dcm dicom/gray-ljpeg-$s.dcm
    convert "$i" -alpha off -quality 90 "$src/$s.jpg"
    img2dcm "$src/$s.jpg" dicom/rgb-jpeg-$s.dcm
  done
fi

# HD Photo (jxrlib's encoder), lossless, from 24-bit BMP files.
if command -v JxrEncApp >/dev/null; then
  mkdir -p hdp
  for s in even odd; do
    convert "$src/$s.png" -alpha off BMP3:"$src/$s-hd.bmp"
    JxrEncApp -i "$src/$s-hd.bmp" -o hdp/lossless-$s.wdp -q 1 >/dev/null
    JxrEncApp -i "$src/$s-hd.bmp" -o hdp/lossy-$s.wdp -q 0.8 >/dev/null
  done
fi

if [ "$big" = --big ]; then
  # Past 256 MB each (read by the album build through their held handle):
  # a raw PPM, an uncompressed TIFF in strips and a 24-bit BMP of one
  # 9600 x 9500 picture, written by Pillow (ImageMagick's resource policy
  # refuses pictures this large).
  mkdir -p big
  /usr/bin/python3 - <<'PY'
import numpy as np
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
w, h = 9600, 9500
x = np.arange(w, dtype=np.uint32)[None, :]
y = np.arange(h, dtype=np.uint32)[:, None]
a = np.empty((h, w, 3), np.uint8)
a[:, :, 0] = x & 255
a[:, :, 1] = (y * 3) & 255
a[:, :, 2] = ((x * y) >> 7) & 255
im = Image.fromarray(a, "RGB")
im.save("big/big.ppm")
im.save("big/big.tif")
im.save("big/big.bmp")
PY
  tiffcp -m 0 -c none -r 64 big/big.tif big/big-strips.tif
  tiffcp -m 0 -c none -t -w 256 -l 256 big/big.tif big/big-tiles.tif
fi
find . -type f | wc -l
