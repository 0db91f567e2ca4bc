// The real program started after a build was killed while it put its album
// in place (the album folder's stop hook, run in this test program, stands
// for the kill): before the user does anything the album folder holds the
// whole new album with the user's own files, no journal is left, and one
// message says that the album was put right.
//
// The album is made in the album folder the program uses on its defaults
// (the documents folder's "Albums_HTML"); the settings key is removed before
// and after the run.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "app/AlbumFolder.h"
#include "app/AlbumTestFiles.h"
#include "classlib/Exceptions.h"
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
    ::CreateDirectoryW((staging.WorkPath() + L"Images").c_str(), nullptr);
    WriteBytes(staging.WorkPath() + L"index.html", "<img src=\"Images/" + Picture + "\">");
    WriteBytes(staging.WorkPath() + L"Images\\" + std::wstring(Picture.begin(), Picture.end()), Picture);
    album::TAlbumStaging::StopAfterStep = [Stop](int Step) { return Step == Stop; };
    try {
        staging.Publish();
    } catch (const classlib::EAbort&) {
    }
    album::TAlbumStaging::StopAfterStep = nullptr;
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

}  // namespace
