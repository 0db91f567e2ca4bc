// Drives a running program from outside, through its windows only: the
// automation messages of its forms (classlib/Automation.h), text and button
// messages, list and tree messages whose structures live in memory
// allocated inside the program, and the message boxes and file dialogs it
// opens. Nothing here calls into the program's units.
//
// Waiting: every wait polls with a deadline and reports a timeout as false,
// so a program that hangs fails the test instead of blocking it.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "support/RoundTrip.h"

namespace e2e {

// Polls Condition every 50 ms until it holds (true) or TimeoutMs passed.
bool WaitUntil(const std::function<bool()>& Condition, DWORD TimeoutMs);
// Polls Condition every 50 ms for Ms: true when it held every time, false
// as soon as it does not (for what must not happen, such as a window that
// must not appear).
bool HoldsFor(const std::function<bool()>& Condition, DWORD Ms);
using testsupport::PacedNowMs;

std::wstring GetText(HWND Wnd);
// WM_SETTEXT: an edit control reports the change as typing would (EN_CHANGE).
void SetText(HWND Wnd, const std::wstring& Text);
std::string Utf8(const std::wstring& Text);
// How often Part occurs in Text (occurrences that overlap each count).
std::size_t Occurrences(const std::wstring& Text, const std::wstring& Part);
// Replaces the text of an edit control by typing Text into it (WM_CHAR; a
// line break is typed as Enter): for controls that report only typing, such
// as multi-line edits.
void TypeText(HWND Wnd, const std::wstring& Text);

// The running program: started with CreateProcess under the same
// wineserver, found by its main window (class TfrmMain) and closed with
// WM_CLOSE (or killed) when the object goes.
class TProgram {
public:
    TProgram() = default;
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Starts Exe and waits for its visible main window; false with Error set
    // when it does not come. A run started before must have ended.
    bool Start(const std::wstring& Exe, std::wstring& Error);
    HWND Main() const { return main_; }
    HANDLE Process() const { return process_; }
    DWORD Pid() const { return pid_; }
    bool Running() const;

    // The window of the main form's component Name (nullptr: none, or not a
    // windowed control).
    HWND Find(const std::wstring& Name);
    // Clicks the component Name and waits for the click to finish; false
    // when the program refused (unknown, disabled or hidden).
    bool Click(const std::wstring& Name);
    // Click, repeated until the program takes it: a control the program
    // disables for a moment (while a folder is listed or rows go into the
    // album list) refuses a click, and a refused click does nothing. False
    // when it still refuses after TimeoutMs.
    bool ClickWhenReady(const std::wstring& Name, DWORD TimeoutMs = 10000);
    // Clicks without waiting, for clicks that open modal windows.
    bool PostClick(const std::wstring& Name);
    // The text the main form's component Name shows where it has no window
    // of its own (a status pane's caption); empty when none or unknown.
    std::wstring ComponentText(const std::wstring& Name);
    // WM_CLOSE, answering any question on the way with Answer (IDYES: close
    // anyway), then waits for the end; false when the program had to be
    // killed.
    bool Close(int Answer, DWORD TimeoutMs, DWORD* ExitCode = nullptr);
    // Waits for the program to end by itself, answering questions as Close
    // does; false (and killed) when it does not end in time.
    bool WaitForEnd(int Answer, DWORD TimeoutMs, DWORD* ExitCode = nullptr);

private:
    ATOM Atom(const std::wstring& Name);

    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    HWND main_ = nullptr;
    std::map<std::wstring, ATOM> atoms_;
};

// Memory inside the program, for messages that carry pointers.
class TRemoteBuffer {
public:
    TRemoteBuffer(HANDLE Process, SIZE_T Size);
    ~TRemoteBuffer();
    TRemoteBuffer(const TRemoteBuffer&) = delete;
    TRemoteBuffer& operator=(const TRemoteBuffer&) = delete;
    LPARAM Address(SIZE_T Offset = 0) const { return reinterpret_cast<LPARAM>(static_cast<char*>(address_) + Offset); }
    void Write(const void* Data, SIZE_T Size, SIZE_T Offset = 0);
    void Read(void* Data, SIZE_T Size, SIZE_T Offset = 0) const;

private:
    HANDLE process_;
    void* address_;
};

// A list view control of the program.
int ListCount(HWND List);
std::wstring ListItemText(HANDLE Process, HWND List, int Index);
// The screen rectangle of item Index's text (empty when there is none).
RECT ListItemRect(HANDLE Process, HWND List, int Index);
// Selects (or deselects) item Index; -1 every item. The program sees the
// change as a user's selection.
void ListSelect(HANDLE Process, HWND List, int Index, bool Selected);
int ListSelectedCount(HWND List);
// The index of the item whose text ends with Suffix (ignoring case); -1.
int ListFind(HANDLE Process, HWND List, const std::wstring& Suffix);

// A combo box: selects item Index and tells the owner as a user's choice.
void ComboSelect(HWND Combo, int Index);

// A tree view of the program: expands the nodes down to Folder (a full
// path such as C:\a\b, matched against the node texts: a drive node shows
// "C:" or "... (C:)") and selects the last one. Trail reports the node texts
// walked, for a failure message.
bool TreeSelectPath(HANDLE Process, HWND Tree, const std::wstring& Folder, std::wstring& Trail);
// The text of a tree view's selected node (empty when none).
std::wstring TreeSelectedText(HANDLE Process, HWND Tree);
// The screen point on the expand button of the node Levels above the
// selected node (the selected node itself for 0), scrolled into view first;
// {-1, -1} when that node shows no button.
POINT TreeButtonAbove(HANDLE Process, HWND Tree, int Levels);

// A dialog box of the program (message box or common dialog).
struct TDialog {
    HWND Wnd = nullptr;
    std::wstring Caption;
    std::wstring Text;  // the message of a message box
};
// The visible dialog boxes of process Pid.
std::vector<TDialog> Dialogs(DWORD Pid);
// Waits for a dialog box whose caption is Caption (any when empty).
bool WaitForDialog(DWORD Pid, const std::wstring& Caption, DWORD TimeoutMs, TDialog& Found);
// Presses the button of the dialog with this id (IDOK, IDYES ...); false when
// it has no such button.
bool PressButton(HWND Dialog, int Id);
// Waits for an open or save dialog of process Pid (a dialog with a file name
// box); nullptr when none came within TimeoutMs, else the dialog, with its
// name box in NameBox.
HWND WaitForFileDialog(DWORD Pid, DWORD TimeoutMs, HWND& NameBox);

// The visible top-level windows of process Pid with window class Class.
std::vector<HWND> TopWindows(DWORD Pid, const std::wstring& Class);

// A user's mouse, through the platform's input queue: the pointer moves to
// Screen, then the button events Buttons (MOUSEEVENTF_LEFTDOWN ...; none:
// only the move) happen there.
void RealMouse(POINT Screen, DWORD Buttons = 0);

// A user's right click at Screen on the window there, brought to the front
// first, then a left click on the middle of the popup menu of process Pid
// that it opens (a menu of one entry chooses that entry). False when the
// window did not become active, no menu opened, or the menu stayed open,
// each within TimeoutMs.
bool ChooseFromRightClickMenu(DWORD Pid, POINT Screen, DWORD TimeoutMs);

// A key pressed and released through the platform's input queue: it goes
// to the window with the focus, as a user's key does.
void RealKey(WORD Key);

// The character C typed through the platform's input queue (as a
// character, whatever the keyboard layout).
void RealChar(wchar_t C);

// One key going down (Up false) or up through the platform's input queue,
// for keys held over several steps or pressed with modifiers.
void KeyEvent(WORD Key, bool Up);

// One step of a user in list view List of process Process, with Modifier
// (VK_SHIFT, VK_CONTROL) held: Key pressed and released, or with Key 0 a
// left click on the middle of row Row (scrolled into view first; the
// pointer is there before the modifier goes down, which stays down over a
// few of the list's turns before the click), the modifier held until the
// list shows the click taken (at most 5 s).
void ListStepWithModifier(HANDLE Process, HWND List, WORD Modifier, WORD Key, int Row);

// Key held down for HoldMs (a key-down every 25 ms, as a keyboard repeats
// it), then released; then waits until Main answers and Position() gives
// the same value twice in a row. ControlMs: testsupport::RoundTripsMs()
// measured before the key went down, which paces the wait (15 s on an idle
// machine) and what counts as an answer (a plain message answered within
// 100 ms there). SettledAfter: the time from the release; Final: the last
// position. False when it never settled.
bool HoldKeyUntilSettled(HWND Main, WORD Key, DWORD HoldMs, const std::function<int()>& Position,
                         ULONGLONG& SettledAfter, int& Final, double& ControlMs);

// The window with the keyboard focus in Window's thread (nullptr: none).
HWND Focused(HWND Window);

// Key pressed and released while Modifiers are held (the caller waits for
// what the key does).
void Press(WORD Key, std::initializer_list<WORD> Modifiers = {});

// Presses Tab until Target has the focus in Main's thread, each Tab only
// once the one before moved the focus (a Tab still queued would carry it
// past Target); false after Limit presses.
bool TabTo(HWND Main, HWND Target, int Limit = 60);

// The character marked with "&" in a caption (0: none).
wchar_t Accelerator(const std::wstring& Caption);

// Alt with the accelerator of Caption (a Latin letter or digit); false when
// the caption has none.
bool PressAccelerator(const std::wstring& Caption);

// Wnd's rectangle on the screen, and a rectangle's centre.
RECT WindowRect(HWND Wnd);
POINT Centre(const RECT& R);

// The number of pixels on the screen inside Wnd whose colour Matches takes.
int ScreenPixels(HWND Wnd, const std::function<bool(BYTE Red, BYTE Green, BYTE Blue)>& Matches);

// Which pixels of the screen rectangle Area Matches takes, row by row from
// the top (empty for an empty Area).
struct TPixelMask {
    int Width = 0;
    int Height = 0;
    std::vector<bool> Set;
    bool At(int X, int Y) const { return Set[static_cast<std::size_t>(Y) * Width + X]; }
};
TPixelMask ScreenMask(const RECT& Area, const std::function<bool(BYTE Red, BYTE Green, BYTE Blue)>& Matches);

// Saves the whole screen as a 24-bit BMP into the folder named by the
// environment variable VELMO_E2E_SHOTS (nothing when it is not set), a
// moment after the call so that what just changed is painted.
void Screenshot(const std::wstring& Name);

}  // namespace e2e
