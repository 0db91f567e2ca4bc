#include "app/untReport.h"

#include <unordered_set>
#include <utility>

#include "app/AlbumFolder.h"
#include "app/Translations.h"
#include "classlib/SysUtils.h"

namespace album {

std::wstring ShortLine(const std::wstring& Line, std::size_t Most)
{
    if (Line.size() <= Most || Most < 8) return Line;
    const std::size_t head = (Most - 3) / 2, tail = Most - 3 - head;
    return Line.substr(0, head) + L"..." + Line.substr(Line.size() - tail);
}

std::wstring FileReportText(const std::wstring& Intro, const std::vector<std::wstring>& Lines,
                            const std::wstring& More, std::size_t MostLines, std::size_t MostChars)
{
    std::wstring text = Intro;
    std::unordered_set<std::wstring> seen;
    std::size_t shown = 0, left = 0;
    for (const std::wstring& line : Lines) {
        if (!seen.insert(line).second) continue;
        if (shown < MostLines) {
            text += L"\r\n" + (MostChars > 0 ? ShortLine(line, MostChars) : line);
            ++shown;
        } else {
            ++left;
        }
    }
    if (left > 0)
        text += L"\r\n" + classlib::StringReplace(More, L"%n1", std::to_wstring(left), classlib::rfReplaceAll);
    return text;
}

std::wstring UsersFilesText(const TUsersFiles& Users, const TTranslation& Texts, std::size_t MostLines,
                            std::size_t MostChars)
{
    const std::wstring more = Texts.Text(L"msgAndMore");
    std::wstring text;
    const std::pair<const wchar_t*, const std::vector<std::wstring>*> parts[] = {
        {L"msgUserFilesKept", &Users.Kept},
        {L"msgUserFilesReturned", &Users.Returned},
        {L"msgHelperFoldersKept", &Users.Unsorted},
    };
    for (const auto& [intro, lines] : parts)
        if (!lines->empty())
            text += L"\r\n\r\n" + FileReportText(Texts.Text(intro), *lines, more, MostLines, MostChars);
    return text;
}

}  // namespace album
