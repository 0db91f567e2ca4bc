// The album build on volumes unlike the one the tests run on, through
// stand-ins: a volume that numbers its files by their folder and name and
// keeps write times to 2 s (as FAT32 and exFAT do: a file has another number
// once it moves into "Images"), and a folder whose listing fails for a
// moment or for good (a network folder that drops). On every road (the
// whole build, Esc at any moment, a failing build, a kill and the start
// after it) the build tells its own files from another program's: none of
// its own is kept beside the album or named as another program's, and what
// it cannot read it neither removes, publishes nor names as another's.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "app/AlbumBuild.h"
#include "app/AlbumFolder.h"
#include "app/BackgroundRead.h"
#include "app/BuildFiles.h"
#include "app/KeptNote.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/Threads.h"
#include "classlib/WinHandles.h"
#include "imaging/model/PxStartup.h"
#include "support/TestSupport.h"

namespace {

using album::TAlbumBuildOutcome;
using album::TAlbumRow;
using album::staging::TVolumeForTests;
using albumtest::FileExists;
using albumtest::Fixture;
using albumtest::ReadBytes;
using albumtest::WriteBytes;

struct THost : album::TAlbumBuildHost {
    std::vector<std::wstring> Messages;
    std::function<void()> Serving;  // called whenever the build serves messages
    int Done = 0;                   // pictures done, as the first bar shows them
    int MessageBox(const std::wstring& Text, UINT Flags) override
    {
        Messages.push_back(Text);
        return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    }
    void SetPicturesDone(int Pictures, int) override { Done = Pictures; }
    void ProcessMessages() override
    {
        if (Serving) Serving();
    }
    void OpenDocument(const std::wstring&) override {}
};

// The messages a cancelled build's last worker sent once the build had
// ended (none is expected).
std::mutex lateLock;
std::wstring lateText;
void NoteLate(const std::wstring& Text)
{
    const std::lock_guard<std::mutex> lock(lateLock);
    lateText += Text;
}

class AlbumVolumes : public ::testing::Test, public albumtest::TBuildSetup {
public:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    void SetUp() override
    {
        lateText.clear();
        album::SetLateUsersFilesCall(&NoteLate);
    }
    void TearDown() override
    {
        TVolumeForTests::ListingFails = nullptr;
        album::TBackgroundRead::WaitForAll(30000);
        album::SetLateUsersFilesCall(nullptr);
    }

    std::wstring Album(const std::wstring& Name = L"") const { return out.Path() + L"\\Album1\\" + Name; }
    std::wstring Work(const std::wstring& Name = L"") const { return out.Path() + L"\\Album1.velmo-new\\" + Name; }

    // The photos p1.jpg .. pCount.jpg copied into sources, as rows.
    std::vector<TAlbumRow> Photos(int Count)
    {
        std::vector<TAlbumRow> rows;
        for (int i = 1; i <= Count; ++i) {
            const std::wstring name = sources.File(L"p" + std::to_wstring(i) + L".jpg");
            ::CopyFileW(Fixture(L"io\\jpeg", L"baseline.jpg").c_str(), name.c_str(), FALSE);
            rows.push_back(albumtest::CheckedRow(name));
        }
        return rows;
    }

    // Builds Rows with a fresh host whose serving calls Serving.
    TAlbumBuildOutcome Build(std::vector<TAlbumRow>& Rows, std::function<void()> Serving = nullptr)
    {
        host = THost();
        host.Serving = std::move(Serving);
        return album::BuildAlbum(input, Rows, host).Outcome;
    }

    // Every message the build showed, one after the other.
    std::wstring AllMessages() const
    {
        std::wstring all;
        for (const std::wstring& message : host.Messages) all += message + L"\n";
        return all;
    }

    // Every file in the kept folders beside the album (full path), but
    // their notes.
    std::vector<std::wstring> KeptFiles() const
    {
        std::vector<std::wstring> kept;
        for (const std::wstring& name : albumtest::NamesIn(out.Path())) {
            if (name.rfind(L"Album1.velmo-kept", 0) != 0) continue;
            const std::wstring folder = out.File(name) + L"\\";
            for (const std::wstring& file : album::FilesBelow(folder))
                if (!album::staging::IsKeptNote(file)) kept.push_back(folder + file);
        }
        return kept;
    }

    // The whole album of the photos p1 .. pCount is in place, and nothing
    // else of the builds' beside it.
    void ExpectWholeAlbumAlone(int Count)
    {
        const std::string photo = ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg"));
        for (int i = 1; i <= Count; ++i) {
            const std::wstring name = L"p" + std::to_wstring(i) + L".jpg";
            EXPECT_TRUE(ReadBytes(Album(L"Images\\" + name)) == photo) << classlib::WideToUtf8(name);
            EXPECT_TRUE(FileExists(Album(L"Thumbnails\\tn_" + name))) << classlib::WideToUtf8(name);
        }
        EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Album1"});
    }

    testsupport::TempDir sources;
    THost host;
};

// On a volume that numbers its files by place: the whole build publishes
// every picture; Esc at any moment of it (a dozen moments spread over it)
// leaves the album whole and nothing of the build's, kept or not; a build
// that fails (another program's picture replaced the build's claim on a
// name, as a full disk stops it) keeps and names that picture alone, and
// removes all of its own.
TEST_F(AlbumVolumes, EveryRoadOnAVolumeThatNumbersFilesByPlaceKnowsTheBuildsOwnFiles)
{
    const albumtest::TPlaceNumbered fat;
    std::vector<TAlbumRow> rows = Photos(3);
    int moments = 0;
    ASSERT_EQ(Build(rows, [&] { ++moments; }), TAlbumBuildOutcome::Completed) << classlib::WideToUtf8(AllMessages());
    EXPECT_EQ(AllMessages().find(L"velmo-kept"), std::wstring::npos) << classlib::WideToUtf8(AllMessages());
    ExpectWholeAlbumAlone(3);
    ASSERT_GT(moments, 3);

    const int step = std::max(1, moments / 12);
    for (int at = 1; at <= moments; at += step) {
        SCOPED_TRACE(at);
        int served = 0;
        const TAlbumBuildOutcome outcome = Build(rows, [&] {
            if (++served == at) host.CancelRequested = 1;
        });
        EXPECT_TRUE(outcome == TAlbumBuildOutcome::Cancelled || outcome == TAlbumBuildOutcome::Completed)
            << static_cast<int>(outcome) << " " << classlib::WideToUtf8(AllMessages());
        ASSERT_TRUE(album::TBackgroundRead::WaitForAll(30000));
        classlib::CheckSynchronize();
        EXPECT_EQ(AllMessages().find(L"velmo-kept"), std::wstring::npos) << classlib::WideToUtf8(AllMessages());
        ExpectWholeAlbumAlone(3);
    }
    EXPECT_EQ(lateText, L"");

    const std::wstring stranger = L"Thumbnails\\tn_p3.jpg";
    const std::string bytes = "another program's picture under the build's claim";
    bool put = false;
    host = THost();
    host.Serving = [&] {
        if (put || !FileExists(Work(stranger))) return;
        put = true;
        WriteBytes(Work(stranger) + L".new", bytes);
        ::MoveFileExW((Work(stranger) + L".new").c_str(), Work(stranger).c_str(), MOVEFILE_REPLACE_EXISTING);
    };
    EXPECT_THROW(album::BuildAlbum(input, rows, host), classlib::Exception);
    ASSERT_TRUE(put);
    EXPECT_FALSE(FileExists(Work())) << "the build's own files stayed";
    const std::vector<std::wstring> kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
    EXPECT_EQ(classlib::ExtractFileName(kept[0]), L"tn_p3.jpg");
    EXPECT_EQ(ReadBytes(kept[0]), bytes);
    EXPECT_NE(AllMessages().find(kept[0]), std::wstring::npos) << classlib::WideToUtf8(AllMessages());
}

// A build killed once a picture took its name and before the list named it
// as it is there (the list's last line names it as it was under its
// passing name): the start that follows removes it as the build's, and
// keeps and names only the file another program put into the work folder.
TEST_F(AlbumVolumes, AKillBetweenARenameAndItsLineLeavesNothingOfTheBuildsNamed)
{
    const albumtest::TPlaceNumbered fat;
    const std::wstring picture = L"Images\\p1.jpg";
    {
        album::TAlbumStaging staging(Album());
        ASSERT_EQ(staging.Create(), album::TStagingState::Ready);
        ASSERT_TRUE(::CreateDirectoryW(Work(L"Images").c_str(), nullptr));
        ASSERT_TRUE(staging.ClaimName(picture));
        EXPECT_NO_THROW(staging.Write(picture, "the build's picture"));
        staging.LeaveForNextStart();
    }
    ASSERT_TRUE(FileExists(Work(picture)));
    // The kill came before the picture's last line: a line that names the
    // picture after one that named it too is taken back.
    const std::wstring list = Work(album::staging::kBuildFilesName);
    std::string lines = ReadBytes(list);
    const std::string end = " " + classlib::WideToUtf8(picture) + "\r\n";
    const auto endsWith = [&](const std::string& Text) {
        return Text.size() >= end.size() && Text.compare(Text.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(lines)) {
        const std::string before = lines.substr(0, lines.rfind('\n', lines.size() - 2) + 1);
        if (endsWith(before)) lines = before;
    }
    WriteBytes(list, lines);
    WriteBytes(Work(L"mine.txt"), "another program's file");

    std::vector<std::wstring> named;
    {
        album::TAlbumStaging start(Album());
        ASSERT_EQ(start.Create(), album::TStagingState::Ready);
        named = start.UsersFiles().FromWork;
    }
    const std::vector<std::wstring> kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
    EXPECT_EQ(classlib::ExtractFileName(kept[0]), L"mine.txt");
    EXPECT_EQ(named, kept);
    EXPECT_FALSE(FileExists(Work())) << "the build's own files stayed";
}

// A folder of the work folder whose listing fails at the first attempt of
// every look is read at the next, and the build goes through. One whose
// listing fails at every attempt (from the first picture on) stops the
// build before its album is put in place: its message names the folder as
// unread, nothing in it is kept beside the album or named as another
// program's, and the build's files stay there with the list, which the next
// start reads once the folder can be read, removing them without a word.
TEST_F(AlbumVolumes, AFolderThatCannotBeReadIsTriedAgainAndItsFilesAreNeverAnotherProgramsFiles)
{
    std::vector<TAlbumRow> rows = Photos(2);
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "fails always" : "fails once a look");
        std::atomic<bool> failing{false}, failedLast{false};
        std::atomic<int> failures{0};
        TVolumeForTests::ListingFails = [&](const std::wstring& Folder) {
            const std::wstring upper = classlib::WideUpperCase(Folder);
            if (!failing || upper.size() < 8 || upper.compare(upper.size() - 8, 8, L"\\IMAGES\\") != 0) return false;
            // Once a look: every other attempt fails.
            const bool fails = always || !failedLast.exchange(!failedLast.load());
            failures += fails;
            return fails;
        };
        const TAlbumBuildOutcome outcome = Build(rows, [&] {
            if (host.Done >= 1) failing = true;
        });
        EXPECT_GT(failures.load(), 0) << "no listing failed";
        const std::wstring messages = AllMessages();
        EXPECT_EQ(messages.find(L"velmo-kept"), std::wstring::npos) << classlib::WideToUtf8(messages);
        EXPECT_EQ(KeptFiles(), std::vector<std::wstring>{});
        if (!always) {
            EXPECT_EQ(outcome, TAlbumBuildOutcome::Completed) << classlib::WideToUtf8(messages);
            ExpectWholeAlbumAlone(2);
            continue;
        }
        EXPECT_EQ(outcome, TAlbumBuildOutcome::NotPublished) << classlib::WideToUtf8(messages);
        ASSERT_FALSE(host.Messages.empty());
        const std::wstring& last = host.Messages.back();
        EXPECT_NE(last.find(album::TTranslation().Text(L"msgWorkFoldersUnread")), std::wstring::npos)
            << classlib::WideToUtf8(last);
        EXPECT_NE(last.find(Work(L"Images\\")), std::wstring::npos) << classlib::WideToUtf8(last);
        EXPECT_TRUE(FileExists(Work(L"Images\\p1.jpg")));
        EXPECT_TRUE(FileExists(Work(album::staging::kBuildFilesName)));

        TVolumeForTests::ListingFails = nullptr;
        {
            album::TAlbumStaging start(Album());
            ASSERT_EQ(start.Create(), album::TStagingState::Ready);
            EXPECT_TRUE(start.UsersFiles().Empty());
        }
        EXPECT_EQ(KeptFiles(), std::vector<std::wstring>{});
        EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Album1"});
    }
}

}  // namespace

namespace {

// One file as two looks give it: the same whatever grain its volume keeps
// times at or whether the volume's serial could be read; another file
// whatever else differs.
TEST(BuildFileIdentity, TwoLooksAtOneFile)
{
    using album::staging::SameFile;
    using album::staging::TFileIdentity;
    constexpr std::uint64_t kSecond = 10000000, kQuarterHour = 900 * kSecond;
    const TFileIdentity listed{0x5A000000, 42, 1000, 1000 * kSecond};
    const struct {
        const char* Look;
        TFileIdentity Now;
        bool Same;
    } cases[] = {
        {"the same look", listed, true},
        {"time 1.9 s later (FAT's 2 s)", {0x5A000000, 42, 1000, 1000 * kSecond + 19 * kSecond / 10}, true},
        {"time an hour off (local time across a clock change)", {0x5A000000, 42, 1000, 1000 * kSecond + 4 * kQuarterHour}, true},
        {"serial not readable now", {0, 42, 1000, 1000 * kSecond}, true},
        {"another volume", {0x5B000000, 42, 1000, 1000 * kSecond}, false},
        {"another index", {0x5A000000, 43, 1000, 1000 * kSecond}, false},
        {"another size", {0x5A000000, 42, 1001, 1000 * kSecond}, false},
        {"time 3 s later", {0x5A000000, 42, 1000, 1003 * kSecond}, false},
        {"time 10 minutes later", {0x5A000000, 42, 1000, 1600 * kSecond}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameFile(listed, c.Now), c.Same) << c.Look;
}

// The identity a file's listing gives, the one its handle gives and the one
// its handle gives with the volume its folder's listing gave are one, also
// on a volume that numbers files by place.
TEST(BuildFileIdentity, EveryLookGivesOneIdentity)
{
    for (const bool byPlace : {false, true}) {
        SCOPED_TRACE(byPlace ? "files numbered by place" : "files numbered for good");
        std::optional<albumtest::TPlaceNumbered> fat;
        if (byPlace) fat.emplace();
        testsupport::TempDir folder;
        albumtest::WriteBytes(folder.File(L"a.jpg"), std::string(1234, 'a'));
        const album::staging::TIdentities listed = album::staging::IdentitiesBelow(folder.Path() + L"\\", nullptr);
        ASSERT_EQ(listed.count(L"A.JPG"), 1u);
        const album::staging::TFileIdentity fromList = listed.at(L"A.JPG");
        const HANDLE opened = ::CreateFileW(folder.File(L"a.jpg").c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(opened, INVALID_HANDLE_VALUE);
        const classlib::TOwnedKernelHandle file(opened);
        album::staging::TFileIdentity whole, on;
        ASSERT_TRUE(album::staging::IdentityOf(file.Get(), whole));
        ASSERT_TRUE(album::staging::IdentityOn(file.Get(), fromList.Volume, on));
        EXPECT_EQ(whole, fromList);
        EXPECT_EQ(on, fromList);
        EXPECT_EQ(on.Size, 1234u);
    }
}

}  // namespace
