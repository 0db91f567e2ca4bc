// One photograph in every layout the album takes
// (tests/fixtures/album/formats/make-fixtures.sh) and pictures of the other
// formats' fixtures, and the layouts the album leaves out: the table the
// album build's and the window's tests of formats share.
#pragma once

#include <vector>

namespace albumtest {

inline constexpr const wchar_t* kFormatsArea = L"album\\formats";

struct TFormatCase {
    const wchar_t* Area;   // fixture folder
    const wchar_t* File;
    const wchar_t* Photo;  // the picture the layout keeps exactly, nullptr: none
    double Floor;          // the PSNR the album's copies reach against their references
};

// The layouts the album takes; Floor is the PSNR the album's pictures reach
// against their references (Bilevel for black-and-white layouts).
inline std::vector<TFormatCase> FormatCases(double Floor, double Bilevel)
{
    const wchar_t* const formats = kFormatsArea;
    const wchar_t* const colour = L"photo.png";
    const wchar_t* const grey = L"photo-grey.png";
    const wchar_t* const bw = L"photo-bw.png";
    return {
        {formats, L"photo.png", colour, Floor},
        {formats, L"png-rgb16.png", colour, Floor},
        {formats, L"png-palette.png", colour, Floor},
        {formats, L"png-alpha.png", L"photo-on-page.png", Floor},
        {formats, L"tif-none.tif", colour, Floor},
        {formats, L"tif-lzw.tif", colour, Floor},
        {formats, L"tif-deflate.tif", colour, Floor},
        {formats, L"tif-packbits.tif", colour, Floor},
        {formats, L"tif-tiled.tif", colour, Floor},
        {formats, L"tif-rgb16.tif", colour, Floor},
        {formats, L"tif-jpeg.tif", nullptr, Floor},
        {formats, L"tif-jpeg-ycbcr.tif", nullptr, Floor},
        {formats, L"tif-jpeg-tiled.tif", nullptr, Floor},
        {formats, L"tif-cmyk.tif", nullptr, Floor},
        {formats, L"tif-grey-alpha16.tif", nullptr, Floor},
        {formats, L"tif-cmyk-alpha16.tif", nullptr, Floor},
        {formats, L"tif-g4.tif", bw, Bilevel},
        {formats, L"tif-g3.tif", bw, Bilevel},
        {formats, L"tif-ojpeg.tif", nullptr, Floor},
        {L"io\\tiff", L"ojpeg-strips.tif", nullptr, Floor},
        {formats, L"gif.gif", colour, Floor},
        {formats, L"bmp8.bmp", colour, Floor},
        {formats, L"bmp24.bmp", colour, Floor},
        {formats, L"bmp32.bmp", colour, Floor},
        {formats, L"pcx8.pcx", colour, Floor},
        {formats, L"pcx24.pcx", colour, Floor},
        {formats, L"tga-bottomup.tga", colour, Floor},
        {formats, L"tga-bottomup-rle.tga", colour, Floor},
        {formats, L"tga-topdown.tga", colour, Floor},
        {formats, L"tga-topdown-rle.tga", colour, Floor},
        {formats, L"tga-mirrored.tga", colour, Floor},
        {formats, L"psd.psd", colour, Floor},
        {formats, L"ppm.ppm", colour, Floor},
        {formats, L"pgm.pgm", grey, Floor},
        {formats, L"ico.ico", colour, Floor},
        {formats, L"wbmp.wbmp", bw, Bilevel},
        {formats, L"jp2.jp2", nullptr, Floor},
        {formats, L"j2k.j2k", nullptr, Floor},
        {formats, L"jpeg.jpg", nullptr, Floor},
        {formats, L"jpeg-progressive.jpg", nullptr, Floor},
        {formats, L"jpeg-444.jpg", nullptr, Floor},
        {formats, L"jpeg-cmyk.jpg", nullptr, Floor},
        {L"io\\raw", L"scene.dng", nullptr, Floor},
        {formats, L"dicom-jpeg.dcm", nullptr, Floor},
        {L"io\\dicom", L"g8_baseline_nobot.dcm", nullptr, Floor},
        {L"io\\dicom", L"rgb_rle.dcm", nullptr, Floor},
        // A slice whose preamble holds a TIFF header, named as such files
        // often are, without an extension.
        {L"io\\dicom", L"mr_small_tiff_preamble", nullptr, Floor},
        {L"io\\hdp", L"rgb24.wdp", nullptr, 16},
    };
}

// Files the album leaves out, each for a reason of its own: JPEG strips of
// grey with alpha (a variant not read), a TIFF cut inside its directory,
// floating-point samples, old-style LZW.
inline std::vector<TFormatCase> RefusedFormatCases()
{
    return {
        {kFormatsArea, L"tif-jpeg-grey-alpha.tif", nullptr, 0},
        {L"album", L"tiff-jpeg-strips-cut.tif", nullptr, 0},
        {L"io\\tiff", L"refuse-float32.tif", nullptr, 0},
        {L"io\\tiff", L"refuse-compat-lzw.tif", nullptr, 0},
    };
}

}  // namespace albumtest
