// PSD reader: header, colour-mode data, image resources, layer records and
// channel data, merged image. See PsdReader.h for the contract.
#include "imaging/io/formats/psd/PsdReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ImgIOStreams.h"
#include "imaging/io/core/PxCmyk.h"
#include "imaging/io/formats/jpeg/JpegReader.h"
#include "imaging/io/formats/psd/PsdWriter.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIptc.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/model/PxMemoryCharge.h"

namespace imaging {

// ---- TPxPSDLayer

TPxPSDLayer::TPxPSDLayer() : own_(std::make_unique<TPxBitmap>()), bitmap_(own_.get()) {}

TPxPSDLayer::TPxPSDLayer(TPxBitmap* Shared) : bitmap_(Shared) {}

TPxPSDLayer::~TPxPSDLayer() = default;

int32_t TPxPSDLayer::GetWidth() const
{
    return Width != 0 || !bitmap_ ? Width : bitmap_->GetWidth();
}

int32_t TPxPSDLayer::GetHeight() const
{
    return Height != 0 || !bitmap_ ? Height : bitmap_->GetHeight();
}

namespace {

constexpr int kModeBitmap = 0;
constexpr int kModeGray = 1;
constexpr int kModeIndexed = 2;
constexpr int kModeRGB = 3;
constexpr int kModeCMYK = 4;
constexpr int kModeMultichannel = 7;
constexpr int kModeDuotone = 8;
constexpr int kModeLab = 9;

// The largest output of PackBits data: two bytes give at most 128.
constexpr int64_t kPackBitsMaxRatio = 64;
// The largest output of deflated data (zlib's own bound).
constexpr int64_t kZipMaxRatio = 1032;
// Channel codings: raw rows, PackBits rows, zlib data of all the rows, and
// zlib data of rows stored as differences from the sample to their left.
constexpr uint16_t kCodeRaw = 0, kCodeRLE = 1, kCodeZip = 2, kCodeZipPredicted = 3;

// Big-endian field readers over the caller's stream (short data raise).
struct TIn {
    classlib::TStream* S;
    uint8_t U8()
    {
        uint8_t b;
        S->ReadBuffer(&b, 1);
        return b;
    }
    uint16_t U16()
    {
        uint8_t b[2];
        S->ReadBuffer(b, 2);
        return PxBe16(b);
    }
    uint32_t U32()
    {
        uint8_t b[4];
        S->ReadBuffer(b, 4);
        return PxBe32(b);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t Pos() { return S->GetPosition(); }
    int64_t Remaining() { return std::max<int64_t>(0, S->GetSize() - S->GetPosition()); }
    void Skip(int64_t n) { S->Seek(n, classlib::soCurrent); }
};

// How the channels of one colour mode land in a bitmap.
struct TLayout {
    TPxPixelFormat Format = pxNoPixels;
    int Colours = 0;       // colour channels 0 .. Colours-1
    bool HasAlpha = false; // channel Colours (and -1) is alpha
    int SampleBits = 8;    // bits of one stored sample
};

TLayout LayoutFor(int Depth, int Mode)
{
    TLayout l;
    l.SampleBits = Depth;
    if (Depth == 1 && Mode == kModeBitmap) {
        l.Format = px1g;
        l.Colours = 1;
    } else if (Depth == 8) {
        switch (Mode) {
        case kModeGray:
        case kModeMultichannel:
        case kModeDuotone: l = {px8g, 1, true, 8}; break;
        case kModeIndexed: l = {px8p, 1, false, 8}; break;
        case kModeRGB: l = {px24RGB, 3, true, 8}; break;
        case kModeCMYK: l = {pxCMYK, 4, true, 8}; break;
        case kModeLab: l = {pxCIELab, 3, true, 8}; break;
        default: break;
        }
    } else if (Depth == 16) {
        switch (Mode) {
        case kModeGray:
        case kModeDuotone: l = {px16g, 1, true, 16}; break;
        case kModeRGB: l = {pxRGB48, 3, true, 16}; break;
        case kModeCMYK: l = {pxCMYK, 4, true, 16}; break;
        case kModeLab: l = {pxCIELab, 3, true, 16}; break;
        default: break;
        }
    }
    return l;
}

// A user mask: grey bytes, samples of the document's depth when it is 16.
TLayout MaskLayout(int Depth)
{
    return TLayout{px8g, 1, false, Depth == 16 ? 16 : 8};
}

// The per-call state of the reader.
struct TContext {
    TContext(classlib::TStream* Stream, TIOParamsVals& P, TPxIOProgressInfo& Info)
        : In{Stream}, Params(P), Progress(Info)
    {
    }
    TIn In;
    TIOParamsVals& Params;
    TPxIOProgressInfo& Progress;
    int64_t Start = 0;  // position of the header: resource padding counts from it
    uint16_t Channels = 0;
    uint32_t Rows = 0;
    uint32_t Columns = 0;
    uint16_t Depth = 0;
    uint16_t Mode = 0;
    std::vector<uint8_t> Palette;  // 768 bytes or empty
    int32_t TransparentIndex = -1;
    // Inflated channels, held one at a time: charged at the largest.
    TPxChargedBytes Inflated;
    TPxPSDLayerList* Layers = nullptr;
    bool LoadLayers = false;
    TPxBitmap* Work = nullptr;
    bool ThumbnailLoaded = false;
    bool ProfileRead = false;
    bool Failed = false;  // the data cannot be decoded (aborting flag)
    // Rows whose data were whole in every channel decoded since it was last
    // reset (the file's end cut the others short); -1: none was cut.
    int64_t WholeRows = -1;
    // Deflated data that the file's end cut short gave every row (their
    // checksum, or what follows the rows, is missing).
    bool RowsCut = false;
    // PackBits rows whose data were all there but whose runs gave fewer or
    // more bytes than the row: their counts or runs are damaged.
    bool RowsDamaged = false;
    // Layers whose channels were decoded, and whether one of them had a row
    // that was whole in every channel.
    bool LayerRowsRead = false;
    bool LayerRowWhole = false;
};

// Where the rows of one channel come from.
struct TRowSource {
    uint16_t Compression = 0;
    const std::vector<uint16_t>* Counts = nullptr;  // RLE row byte counts
    const std::vector<uint8_t>* Inflated = nullptr;  // zlib codes: the rows, inflated
    int SampleBits = 8;                              // of the predicted rows
    size_t FirstCount = 0;                           // index of this channel's first row
};

// Undoes the horizontal prediction of one row in place: each sample is the
// sum of the stored differences up to it, 8-bit samples by bytes, 16-bit
// samples by big-endian words (wrapping). 1-bit rows are not predicted.
void UndoPrediction(uint8_t* Row, size_t RowLen, int SampleBits)
{
    if (SampleBits == 8) {
        for (size_t i = 1; i < RowLen; ++i)
            Row[i] = uint8_t(Row[i] + Row[i - 1]);
    } else if (SampleBits == 16) {
        for (size_t i = 2; i + 1 < RowLen; i += 2) {
            const uint16_t v = uint16_t(PxBe16(Row + i) + PxBe16(Row + i - 2));
            Row[i] = uint8_t(v >> 8);
            Row[i + 1] = uint8_t(v);
        }
    }
}

// Inflates the zlib codes of Rows rows of RowLen bytes from the stream's
// position (Available bytes, one whole zlib stream); false with the reason
// set when they are damaged anywhere (checksum included), give fewer rows or
// go on well past them. With Cut (the codes run to the file's end), codes
// that the end cut off give the rows inflated before it (Out is then
// shorter; the rows' reader tells which are whole).
bool InflateRows(TContext& C, int64_t Available, int64_t RowLen, int64_t Rows, std::vector<uint8_t>& Out,
                 bool Cut = false)
{
    if (Available > C.In.Remaining()) {
        C.Progress.Fail(TPxReadFailure::Truncated);
        return false;
    }
    const TPxChargedBytes codedCharge = PxChargeOrRaise(Available);
    std::vector<uint8_t> coded(static_cast<size_t>(std::max<int64_t>(Available, 0)));
    if (!coded.empty())
        C.In.S->ReadBuffer(coded.data(), int64_t(coded.size()));
    const int64_t need = RowLen * Rows;
    if (!C.Inflated.Reach(need)) {
        C.Progress.Fail(TPxReadFailure::OutOfMemory);
        return false;
    }
    try {
        Out = PxIOInflateWhole(coded.data(), int64_t(coded.size()), need);
    } catch (const classlib::EZDecompressionError&) {
        Out.clear();
        if (Cut) {
            try {
                bool ended = false;
                std::vector<uint8_t> part = PxIOInflateUpToCut(coded.data(), int64_t(coded.size()), need, ended);
                if (ended) {
                    C.RowsCut = C.RowsCut || int64_t(part.size()) >= need;
                    Out = std::move(part);
                    return true;
                }
            } catch (const classlib::EZDecompressionError&) {
            }
        }
    }
    if (int64_t(Out.size()) < need) {
        C.Progress.Fail(TPxReadFailure::Corrupt);
        return false;
    }
    return true;
}

// What reading one row gave: the whole row, a row the data's end cut short,
// or a PackBits row whose data were there but whose runs did not give
// exactly the row (output past the row is dropped, a row left short is 0
// after its runs).
enum class TRowRead { Whole, Cut, Damaged };

// Reads one row into Row (RowLen bytes); the rest of a row that is not
// whole is 0. A PackBits row that is whole before its last bytes (a run
// that adds nothing) counts as whole.
TRowRead PSDReadRow(TIn& In, const TRowSource& Src, size_t RowIndex, uint8_t* Row, size_t RowLen,
                    std::vector<uint8_t>& Packed)
{
    if (Src.Compression == kCodeRaw) {
        const int64_t got = std::max<int64_t>(0, In.S->Read(Row, static_cast<int64_t>(RowLen)));
        std::memset(Row + got, 0, RowLen - size_t(got));
        return got == static_cast<int64_t>(RowLen) ? TRowRead::Whole : TRowRead::Cut;
    }
    if (Src.Compression == kCodeZip || Src.Compression == kCodeZipPredicted) {
        const size_t at = (Src.FirstCount + RowIndex) * RowLen;
        const size_t have = at < Src.Inflated->size() ? std::min(RowLen, Src.Inflated->size() - at) : 0;
        if (have)
            std::memcpy(Row, Src.Inflated->data() + at, have);
        std::memset(Row + have, 0, RowLen - have);
        if (Src.Compression == kCodeZipPredicted)
            UndoPrediction(Row, RowLen, Src.SampleBits);
        return have == RowLen ? TRowRead::Whole : TRowRead::Cut;
    }
    const size_t count = (*Src.Counts)[Src.FirstCount + RowIndex];
    const size_t size = std::min<size_t>(count, size_t(In.Remaining()));
    Packed.resize(size);
    if (size)
        In.S->ReadBuffer(Packed.data(), static_cast<int64_t>(size));
    std::memset(Row, 0, RowLen);
    size_t in = 0, out = 0;
    while (in < size) {
        const int8_t n = static_cast<int8_t>(Packed[in++]);
        if (n >= 0) {
            const size_t count = std::min<size_t>(size_t(n) + 1, size - in);
            const size_t keep = out < RowLen ? std::min(count, RowLen - out) : 0;
            if (keep)
                std::memcpy(Row + out, Packed.data() + in, keep);
            out += count;
            in += count;
        } else if (n != -128) {
            if (in >= size)
                break;
            const uint8_t v = Packed[in++];
            const size_t count = size_t(1 - n);
            const size_t keep = out < RowLen ? std::min(count, RowLen - out) : 0;
            if (keep)
                std::memset(Row + out, v, keep);
            out += count;
        }
    }
    if (out == RowLen)
        return TRowRead::Whole;
    return out < RowLen && size < count ? TRowRead::Cut : TRowRead::Damaged;
}

// Whether Layout places channel Index (colour or alpha).
bool Places(const TLayout& Layout, int Index)
{
    if (Layout.Format == pxNoPixels)
        return false;
    if (Index >= 0 && Index < Layout.Colours)
        return true;
    return Layout.HasAlpha && (Index == -1 || Index == Layout.Colours);
}

// Whether channel data of Available bytes can hold a channel of that size:
// the raw rows, or coded rows that could expand to it. Counts of RLE data
// must already be read.
bool ChannelFits(const TRowSource& Src, int64_t RowLen, int64_t Height, int64_t Available)
{
    if (Height <= 0 || RowLen <= 0)
        return true;
    // RowLen * Height <= Limit, without forming the product.
    auto within = [&](int64_t Limit) { return RowLen <= Limit / Height; };
    if (Src.Compression == kCodeRaw)
        return within(Available);
    if (Src.Compression == kCodeRLE) {
        int64_t sum = 0;
        for (int64_t r = 0; r < Height; ++r)
            sum += (*Src.Counts)[Src.FirstCount + size_t(r)];
        return sum <= Available && within(sum * kPackBitsMaxRatio);
    }
    return within(Available * kZipMaxRatio);
}

// ChannelFits for the first channel of the merged image, whose data run to
// the file's end and may be cut short: raw rows the file's end cuts off
// may leave up to 15 of 16 parts of the channel blank, PackBits rows are
// bounded by the bytes that are there rather than by their counts.
bool MergedChannelFits(const TRowSource& Src, int64_t RowLen, int64_t Height, int64_t Available)
{
    if (Height <= 0 || RowLen <= 0)
        return true;
    auto within = [&](int64_t Limit) { return RowLen <= Limit / Height; };
    constexpr int64_t kBig = std::numeric_limits<int64_t>::max() / kPackBitsMaxRatio;
    Available = std::min(Available, kBig);
    if (Src.Compression == kCodeRaw)
        return within(Available * 16);
    if (Src.Compression == kCodeRLE) {
        int64_t sum = 0;
        for (int64_t r = 0; r < Height; ++r)
            sum += (*Src.Counts)[Src.FirstCount + size_t(r)];
        return within(std::min(sum, Available) * kPackBitsMaxRatio);
    }
    return within(Available * kZipMaxRatio);
}

// The caps an image of Layout, Width x Height, is checked against before it
// is allocated, the data left out (their bound is ChannelFits'). A read for
// the parameters alone asks the same of the merged image, so that a size the
// header states past the caps is refused there too, for the same reason.
TPxRasterCheck SizeCheck(const TLayout& Layout, int64_t Width, int64_t Height)
{
    TPxRasterCheck check;
    check.Width = Width;
    check.Height = Height;
    check.CodedBits = Layout.SampleBits;
    check.StorageBits = PxPixelFormatBits[Layout.Format] + (Layout.HasAlpha ? 8 : 0);
    check.Coding = TPxCoding::Unbounded;
    return check;
}

// Decodes channel Index of a Width x Height image into Bitmap by Layout (see
// the table in the header). The bitmap is allocated and zeroed (its old
// alpha channel dropped) when First is set or its size or format differ;
// otherwise the other channels stay. False when the bitmap cannot be
// allocated. Nothing happens for a channel the layout does not place.
// Broken (Height entries, made when empty) gets true for each row that was
// not whole in this channel; it is shared by the channels of one image.
bool PSDDecodeChannel(TContext& C, TPxBitmap* Bitmap, const TLayout& Layout, int64_t Width, int64_t Height,
                      int Index, const TRowSource& Src, const uint8_t* Palette, int32_t TransparentIndex, bool First,
                      std::vector<bool>& Broken)
{
    if (!Places(Layout, Index) || Width <= 0 || Height <= 0)
        return true;
    const int w = static_cast<int>(Width), h = static_cast<int>(Height);
    if (First || Bitmap->GetWidth() != w || Bitmap->GetHeight() != h || Bitmap->GetPixelFormat() != Layout.Format) {
        // The data bound is the caller's (ChannelFits); here the caps.
        if (!PxCheckRaster(SizeCheck(Layout, Width, Height), C.Progress))
            return false;
        if (!Bitmap->Allocate(w, h, Layout.Format)) {
            C.Progress.Fail(TPxReadFailure::OutOfMemory);
            return false;
        }
        Bitmap->RemoveAlphaChannel(false, 0);
        for (int y = 0; y < h; ++y)
            std::memset(Bitmap->GetScanline(y), 0, static_cast<size_t>(Bitmap->GetRowLen()));
    }
    const size_t rowLen = static_cast<size_t>(PxBitmapRowLen(Width, Layout.SampleBits, 8));
    std::vector<uint8_t> row(rowLen, 0), packed;
    const bool alpha = Index == -1 || (Layout.HasAlpha && Index == Layout.Colours);
    const bool wide = Layout.SampleBits == 16;
    TPxBitmap* alphaBitmap = alpha || (Layout.Format == px8p && TransparentIndex >= 0) ? Bitmap->GetAlphaChannel()
                                                                                      : nullptr;
    if (alphaBitmap && (alphaBitmap->GetWidth() != w || alphaBitmap->GetHeight() != h)) {
        // Its storage could not be had (the charge refused it).
        C.Progress.Fail(TPxReadFailure::OutOfMemory);
        return false;
    }
    if (Layout.Format == px8p && !alpha) {
        for (int i = 0; i < 256; ++i) {
            // Without colour-mode data the indices are shown as grey levels.
            const TPxRGB c = Palette ? TPxRGB{Palette[512 + i], Palette[256 + i], Palette[i]}
                                     : TPxRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
            Bitmap->SetPaletteEntry(i, c);
        }
    }
    int64_t wholeRows = -1;  // the first row cut short, -1: none
    if (Broken.empty())
        Broken.assign(size_t(h), false);
    for (int y = 0; y < h; ++y) {
        const TRowRead got = PSDReadRow(C.In, Src, size_t(y), row.data(), rowLen, packed);
        if (got == TRowRead::Cut && wholeRows < 0)
            wholeRows = y;
        C.RowsDamaged = C.RowsDamaged || got == TRowRead::Damaged;
        if (got != TRowRead::Whole && size_t(y) < Broken.size())
            Broken[size_t(y)] = true;
        const uint8_t* s = row.data();
        if (alpha) {
            uint8_t* d = alphaBitmap->GetScanline(y);
            for (int x = 0; x < w; ++x)
                d[x] = wide ? s[2 * x] : s[x];
            continue;
        }
        uint8_t* d = Bitmap->GetScanline(y);
        switch (Layout.Format) {
        case px1g: {
            const int bytes = (w + 7) / 8;
            for (int i = 0; i < bytes; ++i)
                d[i] = static_cast<uint8_t>(~s[i]);
            break;
        }
        case px8g:
            for (int x = 0; x < w; ++x)
                d[x] = wide ? s[2 * x] : s[x];
            break;
        case px8p:
            std::memcpy(d, s, size_t(w));
            if (TransparentIndex >= 0) {
                uint8_t* a = alphaBitmap->GetScanline(y);
                for (int x = 0; x < w; ++x)
                    a[x] = s[x] == TransparentIndex ? 0 : 255;
            }
            break;
        case px24RGB:
            for (int x = 0; x < w; ++x)
                d[3 * x + 2 - Index] = s[x];
            break;
        case pxCMYK:
            for (int x = 0; x < w; ++x)
                d[4 * x + Index] = wide ? s[2 * x] : s[x];
            break;
        case pxCIELab:
            for (int x = 0; x < w; ++x) {
                const uint8_t v = wide ? s[2 * x] : s[x];
                d[3 * x + Index] = Index == 0 ? v : static_cast<uint8_t>(v - 128);
            }
            break;
        case px16g:
            for (int x = 0; x < w; ++x) {
                const uint16_t v = PxBe16(s + 2 * x);
                std::memcpy(d + 2 * x, &v, 2);
            }
            break;
        case pxRGB48:
            for (int x = 0; x < w; ++x) {
                const uint16_t v = PxBe16(s + 2 * x);
                std::memcpy(d + 6 * x + 2 * Index, &v, 2);
            }
            break;
        default: break;
        }
    }
    if (alphaBitmap)
        alphaBitmap->CheckFullAlpha();
    if (wholeRows >= 0)
        C.WholeRows = C.WholeRows < 0 ? wholeRows : std::min(C.WholeRows, wholeRows);
    return true;
}

// ---- resources

// The colour-mode data section: its first 768 bytes, when it has that
// many, are the palette (256 red, 256 green, 256 blue); the rest of the
// section is passed over by its length (an Indexed document with fewer
// bytes shows its indices as grey levels). False (the read has failed,
// Truncated) when the section reaches past the end of the data.
bool PSDReadColorModeData(TContext& C)
{
    const uint32_t length = C.In.U32();
    if (length > C.In.Remaining()) {
        C.Progress.Fail(TPxReadFailure::Truncated);
        return false;
    }
    uint32_t rest = length;
    if (length >= 768) {
        C.Palette.resize(768);
        C.In.S->ReadBuffer(C.Palette.data(), 768);
        rest -= 768;
    }
    C.In.Skip(rest);
    return true;
}

void ReadThumbnail(TContext& C, const uint8_t* Data, int32_t Length)
{
    if (Length <= 28)
        return;
    TIOParamsVals& p = C.Params;
    if (!p.EXIFBitmap)
        p.EXIFBitmap = std::make_unique<TPxBitmap>();
    bool failed = false;
    try {
        TPxMemStream m(Data + 28, Length - 28);
        TIOParamsVals temp(nullptr);
        TPxIOProgressInfo info;
        info.Aborting = &failed;
        PxReadJPEG(&m, p.EXIFBitmap.get(), {}, info, temp);
    } catch (...) {
        // A broken thumbnail costs the thumbnail, not the document.
        failed = true;
    }
    if (failed || p.EXIFBitmap->IsEmpty())
        return;
    if (p.UseEmbeddedThumbnail && C.Work) {
        C.LoadLayers = false;
        C.Work->Assign(p.EXIFBitmap.get());
        C.ThumbnailLoaded = true;
    }
}

// The resources PSDReadResource takes; the others are passed over unread.
bool ResourceUsed(uint16_t Id)
{
    return Id == 1005 || Id == 1028 || Id == 1036 || Id == 1039 || Id == 1047 || Id == 1060;
}

void PSDReadResource(TContext& C, uint16_t Id, const uint8_t* Data, int32_t Length)
{
    TIOParamsVals& p = C.Params;
    switch (Id) {
    case 1005:
        if (Length >= 12) {
            p.SetDpiX(static_cast<int32_t>(PxBe32(Data)) / 65536);
            p.SetDpiY(static_cast<int32_t>(PxBe32(Data + 8)) / 65536);
        }
        break;
    case 1028:
        if (p.IPTCInfo)
            p.IPTCInfo->LoadFromBuffer(Data, size_t(Length));
        break;
    case 1036: ReadThumbnail(C, Data, Length); break;
    case 1039:
        if (TPxICC* icc = p.GetInputICCProfile()) {
            icc->LoadFromBuffer(Data, Length);
            C.ProfileRead = true;
        }
        break;
    case 1047:
        if (Length >= 2)
            C.TransparentIndex = PxBe16(Data);
        break;
    case 1060: p.XMPInfo.assign(reinterpret_cast<const char*>(Data), size_t(Length)); break;
    default: break;
    }
}

void PSDReadResources(TContext& C)
{
    TIn& in = C.In;
    int64_t total = in.U32();
    const int64_t sectionEnd = in.Pos() + total;
    while (total > 0) {
        if ((in.Pos() - C.Start) & 1) {
            in.Skip(1);
            if (--total == 0)
                break;
        }
        uint8_t sig[4];
        in.S->ReadBuffer(sig, 4);
        total -= 4;
        if (std::memcmp(sig, "8BIM", 4) != 0)
            break;
        const uint16_t id = in.U16();
        const int nameLen = in.U8();
        const int nameBytes = (nameLen + 1 + 1) & ~1;  // length byte and text, even
        in.Skip(nameBytes - 1);
        const int32_t length = in.I32();
        total -= 2 + nameBytes + 4;
        if (length <= 0 || length > in.Remaining())
            break;
        total -= length;
        if (!ResourceUsed(id)) {
            in.Skip(length);
            continue;
        }
        // A resource may be as large as the file: its block is taken from
        // the read's charge before it is made.
        TPxChargedBytes charged;
        if (!charged.Take(length)) {
            C.Progress.Fail(TPxReadFailure::OverBudget);
            C.Failed = true;
            return;
        }
        std::vector<uint8_t> data(static_cast<size_t>(length));
        in.S->ReadBuffer(data.data(), length);
        PSDReadResource(C, id, data.data(), length);
    }
    in.S->SetPosition(sectionEnd);
}

// ---- layers

struct TChannelInfo {
    int16_t Id = 0;
    uint32_t Length = 0;
};

struct TLayerRecord {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::vector<TChannelInfo> Channels;
    uint8_t Opacity = 255, Clipping = 0, Flags = 0;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    std::string Name;
};

// Reads the channel data of one layer channel that starts at the stream's
// position and is Length bytes long; the stream is left at its end. Broken
// as for PSDDecodeChannel.
void ReadLayerChannel(TContext& C, TPxBitmap* Bitmap, const TLayout& Layout, int64_t Width, int64_t Height,
                      int Index, uint32_t Length, const uint8_t* Palette, int32_t TransparentIndex,
                      std::vector<bool>& Broken)
{
    TIn& in = C.In;
    const int64_t start = in.Pos();
    const int64_t end = start + Length;
    constexpr int64_t maxSide = std::numeric_limits<int32_t>::max();
    if (Length >= 2 && Places(Layout, Index) && Width > 0 && Height > 0 && Width <= maxSide && Height <= maxSide) {
        TRowSource src;
        src.Compression = in.U16();
        TPxChargedBytes countsCharged;  // held while counts are
        std::vector<uint16_t> counts;
        std::vector<uint8_t> inflated;
        int64_t available = Length - 2;
        // Channels in unknown codes are passed over (not allocated).
        bool ok = src.Compression <= kCodeZipPredicted;
        // The row byte counts are made only when the file holds them (a
        // record may state any height and channel length), and taken from
        // the read's charge first.
        if (src.Compression == kCodeRLE) {
            ok = Height * 2 <= available;
            if (ok && Height * 2 > in.Remaining()) {
                C.Progress.Fail(TPxReadFailure::Truncated);
                C.Failed = true;
                return;
            }
            if (ok && !countsCharged.Take(Height * int64_t{sizeof(uint16_t)})) {
                C.Progress.Fail(TPxReadFailure::OverBudget);
                C.Failed = true;
                return;
            }
            if (ok) {
                counts.resize(size_t(Height));
                for (auto& n : counts)
                    n = in.U16();
                available -= Height * 2;
                src.Counts = &counts;
            }
        }
        const int64_t rowLen = PxBitmapRowLen(Width, Layout.SampleBits, 8);
        ok = ok && ChannelFits(src, rowLen, Height, available);
        if (ok && src.Compression >= kCodeZip) {
            // Damaged deflated data fail the read (the reason is set).
            if (!InflateRows(C, available, rowLen, Height, inflated)) {
                C.Failed = true;
                ok = false;
            }
            src.Inflated = &inflated;
            src.SampleBits = Layout.SampleBits;
        }
        if (ok &&
            !PSDDecodeChannel(C, Bitmap, Layout, Width, Height, Index, src, Palette, TransparentIndex, false, Broken))
            C.Failed = true;
    }
    in.S->SetPosition(end);
}

// Reads the layer and mask section into C.Layers. Returns the number of
// layers added.
size_t PSDReadLayers(TContext& C)
{
    TIn& in = C.In;
    const int64_t L = in.U32();
    const int64_t P = in.Pos();
    TPxPSDLayerList* list = C.Layers;
    const size_t base = list ? list->size() : 0;
    if (L > 0) {
        in.U32();  // layer-info length: the section length decides where it ends
        const int n = std::abs(static_cast<int>(static_cast<int16_t>(in.U16())));
        if ((n > 1 && !C.LoadLayers) || !list) {
            in.S->SetPosition(P + L);
            return 0;
        }
        std::vector<TLayerRecord> records(static_cast<size_t>(n));
        for (auto& r : records) {
            r.Top = in.I32();
            r.Left = in.I32();
            r.Bottom = in.I32();
            r.Right = in.I32();
            const int c = in.U16();
            if (int64_t(c) * 6 > in.Remaining()) {
                C.Progress.Fail(TPxReadFailure::Truncated);
                C.Failed = true;
                return 0;
            }
            r.Channels.resize(size_t(c));
            for (auto& ch : r.Channels) {
                ch.Id = static_cast<int16_t>(in.U16());
                ch.Length = in.U32();
            }
            in.Skip(8);  // blend-mode signature and key
            r.Opacity = in.U8();
            r.Clipping = in.U8();
            r.Flags = in.U8();
            in.Skip(1);
            const int64_t extra = in.U32();
            const int64_t extraStart = in.Pos();
            const int64_t maskLen = in.U32();
            if (maskLen >= 18) {
                r.MaskTop = in.I32();
                r.MaskLeft = in.I32();
                r.MaskBottom = in.I32();
                r.MaskRight = in.I32();
                in.Skip(maskLen - 16);  // default colour, flags and the rest
            } else {
                in.Skip(maskLen);
            }
            in.Skip(in.U32());  // blending ranges
            const int k = in.U8();
            r.Name.resize(size_t(k));
            if (k)
                in.S->ReadBuffer(r.Name.data(), k);
            // Additional-information blocks are not used: go to the record's end.
            in.S->SetPosition(extraStart + extra);

            auto layer = std::make_unique<TPxPSDLayer>();
            layer->PosX = r.Left;
            layer->PosY = r.Top;
            layer->Transparency = r.Opacity;
            layer->Name = r.Name;
            layer->Visible = (r.Flags & 2) == 0;
            layer->Cropped = r.Clipping == 0;
            list->push_back(std::move(layer));
        }

        const TLayout layout = LayoutFor(C.Depth, C.Mode);
        const TLayout maskLayout = MaskLayout(C.Depth);
        const uint8_t* palette = C.Palette.empty() ? nullptr : C.Palette.data();
        size_t w = base;
        for (int i = 0; i < n && !C.Failed; ++i) {
            const TLayerRecord& r = records[size_t(i)];
            // The cursor passes the mask of the layer before.
            while (w < list->size() && (*list)[w]->IsMask)
                ++w;
            if (w >= list->size())
                break;
            const int64_t width = int64_t(r.Right) - r.Left, height = int64_t(r.Bottom) - r.Top;
            bool maskRead = false;
            // The rows of the layer's picture (not of its mask) that some
            // channel did not read whole.
            std::vector<bool> broken, maskBroken;
            for (const TChannelInfo& ch : r.Channels) {
                if (ch.Id == -2 && maskRead) {
                    // A layer has one user mask; a repeated one is passed over.
                    in.Skip(ch.Length);
                } else if (ch.Id == -2) {
                    maskRead = true;
                    auto mask = std::make_unique<TPxPSDLayer>();
                    mask->PosX = r.MaskLeft;
                    mask->PosY = r.MaskTop;
                    mask->IsMask = true;
                    mask->Visible = false;
                    TPxBitmap* bmp = mask->GetBitmap();
                    list->insert(list->begin() + std::ptrdiff_t(w + 1), std::move(mask));
                    ReadLayerChannel(C, bmp, maskLayout, int64_t(r.MaskRight) - r.MaskLeft,
                                     int64_t(r.MaskBottom) - r.MaskTop, 0, ch.Length, nullptr, 0, maskBroken);
                } else {
                    ReadLayerChannel(C, (*list)[w]->GetBitmap(), layout, width, height, ch.Id, ch.Length, palette,
                                     C.TransparentIndex, broken);
                }
                if (C.Failed)
                    break;
            }
            if (!broken.empty()) {
                C.LayerRowsRead = true;
                C.LayerRowWhole = C.LayerRowWhole || std::find(broken.begin(), broken.end(), false) != broken.end();
            }
            ++w;
            C.Progress.Progress(static_cast<int>(int64_t(i) * 100 / n));
        }
        // The global layer mask information is not used.
        in.S->SetPosition(P + L);
    }
    if (list) {
        // Layers left without pixels go, with the mask that belongs to them.
        for (size_t i = base; i < list->size();) {
            if (!(*list)[i]->GetBitmap()->IsEmpty()) {
                ++i;
                continue;
            }
            const bool maskFollows = !(*list)[i]->IsMask && i + 1 < list->size() && (*list)[i + 1]->IsMask;
            list->erase(list->begin() + std::ptrdiff_t(i), list->begin() + std::ptrdiff_t(i + (maskFollows ? 2 : 1)));
        }
    }
    return list ? list->size() - base : 0;
}

// ---- merged image

void ReadMerged(TContext& C)
{
    TIn& in = C.In;
    TRowSource src;
    src.Compression = in.U16();
    if (src.Compression > kCodeZipPredicted) {
        C.Progress.Fail(TPxReadFailure::Corrupt);
        C.Failed = true;
        return;
    }
    const TLayout layout = LayoutFor(C.Depth, C.Mode);
    const int64_t rows = C.Rows;
    const int64_t rowLen = PxBitmapRowLen(C.Columns, layout.SampleBits, 8);
    TPxChargedBytes countsCharged;  // held while counts are
    std::vector<uint16_t> counts;
    std::vector<uint8_t> inflated;
    if (src.Compression >= kCodeZip) {
        // One zlib stream holds the rows of every channel, channel after
        // channel.
        TRowSource whole = src;
        const int64_t available = in.Remaining();
        if (!ChannelFits(whole, rowLen, rows * C.Channels, available)) {
            C.Progress.Fail(TPxReadFailure::MoreThanData);
            C.Failed = true;
            return;
        }
        if (!InflateRows(C, available, rowLen, rows * C.Channels, inflated, true)) {
            C.Failed = true;
            return;
        }
        src.Inflated = &inflated;
        src.SampleBits = layout.SampleBits;
    }
    if (src.Compression == kCodeRLE) {
        if (int64_t(C.Channels) * rows * 2 > in.Remaining()) {
            C.Progress.Fail(TPxReadFailure::Truncated);
            C.Failed = true;
            return;
        }
        // The counts, and their bytes as the file holds them while they
        // are turned into counts, are taken from the read's charge first.
        const int64_t bytes = int64_t(C.Channels) * rows * int64_t{sizeof(uint16_t)};
        TPxChargedBytes rawCharged;
        if (!countsCharged.Take(bytes) || !rawCharged.Take(bytes)) {
            C.Progress.Fail(TPxReadFailure::OverBudget);
            C.Failed = true;
            return;
        }
        counts.resize(size_t(C.Channels) * size_t(rows));
        std::vector<uint8_t> raw(counts.size() * 2);
        if (!raw.empty())
            in.S->ReadBuffer(raw.data(), int64_t(raw.size()));
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] = PxBe16(&raw[2 * i]);
        src.Counts = &counts;
    }
    const uint8_t* palette = C.Palette.empty() ? nullptr : C.Palette.data();
    C.WholeRows = -1;
    std::vector<bool> broken;  // rows some channel did not read whole
    for (int t = 0; t < C.Channels; ++t) {
        if (!Places(layout, t))
            continue;
        src.FirstCount = size_t(t) * size_t(rows);
        // The image is allocated with channel 0 and only when its data can
        // code it; data the file's end cut short are bounded by what is
        // there (a few rows of a cut file decode, the rest stays 0). Later
        // channels fill the image already there.
        if (t == 0 && !src.Inflated && !MergedChannelFits(src, rowLen, rows, in.Remaining())) {
            C.Progress.Fail(TPxReadFailure::MoreThanData);
            C.Failed = true;
            return;
        }
        if (!PSDDecodeChannel(C, C.Work, layout, C.Columns, rows, t, src, palette, C.TransparentIndex, t == 0,
                              broken)) {
            C.Failed = true;
            return;
        }
    }
    // Rows that some channel lacks or could not decode are kept as they
    // decoded, with the warning, when at least one row is whole in every
    // channel; otherwise nothing of the picture came through: damaged (the
    // data may have run out because of it), or cut short before its first
    // row.
    const bool anyWhole = std::find(broken.begin(), broken.end(), false) != broken.end();
    if (C.WholeRows == 0 || (!broken.empty() && !anyWhole)) {
        C.Progress.Fail(C.RowsDamaged ? TPxReadFailure::Corrupt : TPxReadFailure::Truncated);
        C.Failed = true;
    } else {
        if (C.RowsDamaged)
            C.Progress.Warn(TPxReadFailure::Corrupt);
        if (C.WholeRows > 0 || C.RowsCut)
            C.Progress.Warn(TPxReadFailure::Truncated);
    }
}

// The profile whose transform into sRGB the document's bitmaps go through
// (nullptr: none). Decided once for all of them: they share the document's
// colour space, and converting one marks the profile applied.
TPxICC* DocumentProfile(TContext& C)
{
    TIOParamsVals& p = C.Params;
    TPxICC* in = C.ProfileRead ? p.GetInputICCProfile() : nullptr;
    if (!in || !in->IsValid() || in->GetApplied())
        return nullptr;
    return PxColorManagementEnabled || PxEmbeddedCMYKProfile(p) == in ? in : nullptr;
}

// Everything but bi-level images becomes px24RGB (see the header), through
// Profile (may be nullptr) when it applies to the bitmap's pixels: with the
// global switch any of them, else (the image's own CMYK profile) CMYK ones.
void ConvertToRGB(TContext& C, TPxBitmap* Bitmap, TPxICC* Profile)
{
    if (Bitmap->IsEmpty() || Bitmap->GetPixelFormat() == px1g || Bitmap->GetPixelFormat() == px24RGB)
        return;
    const bool applies = Profile && (PxColorManagementEnabled || Bitmap->GetPixelFormat() == pxCMYK);
    TPxICC* def = applies ? C.Params.GetDefaultICCProfile() : nullptr;
    if (def && def->IsValid() && Profile->TransformBitmap(Bitmap, px24RGB, def))
        return;
    Bitmap->SetPixelFormat(px24RGB);
}

void ReadDocument(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxPSDLayerList* Layers,
                  bool LoadLayers, TPxIOProgressInfo& Progress)
{
    Progress.Progress(0);
    const int64_t start = Stream->GetPosition();
    uint8_t h[26];
    if (Stream->Read(h, 26) != 26) {
        Progress.Fail(TPxReadFailure::Truncated);
        return;
    }
    const uint16_t channels = PxBe16(h + 12), depth = PxBe16(h + 22), mode = PxBe16(h + 24);
    const uint32_t rows = PxBe32(h + 14), columns = PxBe32(h + 18);
    const uint32_t maxSide = uint32_t(std::numeric_limits<int32_t>::max());
    // The six reserved bytes after the version are zero in every document;
    // anything else is a damaged header, not a picture to guess at.
    const bool reservedClear = std::all_of(h + 6, h + 12, [](uint8_t b) { return b == 0; });
    if (std::memcmp(h, "8BPS", 4) != 0 || PxBe16(h + 4) != 1 || !reservedClear || channels < 1 || channels > 24 || depth < 1 ||
        depth > 16 || mode > 9 || rows > maxSide || columns > maxSide) {
        Progress.Fail(TPxReadFailure::BadHeader);
        return;
    }
    // A depth the colour mode has no pixel format for (Bitmap mode above 1
    // bit, Indexed at 16 bits, modes 5 and 6), and fewer channels than the
    // mode has colours, would decode nothing: refused, like a bad header.
    const TLayout layout = LayoutFor(depth, mode);
    if (layout.Format == pxNoPixels) {
        Progress.Fail(TPxReadFailure::Unsupported);
        return;
    }
    if (channels < layout.Colours) {
        Progress.Fail(TPxReadFailure::BadHeader);
        return;
    }

    TContext C(Stream, Params, Progress);
    C.Start = start;
    C.Channels = channels;
    C.Rows = rows;
    C.Columns = columns;
    C.Depth = depth;
    C.Mode = mode;
    C.Layers = Layers;
    C.LoadLayers = LoadLayers;
    std::unique_ptr<TPxBitmap> temp;
    C.Work = Bitmap;
    if (Bitmap && Bitmap->GetLocation() == pxTBitmap) {
        temp = std::make_unique<TPxBitmap>();
        C.Work = temp.get();
    }

    Params.SetImageCount(1);
    Params.Width = Params.OriginalWidth = static_cast<int32_t>(columns);
    Params.Height = Params.OriginalHeight = static_cast<int32_t>(rows);
    Params.BitsPerSample = depth;
    Params.SamplesPerPixel = channels;
    Params.PSDColorMode = mode;
    Params.SetDpiX(96);
    Params.SetDpiY(96);
    // A document of no pixels holds no picture: the parameters alone are
    // refused as the load is (a read of its layers alone judges those).
    if ((Bitmap || !Layers) && (rows == 0 || columns == 0)) {
        Progress.Fail(TPxReadFailure::NoImage);
        return;
    }
    // A merged image past the caps is refused before anything of the file
    // is judged, by the parameters alone (no picture, no layers asked) and
    // by a load of the merged image alike, so both give one reason; what
    // the data hold is the load's to judge. A load that may take the layers
    // or the embedded thumbnail instead judges the merged image where it
    // reads it.
    const bool mergedAsked = Bitmap ? !LoadLayers && !Params.UseEmbeddedThumbnail : !Layers;
    if (mergedAsked && rows > 0 && columns > 0 && !PxCheckRaster(SizeCheck(layout, columns, rows), Progress))
        return;

    if (!PSDReadColorModeData(C))
        return;
    C.TransparentIndex = -1;
    PSDReadResources(C);
    const size_t loaded = C.Failed ? 0 : PSDReadLayers(C);
    if (C.RowsDamaged)
        Progress.Warn(TPxReadFailure::Corrupt);  // layer channels of damaged rows
    if (C.WholeRows >= 0)
        Progress.Warn(TPxReadFailure::Truncated);  // layer channels the file's end cut short
    if (!C.Failed && (!C.LoadLayers || loaded == 0) && C.Work && !(Params.UseEmbeddedThumbnail && C.ThumbnailLoaded))
        ReadMerged(C);
    C.Palette.clear();

    if (!Params.NativePixelFormat) {
        TPxICC* profile = DocumentProfile(C);
        if (Layers)
            for (size_t i = Layers->size() - loaded; i < Layers->size(); ++i)
                if (!(*Layers)[i]->IsMask)
                    ConvertToRGB(C, (*Layers)[i]->GetBitmap(), profile);
        if (C.Work)
            ConvertToRGB(C, C.Work, profile);
    }
    // Nothing decoded leaves the destination as it was, as without a copy.
    if (temp && !temp->IsEmpty())
        Bitmap->Assign(temp.get());
    // A merged image that was due and did not come is a failed read, never
    // a success without pixels; so are layers taken instead of it none of
    // which has a row that is whole in every channel.
    const bool mergedDue = C.Work && (!C.LoadLayers || loaded == 0);
    if (!C.Failed && mergedDue && C.Work->IsEmpty())
        Progress.Fail(TPxReadFailure::NoImage);
    if (!C.Failed && !mergedDue && loaded > 0 && C.LayerRowsRead && !C.LayerRowWhole) {
        Progress.Fail(C.RowsDamaged ? TPxReadFailure::Corrupt : TPxReadFailure::Truncated);
        C.Failed = true;
    }
    if (C.Failed)
        Progress.Abort();
}

}  // namespace

void PxReadPSD(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxPSDLayerList* Layers,
               bool LoadLayers, TPxIOProgressInfo& Progress)
{
    try {
        ReadDocument(Stream, Bitmap, Params, Layers, LoadLayers, Progress);
    } catch (const classlib::EReadError&) {
        // The data end inside a section or a channel.
        Progress.Fail(TPxReadFailure::Truncated);
    }
}

namespace {

void RegistryReadPSD(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                     TPxIOProgressInfo& Progress)
{
    try {
        PxReadPSD(Stream, Preview ? nullptr : Bitmap, Params, nullptr, Params.PSDLoadLayers, Progress);
    } catch (...) {
        Progress.Abort();
    }
}

void RegistryWritePSD(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                      TPxIOProgressInfo& Progress)
{
    const TPxPSDLayerList none;
    PxWritePSD(Stream, Params, Progress, none, Bitmap);
}

}  // namespace

void PxInstallPSDFormat()
{
    PxSetBuiltInFormatReader(ffPSD, RegistryReadPSD);
    PxSetBuiltInFormatWriter(ffPSD, RegistryWritePSD);
}

}  // namespace imaging
