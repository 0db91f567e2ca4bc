// PSD writer: see PsdWriter.h for the contract.
#include "imaging/io/formats/psd/PsdWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "classlib/Streams.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/formats/jpeg/JpegWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIptc.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/proc/PxConvertRows.h"

namespace imaging {

namespace {

// Row byte counts are 16-bit.
constexpr int64_t kMaxPackedRow = 65535;

// Big-endian writers and the patchers of length fields written earlier.
struct TOut {
    // Stream all writes go to. Its position is moved only by the writers and, briefly, by Patch32,
    // which puts it back.
    classlib::TStream* S;
    // Zero or negative counts write nothing, so empty resources and empty names never reach
    // WriteBuffer.
    void Bytes(const void* p, int64_t n)
    {
        if (n > 0)
            S->WriteBuffer(p, n);
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    // Takes a 32-bit value and writes only its low 16 bits, high byte first; 0x12345 is written as
    // 0x23 0x45.
    void U16(uint32_t v)
    {
        const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        Bytes(b, 2);
    }
    void U32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Bytes(b, 4);
    }
    int64_t Pos() { return S->GetPosition(); }
    // Seeks back to At, overwrites four bytes there and returns to where writing was, so later
    // output continues after the last byte written and not after the patched field.
    void Patch32(int64_t At, uint32_t v)
    {
        const int64_t here = Pos();
        S->SetPosition(At);
        U32(v);
        S->SetPosition(here);
    }
    // The length of the section whose 32-bit length field is at At.
    void PatchLength(int64_t At) { Patch32(At, static_cast<uint32_t>(Pos() - At - 4)); }
};

// Maps a pixel format to the document's colour mode number (0 Bitmap, 1 Grayscale, 2 Indexed, 3
// RGB, 4 CMYK, 9 Lab). -1 marks a format the writer cannot save, and PxWritePSD then aborts before
// writing anything.
int ModeOf(TPxPixelFormat Format)
{
    switch (Format) {
    case px1g: return 0;
    case px8p: return 2;
    case px8g:
    case px16g: return 1;
    case px24RGB:
    case pxRGB48:
    case px32RGB: return 3;
    case pxCMYK: return 4;
    case pxCIELab: return 9;
    default: return -1;
    }
}

// The pixel format that layers are converted to for a document of this mode and depth. Only modes
// 1 and 3 depend on the depth. Other modes give pxNoPixels.
TPxPixelFormat DocumentFormat(int Mode, int Depth)
{
    switch (Mode) {
    case 0: return px1g;
    case 1: return Depth == 16 ? px16g : px8g;
    case 2: return px8p;
    case 3: return Depth == 16 ? pxRGB48 : px24RGB;
    case 4: return pxCMYK;
    case 9: return pxCIELab;
    default: return pxNoPixels;
    }
}

// A layer as it is written: the caller's bitmap, or a converted or resampled
// copy of it.
struct TPrepared {
    // The caller's record, read for position, flags, name and displayed size.
    const TPxPSDLayer* Layer = nullptr;
    // The bitmap to write: the caller's own until a conversion is needed, then Copy.
    TPxBitmap* Bitmap = nullptr;
    // Owns the converted or resampled bitmap, if there is one.
    std::unique_ptr<TPxBitmap> Copy;
};

// Copy on write. Only the first call copies the caller's bitmap; later calls return that same
// copy. A conversion followed by a resample therefore works on one copy and never touches the
// caller's bitmap.
TPxBitmap* CopyOf(TPrepared& P)
{
    if (!P.Copy) {
        P.Copy = std::make_unique<TPxBitmap>();
        P.Copy->Assign(P.Bitmap);
        P.Bitmap = P.Copy.get();
    }
    return P.Copy.get();
}

// An indexed document has one palette: a layer is written as indices into
// the merged image's palette (nearest colour), unless it already uses it.
void ToDocumentPalette(TPrepared& P, TPxBitmap* Merged)
{
    TPxBitmap* src = P.Bitmap;
    bool same = src->GetPixelFormat() == px8p;
    // Compares all 256 entries and stops at the first difference. Only a px8p bitmap with an
    // identical palette is written as it is.
    for (int i = 0; same && i < 256; ++i)
        same = src->GetPaletteEntry(i) == Merged->GetPaletteEntry(i);
    if (same)
        return;
    const int w = src->GetWidth(), h = src->GetHeight();
    auto out = std::make_unique<TPxBitmap>(w, h, px8p);
    TPxRGB palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = Merged->GetPaletteEntry(i);
        out->SetPaletteEntry(i, palette[i]);
    }
    for (int y = 0; y < h; ++y) {
        std::vector<TPxRGB> colours(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x)
            colours[size_t(x)] = src->GetPixelAsRGB(x, y);
        uint8_t* d = out->GetScanline(y);
        for (int x = 0; x < w; ++x)
            d[x] = uint8_t(PxNearestPaletteIndex(palette, 256, colours[size_t(x)]));
    }
    // The alpha channel is copied byte for byte, w bytes per row, so the remapped layer keeps its
    // transparency.
    if (src->HasAlphaChannel()) {
        TPxBitmap* a = src->GetAlphaChannel();
        TPxBitmap* b = out->GetAlphaChannel();
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = a->GetScanline(y);
            std::memcpy(b->GetScanline(y), row, size_t(w));
        }
    }
    P.Copy = std::move(out);
    P.Bitmap = P.Copy.get();
}

// Layer bitmaps in the document's format (masks as grey bytes) and at their
// displayed size, the caller's layers untouched.
std::vector<TPrepared> PSDPrepareLayers(const TPxPSDLayerList& Layers, TPxPixelFormat DocFormat, TPxBitmap* Merged)
{
    std::vector<TPrepared> out;
    for (const auto& layer : Layers) {
        TPrepared p;
        p.Layer = layer.get();
        p.Bitmap = layer->GetBitmap();
        // A null or empty layer stays in the list unchanged. Entries keep their order, so a mask
        // still follows the layer it belongs to.
        if (!p.Bitmap || p.Bitmap->IsEmpty()) {
            out.push_back(std::move(p));
            continue;
        }
        const TPxPixelFormat want = layer->IsMask ? px8g : DocFormat;
        if (p.Bitmap->GetPixelFormat() != want && want != px8p)
            CopyOf(p)->SetPixelFormat(want);
        const int w = layer->GetWidth(), h = layer->GetHeight();
        // Resamples only when a displayed size is set and differs from the bitmap's; GetWidth and
        // GetHeight fall back to the bitmap's size when Width or Height is 0.
        if (w > 0 && h > 0 && (w != p.Bitmap->GetWidth() || h != p.Bitmap->GetHeight())) {
            std::unique_ptr<TImgProc> proc = TImgProc::CreateForBitmap(CopyOf(p));
            proc->AutoUndo = false;
            proc->Resample(w, h, layer->UseResampleFilter ? layer->ResampleFilter : rfNone);
            // The resampled copy is checked against the wanted format again before it is written.
            if (p.Bitmap->GetPixelFormat() != want && want != px8p)
                p.Bitmap->SetPixelFormat(want);
        }
        // Done after the resample, so the palette mapping runs on the final pixels.
        if (want == px8p)
            ToDocumentPalette(p, Merged);
        out.push_back(std::move(p));
    }
    return out;
}

// The bytes of one channel row.
enum TChannelKind { ckColour, ckAlpha, ckMask };

// Turns bitmap rows into channel rows at the document depth (1, 8 or 16) and PackBits-codes them.
// The row_ and packed_ buffers are reused for every row.
class TChannelWriter {
public:
    TChannelWriter(TOut& Out, int Depth) : out_(Out), depth_(Depth) {}

    // Bytes of one row of channel T of Bitmap (colour channels) or of its
    // alpha channel or mask (written as grey samples).
    int RowBytes(TPxBitmap* Bitmap, TChannelKind Kind) const
    {
        const int w = Bitmap->GetWidth();
        // In Bitmap mode an alpha channel has no rows. A mask still takes one byte per pixel, and
        // a colour row packs 8 pixels per byte: a width of 10 gives 2 bytes.
        if (Kind == ckAlpha && depth_ == 1)
            return 0;
        if (Kind == ckColour && depth_ == 1)
            return (w + 7) / 8;
        return depth_ == 16 ? 2 * w : w;
    }

    void MakeRow(TPxBitmap* Bitmap, TChannelKind Kind, int T, int Y, std::vector<uint8_t>& Row)
    {
        const int w = Bitmap->GetWidth();
        Row.resize(size_t(RowBytes(Bitmap, Kind)));
        if (Row.empty())
            return;
        if (Kind != ckColour) {
            TPxBitmap* src = Kind == ckAlpha ? Bitmap->GetAlphaChannel() : Bitmap;
            const uint8_t* s = src->GetScanline(Y);
            for (int x = 0; x < w; ++x) {
                if (depth_ == 16) {
                    Row[2 * size_t(x)] = s[x];
                    Row[2 * size_t(x) + 1] = s[x];  // b x 257, big-endian
                } else {
                    Row[size_t(x)] = s[x];
                }
            }
            return;
        }
        const uint8_t* s = Bitmap->GetScanline(Y);
        const TPxPixelFormat f = Bitmap->GetPixelFormat();
        // Bitmap-mode rows are the scanline bytes inverted, so a set bit in the bitmap is written
        // as a clear bit.
        if (depth_ == 1) {
            for (size_t i = 0; i < Row.size(); ++i)
                Row[i] = static_cast<uint8_t>(~s[i]);
            return;
        }
        const int channels = Bitmap->GetChannelCount();
        // 16-bit samples are read as machine-order words at word (x × channels + T) and written
        // high byte first.
        if (depth_ == 16) {
            for (int x = 0; x < w; ++x) {
                uint16_t v;
                std::memcpy(&v, s + 2 * (size_t(x) * channels + T), 2);
                Row[2 * size_t(x)] = uint8_t(v >> 8);
                Row[2 * size_t(x) + 1] = uint8_t(v);
            }
            return;
        }
        // Red first: the 24- and 32-bit layouts keep blue, green, red.
        const int at = (f == px24RGB || f == px32RGB) && T < 3 ? 2 - T : T;
        // The addition wraps in a byte: 0x80 becomes 0x00 and 0x7F becomes 0xFF.
        const uint8_t add = f == pxCIELab && T > 0 ? 128 : 0;  // a and b unsigned in the file
        for (int x = 0; x < w; ++x)
            Row[size_t(x)] = static_cast<uint8_t>(s[size_t(x) * channels + at] + add);
    }

    // Codes the rows of one channel after a count table reserved at
    // TablePos, fills the table.
    void WriteRows(TPxBitmap* Bitmap, TChannelKind Kind, int T, int64_t TablePos)
    {
        const int h = Bitmap->GetHeight();
        std::vector<uint8_t> counts(size_t(h) * 2);
        // The rows are written first. Their packed sizes are then stored high byte first into the
        // table reserved before them. PxWritePSD's width check keeps every size within 16 bits.
        for (int y = 0; y < h; ++y) {
            MakeRow(Bitmap, Kind, T, y, row_);
            PSDPackBitsRow(row_.data(), int(row_.size()), packed_);
            out_.Bytes(packed_.data(), int64_t(packed_.size()));
            counts[2 * size_t(y)] = uint8_t(packed_.size() >> 8);
            counts[2 * size_t(y) + 1] = uint8_t(packed_.size());
        }
        // Seeks back to fill the table, then returns to the end of the rows so the next channel
        // follows them.
        const int64_t here = out_.Pos();
        out_.S->SetPosition(TablePos);
        out_.Bytes(counts.data(), int64_t(counts.size()));
        out_.S->SetPosition(here);
    }

    // One layer channel: its compression word, table and rows; returns its
    // length.
    uint32_t WriteLayerChannel(TPxBitmap* Bitmap, TChannelKind Kind, int T)
    {
        const int64_t start = out_.Pos();
        // Compression word 1 marks PackBits data.
        out_.U16(1);
        const int64_t table = out_.Pos();
        Reserve(int64_t(Bitmap->GetHeight()) * 2);
        WriteRows(Bitmap, Kind, T, table);
        // The length covers the compression word, the table and the rows: a 3-row channel with
        // rows of 4, 5 and 6 packed bytes gives 2 + 6 + 15 = 23.
        return static_cast<uint32_t>(out_.Pos() - start);
    }

    void Reserve(int64_t n)
    {
        // A negative count writes nothing.
        const std::vector<uint8_t> zero(size_t(std::max<int64_t>(n, 0)), 0);
        out_.Bytes(zero.data(), int64_t(zero.size()));
    }

private:
    TOut& out_;
    int depth_;
    std::vector<uint8_t> row_, packed_;
};

// The largest row any channel of Bitmap gives, in bytes.
int64_t WidestRow(TPxBitmap* Bitmap, int Depth)
{
    if (!Bitmap || Bitmap->IsEmpty())
        return 0;
    const int64_t w = Bitmap->GetWidth();
    // At depth 1 this is w, not the packed width, because mask rows still take a byte per pixel.
    return Depth == 1 ? std::max<int64_t>((w + 7) / 8, w) : (Depth == 16 ? 2 * w : w);
}

void PSDWriteResource(TOut& Out, int64_t DocStart, uint16_t Id, const void* Data, uint32_t Length)
{
    // Each resource starts at an even offset from the document start. The data of the previous
    // resource are not padded, so the padding byte is added here.
    if ((Out.Pos() - DocStart) & 1)
        Out.U8(0);
    Out.Bytes("8BIM", 4);
    Out.U16(Id);
    // An empty name: a zero length byte and one padding byte, so the name keeps an even length.
    Out.U16(0);  // empty name
    Out.U32(Length);
    Out.Bytes(Data, Length);
}

std::vector<uint8_t> PSDWriteThumbnail(TPxBitmap* Thumb)
{
    std::unique_ptr<TPxBitmap> copy;
    TPxBitmap* src = Thumb;
    if (Thumb->GetPixelFormat() != px24RGB) {
        copy = std::make_unique<TPxBitmap>();
        copy->Assign(Thumb);
        copy->SetPixelFormat(px24RGB);
        src = copy.get();
    }
    classlib::TMemoryStream m;
    const uint8_t reserved[28] = {};
    // Reserves the 28-byte thumbnail header so the JPEG data follow it. The header is filled in
    // once their size is known.
    m.WriteBuffer(reserved, 28);
    TIOParamsVals temp(nullptr);
    bool aborting = false;
    TPxIOProgressInfo info;
    info.Aborting = &aborting;
    PxWriteJPEG(&m, src, temp, info);
    // A failed JPEG write gives an empty result, and the thumbnail resource is then left out.
    if (aborting)
        return {};
    const uint32_t w = uint32_t(src->GetWidth()), h = uint32_t(src->GetHeight());
    TOut out{&m};
    m.SetPosition(0);
    // Format 1 (JPEG), then width, height, row bytes, raw size, the JPEG size (the stream size
    // minus the 28-byte header), 24 bits per pixel and 1 plane.
    out.U32(1);
    out.U32(w);
    out.U32(h);
    out.U32(w * 3);
    out.U32(w * h * 3);
    out.U32(static_cast<uint32_t>(m.GetSize() - 28));
    out.U16(24);
    out.U16(1);
    const auto* p = static_cast<const uint8_t*>(m.GetMemory());
    return std::vector<uint8_t>(p, p + m.GetSize());
}

void PSDWriteResources(TOut& Out, int64_t DocStart, TIOParamsVals& Params, TPxBitmap* Merged)
{
    // Placeholder for the section length, patched at the end.
    const int64_t at = Out.Pos();
    Out.U32(0);
    {
        // 72 dpi becomes 0x00480000.
        const uint32_t x = uint32_t(Params.DpiX) << 16, y = uint32_t(Params.DpiY) << 16;
        // Resolutions in 16.16 fixed point, pixels per inch, shown in inches.
        const uint8_t r[16] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x), 0, 1, 0, 1,
                               uint8_t(y >> 24), uint8_t(y >> 16), uint8_t(y >> 8), uint8_t(y), 0, 1, 0, 1};
        PSDWriteResource(Out, DocStart, 1005, r, 16);
    }
    if (Merged->GetPixelFormat() == px8p) {
        // The index 255, high byte first, names the transparent palette entry. The reader takes a
        // px8p image's alpha from this resource.
        const uint8_t index[2] = {0, 255};
        PSDWriteResource(Out, DocStart, 1047, index, 2);
    }
    // IPTC, ICC profile, thumbnail and XMP resources are written only when the parameters hold
    // data for them.
    if (Params.IPTCInfo && Params.IPTCInfo->GetCount() > 0) {
        const std::vector<uint8_t> block = Params.IPTCInfo->SaveToBuffer(false);
        if (!block.empty())
            PSDWriteResource(Out, DocStart, 1028, block.data(), uint32_t(block.size()));
    }
    if (TPxICC* icc = Params.GetInputICCProfile())
        if (icc->GetRawLength() > 0)
            PSDWriteResource(Out, DocStart, 1039, icc->GetRaw(), uint32_t(icc->GetRawLength()));
    if (Params.EXIFBitmap && !Params.EXIFBitmap->IsEmpty()) {
        const std::vector<uint8_t> thumb = PSDWriteThumbnail(Params.EXIFBitmap.get());
        if (!thumb.empty())
            PSDWriteResource(Out, DocStart, 1036, thumb.data(), uint32_t(thumb.size()));
    }
    if (!Params.XMPInfo.empty())
        PSDWriteResource(Out, DocStart, 1060, Params.XMPInfo.data(), uint32_t(Params.XMPInfo.size()));
    // The section ends at an even offset from the document start, and its length includes this
    // pad.
    if ((Out.Pos() - DocStart) & 1)
        Out.U8(0);
    Out.PatchLength(at);
}

// The channels of one image, PackBits coded. A layer (LengthAt given): the
// alpha channel, the colour channels and the mask, each with its own
// compression word and row-count table, each one's length patched into its
// entry of LengthAt. The merged image (LengthAt null): one compression word
// and one count table for all colour channels; with Report, progress after
// each channel.
void PSDWriteChannels(TOut& Out, TChannelWriter& Channels, TPxBitmap* Bitmap, TPxBitmap* Mask, bool Report,
                      TPxIOProgressInfo& Progress, const std::vector<int64_t>* LengthAt)
{
    // The bitmap stays open for reading until the function returns.
    TPxAccessScope read(*Bitmap, pxAccessRead);
    const int colours = Bitmap->IsEmpty() ? 0 : Bitmap->GetChannelCount();
    if (!LengthAt) {
        Out.U16(1);
        const int h = Bitmap->GetHeight();
        const int64_t table = Out.Pos();
        // One table of rows × colour channels two-byte counts. Channel t's counts start t × h × 2
        // bytes after it: with 100 rows, channel 2 starts 400 bytes in.
        Channels.Reserve(int64_t(colours) * h * 2);
        for (int t = 0; t < colours; ++t) {
            Channels.WriteRows(Bitmap, ckColour, t, table + int64_t(t) * h * 2);
            if (Report)
                Progress.Progress(static_cast<int>(int64_t(t) * 100 / colours));
        }
        return;
    }
    // The order here, alpha then colour channels then mask, must match the order in which
    // PSDWriteLayers recorded the length fields.
    size_t e = 0;
    if (Bitmap->HasAlphaChannel()) {
        TPxAccessScope readAlpha(*Bitmap->GetAlphaChannel(), pxAccessRead);
        Out.Patch32((*LengthAt)[e++], Channels.WriteLayerChannel(Bitmap, ckAlpha, 0));
    }
    for (int t = 0; t < colours; ++t)
        Out.Patch32((*LengthAt)[e++], Channels.WriteLayerChannel(Bitmap, ckColour, t));
    if (Mask) {
        TPxAccessScope readMask(*Mask, pxAccessRead);
        Out.Patch32((*LengthAt)[e++], Channels.WriteLayerChannel(Mask, ckMask, 0));
    }
}

void WriteRect(TOut& Out, int32_t X, int32_t Y, TPxBitmap* Bitmap)
{
    // Top, left, bottom, right: a 20 × 30 bitmap at X 10, Y 5 gives 5, 10, 35, 30.
    Out.U32(uint32_t(Y));
    Out.U32(uint32_t(X));
    Out.U32(uint32_t(Y + Bitmap->GetHeight()));
    Out.U32(uint32_t(X + Bitmap->GetWidth()));
}

void PSDWriteLayers(TOut& Out, TChannelWriter& Channels, std::vector<TPrepared>& Layers, TPxIOProgressInfo& Progress)
{
    const int64_t infoAt = Out.Pos();
    Out.U32(0);
    // Masks are not counted as layers. Each is written as the user mask of the layer just before
    // it.
    int count = 0;
    for (const TPrepared& p : Layers)
        if (!p.Layer->IsMask)
            ++count;
    Out.U16(uint32_t(count));

    const size_t n = Layers.size();
    auto maskOf = [&](size_t i) -> TPxBitmap* {
        // Only the next entry can be a layer's mask. A mask entry with no layer before it is never
        // written, and of two masks in a row only the first is used.
        return i + 1 < n && Layers[i + 1].Layer->IsMask ? Layers[i + 1].Bitmap : nullptr;
    };
    // Positions of the channel length fields, per layer.
    std::vector<std::vector<int64_t>> lengthAt(n);
    // Writes every layer record first. The channel data of all layers follow in a second pass, in
    // the same order.
    for (size_t i = 0; i < n; ++i) {
        const TPrepared& p = Layers[i];
        if (p.Layer->IsMask)
            continue;
        TPxBitmap* bmp = p.Bitmap;
        TPxBitmap* mask = maskOf(i);
        WriteRect(Out, p.Layer->PosX, p.Layer->PosY, bmp);
        const int colours = bmp->IsEmpty() ? 0 : bmp->GetChannelCount();
        const bool alpha = bmp->HasAlphaChannel();
        Out.U16(uint32_t(colours + (alpha ? 1 : 0) + (mask ? 1 : 0)));
        // Channel id -1 is the transparency channel and -2 the user mask. Each length field is
        // zeroed now and patched once its channel is written.
        auto entry = [&](int Id) {
            Out.U16(uint16_t(int16_t(Id)));
            lengthAt[i].push_back(Out.Pos());
            Out.U32(0);
        };
        if (alpha)
            entry(-1);
        for (int t = 0; t < colours; ++t)
            entry(t);
        if (mask)
            entry(-2);
        Out.Bytes("8BIMnorm", 8);
        Out.U8(p.Layer->Transparency);
        Out.U8(0);
        // Flag value 2 marks the layer hidden.
        Out.U8(p.Layer->Visible ? 0 : 2);
        Out.U8(0);
        const int64_t extraAt = Out.Pos();
        Out.U32(0);
        if (mask) {
            // 20 bytes of mask data: the mask's rectangle, a default colour byte, a flags byte and
            // two padding bytes.
            Out.U32(20);
            WriteRect(Out, Layers[i + 1].Layer->PosX, Layers[i + 1].Layer->PosY, mask);
            Out.U8(0);
            Out.U8(0);
            Out.U16(0);
        } else {
            Out.U32(0);
        }
        Out.U32(0);  // blending ranges
        const std::string& name = p.Layer->Name;
        // Names are cut to 255 bytes to fit their length byte.
        const size_t k = std::min<size_t>(name.size(), 255);
        Out.U8(uint8_t(k));
        Out.Bytes(name.data(), int64_t(k));
        // Pads the extra data to a multiple of 4 bytes: with no mask and an empty name they are 9
        // bytes long, so 3 bytes are added.
        while ((Out.Pos() - extraAt - 4) % 4 != 0)
            Out.U8(1);
        Out.PatchLength(extraAt);
    }
    for (size_t i = 0; i < n; ++i) {
        const TPrepared& p = Layers[i];
        if (p.Layer->IsMask)
            continue;
        PSDWriteChannels(Out, Channels, p.Bitmap, maskOf(i), false, Progress, &lengthAt[i]);
        // The count n includes masks, so the reported values can skip steps.
        Progress.Progress(static_cast<int>(int64_t(i) * 100 / int64_t(n)));
    }
    // The layer information keeps an even length.
    if ((Out.Pos() - infoAt - 4) & 1)
        Out.U8(0);
    Out.PatchLength(infoAt);
}

}  // namespace

void PSDPackBitsRow(const uint8_t* Row, int Length, std::vector<uint8_t>& Out)
{
    Out.clear();
    int pos = 0, literal = 0;
    // Writes Row[literal, End) as one literal packet whose header is its length minus 1. Nothing
    // is written when the range is empty.
    auto flush = [&](int End) {
        if (End > literal) {
            Out.push_back(uint8_t(End - literal - 1));
            Out.insert(Out.end(), Row + literal, Row + End);
        }
    };
    while (pos < Length) {
        int run = 1;
        while (run < 128 && pos + run < Length && Row[pos + run] == Row[pos])
            ++run;
        // Only runs of 4 or more equal bytes are coded as runs, with header 1 − run. The row A A A
        // A A B C gives 0xFC 'A', then 0x01 'B' 'C'. Shorter repeats stay in the literal packet.
        if (run >= 4) {
            flush(pos);
            Out.push_back(uint8_t(1 - run));
            Out.push_back(Row[pos]);
            pos += run;
            literal = pos;
        } else if (pos - literal == 128) {
            flush(pos);
            literal = pos;
        } else {
            ++pos;
        }
    }
    flush(pos);
}

void PxWritePSD(classlib::TStream* Stream, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                const TPxPSDLayerList& Layers, TPxBitmap* Merged)
{
    // A null or empty merged image, or a format with no colour mode, aborts before any byte is
    // written.
    const int mode = Merged && !Merged->IsEmpty() ? ModeOf(Merged->GetPixelFormat()) : -1;
    if (mode < 0) {
        Progress.Abort();
        return;
    }
    const int channels = Merged->GetChannelCount();
    // The bits of one sample: a 48-bit, three-channel image gives 16.
    const int depth = Merged->GetBitCount() / channels;

    std::vector<TPrepared> layers = PSDPrepareLayers(Layers, DocumentFormat(mode, depth), Merged);
    // Without layers the merged image is the one layer (shared, not freed).
    std::unique_ptr<TPxPSDLayer> single;
    if (layers.empty()) {
        // The shared-bitmap constructor never frees Merged. single lives until the function
        // returns, after every use of the list.
        single = std::make_unique<TPxPSDLayer>(Merged);
        TPrepared p;
        p.Layer = single.get();
        p.Bitmap = Merged;
        layers.push_back(std::move(p));
    }
    // Every coded row must fit the 16-bit row counts: refuse before writing.
    int64_t widest = WidestRow(Merged, depth);
    for (const TPrepared& p : layers)
        widest = std::max(widest, WidestRow(p.Bitmap, depth));
    // The worst case of PSDPackBitsRow. A widest row of 65000 bytes gives 65000 + 508 and passes;
    // 65100 gives 65100 + 509 = 65609 and is refused.
    if (widest + (widest + 127) / 128 > kMaxPackedRow) {
        Progress.Abort();
        return;
    }

    TOut out{Stream};
    const int64_t docStart = out.Pos();
    out.Bytes("8BPS", 4);
    out.U16(1);
    // Six reserved zero bytes of the header.
    out.Bytes("\0\0\0\0\0\0", 6);
    out.U16(uint32_t(channels));
    out.U32(uint32_t(Merged->GetHeight()));
    out.U32(uint32_t(Merged->GetWidth()));
    out.U16(uint32_t(depth));
    out.U16(uint32_t(mode));

    if (Merged->GetPixelFormat() == px8p) {
        // The colour-mode data of an indexed document: 256 reds, then 256 greens, then 256 blues.
        // Other modes write a zero length.
        out.U32(768);
        uint8_t pal[768];
        for (int i = 0; i < 256; ++i) {
            const TPxRGB c = Merged->GetPaletteEntry(i);
            pal[i] = c.r;
            pal[256 + i] = c.g;
            pal[512 + i] = c.b;
        }
        out.Bytes(pal, 768);
    } else {
        out.U32(0);
    }
    PSDWriteResources(out, docStart, Params, Merged);

    TChannelWriter writer(out, depth);
    // Length of the layer and mask section, patched after the layers and the empty global mask
    // information.
    const int64_t sectionAt = out.Pos();
    out.U32(0);
    PSDWriteLayers(out, writer, layers, Progress);
    out.U32(0);  // global layer mask information
    out.PatchLength(sectionAt);

    // Merged image: one compression word, one count table for all channels.
    PSDWriteChannels(out, writer, Merged, nullptr, !Layers.empty(), Progress, nullptr);
}

}  // namespace imaging
