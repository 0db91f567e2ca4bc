// The note of the files kept beside an album that no message named yet.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "app/KeptNote.h"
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

}  // namespace
