// One costly file read one way, timed: the pieces of the comparison of big
// single pictures between two builds of the program (scripts/bench.sh
// costly runs this program of each build in turn, a process per file and
// road, and keeps the best of its rounds).
//
//   bench_costly.exe ROAD FILE
//
// ROAD is one of
//   load              a plain load by content through an I/O object: into a
//                     fresh picture, then again into the same picture (its
//                     storage already of the size); prints two lines,
//                     "load-fresh" and "load-reused"
//   facts             the facts read of a file added to the list
//   small-preview     the file list's preview (a 200 x 150 box)
//   enlarged-preview  the preview window's read (at most 1920 pixels)
// and prints "ROAD SECONDS OK" for each, OK 1 when the road gave a picture
// (or readable facts). Only the road is timed: not the process's start nor
// its formats' setup.
//
// Built against an older tree (VELMO_BENCH_OLD_API defined), the facts
// read is the one its list made (uncharged), and the preview window's
// read, then a member of the window's own, is reached from here.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/PictureFacts.h"
#include "app/PreviewPicture.h"
#include "app/Translations.h"
#ifdef VELMO_BENCH_OLD_API
// The older window kept its read among its private members; what its
// header includes comes first, so that only the window's class is opened.
#include <cstdint>
#include <vector>

#include "classlib/Forms.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#define private public
#include "app/untPreView.h"
#undef private
#else
#include "app/untPreView.h"
#endif
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"

namespace {

double Now()
{
    LARGE_INTEGER freq, t;
    ::QueryPerformanceFrequency(&freq);
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

void Report(const char* Road, double Seconds, bool Ok)
{
    std::printf("%s %.4f %d\n", Road, Seconds, Ok ? 1 : 0);
    std::fflush(stdout);
}

// A load that raises counts as not loaded; the time stays what it took.
bool Load(imaging::TImgIO& IO, const std::wstring& File)
{
    try {
        IO.LoadFromFileAuto(File);
        return !IO.AbortFlag;
    } catch (...) {
        return false;
    }
}

int RunRoad(const std::wstring& Road, const std::wstring& File)
{
    const std::atomic<bool> stop{false};
    if (Road == L"load") {
        imaging::TPxBitmap bitmap;
        const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        double t = Now();
        const bool fresh = Load(*io, File);
        Report("load-fresh", Now() - t, fresh);
        t = Now();
        const bool reused = Load(*io, File);
        Report("load-reused", Now() - t, reused);
        return 0;
    }
    if (Road == L"facts") {
        imaging::TPxBitmap bitmap;
        const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        const album::TTranslation texts;
        const double t = Now();
        bool ok = false;
        try {
#ifdef VELMO_BENCH_OLD_API
            ok = album::ReadPictureFacts(*io, File, album::TRefusalTexts{L"", L"", texts}).Readable;
#else
            const std::optional<album::TPictureFacts> facts =
                album::ReadChargedFacts(*io, File, album::TRefusalTexts{L"", L"", texts}, &stop);
            ok = facts && facts->Readable;
#endif
        } catch (...) {
            ok = false;
        }
        Report("facts", Now() - t, ok);
        return 0;
    }
    if (Road == L"small-preview") {
        album::TPreviewPicture picture;
        picture.FileName = File;
        picture.ThumbWidth = 200;
        picture.ThumbHeight = 150;
        const double t = Now();
        album::ReadPreviewPicture(picture, stop, [](int) {});
        Report("small-preview", Now() - t, picture.Read);
        return 0;
    }
    if (Road == L"enlarged-preview") {
        album::TfrmPreview::TLargePicture picture;
        picture.Path = File;
        picture.MaxSide = 1920;
        const double t = Now();
        album::TfrmPreview::ReadLargePicture(picture, stop, [](int) {});
        Report("enlarged-preview", Now() - t, picture.Loaded);
        return 0;
    }
    std::printf("unknown road\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::printf("usage: bench_costly ROAD FILE  (ROAD: load, facts, small-preview, enlarged-preview)\n");
        return 2;
    }
    imaging::PxInstallBuiltInFormats();
    imaging::PxInitialize();
    const int code = RunRoad(argv[1], argv[2]);
    imaging::PxFinalize();
    return code;
}
