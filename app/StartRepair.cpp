#include "app/StartRepair.h"

#include <cwctype>
#include <functional>
#include <memory>
#include <utility>

#include "app/untReport.h"
#include "classlib/SysUtils.h"

namespace album {

namespace {

// Text with "%f1" and "%f2" (any case) replaced by First and Second in one
// pass, so that a value holding a place holder stays as it is; both cut to
// kRepairLineChars (ReportLine).
std::wstring Filled(const std::wstring& Text, const std::wstring& First, const std::wstring& Second = {})
{
    std::wstring text;
    for (std::size_t at = 0; at < Text.size();) {
        if (Text[at] == L'%' && at + 2 < Text.size() && std::towlower(Text[at + 1]) == L'f' &&
            (Text[at + 2] == L'1' || Text[at + 2] == L'2')) {
            text += ReportLine(Text[at + 2] == L'1' ? First : Second, kRepairLineChars);
            at += 3;
        } else {
            text += Text[at++];
        }
    }
    return text;
}

std::wstring PathOf(const TSwapRepair& Repair) { return classlib::ExcludeTrailingPathDelimiter(Repair.AlbumPath); }

// The reason an album was not completed, as one line: the first file in its
// way, or what the system said.
std::wstring NotCompletedReason(const TSwapRepair& Repair, const TTranslation& Texts)
{
    if (Repair.InTheWay.empty()) return Repair.Reason;
    return Filled(Texts.Text(L"strRepairInTheWay"), Repair.InTheWay.front());
}

// The sentence that tells Repair alone, and the files it names (those in
// the way of an album not completed) into Files.
std::wstring OneRepairText(const TSwapRepair& Repair, const TTranslation& Texts, std::vector<std::wstring>& Files)
{
    const std::wstring path = PathOf(Repair);
    switch (Repair.Outcome) {
    case TSwapRepairOutcome::Completed:
        return Filled(Texts.Text(L"msgSwapCompleted"), path);
    case TSwapRepairOutcome::NotCompleted:
        if (Repair.InTheWay.empty()) return Filled(Texts.Text(L"msgSwapFailed"), path, Repair.Reason);
        Files = Repair.InTheWay;
        return Filled(Texts.Text(L"msgSwapInTheWay"), path, path + L".velmo-new");
    case TSwapRepairOutcome::Unreachable:
        return Filled(Texts.Text(L"msgRepairUnreachable"), path, Repair.Reason);
    case TSwapRepairOutcome::WorkNotOwn:
        return Filled(Texts.Text(L"msgRepairWorkIsAFile"), path, Repair.Reason);
    case TSwapRepairOutcome::Unreadable:
        return Filled(Texts.Text(L"msgRepairUnreadable"), Repair.AlbumPath);
    case TSwapRepairOutcome::Cleared:
        return Filled(Texts.Text(L"msgRepairCleared"), path);
    case TSwapRepairOutcome::Untold:
        return Filled(Texts.Text(L"msgRepairUntold"), path);
    }
    return std::wstring();
}

// The repairs of one kind when several are told: its intro (the key of the
// plural text) and the line that names each album.
struct TRepairKind {
    TSwapRepairOutcome Outcome;
    const wchar_t* Intro;
};

const TRepairKind kKinds[] = {
    {TSwapRepairOutcome::Completed, L"msgSwapsCompleted"},
    {TSwapRepairOutcome::Cleared, L"msgRepairsCleared"},
    {TSwapRepairOutcome::NotCompleted, L"msgSwapsFailed"},
    {TSwapRepairOutcome::Unreachable, L"msgRepairsUnreachable"},
    {TSwapRepairOutcome::WorkNotOwn, L"msgRepairsWorkIsAFile"},
    {TSwapRepairOutcome::Unreadable, L"msgRepairsUnreadable"},
    {TSwapRepairOutcome::Untold, L"msgRepairsUntold"},
};

// Each half of an "album (reason)" line, so that the whole line, its
// brackets included, stays within kRepairLineChars.
constexpr std::size_t kHalfLine = (kRepairLineChars - 3) / 2;

std::wstring KindLine(const TSwapRepair& Repair, const TTranslation& Texts)
{
    switch (Repair.Outcome) {
    case TSwapRepairOutcome::Completed:
    case TSwapRepairOutcome::Cleared:
    case TSwapRepairOutcome::Untold:
        return PathOf(Repair);
    case TSwapRepairOutcome::NotCompleted:
        return ShortLine(PathOf(Repair), kHalfLine) + L" (" + ShortLine(NotCompletedReason(Repair, Texts), kHalfLine) +
               L")";
    case TSwapRepairOutcome::Unreachable:
    case TSwapRepairOutcome::WorkNotOwn:
        return ShortLine(PathOf(Repair), kHalfLine) + L" (" + ShortLine(Repair.Reason, kHalfLine) + L")";
    case TSwapRepairOutcome::Unreadable:
        return Repair.AlbumPath;
    }
    return std::wstring();
}

}  // namespace

std::wstring StartRepairText(const std::vector<TSwapRepair>& Repairs, const TTranslation& Texts, bool& Warning)
{
    Warning = false;
    TUsersFiles users;
    const auto join = [](std::vector<std::wstring>& All, const std::vector<std::wstring>& Some) {
        All.insert(All.end(), Some.begin(), Some.end());
    };
    for (const TSwapRepair& repair : Repairs) {
        Warning = Warning || repair.Outcome != TSwapRepairOutcome::Completed || !repair.Users.Empty();
        join(users.Kept, repair.Users.Kept);
        join(users.Returned, repair.Users.Returned);
        join(users.Unsorted, repair.Users.Unsorted);
        join(users.FromWork, repair.Users.FromWork);
    }
    std::wstring lead;
    std::vector<TReportPart> parts;
    if (Repairs.size() == 1) {
        // The sentence leads the files it names, if any.
        TReportPart part;
        part.Intro = OneRepairText(Repairs.front(), Texts, part.Lines);
        if (part.Lines.empty())
            lead = std::move(part.Intro);
        else
            parts.push_back(std::move(part));
    } else {
        for (const TRepairKind& kind : kKinds) {
            TReportPart part{Texts.Text(std::wstring(kind.Intro)), {}};
            for (const TSwapRepair& repair : Repairs)
                if (repair.Outcome == kind.Outcome) part.Lines.push_back(KindLine(repair, Texts));
            parts.push_back(std::move(part));
        }
    }
    for (TReportPart& part : UsersFilesParts(users, Texts)) parts.push_back(std::move(part));
    TReportLimits limits;
    limits.LineChars = kRepairLineChars;
    limits.PartLines = Repairs.size() == 1 ? kReportLines : kRepairLinesPerKind;
    limits.Rows = ReportRowsOnScreen();
    return ReportText(lead, parts, Texts.Text(L"msgAndMore"), limits);
}

// ---- the thread ----------------------------------------------------------------

TStartRepair::~TStartRepair() = default;

namespace {

DWORD WINAPI RepairMain(void* Run)
{
    const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(Run));
    (*run)();
    return 0;
}

}  // namespace

void TStartRepair::Start(const std::wstring& Folder, HWND Window, UINT Message)
{
    if (state_) return;
    state_ = std::make_shared<TState>();
    // The thread holds the state: it may outlive this object.
    const std::shared_ptr<TState> state = state_;
    const auto told = [state, Window, Message](std::vector<TSwapRepair> Repairs) {
        {
            const std::lock_guard<std::mutex> hold(state->Lock);
            state->Repairs = std::move(Repairs);
            state->Done = true;
        }
        ::SetEvent(state->Ended.Get());
        ::PostMessageW(Window, Message, 0, 0);
    };
    auto run = std::make_unique<std::function<void()>>([told, Folder] { told(RepairInterruptedSwaps(Folder)); });
    thread_.Reset(::CreateThread(nullptr, 0, &RepairMain, run.get(), 0, nullptr));
    if (thread_.Get())
        run.release();
    else
        told({});  // no thread: nothing repaired now, the next start tries again
}

bool TStartRepair::Running() const
{
    if (!state_) return false;
    const std::lock_guard<std::mutex> hold(state_->Lock);
    return !state_->Done;
}

std::vector<TSwapRepair> TStartRepair::Take()
{
    if (!state_) return {};
    const std::lock_guard<std::mutex> hold(state_->Lock);
    return std::exchange(state_->Repairs, {});
}

}  // namespace album
