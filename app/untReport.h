// A list of files, each with what became of it, told in one message that
// fits on the screen whatever the number of files, and a message of several
// such lists that shares one room among them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace album {

class TTranslation;
struct TUsersFiles;

// The most lines a report shows; the rest are counted.
inline constexpr std::size_t kReportLines = 15;

// The longest line a message of several lists shows: a longer one is cut
// in its middle (ShortLine).
inline constexpr std::size_t kReportLineChars = 120;

// How a message box wraps its text, reckoned for the narrowest box the
// system makes: a line breaks at about kReportRowChars characters (at
// spaces, hyphens and backslashes), and a run of characters without such a
// break widens the box, so none longer than kReportWordChars is shown.
inline constexpr std::size_t kReportRowChars = 40;
inline constexpr std::size_t kReportWordChars = 40;
// The most rows a message of several lists takes when nothing else is
// said: what a box of the message font of 144 dpi holds on a screen of 768
// pixels, with its title and buttons.
inline constexpr std::size_t kReportRows = 30;

// Line, when it is longer than Most characters, cut in its middle to Most
// characters with "..." in place of what is left out (its start and its
// end, where a path has its name, stay).
std::wstring ShortLine(const std::wstring& Line, std::size_t Most);

// Line cut for a message: to Most characters (ShortLine), and every run of
// more than kReportWordChars characters without a break cut in its middle
// the same way.
std::wstring ReportLine(const std::wstring& Line, std::size_t Most);

// The least a path keeps of a line that names a file and a long reason.
inline constexpr std::size_t kReportPathChars = 40;

// The line that names a file and what became of it ("Path: Reason"; Path
// alone, cut to kReportLineChars, when Reason is empty). The reason is
// shown whole: the path is cut (its folders at their end, its file's name
// kept whole when that leaves room for the path's start, else in its
// middle; its runs without a break as ReportLine cuts them) to what the
// reason leaves of
// kReportLineChars, but to no fewer than kReportPathChars characters, so a
// long reason makes a longer line (which wraps in the message box).
std::wstring ReportFileLine(const std::wstring& Path, const std::wstring& Reason);

// The rows of the message font that a message box may take on the screen
// (its work area) beside its title, icon and buttons; never fewer than
// kReportRows / 2.
std::size_t ReportRowsOnScreen();

// Intro, then the first MostLines different lines of Lines in their order
// (a line given again is shown once), each on its own line and, when
// MostChars is given, cut to that many characters (ShortLine); when more
// remain, More with "%n1" replaced by their number ends the text.
std::wstring FileReportText(const std::wstring& Intro, const std::vector<std::wstring>& Lines,
                            const std::wstring& More, std::size_t MostLines = kReportLines,
                            std::size_t MostChars = 0);

// The rows of a message box that Text takes: each of its lines one row for
// every kReportRowChars characters begun, an empty line one.
std::size_t ReportRows(const std::wstring& Text);

// One list of a message: the text that leads it and the lines it names.
struct TReportPart {
    std::wstring Intro;
    std::vector<std::wstring> Lines;
    // The lines are ReportFileLine's: shown as they are (their reasons
    // whole), only their rows counted.
    bool FileLines = false;
};

// How far a message of several lists goes.
struct TReportLimits {
    std::size_t PartLines = kReportLines;      // the most lines one list shows
    std::size_t Rows = kReportRows;            // the most rows of the whole message (ReportRows)
    std::size_t LineChars = kReportLineChars;  // the longest line shown
};

// Lead, then each part that has lines after a blank line (the first part
// starts the text when Lead is empty): its intro and its different lines in
// their order, each cut by ReportLine to Limits.LineChars (a part of
// FileLines as they are), and when some are not shown,
// More with "%n1" replaced by their number. The parts share the rows left by
// Lead, the intros, the blank lines and the counts: one line to each part in
// turn, up to Limits.PartLines a part, while the next line fits into
// Limits.Rows; a part whose next line does not fit shows no more (but a
// part of FileLines whose first line does not fit shows it cut to
// Limits.LineChars, when that fits, rather than name no file at all).
std::wstring ReportText(const std::wstring& Lead, const std::vector<TReportPart>& Parts, const std::wstring& More,
                        const TReportLimits& Limits = {});

// The lists that name the user's files a swap kept beside the album or put
// back into it, and the helper folders kept for the user's sake (Users),
// each led by its text of Texts; only those that name any file.
std::vector<TReportPart> UsersFilesParts(const TUsersFiles& Users, const TTranslation& Texts);

}  // namespace album
