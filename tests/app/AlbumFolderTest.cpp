// The album folder: the rules an album name must keep, and the staged
// build's swap, which must leave either the previous album or the new one.
#include "app/AlbumFolder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AlbumRepair.h"
#include "app/AlbumTestFiles.h"
#include "app/HelperFolders.h"
#include "app/KeptNote.h"
#include "app/StartRepair.h"
#include "app/Translations.h"
#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "support/TestSupport.h"

namespace {

using album::CheckAlbumName;
using album::TAlbumNameRule;
using albumtest::FileExists;
using albumtest::ReadBytes;
using albumtest::WriteBytes;

TEST(AlbumName, WindowsRules)
{
    struct TCase {
        const wchar_t* Name;
        TAlbumNameRule Rule;
    };
    const std::wstring longest(240, L'n'), tooLong(241, L'n');
    const TCase cases[] = {
        {L"Holiday", TAlbumNameRule::Valid},
        {L"Trip v1.2 - day one", TAlbumNameRule::Valid},
        {L".hidden start", TAlbumNameRule::Valid},
        {L"Console", TAlbumNameRule::Valid},
        {L"COM10", TAlbumNameRule::Valid},
        {L"LPT", TAlbumNameRule::Valid},
        {L"NULL", TAlbumNameRule::Valid},
        {L"\u0424\u0435\u0440\u043C\u0430 \u00C5land", TAlbumNameRule::Valid},
        {L"", TAlbumNameRule::Empty},
        {L"Trip: PartOne", TAlbumNameRule::Characters},
        {L"A*D?E\"F<G>H|I:J", TAlbumNameRule::Characters},
        {L"a/b", TAlbumNameRule::Characters},
        {L"a\\b", TAlbumNameRule::Characters},
        {L"tab\there", TAlbumNameRule::Characters},
        {L"line\r\nbreak", TAlbumNameRule::Characters},
        {L".", TAlbumNameRule::DotName},
        {L"..", TAlbumNameRule::DotName},
        {L"...", TAlbumNameRule::TrailingDot},
        {L"Summer.", TAlbumNameRule::TrailingDot},
        {L"Summer ", TAlbumNameRule::TrailingDot},
        {L"Summer . .", TAlbumNameRule::TrailingDot},
        {L"CON", TAlbumNameRule::DeviceName},
        {L"con", TAlbumNameRule::DeviceName},
        {L"Prn", TAlbumNameRule::DeviceName},
        {L"AUX", TAlbumNameRule::DeviceName},
        {L"nul.txt", TAlbumNameRule::DeviceName},
        {L"NUL .album", TAlbumNameRule::DeviceName},
        {L"COM1", TAlbumNameRule::DeviceName},
        {L"com9.jpg", TAlbumNameRule::DeviceName},
        {L"COM0", TAlbumNameRule::DeviceName},
        {L"LPT1", TAlbumNameRule::DeviceName},
        {L"lpt\u00B2", TAlbumNameRule::DeviceName},
        {L"CONIN$", TAlbumNameRule::DeviceName},
        // The names of the program's own folders and journal beside an
        // album, compared as Windows compares names.
        {L"Trip.velmo-new", TAlbumNameRule::ProgramName},
        {L"Trip.VELMO-NEW", TAlbumNameRule::ProgramName},
        {L"Trip.velmo-new.", TAlbumNameRule::ProgramName},
        {L"Trip.velmo-new . ", TAlbumNameRule::ProgramName},
        {L"Trip.velmo-swap", TAlbumNameRule::ProgramName},
        {L"Beach.velmo-old", TAlbumNameRule::ProgramName},
        {L"Beach.velmo-old-12", TAlbumNameRule::ProgramName},
        {L"Beach.Velmo-Kept", TAlbumNameRule::ProgramName},
        {L"Beach.velmo-kept-3", TAlbumNameRule::ProgramName},
        {L".velmo-new", TAlbumNameRule::ProgramName},
        {L"Trip.velmo-new-1", TAlbumNameRule::ProgramName},
        {L"Trip.Velmo-New-0042 .", TAlbumNameRule::ProgramName},
        {L"Trip.velmo-new-", TAlbumNameRule::Valid},
        {L"Trip.velmo-swap-2", TAlbumNameRule::Valid},
        {L"Trip.velmo-newer", TAlbumNameRule::Valid},
        {L"Beach.velmo-old-", TAlbumNameRule::Valid},
        {L"Beach.velmo-old-x", TAlbumNameRule::Valid},
        {L"velmo-old", TAlbumNameRule::Valid},
        // Room for the program's names beside the album (".velmo-kept-999")
        // within a folder name's 255 characters.
        {longest.c_str(), TAlbumNameRule::Valid},
        {tooLong.c_str(), TAlbumNameRule::TooLong},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CheckAlbumName(c.Name), c.Rule) << testing::PrintToString(std::wstring(c.Name));
    // Every refusal has its message.
    const album::TTranslation english;
    for (TAlbumNameRule rule : {TAlbumNameRule::Empty, TAlbumNameRule::Characters, TAlbumNameRule::DotName,
                                TAlbumNameRule::ProgramName, TAlbumNameRule::TrailingDot, TAlbumNameRule::DeviceName,
                                TAlbumNameRule::TooLong}) {
        const std::wstring key = album::AlbumNameRuleKey(rule);
        EXPECT_NE(key, L"");
        EXPECT_NE(english.Text(key), key) << classlib::WideToUtf8(key);
    }
}

// A swap that fails half-way (a file of the previous album is held open, so
// it cannot be moved) puts back what it moved: the previous album stays
// whole and the new one stays out; once the file is free the swap goes
// through. The user's own file stays throughout.
TEST(AlbumStaging, FailedSwapLeavesThePreviousAlbum)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    {
        album::TAlbumStaging first(album);
        ASSERT_EQ(first.Create(), album::TStagingState::Ready);
        first.Write(L"index.html", "<a href=\"Images/old.jpg\">old page</a>");
        first.Write(L"index2.html", "old page 2");
        first.Write(L"Images\\old.jpg", "old image");
        first.Publish();
    }
    WriteBytes(album + L"notes.txt", "the user's notes");

    album::TAlbumStaging staging(album);
    ASSERT_EQ(staging.Create(), album::TStagingState::Ready);
    EXPECT_TRUE(staging.Survey({L"index.html"}).HasAlbum);
    const std::wstring work = staging.WorkPath();
    staging.Write(L"index.html", "new page");
    staging.Write(L"Images\\new.jpg", "new image");

    HANDLE held = ::CreateFileW((album + L"index2.html").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(staging.Publish(), classlib::EInOutError);
    ::CloseHandle(held);
    EXPECT_EQ(ReadBytes(album + L"index.html"), "<a href=\"Images/old.jpg\">old page</a>");
    EXPECT_EQ(ReadBytes(album + L"index2.html"), "old page 2");
    EXPECT_EQ(ReadBytes(album + L"Images\\old.jpg"), "old image");
    EXPECT_FALSE(FileExists(album + L"Images\\new.jpg"));
    EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
    EXPECT_EQ(ReadBytes(work + L"index.html"), "new page");

    staging.Publish();
    EXPECT_EQ(ReadBytes(album + L"index.html"), "new page");
    EXPECT_FALSE(FileExists(album + L"index2.html"));
    EXPECT_EQ(ReadBytes(album + L"Images\\new.jpg"), "new image");
    EXPECT_FALSE(FileExists(album + L"Images\\old.jpg"));
    EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
}

// ---- a swap stopped part-way ----------------------------------------------------

// Every file below Folder with its content, sorted by name.
std::vector<std::pair<std::wstring, std::string>> Contents(const std::wstring& Folder)
{
    std::vector<std::pair<std::wstring, std::string>> files;
    for (const std::wstring& name : album::FilesBelow(Folder)) files.emplace_back(name, ReadBytes(Folder + name));
    std::sort(files.begin(), files.end());
    return files;
}

// Writes one album into the work folder of Staging: a page naming Pictures
// pictures, each file's content telling which build wrote it.
void WriteAlbum(album::TAlbumStaging& Staging, const std::string& Build, int Pictures)
{
    Staging.Write(L"viewer\\viewer.js", Build + " viewer");
    Staging.Write(L"first.gif", Build + " gif");
    std::string page;
    for (int i = 0; i < Pictures; ++i) {
        const std::string name = Build + std::to_string(i) + ".jpg";
        Staging.Write(L"Images\\" + classlib::Utf8ToWide(name), Build + " picture");
        page += "<img src=\"Images/" + name + "\">";
    }
    Staging.Write(L"index.html", page);
}

// Publishes the album "old" of three pictures at Album, as a first build.
void PublishOldAlbum(const std::wstring& Album)
{
    album::TAlbumStaging first(Album);
    ASSERT_EQ(first.Create(), album::TStagingState::Ready);
    WriteAlbum(first, "old", 3);
    first.Publish();
}

// Leaves the work folder of a build of Album killed before its swap: half a
// page written.
void LeaveUnfinishedBuild(const std::wstring& Album)
{
    album::TAlbumStaging dead(Album);
    ASSERT_EQ(dead.Create(), album::TStagingState::Ready);
    dead.Write(L"index.html", "half a page");
    dead.LeaveForNextStart();
}

// A build killed after any step of putting its album in place (the test's
// stop stands for the kill; step -1: the record is written but no journal)
// leaves a swap that the next build's start, or the program's start,
// completes: the album folder then holds the whole new album, the previous
// build's files are gone and the user's files (beside the pages and inside
// "Images") are all still there. Also when the helper folder for the
// previous album's files holds what an earlier build could not remove (a
// file held open): the swap uses a fresh one, and its completion too.
TEST(AlbumStaging, SwapStoppedAfterAnyStepIsCompletedAtTheNextStart)
{
    struct TCase {
        bool ProgramStart;
        bool Leftover;
    };
    for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{false, true}}) {
        const bool programStart = c.ProgramStart;
        SCOPED_TRACE(programStart ? "program start" : "next build");
        SCOPED_TRACE(c.Leftover ? "leftover" : "");
        bool finished = false;
        for (int stop = -1; !finished && stop < 100; ++stop) {
            SCOPED_TRACE(stop);
            testsupport::TempDir out;
            const std::wstring album = out.File(L"Album1") + L"\\";
            ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
            WriteBytes(album + L"notes.txt", "the user's notes");
            WriteBytes(album + L"Images\\mine.jpg", "the user's picture");
            const std::wstring held = out.File(L"Album1.velmo-old\\Images\\old0.jpg");
            HANDLE holder = INVALID_HANDLE_VALUE;
            if (c.Leftover) {
                ASSERT_EQ(album::staging::MakeOwnFolder(out.File(L"Album1.velmo-old")), 0u);
                ::CreateDirectoryW(out.File(L"Album1.velmo-old\\Images").c_str(), nullptr);
                WriteBytes(held, "an earlier album's picture");
                holder = ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
                ASSERT_NE(holder, INVALID_HANDLE_VALUE);
            }
            const auto user = std::vector<std::pair<std::wstring, std::string>>{
                {L"Images\\mine.jpg", "the user's picture"}, {L"notes.txt", "the user's notes"}};

            std::vector<std::pair<std::wstring, std::string>> expected;
            {
                album::TAlbumStaging second(album);
                ASSERT_EQ(second.Create(), album::TStagingState::Ready);
                WriteAlbum(second, "new", 2);
                expected = Contents(second.WorkPath());
                // The lock file, the folder's mark and the list of the
                // build's files are the work folder's own, never published.
                expected.erase(std::remove_if(expected.begin(), expected.end(),
                                              [](const auto& f) {
                                                  return f.first == L"velmo-build.lock" ||
                                                         f.first == album::staging::kFolderMarkName ||
                                                         f.first == album::staging::kBuildFilesName;
                                              }),
                               expected.end());
                album::TAlbumStaging::StopAfterStep = [stop](int Step) { return Step == stop; };
                try {
                    second.Publish();
                    finished = true;
                } catch (const classlib::EAbort&) {
                }
                album::TAlbumStaging::StopAfterStep = nullptr;
            }
            if (!finished && programStart) {
                const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
                ASSERT_EQ(repairs.size(), 1u);
                EXPECT_EQ(repairs[0].AlbumPath, album);
                EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Completed) << testing::PrintToString(repairs[0].Reason);
            } else if (!finished) {
                album::TAlbumStaging next(album);
                ASSERT_EQ(next.Create(), album::TStagingState::Ready);
                if (c.Leftover) {
                    ASSERT_EQ(next.Leftovers().size(), 1u);
                    EXPECT_EQ(next.Leftovers()[0].Path, held);
                }
            } else if (programStart) {
                EXPECT_TRUE(album::RepairInterruptedSwaps(out.Path()).empty()) << "nothing to put right";
            }
            expected.insert(expected.end(), user.begin(), user.end());
            std::vector<std::pair<std::wstring, std::string>> found = Contents(album);
            // The record is the build's own; its lines are checked by the
            // rebuild below.
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [](const auto& f) { return f.first == album::kAlbumManifestName; }),
                        found.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found, expected);
            EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
            EXPECT_EQ(FileExists(out.File(L"Album1.velmo-old")), c.Leftover);
            EXPECT_EQ(ReadBytes(held), c.Leftover ? "an earlier album's picture" : "");
            EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old-1")));
            EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-swap")));
            if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);

            // The record names exactly the new build's files: a third build
            // replaces them and nothing of the user's (and removes what it
            // now can of the earlier leftovers).
            album::TAlbumStaging third(album);
            ASSERT_EQ(third.Create(), album::TStagingState::Ready);
            WriteAlbum(third, "third", 1);
            third.Publish();
            EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/third0.jpg\">");
            EXPECT_FALSE(FileExists(album + L"Images\\new0.jpg"));
            EXPECT_FALSE(FileExists(album + L"Images\\old0.jpg"));
            EXPECT_EQ(ReadBytes(album + L"Images\\mine.jpg"), "the user's picture");
            EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
            EXPECT_TRUE(third.Leftovers().empty());
            EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
        }
        EXPECT_TRUE(finished) << "the swap never ran to its end";
    }
}

// Files another program writes into a folder of the album just as the swap
// begins (the test's hook, once the journal is written, stands for it) go
// out with the folder; they are the user's: each comes back to its place in
// the new album (an empty folder too), and one whose name the new album
// took is kept beside the album and named, never removed. Also when the
// swap is killed after its first move and completed by the next build's
// start or by the program's.
TEST(AlbumStaging, FilesWrittenAsTheSwapBeginsStayTheUsers)
{
    enum class TEnd { Runs, NextBuild, ProgramStart };
    for (const TEnd end : {TEnd::Runs, TEnd::NextBuild, TEnd::ProgramStart}) {
        SCOPED_TRACE(static_cast<int>(end));
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
        album::TAlbumStaging::StopAfterStep = [&](int Step) {
            if (Step == 0) {
                WriteBytes(album + L"Images\\mine-1.txt", "the user's text");
                ::CreateDirectoryW((album + L"Images\\sub").c_str(), nullptr);
                WriteBytes(album + L"Images\\sub\\mine-2.txt", "the user's second text");
                ::CreateDirectoryW((album + L"Images\\empty").c_str(), nullptr);
                WriteBytes(album + L"Images\\new0.jpg", "the user's picture");
            }
            return end != TEnd::Runs && Step == 1;
        };
        std::vector<std::wstring> kept;
        {
            album::TAlbumStaging second(album);
            ASSERT_EQ(second.Create(), album::TStagingState::Ready);
            WriteAlbum(second, "new", 2);
            if (end == TEnd::Runs) {
                EXPECT_TRUE(second.Publish());
                kept = second.Kept();
            } else {
                EXPECT_THROW(second.Publish(), classlib::EAbort);
            }
        }
        album::TAlbumStaging::StopAfterStep = nullptr;
        if (end == TEnd::NextBuild) {
            album::TAlbumStaging next(album);
            ASSERT_EQ(next.Create(), album::TStagingState::Ready);
            kept = next.Kept();
        } else if (end == TEnd::ProgramStart) {
            const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
            ASSERT_EQ(repairs.size(), 1u);
            EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Completed) << testing::PrintToString(repairs[0].Reason);
            kept = repairs[0].Users.Kept;
        }
        EXPECT_EQ(ReadBytes(album + L"Images\\mine-1.txt"), "the user's text");
        EXPECT_EQ(ReadBytes(album + L"Images\\sub\\mine-2.txt"), "the user's second text");
        EXPECT_TRUE(FileExists(album + L"Images\\empty"));
        EXPECT_EQ(ReadBytes(album + L"Images\\new0.jpg"), "new picture");
        const std::wstring keptFile = out.File(L"Album1.velmo-kept\\Images\\new0.jpg");
        EXPECT_EQ(kept, std::vector<std::wstring>{keptFile});
        EXPECT_EQ(ReadBytes(keptFile), "the user's picture");
        EXPECT_FALSE(FileExists(album + L"Images\\old0.jpg"));
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-swap")));

        // The next build takes them for the user's too.
        album::TAlbumStaging third(album);
        ASSERT_EQ(third.Create(), album::TStagingState::Ready);
        WriteAlbum(third, "third", 1);
        third.Publish();
        EXPECT_FALSE(FileExists(album + L"Images\\new0.jpg"));
        EXPECT_EQ(ReadBytes(album + L"Images\\mine-1.txt"), "the user's text");
        EXPECT_EQ(ReadBytes(album + L"Images\\sub\\mine-2.txt"), "the user's second text");
        EXPECT_TRUE(third.Kept().empty());
    }
}

// Writes the previous album (WriteAlbum's, with an "index.gif" as well) into
// Album and puts it in place, then a new one, stopped (as a kill would)
// after step Stop of its swap.
void PublishThenStop(const std::wstring& Album, int Stop)
{
    {
        album::TAlbumStaging first(Album);
        ASSERT_EQ(first.Create(), album::TStagingState::Ready);
        WriteAlbum(first, "old", 3);
        first.Write(L"index.gif", "old index gif");
        first.Publish();
    }
    album::TAlbumStaging second(Album);
    ASSERT_EQ(second.Create(), album::TStagingState::Ready);
    WriteAlbum(second, "new", 2);
    album::TAlbumStaging::StopAfterStep = [Stop](int Step) { return Step == Stop; };
    const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
    EXPECT_THROW(second.Publish(), classlib::EAbort);
}

// A swap killed right after its plan (or after its first moves), and then
// another album of the same name in the album folder: the previous one gone,
// the user's own page, navigation pictures, notes and pictures in their
// places. The start moves and removes none of the user's files. Where they
// stand in the new album's way it does not complete the swap but names
// them (and so does the next build's start), also what it put back of the
// previous album; once they are moved away the swap is completed. Files of
// the user's where the new album writes nothing (a navigation picture only
// the previous album had, notes, pictures of other names) stay as they
// are, and a swap with nothing in its way is completed around them.
TEST(AlbumStaging, ResumedSwapMovesAndRemovesOnlyThePreviousAlbumsFiles)
{
    struct TCase {
        int Stop;
        bool InTheWay;
    };
    for (const TCase c : {TCase{0, true}, TCase{2, true}, TCase{0, false}, TCase{2, false}}) {
        SCOPED_TRACE(c.Stop);
        SCOPED_TRACE(c.InTheWay ? "in the way" : "beside");
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        ASSERT_NO_FATAL_FAILURE(PublishThenStop(album, c.Stop));
        ASSERT_TRUE(FileExists(out.File(L"Album1.velmo-swap")));
        testsupport::RemoveTree(out.File(L"Album1"));
        ::CreateDirectoryW(album.c_str(), nullptr);
        ::CreateDirectoryW((album + L"Images").c_str(), nullptr);
        WriteBytes(album + L"notes.txt", "the user's notes");
        WriteBytes(album + L"index.gif", "the user's index picture");
        WriteBytes(album + L"Images\\mine.jpg", "the user's picture");
        if (c.InTheWay) {
            WriteBytes(album + L"index.html", "the user's page");
            WriteBytes(album + L"first.gif", "the user's navigation picture");
            WriteBytes(album + L"Images\\new0.jpg", "the user's picture of the new one's name");
        }
        const std::vector<std::pair<std::wstring, std::string>> user = Contents(album);

        std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
        ASSERT_EQ(repairs.size(), 1u);
        if (c.InTheWay) {
            EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::NotCompleted);
            std::vector<std::wstring> named = repairs[0].InTheWay;
            std::sort(named.begin(), named.end());
            std::vector<std::wstring> expected = {album + L"Images\\new0.jpg", album + L"first.gif", album + L"index.html"};
            // The previous album's viewer, moved out before the kill, went back.
            if (c.Stop == 2) expected.push_back(album + L"viewer\\viewer.js");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(named, expected);
            EXPECT_TRUE(repairs[0].Users.Kept.empty());
            for (const auto& [name, bytes] : user) EXPECT_EQ(ReadBytes(album + name), bytes) << testing::PrintToString(name);
            EXPECT_FALSE(FileExists(album + L"Images\\new1.jpg"));
            EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-swap")));
            {
                album::TAlbumStaging next(album);
                EXPECT_THROW(next.Create(), album::EAlbumFilesInTheWay);
            }
            for (const auto& [name, bytes] : user) EXPECT_EQ(ReadBytes(album + name), bytes) << testing::PrintToString(name);
            // Moved out of the way, the next start completes the album.
            for (const std::wstring& file : named) ::DeleteFileW(file.c_str());
            repairs = album::RepairInterruptedSwaps(out.Path());
            ASSERT_EQ(repairs.size(), 1u);
        }
        EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Completed) << testing::PrintToString(repairs[0].Reason);
        EXPECT_TRUE(repairs[0].Users.Kept.empty());
        std::vector<std::pair<std::wstring, std::string>> found = Contents(album);
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](const auto& f) { return f.first == album::kAlbumManifestName; }),
                    found.end());
        const std::vector<std::pair<std::wstring, std::string>> expected = {
            {L"Images\\mine.jpg", "the user's picture"}, {L"Images\\new0.jpg", "new picture"},
            {L"Images\\new1.jpg", "new picture"},        {L"first.gif", "new gif"},
            {L"index.gif", "the user's index picture"},  {L"index.html", "<img src=\"Images/new0.jpg\"><img src=\"Images/new1.jpg\">"},
            {L"notes.txt", "the user's notes"},          {L"viewer\\viewer.js", "new viewer"}};
        EXPECT_EQ(found, expected);
        for (const wchar_t* helper : {L"Album1.velmo-swap", L"Album1.velmo-new", L"Album1.velmo-old", L"Album1.velmo-kept"})
            EXPECT_FALSE(FileExists(out.File(helper))) << testing::PrintToString(std::wstring(helper));
    }
}

// Files of the previous album that another program changes just as the swap
// begins (the test's hook, once the journal is written) go out with it, but
// they are no longer the build's: the swap's end removes none of them. A
// changed picture of a folder moved out whole, and a changed navigation
// picture the new album has not, go back to their places; a changed one
// whose name the new album took is kept beside the album and named, also
// when another program holds it open once it is moved out (then as a copy,
// which later builds leave alone).
TEST(AlbumStaging, FilesChangedAsTheSwapBeginsAreKeptNotRemoved)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held open" : "free");
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        {
            album::TAlbumStaging first(album);
            ASSERT_EQ(first.Create(), album::TStagingState::Ready);
            WriteAlbum(first, "old", 3);
            first.Write(L"index.gif", "old index gif");
            first.Publish();
        }
        const std::wstring aside = out.File(L"Album1.velmo-old\\first.gif");
        HANDLE holder = INVALID_HANDLE_VALUE;
        album::TAlbumStaging::StopAfterStep = [&](int Step) {
            if (Step == 0) {
                WriteBytes(album + L"Images\\old1.jpg", "the user's change of a picture");
                WriteBytes(album + L"index.gif", "the user's index picture");
                WriteBytes(album + L"first.gif", "the user's navigation picture");
            }
            if (held && holder == INVALID_HANDLE_VALUE && FileExists(aside))
                holder = ::CreateFileW(aside.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            return false;
        };
        const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
        {
            album::TAlbumStaging second(album);
            ASSERT_EQ(second.Create(), album::TStagingState::Ready);
            WriteAlbum(second, "new", 2);
            ASSERT_TRUE(second.Publish());
            const std::wstring kept = out.File(L"Album1.velmo-kept\\first.gif");
            EXPECT_EQ(second.Kept(), std::vector<std::wstring>{kept});
            EXPECT_EQ(ReadBytes(kept), "the user's navigation picture");
            std::vector<std::wstring> returned = second.UsersFiles().Returned;
            std::sort(returned.begin(), returned.end());
            EXPECT_EQ(returned, (std::vector<std::wstring>{album + L"Images\\old1.jpg", album + L"index.gif"}));
        }
        EXPECT_EQ(holder != INVALID_HANDLE_VALUE, held);
        if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
        album::TAlbumStaging::StopAfterStep = nullptr;
        EXPECT_EQ(ReadBytes(album + L"Images\\old1.jpg"), "the user's change of a picture");
        EXPECT_EQ(ReadBytes(album + L"index.gif"), "the user's index picture");
        EXPECT_EQ(ReadBytes(album + L"first.gif"), "new gif");
        EXPECT_FALSE(FileExists(album + L"Images\\old0.jpg"));
        EXPECT_FALSE(FileExists(album + L"Images\\old2.jpg"));

        // The next build removes what was left beside the album, and nothing kept.
        album::TAlbumStaging third(album);
        ASSERT_EQ(third.Create(), album::TStagingState::Ready);
        WriteAlbum(third, "third", 1);
        third.Publish();
        EXPECT_EQ(ReadBytes(out.File(L"Album1.velmo-kept\\first.gif")), "the user's navigation picture");
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
    }
}

// A picture of the previous album that another program changes just as the
// swap begins, the swap killed once that picture's folder is moved out: the
// program's start completes the album, puts the changed picture back in its
// place (the new album has no file of its name) and its message names it,
// since the album no longer shows it.
TEST(AlbumStaging, TheStartNamesAChangedFileItPutBackInTheAlbum)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
    album::TAlbumStaging::StopAfterStep = [&](int Step) {
        if (Step == 0) WriteBytes(album + L"Images\\old1.jpg", "the user's change of a picture");
        return Step == 1;
    };
    const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
    {
        album::TAlbumStaging second(album);
        ASSERT_EQ(second.Create(), album::TStagingState::Ready);
        WriteAlbum(second, "new", 2);
        EXPECT_THROW(second.Publish(), classlib::EAbort);
    }
    album::TAlbumStaging::StopAfterStep = nullptr;
    ASSERT_TRUE(FileExists(out.File(L"Album1.velmo-old\\Images\\old1.jpg"))) << "the kill came before the move";

    const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Completed) << testing::PrintToString(repairs[0].Reason);
    EXPECT_EQ(ReadBytes(album + L"Images\\old1.jpg"), "the user's change of a picture");
    EXPECT_EQ(ReadBytes(album + L"Images\\new1.jpg"), "new picture");
    EXPECT_FALSE(FileExists(album + L"Images\\old0.jpg"));
    bool warning = false;
    const std::wstring text = album::StartRepairText(repairs, album::TTranslation(), warning);
    EXPECT_NE(text.find(L"\r\n" + album + L"Images\\old1.jpg"), std::wstring::npos) << classlib::WideToUtf8(text);
    EXPECT_TRUE(warning);
}

// A user's file another program holds shut (no sharing) as the swap ends
// can be neither moved nor copied: it stays in the helper folder, marked,
// and later builds clear the rest of that folder around it until it can be
// moved into a kept folder.
TEST(AlbumStaging, AUsersFileHeldShutOutlivesTheHelperFolderUntilItCanBeKept)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
    const std::wstring aside = out.File(L"Album1.velmo-old\\first.gif");
    HANDLE holder = INVALID_HANDLE_VALUE;
    const classlib::TOnExit close([&] {
        album::TAlbumStaging::StopAfterStep = nullptr;
        if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    });
    album::TAlbumStaging::StopAfterStep = [&](int Step) {
        if (Step == 0) WriteBytes(album + L"first.gif", "the user's navigation picture");
        if (holder == INVALID_HANDLE_VALUE && FileExists(aside))
            holder = ::CreateFileW(aside.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return false;
    };
    {
        album::TAlbumStaging second(album);
        ASSERT_EQ(second.Create(), album::TStagingState::Ready);
        WriteAlbum(second, "new", 2);
        ASSERT_TRUE(second.Publish());
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << "the swap never moved the user's file aside";
        EXPECT_EQ(second.Kept(), std::vector<std::wstring>{aside});
    }
    album::TAlbumStaging::StopAfterStep = nullptr;
    {
        // Still held: the next build leaves it (and only it) beside the
        // album, and does not name it again where it was named.
        album::TAlbumStaging third(album);
        ASSERT_EQ(third.Create(), album::TStagingState::Ready);
        WriteAlbum(third, "third", 1);
        third.Publish();
        EXPECT_TRUE(FileExists(aside));
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old\\Images\\old0.jpg")));
        EXPECT_TRUE(third.Kept().empty()) << testing::PrintToString(third.Kept());
    }
    ::CloseHandle(holder);
    holder = INVALID_HANDLE_VALUE;
    album::TAlbumStaging fourth(album);
    ASSERT_EQ(fourth.Create(), album::TStagingState::Ready);
    const std::wstring kept = out.File(L"Album1.velmo-kept\\first.gif");
    EXPECT_EQ(ReadBytes(kept), "the user's navigation picture");
    EXPECT_EQ(fourth.Kept(), std::vector<std::wstring>{kept});
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
}

// A helper folder whose mark of the user's files cannot be read whole (an
// empty mark, one cut inside its line, one another program holds shut) may
// hold the user's files: a build removes nothing of it and names it, and so
// does the next one.
TEST(AlbumStaging, AHelperFolderWhoseMarkIsNotWholeIsKeptAndNamed)
{
    struct TCase {
        const char* Name;
        std::string Mark;
        bool Held;
    };
    const TCase cases[] = {
        {"empty", "", false},
        {"cut inside its line", "notes.t", false},
        {"held shut", "notes.txt\r\n", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
        const std::wstring helper = out.File(L"Album1.velmo-old") + L"\\";
        ASSERT_EQ(album::staging::MakeOwnFolder(helper), 0u);
        ASSERT_TRUE(::CreateDirectoryW((helper + L"Images").c_str(), nullptr));
        WriteBytes(helper + L"notes.txt", "the user's notes");
        WriteBytes(helper + L"Images\\old9.jpg", "an earlier album's picture");
        WriteBytes(helper + L"velmo-users-files.txt", c.Mark);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.Held) {
            holder = ::CreateFileW((helper + L"velmo-users-files.txt").c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        const classlib::TOnExit close([&] {
            if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
        });
        for (const char* build : {"new", "next"}) {
            SCOPED_TRACE(build);
            album::TAlbumStaging staging(album);
            ASSERT_EQ(staging.Create(), album::TStagingState::Ready);
            WriteAlbum(staging, build, 1);
            ASSERT_TRUE(staging.Publish());
            EXPECT_EQ(ReadBytes(helper + L"notes.txt"), "the user's notes");
            EXPECT_EQ(ReadBytes(helper + L"Images\\old9.jpg"), "an earlier album's picture");
            EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/" + std::string(build) + "0.jpg\">");
            EXPECT_EQ(staging.UsersFiles().Unsorted, std::vector<std::wstring>{helper});
        }
    }
}

// A build killed before its swap left its work folder, and beside the
// album a helper folder holds a file of the user's that an earlier swap
// could not move (another program held it shut), named in the folder's
// mark. The start removes the work folder and the rest of the helper
// folder, moves the user's file into a kept folder and names it there, in
// one message with the album, which is as it was; the next start says
// nothing. While the file is still held the start leaves it where the swap
// that marked it named it, and says nothing of it.
TEST(AlbumStaging, TheStartNamesTheUsersFileItMovesAsItClearsABuildKilledBeforeItsSwap)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held shut" : "free");
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
        const std::string page = ReadBytes(album + L"index.html");
        const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
        ASSERT_NO_FATAL_FAILURE(LeaveUnfinishedBuild(album));
        const std::wstring helper = out.File(L"Album1.velmo-old") + L"\\";
        ASSERT_EQ(album::staging::MakeOwnFolder(helper), 0u);
        WriteBytes(helper + L"first.gif", "the user's navigation picture");
        WriteBytes(helper + L"old9.jpg", "an earlier album's picture");
        WriteBytes(helper + L"velmo-users-files.txt", "first.gif\r\n:end\r\n");
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (held) {
            holder = ::CreateFileW((helper + L"first.gif").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        const classlib::TOnExit close([&] {
            if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
        });

        const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
        EXPECT_FALSE(FileExists(work));
        EXPECT_FALSE(FileExists(helper + L"old9.jpg"));
        EXPECT_EQ(ReadBytes(album + L"index.html"), page);
        const std::wstring kept = out.File(L"Album1.velmo-kept\\first.gif");
        if (held) {
            EXPECT_TRUE(repairs.empty());
            EXPECT_TRUE(FileExists(helper + L"first.gif"));
        } else {
            ASSERT_EQ(repairs.size(), 1u);
            EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Cleared);
            EXPECT_EQ(repairs[0].Users.Kept, std::vector<std::wstring>{kept});
            EXPECT_EQ(ReadBytes(kept), "the user's navigation picture");
            EXPECT_FALSE(FileExists(helper));
            bool warning = false;
            const std::wstring text = album::StartRepairText(repairs, album::TTranslation(), warning);
            EXPECT_NE(text.find(L"\"" + out.File(L"Album1") + L"\""), std::wstring::npos) << classlib::WideToUtf8(text);
            EXPECT_NE(text.find(L"\r\n" + kept), std::wstring::npos) << classlib::WideToUtf8(text);
            EXPECT_TRUE(warning);
        }
        EXPECT_TRUE(album::RepairInterruptedSwaps(out.Path()).empty()) << "told once";
    }
}

// ---- what the build wrote, told from other files ----------------------------------

// Files another program writes into a build's work folder: one beside the
// build's files, one among its pictures, and one named as the build's
// passing files are (under a token of its own).
const std::vector<std::pair<std::wstring, std::string>> kStrangers = {
    {L"mine.txt", "the user's notes"},
    {L"Images\\stranger.jpg", "the user's picture"},
    {L"velmo-part-00000000000000000000000000000000-1", "the user's file of a strange name"}};

void PutStrangers(const std::wstring& Work)
{
    for (const auto& [name, bytes] : kStrangers) {
        ::CreateDirectoryW((Work + L"Images").c_str(), nullptr);
        WriteBytes(Work + name, bytes);
    }
}

// What the kept folders beside the album "Album1" in Folder hold is
// exactly the strangers, each with its bytes, each named in Named: nothing
// of the build's is kept, nothing of the strangers' lost or unnamed.
void ExpectStrangersKept(const std::wstring& Folder, const std::vector<std::wstring>& Named)
{
    std::vector<std::pair<std::wstring, std::string>> kept;
    std::vector<std::wstring> paths;
    for (const std::wstring& name : albumtest::NamesIn(Folder)) {
        if (name.rfind(L"Album1.velmo-kept", 0) != 0) continue;
        for (const auto& [file, bytes] : Contents(Folder + L"\\" + name + L"\\")) {
            if (album::staging::IsKeptNote(file)) continue;  // the program's note of what is untold
            kept.emplace_back(file, bytes);
            paths.push_back(Folder + L"\\" + name + L"\\" + file);
        }
    }
    std::vector<std::pair<std::wstring, std::string>> expected = kStrangers;
    std::sort(expected.begin(), expected.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected);
    std::sort(paths.begin(), paths.end());
    std::vector<std::wstring> named = Named;
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, paths);
}

// A build killed before its swap (its pictures written, a name claimed),
// and files another program wrote into its work folder after the kill: the
// program's start, or the next build's, removes the build's files and keeps
// and names the others, also one under a name of the build's kind.
TEST(AlbumStaging, AKilledBuildsFilesGoAndOthersAreKeptAndNamed)
{
    for (const bool start : {true, false}) {
        SCOPED_TRACE(start ? "the program's start" : "the next build");
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
        const auto before = Contents(album);
        const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
        {
            album::TAlbumStaging dead(album);
            ASSERT_EQ(dead.Create(), album::TStagingState::Ready);
            WriteAlbum(dead, "new", 2);
            ASSERT_TRUE(dead.ClaimName(L"Images\\claimed.jpg"));
            dead.LeaveForNextStart();
        }
        PutStrangers(work);
        std::vector<std::wstring> named;
        if (start) {
            const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
            ASSERT_EQ(repairs.size(), 1u);
            EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Cleared);
            named = repairs[0].Users.FromWork;
            EXPECT_FALSE(FileExists(work));
        } else {
            album::TAlbumStaging next(album);
            ASSERT_EQ(next.Create(), album::TStagingState::Ready);
            named = next.UsersFiles().FromWork;
            std::vector<std::wstring> left;
            for (const auto& [file, bytes] : Contents(work)) left.push_back(file);
            EXPECT_EQ(left, (std::vector<std::wstring>{album::staging::kBuildFilesName, L"velmo-build.lock",
                                                      album::staging::kFolderMarkName}));
        }
        ExpectStrangersKept(out.Path(), named);
        EXPECT_EQ(Contents(album), before);
    }
}

// A build killed once its finished album's record was written, and files
// another program wrote into its work folder after the kill: the start that
// puts the album in place publishes and records the build's files only,
// and keeps and names the others, which a later build leaves alone.
TEST(AlbumStaging, AKilledFinishedAlbumGoesInWithoutTheFilesOthersPutBesideIt)
{
    for (const bool start : {true, false}) {
        SCOPED_TRACE(start ? "the program's start" : "the next build");
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
        {
            album::TAlbumStaging dead(album);
            ASSERT_EQ(dead.Create(), album::TStagingState::Ready);
            WriteAlbum(dead, "new", 2);
            album::TAlbumStaging::StopAfterStep = [](int Step) { return Step == -1; };
            const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
            EXPECT_THROW(dead.Publish(), classlib::EAbort);
        }
        PutStrangers(out.File(L"Album1.velmo-new") + L"\\");
        std::vector<std::wstring> named;
        if (start) {
            const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
            ASSERT_EQ(repairs.size(), 1u);
            EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Completed);
            named = repairs[0].Users.FromWork;
        } else {
            album::TAlbumStaging next(album);
            ASSERT_EQ(next.Create(), album::TStagingState::Ready);
            named = next.UsersFiles().FromWork;
        }
        EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new0.jpg\"><img src=\"Images/new1.jpg\">");
        const std::string record = ReadBytes(album + album::kAlbumManifestName);
        for (const auto& [name, bytes] : kStrangers) {
            EXPECT_FALSE(FileExists(album + name)) << classlib::WideToUtf8(name) << " was published";
            EXPECT_EQ(record.find(classlib::WideToUtf8(classlib::ExtractFileName(name))), std::string::npos)
                << classlib::WideToUtf8(name) << " is recorded as the build's";
        }
        ExpectStrangersKept(out.Path(), named);
        album::TAlbumStaging later(album);
        ASSERT_EQ(later.Create(), album::TStagingState::Ready);
        WriteAlbum(later, "later", 1);
        ASSERT_TRUE(later.Publish());
        ExpectStrangersKept(out.Path(), named);
    }
}

// Files another program writes into the work folder while a swap runs, once
// its journal is written (a folder of the work folder comes in whole with
// what was written into it) or once the new album's files moved in, are
// kept beside the album and named: neither published, nor removed with what
// is left of the work folder.
TEST(AlbumStaging, FilesThatComeWhileTheSwapRunsAreKeptAndNamed)
{
    for (const bool beforeMoves : {true, false}) {
        SCOPED_TRACE(beforeMoves ? "before the moves" : "after the moves");
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Album1") + L"\\";
        ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(album));
        album::TAlbumStaging staging(album);
        ASSERT_EQ(staging.Create(), album::TStagingState::Ready);
        WriteAlbum(staging, "new", 2);
        const std::wstring work = staging.WorkPath();
        bool put = false;
        album::TAlbumStaging::StopAfterStep = [&](int Step) {
            const bool now = beforeMoves ? Step == 0 : Step > 0 && !FileExists(work + L"index.html");
            if (now && !put) {
                put = true;
                PutStrangers(work);
            }
            return false;
        };
        const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
        ASSERT_TRUE(staging.Publish());
        ASSERT_TRUE(put);
        EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new0.jpg\"><img src=\"Images/new1.jpg\">");
        for (const auto& [name, bytes] : kStrangers)
            EXPECT_FALSE(FileExists(album + name)) << classlib::WideToUtf8(name) << " was published";
        ExpectStrangersKept(out.Path(), staging.UsersFiles().FromWork);
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    }
}

// A build that ends without an album keeps and names what it did not write:
// a file put where its "Images" folder goes and one beside it; what a writer
// of its own left under a passing name goes, unnamed. A file another
// program holds open without sharing is named where it stays, and the next
// build keeps and names it once it can be moved.
TEST(AlbumStaging, ABuildWithoutAnAlbumKeepsWhatItDidNotWrite)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    const std::wstring work = out.File(L"Album1.velmo-new") + L"\\";
    HANDLE held = INVALID_HANDLE_VALUE;
    const classlib::TOnExit close([&] {
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    });
    {
        album::TAlbumStaging staging(album);
        ASSERT_EQ(staging.Create(), album::TStagingState::Ready);
        WriteBytes(work + L"Images", "a file where the build's folder goes");
        WriteBytes(work + L"mine.txt", "the user's notes");
        WriteBytes(staging.PassingFile(), "half a picture");
        WriteBytes(work + L"held.txt", "held by another program");
        held = ::CreateFileW((work + L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const std::vector<std::wstring> kept = staging.Discard();
        EXPECT_EQ(staging.UsersFiles().FromWork, kept);
        std::vector<std::wstring> expected = {work + L"held.txt"};
        for (const std::wstring& name : albumtest::NamesIn(out.Path()))
            if (name.rfind(L"Album1.velmo-kept", 0) == 0)
                for (const std::wstring& file : album::FilesBelow(out.File(name) + L"\\"))
                    if (!album::staging::IsKeptNote(file)) expected.push_back(out.File(name) + L"\\" + file);
        std::sort(expected.begin(), expected.end());
        std::vector<std::wstring> named = kept;
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, expected);
        EXPECT_EQ(expected.size(), 3u);
    }
    std::vector<std::wstring> left;
    for (const auto& [file, bytes] : Contents(work)) left.push_back(file);
    EXPECT_EQ(left, (std::vector<std::wstring>{L"held.txt", album::staging::kFolderMarkName}));
    ::CloseHandle(held);
    held = INVALID_HANDLE_VALUE;

    album::TAlbumStaging next(album);
    ASSERT_EQ(next.Create(), album::TStagingState::Ready);
    ASSERT_EQ(next.UsersFiles().FromWork.size(), 1u);
    EXPECT_EQ(ReadBytes(next.UsersFiles().FromWork[0]), "held by another program");
    EXPECT_NE(next.UsersFiles().FromWork[0].find(L"Album1.velmo-kept"), std::wstring::npos);
}

// ---- the list of running builds ---------------------------------------------------

// The list of the builds that hold a work folder, in the user's
// application-data folder.
std::wstring RunningBuildsFile()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
    return std::wstring(folder) + L"\\Velmo Morvane\\running-builds.txt";
}

// An album of one page that a build killed before its swap left finished
// in its work folder (its record written).
void LeaveFinishedAlbum(const std::wstring& Album)
{
    album::TAlbumStaging dead(Album);
    ASSERT_EQ(dead.Create(), album::TStagingState::Ready);
    dead.Write(L"index.html", "the dead build's page");
    album::TAlbumStaging::StopAfterStep = [](int Step) { return Step == -1; };
    const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
    EXPECT_THROW(dead.Publish(), classlib::EAbort);
}

// The start's list holds lines that name no album folder, an album whose
// work folder is now a file, an album behind a folder that cannot be looked
// at (a link that leads back to itself), and a line of an earlier version
// (the path alone) of a finished album waiting to be put in place. The
// first start names each once: the lines and the album of the file are
// dropped (the file stays), the album it cannot look at stays listed,
// marked as told, and the waiting album is put in place. The next start
// says nothing.
TEST(AlbumStaging, ListedBuildsTheStartCannotRepairAreToldOnce)
{
    testsupport::TempDir out, elsewhere;
    const std::wstring list = RunningBuildsFile();
    ASSERT_FALSE(list.empty());
    const std::wstring blocked = out.File(L"Blocked") + L"\\";
    WriteBytes(out.File(L"Blocked.velmo-new"), "the user's file");
    const std::wstring loop = out.File(L"loop");
    ASSERT_TRUE(testsupport::MakeLinkLoop(loop));
    const classlib::TOnExit unlink([&] { testsupport::RemoveLinkLoop(loop); });
    const std::wstring behind = loop + L"\\deeper\\Album\\";
    const std::wstring waiting = out.File(L"Waiting") + L"\\";
    ASSERT_NO_FATAL_FAILURE(LeaveFinishedAlbum(waiting));
    WriteBytes(list, "just words\r\n\x01\x02 junk\r\n" + classlib::WideToUtf8(blocked) + "\r\n" +
                         classlib::WideToUtf8(behind) + "\r\n" + classlib::WideToUtf8(waiting) + "\r\n");

    const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(elsewhere.Path());
    using album::TSwapRepairOutcome;
    std::vector<std::pair<TSwapRepairOutcome, std::wstring>> told;
    for (const album::TSwapRepair& repair : repairs) told.emplace_back(repair.Outcome, repair.AlbumPath);
    const std::vector<std::pair<TSwapRepairOutcome, std::wstring>> expected = {
        {TSwapRepairOutcome::Unreadable, L"just words"},     {TSwapRepairOutcome::Unreadable, L"?? junk"},
        {TSwapRepairOutcome::WorkNotOwn, blocked},           {TSwapRepairOutcome::Unreachable, behind},
        {TSwapRepairOutcome::Completed, waiting}};
    EXPECT_EQ(told, expected);
    for (const album::TSwapRepair& repair : repairs) {
        if (repair.Outcome == TSwapRepairOutcome::WorkNotOwn) EXPECT_EQ(repair.Reason, out.File(L"Blocked.velmo-new"));
        if (repair.Outcome == TSwapRepairOutcome::Unreachable) EXPECT_FALSE(repair.Reason.empty());
    }
    EXPECT_EQ(ReadBytes(out.File(L"Blocked.velmo-new")), "the user's file");
    EXPECT_EQ(ReadBytes(waiting + L"index.html"), "the dead build's page");
    EXPECT_EQ(ReadBytes(list), classlib::WideToUtf8(behind) + "|told\r\n");

    EXPECT_TRUE(album::RepairInterruptedSwaps(elsewhere.Path()).empty()) << "told once";
    EXPECT_EQ(ReadBytes(list), classlib::WideToUtf8(behind) + "|told\r\n");
    // In the album folder itself, a file of a work folder's name that no
    // list names is the user's: no start speaks of it.
    EXPECT_TRUE(album::RepairInterruptedSwaps(out.Path()).empty());
    EXPECT_EQ(ReadBytes(out.File(L"Blocked.velmo-new")), "the user's file");
    ::DeleteFileW(list.c_str());
}

// A listed build is told by the serial of the volume it was on, not by its
// drive letter: while the volume at the letter has another serial (another
// disk took the letter), the start says nothing, touches nothing and keeps
// the build listed, whether or not the album's folder exists there; on its
// own volume the waiting album is put in place, and one whose folder is
// gone from it is dropped without a word.
TEST(AlbumStaging, AListedBuildWaitsForItsOwnVolume)
{
    testsupport::TempDir out, elsewhere;
    const std::wstring list = RunningBuildsFile();
    const std::wstring root = out.Path().substr(0, 3);
    DWORD serial = 0;
    ASSERT_TRUE(::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    const auto hex = [](DWORD Value) {
        wchar_t text[16] = {};
        std::swprintf(text, 16, L"%08lX", static_cast<unsigned long>(Value));
        return std::wstring(text);
    };
    struct TCase {
        bool FolderThere;
        bool OwnVolume;
    };
    for (const TCase c : {TCase{true, false}, TCase{false, false}, TCase{true, true}, TCase{false, true}}) {
        SCOPED_TRACE(c.FolderThere ? "folder there" : "folder gone");
        SCOPED_TRACE(c.OwnVolume ? "own volume" : "another volume");
        const std::wstring album = out.File(c.FolderThere ? L"Album1\\" : L"gone\\Album1\\");
        if (c.FolderThere) ASSERT_NO_FATAL_FAILURE(LeaveFinishedAlbum(album));
        const std::string line = classlib::WideToUtf8(album + L"|volume=" + hex(c.OwnVolume ? serial : serial ^ 0x5A5A)) + "\r\n";
        WriteBytes(list, line);
        const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(elsewhere.Path());
        if (c.OwnVolume && c.FolderThere) {
            ASSERT_EQ(repairs.size(), 1u);
            EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Completed);
            EXPECT_EQ(ReadBytes(album + L"index.html"), "the dead build's page");
        } else {
            EXPECT_TRUE(repairs.empty());
        }
        EXPECT_EQ(ReadBytes(list), c.OwnVolume ? std::string() : line);
        EXPECT_EQ(FileExists(out.File(L"Album1.velmo-new")), c.FolderThere && !c.OwnVolume);
        testsupport::RemoveTree(out.File(L"Album1"));
        testsupport::RemoveTree(out.File(L"Album1.velmo-new"));
    }
    ::DeleteFileW(list.c_str());
}

// One build at a time: while a build holds the album's work folder a second
// one is told so and touches nothing; after a build is gone (its lock free),
// its finished album is put in place (or kept, when a user's file is in the
// way) and its unfinished work is cleared for the next.
TEST(AlbumStaging, SecondBuildOfOneAlbumIsKeptOut)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    auto first = std::make_unique<album::TAlbumStaging>(album);
    ASSERT_EQ(first->Create(), album::TStagingState::Ready);
    first->Write(L"index.html", "first build's page");
    // A running build's finished album is its own to put in place: the
    // program's start leaves it alone.
    WriteBytes(first->WorkPath() + album::kAlbumManifestName, "index.html\r\n");
    EXPECT_TRUE(album::RepairInterruptedSwaps(out.Path()).empty());
    EXPECT_FALSE(FileExists(album + L"index.html"));
    ::DeleteFileW((first->WorkPath() + album::kAlbumManifestName).c_str());
    {
        album::TAlbumStaging second(album);
        EXPECT_EQ(second.Create(), album::TStagingState::Busy);
        EXPECT_THROW(second.Publish(), classlib::EInOutError);
    }
    EXPECT_EQ(ReadBytes(first->WorkPath() + L"index.html"), "first build's page");
    first->Publish();
    EXPECT_EQ(ReadBytes(album + L"index.html"), "first build's page");
    first.reset();

    // A dead build's finished album (its record written) that a file of the
    // user's keeps out is not removed: the next build says why and leaves it.
    {
        album::TAlbumStaging dead(album);
        ASSERT_EQ(dead.Create(), album::TStagingState::Ready);
        dead.Write(L"notes.txt", "the dead build's page");
        album::TAlbumStaging::StopAfterStep = [](int Step) { return Step == -1; };
        EXPECT_THROW(dead.Publish(), classlib::EAbort);
        album::TAlbumStaging::StopAfterStep = nullptr;
    }
    WriteBytes(album + L"notes.txt", "the user's notes");
    {
        album::TAlbumStaging blocked(album);
        EXPECT_THROW(blocked.Create(), classlib::EInOutError);
    }
    // The program's start says the same, without raising.
    const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::NotCompleted);
    EXPECT_NE(repairs[0].Reason.find(album + L"notes.txt"), std::wstring::npos) << testing::PrintToString(repairs[0].Reason);
    EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
    EXPECT_EQ(ReadBytes(out.File(L"Album1.velmo-new\\notes.txt")), "the dead build's page");
    ::DeleteFileW((album + L"notes.txt").c_str());
    {
        album::TAlbumStaging recovered(album);
        ASSERT_EQ(recovered.Create(), album::TStagingState::Ready);
    }
    EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the dead build's page");

    // A dead build's unfinished work (no record yet) is cleared.
    ASSERT_NO_FATAL_FAILURE(LeaveUnfinishedBuild(album));
    album::TAlbumStaging next(album);
    ASSERT_EQ(next.Create(), album::TStagingState::Ready);
    EXPECT_FALSE(FileExists(next.WorkPath() + L"index.html"));
    EXPECT_FALSE(FileExists(album + L"index.html"));
    EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the dead build's page");
}

// One build that leaves a held file in its work folder, and the next two.
void LeftoverMovedAside()
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    HANDLE holder = INVALID_HANDLE_VALUE;
    {
        album::TAlbumStaging cancelled(album);
        ASSERT_EQ(cancelled.Create(), album::TStagingState::Ready);
        cancelled.Write(L"Images\\new0.jpg", "half written");
        // Listed after the held file, which so is not the list's last.
        cancelled.Write(L"Images\\new1.jpg", "written whole");
        holder = ::CreateFileW((cancelled.WorkPath() + L"Images\\new0.jpg").c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    ASSERT_TRUE(FileExists(out.File(L"Album1.velmo-new\\Images\\new0.jpg")));
    const std::wstring aside = out.File(L"Album1.velmo-old\\Images\\new0.jpg");
    {
        album::TAlbumStaging next(album);
        ASSERT_EQ(next.Create(), album::TStagingState::Ready);
        EXPECT_FALSE(FileExists(next.WorkPath() + L"Images"));
        ASSERT_EQ(next.Leftovers().size(), 1u);
        EXPECT_EQ(next.Leftovers()[0].Path, aside);
        // The build's own file, not another program's.
        EXPECT_TRUE(next.UsersFiles().FromWork.empty());
        EXPECT_TRUE(next.Kept().empty());
        WriteAlbum(next, "new", 2);
        next.Publish();
        ASSERT_EQ(next.Leftovers().size(), 1u);
        EXPECT_EQ(next.Leftovers()[0].Path, aside);
    }
    EXPECT_EQ(ReadBytes(album + L"Images\\new0.jpg"), "new picture");
    ::CloseHandle(holder);

    album::TAlbumStaging later(album);
    ASSERT_EQ(later.Create(), album::TStagingState::Ready);
    WriteAlbum(later, "later", 1);
    later.Publish();
    EXPECT_TRUE(later.Leftovers().empty());
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Album1"});
}

// What a build that did not publish could not remove of its work folder (a
// file held open) is moved out of the next build's way into a helper folder
// and named; the build goes through, and a later one removes the file once
// it can go. Also on a volume that gives a moved file another number.
TEST(AlbumStaging, WorkFolderLeftoverIsMovedAside)
{
    for (const bool byPlace : {false, true}) {
        SCOPED_TRACE(byPlace ? "files numbered by place" : "files numbered for good");
        std::optional<albumtest::TPlaceNumbered> fat;
        if (byPlace) fat.emplace();
        ASSERT_NO_FATAL_FAILURE(LeftoverMovedAside());
    }
}

// ---- the program's own names beside an album ----------------------------------

// Beside the album "Trip" in Folder, something of the name Trip + Suffix:
// the user's folder with files, an empty one, an album built under that
// name, or the program's own (a killed build's work folder, a killed swap's
// journal, a helper folder holding a leftover). What it holds, for checks.
enum class TBeside { UsersFiles, UsersEmpty, Album, Programs };

void PutBeside(const std::wstring& Folder, const std::wstring& Suffix, TBeside Kind)
{
    const std::wstring path = Folder + L"\\Trip" + Suffix;
    switch (Kind) {
    case TBeside::UsersFiles:
        ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((path + L"\\sub").c_str(), nullptr));
        WriteBytes(path + L"\\important.txt", "the user's text");
        WriteBytes(path + L"\\sub\\photo.jpg", "the user's photo");
        break;
    case TBeside::UsersEmpty:
        ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
        break;
    case TBeside::Album:
        ASSERT_NO_FATAL_FAILURE(PublishOldAlbum(path + L"\\"));
        break;
    case TBeside::Programs:
        if (Suffix == L".velmo-swap") {
            ASSERT_NO_FATAL_FAILURE(PublishThenStop(Folder + L"\\Trip\\", 0));
        } else if (Suffix == L".velmo-new") {
            ASSERT_NO_FATAL_FAILURE(LeaveUnfinishedBuild(Folder + L"\\Trip\\"));
        } else {
            ASSERT_EQ(album::staging::MakeOwnFolder(path), 0u);
            WriteBytes(path + L"\\old9.jpg", "an earlier album's picture");
        }
        break;
    }
}

// Whatever has one of the names the program gives its work beside an album
// is the program's only when the program marked it when it made it. The
// user's folder, an empty one and an album built under such a name are
// left as they are by the start's repair and by a build of the plain name:
// the work folder's and the journal's names, taken, keep the build from
// starting and are named; a helper or kept folder's name is passed over.
// The program's own are repaired (the killed build's work cleared, the
// killed swap completed, the helper folder cleared by the build). Names are
// compared as Windows compares them.
TEST(AlbumStaging, OnlyTheProgramsMarkedFoldersBesideAnAlbumAreItsOwn)
{
    struct TCase {
        const wchar_t* Suffix;
        TBeside Kind;
        bool Taken;        // the build names it instead of starting
        bool StartClears;  // the start's repair puts the program's own right
    };
    const TCase cases[] = {
        {L".velmo-new", TBeside::UsersFiles, true, false},     {L".VELMO-NEW", TBeside::UsersFiles, true, false},
        {L".velmo-new", TBeside::UsersEmpty, true, false},     {L".velmo-new", TBeside::Album, true, false},
        {L".velmo-swap", TBeside::UsersFiles, true, false},    {L".velmo-swap", TBeside::Album, true, false},
        {L".velmo-old", TBeside::UsersFiles, false, false},    {L".Velmo-Old", TBeside::UsersEmpty, false, false},
        {L".velmo-old", TBeside::Album, false, false},         {L".velmo-old-2", TBeside::UsersFiles, false, false},
        {L".velmo-kept", TBeside::UsersFiles, false, false},   {L".velmo-kept", TBeside::Album, false, false},
        {L".velmo-new", TBeside::Programs, false, true},       {L".velmo-swap", TBeside::Programs, false, true},
        {L".velmo-old", TBeside::Programs, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(classlib::WideToUtf8(c.Suffix));
        SCOPED_TRACE(static_cast<int>(c.Kind));
        for (const bool start : {true, false}) {
            SCOPED_TRACE(start ? "start" : "build");
            testsupport::TempDir out;
            const std::wstring beside = out.File(L"Trip" + std::wstring(c.Suffix));
            ASSERT_NO_FATAL_FAILURE(PutBeside(out.Path(), c.Suffix, c.Kind));
            const auto before = Contents(beside + L"\\");
            const auto unchanged = [&] {
                const DWORD attributes = ::GetFileAttributesW(beside.c_str());
                EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
                EXPECT_EQ(Contents(beside + L"\\"), before);
            };
            if (start) {
                const std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
                if (c.Kind != TBeside::Programs) {
                    EXPECT_TRUE(repairs.empty()) << testing::PrintToString(repairs.size());
                    unchanged();
                } else if (c.StartClears) {
                    EXPECT_FALSE(FileExists(beside));
                    for (const album::TSwapRepair& repair : repairs)
                        EXPECT_EQ(repair.Outcome, album::TSwapRepairOutcome::Completed);
                } else {
                    EXPECT_TRUE(repairs.empty());
                    unchanged();
                }
                continue;
            }
            album::TAlbumStaging build(out.File(L"Trip"));
            if (c.Taken) {
                EXPECT_EQ(build.Create(), album::TStagingState::NameTaken);
                EXPECT_EQ(build.Failure(), beside);
                unchanged();
                continue;
            }
            ASSERT_EQ(build.Create(), album::TStagingState::Ready);
            WriteAlbum(build, "new", 1);
            ASSERT_TRUE(build.Publish());
            EXPECT_EQ(ReadBytes(out.File(L"Trip\\index.html")), "<img src=\"Images/new0.jpg\">");
            EXPECT_TRUE(build.Kept().empty());
            EXPECT_TRUE(build.Leftovers().empty());
            if (c.Kind == TBeside::Programs)
                EXPECT_FALSE(FileExists(beside));
            else
                unchanged();
        }
    }
}

// A build killed as it removes one of its folders, just after the folder's
// mark went, leaves no folder of the program's name without the mark (the
// user's then, which every later swap would leave there): the emptied
// folder goes with the killed process's handles, and the next build leaves
// only the album.
TEST(AlbumStaging, AFolderWhoseRemovalIsCutOffAsItsMarkGoesIsGone)
{
    for (const wchar_t* name : {L"Trip.velmo-old", L"Trip.velmo-new"}) {
        SCOPED_TRACE(classlib::WideToUtf8(name));
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Trip") + L"\\";
        const std::wstring folder = out.File(name);
        ASSERT_EQ(album::staging::MakeOwnFolder(folder), 0u);
        ASSERT_TRUE(::CreateDirectoryW((folder + L"\\Images").c_str(), nullptr));
        WriteBytes(folder + L"\\Images\\old0.jpg", "an earlier album's picture");
        {
            album::staging::AfterFolderMarkGone = [](const std::wstring&) { throw classlib::EAbort(L"killed"); };
            const classlib::TOnExit reset([] { album::staging::AfterFolderMarkGone = nullptr; });
            EXPECT_THROW(album::staging::RemoveOwnFolder(folder), classlib::EAbort);
        }
        EXPECT_EQ(album::staging::OwnerOf(folder), album::staging::TFolderOwner::Nobody);
        album::TAlbumStaging build(album);
        ASSERT_EQ(build.Create(), album::TStagingState::Ready) << classlib::WideToUtf8(build.Failure());
        WriteAlbum(build, "new", 1);
        ASSERT_TRUE(build.Publish());
        EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Trip"});
    }
}

// A build killed at any step of making its work folder never leaves a
// folder of the work folder's name without the mark, which would stop every
// later build as the user's. What it left marked under a numbered name is
// cleared, without a word, by the next start or by the next build, which
// goes through; the user's folder of a numbered name stays as it is, and so
// does an empty one without the mark (a kill before the mark was written).
TEST(AlbumStaging, ABuildKilledWhileMakingItsWorkFolderStopsNoLaterBuild)
{
    for (const int step : {1, 2, 3}) {
        for (const bool start : {true, false}) {
            SCOPED_TRACE(testing::Message() << "killed after step " << step << (start ? ", then the start" : ""));
            testsupport::TempDir out;
            const std::wstring album = out.File(L"Trip") + L"\\";
            const std::wstring work = out.File(L"Trip.velmo-new");
            const std::wstring users = out.File(L"Trip.velmo-new-1");
            ASSERT_TRUE(::CreateDirectoryW(users.c_str(), nullptr));
            WriteBytes(users + L"\\notes.txt", "the user's notes");
            {
                album::TAlbumStaging::StopMakingAfterStep = [step](int Step) { return Step == step; };
                const classlib::TOnExit reset([] { album::TAlbumStaging::StopMakingAfterStep = nullptr; });
                album::TAlbumStaging killed(album);
                EXPECT_THROW(killed.Create(), classlib::EAbort);
            }
            EXPECT_NE(album::staging::OwnerOf(work), album::staging::TFolderOwner::User);
            if (start) {
                EXPECT_TRUE(album::RepairInterruptedSwaps(out.Path()).empty());
                EXPECT_FALSE(FileExists(work));
            }
            {
                album::TAlbumStaging build(album);
                ASSERT_EQ(build.Create(), album::TStagingState::Ready) << classlib::WideToUtf8(build.Failure());
                WriteAlbum(build, "new", 1);
                ASSERT_TRUE(build.Publish());
            }
            EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new0.jpg\">");
            EXPECT_EQ(Contents(users + L"\\"), (std::vector<std::pair<std::wstring, std::string>>{
                                                   {L"notes.txt", "the user's notes"}}));
            std::vector<std::wstring> left{L"Trip", L"Trip.velmo-new-1"};
            if (step == 1) left.push_back(L"Trip.velmo-new-2");
            EXPECT_EQ(albumtest::NamesIn(out.Path()), left);
        }
    }
}

// Another copy of the program that starts while a build makes its work
// folder (at every step of the making: marked under its numbered name, or
// renamed into place but not yet locked) takes it for a making that runs,
// not for one a kill left: its start's repair clears nothing and says
// nothing, and the build goes through.
TEST(AlbumStaging, AWorkFolderBeingMadeIsNotClearedByAnotherCopysStart)
{
    for (const int step : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "the other copy starts after step " << step);
        testsupport::TempDir out;
        const std::wstring album = out.File(L"Trip") + L"\\";
        bool looked = false;
        std::vector<album::TSwapRepair> repairs;
        std::vector<std::wstring> seen;  // what was beside the album once the other copy's repair was done
        album::TAlbumStaging::StopMakingAfterStep = [&](int Step) {
            if (Step == step && !looked) {
                looked = true;
                repairs = album::RepairInterruptedSwaps(out.Path());
                seen = albumtest::NamesIn(out.Path());
            }
            return false;
        };
        const classlib::TOnExit reset([] { album::TAlbumStaging::StopMakingAfterStep = nullptr; });
        album::TAlbumStaging build(album);
        ASSERT_EQ(build.Create(), album::TStagingState::Ready) << classlib::WideToUtf8(build.Failure());
        ASSERT_TRUE(looked);
        EXPECT_TRUE(repairs.empty()) << testing::PrintToString(repairs.size());
        EXPECT_EQ(seen, std::vector<std::wstring>{step == 3 ? L"Trip.velmo-new" : L"Trip.velmo-new-1"});
        WriteAlbum(build, "new", 1);
        ASSERT_TRUE(build.Publish());
        EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new0.jpg\">");
        EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Trip"});
    }
}

// A build of the same album in another copy that starts just after a
// build renamed its work folder into place, before that build took its
// lock, finds it busy and leaves it alone.
TEST(AlbumStaging, AWorkFolderNotYetLockedIsBusyForAnotherBuild)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Trip") + L"\\";
    album::TStagingState other = album::TStagingState::Ready;
    bool looked = false;
    album::TAlbumStaging::StopMakingAfterStep = [&](int Step) {
        if (Step == 3 && !looked) {
            looked = true;
            album::TAlbumStaging second(album);
            other = second.Create();
        }
        return false;
    };
    const classlib::TOnExit reset([] { album::TAlbumStaging::StopMakingAfterStep = nullptr; });
    album::TAlbumStaging build(album);
    ASSERT_EQ(build.Create(), album::TStagingState::Ready) << classlib::WideToUtf8(build.Failure());
    ASSERT_TRUE(looked);
    EXPECT_EQ(other, album::TStagingState::Busy);
    WriteAlbum(build, "new", 1);
    ASSERT_TRUE(build.Publish());
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Trip"});
}

// A folder the start's repair cannot make as it puts a killed swap's moves
// through (the disk is full; here a file has the folder's name) is named
// with the system's reason, not as a path that was not found; the previous
// album stays whole, and once the way is clear the next start completes the
// swap.
TEST(AlbumStaging, AFolderTheRepairCannotMakeIsNamedWithTheSystemsReason)
{
    testsupport::TempDir out;
    const std::wstring album = out.File(L"Album1") + L"\\";
    // A file of the user's in "Images" keeps the folder from moving out
    // whole: its pictures go one by one into a folder of the helper folder.
    {
        album::TAlbumStaging first(album);
        ASSERT_EQ(first.Create(), album::TStagingState::Ready);
        WriteAlbum(first, "old", 3);
        ASSERT_TRUE(first.Publish());
    }
    WriteBytes(album + L"Images\\mine.jpg", "the user's picture");
    {
        album::TAlbumStaging second(album);
        ASSERT_EQ(second.Create(), album::TStagingState::Ready);
        WriteAlbum(second, "new", 2);
        album::TAlbumStaging::StopAfterStep = [](int Step) { return Step == 0; };
        const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
        EXPECT_THROW(second.Publish(), classlib::EAbort);
    }
    const std::wstring blocker = out.File(L"Album1.velmo-old\\Images");
    WriteBytes(blocker, "in the way of a folder");
    ASSERT_FALSE(::GetFileAttributesW(blocker.c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    std::vector<album::TSwapRepair> repairs = album::RepairInterruptedSwaps(out.Path());
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::NotCompleted);
    const std::wstring reason = classlib::Trim(classlib::SysErrorMessage(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(repairs[0].Reason, reason + L" \"" + blocker + L"\"") << classlib::WideToUtf8(repairs[0].Reason);
    EXPECT_EQ(ReadBytes(album + L"Images\\old0.jpg"), "old picture");
    EXPECT_EQ(ReadBytes(album + L"Images\\mine.jpg"), "the user's picture");
    EXPECT_FALSE(FileExists(album + L"Images\\new0.jpg"));

    testsupport::RemoveTree(out.File(L"Album1.velmo-kept"));
    ::DeleteFileW(blocker.c_str());
    repairs = album::RepairInterruptedSwaps(out.Path());
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].Outcome, album::TSwapRepairOutcome::Completed) << classlib::WideToUtf8(repairs[0].Reason);
    EXPECT_EQ(ReadBytes(album + L"Images\\new0.jpg"), "new picture");
    EXPECT_EQ(ReadBytes(album + L"Images\\mine.jpg"), "the user's picture");
    EXPECT_FALSE(FileExists(album + L"Images\\old0.jpg"));
}

}  // namespace
