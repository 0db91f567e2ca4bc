/*
 * Writes one classic little-endian TIFF page to a stream, either as a new file or inserted into
 * the directory chain of an existing one. PxWriteTIFF first plans the page: PlanPage may convert
 * the bitmap or invert an owned copy, may build a quantizer, chooses photometric, bits,
 * compression and samples, and writes those choices back into the parameters. WritePage then
 * reserves the header or finds the insertion link, and adds entries to a TPxTIFFEntryList. Any
 * value longer than four bytes is written to the stream at once, so every value, sub-directory and
 * strip comes before the page's directory. The directory is written last, at an even offset, after
 * the header or link has been pointed at it. One aborting flag, taken from Progress, is shared by
 * every step, and once it is set all later writes do nothing.
 */
#include "imaging/io/formats/tiff/TiffWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/formats/tiff/Ccitt.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/metadata/ExifBlock.h"
#include "imaging/io/formats/jpeg/JpegWriter.h"
#include "imaging/io/metadata/PxAnnotations.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIfdEditor.h"
#include "imaging/model/PxIptc.h"
#include "imaging/model/PxMakerNote.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/PxConvert.h"
#include "imaging/proc/PxConvertRows.h"
#include "imaging/proc/PxQuantizer.h"

namespace imaging {

namespace {

// TIFF field type numbers: BYTE 1, ASCII 2, SHORT 3, LONG 4, RATIONAL 5, UNDEFINED 7.
constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;

// Strips are cut at about this many bytes of image rows.
constexpr int64_t kStripBudget = 524288;

// Every write in this file goes through here. Once the aborting flag is set, later calls write
// nothing, so a sequence of writes can keep running after a failure without checking between
// steps.
void Put(classlib::TStream* Stream, bool& Aborting, const void* Data, int64_t Count)
{
    if (Aborting || Count <= 0)
        return;
    PxSafeStreamWrite(Stream, Aborting, Data, Count);
}

// Least significant byte first, as an "II" file needs: 0x0102 is written as 02 01.
void PutU16(classlib::TStream* Stream, bool& Aborting, uint32_t Value)
{
    const uint8_t b[2] = {uint8_t(Value), uint8_t(Value >> 8)};
    Put(Stream, Aborting, b, 2);
}

// Little-endian 32-bit word: 42 is written as 2A 00 00 00.
void PutU32(classlib::TStream* Stream, bool& Aborting, uint32_t Value)
{
    const uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
    Put(Stream, Aborting, b, 4);
}

// Gives the builders a flag to write to in every case. A list with no flag gets a per-thread
// scratch flag that is reset to false on each call, so a failure from an earlier call does not
// carry over.
bool& AbortFlag(TPxTIFFEntryList& List)
{
    static thread_local bool scratch;
    if (!List.Aborting) {
        scratch = false;
        return scratch;
    }
    return *List.Aborting;
}

// The current position as a 32-bit file offset; positions a classic TIFF
// cannot address set the aborting flag.
uint32_t Offset32(classlib::TStream* Stream, bool& Aborting)
{
    const int64_t pos = Stream->GetPosition();
    // A classic TIFF file offset is 32 bits wide, so any position past 0xFFFFFFFF cannot be
    // referred to from an entry.
    if (pos < 0 || pos > 0xFFFFFFFFll) {
        Aborting = true;
        return 0;
    }
    return static_cast<uint32_t>(pos);
}

// Entries can be added in any order because WriteDirectory sorts them before writing.
void AddEntry(TPxTIFFEntryList& List, uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value)
{
    List.Entries.push_back(TTIFFIFDEntry{Tag, Type, Count, Value});
}

// Writes Bytes out (at an even position) and adds the entry pointing to
// them, or stores them inline when they fit in 4 bytes.
void AddData(TPxTIFFEntryList& List, uint16_t Tag, uint16_t Type, uint32_t Count, const uint8_t* Bytes,
             size_t Size)
{
    // Resolved before the inline branch so that both paths record failures in the same flag.
    bool& aborting = AbortFlag(List);
    // Up to four data bytes are packed into the value word with the first byte lowest, which is
    // how a little-endian reader sees inline data. SHORTs {2, 2} are the bytes 02 00 02 00 and
    // give the value 0x00020002.
    if (Size <= 4) {
        uint32_t value = 0;
        for (size_t i = 0; i < Size; ++i)
            value |= uint32_t(Bytes[i]) << (8 * i);
        AddEntry(List, Tag, Type, Count, value);
        return;
    }
    // TIFF offsets must be even, so a padding byte may come first. The offset is taken after the
    // padding and before the data, so the entry points at the first data byte.
    PxTIFFAlignEven(List.Stream, aborting);
    const uint32_t at = Offset32(List.Stream, aborting);
    Put(List.Stream, aborting, Bytes, static_cast<int64_t>(Size));
    AddEntry(List, Tag, Type, Count, at);
}

// With no marked parameters every tag passes. Otherwise only tags marked in Marked are written.
bool Allowed(uint16_t Tag, const TIOParamsVals* Marked)
{
    return !Marked || Marked->IsEXIFTagMarked(Tag);
}

// Appends one RATIONAL as 8 little-endian bytes, numerator then denominator. Negative values
// become 0, a negative numerator is clamped to 0 and a non-positive denominator to 1. For example,
// 300/1 is 2C 01 00 00 01 00 00 00.
void RationalBytes(double Value, std::vector<uint8_t>& Out)
{
    int32_t num = 0, den = 1;
    PxFloatToRational(Value < 0 ? 0 : Value, 5e-9, num, den);
    if (num < 0)
        num = 0;
    if (den <= 0)
        den = 1;
    for (uint32_t v : {uint32_t(num), uint32_t(den)})
        for (int k = 0; k < 4; ++k)
            Out.push_back(uint8_t(v >> (8 * k)));
}

// Uses the usual two-call pattern of WideCharToMultiByte: the first call gets the byte count for
// the active code page, and the second call fills the buffer. A count of zero or less gives an
// empty string.
std::string WideToAnsi(const std::wstring& Text)
{
    if (Text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, Text.data(), int(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, Text.data(), int(Text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// entry builders

void PxTIFFAlignEven(classlib::TStream* Stream, bool& Aborting)
{
    // Writes one zero byte only when the position is odd. Nothing is written once aborting is set.
    if (Aborting)
        return;
    if (Stream->GetPosition() & 1) {
        const uint8_t zero = 0;
        Put(Stream, Aborting, &zero, 1);
    }
}

void PxTIFFAddLong(TPxTIFFEntryList& List, uint16_t Tag, uint32_t Value)
{
    AddEntry(List, Tag, kLong, 1, Value);
}

// The values are packed little-endian. One value (4 bytes) is stored inline by AddData, and two or
// more are written to the stream with the entry pointing at them. An empty vector gives an inline
// entry with count 0.
void PxTIFFAddLongs(TPxTIFFEntryList& List, uint16_t Tag, const std::vector<uint32_t>& Values)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(Values.size() * 4);
    for (uint32_t v : Values)
        for (int k = 0; k < 4; ++k)
            bytes.push_back(uint8_t(v >> (8 * k)));
    AddData(List, Tag, kLong, uint32_t(Values.size()), bytes.data(), bytes.size());
}

// The 16-bit value sits in the low half of the value word, which is where a little-endian reader
// finds an inline SHORT.
void PxTIFFAddShort(TPxTIFFEntryList& List, uint16_t Tag, uint16_t Value, const TIOParamsVals* Marked)
{
    if (Allowed(Tag, Marked))
        AddEntry(List, Tag, kShort, 1, Value);
}

// Two SHORTs fit inline, for example PageNumber {1, 3}. Three or more are written to the stream.
void PxTIFFAddShorts(TPxTIFFEntryList& List, uint16_t Tag, const std::vector<uint16_t>& Values)
{
    std::vector<uint8_t> bytes;
    for (uint16_t v : Values) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    AddData(List, Tag, kShort, uint32_t(Values.size()), bytes.data(), bytes.size());
}

void PxTIFFAddByte(TPxTIFFEntryList& List, uint16_t Tag, uint8_t Value)
{
    AddEntry(List, Tag, kByte, 1, Value);
}

// Unlike PxTIFFAddByte, this one is filtered by the marked tags, as the EXIF camera tags need.
void PxTIFFAddUndefinedByte(TPxTIFFEntryList& List, uint16_t Tag, uint8_t Value, const TIOParamsVals* Marked)
{
    if (Allowed(Tag, Marked))
        AddEntry(List, Tag, kUndefined, 1, Value);
}

// A RATIONAL is always 8 bytes, so it never fits inline. Its value is written to the stream at the
// next even position and the entry holds that offset.
void PxTIFFAddRational(TPxTIFFEntryList& List, uint16_t Tag, double Value, const TIOParamsVals* Marked)
{
    if (!Allowed(Tag, Marked))
        return;
    std::vector<uint8_t> bytes;
    RationalBytes(Value, bytes);
    AddData(List, Tag, kRational, 1, bytes.data(), bytes.size());
}

// N values take 8N bytes and give an entry of count N. GPS coordinates, for example, give 3
// rationals and 24 bytes.
void PxTIFFAddRationals(TPxTIFFEntryList& List, uint16_t Tag, const std::vector<double>& Values)
{
    std::vector<uint8_t> bytes;
    for (double v : Values)
        RationalBytes(v, bytes);
    AddData(List, Tag, kRational, uint32_t(Values.size()), bytes.data(), bytes.size());
}

// An empty text adds no entry. Up to four characters are stored inline with no terminating zero,
// so the count equals the length ("Scan" has count 4). Longer texts get a zero byte appended, and
// the count includes it ("Scanner" is 8 bytes written out).
void PxTIFFAddString(TPxTIFFEntryList& List, uint16_t Tag, const std::string& Text)
{
    if (Text.empty())
        return;
    if (Text.size() <= 4) {
        PxTIFFAddInlineASCII(List, Tag, Text);
        return;
    }
    std::vector<uint8_t> bytes(Text.begin(), Text.end());
    bytes.push_back(0);
    AddData(List, Tag, kAscii, uint32_t(bytes.size()), bytes.data(), bytes.size());
}

// Only the first four bytes reach the value word. The count is the text's length. Unlike
// PxTIFFAddString, an empty text still adds an entry, with count 0 and value 0.
void PxTIFFAddInlineASCII(TPxTIFFEntryList& List, uint16_t Tag, const std::string& Text)
{
    uint32_t value = 0;
    for (size_t i = 0; i < Text.size() && i < 4; ++i)
        value |= uint32_t(uint8_t(Text[i])) << (8 * i);
    AddEntry(List, Tag, kAscii, uint32_t(Text.size()), value);
}

// Same packing as PxTIFFAddInlineASCII, but as a BYTE entry.
void PxTIFFAddInlineBytes(TPxTIFFEntryList& List, uint16_t Tag, const std::string& Bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < Bytes.size() && i < 4; ++i)
        value |= uint32_t(uint8_t(Bytes[i])) << (8 * i);
    AddEntry(List, Tag, kByte, uint32_t(Bytes.size()), value);
}

// Each wchar_t contributes its low 16 bits as UTF-16LE, followed by a two-byte zero terminator, as
// a BYTE tag. This matches what PxTIFFGetTagWideString reads back. "Hi" becomes 48 00 69 00 00 00,
// with count 6, written to the stream.
void PxTIFFAddWideString(TPxTIFFEntryList& List, uint16_t Tag, const std::wstring& Text)
{
    if (Text.empty())
        return;
    std::vector<uint8_t> bytes;
    for (wchar_t c : Text) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(uint16_t(c) >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    AddData(List, Tag, kByte, uint32_t(bytes.size()), bytes.data(), bytes.size());
}

// An empty block adds nothing. For LONG the bytes are padded with zeros to a multiple of 4, and
// the count is the number of LONGs: 10 bytes become 12, with count 3. Other types count bytes.
void PxTIFFAddBlock(TPxTIFFEntryList& List, uint16_t Tag, uint16_t Type, const std::vector<uint8_t>& Bytes)
{
    if (Bytes.empty())
        return;
    std::vector<uint8_t> data(Bytes);
    uint32_t count = uint32_t(data.size());
    if (Type == kLong) {
        count = uint32_t((data.size() + 3) / 4);
        data.resize(size_t(count) * 4, 0);
    }
    AddData(List, Tag, Type, count, data.data(), data.size());
}

// A TIFF directory lists tags in ascending order. The sort is stable, so entries with the same tag
// keep the order in which they were added.
void PxTIFFSortEntries(std::vector<TTIFFIFDEntry>& Entries)
{
    std::stable_sort(Entries.begin(), Entries.end(),
                     [](const TTIFFIFDEntry& a, const TTIFFIFDEntry& b) { return a.Tag < b.Tag; });
}

// PackBits encoding of one row. A run of 4 to 128 equal bytes becomes the header 1 - run followed
// by the byte. Any other bytes are collected into literals of up to 128 bytes with the header
// length - 1. For AAAAAB this gives FC 'A' 00 'B'. Runs of 2 or 3 stay inside literals.
std::vector<uint8_t> PxTIFFPackBitsRow(const uint8_t* Row, int32_t Length)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> literal;
    auto flushLiteral = [&] {
        if (literal.empty())
            return;
        out.push_back(uint8_t(literal.size() - 1));
        out.insert(out.end(), literal.begin(), literal.end());
        literal.clear();
    };
    int32_t i = 0;
    while (i < Length) {
        int32_t run = 1;
        // Capping the run at 128 keeps the header 1 - run at -127 or above.
        while (i + run < Length && run < 128 && Row[i + run] == Row[i])
            ++run;
        if (run >= 4) {
            flushLiteral();
            out.push_back(uint8_t(1 - run));
            out.push_back(Row[i]);
            i += run;
            continue;
        }
        literal.push_back(Row[i++]);
        // A literal header holds at most 127, which stands for 128 bytes, so a full literal is
        // flushed at once.
        if (literal.size() == 128)
            flushLiteral();
    }
    flushLiteral();
    return out;
}

// ---------------------------------------------------------------------------
// the page

namespace {

// The TIFF compression numbers written.
constexpr int kCompNone = 1, kCompMH = 2, kCompG3 = 3, kCompG4 = 4, kCompLZW = 5, kCompOldJPEG = 6, kCompJPEG = 7,
              kCompPackBits = 32773, kCompDeflate = 32946;

}  // namespace

// Width is in pixels and is used by the CCITT coders. The Length given to Row is in bytes. The
// coder writes through the caller's aborting flag.
TPxTIFFStripCoder::TPxTIFFStripCoder(classlib::TStream* Stream, bool& Aborting, const TPxTIFFWriteOptions& Form,
                                     int32_t Width)
    : stream_(Stream), aborting_(Aborting), form_(Form), width_(Width)
{
}

// Releases any strip left unfinished, for example after an abort, so no coder state outlives the
// writer.
TPxTIFFStripCoder::~TPxTIFFStripCoder() { Discard(); }

// Encodes one stored row into the current strip. Exceptions from the stream set the aborting flag
// instead of escaping. The LZW state and the fax reference row carry over from row to row until
// PxTIFFEndStrip.
void TPxTIFFStripCoder::Row(const uint8_t* Data, int32_t Length)
{
    if (aborting_)
        return;
    try {
        switch (form_.Compression) {
        case kCompMH:
            PxEncodeMHRow(Data, width_, stream_, form_.FillOrder, aborting_);
            break;
        case kCompG3:
        case kCompG4:
            EncodeFaxRow(Data);
            break;
        case kCompLZW:
            form_.Lzw(Data, Length, stream_, lzwState_);
            break;
        case kCompPackBits: {
            const std::vector<uint8_t> packed = PxTIFFPackBitsRow(Data, Length);
            Put(stream_, aborting_, packed.data(), int64_t(packed.size()));
            break;
        }
        case kCompDeflate:
            // The compression stream is created at the first row of each strip, because
            // PxTIFFEndStrip finishes and drops it so that every strip is a separate deflate
            // stream.
            if (!deflate_) {
                // Parameter 0 selects level 1, parameter 2 selects level 9, and any other value
                // selects the library default.
                const int level = form_.Params->TIFFZIPCompression == 0   ? 1
                                  : form_.Params->TIFFZIPCompression == 2 ? 9
                                                                           : classlib::zcDefault;
                deflate_ = std::make_unique<classlib::TCompressionStream>(level, stream_);
            }
            deflate_->WriteBuffer(Data, Length);
            break;
        default:
            Put(stream_, aborting_, Data, Length);
            break;
        }
    } catch (const classlib::Exception&) {
        aborting_ = true;
    }
}

// Closes the current strip. The fax encoders and the LZW proc are handed a null row, and the
// deflate stream is finished (only when not aborting). Discard then resets the coding state so the
// next strip starts fresh. The caller must take the strip's end offset only after this call,
// because finishing writes the coder's last bytes.
void PxTIFFEndStrip(TPxTIFFStripCoder& Coder)
{
    try {
        switch (Coder.form_.Compression) {
        case kCompG3:
        case kCompG4:
            Coder.EncodeFaxRow(nullptr);
            break;
        case kCompLZW:
            if (Coder.lzwState_)
                Coder.form_.Lzw(nullptr, 0, Coder.stream_, Coder.lzwState_);
            break;
        case kCompDeflate:
            if (Coder.deflate_) {
                if (!Coder.aborting_)
                    Coder.deflate_->Finish();
                Coder.deflate_.reset();
            }
            break;
        default:
            break;
        }
    } catch (const classlib::Exception&) {
        Coder.aborting_ = true;
    }
    Coder.Discard();
}

// G4 rows, and G3 rows with TwoD, are coded against refRow_. 1D G3 rows use only the pending bits,
// which carry a partly filled byte over to the next row.
void TPxTIFFStripCoder::EncodeFaxRow(const uint8_t* Data)
{
    if (form_.Compression == kCompG4)
        PxEncodeG4Row(Data, width_, stream_, form_.FillOrder, aborting_, refRow_, pendingBits_, pendingByte_);
    else if (form_.TwoD)
        PxEncodeG3Row2D(Data, width_, stream_, form_.FillOrder, aborting_, refRow_, pendingBits_, pendingByte_);
    else
        PxEncodeG3Row1D(Data, width_, stream_, form_.FillOrder, aborting_, pendingBits_, pendingByte_);
}

// Drops whatever per-strip state remains. A remaining LZW state is handed a null row and then
// cleared. A compression stream is finished, with its errors ignored, and then released. The fax
// reference row and pending bits are reset.
void TPxTIFFStripCoder::Discard()
{
    if (lzwState_) {
        try {
            form_.Lzw(nullptr, 0, stream_, lzwState_);
        } catch (...) {
            aborting_ = true;
        }
        lzwState_ = nullptr;
    }
    if (deflate_) {
        // A compression stream that never finished would write its rest
        // from the destructor; the strip is abandoned anyway.
        try {
            deflate_->Finish();
        } catch (...) {
        }
        deflate_.reset();
    }
    refRow_.clear();
    pendingBits_ = 0;
    pendingByte_ = 0;
}

namespace {

// Packs the low Bits bits of Count values most significant bit first.
void PackIndexes(const std::vector<int32_t>& Values, int32_t Bits, std::vector<uint8_t>& Out)
{
    // The output is cleared first because bits are only ORed in. With Bits 2, the values {3, 0, 1,
    // 2} give 11 00 01 10, which is 0xC6. Unused bits at the end of the row stay zero.
    std::fill(Out.begin(), Out.end(), 0);
    int64_t bit = 0;
    for (int32_t v : Values) {
        for (int32_t k = Bits - 1; k >= 0; --k, ++bit)
            if ((v >> k) & 1)
                Out[size_t(bit >> 3)] |= uint8_t(0x80 >> (bit & 7));
    }
}

// Builds the stored bytes of one row of the image.
class TRowBuilder {
public:
    // The alpha channel is read only when the plan chose an alpha sample and the image has one.
    // out_ is sized once, because every row has the same stored length.
    TRowBuilder(TPxBitmap& Image, const TPxTIFFWriteOptions& Form) : image_(Image), form_(Form)
    {
        width_ = Image.GetWidth();
        format_ = Image.GetPixelFormat();
        alpha_ = form_.AlphaSample && Image.HasAlphaChannel() ? Image.GetAlphaChannel() : nullptr;
        out_.assign(size_t(RowBytes()), 0);
    }

    // Stored bytes per row. px1g packs 1 bit per pixel, so width 10 gives 2 bytes. Grey or palette
    // output packs Bits per pixel, so width 10 at 4 bits gives 5 bytes. RGB output takes Samples
    // bytes per pixel, for example 3 or 4 with alpha.
    int64_t RowBytes() const
    {
        const int64_t w = width_;
        switch (format_) {
        case px1g:
            return (w + 7) / 8;
        case px16g:
            return w * 2;
        case pxCMYK:
            return w * 4;
        case pxRGB48:
            return w * 6;
        default:
            if (form_.Photometric == 1 || form_.Photometric == 3)
                return (w * form_.Bits + 7) / 8;
            return w * form_.Samples;
        }
    }

    // Row y in the stored form; the bytes stay valid until the next call.
    const uint8_t* Build(int32_t y)
    {
        // px1g, px16g and pxRGB48 rows are copied unchanged. CMYK bytes are stored as their
        // complements, 255 - v. Every other format goes through BuildColour.
        const uint8_t* src = image_.GetScanline(y);
        switch (format_) {
        case px1g:
        case px16g:
            std::memcpy(out_.data(), src, out_.size());
            break;
        case pxCMYK:
            for (size_t i = 0; i < out_.size(); ++i)
                out_[i] = uint8_t(~src[i]);
            break;
        case pxRGB48: {
            std::memcpy(out_.data(), src, out_.size());
            break;
        }
        default:
            BuildColour(src, y);
            break;
        }
        return out_.data();
    }

private:
    // A row of px24RGB (blue, green, red), or of px8p/px8g seen as colours.
    void BuildColour(const uint8_t* Src, int32_t Y)
    {
        colours_.resize(size_t(width_));
        if (format_ == px24RGB) {
            std::memcpy(colours_.data(), Src, size_t(width_) * 3);
        } else if (format_ == px8p) {
            for (int32_t x = 0; x < width_; ++x)
                colours_[size_t(x)] = image_.GetPaletteEntry(Src[x]);
        } else {  // px8g
            for (int32_t x = 0; x < width_; ++x)
                colours_[size_t(x)] = TPxRGB{Src[x], Src[x], Src[x]};
        }
        const int32_t w = width_;
        uint8_t* out = out_.data();
        switch (form_.Photometric) {
        case 1:
        case 3: {
            // For grey or palette output each pixel is the quantizer's index. 16-bit output scales
            // the index by 257 (255 gives 65535, 128 gives 32896) and stores it low byte first.
            if (form_.Bits == 8) {
                for (int32_t x = 0; x < w; ++x)
                    out[x] = uint8_t(form_.Quantizer->ColorIndex(colours_[size_t(x)]));
            } else if (form_.Bits == 16) {
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = uint32_t(form_.Quantizer->ColorIndex(colours_[size_t(x)])) * 257u;
                    out[2 * x] = uint8_t(v);
                    out[2 * x + 1] = uint8_t(v >> 8);
                }
            } else {
                // Depths below 8 go through an index array packed MSB-first by PackIndexes.
                indexes_.resize(size_t(w));
                for (int32_t x = 0; x < w; ++x)
                    indexes_[size_t(x)] = form_.Quantizer->ColorIndex(colours_[size_t(x)]);
                PackIndexes(indexes_, form_.Bits, out_);
            }
            break;
        }
        case 5:
            // Separated output is converted by the hook and then complemented byte by byte, like
            // the CMYK path in Build.
            PxConvertColorRowHook(colours_.data(), 1, out, form_.Params, w, 2);
            for (size_t i = 0; i < out_.size(); ++i)
                out[i] = uint8_t(~out[i]);
            break;
        case 7:
            PxConvertColorRowHook(colours_.data(), 1, out, form_.Params, w, 4);
            break;
        default: {
            // RGB samples in r, g, b order, with a fourth alpha sample when Samples is 4. A page
            // without an alpha channel stores 255 there.
            const uint8_t* a = alpha_ ? alpha_->GetScanline(Y) : nullptr;
            const int s = form_.Samples;
            for (int32_t x = 0; x < w; ++x) {
                const TPxRGB& c = colours_[size_t(x)];
                out[s * x] = c.r;
                out[s * x + 1] = c.g;
                out[s * x + 2] = c.b;
                if (s == 4)
                    out[s * x + 3] = a ? a[x] : 255;
            }
            // Horizontal differencing. It runs from right to left so that each difference uses the
            // left neighbour's original value: reds 10, 12, 15 become 10, 2, 3. Only the three
            // colour samples are differenced. PlanSamples never combines the predictor with an
            // alpha channel.
            if (form_.Predictor == 2)
                for (int32_t x = w - 1; x > 0; --x)
                    for (int k = 0; k < 3; ++k)
                        out[s * x + k] = uint8_t(out[s * x + k] - out[s * (x - 1) + k]);
            break;
        }
        }
    }

    TPxBitmap& image_;
    const TPxTIFFWriteOptions& form_;
    int32_t width_ = 0;
    TPxPixelFormat format_ = pxNoPixels;
    TPxBitmap* alpha_ = nullptr;
    std::vector<uint8_t> out_;
    std::vector<TPxRGB> colours_;
    std::vector<int32_t> indexes_;
};

}  // namespace

// The JPEG writer gets a fresh parameter object. Only quality, colour space and the two
// resolutions are copied in, and everything else stays at that object's defaults. Exceptions set
// the aborting flag.
void PxTIFFWriteJPEGImage(classlib::TStream* Stream, TPxBitmap& Image, const TPxTIFFWriteOptions& Form,
                          bool& Aborting, TPxIOProgressInfo& Progress)
{
    TIOParamsVals scratch(nullptr);
    scratch.JPEGQuality = Form.JPEGQuality;
    scratch.JPEGColorSpace = Form.JPEGColorSpace;
    scratch.DpiX = Form.Params->DpiX;
    scratch.DpiY = Form.Params->DpiY;
    try {
        // A separated page stores ink amounts (0: none), in its JPEG stream
        // too.
        PxWriteJPEG(Stream, &Image, scratch, Progress, Form.Photometric == 5);
    } catch (const classlib::Exception&) {
        Aborting = true;
    }
}

// Writes the whole image as strips and adds the tags 278, 273 and 279 that locate them. No tags
// are added after an abort.
void PxTIFFWriteStrips(classlib::TStream* Stream, TPxTIFFEntryList& List, TPxBitmap& Image,
                       TPxTIFFWriteOptions& Form, TPxIOProgressInfo& Progress)
{
    bool& aborting = *List.Aborting;
    const int32_t width = Image.GetWidth(), height = Image.GetHeight();
    TRowBuilder rows(Image, Form);
    const int64_t rowBytes = rows.RowBytes();
    // JPEG and Deflate pages keep a single strip. Other compressions aim at strips of about
    // kStripBudget bytes of uncompressed rows. For 3000 rows of 6000 bytes: 18,000,000 / 524,288 =
    // 34 strips, 3000 / 34 = 88 rows per strip, and the loop ends with 35 strips, the last one 8
    // rows long.
    int64_t rowsPerStrip = height;
    if (Form.Compression != kCompJPEG && Form.Compression != kCompDeflate) {
        // The product of two 32-bit sizes fits in 64 bits.
        const int64_t strips = std::max<int64_t>(int64_t(height) * Image.GetRowLen() / kStripBudget, 1);
        rowsPerStrip = std::max<int64_t>(height / strips, 1);  // at least one row per strip
    }
    std::vector<uint32_t> offsets, counts;
    // Percent per row. A zero height gives a zero step instead of dividing by zero.
    const double step = height > 0 ? 100.0 / height : 0;

    if (Form.Compression == kCompJPEG) {
        // A JPEG page is one strip whose byte count is the distance the stream's position moved
        // across the JPEG write.
        const uint32_t at = Offset32(Stream, aborting);
        PxTIFFWriteJPEGImage(Stream, Image, Form, aborting, Progress);
        const uint32_t end = Offset32(Stream, aborting);
        offsets.push_back(at);
        counts.push_back(end - at);
    } else {
        TPxTIFFStripCoder coder(Stream, aborting, Form, width);
        uint32_t stripStart = Offset32(Stream, aborting);
        for (int32_t y = 0; y < height && !aborting; ++y) {
            coder.Row(rows.Build(y), int32_t(rowBytes));
            Progress.Progress(int(step * y));
            if (aborting)
                break;
            // A strip closes after every rowsPerStrip rows and at the last row, so the last strip
            // may be shorter.
            if ((y + 1) % rowsPerStrip == 0 || y + 1 == height) {
                PxTIFFEndStrip(coder);
                // The offset is read after PxTIFFEndStrip, because finishing the coder can still
                // write bytes that belong to this strip.
                const uint32_t now = Offset32(Stream, aborting);
                offsets.push_back(stripStart);
                counts.push_back(now - stripStart);
                stripStart = now;
            }
        }
    }
    if (aborting)
        return;
    PxTIFFAddLong(List, 278, uint32_t(rowsPerStrip));
    // One strip fits inline as single LONGs. Several strips write their offset and count arrays to
    // the stream after the pixel data.
    if (offsets.size() == 1) {
        PxTIFFAddLong(List, 273, offsets[0]);
        PxTIFFAddLong(List, 279, counts[0]);
    } else {
        PxTIFFAddLongs(List, 273, offsets);
        PxTIFFAddLongs(List, 279, counts);
    }
}

// Old-style JPEG page. The whole JPEG is encoded into memory first, then copied to the stream.
// Tags 513 and 514 give the interchange stream's offset and length. The single strip, of height
// rows, starts at the first FF DA marker pair and runs to the end. The page also gets JPEGProc 1
// and YCbCr subsampling 2, 2.
void PxTIFFWriteOldJPEG(classlib::TStream* Stream, TPxTIFFEntryList& List, TPxBitmap& Image,
                        TPxTIFFWriteOptions& Form, TPxIOProgressInfo& Progress)
{
    bool& aborting = *List.Aborting;
    classlib::TMemoryStream jpeg;
    PxTIFFWriteJPEGImage(&jpeg, Image, Form, aborting, Progress);
    if (aborting)
        return;
    const uint8_t* data = static_cast<const uint8_t*>(jpeg.GetMemory());
    const int64_t size = jpeg.GetSize();
    // When no FF DA pair is found, sos stays 0 and the strip covers the whole JPEG stream.
    int64_t sos = 0;
    for (int64_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    const uint32_t at = Offset32(Stream, aborting);
    Put(Stream, aborting, data, size);
    if (aborting)
        return;
    PxTIFFAddLong(List, 514, uint32_t(size));
    PxTIFFAddLong(List, 513, at);
    PxTIFFAddLong(List, 278, uint32_t(Image.GetHeight()));
    PxTIFFAddLong(List, 273, at + uint32_t(sos));
    PxTIFFAddLong(List, 279, uint32_t(size - sos));
    PxTIFFAddShort(List, 512, 1);
    PxTIFFAddShorts(List, 530, {2, 2});
}

namespace {

// Writes a directory: entry count, sorted entries, next offset.
void WriteDirectory(classlib::TStream* Stream, bool& Aborting, std::vector<TTIFFIFDEntry>& Entries, uint32_t Next)
{
    // Sorts Entries in place, then writes a 16-bit count, 12 bytes per entry and the 4-byte next
    // offset. Ten entries take 2 + 120 + 4 = 126 bytes.
    PxTIFFSortEntries(Entries);
    PutU16(Stream, Aborting, uint32_t(Entries.size()));
    for (const TTIFFIFDEntry& e : Entries) {
        PutU16(Stream, Aborting, e.Tag);
        PutU16(Stream, Aborting, e.Type);
        PutU32(Stream, Aborting, e.Count);
        PutU32(Stream, Aborting, e.Value);
    }
    PutU32(Stream, Aborting, Next);
}

// The page tags that EXIF data gives.
void AddEXIFPageTags(TPxTIFFEntryList& Page, const TIOParamsVals& P)
{
    // Main-directory tags taken from the EXIF fields. Empty strings and wide strings add nothing.
    // Resolution is written only when nonzero, rating only when not negative, YCbCrPositioning
    // only when nonzero. Each rational array is written only when at least one of its values
    // differs from -1. Orientation and resolution unit 2 are always written.
    PxTIFFAddString(Page, 270, P.EXIFImageDescription);
    if (P.EXIFXResolution != 0)
        PxTIFFAddRational(Page, 282, P.EXIFXResolution);
    if (P.EXIFYResolution != 0)
        PxTIFFAddRational(Page, 283, P.EXIFYResolution);
    PxTIFFAddShort(Page, 274, uint16_t(P.TIFFOrientation));
    PxTIFFAddShort(Page, 296, 2);
    PxTIFFAddString(Page, 305, P.EXIFSoftware);
    PxTIFFAddString(Page, 315, P.EXIFArtist);
    PxTIFFAddString(Page, 271, P.EXIFMake);
    PxTIFFAddString(Page, 272, P.EXIFModel);
    PxTIFFAddString(Page, 306, P.EXIFDateTime);
    PxTIFFAddString(Page, 33432, P.EXIFCopyright);
    if (P.EXIFRating >= 0)
        PxTIFFAddShort(Page, 18246, uint16_t(P.EXIFRating));
    PxTIFFAddWideString(Page, 40091, P.EXIFXPTitle);
    PxTIFFAddWideString(Page, 40092, P.EXIFXPComment);
    PxTIFFAddWideString(Page, 40093, P.EXIFXPAuthor);
    PxTIFFAddWideString(Page, 40094, P.EXIFXPKeywords);
    PxTIFFAddWideString(Page, 40095, P.EXIFXPSubject);
    auto anySet = [](auto const& a) { return std::any_of(a.begin(), a.end(), [](double v) { return v != -1; }); };
    if (anySet(P.EXIFWhitePoint))
        PxTIFFAddRationals(Page, 318, std::vector<double>(P.EXIFWhitePoint.begin(), P.EXIFWhitePoint.end()));
    if (anySet(P.EXIFPrimaryChromaticities))
        PxTIFFAddRationals(Page, 319, std::vector<double>(P.EXIFPrimaryChromaticities.begin(),
                                                          P.EXIFPrimaryChromaticities.end()));
    if (anySet(P.EXIFYCbCrCoefficients))
        PxTIFFAddRationals(Page, 529,
                           std::vector<double>(P.EXIFYCbCrCoefficients.begin(), P.EXIFYCbCrCoefficients.end()));
    if (anySet(P.EXIFReferenceBlackWhite))
        PxTIFFAddRationals(Page, 532, std::vector<double>(P.EXIFReferenceBlackWhite.begin(),
                                                          P.EXIFReferenceBlackWhite.end()));
    if (P.EXIFYCbCrPositioning != 0)
        PxTIFFAddShort(Page, 531, uint16_t(P.EXIFYCbCrPositioning));
}

// A version tag of up to four characters, stored in the entry itself.
void AddVersionEntry(TPxTIFFEntryList& List, uint16_t Tag, const std::string& Version)
{
    // An UNDEFINED entry whose count is the text length, capped at 4. "0220" is stored as its four
    // characters in file order inside the value word. An empty version gives an entry with count
    // 0.
    TTIFFIFDEntry e{Tag, kUndefined, uint32_t(std::min<size_t>(Version.size(), 4)), 0};
    for (size_t i = 0; i < Version.size() && i < 4; ++i)
        e.Value |= uint32_t(uint8_t(Version[i])) << (8 * i);
    List.Entries.push_back(e);
}

// The camera tags of the EXIF sub-directory; those of the first run are
// written when they are marked in P, whatever their value.
void AddEXIFCameraTags(TPxTIFFEntryList& Exif, const TIOParamsVals& P)
{
    // All tags from here up to scene type pass through Allowed(m), so they are written exactly
    // when marked in P, even when their value is 0.
    const TIOParamsVals* m = &P;
    PxTIFFAddRational(Exif, 33434, P.EXIFExposureTime, m);
    PxTIFFAddRational(Exif, 33437, P.EXIFFNumber, m);
    PxTIFFAddShort(Exif, 34850, uint16_t(P.EXIFExposureProgram), m);
    PxTIFFAddRational(Exif, 37122, P.EXIFCompressedBitsPerPixel, m);
    PxTIFFAddRational(Exif, 37377, P.EXIFShutterSpeedValue, m);
    PxTIFFAddRational(Exif, 37378, P.EXIFApertureValue, m);
    PxTIFFAddRational(Exif, 37379, P.EXIFBrightnessValue, m);
    PxTIFFAddRational(Exif, 37380, P.EXIFExposureBiasValue, m);
    PxTIFFAddRational(Exif, 37381, P.EXIFMaxApertureValue, m);
    PxTIFFAddRational(Exif, 37382, P.EXIFSubjectDistance, m);
    PxTIFFAddShort(Exif, 37383, uint16_t(P.EXIFMeteringMode), m);
    PxTIFFAddShort(Exif, 37384, uint16_t(P.EXIFLightSource), m);
    PxTIFFAddShort(Exif, 37385, uint16_t(P.EXIFFlash), m);
    PxTIFFAddRational(Exif, 37386, P.EXIFFocalLength, m);
    PxTIFFAddShort(Exif, 40961, uint16_t(P.EXIFColorSpace), m);
    PxTIFFAddShort(Exif, 40962, uint16_t(P.EXIFPixelXDimension), m);
    PxTIFFAddShort(Exif, 40963, uint16_t(P.EXIFPixelYDimension), m);
    PxTIFFAddRational(Exif, 41486, P.EXIFFocalPlaneXResolution, m);
    PxTIFFAddRational(Exif, 41487, P.EXIFFocalPlaneYResolution, m);
    PxTIFFAddShort(Exif, 41488, uint16_t(P.EXIFFocalPlaneResolutionUnit), m);
    PxTIFFAddRational(Exif, 41493, P.EXIFExposureIndex, m);
    PxTIFFAddShort(Exif, 41495, uint16_t(P.EXIFSensingMethod), m);
    PxTIFFAddUndefinedByte(Exif, 41728, uint8_t(P.EXIFFileSource), m);
    PxTIFFAddUndefinedByte(Exif, 41729, uint8_t(P.EXIFSceneType), m);
    // ISO speed is written as two SHORTs when the second rating is set, as one when only the first
    // is set, and not at all when both are 0.
    if (P.EXIFISOSpeedRatings[1] != 0)
        PxTIFFAddShorts(Exif, 34855, {uint16_t(P.EXIFISOSpeedRatings[0]), uint16_t(P.EXIFISOSpeedRatings[1])});
    else if (P.EXIFISOSpeedRatings[0] != 0)
        PxTIFFAddShort(Exif, 34855, uint16_t(P.EXIFISOSpeedRatings[0]));
    AddVersionEntry(Exif, 36864, P.EXIFExifVersion);
    PxTIFFAddString(Exif, 36867, P.EXIFDateTimeOriginal);
    PxTIFFAddString(Exif, 36868, P.EXIFDateTimeDigitized);
    PxTIFFAddString(Exif, 37520, P.EXIFSubsecTime);
    PxTIFFAddString(Exif, 37521, P.EXIFSubsecTimeOriginal);
    PxTIFFAddString(Exif, 37522, P.EXIFSubsecTimeDigitized);
    PxTIFFAddString(Exif, 40964, P.EXIFRelatedSoundFile);
    PxTIFFAddString(Exif, 42016, P.EXIFImageUniqueID);
    if (!P.EXIFFlashPixVersion.empty())
        AddVersionEntry(Exif, 40960, P.EXIFFlashPixVersion);
    // These SHORT tags, and the digital zoom ratio below, use -1 for unset and are skipped when
    // unset. They are not filtered by the marked tags.
    const std::pair<uint16_t, int32_t> shorts[] = {
        {41986, P.EXIFExposureMode}, {41987, P.EXIFWhiteBalance}, {41989, P.EXIFFocalLengthIn35mmFilm},
        {41990, P.EXIFSceneCaptureType}, {41991, P.EXIFGainControl}, {41992, P.EXIFContrast},
        {41993, P.EXIFSaturation}, {41994, P.EXIFSharpness}, {41996, P.EXIFSubjectDistanceRange}};
    for (auto [tag, value] : shorts)
        if (value != -1)
            PxTIFFAddShort(Exif, tag, uint16_t(value));
    if (P.EXIFDigitalZoomRatio != -1)
        PxTIFFAddRational(Exif, 41988, P.EXIFDigitalZoomRatio);
}

// The user comment: its 8-byte character code, then the text (UTF-16 or
// the code page's bytes) with its terminator; left out for an empty text or
// a code that is not 8 bytes.
void AddUserComment(TPxTIFFEntryList& Exif, const TIOParamsVals& P)
{
    // With the default code the text is stored as UTF-16LE with a 2-byte terminator: "Hi" gives 8
    // + 4 + 2 = 14 bytes. Any other 8-byte code stores the code page's bytes and one zero byte.
    // The block is always more than 4 bytes, so it is written to the stream.
    if (P.EXIFUserComment.empty())
        return;
    const std::string code = P.EXIFUserCommentCode.empty() ? std::string("UNICODE\0", 8) : P.EXIFUserCommentCode;
    if (code.size() != 8)
        return;
    std::vector<uint8_t> bytes(code.begin(), code.end());
    if (code == std::string("UNICODE\0", 8)) {
        for (wchar_t c : P.EXIFUserComment) {
            bytes.push_back(uint8_t(c));
            bytes.push_back(uint8_t(uint16_t(c) >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
    } else {
        const std::string text = WideToAnsi(P.EXIFUserComment);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
    PxTIFFAddBlock(Exif, 37510, kUndefined, bytes);
}

// Writes a sub-directory at the next even offset and points the page's
// tag PointerTag at it.
void WriteSubDirectory(TPxTIFFEntryList& Page, TPxTIFFEntryList& Sub, uint16_t PointerTag)
{
    // The sub-directory is written (entries sorted in place, next offset 0) before the page's own
    // directory. The page list gets a LONG pointer to it under PointerTag.
    bool& aborting = *Page.Aborting;
    PxTIFFAlignEven(Page.Stream, aborting);
    const uint32_t at = Offset32(Page.Stream, aborting);
    WriteDirectory(Page.Stream, aborting, Sub.Entries, 0);
    PutU32(Page.Stream, aborting, at);
    PxTIFFAddLong(Page, PointerTag, at);
}

}  // namespace

std::array<uint8_t, 4> PxDottedTextToBytes(const std::string& Text)
{
    std::array<uint8_t, 4> bytes{};
    size_t at = 0;
    // Continuing while at <= size also reads an empty part after a trailing dot, which is 0.
    for (size_t k = 0; k < bytes.size() && at <= Text.size(); ++k) {
        const size_t dot = Text.find('.', at);
        const std::string part = Text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        int v = 0;
        for (char ch : part)
            v = ch >= '0' && ch <= '9' ? std::min(v * 10 + (ch - '0'), 255) : v;
        bytes[k] = uint8_t(v);
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return bytes;
}

namespace {

// The altitude reference as a byte: its decimal digits (at most 255), 0
// when it is empty or not a number.
uint8_t GPSAltitudeRefByte(const std::string& Ref)
{
    // "1" gives 1, "-1" gives 0 because of the sign, and "999" gives 255.
    int v = 0;
    bool number = !Ref.empty();
    for (char ch : Ref) {
        if (ch < '0' || ch > '9') {
            number = false;
            break;
        }
        v = std::min(v * 10 + (ch - '0'), 255);
    }
    return uint8_t(number ? v : 0);
}

// The GPS sub-directory's tags: every tag, whatever its value.
void AddGPSTags(TPxTIFFEntryList& Gps, const TIOParamsVals& P)
{
    // The version goes inline as 4 BYTEs in file order. The reference letters are inline ASCII
    // entries even when empty (count 0). The coordinate triples and single values are RATIONALs,
    // 24 and 8 bytes written to the stream. Only the three strings at the end are skipped when
    // empty.
    const std::array<uint8_t, 4> version = PxDottedTextToBytes(P.EXIFGPSVersionID);
    AddEntry(Gps, 0, kByte, 4,
             uint32_t(version[0]) | uint32_t(version[1]) << 8 | uint32_t(version[2]) << 16 |
                 uint32_t(version[3]) << 24);
    const std::pair<uint16_t, const std::string*> refs[] = {
        {1, &P.EXIFGPSLatitudeRef},      {3, &P.EXIFGPSLongitudeRef},     {9, &P.EXIFGPSStatus},
        {10, &P.EXIFGPSMeasureMode},     {12, &P.EXIFGPSSpeedRef},        {14, &P.EXIFGPSTrackRef},
        {16, &P.EXIFGPSImgDirectionRef}, {19, &P.EXIFGPSDestLatitudeRef}, {21, &P.EXIFGPSDestLongitudeRef},
        {23, &P.EXIFGPSDestBearingRef},  {25, &P.EXIFGPSDestDistanceRef}};
    for (auto [tag, text] : refs)
        PxTIFFAddInlineASCII(Gps, tag, *text);
    const std::pair<uint16_t, const std::array<double, 3>*> triples[] = {
        {2, &P.EXIFGPSLatitude}, {4, &P.EXIFGPSLongitude}, {7, &P.EXIFGPSTimeStamp},
        {20, &P.EXIFGPSDestLatitude}, {22, &P.EXIFGPSDestLongitude}};
    for (auto [tag, values] : triples)
        PxTIFFAddRationals(Gps, tag, std::vector<double>(values->begin(), values->end()));
    PxTIFFAddByte(Gps, 5, GPSAltitudeRefByte(P.EXIFGPSAltitudeRef));
    const std::pair<uint16_t, double> singles[] = {
        {6, P.EXIFGPSAltitude}, {11, P.EXIFGPSDOP},          {13, P.EXIFGPSSpeed},       {15, P.EXIFGPSTrack},
        {17, P.EXIFGPSImgDirection}, {24, P.EXIFGPSDestBearing}, {26, P.EXIFGPSDestDistance}};
    for (auto [tag, value] : singles)
        PxTIFFAddRational(Gps, tag, value);
    PxTIFFAddString(Gps, 8, P.EXIFGPSSatellites);
    PxTIFFAddString(Gps, 18, P.EXIFGPSMapDatum);
    PxTIFFAddString(Gps, 29, P.EXIFGPSDateStamp);
}

}  // namespace

// The sub-list shares the page's stream and aborting flag, so its values land in the same file and
// its failures stop the whole page.
void PxTIFFWriteGPSIFD(TPxTIFFEntryList& Page, const TIOParamsVals& P)
{
    TPxTIFFEntryList gps;
    gps.Stream = Page.Stream;
    gps.Aborting = Page.Aborting;
    AddGPSTags(gps, P);
    WriteSubDirectory(Page, gps, 34853);
}

// Page-level EXIF tags go into Page. Camera tags, the user comment and the maker note go into a
// separate list, which is written out as the 34665 sub-directory. A GPS sub-directory follows only
// when a GPS version is set.
void PxTIFFWriteEXIFIFD(TPxTIFFEntryList& Page, TIOParamsVals& P)
{
    bool& aborting = *Page.Aborting;
    AddEXIFPageTags(Page, P);

    TPxTIFFEntryList exif;
    exif.Stream = Page.Stream;
    exif.Aborting = Page.Aborting;
    AddEXIFCameraTags(exif, P);
    AddUserComment(exif, P);
    if (P.EXIFMakerNote && P.EXIFMakerNote->GetDataSize() >= 13 && !aborting) {
        // The note's own offsets count from stream position 0, the header
        // of a file written from the start of its stream.
        PxTIFFAlignEven(Page.Stream, aborting);
        const uint32_t at = Offset32(Page.Stream, aborting);
        // The maker note is written to the stream directly, and an entry is added only when it
        // reports a positive byte count. That count becomes the entry's count, and the offset
        // taken before the write becomes its value.
        const int32_t n = P.EXIFMakerNote->WriteToStream(Page.Stream, true);
        if (n > 0)
            AddEntry(exif, 37500, kUndefined, uint32_t(n), at);
    }
    WriteSubDirectory(Page, exif, 34665);
    if (!P.EXIFGPSVersionID.empty())
        PxTIFFWriteGPSIFD(Page, P);
}

namespace {

// Walks the chain of the TIFF at position 0 for an insertion; false when
// the stream is not a little-endian TIFF or the chain is unsound.
bool FindInsertLink(classlib::TStream* Stream, int32_t Index, int64_t& LinkPos, uint32_t& LinkValue,
                    int32_t& Pages)
{
    // Walks the link fields starting with the header's first-directory offset at 4. It records the
    // first link that either points at directory Index, or is the terminating 0 reached before
    // Index: an Index past the end appends. With three pages and Index 1, the recorded link is the
    // next-offset field of directory 0. A negative Index matches no link, so LinkPos stays -1.
    const int64_t size = Stream->GetSize();
    uint8_t head[8];
    Stream->SetPosition(0);
    if (Stream->Read(head, 8) != 8 || head[0] != 'I' || head[1] != 'I' || head[2] != 42 || head[3] != 0)
        return false;
    auto readU32 = [&](int64_t at, uint32_t& v) {
        uint8_t b[4];
        Stream->SetPosition(at);
        if (!PxReadExact(Stream, b, 4))
            return false;
        v = PxLe32(b);
        return true;
    };
    std::set<uint32_t> seen;
    int64_t link = 4;
    Pages = 0;
    LinkPos = -1;
    for (;;) {
        uint32_t value = 0;
        if (!readU32(link, value))
            return false;
        if ((Pages == Index || (value == 0 && Pages < Index)) && LinkPos < 0) {
            LinkPos = link;
            LinkValue = value;
        }
        if (value == 0)
            break;
        // The chain is refused for a directory offset below 8, a count word outside the stream, or
        // an offset seen before, which stops loops.
        if (value < 8 || int64_t(value) + 2 > size || !seen.insert(value).second)
            return false;
        uint8_t b[2];
        Stream->SetPosition(value);
        if (!PxReadExact(Stream, b, 2))
            return false;
        const int64_t count = PxLe16(b);
        // Position of the directory's next-offset field: a directory at 1000 with 10 entries puts
        // it at 1000 + 2 + 120 = 1122.
        link = int64_t(value) + 2 + 12 * count;
        if (link + 4 > size)
            return false;
        ++Pages;
    }
    return true;
}

// ---------------------------------------------------------------------------
// planning the page

// The page as it will be stored, decided before a byte is written: the
// image the rows are built from (the caller's bitmap or a converted copy
// owned here), the stored form, and for grey or palette output the
// quantizer and the palette it fills. Neither copied nor moved: the form
// points to the quantizer, the quantizer into the palette.
struct TPagePlan {
    TPagePlan() = default;
    TPagePlan(const TPagePlan&) = delete;
    TPagePlan& operator=(const TPagePlan&) = delete;

    // Replaces the image by a copy converted to Format; false when the copy
    // could not be allocated.
    bool ConvertTo(TPxPixelFormat Format)
    {
        // Converts into a fresh bitmap of Format. On success the copy replaces any earlier one,
        // and Image follows it.
        auto c = std::make_unique<TPxBitmap>();
        if (!c->Allocate(Image->GetWidth(), Image->GetHeight(), Format))
            return false;
        ConvertPixelsFrom(*c, *Image);
        Adopt(std::move(c));
        return true;
    }
    // Any earlier copy is destroyed here, so no pointer to the old Image may be kept across this
    // call.
    void Adopt(std::unique_ptr<TPxBitmap> Replacement)
    {
        Copy = std::move(Replacement);
        Image = Copy.get();
    }
    // Makes sure the image is a copy owned here, so that it may be changed.
    void OwnImage()
    {
        // Copies the caller's bitmap before a change such as bit inversion, so the caller's image
        // stays as it was.
        if (Copy)
            return;
        auto c = std::make_unique<TPxBitmap>();
        c->Assign(Image);
        Adopt(std::move(c));
    }

    TPxBitmap* Image = nullptr;
    std::unique_ptr<TPxBitmap> Copy;
    // 256 entries, all black at first. The quantizer is given a span over this storage, so the
    // vector must never be resized.
    std::vector<TPxRGB> Palette = std::vector<TPxRGB>(256, TPxRGB{0, 0, 0});
    std::unique_ptr<TPxQuantizer> Quantizer;
    TPxTIFFWriteOptions Form;
};

// Brings the image to a pixel format the rows are built from: bilevel
// exactly when the parameters ask for 1 sample of 1 bit, 16-bit grey only
// when they ask for 16 bits. False when a copy could not be allocated.
bool PlanImageFormat(TPagePlan& Plan, const TIOParamsVals& P)
{
    // For example: a px1g image asked for as 8 bits becomes px24RGB, and a colour image asked for
    // as 1 bit becomes px1g. A two-colour reduction is tried first, and a plain conversion is used
    // when that gives no bitmap. px16g asked for with 3 samples becomes px24RGB. Any px16g left is
    // lowered to px8g unless 16 bits were asked for.
    const bool wantsBilevel = P.SamplesPerPixel == 1 && P.BitsPerSample == 1;
    const TPxPixelFormat fmt = Plan.Image->GetPixelFormat();
    if (!wantsBilevel && fmt == px1g) {
        if (!Plan.ConvertTo(px24RGB))
            return false;
    } else if (wantsBilevel && fmt != px1g) {
        TPxRGB c0{}, c1{};
        std::unique_ptr<TPxBitmap> two = PxBilevelFromTwoColors(Plan.Image, c0, c1);
        if (two)
            Plan.Adopt(std::move(two));
        else if (!Plan.ConvertTo(px1g))
            return false;
    } else if (fmt == px32f || fmt == pxCIELab || fmt == px32RGB || (fmt == px16g && P.SamplesPerPixel != 1)) {
        // Formats the rows are not built from directly.
        if (!Plan.ConvertTo(px24RGB))
            return false;
    }
    if (Plan.Image->GetPixelFormat() == px16g && P.BitsPerSample != 16)
        return Plan.ConvertTo(px8g);
    return true;
}

// Grey or palette output (1 sample of 2 to 8 or 16 bits) goes through a
// quantizer of the image, which decides between grey and palette; 16-bit
// grey stays only as such. False when a copy could not be allocated.
bool PlanIndexedOutput(TPagePlan& Plan, TIOParamsVals& P)
{
    const TPxPixelFormat fmt = Plan.Image->GetPixelFormat();
    if (P.SamplesPerPixel == 1 && ((P.BitsPerSample >= 2 && P.BitsPerSample <= 8) || P.BitsPerSample == 16) &&
        fmt != pxCMYK && fmt != pxRGB48) {
        // Colour count from the depth, capped at 256: 4 bits give 16 colours, and 8 or 16 bits
        // give 256.
        const int colours = std::min(1 << std::min(P.BitsPerSample, 8), 256);
        Plan.Quantizer = std::make_unique<TPxQuantizer>(*Plan.Image, std::span<TPxRGB>(Plan.Palette), 255, colours);
        // Deflate (10) is the same compression as ZIP (9) and stays too.
        if (P.TIFFCompression != 5 && P.TIFFCompression != 8 && P.TIFFCompression != 9 && P.TIFFCompression != 10)
            P.TIFFCompression = 0;
        // The quantizer's verdict sets the photometric: 1 for grey, 3 for palette. A palette page
        // is limited to 8 bits.
        if (Plan.Quantizer->GetGrey()) {
            P.TIFFPhotometric = 1;
        } else {
            P.TIFFPhotometric = 3;
            if (P.BitsPerSample == 16)
                P.BitsPerSample = 8;
        }
    }
    // 16-bit grey stays 16-bit only when the output is 16-bit grey. Otherwise the image is
    // converted to px8g and a 16-bit request becomes 8.
    if (fmt == px16g && !(P.TIFFPhotometric == 1 && P.BitsPerSample == 16)) {
        if (!Plan.ConvertTo(px8g))
            return false;
        if (P.BitsPerSample == 16)
            P.BitsPerSample = 8;
    }
    return true;
}

// Makes photometric, samples and bits of the parameters a combination the
// writer stores for an image of format Fmt.
void RepairParams(TIOParamsVals& P, TPxPixelFormat Fmt, bool HasQuantizer)
{
    // The repairs run in order, and later ones see the results of earlier ones. For example,
    // photometric 3 with 3 samples becomes RGB, 16 bits with several samples becomes 3 × 8 RGB,
    // YCbCr (6) without JPEG compression (7) becomes RGB, and RGB with more than 3 samples is cut
    // to 3. A CMYK image is forced to 4 × 8 separated whatever was asked.
    auto set = [&P](int32_t Samples, int32_t Bits, uint8_t Photometric) {
        P.SamplesPerPixel = Samples;
        P.BitsPerSample = Bits;
        P.TIFFPhotometric = Photometric;
    };
    if (P.TIFFPhotometric == 3 && P.SamplesPerPixel > 1)
        P.TIFFPhotometric = 2;
    if (Fmt == pxRGB48)
        set(3, 16, 2);
    if (P.BitsPerSample > 8 && P.SamplesPerPixel > 1)
        set(3, 8, 2);
    if (P.TIFFPhotometric <= 1 && P.SamplesPerPixel == 3 && P.BitsPerSample == 8)
        P.TIFFPhotometric = 2;
    if (P.TIFFPhotometric == 2 && P.SamplesPerPixel == 1 && P.BitsPerSample == 1)
        P.TIFFPhotometric = 1;
    if (P.TIFFPhotometric == 6 && P.TIFFCompression != 7)
        P.TIFFPhotometric = 2;
    if (P.TIFFPhotometric == 2 && P.SamplesPerPixel > 3)
        P.SamplesPerPixel = 3;
    if (Fmt == pxRGB48)  // again: the repairs above may have lowered the bits
        set(3, 16, 2);
    if (Fmt == pxCMYK)
        set(4, 8, 5);
    // Grey or palette output of a colour source needs the quantizer;
    // without one (the parameters asked for 1 sample of another depth) the
    // page is stored as RGB.
    if ((P.TIFFPhotometric <= 1 || P.TIFFPhotometric == 3) && Fmt != px1g && Fmt != px16g && !HasQuantizer)
        P.TIFFPhotometric = 2;
}

// The stored photometric and bits per sample.
void PlanPhotometric(TPxTIFFWriteOptions& Form, const TIOParamsVals& P, TPxPixelFormat Fmt)
{
    // Parameter photometrics 0 and 1 are both stored as 1. 3, 5 and 7 are kept, and anything else
    // becomes RGB (2).
    switch (P.TIFFPhotometric) {
    case 0:
    case 1:
        Form.Photometric = 1;
        break;
    case 3:
    case 5:
    case 7:
        Form.Photometric = P.TIFFPhotometric;
        break;
    default:
        Form.Photometric = 2;
        break;
    }
    // Separated or photometric-7 output from a non-CMYK image needs PxConvertColorRowHook. Without
    // the hook the page falls back to RGB.
    if ((Form.Photometric == 5 || Form.Photometric == 7) && Fmt != pxCMYK && !PxConvertColorRowHook)
        Form.Photometric = 2;  // no colour conversion available
    if (Fmt == px1g)
        Form.Photometric = 1;
    // px1g stores 1 bit, and px16g and pxRGB48 store 16. Otherwise the parameters decide, except
    // that colour photometrics always store 8 bits (16 for pxRGB48).
    Form.Bits = Fmt == px1g ? 1 : Fmt == px16g || Fmt == pxRGB48 ? 16 : P.BitsPerSample;
    if (Form.Photometric == 2 || Form.Photometric == 5 || Form.Photometric == 7)
        Form.Bits = Fmt == pxRGB48 ? 16 : 8;
}

// The stored compression and fill order (JPEG also decides photometric and
// bits). Returns true when the image's bits are to be inverted (CCITT codes
// 1 for black).
bool PlanCompression(TPxTIFFWriteOptions& Form, const TIOParamsVals& P, TPxPixelFormat Fmt)
{
    // Parameter codes map to TIFF compressions: 1 MH, 2 G3 1D, 3 G3 2D, 4 G4, 5 LZW (only when a
    // proc is available, from the parameters or the global one), 6 old JPEG, 7 JPEG, 8 PackBits, 9
    // and 10 Deflate. Any other code means none.
    switch (P.TIFFCompression) {
    case 1:
        Form.Compression = kCompMH;
        break;
    case 2:
        Form.Compression = kCompG3;
        break;
    case 3:
        Form.Compression = kCompG3;
        Form.TwoD = true;
        break;
    case 4:
        Form.Compression = kCompG4;
        break;
    case 5:
        Form.Lzw = P.TIFFLZWCompress ? P.TIFFLZWCompress : PxGlobalTIFFLZWCompress;
        Form.Compression = Form.Lzw ? kCompLZW : kCompNone;
        break;
    case 6:
    case 7:
        Form.Compression = P.TIFFCompression == 6 ? kCompOldJPEG : kCompJPEG;
        Form.JPEGQuality = P.TIFFJPEGQuality;
        Form.JPEGColorSpace = P.TIFFJPEGColorSpace;
        // For JPEG the colour space overrides the photometric chosen before: 1 gives grey, 2 YCbCr
        // (6), 3 separated (5). Code 4 gives RGB with the colour space reset to 0.
        switch (Form.JPEGColorSpace) {
        case 1:
            Form.Photometric = 1;
            break;
        case 2:
            Form.Photometric = 6;
            break;
        case 3:
            Form.Photometric = 5;
            break;
        case 4:
            Form.Photometric = 2;
            Form.JPEGColorSpace = 0;
            break;
        default:
            Form.Photometric = 2;
            break;
        }
        Form.Bits = 8;
        break;
    case 8:
        Form.Compression = kCompPackBits;
        break;
    case 9:
    case 10:
        Form.Compression = kCompDeflate;
        break;
    default:
        Form.Compression = kCompNone;
        break;
    }
    bool invert = false;
    // CCITT codes work only on px1g images. Any other image is stored uncompressed, so a G3
    // request on px24RGB gives compression 1.
    if (Form.Compression >= kCompMH && Form.Compression <= kCompG4) {
        if (Fmt != px1g)
            Form.Compression = kCompNone;  // CCITT needs a bilevel image
        else
            invert = true;
    }
    const bool jpeg = Form.Compression == kCompJPEG || Form.Compression == kCompOldJPEG;
    // Photometric and bits are set again here because the JPEG branch had overridden them.
    if (jpeg && (Fmt == px1g || Fmt == px16g || Fmt == pxRGB48)) {
        // The JPEG writer takes 8-bit colour; such pages are stored plain.
        Form.Compression = kCompNone;
        Form.Photometric = Fmt == px1g || Fmt == px16g ? 1 : 2;
        Form.Bits = Fmt == px1g ? 1 : Fmt == px16g || Fmt == pxRGB48 ? 16 : 8;
    }
    if (jpeg && Form.JPEGColorSpace == 4) {
        Form.JPEGColorSpace = 0;
        Form.Photometric = 2;
    }
    Form.FillOrder = P.TIFFFillOrder == 2 ? 2 : 1;
    return invert;
}

// Samples per pixel, the alpha sample and the predictor.
void PlanSamples(TPxTIFFWriteOptions& Form, TPxBitmap& Image, TPxPixelFormat Fmt)
{
    // Samples follow the photometric: 1 for grey or palette, 4 for separated, 3 otherwise. px1g
    // and px16g always have 1 sample.
    switch (Form.Photometric) {
    case 1:
    case 3:
        Form.Samples = 1;
        break;
    case 5:
        Form.Samples = 4;
        break;
    default:
        Form.Samples = 3;
        break;
    }
    if (Fmt == px1g || Fmt == px16g)
        Form.Samples = 1;
    // (GetAlphaChannel would create a channel: ask first.)
    if (Image.HasAlphaChannel() && !Image.GetAlphaChannel()->FullAlpha && Form.Samples == 3 && Form.Bits == 8 &&
        Fmt != pxRGB48 &&
        (Form.Compression == kCompNone || Form.Compression == kCompLZW || Form.Compression == kCompPackBits)) {
        Form.AlphaSample = true;
        Form.Samples = 4;
    }
    // The predictor is used only for 8-bit LZW colour pages without any alpha channel, which keeps
    // TRowBuilder's differencing to three samples per pixel.
    if (Form.Compression == kCompLZW && Form.Bits == 8 && (Form.Samples == 1 || Form.Samples == 3) &&
        Form.Photometric != 3 && Form.Photometric != 1 && !Image.HasAlphaChannel())
        Form.Predictor = 2;
}

// Decides how Bitmap (nullptr: the parameter tags only) is stored and
// adjusts the parameters to it (photometric, samples, bits, compression).
// False when a converted copy could not be allocated.
bool PlanPage(TPxBitmap* Bitmap, TIOParamsVals& P, TPagePlan& Plan)
{
    // The order of the steps matters. The image format is settled first, so that fmt is final. The
    // quantizer comes before RepairParams, which asks whether one exists. The photometric comes
    // before compression, which JPEG may override. Samples come last because the alpha decision
    // depends on the compression. A null Bitmap leaves only the parameter tags to write.
    Plan.Form.Params = &P;
    Plan.Image = Bitmap;
    if (!Bitmap)
        return true;
    if (!PlanImageFormat(Plan, P) || !PlanIndexedOutput(Plan, P))
        return false;
    TPxTIFFWriteOptions& form = Plan.Form;
    const TPxPixelFormat fmt = Plan.Image->GetPixelFormat();
    RepairParams(P, fmt, Plan.Quantizer != nullptr);
    PlanPhotometric(form, P, fmt);
    const bool invert = PlanCompression(form, P, fmt);
    PlanSamples(form, *Plan.Image, fmt);
    // CCITT pages invert an owned copy, so the caller's bitmap keeps its bits.
    if (invert) {
        Plan.OwnImage();
        PxInvertBitmapBits(Plan.Image);
    }
    form.Quantizer = Plan.Quantizer.get();
    // The adjusted parameters tell what was stored.
    P.SamplesPerPixel = form.Samples;
    P.BitsPerSample = form.Bits;
    return true;
}

// ---------------------------------------------------------------------------
// writing the page

// Where the page's directory is linked from: a new file's header at Start,
// or the link field at LinkPos of an existing chain, whose old value becomes
// the new directory's next link. Pages: what the write returns.
struct TPageLink {
    // Insert selects between patching the header at Start and patching LinkPos. Pages is 1 for a
    // new file, or the count of existing pages plus one for an insertion.
    bool Insert = false;
    int64_t Start = 0;
    int64_t LinkPos = -1;
    uint32_t LinkValue = 0;
    int32_t Pages = 1;
};

// Starts the page: a placeholder header for a new file at the stream's
// position, or, for an insertion before page Index, the link to change and
// the stream at its end (made even). False with the aborting flag set.
bool OpenPage(classlib::TStream* Stream, bool InsertPage, int32_t Index, bool& Aborting, TPageLink& Link)
{
    // A new file reserves 8 zero bytes for the header. They stay zero until LinkDirectory writes
    // "II", 42 and the directory offset.
    Link.Insert = InsertPage;
    if (!InsertPage) {
        Link.Start = Stream->GetPosition();
        const uint8_t placeholder[8] = {};
        Put(Stream, Aborting, placeholder, 8);
        return !Aborting;
    }
    // An insertion refuses the stream when its chain cannot be walked or has no link to change
    // (for example a negative Index). The page's data are then appended at the stream's end, at an
    // even position.
    int32_t pages = 0;
    bool ok = false;
    try {
        ok = FindInsertLink(Stream, Index, Link.LinkPos, Link.LinkValue, pages);
    } catch (const classlib::Exception&) {
        ok = false;
    }
    if (!ok || Link.LinkPos < 0) {
        Aborting = true;
        return false;
    }
    Link.Pages = pages + 1;
    Stream->Seek(0, classlib::soEnd);
    PxTIFFAlignEven(Stream, Aborting);
    return !Aborting;
}

// Resolution and description, from the EXIF group when the parameters carry
// EXIF (with its sub-directories).
void AddDescriptionTags(TPxTIFFEntryList& List, TIOParamsVals& P)
{
    // With EXIF, the resolution and description come from the EXIF fields and the EXIF (and
    // possibly GPS) sub-directories are written here, before the pixel data. Without EXIF, DpiX
    // and DpiY are written with resolution unit 2.
    if (P.HasEXIF) {
        PxTIFFWriteEXIFIFD(List, P);
        return;
    }
    PxTIFFAddString(List, 270, P.TIFFImageDescription);
    PxTIFFAddRational(List, 282, P.DpiX);
    PxTIFFAddRational(List, 283, P.DpiY);
    PxTIFFAddShort(List, 296, 2);
}

// Size, sample layout, compression, photometric, document name and the
// CCITT page tags.
void AddImageTags(TPxTIFFEntryList& List, const TPagePlan& Plan, const TIOParamsVals& P)
{
    // Tags 256 and 257 hold width and height. Tag 258 holds one SHORT, or one per sample.
    // Photometric 7 is stored as 8. A px1g page is stored as 0 when CCITT coded (its bits were
    // inverted) and as 1 otherwise. CCITT pages also get fill order, planar configuration 1 and
    // tag 327 set to 0.
    const TPxTIFFWriteOptions& form = Plan.Form;
    PxTIFFAddLong(List, 256, uint32_t(Plan.Image->GetWidth()));
    PxTIFFAddLong(List, 257, uint32_t(Plan.Image->GetHeight()));
    const std::vector<uint16_t> bits(size_t(form.Samples), uint16_t(form.Bits));
    if (bits.size() == 1)
        PxTIFFAddShort(List, 258, bits[0]);
    else
        PxTIFFAddShorts(List, 258, bits);
    PxTIFFAddShort(List, 259, uint16_t(form.Compression));
    const bool ccitt = form.Compression >= kCompMH && form.Compression <= kCompG4;
    uint16_t photometric = form.Photometric == 7 ? 8 : form.Photometric;
    if (Plan.Image->GetPixelFormat() == px1g)
        photometric = ccitt ? 0 : 1;
    PxTIFFAddShort(List, 262, photometric);
    PxTIFFAddString(List, 269, P.TIFFDocumentName);
    if (ccitt) {
        PxTIFFAddShort(List, 266, uint16_t(form.FillOrder));
        PxTIFFAddShort(List, 284, 1);
        PxTIFFAddShort(List, 327, 0);
    }
}

// The pixel data and the tags locating them.
void WritePixels(classlib::TStream* Stream, TPxTIFFEntryList& List, TPagePlan& Plan, TPxIOProgressInfo& Progress)
{
    // The image is kept open for reading while its rows are encoded.
    TPxAccessScope access(*Plan.Image, pxAccessRead);
    if (Plan.Form.Compression == kCompOldJPEG)
        PxTIFFWriteOldJPEG(Stream, List, *Plan.Image, Plan.Form, Progress);
    else
        PxTIFFWriteStrips(Stream, List, *Plan.Image, Plan.Form, Progress);
}

// Samples per pixel, extra alpha sample, predictor and the CCITT options.
void AddStorageTags(TPxTIFFEntryList& List, const TPxTIFFWriteOptions& Form)
{
    // Tag 277 holds the samples per pixel. Tag 292 holds the T4 options, with bit 0 set for 2D
    // coding. G3 and G4 pages also get 293 set to 0.
    PxTIFFAddShort(List, 277, uint16_t(Form.Samples));
    // The alpha sample is written beside unscaled colours, so it is marked
    // unassociated (2): a reader that un-premultiplies associated alpha would
    // otherwise brighten every semi-transparent pixel.
    if (Form.AlphaSample)
        PxTIFFAddShort(List, 338, 2);
    if (Form.Predictor == 2)
        PxTIFFAddShort(List, 317, 2);
    if (Form.Compression == kCompG3)
        PxTIFFAddLong(List, 292, Form.TwoD ? 1 : 0);
    if (Form.Compression == kCompG4)
        PxTIFFAddLong(List, 292, 0);
    if (Form.Compression == kCompG3 || Form.Compression == kCompG4)
        PxTIFFAddLong(List, 293, 0);
}

// Page name, position and number, and the metadata blocks of the
// parameters (IPTC, annotations, XMP, an input profile not yet applied).
void AddPageTags(TPxTIFFEntryList& List, TIOParamsVals& P)
{
    // Position tags are written only when nonzero. NewSubfileType (254) is always 0. The page
    // number pair is written when either number is set, with negatives stored as 0. IPTC is stored
    // as LONGs (padded), annotations under ImagingAnnotTag or 32932, and XMP under 700. The ICC
    // profile goes under 34675 only when it has not been applied to the pixels.
    PxTIFFAddString(List, 285, P.TIFFPageName);
    if (P.TIFFXPos != 0)
        PxTIFFAddRational(List, 286, P.TIFFXPos);
    if (P.TIFFYPos != 0)
        PxTIFFAddRational(List, 287, P.TIFFYPos);
    PxTIFFAddLong(List, 254, 0);
    if (P.TIFFPageNumber >= 0 || P.TIFFPageCount >= 0)
        PxTIFFAddShorts(List, 297,
                        {uint16_t(std::max(P.TIFFPageNumber, 0)), uint16_t(std::max(P.TIFFPageCount, 0))});
    if (P.IPTCInfo && P.IPTCInfo->GetCount() > 0)
        PxTIFFAddBlock(List, 33723, kLong, P.IPTCInfo->SaveToBuffer(false));
    if (P.ImagingAnnot) {
        const std::vector<uint8_t> annot = P.ImagingAnnot->SaveToBuffer();
        PxTIFFAddBlock(List, uint16_t(P.ImagingAnnotTag != 0 ? P.ImagingAnnotTag : 32932), kByte, annot);
    }
    if (!P.XMPInfo.empty())
        PxTIFFAddBlock(List, 700, kByte, std::vector<uint8_t>(P.XMPInfo.begin(), P.XMPInfo.end()));
    if (P.InputICCProfile && P.InputICCProfile->IsValid() && !P.InputICCProfile->GetApplied() &&
        P.InputICCProfile->GetRawLength() > 0) {
        const uint8_t* raw = P.InputICCProfile->GetRaw();
        PxTIFFAddBlock(List, 34675, kUndefined, std::vector<uint8_t>(raw, raw + P.InputICCProfile->GetRawLength()));
    }
}

// The colour map of a palette page: red, green, blue, 16 bits each.
void AddColorMap(TPxTIFFEntryList& List, const TPagePlan& Plan)
{
    // 2^Bits entries per channel, with all reds first, then greens, then blues. Each 8-bit channel
    // is scaled by 257, so 255 becomes 65535. Bits 4 give 48 SHORTs, which are written to the
    // stream.
    if (Plan.Form.Photometric != 3 || !Plan.Quantizer)
        return;
    const int n = 1 << Plan.Form.Bits;
    std::vector<uint16_t> map(size_t(3 * n), 0);
    for (int i = 0; i < n && i < 256; ++i) {
        const TPxRGB& c = Plan.Palette[size_t(i)];
        map[size_t(i)] = uint16_t(c.r * 257);
        map[size_t(n + i)] = uint16_t(c.g * 257);
        map[size_t(2 * n + i)] = uint16_t(c.b * 257);
    }
    PxTIFFAddShorts(List, 320, map);
}

// Points the new file's header, or the changed link, to the directory at
// DirectoryAt.
void LinkDirectory(classlib::TStream* Stream, bool& Aborting, const TPageLink& Link, uint32_t DirectoryAt)
{
    // A new file gets "II", 42 and then the offset at Start + 4. An insertion overwrites the link
    // field at LinkPos. The stream is left just after the written word.
    if (!Link.Insert) {
        Stream->SetPosition(Link.Start);
        const uint8_t head[4] = {'I', 'I', 42, 0};
        Put(Stream, Aborting, head, 4);
    } else {
        Stream->SetPosition(Link.LinkPos);
    }
    PutU32(Stream, Aborting, DirectoryAt);
}

// Emits the planned page: the pixel data, the values the entries do not
// hold, the directory, and last the link to it. Returns the page count
// (PxWriteTIFF's result) or 0 with the aborting flag set.
int32_t WritePage(classlib::TStream* Stream, bool InsertPage, TPagePlan& Plan, TIOParamsVals& P,
                  TPxIOProgressInfo& Progress, bool& Aborting)
{
    // Sequence: open (header or link), description and EXIF, image tags and pixels, storage and
    // page tags and colour map. Then the directory offset is taken at the stream's even end, the
    // link or header is pointed at it, and the directory is written there. An inserted directory's
    // next offset is the old link value, so the chain continues to the page that followed.
    TPageLink link;
    if (!OpenPage(Stream, InsertPage, P.TIFFImageIndex, Aborting, link))
        return 0;
    TPxTIFFEntryList list;
    list.Stream = Stream;
    list.Aborting = &Aborting;
    try {
        AddDescriptionTags(list, P);
        if (Plan.Image) {
            AddImageTags(list, Plan, P);
            WritePixels(Stream, list, Plan, Progress);
        }
        if (Aborting)
            return 0;
        if (Plan.Image)
            AddStorageTags(list, Plan.Form);
        AddPageTags(list, P);
        if (Plan.Image)
            AddColorMap(list, Plan);
        if (Aborting)
            return 0;

        PxTIFFAlignEven(Stream, Aborting);
        const uint32_t directoryAt = Offset32(Stream, Aborting);
        if (Aborting)
            return 0;
        LinkDirectory(Stream, Aborting, link, directoryAt);
        Stream->SetPosition(directoryAt);
        WriteDirectory(Stream, Aborting, list.Entries, link.Insert ? link.LinkValue : 0);
    } catch (const classlib::Exception&) {
        Aborting = true;
    }
    // Reported even after a failure, so the progress display ends at 100.
    Progress.Progress(100);
    return Aborting ? 0 : link.Pages;
}

}  // namespace

// Returns the page count (1 for a new file, existing pages + 1 for an insertion), or 0 with the
// aborting flag set. A null Bitmap writes only the parameter tags. An empty or zero-sized bitmap
// is refused before anything is written.
int32_t PxWriteTIFF(classlib::TStream* Stream, bool InsertPage, TPxBitmap* Bitmap, TPxIOProgressInfo& Progress,
                    TIOParamsVals& Params)
{
    TPxAbortFlagScope abortScope(Progress);
    bool& aborting = *Progress.Aborting;
    if (aborting || !Stream)
        return 0;
    if (Bitmap && (Bitmap->IsEmpty() || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1)) {
        aborting = true;
        return 0;
    }
    TPagePlan plan;
    if (!PlanPage(Bitmap, Params, plan)) {
        aborting = true;
        return 0;
    }
    return WritePage(Stream, InsertPage, plan, Params, Progress, aborting);
}

// Serializes Params' EXIF into a TIFF-form buffer and opens both that buffer and the target
// (stream or file) as handlers. Each listed tag found in the buffer, including the EXIF and GPS
// pointers 34665 and 34853, is copied into page Page of the target, and the target is written out.
// When output and input are the same stream, it is rewound to where the input started. The result
// is true at the end.
bool PxCopyEXIFToTIFF(classlib::TStream* InputStream, classlib::TStream* OutputStream,
                      const std::wstring& InputFileName, TIOParamsVals& Params, int32_t Page,
                      const std::wstring& OutputFileName)
{
    std::vector<uint8_t> block;
    PxSaveEXIFToBuffer(Params, block, false);
    TPxMemStream blockStream(block.data(), int64_t(block.size()));
    std::unique_ptr<TPxTIFFHandler> exif = TPxTIFFHandler::CreateFromStream(&blockStream);
    const int64_t inputStart = InputStream ? InputStream->GetPosition() : 0;
    std::unique_ptr<TPxTIFFHandler> target =
        InputStream ? TPxTIFFHandler::CreateFromStream(InputStream) : TPxTIFFHandler::CreateFromFile(InputFileName);
    static const uint16_t kTags[] = {271,   272,   306,   274,   282,   283,   296,   305,
                                     315,   318,   531,   319,   529,   532,   33432, 18246,
                                     40091, 40092, 40093, 40094, 40095, 34665, 34853};
    for (uint16_t tag : kTags) {
        const int index = exif->FindTag(0, tag);
        if (index >= 0)
            target->CopyTag(*exif, 0, index, Page);
    }
    if (OutputStream) {
        if (OutputStream == InputStream)
            OutputStream->SetPosition(inputStart);
        target->WriteStream(OutputStream, -1);
    } else {
        target->WriteFile(OutputFileName, -1);
    }
    return true;
}

// Adapter for the format table. The page count is discarded. Exceptions derived from
// std::exception abort Progress, which is how the caller sees a failure.
void PxWriteTIFFFormat(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                       TPxIOProgressInfo& Progress)
{
    try {
        PxWriteTIFF(Stream, false, Bitmap, Progress, Params);
    } catch (const std::exception&) {
        Progress.Abort();
    }
}

// Registers the adapter as the writer for ffTIFF.
void PxInstallTIFFWriter()
{
    PxSetBuiltInFormatWriter(ffTIFF, PxWriteTIFFFormat);
}

}  // namespace imaging
