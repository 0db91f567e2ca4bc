// Times metafiles whose records carry bitmaps: loading (checks, fitting the
// bitmaps, conversion) and drawing at a thumbnail's size (160 pixels across)
// and at the picture's own size, against a peer in the same run: the same
// picture without its bitmap record. Prints milliseconds and the ratio; the
// best of a few runs counts. The kept files of tests/fixtures/io/hostile
// come first, then the table of forms: every record that carries a bitmap
// x sides x depths x rows or run lengths, in a 400 x 300 picture.
//
// Last, a stop inside one long record (separate bars filled at a large
// size): the time from the stop request to the import's return, against
// the whole drawing of that record.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Metafile.h"
#include "classlib/Streams.h"
#include "BenchTimer.h"
#include "imaging/io/MetafileBytes.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/platform/MetafileImport.h"
#include "imaging/model/PxBitmap.h"

using namespace mfbytes;

namespace {

// Loads Bytes and draws them at Width (0: the picture's own size); false
// when the load or the drawing is refused.
bool LoadAndDraw(const TBytes& Bytes, int Width)
{
    classlib::TMemoryStream m;
    m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    m.SetPosition(0);
    classlib::TMetafile picture;
    try {
        picture.LoadFromStream(&m);
    } catch (const classlib::EInvalidGraphic&) {
        return false;
    }
    const int w = Width > 0 ? Width : picture.GetWidth();
    const int h = std::max(1, int(int64_t(picture.GetHeight()) * w / std::max(1, picture.GetWidth())));
    classlib::TBitmap target;
    target.SetPixelFormat(classlib::pf24bit);
    target.SetSize(w, h);
    return picture.DrawBounded(target.GetCanvas(), RECT{0, 0, w, h});
}

TBytes FileBytes(const std::string& Path)
{
    TBytes b;
    if (FILE* f = std::fopen(Path.c_str(), "rb")) {
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

void Report(const std::string& Name, const TBytes& Bytes, const TBytes& Peer)
{
    for (const int width : {160, 0}) {
        bool drawn = false;
        const double ours = bench::Seconds([&] { drawn = LoadAndDraw(Bytes, width); }, 2);
        const double peer = bench::Seconds([&] { LoadAndDraw(Peer, width); }, 3);
        std::printf("%-58s %-9s %-8s %9.1f ms  peer %7.1f ms  ratio %7.1f\n", Name.c_str(),
                    width ? "thumbnail" : "full", drawn ? "drawn" : "refused", ours * 1000, peer * 1000, ours / peer);
        std::fflush(stdout);
    }
}

// Bars separate bars over a Size x Size picture, drawn whole (the peer),
// and imported with a stop request made a moment after the drawing began:
// the seconds from the request to the import's return.
void ReportStop(int Bars, int Size)
{
    const TBytes bytes = EmfBars(Bars, Size);
    classlib::TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    m.SetPosition(0);
    classlib::TMetafile picture;
    picture.LoadFromStream(&m);
    bool whole = false;
    const double draw = bench::Seconds(
        [&] {
            classlib::TBitmap target;
            target.SetPixelFormat(classlib::pf24bit);
            target.SetSize(Size, Size);
            whole = picture.DrawBounded(target.GetCanvas(), RECT{0, 0, Size, Size});
        },
        1);
    double stopped = 1e30;
    for (int run = 0; run < 2; ++run) {
        std::atomic<bool> stop{false};
        LARGE_INTEGER freq, requested{}, returned;
        ::QueryPerformanceFrequency(&freq);
        std::thread stopper([&] {
            while (imaging::PxMetafilePlayersRunning() == 0)
                ::Sleep(1);
            ::Sleep(500);
            ::QueryPerformanceCounter(&requested);
            stop = true;
        });
        bool aborting = false;
        imaging::TPxReadFailure failure = imaging::TPxReadFailure::None;
        imaging::TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        progress.Failure = &failure;
        progress.StopRequest = &stop;
        imaging::TPxBitmap image;
        imaging::TIOParamsVals params(nullptr);
        imaging::PxDrawMetafile(picture, Size, Size, false, classlib::clWhite, image, params, progress);
        ::QueryPerformanceCounter(&returned);
        stopper.join();
        stopped = std::min(stopped, double(returned.QuadPart - requested.QuadPart) / double(freq.QuadPart));
        imaging::PxWaitForMetafilePlayers(600000);
        LARGE_INTEGER ended;
        ::QueryPerformanceCounter(&ended);
        std::printf("  the abandoned drawing ended %.1f ms after the request\n",
                    double(ended.QuadPart - requested.QuadPart) * 1000 / double(freq.QuadPart));
    }
    const std::string name = "stop inside " + std::to_string(Bars) + " bars at " + std::to_string(Size);
    std::printf("%-58s %-9s %-8s %9.1f ms  peer %7.1f ms  ratio %7.3f\n", name.c_str(), "full",
                whole ? "drawn" : "refused", stopped * 1000, draw * 1000, stopped / draw);
    std::fflush(stdout);
}

// A small picture imported (drawn on a player thread, twice with the
// transparency) against the same drawings made here: what a thumbnail's
// import pays for its player.
void ReportSmallImport()
{
    std::vector<TBytes> records = EmfPaint(0x2828C8);
    records.push_back(EmfRectangle(10, 10, 150, 90));
    const TBytes bytes = Emf(records, 8, 160, 100);
    classlib::TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    m.SetPosition(0);
    classlib::TMetafile picture;
    picture.LoadFromStream(&m);
    constexpr int kRounds = 200;
    const double imported = bench::Seconds(
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                bool aborting = false;
                imaging::TPxIOProgressInfo progress;
                progress.Aborting = &aborting;
                imaging::TPxBitmap image;
                imaging::TIOParamsVals params(nullptr);
                imaging::PxDrawMetafile(picture, 160, 100, true, classlib::clWhite, image, params, progress);
            }
        },
        3);
    const double here = bench::Seconds(
        [&] {
            for (int i = 0; i < kRounds * 2; ++i) {
                classlib::TBitmap target;
                target.SetPixelFormat(classlib::pf24bit);
                target.SetSize(160, 100);
                picture.DrawBounded(target.GetCanvas(), RECT{0, 0, 160, 100});
            }
        },
        3);
    std::printf("%-58s %-9s %-8s %9.3f ms  peer %7.3f ms  ratio %7.2f\n", "import of a 160 x 100 picture",
                "thumbnail", "drawn", imported * 1000 / kRounds, here * 1000 / kRounds, imported / here);
    std::fflush(stdout);
}

}  // namespace

int main(int Argc, char** Argv)
{
    if (Argc > 1 && std::string(Argv[1]) == "stop") {
        ReportSmallImport();
        ReportStop(540, 5000);
        return 0;
    }
    const std::string dir = std::string("Z:") + VELMO_HOSTILE_FIXTURES + "/";
    const struct {
        const char* File;
        int W, H;
        bool Wmf;
    } kept[] = {
        {"wmf-dibstretchblt-rle8-6000-in-3000-plan-slow.wmf", 3000, 3000, true},
        {"emf-stretchdibits-rle8-11000-slow.emf", 2900, 2900, false},
        {"wmf-dibstretchblt-rle8-30000-hang.wmf", 200, 100, true},
        {"emf-alphablend-rle8-30000-crash.emf", 200, 100, false},
    };
    for (const auto& k : kept) {
        const TBytes bytes = FileBytes(dir + k.File);
        if (bytes.empty()) {
            std::printf("%s: missing\n", k.File);
            continue;
        }
        // The peer: a plain picture of the same size.
        const TBytes peer = k.Wmf ? Wmf(WmfPaint(0x303030), 8, false, int16_t(k.W), int16_t(k.H))
                                  : Emf(EmfPaint(0x303030), 8, k.W, k.H);
        Report(k.File, bytes, peer);
    }

    const struct {
        const char* Name;
        uint32_t Type;
        bool Wmf;
    } kinds[] = {
        {"EMF BitBlt", EMR_BITBLT, false}, {"EMF StretchBlt", EMR_STRETCHBLT, false},
        {"EMF PlgBlt", EMR_PLGBLT, false}, {"EMF StretchDIBits", EMR_STRETCHDIBITS, false},
        {"EMF AlphaBlend", EMR_ALPHABLEND, false}, {"EMF TransparentBlt", EMR_TRANSPARENTBLT, false},
        {"EMF MaskBlt", EMR_MASKBLT, false}, {"EMF SetDIBitsToDevice", EMR_SETDIBITSTODEVICE, false},
        {"EMF DIB pattern brush", EMR_CREATEDIBPATTERNBRUSHPT, false},
        {"WMF DIBStretchBlt", META_DIBSTRETCHBLT, true}, {"WMF DIBBitBlt", META_DIBBITBLT, true},
        {"WMF StretchDIB", META_STRETCHDIB, true}, {"WMF SetDIBToDev", META_SETDIBTODEV, true},
        {"WMF DIB pattern brush", META_DIBCREATEPATTERNBRUSH, true},
    };
    const struct {
        uint16_t Depth;
        uint32_t Compression;
        int Side;
    } forms[] = {
        {1, BI_RGB, 1000}, {1, BI_RGB, 4000}, {1, BI_RGB, 8000}, {8, BI_RGB, 4000}, {24, BI_RGB, 4000},
        {8, BI_RLE8, 1000}, {8, BI_RLE8, 6000}, {8, BI_RLE8, 11000},
    };
    const TDib mono = Dib(16, 16, 1);
    const TBytes emfPeer = Emf(EmfPaint(0x303030), 8, 400, 300);
    const TBytes wmfPeer = Wmf(WmfPaint(0x303030), 8, false, 400, 300);
    for (const auto& f : forms) {
        const TDib dib = ColourDib(f.Depth, f.Compression, DIB_RGB_COLORS, f.Side, f.Side, 0x2080C0);
        for (const auto& k : kinds) {
            TBytes bytes;
            if (k.Wmf) {
                std::vector<TBytes> records = WmfPaint(0x303030);
                records.push_back(WmfBitmapRecord(uint16_t(k.Type), dib, Bitmap16(16, 16, 8), 100, 75, 200, 150));
                bytes = Wmf(records, 8, false, 400, 300);
            } else {
                bytes = Emf({EmfBitmapRecord(k.Type, dib, k.Type == EMR_MASKBLT ? mono : TDib{}, 100, 75, 200, 150)},
                            8, 400, 300);
            }
            const std::string name = std::string(k.Name) + " " + std::to_string(f.Side) + " " +
                                     std::to_string(f.Depth) + "-bit" + (f.Compression == BI_RLE8 ? " RLE" : "");
            Report(name, bytes, k.Wmf ? wmfPeer : emfPeer);
        }
    }
    ReportSmallImport();
    ReportStop(540, 5000);
    return 0;
}
