// The real program started after a build was killed while it put its album
// in place (the album folder's stop hook, run in this test program, stands
// for the kill): before the user does anything the album folder holds the
// whole new album with the user's own files, no journal is left, and one
// message says that the album was put right. Sessions of the program
// itself killed inside their swap are followed, every time, by a start
// that says so.
//
// The album is made in the album folder the program uses on its defaults
// (the documents folder's "Albums_HTML"), or in a folder typed into the
// album folder field of a session that is then killed (so the setting never
// holds it); the settings key is removed before and after each run.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>
#include <winioctl.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "app/AlbumFolder.h"
#include "app/AlbumTestFiles.h"
#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "classlib/TextConv.h"
#include "classlib/WinHandles.h"
#include "support/TestSupport.h"

using namespace e2e;
using albumtest::FileExists;
using albumtest::ReadBytes;
using albumtest::WriteBytes;

namespace {

// The album folder of the program's defaults, with its closing backslash.
std::wstring DefaultAlbums()
{
    wchar_t documents[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents))) return L"";
    const std::wstring albums = std::wstring(documents) + L"\\Albums_HTML\\";
    ::CreateDirectoryW(albums.c_str(), nullptr);
    return albums;
}

// Writes an album of one picture into a staging of Album and puts it in
// place, stopped (as a kill would) after step Stop of the swap.
void BuildStopped(const std::wstring& Album, const std::string& Picture, int Stop)
{
    album::TAlbumStaging staging(Album);
    ASSERT_EQ(staging.Create(), album::TStagingState::Ready);
    staging.Write(L"index.html", "<img src=\"Images/" + Picture + "\">");
    staging.Write(L"Images\\" + std::wstring(Picture.begin(), Picture.end()), Picture);
    album::TAlbumStaging::StopAfterStep = [Stop](int Step) { return Step == Stop; };
    try {
        staging.Publish();
    } catch (const classlib::EAbort&) {
    }
    album::TAlbumStaging::StopAfterStep = nullptr;
}

// Album (a path with its closing backslash) holds an album of "old.jpg",
// and a build of Picture was stopped (as a kill would) after step Stop of
// its swap, which is left for the start to complete.
void LeaveKilledSwap(const std::wstring& Album, const std::string& Picture, int Stop)
{
    ASSERT_EQ(Album.substr(1, 2), L":\\") << "no album folder: " << Utf8(Album);
    BuildStopped(Album, "old.jpg", 1000);
    BuildStopped(Album, Picture, Stop);
    ASSERT_TRUE(FileExists(Album.substr(0, Album.size() - 1) + L".velmo-swap")) << "the stop left no swap to complete";
}

// Root made afresh, with "albums" empty and "photos" holding Count copies
// of the e2e fixture photo Photo, named p100, p101 ... with its extension.
void MakePhotoFolders(const std::wstring& Root, const std::wstring& Photo, int Count)
{
    testsupport::RemoveTree(Root);
    ::CreateDirectoryW(Root.c_str(), nullptr);
    ::CreateDirectoryW((Root + L"\\photos").c_str(), nullptr);
    ::CreateDirectoryW((Root + L"\\albums").c_str(), nullptr);
    const std::wstring source = testsupport::FixtureDir(L"e2e") + L"\\photos\\" + Photo;
    const std::wstring extension = Photo.substr(Photo.rfind(L'.'));
    for (int i = 0; i < Count; ++i)
        ASSERT_TRUE(::CopyFileW(source.c_str(), (Root + L"\\photos\\p" + std::to_wstring(100 + i) + extension).c_str(),
                                FALSE));
}

// In Run's window: the Count photos of Photos added to the album list.
void AddPhotos(TRoadRun& Run, const std::wstring& Photos, int Count)
{
    HWND tree = Run.Control(L"FTree"), list = Run.Control(L"LV1");
    std::wstring trail;
    ASSERT_TRUE(TreeSelectPath(Run.app.Process(), tree, Photos, trail)) << Utf8(trail);
    ASSERT_TRUE(WaitUntil([&] { return ListCount(list) == Count; }, 30000));
    ASSERT_TRUE(Run.app.ClickWhenReady(L"btnAddAll"));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(Run.Control(L"LV2")) == Count; }, 20000));
}

// In Run's window: the Count photos of Photos added to the album list, the
// album folder Albums and the album name Name typed, and Start pressed.
void StartBuildOf(TRoadRun& Run, const std::wstring& Photos, int Count, const std::wstring& Albums,
                  const std::wstring& Name)
{
    ASSERT_NO_FATAL_FAILURE(AddPhotos(Run, Photos, Count));
    SetText(Run.Control(L"EAlbName"), Name);
    SetText(Run.Control(L"EAlbDir"), Albums);
    ASSERT_TRUE(Run.app.PostClick(L"btnStart"));
}

// Stopped with the record written and nothing moved, and with the old
// album moved out and nothing moved in: either way the program's start puts
// the new album in place.
TEST(StartRepairRoad, TheProgramStartCompletesAKilledSwap)
{
    const std::wstring albums = DefaultAlbums();
    ASSERT_FALSE(albums.empty());
    for (const int stop : {-1, 3}) {
        SCOPED_TRACE(stop);
        const std::wstring name = L"velmo-e2e-start-" + std::to_wstring(::GetCurrentProcessId());
        const std::wstring album = albums + name + L"\\";
        BuildStopped(album, "old.jpg", 1000);
        WriteBytes(album + L"notes.txt", "the user's notes");
        BuildStopped(album, "new.jpg", stop);
        ASSERT_EQ(ReadBytes(album + L"index.html").empty(), stop == 3) << "the stop left the old page?";

        std::vector<std::wstring> messages;
        {
            TRoadRun run(TBrowser::Quiet);
            std::wstring error;
            ASSERT_TRUE(run.Start(error)) << Utf8(error);
            // The message comes once the window shows: wait for it (a
            // loaded machine is slow to start the program), then a little
            // longer for any second one.
            const ULONGLONG start = ::GetTickCount64();
            while (messages.empty() && run.app.Running() && ::GetTickCount64() - start < 30000) {
                for (const std::wstring& m : run.AnswerMessages(500, {IDOK, L"start-repair"})) messages.push_back(m);
            }
            for (const std::wstring& m : run.AnswerMessages(1500, {IDOK, L"start-repair"})) messages.push_back(m);
            EXPECT_TRUE(run.app.Running()) << "the program ended after its message";
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], L"A build that was stopped while putting the album \"" + albums + name +
                                   L"\" in place has now been completed.");
        EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new.jpg\">");
        EXPECT_EQ(ReadBytes(album + L"Images\\new.jpg"), "new.jpg");
        EXPECT_FALSE(FileExists(album + L"Images\\old.jpg"));
        EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
        for (const wchar_t* helper : {L".velmo-swap", L".velmo-new", L".velmo-old"})
            EXPECT_FALSE(FileExists(albums + name + helper)) << Utf8(helper);
        testsupport::RemoveTree(albums + name);
    }
}

// A session types an album folder of its own, builds an album of many
// large photos there, starts a rebuild and is killed while the rebuild
// writes its work folder or puts it in place. The next start, whose album
// folder setting never held that folder, leaves the whole album (the old
// one, or the new one with a message naming it when the kill came inside
// the swap) and no helper beside it.
TEST(StartRepairRoad, TheStartFindsTheAlbumOfAFolderTypedInAKilledSession)
{
    const std::wstring root = L"C:\\velmo-e2e-typed-" + std::to_wstring(::GetCurrentProcessId());
    constexpr int kPhotos = 60;
    ASSERT_NO_FATAL_FAILURE(MakePhotoFolders(root, L"o1-large.jpg", kPhotos));
    const std::wstring photos = root + L"\\photos", albums = root + L"\\albums";
    const std::wstring album = albums + L"\\Typed\\";

    {
        TRoadRun run(TBrowser::Quiet);
        std::wstring error;
        ASSERT_TRUE(run.Start(error)) << Utf8(error);
        ASSERT_NO_FATAL_FAILURE(StartBuildOf(run, photos, kPhotos, albums, L"Typed"));
        run.WaitBuildOver(300000);
        ASSERT_FALSE(ReadBytes(album + L"index.html").empty()) << "the first build";
        WriteBytes(album + L"notes.txt", "the user's notes");

        // The rebuild, killed once its work folder is there (or its swap
        // has begun).
        ASSERT_TRUE(run.app.PostClick(L"btnStart"));
        WaitUntil([&] { return !Dialogs(run.app.Pid()).empty(); }, 20000);
        for (const TDialog& box : Dialogs(run.app.Pid())) ::PostMessageW(box.Wnd, WM_COMMAND, IDYES, 0);
        ASSERT_TRUE(WaitUntil([&] { return FileExists(albums + L"\\Typed.velmo-new\\Images"); }, 60000));
        ::Sleep(2000);
        ::TerminateProcess(run.app.Process(), 9);
        ::WaitForSingleObject(run.app.Process(), 10000);
    }
    ASSERT_TRUE(FileExists(albums + L"\\Typed.velmo-new")) << "the kill left no work folder to clear";
    const bool inSwap = FileExists(albums + L"\\Typed.velmo-swap") ||
                        FileExists(albums + L"\\Typed.velmo-new\\" + album::kAlbumManifestName);

    std::vector<std::wstring> messages;
    {
        TRoadRun run(TBrowser::Quiet);
        std::wstring error;
        ASSERT_TRUE(run.Start(error)) << Utf8(error);
        for (const std::wstring& m : run.AnswerMessages(5000, {IDOK, L"start-repair-typed"})) messages.push_back(m);
        EXPECT_TRUE(run.app.Running());
    }
    // A kill inside the swap is told; one before it leaves nothing to tell.
    ASSERT_EQ(messages.size(), inSwap ? 1u : 0u);
    if (!messages.empty()) {
        EXPECT_EQ(messages[0], L"A build that was stopped while putting the album \"" + albums + L"\\Typed\" in place has now been completed.");
    }
    for (const wchar_t* helper : {L".velmo-swap", L".velmo-new", L".velmo-old"})
        EXPECT_FALSE(FileExists(albums + L"\\Typed" + helper)) << Utf8(helper);
    const std::string page = ReadBytes(album + L"index.html");
    ASSERT_FALSE(page.empty());
    for (int i = 0; i < kPhotos; ++i) {
        const std::wstring name = L"p" + std::to_wstring(100 + i) + L".jpg";
        EXPECT_TRUE(FileExists(album + L"Images\\" + name)) << Utf8(name);
        EXPECT_TRUE(FileExists(album + L"Thumbnails\\tn_" + name)) << Utf8(name);
    }
    EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
    testsupport::RemoveTree(root);
}

// Sessions killed while their build puts the album in place (the kill
// comes as soon as the finished album's record or the swap's journal is
// there; the user's file in "Images" makes the swap move file by file):
// every start after such a kill says that the album was completed.
TEST(StartRepairRoad, EveryStartAfterAKillInTheSwapSaysSo)
{
    const std::wstring root = L"C:\\velmo-e2e-swapkill-" + std::to_wstring(::GetCurrentProcessId());
    constexpr int kPhotos = 150;
    ASSERT_NO_FATAL_FAILURE(MakePhotoFolders(root, L"plain-png.png", kPhotos));
    const std::wstring photos = root + L"\\photos", albums = root + L"\\albums";
    const std::wstring album = albums + L"\\Kept\\";
    const std::wstring record = albums + L"\\Kept.velmo-new\\" + album::kAlbumManifestName;
    const std::wstring journal = albums + L"\\Kept.velmo-swap";
    const std::wstring completed =
        L"A build that was stopped while putting the album \"" + albums + L"\\Kept\" in place has now been completed.";

    // One session: what its start says, then a build of the photos into
    // "Kept", killed once its swap has begun when Kill is set.
    const auto session = [&](bool Kill, std::vector<std::wstring>& Said) {
        TRoadRun run(TBrowser::Quiet);
        std::wstring error;
        ASSERT_TRUE(run.Start(error)) << Utf8(error);
        for (const std::wstring& m : run.AnswerMessages(3000, {IDOK, L""})) Said.push_back(m);
        ASSERT_NO_FATAL_FAILURE(StartBuildOf(run, photos, kPhotos, albums, L"Kept"));
        if (!Kill) {
            run.WaitBuildOver(300000);
            return;
        }
        const ULONGLONG start = ::GetTickCount64();
        while (!FileExists(record) && !FileExists(journal) && ::GetTickCount64() - start < 300000) {
            for (const TDialog& box : Dialogs(run.app.Pid())) ::PostMessageW(box.Wnd, WM_COMMAND, IDYES, 0);
            ::Sleep(1);
        }
        ::TerminateProcess(run.app.Process(), 9);
        ::WaitForSingleObject(run.app.Process(), 10000);
    };

    std::vector<std::wstring> said;
    ASSERT_NO_FATAL_FAILURE(session(false, said));
    ASSERT_FALSE(ReadBytes(album + L"index.html").empty()) << "the first build";
    WriteBytes(album + L"Images\\mine.txt", "the user's list");
    int interrupted = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(session(true, said));
        const bool inSwap = FileExists(journal) || FileExists(record);
        interrupted += inSwap;
        said.clear();
        std::vector<std::wstring> next;
        {
            TRoadRun run(TBrowser::Quiet);
            std::wstring error;
            ASSERT_TRUE(run.Start(error)) << Utf8(error);
            const ULONGLONG start = ::GetTickCount64();
            while (next.empty() && inSwap && run.app.Running() && ::GetTickCount64() - start < 30000)
                for (const std::wstring& m : run.AnswerMessages(500, {IDOK, L""})) next.push_back(m);
            for (const std::wstring& m : run.AnswerMessages(1500, {IDOK, L""})) next.push_back(m);
        }
        if (inSwap) {
            ASSERT_EQ(next.size(), 1u) << "the start after a kill in the swap said nothing";
            EXPECT_EQ(next[0], completed);
        } else {
            EXPECT_EQ(next.size(), 0u);
        }
        for (const wchar_t* helper : {L".velmo-swap", L".velmo-new", L".velmo-old"})
            EXPECT_FALSE(FileExists(albums + L"\\Kept" + helper)) << Utf8(helper);
        EXPECT_EQ(ReadBytes(album + L"Images\\mine.txt"), "the user's list");
    }
    EXPECT_GE(interrupted, 1) << "no kill landed in a swap";
    testsupport::RemoveTree(root);
}

// A drive of the test's Wine prefix that a test attaches and detaches: a
// folder named "<letter>:" among the prefix's drives is that drive's root,
// and renamed away it is a disk taken out. Removed with what it holds at
// the end.
class TRemovableDrive {
public:
    TRemovableDrive()
    {
        const DWORD size = ::GetEnvironmentVariableW(L"WINEPREFIX", nullptr, 0);
        if (size == 0) return;
        std::wstring prefix(size, L'\0');
        prefix.resize(::GetEnvironmentVariableW(L"WINEPREFIX", prefix.data(), size));
        for (wchar_t& c : prefix)
            if (c == L'/') c = L'\\';
        const std::wstring devices = L"Z:" + prefix + L"\\dosdevices\\";
        for (wchar_t letter = L'Y'; letter >= L'M' && letter_ == 0; --letter) {
            const std::wstring root = std::wstring(1, letter) + L":\\";
            if (::GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
            attached_ = devices + static_cast<wchar_t>(std::towlower(letter)) + L":";
            detached_ = devices + static_cast<wchar_t>(std::towlower(letter)) + L"-detached-" +
                        std::to_wstring(::GetCurrentProcessId());
            if (::CreateDirectoryW(attached_.c_str(), nullptr) && FileExists(root)) letter_ = letter;
        }
    }
    ~TRemovableDrive()
    {
        Attach();
        if (letter_ != 0) testsupport::RemoveTree(attached_);
    }
    // The drive's letter; 0 when no drive could be made.
    wchar_t Letter() const { return letter_; }
    bool Detach() { return ::MoveFileW(attached_.c_str(), detached_.c_str()) && !FileExists(Root()); }
    bool Attach()
    {
        if (FileExists(detached_)) ::MoveFileW(detached_.c_str(), attached_.c_str());
        return FileExists(Root());
    }
    std::wstring Root() const { return std::wstring(1, letter_) + L":\\"; }

private:
    wchar_t letter_ = 0;
    std::wstring attached_, detached_;
};

// A message of the program, and where its box stood on the screen.
struct TToldMessage {
    std::wstring Text;
    RECT Box{};
};

// Answers Run's messages with OK for up to TimeoutMs, or until the first one
// when First is set; returns them with their boxes, each saved as screenshot
// "<Shots>-<n>" first.
std::vector<TToldMessage> AnswerBoxes(TRoadRun& Run, DWORD TimeoutMs, bool First, const std::wstring& Shots)
{
    std::vector<TToldMessage> told;
    WaitUntil(
        [&] {
            for (const TDialog& box : Dialogs(Run.app.Pid())) {
                if (box.Caption != L"Velmo Morvane") continue;
                told.push_back(TToldMessage{box.Text, WindowRect(box.Wnd)});
                Screenshot(Shots + L"-" + std::to_wstring(told.size()));
                PressButton(box.Wnd, IDOK);
                WaitUntil([&] { return !::IsWindow(box.Wnd); }, 5000);
            }
            return !Run.app.Running() || (First && !told.empty());
        },
        TimeoutMs);
    return told;
}

// Runs the program once, answers its messages and returns them with their
// boxes: the first is waited for up to FirstMs (a loaded machine is slow to
// start the program), any more for a little longer.
std::vector<TToldMessage> BoxesOfAStart(DWORD FirstMs, const std::wstring& Shots)
{
    TRoadRun run(TBrowser::Quiet);
    std::wstring error;
    EXPECT_TRUE(run.Start(error)) << Utf8(error);
    std::vector<TToldMessage> told = AnswerBoxes(run, FirstMs, true, Shots);
    for (TToldMessage& m : AnswerBoxes(run, 1500, false, Shots + L"-more")) told.push_back(std::move(m));
    EXPECT_TRUE(run.app.Running()) << "the program ended after its message";
    return told;
}

// The texts of BoxesOfAStart.
std::vector<std::wstring> MessagesOfAStart(DWORD FirstMs, const std::wstring& Shots)
{
    std::vector<std::wstring> messages;
    for (const TToldMessage& m : BoxesOfAStart(FirstMs, Shots)) messages.push_back(m.Text);
    return messages;
}

// A build killed in its swap on a removable disk, and the program started
// twice while the disk is not attached: neither start says anything, and
// the album stays listed for repair. Once the disk is back, the next start
// completes the album and says so. (Wine then often reports no serial for
// the disk: one whose serial cannot be read is taken when the album's
// folder is there.)
TEST(StartRepairRoad, AKilledSwapOnADetachedDiskIsRepairedWhenTheDiskIsBack)
{
    TRemovableDrive drive;
    ASSERT_NE(drive.Letter(), 0) << "no drive could be made in the Wine prefix";
    const std::wstring albums = drive.Root() + L"albums\\";
    ASSERT_TRUE(::CreateDirectoryW(albums.c_str(), nullptr));
    const std::wstring album = albums + L"Away\\";
    ASSERT_NO_FATAL_FAILURE(LeaveKilledSwap(album, "new.jpg", 3));

    ASSERT_TRUE(drive.Detach());
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(MessagesOfAStart(3000, L"start-repair-detached").size(), 0u);
    }
    ASSERT_TRUE(drive.Attach());
    const std::vector<std::wstring> messages = MessagesOfAStart(30000, L"start-repair-attached");
    ASSERT_EQ(messages.size(), 1u) << "the start with the disk back said nothing";
    EXPECT_EQ(messages[0], L"A build that was stopped while putting the album \"" + albums +
                               L"Away\" in place has now been completed.");
    EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new.jpg\">");
    EXPECT_EQ(ReadBytes(album + L"Images\\new.jpg"), "new.jpg");
    for (const wchar_t* helper : {L".velmo-swap", L".velmo-new", L".velmo-old"})
        EXPECT_FALSE(FileExists(albums + L"Away" + helper)) << Utf8(helper);
    // Repaired: the start after says nothing of it.
    EXPECT_EQ(MessagesOfAStart(3000, L"start-repair-after").size(), 0u);
}

// A build killed right after its swap's plan, and then another album of the
// same name in the album folder (the user's own page, navigation pictures,
// notes and pictures, one of the killed build's picture names): the start
// completes nothing over it. It says that the build could not be completed
// and names the user's files in its way; every file of the user's is as it
// was, and none had to be kept elsewhere.
TEST(StartRepairRoad, AnotherAlbumInTheWayOfAKilledSwapIsLeftAndNamed)
{
    const std::wstring folder = DefaultAlbums() + L"velmo-e2e-inway-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring album = folder + L"\\";
    ASSERT_NO_FATAL_FAILURE(LeaveKilledSwap(album, "pic.jpg", 0));
    testsupport::RemoveTree(folder);
    ASSERT_TRUE(::CreateDirectoryW(album.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((album + L"Images").c_str(), nullptr));
    const std::vector<std::pair<std::wstring, std::string>> user = {
        {L"index.html", "<p>the user's own album</p>"}, {L"first.gif", "the user's navigation picture"},
        {L"index.gif", "the user's index picture"},     {L"notes.txt", "the user's notes"},
        {L"Images\\pic.jpg", "the user's picture"},     {L"Images\\mine.jpg", "the user's other picture"}};
    for (const auto& [file, bytes] : user) WriteBytes(album + file, bytes);

    const std::vector<std::wstring> messages = MessagesOfAStart(30000, L"start-repair-inway");
    ASSERT_EQ(messages.size(), 1u);
    const std::wstring intro = L"A build that was stopped while putting the album \"" + folder +
                               L"\" in place could not be completed: these files in the album folder";
    EXPECT_EQ(messages[0].substr(0, intro.size()), intro) << Utf8(messages[0]);
    for (const wchar_t* file : {L"index.html", L"Images\\pic.jpg"})
        EXPECT_NE(messages[0].find(L"\r\n" + album + file), std::wstring::npos) << Utf8(file);
    for (const auto& [file, bytes] : user) EXPECT_EQ(ReadBytes(album + file), bytes) << Utf8(file);
    EXPECT_FALSE(FileExists(folder + L".velmo-kept"));
    EXPECT_FALSE(FileExists(folder + L".velmo-swap"));
    EXPECT_EQ(ReadBytes(folder + L".velmo-new\\Images\\pic.jpg"), "pic.jpg") << "the killed build's album waits";
    testsupport::RemoveTree(folder);
    testsupport::RemoveTree(folder + L".velmo-new");
}

// The list of running builds in the user's application-data folder.
std::wstring RunningBuildsFile()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
    return std::wstring(folder) + L"\\Velmo Morvane\\running-builds.txt";
}

// Fifty builds killed with their albums finished, and the list of running
// builds holding besides two lines that name no album folder (one of 3,000
// characters), an album whose work folder is now a file and one behind a
// folder that cannot be looked at (a link that leads back to itself): the
// start tells all of it in one message that fits on the screen (per kind
// the first albums and a count of the rest) and puts the fifty albums in
// place; the next start says nothing.
TEST(StartRepairRoad, ManyRepairsAreToldInOneMessageThatFitsTheScreen)
{
    const std::wstring root = L"C:\\velmo-e2e-many-" + std::to_wstring(::GetCurrentProcessId());
    testsupport::RemoveTree(root);
    ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
    constexpr int kAlbums = 50;
    for (int i = 0; i < kAlbums; ++i) BuildStopped(root + L"\\Album" + std::to_wstring(i) + L"\\", "p.jpg", -1);
    WriteBytes(root + L"\\Blocked.velmo-new", "the user's file");
    const std::wstring loop = root + L"\\loop";
    ASSERT_TRUE(testsupport::MakeLinkLoop(loop));
    const classlib::TOnExit unlink([&] { testsupport::RemoveLinkLoop(loop); });
    const std::wstring list = RunningBuildsFile();
    const std::string longLine(3000, 'x');
    WriteBytes(list, ReadBytes(list) + "just words\r\n" + longLine + "\r\n" + Utf8(root + L"\\Blocked\\") + "\r\n" +
                         Utf8(loop + L"\\deeper\\Album\\") + "\r\n");

    const std::vector<TToldMessage> told = BoxesOfAStart(60000, L"start-repair-many");
    ASSERT_EQ(told.size(), 1u);
    const RECT& box = told[0].Box;
    EXPECT_GE(box.left, 0);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.right, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LE(box.bottom, ::GetSystemMetrics(SM_CYSCREEN)) << "a box of " << box.bottom - box.top << " px";
    const std::wstring& text = told[0].Text;
    EXPECT_EQ(text.rfind(L"Builds that were stopped while putting these albums in place have now been completed:\r\n" +
                             root + L"\\Album",
                         0),
              0u)
        << Utf8(text);
    EXPECT_NE(text.find(L"... and " + std::to_wstring(kAlbums - 4) + L" more"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\njust words"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\nxxxx"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\n" + root + L"\\Blocked (" + root + L"\\Blocked.velmo-new)"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\n" + loop + L"\\deeper\\Album ("), std::wstring::npos);
    for (int i = 0; i < kAlbums; ++i)
        EXPECT_EQ(ReadBytes(root + L"\\Album" + std::to_wstring(i) + L"\\index.html"), "<img src=\"Images/p.jpg\">") << i;
    EXPECT_EQ(ReadBytes(root + L"\\Blocked.velmo-new"), "the user's file");

    EXPECT_EQ(MessagesOfAStart(3000, L"start-repair-many-after").size(), 0u) << "each was told once";
    testsupport::RemoveLinkLoop(loop);
    testsupport::RemoveTree(root);
    ::DeleteFileW(list.c_str());
}

// The start's repair runs beside the window: while it waits (here for the
// list of running builds, which another copy of the program holds; the same
// wait as for a network share that does not answer) the window shows and
// answers, and the killed build's album is not yet touched. Once the wait
// is over the album is completed and the start says so.
TEST(StartRepairRoad, TheWindowShowsAndAnswersWhileTheRepairWaits)
{
    const std::wstring folder = DefaultAlbums() + L"velmo-e2e-wait-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring album = folder + L"\\";
    ASSERT_NO_FATAL_FAILURE(LeaveKilledSwap(album, "new.jpg", 3));
    const std::wstring journal = folder + L".velmo-swap";

    const classlib::TOwnedKernelHandle lock(::CreateMutexW(nullptr, FALSE, L"VelmoMorvaneRunningBuilds"));
    ASSERT_TRUE(lock.Get());
    ASSERT_EQ(::WaitForSingleObject(lock.Get(), 10000), WAIT_OBJECT_0);
    bool held = true;
    const classlib::TOnExit release([&] {
        if (held) ::ReleaseMutex(lock.Get());
    });
    TRoadRun run(TBrowser::Quiet);
    std::wstring error;
    ASSERT_TRUE(run.Start(error)) << Utf8(error);
    EXPECT_TRUE(FileExists(journal)) << "the window showed only after the repair";
    DWORD_PTR answer = 0;
    EXPECT_NE(::SendMessageTimeoutW(run.app.Main(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0);
    SetText(run.Control(L"EAlbName"), L"typed while the repair waits");
    EXPECT_EQ(GetText(run.Control(L"EAlbName")), L"typed while the repair waits");
    EXPECT_TRUE(AnswerBoxes(run, 1000, false, L"start-repair-waiting").empty()) << "told before the repair ended";
    EXPECT_TRUE(FileExists(journal));

    ::ReleaseMutex(lock.Get());
    held = false;
    const std::vector<TToldMessage> told = AnswerBoxes(run, 60000, true, L"start-repair-waited");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Text, L"A build that was stopped while putting the album \"" + folder +
                                L"\" in place has now been completed.");
    EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new.jpg\">");
    EXPECT_FALSE(FileExists(journal));
    run.Finish();
    testsupport::RemoveTree(folder);
}

// The lock of the list of running builds, held by this test as another copy
// of the program would hold it: while it is held, the start's repair waits
// before it reads the list and, once past that, while it holds an album's
// work folder and lists the album as its own.
class THeldList {
public:
    THeldList() : mutex_(::CreateMutexW(nullptr, FALSE, L"VelmoMorvaneRunningBuilds"))
    {
        held_ = mutex_.Get() && ::WaitForSingleObject(mutex_.Get(), 10000) == WAIT_OBJECT_0;
    }
    ~THeldList() { Release(); }
    THeldList(const THeldList&) = delete;
    THeldList& operator=(const THeldList&) = delete;

    bool Held() const { return held_; }
    void Release()
    {
        if (held_) ::ReleaseMutex(mutex_.Get());
        held_ = false;
    }
    // Lets the repair waiting for the lock read the list, then holds the
    // lock again (the repair, first in line, has it in between).
    bool PassOnce()
    {
        Release();
        held_ = ::WaitForSingleObject(mutex_.Get(), 30000) == WAIT_OBJECT_0;
        return held_;
    }

private:
    classlib::TOwnedKernelHandle mutex_;
    bool held_ = false;
};

// The work folder of the album at Folder is locked by a build or a repair.
bool WorkFolderLocked(const std::wstring& Folder)
{
    const HANDLE lock = ::CreateFileW((Folder + L".velmo-new\\velmo-build.lock").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
    return lock == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Removes the album folder Folder (without backslash) and every helper
// folder beside it, now and when the object goes: what a run that failed
// half-way left does not reach the next.
class TAlbumCleanUp {
public:
    explicit TAlbumCleanUp(std::wstring Folder) : folder_(std::move(Folder)) { Remove(); }
    ~TAlbumCleanUp() { Remove(); }
    TAlbumCleanUp(const TAlbumCleanUp&) = delete;
    TAlbumCleanUp& operator=(const TAlbumCleanUp&) = delete;

private:
    void Remove() const
    {
        for (const wchar_t* suffix : {L"", L".velmo-new", L".velmo-old", L".velmo-kept"})
            testsupport::RemoveTree(folder_ + suffix);
        ::DeleteFileW((folder_ + L".velmo-swap").c_str());
    }
    std::wstring folder_;
};

// Start pressed while the start's repair holds the work folder of the very
// album it is to build (the repair completes a killed swap of it): no other
// copy of the program runs, so the build is not refused as busy. It waits
// for the repair with the window answering and a word in the status bar;
// the repair is then told, and the build puts its album in place.
TEST(StartRepairRoad, StartDuringTheRepairWaitsForItInsteadOfCallingItAnotherCopy)
{
    const std::wstring root = L"C:\\velmo-e2e-startwait-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_NO_FATAL_FAILURE(MakePhotoFolders(root, L"plain-png.png", 2));
    const std::wstring name = L"velmo-e2e-startwait-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring albums = DefaultAlbums(), folder = albums + name, album = folder + L"\\";
    const TAlbumCleanUp cleanUp(folder);
    const classlib::TOnExit removePhotos([&] { testsupport::RemoveTree(root); });
    ASSERT_NO_FATAL_FAILURE(LeaveKilledSwap(album, "new.jpg", 3));

    // The list is let go before the program is closed, also when the test
    // ends early.
    TRoadRun run(TBrowser::Quiet);
    THeldList list;
    ASSERT_TRUE(list.Held());
    std::wstring error;
    ASSERT_TRUE(run.Start(error)) << Utf8(error);
    ASSERT_NO_FATAL_FAILURE(AddPhotos(run, root + L"\\photos", 2));
    SetText(run.Control(L"EAlbName"), name);
    SetText(run.Control(L"EAlbDir"), albums);
    ASSERT_TRUE(FileExists(folder + L".velmo-swap")) << "the repair did not wait";
    // The repair reads the list, then takes the album's work folder and
    // waits (at most ten seconds) to list the album as its own.
    ASSERT_TRUE(list.PassOnce());
    ASSERT_TRUE(WaitUntil([&] { return WorkFolderLocked(folder); }, 5000)) << "the repair never took the work folder";

    ::SetForegroundWindow(run.app.Main());
    const POINT start = Centre(WindowRect(run.Control(L"btnStart")));
    RealMouse(start);
    RealMouse(start, MOUSEEVENTF_LEFTDOWN);
    RealMouse(start, MOUSEEVENTF_LEFTUP);
    const std::wstring waiting =
        L"Putting right what stopped builds left behind; the build begins once that is done...";
    std::wstring status;
    WaitUntil(
        [&] {
            status = run.app.ComponentText(L"TmP6");
            return status.find(waiting) != std::wstring::npos || !Dialogs(run.app.Pid()).empty();
        },
        5000);
    for (const TDialog& box : Dialogs(run.app.Pid()))
        ADD_FAILURE() << "a message while the repair runs: " << Utf8(box.Text);
    EXPECT_NE(status.find(waiting), std::wstring::npos) << Utf8(status);
    DWORD_PTR answer = 0;
    EXPECT_NE(::SendMessageTimeoutW(run.app.Main(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0);
    EXPECT_TRUE(WorkFolderLocked(folder)) << "the repair ended before the look";
    list.Release();

    const std::vector<std::wstring> messages = run.WaitBuildOver(120000);
    EXPECT_TRUE(run.app.Running()) << "the program ended";
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], L"A build that was stopped while putting the album \"" + folder +
                               L"\" in place has now been completed.");
    for (const std::wstring& m : messages)
        EXPECT_EQ(m.find(L"Another copy"), std::wstring::npos) << Utf8(m);
    std::wstring said;
    for (const std::wstring& m : messages) said += m + L"\n";
    EXPECT_TRUE(FileExists(album + L"Images\\p100.jpg")) << Utf8(said);
    EXPECT_TRUE(FileExists(album + L"Images\\p101.jpg"));
    EXPECT_FALSE(FileExists(folder + L".velmo-swap"));
    run.Finish();
}

// The window closed (Esc, then Yes to closing without saving the list)
// while the start's repair completes a killed swap: what the repair did is
// told before the window goes, so the next start, which finds nothing left
// to put right, needs to say nothing.
TEST(StartRepairRoad, WhatTheRepairDidIsToldBeforeTheWindowCloses)
{
    const std::wstring root = L"C:\\velmo-e2e-closewait-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_NO_FATAL_FAILURE(MakePhotoFolders(root, L"plain-png.png", 1));
    const std::wstring folder = DefaultAlbums() + L"velmo-e2e-closewait-" + std::to_wstring(::GetCurrentProcessId());
    const TAlbumCleanUp cleanUp(folder);
    const classlib::TOnExit removePhotos([&] { testsupport::RemoveTree(root); });
    ASSERT_NO_FATAL_FAILURE(LeaveKilledSwap(folder + L"\\", "new.jpg", 3));
    const std::wstring completed =
        L"A build that was stopped while putting the album \"" + folder + L"\" in place has now been completed.";

    std::vector<std::wstring> messages;
    {
        TRoadRun run(TBrowser::Quiet);
        THeldList list;
        ASSERT_TRUE(list.Held());
        std::wstring error;
        ASSERT_TRUE(run.Start(error)) << Utf8(error);
        ASSERT_NO_FATAL_FAILURE(AddPhotos(run, root + L"\\photos", 1));
        ASSERT_TRUE(FileExists(folder + L".velmo-swap")) << "the repair did not wait";
        ::SetForegroundWindow(run.app.Main());
        WaitUntil([&] { return ::GetForegroundWindow() == run.app.Main(); }, 5000);
        Press(VK_ESCAPE);
        // The close has begun: a question, or the word that it waits.
        WaitUntil(
            [&] {
                return !Dialogs(run.app.Pid()).empty() ||
                       run.app.ComponentText(L"TmP6").find(L"the program closes once") != std::wstring::npos;
            },
            5000);
        list.Release();
        // The repair's work is done before anything more is answered.
        EXPECT_TRUE(WaitUntil([&] { return !FileExists(folder + L".velmo-swap"); }, 30000));
        for (const std::wstring& m : run.AnswerMessages(30000, {IDYES, L"start-repair-closing"})) messages.push_back(m);
        EXPECT_FALSE(run.app.Running()) << "the window did not close";
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], completed);
    EXPECT_EQ(messages[1], L"The album list has changed since it was last saved. Close without saving it?");
    EXPECT_EQ(ReadBytes(folder + L"\\Images\\new.jpg"), "new.jpg");
    EXPECT_EQ(MessagesOfAStart(3000, L"start-repair-after-closing").size(), 0u);
}

// Disks that a test attaches at a drive letter of its own through Wine's
// mount manager, as the system does when a disk is plugged in: the letter
// leads to a host folder, and the volume's serial number is the one that
// folder's ".windows-serial" file gives (read when the disk is attached).
// The letter is let go at the end.
// The volume serial a file on Path's disk reports; 0 when it cannot be read.
DWORD SerialOfFile(const std::wstring& Path)
{
    const HANDLE opened = ::CreateFileW(Path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return 0;
    const classlib::TOwnedKernelHandle file(opened);
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(file.Get(), &info) ? info.dwVolumeSerialNumber : 0;
}

class TMountedDisks {
public:
    TMountedDisks()
    {
        for (wchar_t letter = L'Y'; letter >= L'M' && letter_ == 0; --letter)
            if (::GetFileAttributesW((std::wstring(1, letter) + L":\\").c_str()) == INVALID_FILE_ATTRIBUTES)
                letter_ = letter;
    }
    ~TMountedDisks()
    {
        if (letter_ != 0) Define(nullptr);
    }
    TMountedDisks(const TMountedDisks&) = delete;
    TMountedDisks& operator=(const TMountedDisks&) = delete;

    wchar_t Letter() const { return letter_; }
    std::wstring Root() const { return std::wstring(1, letter_) + L":\\"; }
    // Attaches the disk whose files are in Folder (a Windows path of a host
    // folder), its serial number Serial; false when Wine refused. Attached
    // means its files say so: for up to a second after the letter changes,
    // Wine gives a file on it the serial of the host's disk.
    bool Attach(const std::wstring& Folder, const std::string& Serial)
    {
        WriteBytes(Folder + L"\\.windows-serial", Serial + "\n");
        const std::string host = testsupport::HostFileName(Folder);
        const DWORD serial = static_cast<DWORD>(std::stoul(Serial, nullptr, 16));
        return !host.empty() && Define(host.c_str()) && FileExists(Root()) &&
               WaitUntil([&] { return SerialOfFile(Root() + L".windows-serial") == serial; }, 10000);
    }

private:
    wchar_t letter_ = 0;

    // Wine's request to define a drive letter (its configuration tool's):
    // the letter leads to MountPoint (a host path), or goes when it is null.
    bool Define(const char* MountPoint)
    {
        struct TUnixDrive {
            ULONG Size, Type, FsType;
            DWORD Serial;
            ULONGLONG UnixDevice;
            WCHAR Letter;
            USHORT MountPointOffset, DeviceOffset, LabelOffset;
        };
        const DWORD defineUnixDrive = CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
        std::vector<char> request(sizeof(TUnixDrive) + (MountPoint ? std::strlen(MountPoint) + 1 : 0));
        TUnixDrive drive{};
        drive.Size = static_cast<ULONG>(request.size());
        drive.Type = MountPoint ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
        drive.Letter = static_cast<WCHAR>(std::towlower(letter_));
        if (MountPoint) {
            drive.MountPointOffset = sizeof(TUnixDrive);
            std::memcpy(request.data() + sizeof(TUnixDrive), MountPoint, std::strlen(MountPoint) + 1);
        }
        std::memcpy(request.data(), &drive, sizeof(drive));
        const HANDLE opened = ::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (opened == INVALID_HANDLE_VALUE) return false;
        const classlib::TOwnedKernelHandle manager(opened);
        DWORD got = 0;
        return ::DeviceIoControl(manager.Get(), defineUnixDrive, request.data(), static_cast<DWORD>(request.size()),
                                 nullptr, 0, &got, nullptr) != FALSE;
    }
};

// A build killed in its swap on a disk; another disk is then attached at
// its drive letter, without the album's folder: the start neither repairs
// nor forgets the album, and says nothing. Once the album's own disk is back
// at the letter, the next start completes the album and says so.
TEST(StartRepairRoad, AKilledSwapWaitsForItsOwnDiskWhenAnotherTakesItsLetter)
{
    TMountedDisks disks;
    ASSERT_NE(disks.Letter(), 0) << "no free drive letter";
    testsupport::TempDir own, other;
    ASSERT_TRUE(disks.Attach(own.Path(), "1a2b3c4d")) << "Wine did not attach the disk";
    const std::wstring albums = disks.Root() + L"albums\\";
    ASSERT_TRUE(::CreateDirectoryW(albums.c_str(), nullptr));
    const std::wstring album = albums + L"Away\\";
    ASSERT_NO_FATAL_FAILURE(LeaveKilledSwap(album, "new.jpg", 3));

    ASSERT_TRUE(disks.Attach(other.Path(), "cafe0001"));
    ASSERT_FALSE(FileExists(albums));
    EXPECT_EQ(MessagesOfAStart(3000, L"start-repair-other-disk").size(), 0u);

    ASSERT_TRUE(disks.Attach(own.Path(), "1a2b3c4d"));
    const std::vector<std::wstring> messages = MessagesOfAStart(30000, L"start-repair-own-disk");
    ASSERT_EQ(messages.size(), 1u) << "the album was forgotten while another disk had its letter";
    EXPECT_EQ(messages[0], L"A build that was stopped while putting the album \"" + albums +
                               L"Away\" in place has now been completed.");
    EXPECT_EQ(ReadBytes(album + L"Images\\new.jpg"), "new.jpg");
    for (const wchar_t* helper : {L".velmo-swap", L".velmo-new", L".velmo-old"})
        EXPECT_FALSE(FileExists(albums + L"Away" + helper)) << Utf8(helper);
}

}  // namespace
