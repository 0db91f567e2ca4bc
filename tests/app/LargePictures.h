// Pictures far larger than their files, for the tests of what a read of a
// large picture holds and where it is reduced.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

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

}  // namespace albumtest
