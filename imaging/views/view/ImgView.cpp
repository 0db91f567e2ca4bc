#include "imaging/views/view/ImgView.h"

#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Picture.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/StreamRecords.h"
#include "classlib/Streams.h"
#include "classlib/Threads.h"
#include "classlib/TextConv.h"
#include "classlib/WinHandles.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/platform/PxDirectShow.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxRawDump.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/proc/PxFillCrop.h"
#include "imaging/views/view/PxGDIPlus.h"
#include "imaging/views/view/PxTransitions.h"

namespace imaging {

namespace {

// The view unit's start-up and shut-down run with the toolkit's.
const TPxStartupRegistration viewUnitRegistration(psImgView, &TImgView::ImgViewStartup, &TImgView::ImgViewShutdown);

constexpr char kLayersMagic[13] = {'P', 'X', 'I', 'M', 'A', 'G', 'E', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr int32_t kLayersVersion = 6;
// The cursor every view shows until told otherwise.
constexpr classlib::TCursor kDefaultCursor = 1785;

// A TColor (system colours resolved) as the value TPxBitmap::Fill takes.
double FillValue(classlib::TColor Color) { return static_cast<double>(classlib::ColorToRGB(Color) & 0xFFFFFF); }

using namespace classlib::streamrec;

// The registered cursors belong to the window's thread (it reads them for
// every window): a view made on another thread (a drawing drawn flat by a
// load's worker) leaves their loading to that thread, once.
std::atomic<bool> cursorsLoaded{false};
std::atomic<bool> cursorsQueued{false};

void LoadViewCursors()
{
    if (GetCurrentThreadId() == classlib::MainThreadID) {
        TImgView::ImgViewLoadCursors();
        cursorsLoaded = true;
        return;
    }
    if (cursorsLoaded || cursorsQueued.exchange(true))
        return;
    classlib::TThread::Queue(nullptr, std::function<void()>([] {
        cursorsQueued = false;
        if (!cursorsLoaded)
            LoadViewCursors();
    }));
}


}  // namespace

// ---- construction and destruction

TImgView::TImgView(classlib::TComponent* Owner) : TPxView(Owner)
{
    LoadViewCursors();
    BeginUpdateLock();
    auto vcl = std::make_unique<classlib::TBitmap>();
    vcl->SetPixelFormat(classlib::pf24bit);
    PxGDIPlusLoad();
    auto image = std::make_unique<TPxBitmap>();
    image->AttachVclBitmap(vcl.get(), false);
    image->LegacyBitmap = true;
    currentImage_ = image.get();
    vclBitmap_ = vcl.get();
    auto layer = std::make_unique<TPxLayer>(this, true, image.release());
    layer->AdoptVclBitmap(vcl.release());
    layer->ShowBox = false;
    layer->Locked = true;
    layers_.push_back(std::move(layer));
    currentLayer_ = 0;
    layersW_ = currentImage_->GetWidth();
    layersH_ = currentImage_->GetHeight();
    classlib::TControl::SetCursor(kDefaultCursor);
    SetBounds(GetLeft(), GetTop(), 105, 105);
    // Every new view starts with the toolkit's default resolution.
    SetDpi(PxDefaultDpiX, PxDefaultDpiY);
    if (!(GetComponentState() & classlib::csDesigning)) {
        backBuffer_ = std::make_unique<TPxBitmap>();
        backBuffer_->Allocate(10, 10, px24RGB);
        backBuffer_->SetLocation(pxTBitmap);
    }
    wallPaper_ = std::make_unique<classlib::TPicture>();
    // The outline of a view with an owner animates from the start.
    if (Owner) {
        CreateSelectionTimer();
        CreateSelectionPixel();
        antsTimer_->SetEnabled(true);
    }
    EndUpdateLock();
    ownerGiven_ = Owner != nullptr;
}

TImgView::~TImgView()
{
    delete io_;
    io_ = nullptr;
    delete proc_;
    proc_ = nullptr;
    layers_.clear();
    currentImage_ = nullptr;
    vclBitmap_ = nullptr;
    PxGDIPlusUnload();
}

TImg::TImg(classlib::TComponent* Owner) : TImgView(Owner)
{
    GetIO();
    GetProc();
}

// ---- image holder

void TImgView::SetLegacyBitmap(bool Value)
{
    if (Value == legacyBitmap_)
        return;
    if (!Value) {
        currentImage_->LegacyBitmap = false;
        currentImage_->SetLocation(pxFile);
        // The pixels left the class-library bitmap; the layer that kept it
        // for them frees it now (not when the move failed and the image
        // still lives in it).
        if (currentImage_->GetLocation() != pxTBitmap && currentLayer_ >= 0 && currentLayer_ < GetLayersCount())
            layers_[static_cast<size_t>(currentLayer_)]->FreeAdoptedVclBitmap();
        vclBitmap_ = nullptr;
    } else {
        currentImage_->SetLocation(pxTBitmap);
        currentImage_->LegacyBitmap = true;
        vclBitmap_ = currentImage_->GetVclBitmap();
    }
    legacyBitmap_ = Value;
    NotifyBitmapChange();
    Update();
}

void TImgView::SetExternalBitmap(TPxBitmap* Bitmap)
{
    if (currentLayer_ < 0 || currentLayer_ >= GetLayersCount())
        return;
    TPxLayer* layer = layers_[static_cast<size_t>(currentLayer_)].get();
    if (!Bitmap) {
        if (layer->OwnsBitmap)
            return;
        // The layer takes its new image at once, so that it is freed with the
        // layer even when no UpdateLayersExtent comes first.
        layer->OwnsBitmap = true;
        layer->Bitmap = new TPxBitmap();
        currentImage_ = layer->Bitmap;
        vclBitmap_ = nullptr;
        // Attached objects must let go of the caller's image, which may go
        // away now.
        NotifyBitmapChange();
        return;
    }
    if (layer->OwnsBitmap)
        layer->FreeBitmap();
    layer->Bitmap = Bitmap;
    layer->OwnsBitmap = false;
    currentImage_ = Bitmap;
    vclBitmap_ = Bitmap->LegacyBitmap ? Bitmap->GetVclBitmap() : nullptr;
    NotifyBitmapChange();
    Update();
}

bool TImgView::IsEmpty() { return currentImage_->GetWidth() < 2 && currentImage_->GetHeight() < 2; }

void TImgView::FillImage(TPxBitmap* Image)
{
    if (Image->GetWidth() > 0 && Image->GetHeight() > 0)
        Image->Fill(FillValue(GetBackground()));
}

void TImgView::FillWithBackground()
{
    FillImage(currentImage_);
    currentImage_->RemoveAlphaChannel(false, classlib::ColorToRGB(GetBackground()));
    Update();
}

void TImgView::ClearImage()
{
    // A running transition would go on painting over the cleared view and
    // keep it paint-locked until its end.
    if (transitions_)
        transitions_->Stop();
    currentImage_->Allocate(1, 1, currentImage_->GetPixelFormat() == pxNoPixels ? px24RGB : currentImage_->GetPixelFormat());
    FillWithBackground();
}

void TImgView::DoImageChange()
{
    TPxView::DoImageChange();
    if (OnImageChange)
        OnImageChange(this);
}

void TImgView::Assign(const classlib::TPersistent* Source)
{
    if (!Source) {
        FillWithBackground();
        return;
    }
    if (auto* view = dynamic_cast<const TImgView*>(Source)) {
        auto* other = const_cast<TImgView*>(view);
        if (other != this) {
            currentImage_->Assign(other->GetPxBitmap());
            TPxView::SetBackground(other->GetBackground());
            SetDpi(other->GetDpiX(), other->GetDpiY());
        }
        Update();
        DoImageChange();
        return;
    }
    if (auto* bitmap = dynamic_cast<const classlib::TBitmap*>(Source)) {
        CopyFromVclBitmap(*currentImage_, const_cast<classlib::TBitmap*>(bitmap));
        const TPxPixelFormat format = currentImage_->GetPixelFormat();
        if (!currentImage_->IsEmpty() && format != px1g && format != px24RGB)
            currentImage_->SetPixelFormat(px24RGB);
        Update();
        DoImageChange();
    }
}

TPxBitmap* TImgView::GetAlphaChannel() { return currentImage_->GetAlphaChannel(); }

bool TImgView::HasAlphaChannel() { return currentImage_->HasAlphaChannel(); }

void TImgView::RemoveAlphaChannel(bool Merge)
{
    currentImage_->RemoveAlphaChannel(Merge, classlib::ColorToRGB(GetBackground()));
}

void TImgView::SetEnableAlphaChannel(bool Value)
{
    enableAlphaChannel_ = Value;
    Update();
}

void TImgView::SetBackground(classlib::TColor Value)
{
    TPxView::SetBackground(Value);
    updateReason_ = 4;
    Update();
    DoImageChange();
}

void TImgView::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    TPxView::SetBounds(ALeft, ATop, AWidth, AHeight);
    constexpr classlib::TComponentState kStreamed = classlib::csReading | classlib::csLoading | classlib::csDesigning;
    if (!(GetComponentState() & kStreamed) || !currentImage_)
        return;
    const TPxPixelFormat format = currentImage_->GetPixelFormat();
    currentImage_->Allocate(std::max(GetWidth(), 0), std::max(GetHeight(), 0), format == pxNoPixels ? px24RGB : format);
    FillWithBackground();
}

// ---- on-demand objects

TImgIO* TImgView::GetIO()
{
    if (!io_) {
        io_ = new TImgIO(this);
        io_->SetAttachedImg(static_cast<TPxIOView*>(this));
        io_->OnProgress = onProgress_;
        io_->OnFinishWork = onFinishWork_;
    }
    return io_;
}

TImgProc* TImgView::GetProc()
{
    if (!proc_) {
        proc_ = new TImgProc(this);
        proc_->SetUndoLimit(1);
        proc_->SetAttachedImg(static_cast<TPxProcView*>(this));
        proc_->OnProgress = onProgress_;
        proc_->OnFinishWork = onFinishWork_;
        proc_->OnSaveUndo = onSaveUndo_;
    }
    return proc_;
}

void TImgView::SetOnProgress(const TPxProgressEvent& Handler)
{
    onProgress_ = Handler;
    if (io_)
        io_->OnProgress = Handler;
    if (proc_)
        proc_->OnProgress = Handler;
}

void TImgView::SetOnFinishWork(const classlib::TNotifyEvent& Handler)
{
    onFinishWork_ = Handler;
    if (io_)
        io_->OnFinishWork = Handler;
    if (proc_)
        proc_->OnFinishWork = Handler;
}

void TImgView::SetOnSaveUndo(const TPxSaveUndoEvent& Handler)
{
    onSaveUndo_ = Handler;
    if (proc_)
        proc_->OnSaveUndo = Handler;
}

// ---- locks

void TImgView::BeginPaintLock() { ++paintLock_; }

int TImgView::EndPaintLock()
{
    if (paintLock_ > 0)
        --paintLock_;
    if (paintLock_ == 0)
        Update();
    return paintLock_;
}

int TImgView::EndPaintLockNoUpdate()
{
    if (paintLock_ > 0)
        --paintLock_;
    return paintLock_;
}

void TImgView::BeginUpdateLock() { ++updateLock_; }

void TImgView::EndUpdateLockNoUpdate()
{
    if (updateLock_ > 0)
        --updateLock_;
}

void TImgView::EndUpdateLock()
{
    EndUpdateLockNoUpdate();
    if (updateLock_ == 0)
        Update();
}

bool TImgView::HasParentWindow() { return GetParent() != nullptr || GetParentWindow() != nullptr; }

void TImgView::WndProc(classlib::TMessage& Message)
{
    switch (Message.Msg) {
    case PxMsgImageChanged:
        Update();
        DoImageChange();
        return;
    case PxMsgProgress:
        if (onProgress_)
            onProgress_(this, static_cast<int>(Message.WParam));
        return;
    case PxMsgFinishWork:
        if (onFinishWork_)
            onFinishWork_(this);
        return;
    case PxMsgDShowNewFrame:
        DShowNewFrame(reinterpret_cast<TPxDirectShow*>(Message.LParam));
        return;
    case PxMsgDShowEvent: {
        auto* graph = reinterpret_cast<TPxDirectShow*>(Message.LParam);
        // Only this view's own capture object is trusted as a pointer.
        if (graph && io_ && graph == io_->GetCaptureDevice() && graph->IsConnected() && OnDShowEvent)
            OnDShowEvent(this);
        return;
    }
    case WM_PAINT:
        if (TPxDirectShow* video = RenderingVideo()) {
            classlib::TWindowDC dc(GetHandle());
            video->RepaintVideo(GetHandle(), dc.Get());
        }
        TPxView::WndProc(Message);
        return;
    case WM_ERASEBKGND:
        // The back buffer covers the whole view; erasing would flicker.
        Message.Result = 0;
        return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        TPxView::WndProc(Message);
        Invalidate();
        return;
    case WM_HSCROLL:
    case WM_VSCROLL:
        TPxView::WndProc(Message);
        ScrollMessage(Message, Message.Msg == WM_HSCROLL);
        return;
    case WM_LBUTTONDBLCLK:
        WMLButtonDblClk(Message);
        return;
    case WM_PALETTECHANGED:
        if (reinterpret_cast<HWND>(Message.WParam) != GetHandle())
            PaletteChanged(false);
        return;
    case CmWantSpecialKey:
        CMWantSpecialKey(Message);
        return;
    case WM_MOUSEWHEEL: {
        // The class library's wheel events (OnMouseWheel, and through it a
        // navigator's zoom of its main view), then the view's own action.
        auto alive = AliveToken();
        TPxView::WndProc(Message);
        if (!*alive)
            return;
        POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        if (HandleAllocated())
            ::ScreenToClient(GetHandle(), &p);
        MouseWheelAction(GET_WHEEL_DELTA_WPARAM(Message.WParam), p.x, p.y, (GetKeyState(VK_CONTROL) & 0x8000) != 0);
        return;
    }
    case WM_SIZE:
        // A running transition was composed for the old size.
        if (transitions_)
            transitions_->Stop();
        TPxView::WndProc(Message);
        if (!inUpdate_) {
            updateReason_ = 4;
            Update();
        }
        return;
    default:
        TPxView::WndProc(Message);
    }
}


// ---- layers

TPxLayer* TImgView::GetLayer(int Index)
{
    if (Index < 0 || Index >= GetLayersCount())
        throw classlib::EListError(L"List index out of bounds (" + std::to_wstring(Index) + L")");
    return layers_[static_cast<size_t>(Index)].get();
}

void TImgView::SetCurrentLayer(int Index)
{
    if (Index < 0 || Index >= GetLayersCount() || Index == currentLayer_)
        return;
    // The selection is kept in the image space of layer 0: it is stored
    // with the old layer's position and re-based onto the new layer's.
    const bool hadSelection = currentLayer_ >= 0 && currentLayer_ < GetLayersCount() && HasSelection();
    if (currentLayer_ >= 0 && currentLayer_ < GetLayersCount())
        layers_[static_cast<size_t>(currentLayer_)]->Bitmap = currentImage_;
    if (hadSelection)
        PushSelection();
    while (SkipUnselectable && Index > 0 && !layers_[static_cast<size_t>(Index)]->Selectable)
        --Index;
    currentLayer_ = Index;
    TPxLayer* layer = layers_[static_cast<size_t>(Index)].get();
    currentImage_ = layer->Bitmap;
    vclBitmap_ = currentImage_->GetLocation() == pxTBitmap ? currentImage_->GetVclBitmap() : nullptr;
    if (hadSelection)
        PopSelection(true, 2);
    NotifyBitmapChange();
    Update();
}

int TImgView::AddLayer()
{
    auto layer = std::make_unique<TPxLayer>(this, false, currentImage_);
    TPxBitmap* image = layer->Bitmap;
    layers_.push_back(std::move(layer));
    SetCurrentLayer(GetLayersCount() - 1);
    FillImage(image);
    return GetLayersCount() - 1;
}

void TImgView::RemoveLayer(int Index)
{
    if (GetLayersCount() < 2 || Index < 0 || Index >= GetLayersCount())
        return;
    if (currentLayer_ >= 0 && currentLayer_ < GetLayersCount())
        layers_[static_cast<size_t>(currentLayer_)]->Bitmap = currentImage_;
    const int oldCurrent = currentLayer_;
    // A mask belongs to the layer below it and goes first (never the last
    // two layers together: the list is never empty).
    int removed = 1;
    if (Index + 1 < GetLayersCount() && layers_[static_cast<size_t>(Index + 1)]->IsMask && GetLayersCount() > 2) {
        layers_.erase(layers_.begin() + Index + 1);
        removed = 2;
    }
    layers_.erase(layers_.begin() + Index);
    if (oldCurrent >= Index && oldCurrent < Index + removed) {
        // The current layer went: its image pointer is stale.
        currentLayer_ = -1;
        currentImage_ = nullptr;
        SetCurrentLayer(std::min(Index, GetLayersCount() - 1));
    } else if (oldCurrent > Index) {
        // The same layer stays current at its new index.
        currentLayer_ = -1;
        SetCurrentLayer(oldCurrent - removed);
    }
}

void TImgView::ClearLayers()
{
    if (currentLayer_ >= 0 && currentLayer_ < GetLayersCount())
        layers_[static_cast<size_t>(currentLayer_)]->Bitmap = currentImage_;
    while (GetLayersCount() > 1)
        layers_.pop_back();
    currentLayer_ = -1;
    SetCurrentLayer(0);
    TPxLayer* base = layers_[0].get();
    base->SetDefaults();
    base->ShowBox = false;
    base->Locked = true;
    FillImage(base->Bitmap);
}

void TImgView::UpdateLayersExtent()
{
    if (currentLayer_ >= 0 && currentLayer_ < GetLayersCount())
        layers_[static_cast<size_t>(currentLayer_)]->Bitmap = currentImage_;
    layersW_ = layers_[0]->Bitmap->GetWidth();
    layersH_ = layers_[0]->Bitmap->GetHeight();
    if (!LayersAutoExtent || GetLayersCount() < 2)
        return;
    for (auto& layer : layers_) {
        layersW_ = std::max(layersW_, layer->Bitmap->GetWidth());
        layersH_ = std::max(layersH_, layer->Bitmap->GetHeight());
    }
    const double fill = FillValue(GetBackground());
    for (auto& layer : layers_) {
        TPxBitmap* image = layer->Bitmap;
        if (image->GetWidth() != layersW_ || image->GetHeight() != layersH_) {
            if (!image->HasAlphaChannel() && image->GetWidth() > 0 && image->GetHeight() > 0)
                image->GetAlphaChannel();
            ResizeCanvas(*image, layersW_, layersH_, fill, 0, 0, 0);
        }
        if (image->HasAlphaChannel()) {
            TPxBitmap* alpha = image->GetAlphaChannel();
            if (alpha->GetWidth() != layersW_ || alpha->GetHeight() != layersH_)
                ResizeCanvas(*alpha, layersW_, layersH_, 0, 0, 0, 0);
        }
    }
}

void TImgView::MakeCurrent(int Index)
{
    const bool skip = SkipUnselectable;
    SkipUnselectable = false;
    SetCurrentLayer(Index);
    SkipUnselectable = skip;
}

void TImgView::ApplyLayerSizes(int Index)
{
    const int saved = currentLayer_;
    for (int i = 0; i < GetLayersCount(); ++i) {
        if (Index >= 0 && i != Index)
            continue;
        TPxLayer* layer = layers_[static_cast<size_t>(i)].get();
        if (layer->Width == 0 && layer->Height == 0)
            continue;
        MakeCurrent(i);
        GetProc()->Resample(layer->GetWidth(), layer->GetHeight(),
                            layer->UseResampleFilter ? layer->ResampleFilter : ZoomFilter);
        layer->Width = 0;
        layer->Height = 0;
    }
    MakeCurrent(saved);
}

void TImgView::CropLayersToAlpha(int Index)
{
    if (currentLayer_ >= 0 && currentLayer_ < GetLayersCount())
        layers_[static_cast<size_t>(currentLayer_)]->Bitmap = currentImage_;
    for (int i = 0; i < GetLayersCount(); ++i) {
        if (Index >= 0 && i != Index)
            continue;
        auto proc = TImgProc::CreateForBitmap(layers_[static_cast<size_t>(i)]->Bitmap);
        proc->CropToAlphaBounds();
    }
    Update();
}

void TImgView::ApplyLayerTransforms(int Index)
{
    ApplyLayerSizes(Index);
    const int saved = currentLayer_;
    for (int i = 0; i < GetLayersCount(); ++i) {
        if (Index >= 0 && i != Index)
            continue;
        TPxLayer* layer = layers_[static_cast<size_t>(i)].get();
        if (layer->Rotate == 0)
            continue;
        MakeCurrent(i);
        const int w = layer->GetWidth();
        const int h = layer->GetHeight();
        POINT corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        const int posX = layer->PosX;
        const int posY = layer->PosY;
        currentImage_->GetAlphaChannel();
        GetProc()->Rotate(layer->Rotate, true, 2, static_cast<classlib::TColor>(-1));
        PxRotatePoints(corners, 3, static_cast<int>(classlib::Round(w * layer->RotateCenterX)),
                       static_cast<int>(classlib::Round(h * layer->RotateCenterY)), layer->Rotate);
        LONG minX = corners[0].x, minY = corners[0].y;
        for (const POINT& p : corners) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
        }
        layer->PosX = posX + minX;
        layer->PosY = posY + minY;
        layer->Width = 0;
        layer->Height = 0;
        layer->SetRotation(0);
        RECT box;
        PxAlphaBoundingBox(currentImage_, box);
        // Nothing visible: the image is kept as rotated.
        if (box.left <= box.right && box.top <= box.bottom) {
            GetProc()->CropRect(box);
            layer->PosX += box.left;
            layer->PosY += box.top;
        }
    }
    MakeCurrent(saved);
}

bool TImgView::IsPointInLayer(int X, int Y, int Index)
{
    if (Index < 0 || Index >= GetLayersCount())
        return false;
    const TPxLayer& layer = *layers_[static_cast<size_t>(Index)];
    if (!layer.Visible)
        return false;
    if (layer.Rotate != 0)
        return PxPointInPolygon(X, Y, layer.Corners, 3);
    const RECT& r = layer.ScreenRect;
    return X >= r.left && X <= r.right && Y >= r.top && Y <= r.bottom;
}

TPxBitmap* TImgView::GetLayerBitmap(int Index)
{
    if (Index < 0 || Index >= GetLayersCount())
        return nullptr;
    return Index == currentLayer_ ? currentImage_ : layers_[static_cast<size_t>(Index)]->Bitmap;
}

TPxLayerIdentifier TImgView::GetLayerIdentifier(int Index)
{
    TPxLayerIdentifier id;
    static_assert(sizeof(id.Bytes) == sizeof(GUID));
    std::memcpy(id.Bytes, &GetLayer(Index)->Guid, sizeof(GUID));
    return id;
}

void TImgView::LayerSaveToStream(int Index, classlib::TStream* Stream, bool WithBitmap)
{
    if (Index == currentLayer_)
        GetLayer(Index)->Bitmap = currentImage_;
    GetLayer(Index)->SaveToStream(Stream, WithBitmap);
}

void TImgView::LayerLoadFromStream(int Index, classlib::TStream* Stream)
{
    if (Index == currentLayer_)
        GetLayer(Index)->Bitmap = currentImage_;
    GetLayer(Index)->LoadFromStream(Stream);
}

// ---- layers stream

namespace {

// Whether a layers stream may name Coding for its images. Only a leaf
// format reads a layer's image: the raw dumps (-1, -2) and the picture
// formats. Detection by content (0) and the view-data formats (vector
// objects, layers, layers and objects) would let the file choose a
// container again, the stream itself among them.
bool IsLayerImageCoding(int32_t Coding)
{
    return Coding == -1 || Coding == -2 ||
           (Coding > 0 && Coding != ffPXV && Coding != ffLYR && Coding != ffALL);
}

// Whether a layer's image written in Coding can be read back from a layers
// stream: a picture format whose row has a reader that takes a stream (a
// format with a writer only, such as PostScript or PDF, or one read from
// files only, has none).
bool LayerImageReadable(int32_t Coding)
{
    if (Coding == -1 || Coding == -2)
        return true;
    if (!IsLayerImageCoding(Coding))
        return false;
    const TPxFileFormatInfo* row = PxFormatInfoById(Coding);
    if (!row || !row->Reader)
        return false;
    if (!row->IsBuiltIn)
        return true;
    const TPxFormatDescription* d = PxFormatDescription(Coding);
    return d && d->StreamLoad;
}

}  // namespace

void TImgView::LayersSaveToStream(classlib::TStream* Stream, int Coding)
{
    const int savedCurrent = currentLayer_;
    const bool savedSkip = SkipUnselectable;
    SkipUnselectable = false;
    if (Coding == 1)
        Coding = 8;  // TIFF images go out as PNG
    // Visiting the layers re-bases the selection onto each of them (and so
    // cuts it to each one's extent); writing leaves it as it was.
    const bool savedSelection = HasSelection();
    if (savedSelection)
        PushSelection();
    classlib::TOnExit restore([this, savedCurrent, savedSkip, savedSelection] {
        SetCurrentLayer(savedCurrent);
        SkipUnselectable = savedSkip;
        if (savedSelection)
            PopSelection(true, 0);
    });

    // Images in a file format are encoded before the header is written: when
    // the format has no reader to take them back, or its writer gives
    // nothing for any layer, the stream keeps the images as compressed raw
    // dumps instead of a header that promises images it would not hold or
    // that no load could read.
    if (!LayerImageReadable(Coding))
        Coding = -1;
    std::vector<std::unique_ptr<classlib::TMemoryStream>> encoded;
    if (Coding != -1 && Coding != -2) {
        TImgIO* io = GetIO();
        for (int i = 0; i < GetLayersCount(); ++i) {
            SetCurrentLayer(i);
            switch (currentImage_->GetPixelFormat()) {
            case px1g:
                io->FileParams->BitsPerSample = 1;
                io->FileParams->SamplesPerPixel = 1;
                break;
            case px8g:
                io->FileParams->BitsPerSample = 8;
                io->FileParams->SamplesPerPixel = 1;
                io->FileParams->JPEGColorSpace = 1;
                break;
            default:
                io->FileParams->BitsPerSample = 8;
                io->FileParams->SamplesPerPixel = 3;
                io->FileParams->JPEGColorSpace = 2;
                break;
            }
            // The layer alone, by an I/O object of its own with the view's
            // object's parameters: the view's object writes a format that
            // keeps layers (PSD) from the whole view, which would give every
            // layer the whole stack.
            auto image = std::make_unique<classlib::TMemoryStream>();
            TImgIO own(nullptr);
            own.FileParams->Assign(io->FileParams);
            own.ReplaceBitmap(currentImage_);
            own.SaveToStream(image.get(), Coding);
            own.ReplaceBitmap(nullptr);
            if (own.AbortFlag || image->GetSize() <= 0) {
                encoded.clear();
                Coding = -1;
                break;
            }
            encoded.push_back(std::move(image));
        }
    }

    Stream->WriteBuffer(kLayersMagic, sizeof(kLayersMagic));
    Put<int32_t>(Stream, kLayersVersion);
    Put<int32_t>(Stream, Coding);
    Put<int32_t>(Stream, GetLayersCount());
    std::vector<int64_t> offsetFields;
    for (int i = 0; i < GetLayersCount(); ++i) {
        const TPxLayer& l = *layers_[static_cast<size_t>(i)];
        Put<uint8_t>(Stream, l.Visible);
        Put<uint8_t>(Stream, l.ShowBox);
        Put<int32_t>(Stream, l.Transparency);
        Put<int32_t>(Stream, l.PosX);
        Put<int32_t>(Stream, l.PosY);
        Put<uint8_t>(Stream, l.ClipToBase);
        Put<uint8_t>(Stream, l.Locked);
        Put<uint8_t>(Stream, l.Magnify);
        Put<double>(Stream, l.MagnifyRate);
        Put<uint8_t>(Stream, l.MagnifyShape);
        Put<uint8_t>(Stream, l.MagnifySource);
        Put<uint8_t>(Stream, l.BlendMode);
        Put<int32_t>(Stream, l.Width);
        Put<int32_t>(Stream, l.Height);
        Put<uint8_t>(Stream, static_cast<uint8_t>(l.ResampleFilter));
        Put<uint8_t>(Stream, l.UseResampleFilter);
        PutString(Stream, classlib::WideToAnsi(l.Name));
        PutWideString(Stream, l.Description);
        const int32_t userLen = l.UserData ? std::max(l.UserDataLen, 0) : 0;
        Put<int32_t>(Stream, userLen);
        if (userLen > 0)
            Stream->WriteBuffer(l.UserData, userLen);
        Put<uint8_t>(Stream, l.IsMask);
        Put<uint8_t>(Stream, l.Selectable);
        Put<uint8_t>(Stream, l.DimOutside);
        offsetFields.push_back(Stream->GetPosition());
        Stream->Seek(8, classlib::soCurrent);
    }
    for (int i = 0; i < GetLayersCount(); ++i) {
        const int64_t position = Stream->GetPosition();
        Stream->SetPosition(offsetFields[static_cast<size_t>(i)]);
        Put<uint32_t>(Stream, static_cast<uint32_t>(static_cast<uint64_t>(position) & 0xFFFFFFFFu));
        Put<uint32_t>(Stream, static_cast<uint32_t>(static_cast<uint64_t>(position) >> 32));
        Stream->SetPosition(position);
        SetCurrentLayer(i);
        TPxBitmap* image = currentImage_;
        if (Coding == -1 || Coding == -2) {
            classlib::TMemoryStream temp;
            if (Coding == -1) {
                // The dump is made in memory first (its writer seeks), then
                // deflated; the compression stream is finished before the
                // length is taken.
                classlib::TMemoryStream raw;
                SaveRawToStream(*image, nullptr, 0, &raw);
                classlib::TCompressionStream zip(classlib::zcDefault, &temp);
                if (raw.GetSize() > 0)
                    zip.WriteBuffer(raw.GetMemory(), raw.GetSize());
                zip.Finish();
            } else {
                SaveRawToStream(*image, nullptr, 0, &temp);
            }
            Put<int32_t>(Stream, static_cast<int32_t>(temp.GetSize()));
            if (temp.GetSize() > 0)
                Stream->WriteBuffer(temp.GetMemory(), temp.GetSize());
        } else {
            auto& bytes = *encoded[static_cast<size_t>(i)];
            Stream->WriteBuffer(bytes.GetMemory(), bytes.GetSize());
        }
        Stream->Seek(0, classlib::soEnd);
    }
}

namespace {

// The largest raw dump a layer's image may inflate to: the largest image
// and its alpha channel.
constexpr int64_t kMaxLayerDump = 2 * PxMaxImageBytes + 65536;

// The fields of one layer's property block, gated by Version, into L; the
// fields a version lacks keep L's values.
void ReadLayerBlock(classlib::TStream* Stream, int32_t Version, TPxLayer& L)
{
    L.Visible = Get<uint8_t>(Stream) != 0;
    L.ShowBox = Get<uint8_t>(Stream) != 0;
    L.Transparency = Get<int32_t>(Stream);
    L.PosX = Get<int32_t>(Stream);
    L.PosY = Get<int32_t>(Stream);
    L.ClipToBase = Get<uint8_t>(Stream) != 0;
    L.Locked = Get<uint8_t>(Stream) != 0;
    L.Magnify = Get<uint8_t>(Stream) != 0;
    L.MagnifyRate = Get<double>(Stream);
    L.MagnifyShape = Get<uint8_t>(Stream);
    if (Version >= 3)
        L.MagnifySource = Get<uint8_t>(Stream);
    L.BlendMode = Get<uint8_t>(Stream);
    L.Width = Get<int32_t>(Stream);
    L.Height = Get<int32_t>(Stream);
    if (Version >= 3) {
        L.ResampleFilter = static_cast<TResampleFilter>(Get<uint8_t>(Stream));
        L.UseResampleFilter = Get<uint8_t>(Stream) != 0;
        L.Name = classlib::AnsiToWide(GetString(Stream));
        L.Description = GetWideString(Stream);
        const int32_t userLen = GetCount(Stream, 1);
        if (L.UserDataLen > 0)
            delete[] static_cast<uint8_t*>(L.UserData);
        L.UserData = nullptr;
        L.UserDataLen = 0;
        if (userLen > 0) {
            auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(userLen));
            Stream->ReadBuffer(block.get(), userLen);
            L.UserData = block.release();
            L.UserDataLen = userLen;
        }
        L.IsMask = Get<uint8_t>(Stream) != 0;
    }
    if (Version >= 4)
        L.Selectable = Get<uint8_t>(Stream) != 0;
    if (Version >= 6)
        L.DimOutside = Get<uint8_t>(Stream) != 0;
    L.ScreenRect = RECT{0, 0, 0, 0};
}

// The fields a layers stream carries, from From into To, except the user
// data block (which has an owner; see TakeLayerUserData).
void CopyLayerBlock(TPxLayer& To, const TPxLayer& From)
{
    To.Visible = From.Visible;
    To.ShowBox = From.ShowBox;
    To.Transparency = From.Transparency;
    To.PosX = From.PosX;
    To.PosY = From.PosY;
    To.ClipToBase = From.ClipToBase;
    To.Locked = From.Locked;
    To.Magnify = From.Magnify;
    To.MagnifyRate = From.MagnifyRate;
    To.MagnifyShape = From.MagnifyShape;
    To.MagnifySource = From.MagnifySource;
    To.BlendMode = From.BlendMode;
    To.Width = From.Width;
    To.Height = From.Height;
    To.ResampleFilter = From.ResampleFilter;
    To.UseResampleFilter = From.UseResampleFilter;
    To.Name = From.Name;
    To.Description = From.Description;
    To.IsMask = From.IsMask;
    To.Selectable = From.Selectable;
    To.DimOutside = From.DimOutside;
    To.ScreenRect = From.ScreenRect;
}

// To takes From's user data block (its own is freed); From keeps none.
void TakeLayerUserData(TPxLayer& To, TPxLayer& From)
{
    if (To.UserDataLen > 0)
        delete[] static_cast<uint8_t*>(To.UserData);
    To.UserData = From.UserData;
    To.UserDataLen = From.UserDataLen;
    From.UserData = nullptr;
    From.UserDataLen = 0;
}

// One layer's image in a picture format: the source stream (not owned) at
// its own positions, read no further than End. Such an image has no length
// in front of it, and a reader that takes its data to the end of the stream
// (a JPEG 2000 file's code stream, a format sized by what remains) would
// otherwise take the layers after it for its own.
class TLayerImageSpan : public classlib::TStream {
public:
    TLayerImageSpan(classlib::TStream* Source, int64_t End) : source_(Source), end_(End) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t left = end_ - source_->GetPosition();
        if (Count <= 0 || left <= 0)
            return 0;
        return source_->Read(Buffer, std::min(Count, left));
    }
    int64_t Write(const void*, int64_t) override { throw classlib::EWriteError(L"Stream write error"); }
    int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override
    {
        if (Origin == classlib::soEnd)
            return source_->Seek(end_ + Offset, classlib::soBeginning);
        return source_->Seek(Offset, Origin);
    }
    int64_t GetSize() override { return end_; }

private:
    classlib::TStream* source_;
    const int64_t end_;
};

// A layer image stored as a raw dump (-1 deflated, -2 plain) at the
// stream's position.
void ReadLayerDump(classlib::TStream* Stream, int32_t Coding, TPxBitmap& Image)
{
    const int32_t length = GetCount(Stream, 1);
    classlib::TMemoryStream temp;
    if (length > 0)
        temp.CopyFrom(Stream, length);
    temp.SetPosition(0);
    bool ok = false;
    if (Coding == -1) {
        // Inflated into memory first: the dump reader checks its counts
        // against the bytes left.
        classlib::TMemoryStream raw;
        try {
            classlib::TDecompressionStream unzip(&temp);
            std::vector<uint8_t> chunk(65536);
            for (;;) {
                const int64_t got = unzip.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
                if (got <= 0)
                    break;
                if (raw.GetSize() + got > kMaxLayerDump)
                    throw EPxReadFailure(TPxReadFailure::TooLarge);
                raw.WriteBuffer(chunk.data(), got);
            }
        } catch (const classlib::EZDecompressionError&) {
            throw EPxReadFailure(TPxReadFailure::Corrupt);
        }
        raw.SetPosition(0);
        ok = LoadRawFromStream(Image, nullptr, 0, &raw);
    } else {
        ok = LoadRawFromStream(Image, nullptr, 0, &temp);
    }
    if (!ok || Image.GetWidth() <= 0 || Image.GetHeight() <= 0)
        throw EPxReadFailure(TPxReadFailure::Corrupt);
}

}  // namespace

void TImgView::ReadLayerImage(classlib::TStream* Stream, int32_t Coding, bool IsMask, TPxBitmap& Image)
{
    if (Coding == -1 || Coding == -2) {
        ReadLayerDump(Stream, Coding, Image);
        return;
    }
    // A picture format, read by an I/O object of its own with the view's
    // settings for reading, into the image the layer will take: the view's
    // object and its image are left alone until every layer is read.
    TImgIO* viewIO = GetIO();
    TImgIO io(nullptr);
    io.ReplaceBitmap(&Image);
    io.StreamHeaders = viewIO->StreamHeaders;
    io.AutoAdjustDPI = viewIO->AutoAdjustDPI;
    io.FilteredAdjustDPI = viewIO->FilteredAdjustDPI;
    io.SetStopRequest(viewIO->GetStopRequest());
    io.SetNativePixelFormat(IsMask || viewIO->GetNativePixelFormat());
    io.LoadFromStreamFormat(Stream, Coding);
    io.ReplaceBitmap(nullptr);
    if (io.AbortFlag)
        throw EPxReadFailure(io.GetLastFailure());
    if (Image.GetWidth() <= 0 || Image.GetHeight() <= 0)
        throw EPxReadFailure(TPxReadFailure::NoImage);
}

bool TImgView::LayersLoadFromStream(classlib::TStream* Stream)
{
    char magic[13];
    Stream->ReadBuffer(magic, sizeof(magic));
    if (std::memcmp(magic, kLayersMagic, sizeof(magic)) != 0)
        return false;
    const int32_t version = Get<int32_t>(Stream);
    const int32_t coding = Get<int32_t>(Stream);
    const int32_t count = Get<int32_t>(Stream);
    bool result = false;
    if (version > 0) {
        // Every property block takes at least 37 bytes: a count that cannot
        // fit is refused before any layer is touched.
        constexpr int64_t kMinBlock = 37;
        if (count < 0 || static_cast<int64_t>(count) * kMinBlock > Stream->GetSize() - Stream->GetPosition())
            throw classlib::EReadError(L"Stream read error");
        if (!IsLayerImageCoding(coding))
            throw EPxReadFailure(TPxReadFailure::BadHeader);
        // Staged: every block, then every image, is read before any layer
        // changes, so that a damaged stream raises with the layers as they
        // were. Fields a version lacks keep layer 0's values, or a new
        // layer's defaults.
        std::vector<std::unique_ptr<TPxLayer>> blocks;
        std::vector<int64_t> offsets;
        for (int i = 0; i < count; ++i) {
            auto block = std::make_unique<TPxLayer>(this, true, nullptr);
            if (i == 0)
                CopyLayerBlock(*block, *layers_[0]);
            ReadLayerBlock(Stream, version, *block);
            const uint32_t low = Get<uint32_t>(Stream);
            const uint32_t high = Get<uint32_t>(Stream);
            offsets.push_back(static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low));
            blocks.push_back(std::move(block));
        }
        // The images follow the blocks; an offset into the header or the
        // blocks, or past the end, is refused.
        const int64_t blocksEnd = Stream->GetPosition();
        for (const int64_t offset : offsets) {
            if (offset < 0 || offset >= Stream->GetSize())
                throw EPxReadFailure(TPxReadFailure::Truncated);
            if (offset < blocksEnd)
                throw EPxReadFailure(TPxReadFailure::BadHeader);
        }
        // An image in a picture format ends where the next image begins (or
        // with the stream).
        std::vector<int64_t> starts = offsets;
        std::sort(starts.begin(), starts.end());
        const int64_t size = Stream->GetSize();
        std::vector<std::unique_ptr<TPxBitmap>> images;
        for (int i = 0; i < count; ++i) {
            const int64_t offset = offsets[static_cast<size_t>(i)];
            const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
            TLayerImageSpan span(Stream, next == starts.end() ? size : *next);
            Stream->SetPosition(offset);
            auto image = std::make_unique<TPxBitmap>();
            ReadLayerImage(&span, coding, blocks[static_cast<size_t>(i)]->IsMask, *image);
            images.push_back(std::move(image));
        }
        Stream->SetPosition(blocksEnd);
        for (int i = GetLayersCount() - 1; i > 0; --i)
            RemoveLayer(i);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                AddLayer();
            const bool skip = SkipUnselectable;
            SkipUnselectable = false;
            SetCurrentLayer(i);
            SkipUnselectable = skip;
            TPxLayer& layer = *layers_[static_cast<size_t>(i)];
            CopyLayerBlock(layer, *blocks[static_cast<size_t>(i)]);
            if (version >= 3)
                TakeLayerUserData(layer, *blocks[static_cast<size_t>(i)]);
            currentImage_->Assign(images[static_cast<size_t>(i)].get());
            images[static_cast<size_t>(i)].reset();
        }
        result = true;
    }
    if (io_) {
        TPxBitmap* base = GetLayerBitmap(0);
        io_->FileParams->Width = base->GetWidth();
        io_->FileParams->Height = base->GetHeight();
        io_->FileParams->OriginalWidth = base->GetWidth();
        io_->FileParams->OriginalHeight = base->GetHeight();
    }
    Update();
    return result;
}

bool TImgView::LayersLoadFromFile(const std::wstring& FileName)
{
    classlib::TFileStream file(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
    return LayersLoadFromStream(&file);
}

int TImgView::LoadViewDataFromFile(const std::wstring& FileName, int32_t FileType)
{
    if (FileType != 26)
        return -1;
    return LayersLoadFromFile(FileName) ? 1 : 0;
}

int TImgView::LoadViewDataFromStream(classlib::TStream* Stream, int32_t FileType)
{
    if (FileType != 26)
        return -1;
    return LayersLoadFromStream(Stream) ? 1 : 0;
}

bool PxIsLayersStream(classlib::TStream* Stream)
{
    const int64_t position = Stream->GetPosition();
    uint8_t header[25] = {};
    const int64_t got = Stream->Read(header, sizeof(header));
    Stream->SetPosition(position);
    if (got < static_cast<int64_t>(sizeof(header)) || std::memcmp(header, kLayersMagic, sizeof(kLayersMagic)) != 0)
        return false;
    int32_t version = 0;
    std::memcpy(&version, header + 13, sizeof(version));
    return version > 0;
}

}  // namespace imaging
