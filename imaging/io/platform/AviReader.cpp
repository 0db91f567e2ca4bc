/*
 * Reads one frame of an AVI file into a TImgIO's image through avifil32 entry points looked up at
 * run time. A TPxAVIReader attached to the I/O object holds the open file, its first video stream
 * and the frame reader from OpenAVIFile until CloseAVIFile. LoadAVIFrame decodes one frame from
 * that state, and PxLoadAVIFile chains open, load and close. Every open first passes the file
 * through the structure check, and the library is initialised once per process. In deferred mode
 * the work moves to an I/O worker, which holds COM for its own thread while it runs.
 */
#include "imaging/io/platform/AviReader.h"

#include <windows.h>
#include <vfw.h>

#include <type_traits>

#include "classlib/SysUtils.h"
#include "imaging/io/platform/AviCheck.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOAsync.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxWorkBitmap.h"
#include "imaging/proc/PxDib.h"

namespace imaging {

// Empty unless a test assigns it; OpenAVIFile asks it only after the structure check and the
// library lookup have passed.
std::function<bool(const std::wstring& FileName)> PxAVIFileOpenHook;

namespace {

// The AVI file library, loaded once and kept for the life of the process
// (the I/O unit's shut-down calls its AVIFileExit).
struct TAviLibrary {
    decltype(&::AVIFileInit) FileInit = nullptr;
    decltype(&::AVIFileOpenW) FileOpen = nullptr;
    decltype(&::AVIFileGetStream) GetStream = nullptr;
    decltype(&::AVIStreamInfoW) StreamInfo = nullptr;
    decltype(&::AVIStreamGetFrameOpen) GetFrameOpen = nullptr;
    decltype(&::AVIStreamGetFrame) GetFrame = nullptr;
    decltype(&::AVIStreamGetFrameClose) GetFrameClose = nullptr;
    decltype(&::AVIStreamRelease) StreamRelease = nullptr;
    decltype(&::AVIFileRelease) FileRelease = nullptr;
    bool Ok = false;

    // Ok stays false when the DLL is missing or when any of the nine entry points is missing. The
    // bitwise & runs every lookup, so each slot that exists is filled even when another one is
    // missing.
    TAviLibrary()
    {
        HMODULE m = LoadLibraryW(L"avifil32.dll");
        if (!m)
            return;
        // The slot's own function-pointer type is deduced from the reference, so one lambda casts
        // the untyped GetProcAddress result for every slot.
        auto get = [m](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                reinterpret_cast<void*>(GetProcAddress(m, name)));
            return slot != nullptr;
        };
        Ok = get(FileInit, "AVIFileInit") & get(FileOpen, "AVIFileOpenW") & get(GetStream, "AVIFileGetStream") &
             get(StreamInfo, "AVIStreamInfoW") & get(GetFrameOpen, "AVIStreamGetFrameOpen") &
             get(GetFrame, "AVIStreamGetFrame") & get(GetFrameClose, "AVIStreamGetFrameClose") &
             get(StreamRelease, "AVIStreamRelease") & get(FileRelease, "AVIFileRelease");
    }
};

// A function-local static, built on the first call with thread-safe initialisation. The module
// handle is never freed.
TAviLibrary& Avi()
{
    static TAviLibrary library;
    return library;
}

// COM for the calling thread while the scope lives (the library's files and
// streams are COM objects); balanced: uninitialised only when it succeeded.
class TComScope {
public:
    // SUCCEEDED counts both a fresh and a repeated initialisation. Either one needs its own
    // CoUninitialize, while a refused one, such as a different apartment mode, needs none.
    TComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~TComScope()
    {
        if (ok_)
            CoUninitialize();
    }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

private:
    bool ok_;
};

// The I/O object's own thread keeps COM from its first open on (as the
// library's initialisation does for the thread that runs it); workers
// bracket their call with a TComScope instead.
void EnsureComOnThisThread()
{
    // A per-thread flag: the first call on each thread initialises COM, and later calls on that
    // thread do nothing. No matching uninitialise is made.
    thread_local bool done = false;
    if (!done) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        done = true;
    }
}

// The parameters that follow the bit count of a decoded frame.
void SetSampleFormat(TIOParamsVals& p, int BitCount)
{
    // A bit count not listed here, such as 2, leaves the sample parameters as they were. 16 and 32
    // are reported the same as 24.
    switch (BitCount) {
    case 1: p.BitsPerSample = 1; p.SamplesPerPixel = 1; break;
    case 4: p.BitsPerSample = 4; p.SamplesPerPixel = 1; break;
    case 8: p.BitsPerSample = 8; p.SamplesPerPixel = 1; break;
    case 15: p.BitsPerSample = 5; p.SamplesPerPixel = 3; break;
    case 16:
    case 24:
    case 32: p.BitsPerSample = 8; p.SamplesPerPixel = 3; break;
    default: break;
    }
}

}  // namespace

// Example: Rate 30000 and Scale 1001 give 29.97 frames per second, so 1000 / 29.97 = 33.37, which
// rounds to 33 ms; Rate 25 and Scale 1 give 40 ms.
int32_t PxAVIFrameDelay(uint32_t Rate, uint32_t Scale)
{
    if (Rate == 0 || Scale == 0)
        return 0;
    return static_cast<int32_t>(classlib::Round(1000.0 / (static_cast<double>(Rate) / Scale)));
}

TPxAVIReader::TPxAVIReader(TImgIO& IO) : classlib::TComponent(&IO), io_(IO) {}

TPxAVIReader::~TPxAVIReader() { CloseAVIFile(); }

// A linear search over IO's components. The new reader is given IO as its owner through the
// TComponent constructor, so later calls find it.
TPxAVIReader& TPxAVIReader::Of(TImgIO& IO)
{
    for (int i = 0; i < IO.GetComponentCount(); ++i)
        if (auto* reader = dynamic_cast<TPxAVIReader*>(IO.GetComponent(i)))
            return *reader;
    return *new TPxAVIReader(IO);
}

void TPxAVIReader::SetTiming()
{
    // length_ is unsigned, so it is clamped before the narrowing; for example, 0x80000000 frames
    // becomes INT32_MAX.
    io_.FileParams->AVIFrameCount = static_cast<int32_t>(length_ > INT32_MAX ? INT32_MAX : length_);
    io_.FileParams->AVIFrameDelay = PxAVIFrameDelay(rate_, scale_);
}

int TPxAVIReader::OpenAVIFile(const std::wstring& FileName)
{
    io_.AbortFlag = false;
    io_.lastFailure_ = TPxReadFailure::None;
    CloseAVIFile();
    // Set before any step, so every early return until the library has opened the file reports a
    // failure before the file.
    fileOpenFailed_ = true;
    TIOParamsVals& p = *io_.FileParams;
    p.AVIFrameCount = 0;
    p.FileName = FileName;
    p.FileFormat = 0;

    // The library trusts the file's sizes and offsets: only a file whose
    // structure passes our check reaches it.
    if (TPxReadFailure refused = PxCheckAVIFile(FileName); refused != TPxReadFailure::None) {
        io_.lastFailure_ = refused;
        io_.AbortFlag = true;
        return 0;
    }
    TAviLibrary& avi = Avi();
    // A missing DLL or entry point aborts without a reason; lastFailure_ stays None.
    if (!avi.Ok) {
        io_.AbortFlag = true;
        return 0;
    }
    // Workers already hold a TComScope from the deferring lambda, so only the I/O object's thread
    // gets lasting COM here.
    if (!io_.InWorkerThread())
        EnsureComOnThisThread();
    if (!PxAVILibraryInitialized) {
        avi.FileInit();
        PxAVILibraryInitialized = true;
    }
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOW info{};
    // Releases only what this call obtained and clears the members, which CloseAVIFile has already
    // reset. It returns 0 so each failure site can return it directly.
    auto fail = [&]() {
        if (stream)
            avi.StreamRelease(stream);
        if (file)
            avi.FileRelease(file);
        file_ = stream_ = getFrame_ = nullptr;
        io_.AbortFlag = true;
        return 0;
    };
    if ((PxAVIFileOpenHook && !PxAVIFileOpenHook(FileName)) ||
        avi.FileOpen(&file, FileName.c_str(), OF_READ, nullptr) != 0) {
        // Cleared so fail releases nothing that the refused open may have left in the pointer.
        file = nullptr;
        return fail();
    }
    fileOpenFailed_ = false;
    // Type streamtypeVIDEO with index 0 selects the first video stream; a file without one fails
    // here.
    if (avi.GetStream(file, &stream, streamtypeVIDEO, 0) != 0) {
        stream = nullptr;
        return fail();
    }
    if (avi.StreamInfo(stream, &info, sizeof(info)) != 0)
        return fail();
    // With no wanted format, the library picks the decoded format itself.
    PGETFRAME frames = avi.GetFrameOpen(stream, nullptr);
    if (!frames)
        return fail();
    // The members are filled only after every step has succeeded, so a failed open never leaves
    // half of them set.
    file_ = file;
    stream_ = stream;
    getFrame_ = frames;
    rate_ = info.dwRate;
    scale_ = info.dwScale;
    length_ = info.dwLength;
    SetTiming();
    // A file that opens but has zero frames returns 0 with the abort flag clear; callers tell the
    // two cases apart by the flag.
    return p.AVIFrameCount;
}

void TPxAVIReader::LoadAVIFrame(uint32_t Index, bool Required)
{
    // The call is re-entered on a worker with COM for that thread and returns at once here. The
    // file must stay open until the worker finishes.
    if (io_.ShouldDefer()) {
        TPxIOThread::CreateForIndex(&io_, static_cast<int32_t>(Index), [this, Required](int32_t I) {
            TComScope com;
            LoadAVIFrame(static_cast<uint32_t>(I), Required);
        });
        return;
    }
    try {
        io_.AbortFlag = false;
        // NoImage covers a missing bitmap, no open file or an out-of-range index. The value
        // becomes Unsupported once a decode is attempted, and None only after the copy succeeds.
        TPxReadFailure failure = TPxReadFailure::NoImage;
        // The same clamp as AVIFrameCount: with length_ 10, index 10 reads nothing.
        if (io_.PrepareBitmap(0) && getFrame_ && Index < (length_ > INT32_MAX ? uint32_t(INT32_MAX) : length_)) {
            failure = TPxReadFailure::Unsupported;
            TAviLibrary& avi = Avi();
            void* dib = avi.GetFrame(static_cast<PGETFRAME>(getFrame_), static_cast<LONG>(Index));
            // Rewritten before the decode result is known, so the parameters carry the stream's
            // count and delay even when the frame fails.
            SetTiming();
            if (dib) {
                // The frame reader's block holds the header, the colour table
                // and the pixels; its size is not told, so the header
                // describes it.
                TPxDibbitmap frame;
                int bits = PxDIBToDibbitmap(dib, &frame, nullptr, true);
                if (bits > 0 && frame.GetWidth() > 0 && CopyFromDibBitmap(*io_.GetCurrentBitmap(), &frame)) {
                    TIOParamsVals& p = *io_.FileParams;
                    SetSampleFormat(p, bits);
                    p.DpiX = PxDefaultDpiX;
                    p.DpiY = PxDefaultDpiY;
                    p.Width = p.OriginalWidth = frame.GetWidth();
                    p.Height = p.OriginalHeight = frame.GetHeight();
                    // Frames become px1g or px24RGB, so no colour map is kept.
                    p.FreeColorMap();
                    io_.NotifyImageChanged();
                    failure = TPxReadFailure::None;
                }
            }
        }
        // A load that is not required leaves the flag clear and the image unchanged on failure.
        if (Required && failure != TPxReadFailure::None) {
            io_.lastFailure_ = failure;
            io_.AbortFlag = true;
        }
    } catch (...) {
        // DoFinishWork runs exactly once on either path; the exception then continues to the
        // caller.
        io_.DoFinishWork();
        throw;
    }
    io_.DoFinishWork();
}

void TPxAVIReader::CloseAVIFile()
{
    // OpenAVIFile sets all three handles together, so no stream or frame reader exists without a
    // file.
    if (!file_)
        return;
    TAviLibrary& avi = Avi();
    // Released in the reverse order of acquisition: frame reader, then stream, then file.
    if (getFrame_)
        avi.GetFrameClose(static_cast<PGETFRAME>(getFrame_));
    if (stream_)
        avi.StreamRelease(static_cast<PAVISTREAM>(stream_));
    avi.FileRelease(static_cast<PAVIFILE>(file_));
    file_ = stream_ = getFrame_ = nullptr;
    rate_ = scale_ = length_ = 0;
}

namespace {

void LoadAVIFileWith(TPxAVIReader& Reader, TImgIO& IO, const std::wstring& FileName)
{
    // The flag separates a failed open from a zero-frame file. Only the failure ends here, and it
    // needs its own finish notification because LoadAVIFrame, which normally sends it, is not
    // called.
    if (Reader.OpenAVIFile(FileName) == 0 && IO.AbortFlag) {
        IO.DoFinishWork();
        return;
    }
    try {
        // A negative ImageIndex wraps; for example, -1 becomes 4294967295, which fails the bound
        // check as NoImage.
        Reader.LoadAVIFrame(static_cast<uint32_t>(IO.FileParams->ImageIndex), true);
    } catch (...) {
        Reader.CloseAVIFile();
        throw;
    }
    Reader.CloseAVIFile();
    // Set after the read even when the frame failed, because the file itself did open.
    IO.FileParams->FileName = FileName;
    IO.FileParams->FileFormat = ffAVI;
}

}  // namespace

void PxLoadAVIFile(TImgIO& IO, const std::wstring& FileName)
{
    TPxAVIReader& reader = TPxAVIReader::Of(IO);
    // The lambda captures by reference; the reader lives as long as IO because IO owns it.
    if (IO.ShouldDefer()) {
        // The whole open-read-close runs on one worker, so the file stays open
        // while the frame is read.
        TPxIOThread::CreateForFile(&IO, FileName, [&reader, &IO](const std::wstring& F) {
            TComScope com;
            LoadAVIFileWith(reader, IO, F);
        });
        return;
    }
    LoadAVIFileWith(reader, IO, FileName);
}

}  // namespace imaging
