// Keys held down or typed on over a rebuild in the real program: a key
// that was already down when a question of the build came up does not
// answer it, and the question that names files the user changed in the
// album answers No to Enter. Keys are real input (the platform's input
// queue); a held key sends repeated key-downs without a key-up, as the
// keyboard's own repeat does.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "app/AlbumTestFiles.h"
#include "support/TestSupport.h"

using namespace e2e;
using albumtest::ReadBytes;
using testsupport::RemoveTree;

namespace {

const wchar_t kCaption[] = L"Velmo Morvane";

// The last write time of File (0: none).
ULONGLONG WriteTime(const std::wstring& File)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(File.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void WriteText(const std::wstring& File, const std::string& Text)
{
    HANDLE h = ::CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
    ::CloseHandle(h);
}

class HeldKeysRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = L"C:\\velmo-e2e-held-" + std::to_wstring(::GetCurrentProcessId());
        RemoveTree(work_);
        ::CreateDirectoryW(work_.c_str(), nullptr);
        CopyFixturePhotos(work_ + L"\\photos", {L"o1-large.jpg", L"o8-landscape.jpg"});
    }
    static void TearDownTestSuite() { RemoveTree(work_); }

    // The program with both photos in its list and an album built of them
    // (the closing message answered), the album's folder in Album.
    void SetUp() override
    {
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        std::wstring trail;
        ASSERT_TRUE(TreeSelectPath(app.Process(), Control(L"FTree"), work_ + L"\\photos", trail)) << Utf8(trail);
        ASSERT_TRUE(WaitUntil([&] { return ListCount(Control(L"LV1")) == 2; }, 20000));
        ASSERT_TRUE(app.ClickWhenReady(L"btnAddAll"));
        ASSERT_TRUE(WaitUntil([&] { return ListCount(Control(L"LV2")) == 2; }, 10000));
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::wstring out = work_ + L"\\out-" + std::wstring(test.begin(), test.end());
        ::CreateDirectoryW(out.c_str(), nullptr);
        SetText(Control(L"EAlbName"), L"Held");
        SetText(Control(L"EAlbDir"), out);
        album_ = out + L"\\Held\\";
        ASSERT_TRUE(app.PostClick(L"btnStart"));
        const std::vector<std::wstring> messages = run_.WaitBuildOver(60000);
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_NE(messages[0].find(L"successfully"), std::wstring::npos) << Utf8(messages[0]);
        ASSERT_NE(WriteTime(album_ + L"index.html"), 0u);
    }

    HWND Control(const wchar_t* Name) { return run_.Control(Name); }

    // The message boxes of the program whose text holds Phrase.
    std::vector<HWND> Boxes(const std::wstring& Phrase)
    {
        std::vector<HWND> found;
        for (const TDialog& d : Dialogs(app.Pid()))
            if (d.Caption == kCaption && d.Text.find(Phrase) != std::wstring::npos) found.push_back(d.Wnd);
        return found;
    }

    // Start pressed with Space from the keyboard, then Enter held down as
    // HoldEnter holds it. Returns how often the album's page was written
    // meanwhile.
    int StartAndHoldEnter(DWORD HoldMs, const std::function<bool()>& Shown)
    {
        HWND main = app.Main();
        HWND start = Control(L"btnStart");
        ::SetForegroundWindow(main);
        EXPECT_TRUE(TabTo(main, start)) << "Tab never reaches Start";
        KeyEvent(VK_SPACE, false);
        KeyEvent(VK_SPACE, true);
        ULONGLONG last = WriteTime(album_ + L"index.html");
        return HoldEnter(HoldMs, last, Shown);
    }

    // Enter held down (a key-down every 30 ms) for HoldMs after Shown()
    // first held (a message the held key must not answer; a slow machine
    // shows it late), at most two minutes; then the key-up. Returns how
    // often the album's page was written meanwhile; Last, the page's write
    // time before, is its last one.
    int HoldEnter(DWORD HoldMs, ULONGLONG& Last, const std::function<bool()>& Shown)
    {
        int writes = 0;
        const ULONGLONG begin = ::GetTickCount64();
        ULONGLONG shownAt = 0;
        for (;;) {
            const ULONGLONG now = ::GetTickCount64();
            if (!shownAt && Shown()) shownAt = now;
            if ((shownAt && now - shownAt >= HoldMs) || now - begin >= 120000) break;
            KeyEvent(VK_RETURN, false);
            ::Sleep(30);
            const ULONGLONG written = WriteTime(album_ + L"index.html");
            if (written != 0 && written != Last) {
                ++writes;
                Last = written;
            }
        }
        KeyEvent(VK_RETURN, true);
        return writes;
    }

    TRoadRun run_{TBrowser::Quiet};
    TProgram& app = run_.app;
    std::wstring album_;
    static std::wstring work_;
};

std::wstring HeldKeysRoad::work_;

// A page of the album changed by the user: Enter held over Start does not
// answer the question that names it, and Enter pressed afresh answers No;
// the page keeps the user's text, and no build ran.
TEST_F(HeldKeysRoad, HeldEnterKeepsTheUsersChangedFile)
{
    const std::string mine = "<html><body>my own notes</body></html>";
    WriteText(album_ + L"index.html", mine);
    const int writes = StartAndHoldEnter(2000, [&] { return Boxes(L"changed").size() == 1; });
    Screenshot(L"held-enter-changed");
    EXPECT_EQ(writes, 0) << "the album was rebuilt while Enter was held";
    EXPECT_EQ(ReadBytes(album_ + L"index.html"), mine) << "the user's changed page was overwritten";
    const std::vector<HWND> asked = Boxes(L"changed");
    ASSERT_EQ(asked.size(), 1u) << "the question about the changed page is not shown";
    ::SetForegroundWindow(asked[0]);
    KeyEvent(VK_RETURN, false);
    KeyEvent(VK_RETURN, true);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(asked[0]) || !::IsWindowVisible(asked[0]); }, 5000))
        << "Enter does not answer the question";
    const std::vector<std::wstring> messages = run_.WaitBuildOver(30000);
    EXPECT_TRUE(messages.empty()) << "a build ran after Enter: " << (messages.empty() ? "" : Utf8(messages[0]));
    EXPECT_EQ(ReadBytes(album_ + L"index.html"), mine) << "Enter answered Yes: the user's page is gone";
}

// A plain rebuild of the program's own album: the held Enter does not
// answer the overwrite question; a fresh Enter answers Yes (its default)
// and is held on: the closing message stays until a key is pressed afresh,
// and the album is built once.
TEST_F(HeldKeysRoad, HeldEnterAnswersNoQuestionOfARebuild)
{
    EXPECT_EQ(StartAndHoldEnter(2000, [&] { return Boxes(L"Overwrite").size() == 1; }), 0)
        << "the album was rebuilt while Enter was held";
    const std::vector<HWND> asked = Boxes(L"Overwrite");
    ASSERT_EQ(asked.size(), 1u) << "the overwrite question is not shown after the held Enter";
    const ULONGLONG before = WriteTime(album_ + L"index.html");
    ::SetForegroundWindow(asked[0]);
    ULONGLONG last = before;
    const int writes = HoldEnter(2000, last, [&] { return Boxes(L"successfully").size() == 1; });
    Screenshot(L"held-enter-rebuilt");
    EXPECT_EQ(writes, 1) << "Enter held from the Yes on: the album was written " << writes << " times";
    const std::vector<HWND> done = Boxes(L"successfully");
    EXPECT_EQ(done.size(), 1u) << "the held Enter closed the closing message";
    EXPECT_TRUE(Boxes(L"Overwrite").empty());
    const std::vector<std::wstring> messages = run_.WaitBuildOver(30000);
    EXPECT_LE(messages.size(), 1u);
    EXPECT_EQ(WriteTime(album_ + L"index.html"), last);
}

}  // namespace
