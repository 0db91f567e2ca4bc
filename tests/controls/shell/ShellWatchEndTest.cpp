// The folder watch and the end of the shell controls: identifying a changed
// folder (a parse, slow on a share) holds neither a new watch nor the
// watch's end, and a read still running when the shell layer shuts down
// finds the layer whole when it goes on.
#include "controls/shell/ShFolderWatch.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "controls/shell/ShNotify.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/shell/ShellControls.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"
#include "tests/controls/shell/ShellTestFiles.h"

namespace {

using shelltest::MakeFile;
using shelltest::PumpUntil;


bool SameFolder(const std::wstring& A, const std::wstring& B)
{
    return ::lstrcmpiW(classlib::ExcludeTrailingPathDelimiter(A).c_str(),
                       classlib::ExcludeTrailingPathDelimiter(B).c_str()) == 0;
}

// An identification of a changed folder that does not end before Release
// (a parse on a share that does not answer; 10 s at most, counted as a
// failure): Identify stands for the identifying function.
struct THeldIdentification {
    THeldIdentification() = default;
    THeldIdentification(const THeldIdentification&) = delete;
    THeldIdentification& operator=(const THeldIdentification&) = delete;
    ~THeldIdentification()
    {
        Release();
        // The identifying thread goes on with what this holds.
        PumpUntil([this] { return holding == 0; }, 15000);
        ::CloseHandle(go);
    }
    void Identify(const std::wstring&)
    {
        ++holding;
        if (::WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) ++timedOut;
        --holding;
    }
    void Release() { ::SetEvent(go); }

    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> holding{0}, timedOut{0};
};

constexpr UINT kMessage = WM_APP + 77;

// A folder added while another one's change is being identified is
// watched when Add returns: a change made in it at once is reported.
TEST(ShellFolderWatch, AFolderIsAddedWhileAnotherIsIdentified)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"slow", L"next"}) ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
    shelltest::HostForm form;
    THeldIdentification held;
    {
        shell::TShFolderWatch watch(form.GetHandle(), kMessage);
        watch.SetIdentify([&](const std::wstring& Folder) -> shell::TPidl {
            if (SameFolder(Folder, dir.File(L"slow"))) held.Identify(Folder);
            return nullptr;
        });
        ASSERT_TRUE(watch.Add(dir.File(L"slow")));
        MakeFile(dir.File(L"slow\\a.txt"));
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; })) << "the change was never identified";

        ASSERT_TRUE(watch.Add(dir.File(L"next")));
        MakeFile(dir.File(L"next\\b.txt"));
        held.Release();
        std::set<std::wstring> reported;
        const auto told = [&](const wchar_t* Name) {
            for (const std::wstring& f : watch.TakeChanged()) reported.insert(classlib::ExtractFileName(
                classlib::ExcludeTrailingPathDelimiter(f)));
            return reported.count(Name) != 0;
        };
        EXPECT_TRUE(PumpUntil([&] { return told(L"next"); })) << "the change right after Add was lost";
        EXPECT_TRUE(told(L"slow"));
        EXPECT_EQ(held.timedOut, 0);
    }
}

// Freeing a watch, or the notifier that owns one, while a changed folder
// is being identified returns without waiting for the identification,
// which then ends telling no one.
TEST(ShellFolderWatch, FreeingWaitsForNoIdentification)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    shelltest::HostForm form;
    for (const bool notifier : {false, true}) {
        SCOPED_TRACE(notifier ? "the notifier" : "the watch");
        THeldIdentification held;
        const std::wstring folder = dir.File(notifier ? L"n" : L"w");
        ::CreateDirectoryW(folder.c_str(), nullptr);
        std::unique_ptr<shell::TShFolderWatch> watch;
        std::unique_ptr<shell::TShellChangeNotifier> owner;
        if (notifier) {
            shell::TShellChangeNotifier::IdentifyHook = [&](const std::wstring& Folder) { held.Identify(Folder); };
            owner = std::make_unique<shell::TShellChangeNotifier>(nullptr);
            owner->GetDirectories()->Add(folder);
            owner->SetWatchFileSystem(true);
            owner->SetEnabled(true);
        } else {
            watch = std::make_unique<shell::TShFolderWatch>(form.GetHandle(), kMessage);
            watch->SetIdentify([&](const std::wstring& Folder) -> shell::TPidl {
                held.Identify(Folder);
                return nullptr;
            });
            ASSERT_TRUE(watch->Add(folder));
        }
        const classlib::TOnExit unhook([] { shell::TShellChangeNotifier::IdentifyHook = nullptr; });
        MakeFile(folder + L"\\x.txt");
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; })) << "the change was never identified";
        watch.reset();
        owner.reset();
        EXPECT_EQ(held.holding, 1) << "freeing waited for the identification";
        held.Release();
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 0; }));
        EXPECT_EQ(held.timedOut, 0);
        shelltest::PumpFor(200);  // a late post would reach a freed owner
    }
}

// A list's read still running when the shell layer shuts down (the pool's
// end waits for it a few seconds only) finds the layer's desktop folder and
// entry points when it goes on, as the process's end finds them after it.
TEST(ShellEnd, AReadLeftRunningFindsTheShellLayerWhole)
{
    testsupport::TempDir dir;
    ::CreateDirectoryW(dir.File(L"hung").c_str(), nullptr);
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const classlib::TOnExit closeGo([go] { ::CloseHandle(go); });
    std::atomic<int> holding{0}, done{0};
    std::atomic<bool> layerWhole{false};
    shell::TShellList::FolderReadHook = [&](const std::wstring& Folder) {
        if (Folder.find(L"hung") == std::wstring::npos) return;
        ++holding;
        ::WaitForSingleObject(go, 20000);
        layerWhole = shell::DesktopFolder() != nullptr && shell::ShellEntryPoints.StrRetToStrW != nullptr;
        ++done;
    };
    const classlib::TOnExit unhook([] { shell::TShellList::FolderReadHook = nullptr; });
    const DWORD waitMs = shell::TShellList::FillReadWaitMs;
    const classlib::TOnExit waitBack([waitMs] { shell::TShellList::FillReadWaitMs = waitMs; });
    shell::TShellList::FillReadWaitMs = 0;
    {
        shell::TShellScope shellScope;
        {
            shelltest::HostForm form;
            auto* list = shelltest::Placed<shell::TShellList>(form, 0, 300);
            list->SetPath(dir.File(L"hung"));
            ASSERT_TRUE(PumpUntil([&] { return holding == 1; }));
        }
        // As at the program's end.
        shell::ShutdownShellWorkPool();
    }
    ASSERT_FALSE(shell::ShellStarted()) << "the layer was not shut down";
    ::SetEvent(go);
    ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
    EXPECT_TRUE(layerWhole) << "the read went on into a released shell layer";
    EXPECT_TRUE(PumpUntil([] { return shell::ShellThreadsRunning() == 0; }));
}

}  // namespace
