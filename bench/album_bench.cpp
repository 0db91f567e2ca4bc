// Builds an album from every JPEG of a folder with the default settings
// (image box 1000, thumbnail box 140, quality 85) through the real album
// build, and prints the build's wall-clock time, the time per photo of each
// phase, the time line of every thread summed per activity, the longest
// stretch between two calls that serve the window's messages, and the
// process's peak memory, and the large memory blocks of the image work
// made fresh and reused. scripts/bench.sh runs it beside the peer tool on
// the same photos and prints the ratio. With VELMO_BENCH_TIMELINE set to a
// file name, the last run's time line is written there (one stretch a
// line: thread, activity, start and end in seconds). VELMO_BENCH_WORKERS
// sets the most photos worked on at once (default: one per processor).
// VELMO_BENCH_ALL_FILES=1 takes every file of the folder, not only its
// JPEGs (an archive of every format); VELMO_BENCH_IMAGE_BOX sets the
// largest side of the pictures; VELMO_BENCH_RESIZE=0 keeps them whole.
// VELMO_BENCH_SAMPLES names a file that gets the process's memory beside
// what the read budget holds every 10 ms of the run (TMemorySampler), and
// VELMO_BENCH_TURNS one that gets each photo's steps on the same clock
// (TTurnLog): which photos were read when the memory stood where it did.
// The rows left out and those written incomplete are counted by reason,
// and the reads of the photos' pictures (a photo read more than once was
// made again for memory). VELMO_BENCH_MEMORY sets the build's own read
// budget in MB (default: the process's).
//
//   bench_album.exe PHOTO_FOLDER PROGRAM_FOLDER ALBUM_FOLDER [RUNS]
//
// PROGRAM_FOLDER holds "GIFs" and "viewer" (the program's build folder).
// The last line is machine-readable: "album_seconds <best of RUNS>".
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchTimer.h"
#include "app/AlbumBuild.h"
#include "app/PhotoMaker.h"
#include "app/ReadMemory.h"
#include "app/Settings.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/model/PxStartup.h"

namespace {

double Now()
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return static_cast<double>(now.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Answers Yes to the overwrite question and shows nothing; measures the
// longest stretch between two calls that would serve the window's messages
// while the progress bars show.
struct QuietHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring&, UINT Flags) override { return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK; }
    void ShowBuildProgress(bool Visible) override
    {
        running = Visible;
        last = Now();
    }
    void ProcessMessages() override
    {
        if (!running) return;
        const double now = Now();
        LongestGap = std::max(LongestGap, now - last);
        last = now;
    }
    void OpenDocument(const std::wstring&) override {}
    double LongestGap = 0;

private:
    bool running = false;
    double last = 0;
};

const char* const kActivityNames[] = {"read",      "decode", "fit",      "rotate",   "encode", "thumbnail",
                                      "write",     "wait-memory", "wait-turn", "messages", "finish"};
constexpr int kActivities = sizeof(kActivityNames) / sizeof(kActivityNames[0]);

// Per thread, the seconds of each activity, and how much of the image
// work's time the thread was busy (working, writing, serving messages).
void PrintTimeline(const album::TAlbumBuildTimes& Times)
{
    const int threads = Times.Workers + 1;
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(threads), std::vector<double>(kActivities, 0.0));
    for (const album::TAlbumBuildSpan& span : Times.Timeline)
        if (span.Thread >= 0 && span.Thread < threads)
            sums[static_cast<std::size_t>(span.Thread)][static_cast<int>(span.Activity)] += span.End - span.Start;
    std::printf("time line (s, last run; image work %.3f s):\n  %-8s", Times.Seconds, "thread");
    for (const char* name : kActivityNames) std::printf(" %9s", name);
    std::printf(" %6s\n", "busy");
    double busyAll = 0;
    for (int t = 0; t < threads; ++t) {
        const std::vector<double>& sum = sums[static_cast<std::size_t>(t)];
        double busy = 0;
        for (int a = 0; a < kActivities; ++a)
            if (a != static_cast<int>(album::TAlbumBuildActivity::WaitMemory) &&
                a != static_cast<int>(album::TAlbumBuildActivity::WaitTurn))
                busy += sum[a];
        if (t > 0) busyAll += busy;
        std::printf("  %-8s", t == 0 ? "window" : ("worker" + std::to_string(t)).c_str());
        for (int a = 0; a < kActivities; ++a) std::printf(" %9.3f", sum[a]);
        std::printf(" %5.0f%%\n", Times.Seconds > 0 ? 100.0 * busy / Times.Seconds : 0.0);
    }
    if (Times.Seconds > 0) std::printf("  workers busy on average: %.2f of %d\n", busyAll / Times.Seconds, Times.Workers);
}

void WriteTimeline(const album::TAlbumBuildTimes& Times, const wchar_t* FileName)
{
    FILE* f = _wfopen(FileName, L"w");
    if (!f) return;
    for (const album::TAlbumBuildSpan& span : Times.Timeline)
        std::fprintf(f, "%d %s %.6f %.6f\n", span.Thread, kActivityNames[static_cast<int>(span.Activity)], span.Start,
                     span.End);
    std::fclose(f);
}

// The sampler's clock, shared with the turn log.
std::atomic<double> samplesStart{0};

// With VELMO_BENCH_SAMPLES set to a file name, every 10 ms of the build a
// line goes there: seconds since the sampler started, the process's working
// set and private bytes, and what the read memory budget holds (MB): the
// memory no read charged is the difference.
class TMemorySampler {
public:
    explicit TMemorySampler(const wchar_t* FileName)
    {
        if (!FileName || !*FileName) return;
        file_ = _wfopen(FileName, L"w");
        if (!file_) return;
        const double start = samplesStart.load();
        std::fprintf(file_, "# start %.3f\n", start);
        thread_ = std::thread([this, start] {
            while (!stop_.load()) {
                PROCESS_MEMORY_COUNTERS mem{};
                mem.cb = sizeof(mem);
                ::GetProcessMemoryInfo(::GetCurrentProcess(), &mem, sizeof(mem));
                std::fprintf(file_, "%.3f %.1f %.1f %.1f\n", Now() - start, mem.WorkingSetSize / 1048576.0,
                             mem.PagefileUsage / 1048576.0, album::TReadMemory::Process().Charged() / 1048576.0);
                ::Sleep(10);
            }
        });
    }
    ~TMemorySampler()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (file_) std::fclose(file_);
    }
    TMemorySampler(const TMemorySampler&) = delete;
    TMemorySampler& operator=(const TMemorySampler&) = delete;

private:
    FILE* file_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Counts how often each photo's picture is read in a build (its turn's
// step 2, once per read of its picture), and with VELMO_BENCH_TURNS set to
// a file name writes a line for each step of each photo's turn: seconds on
// the sampler's clock, the thread, the step (1: its parameters read and its
// memory about to be asked, 2: its picture read) and the photo's file name.
// Written from the workers under a lock.
class TTurnLog {
public:
    explicit TTurnLog(const wchar_t* FileName)
    {
        if (FileName && *FileName) file_ = _wfopen(FileName, L"w");
        log_.store(this);
        album::SetPhotoTurnCall(&Turn);
    }
    ~TTurnLog()
    {
        album::SetPhotoTurnCall(nullptr);
        log_.store(nullptr);
        if (file_) std::fclose(file_);
    }
    TTurnLog(const TTurnLog&) = delete;
    TTurnLog& operator=(const TTurnLog&) = delete;

    // Forgets the counts (a new build).
    void Restart()
    {
        std::lock_guard<std::mutex> lock(lock_);
        reads_.clear();
    }
    // Prints the most reads of one photo (and which), the total and the
    // photos read more than once.
    void PrintReads(std::size_t Photos)
    {
        std::lock_guard<std::mutex> lock(lock_);
        int most = 0, total = 0, again = 0;
        std::wstring which;
        for (const auto& [name, count] : reads_) {
            total += count;
            again += count > 1 ? 1 : 0;
            if (count > most) {
                most = count;
                which = name;
            }
        }
        std::printf("reads per photo (last run): most %d (%ls), total %d for %zu photos, read again %d\n", most,
                    which.c_str(), total, Photos, again);
    }

private:
    static void Turn(const std::wstring& Path, int Step)
    {
        TTurnLog* log = log_.load();
        if (!log) return;
        const std::wstring name = Path.substr(Path.find_last_of(L'\\') + 1);
        std::lock_guard<std::mutex> lock(log->lock_);
        if (Step == 2) ++log->reads_[name];
        if (log->file_)
            std::fprintf(log->file_, "%.3f %lu %d %ls\n", Now() - samplesStart.load(), ::GetCurrentThreadId(), Step,
                         name.c_str());
    }
    static inline std::atomic<TTurnLog*> log_{nullptr};
    FILE* file_ = nullptr;
    std::mutex lock_;
    std::map<std::wstring, int> reads_;
};

std::vector<std::wstring> FilesIn(const std::wstring& Folder, const wchar_t* Pattern)
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((Folder + L"\\" + Pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(Folder + L"\\" + data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::printf("usage: bench_album PHOTO_FOLDER PROGRAM_FOLDER ALBUM_FOLDER [RUNS]\n");
        return 2;
    }
    const std::wstring photos = argv[1];
    const int runs = argc > 4 ? std::max(1, _wtoi(argv[4])) : 1;
    const wchar_t* all = _wgetenv(L"VELMO_BENCH_ALL_FILES");
    const std::vector<std::wstring> files = FilesIn(photos, all && _wtoi(all) == 1 ? L"*" : L"*.jpg");
    if (files.empty()) {
        std::printf("no photos in the photo folder\n");
        return 1;
    }
    imaging::PxInstallBuiltInFormats();
    imaging::PxInitialize();

    album::TProgramEnvironment env;
    env.ProgramFile = std::wstring(argv[2]) + L"\\Velmo.exe";
    env.ScreenWidth = 1024;
    env.ScreenHeight = 768;
    album::TSettings settings(album::TSettingsPlaces{}, env);
    settings.SetDefaults();
    if (const wchar_t* box = _wgetenv(L"VELMO_BENCH_IMAGE_BOX")) settings.MaxImg = _wtoi(box);
    if (const wchar_t* resize = _wgetenv(L"VELMO_BENCH_RESIZE")) settings.ResizeImg = _wtoi(resize) != 0;

    album::TAlbumBuildInput input;
    input.Settings = &settings;
    input.AlbumFolder = argv[3];
    input.AlbumName = L"bench";
    input.ProgramFolder = argv[2];
    if (const wchar_t* workers = _wgetenv(L"VELMO_BENCH_WORKERS")) input.MostWorkers = _wtoi(workers);
    if (const wchar_t* memory = _wgetenv(L"VELMO_BENCH_MEMORY")) input.PhotoMemory = int64_t{_wtoi(memory)} << 20;

    album::TAlbumBuildTimes times;
    album::TAlbumBuildResult result;
    double longestGap = 0;
    samplesStart.store(Now());
    TMemorySampler sampler(_wgetenv(L"VELMO_BENCH_SAMPLES"));
    TTurnLog turns(_wgetenv(L"VELMO_BENCH_TURNS"));
    std::vector<album::TAlbumRow> rows;
    const double best = bench::Seconds(
        [&] {
            rows.clear();
            for (const std::wstring& f : files) {
                album::TAlbumRow row;
                row.Path = f;
                row.SubItems = {L"0", L"", L"", L"", L"", L""};
                rows.push_back(row);
            }
            QuietHost host;
            turns.Restart();
            times = album::TAlbumBuildTimes();
            input.Times = &times;
            result = album::BuildAlbum(input, rows, host);
            longestGap = host.LongestGap;
        },
        runs);

    const double n = static_cast<double>(files.size());
    std::printf("photos %zu, images written %d, pages %d\n", files.size(), result.ImageCount, result.PageCount);
    std::printf("per photo (ms, last run): decode %.1f  fit %.1f  rotate %.1f  encode %.1f  thumbnail %.1f\n",
                times.Decode * 1000 / n, times.Fit * 1000 / n, times.Rotate * 1000 / n, times.Encode * 1000 / n,
                times.Thumbnail * 1000 / n);
    PrintTimeline(times);
    turns.PrintReads(files.size());
    // The rows left out and those written from what could be read, counted
    // by reason (last run), each reason with its first row.
    for (const bool skipped : {true, false}) {
        std::vector<std::pair<std::wstring, std::vector<std::wstring>>> reasons;
        for (const album::TAlbumRow& row : rows) {
            const std::wstring& why = skipped ? row.SkipReason : row.Incomplete;
            if ((skipped && row.Checked) || (!skipped && (!row.Checked || why.empty()))) continue;
            auto at = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == why; });
            if (at == reasons.end()) at = reasons.insert(reasons.end(), {why, {}});
            at->second.push_back(row.Path.substr(row.Path.find_last_of(L'\\') + 1));
        }
        for (const auto& [why, paths] : reasons) {
            std::printf("%s %zu: %ls:", skipped ? "left out" : "incomplete", paths.size(),
                        why.empty() ? L"(no reason)" : why.c_str());
            for (std::size_t i = 0; i < paths.size() && i < 4; ++i) std::printf(" %ls", paths[i].c_str());
            std::printf("%s\n", paths.size() > 4 ? " ..." : "");
        }
    }
    std::printf("longest stretch without serving messages (last run): %.1f ms\n", longestGap * 1000);
    const std::pair<const char*, const album::TAlbumBlockCounts*> kinds[] = {{"images", &times.ImageBlocks},
                                                                             {"JPEG library", &times.LibraryBlocks}};
    for (const auto& [name, blocks] : kinds)
        std::printf("memory blocks of the %s (last run): fresh %lld (%.0f MB), reused %lld (%.0f MB)\n", name,
                    static_cast<long long>(blocks->FreshBlocks), blocks->FreshBytes / 1048576.0,
                    static_cast<long long>(blocks->ReusedBlocks), blocks->ReusedBytes / 1048576.0);
    if (const wchar_t* file = _wgetenv(L"VELMO_BENCH_TIMELINE")) WriteTimeline(times, file);
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof(mem);
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), &mem, sizeof(mem)))
        std::printf("peak memory: working set %.0f MB, private %.0f MB; the read memory budget held at most %.0f MB "
                    "of %.0f MB\n",
                    mem.PeakWorkingSetSize / 1048576.0, mem.PeakPagefileUsage / 1048576.0,
                    album::TReadMemory::Process().Peak() / 1048576.0,
                    album::TReadMemory::Process().Limit() / 1048576.0);
    std::printf("album_seconds %.3f\n", best);
    imaging::PxFinalize();
    return result.ImageCount == static_cast<int>(files.size()) ? 0 : 1;
}
