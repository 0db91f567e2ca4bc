/*
 * Reads camera raw files into 24-bit or 48-bit RGB bitmaps and registers the reader and a content
 * test. PxReadRAW may first try the embedded preview through a nested parameters-only call. It
 * then reads metadata (EXIF from a TIFF structure, otherwise the CIFF heaps through TCiffReader),
 * identifies and decodes the sensor data with TPxRawDecoder, stores each pixel's brightness with a
 * histogram, derives a gamma and white-point table from it, and writes trimmed, magnified rows.
 * Fuji SuperCCD images are turned out of their 45-degree layout afterwards, and colours can be
 * matched to the preview. PxIsRAW answers the content test by identification alone.
 */
#include "imaging/io/formats/raw/CameraRawReader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "imaging/io/formats/raw/CameraRawGlue.h"
#include "imaging/io/metadata/ExifBlock.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxExif.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxMakerNote.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/PxEffects.h"

namespace imaging {

namespace {

// The histogram bins hold brightness / 8, so 65535 >> 3 = 8191 is the last of the 8192 bins.
constexpr int kHistogramBins = 0x2000;

// ---- output

// The gamma and white-point table of step "output": entry i scales a channel
// of a pixel whose brightness is i.
std::vector<double> OutputTable(const std::vector<int64_t>& Histogram, int64_t PixelCount, bool Fuji,
                                double Bright, double Gamma, bool SixteenBit)
{
    // perc is 1% of the pixels, or 0.5% for Fuji. The white point is the brightness above which no
    // more than that share lies.
    const auto perc = static_cast<int64_t>(static_cast<double>(PixelCount) * (Fuji ? 0.005 : 0.01));
    int64_t total = 0;
    int bin = kHistogramBins - 1;
    // Bins are summed from the top down until the sum exceeds perc. With 1,000,000 pixels, perc is
    // 10,000; if the bins above 5999 hold 9,000 and bin 5999 brings the sum to 12,000, bin stops
    // at 5999.
    for (; bin >= 1; --bin) {
        total += Histogram[bin];
        if (total > perc)
            break;
    }
    // Each bin is a brightness / 8, so bin x 16 is twice the brightness reached: bin 5999 gives
    // white 95,984. A histogram that never exceeds perc ends at bin 0 and gives white 1.
    const double white = bin > 0 ? bin * 16.0 : 1.0;
    const double scale = Bright * 442 / white;
    std::vector<double> table(65536);
    table[0] = 0;
    for (int i = 1; i < 65536; ++i) {
        // Each entry multiplies a channel value. With Gamma 1, every entry is Bright x 442 /
        // white: for Bright 1 and white 95,984 that is about 0.0046, so a channel of 40,000
        // becomes 184. In 16 bits the entries are about 257 times larger.
        table[i] = std::pow(i * 2 / white, Gamma - 1) * scale;
        if (SixteenBit)
            table[i] = table[i] / 255 * 65535;
    }
    return table;
}

// Brightness (length of the RGB vector, at most 65535) into the fourth value
// of every pixel, and the histogram of brightness / 8.
std::vector<int64_t> Brightness(uint16_t (*Image)[4], int64_t Count)
{
    std::vector<int64_t> histogram(kHistogramBins);
    for (int64_t i = 0; i < Count; ++i) {
        const double r = Image[i][0], g = Image[i][1], b = Image[i][2];
        const double length = std::sqrt(r * r + g * g + b * b);
        // The vector length of (65535, 65535, 65535) is about 113,511, so bright pixels clamp at
        // 65535.
        const auto v = static_cast<uint16_t>(std::min(length, 65535.0));
        // The fourth value is overwritten here; WriteOutput later uses it as the index into the
        // output table.
        Image[i][3] = v;
        ++histogram[v >> 3];
    }
    return histogram;
}

[[noreturn]] void OutOfMemory(const wchar_t* Where)
{
    // The message starts with ": ", followed by the routine's name.
    throw classlib::Exception(std::wstring(L": Out of memory in ") + Where);
}

// ---- Fuji SuperCCD

template <class T>
void FujiRotate(TPxBitmap* Bitmap, TPxPixelFormat Format)
{
    using TPixel = std::array<T, 3>;
    // Only a bitmap of the given pixel format is turned; other bitmaps, and empty ones, are left
    // as they are.
    if (!Bitmap || Bitmap->GetPixelFormat() != Format)
        return;
    const int w = Bitmap->GetWidth();
    const int h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    TPxAccessScope access(*Bitmap, pxAccessRead);
    std::vector<TPixel> source(static_cast<size_t>(w));
    auto readRow = [&](int r) { std::memcpy(source.data(), Bitmap->GetScanline(r), sizeof(TPixel) * w); };
    readRow(0);
    int first = -1, last = -1;
    // Row 0's non-black columns give the shape of the result: the last one gives the half-width n,
    // and the first gives the height d = 2(w - first) - 4. For example, w 1000, first 200 and last
    // 800 give a 1600 x 1596 result.
    for (int k = 0; k < w; ++k) {
        if (source[k][0] || source[k][1] || source[k][2]) {
            if (first < 0)
                first = k;
            last = k;
        }
    }
    const int64_t n = last;
    const int64_t d = 2 * int64_t(w) - 2 * int64_t(first) - 4;
    // An all-black first row, an empty result, or a width 2n above INT_MAX leaves the bitmap
    // unchanged.
    if (first < 0 || n <= 0 || d <= 1 || 2 * n > INT_MAX)
        return;
    std::vector<TPixel> grid;
    try {
        grid.assign(static_cast<size_t>(n * d), TPixel{});
    } catch (const std::bad_alloc&) {
        OutOfMemory(L"fuji_rotate()");
    }
    // Source pixel (r, k) goes to grid row e = r + k - n + 5 and column g = (k + n - r - 1) / 2.
    // With n 800, pixel (400, 600) lands at row 205, column 499. Pixels outside the grid are
    // dropped; when two share a cell, the later one wins.
    for (int r = 0; r < h; ++r) {
        readRow(r);
        for (int k = 0; k < w; ++k) {
            const int64_t e = int64_t(r) + k - (n + 1) + 6;
            const int64_t g = (int64_t(k) + n - r - 1) / 2;
            if (e >= 0 && e < d && g >= 0 && g < n)
                grid[static_cast<size_t>(e * n + g)] = source[k];
        }
    }
    auto at = [&](int64_t row, int64_t col) -> const TPixel& { return grid[static_cast<size_t>(row * n + col)]; };

    TPxBitmap out;
    if (!out.Allocate(static_cast<int>(2 * n), static_cast<int>(d), Format))
        OutOfMemory(L"fuji_rotate()");
    out.Fill(0);
    std::vector<TPixel> row(static_cast<size_t>(2 * n), TPixel{});
    // Output row l comes from grid row l + 1, so the last output row keeps the black of the fill.
    for (int64_t l = 0; l + 1 < d; ++l) {
        const int64_t k = l + 1;
        for (int64_t m = 1; m < 2 * n; ++m) {
            const int64_t c = m / 2;
            // Cells where row + column is even copy a grid pixel. The others take the mean,
            // rounded down, of the grid pixels above, below and to the two sides: 10, 11, 12 and
            // 13 give 46 >> 2 = 11.
            if ((k + m) % 2 == 0) {
                row[m] = at(k, c);
            } else if (k - 1 < d - 2 && m - 1 < 2 * n - 2) {
                const int64_t c1 = (k & 1) ? c - 1 : c;
                const int64_t c2 = (k & 1) ? c : c + 1;
                for (int ch = 0; ch < 3; ++ch) {
                    const uint32_t sum = uint32_t(at(k - 1, c)[ch]) + at(k + 1, c)[ch] + at(k, c1)[ch] + at(k, c2)[ch];
                    row[m][ch] = static_cast<T>(sum >> 2);
                }
            }
        }
        std::memcpy(out.GetScanline(static_cast<int>(l)), row.data(), sizeof(TPixel) * row.size());
    }
    // The new storage replaces the bitmap's own, so the bitmap's size becomes 2n x d.
    out.MoveStorageTo(Bitmap);
}

// ---- CIFF

class TCiffReader {
public:
    TCiffReader(classlib::TStream* Stream, TIOParamsVals& Params, bool Little)
        : s_(Stream), p_(Params), little_(Little), size_(Stream->GetSize())
    {
    }

    void RAWReadCIFFHeap(int64_t Start, int64_t End, int Depth)
    {
        // A heap is read once: sub-heap records pointing back at a heap
        // being read would otherwise multiply without end.
        if (Depth > 8 || End - Start < 6 || End > size_ || !visited_.insert({Start, End}).second)
            return;
        uint8_t b[10];
        // The heap's last 4 bytes give the offset of its record table from Start. The table starts
        // with a 16-bit record count, capped at 256, followed by 10-byte records.
        if (!ReadAt(End - 4, b, 4))
            return;
        const int64_t table = Start + U32(b);
        if (table < Start || table + 2 > End || !ReadAt(table, b, 2))
            return;
        const int count = std::min<int>(U16(b), 256);
        for (int i = 0; i < count; ++i) {
            const int64_t rec = table + 2 + 10 * int64_t(i);
            // records_ counts over all heaps read by this reader, so at most 65536 records are
            // handled per file.
            if (rec + 10 > size_ || ++records_ > kMaxRecords || !ReadAt(rec, b, 10))
                return;
            const uint16_t type = U16(b);
            int64_t dataPos, dataSize;
            // A record whose type has 01 in its top two bits keeps its 8 bytes of data in the
            // record, after the type. Other records give a size and an offset from the heap's
            // start.
            if ((type >> 14) == 1) {
                dataPos = rec + 2;
                dataSize = 8;
            } else {
                dataSize = U32(b + 2);
                dataPos = Start + U32(b + 6);
            }
            if (dataPos >= size_)
                return;
            // Data past the stream's end is cut: a 100-byte record starting 40 bytes before the
            // end keeps 40.
            dataSize = std::min(dataSize, size_ - dataPos);
            Record(type & 0x3FFF, dataPos, dataSize, Depth);
        }
    }

    void Finish()
    {
        if (!p_.EXIFBitmap)
            p_.EXIFBitmap = std::make_unique<TPxBitmap>();
        // The preview is emptied first, so a file without a loadable JPEG ends with none. The
        // chosen record is then read in full, and the maker note is rebuilt.
        p_.EXIFBitmap->FreeImage(true);
        if (jpegSize_ > 0) {
            std::vector<uint8_t> data = Bytes(jpegPos_, jpegSize_);
            TIOParamsVals params(nullptr);
            if (!ReadJPEG(data, p_.EXIFBitmap.get(), params, false))
                p_.EXIFBitmap->FreeImage(true);
        }
        RAWStoreMakerNote();
    }

private:
    void Record(int Type, int64_t Pos, int64_t Size, int Depth)
    {
        switch (Type) {
        case 0x0805: p_.EXIFImageDescription = String(Pos, Size); break;
        case 0x080A: {
            p_.EXIFMake = String(Pos, Size);
            // The model follows the make's terminating zero, so a make of 5 letters gives skip 6.
            const auto skip = static_cast<int64_t>(p_.EXIFMake.size()) + 1;
            p_.EXIFModel = Size > skip ? String(Pos + skip, Size - skip) : std::string();
            break;
        }
        case 0x080B: p_.EXIFSoftware = String(Pos, Size); break;
        // Both record types are kept as arrays of 16-bit words for the maker note, under tags 4
        // and 1.
        case 0x102A: notes_.push_back({4, Words(Pos, Size)}); break;
        case 0x102D: notes_.push_back({1, Words(Pos, Size)}); break;
        case 0x1810:
            if (Size >= 8) {
                std::vector<uint8_t> b = Bytes(Pos, 8);
                p_.SetEXIFPixelXDimension(static_cast<int32_t>(U32(b.data())));
                p_.SetEXIFPixelYDimension(static_cast<int32_t>(U32(b.data() + 4)));
            }
            break;
        case 0x2007:
        case 0x2008: {
            std::vector<uint8_t> data = Bytes(Pos, Size);
            TIOParamsVals params(nullptr);
            TPxBitmap none;
            // Only the smallest JPEG is kept: a new one replaces the kept one when both its width
            // and its height are strictly smaller. The first readable one always wins against
            // INT32_MAX.
            if (ReadJPEG(data, &none, params, true) && params.Width < jpegWidth_ && params.Height < jpegHeight_) {
                jpegWidth_ = params.Width;
                jpegHeight_ = params.Height;
                jpegPos_ = Pos;
                jpegSize_ = Size;
            }
            break;
        }
        case 0x2800:
        case 0x2807:
        case 0x3000:
        case 0x3002:
        case 0x3003:
        case 0x3004:
        case 0x300A:
        // Sub-heap records are walked at Depth + 1, each heap bounded by its record's data.
        case 0x300B: RAWReadCIFFHeap(Pos, Pos + Size, Depth + 1); break;
        default: break;
        }
    }

    // The registry's JPEG reader on a copy of the record's bytes; false when
    // there is none or it failed.
    static bool ReadJPEG(const std::vector<uint8_t>& Data, TPxBitmap* Bitmap, TIOParamsVals& Params, bool ParamsOnly)
    {
        TPxFileFormatInfo* row = PxFormatInfoById(ffJPEG);
        if (!row || !row->Reader || Data.empty())
            return false;
        // The registry's reader runs over a memory stream on Data. An exception, the aborting
        // flag, or a zero width or height makes the result false.
        TPxMemStream stream(Data.data(), static_cast<int64_t>(Data.size()));
        bool aborting = false;
        TPxIOProgressInfo info;
        info.Aborting = &aborting;
        try {
            row->Reader(&stream, Bitmap, Params, ParamsOnly, info);
        } catch (...) {
            return false;
        }
        return !aborting && Params.Width > 0 && Params.Height > 0;
    }

    void RAWStoreMakerNote()
    {
        TPxTagsHandler* note = p_.EXIFMakerNote.get();
        if (!note)
            return;
        note->Clear();
        if (notes_.empty())
            return;
        // The note is built as one directory: a 16-bit entry count, then 12-byte entries of tag,
        // type 3 (16-bit values), count and value, in the machine's byte order. Up to two words
        // sit in the entry itself; longer arrays follow the entries, and the entry holds their
        // offset from the block's start. With two notes, the head is 26 bytes and a 5-word array
        // lands at offset 26.
        std::vector<uint8_t> stream;
        auto put16 = [&](size_t At, uint16_t v) { std::memcpy(stream.data() + At, &v, 2); };
        auto put32 = [&](size_t At, uint32_t v) { std::memcpy(stream.data() + At, &v, 4); };
        const size_t head = 2 + 12 * notes_.size();
        stream.resize(head);
        put16(0, static_cast<uint16_t>(notes_.size()));
        for (size_t i = 0; i < notes_.size(); ++i) {
            const std::vector<uint16_t>& w = notes_[i].Words;
            const size_t e = 2 + 12 * i;
            put16(e, notes_[i].Tag);
            put16(e + 2, 3);
            put32(e + 4, static_cast<uint32_t>(w.size()));
            if (w.size() <= 2) {
                // Values of at most four bytes sit in the entry itself.
                uint32_t value = 0;
                std::memcpy(&value, w.data(), 2 * w.size());
                put32(e + 8, value);
            } else {
                put32(e + 8, static_cast<uint32_t>(stream.size()));
                const size_t at = stream.size();
                stream.resize(at + 2 * w.size());
                std::memcpy(stream.data() + at, w.data(), 2 * w.size());
            }
        }
        note->TagStream.WriteBuffer(stream.data(), static_cast<int64_t>(stream.size()));
        note->LoadEntries();
    }

    bool ReadAt(int64_t Pos, uint8_t* Buffer, int64_t Count)
    {
        // A read succeeds only when it lies wholly inside the stream.
        if (Pos < 0 || Pos + Count > size_)
            return false;
        s_->SetPosition(Pos);
        return s_->Read(Buffer, Count) == Count;
    }

    std::vector<uint8_t> Bytes(int64_t Pos, int64_t Count)
    {
        std::vector<uint8_t> b(static_cast<size_t>(std::max<int64_t>(Count, 0)));
        // A failed read gives an empty vector, not a partial one.
        if (!b.empty() && !ReadAt(Pos, b.data(), Count))
            b.clear();
        return b;
    }

    std::string String(int64_t Pos, int64_t Size)
    {
        std::vector<uint8_t> b = Bytes(Pos, Size);
        std::string text;
        // The text stops at the first zero byte.
        for (uint8_t c : b) {
            if (c == 0)
                break;
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

    std::vector<uint16_t> Words(int64_t Pos, int64_t Size)
    {
        // An odd size drops its last byte. Each pair is read in the heap's byte order.
        std::vector<uint8_t> b = Bytes(Pos, Size & ~int64_t(1));
        std::vector<uint16_t> w(b.size() / 2);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = U16(b.data() + 2 * i);
        return w;
    }

    uint16_t U16(const uint8_t* b) const { return PxGetU16(b, little_); }
    uint32_t U32(const uint8_t* b) const { return PxGetU32(b, little_); }

    struct TNote {
        uint16_t Tag;
        std::vector<uint16_t> Words;
    };

    classlib::TStream* s_;
    TIOParamsVals& p_;
    bool little_;
    int64_t size_;
    int32_t jpegWidth_ = INT32_MAX;
    int32_t jpegHeight_ = INT32_MAX;
    int64_t jpegPos_ = 0;
    int64_t jpegSize_ = 0;
    std::vector<TNote> notes_;
    std::set<std::pair<int64_t, int64_t>> visited_;
    static constexpr int kMaxRecords = 65536;
    int records_ = 0;
};

bool HasPreview(const TIOParamsVals& Params) { return Params.EXIFBitmap && !Params.EXIFBitmap->IsEmpty(); }

void ReadMetadata(TPxBufferedReadStream& Stream, TIOParamsVals& Params)
{
    try {
        Stream.SetPosition(0);
        // A negative result from PxFindTIFFHeader means no TIFF structure, and the CIFF heaps are
        // tried instead.
        const int64_t tiff = PxFindTIFFHeader(&Stream);
        if (tiff >= 0) {
            Stream.SetPosition(tiff);
            PxLoadEXIFFromTIFFStream(&Stream, Params);
        } else {
            RAWReadCIFF(&Stream, Params);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory still ends the read.
        throw;
    } catch (...) {
        // Metadata that cannot be read does not stop the decode.
    }
}

void WriteOutput(TPxRawDecoder& Decoder, TPxBitmap* Bitmap, TIOParamsVals& Params, int Trim,
                 const std::vector<double>& Table, TPxIOProgressInfo& Progress)
{
    const bool sixteen = Params.NativePixelFormat;
    // Trim pixels come off each side: a 4000-pixel-wide image with trim 1 gives 3998 columns,
    // which are then multiplied by XMag.
    const int64_t w = Decoder.ImageWidth - 2 * int64_t(Trim);
    const int64_t h = Decoder.ImageHeight - 2 * int64_t(Trim);
    const int64_t outW = w * Decoder.XMag;
    const int64_t outH = h * Decoder.YMag;
    const wchar_t* where = sixteen ? L"write_ppm16()" : L"write_ppm()";
    // An empty image, or a raster that the caps refuse, fails the read with reason NoImage.
    if (w <= 0 || h <= 0 || !PxCheckRaster(outW, outH, sixteen ? 48 : 24, TPxCoding::Unbounded, -1, Progress)) {
        Progress.Fail(TPxReadFailure::NoImage);
        return;
    }
    Params.BitsPerSample = sixteen ? 16 : 8;
    Params.SamplesPerPixel = 3;
    if (!Bitmap->Allocate(static_cast<int>(outW), static_cast<int>(outH), sixteen ? pxRGB48 : px24RGB))
        OutOfMemory(where);
    TPxAccessScope access(*Bitmap, pxAccessWrite);
    std::vector<uint16_t> row16;
    std::vector<uint8_t> row8;
    try {
        if (sixteen)
            row16.resize(static_cast<size_t>(outW) * 3);
        else
            row8.resize(static_cast<size_t>(outW) * 3);
    } catch (const std::bad_alloc&) {
        OutOfMemory(where);
    }
    for (int64_t r = 0; r < h && !Progress.Aborted(); ++r) {
        const uint16_t(*pixel)[4] = Decoder.Image + (r + Trim) * Decoder.ImageWidth + Trim;
        for (int64_t c = 0; c < w; ++c, ++pixel) {
            // The table entry for the pixel's brightness, stored in the fourth value, scales all
            // three channels. Results clip at 65535 or 255.
            const double f = Table[(*pixel)[3]];
            for (int ch = 0; ch < 3; ++ch) {
                const auto v = static_cast<int64_t>((*pixel)[ch] * f);
                if (sixteen) {
                    // In 16 bits, only the first copy of each magnified pixel is written here. The
                    // memcpy below copies its 6 bytes to the other copies.
                    row16[static_cast<size_t>(c * Decoder.XMag) * 3 + ch] = static_cast<uint16_t>(std::min<int64_t>(v, 65535));
                } else {
                    for (int x = 0; x < Decoder.XMag; ++x)
                        row8[static_cast<size_t>(c * Decoder.XMag + x) * 3 + ch] = static_cast<uint8_t>(std::min<int64_t>(v, 255));
                }
            }
            if (sixteen)
                for (int x = 1; x < Decoder.XMag; ++x)
                    std::memcpy(&row16[static_cast<size_t>(c * Decoder.XMag + x) * 3],
                                &row16[static_cast<size_t>(c * Decoder.XMag) * 3], 6);
        }
        // Each computed row is written YMag times. 8-bit rows are copied through PxCopySwapRB, and
        // 16-bit rows as they are.
        for (int y = 0; y < Decoder.YMag; ++y) {
            uint8_t* dest = Bitmap->GetScanline(static_cast<int>(r * Decoder.YMag + y));
            if (sixteen)
                std::memcpy(dest, row16.data(), row16.size() * 2);
            else
                PxCopySwapRB(dest, row8.data(), static_cast<int>(outW));
        }
    }
}

}  // namespace

void RAWFujiRotate24(TPxBitmap* Bitmap) { FujiRotate<uint8_t>(Bitmap, px24RGB); }
void RAWFujiRotate48(TPxBitmap* Bitmap) { FujiRotate<uint16_t>(Bitmap, pxRGB48); }

void RAWReadCIFF(classlib::TStream* Stream, TIOParamsVals& Params)
{
    if (!Stream)
        return;
    uint8_t header[14];
    Stream->SetPosition(0);
    // The first 14 bytes hold the byte order, a 32-bit heap start at byte 2, and, at byte 6, the
    // signature that is checked when the order mark is missing.
    if (Stream->Read(header, 14) != 14)
        return;
    bool little;
    if (header[0] == 'I' && header[1] == 'I')
        little = true;
    else if (header[0] == 'M' && header[1] == 'M')
        little = false;
    else if (std::memcmp(header + 6, "HEAPCCDR", 8) == 0)
        little = true;
    else
        return;
    TCiffReader reader(Stream, Params, little);
    const uint32_t length = PxGetU32(header + 2, little);
    // The root heap runs from that offset to the end of the stream.
    reader.RAWReadCIFFHeap(length, Stream->GetSize(), 0);
    reader.Finish();
}

void PxReadRAW(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool ParamsOnly,
               TPxIOProgressInfo& Progress)
{
    if (!Stream || !Bitmap)
        return;
    const int64_t origin = Stream->GetPosition();
    if (Params.RAWUseEmbeddedPreview) {
        if (Params.EXIFBitmap)
            Params.EXIFBitmap->FreeImage(true);
        // The preview read has its own aborting flag: a file whose sensor
        // data the decoder does not know may still carry a preview.
        bool previewAborting = Progress.Aborted();
        TPxIOProgressInfo previewProgress;
        previewProgress.Aborting = &previewAborting;
        // The nested call runs with RAWUseEmbeddedPreview off, so it takes the full path in
        // parameters-only mode: EXIFBitmap is filled from the metadata without decoding. The flag
        // is restored whether the call returns or throws.
        Params.RAWUseEmbeddedPreview = false;
        try {
            PxReadRAW(Stream, Bitmap, Params, true, previewProgress);
        } catch (...) {
            Params.RAWUseEmbeddedPreview = true;
            throw;
        }
        Params.RAWUseEmbeddedPreview = true;
        // With a preview, the read ends here, and the picture is copied into Bitmap unless only
        // parameters were asked for. Without one, the stream goes back to its starting position
        // for the full read.
        if (HasPreview(Params)) {
            if (!ParamsOnly)
                Bitmap->Assign(Params.EXIFBitmap.get());
            return;
        }
        Stream->SetPosition(origin);
    }

    if (!PxBufferedReadFromPosition)
        Stream->SetPosition(0);
    TPxBufferedReadStream buffered(Stream, true, 8192);
    ReadMetadata(buffered, Params);

    buffered.SetPosition(0);
    TPxRawDecoder decoder;
    TPxRawDecodeOptions options;
    const double gamma = Params.RAWGamma;
    // Matching to a preview uses a fixed brightness of 0.5 instead of RAWBright.
    const double bright = Params.RAWMatchPreviewColors && HasPreview(Params) ? 0.5 : Params.RAWBright;
    options.HalfSize = Params.RAWHalfSize;
    options.RedScale = Params.RAWRedScale;
    options.BlueScale = Params.RAWBlueScale;
    options.FourColorRGB = Params.RAWFourColorRGB;
    options.QuickInterpolate = Params.RAWQuickInterpolate;
    options.UseAutoWB = Params.RAWUseAutoWB;
    options.UseCameraWB = Params.RAWUseCameraWB;
    bool identified = false;
    try {
        // Only std::bad_alloc escapes identification; any other exception counts as an
        // unrecognised file.
        identified = decoder.Identify(&buffered, options);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        identified = false;
    }
    if (!identified) {
        // A file that ended inside its header fails as Truncated; any other unrecognised file
        // fails as BadHeader.
        Progress.Fail(decoder.DataEnded ? TPxReadFailure::Truncated : TPxReadFailure::BadHeader);
        return;
    }

    // The camera name is the make, the model and the second model, joined by spaces.
    Params.RAWCamera = decoder.Make + " " + decoder.Model + " " + decoder.Model2;
    Params.SetDpiX(PxDefaultDpiX);
    Params.SetDpiY(PxDefaultDpiY);
    Params.FreeColorMap();
    // The reported size is two pixels less than the decoder's visible size in each direction.
    Params.Width = Params.OriginalWidth = decoder.Width - 2;
    Params.Height = Params.OriginalHeight = decoder.Height - 2;

    if (!ParamsOnly) {
        // Before the sensor data are unpacked: the raw samples (16 bits) and
        // the processed image (four 16-bit channels) within the caps.
        TPxRasterCheck check;
        check.Width = decoder.RawWidth;
        check.Height = decoder.RawHeight;
        check.CodedBits = 16;
        check.StorageBits = 16 + 64;
        check.Coding = TPxCoding::Unbounded;
        if (!PxCheckRaster(check, Progress))
            return;
        decoder.SetQuickInterpolate(true);
        try {
            decoder.Decode([&Progress](int Per) { Progress.Progress(Per); },
                           [&Progress] { return Progress.Aborted(); });
        } catch (...) {
            // A decode stopped through the aborting flag is no error.
            if (Progress.Aborted())
                return;
            // A decode that failed at the end of the data is reported as Truncated; other errors
            // propagate.
            if (decoder.DataEnded) {
                Progress.Fail(TPxReadFailure::Truncated);
                return;
            }
            throw;
        }
        if (Progress.Aborted())
            return;
        // Sensor data the file's end cut off decode as zeros: the picture
        // is kept (the rows before the cut are the file's), with the warning.
        if (decoder.DataEnded)
            Progress.Warn(TPxReadFailure::Truncated);
        // Colour-filter images decoded at full size lose one pixel on each side (trim 1).
        // Half-size and filterless images keep all their pixels.
        const bool shrunk = Params.RAWHalfSize && decoder.Filters != 0;
        const int trim = decoder.Filters != 0 && !shrunk ? 1 : 0;
        const int64_t count = int64_t(decoder.ImageWidth) * decoder.ImageHeight;
        std::vector<int64_t> histogram = Brightness(decoder.Image, count);
        Progress.Progress(85);
        // Fuji images use the 0.5% white point.
        const std::vector<double> table =
            OutputTable(histogram, count, decoder.Make == "FUJIFILM", bright, gamma, Params.NativePixelFormat);
        WriteOutput(decoder, Bitmap, Params, trim, table, Progress);
        if (Progress.Aborted())
            return;
        Progress.Progress(90);
        // Turning is applied after WriteOutput, to the bitmap of whichever depth was written.
        if (decoder.FujiWidth != 0) {
            if (Params.NativePixelFormat)
                RAWFujiRotate48(Bitmap);
            else
                RAWFujiRotate24(Bitmap);
        }
        // Matching changes the bitmap, so a parameters-only read skips it.
        if (Params.RAWMatchPreviewColors && HasPreview(Params))
            PxMatchHistogram(Params.EXIFBitmap.get(), Bitmap);
    }
    Progress.Progress(100);
}

bool PxIsRAW(classlib::TStream& Stream)
{
    // The position is restored whether identification succeeds, fails or throws.
    const int64_t position = Stream.GetPosition();
    bool result = false;
    try {
        TPxBufferedReadStream buffered(&Stream, true, 8192);
        TPxRawDecoder decoder;
        result = decoder.Identify(&buffered, TPxRawDecodeOptions());
    } catch (...) {
        result = false;
    }
    Stream.SetPosition(position);
    return result;
}

void PxInstallCameraRawFormat()
{
    PxSetBuiltInFormatReader(ffRAW, PxReadRAW);
    PxSetContentTest(pdsCameraRaw, PxIsRAW);
}

}  // namespace imaging
