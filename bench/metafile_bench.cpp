// Times metafiles whose records carry bitmaps: loading (checks, fitting the
// bitmaps, conversion) and drawing at a thumbnail's size (160 pixels across)
// and at the picture's own size, against a peer in the same run: the same
// picture without its bitmap record. Prints milliseconds and the ratio; the
// best of a few runs counts. The kept files of tests/fixtures/io/hostile
// come first, then the table of forms: every record that carries a bitmap
// x sides x depths x rows or run lengths, in a 400 x 300 picture.
//
// Then the walk of a Windows metafile's object table by creations: a table
// of 65,535 entries and N creations, each object deleted at once (every one
// takes the first entry), or made while the rest of the table is held (each
// takes the last entry), or made into a full table; loaded (checked and
// converted) against a peer of as many records that create nothing.
//
// Then the drawings that cost what they fill, each imported through the
// format dispatch at a thumbnail's largest side (160), a preview's (1000)
// and its own size, against a plain picture of the same size: gradient
// triangles over the whole picture, rectangles over the whole picture, a
// run-length bitmap larger than a large picture stretched over it.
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
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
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

// Loads Bytes as a metafile (checks, bitmaps, conversion; no drawing);
// false when refused.
bool LoadOnly(const TBytes& Bytes)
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
    return true;
}

// A Windows metafile of a 65,535-entry object table: Held brushes made and
// kept, then Creations brushes, each deleted at once unless Full (the table
// then fills and later ones find no entry). The peer: as many records that
// set a colour.
TBytes WmfCreations(int Held, int Creations, bool Full, bool Peer)
{
    std::vector<TBytes> records;
    records.reserve(size_t(Held + 2 * Creations));
    const TBytes brush = WmfRecord(META_CREATEBRUSHINDIRECT, Fields16({BS_SOLID, 0x3030, 0x30, 0}));
    const TBytes colour = WmfRecord(META_SETBKCOLOR, Fields16({0x3030, 0x30}));
    for (int i = 0; i < Held; ++i)
        records.push_back(Peer ? colour : brush);
    for (int i = 0; i < Creations; ++i) {
        records.push_back(Peer ? colour : brush);
        if (!Full)
            records.push_back(Peer ? colour : WmfRecord(META_DELETEOBJECT, Fields16({Held})));
    }
    return Wmf(records, 0xFFFF, false, 400, 300);
}

// The system's conversion alone of a Windows metafile (no checks): what
// placing Held objects that are never deleted costs it.
void ReportConverter()
{
    for (const int held : {2000, 8000, 16000, 32000, 65535}) {
        const TBytes bytes = WmfCreations(held, 0, true, false);
        const TBytes peer = WmfCreations(held, 0, true, true);
        auto convert = [](const TBytes& B) {
            HDC dc = ::GetDC(nullptr);
            METAFILEPICT pict{MM_ANISOTROPIC, 10000, 7500, nullptr};
            HENHMETAFILE h = ::SetWinMetaFileBits(UINT(B.size() - 22), B.data() + 22, dc, &pict);
            ::ReleaseDC(nullptr, dc);
            if (h)
                ::DeleteEnhMetaFile(h);
        };
        const double ours = bench::Seconds([&] { convert(bytes); }, 1);
        const double theirs = bench::Seconds([&] { convert(peer); }, 1);
        const std::string name = std::to_string(held) + " objects kept, converted by the system";
        std::printf("%-58s %-9s %-8s %9.1f ms  peer %7.1f ms  ratio %7.2f\n", name.c_str(), "convert", "-",
                    ours * 1000, theirs * 1000, ours / theirs);
        std::fflush(stdout);
    }
}

void ReportCreations()
{
    for (const int n : {10000, 50000, 150000, 400000}) {
        const struct {
            const char* Name;
            int Held;
            bool Full;
        } forms[] = {{"each deleted at once", 0, false}, {"the rest of the table held", 0xFFFE, false},
                     {"into a full table", 0xFFFF, true}};
        for (const auto& f : forms) {
            const TBytes bytes = WmfCreations(f.Held, n, f.Full, false);
            const TBytes peer = WmfCreations(f.Held, n, f.Full, true);
            bool taken = false;
            const double ours = bench::Seconds([&] { taken = LoadOnly(bytes); }, 2);
            const double theirs = bench::Seconds([&] { LoadOnly(peer); }, 2);
            const std::string name = std::to_string(n) + " creations, " + f.Name;
            std::printf("%-58s %-9s %-8s %9.1f ms  peer %7.1f ms  ratio %7.2f\n", name.c_str(), "load",
                        taken ? "taken" : "refused", ours * 1000, theirs * 1000, ours / theirs);
            std::fflush(stdout);
        }
    }
}

// Bytes written to a file and read through the format dispatch keeping at
// most MaxSide (0: all); the outcome's name.
std::string ImportKeeping(const TBytes& Bytes, int MaxSide, int& Width)
{
    const std::string path = "Z:/tmp/velmo-metafile-bench.bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(Bytes.data(), 1, Bytes.size(), f);
        std::fclose(f);
    }
    imaging::TImgIO io(nullptr);
    io.FileParams->LoadMaxSide = MaxSide;
    io.LoadFromFileAuto(std::wstring(path.begin(), path.end()));
    Width = io.GetCurrentBitmap()->GetWidth();
    if (!io.AbortFlag)
        return "drawn";
    switch (io.GetLastFailure()) {
    case imaging::TPxReadFailure::TooLarge: return "large";
    case imaging::TPxReadFailure::TooComplex: return "complex";
    default: return "failed " + std::to_string(int(io.GetLastFailure()));
    }
}

void ReportSizes(const std::string& Name, const TBytes& Bytes, const TBytes& Peer)
{
    for (const int side : {160, 1000, 0}) {
        std::string outcome;
        int width = 0, peerWidth = 0;
        const double ours = bench::Seconds([&] { outcome = ImportKeeping(Bytes, side, width); }, 1);
        const double theirs = bench::Seconds([&] { ImportKeeping(Peer, side, peerWidth); }, 2);
        const std::string size = side ? std::to_string(side) : "own";
        std::printf("%-58s %-9s %-8s %9.1f ms  peer %7.1f ms  ratio %7.1f  (%d px)\n", Name.c_str(), size.c_str(),
                    outcome.c_str(), ours * 1000, theirs * 1000, ours / theirs, width);
        std::fflush(stdout);
    }
}

// Triangles gradient triangles (or rectangles) over the whole Size x Size
// picture, sharing its four corners.
TBytes EmfGradients(int Count, int Size, bool Triangles)
{
    TBytes b = Fields32({0, 0, Size - 1, Size - 1, 4, Count, Triangles ? GRADIENT_FILL_TRIANGLE : GRADIENT_FILL_RECT_H});
    for (const auto& v : {std::pair{0, 0}, std::pair{Size, 0}, std::pair{0, Size}, std::pair{Size, Size}}) {
        Append(b, Fields32({v.first, v.second}));
        Append(b, Fields16({0xFF00, 0x2000 * (v.first > 0), 0x2000 * (v.second > 0), 0}));
    }
    for (int i = 0; i < Count; ++i)
        Append(b, Triangles ? Fields32({0, 1, 2 + i % 2}) : Fields32({0, 3}));
    return Emf({EmfRecord(EMR_GRADIENTFILL, b)}, 8, Size, Size);
}

TBytes EmfFullRectangles(int Count, int Size)
{
    std::vector<TBytes> records = EmfPaint(0x2828C8);
    for (int i = 0; i < Count; ++i)
        records.push_back(EmfRectangle(0, 0, Size, Size));
    return Emf(records, 8, Size, Size);
}

}  // namespace

int main(int Argc, char** Argv)
{
    if (Argc > 1 && std::string(Argv[1]) == "creations") {
        ReportConverter();
        ReportCreations();
        return 0;
    }
    if (Argc > 1 && std::string(Argv[1]) == "sizes") {
        imaging::PxInstallBuiltInFormats();
        if (!imaging::PxFormatRegistryExists())
            imaging::PxBuildFormatRegistry();
        const std::string dir = std::string("Z:") + VELMO_HOSTILE_FIXTURES + "/";
        ReportSizes("20000 gradient triangles, 2000 px", EmfGradients(20000, 2000, true),
                    Emf(EmfPaint(0x303030), 8, 2000, 2000));
        ReportSizes("20000 gradient rectangles, 2000 px", EmfGradients(20000, 2000, false),
                    Emf(EmfPaint(0x303030), 8, 2000, 2000));
        ReportSizes("100000 rectangles over 8000 px", EmfFullRectangles(100000, 8000),
                    Emf(EmfPaint(0x303030), 8, 8000, 8000));
        TDib rle = Dib(11000, 11000, 8, BI_RLE8, 0, 2);
        rle.Bits = {0, 1};
        std::vector<TBytes> records = WmfPaint(0x303030);
        records.push_back(WmfBitmapRecord(META_DIBSTRETCHBLT, rle, Bitmap16(16, 16, 8), 0, 0, 8000, 8000));
        ReportSizes("WMF 8000 plan, 11000 run-length bitmap", Wmf(records, 8, false, 8000, 8000),
                    Wmf(WmfPaint(0x303030), 8, false, 8000, 8000));
        ReportSizes("wmf-dibstretchblt-rle8-6000-in-3000-plan-slow.wmf",
                    FileBytes(dir + "wmf-dibstretchblt-rle8-6000-in-3000-plan-slow.wmf"),
                    Wmf(WmfPaint(0x303030), 8, false, 3000, 3000));
        return 0;
    }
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
