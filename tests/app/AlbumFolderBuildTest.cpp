// The album build against what a user may have done to an album folder:
// files linked in from elsewhere (symbolic links to files and folders, hard
// links), photos listed under their short 8.3 names, photos taken from the
// album's own "Images" folder, a folder in the list, folders of the user's
// inside the album's folders, files of the build the user changed, and a
// file the build cannot remove. Nothing outside the album folder may change,
// no output may take another's file, and nothing of the user's may be lost.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "SlowPictures.h"
#include "app/AlbumBuild.h"
#include "app/AlbumFolder.h"
#include "app/AlbumRepair.h"
#include "app/BackgroundRead.h"
#include "app/KeptNote.h"
#include "app/EndingBuilds.h"
#include "app/ProgramStart.h"
#include "app/Settings.h"
#include "app/StartRepair.h"
#include "app/Translations.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/Threads.h"
#include "imaging/model/PxStartup.h"
#include "support/TestSupport.h"

namespace {

using album::TAlbumBuildOutcome;
using album::TAlbumRow;
using albumtest::FileExists;
using albumtest::Fixture;
using albumtest::ReadBytes;
using albumtest::WriteBytes;

struct AnsweringHost : album::TAlbumBuildHost {
    std::vector<std::wstring> Messages;
    std::vector<int> Answers;  // to the questions in turn; Yes after them
    std::function<void()> During;  // called whenever the build serves messages once the pictures are worked on
    std::function<void()> Asking;  // called as a question is asked, before it is answered
    std::function<void()> Telling;  // called as a message without a question is shown
    std::function<void()> Serving;  // called whenever the build serves messages
    std::vector<std::wstring> Statuses;  // the status texts in turn
    int Done = 0;  // pictures done, as the first bar shows them
    bool pictures = false;
    int MessageBox(const std::wstring& Text, UINT Flags) override
    {
        Messages.push_back(Text);
        if ((Flags & MB_TYPEMASK) != MB_YESNO) {
            if (Telling) Telling();
            return IDOK;
        }
        if (Asking) Asking();
        if (Answers.empty()) return IDYES;
        const int answer = Answers.front();
        Answers.erase(Answers.begin());
        return answer;
    }
    void ShowBuildProgress(bool Visible) override { pictures = Visible; }
    void SetPicturesDone(int Pictures, int) override { Done = Pictures; }
    void SetStatusText(const std::wstring& Text) override { Statuses.push_back(Text); }
    void ProcessMessages() override
    {
        if (Serving) Serving();
        if (During && pictures) During();
    }
    void OpenDocument(const std::wstring&) override {}
};

TAlbumRow Row(const std::wstring& Path)
{
    TAlbumRow row;
    row.Path = Path;
    row.SubItems = {L"0", L"", L"", L"", L"", L""};
    return row;
}

using testsupport::HostFileName;
using testsupport::RunHostProgram;

std::wstring Quoted(const std::wstring& Path) { return L"\"" + classlib::Utf8ToWide(HostFileName(Path)) + L"\""; }

// Runs Command in the host's shell and waits for it to end (Marker, a file
// of the test's, tells when).
bool HostShell(const std::wstring& Command, const std::wstring& Marker)
{
    ::DeleteFileW(Marker.c_str());
    const std::wstring unixMarker = classlib::Utf8ToWide(HostFileName(Marker));
    if (unixMarker.empty()) return false;
    return RunHostProgram(L"Z:\\bin\\sh -c \"" + Command + L" && touch '" + unixMarker + L"'\"",
                   [&] { return ::GetFileAttributesW(Marker.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// A file the program can neither remove nor make writable, as a read-only
// file owned by another user is: read-only and, on the host, immutable. The
// folder that holds it can still be moved (so the build moves it aside with
// its folder), but the file stays wherever it goes. Release, or the end of
// the object, lets every file below Folder go again.
class TUnremovable {
public:
    TUnremovable(const std::wstring& File, const std::wstring& Folder, const std::wstring& Marker)
        : folder_(Folder), marker_(Marker)
    {
        const std::wstring file = L"'" + classlib::Utf8ToWide(HostFileName(File)) + L"'";
        made_ = HostShell(L"chmod a-w " + file + L" && chattr +i " + file, marker_);
    }
    ~TUnremovable() { Release(); }
    TUnremovable(const TUnremovable&) = delete;
    TUnremovable& operator=(const TUnremovable&) = delete;

    bool Made() const { return made_; }
    void Release()
    {
        if (made_) HostShell(L"chattr -R -i '" + classlib::Utf8ToWide(HostFileName(folder_)) + L"'", marker_);
        made_ = false;
    }

private:
    std::wstring folder_, marker_;
    bool made_ = false;
};

// Makes Link a symbolic link to Target (file or folder) as the host system
// makes them: under Wine with the host's "ln", which Wine shows as the
// target itself.
bool SymbolicLink(const std::wstring& Target, const std::wstring& Link)
{
    if (HostFileName(Target).empty()) {
        const DWORD flags = (::GetFileAttributesW(Target.c_str()) & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        return ::CreateSymbolicLinkW(Link.c_str(), Target.c_str(), flags) != 0;
    }
    return RunHostProgram(L"Z:\\bin\\ln -s " + Quoted(Target) + L" " + Quoted(Link),
                          [&] { return ::GetFileAttributesW(Link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Every file below Folder with its content (linked folders entered), sorted.
std::vector<std::pair<std::wstring, std::string>> Contents(const std::wstring& Folder, const std::wstring& Prefix = L"")
{
    std::vector<std::pair<std::wstring, std::string>> files;
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW((Folder + L"\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (auto& f : Contents(Folder + L"\\" + name, Prefix + name + L"\\")) files.push_back(f);
        } else {
            files.emplace_back(Prefix + name, ReadBytes(Folder + L"\\" + name));
        }
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    std::sort(files.begin(), files.end());
    return files;
}

// The names of the pictures Page links in "Images", percent-encoding undone.
std::vector<std::wstring> LinkedImages(const std::string& Page)
{
    std::vector<std::wstring> names;
    const std::string head = "href=\"Images/";
    for (std::size_t at = Page.find(head); at != std::string::npos; at = Page.find(head, at + 1)) {
        const std::size_t from = at + head.size(), to = Page.find('"', from);
        std::string link;
        for (std::size_t i = from; i < to; ++i) {
            if (Page[i] == '%' && i + 2 < to) {
                link += static_cast<char>(std::stoi(Page.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                link += Page[i];
            }
        }
        names.push_back(classlib::Utf8ToWide(link));
    }
    return names;
}

class AlbumFolderBuild : public ::testing::Test, public albumtest::TBuildSetup {
public:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    std::wstring Album(const std::wstring& Name = L"") const { return out.Path() + L"\\Album1\\" + Name; }

    // The photos p1.jpg .. pCount.jpg copied into Sources, as rows.
    std::vector<TAlbumRow> Photos(int Count)
    {
        std::vector<TAlbumRow> rows;
        for (int i = 1; i <= Count; ++i) {
            const std::wstring name = sources.File(L"p" + std::to_wstring(i) + L".jpg");
            ::CopyFileW(Fixture(L"io\\jpeg", L"baseline.jpg").c_str(), name.c_str(), FALSE);
            rows.push_back(Row(name));
        }
        return rows;
    }

    TAlbumBuildOutcome Build(std::vector<TAlbumRow>& Rows)
    {
        host = AnsweringHost();
        return album::BuildAlbum(input, Rows, host).Outcome;
    }

    // Where the file Name of a work folder was kept: in a "Album1.velmo-kept"
    // folder of Folder (the album folder's folder; "" when in none), with
    // Bytes for its content and named in Message.
    void KeptAndNamed(const std::wstring& Name, const std::string& Bytes, const std::wstring& Message,
                      std::wstring Folder = L"")
    {
        SCOPED_TRACE(classlib::WideToUtf8(Name));
        if (Folder.empty()) Folder = out.Path();
        std::wstring found;
        for (const std::wstring& kept : albumtest::NamesIn(Folder))
            if (kept.rfind(L"Album1.velmo-kept", 0) == 0 && FileExists(Folder + L"\\" + kept + L"\\" + Name))
                found = Folder + L"\\" + kept + L"\\" + Name;
        ASSERT_FALSE(found.empty()) << "not kept";
        EXPECT_EQ(ReadBytes(found), Bytes);
        EXPECT_NE(Message.find(found), std::wstring::npos) << "not named: " << classlib::WideToUtf8(Message);
    }

    // Every message the build showed, one after the other.
    std::wstring AllMessages() const
    {
        std::wstring all;
        for (const std::wstring& message : host.Messages) all += message + L"\n";
        return all;
    }

    testsupport::TempDir sources, outside;
    AnsweringHost host;
};

// ---- files another program puts into the work folder ---------------------------

// Files another program writes into the build's work folder while the
// pictures are made (a page with a script, a picture, a text file) are the
// user's, not the build's: the album neither shows nor records them, they
// are kept beside the album and named in the closing message, and the next
// build leaves the kept ones alone. A build answered No keeps and names
// what was put into its work folder meanwhile as well; nothing is removed
// unnamed.
TEST_F(AlbumFolderBuild, FilesAnotherProgramPutsIntoTheWorkFolderAreTheUsers)
{
    const std::vector<std::pair<std::wstring, std::string>> strangers = {
        {L"evil.html", "<script>alert(1)</script>"},
        {L"Images\\stranger.jpg", "not the build's picture"},
        {L"notes.txt", "a note"}};
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    const auto putStrangers = [&] {
        for (const auto& [name, bytes] : strangers) WriteBytes(work + name, bytes);
    };
    // Each stranger in a kept folder beside the album, named in Message.
    const auto keptAndNamed = [&](const std::wstring& Message) {
        for (const auto& [name, bytes] : strangers) {
            SCOPED_TRACE(classlib::WideToUtf8(name));
            std::wstring found;
            for (const std::wstring& folder : albumtest::NamesIn(out.Path()))
                if (folder.rfind(L"Album1.velmo-kept", 0) == 0 && FileExists(out.File(folder + L"\\" + name)))
                    found = out.File(folder + L"\\" + name);
            ASSERT_FALSE(found.empty()) << "not kept";
            EXPECT_EQ(ReadBytes(found), bytes);
            EXPECT_NE(Message.find(found), std::wstring::npos) << "not named: " << classlib::WideToUtf8(Message);
        }
    };
    std::vector<TAlbumRow> rows = Photos(3);
    bool put = false;
    host.During = [&] {
        if (put || !FileExists(work + L"Images")) return;
        put = true;
        putStrangers();
    };
    ASSERT_EQ(album::BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    ASSERT_TRUE(put);
    const std::string record = ReadBytes(Album(album::kAlbumManifestName));
    for (const auto& [name, bytes] : strangers) {
        EXPECT_FALSE(FileExists(Album(name))) << classlib::WideToUtf8(name) << " was published";
        EXPECT_EQ(record.find(classlib::WideToUtf8(classlib::ExtractFileName(name))), std::string::npos)
            << classlib::WideToUtf8(name) << " is recorded as the build's";
    }
    ASSERT_EQ(host.Messages.size(), 1u);
    keptAndNamed(host.Messages[0]);
    EXPECT_TRUE(album::RepairInterruptedSwaps(out.Path()).empty()) << "named again after the build's message";
    EXPECT_EQ(ReadBytes(Album(L"Images\\p1.jpg")), ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg")));

    // Answered No at the question about the album: what was put into the
    // work folder meanwhile is kept and named too, and the earlier kept
    // files stay.
    host = AnsweringHost();
    host.Answers = {IDNO};
    host.Asking = putStrangers;
    EXPECT_EQ(album::BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Declined);
    EXPECT_FALSE(FileExists(work));
    ASSERT_EQ(host.Messages.size(), 2u);
    keptAndNamed(host.Messages[1]);
    std::size_t keptFolders = 0;
    for (const std::wstring& folder : albumtest::NamesIn(out.Path()))
        if (folder.rfind(L"Album1.velmo-kept", 0) == 0) ++keptFolders;
    EXPECT_EQ(keptFolders, 2u);
}

// A build that ends with a message before its work folder is cleared (its
// viewer cannot be copied; a file of the user's stands where the album
// goes): a file another program puts into the work folder while that
// message is shown is kept beside the album as the folder is cleared, and
// named in a message after it.
TEST_F(AlbumFolderBuild, AFileThatComesWhileAnEndingIsToldIsKeptAndNamed)
{
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    const std::wstring viewer = program.Dir.Path() + L"\\viewer";
    const struct {
        const char* Name;
        TAlbumBuildOutcome Outcome;
    } cases[] = {{"viewer missing", TAlbumBuildOutcome::FilesMissing},
                 {"a file in the album's way", TAlbumBuildOutcome::FilesInTheWay}};
    std::vector<TAlbumRow> rows = Photos(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool noViewer = c.Outcome == TAlbumBuildOutcome::FilesMissing;
        if (noViewer) {
            ASSERT_TRUE(::MoveFileW(viewer.c_str(), (viewer + L"_away").c_str()));
        } else {
            std::vector<TAlbumRow> first = {rows[0]};
            ASSERT_EQ(Build(first), TAlbumBuildOutcome::Completed);
            WriteBytes(Album(L"Images\\p2.jpg"), "the user's picture");
        }
        const classlib::TOnExit back([&] {
            if (noViewer) ::MoveFileW((viewer + L"_away").c_str(), viewer.c_str());
        });
        host = AnsweringHost();
        const std::string bytes = std::string("put in while the message was shown: ") + c.Name;
        host.Telling = [&] {
            if (FileExists(work) && !FileExists(work + L"mine.txt")) WriteBytes(work + L"mine.txt", bytes);
        };
        EXPECT_EQ(album::BuildAlbum(input, rows, host).Outcome, c.Outcome);
        KeptAndNamed(L"mine.txt", bytes, AllMessages());
        EXPECT_FALSE(FileExists(work)) << "the build's own files stayed";
        for (const std::wstring& kept : albumtest::NamesIn(out.Path()))
            if (kept.rfind(L"Album1.velmo-kept", 0) == 0) testsupport::RemoveTree(out.File(kept));
    }
}

// A build that fails (stopped by a file another program put, while its
// claim was still empty, under the name the build took for its last photo,
// as a full disk stops it) removes only what it wrote: the files put into
// its work folder beside its own and the picture that replaced its claim
// are kept beside the album and named before the failure is told; the
// replaced claim's picture is not taken for the build's and removed.
TEST_F(AlbumFolderBuild, AFailingBuildRemovesOnlyWhatItWroteAndNamesTheRest)
{
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    const std::vector<std::pair<std::wstring, std::string>> strangers = {
        {L"evil.html", "<script>alert(1)</script>"},
        {L"Thumbnails\\mine.txt", "mine"},
        {L"Thumbnails\\tn_p3.jpg", "another program's picture under the build's claim"}};
    std::vector<TAlbumRow> rows = Photos(3);
    bool put = false;
    host.During = [&] {
        if (put || !FileExists(work + L"Thumbnails\\tn_p3.jpg")) return;
        put = true;
        for (const auto& [name, bytes] : strangers) {
            WriteBytes(work + name + L".new", bytes);
            ::MoveFileExW((work + name + L".new").c_str(), (work + name).c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    };
    EXPECT_THROW(album::BuildAlbum(input, rows, host), classlib::Exception);
    ASSERT_TRUE(put);
    EXPECT_FALSE(FileExists(work)) << "the build's own files stayed";
    EXPECT_FALSE(FileExists(Album())) << "the failed build put an album in place";
    for (const auto& [name, bytes] : strangers) KeptAndNamed(name, bytes, AllMessages());
}

// A file another program writes under the name of a row the build left out
// (its claim given up) is not the build's: the album neither shows, records
// nor publishes it; it is kept beside the album and named.
TEST_F(AlbumFolderBuild, AFileUnderASkippedRowsNameIsNotTheBuilds)
{
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    std::vector<TAlbumRow> rows = Photos(3);
    WriteBytes(rows[1].Path, "no picture at all");
    const std::wstring skipped = work + L"Images\\p2.jpg";
    const std::string bytes = "another program's file under a skipped row's name";
    bool claimed = false, put = false;
    host.During = [&] {
        if (!claimed) claimed = FileExists(skipped);
        if (put || !claimed || FileExists(skipped)) return;
        put = true;
        WriteBytes(skipped, bytes);
    };
    ASSERT_EQ(album::BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    ASSERT_TRUE(put);
    EXPECT_FALSE(rows[1].Checked);
    EXPECT_FALSE(FileExists(Album(L"Images\\p2.jpg"))) << "published as the build's";
    EXPECT_EQ(ReadBytes(Album(album::kAlbumManifestName)).find("p2.jpg"), std::string::npos)
        << "recorded as the build's";
    ASSERT_EQ(host.Messages.size(), 1u);
    KeptAndNamed(L"Images\\p2.jpg", bytes, host.Messages[0]);
}

// The message the last worker of a cancelled build sent (SetLateUsersFilesCall).
std::mutex lateLock;
std::wstring lateText;
void NoteLate(const std::wstring& Text)
{
    std::lock_guard<std::mutex> lock(lateLock);
    lateText += Text;
}
std::wstring LateText()
{
    std::lock_guard<std::mutex> lock(lateLock);
    return lateText;
}

// A picture (Path) whose reader holds its worker and ignores the stop
// request until Release, and the late message of a cancelled build's last
// worker noted (LateText); when the object ends the read is let go and
// waited for, and the message goes to a box again.
struct THeldRead {
    explicit THeldRead(const std::wstring& Path)
    {
        albumtest::TSlowPictures::Write(Path, albumtest::TSlowKind::Stubborn, 0x00FF00);
        lateText.clear();
        album::SetLateUsersFilesCall(&NoteLate);
    }
    ~THeldRead()
    {
        slow.Release();
        album::TBackgroundRead::WaitForAll(30000);
        album::SetLateUsersFilesCall(nullptr);
    }
    albumtest::TSlowPictures slow;
};

// Esc while a worker reads on (its reader ignores the stop): the files
// another program put into the work folder before the cancel's message are
// kept and named in it; one put there after it, while the worker still
// holds the folder, is kept and named once the worker ends. Then a Start of
// the same album through another spelling of its folder's path (its short
// 8.3 name) waits for that worker, as the same spelling does, and builds
// the album: the build still ending is not taken for another copy's.
TEST_F(AlbumFolderBuild, EscKeepsAndNamesWhatIsNotTheBuildsAndAnotherSpellingWaitsForTheEnd)
{
    const std::wstring folder = out.File(L"Albums of the long summer");
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    wchar_t shortName[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW(folder.c_str(), shortName, MAX_PATH), 0u);
    ASSERT_NE(classlib::WideUpperCase(shortName), classlib::WideUpperCase(folder));
    input.AlbumFolder = folder;
    const std::wstring work = folder + L"\\Album1.velmo-new\\";

    THeldRead held(sources.File(L"held.slow"));
    albumtest::TSlowPictures& slow = held.slow;
    std::vector<TAlbumRow> rows = {Row(sources.File(L"held.slow"))};
    input.MostWorkers = 1;
    const std::vector<std::pair<std::wstring, std::string>> before = {{L"evil.html", "<script>alert(1)</script>"},
                                                                      {L"Images\\mine.txt", "mine"}};
    host.During = [&] {
        if (slow.Held() == 0 || host.CancelRequested) return;
        for (const auto& [name, bytes] : before) WriteBytes(work + name, bytes);
        host.CancelRequested = 1;
    };
    EXPECT_EQ(album::BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Cancelled);
    ASSERT_EQ(slow.Held(), 1) << "the read ended before the test could look";
    ASSERT_EQ(host.Messages.size(), 1u);
    for (const auto& [name, bytes] : before) KeptAndNamed(name, bytes, host.Messages[0], folder);
    WriteBytes(work + L"late.txt", "written after the cancel's message");

    // Started again through the short name: it waits for the worker, which
    // is let go once the wait is shown.
    std::vector<TAlbumRow> again = Photos(1);
    host = AnsweringHost();
    input.AlbumFolder = shortName;
    host.Serving = [&] {
        for (const std::wstring& status : host.Statuses)
            if (status.find(L"still ending") != std::wstring::npos) slow.Release();
    };
    EXPECT_EQ(album::BuildAlbum(input, again, host).Outcome, TAlbumBuildOutcome::Completed)
        << classlib::WideToUtf8(AllMessages());
    EXPECT_EQ(AllMessages().find(L"Another copy"), std::wstring::npos) << "the ending build was taken for another copy";
    EXPECT_TRUE(FileExists(folder + L"\\Album1\\index.html"));
    ASSERT_TRUE(album::TBackgroundRead::WaitForAll(30000));
    // The window thread serves its queue.
    classlib::CheckSynchronize();
    KeptAndNamed(L"late.txt", "written after the cancel's message", LateText(), folder);
}

// Esc while a worker reads on and the other workers have made the photos
// after it (their files waiting under passing names for their turn): none
// of the build's own files is kept or named as another program's, neither
// in the cancel's message nor once the read ends, and nothing of the build
// stays.
TEST_F(AlbumFolderBuild, EscWithSeveralWorkersKeepsNoFileOfTheBuilds)
{
    THeldRead held(sources.File(L"held.slow"));
    albumtest::TSlowPictures& slow = held.slow;
    std::vector<TAlbumRow> rows = {Row(sources.File(L"held.slow"))};
    for (const TAlbumRow& row : Photos(4)) rows.push_back(row);
    input.MostWorkers = 4;
    host.During = [&] {
        if (slow.Held() == 1 && host.Done >= 4) host.CancelRequested = 1;
    };
    EXPECT_EQ(album::BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Cancelled);
    ASSERT_EQ(slow.Held(), 1) << "the read ended before the test could look";
    ASSERT_EQ(host.Messages.size(), 1u);
    // Named neither as kept beside the album nor as staying where another
    // program holds it (the part files are held open by their workers).
    for (const wchar_t* named : {L"velmo-kept", L"velmo-part-"})
        EXPECT_EQ(host.Messages[0].find(named), std::wstring::npos) << classlib::WideToUtf8(host.Messages[0]);

    slow.Release();
    ASSERT_TRUE(album::TBackgroundRead::WaitForAll(30000));
    classlib::CheckSynchronize();
    EXPECT_EQ(LateText(), L"");
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{}) << "the build left files behind";
}

// Esc while a worker reads on, and the program's window is gone before the
// read ends: a file another program put into the work folder since the
// cancel's message is not moved where no message of this run names it; it
// stays, and the program's next start keeps it beside the album and names
// it, having removed the build's own files.
TEST_F(AlbumFolderBuild, AFileAWorkerEndingAfterTheWindowFindsIsNamedByTheNextStart)
{
    THeldRead held(sources.File(L"held.slow"));
    albumtest::TSlowPictures& slow = held.slow;
    std::vector<TAlbumRow> rows = {Row(sources.File(L"held.slow"))};
    input.MostWorkers = 1;
    const classlib::TOnExit goOn([] { album::SetBuildMessagesEnded(false); });
    host.During = [&] {
        if (slow.Held() == 1) host.CancelRequested = 1;
    };
    EXPECT_EQ(album::BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Cancelled);
    ASSERT_EQ(slow.Held(), 1) << "the read ended before the test could look";
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    const std::string bytes = "written once the window was gone";
    WriteBytes(work + L"late.txt", bytes);

    // The program's end: its window gone, then the read ends.
    album::SetBuildMessagesEnded(true);
    slow.Release();
    ASSERT_TRUE(album::TBackgroundRead::WaitForAll(30000));
    classlib::CheckSynchronize();
    album::ShowLateUsersFiles();
    EXPECT_EQ(LateText(), L"") << "named after the window was gone";
    EXPECT_EQ(ReadBytes(work + L"late.txt"), bytes);

    const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Cleared);
    bool warning = false;
    KeptAndNamed(L"late.txt", bytes, album::StartRepairText(repairs, album::TTranslation(), warning));
    EXPECT_FALSE(FileExists(work)) << "the build's files stayed";
    // Named again by every start until the window has shown that message.
    ASSERT_EQ(album::RepairInterruptedSwaps(out.Path()).size(), 1u);
    album::staging::ClearTold(repairs[0].Users.FromWork);
    EXPECT_TRUE(album::RepairInterruptedSwaps(out.Path()).empty()) << "told once";
}

// Esc while a worker reads on, and the read ends as the program's window
// closes (its message loop over, so the window thread serves its queue no
// more, before the program's end waits for the reads): the file another
// program put into the work folder, which the worker keeps beside the album,
// is named by the program's end.
TEST_F(AlbumFolderBuild, AFileAWorkerKeepsAsTheWindowClosesIsNamedAtTheProgramsEnd)
{
    THeldRead held(sources.File(L"held.slow"));
    albumtest::TSlowPictures& slow = held.slow;
    std::vector<TAlbumRow> rows = {Row(sources.File(L"held.slow"))};
    input.MostWorkers = 1;
    host.During = [&] {
        if (slow.Held() == 1) host.CancelRequested = 1;
    };
    EXPECT_EQ(album::BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Cancelled);
    ASSERT_EQ(slow.Held(), 1) << "the read ended before the test could look";
    const std::string bytes = "written as the window closed";
    WriteBytes(out.File(L"Album1.velmo-new\\late.txt"), bytes);

    slow.Release();
    ASSERT_TRUE(album::TBackgroundRead::WaitForAll(30000));
    EXPECT_EQ(LateText(), L"") << "shown with no queue served";
    const classlib::TOnExit goOn([] { album::SetBuildMessagesEnded(false); });
    EXPECT_TRUE(album::EndReads(20000));
    KeptAndNamed(L"late.txt", bytes, LateText());
}

// ---- links ---------------------------------------------------------------------

// After a build, a user puts links into the album: a photo replaced by a
// symbolic link to a file elsewhere, a folder the build writes ("viewer",
// "Thumbnails") or one it does not write replaced by a link to a folder
// elsewhere, a photo hard-linked with a file elsewhere. A rebuild never
// changes or removes anything outside the album folder: a link where the
// build writes is in the way (named, nothing written), a link elsewhere stays,
// and a hard link's other name keeps its content.
TEST_F(AlbumFolderBuild, LinksNeverLeadTheBuildOutOfTheAlbum)
{
    struct TCase {
        const char* Name;
        // Puts the link into the album; returns the album's name for it.
        std::function<std::wstring(AlbumFolderBuild&)> Link;
        TAlbumBuildOutcome Outcome;
    };
    const auto linkFolder = [](const std::wstring& Name) {
        return [Name](AlbumFolderBuild& t) {
            testsupport::RemoveTree(t.Album(Name));
            ::CreateDirectoryW(t.outside.File(L"folder").c_str(), nullptr);
            WriteBytes(t.outside.File(L"folder\\viewer.js"), "outside viewer");
            WriteBytes(t.outside.File(L"folder\\tn_p1.jpg"), "outside thumbnail");
            EXPECT_TRUE(SymbolicLink(t.outside.File(L"folder"), t.Album(Name)));
            return Name;
        };
    };
    const TCase cases[] = {
        {"file link at a photo the rebuild writes",
         [](AlbumFolderBuild& t) {
             WriteBytes(t.outside.File(L"photo.jpg"), "the user's photo elsewhere");
             ::DeleteFileW(t.Album(L"Images\\p2.jpg").c_str());
             EXPECT_TRUE(SymbolicLink(t.outside.File(L"photo.jpg"), t.Album(L"Images\\p2.jpg")));
             return std::wstring(L"Images\\p2.jpg");
         },
         TAlbumBuildOutcome::FilesInTheWay},
        {"file link at a photo the rebuild drops",
         [](AlbumFolderBuild& t) {
             WriteBytes(t.outside.File(L"photo.jpg"), "the user's photo elsewhere");
             ::DeleteFileW(t.Album(L"Images\\p3.jpg").c_str());
             EXPECT_TRUE(SymbolicLink(t.outside.File(L"photo.jpg"), t.Album(L"Images\\p3.jpg")));
             return std::wstring();
         },
         TAlbumBuildOutcome::Completed},
        {"folder link at viewer", linkFolder(L"viewer"), TAlbumBuildOutcome::FilesInTheWay},
        {"folder link at Thumbnails", linkFolder(L"Thumbnails"), TAlbumBuildOutcome::FilesInTheWay},
        {"hard link at a photo the rebuild writes",
         [](AlbumFolderBuild& t) {
             WriteBytes(t.outside.File(L"photo.jpg"), "the user's photo elsewhere");
             ::DeleteFileW(t.Album(L"Images\\p1.jpg").c_str());
             EXPECT_TRUE(::CreateHardLinkW(t.Album(L"Images\\p1.jpg").c_str(), t.outside.File(L"photo.jpg").c_str(),
                                           nullptr));
             return std::wstring();
         },
         TAlbumBuildOutcome::Completed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::RemoveTreeOnHost(Album());
        testsupport::RemoveTreeOnHost(outside.Path());
        ::CreateDirectoryW(outside.Path().c_str(), nullptr);
        std::vector<TAlbumRow> rows = Photos(3);
        ASSERT_EQ(Build(rows), TAlbumBuildOutcome::Completed);
        const std::wstring link = c.Link(*this);
        const auto before = Contents(outside.Path());
        ASSERT_FALSE(before.empty());

        std::vector<TAlbumRow> again(rows.begin(), rows.begin() + 2);
        EXPECT_EQ(Build(again), c.Outcome) << testing::PrintToString(host.Messages);
        EXPECT_EQ(Contents(outside.Path()), before) << "something outside the album changed";
        if (c.Outcome == TAlbumBuildOutcome::FilesInTheWay) {
            ASSERT_FALSE(host.Messages.empty());
            EXPECT_NE(host.Messages.back().find(Album(link)), std::wstring::npos)
                << testing::PrintToString(host.Messages.back());
        } else {
            EXPECT_NE(ReadBytes(Album(L"index.html")).find("Images/p2.jpg"), std::string::npos);
            EXPECT_EQ(ReadBytes(Album(L"Images\\p1.jpg")), ReadBytes(rows[0].Path));
        }
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    }
    testsupport::RemoveTreeOnHost(Album());
}

// ---- names -----------------------------------------------------------------------

// A photo listed under its long name and again under its short 8.3 name, and
// a photo whose own name is another's short name: every row gets a file of
// its own, the pages link only files that are there, and the next build
// goes through.
TEST_F(AlbumFolderBuild, ShortNamesNeverShareAFile)
{
    const std::wstring longName = sources.File(L"Holiday Picture Number One.jpg");
    ::CopyFileW(Fixture(L"io\\jpeg", L"baseline.jpg").c_str(), longName.c_str(), FALSE);
    wchar_t shortName[MAX_PATH] = {};
    ASSERT_NE(::GetShortPathNameW(longName.c_str(), shortName, MAX_PATH), 0u);
    const std::wstring alias = classlib::ExtractFileName(shortName);
    ASSERT_NE(alias.find(L'~'), std::wstring::npos) << testing::PrintToString(alias);
    // Another folder holding a photo whose own name is that short name.
    ::CreateDirectoryW(sources.File(L"other").c_str(), nullptr);
    const std::wstring aliasNamed = sources.File(L"other\\" + alias);
    ::CopyFileW(Fixture(L"io\\png", L"rgb8.png").c_str(), aliasNamed.c_str(), FALSE);

    struct TCase {
        const char* Name;
        std::vector<std::wstring> Paths;
    };
    const TCase cases[] = {
        {"long and short name of one file", {longName, shortName, Photos(1)[0].Path}},
        {"a photo named like another's short name", {longName, aliasNamed}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::RemoveTree(Album());
        std::vector<TAlbumRow> rows;
        for (const std::wstring& path : c.Paths) rows.push_back(Row(path));
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(Build(rows), TAlbumBuildOutcome::Completed) << round;
            EXPECT_EQ(album::FilesBelow(Album(L"Images")).size(), c.Paths.size());
            EXPECT_EQ(album::FilesBelow(Album(L"Thumbnails")).size(), c.Paths.size());
            const std::vector<std::wstring> links = LinkedImages(ReadBytes(Album(L"index.html")));
            for (const std::wstring& name : links)
                EXPECT_TRUE(FileExists(Album(L"Images\\" + name))) << testing::PrintToString(name);
            EXPECT_EQ(links.size(), c.Paths.size());
        }
    }
}

// Photos whose names Windows cannot hold: long names with * ? " < > |,
// which the host's file system allows and Windows programs reach only by the
// short name, and a name that passes the longest file name once "tn_" goes
// before it (its album files' paths pass MAX_PATH). Each is built under a name the album can hold, of its own (an
// earlier row's "a_b.jpg" keeps its name), and the pages link it; the
// others are built as well, again at the next build.
TEST_F(AlbumFolderBuild, PhotoNamesWindowsCannotHoldAreBuiltUnderOnesItCan)
{
    const std::wstring odd = sources.File(L"odd");
    ASSERT_TRUE(::CreateDirectoryW(odd.c_str(), nullptr));
    // The file functions can neither find nor remove these names: the host removes them.
    const classlib::TOnExit removeOdd([&] { testsupport::RemoveTreeOnHost(odd); });
    const std::string longStem(250, 'L');
    WriteBytes(odd + L"\\make.sh", "cd '" + HostFileName(odd) + "' && for n in 'a?b' 'c<d>e' 'f|g*h' 'i\"j' '" +
                                       longStem + "'; do cp '" + HostFileName(Fixture(L"io\\jpeg", L"baseline.jpg")) +
                                       "' \"$n.jpg\"; done\n");
    ASSERT_TRUE(HostShell(L"sh '" + classlib::Utf8ToWide(HostFileName(odd + L"\\make.sh")) + L"'",
                          outside.File(L"host-done")));

    std::vector<TAlbumRow> rows = {Row(sources.File(L"a_b.jpg"))};
    ASSERT_TRUE(::CopyFileW(Fixture(L"io\\png", L"rgb8.png").c_str(), rows[0].Path.c_str(), FALSE));
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW((odd + L"\\*.jpg").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        const std::wstring name = fd.cFileName;
        const bool held = name.find_first_of(L"\\:*?\"<>|") == std::wstring::npos;
        rows.push_back(Row(odd + L"\\" + (held || !fd.cAlternateFileName[0] ? name : fd.cAlternateFileName)));
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    ASSERT_EQ(rows.size(), 6u);
    rows.push_back(Photos(1)[0]);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Build(rows), TAlbumBuildOutcome::Completed) << testing::PrintToString(host.Messages);
        for (const TAlbumRow& row : rows) EXPECT_TRUE(row.Checked) << testing::PrintToString(row.Path);
        const std::vector<std::wstring> images = album::FilesBelow(Album(L"Images"));
        EXPECT_EQ(images.size(), rows.size()) << testing::PrintToString(images);
        EXPECT_EQ(album::FilesBelow(Album(L"Thumbnails")).size(), rows.size());
        for (const std::wstring& name : images) {
            EXPECT_EQ(album::CheckAlbumName(name), album::TAlbumNameRule::Valid) << testing::PrintToString(name);
            EXPECT_LE(name.size() + 3, 255u);
        }
        const std::vector<std::wstring> links = LinkedImages(ReadBytes(Album(L"index.html")));
        EXPECT_EQ(links.size(), rows.size());
        for (const std::wstring& name : links)
            EXPECT_TRUE(FileExists(Album(L"Images\\" + name)) && FileExists(Album(L"Thumbnails\\tn_" + name)))
                << testing::PrintToString(name);
        const std::string own = ReadBytes(Album(L"Images\\a_b.jpg"));
        EXPECT_FALSE(own.empty());
        EXPECT_NE(own, ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg"))) << "the PNG's copy";
    }
}

// ---- small ones ----------------------------------------------------------------

// Photos of the list taken from the album's own "Images": the build says it
// would replace them and builds only after Yes. A folder in the list is
// named as a folder. A file of another case in the way is named as it is on
// disk.
TEST_F(AlbumFolderBuild, SourcesInTheAlbumFoldersInTheListAndNamesOnDisk)
{
    std::vector<TAlbumRow> rows = Photos(2);
    ASSERT_EQ(Build(rows), TAlbumBuildOutcome::Completed);
    const std::string copy = ReadBytes(Album(L"Images\\p1.jpg"));

    std::vector<TAlbumRow> own = {Row(Album(L"Images\\p1.jpg")), rows[1]};
    host = AnsweringHost();
    host.Answers = {IDYES, IDNO};
    EXPECT_EQ(album::BuildAlbum(input, own, host).Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 2u);
    EXPECT_NE(host.Messages[1].find(L"files of the album \"Album1\" itself"), std::wstring::npos);
    EXPECT_NE(host.Messages[1].find(Album(L"Images\\p1.jpg")), std::wstring::npos);
    EXPECT_EQ(ReadBytes(Album(L"Images\\p1.jpg")), copy);
    EXPECT_EQ(Build(own), TAlbumBuildOutcome::Completed);

    std::vector<TAlbumRow> folder = {rows[0], Row(sources.Path())};
    EXPECT_EQ(Build(folder), TAlbumBuildOutcome::Completed);
    EXPECT_FALSE(folder[1].Checked);
    EXPECT_EQ(folder[1].SkipReason, L"this is a folder, not a picture file");

    WriteBytes(Album(L"Images\\MINE.JPG"), "the user's own");
    std::vector<TAlbumRow> mine = {Row(sources.File(L"mine.jpg"))};
    ::CopyFileW(rows[0].Path.c_str(), mine[0].Path.c_str(), FALSE);
    EXPECT_EQ(Build(mine), TAlbumBuildOutcome::FilesInTheWay);
    ASSERT_FALSE(host.Messages.empty());
    EXPECT_NE(host.Messages.back().find(Album(L"Images\\MINE.JPG")), std::wstring::npos)
        << testing::PrintToString(host.Messages.back());
    EXPECT_EQ(ReadBytes(Album(L"Images\\MINE.JPG")), "the user's own");
}

// ---- what the user did inside a built album ---------------------------------------

// Folders the user made inside the album's own folders, empty or not, are the
// user's: a rebuild keeps them.
TEST_F(AlbumFolderBuild, FoldersOfTheUserStay)
{
    std::vector<TAlbumRow> rows = Photos(2);
    ASSERT_EQ(Build(rows), TAlbumBuildOutcome::Completed);
    const wchar_t* const folders[] = {L"Thumbnails\\keep", L"Images\\mine", L"Images\\mine\\deeper", L"viewer\\empty"};
    for (const wchar_t* folder : folders) ASSERT_TRUE(::CreateDirectoryW(Album(folder).c_str(), nullptr));

    ASSERT_EQ(Build(rows), TAlbumBuildOutcome::Completed) << testing::PrintToString(host.Messages);
    for (const wchar_t* folder : folders) {
        const DWORD attributes = ::GetFileAttributesW(Album(folder).c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            << testing::PrintToString(std::wstring(folder));
    }
    EXPECT_EQ(ReadBytes(Album(L"Images\\p2.jpg")), ReadBytes(rows[1].Path));
    EXPECT_TRUE(FileExists(Album(L"Thumbnails\\tn_p2.jpg")));
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Album1"});
}

// A file the build wrote that the user changed since (a page edited, a
// thumbnail touched) is named in the question before the build replaces or
// removes it; No keeps the album as it is. A change made while the build
// runs keeps the new album out. An album whose record was written by an
// earlier version (no sizes and times) cannot tell a change: all of its
// files are named once.
TEST_F(AlbumFolderBuild, FilesChangedSinceTheBuildAreNamedBeforeTheyGo)
{
    std::vector<TAlbumRow> rows = Photos(2);
    ASSERT_EQ(Build(rows), TAlbumBuildOutcome::Completed);
    const std::string edited = ReadBytes(Album(L"index.html")) + "<p>my own words</p>";
    WriteBytes(Album(L"index.html"), edited);
    HANDLE touched = ::CreateFileW(Album(L"Thumbnails\\tn_p2.jpg").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(touched, INVALID_HANDLE_VALUE);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t hourOn = ((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) + 36000000000ull;
    const FILETIME later{static_cast<DWORD>(hourOn), static_cast<DWORD>(hourOn >> 32)};
    EXPECT_TRUE(::SetFileTime(touched, nullptr, nullptr, &later));
    ::CloseHandle(touched);
    const std::string thumbnail = ReadBytes(Album(L"Thumbnails\\tn_p2.jpg"));

    // The new album keeps p1 and drops p2: the page is replaced, the
    // thumbnail removed.
    std::vector<TAlbumRow> one(rows.begin(), rows.begin() + 1);
    host = AnsweringHost();
    host.Answers = {IDNO};
    EXPECT_EQ(album::BuildAlbum(input, one, host).Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 1u);
    for (const wchar_t* name : {L"index.html", L"Thumbnails\\tn_p2.jpg"})
        EXPECT_NE(host.Messages[0].find(Album(name)), std::wstring::npos) << testing::PrintToString(host.Messages[0]);
    EXPECT_EQ(host.Messages[0].find(Album(L"Images\\p1.jpg")), std::wstring::npos) << "not changed";
    EXPECT_EQ(ReadBytes(Album(L"index.html")), edited);
    EXPECT_EQ(ReadBytes(Album(L"Thumbnails\\tn_p2.jpg")), thumbnail);

    // A file the question did not name, changed while the build runs: not
    // lost, and the new album stays out.
    host = AnsweringHost();
    host.During = [&] { WriteBytes(Album(L"Images\\p2.jpg"), "retouched"); };
    EXPECT_EQ(album::BuildAlbum(input, one, host).Outcome, TAlbumBuildOutcome::NotPublished);
    ASSERT_FALSE(host.Messages.empty());
    EXPECT_EQ(host.Messages.back().rfind(album::TTranslation().Text(L"msgChangedDuringBuild"), 0), 0u)
        << testing::PrintToString(host.Messages.back());
    EXPECT_NE(host.Messages.back().find(Album(L"Images\\p2.jpg")), std::wstring::npos)
        << testing::PrintToString(host.Messages.back());
    EXPECT_EQ(ReadBytes(Album(L"Images\\p2.jpg")), "retouched");
    EXPECT_EQ(ReadBytes(Album(L"index.html")), edited);

    ASSERT_EQ(Build(one), TAlbumBuildOutcome::Completed);
    EXPECT_EQ(ReadBytes(Album(L"index.html")).find("my own words"), std::string::npos);
    EXPECT_FALSE(FileExists(Album(L"Thumbnails\\tn_p2.jpg")));

    // The record as an earlier version wrote it: the files' names alone.
    const std::string record = ReadBytes(Album(album::kAlbumManifestName));
    std::string names;
    for (std::size_t from = 0, to; from < record.size(); from = to + 2) {
        to = std::min(record.find("\r\n", from), record.size());
        const std::string line = record.substr(from, to - from);
        if (line[0] != ':' && line.back() != '\\') names += line + "\r\n";
    }
    ASSERT_NE(names, record);
    WriteBytes(Album(album::kAlbumManifestName), names);
    host = AnsweringHost();
    host.Answers = {IDNO};
    EXPECT_EQ(album::BuildAlbum(input, one, host).Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 1u);
    for (const wchar_t* name : {L"index.html", L"Images\\p1.jpg", L"first.gif"})
        EXPECT_NE(host.Messages[0].find(Album(name)), std::wstring::npos) << testing::PrintToString(host.Messages[0]);
    ASSERT_EQ(Build(one), TAlbumBuildOutcome::Completed);
    // The record now tells: the next question names nothing.
    host = AnsweringHost();
    host.Answers = {IDNO};
    EXPECT_EQ(album::BuildAlbum(input, one, host).Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].find(Album(L"Images\\p1.jpg")), std::wstring::npos);
}

// A file of the album the build can neither remove nor make writable: the
// rebuild that moved it aside puts the new album in place and its message
// names the file and why it stays; every later build goes through and says
// so again while the file stays; the first build after the file can go
// removes it.
TEST_F(AlbumFolderBuild, FileThatCannotBeRemovedIsNamedAndNeverBlocks)
{
    std::vector<TAlbumRow> rows = Photos(3);
    std::vector<TAlbumRow> first(rows.begin(), rows.begin() + 2), later(rows.begin() + 1, rows.end());
    ASSERT_EQ(Build(first), TAlbumBuildOutcome::Completed);
    const std::wstring created = host.Messages.back();
    TUnremovable pinned(Album(L"Images\\p1.jpg"), out.Path(), outside.File(L"host-done"));
    ASSERT_TRUE(pinned.Made());

    const std::wstring left = out.File(L"Album1.velmo-old\\Images\\p1.jpg") + L": " +
                              classlib::Trim(classlib::SysErrorMessage(ERROR_ACCESS_DENIED));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Build(later), TAlbumBuildOutcome::Completed) << testing::PrintToString(host.Messages);
        ASSERT_FALSE(host.Messages.empty());
        EXPECT_NE(host.Messages.back().find(left), std::wstring::npos) << testing::PrintToString(host.Messages.back());
        EXPECT_NE(ReadBytes(Album(L"index.html")).find("Images/p3.jpg"), std::string::npos);
        EXPECT_FALSE(FileExists(Album(L"Images\\p1.jpg")));
    }
    pinned.Release();
    ASSERT_EQ(Build(later), TAlbumBuildOutcome::Completed);
    EXPECT_EQ(host.Messages.back(), created);
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Album1"});
}

// A read-only file of the album held open by another program while the
// album is rebuilt cannot be removed: each rebuild puts the new album in place and names
// the file with the system's reason, and the file keeps its attribute; the
// first build after the program let it go removes it.
TEST_F(AlbumFolderBuild, ReadOnlyFileHeldOpenIsNamedAndKeepsItsAttribute)
{
    std::vector<TAlbumRow> rows = Photos(3);
    std::vector<TAlbumRow> first(rows.begin(), rows.begin() + 2), later(rows.begin() + 1, rows.end());
    ASSERT_EQ(Build(first), TAlbumBuildOutcome::Completed);
    ASSERT_TRUE(::SetFileAttributesW(Album(L"Images\\p1.jpg").c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE held = ::CreateFileW(Album(L"Images\\p1.jpg").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const classlib::TOnExit close([&] {
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    });

    const std::wstring aside = out.File(L"Album1.velmo-old\\Images\\p1.jpg");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Build(later), TAlbumBuildOutcome::Completed) << testing::PrintToString(host.Messages);
        EXPECT_NE(host.Messages.back().find(aside + L": " +
                                            classlib::Trim(classlib::SysErrorMessage(ERROR_SHARING_VIOLATION))),
                  std::wstring::npos)
            << testing::PrintToString(host.Messages.back());
        EXPECT_NE(::GetFileAttributesW(aside.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_FALSE(FileExists(Album(L"Images\\p1.jpg")));
    }
    ::CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    ASSERT_EQ(Build(later), TAlbumBuildOutcome::Completed);
    EXPECT_EQ(host.Messages.back().find(aside), std::wstring::npos);
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Album1"});
}

}  // namespace
