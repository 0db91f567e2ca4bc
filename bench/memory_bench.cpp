// What each road of the program's reads makes, by kind of source: for every
// kind (JPEG, progressive JPEG, PNG, interlaced PNG, GIF, TIFF, 16-bit TIFF,
// BMP, PCX, Targa, PSD, PPM, JPEG 2000 code stream and JP2, a code stream
// cut before its end marker and one with bytes after it, 1-bit PBM and
// WBMP, metafile), a grey picture 8000 pixels square (VELMO_BENCH_SIDE
// changes the side) is read by the facts read of a file added, the small
// preview, the album list's preview (turned a quarter), the enlarged
// preview and an album build of that one picture (resizing on, and off),
// each in a process of its own; so is every FILE named after the work
// folder (the kept files of costly forms). The table gives the process's
// peak (private bytes and working set, above those of a process that reads
// nothing) beside the most the read memory budget held at once, and the
// ratio of the two; a read whose working set passed its charge by more
// than the margin is marked "over". VELMO_BENCH_ONLY_FILES=1 leaves the
// generated pictures out.
//
// An album build beside the enlarged preview at 100 %, in one process:
// the preview's reads as the window makes them (its copy at the screen's
// size, then the file read whole for 100 %), both kept as the window keeps
// what it shows, while the photos are built (resizing on or off, default
// settings otherwise); PREVIEW "-" builds without the preview. As the build
// begins to wait for memory reads outside it hold, the preview gives its
// whole picture back, as the window does, keeping its copy; a build told it
// still waits would wait as long as the window shows the copy: as a user
// who reads that on the status bar, the bench then lets the preview go
// after VELMO_BENCH_PATIENCE seconds (default 10). The line says when each
// happened. One line: the process's peak private bytes and working set,
// what the budget held once the preview was shown and the most it held, the
// build's wall time.
//
//   bench_memory.exe PROGRAM_FOLDER WORK_FOLDER [FILE...]
//   bench_memory.exe --write KIND WIDTH HEIGHT FILE   (one such picture)
//   bench_memory.exe --beside PREVIEW|- RESIZE(0|1) PROGRAM_FOLDER WORK_FOLDER PHOTO...
//
// PROGRAM_FOLDER holds "GIFs" and "viewer" (the program's build folder).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AlbumBuild.h"
#include "app/PictureFacts.h"
#include "app/PreviewPicture.h"
#include "app/ReadMemory.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "app/untPreView.h"
#include "imaging/io/MetafileBytes.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"

namespace {

const char* const kKinds[] = {"jpg",  "progressive.jpg", "png", "interlaced.png", "gif", "tif", "16bit.tif",
                              "bmp",  "pcx",             "tga", "psd",            "ppm", "j2k", "jp2",
                              "cut.j2k", "padded.j2k",   "pbm", "wbmp",           "emf"};
const char* const kRoads[] = {"facts",           "small-preview", "list-preview", "enlarged-preview",
                              "build-resized",   "build-whole"};
// What a read may make beyond its charge before it counts as a fault: its
// I/O object, tables, rows and blocks below the size readers charge.
constexpr double kMarginMB = 16;

int Side()
{
    const wchar_t* side = _wgetenv(L"VELMO_BENCH_SIDE");
    return side && _wtoi(side) > 0 ? _wtoi(side) : 8000;
}

struct QuietHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring&, UINT Flags) override { return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK; }
    void OpenDocument(const std::wstring&) override {}
};

// Notes when the build begins to wait for memory reads outside it hold
// (the preview then gives its whole picture back) and when it says so.
struct BesideHost : QuietHost {
    std::atomic<bool> WantsWhole{false};
    std::atomic<bool> WaitsOutside{false};
    void MemoryWaitOutside(album::TOutsideMemoryWait Wait) override
    {
        if (Wait != album::TOutsideMemoryWait::None) WantsWhole = true;
        if (Wait == album::TOutsideMemoryWait::Told) WaitsOutside = true;
    }
};

std::wstring Wide(const std::string& Text) { return std::wstring(Text.begin(), Text.end()); }

// Cuts the file's last Cut bytes off (Cut > 0) or adds -Cut zero bytes.
bool Recut(const std::wstring& Path, int Cut)
{
    FILE* f = _wfopen(Path.c_str(), L"rb");
    if (!f) return false;
    std::string bytes;
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    std::fclose(f);
    if (Cut > 0) bytes.resize(bytes.size() > static_cast<std::size_t>(Cut) ? bytes.size() - Cut : 0);
    else bytes.append(static_cast<std::size_t>(-Cut), '\0');
    f = _wfopen(Path.c_str(), L"wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Writes a grey picture of Kind, Width x Height, as Path.
bool WriteSource(const std::wstring& Path, const std::string& Kind, int Width, int Height)
{
    if (Kind == "emf") {
        using namespace mfbytes;
        const TBytes drawing =
            Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, Dib(600, 600, 8), {}, 0, 0, Width, Height)}, 8, Width, Height);
        FILE* f = _wfopen(Path.c_str(), L"wb");
        if (!f) return false;
        std::fwrite(drawing.data(), 1, drawing.size(), f);
        std::fclose(f);
        return true;
    }
    const bool bilevel = Kind == "pbm" || Kind == "wbmp";
    const bool indexed = Kind == "gif" || Kind == "pcx";
    const bool deep = Kind.rfind("16bit", 0) == 0;
    imaging::TPxBitmap image;
    if (!image.Allocate(Width, Height,
                        bilevel ? imaging::px1g : indexed ? imaging::px8p : deep ? imaging::pxRGB48 : imaging::px24RGB))
        return false;
    if (indexed) image.SetPaletteLen(2);
    image.Fill(bilevel || indexed ? 1 : 0x808080);
    const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&image);
    io->FileParams->JPEGProgressive = Kind == "progressive.jpg";
    io->FileParams->PNGInterlaced = Kind == "interlaced.png";
    io->FileParams->TIFFCompression = 10;
    // The cut and padded code streams are saved under the plain extension,
    // then changed.
    const bool cut = Kind == "cut.j2k", padded = Kind == "padded.j2k";
    const std::wstring saved = cut || padded ? Path + L".j2k" : Path;
    io->SaveToFile(saved);
    if (io->AbortFlag) return false;
    if (saved == Path) return true;
    return Recut(saved, cut ? 2 : -16) && ::MoveFileExW(saved.c_str(), Path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The program's environment as the builds of this benchmark see it: the
// program in Program, a 1024 x 768 screen.
album::TProgramEnvironment BenchEnvironment(const std::wstring& Program)
{
    album::TProgramEnvironment env;
    env.ProgramFile = Program + L"\\Velmo.exe";
    env.ScreenWidth = 1024;
    env.ScreenHeight = 768;
    return env;
}

// The child: reads File by Road, writes "private ws charge ok" to Out.
int RunOne(const std::wstring& Road, const std::wstring& File, const std::wstring& Program,
           const std::wstring& Work, const std::wstring& Out)
{
    imaging::PxInstallBuiltInFormats();
    imaging::PxInitialize();
    album::TReadMemory::Process().ResetPeak();
    bool ok = true;
    const std::atomic<bool> stop{false};
    if (Road == L"facts") {
        imaging::TPxBitmap bitmap;
        const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        const album::TTranslation texts;
        const std::optional<album::TPictureFacts> facts =
            album::ReadChargedFacts(*io, File, album::TRefusalTexts{L"", L"", texts}, &stop);
        ok = facts && facts->Readable;
    } else if (Road == L"small-preview") {
        album::TPreviewPicture picture;
        picture.FileName = File;
        picture.ThumbWidth = 200;
        picture.ThumbHeight = 150;
        album::ReadPreviewPicture(picture, stop, [](int) {});
        ok = picture.Read;
    } else if (Road == L"list-preview") {
        // The album list's preview: a larger box, the row's turn given.
        album::TPreviewPicture picture;
        picture.FileName = File;
        picture.ThumbWidth = 400;
        picture.ThumbHeight = 300;
        picture.Angle = 90;
        album::ReadPreviewPicture(picture, stop, [](int) {});
        ok = picture.Read;
    } else if (Road == L"enlarged-preview") {
        album::TfrmPreview::TLargePicture picture;
        picture.Path = File;
        picture.MaxSide = 1920;
        album::TfrmPreview::ReadLargePicture(picture, stop, [](int) {});
        ok = picture.Loaded;
    } else if (Road == L"build-resized" || Road == L"build-whole") {
        const album::TProgramEnvironment env = BenchEnvironment(Program);
        album::TSettings settings(album::TSettingsPlaces{}, env);
        settings.SetDefaults();
        settings.ResizeImg = Road == L"build-resized";
        album::TAlbumBuildInput input;
        input.Settings = &settings;
        input.AlbumFolder = Work;
        input.AlbumName = L"album";
        input.ProgramFolder = Program;
        std::vector<album::TAlbumRow> rows(1);
        rows[0].Path = File;
        rows[0].SubItems = {L"0", L"", L"", L"", L"", L""};
        QuietHost host;
        ok = album::BuildAlbum(input, rows, host).ImageCount == 1;
    }
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof mem;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &mem, sizeof mem);
    FILE* f = _wfopen(Out.c_str(), L"w");
    if (!f) return 1;
    std::fprintf(f, "%lld %lld %lld %d\n", static_cast<long long>(mem.PeakPagefileUsage),
                 static_cast<long long>(mem.PeakWorkingSetSize),
                 static_cast<long long>(album::TReadMemory::Process().Peak()), ok ? 1 : 0);
    std::fclose(f);
    imaging::PxFinalize();
    return 0;
}

struct TPeak {
    double Private = 0, WorkingSet = 0, Charge = 0;
    bool Ok = false;
};

std::optional<TPeak> Child(const std::wstring& Road, const std::wstring& File, const std::wstring& Program,
                           const std::wstring& Work)
{
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring out = Work + L"\\result.txt";
    ::DeleteFileW(out.c_str());
    std::wstring command = L"\"" + std::wstring(self) + L"\" --one " + Road + L" \"" + File + L"\" \"" + Program +
                           L"\" \"" + Work + L"\" \"" + out + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return std::nullopt;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    FILE* f = _wfopen(out.c_str(), L"r");
    if (!f) return std::nullopt;
    long long priv = 0, ws = 0, charge = 0;
    int ok = 0;
    const int n = std::fscanf(f, "%lld %lld %lld %d", &priv, &ws, &charge, &ok);
    std::fclose(f);
    if (n != 4) return std::nullopt;
    return TPeak{priv / 1048576.0, ws / 1048576.0, charge / 1048576.0, ok != 0};
}

// The build beside the enlarged preview (see the head comment). What the
// window shows is held in the two pictures, each with whatever its read
// handed over beside the pixels, until the build has ended.
int BuildBeside(const std::wstring& Preview, bool Resize, const std::wstring& Program, const std::wstring& Work,
                const std::vector<std::wstring>& Photos)
{
    imaging::PxInstallBuiltInFormats();
    imaging::PxInitialize();
    album::TReadMemory& budget = album::TReadMemory::Process();
    budget.ResetPeak();
    const std::atomic<bool> stop{false};
    // Freed, pixels before charge, by the watcher below or at the end.
    auto copy = std::make_unique<album::TfrmPreview::TLargePicture>();
    auto whole = std::make_unique<album::TfrmPreview::TLargePicture>();
    const char* shown = "none";
    if (Preview != L"-") {
        // The copy at the screen's size, as the window reads a file it shows.
        copy->Path = Preview;
        copy->MaxSide =
            std::max({::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN), 1});
        album::TfrmPreview::ReadLargePicture(*copy, stop, [](int) {});
        // 100 %: the file's pixels read whole when they fit the budget
        // beside what the copy holds, as the window asks for them.
        shown = "copy only (not read whole)";
        if (copy->Loaded && copy->FullBytes > 0 && copy->FullBytes <= budget.Limit() - budget.Charged()) {
            whole->Path = Preview;
            album::TfrmPreview::ReadLargePicture(*whole, stop, [](int) {});
            if (whole->Loaded) shown = "whole";
        }
        if (!copy->Loaded) shown = "not read";
    }
    const int shownSide = std::max(whole->Image.GetWidth(), whole->Image.GetHeight());
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof mem;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &mem, sizeof mem);
    const double shownWs = mem.WorkingSetSize / 1048576.0;
    const double heldShown = budget.Charged() / 1048576.0;

    const album::TProgramEnvironment env = BenchEnvironment(Program);
    album::TSettings settings(album::TSettingsPlaces{}, env);
    settings.SetDefaults();
    settings.ResizeImg = Resize;
    album::TAlbumBuildInput input;
    input.Settings = &settings;
    input.AlbumFolder = Work;
    input.AlbumName = L"album";
    input.ProgramFolder = Program;
    std::vector<album::TAlbumRow> rows(Photos.size());
    for (std::size_t i = 0; i < Photos.size(); ++i) {
        rows[i].Path = Photos[i];
        rows[i].SubItems = {L"0", L"", L"", L"", L"", L""};
    }
    BesideHost host;
    const wchar_t* patienceText = _wgetenv(L"VELMO_BENCH_PATIENCE");
    const double patience = patienceText ? _wtof(patienceText) : 10.0;
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    // The whole picture goes back once the build waits for memory; the
    // preview is let go once the build has said it waits behind it for the
    // patience; -1: not done.
    std::atomic<bool> built{false};
    double gaveBackAt = -1, letGoAt = -1;
    const auto seconds = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
    std::thread watcher([&] {
        std::optional<clock::time_point> told;
        while (!built && copy) {
            if (host.WantsWhole && whole) {
                gaveBackAt = whole->Loaded ? seconds() : -1;
                whole.reset();
            }
            if (host.WaitsOutside && !told) told = clock::now();
            if (told && std::chrono::duration<double>(clock::now() - *told).count() >= patience) {
                letGoAt = seconds();
                whole.reset();
                copy.reset();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const int made = album::BuildAlbum(input, rows, host).ImageCount;
    const double wall = std::chrono::duration<double>(clock::now() - start).count();
    built = true;
    watcher.join();
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &mem, sizeof mem);
    std::printf("preview %s (%d px held whole) resize %s photos %zu made %d: peak private %.0f MB, peak working "
                "set %.0f MB (%.0f with the preview shown), budget held %.0f MB with the preview shown, at most "
                "%.0f MB (limit %.0f), build %.1f s, ",
                shown, shownSide, Resize ? "on" : "off", Photos.size(), made, mem.PeakPagefileUsage / 1048576.0,
                mem.PeakWorkingSetSize / 1048576.0, shownWs, heldShown, budget.Peak() / 1048576.0,
                budget.Limit() / 1048576.0, wall);
    if (gaveBackAt >= 0) std::printf("the preview gave its whole picture back at %.1f s, ", gaveBackAt);
    if (letGoAt >= 0)
        std::printf("the build waited behind the preview's copy, let go at %.1f s\n", letGoAt);
    else
        std::printf("the preview %s to the end\n", Preview == L"-" ? "was not shown" : "stayed shown");
    std::fflush(stdout);
    whole.reset();
    copy.reset();
    imaging::PxFinalize();
    return made == static_cast<int>(Photos.size()) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The generator of big archives' pictures: --write KIND WIDTH HEIGHT FILE.
    if (argc == 6 && std::wcscmp(argv[1], L"--write") == 0) {
        imaging::PxInstallBuiltInFormats();
        imaging::PxInitialize();
        const std::wstring kind = argv[2];
        const bool ok = WriteSource(argv[5], std::string(kind.begin(), kind.end()), _wtoi(argv[3]), _wtoi(argv[4]));
        imaging::PxFinalize();
        return ok ? 0 : 1;
    }
    if (argc >= 7 && std::wcscmp(argv[1], L"--beside") == 0)
        return BuildBeside(argv[2], _wtoi(argv[3]) != 0, argv[4], argv[5],
                           std::vector<std::wstring>(argv + 6, argv + argc));
    if (argc == 7 && std::wcscmp(argv[1], L"--one") == 0) return RunOne(argv[2], argv[3], argv[4], argv[5], argv[6]);
    if (argc < 3) {
        std::printf("usage: bench_memory PROGRAM_FOLDER WORK_FOLDER\n");
        return 2;
    }
    const std::wstring program = argv[1], work = argv[2];
    ::CreateDirectoryW(work.c_str(), nullptr);
    imaging::PxInstallBuiltInFormats();
    imaging::PxInitialize();
    std::vector<std::wstring> files;
    std::vector<std::string> names;
    const wchar_t* onlyFiles = _wgetenv(L"VELMO_BENCH_ONLY_FILES");
    for (const char* kind : kKinds) {
        if (onlyFiles && _wtoi(onlyFiles) == 1) break;
        files.push_back(work + L"\\big." + Wide(kind));
        names.push_back(kind);
        if (!WriteSource(files.back(), kind, Side(), Side())) std::printf("could not write %s\n", kind);
    }
    for (int a = 3; a < argc; ++a) {
        files.push_back(argv[a]);
        const std::wstring name = files.back().substr(files.back().find_last_of(L"\\/") + 1);
        names.emplace_back(name.begin(), name.end());
    }
    imaging::PxFinalize();
    if (files.empty()) {
        std::printf("no pictures to read\n");
        return 2;
    }
    const std::optional<TPeak> idle = Child(L"none", files[0], program, work);
    if (!idle) {
        std::printf("the measuring process did not run\n");
        return 1;
    }
    std::printf("%d x %d grey pictures; each read in a process of its own. MB above a process that reads "
                "nothing (private %.0f, working set %.0f)\n",
                Side(), Side(), idle->Private, idle->WorkingSet);
    std::printf("%-44s %-17s %9s %9s %9s %8s %s\n", "source", "road", "private", "work set", "charge",
                "ws/charge", "");
    int over = 0;
    double worst = 0;
    for (std::size_t k = 0; k < files.size(); ++k)
        for (const char* road : kRoads) {
            const std::optional<TPeak> p = Child(Wide(road), files[k], program, work);
            if (!p) {
                std::printf("%-44s %-17s (no result)\n", names[k].c_str(), road);
                continue;
            }
            const double priv = p->Private - idle->Private, ws = p->WorkingSet - idle->WorkingSet;
            const double ratio = p->Charge > 0 ? ws / p->Charge : 0;
            worst = std::max(worst, ws - p->Charge);
            const bool past = ws - p->Charge > kMarginMB;
            over += past ? 1 : 0;
            std::printf("%-44s %-17s %9.1f %9.1f %9.1f %8.2f %s%s\n", names[k].c_str(), road, priv, ws, p->Charge,
                        ratio, p->Ok ? "" : "(not read) ", past ? "over" : "");
        }
    std::printf("most made beyond the charge (working set - charge): %.1f MB; reads past the charge by more than "
                "%.0f MB: %d\n",
                worst, kMarginMB, over);
    return 0;
}
