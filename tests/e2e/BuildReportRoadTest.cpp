// The real program at the two ends of a build, driven as a user works:
// - an album folder typed three levels deep into the "Album folder" box,
//   none of which exists yet, is made whole and the album built into it;
//   one that can't be made is named, with the system's reason;
// - in a German session, a picture of the list that is gone and one that
//   has become a FIFO are named in the closing report in German, each with
//   the system's reason after the program's words.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "support/TestSupport.h"

using namespace e2e;

namespace {

std::string Joined(const std::vector<std::wstring>& Texts)
{
    std::string s;
    for (const std::wstring& t : Texts) s += "[" + Utf8(t) + "] ";
    return s;
}

// The rest of the line of Text that begins with Head; "?" when no line does.
std::wstring LineAfter(const std::wstring& Text, const std::wstring& Head)
{
    for (std::size_t at = 0; at < Text.size();) {
        std::size_t end = Text.find(L"\r\n", at);
        if (end == std::wstring::npos) end = Text.size();
        if (Text.compare(at, Head.size(), Head) == 0) return Text.substr(at + Head.size(), end - at - Head.size());
        at = end + 2;
    }
    return L"?";
}

class BuildReportRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = L"C:\\velmo-e2e-report-" + std::to_wstring(::GetCurrentProcessId());
        testsupport::RemoveTreeOnHost(work_);
        const std::wstring photo = testsupport::FixtureDir(L"e2e") + L"\\photos\\o8-landscape.jpg";
        for (const wchar_t* folder : {L"", L"\\one", L"\\three", L"\\many"})
            ::CreateDirectoryW((work_ + folder).c_str(), nullptr);
        ::CopyFileW(photo.c_str(), (work_ + L"\\one\\photo.jpg").c_str(), FALSE);
        for (const wchar_t* name : {L"good.jpg", L"gone.jpg", L"pipe.jpg"})
            ::CopyFileW(photo.c_str(), (work_ + L"\\three\\" + name).c_str(), FALSE);
        // 115 pictures of long names: 40 whose colour profile is a device
        // link, 30 that the build cannot read, 20 cut halfway and 25 good
        // ones.
        const std::wstring link = testsupport::FixtureDir(L"album") + L"\\link-rgb-cmyk.jpg";
        const std::wstring broken = testsupport::FixtureDir(L"e2e") + L"\\mixed\\b-broken.jpg";
        const std::wstring cut = testsupport::FixtureDir(L"e2e") + L"\\cut\\b-half.jpg";
        const struct {
            const wchar_t* Kind;
            int Count;
            const std::wstring& Source;
        } many[] = {{L"profile", 40, link}, {L"broken", 30, broken}, {L"cut", 20, cut}, {L"good", 25, photo}};
        for (const auto& m : many)
            for (int i = 0; i < m.Count; ++i)
                ::CopyFileW(m.Source.c_str(),
                            (work_ + L"\\many\\" + m.Kind + L"-a-picture-whose-name-is-long-enough-to-wrap-" +
                             std::to_wstring(100 + i) + L".jpg")
                                .c_str(),
                            FALSE);
    }
    // The FIFO goes too.
    static void TearDownTestSuite() { testsupport::RemoveTreeOnHost(work_); }

    void Start()
    {
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        ::SetForegroundWindow(app.Main());
    }

    // Chooses Folder in the folder tree and adds all its Count pictures,
    // waiting at most WaitMs for each step.
    void AddAllOf(const std::wstring& Folder, int Count, DWORD WaitMs = 15000)
    {
        HWND files = run_.Control(L"LV1"), album = run_.Control(L"LV2");
        std::wstring trail;
        ASSERT_TRUE(TreeSelectPath(app.Process(), run_.Control(L"FTree"), Folder, trail)) << Utf8(trail);
        ASSERT_TRUE(WaitUntil([&] { return ListCount(files) == Count; }, WaitMs)) << "files: " << ListCount(files);
        // "Add all" waits while the list still fills.
        ASSERT_TRUE(app.ClickWhenReady(L"btnAddAll", WaitMs)) << "Add all stays disabled";
        ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == Count; }, WaitMs)) << "rows: " << ListCount(album);
    }

    // Types the album folder and name into their boxes and presses Start;
    // the build's messages, answered with OK.
    std::vector<std::wstring> Build(const std::wstring& Folder, const std::wstring& Name)
    {
        TypeText(run_.Control(L"EAlbDir"), Folder);
        TypeText(run_.Control(L"EAlbName"), Name);
        if (!app.PostClick(L"btnStart")) return {};
        return run_.WaitBuildOver(120000);
    }

    TRoadRun run_{TBrowser::Quiet};
    TProgram& app = run_.app;
    static std::wstring work_;
};

std::wstring BuildReportRoad::work_;

// An album folder typed three levels deep, none of them there yet: the
// whole path is made and the album built, without a word of it.
TEST_F(BuildReportRoad, AlbumFolderThreeLevelsDeepIsMade)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(AddAllOf(work_ + L"\\one", 1));
    const std::wstring deep = work_ + L"\\albums\\2024\\summer";
    const std::vector<std::wstring> messages = Build(deep, L"Trip");
    ASSERT_EQ(messages.size(), 1u) << Joined(messages);
    EXPECT_NE(messages[0].find(L"successfully"), std::wstring::npos) << Joined(messages);
    EXPECT_NE(::GetFileAttributesW((deep + L"\\Trip\\index.html").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(::GetFileAttributesW((deep + L"\\Trip\\Images\\photo.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A file where the album goes: in the place of the album folder, of a level
// above it, or of the album's own folder (a file with the album's name).
// The message names that file as a file, never as a folder that "does not
// exist" and "already exists", and nothing is written.
TEST_F(BuildReportRoad, FileWhereTheAlbumGoesIsNamedAsAFile)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(AddAllOf(work_ + L"\\one", 1));
    const std::wstring file = work_ + L"\\a-file";
    ASSERT_TRUE(::CopyFileW((work_ + L"\\one\\photo.jpg").c_str(), file.c_str(), FALSE));
    const std::wstring folderIsFile = L"The album folder could not be made: \"" + file + L"\" is a file, not a folder.";
    const std::wstring nameIsFile = L"The album cannot be built: \"" + file + L"\" is a file, and the album needs";
    const struct {
        std::wstring Folder, Name, Told;
    } cases[] = {{file, L"Trip", folderIsFile},
                 {file + L"\\two\\three", L"Trip", folderIsFile},
                 {work_, L"a-file", nameIsFile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.Folder + L" | " + c.Name));
        const std::vector<std::wstring> messages = Build(c.Folder, c.Name);
        ASSERT_EQ(messages.size(), 1u) << Joined(messages);
        EXPECT_EQ(messages[0].rfind(c.Told, 0), 0u) << Joined(messages);
        EXPECT_EQ(messages[0].find(L"exist"), std::wstring::npos) << Joined(messages);
        EXPECT_EQ(::GetFileAttributesW((file + L".velmo-new").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(::GetFileAttributesW((file + L"\\two").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(::GetFileAttributesW((work_ + L"\\Trip").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A German user's list loses a picture and gets a FIFO in another's place
// before Start: the report names both in German with the system's reason
// after the program's words, and the good picture is in the album.
TEST_F(BuildReportRoad, GermanReportNamesAMissingPictureAndAFifo)
{
    ASSERT_TRUE(StoreLanguage(7));  // German
    const std::wstring missing = TranslationText(L"Morvane_Ger.txt", L"strFileMissing");
    const std::wstring notRead = TranslationText(L"Morvane_Ger.txt", L"strFileNotRead");
    ASSERT_FALSE(missing.empty() || notRead.empty()) << "the German file lacks the texts";

    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(AddAllOf(work_ + L"\\three", 3));
    // Behind the list's back one picture goes and another becomes a FIFO
    // (made by the host system: Windows has no call for one).
    const std::wstring gone = work_ + L"\\three\\gone.jpg", pipe = work_ + L"\\three\\pipe.jpg";
    // (The file list may still hold a file open for its thumbnail.)
    for (const std::wstring& file : {gone, pipe})
        ASSERT_TRUE(WaitUntil([&] { return ::DeleteFileW(file.c_str()) != 0; }, 10000)) << Utf8(file);
    const std::string folder = testsupport::HostFileName(work_ + L"\\three");
    if (folder.empty()) GTEST_SKIP() << "a FIFO needs the host system";
    // Wine lists a FIFO, but GetFileAttributes does not answer for it.
    const auto listed = [&] {
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileW(pipe.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        ::FindClose(search);
        return true;
    };
    ASSERT_TRUE(testsupport::RunHostProgram(
        L"Z:\\usr\\bin\\mkfifo \"" + classlib::Utf8ToWide(folder) + L"/pipe.jpg\"", listed));

    const std::vector<std::wstring> messages = Build(work_ + L"\\out", L"Bericht");
    ASSERT_EQ(messages.size(), 1u) << Joined(messages);
    const std::wstring& text = messages[0];
    const std::wstring notFound = classlib::Trim(classlib::SysErrorMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(LineAfter(text, gone + L": "), missing + L": " + notFound) << Utf8(text);
    const std::wstring pipeReason = LineAfter(text, pipe + L": ");
    EXPECT_EQ(pipeReason.rfind(notRead + L": ", 0), 0u) << Utf8(text);
    EXPECT_GT(pipeReason.size(), notRead.size() + 2) << "the system's reason follows: " << Utf8(text);
    for (const wchar_t* english : {L"Cannot open file", L"Stream seek error", L"Stream read error"})
        EXPECT_EQ(text.find(english), std::wstring::npos) << Utf8(text);
    EXPECT_NE(::GetFileAttributesW((work_ + L"\\out\\Bericht\\Images\\good.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A build of 115 pictures of long names, of which 40 have their colour
// profile left out, 30 cannot be read and 20 are damaged: the closing message
// names the first of each kind and counts the rest, and its box stands
// whole on the screen with its title and OK button (also on a screen of
// 1024 x 768 at 96 and 144 dpi, where the tests run it as well).
TEST_F(BuildReportRoad, ClosingMessageOfManyPicturesFitsTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(AddAllOf(work_ + L"\\many", 115, 90000));
    TypeText(run_.Control(L"EAlbDir"), work_ + L"\\out");
    TypeText(run_.Control(L"EAlbName"), L"Many");
    ASSERT_TRUE(app.PostClick(L"btnStart"));
    TDialog box;
    ASSERT_TRUE(WaitForDialog(app.Pid(), L"Velmo Morvane", 120000, box)) << "no closing message";
    Screenshot(L"closing-message-of-many-pictures");
    RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}, whole{}, ok{};
    ::GetWindowRect(box.Wnd, &whole);
    const HWND button = ::GetDlgItem(box.Wnd, IDOK);
    ASSERT_TRUE(button != nullptr);
    ::GetWindowRect(button, &ok);
    for (const RECT& r : {whole, ok}) {
        EXPECT_GE(r.left, screen.left);
        EXPECT_GE(r.top, screen.top);
        EXPECT_LE(r.right, screen.right);
        EXPECT_LE(r.bottom, screen.bottom);
    }
    EXPECT_TRUE(::IsWindowVisible(button));
    const std::wstring& text = box.Text;
    EXPECT_EQ(text.rfind(L"HTML Album has been successfully created!", 0), 0u) << Utf8(text);
    // Each list names its first picture (a long path cut) and counts the
    // rest.
    for (const auto& [heading, reason] :
         {std::pair{L"The colour profiles of these pictures were left out; the pictures themselves are whole:",
                    L"its colour profile is of a kind no picture can carry (a device link, an abstract or named-colour "
                    L"profile, or one of an unknown connection space)"},
          std::pair{L"These pictures could not be read and are not in the album; check or replace the files and press "
                    L"Start again:",
                    L"the file could not be read as an image"},
          std::pair{L"build the album again:", L"the file ends before its image does"}}) {
        const std::size_t at = text.find(std::wstring(heading) + L"\r\n" + work_.substr(0, 10));
        EXPECT_NE(at, std::wstring::npos) << Utf8(heading) << " names no picture: " << Utf8(text);
        if (at == std::wstring::npos) continue;
        const std::size_t line = at + std::wcslen(heading) + 2, end = text.find(L"\r\n", line);
        // Its reason whole where the screen has room for it (on a small
        // one the line is cut rather than name no picture).
        const std::wstring first = text.substr(line, end - line);
        EXPECT_NE(first.find(L"-100.jpg: "), std::wstring::npos) << Utf8(first);
        if (::GetSystemMetrics(SM_CYSCREEN) >= 1000)
            EXPECT_NE(first.find(L"-100.jpg: " + std::wstring(reason)), std::wstring::npos) << Utf8(first);
    }
    EXPECT_EQ(text.find(L"\\good-a-picture"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(L"more"), std::wstring::npos) << "the rest are counted: " << Utf8(text);
    PressButton(box.Wnd, IDOK);
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(run_.Control(L"btnStart")) != 0; }, 30000));
}

}  // namespace
