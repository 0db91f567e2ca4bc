// Times the reading of vector drawings that cost far more than their bytes:
// a record repeated 300,000 times, a million boxes, 65,537 boxes made through
// the view and saved by its writer, and about 2 MB of object part that
// inflates to 2 GiB. Each is read into a view (LoadFromStreamPxV) and
// through the I/O object as a file drawn flat, which a stop request from
// another thread ends after StopAfter seconds. Then the flat drawing by the
// count of objects (1,000 to 300,000 small boxes, filled and unfilled), with
// its read and its drawing timed apart (the read beside the touch of fresh
// memory of its objects' size, the drawing with boxes written straight into
// the rows and all through GDI+), and each kept drawing (the
// box record repeated 300,000 times among them) at a thumbnail's side (160)
// and at its own size. The peer is the load of a BMP file of about the same
// size through the I/O object, in the same run.
// Prints seconds, the outcome (objects read, or the reason of the failure)
// and the ratio to the peer.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/vector/ImgVect.h"
#include "imaging/views/view/PxGDIPlus.h"
#include "BenchTimer.h"

using namespace imaging;

namespace {

constexpr double StopAfter = 1.0;

template <class T>
void Put(std::string& S, T V)
{
    S.append(reinterpret_cast<const char*>(&V), sizeof(T));
}

// A box record of the current version with UserData bytes of user data
// (the bytes themselves follow the record's fields up to them).
std::string BoxRecordHead(int32_t UserData)
{
    std::string r;
    Put<int32_t>(r, 0);
    for (int32_t v : {1, 2, 30, 40})
        Put(r, v);
    r += static_cast<char>(pxvoBox);
    r += '\0';
    r += '\0';
    Put(r, 3.0);
    Put<int32_t>(r, 0);
    Put<int32_t>(r, 0);
    Put<int32_t>(r, 100);
    r += std::string(3, '\0');
    Put<int32_t>(r, 0);  // name
    Put<int32_t>(r, 7);  // tag
    Put<int32_t>(r, 0);
    r += '\0';
    Put<int32_t>(r, 1);
    Put<int32_t>(r, 0);
    r += '\0';
    r += static_cast<char>(0x0F);
    Put<int32_t>(r, 255);
    r += '\0';
    r += '\0';
    Put(r, UserData);
    return r;
}

// A block around an object part of Count records, each Head followed by
// Tail zero bytes and a text-editable byte, compressed as it is made.
classlib::TMemoryStream* Block(int32_t Count, const std::string& Head, int64_t Tail)
{
    auto* s = new classlib::TMemoryStream();
    std::string h = "PXVQ";
    Put<int32_t>(h, 0);
    Put(h, 1.0);
    Put<int32_t>(h, 0);
    s->WriteBuffer(h.data(), static_cast<int64_t>(h.size()));
    {
        classlib::TCompressionStream zip(classlib::zcFastest, s);
        zip.WriteBuffer(&Count, 4);
        std::string zeros(1 << 20, '\0');
        for (int32_t i = 0; i < Count; ++i) {
            zip.WriteBuffer(Head.data(), static_cast<int64_t>(Head.size()));
            for (int64_t left = Tail; left > 0; left -= static_cast<int64_t>(zeros.size()))
                zip.WriteBuffer(zeros.data(), std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
            zip.WriteBuffer("\1", 1);
        }
        zip.Finish();
    }
    const int32_t length = static_cast<int32_t>(s->GetSize());
    s->SetPosition(4);
    s->WriteBuffer(&length, 4);
    return s;
}

classlib::TMemoryStream* ThroughTheView(int Count)
{
    TImgVect maker(nullptr);
    TPxVectObject o = *maker.ObjectRecord(-1);
    o.Kind = pxvoBox;
    for (int i = 0; i < Count; ++i) {
        o.Tag = i;
        maker.AddObject(o);
    }
    auto* s = new classlib::TMemoryStream();
    maker.SaveToStreamPxV(s);
    return s;
}

std::wstring TempFile(const wchar_t* Name)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + Name;
}

void WriteFile(const std::wstring& Name, classlib::TMemoryStream& Data)
{
    classlib::TFileStream f(Name, classlib::fmCreate);
    f.WriteBuffer(Data.GetMemory(), Data.GetSize());
}

std::string Outcome(TPxReadFailure Failure, int Objects)
{
    if (Failure == TPxReadFailure::None)
        return std::to_string(Objects) + " objects";
    std::wstring w = PxReadFailureText(Failure);
    return std::string(w.begin(), w.end());
}

std::string FlatOutcome(TPxReadFailure Failure)
{
    return Failure == TPxReadFailure::None ? "drawn" : Outcome(Failure, 0);
}

// The file loaded through an I/O object that keeps MaxSide (0: the own
// size), stopped from another thread after Stop seconds; seconds taken.
double FlatLoad(const std::wstring& Name, int32_t Type, TPxReadFailure& Failure, double Stop = StopAfter,
                int MaxSide = 0, SIZE* Made = nullptr)
{
    std::atomic<bool> stop{false}, done{false};
    std::thread stopper([&] {
        for (int i = 0; i < static_cast<int>(Stop * 100) && !done; ++i)
            Sleep(10);
        stop = true;
    });
    TImgIO io(nullptr);
    io.SetStopRequest(&stop);
    io.FileParams->LoadMaxSide = MaxSide;
    const double s = bench::Seconds([&] { io.LoadFromFileFormat(Name, Type); }, 1);
    if (Made)
        *Made = SIZE{io.GetCurrentBitmap()->GetWidth(), io.GetCurrentBitmap()->GetHeight()};
    done = true;
    stopper.join();
    Failure = io.AbortFlag ? io.GetLastFailure() : TPxReadFailure::None;
    return s;
}

}  // namespace

int main()
{
    PxInitialize();
    PxInstallBuiltInFormats();
    // The peer: a 24-bit BMP file of noise, 320 x 320 (about 300 KB).
    const std::wstring peerName = TempFile(L"vect_bench_peer.bmp");
    int64_t peerSize = 0;
    {
        const int32_t side = 320, row = side * 3;
        std::string bmp = "BM";
        Put<int32_t>(bmp, 54 + row * side);
        Put<int32_t>(bmp, 0);
        Put<int32_t>(bmp, 54);
        Put<int32_t>(bmp, 40);
        Put<int32_t>(bmp, side);
        Put<int32_t>(bmp, side);
        Put<int16_t>(bmp, 1);
        Put<int16_t>(bmp, 24);
        for (int i = 0; i < 6; ++i)
            Put<int32_t>(bmp, 0);
        uint32_t x = 1;
        for (int i = 0; i < row * side; ++i) {
            x = x * 1664525u + 1013904223u;
            bmp += static_cast<char>(x >> 24);
        }
        classlib::TMemoryStream data;
        data.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
        WriteFile(peerName, data);
        peerSize = data.GetSize();
    }
    TPxReadFailure peerFailure = TPxReadFailure::None;
    const double peer = bench::Seconds(
        [&] {
            TImgIO io(nullptr);
            io.LoadFromFileFormat(peerName, ffBMP);
            peerFailure = io.AbortFlag ? io.GetLastFailure() : TPxReadFailure::None;
        },
        3);
    std::printf("peer: BMP of %lld bytes loaded in %.4f s (%s)\n", static_cast<long long>(peerSize), peer,
                Outcome(peerFailure, 0).c_str());

    struct Form {
        const char* What;
        classlib::TMemoryStream* Data;
    } forms[] = {
        {"a box record repeated 300,000 times", Block(300000, BoxRecordHead(0), 0)},
        {"1,000,000 boxes", Block(1000000, BoxRecordHead(0), 0)},
        {"65,537 boxes made through the view", ThroughTheView(65537)},
        {"20 records of 100 MiB user data (about 2 GiB inflated)", Block(20, BoxRecordHead(100 << 20), 100 << 20)},
    };
    for (Form& f : forms) {
        std::unique_ptr<classlib::TMemoryStream> data(f.Data);
        TPxReadFailure failure = TPxReadFailure::None;
        int objects = 0;
        const double view = bench::Seconds(
            [&] {
                TImgVect v(nullptr);
                data->SetPosition(0);
                try {
                    v.LoadFromStreamPxV(data.get());
                    failure = TPxReadFailure::None;
                } catch (const EPxReadFailure& e) {
                    failure = e.Reason;
                }
                objects = v.GetObjectsCount();
            },
            1);
        const std::wstring name = TempFile(L"vect_bench.pxv");
        WriteFile(name, *data);
        TPxReadFailure flatFailure = TPxReadFailure::None;
        const double flat = FlatLoad(name, ffPXV, flatFailure);
        DeleteFileW(name.c_str());
        std::printf("%s (%lld bytes):\n  into a view %.3f s (%.0f x the peer): %s\n"
                    "  drawn flat through the I/O object, stopped after %.1f s: %.3f s (%.0f x): %s\n",
                    f.What, static_cast<long long>(data->GetSize()), view, view / peer,
                    Outcome(failure, objects).c_str(), StopAfter, flat, flat / peer, FlatOutcome(flatFailure).c_str());
    }

    // The flat drawing by the count of objects, stopped after a minute:
    // filled boxes of 30 x 39 pixels (a 31 x 41 picture) and unfilled boxes
    // of 64 x 64 made through the view, each drawn in a few pixels. Then its
    // two halves apart: the read into a view, and the view's drawing at the
    // picture's own size with boxes written straight into the rows and, for
    // the ratio, all through GDI+.
    std::printf("drawn flat by object count, stopped after 60 s (read and draw apart, the draw straight and "
                "through GDI+):\n");
    for (bool filled : {true, false}) {
        std::printf("  %s:\n", filled ? "filled boxes of 30 x 39 pixels" : "unfilled boxes of 64 x 64 pixels");
        for (int32_t count : {1000, 10000, 100000, 300000}) {
            std::unique_ptr<classlib::TMemoryStream> data(filled ? Block(count, BoxRecordHead(0), 0)
                                                                 : ThroughTheView(count));
            const std::wstring name = TempFile(L"vect_bench_count.pxv");
            WriteFile(name, *data);
            TPxReadFailure failure = TPxReadFailure::None;
            const double flat = FlatLoad(name, ffPXV, failure, 60);
            DeleteFileW(name.c_str());
            std::printf("    %7d objects (%lld bytes): %.3f s, %.2f us an object (%.0f x the peer): %s\n", count,
                        static_cast<long long>(data->GetSize()), flat, flat / count * 1e6, flat / peer,
                        FlatOutcome(failure).c_str());
            TImgVect view(nullptr);
            view.SetLegacyBitmap(false);
            const double read = bench::Seconds(
                [&] {
                    data->SetPosition(0);
                    view.LoadFromStreamPxV(data.get());
                },
                1);
            const RECT extent = view.GetObjectsExtent();
            double drawn[2] = {};
            for (bool straight : {true, false}) {
                PxDirectRectsAllowed = straight;
                view.GetProc()->ImageResize(extent.right, extent.bottom, 0, 0, 255);
                view.GetProc()->Fill(TPxRGB{255, 255, 255});
                drawn[straight ? 0 : 1] =
                    bench::Seconds([&] { view.DrawObjectsToBitmapScaled(view.GetPxBitmap(), 1.0, true); }, 1);
            }
            PxDirectRectsAllowed = true;
            // The read's floor on this machine: fresh memory of the objects'
            // size, each page touched once (as the read fills the list).
            const size_t bytes = sizeof(TPxVectObject) * static_cast<size_t>(count);
            const double fresh = bench::Seconds(
                [&] {
                    auto* p = static_cast<volatile char*>(
                        VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
                    for (size_t i = 0; i < bytes; i += 4096)
                        p[i] = 1;
                    VirtualFree(const_cast<char*>(p), 0, MEM_RELEASE);
                },
                1);
            std::printf("      read %.3f s (%.2f us an object; fresh memory of its objects' size %.3f s), drawn %.3f s "
                        "(%.2f us), through GDI+ %.3f s (%.2f us, %.1f x)\n",
                        read, read / count * 1e6, fresh, drawn[0], drawn[0] / count * 1e6, drawn[1],
                        drawn[1] / count * 1e6, drawn[1] / drawn[0]);
        }
    }

    // Each kept drawing at a thumbnail's side and at its own size, stopped
    // after a minute.
    std::printf("kept drawings at 160 px and at their own size, stopped after 60 s:\n");
    const std::wstring fixtures = VELMO_HOSTILE_FIXTURES_W;
    // The drawing of a box record repeated 300,000 times is kept beside the
    // fixtures.
    const std::wstring repeated = TempFile(L"vect_bench_repeated.pxv");
    {
        std::unique_ptr<classlib::TMemoryStream> data(Block(300000, BoxRecordHead(0), 0));
        WriteFile(repeated, *data);
    }
    for (const std::wstring& kept : {fixtures + L"\\pxv-one-16000px-box-slow-mem.pxv",
                                    fixtures + L"\\pxv-no-objects-empty.pxv", repeated}) {
        const std::wstring shown = kept == repeated ? L"a box record repeated 300,000 times"
                                                    : kept.substr(kept.rfind(L'\\') + 1);
        for (int side : {160, 0}) {
            TPxReadFailure failure = TPxReadFailure::None;
            SIZE made{};
            const double flat = FlatLoad(kept, ffPXV, failure, 60, side, &made);
            std::printf("  %ls at %s: %.3f s (%.0f x the peer), %ld x %ld: %s\n", shown.c_str(),
                        side ? "160" : "its own size", flat, flat / peer, made.cx, made.cy,
                        FlatOutcome(failure).c_str());
        }
    }
    DeleteFileW(repeated.c_str());
    DeleteFileW(peerName.c_str());
    return 0;
}
