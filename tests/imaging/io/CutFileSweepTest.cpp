// Every reader's fixtures cut short at many points and loaded through the
// I/O object as the format's file type. A cut file must fail (the I/O object
// always names a reason), load with a warning, or load the whole file's
// picture; a success without a warning whose picture differs from the whole
// file's ("silent") has lost rows or pages without telling anyone. For the
// formats with a signature, a cut that keeps the signature is still found to
// be of its format from its content ("untyped" when not: a damaged file
// would be called one of a type no reader takes). Every format's failures
// are counted as "vague" when they name no reason, or no reader (for a
// format with a signature, among the cuts that keep it); the formats whose
// readers can tell a cut from their data must have none.
//
// A run takes a sample of cut points per file (the first bytes, points in
// the header, points spread over the file, a few bytes short of the end) and
// prints the figures per format. The full sweep cuts every file at every
// byte (at most 4,096 points spread evenly over a larger file):
//   VELMO_CUT_SWEEP=full scripts/run-test.sh test_imaging_io --gtest_filter='CutFileSweep.*'
// Only files that load whole without a warning are cut. AVI and metafiles
// load only from files, not from a stream, and are left out.
//
// The reduced sweep cuts the same files loaded for a caller that keeps a
// third of their larger side (LoadMaxSide), where the reader decodes them
// smaller (not resampled to square pixels, which follows any reader): the
// same rule holds against the whole file's reduced load, which must itself
// load without a warning, at the reduced size it tells, with the file's own
// size as the original one. A cut that loads keeps the reduced size while
// it still tells the file's own size ("resized": a read that fell back to
// decoding every pixel), unless its format's reader decodes cut data whole
// (JPEG 2000, whose codec cannot pass over the detail of a cut tile
// safely). Files whose reader keeps every pixel (or that are too small to
// reduce) are counted as "kept" and not cut again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "classlib/TextConv.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "support/TestSupport.h"
#include "IoFixtureBytes.h"

using namespace imaging;

namespace {

// A format of the sweep: its name in the figures, its fixtures (folder
// under tests/fixtures and a file pattern), the file type they load as (0:
// the type of their extension), the length of its signature (0: not
// checked), the first bytes that name the format, whether its vague
// failures are checked (they are counted and printed for every format), and
// whether its reader decodes data cut short at their own size when asked
// for a smaller one (the reduced sweep then takes that size too).
struct TSweepFormat {
    const char* Name;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> Files;
    int32_t Type = 0;
    size_t Signature = 0;
    bool NoVague = false;
    bool CutsReadWhole = false;
};

const TSweepFormat kFormats[] = {
    {"bmp", {{L"io\\bmp", L"*.bmp"}, {L"io\\formats", L"bmp.bmp"}, {L"io\\web", L"*.bmp"}}},
    {"ico", {{L"io\\ico", L"*.ico"}, {L"io\\formats", L"ico.ico"}}, 0, 0, true},
    {"cur", {{L"io\\ico", L"*.cur"}, {L"io\\formats", L"cur.cur"}}, 0, 0, true},
    {"pcx", {{L"io\\pcx", L"*.pcx"}, {L"io\\formats", L"pcx*.pcx"}}},
    {"dcx", {{L"io\\pcx", L"*.dcx"}, {L"io\\formats", L"dcx.dcx"}}},
    {"gif",
     {{L"io\\gif", L"*.gif"}, {L"gif", L"*.gif"}, {L"io\\formats", L"gif.gif"}, {L"io\\conformance", L"*.gif"}},
     0,
     6,
     true},
    {"tiff",
     {{L"io\\tiff", L"*.tif"},
      {L"io\\formats", L"tiff*.tif"},
      {L"io\\ccitt", L"*.tif"},
      {L"io\\tiff-write", L"*.tif"},
      {L"io\\conformance", L"*.tif"},
      {L"io\\cut", L"*.tif"}},
     0,
     4,
     true},
    {"jpeg", {{L"io\\jpeg", L"*.jpg"}, {L"io\\jpeg-meta", L"*.jpg"}, {L"io\\formats", L"jpeg.jpg"}}, 0, 3, true},
    {"png", {{L"io\\png", L"*.png"}, {L"io\\formats", L"png.png"}, {L"io\\conformance", L"*.png"}}, 0, 0, true},
    {"jp2", {{L"io\\j2k", L"*.jp2"}, {L"io\\formats", L"jp2.jp2"}}, 0, 0, true, true},
    {"j2k", {{L"io\\j2k", L"*.j2k"}, {L"io\\formats", L"j2k.j2k"}}, 0, 0, true, true},
    {"psd", {{L"io\\psd", L"*.psd"}, {L"io\\formats", L"psd.psd"}}, 0, 0, true},
    {"tga", {{L"io\\tga", L"*.tga"}, {L"io\\formats", L"tga*.tga"}}},
    {"pxm", {{L"io\\pxm", L"*.p?m"}, {L"io\\formats", L"p?m*.p?m"}}},
    {"wbmp", {{L"io\\wbmp", L"*.wbmp"}, {L"io\\formats", L"wbmp.wbmp"}}},
    {"dicom", {{L"io\\dicom", L"*.dcm"}}, 0, 0, true},
    {"raw", {{L"io\\raw", L"*.crw"}, {L"io\\raw", L"*.dng"}}, ffRAW, 0, true},
    {"hdp", {{L"io\\hdp", L"*.wdp"}}},
};

// A cut inside the last number of a text PNM raster (P1, P2, P3): what is
// left is a shorter number, which a file that ends without white space after
// its last sample holds too, so the reader cannot tell. Such cuts are
// counted, printed and not checked.
bool CutInsideLastTextNumber(const std::vector<uint8_t>& Bytes, size_t Cut)
{
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (Bytes.size() < 2 || Bytes[0] != 'P' || Bytes[1] < '1' || Bytes[1] > '3' || Cut == 0 || !digit(Bytes[Cut - 1]))
        return false;
    size_t end = Bytes.size();
    while (end > Cut && !digit(Bytes[end - 1]))
        --end;
    return end > Cut && std::all_of(Bytes.begin() + std::ptrdiff_t(Cut), Bytes.begin() + std::ptrdiff_t(end), digit);
}

struct TFixture {
    std::wstring Path;
    std::string Name;
    int32_t Type = 0;
};

std::vector<TFixture> FixturesOf(const TSweepFormat& Format)
{
    std::vector<TFixture> files;
    std::set<std::wstring> seen;
    for (const auto& [folder, pattern] : Format.Files) {
        const std::wstring dir = testsupport::FixtureDir(folder);
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((dir + L"\\" + pattern).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::wstring path = dir + L"\\" + fd.cFileName;
            const std::wstring name = fd.cFileName;
            const size_t dot = name.rfind(L'.');
            const int32_t type =
                Format.Type != 0 ? Format.Type : dot == std::wstring::npos ? 0 : PxFileTypeFromExtension(name.substr(dot));
            if (type != 0 && seen.insert(path).second)
                files.push_back({path, classlib::WideToUtf8(std::wstring(folder) + L"\\" + name), type});
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    std::sort(files.begin(), files.end(), [](const TFixture& a, const TFixture& b) { return a.Path < b.Path; });
    return files;
}

// The bytes of every row of Image that hold its pixels (the bits past the
// width of the last byte masked off), its palette and its alpha channel.
std::string PictureOf(TPxBitmap& Image)
{
    std::string picture;
    const int w = Image.GetWidth(), h = Image.GetHeight();
    const TPxPixelFormat format = Image.GetPixelFormat();
    picture.append(reinterpret_cast<const char*>(&w), sizeof w);
    picture.append(reinterpret_cast<const char*>(&h), sizeof h);
    picture.push_back(char(format));
    const int64_t bits = int64_t(w) * PxPixelFormatBits[format];
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Image.GetScanline(y);
        picture.append(reinterpret_cast<const char*>(row), size_t(bits / 8));
        if (bits % 8)
            picture.push_back(char(row[bits / 8] & (0xFF00 >> (bits % 8))));
    }
    if (format == px8p)
        for (int i = 0; i < Image.GetPaletteLen(); ++i) {
            const TPxRGB c = Image.GetPaletteEntry(i);
            picture.append(reinterpret_cast<const char*>(&c), sizeof c);
        }
    if (Image.HasAlphaChannel() && !Image.GetAlphaChannel()->IsEmpty())
        picture += "alpha" + PictureOf(*Image.GetAlphaChannel());
    return picture;
}

struct TLoad {
    bool Failed = true;
    TPxReadFailure Reason = TPxReadFailure::None;  // the failure, or the warning of a success
    std::string Picture;
    // The picture's size, the size the parameters tell, the original size.
    int Width = 0, Height = 0, ToldWidth = 0, ToldHeight = 0, OriginalWidth = 0, OriginalHeight = 0;
};

// The first Length bytes of Bytes loaded as Type, keeping a larger side of
// Keep (0: every pixel); with Adjust, resampled to square pixels as the I/O
// object does by default.
TLoad Load(const std::vector<uint8_t>& Bytes, size_t Length, int32_t Type, int Keep = 0, bool Adjust = true)
{
    TImgIO io(nullptr);
    io.AutoAdjustDPI = Adjust;
    io.FileParams->LoadMaxSide = Keep;
    TLoad load;
    try {
        iobytes::LoadPrefix(io, Bytes, Type, Length);
        load.Failed = io.AbortFlag;
    } catch (...) {
        load.Failed = true;
    }
    load.Reason = load.Failed ? io.GetLastFailure() : io.GetLastWarning();
    TPxBitmap& picture = *io.GetCurrentBitmap();
    if (!load.Failed && !picture.IsEmpty()) {
        load.Picture = PictureOf(picture);
        load.Width = picture.GetWidth();
        load.Height = picture.GetHeight();
        load.ToldWidth = io.FileParams->Width;
        load.ToldHeight = io.FileParams->Height;
        load.OriginalWidth = io.FileParams->OriginalWidth;
        load.OriginalHeight = io.FileParams->OriginalHeight;
    }
    return load;
}

// The format found from the content of the first Length bytes of Bytes.
TPxFileFormatId DetectedType(const std::vector<uint8_t>& Bytes, size_t Length)
{
    classlib::TMemoryStream m;
    testsupport::SetBytes(m, std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(Length)));
    return PxDetectStreamFormat(m);
}

// The cut lengths of a file of Size bytes: a sample, or every byte (at most
// 4,096 lengths spread evenly) with Full.
std::vector<size_t> CutsOf(size_t Size, bool Full)
{
    std::set<size_t> cuts;
    if (Full) {
        const size_t step = std::max<size_t>(1, Size / 4096);
        for (size_t n = 1; n < Size; n += step)
            cuts.insert(n);
    } else {
        for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 24, 32, 48, 64, 100, 128, 256, 512})
            cuts.insert(n);
        for (size_t k = 1; k < 8; ++k)
            cuts.insert(Size * k / 8);
    }
    for (size_t back : {1, 2, 4, 8, 16, 64})
        if (back < Size)
            cuts.insert(Size - back);
    std::vector<size_t> out;
    for (size_t n : cuts)
        if (n > 0 && n < Size)
            out.push_back(n);
    return out;
}

struct TFigures {
    int Files = 0;
    int Unsound = 0;  // fixtures that do not load whole without a warning: not cut
    int Kept = 0;     // reduced sweep: fixtures read at their own size: not cut
    int Cuts = 0;
    int Failed = 0;
    int Warned = 0;
    int Whole = 0;
    int Silent = 0;
    int Untyped = 0;  // cuts keeping the signature found of another type (or none)
    int Vague = 0;    // failed cuts (keeping the signature, if any) without a reason
    int Resized = 0;  // reduced sweep: loaded cuts of the file's own size not at the reduced size
    std::vector<std::string> SilentCuts;
    std::vector<std::string> UntypedCuts;
    std::vector<std::string> VagueCuts;
    std::vector<std::string> ResizedCuts;
    std::vector<std::string> LastNumberCuts;  // silent, inside a text raster's last number
    std::vector<std::string> UnsoundFiles;
    std::vector<std::string> BadReductions;  // reduced loads of whole files that break their contract
};

// What is wrong with Reduced, the load of a whole file whose load of every
// pixel is Whole, for a caller keeping a larger side of Keep (empty when
// nothing is).
std::string ReductionFault(const TLoad& Whole, const TLoad& Reduced, int Keep)
{
    auto size = [](int W, int H) { return std::to_string(W) + "x" + std::to_string(H); };
    if (Reduced.Failed || Reduced.Reason != TPxReadFailure::None)
        return std::string(Reduced.Failed ? "fails: " : "warns: ") +
               classlib::WideToUtf8(PxReadFailureText(Reduced.Reason));
    if (Reduced.Picture.empty())
        return "loads no picture";
    if (Reduced.Width != Reduced.ToldWidth || Reduced.Height != Reduced.ToldHeight)
        return "picture " + size(Reduced.Width, Reduced.Height) + ", tells " +
               size(Reduced.ToldWidth, Reduced.ToldHeight);
    if (Reduced.OriginalWidth != Whole.Width || Reduced.OriginalHeight != Whole.Height)
        return "original " + size(Reduced.OriginalWidth, Reduced.OriginalHeight) + ", the file's " +
               size(Whole.Width, Whole.Height);
    if (std::max(Reduced.Width, Reduced.Height) < Keep || Reduced.Width > Whole.Width ||
        Reduced.Height > Whole.Height)
        return "reduced to " + size(Reduced.Width, Reduced.Height) + " for a side of " + std::to_string(Keep);
    return {};
}

// Cuts every fixture and checks each cut's load against the whole file's:
// of every pixel, or (Reduced) reduced to a third of the larger side.
void Sweep(bool Reduced)
{
    const char* mode = std::getenv("VELMO_CUT_SWEEP");
    const bool full = mode && std::string(mode) == "full";
    // Built again whatever an earlier suite left (a registry built while a
    // format's availability test was taken away lacks its row).
    PxInstallBuiltInFormats();
    const bool existed = PxFormatRegistryExists();
    PxBuildFormatRegistry();

    std::map<std::string, TFigures> figures;
    for (const TSweepFormat& format : kFormats) {
        TFigures& f = figures[format.Name];
        for (const TFixture& file : FixturesOf(format)) {
            const std::vector<uint8_t> bytes = testsupport::FileBytes(file.Path);
            ++f.Files;
            TLoad whole = Load(bytes, bytes.size(), file.Type, 0, !Reduced);
            if (whole.Failed || whole.Reason != TPxReadFailure::None) {
                ++f.Unsound;
                f.UnsoundFiles.push_back(file.Name + (whole.Failed ? " fails: " : " warns: ") +
                                         classlib::WideToUtf8(PxReadFailureText(whole.Reason)));
                continue;
            }
            int keep = 0, ownWidth = 0, ownHeight = 0;
            if (Reduced) {
                keep = std::max(1, std::max(whole.Width, whole.Height) / 3);
                const TLoad reduced = Load(bytes, bytes.size(), file.Type, keep, false);
                if (!reduced.Failed && reduced.Width == whole.Width && reduced.Height == whole.Height) {
                    ++f.Kept;
                    continue;
                }
                const std::string fault = ReductionFault(whole, reduced, keep);
                if (!fault.empty()) {
                    f.BadReductions.push_back(file.Name + " for a side of " + std::to_string(keep) + ": " + fault);
                    continue;
                }
                ownWidth = whole.Width;
                ownHeight = whole.Height;
                whole = reduced;
            }
            const TPxFileFormatId wholeType = DetectedType(bytes, bytes.size());
            for (size_t cut : CutsOf(bytes.size(), full)) {
                const TLoad load = Load(bytes, cut, file.Type, keep, !Reduced);
                ++f.Cuts;
                const std::string where =
                    file.Name + " cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size());
                const bool keepsSignature = format.Signature > 0 && cut >= format.Signature;
                if (!Reduced && keepsSignature && DetectedType(bytes, cut) != wholeType) {
                    ++f.Untyped;
                    f.UntypedCuts.push_back(where);
                }
                if (load.Failed) {
                    ++f.Failed;
                    const bool vague =
                        load.Reason == TPxReadFailure::Unreadable || load.Reason == TPxReadFailure::NoReader;
                    if (vague && (format.Signature == 0 || keepsSignature)) {
                        ++f.Vague;
                        f.VagueCuts.push_back(where + ": " + classlib::WideToUtf8(PxReadFailureText(load.Reason)));
                    }
                    continue;
                }
                const bool readWhole = format.CutsReadWhole && load.Width == ownWidth && load.Height == ownHeight;
                if (Reduced && load.OriginalWidth == whole.OriginalWidth &&
                    load.OriginalHeight == whole.OriginalHeight && !readWhole &&
                    (load.Width != whole.Width || load.Height != whole.Height)) {
                    ++f.Resized;
                    f.ResizedCuts.push_back(where + ": " + std::to_string(load.Width) + "x" +
                                            std::to_string(load.Height));
                }
                if (load.Reason != TPxReadFailure::None) {
                    ++f.Warned;
                } else if (load.Picture == whole.Picture) {
                    ++f.Whole;
                } else {
                    ++f.Silent;
                    if (CutInsideLastTextNumber(bytes, cut))
                        f.LastNumberCuts.push_back(where);
                    else
                        f.SilentCuts.push_back(where);
                }
            }
        }
    }
    if (!existed)
        PxFreeFormatRegistry();

    std::printf("%s sweep\n", Reduced ? "reduced" : "whole");
    std::printf("%-6s %6s %7s %5s %6s %7s %7s %6s %7s %8s %6s %8s\n", "format", "files", "unsound", "kept", "cuts",
                "failed", "warned", "whole", "silent", "untyped", "vague", "resized");
    for (const TSweepFormat& format : kFormats) {
        const TFigures& f = figures[format.Name];
        const std::string untyped = format.Signature > 0 && !Reduced ? std::to_string(f.Untyped) : "-";
        const std::string kept = Reduced ? std::to_string(f.Kept) : "-";
        const std::string resized = Reduced ? std::to_string(f.Resized) : "-";
        std::printf("%-6s %6d %7d %5s %6d %7d %7d %6d %7d %8s %6d %8s\n", format.Name, f.Files, f.Unsound,
                    kept.c_str(), f.Cuts, f.Failed, f.Warned, f.Whole, f.Silent, untyped.c_str(), f.Vague,
                    resized.c_str());
    }
    for (const auto& [name, f] : figures) {
        for (const std::string& file : f.UnsoundFiles)
            std::printf("not cut: %s\n", file.c_str());
        for (const std::string& cut : f.LastNumberCuts)
            std::printf("silent inside the last number of a text raster (not checked): %s\n", cut.c_str());
    }
    for (const TSweepFormat& format : kFormats) {
        const TFigures& f = figures[format.Name];
        for (const std::string& file : f.BadReductions)
            ADD_FAILURE() << "the whole file's reduced load: " << file;
        for (const std::string& cut : f.SilentCuts)
            ADD_FAILURE() << "loads another picture without a warning: " << cut;
        for (const std::string& cut : f.UntypedCuts)
            ADD_FAILURE() << "no longer found to be of its format: " << cut;
        for (const std::string& cut : f.ResizedCuts)
            ADD_FAILURE() << "not read at the reduced size: " << cut;
        if (format.NoVague)
            for (const std::string& cut : f.VagueCuts)
                ADD_FAILURE() << "fails without saying what is wrong: " << cut;
        EXPECT_GT(f.Files, 0) << format.Name << ": no fixture found";
    }
}

TEST(CutFileSweep, EveryCutFailsWarnsOrLoadsTheWholePicture)
{
    Sweep(false);
}

TEST(CutFileSweep, EveryReducedCutFailsWarnsOrLoadsTheWholeFilesReducedPicture)
{
    Sweep(true);
}

}  // namespace
