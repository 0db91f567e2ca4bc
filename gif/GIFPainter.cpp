/*
 * Shows a GIF image on a canvas, either once or as an animation, running on its own thread or
 * inline in the caller with a message pump during waits. TGIFImage::Paint creates a painter and
 * adds it to the image's PainterList. A threaded painter is returned to the caller; an unthreaded
 * one is run at once and then deleted. Execute walks the frames, waits out each frame's delay,
 * takes the disposal from the frame's control extension and draws through DrawDirect, or through
 * DrawBuffered when CreateBuffers made buffers. Drawing and event handlers run on the main thread
 * via RunSynchronized when threaded. CleanUp removes the painter from the list and clears the
 * caller's reference; StopPainters and StopDrawPainter stop painters and service synchronised
 * calls until no threaded painter remains registered.
 */
#include "gif/GIFPainter.h"

#include <mmsystem.h>

#include <algorithm>
#include <set>
#include <vector>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "gif/GIFExtensions.h"

namespace gif {

namespace {

bool OnMainThread()
{
    return ::GetCurrentThreadId() == classlib::MainThreadID;
}

}  // namespace

TGIFPainter::TGIFPainter(TGIFPainter** Ref, TGIFDrawOptions DrawFlags, const RECT& R, classlib::TCanvas* Canvas,
                         TGIFImage* Image)
    : classlib::TThread(true),
      TargetImage(Image),
      TargetCanvas(Canvas),
      TargetRect(R),
      Flags(DrawFlags),
      Speed(Image->SpeedPercent),
      Reference(Ref)
{
    // A threaded painter frees itself when it ends, and CleanUp runs as its OnTerminate handler.
    SetFreeOnTerminate(true);
    OnTerminate = classlib::TNotifyEvent(this, &TGIFPainter::CleanUp);
    if (Reference)
        *Reference = this;
    // The wake event exists only for a threaded, animated, multi-frame image with a non-negative
    // speed. Stop sets it to cut a wait short; it resets automatically after one waiter is
    // released.
    if ((Flags & gdfThreaded) && (Flags & gdfAnimate) && Image->GetImages()->GetCount() > 1 && Speed >= 0)
        WakeEvent.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Buffers are built at construction time, so any canvas snapshots show the canvas as it looked
    // when the painter was created.
    CreateBuffers();
}

TGIFPainter::~TGIFPainter()
{
    // A threaded painter cleans up through OnTerminate. The CleanedUp flag makes a second call
    // return at once.
    if (!IsThreaded())
        CleanUp();
}

void TGIFPainter::CreateBuffers()
{
    TGIFImage* Image = TargetImage;
    classlib::TColor Background;
    // The background colour is chosen in this order: the painter background if set, otherwise
    // clWindow when there is no global table, otherwise the image's own background colour.
    if (Image->PainterBackground != GIFNoColor)
        Background = Image->PainterBackground;
    else if (Image->GetGlobalColorMap()->GetCount() == 0)
        Background = classlib::clWindow;
    else
        Background = static_cast<classlib::TColor>(Image->GetBackgroundColor());
    BackgroundColor = classlib::ColorToRGB(Background);

    std::set<int> Disposals;
    for (int i = 0; i < Image->GetImages()->GetCount(); ++i)
        if (auto* Gce = Image->GetImages()->GetFrame(i)->GetControlExtension())
            Disposals.insert(Gce->GetDisposalMethod());
    if (Flags & gdfClearOnLoop)
        Disposals.insert(2);
    const int W = TargetRect.right - TargetRect.left, H = TargetRect.bottom - TargetRect.top;
    const RECT Area{0, 0, W, H};
    auto Snapshot = [&] {
        auto b = std::make_unique<classlib::TBitmap>();
        b->SetSize(W, H);
        b->GetCanvas()->CopyMode = SRCCOPY;
        b->GetCanvas()->CopyRect(Area, TargetCanvas, TargetRect);
        return b;
    };
    // With transparency and disposal 2, restoring the background must show what the canvas held
    // under the image, so that area is captured here.
    if (Disposals.count(2) && (Flags & gdfTransparent))
        BackgroundShot = Snapshot();
    // Buffers are created only when some frame uses disposal 2 or 3, or when clear-on-loop adds 2.
    // SaveBuffer starts as a copy of the canvas area.
    if (Disposals.count(2) || Disposals.count(3)) {
        SaveBuffer = Snapshot();
        ComposeBuffer = std::make_unique<classlib::TBitmap>();
        ComposeBuffer->SetSize(W, H);
        ComposeBuffer->GetCanvas()->CopyMode = SRCCOPY;
        // Both buffers keep a solid brush of the background colour: restoring
        // to the background fills with that colour.
        for (auto* b : {SaveBuffer.get(), ComposeBuffer.get()}) {
            b->GetCanvas()->GetBrush()->SetColor(BackgroundColor);
            b->GetCanvas()->GetBrush()->SetStyle(classlib::bsSolid);
        }
    }
}

void TGIFPainter::Start()
{
    // An unthreaded painter is run through RunUnthreaded, never started as a thread.
    if (IsThreaded())
        TThread::Start();
}

void TGIFPainter::Stop()
{
    // Besides setting the terminated flag, this wakes any wait, restores normal priority and
    // resumes a suspended thread so that it can notice the flag and exit.
    Terminate();
    if (IsThreaded()) {
        if (WakeEvent)
            ::SetEvent(WakeEvent.Get());
        SetPriority(classlib::tpNormal);
        if (GetSuspended())
            Resume();
    }
}

void TGIFPainter::CleanUp(classlib::TObject*)
{
    if (CleanedUp)
        return;
    CleanedUp = true;
    if (TGIFImage* Image = TargetImage) {
        classlib::TThreadListLock Lock(Image->PainterList);
        // The reference is cleared only while it still points to this painter, so a newer painter
        // stored there is kept.
        if (Reference && *Reference == this)
            *Reference = nullptr;
        Lock.List().Remove(this);
    }
    TargetImage = nullptr;
    SaveBuffer.reset();
    ComposeBuffer.reset();
    BackgroundShot.reset();
    WakeEvent.Reset();
}

void TGIFPainter::RunSynchronized(const std::function<void()>& Operation)
{
    // Nothing runs once the painter has terminated. Without a thread, the operation runs directly
    // in the caller.
    if (GetTerminated())
        return;
    if (IsThreaded()) {
        // The call may wait in the main thread's queue while the painter is
        // stopped; it checks again when it runs.
        Synchronize([this, &Operation] {
            if (!GetTerminated() && TargetImage)
                Operation();
        });
    } else {
        Operation();
    }
}

void TGIFPainter::FireEvent(const classlib::TNotifyEvent& Event)
{
    if (!Event)
        return;
    // The guard clears CurrentHandler even when the handler throws.
    CurrentHandler = &Event;
    classlib::TOnExit Guard([this] { CurrentHandler = nullptr; });
    RunSynchronized([this, &Event] { Event(this); });
}

// Delay is in units of DelayUnitMs. Speed is a percentage of normal speed: Speed 200 turns a
// planned 100 ms into MulDiv(100, 100, 200) = 50 ms.
void TGIFPainter::WaitBeforeFrame(int Delay, DWORD& Last, int& Overshoot)
{
    // A zero or negative delay only yields the time slice.
    if (Delay <= 0) {
        ::Sleep(0);
        return;
    }
    if (TargetImage && ActiveFrame >= 0 && ActiveFrame < TargetImage->GetImages()->GetCount())
        TargetImage->GetImages()->GetFrame(ActiveFrame)->GetBitmap();
    const DWORD Now = ::timeGetTime();
    int64_t Wait;
    if (Speed > 0) {
        // Elapsed is the time since the last frame minus the previous wait, which approximates the
        // drawing time. Half of it is taken off the planned wait.
        const int64_t Elapsed = static_cast<int64_t>(static_cast<int32_t>(Now - Last)) - Overshoot;
        const int64_t Planned = int64_t{Delay} * DelayUnitMs - Elapsed / 2;
        // The planned wait must survive being multiplied by 100 in MulDiv; outside that range the
        // wait falls back to 12000 ms.
        if (Planned < INT32_MIN / 100 || Planned > INT32_MAX / 100) {
            Wait = 12000;
            Overshoot = 0;
        } else {
            Wait = ::MulDiv(static_cast<int>(Planned), 100, Speed);
            Overshoot = static_cast<int>(Wait);
        }
    } else {
        // A speed of 0 or less waits indefinitely on the event when threaded, and 12000 ms
        // otherwise.
        Wait = IsThreaded() ? -1 : 12000;
    }
    Last = Now;
    if (IsThreaded()) {
        if ((Wait > 0 || Speed == 0) && WakeEvent) {
            const DWORD r = ::WaitForSingleObject(WakeEvent.Get(), Wait < 0 ? INFINITE : static_cast<DWORD>(Wait));
            // A signalled event means Stop woke the painter, so timing restarts from now.
            if (r != WAIT_TIMEOUT) {
                Overshoot = 0;
                Last = ::timeGetTime();
            }
        }
        return;
    }
    // Unthreaded waits sleep in slices of at most 100 ms and pump the caller's messages, so its
    // windows stay responsive. WM_QUIT is posted again and ends the painting.
    if (Wait < 1)
        Wait = 1;
    DWORD Start = ::timeGetTime();
    while (Wait > 0 && !GetTerminated()) {
        ::Sleep(Wait >= 100 ? 100 : static_cast<DWORD>(Wait));
        Wait -= static_cast<int64_t>(::timeGetTime() - Start);
        Start = ::timeGetTime();
        MSG Msg;
        while (::PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) {
            if (Msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(Msg.wParam));
                Terminate();
                break;
            }
            ::TranslateMessage(&Msg);
            ::DispatchMessageW(&Msg);
        }
    }
}

void TGIFPainter::Execute()
{
    // Passes starts at 1. The first loop extension found sets Passes to its loop count, or to -1
    // for endless play when threaded, and later passes restart at that extension's frame. Since
    // Passes only decreases while above 0, -1 never runs out.
    RestartPending = false;
    try {
        if (Flags & gdfCheckCanvas)
            CanvasDC = TargetCanvas->GetHandle();
        ActiveFrame = 0;
        FireEvent(OnRunStart);
        HasPainted = false;
        int Passes = 1;
        int RestartFrame = 0;
        bool LoopSeen = false;
        // A threaded painter shows its first frame without delay.
        int Delay = IsThreaded() ? 0 : 1;
        LastDisposal = 1;
        DWORD Last = ::timeGetTime();
        int Overshoot = 0;
        while ((Passes != 0 || (Flags & gdfLoopForever)) && !GetTerminated() && TargetImage) {
            ActiveFrame = RestartFrame;
            if (HasPainted)
                FireEvent(OnPassStart);
            while (!GetTerminated() && TargetImage && ActiveFrame < TargetImage->GetImages()->GetCount()) {
                TGIFSubImage* Frame = TargetImage->GetImages()->GetFrame(ActiveFrame);
                // An empty frame ends the pass.
                if (Frame->Empty())
                    break;
                WaitBeforeFrame(Delay, Last, Overshoot);
                if (GetTerminated() || !TargetImage)
                    break;
                FireEvent(OnFrameStart);
                if (GetTerminated() || !TargetImage)
                    break;
                // The frame is fetched again because a handler may have changed the list.
                Frame = TargetImage->GetImages()->GetFrame(ActiveFrame);
                FrameDisposal = 1;
                TGIFExtensionList* Exts = Frame->GetExtensions();
                for (int e = 0; e < Exts->GetCount(); ++e) {
                    TGIFExtension* Ext = Exts->GetExtension(e);
                    if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(Ext)) {
                        if (!LoopSeen) {
                            LoopSeen = true;
                            Passes = ((Loop->LoopCount == 0 || (Flags & gdfLoopForever)) && IsThreaded())
                                         ? -1
                                         : Loop->LoopCount;
                            RestartFrame = ActiveFrame;
                        }
                    } else if (auto* Gce = dynamic_cast<TGIFGraphicControlExtension*>(Ext)) {
                        FrameDisposal = static_cast<uint8_t>(Gce->GetDisposalMethod());
                    }
                }
                if (SaveBuffer)
                    RunSynchronized([this] { DrawBuffered(); });
                else
                    RunSynchronized([this] { DrawDirect(); });
                LastDisposal = FrameDisposal;
                Delay = DefaultDelay;
                if (auto* Gce = Frame->GetControlExtension()) {
                    if (Gce->GetDelayUnits() > 0) {
                        // A positive delay is raised to MinimumDelay. Unthreaded painters also cap
                        // it at MaximumDelay, limiting how long the caller is blocked.
                        Delay = std::max<int>(Gce->GetDelayUnits(), MinimumDelay);
                        if (!IsThreaded())
                            Delay = std::min(Delay, MaximumDelay);
                    }
                }
                const int Shown = ActiveFrame;
                FireEvent(OnFrameEnd);
                // A handler may jump by setting ActiveFrame; the painter advances only when the
                // handler left it unchanged.
                if (ActiveFrame == Shown)
                    ActiveFrame = ActiveFrame + 1;
                if (!(Flags & gdfAnimate))
                    break;
            }
            if (Passes > 0)
                --Passes;
            if (!((Flags & gdfAnimate) && (Flags & gdfLoop)))
                break;
        }
        ActiveFrame = -1;
        FireEvent(OnRunEnd);
    } catch (const classlib::Exception&) {
        Terminate();
        PendingException = std::current_exception();
    }
}

void TGIFPainter::RunUnthreaded()
{
    Execute();
    CleanUp();
    if (PendingException)
        std::rethrow_exception(PendingException);
}

void TGIFPainter::DrawDirect()
{
    TGIFSubImage* Frame = TargetImage->GetImages()->GetFrame(ActiveFrame);
    Frame->Draw(TargetCanvas, TargetRect, (Flags & gdfTransparent) != 0, (Flags & gdfTile) != 0);
    HasPainted = true;
}

// In SaveBuffer, fills the current frame's area with the captured background or the background
// colour. When tiled, there is one rectangle per image-sized step, starting at the frame's offset.
void TGIFPainter::RestoreBackground()
{
    TGIFImage* Image = TargetImage;
    TGIFSubImage* Frame = Image->GetImages()->GetFrame(ActiveFrame);
    const RECT Area{0, 0, SaveBuffer->GetWidth(), SaveBuffer->GetHeight()};
    std::vector<RECT> Rects;
    if (Flags & gdfTile) {
        const int StepX = std::max(1, Image->GetWidth()), StepY = std::max(1, Image->GetHeight());
        for (int x = Area.left + Frame->GetLeft(); x < Area.right; x += StepX)
            for (int y = Area.top + Frame->GetTop(); y < Area.bottom; y += StepY)
                Rects.push_back(RECT{x, y, x + Frame->GetWidth(), y + Frame->GetHeight()});
    } else {
        Rects.push_back(Frame->ScaleRect(Area));
    }
    classlib::TCanvas* Canvas = SaveBuffer->GetCanvas();
    for (const RECT& r : Rects) {
        if ((Flags & gdfTransparent) && BackgroundShot) {
            Canvas->CopyMode = SRCCOPY;
            Canvas->CopyRect(r, BackgroundShot->GetCanvas(), r);
        } else {
            Canvas->GetBrush()->SetColor(BackgroundColor);
            Canvas->GetBrush()->SetStyle(classlib::bsSolid);
            Canvas->FillRect(r);
        }
    }
}

void TGIFPainter::DrawBuffered()
{
    // The painting ends once the canvas handle is no longer a device context.
    if (Flags & gdfCheckCanvas) {
        const DWORD Type = ::GetObjectType(CanvasDC);
        // Bitmap canvases draw on memory DCs, which are as valid as screen DCs.
        if (Type != OBJ_DC && Type != OBJ_MEMDC) {
            Terminate();
            return;
        }
    }
    TGIFSubImage* Frame = TargetImage->GetImages()->GetFrame(ActiveFrame);
    const bool ClearFirst = (Flags & gdfClearOnLoop) && ActiveFrame == 0;
    const RECT Area{0, 0, SaveBuffer->GetWidth(), SaveBuffer->GetHeight()};
    classlib::TCanvas* Target = SaveBuffer->GetCanvas();
    RECT TargetArea = Area;
    bool CopyOut = true;
    bool Compose = false;
    // Disposal values above 3 are treated as 1.
    const int Disposal = FrameDisposal > 3 ? 1 : FrameDisposal;
    // With disposal 3, SaveBuffer must stay the restore point. After a frame with disposal below
    // 2, drawing goes straight to the canvas. Otherwise the frame is composed in ComposeBuffer on
    // top of a copy of SaveBuffer.
    if (Disposal == 3) {
        if (LastDisposal < 2) {
            Target = TargetCanvas;
            TargetArea = TargetRect;
            CopyOut = false;
        } else {
            Target = ComposeBuffer->GetCanvas();
            Compose = true;
        }
    }
    HDC DC = Target->GetHandle();
    HPALETTE Pal = Frame->GetPalette();
    if (!Pal)
        Pal = static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE));
    classlib::TSelectPaletteScope PalSel(DC, Pal);
    if (ClearFirst)
        RestoreBackground();
    if (Compose) {
        Target->CopyMode = SRCCOPY;
        Target->CopyRect(Area, SaveBuffer->GetCanvas(), Area);
    }
    Frame->Draw(Target, TargetArea, (Flags & gdfTransparent) != 0, (Flags & gdfTile) != 0);
    if (CopyOut) {
        TargetCanvas->CopyMode = SRCCOPY;
        TargetCanvas->CopyRect(TargetRect, Target, TargetArea);
    }
    // With disposal 2, the frame's area is cleared in SaveBuffer only after the copy out, so the
    // canvas keeps the frame until the next one is drawn.
    if (Disposal == 2)
        RestoreBackground();
    HasPainted = true;
}

// ---- the image's side ---------------------------------------------------------------------

TGIFPainter* TGIFImage::Paint(TGIFPainter** Reference, classlib::TCanvas* ACanvas, TGIFDrawOptions Options,
                              const RECT& R)
{
    // An empty image or an empty rectangle draws nothing and clears the reference.
    if (GetEmpty() || R.left >= R.right || R.top >= R.bottom) {
        if (Reference)
            *Reference = nullptr;
        return nullptr;
    }
    // A single frame is never animated or threaded.
    if (Frames->GetCount() == 1)
        Options &= static_cast<TGIFDrawOptions>(~(gdfThreaded | gdfAnimate));
    auto* Painter = new TGIFPainter(Reference, Options, R, ACanvas, this);
    PainterList.Add(Painter);
    Painter->OnRunStart = OnRunStart;
    Painter->OnFrameStart = OnFrameStart;
    Painter->OnFrameEnd = OnFrameEnd;
    Painter->OnPassStart = OnPassStart;
    Painter->OnRunEnd = OnRunEnd;
    if (Options & gdfThreaded) {
        Painter->SetPriority(PainterPriority);
        return Painter;
    }
    // The unthreaded painter is deleted when this returns, even if RunUnthreaded rethrows.
    std::unique_ptr<TGIFPainter> Owned(Painter);
    Owned->RunUnthreaded();
    if (Reference && *Reference == Painter)
        *Reference = nullptr;
    return nullptr;
}

// Stops every registered painter under the lock. While threaded painters remain, it yields and, on
// the main thread, runs pending synchronised calls, since a painter waiting in Synchronize can
// exit only after the main thread runs its call. The lock is released before then so that CleanUp
// can take it.
void TGIFImage::StopPainters()
{
    for (;;) {
        int Threaded = 0;
        {
            classlib::TThreadListLock Lock(PainterList);
            classlib::TList& List = Lock.List();
            if (List.GetCount() == 0)
                break;
            for (int i = List.GetCount() - 1; i >= 0; --i) {
                auto* p = static_cast<TGIFPainter*>(List.GetItem(i));
                p->Stop();
                if (p->IsThreaded())
                    ++Threaded;
            }
        }
        if (Threaded == 0)
            break;
        if (OnMainThread())
            while (classlib::CheckSynchronize()) {
            }
        ::Sleep(0);
    }
    ReleaseBitmap();
}

// Does the same for ShowPainter only, until it is gone or is not threaded.
void TGIFImage::StopDrawPainter()
{
    for (;;) {
        bool Threaded;
        {
            classlib::TThreadListLock Lock(PainterList);
            if (!ShowPainter)
                break;
            ShowPainter->Stop();
            Threaded = ShowPainter->IsThreaded();
        }
        if (!Threaded)
            break;
        if (OnMainThread())
            while (classlib::CheckSynchronize()) {
            }
        ::Sleep(0);
    }
    ReleaseBitmap();
}

}  // namespace gif
