/*
 * Exercises the classlib stream and text-file classes against their expected behaviour: seeking,
 * reading past the end, resizing, short transfers, copying, file open errors, share modes,
 * memory-stream growth and persistence, UTF-16 string storage, borrowed handles, and line-based
 * text I/O including replacing writes. The seek, past-the-end and resize tests run one body over
 * the kKinds table, where each entry builds a fresh memory, string or file stream already holding
 * the ten bytes of kTen. File-based checks create their files inside a testsupport::TempDir.
 * ReadAll and FileBytes rewind and read a whole stream, and most checks compare against their
 * result.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/TextFile.h"
#include "support/TestSupport.h"

using namespace classlib;

namespace {

// Ten distinct bytes, so every offset reads back a different character; the size 10 used
// throughout the tests is this array without its terminator.
const char kTen[] = "0123456789";

// A read-only view over caller memory, as the toolkit builds on the custom
// memory stream.
class TViewStream : public TCustomMemoryStream {
public:
    // Points the stream at n caller bytes; the tests expect Write to return 0, WriteBuffer to
    // raise EWriteError and SetSize to raise EStreamError on such a view, while reads return the
    // wrapped bytes.
    TViewStream(void* p, int64_t n) { SetPointer(p, n); }
};

// Rewinds and reads the whole stream with one ReadBuffer, which raises instead of returning short,
// so a size that disagrees with the readable bytes fails the test; the position is left at the
// end.
std::string ReadAll(TStream& s)
{
    s.SetPosition(0);
    std::string out(static_cast<size_t>(s.GetSize()), '\0');
    s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

// Opens with fmShareDenyNone so reading the file does not deny access to other handles a test may
// still hold on it.
std::string FileBytes(const std::wstring& name)
{
    TFileStream f(name, fmOpenRead | fmShareDenyNone);
    return ReadAll(f);
}

struct StreamKind {
    const char* name;
    // Builds a stream already holding kTen; the file kind creates seek.bin in the given directory,
    // so callers give each stream its own TempDir.
    std::function<std::unique_ptr<TStream>(const testsupport::TempDir&)> make;  // holds kTen
};

// Each kind returns a unique_ptr<TStream>, so the tests use only the base interface and a
// difference between kinds shows up as a failure traced with its name.
const StreamKind kKinds[] = {
    {"memory",
     [](const testsupport::TempDir&) {
         auto s = std::make_unique<TMemoryStream>();
         s->WriteBuffer(kTen, 10);
         return std::unique_ptr<TStream>(std::move(s));
     }},
    {"string", [](const testsupport::TempDir&) { return std::unique_ptr<TStream>(new TStringStream(std::string(kTen))); }},
    {"file",
     [](const testsupport::TempDir& dir) {
         // fmCreate holds the file exclusively, as the share-mode test shows, until the returned
         // pointer is destroyed.
         auto s = std::make_unique<TFileStream>(dir.File(L"seek.bin"), fmCreate);
         s->WriteBuffer(kTen, 10);
         return std::unique_ptr<TStream>(std::move(s));
     }},
};

// Each case sets a start position, seeks, and checks the result against a size of 10: {0, 5,
// soEnd} lands at 15, so seeking beyond the end is allowed, while a target below zero, such as 3 +
// (-4) = -1 with soCurrent, must raise EStreamError and keep the old position.
TEST(Streams, SeekOriginsPastEndAndNegativeTargets)
{
    struct Case {
        int64_t start;
        int64_t offset;
        TSeekOrigin origin;
        int64_t expected;  // -1: rejected, position unchanged
    };
    const Case cases[] = {
        {7, 3, soBeginning, 3},  {3, 2, soCurrent, 5},   {3, -3, soCurrent, 0}, {0, 0, soEnd, 10},
        {0, -4, soEnd, 6},       {0, 5, soEnd, 15},      {2, 20, soBeginning, 20}, {3, -4, soCurrent, -1},
        {3, -1, soBeginning, -1}, {3, -11, soEnd, -1},
    };
    for (const auto& kind : kKinds) {
        for (const auto& c : cases) {
            // The trace names kind, start, offset and the numeric origin so a failure can be told
            // apart among the 3 × 10 = 30 runs.
            SCOPED_TRACE(std::string(kind.name) + " start " + std::to_string(c.start) + " offset " +
                         std::to_string(c.offset) + " origin " + std::to_string(c.origin));
            // A new directory per case gives the file kind a fresh seek.bin.
            testsupport::TempDir dir;
            auto s = kind.make(dir);
            // For soBeginning cases such as start 7, this checks that the origin ignores the
            // current position.
            s->SetPosition(c.start);
            if (c.expected < 0) {
                EXPECT_THROW(s->Seek(c.offset, c.origin), EStreamError);
                EXPECT_EQ(s->GetPosition(), c.start);
            } else {
                EXPECT_EQ(s->Seek(c.offset, c.origin), c.expected);
                EXPECT_EQ(s->GetPosition(), c.expected);
            }
            // No seek, not even to 15 or 20, may change the size.
            EXPECT_EQ(s->GetSize(), 10);
        }
    }
}

TEST(Streams, PastTheEndReadsNothingAndWriteExtendsWithZeros)
{
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        testsupport::TempDir dir;
        auto s = kind.make(dir);
        // Position 14 of a 10-byte stream; the size stays 10 until something is written.
        s->Seek(4, soEnd);
        char b = 'x';
        EXPECT_EQ(s->Read(&b, 1), 0);
        EXPECT_EQ(s->GetSize(), 10);
        // Writing at 14 fills bytes 10 to 13 with zeros, giving 15 bytes and position 15.
        s->WriteBuffer("Z", 1);
        EXPECT_EQ(s->GetPosition(), 15);
        EXPECT_EQ(ReadAll(*s), std::string(kTen) + std::string(4, '\0') + "Z");
        // Reading across the end returns the bytes that are there.
        char buf[8];
        s->Seek(-3, soEnd);
        // Read asks for 8 but gets the 3 bytes from 12 to 14, and unlike ReadBuffer it does not
        // raise on the shortfall.
        EXPECT_EQ(s->Read(buf, sizeof buf), 3);
        EXPECT_EQ(std::string(buf, 3), std::string("\0\0Z", 3));
    }
}

// Shrinking to 4 while at position 8 pulls the position back to the new end; growing to 6 keeps
// position 2 and pads bytes 4 and 5 with zeros.
TEST(Streams, SetSizeCutsOrExtendsAndClampsThePosition)
{
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        testsupport::TempDir dir;
        auto s = kind.make(dir);
        s->SetPosition(8);
        s->SetSize(4);
        EXPECT_EQ(s->GetSize(), 4);
        EXPECT_EQ(s->GetPosition(), 4);
        s->SetPosition(2);
        s->SetSize(6);
        EXPECT_EQ(s->GetPosition(), 2);
        EXPECT_EQ(ReadAll(*s), std::string("0123\0\0", 6));
    }
}

TEST(Streams, ReadBufferAndWriteBufferRaiseOnShortTransfers)
{
    testsupport::TempDir dir;
    TMemoryStream m;
    m.WriteBuffer(kTen, 10);
    m.SetPosition(6);
    char buf[10];
    try {
        // Only 4 of the 5 requested bytes remain from position 6, so ReadBuffer raises with its
        // fixed message.
        m.ReadBuffer(buf, 5);
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), L"Stream read error");
    }
    m.SetPosition(6);
    m.ReadBuffer(buf, 4);  // exactly the rest
    EXPECT_EQ(std::string(buf, 4), "6789");

    char foreign[4] = {'a', 'b', 'c', 'd'};
    TViewStream view(foreign, 4);
    // Write reports 0 bytes written instead of raising; WriteBuffer turns the same short write
    // into EWriteError.
    EXPECT_EQ(view.Write("x", 1), 0);
    try {
        view.WriteBuffer("x", 1);
        FAIL() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), L"Stream write error");
    }
    // The failed writes left the wrapped bytes and the position 0 untouched.
    view.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // A view cannot be resized either.
    EXPECT_THROW(view.SetSize(2), EStreamError);

    // Streams opened one way only: the failing direction raises.
    {
        // The block closes this exclusive fmCreate stream before the file is reopened below.
        TFileStream f(dir.File(L"rw.bin"), fmCreate);
        f.WriteBuffer(kTen, 10);
    }
    TFileStream readOnly(dir.File(L"rw.bin"), fmOpenRead | fmShareDenyNone);
    EXPECT_THROW(readOnly.WriteBuffer("x", 1), EWriteError);
    // Both streams can be open together because each allows the other's access with
    // fmShareDenyNone.
    TFileStream writeOnly(dir.File(L"rw.bin"), fmOpenWrite | fmShareDenyNone);
    EXPECT_THROW(writeOnly.ReadBuffer(buf, 1), EReadError);
}

// Count 3 copies from position 2 and leaves src at 5, so the last request for 6 bytes exceeds the
// 5 that remain and raises EReadError.
TEST(Streams, CopyFromCountsAndWholeSource)
{
    TStringStream src{std::string(kTen)};
    TMemoryStream dst;
    src.SetPosition(7);
    EXPECT_EQ(dst.CopyFrom(&src, 0), 10);  // 0: the whole source from its start
    src.SetPosition(2);
    EXPECT_EQ(dst.CopyFrom(&src, 3), 3);
    // A negative count copies nothing and returns 0 rather than raising.
    EXPECT_EQ(dst.CopyFrom(&src, -1), 0);
    EXPECT_EQ(ReadAll(dst), std::string(kTen) + "234");
    EXPECT_THROW(dst.CopyFrom(&src, 6), EReadError);  // only 5 left
}

// Each case expects EFCreateError when create is set and EFOpenError otherwise, with the message
// Cannot create or open file, the expanded name in quotes, then the system text, and with the same
// expanded name and Windows code available as fields.
TEST(Streams, FileStreamErrorsCarryTheNameAndSystemMessage)
{
    testsupport::TempDir dir;
    struct Case {
        std::wstring name;
        unsigned mode;
        bool create;
        DWORD error;
    };
    const Case cases[] = {
        {dir.File(L"missing.bin"), fmOpenRead, false, ERROR_FILE_NOT_FOUND},
        {dir.File(L"no-such-folder\\new.bin"), fmCreate, true, ERROR_PATH_NOT_FOUND},
        {dir.File(L"no-such-folder\\old.bin"), fmOpenReadWrite, false, ERROR_PATH_NOT_FOUND},
        // A relative name is reported expanded.
        {L"velmo-no-such-folder\\rel.bin", fmCreate, true, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        // An empty system message would let the comparisons pass without checking the system text
        // at all.
        ASSERT_FALSE(SysErrorMessage(c.error).empty());
        std::wstring expected = std::wstring(c.create ? L"Cannot create file \"" : L"Cannot open file \"") +
                                ExpandFileName(c.name) + L"\". " + SysErrorMessage(c.error);
        try {
            // ADD_FAILURE rather than FAIL lets the remaining cases run when no exception is
            // thrown.
            TFileStream f(c.name, c.mode);
            ADD_FAILURE() << "no exception";
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(c.create);
            EXPECT_EQ(e.Message(), expected);
            EXPECT_EQ(e.FileName(), ExpandFileName(c.name));
            EXPECT_EQ(e.SystemCode(), c.error);
        } catch (const EFOpenError& e) {
            EXPECT_FALSE(c.create);
            EXPECT_EQ(e.Message(), expected);
            EXPECT_EQ(e.FileName(), ExpandFileName(c.name));
            EXPECT_EQ(e.SystemCode(), c.error);
        }
    }
    // An invalid access mode fails without touching the file.
    {
        TFileStream f(dir.File(L"there.bin"), fmCreate);
    }
    try {
        // Access mode 3 is rejected with ERROR_INVALID_PARAMETER, and the file created just before
        // must still exist afterwards.
        TFileStream f(dir.File(L"there.bin"), 3);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), L"Cannot open file \"" + dir.File(L"there.bin") + L"\". " +
                                   SysErrorMessage(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(FileExists(dir.File(L"there.bin")));
}

// The first stream stays open for the whole iteration while the second open is tried as a
// temporary; the last case shows fmCreate is exclusive even when combined with fmShareDenyNone.
TEST(Streams, ShareModesDecideWhetherASecondOpenSucceeds)
{
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"shared.bin");
    {
        TFileStream f(name, fmCreate);
        f.WriteBuffer(kTen, 10);
    }
    struct Case {
        unsigned first;
        unsigned second;
        bool allowed;
    };
    const Case cases[] = {
        {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyNone, true},
        {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
        {fmCreate | fmShareDenyNone, fmOpenRead | fmShareDenyNone, false},  // fmCreate is exclusive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        // Destroyed at the end of each iteration, so the next case starts with no handle on the
        // file.
        TFileStream first(name, c.first);
        if (c.allowed)
            EXPECT_NO_THROW(TFileStream(name, c.second));
        else
            EXPECT_THROW(TFileStream(name, c.second), EFOpenError);
    }
}

// Writing 200000 bytes in 1000-byte pieces checks growth; appending 100000 bytes taken from the
// stream's own memory checks the copy survives enlarging the block; SetSize then trims back to
// 200000 before saving and loading.
TEST(Streams, MemoryStreamGrowsLoadsAndSaves)
{
    testsupport::TempDir dir;
    std::string data(200000, '\0');
    // Each byte is derived from its index, so a block written to the wrong place changes the
    // memcmp result.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

    TMemoryStream m;
    for (size_t at = 0; at < data.size(); at += 1000) m.WriteBuffer(data.data() + at, 1000);
    ASSERT_EQ(m.GetSize(), 200000);
    EXPECT_EQ(std::memcmp(m.GetMemory(), data.data(), data.size()), 0);

    // Writing part of its own block while growing it.
    m.SetPosition(m.GetSize());
    m.WriteBuffer(m.GetMemory(), 100000);
    EXPECT_EQ(m.GetSize(), 300000);
    // Bytes 200000 to 299999 must equal the first 100000 bytes of the original data.
    EXPECT_EQ(std::memcmp(static_cast<char*>(m.GetMemory()) + 200000, data.data(), 100000), 0);
    m.SetSize(200000);

    m.SaveToFile(dir.File(L"mem.bin"));
    EXPECT_EQ(FileBytes(dir.File(L"mem.bin")), data);

    TMemoryStream loaded;
    loaded.WriteBuffer("old content", 11);
    // LoadFromFile replaces the 11 old bytes completely and rewinds to 0.
    loaded.LoadFromFile(dir.File(L"mem.bin"));
    EXPECT_EQ(loaded.GetPosition(), 0);
    EXPECT_EQ(ReadAll(loaded), data);

    TStringStream copy;
    loaded.SaveToStream(&copy);
    EXPECT_EQ(copy.GetBytes(), data);

    loaded.Clear();
    EXPECT_EQ(loaded.GetSize(), 0);
    EXPECT_EQ(loaded.GetPosition(), 0);
    EXPECT_EQ(loaded.GetMemory(), nullptr);
    // A failed load raises EFOpenError, as TFileStream does for a missing file.
    EXPECT_THROW(loaded.LoadFromFile(dir.File(L"absent.bin")), EFOpenError);
}

// A TStringStream built from wide text stores two bytes per character, low byte first as the first
// four bytes show, and GetDataString decodes only whole two-byte units.
TEST(Streams, StringStreamHoldsTextAsUtf16Bytes)
{
    const std::wstring text = L"Gr\u00fc\u00dfe \u4e16\u754c";
    TStringStream s(text);
    EXPECT_EQ(s.GetSize(), static_cast<int64_t>(text.size() * 2));
    EXPECT_EQ(s.GetBytes().substr(0, 4), std::string("G\0r\0", 4));
    EXPECT_EQ(s.GetDataString(), text);
    s.Seek(0, soEnd);
    s.WriteBuffer("!", 1);  // an odd byte is not part of the text
    EXPECT_EQ(s.GetDataString(), text);
    // The zero byte completes a pair with the earlier '!', adding exactly one character.
    s.WriteBuffer("\0", 1);
    EXPECT_EQ(s.GetDataString(), text + L"!");
}

// THandleStream works on a handle it is given and leaves it open when destroyed; the position of
// 10 it left is visible through the raw handle.
TEST(Streams, HandleStreamBorrowsItsHandle)
{
    testsupport::TempDir dir;
    HANDLE h = ::CreateFileW(dir.File(L"h.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    {
        THandleStream s(h);
        s.WriteBuffer(kTen, 10);
        EXPECT_EQ(s.GetSize(), 10);
    }
    // Still open after the stream is gone.
    LARGE_INTEGER zero{}, pos;
    // Moving by zero from FILE_CURRENT only reports the current position.
    EXPECT_TRUE(::SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, 10);
    ::CloseHandle(h);
}

// ---------------------------------------------------------------------------
// Text files

TEST(TextFile, WritesCrLfLinesAndReadsThemBackInEachEncoding)
{
    // Each encoding writes a line, an empty line and a last line, each ended by CRLF; Append then
    // adds tail with no line break, and ReadLn must return all four lines, the last ending at end
    // of file.
    testsupport::TempDir dir;
    struct Case {
        TTextFileEncoding encoding;
        std::wstring line;
        std::string bytes;  // the line as stored
    };
    const Case cases[] = {
        {teUtf8, L"K\u00f6ln \u4e16|\u20ac", "K\xC3\xB6ln \xE4\xB8\x96|\xE2\x82\xAC"},
        {teAnsi, L"plain text", "plain text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The same name is reused for each encoding; Rewrite replaces what the previous case left.
        const std::wstring name = dir.File(L"round.txt");
        TTextFile out;
        out.Rewrite(name, c.encoding);
        out.Write(c.line);
        out.WriteLn();
        out.WriteLn(L"");
        out.WriteLn(L"last");
        out.Close();
        // WriteLn with no argument only ends the current line, so c.line is followed by exactly
        // one CRLF.
        EXPECT_EQ(FileBytes(name), c.bytes + "\r\n\r\nlast\r\n");

        // Append keeps the existing bytes and writes after them.
        out.Append(name, c.encoding);
        out.Write(L"tail");
        out.Close();

        TTextFile in;
        in.Reset(name, c.encoding);
        std::vector<std::wstring> lines;
        while (!in.Eof()) lines.push_back(in.ReadLn());
        EXPECT_EQ(lines, (std::vector<std::wstring>{c.line, L"", L"last", L"tail"}));
        // ReadLn at end of file returns an empty string instead of raising.
        EXPECT_EQ(in.ReadLn(), L"");
        in.Close();
    }
}

// The input mixes LF and CRLF endings, a lone CR inside a line, an empty line, a 70000-character
// line and a last line with no terminator; the lone CR stays as text and the three leading bytes
// must not appear in the first line.
TEST(TextFile, ReadSplitsAtLfAndAcrossBufferBoundaries)
{
    testsupport::TempDir dir;
    const std::string longLine(70000, 'a');
    {
        TFileStream f(dir.File(L"in.txt"), fmCreate);
        std::string bytes = "\xEF\xBB\xBFone\ntwo\r\n\r\nthr\ree\r\n" + longLine + "\r\n\xC3\xA9nd";
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    TTextFile in;
    in.Reset(dir.File(L"in.txt"), teUtf8);
    std::vector<std::wstring> lines;
    while (!in.Eof()) lines.push_back(in.ReadLn());
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"one", L"two", L"", L"thr\ree",
                                                std::wstring(longLine.begin(), longLine.end()), L"\u00e9nd"}));
}

// Open and create failures raise EInOutError with the same message format as TFileStream errors,
// plus the file name and code.
TEST(TextFile, FailuresRaiseInOutErrorWithTheSystemMessage)
{
    testsupport::TempDir dir;
    TTextFile f;
    try {
        f.Reset(dir.File(L"missing.txt"));
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(),
                  L"Cannot open file \"" + dir.File(L"missing.txt") + L"\". " + SysErrorMessage(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(e.FileName(), dir.File(L"missing.txt"));
        EXPECT_EQ(e.SystemCode(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    }
    try {
        f.Rewrite(dir.File(L"nowhere\\x.txt"));
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), L"Cannot create file \"" + dir.File(L"nowhere\\x.txt") + L"\". " +
                                   SysErrorMessage(ERROR_PATH_NOT_FOUND));
    }
    EXPECT_FALSE(f.IsOpen());
    // Writing with no open file raises instead of being ignored.
    EXPECT_THROW(f.WriteLn(L"x"), EInOutError);

    f.Rewrite(dir.File(L"w.txt"));
    // Rewrite opens for output only, so ReadLn raises.
    EXPECT_THROW(f.ReadLn(), EInOutError);
    // Another writer holds the file exclusively: opening fails cleanly.
    TFileStream lock(dir.File(L"locked.txt"), fmCreate);
    // Append fails while the fmCreate stream holds the file, and f ends closed even though w.txt
    // was open in it before.
    EXPECT_THROW(f.Append(dir.File(L"locked.txt")), EInOutError);
    EXPECT_FALSE(f.IsOpen());
}

// A replacing write changes nothing until Close: a file dropped unclosed,
// or whose place is held by another program, leaves the old bytes and no
// temporary file; Close puts the whole new text in place.
TEST(TextFile, ReplacingWriteTakesEffectOnlyWhenClosed)
{
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"list.txt");
    {
        TFileStream old(name, fmCreate);
        old.WriteBuffer("old\r\n", 5);
    }
    // Lists the directory entries except dot names, so a temporary file left by a replacing write
    // would show up beside list.txt.
    const auto names = [&] {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((dir.Path() + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return found;
        do {
            if (fd.cFileName[0] != L'.') found.push_back(fd.cFileName);
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
        return found;
    };
    {
        TTextFile dropped;
        dropped.RewriteReplacing(name);
        dropped.WriteLn(L"new");
        // Even after Flush the target still holds the old bytes.
        dropped.Flush();
        EXPECT_EQ(FileBytes(name), "old\r\n");
    }
    EXPECT_EQ(FileBytes(name), "old\r\n");
    EXPECT_EQ(names(), std::vector<std::wstring>{L"list.txt"});

    TTextFile f;
    f.RewriteReplacing(name);
    f.WriteLn(L"new");
    {
        // Another program reads the file without letting it be replaced.
        HANDLE held = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        // With the file held open sharing only reads, Close cannot put the new text in place and
        // raises, yet f is closed afterwards.
        EXPECT_THROW(f.Close(), EInOutError);
        ::CloseHandle(held);
    }
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(FileBytes(name), "old\r\n");
    EXPECT_EQ(names(), std::vector<std::wstring>{L"list.txt"});

    // With nothing holding the file, the same sequence replaces the content and leaves no
    // temporary file.
    f.RewriteReplacing(name);
    f.WriteLn(L"new");
    f.Close();
    EXPECT_EQ(FileBytes(name), "new\r\n");
    EXPECT_EQ(names(), std::vector<std::wstring>{L"list.txt"});
}

}  // namespace
