// TImgMView: entries, stores, settings, layout and the making of stored
// images. Loading is in ImgMViewLoad.cpp, painting in ImgMViewPaint.cpp.
#include "imaging/views/grid/ImgMView.h"

#include <algorithm>

#include "classlib/Bitmap.h"
#include "classlib/Controls.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/model/PxVirtualImageList.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/proc/PxEffects.h"
#include "imaging/proc/PxFastResample.h"
#include "imaging/proc/PxResample.h"
#include "imaging/views/grid/ImgMIO.h"

namespace imaging {

// ---- TPxMText

TPxMText::TPxMText(classlib::TControl* Owner, int APosition) : Position(APosition)
{
    // The text takes a copy of the owner's font when there is an owner, and the grid's background
    // color when the owner is a TImgMView; Position is the slot given by NewEntry (0 top, 1 info,
    // 2 bottom).
    font_ = std::make_unique<classlib::TFont>();
    if (Owner)
        font_->Assign(Owner->GetFont());
    if (auto* view = dynamic_cast<TImgMView*>(Owner))
        BackColor = view->GetBackground();
}

TPxMText::~TPxMText() = default;

// ---- construction

TImgMView::TImgMView(classlib::TComponent* Owner) : TPxView(Owner)
{
    backBuffer_ = std::make_unique<TPxBitmap>();
    backBuffer_->SetLocation(pxTBitmap);
    // Both image stores are backed by files except at design time.
    const bool useFile = (GetComponentState() & classlib::csDesigning) == 0;
    ilist_ = std::make_unique<TPxVirtualImageList>(L"ILIST", useFile);
    // Only the main store's mapped count follows imageCacheSize_; the display-copy store keeps its
    // own default.
    ilist_->MaxMapped = imageCacheSize_;
    icache_ = std::make_unique<TPxVirtualImageList>(L"ICACHE", useFile);
    internalIO_ = new TImgIO(this);
    sink_ = std::make_shared<TLoadSink>();
    // The sink shares alive_, which the destructor clears along with the sink's Window before
    // anything else is freed.
    sink_->Alive = alive_;
    wallPaper_ = std::make_unique<classlib::TPicture>();
    transition_ = std::make_unique<TPxTransitionEffects>(this);
    starter_ = std::make_unique<TPxStarter>(this);
    // The default size is 180 by 90.
    SetBounds(GetLeft(), GetTop(), 180, 90);
}

TImgMView::~TImgMView()
{
    // Set first so that any Update reached during the teardown returns at once in UpdateLayout.
    destroying_ = true;
    *alive_ = nullptr;
    sink_->Window = nullptr;
    // As in Clear, the stop scope is held for the whole teardown.
    const TStopScope stopping(*this);
    // The fetched image is given back without being written back, since the store is about to go.
    ReleaseCurrent(false);
    selectedImage_ = -1;
    multiSel_.clear();
    StopLoading();
    starter_->Stop();
    // The frame worker ends after the load under way: waited for as long as
    // StopLoading waits for the pool, then left to end on its own (it uses
    // nothing of the control: its load keeps what it writes alive, and its
    // hand-over finds no control) and freed off this thread once it has.
    {
        // The frame queue is cleared under its own lock so that the worker picks up nothing new.
        std::lock_guard<std::mutex> lock(frameQueue_->Lock);
        frameQueue_->Waiting.clear();
    }
    if (frameWorker_ && !frameWorker_->EndWithin(kStopWaitMs))
        FreeWorkerWhenEnded(std::move(frameWorker_));
    // After the move above this does nothing; otherwise the worker ended within the wait and is
    // freed here.
    frameWorker_.reset();
    std::vector<TLoaderRef> loaders;
    {
        // The running loaders and both index queues are taken under starterLock_, so a loader
        // thread never sees half-cleared lists.
        classlib::TCriticalSectionGuard guard(starterLock_);
        loaders.swap(runningLoaders_);
        requestQueue_.clear();
        lookAheadList_.clear();
    }
    // Freed outside the lock. A load whose worker still runs after
    // StopLoading's bounded wait (a hung worker) is not waited for here: it
    // is left to end on its own and freed off this thread when its worker
    // has ended. Its worker uses nothing of the control but the sink, whose
    // window and control pointer are cleared above, so the hand-over it
    // makes at its end finds no control.
    std::vector<TLoaderRef> running;
    // Only non-frame loaders whose reader still has workers are handed on; every other loader is
    // freed when the list is cleared.
    for (TLoaderRef& l : loaders)
        if (l && !l->Frame && l->IO->WorkerCount() > 0)
            running.push_back(std::move(l));
    loaders.clear();
    FreeWhenWorkersEnd(std::move(running));
    // The starter goes only after the loaders have been taken away from it.
    starter_.reset();
    for (TImgIO* reader : frameReaders_)
        delete reader;
    frameReaders_.clear();
    for (TImgIO* reader : staleReaders_)
        delete reader;
    staleReaders_.clear();
    {
        // Entries go before their stores, under the same lock the loaders use for both.
        classlib::TCriticalSectionGuard guard(starterLock_);
        entries_.clear();
        ilist_.reset();
        icache_.reset();
    }
    // The internal reader is deleted last, after every load that could use it has been stopped or
    // handed off.
    delete internalIO_;
    internalIO_ = nullptr;
}

// ---- entries

TImgMViewEntry* TImgMView::Entry(int Index) const
{
    // Every per-entry getter below relies on this nullptr for an out-of-range index to return its
    // default (0, empty, nullptr).
    if (Index < 0 || Index >= static_cast<int>(entries_.size()))
        return nullptr;
    return entries_[static_cast<size_t>(Index)].get();
}

std::unique_ptr<TImgMViewEntry> TImgMView::NewEntry()
{
    auto e = std::make_unique<TImgMViewEntry>();
    e->Owner = this;
    // Serials only grow, so a serial names one entry for the life of the control; MarkEntry and
    // FindMarked rely on this to follow an entry across index shifts.
    e->Serial = nextEntrySerial_++;
    // The background is copied at creation; a later SetBackground does not change existing
    // entries.
    e->Background = GetBackground();
    e->TopText = std::make_unique<TPxMText>(this, 0);
    e->InfoText = std::make_unique<TPxMText>(this, 1);
    e->BottomText = std::make_unique<TPxMText>(this, 2);
    return e;
}

// Only the display copy goes; the stored image stays, and callers hold starterLock_
// (DropDisplayCopies takes it).
void TImgMView::DropDisplayCopy(TImgMViewEntry* E)
{
    if (E && E->CacheItem) {
        icache_->DeleteImage(E->CacheItem);
        E->CacheItem = nullptr;
    }
}

void TImgMView::DropDisplayCopies()
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    for (auto& e : entries_)
        DropDisplayCopy(e.get());
}

void TImgMView::FreeEntryImages(TImgMViewEntry* E)
{
    // If this image is the fetched one, both current pointers are cleared without a release, so
    // GetPxBitmap cannot return an image whose item was deleted.
    if (E->ImageItem) {
        if (currentItem_ == E->ImageItem) {
            current_ = nullptr;
            currentItem_ = nullptr;
        }
        ilist_->DeleteImage(E->ImageItem);
        E->ImageItem = nullptr;
    }
    DropDisplayCopy(E);
}

void TImgMView::RecordChange(int Kind, int Index, int Index2)
{
    // The kind lasts only during the notification, because NotifyBitmapChange resets it to 0
    // afterwards. Listeners such as the TImgMIO read it there: kind 1 is an insertion, kind 2 a
    // removal.
    lastChangeKind_ = Kind;
    lastChangeIndex_ = Index;
    lastChangeIndex2_ = Index2;
    NotifyBitmapChange();
}

void TImgMView::NotifyBitmapChange()
{
    TPxView::NotifyBitmapChange();
    lastChangeKind_ = 0;
}

// Appends by inserting at the current count and selecting the new entry.
int TImgMView::AppendImage() { return InsertImageAndSelect(GetImageCount()); }

int TImgMView::InsertImage(int Index)
{
    // Unlike InsertImageAndSelect, the selection is left alone; the change is recorded at the
    // clamped index.
    const int at = InsertEntry(Index);
    RecordChange(1, at, 0);
    UpdateLayout(false);
    return at;
}

int TImgMView::InsertEntry(int Index)
{
    // Index is clamped to 0..count: with 3 entries, 7 becomes 3 (an append) and -2 becomes 0.
    Playing = false;
    if (Index < 0)
        Index = 0;
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        if (Index >= GetImageCount())
            Index = GetImageCount();
        entries_.insert(entries_.begin() + Index, NewEntry());
        // The counter bump makes FindMarked search by serial instead of trusting a mark's old
        // index.
        ++entryChanges_;
        // Queued and running work follows its entry to its new index.
        for (int& r : requestQueue_)
            if (r >= Index)
                ++r;
        for (int& r : lookAheadList_)
            if (r >= Index)
                ++r;
        // A loader's reader tag holds its entry index, so it is shifted like the queued indices.
        for (const TLoaderRef& l : runningLoaders_)
            if (l->IO->GetTag() >= Index)
                l->IO->SetTag(l->IO->GetTag() + 1);
    }
    // The selected index stays; it now names the new entry.
    if (selectedImage_ >= Index)
        ReleaseCurrent(true);
    return Index;
}

// Out of range, the mark keeps its default Index and only records the change counter.
TImgMView::TEntryMark TImgMView::MarkEntry(int Index) const
{
    TEntryMark m;
    if (Index >= 0 && Index < GetImageCount()) {
        m.Serial = entries_[static_cast<size_t>(Index)]->Serial;
        m.Index = Index;
    }
    m.Changes = entryChanges_;
    return m;
}

// While no entry has been inserted or removed since marking, the old index still holds. Otherwise
// the serial is searched for: a mark on entry 4 with serial 17, followed by an insertion at 0, is
// found at 5. The result is -1 when the entry is gone.
int TImgMView::FindMarked(const TEntryMark& Mark) const
{
    if (Mark.Index < 0 || Mark.Changes == entryChanges_)
        return Mark.Index;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->Serial == Mark.Serial)
            return static_cast<int>(i);
    return -1;
}

int TImgMView::InsertImageAndSelect(int Index)
{
    const int at = InsertEntry(Index);
    // The primitive, not SetSelectedImage: the new entry takes the selected
    // index over, and the multi-selection becomes this entry alone.
    SelectEntry(at);
    RecordChange(1, selectedImage_, 0);
    UpdateLayout(false);
    return at;
}

bool TImgMView::RemoveImage(int Index)
{
    Playing = false;
    // An out-of-range index changes nothing, not even the change counter.
    if (Index < 0 || Index >= GetImageCount())
        return false;
    // The entry's pending load is cancelled before any index shifts.
    CancelImageLoad(Index);
    ++entryChanges_;
    const int s = selectedImage_;
    // The removed entry's image is not written back: it goes.
    ReleaseCurrent(s != Index);
    // Every listed index may name another entry after the removal: the
    // whole selection goes and the remembered one is made again below.
    DeselectNoUpdate();
    {
        // Under the loaders' lock, the entry's images are freed, it is erased, and queued indices
        // and loader tags after it move down by one.
        classlib::TCriticalSectionGuard guard(starterLock_);
        FreeEntryImages(Entry(Index));
        entries_.erase(entries_.begin() + Index);
        for (int& r : requestQueue_)
            if (r > Index)
                --r;
        for (int& r : lookAheadList_)
            if (r > Index)
                --r;
        for (const TLoaderRef& l : runningLoaders_)
            if (l->IO->GetTag() > Index)
                l->IO->SetTag(l->IO->GetTag() - 1);
    }
    const int count = GetImageCount();
    int sel = s;
    // Examples with 5 entries: removing 4 while 4 is selected selects 3; removing 1 while 3 is
    // selected selects 2; removing 3 while 1 is selected keeps 1; removing the selected 2 keeps 2,
    // now the next entry. With no selection (-1), none is made.
    if (Index == s && Index >= count)
        sel = count - 1;
    else if (Index < s)
        sel = s - 1;
    if (count > 0 && sel >= 0)
        SetSelectedImage(sel);
    // The layout is not refreshed here: DeleteImage does that, and Clear does it once at the end.
    RecordChange(2, Index, 0);
    return true;
}

void TImgMView::DeleteImage(int Index)
{
    if (RemoveImage(Index))
        UpdateLayout(false);
}

void TImgMView::Clear()
{
    // No load starts until every entry is gone.
    const TStopScope stopping(*this);
    ReleaseCurrent(false);
    DeselectNoUpdate();
    Invalidate();
    StopLoading();
    // Entries are removed from the last one, so each removal shifts nothing that is still to be
    // removed.
    for (int i = GetImageCount() - 1; i >= 0; --i)
        RemoveImage(i);
    {
        // Fresh, empty stores replace the old ones, with the same file backing and cache limit as
        // in the constructor.
        classlib::TCriticalSectionGuard guard(starterLock_);
        const bool useFile = (GetComponentState() & classlib::csDesigning) == 0;
        ilist_ = std::make_unique<TPxVirtualImageList>(L"ILIST", useFile);
        ilist_->MaxMapped = imageCacheSize_;
        icache_ = std::make_unique<TPxVirtualImageList>(L"ICACHE", useFile);
    }
    std::vector<TImgIO*> readers;
    readers.swap(frameReaders_);
    // A synchronous load under way (Clear from one of its handlers) still
    // uses its reader: those go when it ends.
    if (loadsNow_ > 0)
        staleReaders_.insert(staleReaders_.end(), readers.begin(), readers.end());
    else
        for (TImgIO* reader : readers)
            delete reader;
    // The frame worker gives up the readers it holds, as the grid's own readers were handled
    // above.
    if (frameWorker_)
        frameWorker_->DropReaders();
    Update();
}

void TImgMView::ReleaseCurrent(bool WriteBack)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    // This does nothing to the store when no image is fetched or the store is already gone.
    if (current_ && ilist_) {
        ilist_->ReleaseBitmap(current_, WriteBack);
        // With a write-back the stored image may have changed, so every display copy made from
        // that item is dropped.
        if (WriteBack) {
            for (auto& e : entries_)
                if (e->ImageItem == currentItem_)
                    DropDisplayCopy(e.get());
        }
    }
    // Both pointers are cleared in every case, so the next GetPxBitmap fetches again.
    current_ = nullptr;
    currentItem_ = nullptr;
}

std::wstring TImgMView::GetImageFileName(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->FileName : std::wstring();
}

void TImgMView::SetImageFileName(int Index, const std::wstring& Name)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    if (TImgMViewEntry* e = Entry(Index)) {
        e->FileName = Name;
        // Setting a name also resets ImageID to -1; SetImageID leaves the name alone.
        e->HasFileName = true;
        e->ImageID = -1;
    }
}

classlib::TColor TImgMView::GetImageBackground(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->Background : 0;
}

void TImgMView::SetImageBackground(int Index, classlib::TColor Color)
{
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        TImgMViewEntry* e = Entry(Index);
        if (!e)
            return;
        e->Background = Color;
        // The display copy is dropped so that it is made again, and the layout is refreshed
        // outside the lock.
        DropDisplayCopy(e);
    }
    UpdateLayout(false);
}

int TImgMView::GetImageDelayTime(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->DelayTime : 0;
}

void TImgMView::SetImageDelayTime(int Index, int Ms)
{
    // Only the delay is stored: no lock is taken and nothing is redrawn.
    if (TImgMViewEntry* e = Entry(Index))
        e->DelayTime = Ms;
}

int TImgMView::GetImageSourceWidth(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    // The source size is the one recorded by StoreItem, that is, the image's size before it was
    // reduced.
    return e && e->ImageItem ? e->ImageItem->SourceWidth : 0;
}

int TImgMView::GetImageSourceHeight(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    return e && e->ImageItem ? e->ImageItem->SourceHeight : 0;
}

void TImgMView::SetImageSourceWidth(int Index, int Value)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    if (TImgMViewEntry* e = Entry(Index))
        ilist_->SetSourceWidth(e->ImageItem, Value);
}

void TImgMView::SetImageSourceHeight(int Index, int Value)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    if (TImgMViewEntry* e = Entry(Index))
        ilist_->SetSourceHeight(e->ImageItem, Value);
}

int TImgMView::GetImageID(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->ImageID : 0;
}

void TImgMView::SetImageID(int Index, int ID)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    if (TImgMViewEntry* e = Entry(Index))
        e->ImageID = ID;
}

TPxMText* TImgMView::GetImageTopText(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->TopText.get() : nullptr;
}

TPxMText* TImgMView::GetImageInfoText(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->InfoText.get() : nullptr;
}

TPxMText* TImgMView::GetImageBottomText(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->BottomText.get() : nullptr;
}

int TImgMView::GetImageRow(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->Row : 0;
}

int TImgMView::GetImageCol(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->Column : 0;
}

RECT TImgMView::GetImageRect(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    return e ? e->ImageRect : RECT{0, 0, 0, 0};
}

bool TImgMView::HasImage(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    return e && e->ImageItem;
}

bool TImgMView::HasDisplayCopy(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    return e && e->CacheItem;
}

int TImgMView::GetStoredWidth(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    return e && e->ImageItem ? ilist_->GetImageWidth(e->ImageItem) : 0;
}

int TImgMView::GetStoredHeight(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    return e && e->ImageItem ? ilist_->GetImageHeight(e->ImageItem) : 0;
}

// ---- frame pictures

namespace {

// A null picture gives null, so passing nullptr to the setters below removes the frame; the caller
// keeps its own picture.
std::unique_ptr<TPxBitmap> CopyPicture(TPxBitmap* Picture)
{
    if (!Picture)
        return nullptr;
    auto copy = std::make_unique<TPxBitmap>();
    copy->Assign(Picture);
    return copy;
}

}  // namespace

void TImgMView::SetThumbnailFrame(TPxBitmap* Picture)
{
    thumbnailFrame_ = CopyPicture(Picture);
    Update();
}

void TImgMView::SetThumbnailFrameSelected(TPxBitmap* Picture)
{
    thumbnailFrameSelected_ = CopyPicture(Picture);
    Update();
}

// ---- stored images

std::unique_ptr<TPxBitmap> TImgMView::MakeStoredImage(TPxBaseBitmap* Source, TPxStoreType StoreType, bool Enlarge, int BoxW,
                                           int BoxH, TResampleFilter Filter, bool GreyTransparent, bool ConvertTo24)
{
    // A nullptr result means that the source is stored as it is: pxtNormal, an image that already
    // fits without Enlarge (100x80 in a 120x120 box), a fit equal to the source size, or a
    // degenerate size.
    const int w = Source->GetWidth();
    const int h = Source->GetHeight();
    if (StoreType == pxtNormal || (!Enlarge && w <= BoxW && h <= BoxH))
        return nullptr;
    int dw = BoxW;
    int dh = BoxH;
    // For a zero-sized source no fit is computed and the box size is kept.
    if (w > 0 && h > 0)
        PxAspectFit(w, h, BoxW, BoxH, dw, dh);
    if (dw == w && dh == h)
        return nullptr;
    if (dw < 1 || dh < 1)
        return nullptr;
    auto* px = dynamic_cast<TPxBitmap*>(Source);
    // This conversion changes the caller's bitmap in place, and only when a filter is set.
    if (px && ConvertTo24 && px->GetPixelFormat() != px24RGB && Filter != rfNone)
        px->SetPixelFormat(px24RGB);
    // The caller's image stays as it is: transparent pixels are greyed in a
    // copy.
    std::unique_ptr<TPxBitmap> greyed;
    if (px && px->HasAlphaChannel() && GreyTransparent) {
        greyed = std::make_unique<TPxBitmap>();
        greyed->Assign(px);
        PxFillTransparent(greyed.get(), TPxRGB{128, 128, 128});
        px = greyed.get();
        Source = greyed.get();
    }
    auto work = std::make_unique<TPxBitmap>();
    const TPxPixelFormat fmt = Source->GetPixelFormat();
    // Bilevel images become 24-bit through their own resampler; 24-bit images are filtered, or
    // stretched when the filter is rfNone; any other format keeps its format and is stretched. A
    // failed allocation gives nullptr, and the caller then stores the original.
    if (fmt == px1g) {
        if (!work->Allocate(dw, dh, px24RGB))
            return nullptr;
        PxResampleBilevelTo24(Source, 0, 0, w - 1, h - 1, work.get());
    } else if (fmt == px24RGB) {
        if (!work->Allocate(dw, dh, px24RGB))
            return nullptr;
        if (Filter != rfNone)
            PxResampleFiltered(Source, work.get(), Filter);
        else
            PxStretchNearest(Source, work.get());
    } else {
        if (!work->Allocate(dw, dh, fmt))
            return nullptr;
        PxStretchNearest(Source, work.get());
    }
    // The alpha channel, taken from the greyed copy when there is one, is resampled with the
    // chosen filter (fast linear for rfNone), and its FullAlpha flag is carried over.
    if (px && px->HasAlphaChannel()) {
        TPxBitmap* srcAlpha = px->GetAlphaChannel();
        TPxBitmap* dstAlpha = work->GetAlphaChannel();
        PxResampleGray8(srcAlpha, dstAlpha, Filter == rfNone ? rfFastLinear : Filter);
        dstAlpha->FullAlpha = srcAlpha->FullAlpha;
    }
    return work;
}

void TImgMView::StoreItem(TImgMViewEntry* E, TPxBaseBitmap* Bitmap, int SourceW, int SourceH)
{
    // If AddBitmap gives no item, the entry is left without an image and no source size is kept.
    TPxVirtualImageItem* item = ilist_->AddBitmap(Bitmap);
    E->ImageItem = item;
    if (item) {
        item->SourceWidth = SourceW;
        item->SourceHeight = SourceH;
    }
}

void TImgMView::StoreReduced(int Index, TPxBaseBitmap* Bitmap, bool GreyTransparent, bool ConvertTo24)
{
    // A null bitmap leaves the entry untouched.
    if (!Bitmap)
        return;
    bool notify = false;
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        TImgMViewEntry* e = Entry(Index);
        if (!e)
            return;
        // An image already stored for this entry is replaced: it is released if fetched, then
        // deleted along with its display copy.
        if (e->ImageItem) {
            if (currentItem_ == e->ImageItem)
                ReleaseCurrent(false);
            ilist_->DeleteImage(e->ImageItem);
            e->ImageItem = nullptr;
            DropDisplayCopy(e);
        }
        // The size is read before MakeStoredImage, which may change the bitmap's format but not
        // its size.
        const int w = Bitmap->GetWidth();
        const int h = Bitmap->GetHeight();
        std::unique_ptr<TPxBitmap> work = MakeStoredImage(Bitmap, StoreType, EnlargeSmallImages, thumbWidth_,
                                                          thumbHeight_, ThumbnailResampleFilter, GreyTransparent,
                                                          ConvertTo24);
        StoreItem(e, work ? work.get() : Bitmap, w, h);
        // The selected entry's fetched image is now stale; the notification is sent after the lock
        // is released.
        if (Index == selectedImage_) {
            ReleaseCurrent(false);
            notify = true;
        }
    }
    if (notify)
        NotifyBitmapChange();
}

// Transparent pixels are greyed in the stored copy, and no conversion to 24-bit is made.
void TImgMView::SetImageBitmap(int Index, TPxBaseBitmap* Bitmap) { StoreReduced(Index, Bitmap, true, false); }

void TImgMView::SetImageTBitmap(int Index, classlib::TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    // The classlib bitmap is wrapped in a local TPxBitmap for the time of the store.
    TPxBitmap wrap;
    wrap.AttachVclBitmap(Bitmap, true);
    SetImageBitmap(Index, &wrap);
}

void TImgMView::PrepareSpaceFor(int Width, int Height, int BitCount, int ImageCount)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    ilist_->PreAllocate(Width, Height, ImageCount, BitCount);
}

// The selected image is moved to the TBitmap location so that a classlib bitmap can be returned;
// nullptr without a selection.
classlib::TBitmap* TImgMView::GetBitmap()
{
    TPxBitmap* px = GetPxBitmap();
    if (!px)
        return nullptr;
    px->SetLocation(pxTBitmap);
    return px->GetVclBitmap();
}

TPxBitmap* TImgMView::GetPxBitmap()
{
    if (selectedImage_ < 0)
        return nullptr;
    // An image that is already fetched is reused; otherwise the selected entry's image is fetched.
    if (current_)
        return current_;
    return FetchEntryImage(selectedImage_);
}

// ---- objects

TImgMIO* TImgMView::GetMIO()
{
    // Created on first use, attached to this grid and given the handlers already set;
    // SetOnProgress and SetOnFinishWork keep it in step after that.
    if (!mio_) {
        mio_ = new TImgMIO(this);
        mio_->SetAttachedMView(this);
        mio_->OnProgress = onProgress_;
        mio_->OnFinishWork = onFinishWork_;
    }
    return mio_;
}

TImgProc* TImgMView::GetProc()
{
    if (!proc_) {
        proc_ = new TImgProc(this);
        proc_->SetAttachedImg(static_cast<TPxProcView*>(this));
        proc_->OnProgress = onProgress_;
        proc_->OnFinishWork = onFinishWork_;
    }
    // Getting the processor also selects entry 0 when there are entries and none is selected.
    if (selectedImage_ == -1 && GetImageCount() > 0)
        SetSelectedImage(0);
    return proc_;
}

void TImgMView::SetOnProgress(const TPxProgressEvent& Handler)
{
    onProgress_ = Handler;
    if (mio_)
        mio_->OnProgress = Handler;
    if (proc_)
        proc_->OnProgress = Handler;
}

void TImgMView::SetOnFinishWork(const classlib::TNotifyEvent& Handler)
{
    onFinishWork_ = Handler;
    if (mio_)
        mio_->OnFinishWork = Handler;
    if (proc_)
        proc_->OnFinishWork = Handler;
}

// ---- locks and layout

void TImgMView::BeginPaintLock() { ++paintLock_; }

// The depth never goes below 0, and the layout is refreshed each time it reaches 0. Two Begins
// then an End return 1 with no update, and the next End updates. An extra End at 0 updates again.
int TImgMView::EndPaintLock()
{
    if (paintLock_ > 0)
        --paintLock_;
    if (paintLock_ == 0)
        Update();
    return paintLock_;
}

// Lowers the depth like EndPaintLock, but leaves the refresh to the caller.
int TImgMView::EndPaintLockNoUpdate()
{
    if (paintLock_ > 0)
        --paintLock_;
    return paintLock_;
}

// A full refresh drops every display copy before laying out.
void TImgMView::Update() { UpdateLayout(true); }

void TImgMView::SetBackground(classlib::TColor Value)
{
    TPxView::SetBackground(Value);
    Update();
}

void TImgMView::LayoutGrid()
{
    int columns = gridWidth_;
    // With a client width of 500, a thumbnail width of 100 and a border of 10, (500-10)/110 gives
    // 4 columns. A client narrower than one cell gives 0 columns; since col is compared only after
    // it is incremented, every entry then stays in row 0.
    if (gridWidth_ == -1) {
        // A cell of no width (a thumbnail width of 0, or a border that
        // cancels it) gives one column.
        const int cellW = thumbWidth_ + horizBorder_;
        columns = cellW > 0 ? (GetClientWidth() - horizBorder_) / cellW : 1;
    }
    int col = 0;
    int row = 0;
    int maxX = 0;
    int maxY = 0;
    for (auto& e : entries_) {
        e->X = col * (thumbWidth_ + horizBorder_);
        e->Y = row * (thumbHeight_ + vertBorder_);
        // In grid mode one border also offsets the first column and row.
        if (displayMode_ == mdGrid) {
            e->X += horizBorder_;
            e->Y += vertBorder_;
        }
        e->Row = row;
        e->Column = col;
        maxX = std::max(maxX, e->X);
        maxY = std::max(maxY, e->Y);
        // In single mode col and row never advance, so every entry takes the first cell.
        if (displayMode_ == mdSingle)
            continue;
        ++col;
        if (col == columns) {
            col = 0;
            ++row;
        }
    }
    // The extent is the furthest cell position plus one cell, and the scroll bars use it.
    extentX_ = maxX + thumbWidth_ + horizBorder_;
    extentY_ = maxY + thumbHeight_ + vertBorder_;
}

void TImgMView::UpdateLayout(bool DropCopies)
{
    // A paint lock, a layout already under way, destruction, a missing window handle, a state
    // other than none, designing or free-notification, or no parent all skip the layout; at design
    // time the control is only invalidated.
    if (paintLock_ > 0 || inLayout_ || destroying_ || !HandleAllocated())
        return;
    const classlib::TComponentState st = GetComponentState();
    if (st != 0 && st != classlib::csDesigning && st != classlib::csFreeNotification)
        return;
    if (!GetParent() && !GetParentWindow())
        return;
    if (st == classlib::csDesigning) {
        Invalidate();
        return;
    }
    inLayout_ = true;
    if (DropCopies)
        DropDisplayCopies();
    {
        // Only the position pass runs under the loaders' lock; the scroll bars and the
        // notification run outside it while inLayout_ blocks re-entry.
        classlib::TCriticalSectionGuard guard(starterLock_);
        LayoutGrid();
    }
    UpdateScrollBars();
    NotifyBitmapChange();
    inLayout_ = false;
    Invalidate();
    RedrawWindow(GetHandle(), nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_INVALIDATE);
}

// ---- setters

#define PX_UPDATE_SETTER(Name, Type, Field) \
    void TImgMView::Set##Name(Type Value)   \
    {                                       \
        Field = Value;                      \
        Update();                           \
    }
// Setters made with this macro return early when the value is unchanged; those above refresh the
// layout on every call.
#define PX_UPDATE_IF_CHANGED_SETTER(Name, Type, Field) \
    void TImgMView::Set##Name(Type Value)              \
    {                                                  \
        if (Field == Value)                            \
            return;                                    \
        Field = Value;                                 \
        Update();                                      \
    }

PX_UPDATE_SETTER(HorizBorder, int, horizBorder_)
PX_UPDATE_SETTER(VertBorder, int, vertBorder_)
PX_UPDATE_SETTER(BottomGap, int, bottomGap_)
PX_UPDATE_SETTER(UpperGap, int, upperGap_)
PX_UPDATE_SETTER(VisibleSelection, bool, visibleSelection_)
PX_UPDATE_SETTER(GridWidth, int, gridWidth_)
PX_UPDATE_SETTER(SelectionWidth, int, selectionWidth_)
PX_UPDATE_SETTER(SelectionColor, classlib::TColor, selectionColor_)
PX_UPDATE_SETTER(RemoveCorrupted, bool, removeCorrupted_)
PX_UPDATE_SETTER(DrawImageBackground, bool, drawImageBackground_)
PX_UPDATE_SETTER(EnableAlphaChannel, bool, enableAlphaChannel_)
PX_UPDATE_SETTER(BackgroundStyle, TPxBackgroundStyle, backgroundStyle_)
PX_UPDATE_SETTER(ThumbnailsBackgroundStyle, TPxBackgroundStyle, thumbnailsBackgroundStyle_)
PX_UPDATE_SETTER(FillThumbnail, bool, fillThumbnail_)
PX_UPDATE_IF_CHANGED_SETTER(Style, TPxMStyle, style_)
PX_UPDATE_IF_CHANGED_SETTER(WallPaperStyle, TPxWallPaperStyle, wallPaperStyle_)
PX_UPDATE_IF_CHANGED_SETTER(SelectionStyle, TPxSStyle, selectionStyle_)
PX_UPDATE_IF_CHANGED_SETTER(EnableMultiSelect, bool, enableMultiSelect_)
PX_UPDATE_IF_CHANGED_SETTER(ThumbnailsBorderWidth, int, thumbnailsBorderWidth_)
PX_UPDATE_IF_CHANGED_SETTER(ThumbnailsBorderColor, classlib::TColor, thumbnailsBorderColor_)
PX_UPDATE_IF_CHANGED_SETTER(ThumbnailsInternalBorder, bool, thumbnailsInternalBorder_)
PX_UPDATE_IF_CHANGED_SETTER(ThumbnailsInternalBorderColor, classlib::TColor, thumbnailsInternalBorderColor_)

#undef PX_UPDATE_SETTER
#undef PX_UPDATE_IF_CHANGED_SETTER

void TImgMView::SetWallPaper(const classlib::TPicture* Value)
{
    // The picture is copied, and the caller keeps its own.
    wallPaper_->Assign(Value);
    Update();
}

void TImgMView::SetChessboardStyle(int Size, classlib::TBrushStyle BrushStyle)
{
    // No Update here: the new chessboard shows at the next paint.
    ChessboardSize = Size;
    ChessboardBrushStyle = BrushStyle;
}

void TImgMView::SetThumbWidth(int Value)
{
    thumbWidth_ = Value;
    // Copies are dropped here as well, because Update returns without dropping them while a paint
    // lock is held.
    DropDisplayCopies();
    Update();
}

void TImgMView::SetThumbHeight(int Value)
{
    thumbHeight_ = Value;
    DropDisplayCopies();
    Update();
}

void TImgMView::SetDisplayMode(TPxMDisplayMode Value)
{
    // While playing, the mode is only kept in pendingDisplayMode_ and displayMode_ stays as it is.
    pendingDisplayMode_ = Value;
    if (Playing)
        return;
    displayMode_ = Value;
    Update();
}

void TImgMView::SetImageCacheSize(int Value)
{
    imageCacheSize_ = Value;
    // Only the main store's limit changes, under the loaders' lock.
    classlib::TCriticalSectionGuard guard(starterLock_);
    ilist_->MaxMapped = Value;
}

}  // namespace imaging
