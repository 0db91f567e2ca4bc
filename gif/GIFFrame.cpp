// Frames: descriptor, pixels, palette, rendering and drawing.
#include <algorithm>
#include <cstring>
#include <new>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "gif/GIFDIB.h"
#include "gif/GIFDither.h"
#include "gif/GIFEncoders.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif/GIFLZWDecoder.h"

namespace gif {

namespace {

// A memory DC compatible with the screen; failure raises.
classlib::TOwnedDC NewMemoryDC()
{
    return classlib::TOwnedDC(CheckGdi(::CreateCompatibleDC(nullptr)));
}

bool IsNTPlatform()
{
    return true;  // every supported platform is of the NT family
}

// Copies Source to Dest through the 1-bit mask (1 = keep the destination).
void MaskedStretchBlt(HDC DestDC, int DestX, int DestY, int DestW, int DestH, HDC SourceDC, int SrcX, int SrcY,
                      int SrcW, int SrcH, HDC MaskDC, int MaskX, int MaskY)
{
    // IsNTPlatform always returns true, so this MaskBlt path is taken whenever no stretching is
    // needed, and the fallback below runs only when the destination size differs from the source
    // size.
    if (IsNTPlatform() && DestW == SrcW && DestH == SrcH) {
        // MaskBlt takes the mask as a bitmap: it leaves MaskDC for the call
        // and a placeholder stands in for it.
        classlib::TOwnedBitmap Dummy(CheckGdi(::CreateBitmap(1, 1, 1, 1, nullptr)));
        // The scope puts the placeholder into MaskDC and hands back the mask bitmap that was
        // selected there. When the scope ends, the mask goes back into MaskDC.
        classlib::TSelectObjectScope Swap(MaskDC, Dummy.Get());
        const auto Mask = static_cast<HBITMAP>(Swap.Previous());
        ::MaskBlt(DestDC, DestX, DestY, DestW, DestH, SourceDC, SrcX, SrcY, Mask, MaskX, MaskY, 0xCCAA0029);
        return;
    }
    // In the stretching fallback, the source is first cut out onto black wherever the mask is set.
    // The destination is then cleared to black under the opaque pixels, and the two are ORed
    // together so that transparent pixels keep the destination.
    classlib::TOwnedDC ColorDC = NewMemoryDC(), MonoDC = NewMemoryDC();
    classlib::TOwnedBitmap ColorBmp(CheckGdi(::CreateCompatibleBitmap(SourceDC, SrcW, SrcH)));
    classlib::TSelectObjectScope ColorSel(ColorDC.Get(), ColorBmp.Get());
    classlib::TOwnedBitmap MonoBmp(CheckGdi(::CreateBitmap(SrcW, SrcH, 1, 1, nullptr)));
    classlib::TSelectObjectScope MonoSel(MonoDC.Get(), MonoBmp.Get());
    ::BitBlt(MonoDC.Get(), 0, 0, SrcW, SrcH, MaskDC, MaskX, MaskY, NOTSRCCOPY);
    // The source's palette, or the stock palette if none is selected, is selected into ColorDC so
    // that the mono-to-color and source copies map colors the same way as SourceDC.
    HPALETTE Pal = static_cast<HPALETTE>(::GetCurrentObject(SourceDC, OBJ_PAL));
    if (!Pal)
        Pal = static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE));
    classlib::TSelectPaletteScope PalSel(ColorDC.Get(), Pal);
    ::BitBlt(ColorDC.Get(), 0, 0, SrcW, SrcH, MonoDC.Get(), 0, 0, SRCCOPY);
    ::BitBlt(ColorDC.Get(), 0, 0, SrcW, SrcH, SourceDC, SrcX, SrcY, SRCAND);
    // Black text and white background make the SRCAND of the 1-bit mask turn transparent bits
    // white (destination kept) and opaque bits black (destination cleared). SRCPAINT then ORs in
    // the cut-out color image.
    classlib::TTextColorsScope Colors(DestDC, RGB(0, 0, 0), RGB(255, 255, 255));
    ::StretchBlt(DestDC, DestX, DestY, DestW, DestH, MaskDC, MaskX, MaskY, SrcW, SrcH, SRCAND);
    ::StretchBlt(DestDC, DestX, DestY, DestW, DestH, ColorDC.Get(), 0, 0, SrcW, SrcH, SRCPAINT);
}

}  // namespace

// ---- life cycle -------------------------------------------------------------------

TGIFSubImage::TGIFSubImage(TGIFImage* Owner)
    : TGIFItem(Owner), LocalTable(new TGIFLocalColorMap(this)), ExtensionList(new TGIFExtensionList(this))
{
}

// The frame unlinks itself from its owner's frame list before its tables go, so the list never
// keeps a pointer to a destroyed frame.
TGIFSubImage::~TGIFSubImage()
{
    if (OwnerImage)
        OwnerImage->GetImages()->Remove(this);
    Clear();
    ExtensionList.reset();
    LocalTable.reset();
}

// Clear keeps the frame's Left and Top but sets its size to zero, which also frees the pixels. The
// graphic control link is dropped along with the extensions that may own it.
void TGIFSubImage::Clear()
{
    ExtensionList->Clear();
    LocalTable->Clear();
    FreeImage();
    SetPlacement(GetLeft(), GetTop(), 0, 0);
    IsTransparent = false;
    ControlExtension = nullptr;
    FreeBitmap();
    FreeMask();
}

// A frame counts as empty when it has no pixel buffer or any of its dimensions is zero, even if
// its descriptor and extensions are set.
bool TGIFSubImage::Empty() const
{
    return !PixelData || PixelDataSize <= 0 || GetHeight() <= 0 || GetWidth() <= 0;
}

RECT TGIFSubImage::FrameRect() const
{
    return RECT{GetLeft(), GetTop(), GetLeft() + GetWidth(), GetTop() + GetHeight()};
}

// Every value must fit the 16-bit descriptor fields (0 to 65535), otherwise an error is raised
// before anything changes.
void TGIFSubImage::SetPlacement(int Left, int Top, int Width, int Height)
{
    auto Fits = [](int v) { return v >= 0 && v <= 0xFFFF; };
    if (!Fits(Left) || !Fits(Top) || !Fits(Width) || !Fits(Height))
        RaiseGifError(L"Invalid image dimensions");
    // Only a change of size invalidates the rendered bitmap, the mask and the pixel buffer. Moving
    // the frame keeps them.
    const bool SizeChanged = Width != Descriptor.Width || Height != Descriptor.Height;
    Descriptor.Left = static_cast<uint16_t>(Left);
    Descriptor.Top = static_cast<uint16_t>(Top);
    Descriptor.Width = static_cast<uint16_t>(Width);
    Descriptor.Height = static_cast<uint16_t>(Height);
    if (SizeChanged) {
        FreeBitmap();
        FreeMask();
        NewImage();
    }
    // The owner's logical screen grows to hold the frame. For example, Left 100 and Width 300 on a
    // 320-wide screen widen it to 400 and warn. A screen width of 0 is grown without a warning.
    if (!OwnerImage)
        return;
    auto& Screen = OwnerImage->GetHeader()->ScreenDescriptor;
    bool Warned = false;
    if (Screen.ScreenWidth < Left + Width) {
        if (Screen.ScreenWidth > 0) {
            Warning(1, L"Image width too small for contained frames");
            Warned = true;
        }
        Screen.ScreenWidth = static_cast<uint16_t>(std::min(Left + Width, 0xFFFF));
    }
    if (Screen.ScreenHeight < Top + Height) {
        if (Screen.ScreenHeight > 0) {
            Warning(1, L"Image height too small for contained frames");
            Warned = true;
        }
        Screen.ScreenHeight = static_cast<uint16_t>(std::min(Top + Height, 0xFFFF));
    }
    if (Warned)
        Warning(1, L"Image exceeds Logical Screen size");
}

// Allocates Width*Height index bytes. Cleared selects value-initialised (zeroed) memory. A size of
// zero leaves PixelData null with PixelDataSize 0. Allocation failure is reported as EOutOfMemory
// instead of bad_alloc.
void TGIFSubImage::NewImage(bool Cleared)
{
    FreeImage();
    const int64_t Size = CheckedPixelCount(GetWidth(), GetHeight());
    if (Size > 0) {
        try {
            PixelData.reset(Cleared ? new uint8_t[static_cast<size_t>(Size)]()
                                    : new uint8_t[static_cast<size_t>(Size)]);
        } catch (const std::bad_alloc&) {
            throw classlib::EOutOfMemory(L"Out of memory");
        }
    }
    PixelDataSize = static_cast<int32_t>(Size);
}

void TGIFSubImage::FreeImage()
{
    PixelData.reset();
    PixelDataSize = 0;
}

// Allocates the pixel buffer on first use. For a zero-sized frame there is still no buffer, so an
// error is raised.
void TGIFSubImage::NeedImage()
{
    if (!PixelData)
        NewImage();
    if (PixelDataSize == 0)
        RaiseGifError(L"Image is empty");
}

// Rows are stored contiguously, each Width bytes long and top row first. The 64-bit offset matters
// because 65535*65535 exceeds the int range.
uint8_t* TGIFSubImage::Scanline(int y)
{
    if (y < 0 || y >= GetHeight())
        RaiseGifError(L"Invalid pixel coordinates");
    NeedImage();
    return PixelData.get() + int64_t{y} * GetWidth();
}

// The x bound is checked here. The y bound and the lazy allocation are handled by Scanline.
uint8_t& TGIFSubImage::Pixels(int x, int y)
{
    if (x < 0 || x >= GetWidth())
        RaiseGifError(L"Invalid pixel coordinates");
    return Scanline(y)[x];
}

// Bit 0x40 of the packed descriptor byte is the GIF interlace flag. The other bits stay unchanged.
void TGIFSubImage::SetInterlaced(bool Value)
{
    Descriptor.PackedFields =
        static_cast<uint8_t>(Value ? (Descriptor.PackedFields | 0x40) : (Descriptor.PackedFields & ~0x40));
}

// The local table is used if it has entries. Otherwise the owner's global table is used if it has
// entries. If both are empty, the empty local table is returned.
TGIFColorMap* TGIFSubImage::ActiveColorMap()
{
    if (LocalTable->GetCount() == 0 && OwnerImage && OwnerImage->GetGlobalColorMap()->GetCount() > 0)
        return OwnerImage->GetGlobalColorMap();
    return LocalTable.get();
}

// A sorted local table or any extension needs the newer GIF format, reported as 2. Otherwise the
// frame reports 1.
int TGIFSubImage::Version() const
{
    return (LocalTable->GetSorted() || ExtensionList->GetCount() > 0) ? 2 : 1;
}

// Without a graphic control extension, the transparent index defaults to 0.
int TGIFSubImage::TransparentIndex() const
{
    return ControlExtension ? ControlExtension->GetTransparentIndex() : 0;
}

// ---- palette and bitmap --------------------------------------------------------------

HPALETTE TGIFSubImage::GetPalette()
{
    // The palette is searched in this order: the rendered bitmap's own palette, the cached handle,
    // the web palette when web dithering is active, the owner's palette when there is no local
    // table, and finally a palette exported from the local table and cached.
    if (FrameBitmap) {
        if (HPALETTE p = FrameBitmap->GetPalette())
            return p;
    }
    if (FramePalette)
        return FramePalette.Get();
    if (OwnerImage && OwnerImage->UseWebDither()) {
        FramePalette.Reset(CreateWebPalette());
        return FramePalette.Get();
    }
    if (LocalTable->GetCount() == 0)
        return OwnerImage ? OwnerImage->GetPalette() : nullptr;
    FramePalette.Reset(LocalTable->ExportPalette());
    return FramePalette.Get();
}

void TGIFSubImage::SetPalette(HPALETTE Value)
{
    // The frame takes ownership of Value, and any previous cached handle is released. A rendered
    // bitmap whose palette differs is discarded, and the owner is flagged as palette-modified and
    // notified.
    FramePalette.Reset(Value);
    if (FrameBitmap && FrameBitmap->GetPalette() != Value) {
        FreeBitmap();
        if (OwnerImage) {
            OwnerImage->SetPaletteModified(true);
            OwnerImage->Changed(this);
        }
    }
}

classlib::TBitmap* TGIFSubImage::NewBitmap()
{
    FrameBitmap = std::make_unique<classlib::TBitmap>();
    return FrameBitmap.get();
}

void TGIFSubImage::FreeBitmap()
{
    FrameBitmap.reset();
}

void TGIFSubImage::FreeMask()
{
    MaskBitmap.Reset();
    // MaskPending makes the next render of a transparent frame rebuild the mask.
    MaskPending = true;
}

void TGIFSubImage::SetHasBitmap(bool Value)
{
    if (Value)
        GetBitmap();
    else
        FreeBitmap();
}

// If a mask is still owed, the bitmap is dropped and rendered again, because the mask is built
// only as part of rendering.
bool TGIFSubImage::HasMask()
{
    if (MaskPending && IsTransparent) {
        FreeBitmap();
        GetBitmap();
    }
    return static_cast<bool>(MaskBitmap);
}

void TGIFSubImage::Progress(classlib::TProgressStage Stage, uint8_t Percent, bool RedrawNow, const std::wstring& Msg)
{
    if (OwnerImage)
        OwnerImage->DoProgress(this, Stage, Percent, RedrawNow, Msg);
}

// The bitmap is rendered lazily and cached. An empty frame yields null.
classlib::TBitmap* TGIFSubImage::GetBitmap()
{
    if (FrameBitmap)
        return FrameBitmap.get();
    if (Empty())
        return nullptr;
    Progress(classlib::psStarting, 0, false, L"Rendering...");
    bool Done = false;
    // The exit guard runs on success and on abort alike. It reports 100 only when rendering
    // finished, and it swallows exceptions because it may run during unwinding.
    classlib::TOnExit End([this, &Done] {
        const bool Modified = OwnerImage && OwnerImage->GetPaletteModified();
        try {
            Progress(classlib::psEnding, Done ? 100 : 0, Modified, L"Rendering...");
            if (Modified)
                OwnerImage->Changed(this);
        } catch (...) {
        }
    });
    try {
        auto Bitmap = std::make_unique<classlib::TBitmap>();
        // Frames above 500000 pixels get a 1-bit pixel format set before the 8-bit writer is
        // attached.
        if (int64_t{GetWidth()} * GetHeight() > 500000)
            Bitmap->SetPixelFormat(classlib::pf1bit);
        // The mask is built only if one is owed, the frame is transparent and no mask exists yet.
        // The flag is cleared before rendering.
        const bool BuildMask = MaskPending && IsTransparent && !MaskBitmap;
        MaskPending = false;
        if (OwnerImage && OwnerImage->UseWebDither())
            RenderDithered(Bitmap.get(), BuildMask);
        else
            RenderDirect(Bitmap.get(), BuildMask);
        // The new bitmap is installed only after rendering completes. If EAbort is raised,
        // FrameBitmap stays null, so null is returned.
        FrameBitmap = std::move(Bitmap);
        Done = true;
    } catch (const classlib::EAbort&) {
    }
    return FrameBitmap.get();
}

namespace {

// The 1-bit mask rows (padded to 16 bits), 1 = transparent.
struct TMaskBuilder {
    // RowSize is the byte length of one mask row, padded so that CreateBitmap receives
    // word-aligned rows.
    int64_t RowSize;
    std::vector<uint8_t> Bits;
    bool Any = false;
    TMaskBuilder(int Width, int Height) : RowSize(RowBytes(Width, 1, 16)), Bits(RowSize * Height, 0) {}
    void Set(int x, int y)
    {
        // Bits are packed most significant first. For example, x = 10 sets bit 0x20 of byte 1 in
        // its row.
        Bits[y * RowSize + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        Any = true;
    }
    HBITMAP Create(int Width, int Height) const
    {
        // If no pixel was marked transparent, no mask bitmap is created and null is returned.
        return Any ? CheckGdi(::CreateBitmap(Width, Height, 1, 1, Bits.data())) : nullptr;
    }
};

}  // namespace

void TGIFSubImage::RenderDirect(classlib::TBitmap* Bitmap, bool BuildMask)
{
    const int W = GetWidth(), H = GetHeight();
    // The frame's index bytes are copied straight into an 8-bit DIB that uses the frame's palette,
    // so no color conversion happens.
    TDIBWriter Writer(Bitmap, GetPalette(), H, W, classlib::pf8bit);
    std::unique_ptr<TMaskBuilder> Mask;
    if (BuildMask)
        Mask = std::make_unique<TMaskBuilder>(W, H);
    const int t = TransparentIndex();
    for (int y = 0; y < H; ++y) {
        const uint8_t* Src = PixelData.get() + int64_t{y} * W;
        std::memcpy(Writer.GetRow(y), Src, static_cast<size_t>(W));
        if (Mask)
            for (int x = 0; x < W; ++x)
                if (Src[x] == t)
                    Mask->Set(x, y);
        // Progress is reported every 32 rows. For example, y = 64 with H = 200 reports 32%.
        if (y % 32 == 0)
            Progress(classlib::psRunning, static_cast<uint8_t>(int64_t{y} * 100 / H), false, L"Rendering...");
    }
    Writer.Finish();
    if (Mask)
        MaskBitmap.Reset(Mask->Create(W, H));
}

void TGIFSubImage::RenderDithered(classlib::TBitmap* Bitmap, bool BuildMask)
{
    const int W = GetWidth(), H = GetHeight();
    // Each source color is dithered with Floyd-Steinberg error diffusion toward the web palette
    // that the lookup is built from.
    TNetscapeColorLookup Lookup(GetPalette());
    TFloydSteinbergDitherer Ditherer(W, &Lookup);
    TDIBWriter Writer(Bitmap, GetPalette(), H, W, classlib::pf8bit);
    std::unique_ptr<TMaskBuilder> Mask;
    if (BuildMask)
        Mask = std::make_unique<TMaskBuilder>(W, H);
    TGIFColorMap* Map = ActiveColorMap();
    // The active table is copied into a 256-entry array so that the inner loop avoids repeated
    // table calls.
    TGIFColor Colors[256]{};
    for (int i = 0; i < Map->GetCount() && i < 256; ++i)
        Colors[i] = Map->Entry(i);
    auto ColorOf = [&](int Index) {
        if (Index < Map->GetCount())
            return Colors[Index];
        const TGIFRGB c = Map->GetColor(Index);  // warns, reads entry 0
        // TGIFRGB packs red in the low byte, green in the next byte and blue in the byte above
        // that.
        return TGIFColor{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
    };
    const int t = TransparentIndex();
    uint8_t TransparentWeb = 0;
    // Transparent pixels take the web index nearest to the transparent color. This gives the
    // bitmap a sensible value under the mask.
    if (Mask) {
        uint8_t r, g, b;
        const TGIFColor c = ColorOf(t);
        TransparentWeb = Lookup.MapColor(c.Red, c.Green, c.Blue, r, g, b);
    }
    for (int y = 0; y < H; ++y) {
        const uint8_t* Src = PixelData.get() + int64_t{y} * W;
        uint8_t* Dst = Writer.GetRow(y);
        if (Mask)
            std::memset(Dst, TransparentWeb, static_cast<size_t>(W));
        // The ditherer chooses the column order for each row (NextColumn and WalkDirection). The
        // loop stops once the column leaves the range 0 to W-1.
        for (int x = Ditherer.NextColumn; x >= 0 && x < W; x = Ditherer.NextColumn) {
            if (Mask && Src[x] == t) {
                Mask->Set(x, y);
                // A transparent pixel is skipped without dithering, so it diffuses no error. The
                // walk is stepped on manually instead.
                Ditherer.NextColumn += Ditherer.WalkDirection;
                continue;
            }
            const TGIFColor c = ColorOf(Src[x]);
            uint8_t r, g, b;
            Dst[x] = Ditherer.DitherPixel(c.Red, c.Green, c.Blue, r, g, b);
        }
        Ditherer.EndRow();
        if (y % 32 == 0)
            Progress(classlib::psRunning, static_cast<uint8_t>(int64_t{y} * 100 / H), false, L"Rendering...");
    }
    Writer.Finish();
    if (Mask)
        MaskBitmap.Reset(Mask->Create(W, H));
}

// Rebuilds the packed byte before writing. With a local table, bit 0x80 is set, 0x20 is set if the
// table is sorted, and the low three bits hold TableBits-1. For example, 16 colors give 3. Without
// a local table, the table, sort and size bits are cleared.
void TGIFSubImage::Prepare()
{
    uint8_t& Packed = Descriptor.PackedFields;
    if (LocalTable->GetCount() > 0) {
        Packed = 0x80;
        if (LocalTable->GetSorted())
            Packed |= 0x20;
        Packed |= (LocalTable->TableBits() - 1) & 7;
    } else {
        Packed &= 0x58;
    }
}

void TGIFSubImage::AssignTo(classlib::TPersistent* Dest) const
{
    if (auto* Bitmap = dynamic_cast<classlib::TBitmap*>(Dest)) {
        // GetBitmap is non-const because it renders lazily, hence the const_cast.
        Bitmap->Assign(const_cast<TGIFSubImage*>(this)->GetBitmap());
        return;
    }
    TGIFItem::AssignTo(Dest);
}

// ---- reading and writing -------------------------------------------------------------

int64_t DecodeFramePixels(TGIFSubImage* Frame, classlib::TStream* Stream)
{
    // The descriptor alone may claim 4 G pixels: the data left must be able
    // to code them before anything is allocated, and the decoder sets every
    // pixel itself (those the data does not reach get the fill value).
    CheckGifRaster(Frame->GetWidth(), Frame->GetHeight(), 8, Stream->GetSize() - Stream->GetPosition());
    // The pixels of every frame already in the owner are added in, and the sum must stay within
    // what the whole stream size allows.
    int64_t Total = int64_t{Frame->GetWidth()} * Frame->GetHeight();
    if (const TGIFImage* Image = Frame->GetImage())
        for (int i = 0; i < Image->GetImages()->GetCount(); ++i)
            Total += Image->GetImages()->GetFrame(i)->GetDataSize();
    CheckGifPixelTotal(Total, Stream->GetSize());
    Frame->NewImage(false);
    // Pixels that the data does not reach get the transparent index on transparent frames, or 0
    // otherwise.
    const uint8_t Fill = Frame->GetTransparent() ? static_cast<uint8_t>(Frame->TransparentIndex()) : 0;
    return DecodeLZWPixels(Stream, Frame->GetData(), Frame->GetWidth(), Frame->GetHeight(), Frame->GetInterlaced(),
                           [Frame](const std::wstring& Message) { Frame->Warning(1, Message); }, Fill);
}

void WriteFramePixels(TGIFSubImage* Frame, classlib::TStream* Stream)
{
    TGIFImage* Image = Frame->GetImage();
    int Bits, Limit;
    // With a color table present, the encoder gets that table's bit depth and its entry count as
    // the index limit. Without one, it uses the image's bit depth (8 if there is no owner) and the
    // full 1 << Bits range.
    if (Frame->GetColorMap()->GetCount() > 0) {
        Bits = Frame->GetColorMap()->TableBits();
        Limit = Frame->GetColorMap()->GetCount();
    } else {
        Bits = Image ? Image->GetBitsPerPixel() : 8;
        Limit = 1 << Bits;
    }
    std::unique_ptr<TGIFEncoder> Encoder;
    // Only an owner set to gpeRLE selects run-length coding. Everything else, including frames
    // without an owner, uses LZW.
    if (Image && Image->PixelEncoder == gpeRLE)
        Encoder = std::make_unique<TRLEEncoder>();
    else
        Encoder = std::make_unique<TLZWEncoder>();
    if (Image)
        Encoder->OnGIFWarning = TGIFWarning(Image, &TGIFImage::Warning);
    Encoder->Encode(Stream, Bits, Limit, Frame->GetData(), Frame->GetInterlaced(), Frame->GetHeight(),
                    Frame->GetWidth());
}

// Extensions come before the descriptor, so they are read first. The next byte is then only
// peeked.
void TGIFSubImage::LoadFromStream(classlib::TStream* Stream)
{
    Clear();
    ExtensionList->LoadFromStream(Stream, this);
    const int Next = ReadStreamByte(Stream);
    if (Next < 0)
        return;
    // The peeked byte is pushed back so that it is read again as the descriptor's separator.
    Stream->Seek(-1, classlib::soCurrent);
    // End of stream, the trailer byte 0x3B or a zero byte leave the frame with its extensions but
    // no image.
    if (Next == 0x3B || Next == 0)
        return;
    uint8_t b[10];
    ReadExact(Stream, b, 10);
    Descriptor.Separator = b[0];
    // Descriptor fields are little-endian 16-bit values.
    Descriptor.Left = static_cast<uint16_t>(b[1] | (b[2] << 8));
    Descriptor.Top = static_cast<uint16_t>(b[3] | (b[4] << 8));
    Descriptor.Width = static_cast<uint16_t>(b[5] | (b[6] << 8));
    Descriptor.Height = static_cast<uint16_t>(b[7] | (b[8] << 8));
    Descriptor.PackedFields = b[9];
    // A zero width or height is replaced by the owner's screen size, with a warning.
    if ((Descriptor.Width == 0 || Descriptor.Height == 0) && OwnerImage) {
        Descriptor.Height = static_cast<uint16_t>(OwnerImage->GetHeight());
        Descriptor.Width = static_cast<uint16_t>(OwnerImage->GetWidth());
        Warning(1, L"Image exceeds Logical Screen size");
    }
    if (Descriptor.PackedFields & 0x80)
        LocalTable->LoadFromStream(Stream, 2 << (Descriptor.PackedFields & 7));
    // NoPixelDecoded marks a non-empty frame for which the decoder returned 0.
    NoPixelDecoded = DecodeFramePixels(this, Stream) == 0 && !Empty();
    if (RenderFramesOnLoad)
        GetBitmap();
}

void TGIFSubImage::TakeExtensions(TGIFSubImage* Source)
{
    TGIFExtensionList* From = Source->GetExtensions();
    int At = 0;
    // e is not advanced after a removal because the following extensions shift down into slot e.
    for (int e = 0; e < From->GetCount();) {
        TGIFExtension* Ext = From->GetExtension(e);
        // Graphic control extensions stay with Source. All other extensions move here, keeping
        // their order and going in front of this frame's own extensions.
        if (dynamic_cast<TGIFGraphicControlExtension*>(Ext)) {
            ++e;
            continue;
        }
        From->Remove(Ext);
        Ext->Attach(this);
        ExtensionList->Insert(At++, Ext);
    }
}

void TGIFSubImage::SaveToStream(classlib::TStream* Stream)
{
    ExtensionList->SaveToStream(Stream);
    // The extensions of an empty frame are still written, but no descriptor, table or pixels
    // follow.
    if (Empty())
        return;
    Prepare();
    const TImageDescriptor& d = Descriptor;
    const uint8_t b[10] = {d.Separator,
                           static_cast<uint8_t>(d.Left), static_cast<uint8_t>(d.Left >> 8),
                           static_cast<uint8_t>(d.Top), static_cast<uint8_t>(d.Top >> 8),
                           static_cast<uint8_t>(d.Width), static_cast<uint8_t>(d.Width >> 8),
                           static_cast<uint8_t>(d.Height), static_cast<uint8_t>(d.Height >> 8),
                           d.PackedFields};
    Stream->WriteBuffer(b, 10);
    LocalTable->SaveToStream(Stream);
    WriteFramePixels(this, Stream);
}

// ---- drawing -------------------------------------------------------------------------

RECT TGIFSubImage::ScaleRect(const RECT& R) const
{
    // Without an owner, the frame's own size serves as the reference, and the result is then
    // simply R.
    const int IW = OwnerImage ? OwnerImage->GetWidth() : GetWidth();
    const int IH = OwnerImage ? OwnerImage->GetHeight() : GetHeight();
    const int RW = R.right - R.left, RH = R.bottom - R.top;
    if (IW <= 0 || IH <= 0)
        return R;
    // The frame is scaled by R's size relative to the logical screen. For example, a 200-wide
    // screen drawn 400 wide places a frame at Left 50 and Width 100 from x 100 to 300.
    return RECT{R.left + ::MulDiv(GetLeft(), RW, IW), R.top + ::MulDiv(GetTop(), RH, IH),
                R.left + ::MulDiv(GetLeft() + GetWidth(), RW, IW), R.top + ::MulDiv(GetTop() + GetHeight(), RH, IH)};
}

void TGIFSubImage::Draw(classlib::TCanvas* ACanvas, const RECT& R, bool DoTransparent, bool DoTile)
{
    StretchDraw(ACanvas, DoTile ? R : ScaleRect(R), DoTransparent, DoTile);
}

void TGIFSubImage::StretchDraw(classlib::TCanvas* ACanvas, const RECT& R, bool DoTransparent, bool DoTile)
{
    // HasMask runs before GetBitmap because it may discard and re-render the bitmap.
    const bool Masked = DoTransparent && IsTransparent && HasMask();
    classlib::TBitmap* Bitmap = GetBitmap();
    if (!Bitmap)
        return;
    const int W = GetWidth(), H = GetHeight();
    // Tiles repeat every logical-screen step, each shifted by the frame's Left and Top. The step
    // is at least 1 so the loops always advance.
    const int StepX = std::max(1, OwnerImage ? OwnerImage->GetWidth() : W);
    const int StepY = std::max(1, OwnerImage ? OwnerImage->GetHeight() : H);
    if (Masked) {
        classlib::TOwnedDC MaskDC = NewMemoryDC();
        classlib::TSelectObjectScope MaskSel(MaskDC.Get(), MaskBitmap.Get());
        HDC Src = Bitmap->GetCanvas()->GetHandle();
        HDC Dst = ACanvas->GetHandle();
        if (DoTile) {
            for (int x = R.left + GetLeft(); x < R.right; x += StepX)
                for (int y = R.top + GetTop(); y < R.bottom; y += StepY)
                    MaskedStretchBlt(Dst, x, y, W, H, Src, 0, 0, W, H, MaskDC.Get(), 0, 0);
        } else {
            MaskedStretchBlt(Dst, R.left, R.top, R.right - R.left, R.bottom - R.top, Src, 0, 0, W, H, MaskDC.Get(),
                             0, 0);
        }
        // Drawing went straight to the canvas handle, so the canvas is told about the change
        // explicitly.
        ACanvas->Changed();
        return;
    }
    if (DoTile) {
        for (int x = R.left + GetLeft(); x < R.right; x += StepX)
            for (int y = R.top + GetTop(); y < R.bottom; y += StepY)
                ACanvas->StretchDraw(RECT{x, y, x + W, y + H}, Bitmap);
    } else {
        ACanvas->StretchDraw(R, Bitmap);
    }
}

}  // namespace gif
