#include "imaging/io/core/ImgIO.h"

#include <algorithm>
#include <exception>

#include "classlib/Bitmap.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Graphics.h"
#include "classlib/Streams.h"
#include "classlib/Threads.h"
#include "imaging/io/platform/AviReader.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImageSource.h"
#include "imaging/io/core/ImgIOAsync.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/io/core/ImgIOStreams.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxConvert.h"

namespace imaging {

TPxDownloadURLProc PxDownloadURLToStreamHook = nullptr;

// ---- construction and attachment

TImgIO::TImgIO(classlib::TComponent* Owner)
    : classlib::TComponent(Owner), workers_(std::make_shared<TPxIOWorkers>())
{
    PxInstallPixelFormatConversion();
    currentBitmap_ = new TPxBitmap();
    ownsBitmap_ = true;
    previewFont_ = std::make_unique<classlib::TFont>();
    ProgressHandler = TPxProgressEvent(this, &TImgIO::DoProgress);
    FileParams = new TIOParamsVals(this);
    TwainParams = new TPxTWainParams(this);
}

std::unique_ptr<TImgIO> TImgIO::CreateForBitmap(TPxBitmap* Bitmap)
{
    auto io = std::make_unique<TImgIO>(nullptr);
    io->SetAttachedPxBitmap(Bitmap);
    return io;
}

TImgIO::~TImgIO()
{
    WaitThreads(false);
    classlib::TThread::RemoveQueuedEvents(nullptr, classlib::TThreadMethod(this, &TImgIO::QueuedImageChange));
    ReleaseMediaObjects();
    DetachView();
    DetachTImage();
    delete TwainParams;
    TwainParams = nullptr;
    delete FileParams;
    FileParams = nullptr;
    FreeOwnBitmap();
}

void TImgIO::FreeOwnBitmap()
{
    if (ownsBitmap_)
        delete currentBitmap_;
    currentBitmap_ = nullptr;
    viewBitmap_ = false;
}

void TImgIO::UseOwnBitmap()
{
    FreeOwnBitmap();
    currentBitmap_ = new TPxBitmap();
    ownsBitmap_ = true;
}

void TImgIO::DetachTImage()
{
    if (!attachedTImage_)
        return;
    RemoveFreeNotification(attachedTImage_);
    attachedTImage_ = nullptr;
    // The mirrored bitmap belongs to the TImage's picture.
    attachedVclBitmap_ = nullptr;
    viewVcl_ = false;
}

// The picture may have been given a new graphic since the last use: the
// mirror follows the bitmap it holds now (never a freed one).
// A graphic of another class put into the picture since the attachment is
// left alone: the object then keeps its own image without a mirror.
void TImgIO::RefreshTImageBitmap()
{
    if (!attachedTImage_)
        return;
    classlib::TPicture* picture = attachedTImage_->GetPicture();
    attachedVclBitmap_ = picture->GetGraphic() ? dynamic_cast<classlib::TBitmap*>(picture->GetGraphic())
                                               : picture->GetBitmap();
}

void TImgIO::SetAttachedTImage(classlib::TImage* Image)
{
    if (!Image) {
        // Only the own mirror of a TImage is emptied: an image borrowed from
        // a view or a caller is not touched by clearing this property.
        if (!attachedTImage_)
            return;
        DetachTImage();
        if (currentBitmap_)
            currentBitmap_->FreeImage(true);
        return;
    }
    if (Image == attachedTImage_) {
        RefreshTImageBitmap();
        ReadVclBitmap();
        return;
    }
    DetachView();
    DetachTImage();
    // The mirror is always an own image: a borrowed one is never overwritten.
    if (!ownsBitmap_ || !currentBitmap_)
        UseOwnBitmap();
    attachedTImage_ = Image;
    FreeNotification(Image);
    attachedVclBitmap_ = Image->GetPicture()->GetBitmap();
    viewVcl_ = false;
    ReadVclBitmap();
}

void TImgIO::DetachView()
{
    if (!attachedImg_)
        return;
    attachedImg_->RemoveBitmapChangeEvent(viewChangeHandle_);
    if (attachedComponent_)
        RemoveFreeNotification(attachedComponent_);
    ForgetView();
}

void TImgIO::ForgetView()
{
    attachedImg_ = nullptr;
    attachedComponent_ = nullptr;
    viewChangeHandle_ = -1;
    // Whatever was borrowed from the view goes with it.
    if (viewBitmap_ || (attachedVclBitmap_ && viewVcl_)) {
        attachedVclBitmap_ = nullptr;
        viewVcl_ = false;
        UseOwnBitmap();
    }
}

void TImgIO::TakeViewImage(TPxIOView* View)
{
    TPxBitmap* px = View->GetPxBitmap();
    if (px) {
        FreeOwnBitmap();
        currentBitmap_ = px;
        ownsBitmap_ = false;
        viewBitmap_ = true;
        attachedVclBitmap_ = nullptr;
        viewVcl_ = false;
    } else {
        classlib::TBitmap* vcl = View->GetBitmap();
        if (!ownsBitmap_ || !currentBitmap_)
            UseOwnBitmap();
        attachedVclBitmap_ = vcl;
        viewVcl_ = vcl != nullptr;
        ReadVclBitmap();
    }
}

void TImgIO::SetAttachedImg(TPxIOView* View)
{
    DetachView();
    DetachTImage();
    if (!View) {
        attachedVclBitmap_ = nullptr;
        viewVcl_ = false;
        UseOwnBitmap();
        return;
    }
    TakeViewImage(View);
    attachedImg_ = View;
    attachedComponent_ = View->GetViewComponent();
    if (attachedComponent_)
        FreeNotification(attachedComponent_);
    viewChangeHandle_ = View->RegisterBitmapChangeEvent(TPxViewBitmapChangeEvent(this, &TImgIO::OnViewBitmapChange), this);
}

void TImgIO::SetAttachedTBitmap(classlib::TBitmap* Bitmap)
{
    if (!Bitmap) {
        if (attachedImg_ || attachedTImage_)
            return;
        attachedVclBitmap_ = nullptr;
        return;
    }
    DetachView();
    DetachTImage();
    // The mirror is always an own image: a borrowed one is never overwritten.
    if (!ownsBitmap_ || !currentBitmap_)
        UseOwnBitmap();
    attachedVclBitmap_ = Bitmap;
    viewVcl_ = false;
    ReadVclBitmap();
}

void TImgIO::SetAttachedPxBitmap(TPxBitmap* Bitmap)
{
    if (!Bitmap && (attachedImg_ || attachedTImage_))
        return;
    if (Bitmap)
        DetachView();
    ReplaceBitmap(Bitmap);
}

void TImgIO::ReplaceBitmap(TPxBitmap* Bitmap)
{
    DetachTImage();
    attachedVclBitmap_ = nullptr;
    viewVcl_ = false;
    FreeOwnBitmap();
    ownsBitmap_ = false;
    currentBitmap_ = Bitmap;
}

void TImgIO::OnViewBitmapChange(classlib::TObject*, bool Destroying)
{
    if (!attachedImg_)
        return;
    if (Destroying) {
        // The view is going: it frees its registrations itself.
        ForgetView();
        return;
    }
    TakeViewImage(attachedImg_);
    FileParams->SetDpiX(attachedImg_->GetDpiX());
    FileParams->SetDpiY(attachedImg_->GetDpiY());
}

void TImgIO::Notification(classlib::TComponent* Component, classlib::TOperation Operation)
{
    classlib::TComponent::Notification(Component, Operation);
    if (Operation == classlib::opRemove && Component && Component == attachedComponent_)
        ForgetView();
    if (Operation == classlib::opRemove && Component &&
        Component == static_cast<classlib::TComponent*>(attachedTImage_)) {
        // The TImage (and with it the bitmap of its picture) is going.
        attachedTImage_ = nullptr;
        attachedVclBitmap_ = nullptr;
        viewVcl_ = false;
    }
}

classlib::TColor TImgIO::GetBackground() const { return attachedImg_ ? attachedImg_->GetBackground() : background_; }

void TImgIO::SetBackground(classlib::TColor Value)
{
    if (!attachedImg_)
        background_ = Value;
}

void TImgIO::SetBilevelConversion(uint8_t Value)
{
    if (currentBitmap_)
        currentBitmap_->BiLevelMethod = Value;
    BilevelMethod = Value;
}

bool TImgIO::GetNativePixelFormat() const { return FileParams ? FileParams->NativePixelFormat : false; }

void TImgIO::SetNativePixelFormat(bool Value)
{
    if (FileParams)
        FileParams->NativePixelFormat = Value;
}

void TImgIO::SetPreviewFont(const classlib::TFont* Font)
{
    if (Font)
        previewFont_->Assign(Font);
}

// ---- the TBitmap mirror

void TImgIO::ReadVclBitmap()
{
    if (!attachedVclBitmap_ || !currentBitmap_ || loading_ > 0)
        return;
    if (attachedVclBitmap_->GetEmpty())
        currentBitmap_->FreeImage(true);
    else
        CopyFromVclBitmap(*currentBitmap_, attachedVclBitmap_);
}

void TImgIO::StoreIntoVclBitmap()
{
    if (!attachedVclBitmap_ || !currentBitmap_)
        return;
    if (currentBitmap_->IsEmpty()) {
        attachedVclBitmap_->Assign(nullptr);
        return;
    }
    // A copy goes into the TBitmap; the own image keeps its storage.
    TPxBitmap copy;
    copy.Assign(currentBitmap_);
    copy.RemoveAlphaChannel(false, classlib::clWhite);
    attachedVclBitmap_->Assign(copy.GetVclBitmap());
}

bool TImgIO::PrepareBitmap(uint32_t Allowed)
{
    if (!currentBitmap_)
        return false;
    RefreshTImageBitmap();
    if (attachedVclBitmap_)
        ReadVclBitmap();
    if (Allowed == 0)
        return true;
    return (Allowed >> currentBitmap_->GetPixelFormat()) & 1u;
}

classlib::TBitmap* TImgIO::GetTBitmap()
{
    RefreshTImageBitmap();
    // The image's own system-bitmap storage holds the current picture;
    // an attached bitmap is only its mirror.
    if (currentBitmap_ && currentBitmap_->GetLocation() == pxTBitmap)
        return currentBitmap_->GetVclBitmap();
    return attachedVclBitmap_;
}

// ---- notifications

bool TImgIO::ViewTakesMessages() const
{
    return attachedImg_ && attachedImg_->HasParentWindow() && InWorkerThread();
}

void TImgIO::EnsureViewHandle()
{
    if (attachedImg_)
        attachedImg_->GetWindowHandle();
}

bool TImgIO::PostToView(UINT Msg, WPARAM WParam)
{
    TPxIOView* view = attachedImg_;
    if (!view || !view->HasParentWindow())
        return false;
    // Only the main thread creates windows: the worker waits for it here
    // (WaitThreads serves this call when the main thread is waiting for us).
    if (!view->HandleAllocated())
        classlib::TThread::Synchronize(nullptr, classlib::TThreadMethod(this, &TImgIO::EnsureViewHandle));
    if (!view->HandleAllocated())
        return false;
    PostMessageW(view->GetWindowHandle(), Msg, WParam, 0);
    return true;
}

void TImgIO::DoProgress(classlib::TObject* Sender, int Per)
{
    if (!OnProgress)
        return;
    if (ViewTakesMessages())
        PostToView(PxMsgProgress, static_cast<WPARAM>(Per));
    else
        OnProgress(Sender, Per);
}

namespace {

// The object whose deferred call the calling worker runs (PxHoldFinishWork)
// and whether that call has finished its work meanwhile.
thread_local TImgIO* heldFinishOwner = nullptr;
thread_local bool heldFinishDue = false;

}  // namespace

void PxHoldFinishWork(TImgIO* Owner)
{
    heldFinishOwner = Owner;
    heldFinishDue = false;
}

bool PxReleaseFinishWork()
{
    const bool due = heldFinishDue;
    heldFinishOwner = nullptr;
    heldFinishDue = false;
    return due;
}

namespace {

// Holds back the finish notifications of Owner on this thread while it
// lives, and puts back the hold it found (a worker's) when it ends.
class TNestedFinishHold {
public:
    explicit TNestedFinishHold(TImgIO* Owner) : owner_(heldFinishOwner), due_(heldFinishDue)
    {
        heldFinishOwner = Owner;
        heldFinishDue = false;
    }
    ~TNestedFinishHold() { Release(); }
    TNestedFinishHold(const TNestedFinishHold&) = delete;
    TNestedFinishHold& operator=(const TNestedFinishHold&) = delete;
    // Ends the hold; true when a notification was held back.
    bool Release()
    {
        if (released_)
            return false;
        released_ = true;
        const bool due = heldFinishDue;
        heldFinishOwner = owner_;
        heldFinishDue = due_;
        return due;
    }

private:
    TImgIO* owner_;
    bool due_;
    bool released_ = false;
};

// Whether a failure says no more than that the data are not of the format
// that was tried.
bool OnlyRefused(TPxReadFailure Why)
{
    return Why == TPxReadFailure::Unreadable || Why == TPxReadFailure::BadHeader ||
           Why == TPxReadFailure::NoReader || Why == TPxReadFailure::NoImage;
}

}  // namespace

void TImgIO::DoFinishWork()
{
    // On a worker the notification waits for the end of the deferred call:
    // what the load frame still sets after the reader (the file name, a
    // format's background) must be in place before a handler on another
    // thread reads the parameters.
    if (heldFinishOwner == this) {
        heldFinishDue = true;
        return;
    }
    ProgressHandler(this, 100);
    if (!OnFinishWork)
        return;
    if (ViewTakesMessages())
        PostToView(PxMsgFinishWork, 0);
    else
        OnFinishWork(this);
}

void TImgIO::QueuedImageChange()
{
    if (attachedImg_)
        attachedImg_->DoImageChange();
}

void TImgIO::NotifyImageChanged()
{
    RefreshTImageBitmap();
    if (attachedVclBitmap_) {
        if (currentBitmap_)
            currentBitmap_->RemoveAlphaChannel(false, classlib::clWhite);
        StoreIntoVclBitmap();
        if (!attachedImg_)
            attachedVclBitmap_->SetModified(true);
    }
    if (!attachedImg_)
        return;
    if (InWorkerThread()) {
        // The view acts on its own thread: through the posted message, or,
        // without a window to post to, through a queued call.
        if (!PostToView(PxMsgImageChanged, 0))
            classlib::TThread::Queue(nullptr, classlib::TThreadMethod(this, &TImgIO::QueuedImageChange));
        return;
    }
    attachedImg_->Update();
    attachedImg_->DoImageChange();
}

TPxIOProgressInfo TImgIO::MakeProgress(bool WithHandler)
{
    TPxIOProgressInfo info;
    if (WithHandler) {
        info.Handler = ProgressHandler;
        info.Sender = this;
    }
    info.Aborting = &AbortFlag;
    info.StopRequest = stopRequest_;
    rowsHanded_ = false;
    lastFailure_ = TPxReadFailure::None;
    info.Failure = &lastFailure_;
    return info;
}

TPxReadFailure TImgIO::GetLastFailure() const
{
    if (!AbortFlag)
        return TPxReadFailure::None;
    return lastFailure_ == TPxReadFailure::None ? TPxReadFailure::Unreadable : lastFailure_;
}

std::wstring TImgIO::GetLastFailureText() const { return PxReadFailureText(GetLastFailure()); }

TPxReadFailure TImgIO::GetLastWarning() const { return AbortFlag ? TPxReadFailure::None : lastFailure_; }

std::wstring TImgIO::GetLastWarningText() const { return PxReadFailureText(GetLastWarning()); }

// ---- load dispatch

void TImgIO::FailLoad(TPxReadFailure Why)
{
    lastFailure_ = Why;
    AbortFlag = true;
    DoFinishWork();
}

bool TImgIO::LoadBuiltInFile(const std::wstring& FileName, int32_t FileType, bool GivenType)
{
    const TPxFormatDescription* d = PxFormatDescription(FileType);
    if (!d || !d->FileLoad || (d->FileLoadGivenOnly && !GivenType))
        return false;
    d->FileLoad(*this, FileName, FileType);
    return true;
}

bool TImgIO::LoadBuiltInStream(classlib::TStream* Stream, int32_t FileType, bool GivenType)
{
    const TPxFormatDescription* d = PxFormatDescription(FileType);
    if (!d || !d->StreamLoad || (d->StreamLoadGivenOnly && !GivenType))
        return false;
    d->StreamLoad(*this, Stream, FileType);
    return true;
}

void TImgIO::LoadRegisteredFile(const std::wstring& FileName, TPxFileFormatInfo* Row)
{
    FileParams->FileName.clear();
    FileParams->FileFormat = 0;
    FileParams->ClearInfo();
    if (!Row->Reader) {
        FailLoad(TPxReadFailure::NoReader);
        return;
    }
    BeginFailableLoad();
    if (!PrepareBitmap(0)) {
        FailLoad(TPxReadFailure::NoBitmap);
        return;
    }
    std::unique_ptr<classlib::TStream> stream = OpenToRead(FileName);
    RunLoad(stream.get(), Row->TypeNumber, lfRegistered, -1);
    if (!AbortFlag)
        FileParams->FileName = FileName;
}

void TImgIO::LoadFromFile(const std::wstring& FileName)
{
    if (!currentBitmap_)
        return;
    if (FileName.empty()) {
        FailLoad();
        return;
    }
    if (PxIsURL(FileName)) {
        LoadFromURL(FileName);
        return;
    }
    std::wstring ext = PxExtractFileExt(FileName, true);
    if (ext == L".avi") {
        PxLoadAVIFile(*this, FileName);
        return;
    }
    TPxFileFormatInfo* row = PxFormatInfoByExtension(ext);
    if (!row) {
        FailLoad(TPxReadFailure::NoReader);
        return;
    }
    if (row->IsBuiltIn && LoadBuiltInFile(FileName, row->TypeNumber, false))
        return;
    if (row->Reader && ShouldDefer()) {
        TPxIOThread::CreateForFile(this, FileName, [this](const std::wstring& F) { LoadFromFile(F); });
        return;
    }
    LoadRegisteredFile(FileName, row);
}

namespace {

// The first format of the content reconciled with the extension's row Row
// (nullptr: the extension names none); ffUnknown with Check when they
// disagree.
int32_t ReconcileFirst(int32_t First, const TPxFileFormatInfo* Row, bool Check)
{
    if (Row && Row->TypeNumber == ffRAW && First == ffTIFF)
        return ffRAW;
    if (!Check)
        return First;
    if (!Row)
        return ffUnknown;
    // Icons and cursors share one file structure: either extension agrees
    // with either content.
    const bool iconRow = Row->TypeNumber == ffICO || Row->TypeNumber == ffCUR;
    if (iconRow && (First == ffICO || First == ffCUR))
        return Row->TypeNumber;
    return Row->TypeNumber == First ? First : ffUnknown;
}

}  // namespace

std::vector<int32_t> TImgIO::ReadingFormats(classlib::TStream* Content, const std::wstring& FileName, bool Check)
{
    std::vector<int32_t> formats;
    try {
        const TPxFileFormatInfo* row =
            FileName.empty() ? nullptr : PxFormatInfoByExtension(PxExtractFileExt(FileName, false));
        // A registered format's extension names the format its own reader
        // reads, whatever the content looks like.
        if (row && !row->IsBuiltIn)
            return {row->TypeNumber};
        const std::vector<TPxContentClaim> claims = Content ? PxContentClaims(*Content) : std::vector<TPxContentClaim>();
        const auto tested = std::find_if(claims.begin(), claims.end(), [](const TPxContentClaim& C) { return C.Tested; });
        if (tested == claims.end())
            return formats;
        int32_t first = tested->Type;
        if (!tested->Signature && first == PxDetectStepFormat(pdsJPEGSearch)) {
            // A JPEG start found inside another format's data (a strip, a
            // bitmap record) does not make them a JPEG.
            const auto signature =
                std::find_if(claims.begin(), claims.end(), [](const TPxContentClaim& C) { return C.Signature; });
            if (signature != claims.end())
                first = signature->Type;
        }
        const int32_t reconciled = ReconcileFirst(first, row, Check);
        if (reconciled == ffUnknown)
            return formats;
        formats.push_back(reconciled);
        // The extension named another format than the content: that one
        // alone.
        if (reconciled != first)
            return formats;
        for (const TPxContentClaim& c : claims)
            if (c.Tested && c.Signature && std::find(formats.begin(), formats.end(), c.Type) == formats.end())
                formats.push_back(c.Type);
    } catch (...) {
        formats.clear();
    }
    return formats;
}

std::vector<int32_t> TImgIO::FileReadingFormats(const std::wstring& FileName, bool Check) const
{
    std::unique_ptr<classlib::TStream> content;
    try {
        if (!FileName.empty())
            content = OpenToRead(FileName);
    } catch (...) {
        content.reset();
    }
    return ReadingFormats(content.get(), FileName, Check);
}

void TImgIO::TryFormats(const std::vector<int32_t>& Formats, const std::function<void(int32_t)>& Attempt)
{
    TNestedFinishHold hold(this);
    TPxReadFailure reported = TPxReadFailure::None;
    for (int32_t type : Formats) {
        // An attempt that raises still sends the notifications held so far.
        try {
            Attempt(type);
        } catch (...) {
            if (hold.Release())
                DoFinishWork();
            throw;
        }
        if (!AbortFlag)
            break;
        const TPxReadFailure why = GetLastFailure();
        if (reported == TPxReadFailure::None || (OnlyRefused(reported) && !OnlyRefused(why)))
            reported = why;
        // A stop, or no image to load into, ends the load as it is.
        if (why == TPxReadFailure::Stopped || why == TPxReadFailure::NoBitmap) {
            reported = why;
            break;
        }
    }
    if (AbortFlag)
        lastFailure_ = reported;
    if (hold.Release())
        DoFinishWork();
}

void TImgIO::LoadFromFileAuto(const std::wstring& FileName) { LoadFromFileFormats(FileName, FileReadingFormats(FileName)); }

void TImgIO::LoadFromFileFormats(const std::wstring& FileName, const std::vector<int32_t>& Formats)
{
    if (Formats.empty()) {
        LoadFromFile(FileName);
        return;
    }
    if (ShouldDefer()) {
        // A worker tries the formats in turn; a format loaded outside the
        // load frame is loaded as it always is.
        const int32_t first = Formats.front();
        const TPxFileFormatInfo* row = PxFormatInfoById(first);
        if (row && ((row->IsBuiltIn && PxFormatLoadsInFrame(first, false)) || (!row->IsBuiltIn && row->Reader)))
            TPxIOThread::CreateForFile(this, FileName,
                                       [this, Formats](const std::wstring& F) { LoadFromFileFormats(F, Formats); });
        else
            LoadFromFileFormat(FileName, first);
        return;
    }
    TryFormats(Formats, [&](int32_t T) { LoadFromFileFormat(FileName, T); });
}

void TImgIO::LoadFromFileFormat(const std::wstring& FileName, int32_t FileType)
{
    TPxFileFormatInfo* row = PxFormatInfoById(FileType);
    if (!row) {
        // AVI has no registry row: its frames come from the AVI reader, as
        // for a name ending in ".avi". Any other type without a row loads
        // nothing, and says so.
        if (FileType == ffAVI) {
            if (currentBitmap_)
                PxLoadAVIFile(*this, FileName);
        } else {
            FailLoad(TPxReadFailure::NoReader);
        }
        return;
    }
    if (row->IsBuiltIn) {
        if (!LoadBuiltInFile(FileName, FileType, true))
            LoadFromFile(FileName);
        return;
    }
    if (row->Reader && ShouldDefer()) {
        TPxIOThread::CreateForFileIndex(this, FileName, FileType,
                                        [this](const std::wstring& F, int32_t T) { LoadFromFileFormat(F, T); });
        return;
    }
    if (!currentBitmap_) {
        FailLoad(TPxReadFailure::NoBitmap);
        return;
    }
    LoadRegisteredFile(FileName, row);
}

void TImgIO::LoadRegisteredStream(classlib::TStream* Stream, TPxFileFormatInfo* Row)
{
    FileParams->ClearInfo();
    FileParams->FileName.clear();
    FileParams->FileFormat = 0;
    if (!Row->Reader) {
        FailLoad();
        return;
    }
    RunLoad(Stream, Row->TypeNumber, lfRegistered, -1);
}

void TImgIO::LoadFromStream(classlib::TStream* Stream)
{
    if (!Stream)
        return;
    int64_t pos = Stream->GetPosition();
    const std::vector<int32_t> formats = ReadingFormats(Stream, std::wstring(), false);
    const int32_t type = formats.empty() ? ffUnknown : formats.front();
    TPxFileFormatInfo* row = PxFormatInfoById(type);
    Stream->SetPosition(pos);
    if (row && ShouldDefer() && row->IsBuiltIn && PxFormatLoadsInFrame(type, true)) {
        // A worker detects and tries the formats in turn.
        TPxIOThread::CreateForStream(this, Stream, [this](classlib::TStream* S) { LoadFromStream(S); });
        return;
    }
    if (row && !ShouldDefer()) {
        TryFormats(formats, [this, Stream, pos](int32_t T) {
            Stream->SetPosition(pos);
            TPxFileFormatInfo* r = PxFormatInfoById(T);
            if (!r || (r->IsBuiltIn && !LoadBuiltInStream(Stream, T, false)))
                FailLoad(TPxReadFailure::NoReader);
            else if (!r->IsBuiltIn)
                LoadRegisteredStream(Stream, r);
        });
        return;
    }
    // Content nothing recognises, or a format read only from files, loads
    // nothing: the load fails rather than leave the image as if loaded.
    if (!row || (row->IsBuiltIn && !LoadBuiltInStream(Stream, type, false))) {
        FailLoad(TPxReadFailure::NoReader);
        return;
    }
    if (row->IsBuiltIn)
        return;
    if (ShouldDefer()) {
        TPxIOThread::CreateForStream(this, Stream, [this](classlib::TStream* S) { LoadFromStream(S); });
        return;
    }
    LoadRegisteredStream(Stream, row);
}

void TImgIO::LoadFromStreamFormat(classlib::TStream* Stream, int32_t FileType)
{
    if (FileType == 0) {
        LoadFromStream(Stream);
        return;
    }
    if (!Stream)
        return;
    TPxFileFormatInfo* row = PxFormatInfoById(FileType);
    if (!row || (row->IsBuiltIn && !LoadBuiltInStream(Stream, FileType, true))) {
        FailLoad(TPxReadFailure::NoReader);
        return;
    }
    if (row->IsBuiltIn)
        return;
    if (ShouldDefer()) {
        TPxIOThread::CreateForStreamIndex(this, Stream, FileType,
                                          [this](classlib::TStream* S, int32_t T) { LoadFromStreamFormat(S, T); });
        return;
    }
    LoadRegisteredStream(Stream, row);
}

void TImgIO::LoadFromBuffer(const void* Buffer, int64_t Count, int32_t FileType)
{
    if (ShouldDefer()) {
        // The worker reads after this call has returned: it owns a copy.
        auto copy = std::make_unique<classlib::TMemoryStream>();
        if (Count > 0)
            copy->WriteBuffer(Buffer, Count);
        copy->SetPosition(0);
        classlib::TStream* stream = copy.get();
        TPxIOThread::CreateForStreamIndex(
            this, stream, FileType, [this](classlib::TStream* S, int32_t T) { LoadFromStreamFormat(S, T); },
            std::move(copy));
        return;
    }
    std::unique_ptr<classlib::TStream> stream = PxIOMemoryView(Buffer, Count > 0 ? Count : 0);
    LoadFromStreamFormat(stream.get(), FileType);
}

void TImgIO::LoadFromURL(const std::wstring& URL)
{
    if (ShouldDefer()) {
        TPxIOThread::CreateForURL(this, URL, [this](const std::wstring& U) { LoadFromURL(U); });
        return;
    }
    classlib::TMemoryStream stream;
    bool ok = PxDownloadURLToStreamHook &&
              PxDownloadURLToStreamHook(URL, &stream, ProxyAddress, ProxyUser, ProxyPassword, ProgressHandler, this,
                                        &AbortFlag);
    if (!ok) {
        FailLoad();
        return;
    }
    stream.SetPosition(0);
    LoadFromStream(&stream);
}

// ---- save dispatch

void TImgIO::SaveToFile(const std::wstring& FileName)
{
    if (FileName.empty())
        return;
    std::wstring ext = PxExtractFileExt(FileName, true);
    if (const TPxFormatDescription* d = PxFormatDescriptionBySaveExtension(ext)) {
        d->FileSave(*this, FileName, d->Type);
        return;
    }
    TPxFileFormatInfo* row = PxFormatInfoByExtension(ext);
    if (!row) {
        AbortFlag = true;
        return;
    }
    SaveFileWith(FileName, row->TypeNumber, pxscTo24, [this](const std::wstring& F) { SaveToFile(F); });
}

void TImgIO::SaveToStream(classlib::TStream* Stream, int32_t FileType)
{
    const TPxFormatDescription* d = PxFormatDescription(FileType);
    if (d && d->StreamSave) {
        d->StreamSave(*this, Stream, d->Type);
        return;
    }
    SaveStreamWith(Stream, FileType, pxscTo24, nullptr,
                   [this](classlib::TStream* S, int32_t T) { SaveToStream(S, T); });
}

// ---- parameters-only reads

void TImgIO::ReadParamsFromFile(const std::wstring& FileName)
{
    try {
        const std::vector<int32_t> formats = FileReadingFormats(FileName, true);
        if (formats.empty()) {
            // Content no format claims goes by the extension, as LoadFromFile
            // loads it: a format known only by its extension (WBMP) has its
            // parameters read as its pictures are loaded.
            const TPxFileFormatInfo* row = PxFormatInfoByExtension(PxExtractFileExt(FileName, true));
            ReadParamsFromFileFormat(FileName, row ? row->TypeNumber : int32_t(ffUnknown));
        } else
            TryFormats(formats, [&](int32_t T) { ReadParamsFromFileFormat(FileName, T); });
    } catch (...) {
        FileParams->FileFormat = 0;
    }
}

void TImgIO::ReadParamsFromFileAuto(const std::wstring& FileName)
{
    ReadParamsFromFileFormats(FileName, FileReadingFormats(FileName));
}

void TImgIO::ReadParamsFromFileFormats(const std::wstring& FileName, const std::vector<int32_t>& Formats)
{
    if (Formats.empty()) {
        ReadParamsFromFile(FileName);
        return;
    }
    TryFormats(Formats, [&](int32_t T) { ReadParamsFromFileFormat(FileName, T); });
}

void TImgIO::UseFileBytes(const std::wstring& FileName, const void* Data, int64_t Count)
{
    fileBytesName_ = FileName;
    fileBytes_ = Data;
    fileBytesCount_ = Data ? std::max<int64_t>(Count, 0) : 0;
    fileHandle_ = nullptr;
}

void TImgIO::UseFileHandle(const std::wstring& FileName, void* File)
{
    ForgetFileBytes();
    if (!File || File == INVALID_HANDLE_VALUE)
        return;
    fileBytesName_ = FileName;
    fileHandle_ = File;
}

void TImgIO::ForgetFileBytes()
{
    fileBytesName_.clear();
    fileBytes_ = nullptr;
    fileBytesCount_ = 0;
    fileHandle_ = nullptr;
}

std::unique_ptr<classlib::TStream> TImgIO::OpenToRead(const std::wstring& FileName) const
{
    if (fileBytes_ && FileName == fileBytesName_)
        return PxIOMemoryView(fileBytes_, fileBytesCount_);
    if (fileHandle_ && FileName == fileBytesName_)
        return PxIOHandleView(fileHandle_);
    return std::make_unique<TPxWideFileStream>(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
}

void TImgIO::ReadParamsWith(classlib::TStream* Source, int32_t FileType, bool Buffered)
{
    TPxIOProgressInfo info = MakeProgress(false);
    TPxFileFormatInfo* row = PxFormatInfoById(FileType);
    if (!row || !row->Reader) {
        AbortFlag = true;
        return;
    }
    std::unique_ptr<classlib::TStream> buffered;
    classlib::TStream* stream = Source;
    if (Buffered) {
        buffered = PxIOBufferedReader(Source, false, 8192);
        stream = buffered.get();
    }
    const TPxFormatDescription* d = PxFormatDescription(FileType);
    if (d && d->ParamsDataSize)
        info.DataSize = stream->GetSize() - stream->GetPosition();
    // A reader's exception counts as damaged data here as in a load (unless
    // the reader named its reason first), so the callers that tell the user
    // why a file was refused get the same reason from either.
    try {
        row->Reader(stream, currentBitmap_, *FileParams, true, info);
    } catch (...) {
        info.Mask.Reset();
        info.Fail(PxCaughtReadFailure(TPxReadFailure::Corrupt));
        throw;
    }
    info.Mask.Reset();
}

void TImgIO::ReadParamsFromFileFormat(const std::wstring& FileName, int32_t FileType)
{
    FileParams->FileFormat = FileType;
    FileParams->ClearInfo();
    BeginFailableLoad();
    try {
        std::unique_ptr<classlib::TStream> file = OpenToRead(FileName);
        AbortFlag = false;
        // 4096 and 4097 reach the camera-raw reader on the file itself.
        const TPxViewDataRenderer drawing = PxGetViewDataRenderer();
        if (FileType == 4096 || FileType == 4097) {
            ReadParamsWith(file.get(), ffRAW, false);
        } else if ((FileType == ffPXV || FileType == ffALL) && drawing) {
            // A drawing's size is its objects' (or its layers'): the file
            // is read whole, no picture drawn.
            if (!drawing(FileName, FileType, nullptr, *FileParams, stopRequest_))
                AbortFlag = true;
        } else {
            ReadParamsWith(file.get(), FileType, true);
        }
    } catch (...) {
        AbortFlag = true;
        FileParams->FileFormat = 0;
        // A reason the reading named (a drawing without a picture) is told
        // as its load tells it.
        if (lastFailure_ == TPxReadFailure::None)
            lastFailure_ = PxCaughtReadFailure(TPxReadFailure::None);
    }
    if (AbortFlag)
        FileParams->FileFormat = 0;
    FileParams->FileName = FileName;
    DoFinishWork();
}

void TImgIO::ReadParamsFromStream(classlib::TStream* Stream)
{
    try {
        // The formats in turn, from the same position, as LoadFromStream
        // loads them.
        const std::vector<int32_t> formats = ReadingFormats(Stream, std::wstring(), false);
        if (formats.empty()) {
            ReadParamsFromStreamFormat(Stream, ffUnknown);
            return;
        }
        const int64_t pos = Stream->GetPosition();
        TryFormats(formats, [this, Stream, pos](int32_t T) {
            Stream->SetPosition(pos);
            ReadParamsFromStreamFormat(Stream, T);
        });
    } catch (...) {
        FileParams->FileFormat = 0;
    }
}

void TImgIO::ReadParamsFromStreamFormat(classlib::TStream* Stream, int32_t FileType)
{
    FileParams->FileFormat = FileType;
    FileParams->ClearInfo();
    AbortFlag = false;
    try {
        if (!Stream)
            AbortFlag = true;
        else
            ReadParamsWith(Stream, FileType, true);
    } catch (...) {
        AbortFlag = true;
        FileParams->FileFormat = 0;
    }
    if (AbortFlag)
        FileParams->FileFormat = 0;
    DoFinishWork();
}

}  // namespace imaging

namespace imaging {

int TImgIO::OpenAVIFile(const std::wstring& FileName) { return TPxAVIReader::Of(*this).OpenAVIFile(FileName); }

void TImgIO::LoadAVIFrame(uint32_t Index) { TPxAVIReader::Of(*this).LoadAVIFrame(Index); }

void TImgIO::CloseAVIFile() { TPxAVIReader::Of(*this).CloseAVIFile(); }

void TImgIO::SaveToText(const std::wstring& TextFileName, int32_t FileFormat, int32_t Kind)
{
    PxSaveToText(*this, TextFileName, FileFormat, Kind);
}

}  // namespace imaging
