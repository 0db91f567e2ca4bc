/*
 * Keeps one TIOParamsVals entry per image of an attached TImgMView and fills that view from
 * multi-frame files, streams, AVI and other media files, web addresses and acquisition devices.
 * SetAttachedMView subscribes to the view's change event, and OnViewBitmapChange replays each
 * insert, delete, move or swap on params_, so entry i keeps describing image i. Every loader
 * inserts its pages at the selected image, or appends them when nothing is selected. Frame and
 * media loads hold the view's paint lock through a TLoadScope and end with a DoFinishWork
 * notification. Most loaders return at once while no view is attached.
 */
#include "imaging/views/grid/ImgMIO.h"

#include <algorithm>

#include <cmath>
#include <memory>

#include "classlib/Forms.h"
#include "classlib/Graphics.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "imaging/io/formats/gif/GifFrames.h"
#include "imaging/io/formats/gif/GifReader.h"
#include "imaging/io/platform/AviCheck.h"
#include "imaging/io/platform/AviReader.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIODpi.h"
#include "imaging/io/core/ImgIOPreviews.h"
#include "imaging/io/platform/PxDirectShow.h"
#include "imaging/io/platform/PxWia.h"
#include "imaging/io/platform/WebDownload.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxMask.h"
#include "imaging/views/grid/ImgMView.h"

namespace imaging {

// Both owned helpers are made here, so previewFont_ is never null when SetPreviewFont or
// DoPreviews uses it.
TImgMIO::TImgMIO(classlib::TComponent* Owner)
    : classlib::TComponent(Owner),
      previewFont_(std::make_unique<classlib::TFont>()),
      twainParams_(std::make_unique<TPxTWainParams>(this))
{
}

TImgMIO::~TImgMIO()
{
    // The device events end before anything they could reach goes.
    wia_.reset();
    // The view's back pointer is cleared only if it still names this object, so a view since taken
    // over by another instance keeps that link.
    if (view_) {
        view_->RemoveBitmapChangeEvent(changeHandle_);
        if (view_->mio_ == this)
            view_->mio_ = nullptr;
    }
}

// Moves the change subscription from the old view to the new one. changeHandle_ is -1 whenever no
// view is attached.
void TImgMIO::SetAttachedMView(TImgMView* View)
{
    if (view_ == View)
        return;
    if (view_)
        view_->RemoveBitmapChangeEvent(changeHandle_);
    view_ = View;
    changeHandle_ = -1;
    if (!view_)
        return;
    changeHandle_ = view_->RegisterBitmapChangeEvent(TPxBitmapChangeEvent(this, &TImgMIO::OnViewBitmapChange), this);
    // Entries are only appended, never removed. With 3 entries and 5 images, two are added, and
    // each copies its compression options from the entry before it.
    while (GetParamsCount() < view_->GetImageCount())
        InsertParams(GetParamsCount());
}

TIOParamsVals* TImgMIO::GetParams(int Index)
{
    // Out-of-range indices give null. The entry stays owned by params_.
    if (Index < 0 || Index >= GetParamsCount())
        return nullptr;
    return params_[static_cast<size_t>(Index)].get();
}

void TImgMIO::InsertParams(int Index)
{
    // The new entry copies compression options from its neighbour at the clamped index. With 4
    // entries, Index 7 copies entry 3 and Index -1 copies entry 0, and both are appended. The very
    // first entry keeps the defaults of a fresh TIOParamsVals.
    auto p = std::make_unique<TIOParamsVals>(nullptr);
    if (!params_.empty()) {
        const int from = std::clamp(Index, 0, GetParamsCount() - 1);
        p->AssignCompressionOptions(params_[static_cast<size_t>(from)].get());
    }
    if (Index < 0 || Index >= GetParamsCount())
        params_.push_back(std::move(p));
    else
        params_.insert(params_.begin() + Index, std::move(p));
}

void TImgMIO::DeleteParams(int Index)
{
    // Out-of-range indices are ignored.
    if (Index < 0 || Index >= GetParamsCount())
        return;
    params_.erase(params_.begin() + Index);
}

void TImgMIO::MoveParams(int Index, int NewIndex)
{
    if (Index < 0 || Index >= GetParamsCount() || NewIndex < 0 || NewIndex == Index)
        return;
    // The entry is taken out first, so NewIndex counts positions in the shortened list. With 5
    // entries, moving 1 to 4 leaves 4 after the erase, so 4 >= 4 appends it last.
    auto p = std::move(params_[static_cast<size_t>(Index)]);
    params_.erase(params_.begin() + Index);
    if (NewIndex >= GetParamsCount())
        params_.push_back(std::move(p));
    else
        params_.insert(params_.begin() + NewIndex, std::move(p));
}

void TImgMIO::SwapParams(int A, int B)
{
    // Both indices must be in range or nothing happens.
    if (A < 0 || B < 0 || A >= GetParamsCount() || B >= GetParamsCount())
        return;
    std::swap(params_[static_cast<size_t>(A)], params_[static_cast<size_t>(B)]);
}

void TImgMIO::OnViewBitmapChange(classlib::TObject*, bool Destroying)
{
    // Ignores events that arrive after the view link is gone.
    if (!view_)
        return;
    // A view being destroyed only drops the link, with no unregister call, since the view is going
    // away.
    if (Destroying) {
        view_ = nullptr;
        changeHandle_ = -1;
        return;
    }
    // Kind 1 inserts, 2 deletes, 3 moves and 4 swaps at the indices the view reports. Other kinds
    // leave params_ as it is.
    switch (view_->GetLastChangeKind()) {
    case 1:
        InsertParams(view_->GetLastChangeIndex());
        break;
    case 2:
        DeleteParams(view_->GetLastChangeIndex());
        break;
    case 3:
        MoveParams(view_->GetLastChangeIndex(), view_->GetLastChangeIndex2());
        break;
    case 4:
        SwapParams(view_->GetLastChangeIndex(), view_->GetLastChangeIndex2());
        break;
    default:
        break;
    }
}

// ---- loading

namespace {

// The default resolution given to frames that state none.
constexpr int32_t kDefaultFrameDpi = 300;

// Ends a load on every way out: the grid's paint lock is released (laying
// out once), then the owner's finish notification runs, unless the load was
// handed on to another that sends its own.
class TLoadScope {
public:
    TLoadScope(TImgMIO* Owner, TImgMView* View) : owner_(Owner), view_(View) { view_->BeginPaintLock(); }
    ~TLoadScope()
    {
        view_->EndPaintLock();
        if (finish_)
            owner_->DoFinishWork();
    }
    TLoadScope(const TLoadScope&) = delete;
    TLoadScope& operator=(const TLoadScope&) = delete;

    // Used when the AVI load passes the file on to the media load. The finish notification is then
    // sent once, by the later load.
    void HandOn() { finish_ = false; }

private:
    TImgMIO* owner_;
    TImgMView* view_;
    bool finish_ = true;
};

// Keeps a name in a string for the lifetime of the scope.
class TNameScope {
public:
    TNameScope(std::wstring& Field, const std::wstring& Value) : field_(Field) { field_ = Value; }
    // The field is cleared, not restored. When LoadFromURL falls back to LoadFromFile on a temp
    // file, the inner scope names the temp file and leaves the field empty for the rest of the
    // outer scope.
    ~TNameScope() { field_.clear(); }
    TNameScope(const TNameScope&) = delete;
    TNameScope& operator=(const TNameScope&) = delete;

private:
    std::wstring& field_;
};

void FixDpi(TIOParamsVals* Params)
{
    // A resolution below 2 counts as unset. For example, DpiX 1 and DpiY 72 become 300 by 72.
    if (Params->DpiX < 2)
        Params->DpiX = kDefaultFrameDpi;
    if (Params->DpiY < 2)
        Params->DpiY = kDefaultFrameDpi;
}

// An 8-bit mask (0 transparent .. 255 opaque) as Bitmap's alpha channel.
void MaskToAlpha(TPxMask* Mask, TPxBitmap* Bitmap)
{
    TPxBitmap* alpha = Bitmap->GetAlphaChannel();
    // A bitmap without an alpha channel is left alone. Only the overlap of mask and bitmap is
    // written, so alpha outside the mask keeps its value.
    if (!alpha)
        return;
    const int w = std::min(Bitmap->GetWidth(), Mask->Width);
    const int h = std::min(Bitmap->GetHeight(), Mask->Height);
    // A 1-bit mask maps to 0 or 255. Any other mask value is taken as its low 8 bits.
    const bool bilevel = Mask->BitsPerPixel == 1;
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(alpha->GetScanline(y));
        for (int x = 0; x < w; ++x)
            row[x] = bilevel ? (Mask->GetPixel(x, y) ? 255 : 0) : static_cast<uint8_t>(Mask->GetPixel(x, y));
    }
}

}  // namespace

void TImgMIO::DoFinishWork()
{
    // 100% is reported before the finish event, so a progress display ends full even when a loop
    // broke off early.
    if (OnProgress)
        OnProgress(this, 100);
    if (OnFinishWork)
        OnFinishWork(this);
}

void TImgMIO::UpdateView()
{
    if (!view_)
        return;
    view_->Update();
    view_->NotifyBitmapChange();
}

void TImgMIO::LoadFromFile(const std::wstring& FileName)
{
    // A blank name only sets Aborting. No finish notification is sent.
    if (classlib::Trim(FileName).empty()) {
        Aborting = true;
        return;
    }
    if (PxIsURL(FileName)) {
        LoadFromURL(FileName);
        return;
    }
    Aborting = false;
    // The AVI route is chosen by extension alone. Other files are matched by extension against the
    // format table.
    if (classlib::LowerCase(classlib::ExtractFileExt(FileName)) == L".avi") {
        LoadFromFileAVI(FileName);
        return;
    }
    const TPxFileFormatInfo* row = PxFormatInfoByExtension(classlib::ExtractFileExt(FileName));
    if (row && row->Description && row->Description->Frames.Read) {
        LoadFileFrames(FileName, row->TypeNumber);
    } else if (view_ && PxIsReadableFile(FileName)) {
        // A single-image file is inserted at the selected image, pushing it down, or appended when
        // nothing is selected.
        const int at = view_->GetSelectedImage() >= 0 ? view_->GetSelectedImage() : view_->GetImageCount();
        view_->InsertImage(at);
        view_->SetImageFromFile(at, FileName, 0);
    } else {
        // Anything neither table nor view can read goes to the filter-graph path.
        LoadFromMediaFile(FileName);
    }
}

void TImgMIO::LoadFileFrames(const std::wstring& FileName, int32_t FileType)
{
    // The file is opened for reading while others may still read it. LoadingFileName names it for
    // the whole load, so each stored entry records it.
    classlib::TFileStream stream(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
    TNameScope name(LoadingFileName, FileName);
    LoadStreamFrames(&stream, FileType);
}

// Builds the loop settings and a frame reader from the format's frame description, then runs
// LoadFrames. Timed formats add a per-frame callback.
void TImgMIO::LoadStreamFrames(classlib::TStream* Stream, int32_t FileType)
{
    if (!view_)
        return;
    const TPxFormatDescription* format = PxFormatDescription(FileType);
    const TPxFrameEntry& frames = format->Frames;
    TFrameLoop loop;
    if (frames.CountOnStream) {
        const int64_t start = Stream->GetPosition();
        loop.Count = frames.CountOnStream(Stream);
        // Counting reads ahead, so the position is restored to where the frames begin.
        Stream->SetPosition(start);
    }
    loop.RunOnceEmpty = frames.ReadWhenNone;
    loop.FixResolution = frames.DefaultDpi;
    // Failed frames are skipped only when both the format allows it and IgnoreLoadErrors is set.
    loop.SkipFailed = frames.MaySkip && IgnoreLoadErrors;
    loop.FileFormat = FileType;
    // Captures the stream pointer and a copy of the frame entry. The reader must not be called
    // after the stream is gone.
    TFrameReader read = [Stream, frames](TPxBitmap* B, TIOParamsVals* P, TPxIOProgressInfo& Info, int32_t& Count) {
        frames.Read(Stream, B, *P, Info, Count);
    };
    if (FileType == ffGIF) {
        // One screen for the whole load: every stored frame is read once and
        // drawn over what the frames before it left, instead of replaying
        // frames 0 to k for frame k. The frames are counted once, by the
        // first read, and each later read starts where the one before
        // ended: a frame costs its own blocks, not the whole file.
        auto screen = std::make_shared<TPxGIFComposer>();
        auto place = std::make_shared<TPxGIFPlace>();
        const int64_t start = Stream->GetPosition();
        // screen and place are shared_ptrs, so every call of this reader sees the same composer
        // and read position. Stream size minus start is the byte count handed to the composer.
        read = [Stream, screen, place, start](TPxBitmap* B, TIOParamsVals* P, TPxIOProgressInfo& Info,
                                              int32_t& Count) {
            TPxBitmap frame;
            std::unique_ptr<TPxMask> mask;
            int32_t n = 0;
            PxReadGIFInTurn(Stream, &frame, n, *P, Info, mask, *place);
            Count = n;
            if (Info.Aborted())
                return;
            // An empty frame stops the whole load through the progress info's abort.
            if (frame.GetWidth() == 0 || frame.GetHeight() == 0) {
                Info.Abort();
                return;
            }
            const TPxPixelFormat format = frame.GetPixelFormat();
            TPxBitmap* picture = screen->Add(frame, mask, *P, n, Stream->GetSize() - start, Info);
            // A null picture leaves B empty for this frame.
            if (!picture)
                return;
            // The stored picture has the frame's own pixel format; the screen
            // stays px24RGB for the next frame.
            B->Assign(picture);
            if (!B->IsEmpty() && B->GetPixelFormat() != format)
                B->SetPixelFormat(format);
        };
    }
    if (!frames.Timed) {
        LoadFrames(Stream, loop, read);
        return;
    }
    // Delays are kept in milliseconds from GIF delay units of hundredths of a second, so 7 gives
    // 70 ms. A frame with delay 0 reuses the previous frame's delay, which starts at 100 ms.
    int lastDelay = 100;
    LoadFrames(Stream, loop, read, [this, &lastDelay](int Index, TIOParamsVals* P) {
        view_->SetImageBackground(Index, static_cast<classlib::TColor>(PxRGBToColor(P->GIFBackground)));
        if (P->GIFDelayTime >= 1)
            lastDelay = P->GIFDelayTime * 10;
        view_->SetImageDelayTime(Index, lastDelay);
    });
}

// These fixed-format entry points pick the reader by the given type only. The content is not
// checked against it.
void TImgMIO::LoadFromFileTIFF(const std::wstring& FileName) { LoadFileFrames(FileName, ffTIFF); }
void TImgMIO::LoadFromFileGIF(const std::wstring& FileName) { LoadFileFrames(FileName, ffGIF); }
void TImgMIO::LoadFromFileICO(const std::wstring& FileName) { LoadFileFrames(FileName, ffICO); }
void TImgMIO::LoadFromFileDCX(const std::wstring& FileName) { LoadFileFrames(FileName, ffDCX); }
void TImgMIO::LoadFromFileDICOM(const std::wstring& FileName) { LoadFileFrames(FileName, ffDICOM); }
void TImgMIO::LoadFromStreamTIFF(classlib::TStream* Stream) { LoadStreamFrames(Stream, ffTIFF); }
void TImgMIO::LoadFromStreamGIF(classlib::TStream* Stream) { LoadStreamFrames(Stream, ffGIF); }
void TImgMIO::LoadFromStreamICO(classlib::TStream* Stream) { LoadStreamFrames(Stream, ffICO); }
void TImgMIO::LoadFromStreamDCX(classlib::TStream* Stream) { LoadStreamFrames(Stream, ffDCX); }
void TImgMIO::LoadFromStreamDICOM(classlib::TStream* Stream) { LoadStreamFrames(Stream, ffDICOM); }

// Each pass inserts an image at p and rewinds the stream. The reader then picks frame k through
// the image index in params, or carries on from its own place for GIF. Read may rewrite n, so the
// frame count can be learned during the loop. For example, Count 0 with RunOnceEmpty whose first
// read sets n to 5 loads five frames.
void TImgMIO::LoadFrames(classlib::TStream* Stream, const TFrameLoop& Loop, const TFrameReader& Read,
                         const TFrameStored& Stored)
{
    Aborting = false;
    TLoadScope scope(this, view_);
    // With no frames and no run-once, only the view refresh happens. The scope still sends the
    // finish notification.
    if (Loop.Count < 1 && !Loop.RunOnceEmpty) {
        UpdateView();
        return;
    }
    const int64_t start = Stream->GetPosition();
    int p = view_->GetSelectedImage() >= 0 ? view_->GetSelectedImage() : view_->GetImageCount();
    int32_t n = Loop.Count;
    int k = 0;
    do {
        view_->InsertImage(p);
        auto bitmap = std::make_unique<TPxBitmap>();
        TIOParamsVals* params = GetParams(p);
        Stream->SetPosition(start);
        params->SetImageIndex(k);
        params->NativePixelFormat = NativePixelFormat;
        TPxIOProgressInfo info;
        info.Handler = OnProgress;
        info.Sender = this;
        info.Aborting = &Aborting;
        Read(bitmap.get(), params, info, n);
        // The mask is now owned here and freed at the end of the pass.
        std::unique_ptr<TPxMask> mask = info.Mask.Take();
        if (!Aborting) {
            if (mask)
                MaskToAlpha(mask.get(), bitmap.get());
            if (Loop.FixResolution)
                FixDpi(params);
            if (AutoAdjustDPI) {
                // PxAdjustDPI may return a new bitmap. When it does, that bitmap replaces and
                // frees the one read.
                TPxBitmap* adjusted = PxAdjustDPI(bitmap.get(), params, FilteredAdjustDPI);
                if (adjusted != bitmap.get())
                    bitmap.reset(adjusted);
            }
        }
        params->SetImageIndex(p);
        params->FileFormat = Loop.FileFormat;
        params->FileName = LoadingFileName;
        if (Aborting) {
            // Without skipping, the image just inserted for the failed frame is removed and
            // loading stops.
            if (!Loop.SkipFailed) {
                view_->RemoveImage(p);
                break;
            }
            // The failure is forgotten: the page keeps its entry with what
            // was read of it, so the entries stay in step with the pages.
            Aborting = false;
        }
        // A read that leaves n at 0 means no frames exist, so the inserted image is removed.
        if (n > 0) {
            view_->SetImageBitmap(p, bitmap.get());
            view_->SetImageDelayTime(p, 100);
            if (Stored)
                Stored(p, params);
        } else {
            view_->RemoveImage(p);
        }
        bitmap.reset();
        if (OnProgress && n > 0)
            OnProgress(this, static_cast<int>(static_cast<int64_t>(k) * 100 / n));
        // The shared Aborting flag, also reachable through info, can end the loop after this frame
        // is stored.
        if (Aborting)
            break;
        ++p;
        ++k;
    } while (k < n);
    UpdateView();
}


// ---- video files

namespace {

// The delay of a stream in whole milliseconds (fractions cut off); 100 ms
// for a stream without a rate.
int AVIDelay(uint32_t Rate, uint32_t Scale)
{
    if (Rate == 0 || Scale == 0)
        return 100;
    // Rate 30000 with Scale 1001 is 29.97 frames per second, which gives 33 ms.
    return static_cast<int>(std::trunc(1000.0 / (static_cast<double>(Rate) / static_cast<double>(Scale))));
}

}  // namespace

// Loads each AVI frame as an image. When the file has no usable video stream, it falls back to the
// media path after its own scope has ended. The paint lock is then already released, and only the
// media load sends the finish notification.
void TImgMIO::LoadFromFileAVI(const std::wstring& FileName)
{
    if (!view_)
        return;
    bool toMedia = false;
    {
        TLoadScope scope(this, view_);
        Aborting = false;
        // A file that fails the structure check never reaches a platform
        // library (their readers trust its sizes).
        const TPxReadFailure check = PxCheckAVIFile(FileName);
        if (check != TPxReadFailure::None) {
            Aborting = true;
            return;
        }
        // Frames land in io's current bitmap and FileParams. The reader works through this local
        // io.
        TImgIO io(nullptr);
        TPxAVIReader& reader = TPxAVIReader::Of(io);
        const int n = reader.OpenAVIFile(FileName);
        if (!reader.IsOpen() && reader.FileOpenFailed()) {
            // A file the AVI library cannot open ends the load.
            Aborting = true;
        } else if (!reader.IsOpen()) {
            // Opened but without a video stream or decoder here: the filter
            // graphs may know the codec. That load ends with the one finish
            // notification.
            reader.CloseAVIFile();
            Aborting = true;
            toMedia = true;
            scope.HandOn();
        } else if (n > 0) {
            const int d = AVIDelay(reader.GetRate(), reader.GetScale());
            int p = view_->GetSelectedImage() >= 0 ? view_->GetSelectedImage() : view_->GetImageCount();
            for (int k = 0; k < n; ++k) {
                // Width is zeroed before each frame, so a read that fills nothing counts as a
                // failure.
                io.FileParams->Width = 0;
                reader.LoadAVIFrame(static_cast<uint32_t>(k));
                if (io.AbortFlag || io.FileParams->Width <= 0) {
                    Aborting = true;
                    break;
                }
                TPxBitmap* frame = io.GetCurrentBitmap();
                view_->InsertImage(p);
                view_->SetImageBitmap(p, frame);
                // The first frame's size and depth are used to reserve space for the remaining n-1
                // frames.
                if (k == 0)
                    view_->PrepareSpaceFor(frame->GetWidth(), frame->GetHeight(), frame->GetBitCount(), n - 1);
                view_->SetImageDelayTime(p, d);
                // A missing entry only skips the parameter update. The frame stays in the view.
                if (TIOParamsVals* params = GetParams(p)) {
                    params->GIFDelayTime = d;
                    params->BitsPerSample = io.FileParams->BitsPerSample;
                    params->SamplesPerPixel = io.FileParams->SamplesPerPixel;
                    params->SetImageIndex(p);
                    // AVI frames carry no resolution, so every frame gets the default 300 dpi.
                    params->DpiX = kDefaultFrameDpi;
                    params->DpiY = kDefaultFrameDpi;
                    params->Width = params->OriginalWidth = frame->GetWidth();
                    params->Height = params->OriginalHeight = frame->GetHeight();
                    params->FileName = FileName;
                    params->FileFormat = ffAVI;
                    params->FreeColorMap();
                }
                if (OnProgress)
                    OnProgress(this, static_cast<int>(static_cast<int64_t>(k) * 100 / n));
                if (Aborting)
                    break;
                ++p;
            }
            reader.CloseAVIFile();
            UpdateView();
        } else {
            // A video stream without frames: nothing to add.
            reader.CloseAVIFile();
            UpdateView();
        }
    }
    // Runs outside the AVI scope, so the two paint locks never nest.
    if (toMedia)
        LoadFromMediaFile(FileName);
}

void TImgMIO::LoadFromMediaFile(const std::wstring& FileName)
{
    if (!view_)
        return;
    Aborting = false;
    auto bitmap = std::make_unique<TPxBitmap>();
    auto graph = std::make_unique<TPxDirectShow>();
    TLoadScope scope(this, view_);
    graph->FileInput = FileName;
    graph->GrabFrames = true;
    graph->Connect();
    graph->Pause();
    graph->SetTimeFormat(5);
    const int64_t duration = graph->GetDuration();
    // A zero duration ends the load. The scope still sends the finish notification.
    if (duration == 0) {
        Aborting = true;
        return;
    }
    graph->SetTimeFormat(1);
    int64_t n = graph->GetDuration();
    int64_t step = 1;
    if (n == duration) {
        // No frame format: count and seek in media time.
        const int64_t average = graph->GetAverageTimePerFrame();
        // For example, duration 50,000,000 with an average of 400,000 gives 125 frames, each
        // seeked 400,000 apart.
        n = average > 0 ? duration / average : 0;
        step = average;
    }
    // The count must fit an int, because view indices and PrepareSpaceFor take ints.
    if (n <= 0 || n > INT32_MAX) {
        Aborting = true;
        return;
    }
    // Duration divided by 1e7 gives seconds. With 50,000,000 and 125 frames, this is 0.4 s / 125 *
    // 1000 = 3.2 ms, stored truncated as 3.
    const double delay = static_cast<double>(duration) / 1e7 / static_cast<double>(n) * 1000.0;
    int p = view_->GetSelectedImage() >= 0 ? view_->GetSelectedImage() : view_->GetImageCount();
    for (int64_t k = 0; k < n; ++k) {
        view_->InsertImage(p);
        if (TIOParamsVals* params = GetParams(p)) {
            params->SetImageIndex(p);
            params->FileFormat = 0;
            params->FileName = FileName;
            params->NativePixelFormat = NativePixelFormat;
        }
        graph->SetPosition(k * step);
        // The same bitmap object is refilled for every frame.
        graph->GetSample(bitmap.get(), true);
        view_->SetImageBitmap(p, bitmap.get());
        view_->SetImageDelayTime(p, static_cast<int>(std::trunc(delay)));
        if (k == 0) {
            // Thumbnail storage reserves thumbnail-sized space instead of full frames.
            if (view_->StoreType == pxtThumb)
                view_->PrepareSpaceFor(view_->GetThumbWidth(), view_->GetThumbHeight(), bitmap->GetBitCount(),
                                       static_cast<int>(n - 1));
            else
                view_->PrepareSpaceFor(bitmap->GetWidth(), bitmap->GetHeight(), bitmap->GetBitCount(),
                                       static_cast<int>(n - 1));
        }
        if (OnProgress)
            OnProgress(this, static_cast<int>(k * 100 / n));
        if (Aborting)
            break;
        ++p;
    }
    graph->Disconnect();
    UpdateView();
}

// ---- web addresses

namespace {

// The extension a download reported, as it may enter a file name: letters
// and digits only, at most 10 of them; "" when none is left.
std::wstring SafeExtension(const std::wstring& Reported)
{
    std::wstring out;
    for (wchar_t c : Reported) {
        // At most 10 characters are kept. Scanning stops once that many have been taken.
        if (out.size() >= 10)
            break;
        // Only ASCII letters and digits pass. For example, ".jpeg" gives "jpeg" and "image/png"
        // gives "imagepng".
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))
            out += c;
    }
    return out;
}

// Deletes a file when the scope ends.
class TFileScope {
public:
    explicit TFileScope(std::wstring Name) : name_(std::move(Name)) {}
    // The result of the deletion is not checked.
    ~TFileScope() { DeleteFileW(name_.c_str()); }
    TFileScope(const TFileScope&) = delete;
    TFileScope& operator=(const TFileScope&) = delete;

private:
    std::wstring name_;
};

}  // namespace

std::wstring PxDownloadTempName(const std::wstring& ReportedExtension)
{
    const std::wstring ext = SafeExtension(ReportedExtension);
    // An extension with nothing left falls back to "tmp", giving a name of the form temp name +
    // ".tmp".
    return PxGetTempFileName() + L"." + (ext.empty() ? std::wstring(L"tmp") : ext);
}

// Downloads into memory first. Frame formats found by content are read straight from memory, with
// the URL as the recorded name. Anything else goes through a temp file whose extension comes from
// the reported content type, and LoadFromFile then chooses the route by that extension.
void TImgMIO::LoadFromURL(const std::wstring& URL)
{
    auto stream = std::make_unique<classlib::TMemoryStream>();
    std::wstring contentType;
    Aborting = false;
    if (!PxDownloadURLToStream(URL, stream.get(), ProxyAddress, ProxyUser, ProxyPassword, contentType, &Aborting,
                               OnProgress, this)) {
        // No load scope exists yet, so the finish notification is sent here.
        Aborting = true;
        DoFinishWork();
        return;
    }
    TNameScope name(LoadingFileName, URL);
    stream->SetPosition(0);
    // An abort that did not fail the download returns without any finish notification.
    if (Aborting)
        return;
    const std::vector<int32_t> formats = TImgIO::ReadingFormats(stream.get(), std::wstring(), false);
    switch (formats.empty() ? ffUnknown : formats.front()) {
    case ffTIFF:
        LoadFromStreamTIFF(stream.get());
        return;
    case ffGIF:
        LoadFromStreamGIF(stream.get());
        return;
    case ffICO:
        LoadFromStreamICO(stream.get());
        return;
    case ffDCX:
        LoadFromStreamDCX(stream.get());
        return;
    case ffDICOM:
        LoadFromStreamDICOM(stream.get());
        return;
    default:
        break;
    }
    const std::wstring temp = PxDownloadTempName(contentType);
    stream->SaveToFile(temp);
    // The memory copy is released before the file load begins.
    stream.reset();
    // Declared after the save and before the load, so the temp file is deleted after LoadFromFile
    // returns and before LoadingFileName is cleared.
    TFileScope remove(temp);
    LoadFromFile(temp);
}

// ---- parameter previews

void TImgMIO::SetPreviewFont(const classlib::TFont* Font)
{
    // A null font is ignored. Otherwise its settings are copied into the owned font.
    if (Font)
        previewFont_->Assign(Font);
}

// Takes a snapshot of entry 0's compression options and applies it to entries 1 onward. With one
// entry, nothing changes.
void TImgMIO::PropagateFirstParams()
{
    TIOParamsVals* first = GetParams(0);
    if (!first)
        return;
    TIOParamsVals options(nullptr);
    options.AssignCompressionOptions(first);
    for (int i = 1; i < GetParamsCount(); ++i)
        GetParams(i)->AssignCompressionOptions(&options);
}

bool TImgMIO::DoPreviews(int Index, uint16_t Pages)
{
    // A handler that sets handled replaces the built-in dialog entirely.
    if (OnDoPreviews) {
        bool handled = false;
        OnDoPreviews(this, handled);
        if (handled)
            return true;
    }
    if (!view_)
        return false;
    // With images but no selection, the first image is selected so there is a source bitmap for
    // the preview.
    if (view_->GetImageCount() > 0 && view_->GetSelectedImage() < 0)
        view_->SetSelectedImage(0);
    classlib::TBitmap* selected = view_->GetBitmap();
    if (!selected)
        return false;
    // Returns false when no view, source bitmap, dialog factory or dialog is available.
    const TPxIOPreviewsFactory factory = PxGetIOPreviewsFactory();
    if (!factory)
        return false;
    std::unique_ptr<TPxIOPreviewsDialog> dialog = factory(this);
    if (!dialog)
        return false;
    TPxBitmap image;
    image.Assign(selected);
    // Bit 1 of PreviewsParams locks the preview by default. Bit 2 shows the apply button.
    dialog->SetDefaultLockPreview((PreviewsParams & 1) != 0);
    dialog->SetApplyButtonVisible((PreviewsParams & 2) != 0);
    dialog->SetSimplified(SimplifiedParamsDialogs);
    if (SimplifiedParamsDialogs) {
        const int ppi = classlib::Screen ? classlib::Screen->GetPixelsPerInch() : 96;
        // Heights scale with screen ppi. At 96 ppi they are 122 and 330 pixels.
        dialog->SetPageControlHeight(static_cast<int>(std::trunc(ppi * 1.2708333333333333334)));
        dialog->SetFormHeight(static_cast<int>(std::trunc(ppi * 3.4375)));
    }
    dialog->SetBilevelMethod(BilevelConversion ? 1 : 0);
    // A negative Index edits entry 0, whose options are then copied to all the other entries.
    dialog->SetParams(GetParams(std::max(Index, 0)), std::wstring());
    dialog->ApplyLanguage(MsgLanguage);
    dialog->SetFont(previewFont_.get());
    dialog->SetSourceImage(&image);
    // The dialog's ownership passes to the runner.
    const bool result = PxRunIOPreviews(std::move(dialog), Pages, nullptr);
    if (Index < 0)
        PropagateFirstParams();
    UpdateView();
    return result;
}

// ---- acquisition and device events

void TImgMIO::ReceiveAcquiredBitmap(TPxBitmap* Bitmap, TIOParamsVals*& Params)
{
    if (!Bitmap)
        return;
    // A handler that sets handled keeps the bitmap out of the view.
    bool handled = false;
    if (OnAcquireBitmap)
        OnAcquireBitmap(this, Bitmap, handled);
    if (handled || !view_)
        return;
    // Clamped to 0..count, so AcquireIndex 9 with 4 images inserts at 4. The increment at the end
    // places successive acquisitions one after another.
    AcquireIndex = std::clamp(AcquireIndex, 0, view_->GetImageCount());
    view_->InsertImage(AcquireIndex);
    // Gives the caller the entry for the new image, or null when there is none.
    Params = GetParams(AcquireIndex);
    std::unique_ptr<TPxBitmap> adjusted;
    TPxBitmap* image = Bitmap;
    // DPI adjustment works on a copy, so the caller's bitmap keeps its pixels.
    if (AutoAdjustDPI && Params) {
        auto copy = std::make_unique<TPxBitmap>();
        copy->Assign(Bitmap);
        TPxBitmap* result = PxAdjustDPI(copy.get(), Params, FilteredAdjustDPI);
        if (result != copy.get())
            adjusted.reset(result);
        else
            adjusted = std::move(copy);
        image = adjusted.get();
    }
    view_->SetImageBitmap(AcquireIndex, image);
    adjusted.reset();
    view_->SetImageDelayTime(AcquireIndex, 100);
    if (OnAfterAcquireBitmap)
        OnAfterAcquireBitmap(this, AcquireIndex);
    ++AcquireIndex;
}

bool TImgMIO::OnWiaProgress(int Percent)
{
    if (OnProgress)
        OnProgress(this, Percent);
    // Returning false asks the transfer to stop once Aborting is set.
    return !Aborting;
}

TPxWia* TImgMIO::GetWia()
{
    // Created on first use. The destructor resets it before anything else, so its progress
    // callback cannot reach a half-destroyed object.
    if (!wia_) {
        wia_ = std::make_unique<TPxWia>(this);
        wia_->OnTransferProgress = [this](int Percent) { return OnWiaProgress(Percent); };
    }
    return wia_.get();
}

}  // namespace imaging
