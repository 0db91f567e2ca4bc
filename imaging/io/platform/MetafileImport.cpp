#include "imaging/io/platform/MetafileImport.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Metafile.h"
#include "classlib/MetafileCost.h"
#include "classlib/MetafileRefusal.h"
#include "classlib/Streams.h"
#include "classlib/Threads.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxMemoryCharge.h"

namespace imaging {

namespace {

// The reason a load gives for the class library's refusal of a picture.
TPxReadFailure RefusalFailure(classlib::TMetafileRefusal Why)
{
    switch (Why) {
    case classlib::TMetafileRefusal::None: return TPxReadFailure::None;
    case classlib::TMetafileRefusal::TooLarge: return TPxReadFailure::TooLarge;
    case classlib::TMetafileRefusal::TooComplex: return TPxReadFailure::TooComplex;
    case classlib::TMetafileRefusal::Unsupported: return TPxReadFailure::Unsupported;
    case classlib::TMetafileRefusal::Stopped: return TPxReadFailure::Stopped;
    case classlib::TMetafileRefusal::OverBudget: return TPxReadFailure::OverBudget;
    default: return TPxReadFailure::Corrupt;
    }
}

// The calling thread's charge as the class library's take/give pair (none
// without a charge): what a metafile's load makes is taken from it, and what
// the picture keeps is given back to that same charge when the picture lets
// go of it, on whatever thread, after the read too.
std::shared_ptr<const classlib::TMetafileMemory> ChargeMemory()
{
    std::shared_ptr<TPxMemoryCharge> charge = PxCurrentCharge();
    if (!charge)
        return nullptr;
    auto memory = std::make_shared<classlib::TMetafileMemory>();
    memory->Take = [charge](int64_t Bytes) { return charge->Take(Bytes); };
    memory->Give = [charge](int64_t Bytes) { charge->Give(Bytes); };
    return memory;
}

// Loads Metafile from Stream, its bitmaps fitted for drawing it as an
// import of Width x Height would (PxMetafileImportSize), the stop request
// looked at between records; a refusal raises EPxReadFailure with its
// reason (other exceptions pass as they are).
void LoadMetafile(classlib::TMetafile& Metafile, classlib::TStream* Stream, int Width, int Height,
                  const TPxIOProgressInfo& Progress)
{
    classlib::TMetafile::TLoadOptions options;
    classlib::TMetafile::TSize own;
    if (Width != 0 && Height != 0 && classlib::TMetafile::ReadHeaderSize(Stream, own) && own.Width > 0 &&
        own.Height > 0)
        PxMetafileImportSize(own.Width, own.Height, Width, Height, PxMetafileMaxSize, options.DrawWidth,
                             options.DrawHeight);
    options.Stopped = [&Progress] { return Progress.StopRequested(); };
    options.Memory = ChargeMemory();
    try {
        Metafile.LoadFromStreamFor(Stream, options);
    } catch (const classlib::EMetafileRefused& e) {
        throw EPxReadFailure(RefusalFailure(e.Reason));
    }
}

void FillParams(TIOParamsVals& Params, const classlib::TMetafile& Metafile, int Width, int Height)
{
    Params.FileName.clear();
    Params.FileFormat = Metafile.GetEnhanced() ? ffEMF : ffWMF;
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = 3;
    Params.Width = Params.OriginalWidth = Width;
    Params.Height = Params.OriginalHeight = Height;
    Params.DpiX = PxDefaultDpiX;
    Params.DpiY = PxDefaultDpiY;
    Params.FreeColorMap();
}

std::atomic<int64_t> drawingsMade{0};

// Colour over a 24-bit DIB section of Width x Height, the picture drawn over
// it (TMetafile::DrawBoundedUntil, Stopped asked before each record).
classlib::TMetafile::TDrawOutcome DrawOn(classlib::TMetafile& Metafile, int Width, int Height,
                                         classlib::TColor Colour, classlib::TBitmap& Target,
                                         const std::function<bool()>& Stopped,
                                         const std::function<bool(uint64_t)>& Stretching)
{
    Target.SetPixelFormat(classlib::pf24bit);
    Target.SetSize(Width, Height);
    classlib::TCanvas* canvas = Target.GetCanvas();
    const RECT r{0, 0, Width, Height};
    canvas->GetBrush()->SetColor(Colour);
    canvas->GetBrush()->SetStyle(classlib::bsSolid);
    canvas->FillRect(r);
    drawingsMade.fetch_add(1, std::memory_order_relaxed);
    const auto drawn = Metafile.DrawBoundedUntil(canvas, r, Stopped, Stretching);
    ::GdiFlush();
    return drawn;
}

// The bytes of one drawing surface of Width x Height as DrawOn makes it (a
// 24-bit DIB section, its rows padded to four bytes).
int64_t SurfaceBytes(int Width, int Height)
{
    return (static_cast<int64_t>(Width) * 3 + 3) / 4 * 4 * Height;
}

// The bytes the system holds for Metafile's records (what a copy of it
// makes).
int64_t MetafileBytes(const classlib::TMetafile& Metafile)
{
    return Metafile.GetHandle() ? static_cast<int64_t>(::GetEnhMetaFileBits(Metafile.GetHandle(), 0, nullptr)) : 0;
}

// The bytes the system's player makes, beside the surface, while it
// stretches a bitmap of Metafile's records drawn at Width x Height: a block
// of the largest destination any one record draws a bitmap into, clipped to
// the surface, at four bytes a pixel (EmfLargestStretch; records play one
// at a time, so the largest, not the sum). The records are read into a
// block of MetafileBytes, freed on return, when one draws a bitmap.
int64_t StretchBytes(const classlib::TMetafile& Metafile, int Width, int Height)
{
    const HENHMETAFILE handle = Metafile.GetHandle();
    const UINT bytes = handle && Metafile.DrawsBitmaps() ? ::GetEnhMetaFileBits(handle, 0, nullptr) : 0;
    if (bytes == 0)
        return 0;
    std::vector<uint8_t> bits(bytes);
    if (::GetEnhMetaFileBits(handle, bytes, bits.data()) != bytes)
        return 0;
    return static_cast<int64_t>(classlib::EmfLargestStretch(bits.data(), bits.size(), Width, Height)) * 4;
}

// The drawings of one import on a player thread (TPlayers): the picture on
// each of Colours in turn, until one is not drawn whole. The player owns
// everything it touches (its copy of the metafile, its targets, its
// outcome); the caller and the player share it, so a player the caller
// abandoned reaches nothing of the caller's and frees what it holds when it
// ends. What it makes (its copy of the metafile, its targets) is taken from
// the reading thread's charge before it starts (Charged) and given back
// when the player and its targets go, so an abandoned drawing stays charged
// until it ends. The metafile, the targets and the outcome are the player's until
// Done is set (under Lock), the caller's after: GDI objects are used by one
// thread at a time.
struct TPlayer {
    // The copy and the targets, taken on the reading thread; first, so that
    // it goes back after what it counts is freed.
    TPxChargedBytes Charged;
    // The block the system makes while stretching a bitmap (StretchBytes),
    // taken on the reading thread and given back once the drawings end,
    // when the system has freed it; grown from the reading thread's charge
    // (Charge) when a record's box, as the player maps it, covers more than
    // the records' stated bounds (Stretch).
    TPxChargedBytes Stretched;
    std::shared_ptr<TPxMemoryCharge> Charge;
    classlib::TMetafile Metafile;
    int Width = 0, Height = 0;
    std::vector<classlib::TColor> Colours;
    std::atomic<bool> Abandoned{false};  // set by the caller, looked at before each record

    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    std::vector<std::unique_ptr<classlib::TBitmap>> Targets;
    classlib::TMetafile::TDrawOutcome Outcome = classlib::TMetafile::TDrawOutcome::Stopped;
    std::exception_ptr Error;

    // The most a bitmap's stretch over Pixels makes, held; false when the
    // reading thread's charge refuses it.
    bool Stretch(uint64_t Pixels)
    {
        const TPxChargeScope scope(Charge);
        return Stretched.Reach(static_cast<int64_t>(std::min<uint64_t>(Pixels, uint64_t{1} << 60)) * 4);
    }

    void Play()
    {
        std::vector<std::unique_ptr<classlib::TBitmap>> targets;
        auto outcome = classlib::TMetafile::TDrawOutcome::Stopped;
        std::exception_ptr error;
        try {
            for (const classlib::TColor colour : Colours) {
                outcome = classlib::TMetafile::TDrawOutcome::Stopped;
                if (Abandoned.load()) break;
                targets.push_back(std::make_unique<classlib::TBitmap>());
                outcome = DrawOn(Metafile, Width, Height, colour, *targets.back(),
                                 [this] { return Abandoned.load(std::memory_order_relaxed); },
                                 [this](uint64_t Pixels) { return Stretch(Pixels); });
                if (outcome != classlib::TMetafile::TDrawOutcome::Whole) break;
            }
        } catch (...) {
            error = std::current_exception();
        }
        Stretched.Clear();
        if (PxMetafileDrawingEndHook) PxMetafileDrawingEndHook();
        std::lock_guard<std::mutex> guard(Lock);
        Targets = std::move(targets);
        Outcome = outcome;
        Error = error;
        Done = true;
        Ended.notify_all();
    }
};

// The player threads of the process. A drawing is handed to an idle player
// thread or, when none waits, to a new one: starting a thread (and its first
// drawing) costs several times a thumbnail's drawing, so a thread waits a
// while for the next drawing before it ends. An abandoned drawing keeps its
// thread until it ends; later drawings go to other threads.
//
// Made once and never destroyed: a thread still drawing or waiting while
// the process ends never meets a destroyed lock.
class TPlayers {
public:
    static TPlayers& Get()
    {
        static TPlayers* players = new TPlayers;
        return *players;
    }

    // Hands Player to a player thread; false when no thread could be started.
    bool Start(std::shared_ptr<TPlayer> Player)
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(Player));
        ++running_;
        // Each drawing waiting needs a thread waiting for it.
        if (idle_ >= static_cast<int>(queue_.size())) {
            work_.notify_one();
            return true;
        }
        if (classlib::StartDetachedThread([this] { Serve(); })) return true;
        queue_.pop_back();
        --running_;
        return false;
    }

    int Running()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return running_;
    }

    bool WaitForAll(unsigned Ms)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return ended_.wait_for(guard, std::chrono::milliseconds(Ms), [this] { return running_ == 0; });
    }

private:
    // How long a player thread waits for its next drawing.
    static constexpr auto kIdleEnd = std::chrono::seconds(5);

    void Serve()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                const bool handed = work_.wait_for(guard, kIdleEnd, [this] { return !queue_.empty(); });
                --idle_;
                if (!handed) return;
            }
            std::shared_ptr<TPlayer> player = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            player->Play();
            if (PxMetafilePlayerEndHook) PxMetafilePlayerEndHook();
            player.reset();  // an abandoned drawing frees its own here
            guard.lock();
            if (--running_ == 0) ended_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable work_, ended_;
    std::deque<std::shared_ptr<TPlayer>> queue_;  // drawings not yet taken by a thread
    int idle_ = 0;                                // threads waiting for a drawing
    int running_ = 0;                             // drawings handed and not ended
};

// How often a caller waiting for its player looks at its stop request.
constexpr auto kStopLook = std::chrono::milliseconds(5);

// The targets of one import's drawings and what they hold of the reading
// thread's charge: both go together, the targets freed first.
struct TDrawn {
    TPxChargedBytes Charged;
    std::vector<std::unique_ptr<classlib::TBitmap>> Targets;
};

// The picture drawn on each of Colours into a 24-bit DIB section of Width x
// Height (rows read after GdiFlush), or none when it holds a shape too large
// or filled shapes too complex to draw (TMetafile::DrawBoundedUntil), with
// that reason, or when the caller's stop request came.
//
// Memory: the targets (and the player's copy of the metafile, and the copy
// of its records a drawing reads) are taken from the calling thread's
// charge before any is made, and so is the block the system makes while
// a record stretches a bitmap (StretchBytes), given back when the drawings
// end; a take refused fails the read with OverBudget and draws nothing.
// The drawn targets carry their bytes (TDrawn::Charged) back to the caller.
//
// The drawings run on a player thread (TPlayer, TPlayers), since one record
// may keep the system's player for seconds: the caller looks at its stop
// request every few milliseconds and, once it is set, returns at once as
// stopped; the abandoned player ends at its next record by itself (its
// targets charged until then). When no thread can be started the drawings
// run here, the stop request looked at between records.
//
// Lent: the player draws Metafile itself rather than a copy (Metafile is
// empty meanwhile, given back once the drawing ends, and lost with an
// abandoned drawing): for a picture loaded for this drawing alone, whose
// copy would double what its records hold.
TDrawn Render(classlib::TMetafile& Metafile, int Width, int Height, std::vector<classlib::TColor> Colours,
              const TPxIOProgressInfo& Progress, bool Lent)
{
    TDrawn result;
    std::vector<std::unique_ptr<classlib::TBitmap>>& targets = result.Targets;
    auto drawn = classlib::TMetafile::TDrawOutcome::Stopped;
    auto player = std::make_shared<TPlayer>();
    const int64_t surfaces = SurfaceBytes(Width, Height) * static_cast<int64_t>(Colours.size());
    // The player's copy of the metafile (none when lent), and the copy of
    // its records each drawing reads to look ahead when a path may need it
    // (TMetafile::DrawBoundedUntil; one drawing at a time).
    // Then what the system makes while a record stretches a bitmap (read
    // from a copy of the records the second take covers, made and freed
    // before the player's copies).
    const int64_t records = MetafileBytes(Metafile);
    const int64_t copies = (Lent ? 0 : 1) + (Metafile.HoldsPaths() ? 1 : 0);
    // StretchBytes' block, when no copy taken here covers it, for its while.
    TPxChargedBytes walk;
    if (!player->Charged.Take(surfaces) || !player->Charged.Take(copies * records) ||
        (copies == 0 && Metafile.DrawsBitmaps() && !walk.Take(records)) ||
        !player->Stretched.Take(StretchBytes(Metafile, Width, Height))) {
        Progress.Fail(TPxReadFailure::OverBudget);
        return result;
    }
    walk.Clear();
    player->Charge = PxCurrentCharge();
    if (Lent)
        player->Metafile.Swap(Metafile);
    else
        player->Metafile.Assign(&Metafile);
    player->Width = Width;
    player->Height = Height;
    player->Colours = std::move(Colours);
    if (!Progress.StopRequested() && TPlayers::Get().Start(player)) {
        std::unique_lock<std::mutex> lock(player->Lock);
        while (!player->Done) {
            if (Progress.StopRequested()) {
                player->Abandoned = true;
                break;
            }
            player->Ended.wait_for(lock, kStopLook);
        }
        if (player->Done) {
            // The player's metafile is the caller's now: a lent one goes
            // back to it; a copy is freed here, its bytes going back with
            // result.Charged; the player thread may let the player go only
            // after that.
            if (Lent)
                Metafile.Swap(player->Metafile);
            else
                player->Metafile.SetHandle(nullptr);
            if (player->Error) std::rethrow_exception(player->Error);
            drawn = player->Outcome;
            targets = std::move(player->Targets);
            result.Charged = std::move(player->Charged);
        }
    } else {
        // No player: the drawings run here, on the caller's own picture.
        if (Lent)
            Metafile.Swap(player->Metafile);
        for (const classlib::TColor colour : player->Colours) {
            drawn = classlib::TMetafile::TDrawOutcome::Stopped;
            if (Progress.StopRequested()) break;
            targets.push_back(std::make_unique<classlib::TBitmap>());
            drawn = DrawOn(Metafile, Width, Height, colour, *targets.back(),
                           [&Progress] { return Progress.StopRequested(); },
                           [&player](uint64_t Pixels) { return player->Stretch(Pixels); });
            if (drawn != classlib::TMetafile::TDrawOutcome::Whole) break;
        }
        player->Stretched.Clear();
        result.Charged = std::move(player->Charged);
    }
    if (drawn == classlib::TMetafile::TDrawOutcome::Stopped)
        Progress.TakeStopRequest();
    else if (drawn == classlib::TMetafile::TDrawOutcome::TooLarge)
        Progress.Fail(TPxReadFailure::TooLarge);
    else if (drawn == classlib::TMetafile::TDrawOutcome::TooComplex)
        Progress.Fail(TPxReadFailure::TooComplex);
    else if (drawn == classlib::TMetafile::TDrawOutcome::OverBudget)
        Progress.Fail(TPxReadFailure::OverBudget);
    if (drawn != classlib::TMetafile::TDrawOutcome::Whole) {
        targets.clear();
        result.Charged.Clear();
    }
    return result;
}

}  // namespace

std::function<void()> PxMetafilePlayerEndHook;
std::function<void()> PxMetafileDrawingEndHook;

int PxMetafilePlayersRunning() { return TPlayers::Get().Running(); }

int64_t PxMetafileDrawingsMade() { return drawingsMade.load(); }

bool PxWaitForMetafilePlayers(unsigned Ms) { return TPlayers::Get().WaitForAll(Ms); }

void PxMetafileImportSize(int MetaWidth, int MetaHeight, int Width, int Height, int MaxSize, int& OutWidth,
                          int& OutHeight)
{
    int64_t w = MetaWidth, h = MetaHeight;
    if (Width >= 1 && Height >= 1) {
        w = Width;
        h = Height;
    } else if (Width < 0 && Height > 0) {
        w = h > 0 ? static_cast<int64_t>(Height) * w / h : w;
        h = Height;
    } else if (Height < 0 && Width > 0) {
        h = w > 0 ? h * Width / w : h;
        w = Width;
    }
    if (MaxSize > 0 && (w > MaxSize || h > MaxSize)) {
        if (w < h) {
            w = w * MaxSize / h;
            h = MaxSize;
        } else {
            h = h * MaxSize / w;
            w = MaxSize;
        }
    }
    // A very long and thin picture keeps at least one pixel across.
    OutWidth = static_cast<int>(std::max<int64_t>(w, 1));
    OutHeight = static_cast<int>(std::max<int64_t>(h, 1));
}

bool PxDrawMetafile(classlib::TMetafile& Metafile, int Width, int Height, bool WithAlpha,
                    classlib::TColor Background, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgressInfo& Progress, bool Lent)
{
    if (Metafile.GetEmpty() || Metafile.GetWidth() <= 0 || Metafile.GetHeight() <= 0) {
        Progress.Fail(TPxReadFailure::NoImage);
        return false;
    }
    if (Width == 0 || Height == 0)
        return false;
    int w = 0, h = 0;
    PxMetafileImportSize(Metafile.GetWidth(), Metafile.GetHeight(), Width, Height, PxMetafileMaxSize, w, h);

    // The picture on the background and, for the transparency, on the key.
    std::vector<classlib::TColor> colours{Background};
    if (WithAlpha)
        colours.push_back(PxMetafileTransparentKey);
    const TDrawn render = Render(Metafile, w, h, colours, Progress, Lent);
    const std::vector<std::unique_ptr<classlib::TBitmap>>& drawn = render.Targets;
    if (drawn.size() != colours.size())
        return false;
    Progress.Progress(WithAlpha ? 25 : 50);
    if (!Bitmap.Allocate(w, h, px24RGB) || Bitmap.GetWidth() != w || Bitmap.GetHeight() != h) {
        Progress.Fail(TPxReadFailure::OutOfMemory);  // OverBudget when the charge refused it
        return false;
    }
    FillParams(Params, Metafile, w, h);
    {
        TPxAccessScope access(Bitmap, pxAccessWrite);
        for (int y = 0; y < h; ++y)
            std::memcpy(Bitmap.GetScanline(y), drawn[0]->GetScanLine(y), static_cast<size_t>(w) * 3);
    }
    Bitmap.RemoveAlphaChannel(false, 0);
    if (WithAlpha) {
        // A stop request taken up since the first picture ends the call
        // as one before the second drawing would.
        if (Progress.StopRequested()) {
            Progress.TakeStopRequest();
            return false;
        }
        Progress.Progress(75);
        TPxBitmap* alpha = Bitmap.GetAlphaChannel();
        if (alpha->GetWidth() != w || alpha->GetHeight() != h) {
            // Its storage could not be had (the charge refused it).
            Bitmap.FreeImage(true);
            Progress.Fail(TPxReadFailure::OutOfMemory);
            return false;
        }
        TPxAccessScope access(*alpha, pxAccessReadWrite);
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = static_cast<const uint8_t*>(drawn[1]->GetScanLine(y));
            uint8_t* dst = alpha->GetScanline(y);
            for (int x = 0; x < w; ++x, src += 3)
                dst[x] = (src[0] == 1 && src[1] == 2 && src[2] == 3) ? 0 : 255;
        }
        alpha->CheckFullAlpha();
        Bitmap.FullAlpha = alpha->FullAlpha;
    }
    Progress.Progress(100);
    return true;
}

void PxReadMetafileParams(classlib::TStream* Stream, TIOParamsVals& Params)
{
    // The size alone: the metafile is checked but never converted.
    classlib::TMetafile::TSize size;
    try {
        size = classlib::TMetafile::ReadSizeFromStream(Stream, ChargeMemory());
    } catch (const classlib::EMetafileRefused& e) {
        throw EPxReadFailure(RefusalFailure(e.Reason));
    }
    // A picture of no pixels (a frame or box of no size at its units) is
    // refused as its load refuses it.
    if (size.Width <= 0 || size.Height <= 0)
        throw EPxReadFailure(TPxReadFailure::NoImage);
    classlib::TMetafile sized;
    sized.SetEnhanced(size.Enhanced);
    FillParams(Params, sized, size.Width, size.Height);
}

void PxImportMetafile(TImgIO& IO, classlib::TMetafile& Metafile, int Width, int Height, bool WithAlpha)
{
    IO.AbortFlag = false;
    if (Metafile.GetEmpty() || Metafile.GetWidth() <= 0 || Metafile.GetHeight() <= 0) {
        IO.AbortFlag = true;
        return;
    }
    if (Width == 0 || Height == 0 || !IO.PrepareBitmap(0))
        return;
    IO.FileParams->ClearInfo();
    // The I/O object's own record: the aborting flag, the stop request and
    // the reason a refused picture gives.
    TPxIOProgressInfo info = IO.MakeProgress(true);
    if (PxDrawMetafile(Metafile, Width, Height, WithAlpha, IO.GetBackground(), *IO.GetCurrentBitmap(),
                       *IO.FileParams, info))
        IO.UpdateViewDpi();
    else if (IO.AbortFlag)
        IO.GetCurrentBitmap()->FreeImage(true);  // never a partly drawn picture, nor the one before
    IO.NotifyImageChanged();
}

void PxImportMetafileFromFile(TImgIO& IO, const std::wstring& FileName, int Width, int Height, bool WithAlpha)
{
    struct TFinish {
        TImgIO& io;
        int exceptions = std::uncaught_exceptions();
        ~TFinish() noexcept(false)
        {
            // During an exception a failing handler must not replace it.
            try {
                io.DoFinishWork();
            } catch (...) {
                if (std::uncaught_exceptions() == exceptions)
                    throw;
            }
        }
    } finish{IO};
    classlib::TMetafile metafile;
    {
        TPxWideFileStream file(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
        const TPxIOProgressInfo progress = IO.MakeProgress(true);
        // A picture the class library refuses fails the import with the
        // kind of its refusal, any other exception of the class library as
        // damaged data (as a reader's exception is to a load); the import
        // raises nothing.
        TPxReadFailure refused = TPxReadFailure::None;
        try {
            LoadMetafile(metafile, &file, Width, Height, progress);
        } catch (...) {
            refused = PxCaughtReadFailure(TPxReadFailure::Corrupt);
        }
        if (refused != TPxReadFailure::None) {
            IO.MakeProgress(true).Fail(refused);
            if (TPxBitmap* image = IO.GetCurrentBitmap())
                image->FreeImage(true);
            IO.NotifyImageChanged();
            return;
        }
    }
    PxImportMetafile(IO, metafile, Width, Height, WithAlpha);
    if (!IO.AbortFlag && Width != 0 && Height != 0)
        IO.FileParams->FileName = FileName;
}

void PxImportReadMetafileParams(TImgIO& IO, classlib::TStream* Stream)
{
    PxReadMetafileParams(Stream, *IO.FileParams);
}

namespace {

// The size a load asks for the picture at the stream's position (the
// stream's position kept): its own under the cap (-1 x -1), or smaller to
// fit the largest side the caller keeps (Params.LoadMaxSide).
void AskedSize(classlib::TStream* Stream, const TIOParamsVals& Params, int& Width, int& Height)
{
    classlib::TMetafile::TSize own;
    Width = Height = -1;
    const int keep = Params.LoadMaxSide;
    if (keep > 0 && classlib::TMetafile::ReadHeaderSize(Stream, own) && own.Width > 0 && own.Height > 0) {
        int w = 0, h = 0;
        PxMetafileImportSize(own.Width, own.Height, -1, -1, PxMetafileMaxSize, w, h);
        if (std::max(w, h) > keep)
            PxMetafileImportSize(own.Width, own.Height, w >= h ? keep : -1, w >= h ? -1 : keep, PxMetafileMaxSize,
                                 Width, Height);
    }
}

// The parameters a load's reader gives before drawing: the picture is
// checked as the load checks it, its bitmaps' budget that of the size the
// load draws at, and a picture whose records surely cost drawing at that
// size past the filler's budget is refused as too complex, as the load
// would refuse it (TMetafile::TLoadOptions::WeighDrawing).
void ReadDrawingParams(classlib::TStream* Stream, TIOParamsVals& Params)
{
    classlib::TMetafile::TLoadOptions options;
    options.WeighDrawing = true;
    options.Memory = ChargeMemory();
    int width = -1, height = -1;
    AskedSize(Stream, Params, width, height);
    classlib::TMetafile::TSize own;
    if (classlib::TMetafile::ReadHeaderSize(Stream, own) && own.Width > 0 && own.Height > 0)
        PxMetafileImportSize(own.Width, own.Height, width, height, PxMetafileMaxSize, options.DrawWidth,
                             options.DrawHeight);
    classlib::TMetafile::TSize size;
    try {
        size = classlib::TMetafile::ReadSizeFromStreamFor(Stream, options);
    } catch (const classlib::EMetafileRefused& e) {
        throw EPxReadFailure(RefusalFailure(e.Reason));
    }
    if (size.Width <= 0 || size.Height <= 0)
        throw EPxReadFailure(TPxReadFailure::NoImage);
    classlib::TMetafile sized;
    sized.SetEnhanced(size.Enhanced);
    FillParams(Params, sized, size.Width, size.Height);
}

void ReadMetafileRow(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                     TPxIOProgressInfo& Progress)
{
    if (Preview || !Bitmap) {
        ReadDrawingParams(Stream, Params);
        return;
    }
    // Drawn at its own size under the cap, or smaller to fit the largest
    // side the caller keeps.
    int width = -1, height = -1;
    AskedSize(Stream, Params, width, height);
    classlib::TMetafile metafile;
    LoadMetafile(metafile, Stream, width, height, Progress);
    classlib::TColor background = classlib::clWhite;
    if (auto* io = dynamic_cast<TImgIO*>(Progress.Sender))
        background = io->GetBackground();
    // The transparency is a second drawing on the key colour: left out when
    // the caller keeps none.
    if (!PxDrawMetafile(metafile, width, height, !Params.LoadOpaque, background, *Bitmap, Params, Progress, true))
        return;
    // The picture's own size, as a load that keeps all of it gives it.
    PxMetafileImportSize(metafile.GetWidth(), metafile.GetHeight(), -1, -1, PxMetafileMaxSize, Params.OriginalWidth,
                         Params.OriginalHeight);
}

}  // namespace

void PxInstallMetafileFormats()
{
    PxSetBuiltInFormatReader(ffWMF, ReadMetafileRow);
    PxSetBuiltInFormatReader(ffEMF, ReadMetafileRow);
}

}  // namespace imaging
