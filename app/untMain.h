// The main window: the folder tree and file list of the machine, the album
// list with its fields and buttons, two preview grids, the album name and
// folder fields, Start and Exit, the menu row and the status bar.
//
// The window keeps the settings (TSettings, read when it is created and
// written when it closes), the album rows and the interface texts of the
// language in use. Each album row is a record (TAlbumRow: full path,
// sub-items [rotation, running number, thumbnail width, thumbnail height,
// title, description]) kept by the form under a unique id (never reused);
// LV2 shows the rows in album order, each item carrying its row's id in its
// Data and showing the record (caption = path, sub-items = the record's
// texts). The list view gives the order and the selection, the record the
// data: the build, the list files and the previews read the records. A
// window that refers to a row keeps finding it when rows move or go
// (AlbumRowId / AlbumRowIndex).
//
// While a build runs (the build progress bar TmB3 is visible) the controls
// that could change the album list, the settings or the folders are
// disabled: the build processes pending messages between images, and only
// Exit (or Esc) stays live to ask it to stop.
//
// Everything runs on the user-interface thread; the preview grids load on
// their own threads and report on this one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/AlbumBuild.h"
#include "app/AlbumFolder.h"
#include "app/AlbumListFile.h"
#include "app/GlyphButton.h"
#include "app/PaneWidths.h"
#include "app/Settings.h"
#include "app/StartRepair.h"
#include "app/SlicedRun.h"
#include "app/Translations.h"
#include "classlib/Buttons.h"
#include "classlib/ComCtrls.h"
#include "classlib/Dialogs.h"
#include "classlib/ExtCtrls.h"
#include "classlib/FileCtrl.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "controls/shell/ShDialogs.h"
#include "controls/shell/ShNotify.h"
#include "controls/shell/ShellControls.h"
#include "controls/shell/ShellLink.h"
#include "controls/themed/TmPanel.h"
#include "controls/themed/TmPrgres.h"
#include "controls/themed/TmSplit.h"
#include "controls/themed/TmStatus.h"
#include "controls/toolbar/MbItem.h"
#include "controls/toolbar/MbToolbar.h"

namespace imaging {
class TImgIO;
class TImgMView;
}  // namespace imaging

namespace album {

struct TPictureFacts;
struct TRefusalTexts;
struct TPreviewPicture;
class TBackgroundRead;

// The identity of an album row (0: none).
using TAlbumRowId = std::intptr_t;

// The file-type masks of the file-type box, by item index: all supported
// pictures, GIF, JPEG, TIFF, BMP, PCX, all files.
const std::vector<std::wstring>& DefaultFileMasks();

// Reads only the parameters of FileName into IO's parameters (reset first).
// True when the toolkit reads it as a picture (width and height not 0, and
// the reader failed on nothing).
// Failure, when given, gets the system's code of a failure of the file
// itself (another program holding it, for one), 0 when there was none.
bool ReadPictureParams(imaging::TImgIO* IO, const std::wstring& FileName, unsigned long* Failure = nullptr,
                       int DrawnSide = 0);

// The album name as typed or pasted, without path separators ("/" and "\").
std::wstring CleanAlbumName(const std::wstring& Name);

class TfrmMain : public classlib::TForm {
public:
    explicit TfrmMain(classlib::TComponent* AOwner);
    ~TfrmMain() override;
    std::wstring ClassName() const override { return L"TfrmMain"; }

    // ---- components (owned by the form; Name = member name)
    themed::TTmPanel* PanelTOP = nullptr;
    classlib::TLabel* L3 = nullptr;
    themed::TTmPanel* PanelLEFT = nullptr;
    themed::TTmPanel* PanelRIGHT = nullptr;
    themed::TTmSplitter* TMSP = nullptr;
    themed::TTmSplitter* TmSplitter1 = nullptr;
    shell::TShellTree* FTree = nullptr;
    classlib::TPanel* BPanel1 = nullptr;
    imaging::TImgMView* ImPreView1 = nullptr;
    shell::TShellList* LV1 = nullptr;
    classlib::TEdit* E1 = nullptr;
    classlib::TComboBox* CB1 = nullptr;
    classlib::TButton* btnAdd = nullptr;
    classlib::TButton* btnAddAll = nullptr;
    classlib::TCheckBox* ChB1 = nullptr;
    themed::TTmSplitter* TmSplitter2 = nullptr;
    classlib::TListView* LV2 = nullptr;
    classlib::TButton* btnOpen = nullptr;
    classlib::TButton* btnSave = nullptr;
    classlib::TButton* btnRemove = nullptr;
    classlib::TButton* btnRemoveAll = nullptr;
    classlib::TCheckBox* ChB2 = nullptr;
    TGlyphButton* R1 = nullptr;
    TGlyphButton* R2 = nullptr;
    TGlyphButton* R3 = nullptr;
    TGlyphButton* R4 = nullptr;
    TGlyphButton* btnPgUp = nullptr;
    TGlyphButton* btnPgDown = nullptr;
    classlib::TLabel* LBL_Title = nullptr;
    classlib::TLabel* LBL_Desc = nullptr;
    classlib::TLabel* LBL_Rotate = nullptr;
    classlib::TEdit* E_Title = nullptr;
    classlib::TMemo* E_Desc = nullptr;
    classlib::TPanel* BPanel2 = nullptr;
    imaging::TImgMView* ImPreview2 = nullptr;
    themed::TTmStatusBar* TmSB1 = nullptr;
    themed::TTmStatusPane* TmP2 = nullptr;
    themed::TTmStatusPane* TmP22 = nullptr;
    themed::TTmStatusPane* TmP6 = nullptr;
    themed::TTmProgressBar* TmB1 = nullptr;
    themed::TTmProgressBar* TmB11 = nullptr;
    themed::TTmProgressBar* TmB4 = nullptr;
    themed::TTmProgressBar* TmB3 = nullptr;
    themed::TTmPanel* TmPanel1 = nullptr;
    classlib::TLabel* LAlb = nullptr;
    classlib::TEdit* EAlbName = nullptr;
    classlib::TLabel* LDir = nullptr;
    classlib::TEdit* EAlbDir = nullptr;
    // A push button, so that Tab reaches it (a speed button takes no focus).
    TGlyphButton* btnDir = nullptr;
    classlib::TButton* btnAdv = nullptr;
    classlib::TButton* btnStart = nullptr;
    classlib::TButton* btnCancel = nullptr;
    toolbar::TMbToolbar* MbToolbar1 = nullptr;
    toolbar::TMbSubmenuItem* mnuFile = nullptr;
    toolbar::TMbSubmenuItem* mnuLanguage = nullptr;
    toolbar::TMbSeparatorItem* mnuFileSep = nullptr;
    toolbar::TMbItem* mnuExit = nullptr;
    toolbar::TMbSubmenuItem* mnuHelp = nullptr;
    toolbar::TMbItem* mnuAbout = nullptr;
    // The language items of mnuLanguage, in menu order (Tag = language id,
    // Name = the language's name); English is one of them.
    std::vector<toolbar::TMbItem*> LanguageItems;
    toolbar::TMbItem* English = nullptr;
    toolbar::TMbSeparatorItem* tbTranslate2 = nullptr;
    toolbar::TMbItem* tbTranslate = nullptr;
    toolbar::TMbPopupMenu* PopUp1 = nullptr;
    toolbar::TMbItem* popLargePreView = nullptr;
    // The hidden memo of the translation file. It stays empty: the lines of
    // the translation in use are Translation's, since a memo's lines are its
    // window's text, rewritten whole at each change, and nothing reads them.
    classlib::TMemo* TxtFile = nullptr;
    classlib::TFileListBox* LngFiles = nullptr;
    shell::TShellLink* ShellLink1 = nullptr;
    shell::TShDropFiles* ShDropFiles1 = nullptr;
    shell::TShBrowseForFolder* FBrowser = nullptr;
    classlib::TSaveDialog* SaveDialog1 = nullptr;
    classlib::TOpenDialog* OpenDialog1 = nullptr;
    imaging::TImgIO* ImgIO1 = nullptr;
    classlib::TApplicationEvents* ApplicationEvents1 = nullptr;

    // ---- state
    int32_t SystemLangId = kEnglishLangId;
    // The last selected file of LV1 and row of LV2 (-1: none); lists hold
    // far more than 32,767 entries.
    int32_t ShellIndex = -1;
    int32_t AlbumIndex = -1;
    std::wstring AlbumPath;
    uint8_t CancelRequested = 0;
    // The settings (colours, sizes, grid, templates, preview geometry ...).
    TSettings Settings;
    std::vector<std::wstring> FileMasks;
    // The interface messages (set by SetLanguage).
    std::wstring msgRotation, msgFileOf, msgAlbumExist, msgCouldNotWrite, msgESC, msgErrorCreateAlbum,
        msgAlbumCreated, msgSelectDir;
    // Messages of failures the user can act on.
    std::wstring msgNoPictures, msgBuildFailed, msgNoAlbumName,
        msgSkippedPictures, msgListNotSaved;
    // The closing message's parts about pictures that could be read only in
    // part and about whole pictures whose colour profiles were left out, and
    // the note after each of them.
    std::wstring msgIncompletePictures, msgProfilesLeftOut, strPictureIncomplete, strProfileLeftOut;
    // Album list file failures; "%f1" stands for the file, "%n1" for a line,
    // "%f2" for a format version.
    std::wstring msgNotAlbumList, msgEmptyAlbumList, msgListNotRead, msgListNotWritten, msgListVersion;
    // Opening a list: the pictures it names that are missing ("%f1" the
    // list), the line after the first of them ("%n1" the number left out),
    // and the progress ("%n1" of "%n2" rows).
    std::wstring msgMissingPictures, msgAndMore, msgOpeningList;
    // The languages of the menu and the translation in use.
    TLanguageMenu Languages;
    TTranslation Translation;
    int CurrentLangId = kEnglishLangId;
    // The album list differs from what was last opened or saved.
    bool ListModified = false;

    // ---- life cycle (handlers)
    void FormCreate(classlib::TObject* Sender);
    void FormShow(classlib::TObject* Sender);
    void FormClose(classlib::TObject* Sender, classlib::TCloseAction& Action);
    void FormCloseQuery(classlib::TObject* Sender, bool& CanClose);
    void FormResize(classlib::TObject* Sender);
    void FormKeyDown(classlib::TObject* Sender, WORD& Key, classlib::TShiftState Shift);
    void FormKeyPress(classlib::TObject* Sender, wchar_t& Key);
    void FormActivate(classlib::TObject* Sender);
    void ResetLables();
    void TmSplitter1Change(classlib::TObject* Sender);
    void TmSplitter2Change(classlib::TObject* Sender);
    void CB1Change(classlib::TObject* Sender);
    void FTreeChange(classlib::TObject* Sender);
    void LV1Populated(classlib::TObject* Sender);
    // An item leaves or joins the file list / the list renamed or deleted
    // files: the shown file is followed (FollowShellList) once the list
    // settled.
    void LV1Deletion(classlib::TObject* Sender, classlib::TListItem* Item);
    void LV1AddItem(shell::TShellListItem* Item, bool& CanAdd);
    void LV1Operation(classlib::TObject* Sender, shell::TShellOperations Operation, classlib::TStringList* Files,
                      const std::wstring& Destination);
    void mnuExitClick(classlib::TObject* Sender);
    void mnuAboutClick(classlib::TObject* Sender);
    void LBL_DescClick(classlib::TObject* Sender);
    void ApplicationEvents1Exception(classlib::TObject* Sender, classlib::Exception& E);

    // ---- settings
    void Readini();
    void Writeini();

    // ---- build
    void btnStartClick(classlib::TObject* Sender);
    void btnCancelClick(classlib::TObject* Sender);
    void Progress(classlib::TObject* Sender, int Percent);
    // The build's state on the status pane TmP6: the pane is laid out anew
    // for the text, the build's bars giving it what it needs to stand
    // whole, down to a third of their width.
    void SetStatusText(const std::wstring& Text);
    // From the moment the build locks the window until it gives it back;
    // also while the rows of an opened list or of added files go in, and
    // while Start or the close waits for the start's repair (locked the
    // same way, Esc and Exit cancel it as they cancel a build).
    bool BuildRunning() const;
    // The start's repair of what killed builds left behind runs beside the
    // window (from its first show until the repair ends).
    bool StartRepairRunning() const { return startRepair_.Running(); }
    // The options dialog: edits copies of the settings, taken back on OK.
    void btnAdvClick(classlib::TObject* Sender);
    // Open the first index page in the browser after a build (tests turn
    // it off).
    bool OpenFinishedAlbum = true;

    // ---- album list
    void btnAddClick(classlib::TObject* Sender);
    void btnAddAllClick(classlib::TObject* Sender);
    void ShDropFiles1Drop(classlib::TObject* Sender, classlib::TShiftState KeyState, POINT MousePos,
                          shell::TShDropEffect& Effect);
    void btnRemoveClick(classlib::TObject* Sender);
    void btnRemoveAllClick(classlib::TObject* Sender);
    void LV1SelectItem(classlib::TObject* Sender, classlib::TListItem* Item, bool Selected);
    void LV2SelectItem(classlib::TObject* Sender, classlib::TListItem* Item, bool Selected);
    // The focus mark moved onto Item: a range chosen with Shift takes its
    // rows before the mark moves, and Ctrl with an arrow key moves the mark
    // alone, so the file or row to show is known only now.
    void LV1ItemFocused(classlib::TObject* Sender, classlib::TListItem* Item);
    void LV2ItemFocused(classlib::TObject* Sender, classlib::TListItem* Item);
    void CheckList();
    void R1Click(classlib::TObject* Sender);
    void E_TitleChange(classlib::TObject* Sender);
    void E_DescChange(classlib::TObject* Sender);
    // What was typed or pasted into E_Title or E_Desc was cut at its limit:
    // the user is told once the input is handled.
    void E_TextCut(classlib::TObject* Sender);
    void E1Change(classlib::TObject* Sender);
    void E1KeyPress(classlib::TObject* Sender, wchar_t& Key);
    void EAlbNameChange(classlib::TObject* Sender);
    void TmSpinButtons1UpRightClick(classlib::TObject* Sender);
    void TmSpinButtons1DownLeftClick(classlib::TObject* Sender);
    void MoveListViewItem(classlib::TListView* View, int From, int To);
    // Shows FileName in Grid as the album will show it: a picture its
    // camera stored mirrored is mirrored back, then turned by Angle degrees
    // anticlockwise; without an Angle by the turn its EXIF orientation
    // states (the rotation a new album row gets). The file is read on a
    // thread of its own and shown once read (PreviewReadMessage); the read
    // of the file Grid showed before is abandoned.
    void ShowPreview(imaging::TImgMView* Grid, const std::wstring& FileName, std::optional<int> Angle);
    // Empties Grid, abandoning the read of the file it was to show.
    void ClearPreview(imaging::TImgMView* Grid);
    // True while a file for Grid is being read.
    bool PreviewReading(imaging::TImgMView* Grid);
    // A small preview's read reports (kPreviewRead): its progress, or its
    // end, when its picture goes into the grid (a read abandoned meanwhile
    // is ignored).
    void PreviewReadMessage(WPARAM Kind, LPARAM Ticket);
    void ChB1Click(classlib::TObject* Sender);
    void ChB2Click(classlib::TObject* Sender);
    void ImPreview1IOProgress(classlib::TObject* Sender, int Percent);
    void ImPreview2IOProgress(classlib::TObject* Sender, int Percent);
    void LV1MouseEnter(classlib::TObject* Sender);
    void LV1MouseLeave(classlib::TObject* Sender);
    // A rubber band drawn in the file list: its end is shown once drawn.
    void LV1MouseDown(classlib::TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState Shift, int X,
                      int Y);
    void LV1MouseUp(classlib::TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState Shift, int X,
                    int Y);
    // The application's status hint (menus, toolbar, controls) in TmP6.
    void AppHint(classlib::TObject* Sender);
    void LV2MouseEnter(classlib::TObject* Sender);
    void LV2MouseMove(classlib::TObject* Sender, classlib::TShiftState Shift, int X, int Y);
    void btnDirClick(classlib::TObject* Sender);
    void popLargePreViewClick(classlib::TObject* Sender);

    // Adds the pictures of Paths (in order) as album rows: files already in
    // the list (compared ignoring case) and files that are no readable
    // picture are skipped; with Single the new (or existing) row becomes the
    // only selected one. The files are read off the window's thread; several
    // files, and one that takes more than a moment, go in a slice of time at
    // a time, the window locked and answering (TRowsGoingIn); Esc or Exit
    // stops them, keeping the rows added so far. Returns the number of rows
    // added.
    int AddFiles(const std::vector<std::wstring>& Paths, bool Single);
    // The facts of the one file Path, read on a thread of its own; nullopt
    // when the user stopped the read (which is abandoned, never waited for).
    std::optional<TPictureFacts> ReadFactsAnswering(const std::wstring& Path, const TRefusalTexts& Texts);
    // Appends an album row with a fresh id: Path, Rotation, three empty
    // numbers, the file name as title, an empty description.
    classlib::TListItem* AddAlbumRow(const std::wstring& Path, const std::wstring& Rotation);
    // The row whose caption equals Path ignoring case, or nullptr.
    classlib::TListItem* FindAlbumRow(const std::wstring& Path) const;
    // Row identity: the id of Row (0 for nullptr), and the index of the row
    // that carries Id (-1 when no row does any more).
    TAlbumRowId AlbumRowId(const classlib::TListItem* Row) const;
    int AlbumRowIndex(TAlbumRowId Id) const;
    // The album rows as records / replaced from records (fresh ids).
    std::vector<TAlbumRow> AlbumRows() const;
    void SetAlbumRows(const std::vector<TAlbumRow>& Rows);
    // The record of the album row Row shows (nullptr for nullptr, or for an
    // item that no album row put there).
    const TAlbumRow* AlbumRowOf(const classlib::TListItem* Row) const;
    // Sets sub-item SubItem of Row's record (empty ones added before it as
    // needed) and shows it; false when it held Text already.
    bool SetAlbumRowText(classlib::TListItem* Row, std::size_t SubItem, const std::wstring& Text);
    // Takes the row at Index out of the album list, record and item.
    void DeleteAlbumRow(int Index);

    // ---- album list file
    void btnOpenClick(classlib::TObject* Sender);
    void btnSaveClick(classlib::TObject* Sender);
    // Loads / saves the album list without dialogs; false after a failure
    // the user was told about (the list keeps what it had on a failed load).
    bool OpenAlbumList(const std::wstring& FileName);
    bool SaveAlbumListTo(const std::wstring& FileName);
    // The folder both album list dialogs start in: the program's folder,
    // or the user's documents when no file can be made there.
    std::wstring AlbumListFolder() const;

    // ---- preview window
    // Shows item Index of the shell list (Mode 'L') or of the album list
    // (Mode 'R') in the preview window.
    void ShowLargePreView(wchar_t Mode, int Index);

    // ---- translations
    void SearchLanguages();
    void SetSysLanguage();
    void SetLanguage();
    std::wstring Translate(const std::wstring& Key) const;
    void EnglishClick(classlib::TObject* Sender);
    void mnuLanguagePopUp(classlib::TObject* Sender, bool FromLink);
    void tbTranslateClick(classlib::TObject* Sender);
    // The item of mnuLanguage with Tag Id (first), or nullptr.
    toolbar::TMbItem* LanguageItem(int Id) const;

    // Shows Text in a message box with the program's caption; returns the
    // button pressed. Tests may replace the answer (see MessageHook).
    int ShowMessageBox(const std::wstring& Text, UINT Flags);
    // When set, message boxes are not shown: the hook gets the text and
    // flags and returns the answer.
    classlib::TEvent<int(const std::wstring& Text, UINT Flags)> MessageHook;
    // When set, the album list file dialogs are not shown: the hook gets the
    // dialog and returns whether the user accepted (with its FileName set).
    classlib::TEvent<bool(classlib::TOpenDialog* Dialog)> DialogHook;
    // The reads the small previews started (ShowPreview), from the window's
    // making on: what a selection or a turn costs is counted by it.
    int PreviewReadsStarted = 0;
    // The times a file of the file list was shown as the one chosen (its
    // name, position and preview).
    int ShellSelectionsShown = 0;
    // The times the file list's selection handlers asked whether keys wait
    // in the window's queue, and set the follow timer going again: each a
    // round trip to the window server on some platforms, which a loaded
    // machine makes slow; a range pays them once, not per file.
    int ShellQueueLooks = 0;
    int ShellFollowTimerSets = 0;

protected:
    void WndProc(classlib::TMessage& Message) override;
    // Also tells the start's repairs once the window is shown and idle, so
    // that they are told even when the message posted for them is lost.
    void UpdateActions() override;

private:
    class TBuildHost;
    // The form's controls and components, in the order they are built: the
    // frame (menu row, strips, status bar, splitters), the browsing side,
    // the album list with its details, the bottom panel with the helpers.
    void CreateComponents();
    void CreateFrame();
    void CreateBrowsePane();
    void CreateAlbumPanes();
    void CreateBottomPanel();
    void CreateMenus();
    // Shares the window's width out among the panes (SharePanes), then
    // places the controls of every pane (PlaceControls). Not from inside a
    // splitter's layout: there only PlaceControls, and SharePanesLater.
    void LayoutControls();
    // Places the controls of every pane in the panes as they stand (each
    // helper below places one) and the caption over the album list.
    void PlaceControls();
    // The window can be laid out: built, scaled and not minimised.
    bool CanLayOut();
    // FormResize of the window from the message loop, once for the calls
    // made before it runs.
    void SharePanesLater();
    void LayoutBrowsePane();
    void LayoutAlbumPane();
    void LayoutDetailsPane();
    void LayoutBottomPanel();
    void LayoutStatusBar();
    // Moves the splitters so that the four panes across the window share
    // its width by PaneNeeds (SharePaneWidths): the file list's pane wide
    // enough for the file-type box's longest entry, the folder tree given
    // what the album side has above the widths it asks for. A bar the user
    // just dropped (paneDrag_) stays where it was dropped, and the panes
    // beside it ask for their new widths from then on.
    void SharePanes();
    // The least and wanted widths of the panes (pixels shown), and the
    // width they share (the splitters' bars taken off).
    TPaneNeeds PaneNeeds() const;
    int PaneRoom() const;
    // The user holds the bar of Sender (TmSplitter1, TmSplitter2) from the
    // press to the release.
    void PaneBarMouseDown(classlib::TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState Shift, int X,
                          int Y);
    void PaneBarMouseUp(classlib::TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState Shift, int X,
                        int Y);
    void SetSelectedRowsText(int SubItem, const std::wstring& Text);
    // Tells that the title (else the description) holds no more.
    void TellTextCut(bool Title);
    // True when the album list holds no unsaved change, or when the user
    // answers Question (a yes/no question, No the default) with Yes.
    bool MayLoseListChanges(const std::wstring& Question);
    void FitThumbnail(imaging::TImgMView* Grid);
    void SetLocked(bool Locked);
    // Puts the focus into the album list, or on the control after it when
    // the list is empty.
    void FocusAlbumList();
    // Asks the running build to stop (it stops between two steps).
    void RequestCancel();
    // Closes the window when the user asked to close it while a build or a
    // list opening ran, once it has stopped.
    void CloseIfAsked();
    // What waits for the start's repair: a build about to begin (the
    // repair may hold the work folder of its very album) or the window's
    // close (what the repair did is told before the window goes).
    enum class TRepairWait { None, Build, Close };
    // Waits until the start's repair has ended, the window locked as for a
    // build and answering meanwhile, the status bar saying what waits (Why);
    // Esc or Exit (RequestCancel) stops the wait. False when it was stopped;
    // true at once when no repair runs.
    bool WaitForStartRepair(TRepairWait Why);
    void ApplyRotationButtons(const std::wstring& Rotation);
    void ShowRotationLabel(const std::wstring& Rotation);
    std::wstring PositionText(int Index, int Count) const;
    void ClearAlbumList();
    // The file list's preview, name box (E1) and position (TmP2) as the
    // list now is: its selected item shown (the one shown so far while it
    // stays selected), all three cleared when none is. The name box keeps
    // what the user types into it.
    void FollowShellList();
    // FollowShellList from the message loop, once for any number of calls.
    void FollowShellListLater();
    // shellFollowTimer_: previews the file list's focused file once the keys
    // that moved the selection past the files stopped.
    void ShellFollowTimer(TObject* Sender);
    // The name box, position and preview of the file list show Item (all
    // three cleared for nullptr).
    void ShowShellSelection(classlib::TListItem* Item);
    // The file list's selection or focus mark changed inside the list's
    // handling of a key or a click: its focused file, when selected (else
    // its first selected one), is shown unless it is shown already. Keys
    // still waiting leave it to shellFollowTimer_. Serves no message.
    void FollowShellFocus();
    // Whether keys wait in the window's queue: asked once per message the
    // file list handles (counted in ShellQueueLooks).
    bool ShellKeysWaiting();
    // A rubber band drawn in the file list ended: the selected file nearest
    // the pointer gets the focus and is shown.
    void ShellBandEnded();
    // The file list's one column as wide as its client area.
    void FitFileListColumn();
    // The height LBL_Rotate needs at Width to show each turn's text whole,
    // in as many lines as the longest takes.
    int RotationTextHeight(int Width) const;
    // Shows the file of the file list's Item in the small preview, unless
    // it shows that file already; ClearShellPreview empties the preview.
    void ShowShellItem(classlib::TListItem* Item);
    void ClearShellPreview();
    // Empties and disables the fields and buttons of the selected rows.
    void ClearAlbumDetails();
    // The fields, rotation buttons, position (TmP22) and small preview of
    // the album list as its selection now is: the focused row when it is
    // selected, else the first selected row; nothing when none is selected
    // (the fields are then shut). Runs at every change of the selection, so
    // that the title and description always show the texts of a selected
    // row, and write what is typed to the selected rows only then. Serves
    // no message: it runs inside the list's selection handler, where
    // messages served would run the next key's selection inside it, one
    // level deeper for every key of a held arrow key, each outer level then
    // showing its own older row last. The preview loads from the message
    // loop once the selection has stayed still for kAlbumPreviewDelayMs
    // (albumPreviewTimer_), so that the rows a held key passes over are not
    // loaded.
    void FollowAlbumList();
    // The album row FollowAlbumList shows (nullptr: none).
    classlib::TListItem* AlbumRowToShow();
    // Enables the fields, Remove and the move buttons as the album list's
    // selection now is (none while a build runs).
    void FollowAlbumButtons();
    // FollowAlbumButtons from the message loop, once for any number of
    // calls, before the input that waits (posted messages come first).
    void FollowAlbumButtonsLater();
    // albumPreviewTimer_: the small preview shows AlbumRowToShow() (when
    // ChB2 is checked), or nothing.
    void AlbumPreviewTimer(classlib::TObject* Sender);
    bool ContextMenu(HWND Window, int X, int Y);
    // The row the menu of the list view List acts on: for the keyboard's
    // menu key the focused row when it is selected, else the first selected
    // one, else the focused one; for a click at the client point At the row
    // under it when it is selected, else as for the key. -1: none.
    static int MenuRow(HWND List, const POINT* At);
    // Where the keyboard's menu key opens the menu of the list view List
    // (client coordinates): at Row (-1: the list's top left), scrolled into
    // view.
    static POINT KeyboardMenuPoint(HWND List, int Row);
    void BuildFinished(const TAlbumBuildResult& Result);
    // The application's key hook: Esc for this window, whichever of its
    // controls has the focus while a build runs (or when none has it),
    // clicks Exit.
    bool EscapeHook(classlib::TMessage& Message);
    // The focused control asks for Esc itself (an open drop-down list
    // closes with it): the system's dialog code for that key answers so.
    bool FocusedControlTakesEscape() const;

    // Replaces the album list with Rows, a slice of time at a time with the
    // window answering and showing the progress; Missing receives the
    // pictures of Rows that are missing. False when the user cancelled: the
    // rows of before are back then.
    bool ShowOpenedRows(const std::vector<TAlbumRow>& Rows, std::vector<std::wstring>& Missing);
    // The window while the rows of an opened list or of added files go in,
    // from construction to destruction: locked as for a build
    // (BuildRunning), showing the wait cursor and TmB4 with TmP6 for the
    // progress. Run adds the rows.
    class TRowsGoingIn {
    public:
        // Status: the progress text, "%n1" the steps done and "%n2" their
        // number (msgESC follows it).
        TRowsGoingIn(TfrmMain& Form, std::wstring Status);
        ~TRowsGoingIn();
        TRowsGoingIn(const TRowsGoingIn&) = delete;
        TRowsGoingIn& operator=(const TRowsGoingIn&) = delete;
        // Runs the steps of Work, which add album rows, a slice of time at a
        // time (RunInSlices; Work.AfterSlice is this routine's): the window
        // serves its messages between the slices and shows the new rows and
        // the progress at most twice a second. Esc or Exit (RequestCancel)
        // stop it between two steps. Returns the number of steps done (a
        // prefix).
        std::size_t Run(TSlicedRun Work);
        // The user asked to stop (also after the last step).
        bool Cancelled() const { return form_.CancelRequested != 0; }

    private:
        void ShowProgress(std::size_t Done, std::size_t Count);

        TfrmMain& form_;
        const std::wstring status_;
        const std::wstring before_;  // TmP6's text before
        const classlib::TScreenCursorScope cursor_{classlib::crHourGlass};
    };
    // Tells, in one message, what the start's repair did once it is done
    // (taken into startRepairs_), when the window is shown and free: not
    // while a build runs, a list opens or a modal window is up. Called when
    // the repair posts that it is done and at every idle moment, so that a
    // post that is lost loses nothing, and before a build begins and the
    // window closes (both wait for a repair still running), so that what
    // the repair made final is never left untold.
    void TellStartRepairs();
    // Sets a list dialog up to start in AlbumListFolder with an empty name.
    void PrepareListDialog(classlib::TOpenDialog* Dialog) const;

    // Shows Record in Row: its path as the caption, its texts as sub-items.
    static void ShowAlbumRow(classlib::TListItem* Row, const TAlbumRow& Record);
    // Appends an item to LV2 for Record under a fresh id.
    classlib::TListItem* AppendAlbumRow(TAlbumRow Record);
    // The build's numbers and sizes of Rows (in list order) into the
    // records and onto the list.
    void TakeBuildResults(const std::vector<TAlbumRow>& Rows);

    TAlbumRowId nextRowId_ = 1;
    // The album rows' records by id (the id in their item's Data).
    std::unordered_map<TAlbumRowId, TAlbumRow> rowRecords_;
    // When each preview's progress bar was last drawn (tick count).
    ULONGLONG previewProgressShown_[2] = {0, 0};
    // The running read of each small preview (ImPreView1, ImPreview2) and
    // what it fills; both nullptr when none runs.
    struct TPreviewRead {
        std::shared_ptr<TBackgroundRead> Read;
        std::shared_ptr<TPreviewPicture> Picture;
    };
    TPreviewRead previewReads_[2];
    LPARAM previewTicket_ = 0;
    TPreviewRead& PreviewReadOf(imaging::TImgMView* Grid);
    void AbandonPreviewRead(imaging::TImgMView* Grid);
    void PreviewProgress(imaging::TImgMView* Grid, int Percent);
    // Set while a TRowsGoingIn holds the window.
    bool rowsGoingIn_ = false;
    // The host of the running build (nullptr when none runs).
    TBuildHost* build_ = nullptr;
    // What waits in WaitForStartRepair (None: nothing).
    TRepairWait repairWait_ = TRepairWait::None;
    // The window was asked to close while a build or list opening ran.
    bool closeAsked_ = false;
    // The last Esc that went down was the focused control's own (its
    // character is not the form's Exit).
    bool escapeTaken_ = false;
    // Controls disabled by SetLocked and their former enabled state.
    std::vector<std::pair<classlib::TControl*, bool>> locked_;
    // Menu items disabled by SetLocked and their former state.
    std::vector<std::pair<toolbar::TMbCustomItem*, bool>> lockedItems_;
    // The control that had the focus when SetLocked locked the window: the
    // focus waits on the form meanwhile and comes back to it.
    classlib::TWinControl* lockedFocus_ = nullptr;
    // The list the popup menu belongs to (nullptr: none).
    classlib::TListView* popupOwner_ = nullptr;
    // The list and row the popup menu was last opened over (nullptr, -1:
    // none): its entry acts on that row.
    classlib::TListView* menuList_ = nullptr;
    int menuRow_ = -1;
    // The album row whose texts FollowAlbumList last showed (0: none).
    TAlbumRowId albumShownRow_ = 0;
    // All that FollowAlbumList last showed depends on: a call that would
    // show the same again does nothing (a range selection tells its rows
    // one by one, thousands of times the same row to show).
    struct TAlbumFollowed {
        TAlbumRowId Row = 0;
        int Index = -1, Count = -1, Selected = -1;
        bool Building = false, Preview = false;
        std::wstring Title, Description, Rotation;
        bool operator==(const TAlbumFollowed&) const = default;
    };
    std::optional<TAlbumFollowed> albumFollowed_;
    // The repair of what killed builds left behind (of the album folder and
    // listed as running), started as the window first shows and run beside
    // it; what it did waits in startRepairs_ until it is told.
    TStartRepair startRepair_;
    std::vector<TSwapRepair> startRepairs_;
    // Set once every component exists: layout handlers wait for it.
    bool built_ = false;
    // SharePanes is moving a splitter.
    bool sharingPanes_ = false;
    // The widths the user gave the panes by dropping a bar (0: the design's,
    // kTreeWidth ...).
    TPaneWidths paneWidths_{};
    // The splitter whose bar the user holds (nullptr: none), and the one
    // whose bar the user dropped since the panes were last shared out.
    themed::TTmSplitter* paneDrag_ = nullptr;
    themed::TTmSplitter* panesDropped_ = nullptr;
    // The file list's item whose file the small preview shows, and that
    // file (nullptr and empty: none shown).
    classlib::TListItem* shellShownItem_ = nullptr;
    std::wstring shellShownPath_;
    // The file list's item the name box and position last showed
    // (nullptr: none).
    classlib::TListItem* shellSelectionShown_ = nullptr;
    // A FollowShellList is posted and not yet run.
    bool shellFollowPosted_ = false;
    // ShellKeysWaiting's answer and the list's message it was asked in
    // (0: none).
    bool shellKeysWaiting_ = false;
    unsigned shellKeysAskedIn_ = 0;
    // Shows the file list's selection once keys no longer wait (disabled
    // while none is due); owned by the form.
    classlib::TTimer* shellFollowTimer_ = nullptr;
    // Loads the album list's preview once its selection stays still
    // (disabled while none is due); owned by the form.
    classlib::TTimer* albumPreviewTimer_ = nullptr;
    // A FollowAlbumButtons is posted and not yet run.
    bool albumButtonsPosted_ = false;
    // A left press away from the files of the file list (a rubber band) has
    // not yet ended; where it was (screen).
    bool shellBanding_ = false;
    POINT shellBandStart_{};
    // A TellTextCut is posted or showing.
    bool textCutPosted_ = false;
    // The shell list is filling (from its OnBeforeFullRefresh to its
    // OnPopulated): it lists only a part of its folder.
    bool shellListFilling_ = false;
};

extern TfrmMain* frmMain;

}  // namespace album
