// The start's message about what its repair did: each outcome told of one
// album in its own sentence, with the album, the reason and no place holder
// left; long paths cut so that no line grows past its bound.
#include "app/StartRepair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Translations.h"
#include "classlib/TextConv.h"

namespace {

using album::TSwapRepair;
using album::TSwapRepairOutcome;

TEST(StartRepairText, EachOutcomeOfOneAlbumIsOneSentence)
{
    struct TCase {
        TSwapRepairOutcome Outcome;
        const wchar_t* Start;  // how the sentence starts
        bool Warning;
    };
    const TCase cases[] = {
        {TSwapRepairOutcome::Completed, L"A build that was stopped while putting the album \"C:\\Albums\\Trip\" in place has now been completed.", false},
        {TSwapRepairOutcome::NotCompleted, L"A build that was stopped while putting the album \"C:\\Albums\\Trip\" in place could not be completed (Access is denied.)", true},
        {TSwapRepairOutcome::Unreachable, L"A build of the album \"C:\\Albums\\Trip\" was stopped before it ended, but the album's folder cannot be looked at (Access is denied.)", true},
        {TSwapRepairOutcome::WorkNotOwn, L"A build of the album \"C:\\Albums\\Trip\" was stopped before it ended, but \"Access is denied.\", where", true},
        {TSwapRepairOutcome::Unreadable, L"The program's list of stopped builds held a line that names no album folder (\"C:\\Albums\\Trip\\\")", true},
        {TSwapRepairOutcome::Cleared, L"A build of the album \"C:\\Albums\\Trip\" was stopped before it put the album in place.", true},
    };
    const album::TTranslation english;
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Outcome));
        TSwapRepair repair;
        repair.AlbumPath = L"C:\\Albums\\Trip\\";
        repair.Outcome = c.Outcome;
        repair.Reason = L"Access is denied.";
        bool warning = !c.Warning;
        const std::wstring text = album::StartRepairText({repair}, english, warning);
        EXPECT_EQ(text.rfind(c.Start, 0), 0u) << classlib::WideToUtf8(text);
        EXPECT_EQ(text.find(L"%f"), std::wstring::npos);
        EXPECT_EQ(warning, c.Warning);
    }
}

// A path of 1,000 characters, and a reason holding a place holder: the
// path is cut in its middle, keeping its end, and the reason stays as it is.
TEST(StartRepairText, LongPathsAreCutAndReasonsStayAsTheyAre)
{
    TSwapRepair repair;
    repair.AlbumPath = L"C:\\" + std::wstring(1000, L'a') + L"\\Trip\\";
    repair.Outcome = TSwapRepairOutcome::NotCompleted;
    repair.Reason = L"the file \"%f1\" is in use";
    bool warning = false;
    const std::wstring text = album::StartRepairText({repair}, album::TTranslation(), warning);
    const std::wstring path = repair.AlbumPath.substr(0, repair.AlbumPath.size() - 1);
    EXPECT_EQ(text.find(path), std::wstring::npos);
    EXPECT_NE(text.find(L"C:\\aaa"), std::wstring::npos);
    EXPECT_NE(text.find(L"...aaa"), std::wstring::npos);
    EXPECT_NE(text.find(L"aa\\Trip\""), std::wstring::npos);
    EXPECT_LT(text.size(), 400u);
    EXPECT_NE(text.find(L"(the file \"%f1\" is in use)"), std::wstring::npos) << classlib::WideToUtf8(text);
}

// Among outcomes of several kinds, an album and its reason share a line:
// both long, each is cut in its middle so that the line keeps the album's
// end, the reason's end and the brackets between, within its bound.
TEST(StartRepairText, AnAlbumAndItsReasonShareTheirLine)
{
    TSwapRepair unreachable, completed;
    unreachable.AlbumPath = L"C:\\" + std::wstring(200, L'a') + L"\\Trip\\";
    unreachable.Outcome = TSwapRepairOutcome::Unreachable;
    unreachable.Reason = std::wstring(200, L'r') + L" denied.";
    completed.AlbumPath = L"C:\\Albums\\Done\\";
    completed.Outcome = TSwapRepairOutcome::Completed;
    bool warning = false;
    const std::wstring text = album::StartRepairText({completed, unreachable}, album::TTranslation(), warning);
    const std::size_t end = text.find(L" denied.)");
    ASSERT_NE(end, std::wstring::npos) << classlib::WideToUtf8(text);
    const std::size_t start = text.rfind(L"\r\n", end) + 2;
    const std::wstring line = text.substr(start, end + 9 - start);
    EXPECT_LE(line.size(), album::kRepairLineChars) << classlib::WideToUtf8(line);
    EXPECT_EQ(line.rfind(L"C:\\aaa", 0), 0u) << classlib::WideToUtf8(line);
    EXPECT_NE(line.find(L"a\\Trip (rrr"), std::wstring::npos) << classlib::WideToUtf8(line);
}

}  // namespace
