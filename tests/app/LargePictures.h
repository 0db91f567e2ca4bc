// Pictures far larger than their files, for the tests of what a read of a
// large picture holds and where it is reduced, and what waits for it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"

namespace albumtest {

// An 8-bit run-length BMP of Width x Height in one grey: large picture,
// small file.
inline std::string GreyRleBmp(int Width, int Height)
{
    std::string pixels;
    for (int y = 0; y < Height; ++y) {
        for (int left = Width; left > 0; left -= 255) {
            pixels += static_cast<char>(std::min(left, 255));
            pixels += '\x01';
        }
        pixels += std::string("\0\0", 2);
    }
    pixels += std::string("\0\1", 2);
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {128, 128, 128, 0}};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih) + sizeof(palette);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pixels.size());
    ih.biSize = sizeof(ih);
    ih.biWidth = Width;
    ih.biHeight = Height;
    ih.biPlanes = 1;
    ih.biBitCount = 8;
    ih.biCompression = BI_RLE8;
    ih.biSizeImage = static_cast<DWORD>(pixels.size());
    ih.biClrUsed = 2;
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
    bytes.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    bytes.append(reinterpret_cast<const char*>(palette), sizeof(palette));
    return bytes + pixels;
}

// A picture of Width x Height in one colour with a square of noise in a
// corner (Noise its side: the larger, the larger the file), in the format
// of FileName's extension; a JPEG progressive when asked, its colour planes
// never subsampled.
inline void MakeNoisyPicture(const std::wstring& FileName, int Width, int Height, int Noise, bool Progressive = false)
{
    imaging::TPxBitmap image(Width, Height, imaging::px24RGB);
    image.Fill(0x3060C0);
    uint32_t seed = static_cast<uint32_t>(Width * 31 + Noise);
    for (int y = 0; y < Noise; ++y) {
        uint8_t* row = image.GetScanline(y);
        for (int x = 0; x < Noise * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = static_cast<uint8_t>(seed >> 24);
        }
    }
    auto io = imaging::TImgIO::CreateForBitmap(&image);
    io->FileParams->JPEGProgressive = Progressive;
    io->FileParams->JPEGChromaSubsampling = 2;
    io->SaveToFile(FileName);
    ASSERT_FALSE(io->AbortFlag);
}

}  // namespace albumtest
