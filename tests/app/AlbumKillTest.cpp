// Processes killed in the middle of their work, through this test program
// started as the child (a disabled test below, told what to do through the
// environment):
// - a build killed at a random moment once it puts a 50-photo album in
//   place: the next build's start (or the program's) leaves the whole old or
//   the whole new album, with the user's files;
// - a save of an album list killed while it writes: the next save of that
//   list removes what the killed one left beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "app/AlbumBuild.h"
#include "app/AlbumFolder.h"
#include "app/AlbumRepair.h"
#include "app/KeptNote.h"
#include "app/RunningBuilds.h"
#include "app/StartRepair.h"
#include "app/AlbumListFile.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/TextFile.h"
#include "imaging/model/PxStartup.h"
#include "support/TestSupport.h"

namespace {

using albumtest::FileExists;
using albumtest::Fixture;
using albumtest::ReadBytes;
using albumtest::WriteBytes;

constexpr int kPhotos = 50;
const wchar_t kChildVariable[] = L"VELMO_KILL_TEST_BUILD";
const wchar_t kListChildVariable[] = L"VELMO_KILL_TEST_LIST";
// Set (to anything): the child takes every file identity as a volume that
// numbers its files by place gives it (albumtest::TPlaceNumbered).
const wchar_t kPlaceVariable[] = L"VELMO_KILL_TEST_PLACE";

// The names under Folder, each with its size ("Images\\a.jpg 1234"), for a
// failure's message.
std::wstring Tree(const std::wstring& Folder, const std::wstring& Below = L"")
{
    std::wstring listed;
    WIN32_FIND_DATAW fd{};
    const HANDLE find = ::FindFirstFileW((Folder + L"\\" + Below + L"*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return listed;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            listed += Below + name + L"\\ " + Tree(Folder, Below + name + L"\\");
        else
            listed += Below + name + L" " + std::to_wstring(fd.nFileSizeLow) + L", ";
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    return listed;
}

std::wstring PhotoName(wchar_t Set, int Index)
{
    return std::wstring(1, Set) + (Index < 10 ? L"0" : L"") + std::to_wstring(Index) + L".jpg";
}

// The child: builds "Album1" in the album folder from the photos of one
// set. Variable: "<album folder>|<program folder>|<photo folder>|<set>".
TEST(AlbumBuildKill, DISABLED_Child)
{
    wchar_t value[4096] = {};
    ASSERT_NE(::GetEnvironmentVariableW(kChildVariable, value, 4096), 0u);
    std::vector<std::wstring> parts;
    std::wstring rest = value;
    for (std::size_t at; (at = rest.find(L'|')) != std::wstring::npos; rest.erase(0, at + 1))
        parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    ASSERT_EQ(parts.size(), 4u);
    if (::GetEnvironmentVariableW(kPlaceVariable, value, 4096) != 0)
        album::staging::TVolumeForTests::NumbersByPlace = true;

    imaging::PxInitialize();
    album::TSettings settings(album::TSettingsPlaces{}, albumtest::ProgramEnvironment(parts[1]));
    settings.SetDefaults();
    settings.ResizeImg = false;
    settings.MaxTh = 10;
    album::TAlbumBuildInput input;
    input.Settings = &settings;
    input.AlbumFolder = parts[0];
    input.AlbumName = L"Album1";
    input.ProgramFolder = parts[1];
    std::vector<album::TAlbumRow> rows;
    for (int i = 0; i < kPhotos; ++i) {
        album::TAlbumRow row;
        row.Path = parts[2] + L"\\" + PhotoName(parts[3][0], i);
        row.SubItems = {L"0", L"", L"", L"", L"", L""};
        rows.push_back(row);
    }
    albumtest::TYesHost host;
    EXPECT_EQ(album::BuildAlbum(input, rows, host).Outcome, album::TAlbumBuildOutcome::Completed);
    imaging::PxFinalize();
}

// Which set the album folder holds as a whole ('a' or 'b'), after checking
// that every file of it and none of the other set is there; 0, with a
// failure naming what is wrong, when it holds neither whole.
wchar_t WholeAlbum(const std::wstring& Album)
{
    const std::string page = ReadBytes(Album + L"index.html");
    const wchar_t set = page.find("a00.jpg") != std::string::npos ? L'a' : L'b';
    const wchar_t other = set == L'a' ? L'b' : L'a';
    std::vector<std::wstring> missing, foreign;
    for (int i = 0; i < kPhotos; ++i) {
        for (const std::wstring& name : {L"Images\\" + PhotoName(set, i), L"Thumbnails\\tn_" + PhotoName(set, i)})
            if (!FileExists(Album + name)) missing.push_back(name);
        for (const std::wstring& name : {L"Images\\" + PhotoName(other, i), L"Thumbnails\\tn_" + PhotoName(other, i)})
            if (FileExists(Album + name)) foreign.push_back(name);
    }
    for (const wchar_t* name : {L"viewer\\viewer.js", L"last_d.gif"})
        if (!FileExists(Album + name)) missing.push_back(name);
    if (missing.empty() && foreign.empty()) return set;
    ADD_FAILURE() << "the album holds neither set whole; of set " << static_cast<char>(set) << " missing "
                  << testing::PrintToString(missing) << ", of the other present " << testing::PrintToString(foreign);
    return 0;
}

// The list-saving child: saves a list of one row to the file named by its
// variable and stops for good at its first write, so that it can be killed
// mid-save.
TEST(AlbumListKill, DISABLED_Child)
{
    wchar_t value[4096] = {};
    ASSERT_NE(::GetEnvironmentVariableW(kListChildVariable, value, 4096), 0u);
    classlib::TTextFile::DiskSpaceForTests = [](const std::wstring&) -> std::uint64_t {
        ::Sleep(INFINITE);
        return 0;
    };
    album::TAlbumRow row;
    row.Path = L"C:\\killed.jpg";
    row.SubItems = {L"0", L"", L"", L"", L"killed", L""};
    album::SaveAlbumList(value, {row});
    ADD_FAILURE() << "the save ended";
}

// Starts this test program as a child that runs the disabled test Test
// (AlbumBuildKill.DISABLED_Child by default), told what to do by Variable
// (see the children above) in the environment variable Name.
HANDLE StartChild(const std::wstring& Variable, const wchar_t* Name = kChildVariable,
                  const wchar_t* Test = L"AlbumBuildKill.DISABLED_Child")
{
    ::SetEnvironmentVariableW(Name, Variable.c_str());
    // A sharded run hands its shard to the child too, which would then run
    // nothing when the child's test falls into another shard.
    const auto value = [](const wchar_t* Name) {
        wchar_t text[32] = {};
        const DWORD n = ::GetEnvironmentVariableW(Name, text, 32);
        return n > 0 && n < 32 ? std::wstring(text, n) : std::wstring();
    };
    const std::wstring shards = value(L"GTEST_TOTAL_SHARDS"), index = value(L"GTEST_SHARD_INDEX");
    ::SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", nullptr);
    ::SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", nullptr);
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + Test + L" --gtest_also_run_disabled_tests";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null;
    start.hStdOutput = null;
    start.hStdError = null;
    PROCESS_INFORMATION info{};
    // On a machine loaded past its cores the platform now and then refuses
    // a process start once; the start is asked again, a few times at most.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &start, &info);
        if (!started) std::printf("the child's start was refused (error %lu)\n", ::GetLastError());
    }
    ::SetEnvironmentVariableW(Name, nullptr);
    if (!shards.empty()) ::SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", shards.c_str());
    if (!index.empty()) ::SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", index.c_str());
    ::CloseHandle(null);
    if (!started) return nullptr;
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

// The photo sets "a" and "b" of the builds in Photos, kPhotos each.
void MakePhotoSets(const testsupport::TempDir& Photos)
{
    for (const wchar_t* set : {L"a", L"b"}) {
        ::CreateDirectoryW(Photos.File(set).c_str(), nullptr);
        for (int i = 0; i < kPhotos; ++i)
            ASSERT_TRUE(::CopyFileW(Fixture(L"io\\jpeg", L"baseline.jpg").c_str(),
                                    (Photos.File(set) + L"\\" + PhotoName(set[0], i)).c_str(), FALSE));
    }
}

// Twenty builds, each killed at a random moment after its swap began (some
// run to their end first): after each, the next build's start or the
// program's start leaves the whole previous album or the whole new one, and
// the user's files.
TEST(AlbumBuildKill, KilledDuringTheSwap)
{
    albumtest::ProgramFolder program;
    testsupport::TempDir photos, out, elsewhere;
    ASSERT_NO_FATAL_FAILURE(MakePhotoSets(photos));
    const std::wstring album = out.File(L"Album1\\");
    const std::wstring journal = out.File(L"Album1.velmo-swap");
    const auto variable = [&](wchar_t Set) {
        return out.Path() + L"|" + program.Dir.Path() + L"|" + photos.File(std::wstring(1, Set)) + L"|" + Set;
    };

    HANDLE first = StartChild(variable(L'a'));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(::WaitForSingleObject(first, 120000), WAIT_OBJECT_0);
    ::CloseHandle(first);
    WriteBytes(album + L"notes.txt", "the user's notes");
    WriteBytes(album + L"Images\\mine.txt", "the user's list");
    ASSERT_EQ(WholeAlbum(album), L'a');

    // One rebuild run to its end: how long its swap takes on this machine
    // starts the range of the kill moments below. The range then follows
    // the machine's pace (narrower after a build that ended before its
    // kill, a little wider after a kill inside a swap), so that most kills
    // land inside a swap however fast or loaded the machine is.
    HANDLE timed = StartChild(variable(L'b'));
    ASSERT_NE(timed, nullptr);
    while (!FileExists(journal) && ::WaitForSingleObject(timed, 1) == WAIT_TIMEOUT) {
    }
    const ULONGLONG swapStart = ::GetTickCount64();
    ASSERT_EQ(::WaitForSingleObject(timed, 120000), WAIT_OBJECT_0);
    DWORD killWithinMs = std::max<DWORD>(20, static_cast<DWORD>(::GetTickCount64() - swapStart));
    ::CloseHandle(timed);
    ASSERT_EQ(WholeAlbum(album), L'b');

    std::mt19937 random(20261211);
    wchar_t now = L'b';
    int killedMidway = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const wchar_t next = now == L'a' ? L'b' : L'a';
        HANDLE child = StartChild(variable(next));
        ASSERT_NE(child, nullptr);
        // Wait for the swap to begin (or the child to end), then kill it a
        // random time later.
        while (!FileExists(journal) && ::WaitForSingleObject(child, 1) == WAIT_TIMEOUT) {
        }
        ::Sleep(std::uniform_int_distribution<DWORD>(0, killWithinMs)(random));
        if (::WaitForSingleObject(child, 0) == WAIT_TIMEOUT) {
            ++killedMidway;
            killWithinMs += killWithinMs / 20;
        } else {
            killWithinMs = std::max<DWORD>(10, killWithinMs * 2 / 3);
        }
        ::TerminateProcess(child, 9);
        ::WaitForSingleObject(child, INFINITE);
        ::CloseHandle(child);

        // Every other round the program's start puts the folder right
        // instead of the next build's: a start whose album folder setting is
        // this folder, or (as after a folder typed in the killed session)
        // another folder, which finds the album through the list of
        // running builds.
        // A kill inside the swap is told by the start's repair, every time.
        const bool inSwap = FileExists(journal) || FileExists(out.File(L"Album1.velmo-new\\") + album::kAlbumManifestName);
        if (round % 2 == 0) {
            album::TAlbumStaging start(album);
            ASSERT_EQ(start.Create(), album::TStagingState::Ready);
        } else {
            const std::vector<album::TSwapRepair> repairs =
                album::RepairInterruptedSwaps(round % 4 == 1 ? out.Path() : elsewhere.Path());
            EXPECT_EQ(repairs.size(), inSwap ? 1u : 0u) << "what the start tells";
            for (const album::TSwapRepair& repair : repairs) {
                EXPECT_EQ(repair.Outcome, album::TSwapRepairOutcome::Completed) << testing::PrintToString(repair.Reason);
                EXPECT_EQ(classlib::WideToUtf8(repair.AlbumPath), classlib::WideToUtf8(album));
            }
        }
        now = WholeAlbum(album);
        ASSERT_NE(now, 0);
        EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
        EXPECT_EQ(ReadBytes(album + L"Images\\mine.txt"), "the user's list");
        EXPECT_FALSE(FileExists(journal));
        const std::wstring old = out.File(L"Album1.velmo-old");
        EXPECT_FALSE(FileExists(old)) << "it holds: " << classlib::WideToUtf8(Tree(old)) << "; its mark: "
                                      << ReadBytes(old + L"\\velmo-folder.txt");
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    }
    // Most kills must have hit a running swap, or the test proves little.
    EXPECT_GE(killedMidway, 10) << "kills within " << killWithinMs << " ms of a swap's start";

    // Builds killed before they publish (their work folder made, no
    // journal yet): the program's start, with its album folder setting
    // elsewhere, removes the work folder and leaves the album as it was.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HANDLE child = StartChild(variable(now == L'a' ? L'b' : L'a'));
        ASSERT_NE(child, nullptr);
        while (!FileExists(out.File(L"Album1.velmo-new\\Images")) && ::WaitForSingleObject(child, 1) == WAIT_TIMEOUT) {
        }
        ::TerminateProcess(child, 9);
        ::WaitForSingleObject(child, INFINITE);
        ::CloseHandle(child);
        ASSERT_FALSE(FileExists(journal)) << "killed too late";
        EXPECT_TRUE(album::RepairInterruptedSwaps(elsewhere.Path()).empty()) << "nothing to tell";
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
        EXPECT_EQ(WholeAlbum(album), now);
        EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
    }
}

// What the kill tests start from: the program's folder, two photo sets,
// an output and another folder, and one whole build of set "a" into
// "Album1", timed (the kills fall within its length).
struct TKillRig {
    albumtest::ProgramFolder program;
    testsupport::TempDir photos, out, elsewhere;
    const std::wstring album = out.File(L"Album1\\"), work = out.File(L"Album1.velmo-new\\");
    DWORD buildMs = 0;
    wchar_t now = 0;

    // The child's variable for a build of photo set Set.
    std::wstring Variable(wchar_t Set) const
    {
        return out.Path() + L"|" + program.Dir.Path() + L"|" + photos.File(std::wstring(1, Set)) + L"|" + Set;
    }

    void BuildWhole()
    {
        ASSERT_NO_FATAL_FAILURE(MakePhotoSets(photos));
        const ULONGLONG started = ::GetTickCount64();
        HANDLE first = StartChild(Variable(L'a'));
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(::WaitForSingleObject(first, 120000), WAIT_OBJECT_0);
        ::CloseHandle(first);
        buildMs = static_cast<DWORD>(::GetTickCount64() - started);
        now = WholeAlbum(album);
        ASSERT_EQ(now, L'a') << "the whole build failed: " << classlib::WideToUtf8(Tree(out.Path()));
    }

    // The start that follows a kill: the next build's in even rounds, the
    // program's (with its album folder setting elsewhere) in odd ones; Named
    // gets the files of the work folder that start names as another
    // program's.
    void StartAfterKill(int Round, std::vector<std::wstring>& Named)
    {
        if (Round % 2 == 0) {
            album::TAlbumStaging start(album);
            ASSERT_EQ(start.Create(), album::TStagingState::Ready);
            Named = start.UsersFiles().FromWork;
        } else {
            for (const album::TSwapRepair& repair : album::RepairInterruptedSwaps(elsewhere.Path()))
                Named.insert(Named.end(), repair.Users.FromWork.begin(), repair.Users.FromWork.end());
        }
    }
};

// Every file below the kept folders beside the album "Album1" in Folder
// (full paths) with its content.
std::vector<std::pair<std::wstring, std::string>> KeptFiles(const std::wstring& Folder)
{
    std::vector<std::pair<std::wstring, std::string>> kept;
    for (const std::wstring& name : albumtest::NamesIn(Folder)) {
        if (name.rfind(L"Album1.velmo-kept", 0) != 0) continue;
        const std::wstring folder = Folder + L"\\" + name + L"\\";
        for (const std::wstring& file : album::FilesBelow(folder))
            if (!album::staging::IsKeptNote(file)) kept.emplace_back(folder + file, ReadBytes(folder + file));
    }
    return kept;
}

// Builds killed at a random moment anywhere from their start to the end of
// their swap (every third one once its swap began), files of another
// program written into the work folder (beside the build's files and among
// its pictures) just before the kill and just after it: after the start
// that follows (the next build's or the program's) the album folder holds
// the whole previous album or the whole new one; every file of the other
// program is kept beside the album, once, as it was written, and named by
// that start (unless the build ended on its own first and named it
// itself); none is published; and nothing of the builds' own is kept.
TEST(AlbumBuildKill, KilledAnywhereTheStartKeepsAndNamesOnlyTheFilesOfOthers)
{
    TKillRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.BuildWhole());
    const testsupport::TempDir& out = rig.out;
    const std::wstring &album = rig.album, &work = rig.work;
    const auto variable = [&](wchar_t Set) { return rig.Variable(Set); };
    const DWORD buildMs = rig.buildMs;
    wchar_t now = rig.now;

    std::mt19937 random(20261219);
    std::map<std::wstring, std::string> written;  // the other program's files: name, bytes
    constexpr UINT kKilled = 9;
    int killedWithFiles = 0, killedInSwap = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        HANDLE child = StartChild(variable(now == L'a' ? L'b' : L'a'));
        ASSERT_NE(child, nullptr);
        if (round % 3 == 2) {
            // Once the swap begins (its record written).
            while (!FileExists(work + album::kAlbumManifestName) && ::WaitForSingleObject(child, 1) == WAIT_TIMEOUT) {
            }
            ::Sleep(std::uniform_int_distribution<DWORD>(0, 20)(random));
        } else {
            ::Sleep(std::uniform_int_distribution<DWORD>(0, buildMs)(random));
        }
        // Written where the work folder (and its "Images") already is.
        std::vector<std::wstring> fresh;
        const auto put = [&](const std::wstring& Tag) {
            for (const std::wstring& name : {L"mine-" + Tag + L".txt", L"Images\\mine-" + Tag + L".jpg"}) {
                const std::wstring folder = classlib::ExtractFilePath(work + name);
                if (!FileExists(folder)) continue;
                const std::string bytes = "another program's file " + classlib::WideToUtf8(Tag);
                WriteBytes(work + name, bytes);
                if (ReadBytes(work + name) != bytes) continue;
                written[name] = bytes;
                fresh.push_back(name);
            }
        };
        if (::WaitForSingleObject(child, 0) == WAIT_TIMEOUT) put(std::to_wstring(round) + L"-before");
        ::TerminateProcess(child, kKilled);
        ::WaitForSingleObject(child, INFINITE);
        DWORD code = 0;
        const bool endedFirst = ::GetExitCodeProcess(child, &code) && code != kKilled;
        ::CloseHandle(child);
        const bool inSwap = FileExists(out.File(L"Album1.velmo-swap")) || FileExists(work + album::kAlbumManifestName);
        killedWithFiles += !endedFirst && !fresh.empty();
        killedInSwap += !endedFirst && inSwap;
        put(std::to_wstring(round) + L"-after");

        std::vector<std::wstring> named;
        ASSERT_NO_FATAL_FAILURE(rig.StartAfterKill(round, named));
        now = WholeAlbum(album);
        ASSERT_NE(now, 0);
        EXPECT_FALSE(FileExists(work)) << "it holds: " << classlib::WideToUtf8(Tree(work));
        // Every file of the other program kept once, as written; nothing else kept.
        std::map<std::wstring, std::string> kept;
        for (const auto& [path, bytes] : KeptFiles(out.Path())) {
            const std::wstring name = classlib::ExtractFileName(path);
            const std::wstring relative = path.find(L"\\Images\\") != std::wstring::npos ? L"Images\\" + name : name;
            EXPECT_TRUE(written.count(relative)) << classlib::WideToUtf8(path) << " is no file of the other program";
            EXPECT_TRUE(kept.emplace(relative, bytes).second) << classlib::WideToUtf8(path) << " kept twice";
            // Named by this start, unless the build ended on its own before the kill.
            if (std::find(fresh.begin(), fresh.end(), relative) != fresh.end() && !endedFirst) {
                EXPECT_NE(std::find(named.begin(), named.end(), path), named.end())
                    << classlib::WideToUtf8(path) << " is not named";
            }
        }
        EXPECT_EQ(kept, written);
        for (const auto& [name, bytes] : written)
            EXPECT_FALSE(FileExists(album + name)) << classlib::WideToUtf8(name) << " was published";
    }
    // Most kills must have found the work folder, and some the swap, or
    // the test proves little.
    EXPECT_GE(killedWithFiles, 6);
    EXPECT_GE(killedInSwap, 2);
}

// On a volume that numbers its files by place (the stand-in, in the builds
// and the starts alike): builds killed at a random moment from their start
// to the end of their swap, each followed by a start (the next build's or
// the program's): the album folder holds the whole previous album or the
// whole new one, the work folder is gone, and nothing of the builds' own is
// kept beside the album or named.
TEST(AlbumBuildKill, KilledOnAVolumeThatNumbersFilesByPlace)
{
    const albumtest::TPlaceNumbered fat;
    ::SetEnvironmentVariableW(kPlaceVariable, L"1");
    const classlib::TOnExit unset([] { ::SetEnvironmentVariableW(kPlaceVariable, nullptr); });
    TKillRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.BuildWhole());
    const testsupport::TempDir& out = rig.out;
    const std::wstring &album = rig.album, &work = rig.work;
    const auto variable = [&](wchar_t Set) { return rig.Variable(Set); };
    const DWORD buildMs = rig.buildMs;
    wchar_t now = rig.now;

    std::mt19937 random(20261216);
    int killed = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        HANDLE child = StartChild(variable(now == L'a' ? L'b' : L'a'));
        ASSERT_NE(child, nullptr);
        ::Sleep(std::uniform_int_distribution<DWORD>(0, buildMs)(random));
        killed += ::WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
        ::TerminateProcess(child, 9);
        ::WaitForSingleObject(child, INFINITE);
        ::CloseHandle(child);
        std::vector<std::wstring> named;
        ASSERT_NO_FATAL_FAILURE(rig.StartAfterKill(round, named));
        now = WholeAlbum(album);
        ASSERT_NE(now, 0);
        EXPECT_FALSE(FileExists(work)) << "it holds: " << classlib::WideToUtf8(Tree(work));
        EXPECT_EQ(named, std::vector<std::wstring>{});
        for (const auto& [path, bytes] : KeptFiles(out.Path()))
            ADD_FAILURE() << classlib::WideToUtf8(path) << " of the build's was kept";
    }
    EXPECT_GE(killed, 6) << "most builds must be killed, or the test proves little";
}

// A build killed once its swap kept another program's files beside the
// album and before its message named them (its work folder and list gone
// with the swap): the next start names them, found by the album's kept
// folder in the start's folder or by the album listed as running; once the
// start's message is shown, a later start names them no more, and the
// files stay kept.
TEST(AlbumBuildKill, FilesKeptBeforeTheKillAreNamedAtTheNextStart)
{
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed as running" : "found beside the album");
        testsupport::TempDir out, elsewhere;
        const std::wstring album = out.File(L"Album1") + L"\\";
        std::vector<std::wstring> kept;
        {
            album::TAlbumStaging build(album);
            ASSERT_EQ(build.Create(), album::TStagingState::Ready);
            build.Write(L"Images\\p0.jpg", "the build's picture");
            build.Write(L"index.html", "<img src=\"Images/p0.jpg\">");
            WriteBytes(build.WorkPath() + L"mine.txt", "another program's notes");
            WriteBytes(build.WorkPath() + L"Images\\mine.jpg", "another program's picture");
            ASSERT_TRUE(build.Publish());
            kept = build.UsersFiles().FromWork;
            ASSERT_EQ(kept.size(), 2u);
            // The kill: no message names them.
        }
        if (listed) album::staging::TRunningBuilds().Add(album);
        std::vector<album::TSwapRepair> repairs =
            album::RepairInterruptedSwaps(listed ? elsewhere.Path() : out.Path());
        ASSERT_EQ(repairs.size(), 1u);
        EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Untold);
        EXPECT_EQ(repairs[0].AlbumPath, album);
        std::vector<std::wstring> named = repairs[0].Users.FromWork;
        std::sort(named.begin(), named.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(named, kept);
        bool warning = false;
        const std::wstring text = album::StartRepairText(repairs, album::TTranslation(), warning);
        EXPECT_TRUE(warning);
        for (const wchar_t* file : {L"mine.txt", L"mine.jpg"})
            EXPECT_NE(text.find(file), std::wstring::npos) << classlib::WideToUtf8(text);
        // The start's message was shown.
        album::staging::ClearTold(named);
        EXPECT_TRUE(album::RepairInterruptedSwaps(listed ? elsewhere.Path() : out.Path()).empty());
        EXPECT_EQ(ReadBytes(out.File(L"Album1.velmo-kept\\mine.txt")), "another program's notes");
        EXPECT_EQ(ReadBytes(out.File(L"Album1.velmo-kept\\Images\\mine.jpg")), "another program's picture");
        EXPECT_EQ(albumtest::NamesIn(out.File(L"Album1.velmo-kept")),
                  (std::vector<std::wstring>{L"Images", L"mine.txt"}))
            << "the note stays after it was told";
        EXPECT_EQ(albumtest::NamesIn(out.File(L"Album1\\Images")), std::vector<std::wstring>{L"p0.jpg"});
    }
}

// A save of a list killed while it writes leaves its temporary file beside
// the list. A save of the same list while the other still writes keeps the
// other's file; the first save after the kill removes the leftover, and
// only it: other files beside the list (another program's temporary file,
// the user's notes) stay.
TEST(AlbumListKill, KilledSaveLeavesNothingAfterTheNextSave)
{
    testsupport::TempDir dir;
    const std::wstring list = dir.File(L"holiday.alb");
    WriteBytes(dir.File(L"~wrA1B2.tmp"), "another program's");
    WriteBytes(dir.File(L"holiday.alb.notes.txt"), "the user's notes");
    const std::vector<std::wstring> others = albumtest::NamesIn(dir.Path());
    album::TAlbumRow row;
    row.Path = L"C:\\kept.jpg";
    row.SubItems = {L"90", L"", L"", L"", L"kept", L""};
    const std::vector<album::TAlbumRow> rows = {row};

    HANDLE child = StartChild(list, kListChildVariable, L"AlbumListKill.DISABLED_Child");
    ASSERT_NE(child, nullptr);
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (albumtest::NamesIn(dir.Path()).size() == others.size() && ::WaitForSingleObject(child, 10) == WAIT_TIMEOUT &&
           ::GetTickCount64() < deadline) {
    }
    const bool writing = ::WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
    const std::vector<std::wstring> during = albumtest::NamesIn(dir.Path());

    // A save while the child still writes: the child's file is not touched.
    album::SaveAlbumList(list, rows);
    const std::vector<std::wstring> beside = albumtest::NamesIn(dir.Path());

    ::TerminateProcess(child, 9);
    ::WaitForSingleObject(child, INFINITE);
    ::CloseHandle(child);
    ASSERT_TRUE(writing) << "the child ended before it was killed";
    ASSERT_EQ(during.size(), others.size() + 1) << testing::PrintToString(during);
    EXPECT_EQ(beside.size(), others.size() + 2) << testing::PrintToString(beside);

    album::SaveAlbumList(list, rows);
    std::vector<std::wstring> expected = others;
    expected.push_back(L"holiday.alb");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(albumtest::NamesIn(dir.Path()), expected);
    std::vector<album::TAlbumRow> loaded;
    album::LoadAlbumList(list, loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].Path, row.Path);
    EXPECT_EQ(loaded[0].SubItems, row.SubItems);
    EXPECT_EQ(ReadBytes(dir.File(L"~wrA1B2.tmp")), "another program's");
}

}  // namespace
