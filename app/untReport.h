// A list of files, each with what became of it, told in one message that
// fits on the screen whatever the number of files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace album {

class TTranslation;
struct TUsersFiles;

// The most lines a report shows; the rest are counted.
inline constexpr std::size_t kReportLines = 15;

// Line, when it is longer than Most characters, cut in its middle to Most
// characters with "..." in place of what is left out (its start and its
// end, where a path has its name, stay).
std::wstring ShortLine(const std::wstring& Line, std::size_t Most);

// Intro, then the first MostLines different lines of Lines in their order
// (a line given again is shown once), each on its own line and, when
// MostChars is given, cut to that many characters (ShortLine); when more
// remain, More with "%n1" replaced by their number ends the text.
std::wstring FileReportText(const std::wstring& Intro, const std::vector<std::wstring>& Lines,
                            const std::wstring& More, std::size_t MostLines = kReportLines,
                            std::size_t MostChars = 0);

// The parts of a closing message that name the user's files a swap kept
// beside the album or put back into it, and the helper folders kept for the
// user's sake (Users), each part led by its text of Texts and by a blank
// line, to follow a message; each part as FileReportText gives it with
// MostLines and MostChars. "" when Users holds none.
std::wstring UsersFilesText(const TUsersFiles& Users, const TTranslation& Texts, std::size_t MostLines = kReportLines,
                            std::size_t MostChars = 0);

}  // namespace album
