// What the main window's source files share and nothing else needs: the
// layout's measures and the window's own messages.
#pragma once

#include <windows.h>

namespace album::mainform {

// Posted to the window by FollowShellListLater: the file list settled.
constexpr UINT kFollowShellList = WM_APP + 2;
// Posted to the window by E_TextCut: typing or a paste was cut at the limit
// of the title (WParam 0) or the description (WParam 1).
constexpr UINT kTellTextCut = WM_APP + 3;
// Posted to the window by FollowAlbumButtonsLater: the album list's
// selection was left empty by a step of a key or a click.
constexpr UINT kFollowAlbumButtons = WM_APP + 4;
// Posted to the window by SharePanesLater: a pane changed size inside a
// splitter's layout.
constexpr UINT kSharePanes = WM_APP + 5;
// Posted to the window by a small preview's read (TBackgroundRead): WParam
// its kind (progress or done), LParam the read's ticket.
constexpr UINT kPreviewRead = WM_APP + 6;
// How long an Add waits for the one file it reads before it locks the
// window and waits for it with the window answering and Esc stopping it:
// a file read at once goes in without the lock showing.
constexpr unsigned kQuickReadMs = 150;
// How long the album list's selection must stay still before the small
// preview loads its row: a held arrow key moves on every 30 ms or so, and
// the rows passed over are not loaded.
constexpr unsigned kAlbumPreviewDelayMs = 60;

// The most a title and a description hold. The system's edit control wraps
// a long paragraph in time that grows with the square of its length: past a
// few thousand characters a paste stops the window for seconds (a megabyte
// for good). A title is one line and at least a file name long.
constexpr int kTitleMaxLength = 500;
constexpr int kDescriptionMaxLength = 2000;

// The design size of the window's client area: the smallest size it can be
// given.
constexpr int kDesignWidth = 940;
constexpr int kDesignHeight = 620;
constexpr int kGap = 4;           // between controls
constexpr int kEditHeight = 21;   // edits and combo boxes
constexpr int kButtonHeight = 25;
constexpr int kCheckHeight = 17;
constexpr int kLabelHeight = 14;
constexpr int kToolButton = 26;   // rotation and move buttons: height, usual width
constexpr int kPaneMargin = 145;  // smallest pane of the inner splitters
// The widths the folder tree, the album list and the details are given
// when the window has the room (the file list gets what its file-type box
// needs): folder names a few levels deep, a picture's path, the six
// rotation and move buttons side by side. Where the room is short each
// gets the same part of the way from kPaneMargin to its width
// (SharePaneWidths).
constexpr int kTreeWidth = 200;
constexpr int kAlbumListWidth = 240;
constexpr int kDetailsWidth = 200;

}  // namespace album::mainform
