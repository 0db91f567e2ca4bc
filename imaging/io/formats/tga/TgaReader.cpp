/*
 * Reads a TGA image from a stream into a bitmap, an optional 8-bit alpha mask and the I/O
 * parameters, and registers that reader and the TGA writer for the ffTGA format. PxReadTGA runs
 * one TTgaReader: it first reads the extension area, which is found through the footer at the
 * stream's end, then the header, the image ID and the colour map. After the raster check it fills
 * the parameters and, unless only parameters are wanted, decodes the rows. Each row is read by
 * ReadUnits (raw, or run-length packets whose state carries across rows), turned into
 * blue-green-red bytes by ExpandRow, mirrored if needed and stored bottom-up or top-down.
 * TTgaInput buffers the bytes and reports where the data ran out, so a truncated file keeps the
 * rows it reached.
 */
#include "imaging/io/formats/tga/TgaReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "classlib/SysUtils.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/formats/tga/TgaWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"

namespace imaging {

namespace {

// Fixed header size; TGAReadHeader reads every field at a fixed offset inside these bytes.
constexpr int kHeaderSize = 18;
// Footer size: the extension-area offset is read from byte 0 and the signature is compared from
// byte 8.
constexpr int kFooterSize = 26;
// Size of the extension area; ReadExtension only reads it when all these bytes fit inside the
// stream.
constexpr int kExtensionSize = 495;
constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // 17 characters and the zero

// Bytes from the stream through an 8192-byte buffer; zero bytes past the end,
// and Ended() tells from then on that the data ran out.
class TTgaInput {
public:
    // The size is taken once here, and every refill in Byte() is limited to it.
    explicit TTgaInput(classlib::TStream* Stream) : stream_(Stream), size_(Stream->GetSize()), buffer_(8192) {}
    void Seek(int64_t Position)
    {
        stream_->SetPosition(Position);
        position_ = Position;
        count_ = index_ = 0;
    }
    uint8_t Byte()
    {
        if (index_ >= count_) {
            index_ = count_ = 0;
            // Only the bytes left before size_ are asked for: with size 10000 and position 8192,
            // want is 1808.
            const int64_t want = std::min<int64_t>(int64_t(buffer_.size()), size_ - position_);
            if (want <= 0) {
                ended_ = true;
                return 0;
            }
            const int64_t got = stream_->Read(buffer_.data(), want);
            if (got <= 0) {
                size_ = position_;  // the stream gives no more
                ended_ = true;
                return 0;
            }
            position_ += got;
            count_ = int(got);
        }
        return buffer_[size_t(index_++)];
    }
    // Little-endian: bytes 0x34 0x12 give 0x1234. The low byte is read in its own statement so the
    // two Byte() calls run in a fixed order.
    uint16_t Word()
    {
        const uint8_t lo = Byte();
        return uint16_t(lo | (Byte() << 8));
    }
    // Past the end, the rest of Out is filled with the zero bytes that Byte() returns.
    void Read(uint8_t* Out, int64_t Count)
    {
        for (int64_t i = 0; i < Count; ++i)
            Out[i] = Byte();
    }
    void Skip(int64_t Count)
    {
        // The logical position is the stream position minus the buffered bytes not yet taken. With
        // position_ 8192, count_ 8192 and index_ 100, here is 100.
        const int64_t here = position_ - (count_ - index_);
        Seek(here + Count);
    }
    // It can shrink to the point where a read returned nothing.
    int64_t Size() const { return size_; }
    bool Ended() const { return ended_; }

private:
    classlib::TStream* stream_;
    int64_t size_;
    bool ended_ = false;
    std::vector<uint8_t> buffer_;
    int64_t position_ = 0;  // stream position after the buffered bytes
    int count_ = 0;
    int index_ = 0;
};

// The three 5-bit fields, from the lowest up, are each scaled by 8, so 31 becomes 248; bit 15 is
// not used.
TPxRGB Color555(uint16_t v)
{
    return TPxRGB{uint8_t((v & 31) * 8), uint8_t(((v >> 5) & 31) * 8), uint8_t(((v >> 10) & 31) * 8)};
}

// Reads one image. The header fields decide how every later row is decoded, and the run-length
// state in left_, run_ and value_ lives across rows.
class TTgaReader {
public:
    TTgaReader(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool IgnoreAlpha,
               std::unique_ptr<TPxMask>& Mask, bool ParamsOnly, TPxIOProgressInfo& Progress)
        : in_(Stream), stream_(Stream), bitmap_(Bitmap), params_(Params), ignoreAlpha_(IgnoreAlpha), mask_(Mask),
          paramsOnly_(ParamsOnly), progress_(Progress)
    {
    }

    void Run()
    {
        // The header and extension offsets are counted from this position, so the image may start
        // anywhere in the stream.
        start_ = stream_->GetPosition();
        if (!TGAReadHeader()) {
            // Unless the raster check named a reason.
            progress_.Fail(in_.Ended() ? TPxReadFailure::Truncated : TPxReadFailure::BadHeader);
            return;
        }
        params_.Width = params_.OriginalWidth = width_;
        params_.Height = params_.OriginalHeight = height_;
        params_.SetDpiX(PxDefaultDpiX);
        params_.SetDpiY(PxDefaultDpiY);
        params_.SetImageCount(1);
        // depthOk limits depth_ to 1, 4, 8, 16, 24 or 32, so the default case is 32-bit data,
        // reported as four 8-bit samples.
        switch (depth_) {
        case 1: params_.BitsPerSample = 1; params_.SamplesPerPixel = 1; break;
        case 4: params_.BitsPerSample = 4; params_.SamplesPerPixel = 1; break;
        case 8: params_.BitsPerSample = 8; params_.SamplesPerPixel = 1; break;
        case 16: params_.BitsPerSample = 5; params_.SamplesPerPixel = 3; break;
        case 24: params_.BitsPerSample = 8; params_.SamplesPerPixel = 3; break;
        default: params_.BitsPerSample = 8; params_.SamplesPerPixel = 4; break;
        }
        // It returns before the bitmap is allocated, so only the parameters change.
        if (paramsOnly_)
            return;
        Decode();
    }

private:
    // The extension area's values (or their defaults), the header, the
    // image ID and the palette; false for a header the reader refuses.
    bool TGAReadHeader()
    {
        // These defaults stay unless ReadExtension finds the values. The date is today's date with
        // the time cut off.
        params_.TGAAuthor.clear();
        params_.TGAImageName.clear();
        params_.TGADate = double(classlib::Trunc(classlib::Now()));
        params_.TGABackground = TPxRGB{0, 0, 0};
        params_.TGAAspectRatio = 1.0;
        params_.TGAGamma = 2.2;
        ReadExtension();

        // ReadExtension moved the input to the stream's end, so the header is read again from the
        // start.
        in_.Seek(start_);
        uint8_t h[kHeaderSize];
        in_.Read(h, kHeaderSize);
        if (in_.Ended())
            return false;
        params_.TGAXPos = PxLe16(h + 8);
        params_.TGAYPos = PxLe16(h + 10);
        // Header layout: ID length, map type, image type, first map entry (3-4), map length (5-6),
        // entry bits (7), origin (8-11), size (12-15), depth (16) and descriptor (17).
        const uint8_t idLength = h[0], mapType = h[1];
        type_ = h[2];
        const int firstEntry = PxLe16(h + 3), mapLength = PxLe16(h + 5), entryBits = h[7];
        width_ = PxLe16(h + 12);
        height_ = PxLe16(h + 14);
        depth_ = h[16];
        descriptor_ = h[17];
        // Types 1, 2 and 3 hold raw pixels; 9, 10 and 11 are their run-length forms, which is why
        // later code tests type_ >= 9.
        const bool typeOk = type_ == 1 || type_ == 2 || type_ == 3 || type_ == 9 || type_ == 10 || type_ == 11;
        const bool depthOk = depth_ == 1 || depth_ == 4 || depth_ == 8 || depth_ == 16 || depth_ == 24 || depth_ == 32;
        // Another colour-map type would leave its entries unskipped and a
        // zero size has no pixels: both fail like a bad type.
        if (!typeOk || !depthOk || mapType > 1 || width_ == 0 || height_ == 0)
            return false;
        // Entries are rounded up to whole bytes: 256 entries of 15 bits take 256 x 2 = 512 bytes.
        const int64_t mapBytes = mapType == 1 ? int64_t(mapLength) * ((entryBits + 7) / 8) : 0;
        // The pixel data start after the header, the ID field and the colour map.
        if (!RasterFits(start_ + kHeaderSize + idLength + mapBytes))
            return false;

        // The input already stands just after the header. The ID is cut at its first zero byte.
        std::string id(idLength, '\0');
        for (auto& c : id)
            c = char(in_.Byte());
        params_.TGADescriptor = id.substr(0, id.find('\0'));

        // Without a colour map, indices get a fixed colour cube built from bit fields 0-1, 2-4 and
        // 5-7. Index 0 gives {60, 28, 28} and index 255 gives {252, 252, 252}.
        for (int i = 0; i < 256; ++i)
            palette_[i] = TPxRGB{uint8_t((i & 3) * 64 + 60), uint8_t(((i >> 2) & 7) * 32 + 28), uint8_t((i >> 5) * 32 + 28)};
        std::fill(std::begin(paletteAlpha_), std::end(paletteAlpha_), uint8_t(255));
        mapEntryBits_ = mapType == 1 ? entryBits : 0;
        if (mapType == 1) {
            for (int i = 0; i < mapLength; ++i) {
                // Entries are numbered from firstEntry. Those at 256 or above are still read, so
                // the stream stays in step, but are not stored.
                const int index = firstEntry + i;
                TPxRGB c{0, 0, 0};
                uint8_t alpha = 255;
                switch (entryBits) {
                case 15:
                // 15- and 16-bit entries both take two bytes, decoded as 5-5-5.
                case 16: c = Color555(in_.Word()); break;
                case 24:
                    c.b = in_.Byte();
                    c.g = in_.Byte();
                    c.r = in_.Byte();
                    break;
                case 32:
                    c.b = in_.Byte();
                    c.g = in_.Byte();
                    c.r = in_.Byte();
                    alpha = in_.Byte();
                    break;
                default:
                    // Unknown entry size: its bytes are passed over.
                    in_.Skip(int64_t(mapLength - i) * ((entryBits + 7) / 8));
                    // Setting i to mapLength ends the loop once the increment runs.
                    i = mapLength;
                    continue;
                }
                if (index < 256) {
                    palette_[index] = c;
                    if (entryBits == 32) {
                        paletteAlpha_[index] = alpha;
                        paletteHasAlpha_ = true;
                    }
                }
            }
            // The parameters' colour map gets palette slots 0 to count-1, with at most 256
            // entries.
            params_.FreeColorMap();
            const int count = std::min(mapLength, 256);
            params_.AllocColorMap(count);
            for (int i = 0; i < count; ++i)
                params_.ColorMap[size_t(i)] = palette_[i];
            params_.TGAGrayLevel = false;
        } else if (depth_ == 8) {
            for (int i = 0; i < 256; ++i)
                palette_[i] = TPxRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
            params_.TGAGrayLevel = true;
        } else if (depth_ == 1) {
            palette_[0] = TPxRGB{0, 0, 0};
            palette_[1] = TPxRGB{255, 255, 255};
        }
        params_.TGACompressed = type_ >= 9;
        // The data end inside the identification field or the colour map.
        return !in_.Ended();
    }

    void ReadExtension()
    {
        const int64_t size = in_.Size();
        // A stream too short to hold both a header and a footer is taken to have no extension
        // area.
        if (size - start_ < kFooterSize + kHeaderSize)
            return;
        uint8_t footer[kFooterSize];
        // The footer is the last 26 bytes of the whole stream, not of the image.
        in_.Seek(size - kFooterSize);
        in_.Read(footer, kFooterSize);
        // All 18 bytes are compared, so the zero after the final dot must also be present.
        if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0)
            return;
        const uint32_t offset = PxLe32(footer);
        // The offset counts from start_, and the whole 495-byte area must fit. With start 0,
        // offset 1000 and size 1400, 1495 > 1400, so the area is skipped.
        if (offset == 0 || start_ + int64_t(offset) + kExtensionSize > size)
            return;
        uint8_t e[kExtensionSize];
        in_.Seek(start_ + offset);
        in_.Read(e, kExtensionSize);
        // A text field holds at most 41 bytes and is cut at the first zero byte.
        auto text = [&](int at) {
            const char* p = reinterpret_cast<const char*>(e + at);
            return std::string(p, std::find(p, p + 41, '\0'));
        };
        params_.TGAAuthor = text(2);
        const int month = PxLe16(e + 367), day = PxLe16(e + 369), year = PxLe16(e + 371);
        const int hour = PxLe16(e + 373), minute = PxLe16(e + 375), second = PxLe16(e + 377);
        // The range test rejects zero or out-of-range fields first. TryEncodeDate and
        // TryEncodeTime then reject dates such as 30 February, and the default date stays.
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 && hour < 24 &&
            minute < 60 && second < 60) {
            classlib::TDateTime date = 0, time = 0;
            if (classlib::TryEncodeDate(year, month, day, date) && classlib::TryEncodeTime(hour, minute, second, 0, time))
                params_.TGADate = date + time;
        }
        params_.TGAImageName = text(379);
        // The background colour is stored at bytes 471 to 473 and taken in reverse byte order.
        params_.TGABackground = TPxRGB{e[473], e[472], e[471]};
        const int aspectN = PxLe16(e + 474), aspectD = PxLe16(e + 476);
        // A zero numerator or denominator leaves the default; 4 and 3 give 1.333.
        if (aspectN != 0 && aspectD != 0)
            params_.TGAAspectRatio = double(aspectN) / aspectD;
        const int gammaN = PxLe16(e + 478), gammaD = PxLe16(e + 480);
        if (gammaN != 0 && gammaD != 0)
            params_.TGAGamma = double(gammaN) / gammaD;
    }

    // Units of a row: pixels, or bytes of packed 1- and 4-bit rows.
    int RowUnits() const
    {
        // With width 10, a 1-bit row has 2 units and a 4-bit row has 5.
        if (depth_ == 1)
            return (width_ + 7) / 8;
        if (depth_ == 4)
            return (width_ + 1) / 2;
        return width_;
    }
    // 16-, 24- and 32-bit pixels take 2, 3 and 4 bytes. 1-, 4- and 8-bit rows are counted in
    // single bytes.
    int UnitBytes() const { return depth_ <= 8 ? 1 : depth_ / 8; }
    int PixelsPerUnit() const { return depth_ == 1 ? 8 : depth_ == 4 ? 2 : 1; }

    // Raw data may end early (the rest stays blank); a run packet covers at
    // most 128 pixels. DataStart: where the pixels begin (after the
    // identification field and the colour map); a file that ends before it
    // has no pixel data.
    bool RasterFits(int64_t DataStart) const
    {
        TPxRasterCheck check;
        check.Width = width_;
        check.Height = height_;
        check.CodedBits = depth_;
        // The stored size is 1 bit for 1-bit images and 24 bits for the rest, plus 8 when an alpha
        // mask will be built.
        check.StorageBits = (depth_ == 1 ? 1 : 24) + (!ignoreAlpha_ && (depth_ == 32 || mapEntryBits_ == 32) ? 8 : 0);
        check.Coding = type_ >= 9 ? TPxCoding::Rle : TPxCoding::RawShort;
        // It is never negative, even when the stream ends before DataStart.
        check.DataBytes = std::max<int64_t>(0, in_.Size() - DataStart);
        return PxCheckRaster(check, progress_);
    }

    void Decode()
    {
        // 1-bit images keep their packed rows in px1g; every other depth becomes 24-bit.
        if (!bitmap_->Allocate(width_, height_, depth_ == 1 ? px1g : px24RGB)) {
            progress_.Fail(TPxReadFailure::OutOfMemory);
            return;
        }
        const int units = RowUnits(), unitBytes = UnitBytes();
        std::vector<uint8_t> units_(size_t(units) * size_t(unitBytes));
        // A px1g row is the packed bytes themselves; a px24RGB row holds three bytes a pixel.
        std::vector<uint8_t> row(depth_ == 1 ? size_t(units) : size_t(width_) * 3);
        std::vector<uint8_t> alpha;
        // A mask is made only when alpha is kept and the pixels or the colour map carry 32-bit
        // values; a mask the caller passed in is reused. Filling it with 255 keeps rows that are
        // never reached opaque.
        if (!ignoreAlpha_ && (depth_ == 32 || mapEntryBits_ == 32)) {
            if (!mask_)
                mask_ = std::make_unique<TPxMask>();
            mask_->AllocateBits(width_, height_, 8);
            mask_->Fill(255);
            mask_->Full = false;
            alpha.assign(size_t(width_), 255);
        }
        TPxAccessScope access(*bitmap_, pxAccessWrite);
        // Descriptor bit 5 puts row 0 at the top. Without it, the first row read goes to y =
        // height - 1. Bit 4 means rows run right to left.
        const bool topDown = (descriptor_ & 32) != 0, mirror = (descriptor_ & 16) != 0;
        bool cut = false;
        for (int done = 0; done < height_ && !cut; ++done) {
            const int whole = TGAReadRow(units_.data(), row.data(), alpha.empty() ? nullptr : alpha.data());
            if (whole < units) {
                // The data ended inside this row: it keeps the pixels they
                // reached, the rest of it and the rows after it are black.
                cut = true;
                // Pixels the data reached: with depth 4, width 5 and 2 whole units, first is
                // min(5, 4) = 4.
                const size_t first = size_t(std::min(width_, whole * PixelsPerUnit()));
                // ReadUnits zeroed the missing units, but ExpandRow mapped them through the
                // palette, where index 0 need not be black, so the tail is blanked here.
                if (depth_ == 1)
                    std::fill(row.begin() + std::ptrdiff_t(whole), row.end(), uint8_t(0));
                else
                    std::fill(row.begin() + std::ptrdiff_t(3 * first), row.end(), uint8_t(0));
                if (!alpha.empty())
                    std::fill(alpha.begin() + std::ptrdiff_t(first), alpha.end(), uint8_t(255));
                // The rows never reached are cleared in the bitmap, so no earlier content is left
                // in them.
                for (int rest = done + 1; rest < height_; ++rest) {
                    const int y = topDown ? rest : height_ - 1 - rest;
                    std::memset(bitmap_->GetScanline(y), 0, row.size());
                }
                // Without even one whole row the read fails; otherwise it only warns.
                if (done == 0)
                    progress_.Fail(TPxReadFailure::Truncated);
                else
                    progress_.Warn(TPxReadFailure::Truncated);
            }
            if (mirror)
                TGAMirrorRow(row.data(), alpha.empty() ? nullptr : alpha.data());
            const int y = topDown ? done : height_ - 1 - done;
            std::memcpy(bitmap_->GetScanline(y), row.data(), row.size());
            if (!alpha.empty())
                std::memcpy(mask_->GetScanline(y), alpha.data(), alpha.size());
            // With height 200 and done 49, the progress is 25.
            progress_.Progress(int(classlib::Trunc((done + 1) * (100.0 / height_))));
            // On abort the loop stops, and the rows not yet read are left untouched.
            if (progress_.Aborted())
                break;
        }
        // Any mask, including one passed in, is dropped when IsEmpty reports so after its bounding
        // box is synced.
        if (mask_) {
            mask_->SyncBoundingBox();
            if (mask_->IsEmpty())
                mask_.reset();
        }
    }

    // One row: its units (Units, RowUnits() x UnitBytes() bytes) read and
    // decoded into Row (px1g or px24RGB bytes) and, when given, Alpha (one
    // byte a pixel). Returns the units the data reached whole (see
    // ReadUnits).
    int TGAReadRow(uint8_t* Units, uint8_t* Row, uint8_t* Alpha)
    {
        const int whole = ReadUnits(Units, RowUnits(), UnitBytes());
        ExpandRow(Units, Row, Alpha);
        return whole;
    }

    // Reverses the order of the pixels of a decoded row and of its alpha
    // (when given); 1-bit rows are left as they are.
    void TGAMirrorRow(uint8_t* Row, uint8_t* Alpha) const
    {
        if (depth_ == 1)
            return;
        // Swaps 3-byte pixels from both ends: with width 5 it swaps 0 with 4 and 1 with 3, and
        // pixel 2 stays.
        for (int a = 0, b = width_ - 1; a < b; ++a, --b) {
            std::swap_ranges(Row + 3 * a, Row + 3 * a + 3, Row + 3 * b);
            if (Alpha)
                std::swap(Alpha[a], Alpha[b]);
        }
    }

    // One row of units, raw or from run-length packets (a packet crossing the
    // row end is carried into the next row). Returns the units the data
    // reached whole: Units, or fewer when they ran out (the rest of the row
    // is then zero bytes).
    int ReadUnits(uint8_t* Out, int Units, int UnitBytes)
    {
        // Zeroing first means the units the data never reached are zero bytes.
        std::memset(Out, 0, size_t(Units) * size_t(UnitBytes));
        int x = 0;
        if (type_ < 9) {
            for (; x < Units; ++x) {
                in_.Read(Out + size_t(x) * UnitBytes, UnitBytes);
                // A unit cut off by the end does not count, so x counts only the units before it.
                if (in_.Ended())
                    return x;
            }
            return Units;
        }
        while (x < Units) {
            // Packet header: the low 7 bits hold count minus 1 and the top bit marks a run. 0x85
            // is a run of 6; 0x05 is 6 raw units.
            if (left_ == 0) {
                const uint8_t h = in_.Byte();
                left_ = (h & 127) + 1;
                run_ = (h & 128) != 0;
                // A run's value is read once: one unit of up to 4 bytes, which value_ holds.
                if (run_)
                    in_.Read(value_, UnitBytes);
                if (in_.Ended())
                    return x;
            }
            // A packet is clipped at the row end and the rest waits in left_. A run of 6 with 4
            // units left leaves left_ = 2 for the next row. For 1- and 4-bit images, packets count
            // packed bytes.
            const int n = std::min(left_, Units - x);
            for (int i = 0; i < n; ++i, ++x) {
                uint8_t* p = Out + size_t(x) * UnitBytes;
                if (run_) {
                    std::memcpy(p, value_, size_t(UnitBytes));
                } else {
                    in_.Read(p, UnitBytes);
                    if (in_.Ended())
                        return x;
                }
            }
            left_ -= n;
        }
        return Units;
    }

    void ExpandRow(const uint8_t* Units, uint8_t* Row, uint8_t* Alpha)
    {
        // Colours are written as blue, green, red, the same byte order the 24- and 32-bit data
        // have, which lets those cases copy bytes directly.
        auto put = [&](int x, const TPxRGB& c) {
            Row[3 * x] = c.b;
            Row[3 * x + 1] = c.g;
            Row[3 * x + 2] = c.r;
        };
        switch (depth_) {
        case 1: std::memcpy(Row, Units, size_t(RowUnits())); break;
        case 4:
            for (int x = 0; x < width_; ++x) {
                // The high nibble is the even pixel: byte 0x3A gives index 3 for x = 0 and 10 for
                // x = 1.
                const uint8_t b = Units[x >> 1];
                put(x, palette_[(x & 1) ? (b & 15) : (b >> 4)]);
            }
            break;
        case 8:
            for (int x = 0; x < width_; ++x) {
                put(x, palette_[Units[x]]);
                // Per-pixel alpha comes from the palette only when the colour map had 32-bit
                // entries.
                if (Alpha && paletteHasAlpha_)
                    Alpha[x] = paletteAlpha_[Units[x]];
            }
            break;
        case 16:
            for (int x = 0; x < width_; ++x)
                put(x, Color555(PxLe16(Units + 2 * x)));
            break;
        case 24: std::memcpy(Row, Units, size_t(width_) * 3); break;
        default:
            for (int x = 0; x < width_; ++x) {
                // Of each 4-byte pixel, the first three bytes are colour and the fourth is alpha.
                std::memcpy(Row + 3 * x, Units + 4 * x, 3);
                if (Alpha)
                    Alpha[x] = Units[4 * x + 3];
            }
            break;
        }
    }

    TTgaInput in_;
    classlib::TStream* stream_;
    TPxBitmap* bitmap_;
    TIOParamsVals& params_;
    bool ignoreAlpha_;
    std::unique_ptr<TPxMask>& mask_;
    bool paramsOnly_;
    TPxIOProgressInfo& progress_;

    // Stream position of the header; the extension offset is added to it.
    int64_t start_ = 0;
    // mapEntryBits_ stays 0 when there is no colour map.
    int type_ = 0, width_ = 0, height_ = 0, depth_ = 0, descriptor_ = 0, mapEntryBits_ = 0;
    TPxRGB palette_[256];
    uint8_t paletteAlpha_[256];
    bool paletteHasAlpha_ = false;
    // Run-length packet carried over from the previous row.
    int left_ = 0;
    bool run_ = false;
    uint8_t value_[4] = {};
};

// Preview is passed both as IgnoreAlpha and as ParamsOnly. A mask that was built is handed to
// Progress.Mask, and any exception turns into Progress.Abort().
void RegistryReadTGA(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                TPxIOProgressInfo& Progress)
{
    try {
        std::unique_ptr<TPxMask> mask;
        PxReadTGA(Stream, Bitmap, Params, Preview, mask, Preview, Progress);
        if (mask) {
            Progress.Mask.Give(std::move(mask));
        }
    } catch (...) {
        Progress.Abort();
    }
}

void RegistryWriteTGA(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress)
{
    // The writer gets whatever mask Progress.Mask holds.
    PxWriteTGA(Stream, Bitmap, Params, Progress.Mask.Get(), Progress);
}

}  // namespace

void PxReadTGA(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool IgnoreAlpha,
               std::unique_ptr<TPxMask>& Mask, bool ParamsOnly, TPxIOProgressInfo& Progress)
{
    TTgaReader(Stream, Bitmap, Params, IgnoreAlpha, Mask, ParamsOnly, Progress).Run();
}

void PxInstallTGAFormat()
{
    // Both entry points are registered under ffTGA.
    PxSetBuiltInFormatReader(ffTGA, RegistryReadTGA);
    PxSetBuiltInFormatWriter(ffTGA, RegistryWriteTGA);
}

}  // namespace imaging
