// TImgIO: the parameter-preview dialog, acquired images, the scanner and
// capture objects, and single frames of video files.
#include "imaging/io/platform/ImgIOMedia.h"

#include <atomic>
#include <cmath>

#include "classlib/Forms.h"
#include "classlib/Graphics.h"
#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/io/core/ImgIOPreviews.h"
#include "imaging/io/platform/PxDirectShow.h"
#include "imaging/io/platform/PxWia.h"
#include "imaging/model/PxBitmap.h"

namespace imaging {

namespace {

// Atomic so that setting and reading the factory from different threads needs no lock.
std::atomic<TPxIOPreviewsFactory> previewsFactory{nullptr};

int ScreenPixelsPerInch()
{
    if (classlib::Screen)
        return classlib::Screen->GetPixelsPerInch();
    // Used when no screen object exists.
    return 96;
}

}  // namespace

void PxSetIOPreviewsFactory(TPxIOPreviewsFactory Factory) { previewsFactory = Factory; }

bool PxRunIOPreviews(std::unique_ptr<TPxIOPreviewsDialog> Dialog, uint16_t Pages,
                     const std::function<void(classlib::TForm* Form)>& BeforeShow)
{
    bool result = false;
    try {
        if (Dialog->SetPages(Pages)) {
            if (BeforeShow)
                BeforeShow(Dialog->GetForm());
            // A SetPages that returns false skips the dialog and yields false.
            result = Dialog->ShowModal() == classlib::mrOk;
        }
    } catch (...) {
        // The source image is detached on both paths so the dialog never keeps a pointer to the
        // bitmap once this returns.
        Dialog->SetSourceImage(nullptr);
        throw;
    }
    Dialog->SetSourceImage(nullptr);
    return result;
}

TPxIOPreviewsFactory PxGetIOPreviewsFactory() { return previewsFactory.load(); }

// ---- the parameter-preview dialog

bool TImgIO::DoPreviews(uint16_t Pages)
{
    if (OnDoPreviews) {
        bool handled = false;
        OnDoPreviews(this, handled);
        // A handler that sets handled replaces the built-in dialog entirely and counts as success.
        if (handled)
            return true;
    }
    if (!PrepareBitmap(0))
        return false;
    const TPxIOPreviewsFactory factory = PxGetIOPreviewsFactory();
    if (!factory)
        return false;
    // Converts the current image itself, not a copy, to px24RGB unless it is already px24RGB or
    // px1g.
    if (currentBitmap_->GetPixelFormat() != px24RGB && currentBitmap_->GetPixelFormat() != px1g)
        currentBitmap_->SetPixelFormat(px24RGB);
    std::unique_ptr<TPxIOPreviewsDialog> dialog = factory(this);
    if (!dialog)
        return false;
    dialog->SetDefaultLockPreview((PreviewsParams & ioppDefaultLockPreview) != 0);
    dialog->SetApplyButtonVisible((PreviewsParams & ioppApplyButton) != 0);
    dialog->SetParams(FileParams, FileParams->FileName);
    dialog->SetSimplified(SimplifiedParamsDialogs);
    if (SimplifiedParamsDialogs) {
        const int ppi = ScreenPixelsPerInch();
        // At 96 pixels per inch this gives 122 for the page control and 360 for the form.
        dialog->SetPageControlHeight(static_cast<int>(std::trunc(ppi * 61.0 / 48.0)));
        dialog->SetFormHeight(static_cast<int>(std::trunc(ppi * 3.75)));
    }
    dialog->SetBilevelMethod(BilevelMethod);
    dialog->ApplyLanguage(MsgLanguage);
    dialog->SetFont(previewFont_.get());
    dialog->SetSourceImage(currentBitmap_);
    dialog->ClearResult();
    const bool result = PxRunIOPreviews(std::move(dialog), Pages, [this](classlib::TForm* Form) {
        if (OnIOPreview)
            OnIOPreview(this, Form);
    });
    // Runs whatever the dialog's result, since the image may have been converted above.
    NotifyImageChanged();
    return result;
}

// ---- acquisition

void TImgIO::DoAcquireBitmap(TPxBitmap* Bitmap, bool& Handled)
{
    if (OnAcquireBitmap)
        OnAcquireBitmap(this, Bitmap, Handled);
}

void TImgIO::ReceiveAcquiredBitmap(TPxBitmap* Bitmap, TIOParamsVals*& Params)
{
    if (!PrepareBitmap(0) || !Bitmap)
        return;
    bool handled = false;
    DoAcquireBitmap(Bitmap, handled);
    if (handled)
        return;
    // Params is pointed at FileParams only when no handler took the bitmap.
    Params = FileParams;
    currentBitmap_->Assign(Bitmap);
    if (AutoAdjustDPI)
        AdjustDPI();
    NotifyImageChanged();
}

bool TImgIO::WiaProgress(int Percent)
{
    ProgressHandler(this, Percent);
    // Returning false while AbortFlag is set tells the transfer to stop.
    return !AbortFlag;
}

TPxWia* TImgIO::GetWia()
{
    if (!wiaObject_) {
        wiaObject_ = new TPxWia(this);
        wiaObject_->OnTransferProgress = [this](int Percent) { return WiaProgress(Percent); };
    }
    return wiaObject_;
}

// ---- capture

TPxDirectShow* TImgIO::GetDirectShow()
{
    if (!captureDevice_) {
        captureDevice_ = new TPxDirectShow();
        // The notify window is set only at creation; UpdateDShowNotifyWindow points it at a later
        // handle.
        if (attachedImg_)
            captureDevice_->SetNotifyWindow(attachedImg_->GetWindowHandle(), PxMsgDShowNewFrame, PxMsgDShowEvent);
    }
    return captureDevice_;
}

void TImgIO::UpdateDShowNotifyWindow()
{
    if (!attachedImg_ || !captureDevice_ || !attachedImg_->HandleAllocated())
        return;
    const HWND window = attachedImg_->GetWindowHandle();
    // Re-targets the notifications only when the window handle differs from the current one.
    if (captureDevice_->GetNotifyWindow() != window)
        captureDevice_->SetNotifyWindow(window, PxMsgDShowNewFrame, PxMsgDShowEvent);
}

void TImgIO::ReleaseMediaObjects()
{
    // The media reader is closed before the capture and WIA objects are freed.
    CloseMediaFile();
    delete captureDevice_;
    captureDevice_ = nullptr;
    delete wiaObject_;
    wiaObject_ = nullptr;
}

// ---- video files

int32_t TImgIO::OpenMediaFile(const std::wstring& FileName)
{
    CloseMediaFile();
    // AbortFlag stays true on each early return and is cleared only once a usable frame count is
    // found.
    AbortFlag = true;
    mediaReader_ = new TPxDirectShow();
    mediaReader_->FileInput = FileName;
    mediaReader_->GrabFrames = true;
    mediaReader_->Connect();
    mediaReader_->Pause();
    mediaReader_->SetTimeFormat(5);
    const int64_t duration = mediaReader_->GetDuration();
    if (duration == 0)
        return 0;
    mediaReader_->SetTimeFormat(1);
    int64_t frames = mediaReader_->GetDuration();
    const int64_t average = mediaReader_->GetAverageTimePerFrame();
    // When both duration readings agree, frames are derived from the average: duration 10,000,000
    // with average 400,000 gives 25 frames and a step of 400,000; otherwise the step is 1 and an
    // index maps to a position directly.
    if (frames == duration && average != 0) {
        // The graph has no frame format: count and seek in media time.
        frames = duration / average;
        MediaFrameStep = static_cast<int32_t>(average);
    } else {
        MediaFrameStep = 1;
    }
    // A stream of no frames (or more than a count can hold) has none to show.
    if (frames <= 0 || frames > INT32_MAX)
        return 0;
    // For the example above: 10,000,000 / 10,000,000 / 25 × 1000 = 40.
    MediaFrameTime = static_cast<double>(duration) / 10000000.0 / static_cast<double>(frames) * 1000.0;
    AbortFlag = false;
    mediaFrameCount_ = static_cast<int32_t>(frames);
    FileParams->MediaFrameCount = mediaFrameCount_;
    FileParams->FileFormat = 0;
    FileParams->FileName = FileName;
    int w = FileParams->Width;
    int h = FileParams->Height;
    std::wstring subtype;
    mediaReader_->GetVideoSize(w, h, subtype);
    FileParams->Width = w;
    FileParams->Height = h;
    FileParams->OriginalWidth = w;
    FileParams->OriginalHeight = h;
    return static_cast<int32_t>(frames);
}

void TImgIO::LoadMediaFrame(int32_t Index)
{
    // Out-of-range or unopened reads set AbortFlag and leave the bitmap unchanged.
    if (!mediaReader_ || !currentBitmap_ || Index < 0 || Index >= mediaFrameCount_) {
        AbortFlag = true;
        return;
    }
    FileParams->SetImageIndex(Index);
    // Multiplied in 64 bits because index × step can exceed 32 bits, e.g. 100,000 × 400,000.
    mediaReader_->SetPosition(static_cast<int64_t>(Index) * static_cast<int64_t>(MediaFrameStep));
    mediaReader_->GetSample(currentBitmap_, true);
    FileParams->MediaFrameDelay = static_cast<int32_t>(classlib::Round(MediaFrameTime));
    NotifyImageChanged();
}

void TImgIO::CloseMediaFile()
{
    if (!mediaReader_)
        return;
    mediaReader_->Disconnect();
    delete mediaReader_;
    mediaReader_ = nullptr;
    // Resetting the count makes LoadMediaFrame reject every index until another open succeeds.
    mediaFrameCount_ = 0;
}

// ---- frame counting

int32_t PxCountMediaFrames(const std::wstring& FileName)
{
    TImgIO io(nullptr);
    // 0 means the file could not be read as video or has no frames.
    const int32_t n = io.OpenMediaFile(FileName);
    io.CloseMediaFile();
    return n;
}

// Registers the counter for ffUnknown, the format that OpenMediaFile also records in FileParams.
void PxInstallMediaFrames() { PxSetFrameCounter(ffUnknown, PxCountMediaFrames); }

}  // namespace imaging
