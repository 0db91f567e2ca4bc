// What the staging proves before it removes or publishes a file of a work
// folder, on the roads a kill, a lost list or another program's timing
// opens: every file kept is named (again after another kill), a work folder
// without a readable list publishes only what the plan and the record
// prove, and a file is removed only as the one proven at that moment.
#include "app/AlbumFolder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "AlbumTestFiles.h"
#include "app/AlbumRepair.h"
#include "app/KeptNote.h"
#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "classlib/TextConv.h"
#include "support/TestSupport.h"

namespace {

using albumtest::FileExists;
using albumtest::ReadBytes;
using albumtest::WriteBytes;

std::wstring RunningBuildsFile()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
    return std::wstring(folder) + L"\\Velmo Morvane\\running-builds.txt";
}

// The one file of Named (full paths) whose name ends in Name, checked to hold
// Bytes in a kept folder beside the album; "" when none.
std::wstring KeptAs(const std::vector<std::wstring>& Named, const std::wstring& Name, const std::string& Bytes)
{
    for (const std::wstring& path : Named)
        if (path.size() >= Name.size() && path.compare(path.size() - Name.size(), Name.size(), Name) == 0) {
            EXPECT_NE(path.find(L".velmo-kept"), std::wstring::npos) << classlib::WideToUtf8(path);
            EXPECT_EQ(ReadBytes(path), Bytes);
            return path;
        }
    ADD_FAILURE() << classlib::WideToUtf8(Name) << " is not named";
    return L"";
}

// A build of Album killed (as a kill would leave it: nothing cleared) once
// it had written Files (relative path, bytes) into its work folder.
void LeaveKilledBuild(const std::wstring& Album, const std::vector<std::pair<std::wstring, std::string>>& Files)
{
    album::TAlbumStaging killed(Album);
    ASSERT_EQ(killed.Create(), album::TStagingState::Ready);
    for (const auto& [file, bytes] : Files) killed.Write(file, bytes);
    killed.LeaveForNextStart();
}

// A build killed while it held its work folder, into which another program
// then wrote Stranger: the album is found by the list of running builds
// only (the start looks at another output folder). Each start killed before
// its message leaves the kept file to the next, which names it again,
// however often; once a message named it, no start names it and the album
// is no longer listed.
TEST(AlbumFolderProof, KeptFilesAreNamedAfterEveryKillOfTheStart)
{
    testsupport::TempDir out, elsewhere;
    const std::wstring list = RunningBuildsFile();
    ASSERT_FALSE(list.empty());
    ::DeleteFileW(list.c_str());
    const std::wstring album = out.File(L"Album1") + L"\\";
    ASSERT_NO_FATAL_FAILURE(LeaveKilledBuild(album, {{L"index.html", "the killed build's page"}}));
    WriteBytes(out.File(L"Album1.velmo-new\\stranger.txt"), "another program's");

    std::vector<std::wstring> named;
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(elsewhere.Path());
        ASSERT_EQ(repairs.size(), 1u);
        EXPECT_EQ(repairs[0].AlbumPath, album);
        named = repairs[0].Users.FromWork;
        KeptAs(named, L"\\stranger.txt", "another program's");
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new"))) << "the killed build's files stayed";
    }
    album::staging::ClearTold(named);
    EXPECT_TRUE(album::RepairInterruptedSwaps(elsewhere.Path()).empty()) << "named after its message";
    EXPECT_EQ(ReadBytes(list).find(classlib::WideToUtf8(album)), std::string::npos) << "still listed";
}

// A swap killed once its journal was written, whose work folder's list is
// then lost: another program's file in a folder that moves in whole is no
// part of the album; it is kept beside it and named, and the build's own
// files (the plan's and the record's) are published.
TEST(AlbumFolderProof, AWorkFolderWithoutItsListPublishesOnlyWhatThePlanProves)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    {
        album::TAlbumStaging killed(album);
        ASSERT_EQ(killed.Create(), album::TStagingState::Ready);
        killed.Write(L"Images\\new0.jpg", "new picture");
        killed.Write(L"index.html", "the new page");
        album::TAlbumStaging::StopAfterStep = [](int Step) { return Step == 0; };
        const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
        EXPECT_THROW(killed.Publish(), classlib::EAbort);
    }
    ASSERT_TRUE(::DeleteFileW((work + L"velmo-build-files.txt").c_str()));
    WriteBytes(work + L"Images\\intruder.txt", "another program's");

    album::TAlbumStaging next(album);
    ASSERT_EQ(next.Create(), album::TStagingState::Ready);
    EXPECT_EQ(ReadBytes(album + L"index.html"), "the new page");
    EXPECT_EQ(ReadBytes(album + L"Images\\new0.jpg"), "new picture");
    EXPECT_FALSE(FileExists(album + L"Images\\intruder.txt")) << "published into the album";
    KeptAs(next.UsersFiles().FromWork, L"\\Images\\intruder.txt", "another program's");
}

// A list grown past its bound (made by hand, or by a hostile folder) is not
// read: it proves nothing, so the killed build's files are kept and named,
// none removed, and the start stays within its time.
TEST(AlbumFolderProof, AListPastItsBoundProvesNothing)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    ASSERT_NO_FATAL_FAILURE(LeaveKilledBuild(album, {{L"index.html", "the killed build's page"}}));
    // Lines of the list's form, naming nothing that is there, to 40 MB.
    const std::string line = "F 00000000 0000000000000001 1 1 Images\\" + std::string(60, 'x') + "\r\n";
    std::string padding;
    while (padding.size() < (std::size_t{1} << 20)) padding += line;
    const HANDLE file = ::CreateFileW((work + L"velmo-build-files.txt").c_str(), FILE_APPEND_DATA, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 40; ++i) {
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file, padding.data(), DWORD(padding.size()), &written, nullptr));
    }
    ::CloseHandle(file);

    album::TAlbumStaging next(album);
    ASSERT_EQ(next.Create(), album::TStagingState::Ready);
    KeptAs(next.UsersFiles().FromWork, L"\\index.html", "the killed build's page");
}

// Another program writes into the work folder while a build's start
// clears what a killed build left: a file that took a name of the build's
// after the look (the build's own gone) is not removed, and a file written
// into a folder of the build's that is moved aside whole is not removed with
// it; both are kept beside the album and named.
TEST(AlbumFolderProof, WhatIsRemovedIsProvenAtThatMoment)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    HANDLE holder = INVALID_HANDLE_VALUE;
    ASSERT_NO_FATAL_FAILURE(LeaveKilledBuild(album, {{L"index.html", "page"}, {L"Images\\new0.jpg", "half written"}}));
    // Held: it cannot go, so its folder is moved out of the next build's way.
    holder = ::CreateFileW((work + L"Images\\new0.jpg").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const classlib::TOnExit release([&] { ::CloseHandle(holder); });
    std::vector<std::wstring> raced;
    album::TAlbumStaging::BeforeRemovingForTests = [&](const std::wstring& Path) {
        raced.push_back(Path);
        if (Path == work + L"index.html") {
            ::DeleteFileW(Path.c_str());
            WriteBytes(Path, "another program's page");
        }
        if (Path == work + L"Images") WriteBytes(Path + L"\\intruder.txt", "another program's");
    };
    const classlib::TOnExit reset([] { album::TAlbumStaging::BeforeRemovingForTests = nullptr; });

    album::TAlbumStaging next(album);
    ASSERT_EQ(next.Create(), album::TStagingState::Ready);
    ASSERT_NE(std::find(raced.begin(), raced.end(), work + L"Images"), raced.end()) << "the folder was not moved aside";
    KeptAs(next.UsersFiles().FromWork, L"\\index.html", "another program's page");
    KeptAs(next.UsersFiles().FromWork, L"\\Images\\intruder.txt", "another program's");
}

// What a build's start moved aside of a killed build's work is removed file
// by file, each proven as it goes: a file another program put in the place
// of one of them in the helper folder (once the hold that kept it from
// going was let go) is kept and named, and one it wrote
// there and holds open (so that it cannot be kept elsewhere) is named where
// it is and never removed: a later build, once it is let go, keeps it.
TEST(AlbumFolderProof, WhatGoesOfAHelperFolderIsProvenAsItGoes)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    ASSERT_NO_FATAL_FAILURE(LeaveKilledBuild(album, {{L"Images\\new0.jpg", "half written"}}));
    // Held: it cannot go, so its folder is moved aside whole.
    // Another program's hold: readers only, no writer, nobody removes it.
    const auto hold = [](const std::wstring& Path) {
        const HANDLE opened =
            ::CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        return classlib::TOwnedKernelHandle(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
    };
    classlib::TOwnedKernelHandle held = hold(work + L"Images\\new0.jpg");
    ASSERT_TRUE(held);
    classlib::TOwnedKernelHandle intruder;
    std::wstring aside;
    album::TAlbumStaging::BeforeRemovingForTests = [&](const std::wstring& Path) {
        const std::wstring moved = L"\\Images\\new0.jpg";
        if (Path.size() <= moved.size() || Path.compare(Path.size() - moved.size(), moved.size(), moved) != 0 ||
            Path.find(L".velmo-old") == std::wstring::npos)
            return;
        aside = Path.substr(0, Path.size() - moved.size() + 1);
        held.Reset();
        ::DeleteFileW(Path.c_str());
        WriteBytes(Path, "another program's picture");
        WriteBytes(aside + L"Images\\open.txt", "another program's open file");
        intruder = hold(aside + L"Images\\open.txt");
    };
    const classlib::TOnExit reset([] { album::TAlbumStaging::BeforeRemovingForTests = nullptr; });
    {
        album::TAlbumStaging next(album);
        ASSERT_EQ(next.Create(), album::TStagingState::Ready);
        ASSERT_FALSE(aside.empty()) << "nothing was moved aside";
        ASSERT_TRUE(intruder);
        KeptAs(next.UsersFiles().FromWork, L"\\Images\\new0.jpg", "another program's picture");
        const auto& named = next.UsersFiles().FromWork;
        EXPECT_NE(std::find(named.begin(), named.end(), aside + L"Images\\open.txt"), named.end());
    }
    album::TAlbumStaging::BeforeRemovingForTests = nullptr;
    EXPECT_EQ(ReadBytes(aside + L"Images\\open.txt"), "another program's open file");
    intruder.Reset();

    album::TAlbumStaging later(album);
    ASSERT_EQ(later.Create(), album::TStagingState::Ready);
    KeptAs(later.UsersFiles().Kept, L"\\Images\\open.txt", "another program's open file");
    EXPECT_FALSE(FileExists(aside));
}

}  // namespace
