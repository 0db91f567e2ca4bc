// A TIFF page that states its orientation in its own tag, without an EXIF
// block, for the tests of pictures turned as their files say.
#pragma once

#include <string>

#include "AlbumTestFiles.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"

namespace albumtest {

// Saves Image as the little-endian TIFF FileName whose page states
// Orientation in its own tag and holds no EXIF block: written with one, then
// the page's pointer to it renamed to a tag no reader knows (34664, which
// keeps the entries in order).
inline bool SaveTIFFWithOrientation(imaging::TPxBitmap& Image, const std::wstring& FileName, int Orientation)
{
    auto io = imaging::TImgIO::CreateForBitmap(&Image);
    io->FileParams->HasEXIF = true;
    io->FileParams->SetEXIFOrientation(Orientation);
    io->SaveTIFFToFile(FileName);
    if (io->AbortFlag) return false;
    std::string bytes = ReadBytes(FileName);
    if (bytes.size() < 8 || bytes.compare(0, 2, "II") != 0) return false;
    const auto u16 = [&](std::size_t At) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[At]) | static_cast<unsigned char>(bytes[At + 1]) << 8);
    };
    const std::size_t ifd = u16(4) | static_cast<std::size_t>(u16(6)) << 16;
    if (ifd + 2 > bytes.size()) return false;
    for (unsigned k = 0, n = u16(ifd); k < n && ifd + 2 + 12 * k + 2 <= bytes.size(); ++k) {
        const std::size_t entry = ifd + 2 + 12 * k;
        if (u16(entry) == 34665) {
            bytes[entry] = static_cast<char>(34664 & 0xFF);
            WriteBytes(FileName, bytes);
            return true;
        }
    }
    return false;
}

}  // namespace albumtest
