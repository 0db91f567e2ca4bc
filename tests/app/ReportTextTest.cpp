// The cutting of a message of several lists of files: each list names its
// different lines in their order, each line cut in its middle, and counts
// what it does not show; the lists share the rows of the message in turns,
// so that a message of any number of files keeps within its rows.
#include "app/untReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "classlib/TextConv.h"

using album::ReportFileLine;
using album::ReportRows;
using album::ReportText;
using album::TReportLimits;
using album::TReportPart;

namespace {

const std::wstring kMore = L"... and %n1 more";

// Stem1 .. StemCount.
std::vector<std::wstring> Numbered(const std::wstring& Stem, int Count)
{
    std::vector<std::wstring> lines;
    for (int i = 1; i <= Count; ++i) lines.push_back(Stem + std::to_wstring(i));
    return lines;
}

TReportLimits Limits(std::size_t PartLines, std::size_t Rows, std::size_t LineChars = album::kReportLineChars)
{
    TReportLimits limits;
    limits.PartLines = PartLines;
    limits.Rows = Rows;
    limits.LineChars = LineChars;
    return limits;
}

TEST(ReportText, ListsShareTheRowsAndCountTheRest)
{
    // A line of words of three rows, and a long path cut to 40 characters.
    std::wstring threeRows;
    while (threeRows.size() <= 2 * album::kReportRowChars) threeRows += L"word ";
    threeRows.resize(2 * album::kReportRowChars + 1);
    const std::wstring path = L"C:\\" + std::wstring(200, L'x') + L"\\photo.jpg: damaged";
    struct Case {
        const char* name;
        std::wstring lead;
        std::vector<TReportPart> parts;
        TReportLimits limits;
        std::wstring expected;
    };
    const Case cases[] = {
        {"a short list whole", L"Done.", {{L"Skipped:", {L"a", L"b"}}}, {}, L"Done.\r\n\r\nSkipped:\r\na\r\nb"},
        {"a line given again is shown once", L"", {{L"Skipped:", {L"a", L"b", L"a"}}}, {}, L"Skipped:\r\na\r\nb"},
        {"a list without lines is left out", L"Done.", {{L"None:", {}}, {L"Some:", {L"a"}}}, {},
         L"Done.\r\n\r\nSome:\r\na"},
        {"a list's own limit", L"", {{L"L:", Numbered(L"f", 6)}}, Limits(4, 30),
         L"L:\r\nf1\r\nf2\r\nf3\r\nf4\r\n... and 2 more"},
        {"a long line keeps both ends", L"", {{L"L:", {path}}}, Limits(15, 30, 40),
         L"L:\r\nC:\\" + std::wstring(15, L'x') + L"...\\photo.jpg: damaged"},
        {"a run without a break keeps both ends", L"", {{L"L:", {L"C:\\Pictures\\" + std::wstring(50, L'y') + L".jpg: unread"}}},
         {}, L"L:\r\nC:\\Pictures\\" + std::wstring(18, L'y') + L"..." + std::wstring(14, L'y') + L".jpg: unread"},
        // 7 rows go to the lead, the blank lines, intros and counts: the
        // other 5 to the lines, in turns.
        {"lists take lines in turns", L"Done.", {{L"A:", Numbered(L"a", 20)}, {L"B:", Numbered(L"b", 20)}},
         Limits(15, 12), L"Done.\r\n\r\nA:\r\na1\r\na2\r\na3\r\n... and 17 more\r\n\r\nB:\r\nb1\r\nb2\r\n... and 18 more"},
        {"a short list stays whole beside a long one", L"", {{L"A:", {L"a1"}}, {L"B:", Numbered(L"b", 40)}},
         Limits(15, 12), L"A:\r\na1\r\n\r\nB:\r\nb1\r\nb2\r\nb3\r\nb4\r\nb5\r\nb6\r\n... and 34 more"},
        {"a line of several rows counts them all", L"", {{L"A:", {threeRows, threeRows + L"2", threeRows + L"3"}}},
         Limits(15, 6), L"A:\r\n" + threeRows + L"\r\n... and 2 more"},
        {"no room for any line", L"Done.", {{L"A:", {L"a1", L"a2"}}}, Limits(15, 2),
         L"Done.\r\n\r\nA:\r\n... and 2 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReportText(c.lead, c.parts, kMore, c.limits), c.expected);
    }
}

// A file and what became of it share a line: within the bound both stay
// whole; beyond it the path is cut in its middle, to what the reason leaves
// of the line but never below kReportPathChars, and the reason stays whole
// (a long one makes a longer line).
TEST(ReportText, AFileAndItsReasonShareTheirLine)
{
    const std::wstring shortPath = L"C:\\Photos\\a.jpg", longPath = L"C:\\" + std::wstring(150, L'p') + L"\\a.jpg";
    const std::wstring shortReason = L"the file is empty", longReason = L"its profile " + std::wstring(150, L'r') + L" end";
    // Cut at the end of its folders, its name kept.
    const std::wstring cutPath = L"C:\\" + std::wstring(28, L'p') + L"...\\a.jpg";
    struct Case {
        const char* name;
        std::wstring path, reason, expected;
    };
    const Case cases[] = {
        {"both short", shortPath, shortReason, shortPath + L": " + shortReason},
        {"no reason", longPath, L"", album::ShortLine(longPath, album::kReportLineChars)},
        {"a long reason", shortPath, longReason, shortPath + L": " + longReason},
        {"a long path", longPath, shortReason,
         album::ReportLine(L"C:\\" + std::wstring(89, L'p') + L"...\\a.jpg", 1000) + L": " + shortReason},
        {"both long", longPath, longReason, cutPath + L": " + longReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReportFileLine(c.path, c.reason), c.expected);
    }
    EXPECT_EQ(cutPath.size(), album::kReportPathChars);
    EXPECT_EQ(cutPath.substr(cutPath.size() - 6), L"\\a.jpg");
}

// A translated reason longer than a line: the closing message shows it
// whole after the file's shortened path (never cut in its middle, as
// "...mientras s...o cuando..." was), and the message keeps within its rows;
// a list of such lines counts those it has no room for.
TEST(ReportText, ALongTranslatedReasonIsShownWhole)
{
    const std::wstring path =
        L"C:\\Users\\fotógrafa\\Imágenes\\Archivo de paisajes 2019-2024\\Panorámicas\\PANO_05_25600x2880.jpg";
    const std::wstring reason =
        L"el archivo cambió mientras se leía (otro programa lo estaba escribiendo); vuelva a pulsar Iniciar cuando "
        L"ese programa termine";
    const std::wstring line = album::ReportFileLine(path, reason);
    EXPECT_EQ(line.substr(line.size() - reason.size() - 2), L": " + reason);
    EXPECT_NE(line.find(L"PANO_05_25600x2880.jpg: "), std::wstring::npos) << classlib::WideToUtf8(line);
    const std::wstring lead = L"¡El álbum HTML se ha creado correctamente!";
    for (const std::size_t rows : {std::size_t{15}, album::kReportRows}) {
        SCOPED_TRACE(rows);
        std::vector<std::wstring> lines;
        for (int i = 1; i <= 12; ++i) lines.push_back(album::ReportFileLine(path + std::to_wstring(i), reason));
        const std::wstring text =
            ReportText(lead, {{L"Estas imágenes no se pudieron leer:", lines, true}}, kMore, Limits(15, rows));
        EXPECT_LE(ReportRows(text), rows) << classlib::WideToUtf8(text);
        EXPECT_NE(text.find(L"PANO_05_25600x2880.jpg1: " + reason + L"\r\n"), std::wstring::npos)
            << classlib::WideToUtf8(text);
        EXPECT_NE(text.find(L"... and "), std::wstring::npos) << "the lines not shown are not counted";
        // Every reason shown is whole.
        std::size_t shown = 0;
        for (std::size_t at = text.find(L": el archivo"); at != std::wstring::npos;
             at = text.find(L": el archivo", at + 1)) {
            EXPECT_EQ(text.compare(at + 2, reason.size(), reason), 0);
            ++shown;
        }
        EXPECT_GE(shown, 1u);
    }
    // Too few rows for one such line whole: the list still names its first
    // file, its line cut to the bound of a line, rather than none.
    const std::wstring text = ReportText(
        lead, {{L"Estas imágenes no se pudieron leer:", {line, line + L"2"}, true}}, kMore, Limits(15, 8));
    EXPECT_LE(ReportRows(text), 8u) << classlib::WideToUtf8(text);
    EXPECT_NE(text.find(L"\r\n" + album::ReportLine(line, album::kReportLineChars) + L"\r\n... and 1 more"),
              std::wstring::npos)
        << classlib::WideToUtf8(text);
}

// The closing message of a big build (40 pictures whose profiles were left
// out, 30 skipped and 20 damaged, every line far longer than a box is
// wide, and then files of the user's kept besides) keeps within the rows it
// is given: those a screen of 768 pixels holds at 144 dpi, and at 96 dpi.
// Each list still names its first file when there is room for it, and
// counts the rest; no line naming a file is longer than its bound.
TEST(ReportText, ABigBuildsMessageKeepsWithinItsRows)
{
    const std::wstring folder = L"C:\\Users\\someone\\Pictures\\Holidays 2024\\";
    const auto files = [&](const std::wstring& Kind, int Count, const std::wstring& Reason) {
        std::vector<std::wstring> lines;
        for (const std::wstring& name : Numbered(folder + Kind + L"-a-picture-of-a-long-name-", Count))
            lines.push_back(name + L".jpg: " + Reason);
        return lines;
    };
    const std::wstring lead = L"HTML Album has been successfully created!\r\nPictures in the album: 95. Album folder: \"" +
                              folder + L"Album\\\".";
    std::vector<TReportPart> parts = {
        {L"The colour profiles of these pictures were left out; the pictures themselves are whole:",
         files(L"profile", 40, L"its colour profile is of a kind no picture can carry (a device link, an abstract or "
                               L"named-colour profile, or one of an unknown connection space); the picture is whole, its "
                               L"colour profile was left out")},
        {L"These pictures could not be read and are not in the album; check or replace the files and press Start again:",
         files(L"text", 30, L"the file is not of a picture type this program reads")},
        {L"These pictures are damaged: the album shows each of them only as far as it could be read. Replace them "
         L"with undamaged files and build the album again:",
         files(L"cut", 20, L"the file ends before its image does; the picture is incomplete")},
    };
    const TReportPart kept = {
        L"Another program wrote these files into the album folder while a build was putting its album in place. They "
        L"could not go back to their places in the album (files of the album have their names, or another program "
        L"held them open), so they were kept here:",
        files(L"kept", 10, L"")};
    for (const std::size_t rows : {album::kReportRows, std::size_t{51}}) {
        if (rows > album::kReportRows) parts.push_back(kept);
        SCOPED_TRACE(rows);
        const std::wstring text = ReportText(lead, parts, kMore, Limits(album::kReportLines, rows));
        EXPECT_LE(ReportRows(text), rows) << classlib::WideToUtf8(text);
        EXPECT_EQ(text.rfind(lead, 0), 0u);
        for (const TReportPart& part : parts) {
            const std::wstring first = part.Lines.front().substr(folder.size(), 8);
            EXPECT_NE(text.find(part.Intro + L"\r\n" + folder + first), std::wstring::npos)
                << classlib::WideToUtf8(first) << " is not named: " << classlib::WideToUtf8(text);
        }
        std::size_t longest = 0, counts = 0;
        for (std::size_t at = 0; at != std::wstring::npos;) {
            const std::size_t end = text.find(L"\r\n", at);
            const std::wstring line = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
            if (line.rfind(L"... and ", 0) == 0) ++counts;
            if (line.rfind(folder, 0) == 0) longest = std::max(longest, line.size());
            at = end == std::wstring::npos ? end : end + 2;
        }
        EXPECT_EQ(longest, album::kReportLineChars) << "a named file's line is not cut";
        EXPECT_EQ(counts, parts.size()) << "every list counts what it does not show";
    }
}

}  // namespace
