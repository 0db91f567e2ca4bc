/*
 * Writes the current image of a TImgIO into a text file. For the three byte kinds,
 * EncodeForSourceText derives the array and size names from the text file name and encodes the
 * image into a memory stream. The byte writers then emit every byte but the last with a separator,
 * flushing a line once it passes 70 characters, and add the last byte with the closing text. For
 * ptkCharacters each 24-bit pixel's grey level picks one of nine shade characters.
 */
#include "imaging/io/core/ImageSource.h"

#include "classlib/SysUtils.h"
#include "classlib/TextFile.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

namespace {

// A line buffer longer than this is written out.
constexpr size_t kLineLimit = 70;

// High nibble first, upper case: 0xA7 gives "A7".
std::wstring Hex2(uint8_t b)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    return std::wstring{digits[b >> 4], digits[b & 15]};
}

// Needs n >= 1, since bytes[n - 1] is always read; PxSaveToText returns before this when n <= 0.
void WriteByteArray(classlib::TTextFile& text, const uint8_t* bytes, int64_t n, const std::wstring& arrayName,
                    const std::wstring& sizeName)
{
    text.WriteLn(L"const");
    text.WriteLn(L"  " + sizeName + L" = " + std::to_wstring(n) + L";");
    text.WriteLn(L"  " + arrayName + L" : array [0.." + sizeName + L"-1] of byte = (");
    std::wstring line;
    for (int64_t i = 0; i < n - 1; ++i) {
        line += L"$" + Hex2(bytes[i]) + L",";
        // Each "$XX," entry is 4 characters, so a line is flushed after 18 bytes (72 > 70).
        if (line.size() > kLineLimit) {
            text.WriteLn(L"    " + line);
            line.clear();
        }
    }
    text.WriteLn(L"    " + line + L"$" + Hex2(bytes[n - 1]) + L");");
}

void WriteHexList(classlib::TTextFile& text, const uint8_t* bytes, int64_t n)
{
    text.WriteLn(L"\\\\ Size=" + std::to_wstring(n));
    std::wstring line;
    for (int64_t i = 0; i < n - 1; ++i) {
        line += L"0x" + Hex2(bytes[i]) + L",";
        // Each "0xXX," entry is 5 characters, so a line is flushed after 15 bytes (75 > 70).
        if (line.size() > kLineLimit) {
            text.WriteLn(line);
            line.clear();
        }
    }
    text.WriteLn(line + L"0x" + Hex2(bytes[n - 1]));
}

// Dark to light; the lightest greys (index 9) take the space as well.
const wchar_t kShades[] = L"W@#*+:., ";

// Reads the scanlines as TPxRGB, so the bitmap must be px24RGB, which PxSaveToText checks first.
void WriteCharacters(classlib::TTextFile& text, TPxBitmap& bitmap)
{
    TPxAccessScope access(bitmap, pxAccessRead);
    const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
    std::wstring line;
    for (int y = 0; y < h; ++y) {
        line.assign(static_cast<size_t>(w), L' ');
        const TPxRGB* row = reinterpret_cast<const TPxRGB*>(bitmap.GetScanline(y));
        for (int x = 0; x < w; ++x) {
            // Grey 0..255 is scaled to 0..9 and rounded: grey 128 gives 4.52, rounded to 5, which
            // is ':'. Index 9 (grey 241 and up) is clamped to 8, the space.
            int64_t index = classlib::Round(PxRGB2Gray(row[x]) * 9 / 255.0);
            line[x] = kShades[index < 0 ? 0 : (index > 8 ? 8 : index)];
        }
        text.WriteLn(line);
    }
}

}  // namespace

int64_t TImgIO::EncodeForSourceText(const std::wstring& TextFileName, int32_t FileFormat,
                                    classlib::TMemoryStream& Encoded, std::wstring& ArrayName,
                                    std::wstring& SizeName)
{
    // Only the first dot is replaced: "logo.bmp" gives "logo_bmp" and "logo_bmp_Size".
    ArrayName = TextFileName;
    size_t dot = ArrayName.find(L'.');
    if (dot != std::wstring::npos)
        ArrayName[dot] = L'_';
    SizeName = ArrayName + L"_Size";
    Encoded.Clear();
    SaveToStream(&Encoded, FileFormat);
    // A deferred save writes the stream on a worker: wait for it.
    if (ShouldDefer())
        WaitThreads(false);
    // Rewound so that the base64 writer reads from the start of the stream.
    Encoded.SetPosition(0);
    return Encoded.GetSize();
}

void PxSaveToText(TImgIO& IO, const std::wstring& TextFileName, int32_t FileFormat, int32_t Kind)
{
    classlib::TTextFile text;
    switch (Kind) {
    case ptkByteArray:
    case ptkHexList:
    case ptkBase64: {
        classlib::TMemoryStream encoded;
        std::wstring arrayName, sizeName;
        // Cleared first, so a flag left by an earlier call is not taken as a failure of this
        // encoding.
        IO.AbortFlag = false;
        int64_t n = IO.EncodeForSourceText(TextFileName, FileFormat, encoded, arrayName, sizeName);
        if (IO.AbortFlag || n <= 0) {
            IO.AbortFlag = true;
            return;
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(encoded.GetMemory());
        // The file is created only after the encoding succeeded, so a failed encoding leaves any
        // existing file untouched.
        text.Rewrite(TextFileName);
        if (Kind == ptkByteArray)
            WriteByteArray(text, bytes, n, arrayName, sizeName);
        else if (Kind == ptkHexList)
            WriteHexList(text, bytes, n);
        else
            PxBase64EncodeStream(&encoded, text, 76);
        break;
    }
    case ptkCharacters:
        // The mask has only the px24RGB bit set, so PrepareBitmap succeeds only for 24-bit RGB
        // images.
        if (!IO.PrepareBitmap(1u << px24RGB)) {
            IO.AbortFlag = true;
            return;
        }
        text.Rewrite(TextFileName);
        WriteCharacters(text, *IO.GetCurrentBitmap());
        break;
    default: return;
    }
    text.Close();
    // Reached only when text was written; every early return leaves FileName as it was.
    IO.FileParams->FileName = TextFileName;
}

}  // namespace imaging
