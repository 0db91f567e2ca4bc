// Frame conversion from other frames, bitmaps and pictures.
#include <cstring>
#include <vector>

#include "classlib/Icon.h"
#include "classlib/Metafile.h"
#include "classlib/Picture.h"
#include "classlib/ScopeGuard.h"
#include "classlib/Streams.h"
#include "classlib/WinHandles.h"
#include "gif/GIFDIB.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif/GIFQuantize.h"

namespace gif {

namespace {

// True only for the three indexed formats; every other format is treated as direct colour, either
// reduced or read as 24-bit.
bool IsPaletteFormat(classlib::TPixelFormat f)
{
    return f == classlib::pf1bit || f == classlib::pf4bit || f == classlib::pf8bit;
}

// A 1-bit mask, 1 where drawing Source on white and on black differs (the
// background shows through). Owned by the caller.
HBITMAP MaskFromDoubleDraw(classlib::TGraphic* Source, int W, int H)
{
    classlib::TBitmap OnWhite, OnBlack;
    // Both bitmaps get the same drawing and differ only in the background fill, so a pixel the
    // source covers opaquely comes out identical on both.
    for (auto* b : {&OnWhite, &OnBlack}) {
        b->SetPixelFormat(classlib::pf24bit);
        b->SetSize(W, H);
        b->GetCanvas()->GetBrush()->SetColor(b == &OnWhite ? classlib::clWhite : classlib::clBlack);
        b->GetCanvas()->FillRect(RECT{0, 0, W, H});
        b->GetCanvas()->Draw(0, 0, Source);
    }
    ::BitBlt(OnWhite.GetCanvas()->GetHandle(), 0, 0, W, H, OnBlack.GetCanvas()->GetHandle(), 0, 0, SRCINVERT);
    ::GdiFlush();
    // Rows are sized for CreateBitmap, which expects each scan line padded to a 16-bit boundary;
    // the buffer starts all zero, meaning nothing masked.
    const int64_t RowSize = RowBytes(W, 1, 16);
    std::vector<uint8_t> Bits(static_cast<size_t>(RowSize * H), 0);
    bool Any = false;
    for (int y = 0; y < H; ++y) {
        // After the SRCINVERT blit, OnWhite holds the XOR of the two drawings, so a nonzero byte
        // in any channel marks a pixel where the background shows.
        const auto* p = static_cast<const uint8_t*>(OnWhite.GetScanLine(y));
        for (int x = 0; x < W; ++x)
            if (p[3 * x] | p[3 * x + 1] | p[3 * x + 2]) {
                // Bits are packed most significant first: x=10 sets 0x80>>2, i.e. 0x20, in byte 1
                // of the row.
                Bits[y * RowSize + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                Any = true;
            }
    }
    // Null means nothing shows through and no mask is applied; otherwise the caller owns the new
    // bitmap.
    return Any ? CheckGdi(::CreateBitmap(W, H, 1, 1, Bits.data())) : nullptr;
}

}  // namespace

void TGIFSubImage::Assign(const classlib::TPersistent* Source)
{
    // Without this early return, Clear would wipe the very data about to be copied.
    if (Source == this)
        return;
    if (!Source) {
        Clear();
        return;
    }
    // Another frame is copied field by field after clearing; an empty source leaves this frame
    // empty.
    if (const auto* Sub = dynamic_cast<const TGIFSubImage*>(Source)) {
        Clear();
        if (Sub->Empty())
            return;
        Descriptor = Sub->Descriptor;
        IsTransparent = Sub->IsTransparent;
        PixelDataSize = Sub->PixelDataSize;
        // The pixel buffer is a deep copy of PixelDataSize bytes, not shared with the source.
        PixelData.reset(new uint8_t[static_cast<size_t>(PixelDataSize)]);
        std::memcpy(PixelData.get(), Sub->PixelData.get(), static_cast<size_t>(PixelDataSize));
        LocalTable->Assign(Sub->LocalTable.get());
        // Extensions are copied by saving them to a memory stream and loading them back with this
        // frame as owner, so the copies belong to this frame.
        classlib::TMemoryStream Stream;
        Sub->ExtensionList->SaveToStream(&Stream);
        Stream.SetPosition(0);
        ExtensionList->LoadFromStream(&Stream, this);
        IsTransparent = Sub->IsTransparent;
        // The cached frame bitmap is copied only when the source has one.
        if (Sub->FrameBitmap) {
            NewBitmap()->Assign(Sub->FrameBitmap.get());
        }
        return;
    }
    // A picture is unwrapped to its graphic and assigned again, landing in the bitmap or generic
    // graphic branch.
    if (const auto* Picture = dynamic_cast<const classlib::TPicture*>(Source)) {
        Assign(Picture->GetGraphic());
        return;
    }
    // Bitmaps are tested before the generic graphic case, which would otherwise catch them too.
    if (const auto* Bitmap = dynamic_cast<const classlib::TBitmap*>(Source)) {
        AssignFromBitmap(const_cast<classlib::TBitmap*>(Bitmap));
        return;
    }
    if (const auto* Graphic = dynamic_cast<const classlib::TGraphic*>(Source)) {
        AssignFromGraphic(const_cast<classlib::TGraphic*>(Graphic));
        return;
    }
    TGIFItem::Assign(Source);
}

void TGIFSubImage::AssignFromBitmap(classlib::TBitmap* Source)
{
    // An empty source leaves the frame cleared.
    Clear();
    if (Source->GetEmpty())
        return;
    const int W = Source->GetWidth(), H = Source->GetHeight();
    // Keeps the frame's position but takes the source's size.
    SetPlacement(GetLeft(), GetTop(), W, H);
    // The new frame bitmap is held aside while the colour table is built: a
    // table change drops the frame's bitmap.
    std::unique_ptr<classlib::TBitmap> Converted;
    // Indexed bitmaps are copied as they are; others are reduced with the owner image's settings,
    // or Netscape, nearest and depth 8 when the frame has no owner.
    if (IsPaletteFormat(Source->GetPixelFormat())) {
        Converted = std::make_unique<classlib::TBitmap>();
        Converted->Assign(Source);
    } else {
        TGIFImage* Image = OwnerImage;
        Converted.reset(ReduceColors(Source, Image ? int{Image->ReductionMethod} : int{rmNetscape},
                                       Image ? int{Image->DitherKind} : int{dmNearest}, nullptr,
                                       Image ? Image->ReductionDepth : 8));
    }
    // Rows are written below at W bytes each, so the pixel buffer set up here must hold W*H bytes.
    NewImage();
    Progress(classlib::psStarting, 0, false, L"Converting...");
    bool Done = false;
    // The guard reports the end on every exit, exceptions included, with 100 only once Done is
    // set; errors from the callback are swallowed since it may run during unwinding.
    classlib::TOnExit End([this, &Done] {
        try {
            Progress(classlib::psEnding, Done ? 100 : 0, OwnerImage && OwnerImage->GetPaletteModified(),
                     L"Converting...");
        } catch (...) {
        }
    });
    classlib::TBitmap* Bmp = Converted.get();
    classlib::TPixelFormat Format = Bmp->GetPixelFormat();
    if (!IsPaletteFormat(Format))
        Format = classlib::pf24bit;
    TDIBReader Reader(Bmp, Format);
    // Only the overlap of frame size and converted bitmap size is copied.
    const int BW = std::min(W, Bmp->GetWidth()), BH = std::min(H, Bmp->GetHeight());
    // An 8-bit DDB supplies its palette; an 8-bit DIB supplies the colour table of its device
    // context.
    if (Format == classlib::pf8bit) {
        if (Bmp->GetHandleType() == classlib::bmDDB)
            LocalTable->ImportPalette(Bmp->GetPalette());
        else
            LocalTable->ImportDIB(Bmp->GetCanvas()->GetHandle());
    } else if (Format == classlib::pf4bit || Format == classlib::pf1bit) {
        LocalTable->ImportPalette(Bmp->GetPalette());
    }
    // A small ring cache of recent colours and their table indices, so runs of the same colours
    // skip AddUnique.
    uint32_t Ring[8];
    int RingIndex[8];
    int RingUsed = 0, RingNext = 0;
    for (int y = 0; y < BH; ++y) {
        const uint8_t* Src = Reader.GetRow(y);
        uint8_t* Dst = PixelData.get() + int64_t{y} * W;
        switch (Format) {
        case classlib::pf8bit: std::memcpy(Dst, Src, static_cast<size_t>(BW)); break;
        // Two pixels per byte, high nibble first: x=3 takes the low nibble of Src[1].
        case classlib::pf4bit:
            for (int x = 0; x < BW; ++x)
                Dst[x] = (x & 1) ? (Src[x / 2] & 0x0F) : (Src[x / 2] >> 4);
            break;
        // Eight pixels per byte, most significant bit first: x=10 takes bit 5 of Src[1].
        case classlib::pf1bit:
            for (int x = 0; x < BW; ++x)
                Dst[x] = (Src[x / 8] >> (7 - x % 8)) & 1;
            break;
        default:
            for (int x = 0; x < BW; ++x) {
                const uint8_t* p = Src + 3 * x;
                // 24-bit DIB rows store blue, green, red, so the bytes are reversed for MakeRGB.
                const uint32_t c = MakeRGB(p[2], p[1], p[0]);
                int Found = -1;
                // The ring of the last 8 distinct colours, newest first.
                for (int k = 0, i = (RingNext + 7) % 8; k < RingUsed; ++k, i = (i + 7) % 8)
                    if (Ring[i] == c) {
                        Found = RingIndex[i];
                        break;
                    }
                // On a miss the colour is added to the table, or found there, and stored at
                // RingNext, overwriting the oldest entry once all 8 are used.
                if (Found < 0) {
                    Found = LocalTable->AddUnique(c);
                    Ring[RingNext] = c;
                    RingIndex[RingNext] = Found;
                    RingNext = (RingNext + 1) % 8;
                    if (RingUsed < 8)
                        ++RingUsed;
                }
                Dst[x] = static_cast<uint8_t>(Found);
            }
            break;
        }
        // Progress is reported every 32 rows: y=64 with H=200 gives 32 percent.
        if (y % 32 == 0)
            Progress(classlib::psRunning, static_cast<uint8_t>(int64_t{y} * 100 / H), false, L"Converting...");
    }
    // Installed only now, after the table changes above, which would otherwise drop it.
    FrameBitmap = std::move(Converted);
    // A transparent source turns its mask into a transparent colour index.
    if (Source->GetTransparent())
        ApplyMask(Source->GetMaskHandle());
    // Set last, so an exception in ApplyMask still reports 0 at the end.
    Done = true;
}

void TGIFSubImage::AssignFromGraphic(classlib::TGraphic* Source)
{
    Clear();
    if (Source->GetEmpty())
        return;
    auto* Icon = dynamic_cast<classlib::TIcon*>(Source);
    auto* Metafile = dynamic_cast<classlib::TMetafile*>(Source);
    // Icons and metafiles are drawn onto a 24-bit bitmap first and fall back to Assign on failure;
    // other graphics try Assign first and fall back to drawing.
    const bool DrawFirst = Icon || Metafile;
    const int W = Source->GetWidth(), H = Source->GetHeight();
    classlib::TBitmap Temp;
    auto DrawOn = [&] {
        Temp.SetPixelFormat(classlib::pf24bit);
        Temp.SetSize(W, H);
        Temp.GetCanvas()->Draw(0, 0, Source);
    };
    if (DrawFirst) {
        try {
            DrawOn();
        } catch (const classlib::Exception&) {
            Temp.Assign(Source);
        }
    } else {
        try {
            Temp.Assign(Source);
        } catch (const classlib::Exception&) {
            DrawOn();
        }
    }
    AssignFromBitmap(&Temp);
    // The icon's own mask marks its transparent pixels; both returned bitmaps are wrapped so they
    // are released when the block ends.
    if (Icon && Icon->GetHandle()) {
        ICONINFO Info{};
        if (::GetIconInfo(Icon->GetHandle(), &Info)) {
            // GetIconInfo hands over copies of both bitmaps.
            const classlib::TOwnedBitmap Color(Info.hbmColor), Mask(Info.hbmMask);
            ApplyMask(Mask.Get());
        }
    } else if (Metafile) {
        // Where the picture leaves its background uncovered.
        const classlib::TOwnedBitmap Mask(MaskFromDoubleDraw(Source, W, H));
        ApplyMask(Mask.Get());
    }
}

void TGIFSubImage::ApplyMask(HBITMAP Mask)
{
    if (!Mask || Empty())
        return;
    classlib::TBitmap MaskCopy;
    // The mask is read from a copy, so the caller's bitmap is left untouched and stays owned by
    // the caller.
    MaskCopy.SetHandle(static_cast<HBITMAP>(CheckGdi(::CopyImage(Mask, IMAGE_BITMAP, 0, 0, 0))));
    TDIBReader Reader(&MaskCopy, classlib::pf8bit);
    // Unused entries are dropped first, because transparency needs one free slot: with no colours
    // or 256 colours the mask is ignored.
    LocalTable->DoOptimize();
    const int n = LocalTable->GetCount();
    if (n < 1 || n > 255)
        return;
    // The appended entry, colour 0, becomes the transparent index.
    const int Index = LocalTable->Add(0);
    bool Changed = false;
    const int H = std::min(GetHeight(), MaskCopy.GetHeight()), W = std::min(GetWidth(), MaskCopy.GetWidth());
    for (int y = 0; y < H; ++y) {
        const uint8_t* m = Reader.GetRow(y);
        uint8_t* p = PixelData.get() + int64_t{y} * GetWidth();
        for (int x = 0; x < W; ++x)
            if (m[x] != 0) {
                p[x] = static_cast<uint8_t>(Index);
                Changed = true;
            }
    }
    // A graphic control extension marks the new index transparent; the cached bitmap and mask are
    // freed because they no longer match the pixel data.
    if (Changed) {
        auto* Gce = new TGIFGraphicControlExtension(this);
        ExtensionList->Add(Gce);
        Gce->SetTransparentFlag(true);
        Gce->SetTransparentIndex(Index);
        FreeBitmap();
        FreeMask();
    } else {
        // When no pixel was masked, the spare entry is removed again.
        LocalTable->Delete(Index);
    }
}

}  // namespace gif
