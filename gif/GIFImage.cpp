// The GIF picture class: loading, saving, copying, palettes, drawing entry
// points, clipboard and unit start-up.
#include "classlib/ScopeGuard.h"
#include "gif/GIFImage.h"

#include <algorithm>
#include <cstring>

#include "classlib/Picture.h"
#include "classlib/Startup.h"
#include "classlib/Streams.h"
#include "gif/GIFDIB.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFPainter.h"

namespace gif {

namespace {

// Creates the picture through the factory registered with the graphic class table.
classlib::TGraphic* CreateGIFImage()
{
    return new TGIFImage();
}

// Copies up to 256 entries into a new palette, so that the bitmap owns a handle separate from the
// cached one. A source with no entries yields null.
HPALETTE CopyPaletteHandle(HPALETTE Source)
{
    if (!Source)
        return nullptr;
    struct {
        WORD Version;
        WORD Count;
        PALETTEENTRY Pal[256];
    } Log{};
    // The value 0x300 is the LOGPALETTE version that GDI expects.
    Log.Version = 0x300;
    Log.Count = static_cast<WORD>(::GetPaletteEntries(Source, 0, 256, Log.Pal));
    if (Log.Count == 0)
        return nullptr;
    return CheckGdi(::CreatePalette(reinterpret_cast<const LOGPALETTE*>(&Log)));
}

}  // namespace

const classlib::TGraphicClass TGIFImage::Class{L"TGIFImage", &CreateGIFImage};

TGIFImage::TGIFImage()
    : DrawFlags(GIFDefaultDrawOptions),
      ReductionMethod(GIFDefaultReductionMethod),
      ReductionDepth(GIFDefaultReductionDepth),
      DitherKind(GIFDefaultDitherKind),
      PixelEncoder(GIFDefaultPixelEncoder),
      PainterPriority(GIFDefaultPainterPriority),
      SpeedPercent(GIFDefaultSpeedPercent)
{
    // The frame list and header must exist before Clear, which uses both.
    Frames = std::make_unique<TGIFImageList>(this);
    FileHeader = std::make_unique<TGIFHeader>(this);
    Clear();
}

TGIFImage::~TGIFImage()
{
    try {
        StopPainters();
    } catch (...) {
    }
    {
        // Painters still listed are detached under the list lock, so none can reach back into this
        // image after it is gone.
        classlib::TThreadListLock Lock(PainterList);
        classlib::TList* List = &Lock.List();
        for (int i = 0; i < List->GetCount(); ++i)
            static_cast<TGIFPainter*>(List->GetItem(i))->DetachImage();
    }
    // Event handlers are dropped before Clear so that tearing down does not call outside code.
    OnGIFWarning.Clear();
    OnProgress.Clear();
    OnChange.Clear();
    try {
        Clear();
    } catch (...) {
    }
    Frames.reset();
    FileHeader.reset();
}

void TGIFImage::Clear()
{
    // Painters are stopped first because they read the frames and the backing bitmap that the
    // following steps free.
    StopPainters();
    ReleaseBitmap();
    Frames->Clear();
    FileHeader->GetColorMap()->Clear();
    FileHeader->ScreenDescriptor.ScreenWidth = 0;
    FileHeader->ScreenDescriptor.ScreenHeight = 0;
    FileHeader->Prepare();
    SetPalette(nullptr);
}

bool TGIFImage::GetEmpty() const
{
    return Frames->GetCount() == 0;
}

int TGIFImage::GetWidth() const
{
    return FileHeader->ScreenDescriptor.ScreenWidth;
}

int TGIFImage::GetHeight() const
{
    return FileHeader->ScreenDescriptor.ScreenHeight;
}

void TGIFImage::SetWidth(int Value)
{
    // The screen may not shrink below any frame's right edge. The stored width is clamped to 0
    // through 65535.
    for (int i = 0; i < Frames->GetCount(); ++i) {
        TGIFSubImage* f = Frames->GetFrame(i);
        if (f->GetLeft() + f->GetWidth() > Value)
            RaiseGifError(L"Image width too small for contained frames");
    }
    if (Value != GetWidth()) {
        FileHeader->ScreenDescriptor.ScreenWidth = static_cast<uint16_t>(std::clamp(Value, 0, 0xFFFF));
        ReleaseBitmap();
        Changed(this);
    }
}

void TGIFImage::SetHeight(int Value)
{
    for (int i = 0; i < Frames->GetCount(); ++i) {
        TGIFSubImage* f = Frames->GetFrame(i);
        if (f->GetTop() + f->GetHeight() > Value)
            RaiseGifError(L"Image height too small for contained frames");
    }
    if (Value != GetHeight()) {
        FileHeader->ScreenDescriptor.ScreenHeight = static_cast<uint16_t>(std::clamp(Value, 0, 0xFFFF));
        ReleaseBitmap();
        Changed(this);
    }
}

HPALETTE TGIFImage::GetPalette()
{
    // InGetPalette stops the recursion between this method and a frame's GetPalette. A frame
    // without a local table asks its owner again, and that nested call raises instead of looping.
    if (InGetPalette)
        RaiseGifError(L"No global or local color table defined");
    classlib::TValueScope Guard(InGetPalette, true);
    if (BackingBitmap)
        if (HPALETTE p = BackingBitmap->GetPalette())
            return p;
    if (PaletteCache)
        return PaletteCache.Get();
    if (UseWebDither()) {
        PaletteCache.Reset(CreateWebPalette());
        return PaletteCache.Get();
    }
    if (GetGlobalColorMap()->GetCount() > 0) {
        PaletteCache.Reset(GetGlobalColorMap()->ExportPalette());
        return PaletteCache.Get();
    }
    // With no global table, the palette of the first frame is used.
    if (Frames->GetCount() > 0)
        return Frames->GetFrame(0)->GetPalette();
    return nullptr;
}

void TGIFImage::SetPalette(HPALETTE Value)
{
    if (Value == PaletteCache.Get())
        return;
    // The image takes ownership of Value. Passing the handle that is already cached does nothing.
    PaletteCache.Reset(Value);
    if (BackingBitmap && BackingBitmap->GetPalette() != Value) {
        ReleaseBitmap();
        SetPaletteModified(true);
        Changed(this);
    }
}

int TGIFImage::GetVersion() const
{
    int v = 0;
    // Returns 0 when there are no frames. The scan stops once a frame reports 2.
    for (int i = 0; i < Frames->GetCount() && v < 2; ++i)
        v = std::max(v, Frames->GetFrame(i)->Version());
    return v;
}

int TGIFImage::GetBitsPerPixel() const
{
    int Bits = GetGlobalColorMap()->TableBits();
    for (int i = 0; i < Frames->GetCount(); ++i)
        Bits = std::max(Bits, Frames->GetFrame(i)->BitsPerPixel());
    return Bits;
}

int TGIFImage::GetColorResolution() const
{
    // Returns bits per pixel minus one, never below 0.
    return std::max(0, GetBitsPerPixel() - 1);
}

bool TGIFImage::UseWebDither() const
{
    // The web-dither flag applies always, unless gdfWebDitherPalettedOnly restricts it to displays
    // with 256 or fewer colors.
    return (DrawFlags & gdfWebDither) && (!(DrawFlags & gdfWebDitherPalettedOnly) || PalettedDisplay);
}

int TGIFImage::Add(classlib::TPersistent* Source)
{
    TGIFSubImage* Frame = nullptr;
    // A frame is added as it is. Any other graphic is converted into a new frame first, and the
    // unique_ptr frees that frame if Assign raises.
    if (auto* Sub = dynamic_cast<TGIFSubImage*>(Source)) {
        Frame = Sub;
    } else if (dynamic_cast<classlib::TGraphic*>(Source)) {
        std::unique_ptr<TGIFSubImage> New(new TGIFSubImage(this));
        New->Assign(Source);
        Frame = New.release();
    } else {
        RaiseGifError(L"Object type not supported for operation");
    }
    const int Index = Frames->Add(Frame);
    ReleaseBitmap();
    Changed(this);
    return Index;
}

// Only grows the screen, up to 65535, so that every frame's right and bottom edge fits.
void TGIFImage::FitScreenToFrames()
{
    auto& d = FileHeader->ScreenDescriptor;
    for (int i = 0; i < Frames->GetCount(); ++i) {
        TGIFSubImage* f = Frames->GetFrame(i);
        d.ScreenWidth = static_cast<uint16_t>(std::min(0xFFFF, std::max<int>(d.ScreenWidth, f->GetLeft() + f->GetWidth())));
        d.ScreenHeight =
            static_cast<uint16_t>(std::min(0xFFFF, std::max<int>(d.ScreenHeight, f->GetTop() + f->GetHeight())));
    }
}

void TGIFImage::Warning(classlib::TObject* Sender, uint8_t Severity, const std::wstring& Message)
{
    if (OnGIFWarning)
        OnGIFWarning(Sender, Severity, Message);
}

void TGIFImage::DoProgress(classlib::TObject* Sender, classlib::TProgressStage Stage, uint8_t Percent,
                           bool RedrawNow, const std::wstring& Msg)
{
    // Progress is reported with an empty rectangle, which is passed along with the rest.
    const RECT R{0, 0, 0, 0};
    Progress(Sender, Stage, Percent, RedrawNow, R, Msg);
}

void TGIFImage::BitmapChanged(classlib::TObject*)
{
    Changed(this);
}

// ---- backing bitmap ----------------------------------------------------------------

classlib::TBitmap* TGIFImage::NewBitmap()
{
    // An existing backing bitmap is returned unchanged, with no resize or palette refresh.
    if (BackingBitmap)
        return BackingBitmap.get();
    auto Bitmap = std::make_unique<classlib::TBitmap>();
    // The bitmap gets its own copy of the palette, so freeing the bitmap does not free the image's
    // cached handle.
    if (HPALETTE p = GetPalette())
        Bitmap->SetPalette(CopyPaletteHandle(p));
    Bitmap->SetSize(GetWidth(), GetHeight());
    // Changes made to the bitmap are forwarded as changes of the picture.
    Bitmap->OnChange = classlib::TNotifyEvent(this, &TGIFImage::BitmapChanged);
    BackingBitmap = std::move(Bitmap);
    return BackingBitmap.get();
}

classlib::TBitmap* TGIFImage::GetBitmap()
{
    if (GetEmpty())
        return nullptr;
    if (BackingBitmap)
        return BackingBitmap.get();
    TGIFSubImage* First = Frames->GetFrame(0);
    // When the first frame covers the whole screen, its rendered bitmap is copied. Otherwise the
    // frame is drawn, without transparency, onto a screen-sized bitmap.
    if (First->GetLeft() == 0 && First->GetTop() == 0 && First->GetWidth() == GetWidth() &&
        First->GetHeight() == GetHeight()) {
        auto Bitmap = std::make_unique<classlib::TBitmap>();
        Bitmap->Assign(First->GetBitmap());
        Bitmap->OnChange = classlib::TNotifyEvent(this, &TGIFImage::BitmapChanged);
        BackingBitmap = std::move(Bitmap);
        return BackingBitmap.get();
    }
    classlib::TBitmap* Bitmap = NewBitmap();
    First->Draw(Bitmap->GetCanvas(), RECT{0, 0, GetWidth(), GetHeight()}, false, false);
    return Bitmap;
}

void TGIFImage::ReleaseBitmap()
{
    // The show painter is stopped before the bitmap it may be painting into is freed.
    if (ShowPainter)
        ShowPainter->Stop();
    BackingBitmap.reset();
}

// ---- loading and saving ----------------------------------------------------------------

void TGIFImage::LoadFromStream(classlib::TStream* Stream)
{
    // The progress object reports completion only after Done is set, so a failed load ends without
    // reporting 100.
    TGIFImageProgress progress(this, L"Loading...");
    Clear();
    const int64_t Start = Stream->GetPosition();
    try {
        FileHeader->LoadFromStream(Stream);
        // A stream that held no frame is an empty picture; one whose damage
        // left no frame with pixels is refused rather than shown as an empty
        // success (extensions kept from dropped frames go with it).
        const std::wstring Damage = Frames->LoadFromStream(Stream, this);
        // Damage is non-empty when frame loading stopped early. A partial load still succeeds if
        // at least one frame has pixels.
        if (!Damage.empty()) {
            bool AnyPicture = false;
            for (int i = 0; i < Frames->GetCount() && !AnyPicture; ++i)
                AnyPicture = !Frames->GetFrame(i)->Empty();
            if (!AnyPicture) {
                Frames->Clear();
                RaiseGifError(Damage);
            }
        }
        FitScreenToFrames();
        // The screen is the size of the bitmap the picture draws on: it must
        // stay within what the picture's data could cover, like a frame.
        CheckGifRaster(GetWidth(), GetHeight(), 32, Stream->GetPosition() - Start);
        TGIFTrailer Trailer(this);
        Trailer.LoadFromStream(Stream);
    } catch (...) {
        // On any failure the stream is rewound to where the picture began, and the error
        // propagates.
        Stream->SetPosition(Start);
        throw;
    }
    progress.Done = true;
}

void TGIFImage::SaveToStream(classlib::TStream* Stream)
{
    TGIFImageProgress progress(this, L"Saving...");
    FileHeader->SaveToStream(Stream);
    Frames->SaveToStream(Stream);
    TGIFTrailer Trailer(this);
    Trailer.SaveToStream(Stream);
    progress.Done = true;
}

// ---- copying -------------------------------------------------------------------------------

void TGIFImage::Assign(const classlib::TPersistent* Source)
{
    if (Source == this)
        return;
    if (!Source) {
        Clear();
        return;
    }
    if (const auto* Gif = dynamic_cast<const TGIFImage*>(Source)) {
        Clear();
        // The source's progress and warning handlers are borrowed only for the copy. The exit
        // guard clears them again.
        OnProgress = Gif->OnProgress;
        OnGIFWarning = Gif->OnGIFWarning;
        classlib::TOnExit End([this] {
            OnProgress.Clear();
            OnGIFWarning.Clear();
        });
        DoProgress(this, classlib::psStarting, 0, false, L"Copying...");
        bool Done = false;
        try {
            FileHeader->Assign(Gif->FileHeader.get());
            PainterPriority = Gif->PainterPriority;
            PainterBackground = Gif->PainterBackground;
            DrawFlags = Gif->DrawFlags;
            ReductionMethod = Gif->ReductionMethod;
            DitherKind = Gif->DitherKind;
            StillFrame = Gif->StillFrame;
            OnRunStart = Gif->OnRunStart;
            OnFrameStart = Gif->OnFrameStart;
            OnRunEnd = Gif->OnRunEnd;
            OnFrameEnd = Gif->OnFrameEnd;
            OnPassStart = Gif->OnPassStart;
            const int Count = Gif->Frames->GetCount();
            for (int i = 0; i < Count; ++i) {
                std::unique_ptr<TGIFSubImage> Frame(new TGIFSubImage(this));
                Frame->Assign(Gif->Frames->GetFrame(i));
                Add(Frame.release());
                // The progress percentage counts frames copied. For example, 4 frames report 25,
                // 50, 75 and 100.
                DoProgress(this, classlib::psRunning, static_cast<uint8_t>((i + 1) * 100 / Count), false,
                           L"Copying...");
            }
            FitScreenToFrames();
            Done = true;
        } catch (...) {
            DoProgress(this, classlib::psEnding, 0, true, L"Copying...");
            throw;
        }
        DoProgress(this, classlib::psEnding, Done ? 100 : 0, true, L"Copying...");
        return;
    }
    Clear();
    std::unique_ptr<TGIFSubImage> Frame(new TGIFSubImage(this));
    try {
        Frame->Assign(Source);
    } catch (const classlib::EConvertError&) {
        Frame.reset();
        TGraphic::Assign(Source);
        return;
    }
    Add(Frame.release());
}

void TGIFImage::AssignTo(classlib::TPersistent* Dest) const
{
    if (auto* Bitmap = dynamic_cast<classlib::TBitmap*>(Dest)) {
        Bitmap->Assign(const_cast<TGIFImage*>(this)->GetBitmap());
        return;
    }
    TGraphic::AssignTo(Dest);
}

// ---- drawing ------------------------------------------------------------------------------------

void TGIFImage::Draw(classlib::TCanvas* ACanvas, const RECT& R)
{
    // InDraw stops a draw that would re-enter this one, for example from a change notification.
    if (InDraw || GetEmpty())
        return;
    classlib::TValueScope Guard(InDraw, true);
    const int Count = Frames->GetCount();
    if (Count == 1 || !(DrawFlags & gdfAnimate)) {
        // An out-of-range StillFrame falls back to frame 0.
        const int Index = (StillFrame >= 0 && StillFrame < Count) ? StillFrame : 0;
        Frames->GetFrame(Index)->Draw(ACanvas, R, (DrawFlags & gdfTransparent) != 0, (DrawFlags & gdfTile) != 0);
        return;
    }
    auto DrawBacking = [&] {
        if (DrawFlags & gdfTile) {
            const int W = std::max(1, GetWidth()), H = std::max(1, GetHeight());
            for (int x = R.left; x < R.right; x += W)
                for (int y = R.top; y < R.bottom; y += H)
                    ACanvas->StretchDraw(RECT{x, y, x + W, y + H}, BackingBitmap.get());
        } else {
            ACanvas->StretchDraw(R, BackingBitmap.get());
        }
    };
    // Without gdfDirect, an existing backing bitmap holds the current animation image and is
    // simply drawn.
    if (BackingBitmap && !(DrawFlags & gdfDirect)) {
        DrawBacking();
        return;
    }
    classlib::TThreadListLock Lock(PainterList);
    // A painter already animating onto the same canvas and rectangle keeps running.
    if (ShowPainter && ShowPainter->GetCanvas() == ACanvas && EqualRect(&ShowPainter->GetRect(), &R))
        return;
    StopDrawPainter();
    classlib::TCanvas* Target = ACanvas;
    RECT TargetRect = R;
    // In buffered mode, the canvas area under R is copied into the backing bitmap as the
    // background, and the painter draws into that bitmap.
    if (!(DrawFlags & gdfDirect)) {
        classlib::TBitmap* Bitmap = NewBitmap();
        TargetRect = RECT{0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()};
        Bitmap->GetCanvas()->CopyRect(TargetRect, ACanvas, R);
        Target = Bitmap->GetCanvas();
    }
    TGIFPainter* Painter = Paint(&ShowPainter, Target, DrawFlags, TargetRect);
    if (Painter)
        Painter->Start();
    if (DrawFlags & gdfDirect)
        return;
    // Waits until the painter has drawn its first image, handling pending synchronized calls in
    // the meantime or yielding the time slice.
    while (ShowPainter && !ShowPainter->GetHasPainted()) {
        if (!classlib::CheckSynchronize())
            ::Sleep(0);
    }
    if (BackingBitmap)
        DrawBacking();
}

// ---- clipboard ---------------------------------------------------------------------------------

void TGIFImage::LoadFromClipboardFormat(UINT Format, HANDLE Data, HPALETTE Palette)
{
    // With no handle given, the data is read from the open clipboard.
    if (!Data)
        Data = ::GetClipboardData(Format);
    // CF_GIF is 0 when registering the clipboard format failed, and that must not match a zero
    // Format.
    if (Format == CF_GIF && CF_GIF != 0) {
        classlib::TGlobalLockScope Lock(Data);
        if (!Lock.Data())
            RaiseGifError(L"Unsupported clipboard format");
        classlib::TMemoryStream Stream;
        // GlobalSize may exceed the stored data, so the stream holds the whole block.
        Stream.WriteBuffer(Lock.Data(), static_cast<int64_t>(::GlobalSize(Data)));
        Stream.SetPosition(0);
        LoadFromStream(&Stream);
        return;
    }
    if (Format == CF_BITMAP && Data) {
        classlib::TBitmap Bitmap;
        Bitmap.LoadFromClipboardFormat(Format, Data, Palette);
        Assign(&Bitmap);
        return;
    }
    RaiseGifError(L"Unsupported clipboard format");
}

void TGIFImage::SaveToClipboardFormat(UINT& Format, HANDLE& Data, HPALETTE& Palette)
{
    if (GetEmpty())
        return;
    // A bitmap format is produced first, and the GIF stream is then placed on the clipboard as
    // CF_GIF in addition.
    GetBitmap()->SaveToClipboardFormat(Format, Data, Palette);
    classlib::TMemoryStream Stream;
    SaveToStream(&Stream);
    classlib::TOwnedGlobal Block(::GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(Stream.GetSize())));
    if (!Block)
        RaiseGifError(L"Failed to store GIF on clipboard");
    bool Copied = false;
    {
        classlib::TGlobalLockScope Lock(Block.Get());
        if (Lock.Data()) {
            std::memcpy(Lock.Data(), Stream.GetMemory(), static_cast<size_t>(Stream.GetSize()));
            Copied = true;
        }
    }
    if (!Copied || !::SetClipboardData(CF_GIF, Block.Get()))
        RaiseGifError(L"Failed to store GIF on clipboard");
    // SetClipboardData succeeded, so the block must not be freed here.
    Block.Release();  // the clipboard owns it now
}

// ---- unit start-up -----------------------------------------------------------------------------

void GIFStartup()
{
    classlib::TPicture::RegisterFileFormat(L"GIF", L"GIF Image", &TGIFImage::Class);
    CF_GIF = ::RegisterClipboardFormatW(L"GIF Image");
    if (CF_GIF)
        classlib::TPicture::RegisterClipboardFormat(CF_GIF, &TGIFImage::Class);
    classlib::TScreenDC DC;
    // A display with 8 or fewer bits per pixel across all planes counts as paletted, which
    // gdfWebDitherPalettedOnly depends on.
    if (DC.Get())
        PalettedDisplay = ::GetDeviceCaps(DC.Get(), BITSPIXEL) * ::GetDeviceCaps(DC.Get(), PLANES) <= 8;
}

void GIFShutdown()
{
    // The extension registries are freed and the picture class is unregistered.
    FreeExtensionRegistries();
    classlib::TPicture::UnregisterGraphicClass(&TGIFImage::Class);
}

void RegisterGIFUnit()
{
    // After the class library's own units (which use small keys).
    classlib::RegisterUnit(L"GIFImage", 500, &GIFStartup, &GIFShutdown);
}

}  // namespace gif
