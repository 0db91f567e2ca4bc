// Measures how long the program's window goes without serving messages:
// starts Velmo.exe, drives it from outside through its windows (the driver
// of the end-to-end test) and, from a second thread, sends it an empty
// message every few milliseconds; the time each one takes to be answered is
// the time the window thread was busy elsewhere. Measured step by step:
//
//   listed   a folder of many photos chosen in the folder tree until the
//            file list shows them all
//   preview  a file selected (its preview), and later an album row
//   added    every file added to the album list
//   built    the album build of the photos of a second folder, from Start
//            to its closing message
//   rebuilt  (with a third folder) the same album built again from that
//            folder's photos over the album just built, which it replaces
//
//   bench_window.exe VELMO_EXE BIG_FOLDER BIG_COUNT BUILD_FOLDER BUILD_COUNT ALBUM_FOLDER
//                    [REBUILD_FOLDER REBUILD_COUNT]
//
// A BIG_FOLDER of "-" leaves out the first three steps.
//
//   bench_window.exe --hostile VELMO_EXE FOLDER COUNT ALBUM_FOLDER
//
// measures the window over a folder of COUNT files that state big pictures
// over little data, or damaged ones: each file selected in turn (its small
// preview read, 3 s each), all added (the refusals answered), the album
// built, and built again with Esc pressed 2 s into the build (until Start
// answers again).
//
// Prints per step its length, the longest wait for an answer and how many
// waits were above 100 ms. The program's settings are its defaults
// (its registry key is removed before and after); the finished album is
// "opened" with a browser that does nothing.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Driver.h"

namespace {

const wchar_t kSettingsKey[] = L"Software\\Grembolt\\Velmo\\1.4";
const wchar_t kBrowserKey[] = L"Software\\Wine\\WineBrowser";
const wchar_t kCaption[] = L"Velmo Morvane";
const wchar_t kSucceeded[] = L"successfully";  // in the closing message of a build

double Now()
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return static_cast<double>(now.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Sends WM_NULL to Window again and again and keeps the longest wait for
// the answer since the last Reset. A wait during which a message box of the
// program (process Pid) was shown, from its start to its end, is kept apart:
// the program then waits for its user.
class TProbe {
public:
    TProbe(HWND Window, DWORD Pid) : window_(Window), pid_(Pid), thread_([this] { Run(); }) {}
    ~TProbe()
    {
        stop_ = true;
        thread_.join();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        longest_ = 0;
        over_ = 0;
        count_ = 0;
        since_ = Now();
        long_.clear();
        boxLongest_ = 0;
    }
    // The longest wait while a message box was shown (s).
    double BoxLongest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxLongest_;
    }
    // The waits above 100 ms: when each began (s since the last Reset) and
    // how long it was (s).
    struct TLongWait {
        double At, Wait;
        bool BoxBefore, BoxAfter;  // a message box shown when it began, when it ended
    };
    std::vector<TLongWait> LongWaits()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return long_;
    }
    // Longest wait (s), waits above 100 ms, waits.
    void Read(double& Longest, int& Over, int& Count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Longest = longest_;
        Over = over_;
        Count = count_;
    }

private:
    void Run()
    {
        while (!stop_) {
            const bool boxBefore = BoxShown();
            const double a = Now();
            DWORD_PTR result = 0;
            ::SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result);
            const double wait = Now() - a;
            const bool boxAfter = BoxShown();
            // Only a wait that a box spans whole is the user's: one that
            // outlasts the box holds what the program did after its answer.
            if (boxBefore && boxAfter) {
                std::lock_guard<std::mutex> lock(mutex_);
                boxLongest_ = std::max(boxLongest_, wait);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                longest_ = std::max(longest_, wait);
                if (wait > 0.1) {
                    ++over_;
                    long_.push_back({a - since_, wait, boxBefore, boxAfter});
                }
                ++count_;
            }
            ::Sleep(2);
        }
    }

    bool BoxShown() const
    {
        for (const e2e::TDialog& d : e2e::Dialogs(pid_))
            if (d.Caption == kCaption) return true;
        return false;
    }

    HWND window_;
    DWORD pid_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    double longest_ = 0;
    int over_ = 0;
    int count_ = 0;
    double since_ = Now();
    std::vector<TLongWait> long_;
    double boxLongest_ = 0;
    std::thread thread_;
};

void Report(const char* Name, double Seconds, TProbe& Probe)
{
    double longest = 0;
    int over = 0, count = 0;
    Probe.Read(longest, over, count);
    std::printf("  %-8s %6.2f s, longest wait for the window %6.1f ms, waits above 100 ms: %d of %d\n", Name, Seconds,
                longest * 1000, over, count);
    // The five longest of them, with when they began.
    std::vector<TProbe::TLongWait> waits = Probe.LongWaits();
    std::sort(waits.begin(), waits.end(), [](const auto& a, const auto& b) { return a.Wait > b.Wait; });
    if (waits.size() > 5) waits.resize(5);
    for (const TProbe::TLongWait& w : waits)
        std::printf("           %6.1f ms from %.2f s on%s\n", w.Wait * 1000, w.At,
                    w.BoxBefore ? " (a message box shown as it began)"
                    : w.BoxAfter ? " (a message box shown as it ended)"
                                 : "");
    if (Probe.BoxLongest() > 0)
        std::printf("           (longest wait while a message box was shown: %.1f ms)\n", Probe.BoxLongest() * 1000);
}

// Answers the program's message boxes (a question with Yes) until the
// build's closing message came and the Start button is enabled again; false
// on a timeout.
bool AnswerUntilBuilt(e2e::TProgram& App, HWND Start, DWORD TimeoutMs)
{
    bool finished = false;
    return e2e::WaitUntil(
        [&] {
            for (const e2e::TDialog& d : e2e::Dialogs(App.Pid())) {
                if (d.Caption != kCaption) continue;
                if (!e2e::PressButton(d.Wnd, IDOK)) e2e::PressButton(d.Wnd, IDYES);
                if (d.Text.find(kSucceeded) != std::wstring::npos) finished = true;
            }
            return !App.Running() || (finished && ::IsWindowEnabled(Start));
        },
        TimeoutMs);
}

void QuietBrowser(bool Set)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kBrowserKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (Set) {
        const wchar_t quiet[] = L"true";
        ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(quiet), sizeof(quiet));
    } else {
        ::RegDeleteValueW(key, L"Browsers");
    }
    ::RegCloseKey(key);
}

// The main window's controls the runs drive.
struct TWindowControls {
    HWND Tree, Files, Album, Start;
};

// Starts the program Exe into App and finds its controls; false (told) when
// it did not start or lacks them.
bool StartProgram(e2e::TProgram& App, const std::wstring& Exe, TWindowControls& Controls)
{
    std::wstring error;
    if (!App.Start(Exe, error)) {
        std::printf("%ls\n", error.c_str());
        return false;
    }
    Controls = {App.Find(L"FTree"), App.Find(L"LV1"), App.Find(L"LV2"), App.Find(L"btnStart")};
    if (!Controls.Tree || !Controls.Files || !Controls.Album || !Controls.Start) {
        std::printf("the main window lacks its controls\n");
        return false;
    }
    return true;
}

// The --hostile run (see the head of the file).
int HostileRun(const std::wstring& Exe, const std::wstring& Folder, int Count, const std::wstring& Albums)
{
    e2e::TProgram app;
    TWindowControls controls{};
    if (!StartProgram(app, Exe, controls)) return 1;
    const HWND tree = controls.Tree, files = controls.Files, album = controls.Album, start = controls.Start;
    TProbe probe(app.Main(), app.Pid());
    // Every file listed, the drawings among them: "All Files (*.*)".
    if (const HWND types = app.Find(L"CB1")) e2e::ComboSelect(types, 6);
    ::Sleep(500);
    std::wstring trail;
    probe.Reset();
    double t0 = Now();
    if (!e2e::TreeSelectPath(app.Process(), tree, Folder, trail) ||
        !e2e::WaitUntil([&] { return e2e::ListCount(files) == Count; }, 120000)) {
        std::printf("the folder did not fill (%d files; trail %ls)\n", e2e::ListCount(files), trail.c_str());
        return 1;
    }
    std::printf("folder of %d files:\n", Count);
    Report("listed", Now() - t0, probe);
    probe.Reset();
    t0 = Now();
    for (int i = 0; i < Count; ++i) {
        e2e::ListSelect(app.Process(), files, i, true);
        ::Sleep(3000);
        e2e::ListSelect(app.Process(), files, i, false);
    }
    Report("previews", Now() - t0, probe);
    const auto answerBoxes = [&] {
        for (const e2e::TDialog& d : e2e::Dialogs(app.Pid()))
            if (d.Caption == kCaption && !e2e::PressButton(d.Wnd, IDOK)) e2e::PressButton(d.Wnd, IDYES);
    };
    probe.Reset();
    t0 = Now();
    app.PostClick(L"btnAddAll");
    // Added once the list stands still for a second with no box shown.
    int last = -1;
    double still = Now();
    e2e::WaitUntil(
        [&] {
            answerBoxes();
            const int n = e2e::ListCount(album);
            if (n != last || !e2e::Dialogs(app.Pid()).empty()) {
                last = n;
                still = Now();
            }
            return n > 0 && Now() - still > 1.0 && ::IsWindowEnabled(app.Find(L"btnAddAll"));
        },
        300000);
    std::printf("added %d of them:\n", e2e::ListCount(album));
    Report("added", Now() - t0, probe);
    e2e::SetText(app.Find(L"EAlbName"), L"hostile-bench");
    e2e::SetText(app.Find(L"EAlbDir"), Albums);
    ::Sleep(500);
    probe.Reset();
    t0 = Now();
    app.PostClick(L"btnStart");
    const bool built = AnswerUntilBuilt(app, start, 1800000);
    Report("built", Now() - t0, probe);
    if (!built) std::printf("the build did not finish\n");
    probe.Reset();
    t0 = Now();
    app.PostClick(L"btnStart");
    e2e::WaitUntil([&] {
        answerBoxes();
        return !::IsWindowEnabled(start);
    }, 30000);
    ::Sleep(2000);
    ::SetForegroundWindow(app.Main());
    const double esc = Now();
    e2e::RealKey(VK_ESCAPE);
    const bool ended = e2e::WaitUntil(
        [&] {
            answerBoxes();
            return ::IsWindowEnabled(start) != FALSE;
        },
        600000);
    std::printf("a build cancelled 2 s in: Start answered %.2f s after Esc\n", Now() - esc);
    Report("cancel", Now() - t0, probe);
    app.Close(IDYES, 30000);
    return built && ended ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 6 && std::wstring(argv[1]) == L"--hostile") {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
        QuietBrowser(true);
        const int rc = HostileRun(argv[2], argv[3], _wtoi(argv[4]), argv[5]);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
        QuietBrowser(false);
        return rc;
    }
    if (argc < 7) {
        std::printf("usage: bench_window VELMO_EXE BIG_FOLDER BIG_COUNT BUILD_FOLDER BUILD_COUNT ALBUM_FOLDER\n");
        return 2;
    }
    const std::wstring exe = argv[1], big = argv[2], small = argv[4], albums = argv[6];
    const int bigCount = _wtoi(argv[3]), buildCount = _wtoi(argv[5]);
    const std::wstring again = argc >= 9 ? argv[7] : L"";
    const int againCount = argc >= 9 ? _wtoi(argv[8]) : 0;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    QuietBrowser(true);
    int rc = 1;
    {
        e2e::TProgram app;
        TWindowControls controls{};
        if (!StartProgram(app, exe, controls)) return 1;
        const HWND tree = controls.Tree, files = controls.Files, album = controls.Album, start = controls.Start;
        TProbe probe(app.Main(), app.Pid());
        ::Sleep(500);

        // The big folder: listed, a file previewed, all added, a row previewed.
        probe.Reset();
        double t0 = Now();
        std::wstring trail;
        const bool listing = big != L"-";
        bool ok = !listing || (e2e::TreeSelectPath(app.Process(), tree, big, trail) &&
                               e2e::WaitUntil([&] { return e2e::ListCount(files) == bigCount; }, 120000));
        if (listing) {
            std::printf("folder of %d photos:\n", bigCount);
            Report("listed", Now() - t0, probe);
        }
        if (ok && listing) {
            probe.Reset();
            t0 = Now();
            e2e::ListSelect(app.Process(), files, 0, true);
            ::Sleep(1000);
            Report("preview", Now() - t0, probe);
            probe.Reset();
            t0 = Now();
            ok = app.Click(L"btnAddAll") &&
                 e2e::WaitUntil([&] { return e2e::ListCount(album) == bigCount; }, 120000);
            Report("added", Now() - t0, probe);
        }
        if (ok && listing) {
            probe.Reset();
            t0 = Now();
            e2e::ListSelect(app.Process(), album, 0, true);
            ::Sleep(1000);
            Report("preview", Now() - t0, probe);
        }
        if (!ok) std::printf("the folder did not fill (file list %d, album list %d; trail %ls)\n",
                             e2e::ListCount(files), e2e::ListCount(album), trail.c_str());

        // The build of the second folder's photos.
        const auto fill = [&](const std::wstring& Folder, int Count) {
            if (e2e::ListCount(album) > 0) app.Click(L"btnRemoveAll");
            return e2e::TreeSelectPath(app.Process(), tree, Folder, trail) &&
                   e2e::WaitUntil([&] { return e2e::ListCount(files) == Count; }, 300000) &&
                   app.Click(L"btnAddAll") &&
                   e2e::WaitUntil([&] { return e2e::ListCount(album) == Count; }, 300000);
        };
        if (ok) ok = fill(small, buildCount);
        if (ok) {
            e2e::SetText(app.Find(L"EAlbName"), L"window-bench");
            e2e::SetText(app.Find(L"EAlbDir"), albums);
            ::Sleep(500);
            probe.Reset();
            t0 = Now();
            app.PostClick(L"btnStart");
            ok = AnswerUntilBuilt(app, start, 1800000);
            std::printf("build of %d photos:\n", buildCount);
            Report("built", Now() - t0, probe);
            if (!ok) std::printf("the build did not finish\n");
        }
        // The same album built again from the third folder's photos.
        if (ok && !again.empty()) {
            ok = fill(again, againCount);
            ::Sleep(500);
            probe.Reset();
            t0 = Now();
            app.PostClick(L"btnStart");
            ok = ok && AnswerUntilBuilt(app, start, 1800000);
            std::printf("rebuild of the album of %d photos with %d photos:\n", buildCount, againCount);
            Report("rebuilt", Now() - t0, probe);
            if (!ok) std::printf("the rebuild did not finish\n");
        }
        rc = ok ? 0 : 1;
        app.Close(IDYES, 30000);
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    QuietBrowser(false);
    return rc;
}
