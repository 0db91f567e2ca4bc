/*
 * Builds the texts of report message boxes from lists of lines. Lines are cut to a width, repeats
 * are dropped, and whatever does not fit is summed up in a "%n1 more" line. ShortLine, ShortPath
 * and ReportLine cut single lines. ReportText fits several parts into one budget of screen rows,
 * which ReportRowsOnScreen measures in the message font. UsersFilesParts turns the lists of a
 * TUsersFiles into such parts, each with a translated intro.
 */
#include "app/untReport.h"

#include <windows.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/AlbumFolder.h"
#include "app/Translations.h"
#include "classlib/SysUtils.h"

namespace album {

namespace {

std::wstring CountText(const std::wstring& More, std::size_t Count)
{
    // Every "%n1" in More becomes the count, so a text may name it more than once.
    return classlib::StringReplace(More, L"%n1", std::to_wstring(Count), classlib::rfReplaceAll);
}

// Lines without those given again, in their order.
std::vector<std::wstring> Different(const std::vector<std::wstring>& Lines)
{
    std::vector<std::wstring> different;
    std::unordered_set<std::wstring> seen;
    for (const std::wstring& line : Lines)
        if (seen.insert(line).second) different.push_back(line);
    return different;
}

}  // namespace

std::wstring ShortLine(const std::wstring& Line, std::size_t Most)
{
    // Lines that already fit, and bounds under 8, which leave too little room for a head, "..."
    // and a tail, come back whole.
    if (Line.size() <= Most || Most < 8) return Line;
    // Keeps the start and end around "...": for Most 11, head is (11-3)/2 = 4 and tail is 4, so
    // the result is 4+3+4 = 11 characters.
    const std::size_t head = (Most - 3) / 2, tail = Most - 3 - head;
    return Line.substr(0, head) + L"..." + Line.substr(Line.size() - tail);
}

std::wstring ReportLine(const std::wstring& Line, std::size_t Most)
{
    const std::wstring cut = ShortLine(Line, Most);
    std::wstring line;
    std::size_t word = 0;
    const auto endWord = [&](std::size_t End) {
        // Each word, the text between separators, is cut to kReportWordChars in its middle, so one
        // long token cannot fill a row.
        line += ShortLine(cut.substr(word, End - word), kReportWordChars);
        word = End;
    };
    for (std::size_t i = 0; i < cut.size(); ++i) {
        if (cut[i] != L' ' && cut[i] != L'-' && cut[i] != L'\\') continue;
        endWord(i);
        line += cut[i];
        // The separator has been copied, so the next word starts after it; two separators in a row
        // give an empty word, which ShortLine leaves empty.
        word = i + 1;
    }
    // Cuts the last word, which no separator ends.
    endWord(cut.size());
    return line;
}

namespace {

// Path cut to Most characters: its folders cut at their end, so that its
// file's name stays whole, when the name leaves room for a start of them;
// else in its middle (ShortLine).
std::wstring ShortPath(const std::wstring& Path, std::size_t Most)
{
    if (Path.size() <= Most) return Path;
    const std::size_t slash = Path.find_last_of(L'\\');
    // tail counts the last backslash too; for a 30-character path with its last backslash at 20,
    // tail is 10, and Most 20 keeps 20-3-10 = 7 leading characters, then "...", then the
    // 10-character "\name".
    const std::size_t tail = slash == std::wstring::npos ? Path.size() : Path.size() - slash;
    constexpr std::size_t kLeast = 3;  // of the path's start ("C:\\")
    // When there is no backslash, or the name leaves fewer than kLeast characters of the folders,
    // the path is cut in its middle instead.
    if (slash == std::wstring::npos || tail + 3 + kLeast > Most) return ShortLine(Path, Most);
    return Path.substr(0, Most - 3 - tail) + L"..." + Path.substr(slash);
}

}  // namespace

std::wstring ReportFileLine(const std::wstring& Path, const std::wstring& Reason)
{
    if (Reason.empty()) return ShortLine(Path, kReportLineChars);
    // Two characters are set aside for ": ". The path gets what the reason leaves, but never less
    // than kReportPathChars. The reason itself is never cut.
    const std::size_t room = kReportLineChars - 2;
    const std::size_t pathRoom = std::max(kReportPathChars, room - std::min(Reason.size(), room));
    return ReportLine(ShortPath(Path, pathRoom), pathRoom) + L": " + Reason;
}

std::size_t ReportRowsOnScreen()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    RECT area{};
    // Without the font's metrics or the work area, the fixed kReportRows is used.
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) ||
        !::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        return kReportRows;
    LONG row = 0;
    if (const HDC dc = ::GetDC(nullptr)) {
        if (const HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont)) {
            const HGDIOBJ before = ::SelectObject(dc, font);
            TEXTMETRICW text{};
            if (::GetTextMetricsW(dc, &text)) row = text.tmHeight;
            ::SelectObject(dc, before);
            ::DeleteObject(font);
        }
        ::ReleaseDC(nullptr, dc);
    }
    if (row <= 0) return kReportRows;
    // The title, the margins and the buttons take some eight rows of the
    // font (seven at 96 dpi, six and a half at 144).
    const LONG rows = (area.bottom - area.top) / row - 8;
    // Never fewer than half of kReportRows, even on a small screen or with a large font.
    return std::max<std::size_t>(kReportRows / 2, rows > 0 ? static_cast<std::size_t>(rows) : 0);
}

std::wstring FileReportText(const std::wstring& Intro, const std::vector<std::wstring>& Lines,
                            const std::wstring& More, std::size_t MostLines, std::size_t MostChars)
{
    std::wstring text = Intro;
    // Repeated lines count once, both for the shown lines and for the count of those left out.
    const std::vector<std::wstring> lines = Different(Lines);
    const std::size_t shown = std::min(lines.size(), MostLines);
    // A MostChars of 0 shows lines uncut.
    for (std::size_t i = 0; i < shown; ++i) text += L"\r\n" + (MostChars > 0 ? ShortLine(lines[i], MostChars) : lines[i]);
    if (shown < lines.size()) text += L"\r\n" + CountText(More, lines.size() - shown);
    return text;
}

std::size_t ReportRows(const std::wstring& Text)
{
    std::size_t rows = 0;
    for (std::size_t at = 0;;) {
        std::size_t end = Text.find(L"\r\n", at);
        const std::size_t length = (end == std::wstring::npos ? Text.size() : end) - at;
        // A line takes its length divided by kReportRowChars, rounded up, in rows; an empty line
        // still takes one. For instance, 2*kReportRowChars+1 characters take 3 rows.
        rows += length == 0 ? 1 : (length + kReportRowChars - 1) / kReportRowChars;
        if (end == std::wstring::npos) return rows;
        at = end + 2;
    }
}

std::wstring ReportText(const std::wstring& Lead, const std::vector<TReportPart>& Parts, const std::wstring& More,
                        const TReportLimits& Limits)
{
    struct TList {
        const TReportPart* Part;
        std::vector<std::wstring> Lines;  // different and cut
        std::size_t Shown = 0;
        bool Closed = false;
    };
    std::vector<TList> lists;
    // What is shown whatever the lines: the lead, and for each part its
    // blank line, its intro and room for its count.
    std::size_t fixed = Lead.empty() ? 0 : ReportRows(Lead);
    for (const TReportPart& part : Parts) {
        if (part.Lines.empty()) continue;
        TList list{&part, Different(part.Lines)};
        if (!part.FileLines)
            for (std::wstring& line : list.Lines) line = ReportLine(line, Limits.LineChars);
        // Each part costs a blank line before it (none for the first when there is no lead), its
        // intro's rows, and one row kept for its count line.
        fixed += (Lead.empty() && lists.empty() ? 0 : 1) + ReportRows(part.Intro) + 1;
        lists.push_back(std::move(list));
    }
    // When the fixed rows already pass Limits.Rows, no line of any part is shown, only the intros
    // and counts.
    std::size_t room = Limits.Rows > fixed ? Limits.Rows - fixed : 0;
    // Lines are taken one per part in turn, so a long first part cannot use up the rows of the
    // others. A part closes at the first line that does not fit, while the other parts go on.
    for (bool taken = true; taken;) {
        taken = false;
        for (TList& list : lists) {
            // Parts of file lines keep their lines uncut here, and a part never shows more than
            // Limits.PartLines lines.
            if (list.Closed || list.Shown >= std::min(list.Lines.size(), Limits.PartLines)) continue;
            const std::size_t rows = ReportRows(list.Lines[list.Shown]);
            if (rows > room) {
                list.Closed = true;
                // A list of files that would name none, its first line (a
                // long reason whole) taking more rows than are left: that
                // line cut to the bound of a line, when that fits.
                if (!list.Part->FileLines || list.Shown > 0) continue;
                std::wstring cut = ReportLine(list.Lines[0], Limits.LineChars);
                const std::size_t cutRows = ReportRows(cut);
                if (cutRows > room) continue;
                list.Lines[0] = std::move(cut);
                room -= cutRows;
                list.Shown = 1;
                taken = true;
                continue;
            }
            room -= rows;
            ++list.Shown;
            taken = true;
        }
    }
    std::wstring text = Lead;
    for (const TList& list : lists) {
        if (!text.empty()) text += L"\r\n\r\n";
        text += list.Part->Intro;
        for (std::size_t i = 0; i < list.Shown; ++i) text += L"\r\n" + list.Lines[i];
        // The line left for this count was already charged among the fixed rows.
        if (list.Shown < list.Lines.size()) text += L"\r\n" + CountText(More, list.Lines.size() - list.Shown);
    }
    return text;
}

std::vector<TReportPart> UsersFilesParts(const TUsersFiles& Users, const TTranslation& Texts)
{
    std::vector<TReportPart> parts;
    const std::pair<const wchar_t*, const std::vector<std::wstring>*> kinds[] = {
        {L"msgUserFilesKept", &Users.Kept},
        {L"msgUserFilesReturned", &Users.Returned},
        {L"msgHelperFoldersKept", &Users.Unsorted},
        {L"msgWorkFilesKept", &Users.FromWork},
        {L"msgWorkFoldersUnread", &Users.Unread},
    };
    // Lists that are empty give no part, and the parts keep this fixed order.
    for (const auto& [intro, lines] : kinds)
        if (!lines->empty()) parts.push_back({Texts.Text(std::wstring(intro)), *lines});
    return parts;
}

}  // namespace album
