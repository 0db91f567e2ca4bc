// The note of the files kept beside an album that no message named yet.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AlbumTestFiles.h"
#include "app/AlbumFolderFiles.h"
#include "app/KeptNote.h"
#include "classlib/ScopeGuard.h"
#include "classlib/TextConv.h"
#include "support/TestSupport.h"

namespace {

using albumtest::FileExists;
using albumtest::ReadBytes;
using albumtest::WriteBytes;

// Only lines the program could have written are read: a note changed by
// hand or by another program names nothing outside its kept folder, no
// path with control characters, no line cut by a kill; a file of the note's
// name without its head is another program's, and a kept folder without a
// note (an earlier version's) is left as it is.
TEST(KeptNote, ReadsOnlyWholeLinesInsideItsFolder)
{
    testsupport::TempDir out;
    const std::wstring kept = out.File(L"Album1.velmo-kept") + L"\\";
    ::CreateDirectoryW(kept.c_str(), nullptr);
    for (const wchar_t* name : {L"a.txt", L"cut.txt"}) WriteBytes(kept + name, "kept");
    WriteBytes(out.File(L"outside.txt"), "the user's");
    const std::string longLine(album::staging::kMostNoteLine + 1, 'x');
    WriteBytes(kept + L"velmo-untold.txt", "VELMO-KEPT-UNTOLD 1\r\na.txt\r\n..\\outside.txt\r\nC:\\outside.txt\r\n"
                                           "b\x01.txt\r\nmissing.txt\r\n" +
                                               longLine + "\r\nvelmo-untold.txt\r\na.txt\r\ncut.txt");
    const std::wstring foreign = out.File(L"Album1.velmo-kept-2") + L"\\";
    ::CreateDirectoryW(foreign.c_str(), nullptr);
    WriteBytes(foreign + L"velmo-untold.txt", "a.txt\r\n");
    WriteBytes(foreign + L"a.txt", "kept");
    const std::wstring older = out.File(L"Album1.velmo-kept-3") + L"\\";
    ::CreateDirectoryW(older.c_str(), nullptr);
    WriteBytes(older + L"old.txt", "kept by an earlier version");
    const std::wstring other = out.File(L"Album10.velmo-kept") + L"\\";
    ::CreateDirectoryW(other.c_str(), nullptr);
    WriteBytes(other + L"velmo-untold.txt", "VELMO-KEPT-UNTOLD 1\r\nz.txt\r\n");
    WriteBytes(other + L"z.txt", "another album's");

    EXPECT_EQ(album::staging::UntoldKept(out.File(L"Album1")), std::vector<std::wstring>{kept + L"a.txt"});

    // Told: the note goes; what is not the program's note stays.
    album::staging::ClearTold({kept + L"a.txt", foreign + L"a.txt", older + L"old.txt"});
    EXPECT_FALSE(FileExists(kept + L"velmo-untold.txt"));
    EXPECT_EQ(ReadBytes(foreign + L"velmo-untold.txt"), "a.txt\r\n");
    EXPECT_EQ(albumtest::NamesIn(older), std::vector<std::wstring>{L"old.txt"});
    EXPECT_TRUE(album::staging::UntoldKept(out.File(L"Album1")).empty());
    EXPECT_EQ(album::staging::UntoldKept(out.File(L"Album10")), std::vector<std::wstring>{other + L"z.txt"});
}

// Lines are written one by one as files are kept and cleared as messages
// name them; a note is never written into another program's file of its
// name, and never names itself.
TEST(KeptNote, WritesAndClearsLineByLine)
{
    testsupport::TempDir out;
    const std::wstring kept = out.File(L"Album1.velmo-kept") + L"\\";
    namespace st = album::staging;
    ASSERT_TRUE(st::NoteKept(kept, L"a.txt"));
    ASSERT_TRUE(st::NoteKept(kept, L"Images\\b.jpg"));
    EXPECT_FALSE(st::NoteKept(kept, L"velmo-untold.txt"));
    EXPECT_FALSE(st::NoteKept(kept, L"..\\c.txt"));
    WriteBytes(kept + L"a.txt", "kept");
    ::CreateDirectoryW((kept + L"Images").c_str(), nullptr);
    WriteBytes(kept + L"Images\\b.jpg", "kept");
    EXPECT_EQ(st::UntoldKept(out.File(L"Album1")), (std::vector<std::wstring>{kept + L"a.txt", kept + L"Images\\b.jpg"}));
    st::ClearTold({kept + L"Images\\b.jpg"});
    EXPECT_EQ(st::UntoldKept(out.File(L"Album1")), std::vector<std::wstring>{kept + L"a.txt"});
    st::ClearTold({kept + L"a.txt"});
    EXPECT_EQ(albumtest::NamesIn(kept), (std::vector<std::wstring>{L"Images", L"a.txt"}));

    const std::wstring foreign = out.File(L"Album2.velmo-kept") + L"\\";
    ::CreateDirectoryW(foreign.c_str(), nullptr);
    WriteBytes(foreign + L"velmo-untold.txt", "another program's");
    EXPECT_FALSE(st::NoteKept(foreign, L"a.txt"));
    EXPECT_EQ(ReadBytes(foreign + L"velmo-untold.txt"), "another program's");
}

// A path read from the program's own files stays inside its folder in every
// form the platform accepts: either separator, "..", names the platform
// trims to "..", drives, streams, "\\?\" and UNC forms, devices.
TEST(KeptNote, APathItReadsStaysInsideItsFolder)
{
    for (const wchar_t* inside : {L"a.txt", L"Images\\b.jpg", L".hidden", L"a b\\c d.txt", L"x..y"})
        EXPECT_TRUE(album::staging::IsInsidePath(inside)) << classlib::WideToUtf8(inside);
    for (const wchar_t* outside :
         {L"..", L"../victim.txt", L"Images/../../victim.txt", L"Images\\..\\..\\victim.txt", L"a/..", L"...\\x",
          L".. \\x", L"a\\. \\b", L"./a", L"/victim.txt", L"\\victim.txt", L"\\\\server\\share\\x",
          L"\\\\?\\C:\\x", L"C:victim.txt", L"a.txt:stream", L"a//b", L"a\\\\b", L"a\\", L"a.", L"a ",
          L"NUL", L"Images\\con.txt", L"com1", L"a*b", L"a?b", L"a\tb"})
        EXPECT_FALSE(album::staging::IsInsidePath(outside)) << classlib::WideToUtf8(outside);
}

// A kept file below a folder of its own whose name looks like a kept
// folder's is told once: its line goes from the note of the kept folder
// that names it.
TEST(KeptNote, AFileBelowAFolderNamedLikeAKeptFolderIsToldOnce)
{
    testsupport::TempDir out;
    namespace st = album::staging;
    const std::wstring kept = out.File(L"Album1.velmo-kept") + L"\\";
    ASSERT_TRUE(st::NoteKept(kept, L"Sub.velmo-kept\\x.txt"));
    ::CreateDirectoryW((kept + L"Sub.velmo-kept").c_str(), nullptr);
    WriteBytes(kept + L"Sub.velmo-kept\\x.txt", "kept");
    ASSERT_EQ(st::UntoldKept(out.File(L"Album1")), std::vector<std::wstring>{kept + L"Sub.velmo-kept\\x.txt"});
    st::ClearTold(st::UntoldKept(out.File(L"Album1")));
    EXPECT_TRUE(st::UntoldKept(out.File(L"Album1")).empty()) << "named again";
}

// The program writes no helper file into a kept folder: a kept file of the
// user's of any name stays as it was, whatever the note goes through.
TEST(KeptNote, NoKeptFileIsWrittenOver)
{
    testsupport::TempDir out;
    namespace st = album::staging;
    const std::wstring kept = out.File(L"Album1.velmo-kept") + L"\\";
    for (const wchar_t* name : {L"a.txt", L"velmo-untold.txt.next", L"velmo-untold.txt.tmp"}) {
        ASSERT_TRUE(st::NoteKept(kept, name));
        WriteBytes(kept + name, "the user's");
    }
    st::ClearTold({kept + L"a.txt"});
    for (const wchar_t* name : {L"a.txt", L"velmo-untold.txt.next", L"velmo-untold.txt.tmp"})
        EXPECT_EQ(ReadBytes(kept + name), "the user's") << classlib::WideToUtf8(name);
    EXPECT_EQ(st::UntoldKept(out.File(L"Album1")),
              (std::vector<std::wstring>{kept + L"velmo-untold.txt.next", kept + L"velmo-untold.txt.tmp"}));
}

// Another copy of the program (on the same network folder) adds a line
// while this one clears told lines: it waits for the note, and its line
// survives the clearing.
TEST(KeptNote, ALineAnotherCopyAddsSurvivesAClearing)
{
    testsupport::TempDir out;
    namespace st = album::staging;
    const std::wstring kept = out.File(L"Album1.velmo-kept") + L"\\";
    ::CreateDirectoryW(kept.c_str(), nullptr);
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) WriteBytes(kept + name, "kept");
    ASSERT_TRUE(st::NoteKept(kept, L"a.txt"));
    ASSERT_TRUE(st::NoteKept(kept, L"b.txt"));
    // The other copy: appends its line as the program does, without this
    // process's own lock, trying again while the note is held.
    std::thread other;
    std::atomic<bool> tried{false}, added{false};
    st::KeptNoteHeldForTests = [&](const std::wstring& Note) {
        other = std::thread([&, Note] {
            for (int i = 0; i < 2000 && !added; ++i) {
                added = st::WriteThrough(Note, "c.txt\r\n", true);
                tried = true;
                if (!added) ::Sleep(5);
            }
        });
        while (!tried) ::Sleep(1);
    };
    const classlib::TOnExit reset([] { st::KeptNoteHeldForTests = nullptr; });
    st::ClearTold({kept + L"a.txt"});
    other.join();
    ASSERT_TRUE(added);
    EXPECT_EQ(st::UntoldKept(out.File(L"Album1")), (std::vector<std::wstring>{kept + L"b.txt", kept + L"c.txt"}));
}

}  // namespace
