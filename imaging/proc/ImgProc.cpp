/*
 * Runs image operations and keeps their undo and redo history over one image that is either owned,
 * borrowed from a view or a caller, or an owned wrapper around a TBitmap; ownsBitmap_ decides
 * whether it is deleted, and wrappedVcl_ names the TBitmap being wrapped. An operation calls
 * BeginProcessing, which converts the format, saves an undo entry and hands out either the image
 * or a copy of the selection's box; EndProcessing then merges that copy back through the mask and
 * tells the view or TBitmap of the change. Undo and redo lists hold parallel vectors of entries
 * and kinds, plus caption lists, trimmed from the oldest end at undoLimit_.
 */
#include "imaging/proc/ImgProc.h"

#include <algorithm>
#include <utility>

#include "classlib/Bitmap.h"
#include "classlib/Graphics.h"
#include "classlib/StringList.h"
#include "classlib/Streams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/PxFillCrop.h"

namespace imaging {

namespace {

// The processing unit registers its start-up here, in the unit that every
// user of the processing object links.
const TPxStartupRegistration kProcUnitRegistration(psProcUnit, PxProcUnitStartup, PxProcUnitShutdown);

// Conversions tried, in order, when an operation does not accept the
// image's format; one row per current format, pxNoPixels = no entry.
constexpr TPxPixelFormat kPreference[PxPixelFormatCount][7] = {
    {pxNoPixels, pxNoPixels, pxNoPixels, pxNoPixels, pxNoPixels, pxNoPixels, pxNoPixels},
    {px8g, px16g, px32f, px24RGB, pxNoPixels, pxNoPixels, pxNoPixels},
    {px24RGB, pxCMYK, pxRGB48, pxCIELab, pxNoPixels, pxNoPixels, pxNoPixels},
    {px16g, px32f, px24RGB, pxCMYK, pxRGB48, pxNoPixels, pxNoPixels},
    {px32f, px8g, pxRGB48, px24RGB, pxCMYK, pxNoPixels, pxNoPixels},
    {pxCMYK, pxCIELab, pxRGB48, px8p, px16g, px8g, pxNoPixels},
    {px16g, px8g, px24RGB, pxRGB48, pxCIELab, pxNoPixels, pxNoPixels},
    {px24RGB, pxRGB48, pxCIELab, px8g, pxNoPixels, pxNoPixels, pxNoPixels},
    {px24RGB, pxCMYK, pxCIELab, px16g, pxNoPixels, pxNoPixels, pxNoPixels},
    {px24RGB, pxCMYK, pxRGB48, px8g, pxNoPixels, pxNoPixels, pxNoPixels},
    {px24RGB, pxCMYK, pxRGB48, px8g, pxNoPixels, pxNoPixels, pxNoPixels},
};

// Bit f of the set stands for format f: format 3 is in the set when (Set >> 3) & 1 is 1.
bool InSet(TPxPixelFormatSet Set, TPxPixelFormat Format) { return (Set >> Format) & 1u; }

// Layer records begin with their int32 length and the 16-byte identifier.
constexpr int64_t kLayerRecordHeader = 4 + 16;

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TImgProc::TImgProc(classlib::TComponent* Owner) : classlib::TComponent(Owner), AutoUndo(Owner != nullptr)
{
    // AutoUndo above is true only when an owner is given, so an object made by CreateForBitmap
    // starts with undo saving off.
    previewFont_ = std::make_unique<classlib::TFont>();
    undoCaptions_ = std::make_unique<classlib::TStringList>();
    redoCaptions_ = std::make_unique<classlib::TStringList>();
    // Starts with an own empty image, deleted later by FreeOwnBitmap.
    bitmap_ = new TPxBitmap();
    ownsBitmap_ = true;
}

std::unique_ptr<TImgProc> TImgProc::CreateForBitmap(TPxBitmap* Bitmap)
{
    // The caller's bitmap is borrowed and never deleted here, so it has to outlive the returned
    // object.
    auto proc = std::make_unique<TImgProc>(nullptr);
    proc->AttachBitmap(Bitmap);
    return proc;
}

TImgProc::~TImgProc()
{
    // A view that owns this object and is being destroyed can no longer be
    // called; its registrations go with it.
    if (attachedComponent_ && (attachedComponent_->GetComponentState() & classlib::csDestroying))
        ForgetView();
    else
        DetachView();
    // The view and TImage links go first so no callback reaches a half-destroyed object; the undo
    // and redo entries are freed before the image.
    ReleaseTImage(true);
    ClearAllUndo();
    ClearAllRedo();
    // Only forgotten; the TBitmap it names belongs to someone else.
    wrappedVcl_ = nullptr;
    FreeOwnBitmap();
}

void TImgProc::FreeOwnBitmap()
{
    // A borrowed bitmap is only forgotten. Either way bitmap_ ends null and unowned, so each
    // caller sets a new one straight after.
    if (ownsBitmap_)
        delete bitmap_;
    bitmap_ = nullptr;
    ownsBitmap_ = false;
}

void TImgProc::UseOwnBitmap()
{
    // Replaces whatever bitmap_ was with a fresh empty own bitmap.
    FreeOwnBitmap();
    bitmap_ = new TPxBitmap();
    ownsBitmap_ = true;
}

// ---------------------------------------------------------------------------
// Attaching

void TImgProc::DetachView()
{
    // Unregisters the change event and the free notification before ForgetView drops the pointers;
    // ForgetView alone is used when the view is already going and cannot be called.
    if (!attachedImg_)
        return;
    attachedImg_->RemoveBitmapChangeEvent(registration_);
    if (attachedComponent_)
        RemoveFreeNotification(attachedComponent_);
    ForgetView();
}

void TImgProc::ForgetView()
{
    if (!attachedImg_)
        return;
    // Whatever was borrowed from the view goes with it: the object falls back
    // to an own empty image rather than keep a pointer into the view.
    const bool borrowed = !ownsBitmap_ || wrappedVcl_ != nullptr;
    attachedImg_ = nullptr;
    attachedComponent_ = nullptr;
    // -1 marks that no change-event registration is held.
    registration_ = -1;
    if (borrowed) {
        wrappedVcl_ = nullptr;
        UseOwnBitmap();
    }
}

void TImgProc::TakeViewImage()
{
    // Needs attachedImg_ set. The view's TPxBitmap is preferred and borrowed directly; only
    // without one is its TBitmap wrapped.
    TPxBitmap* px = attachedImg_->GetPxBitmap();
    if (px) {
        FreeOwnBitmap();
        bitmap_ = px;
        ownsBitmap_ = false;
        wrappedVcl_ = nullptr;
        return;
    }
    // Only a TBitmap: an own wrapper, never the view's previous image.
    classlib::TBitmap* vcl = attachedImg_->GetBitmap();
    if (!ownsBitmap_ || !bitmap_)
        UseOwnBitmap();
    wrappedVcl_ = vcl;
    bitmap_->AttachVclBitmap(vcl, true);
}

void TImgProc::SetAttachedImg(TPxProcView* Value)
{
    // Every earlier link is dropped first; a null view leaves an own empty image.
    DetachView();
    ReleaseTImage(true);
    if (!Value) {
        wrappedVcl_ = nullptr;
        UseOwnBitmap();
        return;
    }
    attachedImg_ = Value;
    TakeViewImage();
    attachedComponent_ = Value->GetViewComponent();
    // Lets Notification forget the view when its component is destroyed before this object.
    if (attachedComponent_)
        FreeNotification(attachedComponent_);
    // Kept for DetachView's RemoveBitmapChangeEvent.
    registration_ =
        Value->RegisterBitmapChangeEvent(TPxProcBitmapChangeEvent(this, &TImgProc::ViewBitmapChanged), this);
}

void TImgProc::ViewBitmapChanged(classlib::TObject*, bool Destroying)
{
    // Called by the view whenever its bitmap changes; the image is fetched again, since the view
    // may have swapped it.
    if (!attachedImg_)
        return;
    if (Destroying) {
        // The view removes its registrations itself.
        if (attachedComponent_)
            RemoveFreeNotification(attachedComponent_);
        ForgetView();
        return;
    }
    TakeViewImage();
}

void TImgProc::AttachBitmap(TPxBitmap* Bitmap)
{
    // A null bitmap is ignored while a view or TImage is attached, so those links survive;
    // otherwise the caller's bitmap, even null, becomes the borrowed image.
    if (!Bitmap && (attachedImg_ || attachedTImage_))
        return;
    DetachView();
    ReleaseTImage(true);
    ReplaceBitmap(Bitmap);
}

void TImgProc::ReplaceBitmap(TPxBitmap* Bitmap)
{
    // The new bitmap is borrowed: this object never deletes it.
    wrappedVcl_ = nullptr;
    FreeOwnBitmap();
    bitmap_ = Bitmap;
    ownsBitmap_ = false;
}

void TImgProc::AttachVclBitmap(classlib::TBitmap* Bitmap)
{
    // Same null rule as AttachBitmap.
    if (!Bitmap && (attachedImg_ || attachedTImage_))
        return;
    DetachView();
    ReleaseTImage(true);
    // The wrapper is always an own image: a borrowed one is never turned
    // into a wrapper of someone else's TBitmap.
    if (!ownsBitmap_ || !bitmap_)
        UseOwnBitmap();
    wrappedVcl_ = Bitmap;
    bitmap_->AttachVclBitmap(Bitmap, true);
}

void TImgProc::Notification(classlib::TComponent* Component, classlib::TOperation Operation)
{
    classlib::TComponent::Notification(Component, Operation);
    // Only removals matter; insertions and null components are ignored.
    if (Operation != classlib::opRemove || !Component)
        return;
    // Forgets the view without calling it, as it is being destroyed.
    if (Component == attachedComponent_)
        ForgetView();
    // The TImage is going, and its picture's TBitmap with it: forget both
    // without touching either.
    if (attachedTImageComponent_ && Component == attachedTImageComponent_)
        ReleaseTImage(false);
}

void TImgProc::ReleaseTImage(bool Unlink)
{
    // Unlink false is used while the TImage is already being destroyed: its free notification is
    // then not removed.
    if (!attachedTImage_)
        return;
    if (Unlink && attachedTImageComponent_)
        RemoveFreeNotification(attachedTImageComponent_);
    attachedTImage_ = nullptr;
    attachedTImageComponent_ = nullptr;
    wrappedVcl_ = nullptr;
    // The wrapper held the picture's pixels; it is left empty.
    if (bitmap_ && ownsBitmap_)
        bitmap_->FreeImage(true);
}

void TImgProc::RewrapVcl()
{
    // Runs before each operation so the own wrapper sees the current TBitmap, since the TImage's
    // picture may have replaced or dropped its bitmap since the last call.
    if (attachedTImage_) {
        classlib::TBitmap* current = TImagePictureBitmap(false);
        if (current != wrappedVcl_ && bitmap_ && ownsBitmap_ && !current)
            bitmap_->FreeImage(true);  // never keep wrapping a bitmap the picture dropped
        wrappedVcl_ = current;
    }
    if (wrappedVcl_ && bitmap_)
        bitmap_->AttachVclBitmap(wrappedVcl_, false);
}

// ---------------------------------------------------------------------------
// Properties

classlib::TColor TImgProc::GetBackground() const
{
    // An attached view's background wins over the stored one, and setting it writes to the view
    // instead.
    return attachedImg_ ? attachedImg_->GetBackground() : background_;
}

void TImgProc::SetBackground(classlib::TColor Value)
{
    if (attachedImg_)
        attachedImg_->SetBackground(Value);
    else
        background_ = Value;
}

void TImgProc::SetPreviewFont(classlib::TFont* Value)
{
    // Copies the font's attributes; null leaves the preview font as it was.
    if (Value)
        previewFont_->Assign(Value);
}

// ---------------------------------------------------------------------------
// The operation frame

bool TImgProc::PrepareBitmap(TPxPixelFormatSet Allowed)
{
    // False when there is no image or no allowed format can be reached; otherwise the image is
    // converted in place if needed.
    if (!bitmap_)
        return false;
    RewrapVcl();
    return CheckPixelFormat(Allowed);
}

TPxPixelFormat TImgProc::ConvertedFormat(TPxPixelFormatSet Allowed) const
{
    if (!bitmap_)
        return pxNoPixels;
    const TPxPixelFormat current = bitmap_->GetPixelFormat();
    // Allowed 0 means any format.
    if (Allowed == 0 || InSet(Allowed, current))
        return current;
    if (!AutoConvertFormat)
        return pxNoPixels;
    // With current format f and Allowed holding several formats, row f is searched left to right
    // and the first allowed entry wins.
    for (TPxPixelFormat candidate : kPreference[current])
        if (InSet(Allowed, candidate))
            return candidate;
    // Fallback when the row names none of them: the allowed format with the highest enum value.
    for (int f = PxPixelFormatCount - 1; f >= 0; --f)
        if (InSet(Allowed, static_cast<TPxPixelFormat>(f)))
            return static_cast<TPxPixelFormat>(f);
    return pxNoPixels;
}

bool TImgProc::CheckPixelFormat(TPxPixelFormatSet Allowed)
{
    const TPxPixelFormat target = ConvertedFormat(Allowed);
    if (target == pxNoPixels)
        return false;
    // Converts only when the target differs from the current format.
    if (target != bitmap_->GetPixelFormat())
        bitmap_->SetPixelFormat(target);
    return true;
}

// Defaults to the whole image as a rectangle with X2 and Y2 exclusive, and returns false unless an
// image view with a selection is attached.
bool TImgProc::GetWorkArea(int& X1, int& Y1, int& X2, int& Y2, const POINT*& PolygonPoints, int& PolygonCount,
                           TPxMask*& Mask)
{
    RewrapVcl();
    X1 = 0;
    Y1 = 0;
    X2 = bitmap_ ? bitmap_->GetWidth() : 0;
    Y2 = bitmap_ ? bitmap_->GetHeight() : 0;
    Mask = nullptr;
    PolygonPoints = nullptr;
    PolygonCount = 0;
    if (!attachedImg_ || !attachedImg_->IsImageView())
        return false;
    // Handed out even without a selection: the view clears it on deselect.
    Mask = attachedImg_->GetSelectionMask();
    if (!attachedImg_->HasSelection())
        return false;
    if (Mask && !Mask->IsEmpty()) {
        // The mask's inclusive box becomes exclusive: a box from column 10 to 19 gives X1 10 and
        // X2 20.
        X1 = Mask->X1;
        Y1 = Mask->Y1;
        X2 = Mask->X2 + 1;
        Y2 = Mask->Y2 + 1;
    }
    int count = 0;
    PolygonPoints = attachedImg_->GetSelectionPolygon(count);
    // The count is reported only when the view hands back a polygon.
    PolygonCount = PolygonPoints ? count : 0;
    return true;
}

bool TImgProc::BeginProcessing(TPxPixelFormatSet Allowed, int& X1, int& Y1, int& X2, int& Y2,
                               const std::wstring& Caption, TPxBitmap*& WorkBitmap, TPxMask*& Mask)
{
    // On true, the caller must pass WorkBitmap and Mask to EndProcessing: WorkBitmap is either the
    // image itself or a new copy of the selection's box, which EndProcessing deletes after
    // merging.
    WorkBitmap = nullptr;
    Mask = nullptr;
    if (!bitmap_)
        return false;
    // A format the operation refuses outright leaves no undo entry either.
    RewrapVcl();
    if (Allowed != 0 && !InSet(Allowed, bitmap_->GetPixelFormat()) && !AutoConvertFormat)
        return false;
    // The selection's copy is had first: when it cannot be allocated nothing
    // happens, and the undo list keeps every entry it had (a new entry would
    // push out the oldest one for an operation that never ran).
    const POINT* points = nullptr;
    int count = 0;
    // First call only learns the box size for the trial allocation below.
    GetWorkArea(X1, Y1, X2, Y2, points, count, Mask);
    std::unique_ptr<TPxBitmap> copy;
    if (Mask && !Mask->IsEmpty()) {
        copy = std::make_unique<TPxBitmap>();
        // Allocated in the format the image will have after conversion, so the copy normally fits
        // as it is.
        if (!copy->Allocate(Mask->X2 - Mask->X1 + 1, Mask->Y2 - Mask->Y1 + 1, ConvertedFormat(Allowed))) {
            Mask = nullptr;
            return false;
        }
    }
    // Before any conversion, so that an undo brings the old format back.
    if (AutoUndo)
        SaveUndoCaptioned(Caption, pxuImage);
    if (!PrepareBitmap(Allowed))
        return false;
    // Read again because the conversion may have changed the image and its selection.
    GetWorkArea(X1, Y1, X2, Y2, points, count, Mask);
    if (!Mask || Mask->IsEmpty()) {
        WorkBitmap = bitmap_;
        return true;
    }
    const int w = Mask->X2 - Mask->X1 + 1;
    const int h = Mask->Y2 - Mask->Y1 + 1;
    // The trial copy is kept only when size and format still match; otherwise a new one is
    // allocated, and a failure there returns false with the undo entry already saved.
    if (!copy || copy->GetWidth() != w || copy->GetHeight() != h ||
        copy->GetPixelFormat() != bitmap_->GetPixelFormat()) {
        copy = std::make_unique<TPxBitmap>();
        if (!copy->Allocate(w, h, bitmap_->GetPixelFormat()))
            return false;
    }
    bitmap_->CopyPaletteTo(copy.get());
    // Palette first, then the box's pixels to the copy's origin.
    CopyRectTo(*bitmap_, copy.get(), Mask->X1, Mask->Y1, 0, 0, w, h);
    // The work area is rebased to the copy: from 0, 0 to its width and height.
    X1 = 0;
    Y1 = 0;
    X2 = w;
    Y2 = h;
    // Ownership passes to the caller until EndProcessing.
    WorkBitmap = copy.release();
    return true;
}

void TImgProc::EndProcessing(TPxBitmap* WorkBitmap, TPxMask* Mask)
{
    // A WorkBitmap equal to the image needs no merge, only the refresh.
    if (WorkBitmap && WorkBitmap != bitmap_) {
        std::unique_ptr<TPxBitmap> copy(WorkBitmap);
        if (Mask && bitmap_) {
            // Source read relative to the box (it is the box-sized copy), destination at image
            // coordinates. Without a mask or an image the copy is only deleted.
            Mask->CopyMaskedPixels(bitmap_, copy.get(), false, true, false);
            // The alpha channel is merged the same way only when the copy's alpha is not marked
            // fully opaque; the image's alpha then loses its FullAlpha flag.
            if (copy->HasAlphaChannel() && !copy->GetAlphaChannel()->FullAlpha) {
                TPxBitmap* alpha = bitmap_->GetAlphaChannel();
                Mask->CopyMaskedPixels(alpha, copy->GetAlphaChannel(), false, true, false);
                alpha->FullAlpha = false;
            }
        }
    }
    RefreshAttached();
}

void TImgProc::RefreshAttached()
{
    // A wrapped TBitmap loses the alpha channel before anyone is told of the change.
    if (wrappedVcl_ && bitmap_)
        bitmap_->RemoveAlphaChannel(false, 0);
    if (attachedImg_) {
        attachedImg_->Update();
        attachedImg_->DoImageChange();
    } else if (wrappedVcl_) {
        wrappedVcl_->SetModified(true);
    }
}

void TImgProc::DoFinishWork()
{
    // Reports 100 percent before the finish event.
    if (OnProgress)
        OnProgress(this, 100);
    if (OnFinishWork)
        OnFinishWork(this);
}

// ---------------------------------------------------------------------------
// Undo and redo

std::unique_ptr<classlib::TObject> TImgProc::BuildEntry(TPxUndoSource Source, bool& Prepared)
{
    // Prepared turns false only when pxuImage cannot prepare the image; a null return with
    // Prepared true means this kind gives no entry here, such as an image below 2 x 2 or a view of
    // the wrong type.
    Prepared = true;
    TPxProcView* view = attachedImg_;
    const bool imageView = view && view->IsImageView();
    switch (Source) {
    case pxuImage: {
        if (!PrepareBitmap(PxAnyFormat)) {
            Prepared = false;
            return nullptr;
        }
        if (bitmap_->GetWidth() < 2 || bitmap_->GetHeight() < 2)
            return nullptr;
        // Threshold 0: the copy goes to a temporary file, not to memory.
        auto entry = std::make_unique<TPxBitmap>();
        entry->FileThreshold = 0;
        entry->SetLocation(undoLocation_);
        entry->Assign(bitmap_);
        // -1 without an image view, so Restore writes the entry back to bitmap_.
        entry->UndoLayerIndex = imageView ? view->GetLayersCurrent() : -1;
        return entry;
    }
    case pxuSelection: {
        if (!imageView)
            return nullptr;
        auto stream = std::make_unique<classlib::TMemoryStream>();
        view->SaveSelectionToStream(stream.get());
        return stream;
    }
    case pxuObject: {
        // A drawing the stream refuses as too large gets no step: the edit
        // goes on without one, as the view's own steps do.
        if (!view || !view->IsVectView() || !view->ObjectsFitStream())
            return nullptr;
        auto stream = std::make_unique<classlib::TMemoryStream>();
        view->SaveToStreamPxV(stream.get());
        return stream;
    }
    case pxuLayer:
    case pxuFullLayer: {
        if (!imageView)
            return nullptr;
        auto stream = std::make_unique<classlib::TMemoryStream>();
        const int current = view->GetLayersCurrent();
        const int count = view->GetLayersCount();
        // The third argument is true only for the current layer under pxuFullLayer.
        for (int i = 0; i < count; ++i)
            view->LayerSaveToStream(i, stream.get(), Source == pxuFullLayer && i == current);
        return stream;
    }
    case pxuObjectsAndLayers: {
        if (!imageView || (view->IsVectView() && !view->ObjectsFitStream()))
            return nullptr;
        auto stream = std::make_unique<classlib::TMemoryStream>();
        if (view->IsVectView())
            view->SaveToStreamAll(stream.get(), -1);
        else
            view->LayersSaveToStream(stream.get(), -2);
        return stream;
    }
    default:
        return nullptr;
    }
}

void TImgProc::RemoveAt(TUndoList& List, classlib::TStringList& Captions, size_t Position)
{
    // Entries and Kinds stay parallel; Captions may be shorter, hence the guarded delete. Position
    // 0 is the oldest entry.
    List.Entries.erase(List.Entries.begin() + static_cast<std::ptrdiff_t>(Position));
    List.Kinds.erase(List.Kinds.begin() + static_cast<std::ptrdiff_t>(Position));
    if (static_cast<int>(Position) < Captions.GetCount())
        Captions.Delete(static_cast<int>(Position));
}

bool TImgProc::AppendEntry(TUndoList& List, classlib::TStringList& Captions, TPxUndoSource Source, bool& Prepared)
{
    // Built before anything is removed: a failing entry (disk full) leaves
    // the list as it was.
    std::unique_ptr<classlib::TObject> entry = BuildEntry(Source, Prepared);
    if (!entry)
        return false;
    AppendBuilt(List, Captions, Source, std::move(entry));
    return true;
}

void TImgProc::AppendBuilt(TUndoList& List, classlib::TStringList& Captions, TPxUndoSource Source,
                           std::unique_ptr<classlib::TObject> Entry)
{
    // Trims from the oldest end until one slot is free below the limit: with limit 3 and 3
    // entries, one goes.
    while (!List.Entries.empty() && static_cast<int>(List.size()) >= undoLimit_) {
        // While UndoAt saves a redo step, each redo entry pushed out is moved aside rather than
        // destroyed, so TakeBackRedo can put it back.
        if (&List == &redo_ && redoPushedOut_) {
            redoPushedOut_->List.Entries.push_back(std::move(List.Entries.front()));
            redoPushedOut_->List.Kinds.push_back(List.Kinds.front());
            redoPushedOut_->Captions.push_back(Captions.GetCount() > 0 ? Captions.GetStrings(0) : std::wstring());
        }
        RemoveAt(List, Captions, 0);
    }
    List.Entries.push_back(std::move(Entry));
    List.Kinds.push_back(Source);
    // Empty caption; SaveUndoCaptioned fills it in afterwards.
    Captions.Add(L"");
}

void TImgProc::SaveUndo(TPxUndoSource Source)
{
    // Tells SaveUndoCaptioned whether the newest caption belongs to this save.
    lastSaveAppended_ = false;
    // A limit of 0 (or below) switches undo off.
    if (undoLimit_ <= 0)
        return;
    bool prepared = true;
    lastSaveAppended_ = AppendEntry(undo_, *undoCaptions_, Source, prepared);
    // OnSaveUndo fires whenever the image was prepared, even when no entry was appended.
    if (!prepared)
        return;
    if (OnSaveUndo)
        OnSaveUndo(this, Source);
}

void TImgProc::AddUndoEntry(TPxUndoSource Source, std::unique_ptr<classlib::TObject> Entry)
{
    lastSaveAppended_ = false;
    // For entries built by the caller; nothing is added with undo off or a null entry.
    if (undoLimit_ <= 0 || !Entry)
        return;
    AppendBuilt(undo_, *undoCaptions_, Source, std::move(Entry));
    lastSaveAppended_ = true;
    if (OnSaveUndo)
        OnSaveUndo(this, Source);
}

void TImgProc::SaveUndoCaptioned(const std::wstring& Caption, TPxUndoSource Source)
{
    if (!PrepareBitmap(PxAnyFormat))
        return;
    // Checked here too: BuildEntry gives no entry for such an image, but SaveUndo would still fire
    // OnSaveUndo.
    if (bitmap_->GetWidth() < 2 || bitmap_->GetHeight() < 2)
        return;
    SaveUndo(Source);
    // The caption goes only on the entry this call appended.
    if (lastSaveAppended_ && undoCaptions_->GetCount() > 0)
        undoCaptions_->SetStrings(undoCaptions_->GetCount() - 1, Caption);
}

void TImgProc::SaveRedo(TPxUndoSource Source)
{
    if (undoLimit_ <= 0)
        return;
    bool prepared = true;
    // Unlike SaveUndo, no event fires.
    AppendEntry(redo_, *redoCaptions_, Source, prepared);
}

void TImgProc::RestoreLayers(classlib::TStream* Stream)
{
    // Needs an attached view; Restore calls this only for an image view.
    TPxProcView* view = attachedImg_;
    const int64_t size = Stream->GetSize();
    int64_t position = 0;
    // Records begin with their int32 length, header included: with size 100 and a record of length
    // 90 at 0, the next starts at 90, where fewer than 20 bytes remain and the walk ends.
    while (position < size) {
        const int64_t start = position;
        if (size - start < kLayerRecordHeader)
            break;
        Stream->SetPosition(start);
        int32_t length = 0;
        TPxLayerIdentifier id;
        Stream->ReadBuffer(&length, sizeof(length));
        Stream->ReadBuffer(id.Bytes, sizeof(id.Bytes));
        // A record that does not fit the stream ends the walk.
        if (length < kLayerRecordHeader || length > size - start)
            break;
        // A record whose identifier matches no current layer is skipped.
        const int count = view->GetLayersCount();
        for (int i = 0; i < count; ++i) {
            if (view->GetLayerIdentifier(i) == id) {
                // Rewound so the view reads the whole record, header included.
                Stream->SetPosition(start);
                view->LayerLoadFromStream(i, Stream);
                break;
            }
        }
        position = start + length;
    }
    view->Update();
}

bool TImgProc::Restore(classlib::TObject* Entry, TPxUndoSource Kind)
{
    TPxProcView* view = attachedImg_;
    const bool imageView = view && view->IsImageView();
    // Entries are cast by Kind, so Kind must be the one stored with the entry.
    if (Kind == pxuImage) {
        auto* image = static_cast<TPxBitmap*>(Entry);
        TPxBitmap* target = bitmap_;
        if (imageView && image->UndoLayerIndex >= 0 && view->GetLayersCount() > 0) {
            // Clamped to the current layers: index 5 with 3 layers restores into layer 2.
            const int index = std::min(std::max(image->UndoLayerIndex, 0), view->GetLayersCount() - 1);
            if (TPxBitmap* layer = view->GetLayerBitmap(index))
                target = layer;
        }
        target->Assign(image);
        RefreshAttached();
        return true;
    }
    auto* stream = static_cast<classlib::TMemoryStream*>(Entry);
    stream->SetPosition(0);
    // False when the attached view cannot take this kind, which UndoAt treats as nothing undone.
    switch (Kind) {
    case pxuSelection:
        if (!imageView)
            return false;
        view->LoadSelectionFromStream(stream, 1);
        return true;
    case pxuObject:
        return view && view->IsVectView() && view->LoadFromStreamPxV(stream);
    case pxuLayer:
    case pxuFullLayer:
        if (!imageView)
            return false;
        RestoreLayers(stream);
        return true;
    case pxuObjectsAndLayers:
        if (view && view->IsVectView())
            return view->LoadFromStreamAll(stream);
        return imageView && view->LayersLoadFromStream(stream);
    default:
        return false;
    }
}

void TImgProc::TakeBackRedo(const classlib::TObject* NewestBefore, TPushedOut& PushedOut)
{
    // Every entry there was is still alive (in the list or pushed out), so an
    // appended one cannot share the address of the one that was newest.
    if (!redo_.Entries.empty() && redo_.Entries.back().get() != NewestBefore)
        RemoveAt(redo_, *redoCaptions_, redo_.size() - 1);
    // A reverse walk with insertion at the front keeps their order: pushed-out A, B come back as
    // A, B at positions 0 and 1.
    for (size_t i = PushedOut.List.size(); i-- > 0;) {
        redo_.Entries.insert(redo_.Entries.begin(), std::move(PushedOut.List.Entries[i]));
        redo_.Kinds.insert(redo_.Kinds.begin(), PushedOut.List.Kinds[i]);
        redoCaptions_->Insert(0, PushedOut.Captions[i]);
    }
    PushedOut.List.Entries.clear();
    PushedOut.List.Kinds.clear();
    PushedOut.Captions.clear();
}

void TImgProc::UndoAt(int Index, bool SaveRedo)
{
    if (!PrepareBitmap(PxAnyFormat) || Index < 0 || Index >= GetUndoCount())
        return;
    // Index 0 is the newest entry, while position counts from the oldest: 5 entries and Index 1
    // give position 3.
    const size_t position = undo_.size() - static_cast<size_t>(Index) - 1;
    const TPxUndoSource kind = undo_.Kinds[position];
    // Taken before SaveRedo, which touches only the redo list, so the pointer stays valid. The
    // undo entry stays in the list after restoring.
    classlib::TObject* entry = undo_.Entries[position].get();
    // Until the restore has worked, the redo steps the limit pushes out are
    // held aside: nothing undone, the redo list stays as it was.
    TPushedOut pushedOut;
    const classlib::TObject* newestBefore = redo_.Entries.empty() ? nullptr : redo_.Entries.back().get();
    if (SaveRedo) {
        // Points at a local only while SaveRedo runs, and is reset on every path.
        redoPushedOut_ = &pushedOut;
        try {
            this->SaveRedo(kind);
        } catch (...) {
            redoPushedOut_ = nullptr;
            TakeBackRedo(newestBefore, pushedOut);
            throw;
        }
        redoPushedOut_ = nullptr;
    }
    bool restored = false;
    try {
        restored = Restore(entry, kind);
    } catch (...) {
        TakeBackRedo(newestBefore, pushedOut);
        throw;
    }
    // A restore reporting false leaves the redo list as it was.
    if (!restored)
        TakeBackRedo(newestBefore, pushedOut);
}

void TImgProc::Undo(bool SaveRedo) { UndoAt(0, SaveRedo); }

void TImgProc::RedoAt(int Index)
{
    if (!PrepareBitmap(PxAnyFormat) || Index < 0 || Index >= GetRedoCount())
        return;
    // Same newest-first indexing; the redo entry is kept and no undo entry is saved.
    const size_t position = redo_.size() - static_cast<size_t>(Index) - 1;
    Restore(redo_.Entries[position].get(), redo_.Kinds[position]);
}

void TImgProc::Redo() { RedoAt(0); }

void TImgProc::DiscardUndoAt(int Index)
{
    if (Index < 0 || Index >= GetUndoCount())
        return;
    // Newest-first index, as in UndoAt.
    RemoveAt(undo_, *undoCaptions_, undo_.size() - static_cast<size_t>(Index) - 1);
}

void TImgProc::DiscardLastRedo()
{
    // Removes only the newest redo entry.
    if (!redo_.Entries.empty())
        RemoveAt(redo_, *redoCaptions_, redo_.size() - 1);
}

void TImgProc::ClearAllUndo()
{
    while (!undo_.Entries.empty())
        RemoveAt(undo_, *undoCaptions_, 0);
}

void TImgProc::ClearAllRedo()
{
    while (!redo_.Entries.empty())
        RemoveAt(redo_, *redoCaptions_, 0);
}

TPxUndoSource TImgProc::UndoSourceAt(int Position) const
{
    // Position here counts from the oldest entry, unlike UndoAt's Index; out of range gives
    // pxuUnknown.
    if (Position < 0 || Position >= GetUndoCount())
        return pxuUnknown;
    return undo_.Kinds[static_cast<size_t>(Position)];
}

TPxUndoSource TImgProc::RedoSourceAt(int Position) const
{
    if (Position < 0 || Position >= GetRedoCount())
        return pxuUnknown;
    return redo_.Kinds[static_cast<size_t>(Position)];
}

}  // namespace imaging
