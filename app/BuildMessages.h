// The album build's messages: the refusal of an album name, the questions
// about the album folder, the reasons of skipped rows, and the closing
// messages, each naming the user's files the build's staging came upon.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/AlbumBuild.h"
#include "app/AlbumFolder.h"
#include "app/untReport.h"

namespace album {

class TTranslation;

// Text with Name for its "%f1". A run of Name without a break (a long
// album name) is cut in its middle, as the reports cut it: a message box
// widens to its longest run, past the screen, its question and caption out
// of sight.
std::wstring WithName(const std::wstring& Text, const std::wstring& Name);

// An album name Windows would not accept as a folder name is refused with a
// message naming the rule it breaks. True when refused.
bool RefuseAlbumName(const std::wstring& Name, const TTranslation& Texts, TAlbumBuildHost& Host);

// The user's files that the build's staging moved, kept or put back on its
// way (completing a dead build's swap, clearing the helper folders beside
// the album, its own swap: TAlbumStaging::UsersFiles), told once: after the
// message that ends the build, or in a message of their own when none does
// (a question answered No, a failure raised), or when the staging came upon
// more once a message had told them (a file another program put into the
// work folder while a failure's message was shown, kept as the build's
// files were removed after it).
class TUsersFilesNote {
public:
    TUsersFilesNote(const TAlbumStaging& Staging, const TTranslation& Texts) : staging_(Staging), texts_(Texts) {}

    // Sends the message that ends the build, Lead and the lists of Parts
    // (ReportText), with the lists of the user's files after them; Flags'
    // icon becomes a warning when any are named (an error stays one).
    int Tell(TAlbumBuildHost& Host, const std::wstring& Lead, UINT Flags, std::vector<TReportPart> Parts = {});
    // Names the user's files that no message told yet in a message of
    // their own.
    void TellAlone(TAlbumBuildHost& Host);

private:
    const TAlbumStaging& staging_;
    const TTranslation& texts_;
    TUsersFiles told_;  // what a message named already
};

// The closing message of a build that did not put an album in place: a
// cancelled one, or one of which no picture could be read; Users names the
// user's files the build came upon. EndingWork: the work folder that a
// worker of the cancelled build, still reading, holds as the message is
// shown ("" none): the message says that it stays until that read ends.
void ReportNothingPublished(bool Cancelled, bool HadAlbum, const std::wstring& AlbumName,
                            const std::wstring& EndingWork, const std::vector<TAlbumRow>& Rows,
                            TUsersFilesNote& Users, const TTranslation& Texts, TAlbumBuildHost& Host);

// Names, each on a line of its own after Folder.
std::wstring NameList(const std::wstring& Folder, const std::vector<std::wstring>& Names);

// Asks what the album folder needs asked before anything is written into
// it, and refuses what must not be done: the question whether to build into
// a folder holding an album (naming, for a folder without a record, the
// files that would be replaced, and for one with a record, the build's files
// changed since), whether to replace pictures of the list that are the
// album's own files, and the files in the way. Declined or FilesInTheWay
// when the build must end; Completed to go on. A question whose Yes loses
// files the user made or changed has No as its default button, so that
// Enter alone keeps them; the plain rebuild of the program's own album
// keeps Yes.
TAlbumBuildOutcome AskAboutAlbumFolder(const TAlbumSurvey& Survey, const std::wstring& AlbumPath,
                                       const std::wstring& AlbumName, const TTranslation& Texts,
                                       TAlbumBuildHost& Host, TUsersFilesNote& Users);

// A skipped row whose path is a folder, an empty file (0 bytes), or a file
// of a type no reader of the program takes, was skipped for that, whatever
// the reading said of it; the reader's reason stays for a file it took and
// could not read (damage). A file that is no longer the one that was read
// (another program rewrote it meanwhile) is not judged by what it holds
// now: it changed.
void NameSkipReasons(std::vector<TAlbumRow>& Rows, const TTranslation& Texts);

// What putting a finished album in place came to; told once the window is
// given back.
struct TPlacing {
    enum TState { NotTried, Stopped, Missing, InTheWay, Failed, Placed };
    TState State = NotTried;
    std::vector<std::wstring> Files;  // Missing: the files that did not arrive; InTheWay: the files in the way
    bool Changed = false;             // InTheWay: they are the build's own, changed during the build
    std::wstring Reason;              // Failed: the system's reason
};

// The closing message of a build whose image work is over (Result.Outcome
// Completed or Cancelled), once the window is given back: a cancelled
// build, or one of which no picture could be read, says so; a finished one
// says how putting it in place went, and the finished album is opened;
// each message names the user's files Users holds. The outcome, as
// Result.Outcome was or what stopped the publishing.
TAlbumBuildOutcome ReportBuild(const TPlacing& Placing, const TAlbumStaging& Staging, const TAlbumSurvey& Survey,
                               const TAlbumBuildInput& Input, const std::vector<TAlbumRow>& Rows, bool HandedOver,
                               TAlbumBuildResult& Result, const TTranslation& Texts, TAlbumBuildHost& Host,
                               TUsersFilesNote& Users);

}  // namespace album
