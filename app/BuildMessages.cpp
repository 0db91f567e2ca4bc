/*
 * Turns a build's outcome into the messages the user sees: refusing an album name, asking before
 * an album folder holding unknown or changed files is built into, naming why pictures were
 * skipped, and the closing report. Every report goes through TUsersFilesNote, which appends the
 * user's files the staging kept, returned, left unsorted or could not read, raises the icon to a
 * warning when there are any, and remembers what it told so that TellAlone shows only what came
 * after. ReportBuild chooses one message: nothing published, a placing that stopped publishing, or
 * the album in place, whose index page it then opens.
 */
#include "app/BuildMessages.h"

#include <algorithm>

#include "app/EndingBuilds.h"
#include "app/KeptNote.h"
#include "app/Translations.h"
#include "classlib/SysUtils.h"

namespace album {

std::wstring WithName(const std::wstring& Text, const std::wstring& Name)
{
    // Every "%f1", matched in any case, becomes the name as ReportLine gives it with npos as its
    // length, where ReportBuild's lead passes kReportLineChars.
    return classlib::StringReplace(Text, L"%f1", ReportLine(Name, std::wstring::npos),
                                   classlib::rfReplaceAll | classlib::rfIgnoreCase);
}

bool RefuseAlbumName(const std::wstring& Name, const TTranslation& Texts, TAlbumBuildHost& Host)
{
    const TAlbumNameRule rule = CheckAlbumName(Name);
    // A valid name shows nothing and returns false, so the caller goes on with the build.
    if (rule == TAlbumNameRule::Valid) return false;
    // A name too long is not repeated: a line that long would widen the
    // message past the screen. Its length is told instead.
    std::wstring text = WithName(Texts.Text(AlbumNameRuleKey(rule)), Name);
    // "%n1" takes the name's length and "%n2" the longest name allowed, for the texts that tell a
    // length instead of repeating the name.
    text = classlib::StringReplace(text, L"%n1", std::to_wstring(Name.size()), classlib::rfReplaceAll);
    text = classlib::StringReplace(text, L"%n2", std::to_wstring(kLongestAlbumName), classlib::rfReplaceAll);
    Host.MessageBox(text, MB_OK | MB_ICONWARNING);
    // After the warning the album name field gets the focus, so the user can correct the name.
    Host.FocusAlbumName();
    return true;
}

namespace {

// Of Now, what Told does not hold.
std::vector<std::wstring> NotIn(const std::vector<std::wstring>& Now, const std::vector<std::wstring>& Told)
{
    std::vector<std::wstring> fresh;
    // Keeps Now's order, and a path that Now holds twice is kept twice; each look is a linear
    // search of Told.
    for (const std::wstring& path : Now)
        if (std::find(Told.begin(), Told.end(), path) == Told.end()) fresh.push_back(path);
    return fresh;
}

}  // namespace

int TUsersFilesNote::Tell(TAlbumBuildHost& Host, const std::wstring& Lead, UINT Flags, std::vector<TReportPart> Parts)
{
    const TUsersFiles& users = staging_.UsersFiles();
    // told_ is set before the box is shown, so a later TellAlone reports only files the staging
    // gained after this call.
    told_ = users;
    // An error icon stays; any other icon becomes a warning once the user has files to hear about,
    // e.g. MB_OK | MB_ICONINFORMATION turns into MB_OK | MB_ICONWARNING.
    if (!users.Empty() && (Flags & MB_ICONMASK) != MB_ICONERROR) Flags = (Flags & ~MB_ICONMASK) | MB_ICONWARNING;
    for (TReportPart& part : UsersFilesParts(users, texts_)) Parts.push_back(std::move(part));
    TReportLimits limits;
    limits.Rows = ReportRowsOnScreen();
    // Only what this message names is cleared from the kept folders' notes
    // (the staging may keep more while it is shown).
    const std::vector<std::wstring> named = users.FromWork;
    const int answer = Host.MessageBox(ReportText(Lead, Parts, texts_.Text(L"msgAndMore"), limits), Flags);
    // Runs only after the box is closed, so the notes are cleared of what the user has actually
    // been shown.
    staging::ClearTold(named);
    return answer;
}

void TUsersFilesNote::TellAlone(TAlbumBuildHost& Host)
{
    const TUsersFiles& users = staging_.UsersFiles();
    TUsersFiles fresh;
    // Each kind is compared with the same kind as last told; a path that only moved from one kind
    // to another counts as fresh.
    fresh.Kept = NotIn(users.Kept, told_.Kept);
    fresh.Returned = NotIn(users.Returned, told_.Returned);
    fresh.Unsorted = NotIn(users.Unsorted, told_.Unsorted);
    fresh.FromWork = NotIn(users.FromWork, told_.FromWork);
    fresh.Unread = NotIn(users.Unread, told_.Unread);
    // told_ is brought up to date even when nothing is fresh, so the same files are never reported
    // twice.
    told_ = users;
    if (fresh.Empty()) return;
    TReportLimits limits;
    limits.Rows = ReportRowsOnScreen();
    const std::wstring text = ReportText(L"", UsersFilesParts(fresh, texts_), texts_.Text(L"msgAndMore"), limits);
    // An empty report text shows no box and clears nothing.
    if (text.empty()) return;
    Host.MessageBox(text, MB_OK | MB_ICONWARNING);
    staging::ClearTold(fresh.FromWork);
}

void ReportNothingPublished(bool Cancelled, bool HadAlbum, const std::wstring& AlbumName,
                            const std::wstring& EndingWork, const std::vector<TAlbumRow>& Rows,
                            TUsersFilesNote& Users, const TTranslation& Texts, TAlbumBuildHost& Host)
{
    // A cancelled build whose worker is still ending names the ending work folder ("%f2") as well
    // as the album.
    if (Cancelled && !EndingWork.empty()) {
        Users.Tell(Host,
                   WithName(classlib::StringReplace(Texts.Text(L"msgCancelledEnding"), L"%f2", EndingWork,
                                                    classlib::rfReplaceAll),
                            AlbumName),
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (Cancelled) {
        Users.Tell(Host, WithName(Texts.Text(HadAlbum ? L"msgCancelledKept" : L"msgCancelledNone"), AlbumName),
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Every row is listed with its skip reason under the "nothing built" heading, checked or not.
    TReportPart skipped{Texts.Text(L"msgNothingBuilt"), {}, true};
    for (const TAlbumRow& row : Rows) skipped.Lines.push_back(ReportFileLine(row.Path, row.SkipReason));
    Users.Tell(Host, L"", MB_OK | MB_ICONWARNING, {std::move(skipped)});
}

std::wstring NameList(const std::wstring& Folder, const std::vector<std::wstring>& Names)
{
    std::wstring list;
    // Each name goes on a line of its own after a CRLF with Folder prefixed; no names give "".
    for (const std::wstring& name : Names) list += L"\r\n" + Folder + name;
    return list;
}

TAlbumBuildOutcome AskAboutAlbumFolder(const TAlbumSurvey& Survey, const std::wstring& AlbumPath,
                                       const std::wstring& AlbumName, const TTranslation& Texts,
                                       TAlbumBuildHost& Host, TUsersFilesNote& Users)
{
    // True only for Yes; No puts the focus back on the album name before returning false.
    const auto ask = [&](const std::wstring& Text, UINT Default = MB_DEFBUTTON1) {
        if (Host.MessageBox(Text, MB_YESNO | MB_ICONQUESTION | Default) == IDYES) return true;
        Host.FocusAlbumName();
        return false;
    };
    // The question that names Files of the album folder (Intro holds their
    // count as "%n1"); those files are the user's or unknown, so No is its
    // default.
    const auto askNaming = [&](const wchar_t* Intro, const std::vector<std::wstring>& Files, const wchar_t* Ask) {
        std::vector<std::wstring> lines;
        for (const std::wstring& file : Files) lines.push_back(AlbumPath + file);
        const std::wstring intro = classlib::StringReplace(WithName(Texts.Text(Intro), AlbumName), L"%n1",
                                                           std::to_wstring(lines.size()), classlib::rfReplaceAll);
        return ask(FileReportText(intro, lines, Texts.Text(L"msgAndMore")) + L"\r\n\r\n" + Texts.Text(Ask),
                   MB_DEFBUTTON2);
    };
    // Only one of these three questions is asked: files replaced without a record first, else
    // files changed since the last build (or unknown), else a folder that merely holds album
    // items.
    if (!Survey.HasRecord && !Survey.Replaced.empty()) {
        if (!askNaming(L"msgReplaceUnrecorded", Survey.Replaced, L"msgReplaceUnrecordedAsk"))
            return TAlbumBuildOutcome::Declined;
    } else if (!Survey.Changed.empty()) {
        if (!askNaming(Survey.ChangeUnknown ? L"msgChangeUnknown" : L"msgChangedSinceBuild", Survey.Changed,
                       L"msgChangedAsk"))
            return TAlbumBuildOutcome::Declined;
    } else if (Survey.HoldsAlbumItems) {
        const wchar_t* key = Survey.HasAlbum ? L"msgAlbumExist" : L"msgAlbumFolderInUse";
        if (!ask(WithName(Texts.Text(key), AlbumName))) return TAlbumBuildOutcome::Declined;
    }
    // Asked after whichever question came first, also defaulting to No, since Yes replaces sources
    // that lie inside the album folder.
    if (!Survey.SourcesReplaced.empty() &&
        !ask(FileReportText(WithName(Texts.Text(L"msgSourcesInAlbum"), AlbumName), Survey.SourcesReplaced,
                            Texts.Text(L"msgAndMore")) +
                 L"\r\n\r\n" + Texts.Text(L"msgSourcesInAlbumAsk"),
             MB_DEFBUTTON2))
        return TAlbumBuildOutcome::Declined;
    // Files in the way are not asked about: the user is told of them and the build stops with
    // FilesInTheWay.
    if (!Survey.InTheWay.empty()) {
        Users.Tell(Host, Texts.Text(L"msgFilesInTheWay") + NameList(AlbumPath, Survey.InTheWay),
                   MB_OK | MB_ICONWARNING);
        Host.FocusAlbumName();
        return TAlbumBuildOutcome::FilesInTheWay;
    }
    return TAlbumBuildOutcome::Completed;
}

void NameSkipReasons(std::vector<TAlbumRow>& Rows, const TTranslation& Texts)
{
    for (TAlbumRow& row : Rows) {
        // Only unchecked rows that already carry a reason get a closer one; the others keep
        // theirs.
        if (row.Checked || row.SkipReason.empty()) continue;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // A path whose attributes cannot be read keeps the reason it has.
        if (!::GetFileAttributesExW(row.Path.c_str(), GetFileExInfoStandard, &data)) continue;
        // A file changed since it was read is named as changed before any reason from its kind or
        // size.
        if (row.ReadStamp.Known && TFileStamp::Of(row.Path) != row.ReadStamp) {
            row.SkipReason = Texts.Text(L"strFileChanged");
            continue;
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            row.SkipReason = Texts.Text(L"strFolderNotPicture");
        else if (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0)
            row.SkipReason = Texts.Text(L"strFileEmpty");
        else if (!ReaderClaims(row.Path))
            row.SkipReason = Texts.Text(L"strTypeNotRead");
    }
}

TAlbumBuildOutcome ReportBuild(const TPlacing& Placing, const TAlbumStaging& Staging, const TAlbumSurvey& Survey,
                               const TAlbumBuildInput& Input, const std::vector<TAlbumRow>& Rows, bool HandedOver,
                               TAlbumBuildResult& Result, const TTranslation& Texts, TAlbumBuildHost& Host,
                               TUsersFilesNote& Users)
{
    const bool cancelled = Result.Outcome == TAlbumBuildOutcome::Cancelled;
    // A cancelled build, or one that placed no picture, reports nothing published and zeroes the
    // page count.
    if (cancelled || Result.ImageCount == 0) {
        Result.PageCount = 0;
        // Whether a worker still holds the work folder, as the message shows.
        const std::wstring ending =
            HandedOver && BuildEnding(Result.AlbumPath)
                ? classlib::ExcludeTrailingPathDelimiter(Result.AlbumPath) + L".velmo-new"
                : std::wstring();
        ReportNothingPublished(cancelled, Survey.HasAlbum, Input.AlbumName, ending, Rows, Users, Texts, Host);
        return Result.Outcome;
    }
    switch (Placing.State) {
    case TPlacing::Missing:
        // Missing files are listed as given (no folder prefixed); this outcome also zeroes the
        // page count.
        Users.Tell(Host, Texts.Text(L"msgFilesMissing") + NameList(L"", Placing.Files), MB_OK | MB_ICONERROR);
        Result.PageCount = 0;
        return TAlbumBuildOutcome::FilesMissing;
    case TPlacing::InTheWay:
        // Placing.Changed picks the text telling that files changed during the build over the
        // plain "in the way" text; the page count is left as it is.
        Users.Tell(Host,
                   Texts.Text(Placing.Changed ? L"msgChangedDuringBuild" : L"msgFilesInTheWay") +
                       NameList(Result.AlbumPath, Placing.Files),
                   MB_OK | MB_ICONWARNING);
        return TAlbumBuildOutcome::NotPublished;
    case TPlacing::Failed:
        // What was moved is back; a file of the user's that went out with a
        // folder and lost its place meanwhile is kept beside the album.
        Users.Tell(Host,
                   WithName(classlib::StringReplace(Texts.Text(L"msgReplaceFailed"), L"%f2", Placing.Reason,
                                                    classlib::rfReplaceAll),
                            Result.AlbumPath),
                   MB_OK | MB_ICONERROR);
        return TAlbumBuildOutcome::NotPublished;
    default:
        break;
    }
    // The album is in place: the closing message names it, then what could
    // not be removed beside it, the pictures left out, those written
    // incomplete (damaged) and those written whole without their colour
    // profiles, and the user's files kept beside it or put back into it,
    // each kind under its own heading: every reason whole, the paths cut,
    // the whole within the screen.
    const std::wstring lead =
        Texts.Text(L"msgAlbumCreated") + L"\r\n" +
        classlib::StringReplace(classlib::StringReplace(Texts.Text(L"msgAlbumCreatedAt"), L"%n1",
                                                        std::to_wstring(Result.ImageCount), classlib::rfReplaceAll),
                                L"%f1", ReportLine(Result.AlbumPath, kReportLineChars), classlib::rfReplaceAll);
    TReportPart leftovers{Texts.Text(L"msgLeftoversStay"), {}, true},
        skipped{Texts.Text(L"msgSkippedPictures"), {}, true},
        incomplete{Texts.Text(L"msgIncompletePictures"), {}, true},
        profiles{Texts.Text(L"msgProfilesLeftOut"), {}, true};
    // One line per leftover path the staging could not remove, with the reason the staging
    // recorded.
    for (const TAlbumLeftover& left : Staging.Leftovers())
        leftovers.Lines.push_back(ReportFileLine(left.Path, left.Reason));
    // Each picture with what its heading does not say already, both ends of
    // both kept.
    for (const TAlbumRow& row : Rows) {
        if (!row.Checked)
            skipped.Lines.push_back(ReportFileLine(row.Path, row.SkipReason));
        else if (!row.Incomplete.empty())
            (row.ProfileLeftOut ? profiles : incomplete).Lines.push_back(ReportFileLine(row.Path, row.Incomplete));
    }
    // A line in any of the four parts turns the closing icon into a warning.
    const bool warn = !leftovers.Lines.empty() || !skipped.Lines.empty() || !incomplete.Lines.empty() ||
                      !profiles.Lines.empty();
    Users.Tell(Host, lead, MB_OK | (warn ? MB_ICONWARNING : MB_ICONINFORMATION),
               {std::move(leftovers), std::move(skipped), std::move(incomplete), std::move(profiles)});
    // Opened only after the closing box is dismissed.
    Host.OpenDocument(Result.AlbumPath + L"index.html");
    return Result.Outcome;
}

}  // namespace album
