/*
 * Holds the program's built-in English texts and lets a translation file replace them.
 * ListTranslationFiles finds the translation files in a folder. TLanguageMenu::SearchLanguages
 * reads the language tag near the top of each file (LanguageIdOfFile), shows that language's menu
 * item and keeps the file's path. TTranslation::SelectLanguage then loads the chosen file, and
 * Text looks a key up in TextTable and then in the loaded lines; it falls back to the English text
 * whenever the translation lacks the key or drops one of its place holders. PrepareTranslation
 * writes a starter file from a template for a system language that no file covers.
 */
#include "app/Translations.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "app/Settings.h"
#include "classlib/Exceptions.h"
#include "classlib/StringList.h"
#include "classlib/SysUtils.h"

namespace album {

namespace {

// True when S begins with Prefix. A shorter S compares unequal and gives false, and an empty
// Prefix always gives true.
bool StartsWith(const std::wstring& S, const std::wstring& Prefix)
{
    return S.compare(0, Prefix.size(), Prefix) == 0;
}

// True when Part occurs anywhere in S; PrepareTranslation uses it to spot the template's marker
// lines.
bool Contains(const std::wstring& S, const std::wstring& Part) { return S.find(Part) != std::wstring::npos; }

// One language the menu can offer. Name builds translation file names and the offer's texts; Id is
// matched against a file's tag and against the system's primary language id.
struct LanguageDef {
    const wchar_t* Name;
    int Id;
    const wchar_t* Caption;  // nullptr: the name
};

// The menu's languages in menu order. Each Id occurs once, so a tag or a system id picks at most
// one entry. Names that hold an underscore or are run together get a caption written with a space
// or a hyphen.
const LanguageDef kLanguages[] = {
    {L"Afrikaans", 54, nullptr},
    {L"Albanian", 28, nullptr},
    {L"Arabic", 1, nullptr},
    {L"Basque", 45, nullptr},
    {L"Bulgarian", 2, nullptr},
    {L"Byelorussian", 35, nullptr},
    {L"Catalan", 3, nullptr},
    {L"Chinese", 4, nullptr},
    {L"Czech", 5, nullptr},
    {L"Danish", 6, nullptr},
    {L"Dutch", 19, nullptr},
    {L"English", 9, nullptr},
    {L"Estonian", 37, nullptr},
    {L"Faeroese", 56, nullptr},
    {L"Farsi", 41, nullptr},
    {L"Finnish", 11, nullptr},
    {L"French", 12, nullptr},
    {L"German", 7, nullptr},
    {L"Greek", 8, nullptr},
    {L"Hebrew", 13, nullptr},
    {L"Hungarian", 14, nullptr},
    {L"Icelandic", 15, nullptr},
    {L"Indonesian", 33, nullptr},
    {L"Italian", 16, nullptr},
    {L"Japanese", 17, nullptr},
    {L"Kampuchean", 44, nullptr},
    {L"Korean", 18, nullptr},
    {L"Laotian", 43, nullptr},
    {L"Latvian", 38, nullptr},
    {L"Lithuanian", 39, nullptr},
    {L"Macedonian", 47, nullptr},
    {L"Maltese", 58, nullptr},
    {L"Maori", 40, nullptr},
    {L"Norwegian", 20, nullptr},
    {L"Polish", 21, nullptr},
    {L"Portuguese", 22, nullptr},
    {L"RhaetoRomanic", 23, L"Rhaeto-Romanic"},
    {L"Romanian", 24, nullptr},
    {L"Russian", 25, nullptr},
    {L"Sami", 59, nullptr},
    {L"Scots_Gaelic", 60, L"Scots Gaelic"},
    {L"Serbo_Croatian", 26, L"Serbo-Croatian"},
    {L"Slovak", 27, nullptr},
    {L"Slovenian", 36, nullptr},
    {L"Serbian", 46, L"Sorbian"},
    {L"Spanish", 10, nullptr},
    {L"Sutu", 48, nullptr},
    {L"Swedish", 29, nullptr},
    {L"Thai", 30, nullptr},
    {L"Tsonga", 49, nullptr},
    {L"Tswana", 50, nullptr},
    {L"Turkish", 31, nullptr},
    {L"Ukrainian", 34, nullptr},
    {L"Urdu", 32, nullptr},
    {L"Venda", 51, nullptr},
    {L"Vietnamese", 42, nullptr},
    {L"Xhosa", 52, nullptr},
    {L"Zulu", 53, nullptr},
};

// A line that begins with this tag, within a file's first four lines, names the file's language.
// The template writes it behind "//", so a fresh copy stays inactive until the user removes the
// slashes.
const wchar_t kLangIdTag[] = L"priLangId=";

}  // namespace

// --- the built-in texts

const std::vector<TTextEntry>& TextTable()
{
    // Built once, on the first call, and kept for the program's life. Each entry holds the key,
    // the English text and two texts that Text puts in front of and behind a translated text,
    // never around the English one. For example, msg_PrName's translation gets a fixed lead, and
    // the colours box's gets a space on each side. Place holders such as "%f1", "%n1" and "$p" are
    // filled by the callers, and a translation must keep each of them (PlaceHoldersAsEnglish).
    static const std::vector<TTextEntry> table = {
        {L"msg_PrName", L"Velmo - HTML Morvane", L"Velmo - ", L""},
        {L"msg_Files_for_HTML_Album", L"Files for the HTML Album:", L"", L""},
        {L"msg_Album_name", L"Album name:", L"", L""},
        {L"msg_Album_folder", L"Album folder:", L"", L""},
        {L"msg_HTML_options", L"HTML options...", L"", L""},
        {L"mnuFile", L"File", L"", L""},
        {L"mnuHelp", L"Help", L"", L""},
        {L"btnOriginalOrientation", L"Original orientation", L"", L""},
        {L"btnRotate270", L"Rotate 90 deg anti-clockwise", L"", L""},
        {L"btnRotate180", L"Rotate 180 deg", L"", L""},
        {L"btnRotate90", L"Rotate 90 deg clockwise", L"", L""},
        {L"btnStart", L"Start", L"", L""},
        {L"btnExit", L"Exit", L"", L""},
        {L"btnCancel", L"Cancel", L"", L""},
        {L"btnAdd", L"Add to list >>", L"", L""},
        {L"btnAddAll", L"Add all to list >>", L"", L""},
        {L"btnRemove", L"Remove", L"", L""},
        {L"btnRemoveAll", L"Remove all", L"", L""},
        {L"strPreview", L"Preview", L"", L""},
        {L"strAllGraphics", L"All supported Graphic Files", L"", L""},
        {L"strAllFiles", L"All Files (*.*)", L"", L""},
        {L"msgMainBackground", L"Main background:", L"", L""},
        {L"msgThumbnailBackground", L"Thumbnail background:", L"", L""},
        {L"msgTextBackground", L"Bottom bar:", L"", L""},
        {L"msgHeadline", L"Title and description:", L"", L""},
        {L"msgFilenameText", L"Bottom text:", L"", L""},
        {L"msgColumns", L"Thumbnail columns:", L"", L""},
        {L"msgRows", L"Thumbnail rows:", L"", L""},
        {L"msgThumbSize", L"Thumbnail size (in pixels):", L"", L""},
        {L"msgImageSize", L"Max. image size (in pixels):", L"", L""},
        {L"msgColors", L" Colors ", L" ", L" "},
        {L"msgResizeCopies", L"Resize the copies of the original images", L"", L""},
        {L"msgSettings", L"Preferences and Settings", L"", L""},
        {L"msgIndexCounterInfo", L"Preview page number:", L"", L""},
        {L"msgPageCounterInfo", L"Page number:", L"", L""},
        {L"msgPageHint", L"$p-current page; $t-total pages", L"", L""},
        {L"msgAbout", L"About Velmo Morvane", L"", L" Velmo Morvane"},
        {L"msgSelectLanguage", L"Select language", L"", L""},
        {L"msgFileOf", L"File", L"", L""},
        {L"msgAlbumExist", L"Album \"%f1\" already exists. Overwrite?", L"", L""},
        {L"msgCouldNotWrite",
         L"Could not write file(s) to output folder. Check permissions or remove write protection.", L"", L""},
        {L"msgESC", L"Press ESC to abort", L"", L""},
        {L"msgCancelling", L"Cancelling...", L"", L""},
        {L"msgWaitingForPicture", L"Waiting for the picture %f...", L"", L""},
        {L"msgErrorCreateAlbum", L"Could not create the album.", L"", L""},
        {L"msgAlbumCreated", L"HTML Album has been successfully created!", L"", L""},
        {L"msgSelectDir", L"Select folder:", L"", L""},
        {L"msgReadingFolder", L"Reading the folder...", L"", L""},
        {L"btnOpenList", L"Open file list...", L"", L""},
        {L"btnSaveList", L"Save file list...", L"", L""},
        {L"hintFileUp", L"Move file up", L"", L""},
        {L"hintFileDown", L"Move file down", L"", L""},
        {L"strTitle", L"Page Title:", L"", L""},
        {L"strDescription", L"Description:", L"", L""},
        {L"msgZoomOut", L"Zoom Out", L"", L""},
        {L"msgZoomIn", L"Zoom In", L"", L""},
        {L"msgZoom100", L"Zoom 100%", L"", L""},
        {L"msgAutoFitZoom", L"Auto-Fit Zoom", L"", L""},
        {L"msgShownReduced",
         L"Shown from a copy at %n1 % of the file's pixels: the whole picture needs more memory than the program reads pictures with.", L"", L""},
        {L"msgShownCopyWhy", L"Shown from a copy at %n1 % of the file's pixels: the whole picture could not be read: %f1.", L"", L""},
        {L"msgShownForBuild", L"Shown from a copy at %n1 % while the album build needs the memory", L"", L""},
        {L"strChangedSinceShown", L"the file changed since it was shown (show it again to read it anew)", L"", L""},
        {L"strNoReadThread", L"no thread could be started to read it", L"", L""},
        {L"msgFirstFile", L"First File in the List", L"", L""},
        {L"msgPreviousFile", L"Previous File in the List", L"", L""},
        {L"msgNextFile", L"Next File in the List", L"", L""},
        {L"msgLastFile", L"Last File in the List", L"", L""},
        {L"msgRotation", L"Rotation:", L"", L""},
        {L"hintRightClick", L"Right click the mouse to enlarged preview", L"", L""},
        {L"msgLargePreView", L"Enlarged preview...", L"", L""},
        {L"msgNameEmpty",
         L"Please enter a name for the album.", L"", L""},
        {L"msgNameCharacters",
         L"The album name \"%f1\" contains a character that Windows does not allow in a folder name: \\ / : * ? \" < > | or a control character. Please remove it and press Start again.", L"", L""},
        {L"msgNameDots",
         L"An album name cannot be \".\" or \"..\": they stand for the album folder itself and the folder above it. Please enter another name.", L"", L""},
        {L"msgNameTrailing",
         L"The album name \"%f1\" ends with a dot or a space; Windows does not let a folder name end with a dot or a space. Please remove it and press Start again.", L"", L""},
        {L"msgNameTooLong",
         L"The album name has %n1 characters; an album name may have at most %n2 (a folder name holds at most 255, and the program keeps folders of the album's name with a few characters more beside the album). Please shorten it and press Start again.", L"", L""},
        {L"msgNameDevice",
         L"The album name \"%f1\" is a name Windows reserves for a device (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, also with an extension). Please choose another name.", L"", L""},
        {L"msgNameProgram",
         L"The album name \"%f1\" ends like the names the program gives its own folders beside an album (\".velmo-new\", \".velmo-old\", \".velmo-swap\", \".velmo-kept\", also with \"-\" and a number). Please choose another name.", L"", L""},
        {L"msgCancelledKept",
         L"The build was cancelled. The album \"%f1\" was left as it was before: nothing of this build was written into it.", L"", L""},
        {L"msgCancelledNone",
         L"The build was cancelled. No album \"%f1\" was written, and nothing of this build was left in the album folder.", L"", L""},
        {L"msgCancelledEnding",
         L"The build was cancelled; nothing of it was written into the album \"%f1\". One of its pictures is still being read, so its work folder \"%f2\" stays beside the album until that read ends; the program removes it then. Start builds this album again once that read has ended.", L"", L""},
        {L"msgBuildEndingWait",
         L"The cancelled build of this album is still ending; the build begins once it has ended...", L"", L""},
        {L"msgMemoryWaitOutside", L"Waiting for memory a read outside the build holds...", L"", L""},
        {L"msgMemoryWaitPreview", L"Waiting for memory the enlarged preview holds; close it to go on", L"", L""},
        {L"msgMemoryWaitSmallPreview", L"Waiting for memory a small preview's read holds...", L"", L""},
        {L"msgNothingBuilt",
         L"None of the pictures could be read, so no album was written; the album folder was left as it was. Check that these files are pictures and can be opened:", L"", L""},
        {L"msgReplaceFailed",
         L"The new album could not take the place of the old one in \"%f1\" (%f2). The old album was left as it was. Close any program that shows files of the album and press Start again.", L"", L""},
        {L"msgChangedSinceBuild",
         L"The album \"%f1\" already exists, and these of its files were changed after the album was built (%n1). The new album replaces or removes them, and the changes will be lost:", L"", L""},
        {L"msgChangeUnknown",
         L"The album \"%f1\" already exists. It was built by an earlier version of the program, which did not record enough to tell whether its files were changed since. The new album replaces or removes these files of it (%n1):", L"", L""},
        {L"msgChangedAsk",
         L"Files you put into the album folder yourself are kept. Overwrite the album? (Answer No to keep it as it is, for example to copy your changes elsewhere first.)", L"", L""},
        {L"msgLeftoversStay",
         L"These files beside the album folder, moved aside from an earlier build of the album, could not be removed. Every build of this album tries again; you can also remove them yourself:", L"", L""},
        {L"msgAlbumFolderInUse",
         L"The folder of the album \"%f1\" already holds album files (pictures, pages or the viewer). Build the album into it? Files of an earlier build are replaced; files you put there yourself are kept.", L"", L""},
        {L"msgFilesInTheWay",
         L"These files in the album folder were not written by an album build, but the new album would write files of the same names. Nothing was written; your files are unchanged. Rename or move them (or choose another album name) and press Start again:", L"", L""},
        {L"msgNameTakenBeside",
         L"The album cannot be built now: \"%f1\" has a name the program keeps for its own work beside the album, but the program did not make it. It was left as it is. Rename or move it (or choose another album name) and press Start again.", L"", L""},
        {L"msgChangedDuringBuild",
         L"These files of the album were changed while the new album was being built. Nothing was written; the album and your changes are as they were. Press Start again to be asked about them:", L"", L""},
        {L"msgReplaceUnrecorded",
         L"The folder of the album \"%f1\" holds files that no album build of this program recorded as its own. The new album would replace the following files in it (%n1):", L"", L""},
        {L"msgReplaceUnrecordedAsk",
         L"Everything else in the folder stays as it is. Replace these files?", L"", L""},
        {L"msgSourcesInAlbum",
         L"These pictures of the list are files of the album \"%f1\" itself; the new album replaces them with new copies, and the files as they are now will be gone:", L"", L""},
        {L"msgSourcesInAlbumAsk",
         L"Build the album anyway? (To keep them, copy them to a folder outside the album and put those copies in the list.)", L"", L""},
        {L"strFolderNotPicture",
         L"this is a folder, not a picture file", L"", L""},
        {L"msgAlbumBusy",
         L"Another copy of the program is building the album \"%f1\" right now. Nothing was changed; wait until that build has finished and press Start again.", L"", L""},
        {L"msgSwapCompleted",
         L"A build that was stopped while putting the album \"%f1\" in place has now been completed.", L"", L""},
        {L"msgSwapFailed",
         L"A build that was stopped while putting the album \"%f1\" in place could not be completed (%f2). Close any program that shows files of the album and press Start to build it again.", L"", L""},
        {L"msgSwapInTheWay",
         L"A build that was stopped while putting the album \"%f1\" in place could not be completed: these files in the album folder were not written by that build (or were changed since), and its album would take their places. They were left as they are, and so was the album. Move or rename them and start the program again to complete the build, or remove the folder \"%f2\" to give it up:", L"", L""},
        {L"strRepairInTheWay",
         L"files it did not write stand where its album goes, such as \"%f1\"", L"", L""},
        {L"msgSwapsCompleted",
         L"Builds that were stopped while putting these albums in place have now been completed:", L"", L""},
        {L"msgSwapsFailed",
         L"Builds that were stopped while putting these albums in place could not be completed (the reason follows each album). Put the reason right and start the program again, or press Start to build the album again:", L"", L""},
        {L"msgRepairUnreachable",
         L"A build of the album \"%f1\" was stopped before it ended, but the album's folder cannot be looked at (%f2), so what the build left there cannot be put right now. The program tries again at every start without telling you again.", L"", L""},
        {L"msgRepairsUnreachable",
         L"Builds of these albums were stopped before they ended, but the albums' folders cannot be looked at (the reason follows each album), so what the builds left there cannot be put right now. The program tries again at every start without telling you again:", L"", L""},
        {L"msgRepairWorkIsAFile",
         L"A build of the album \"%f1\" was stopped before it ended, but \"%f2\", where that build worked, is now a file or a folder the program did not make, not the build's folder. Nothing can be put right there: it was left as it is, and the program no longer looks for that build.", L"", L""},
        {L"msgRepairsWorkIsAFile",
         L"Builds of these albums were stopped before they ended, but where each of them worked there is now a file or a folder the program did not make, not the build's folder. Nothing can be put right there: they were left as they are, and the program no longer looks for those builds:", L"", L""},
        {L"msgRepairUnreadable",
         L"The program's list of stopped builds held a line that names no album folder (\"%f1\"). The line was removed from the list; nothing else was changed.", L"", L""},
        {L"msgRepairsUnreadable",
         L"The program's list of stopped builds held these lines, which name no album folder. They were removed from the list; nothing else was changed:", L"", L""},
        {L"msgRepairCleared",
         L"A build of the album \"%f1\" was stopped before it put the album in place. What it had begun was removed; the album is as it was before that build.", L"", L""},
        {L"msgRepairsCleared",
         L"Builds of these albums were stopped before they put the albums in place. What they had begun was removed; the albums are as they were before those builds:", L"", L""},
        {L"msgRepairUntold",
         L"A build of the album \"%f1\" was stopped before it could tell you of the files another program had put into its work folder. They are no part of the album and were kept beside it.", L"", L""},
        {L"msgRepairsUntold",
         L"Builds of these albums were stopped before they could tell you of the files another program had put into their work folders. They are no part of the albums and were kept beside them:", L"", L""},
        {L"msgViewerNotCopied",
         L"The picture viewer could not be copied into the album (\"%f1\"), so the album was not built; the album folder was left as it was. Check that the program's \"viewer\" folder is complete and that the album folder's path is not too long, then press Start again.", L"", L""},
        {L"msgFilesMissing",
         L"The album was not put in place because files its pages need were not written; the album folder was left as it was. Check the free space and the album folder, then press Start again. Missing:", L"", L""},
        {L"msgPublishing",
         L"Putting the album in place; Esc no longer stops it...", L"", L""},
        {L"msgUserFilesKept",
         L"Another program wrote these files into the album folder while a build was putting its album in place. They could not go back to their places in the album (files of the album have their names, or another program held them open), so they were kept here:", L"", L""},
        {L"msgUserFilesReturned",
         L"These files of the previous album were changed by another program while the new album was being put in place, so they were not removed: they are back in their places in the album folder, but the new album does not show them:", L"", L""},
        {L"msgHelperFoldersKept",
         L"These folders beside the album hold files that an earlier build moved aside, and may hold files of yours: their list of your files could not be read whole, so nothing in them was removed. Keep what is yours and remove the rest yourself:", L"", L""},
        {L"msgWorkFilesKept",
         L"Another program put these files into the build's work folder while the album was being built. They are no part of the album and were neither published nor removed; they were kept here:", L"", L""},
        {L"msgWorkFoldersUnread",
         L"These folders of the build's work folder could not be read, also when tried again, so the build could not tell its own files in them from another program's. Nothing in them was removed, published or called another program's; they stay as they are, and the program sorts them at its next start:", L"", L""},
        {L"msgRepairWaitBuild",
         L"Putting right what stopped builds left behind; the build begins once that is done...", L"", L""},
        {L"msgRepairWaitClose",
         L"Putting right what stopped builds left behind; the program closes once that is done...", L"", L""},
        {L"msgIncompletePictures",
         L"These pictures are damaged: the album shows each of them only as far as it could be read. Replace them with undamaged files and build the album again:", L"", L""},
        {L"msgProfilesLeftOut",
         L"The colour profiles of these pictures were left out; the pictures themselves are whole:", L"", L""},
        {L"strPictureIncomplete",
         L"the picture is incomplete", L"", L""},
        {L"strProfileLeftOut",
         L"the picture is whole, its colour profile was left out", L"", L""},
        {L"strProfileNotOfPictures",
         L"its colour profile is of a kind no picture can carry (a device link, an abstract or named-colour "
         L"profile, or one of an unknown connection space)", L"", L""},
        {L"strProfileNoTransform", L"no colour engine can use its colour profile", L"", L""},
        {L"strProfileTooCostly",
         L"its colour profile states colour tables too large for any colour engine to use in the time of its "
         L"picture", L"", L""},
        {L"strProfileTablesCut",
         L"its colour profile is damaged: it states colour tables or curves longer than the data it holds for them",
         L"", L""},
        // Messages of failures the user can act on, questions, and the
        // words of the rotation label.
        {L"msgNoPictures",
         L"None of the chosen files is a picture this program can read, so nothing was added. Choose picture "
         L"files (JPEG, PNG, TIFF, GIF, BMP ...) and add them again.",
         L"", L""},
        {L"msgListNotSaved", L"The album list has changed since it was last saved. Close without saving it?", L"",
         L""},
        {L"msgOpenListNotSaved",
         L"The album list has changed since it was last saved. Open another list in its place without saving it?",
         L"", L""},
        {L"msgTitleCut",
         L"A page title holds at most %n1 characters, so the rest of the text you pasted or typed was left out.",
         L"", L""},
        {L"msgDescriptionCut",
         L"A description holds at most %n1 characters, so the rest of the text you pasted or typed was left out.",
         L"", L""},
        {L"msgBuildFailed",
         L"The album could not be finished; the album folder was left as it was before the build. The reason "
         L"is below; put it right and press Start again.",
         L"", L""},
        {L"msgNoAlbumName", L"The album has no name. Type a name into the \"Album name\" field, then press Start.",
         L"", L""},
        {L"msgSkippedPictures",
         L"These pictures could not be read and are not in the album; check or replace the files and press Start "
         L"again:",
         L"", L""},
        {L"msgNotAdded", L"These files were not added to the album list:", L"", L""},
        {L"strFileEmpty", L"the file is empty", L"", L""},
        {L"strTypeNotRead", L"the file is not of a picture type this program reads", L"", L""},
        {L"msgAndMore", L"... and %n1 more", L"", L""},
        {L"msgAlbumCreatedAt", L"Pictures in the album: %n1. Album folder: \"%f1\".", L"", L""},
        {L"msgRemoveFromAlbum", L"Remove \"%f\" from the album list? The file itself stays where it is.", L"", L""},
        {L"strClockwise", L"clockwise", L"", L""},
        {L"strAntiClockwise", L"anti-clockwise", L"", L""},
        {L"msgTranslateMenu", L"Translate to your language...", L"", L""},
        {L"msgAboutNotice", L"Web photo albums, made on your own computer.", L"", L""},
        {L"msgNotAlbumList",
         L"\"%f1\" is not an album list: line %n1 does not describe a picture. Nothing was opened; your album "
         L"list is unchanged. Choose a file saved with \"Save file list...\", or correct that line in a text "
         L"editor.",
         L"", L""},
        {L"msgEmptyAlbumList",
         L"\"%f1\" is not an album list: none of its lines describes a picture. Nothing was opened; "
         L"your album list is unchanged. Choose a file saved with \"Save file list...\".",
         L"", L""},
        {L"msgListNotRead",
         L"The album list \"%f1\" could not be read, so nothing was opened; your album list is unchanged. Check "
         L"that the file still exists, that you may read it and that no other program holds it open, then try "
         L"again.",
         L"", L""},
        {L"msgListVersion",
         L"\"%f1\" is an album list of version %f2, which this program cannot read. Nothing was opened; your album list is unchanged. Open it with the newer program that saved it.", L"", L""},
        {L"msgMissingPictures",
         L"The album list \"%f1\" was opened, but these pictures are not where it says they are. They stay in the list; move them back, or remove them from the list before you press Start:", L"", L""},
        {L"msgListTextsCut",
         L"In the album list \"%f1\", %n1 pictures have a title longer than %n2 characters or a description longer than %n3 characters, more than the fields hold. "
         L"Their texts were cut to that length; the file stays as it is until you save the list.", L"", L""},
        {L"msgOpeningList",
         L"Opening the album list: %n1 of %n2 pictures.", L"", L""},
        {L"msgAddingPictures",
         L"Adding pictures: %n1 of %n2 files.", L"", L""},
        {L"msgListNotWritten",
         L"The album list could not be saved as \"%f1\"; a list already saved under that name was left as it was. Choose another folder or file name, or check that you "
         L"may write to that folder and that the file is neither read-only nor open in another program.",
         L"", L""},
        {L"msgSettingsNotStored",
         L"Your settings could not be stored, so the next start will not find the changes made since this one began (album folder and name, colours, sizes, window place). The reason: %f1",
         L"", L""},
        {L"msgListTooLarge",
         L"\"%f1\" is %n1 MB, too large for an album list (an album list holds at most %n2 MB), so it was not read; your album list is unchanged. Choose a file saved with \"Save file list...\".",
         L"", L""},
        {L"msgListExtraFields",
         L"In the album list \"%f1\", these lines hold more fields than a picture has, perhaps because a \"|\" was typed into a title or description. The pictures were opened with the fields up to the description; the text after it, shown below, is in no title or description. Copy it to where it belongs before you press Start:",
         L"", L""},
        {L"strListLine",
         L"line %n1 (%f1)",
         L"", L""},
        // Why the album folder could not be made; what went wrong with a
        // file (the system's reason follows); why a picture could not be
        // read, one text per reason of the image toolkit.
        {L"msgAlbumFolderNotMade",
         L"The album folder could not be made: the folder \"%f1\" does not exist and could not be created. %f2 "
         L"Check the path under \"Album folder:\" (drive, spelling, your right to create folders there), then "
         L"press Start again.",
         L"", L""},
        {L"msgAlbumFolderIsFile",
         L"The album folder could not be made: \"%f1\" is a file, not a folder. Choose another folder under "
         L"\"Album folder:\" (or rename or move that file), then press Start again.",
         L"", L""},
        {L"msgAlbumNameIsFile",
         L"The album cannot be built: \"%f1\" is a file, and the album needs a folder of that name there. The file "
         L"was left as it is. Rename or move it (or choose another album name), then press Start again.",
         L"", L""},
        {L"strFileChanged",
         L"the file changed while it was being read (another program is writing it); press Start again once that program is done",
         L"", L""},
        {L"strNameLeadsNowhere",
         L"The name is a link that leads back to itself in a loop, or to nothing.",
         L"", L""},
        {L"strFileMissing", L"the file does not exist", L"", L""},
        {L"strFileNotOpened", L"the file cannot be opened", L"", L""},
        {L"strFileNotRead", L"the file cannot be read", L"", L""},
        {L"strFileNotWritten", L"the file cannot be written", L"", L""},
        {L"strReadUnreadable", L"the file could not be read as an image", L"", L""},
        {L"strReadNoReader", L"no reader for this kind of file", L"", L""},
        {L"strReadTruncated", L"the file ends before its image does", L"", L""},
        {L"strReadBadHeader", L"the image header is damaged", L"", L""},
        {L"strReadUnsupported", L"this variant of the format is not supported", L"", L""},
        {L"strReadNoImage", L"the file holds no image", L"", L""},
        {L"strReadTooLarge", L"the image is too large", L"", L""},
        {L"strReadMoreThanData", L"the image is larger than the file's data", L"", L""},
        {L"strReadCorrupt", L"the image data are damaged", L"", L""},
        {L"strReadOutOfMemory", L"not enough memory for the image", L"", L""},
        {L"strReadStopped", L"the load was stopped", L"", L""},
        {L"strReadNoBitmap", L"there is no image to load into", L"", L""},
        {L"strSaveMetadataLeftOut", L"metadata too long for the file were left out", L"", L""},
        {L"strReadProfileLeftOut", L"the file ends inside its colour profile", L"", L""},
        {L"strReadTooComplex", L"the picture is too complex to draw", L"", L""},
        {L"strReadOverBudget", L"the picture needs more memory than reading may take", L"", L""},
        // Texts of the secondary windows: the OK buttons, the preview's rest
        // state, the options example's album name, the about box's
        // address labels.
        {L"btnOK", L"&OK", L"", L""},
        {L"strReady", L"OK", L"", L""},
        {L"strAlbumNameExample", L"Album Name", L"", L""},
        {L"strWebPage", L"WWW:", L"", L""},
        {L"strEmail", L"E-mail:", L"", L""},
    };
    return table;
}

// A linear search of the table by exact, case-sensitive key. It gives nullptr for a key the table
// lacks, which Text(Key) then returns as it is.
const TTextEntry* FindText(const std::wstring& Key)
{
    for (const auto& e : TextTable())
        if (Key == e.Key) return &e;
    return nullptr;
}

// The primary-language part of the user's default language id. This is the same number that
// kLanguages' Ids and the file tags use (English is 9).
int UserPrimaryLanguageId() { return PRIMARYLANGID(::GetUserDefaultLangID()); }

// --- translation files

std::vector<std::wstring> ReadTranslationLines(const std::wstring& FileName)
{
    // A failure that LoadFromFile raises as classlib::Exception passes through to the callers;
    // LanguageIdOfFile and TTranslation::LoadFromFile catch that type.
    classlib::TStringList list;
    list.LoadFromFile(FileName, classlib::utUtf8OrLegacy);
    std::vector<std::wstring> lines;
    lines.reserve(static_cast<size_t>(list.GetCount()));
    for (int i = 0; i < list.GetCount(); ++i) {
        std::wstring line = list[i];
        // A mark where two files were joined is not part of the key; a NUL
        // would end the text where a window shows it.
        if (!line.empty() && line.front() == L'\xFEFF') line.erase(0, 1);
        line.erase(std::remove(line.begin(), line.end(), L'\0'), line.end());
        lines.push_back(std::move(line));
    }
    // The lines come back in file order, with comments and empty lines included; the callers do
    // the filtering.
    return lines;
}

// The language id that a file's tag names. It is 0 when the file cannot be read, has no tag in its
// first four lines, or has a tag that holds no number; SearchLanguages skips a file that gives 0.
int LanguageIdOfFile(const std::wstring& FileName)
{
    std::vector<std::wstring> lines;
    try {
        lines = ReadTranslationLines(FileName);
    } catch (const classlib::Exception&) {
        return 0;
    }
    // Only the first four lines are looked at, so with a header line above it the tag has at most
    // two more lines in front of it. A tag still written as "//priLangId=" does not start its line
    // and is not found.
    for (size_t i = 0; i < 4 && i < lines.size(); ++i) {
        // Takes characters 11 and 12 counting from 1, the two right after the ten-character tag,
        // and trims them. "priLangId=07" and "priLangId=7 " both give 7, "priLangId=123" gives 12
        // because the third digit is cut off, and "priLangId=xx" gives 0. The first tag found
        // wins.
        if (StartsWith(lines[i], kLangIdTag))
            return classlib::StrToIntDef(classlib::Trim(classlib::Copy(lines[i], 11, 2)), 0);
    }
    return 0;
}

// The names, without the folder, of the translation files in Folder, sorted without regard to
// case. The list is empty when the folder holds none or cannot be searched.
std::vector<std::wstring> ListTranslationFiles(const std::wstring& Folder)
{
    std::vector<std::wstring> names;
    const std::wstring dir = classlib::IncludeTrailingPathDelimiter(Folder);
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir + L"Morvane_*.txt").c_str(), &fd);
    // No match, or a folder that does not exist, gives INVALID_HANDLE_VALUE; returning here also
    // keeps FindClose from being called on that handle.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // A folder whose name matches the pattern is not a translation file.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::wstring name = fd.cFileName;
        // The pattern can also match longer extensions through short names.
        if (!classlib::SameText(classlib::ExtractFileExt(name), L".txt")) continue;
        names.push_back(std::move(name));
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    // The sort gives SearchLanguages a fixed order. When two files carry the same tag, the one
    // that sorts last keeps the menu item's path.
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return classlib::CompareText(a, b) < 0; });
    return names;
}

// --- TLanguageMenu

TLanguageMenu::TLanguageMenu()
{
    // Every item starts hidden and without a path, except English, which is shown from the start
    // because its texts are built in; SearchLanguages shows the others.
    items_.reserve(std::size(kLanguages));
    for (const auto& def : kLanguages)
        items_.push_back({def.Name, def.Id, def.Caption ? def.Caption : def.Name, def.Id == kEnglishLangId, L""});
}

// The first item with Id, or nullptr. The ids in kLanguages are unique, so the first match is the
// only one.
const TLanguageItem* TLanguageMenu::FindById(int Id) const
{
    for (const auto& item : items_)
        if (item.Id == Id) return &item;
    return nullptr;
}

// Names are taken relative to Folder. Items are only ever shown here, never hidden again, so two
// calls with different folders keep the languages of both.
void TLanguageMenu::SearchLanguages(const std::wstring& Folder, const std::vector<std::wstring>& Names)
{
    const std::wstring dir = classlib::IncludeTrailingPathDelimiter(Folder);
    for (const auto& name : Names) {
        const std::wstring path = dir + name;
        const int id = LanguageIdOfFile(path);
        // A file that cannot be read or has no usable tag is skipped.
        if (id == 0) continue;
        // A tag whose id is not in kLanguages shows nothing. A later file with an id already seen
        // replaces that item's path.
        for (auto& item : items_) {
            if (item.Id == id) {
                item.Visible = true;
                item.Hint = path;
                break;
            }
        }
    }
}

void TLanguageMenu::SearchLanguages(const std::wstring& Folder)
{
    SearchLanguages(Folder, ListTranslationFiles(Folder));
}

// The index of the item to check: the current language's item when it is shown, otherwise
// English's. For example, German (7) with no German file gives 11, English's place in kLanguages.
int TLanguageMenu::CheckedIndex(int CurrentLangId) const
{
    int english = -1;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].Visible && items_[i].Id == CurrentLangId) return static_cast<int>(i);
        // English's index is noted during the same pass, so one loop finds both answers.
        if (english < 0 && items_[i].Id == kEnglishLangId) english = static_cast<int>(i);
    }
    return english;
}

// True when no shown item has the system's language, including when that language is not in the
// list at all. English is shown from the start, so an English system is never offered a
// translation.
bool TLanguageMenu::OffersTranslation(int SystemLangId) const
{
    for (const auto& item : items_)
        if (item.Visible && item.Id == SystemLangId) return false;
    return true;
}

// The path to load for LangId. It is empty for an id not in the menu, for a language no file was
// found for (English included), and for a file that has gone since SearchLanguages saw it.
std::wstring TLanguageMenu::TranslationFile(int LangId) const
{
    const TLanguageItem* item = FindById(LangId);
    if (!item || item->Hint.empty() || !classlib::FileExists(item->Hint)) return {};
    return item->Hint;
}

// --- TTranslation

void TTranslation::Clear()
{
    // Both containers are emptied together, so texts_ never points into lines that are gone. Once
    // inactive, Text answers with the built-in English texts.
    lines_.clear();
    texts_.clear();
    active_ = false;
}

// Loading starts from a cleared state, so a failure leaves the English texts active rather than a
// mix with the previous language. The result is false only when the file cannot be read.
bool TTranslation::LoadFromFile(const std::wstring& FileName)
{
    Clear();
    std::vector<std::wstring> lines;
    try {
        lines = ReadTranslationLines(FileName);
    } catch (const classlib::Exception&) {
        return false;
    }
    // Empty lines and lines starting with "//" (comments and still-inactive tags) are dropped. All
    // other lines are kept, including those without "=".
    for (auto& line : lines)
        if (!line.empty() && !StartsWith(line, L"//")) lines_.push_back(std::move(line));
    // The first line of a key gives its text; later ones are never read.
    texts_.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // The key is everything before the first "=", so a text may itself hold "=". Keys are
        // neither trimmed nor folded: "btnStart = Start" gives the key "btnStart ", a line without
        // "=" gets no key, and a line starting with "=" gets the empty key.
        const std::size_t equals = lines_[i].find(L'=');
        // texts_ maps a key to its line's index in lines_, and Translate cuts the text from that
        // line.
        if (equals != std::wstring::npos) texts_.try_emplace(lines_[i].substr(0, equals), i);
    }
    // A file with no usable line still makes the translation active; Text then falls back to
    // English for each text.
    active_ = true;
    return true;
}

// True only when a translation file was loaded. English, or a language with no file, leaves the
// translation cleared and the English texts in use.
bool TTranslation::SelectLanguage(const TLanguageMenu& Menu, int LangId)
{
    Clear();
    if (LangId == kEnglishLangId) return false;
    const std::wstring file = Menu.TranslationFile(LangId);
    return !file.empty() && LoadFromFile(file);
}

// Returns Translated with each place holder of English spelled exactly as in English, or nullopt
// when Translated lacks one of them. Holders that the translation has beyond English's are not
// checked.
std::optional<std::wstring> PlaceHoldersAsEnglish(const std::wstring& English, std::wstring Translated)
{
    // The place holders are "%" or "$" with a letter and an optional digit
    // ("%f1", "%n2", "%f", "$p").
    for (std::size_t i = 0; i + 1 < English.size(); ++i) {
        // A "%" or "$" not followed by a letter is not a holder, so "Zoom 100%" holds none, and
        // "%n1 % of" holds only "%n1".
        if ((English[i] != L'%' && English[i] != L'$') || !iswalpha(English[i + 1])) continue;
        std::size_t n = 2;
        // One digit after the letter belongs to the holder: "%f..." gives "%f", and "%n12" gives
        // "%n1" followed by a plain "2".
        if (i + 2 < English.size() && iswdigit(English[i + 2])) n = 3;
        const std::wstring holder = English.substr(i, n);
        // Written in any case, as the program fills them.
        Translated = classlib::StringReplace(Translated, holder, holder, classlib::rfReplaceAll | classlib::rfIgnoreCase);
        // Example: English "line %n1 (%f1)" with the translation "Zeile %N1 (%F1)" gives "Zeile
        // %n1 (%f1)". The translation "Zeile (%f1)" gives nullopt, and the English text is shown
        // instead.
        if (Translated.find(holder) == std::wstring::npos) return std::nullopt;
        // Moves past the holder so its letter and digit are not looked at again.
        i += n - 1;
    }
    return Translated;
}

// The raw text of Key's first line, or Key itself when there is no such line or its text is empty.
// Place holders are not checked here.
std::wstring TTranslation::Translate(const std::wstring& Key) const
{
    const auto found = texts_.find(Key);
    if (found == texts_.end()) return Key;
    const std::wstring& line = lines_[found->second];
    // The text starts right after "key=", since the key ends at the line's first "=". The text is
    // not trimmed.
    std::wstring text = line.substr(Key.size() + 1);
    return text.empty() ? Key : text;
}

std::wstring TTranslation::Text(const TTextEntry& Entry) const
{
    // Inactive means English was chosen or no file was loaded. The entry's English text is then
    // used without its front and back texts.
    if (!active_) return Entry.English;
    // A text the translation lacks (no line, an empty one, or one that lost
    // a place holder the program fills in, such as a count or a folder) is
    // shown in English: never the key, never a message without its facts.
    const std::wstring text = Translate(Entry.Key);
    // A text equal to the key counts as missing, so a line "btnOK=btnOK" also gives the English
    // text.
    const std::optional<std::wstring> fitted =
        text == Entry.Key ? std::nullopt : PlaceHoldersAsEnglish(Entry.English, text);
    if (!fitted) return Entry.English;
    // Example: msgColors translated as "Farben" gives " Farben ", because the entry adds a space
    // on each side.
    return Entry.Prefix + *fitted + Entry.Suffix;
}

// A key not in TextTable comes back unchanged, even with a translation loaded; only table keys can
// be translated.
std::wstring TTranslation::Text(const std::wstring& Key) const
{
    const TTextEntry* entry = FindText(Key);
    return entry ? Text(*entry) : Key;
}

// Joins Prefix with a rotation given as a number of degrees. "90" gives Prefix + " 90°" + " " +
// the anti-clockwise word, "270" gives " 90°" with the clockwise word, and any other value, such
// as "180", gives Prefix + " 180°".
std::wstring RotationLabelText(const TTranslation& T, const std::wstring& Prefix, const std::wstring& Rotation)
{
    const std::wstring degrees = L"\u00B0";
    if (Rotation == L"90") return Prefix + L" 90" + degrees + L" " + T.Text(L"strAntiClockwise");
    if (Rotation == L"270") return Prefix + L" 90" + degrees + L" " + T.Text(L"strClockwise");
    return Prefix + L" " + Rotation + degrees;
}

// --- preparing a new translation

std::wstring TranslationFileName(const TLanguageMenu& Menu, const std::wstring& Name)
{
    // The first three characters of Name, or fewer for a shorter name. An empty Name gives an
    // empty short name, which no menu item matches.
    const std::wstring shortName = classlib::Copy(Name, 1, 3);
    // The short name is used unless another language shares its first three letters, case ignored.
    // "German" uses "Ger", while "Serbian" and "Serbo_Croatian" both start with "Ser" and so use
    // their full names; "Slovak" and "Slovenian" do the same.
    for (const TLanguageItem& item : Menu.Items())
        if (item.Name != Name && classlib::SameText(classlib::Copy(item.Name, 1, 3), shortName))
            return L"Morvane_" + Name + L".txt";
    return L"Morvane_" + shortName + L".txt";
}

// Fills the texts and paths for offering the user a translation into the system's language and,
// when it can, writes a starter file. The returned FileToEdit always holds a path to show, even
// when nothing could be written.
TTranslationOffer PrepareTranslation(const std::wstring& Folder, const TLanguageMenu& Menu, int SystemLangId)
{
    TTranslationOffer offer;
    const std::wstring dir = classlib::IncludeTrailingPathDelimiter(Folder);
    // A system language outside kLanguages leaves Name and IdText empty and Show false. The texts
    // below are still filled, with an empty name.
    if (const TLanguageItem* item = Menu.FindById(SystemLangId)) {
        offer.Name = item->Name;
        offer.IdText = classlib::IntToStr(SystemLangId);
        offer.Show = true;
    }
    offer.Message = classlib::StringReplace(
        L"Currently there is no %f translation of this program, but you can translate it by yourself, it is not "
        L"very hard. You can edit the file:",
        L"%f", offer.Name, classlib::rfReplaceAll);
    offer.Caption = L"Translate me to " + offer.Name + L"!";
    // The template has a fixed name in Folder; the target's name comes from TranslationFileName.
    offer.Template = dir + L"Morvane_000.tx_";
    offer.Target = dir + TranslationFileName(Menu, offer.Name);

    // Without a language name the target would be a nameless file nobody is
    // told about: nothing is written then.
    if (offer.Show && classlib::FileExists(offer.Template)) {
        // Any classlib::Exception from reading the template or writing the target ends the attempt
        // without a message, and FileToEdit below falls back to the template.
        try {
            classlib::TStringList lines;
            lines.LoadFromFile(offer.Template);
            // Walks from the end, so deleting line i leaves unchanged the indexes of the lines
            // still to visit.
            for (int i = lines.GetCount() - 1; i >= 0; --i) {
                const std::wstring line = lines[i];
                // Lines marked with "////" are dropped from the copy. The tag placeholder line
                // gets the system's id but keeps its leading "//", so the copy stays out of the
                // language menu until the user removes the slashes.
                if (Contains(line, L"////"))
                    lines.Delete(i);
                else if (Contains(line, L"//priLangId=XX"))
                    lines.SetStrings(i, L"//priLangId=" + offer.IdText +
                                            L"  <--Remove leading double-slash to activate this file");
            }
            // The first line becomes a bracketed header that names the language. It counts as one
            // of the four lines that LanguageIdOfFile searches for the tag.
            lines.SetStrings(0, L"[Velmo Morvane v.1.4 - " + offer.Name + L"]");
            // An existing target is never overwritten, so a translation the user has already begun
            // is kept.
            if (!classlib::FileExists(offer.Target)) lines.SaveToFile(offer.Target, classlib::encANSI);
        } catch (const classlib::Exception&) {
            // A template that cannot be read or a folder that cannot be
            // written leaves the user with the template's path.
        }
    }
    // The target when it exists, whether written now or before; otherwise the template, even when
    // the template itself is missing.
    offer.FileToEdit = classlib::FileExists(offer.Target) ? offer.Target : offer.Template;
    return offer;
}

}  // namespace album
