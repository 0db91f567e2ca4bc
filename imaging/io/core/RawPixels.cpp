/*
 * Reads headerless pixel data from a stream into a bitmap whose format and size are already set.
 * The data can be binary bytes, decimal text (data format 1) or uppercase hex text (format 2).
 * PxReadRawPixels skips the header, then reads either interleaved rows or, for planar 24-bit, CMYK
 * and 48-bit data, one plane per channel. It then swaps red and blue where the option asks for it.
 * TRawPixelsReader holds the buffered stream and the progress bookkeeping that every read step
 * shares, and PxInstallRawPixelsFormat registers the reader for non-preview loads.
 */
#include "imaging/io/core/RawPixels.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

namespace {

enum TValueKind { vkByte, vkWord, vkFloat, vkBit };

constexpr int kMaxDigits = 34;

bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return IsDecimalDigit(c) || (c >= 'A' && c <= 'F'); }

// The reading state of one call: the buffered source, the data format and
// the progress bookkeeping.
class TRawPixelsReader {
public:
    TRawPixelsReader(classlib::TStream* Source, uint8_t DataFormat, TPxIOProgressInfo& Progress)
        : stream_(Source, true, 8192), format_(DataFormat), progress_(Progress)
    {
    }

    // Moves forward Count bytes; zero or negative counts are ignored.
    void Skip(int64_t Count)
    {
        if (Count > 0)
            stream_.Seek(Count, classlib::soCurrent);
    }

    // Forwards a percentage only when it differs from the last one; lastPer_ starts at -1 so the
    // first report always goes through.
    void Report(int Per)
    {
        if (Per == lastPer_)
            return;
        lastPer_ = Per;
        progress_.Progress(Per);
    }

    // Count values of the kind into Dest; binary data take Bytes bytes
    // instead.
    void RawPixelsReadValues(uint8_t* Dest, int Count, int64_t Bytes, TValueKind Kind)
    {
        // Any data format other than 1 (decimal) or 2 (hex) is binary: Bytes are copied straight
        // in and Count is unused.
        if (format_ != 1 && format_ != 2) {
            if (Bytes > 0)
                stream_.Read(Dest, Bytes);
            return;
        }
        const bool hex = format_ == 2;
        // Hex text has no float form, so 32-bit float bitmaps in hex are rejected with an
        // exception.
        if (hex && Kind == vkFloat)
            throw classlib::Exception(L"Format unsupported");
        // Text data give one number per value; at the end of the data NextNumber returns empty
        // text, which the hex path turns into 0.
        for (int i = 0; i < Count; ++i) {
            const std::string digits = NextNumber(hex);
            switch (Kind) {
            // Bits are packed through PxSetBit at bit index i.
            case vkBit: PxSetBit(Dest, i, ToInteger(digits, hex) != 0); break;
            case vkByte: Dest[i] = static_cast<uint8_t>(ToInteger(digits, hex)); break;
            case vkWord: {
                const auto v = static_cast<uint16_t>(ToInteger(digits, hex));
                // Copied with memcpy in host byte order, so Dest needs no alignment.
                std::memcpy(Dest + 2 * i, &v, 2);
                break;
            }
            case vkFloat: {
                const auto f = static_cast<float>(PxStrToFloatDef(std::wstring(digits.begin(), digits.end()), 0));
                std::memcpy(Dest + 4 * i, &f, 4);
                break;
            }
            }
        }
    }

private:
    int ReadChar()
    {
        uint8_t c;
        return stream_.Read(&c, 1) == 1 ? c : -1;
    }

    // Skips up to the next digit and reads the number that starts there
    // (at most kMaxDigits digits; the character that ends it is consumed).
    // Empty at the end of the data.
    std::string NextNumber(bool Hex)
    {
        // Only uppercase A-F count as hex digits; lowercase letters act as separators.
        auto isDigit = Hex ? IsHexDigit : IsDecimalDigit;
        int c = ReadChar();
        while (c >= 0 && !isDigit(c))
            c = ReadChar();
        std::string digits;
        while (c >= 0 && isDigit(c)) {
            digits.push_back(static_cast<char>(c));
            // At the cap the next character is left unread, so a longer run of digits continues as
            // the next number: 40 digits read as one number of 34 digits and one of 6.
            if (static_cast<int>(digits.size()) == kMaxDigits)
                break;
            c = ReadChar();
        }
        return digits;
    }

    static uint32_t ToInteger(const std::string& Digits, bool Hex)
    {
        if (!Hex)
            return static_cast<uint32_t>(PxStrToIntDefA(Digits, 0));
        // Hex digits are accumulated by hand and wrap modulo 2^32 past eight digits.
        uint32_t v = 0;
        for (char c : Digits)
            v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        return v;
    }

    TPxBufferedReadStream stream_;
    uint8_t format_;
    TPxIOProgressInfo& progress_;
    int lastPer_ = -1;
};

// Maps the bitmap format to the value kind used by text data; every other format reads bytes.
TValueKind KindOf(TPxPixelFormat Format)
{
    switch (Format) {
    case px1g: return vkBit;
    case px16g:
    case pxRGB48: return vkWord;
    case px32f: return vkFloat;
    default: return vkByte;
    }
}

// Reads each bitmap row as width times channel count values. Binary reads take the shorter of the
// bitmap and file row lengths and skip the rest of a longer file row. Progress goes out as Step *
// r, e.g. Step 0.5 for 200 rows gives 49 at row 99. Stops early when the load is aborted.
void RawPixelsReadRows(TRawPixelsReader& Reader, TPxBitmap* Bitmap, const TIOParamsVals& Params, double Step,
                       const TPxIOProgressInfo& Progress)
{
    const TPxPixelFormat format = Bitmap->GetPixelFormat();
    const int width = Bitmap->GetWidth();
    const int height = Bitmap->GetHeight();
    const int64_t bitmapRow = Bitmap->GetRowLen();
    const int64_t fileRow = PxBitmapRowLen(width, Bitmap->GetBitCount(), Params.RawPixelsRowAlign);
    const int64_t bytes = std::min(bitmapRow, fileRow);
    const int values = width * PxPixelFormatChannels[format];
    for (int r = 0; r < height && !Progress.Aborted(); ++r) {
        Reader.RawPixelsReadValues(Bitmap->GetScanline(r), values, bytes, KindOf(format));
        if (fileRow > bitmapRow)
            Reader.Skip(fileRow - bitmapRow);
        Reader.Report(static_cast<int>(Step * r));
    }
}

// One plane of TValue samples (bytes or 16-bit words): the file's plane rows
// (width values each) go to the channel at value Offset of every pixel of
// Step values.
template <class TValue>
void RawPixelsReadPlane(TRawPixelsReader& Reader, TPxBitmap* Bitmap, const TIOParamsVals& Params, int Offset,
                        int Step, const TPxIOProgressInfo& Progress)
{
    constexpr int valueSize = sizeof(TValue);
    const int width = Bitmap->GetWidth();
    const int height = Bitmap->GetHeight();
    const int64_t planeRow = PxBitmapRowLen(width, 8 * valueSize, Params.RawPixelsRowAlign);
    // The buffer holds at least a full file plane row and at least width values, so reads of width
    // text values fit.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(planeRow, int64_t(width) * valueSize)));
    for (int r = 0; r < height && !Progress.Aborted(); ++r) {
        Reader.RawPixelsReadValues(buffer.data(), width, planeRow, valueSize == 2 ? vkWord : vkByte);
        uint8_t* row = Bitmap->GetScanline(r);
        // Scatters each value to channel Offset of its pixel: with Step 3 and Offset 1, value i
        // lands at value 3i + 1.
        for (int i = 0; i < width; ++i)
            std::memcpy(row + (Offset + int64_t(i) * Step) * valueSize, buffer.data() + int64_t(i) * valueSize,
                        valueSize);
    }
}

// Plane readers for 8-bit and 16-bit samples.
constexpr auto RawPixelsReadPlane8 = &RawPixelsReadPlane<uint8_t>;
constexpr auto RawPixelsReadPlane16 = &RawPixelsReadPlane<uint16_t>;

// Swaps red and blue in every row, as 16-bit triples when Words is set and as byte triples
// otherwise.
void SwapRows(TPxBitmap* Bitmap, bool Words)
{
    const int width = Bitmap->GetWidth();
    for (int r = 0; r < Bitmap->GetHeight(); ++r) {
        if (Words)
            PxSwapRB48(Bitmap->GetScanline(r), width);
        else
            PxSwapRBTriples(Bitmap->GetScanline(r), width);
    }
}

}  // namespace

void PxReadRawPixels(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                     TPxIOProgressInfo& Progress)
{
    // Null arguments or an empty bitmap read nothing and report no progress.
    if (!Stream || !Bitmap)
        return;
    const TPxPixelFormat format = Bitmap->GetPixelFormat();
    const int height = Bitmap->GetHeight();
    if (height <= 0 || Bitmap->GetWidth() <= 0)
        return;
    // Percentage gained per row, for the row readers.
    const double step = 100.0 / height;
    TRawPixelsReader reader(Stream, Params.RawPixelsDataFormat, Progress);
    reader.Skip(Params.RawPixelsHeaderSize);
    TPxAccessScope access(*Bitmap, pxAccessReadWrite);
    switch (format) {
    case px1g:
    case px8p:
    case px8g:
    case px16g:
    // Single-channel and float formats are always read row by row.
    case px32f: RawPixelsReadRows(reader, Bitmap, Params, step, Progress); break;
    case px24RGB:
        if (!Params.RawPixelsPlanar) {
            RawPixelsReadRows(reader, Bitmap, Params, step, Progress);
        } else {
            for (int plane = 0; plane < 3; ++plane) {
                // Planar reads report only at plane boundaries: 0, 33, 66, then 100.
                reader.Report(plane * 33);
                RawPixelsReadPlane8(reader, Bitmap, Params, plane, 3, Progress);
            }
            reader.Report(100);
        }
        // Red and blue are swapped unless the file is marked BGR, the opposite of the 48-bit case
        // below.
        if (!Params.RawPixelsBGR)
            SwapRows(Bitmap, false);
        break;
    // CMYK data keep the file's channel order with no swap.
    case pxCMYK:
        if (!Params.RawPixelsPlanar) {
            RawPixelsReadRows(reader, Bitmap, Params, step, Progress);
        } else {
            for (int plane = 0; plane < 4; ++plane) {
                reader.Report(plane * 25);
                RawPixelsReadPlane8(reader, Bitmap, Params, plane, 4, Progress);
            }
            reader.Report(100);
        }
        break;
    case pxRGB48:
        if (!Params.RawPixelsPlanar) {
            RawPixelsReadRows(reader, Bitmap, Params, step, Progress);
        } else {
            for (int plane = 0; plane < 3; ++plane) {
                reader.Report(plane * 33);
                RawPixelsReadPlane16(reader, Bitmap, Params, plane, 3, Progress);
            }
            reader.Report(100);
        }
        // The bitmap keeps red first: only a blue-first file is turned.
        if (Params.RawPixelsBGR)
            SwapRows(Bitmap, true);
        break;
    // Other pixel formats read nothing.
    default: break;
    }
}

// Preview loads leave the bitmap unfilled.
void PxInstallRawPixelsFormat()
{
    PxSetBuiltInFormatReader(ffRawData, [](classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                                           bool Preview, TPxIOProgressInfo& Progress) {
        if (!Preview)
            PxReadRawPixels(Stream, Bitmap, Params, Progress);
    });
}

}  // namespace imaging
