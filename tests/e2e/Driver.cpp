#include "Driver.h"

#include "tests/support/RoundTrip.h"
#include "tests/support/ScreenCopy.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <cwctype>

namespace e2e {

namespace {

const UINT kFindMessage = ::RegisterWindowMessageW(L"VelmoFindControl");
const UINT kClickMessage = ::RegisterWindowMessageW(L"VelmoClickControl");
const UINT kTextMessage = ::RegisterWindowMessageW(L"VelmoControlText");

std::wstring Lower(std::wstring S)
{
    for (auto& c : S) c = static_cast<wchar_t>(std::towlower(c));
    return S;
}

bool EndsWithNoCase(const std::wstring& S, const std::wstring& Suffix)
{
    return S.size() >= Suffix.size() && Lower(S.substr(S.size() - Suffix.size())) == Lower(Suffix);
}

std::wstring ClassOf(HWND Wnd)
{
    wchar_t cls[128] = {};
    ::GetClassNameW(Wnd, cls, 128);
    return cls;
}

struct TWindowSearch {
    DWORD Pid;
    std::wstring Class;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectWindow(HWND Wnd, LPARAM Param)
{
    auto* s = reinterpret_cast<TWindowSearch*>(Param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(Wnd, &pid);
    if (pid == s->Pid && ::IsWindowVisible(Wnd) && ClassOf(Wnd) == s->Class) s->Found.push_back(Wnd);
    return TRUE;
}

// What every thread of process Pid is doing, as the debugger of the system
// this runs on tells it, printed to the test's error output: a program that
// does not end in time says where it waits. The debugger walks every
// process, this one among them (stopped meanwhile), so its output goes to a
// file, never to a pipe this process would have to drain. Bounded (the
// debugger is stopped after 30 s); nothing is printed without a debugger.
void PrintThreads(DWORD Pid)
{
    wchar_t folder[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    if (!::GetTempPathW(MAX_PATH, folder) || !::GetTempFileNameW(folder, L"thr", 0, name)) return;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    si.hStdError = file;
    PROCESS_INFORMATION pi{};
    std::wstring command = L"winedbg.exe --command \"bt all\" " + std::to_wstring(Pid);
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                         &pi)) {
        if (::WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) {
            ::TerminateProcess(pi.hProcess, 1);
            ::WaitForSingleObject(pi.hProcess, 5000);
        }
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    std::string text;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20)) {
        text.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        if (!::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) got = 0;
        text.resize(got);
    }
    ::CloseHandle(file);
    // Only the threads of the program.
    char tag[32];
    std::snprintf(tag, sizeof(tag), "in process %04lx", static_cast<unsigned long>(Pid));
    std::string ours;
    bool in = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind("Backtracing for thread", 0) == 0) in = line.find(tag) != std::string::npos;
        if (in) ours += line + "\n";
        at = end + 1;
    }
    std::fprintf(stderr, "--- the threads of process %lu ---\n%s--- end of threads ---\n", static_cast<unsigned long>(Pid),
                 ours.c_str());
}

}  // namespace

std::vector<HWND> TopWindows(DWORD Pid, const std::wstring& Class)
{
    TWindowSearch s{Pid, Class, {}};
    ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&s));
    return s.Found;
}

void RealMouse(POINT Screen, DWORD Buttons)
{
    ::SetCursorPos(Screen.x, Screen.y);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = Buttons ? Buttons : MOUSEEVENTF_MOVE;  // relative and zero: where the pointer is
    ::SendInput(1, &in, sizeof(in));
}

bool ChooseFromRightClickMenu(DWORD Pid, POINT Screen, DWORD TimeoutMs)
{
    // The window in front as a user sees it: its thread has taken the
    // activation. Brought to the front from here, it takes it only once its
    // thread reads its messages, and a menu open by then ends, as a menu
    // does when the active window changes.
    const HWND top = ::GetAncestor(::WindowFromPoint(Screen), GA_ROOT);
    if (!top) return false;
    ::SetForegroundWindow(top);
    const auto active = [top] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return ::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &info) && info.hwndActive == top;
    };
    if (!WaitUntil(active, TimeoutMs)) return false;
    RealMouse(Screen);
    RealMouse(Screen, MOUSEEVENTF_RIGHTDOWN);
    RealMouse(Screen, MOUSEEVENTF_RIGHTUP);
    // The menu is clicked once it shows at its place: a click on a menu
    // window not yet shown or sized (a loaded machine) falls outside it and
    // only closes it.
    HWND popup = nullptr;
    WaitUntil(
        [&] {
            const auto found = TopWindows(Pid, L"VelmoMbPopupWindow");
            popup = found.empty() ? nullptr : found.front();
            if (!popup || !::IsWindowVisible(popup)) return false;
            const RECT r = WindowRect(popup);
            return r.right > r.left && r.bottom > r.top;
        },
        TimeoutMs);
    if (!popup) return false;
    const POINT entry = Centre(WindowRect(popup));
    RealMouse(entry);
    RealMouse(entry, MOUSEEVENTF_LEFTDOWN);
    RealMouse(entry, MOUSEEVENTF_LEFTUP);
    // The menu closes once it took the click.
    return WaitUntil([&] { return !::IsWindowVisible(popup); }, TimeoutMs);
}

void RealKey(WORD Key)
{
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = Key;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, in, sizeof(INPUT));
}

void RealChar(wchar_t C)
{
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wScan = in[1].ki.wScan = C;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    ::SendInput(2, in, sizeof(INPUT));
}

void KeyEvent(WORD Key, bool Up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = Key;
    in.ki.dwFlags = Up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &in, sizeof(INPUT));
}


namespace {
// A button of the mouse going down or up where the pointer stands, without
// moving it.
void MouseButton(DWORD Flags)
{
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = Flags;
    ::SendInput(1, &in, sizeof(in));
}

// Whether Key shows down in the input state every window of the display
// reads.
bool KeyDown(WORD Key) { return (::GetAsyncKeyState(Key) & 0x8000) != 0; }

// Presses Modifier and returns once it has stayed down over Window's thread
// taking a few turns (bounded). The platform now and then sets a modifier
// pressed through input (not on the display's own keyboard) up again from
// the display's keyboard after a pointer move, and that reaches the
// program's thread a moment after the move shows: the modifier is pressed
// again whenever it drops, until it stays.
void HoldModifierSettled(HWND Window, WORD Modifier)
{
    const DWORD apart = testsupport::PacedNowMs(40);
    const ULONGLONG end = ::GetTickCount64() + 5000;
    int steady = 0;
    KeyEvent(Modifier, false);
    while (steady < 4 && ::GetTickCount64() < end) {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer);
        ::Sleep(apart);
        if (KeyDown(Modifier)) {
            ++steady;
        } else {
            steady = 0;
            KeyEvent(Modifier, false);
        }
    }
}

// What a click on row Row of list view List shows once taken: where the
// mark stands, whether Row is selected, how many rows are.
struct TClickMark {
    int Focused = -1;
    bool RowSelected = false;
    int Selected = 0;
};

TClickMark ClickMarkOf(HWND List, int Row)
{
    TClickMark m;
    m.Focused = static_cast<int>(::SendMessageW(List, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    const LRESULT state = ::SendMessageW(List, LVM_GETITEMSTATE, static_cast<WPARAM>(Row), LVIS_SELECTED);
    m.RowSelected = (state & LVIS_SELECTED) != 0;
    m.Selected = static_cast<int>(::SendMessageW(List, LVM_GETSELECTEDCOUNT, 0, 0));
    return m;
}
}  // namespace

void ListStepWithModifier(HANDLE Process, HWND List, WORD Modifier, WORD Key, int Row)
{
    if (Key) {
        KeyEvent(Modifier, false);
        KeyEvent(Key, false);
        KeyEvent(Key, true);
        KeyEvent(Modifier, true);
        return;
    }
    ::SendMessageW(List, LVM_ENSUREVISIBLE, static_cast<WPARAM>(Row), FALSE);
    const POINT at = Centre(ListItemRect(Process, List, Row));
    const TClickMark before = ClickMarkOf(List, Row);
    // The pointer stands where the click goes before the modifier goes
    // down, and the click follows without another move (a move can set the
    // modifier up again, see HoldModifierSettled).
    RealMouse(at);
    WaitUntil(
        [&] {
            POINT now{};
            return ::GetCursorPos(&now) && now.x == at.x && now.y == at.y;
        },
        1000);
    HoldModifierSettled(List, Modifier);
    MouseButton(MOUSEEVENTF_LEFTDOWN);
    MouseButton(MOUSEEVENTF_LEFTUP);
    // A click carries the modifiers held when the list takes it, not when
    // it was sent: the modifier stays down until the list shows the click
    // taken (the mark on Row, and it moved there or the selection changed),
    // bounded.
    WaitUntil(
        [&] {
            const TClickMark now = ClickMarkOf(List, Row);
            return now.Focused == Row && (before.Focused != Row || now.RowSelected != before.RowSelected ||
                                          now.Selected != before.Selected);
        },
        5000);
    KeyEvent(Modifier, true);
}

bool HoldKeyUntilSettled(HWND Main, WORD Key, DWORD HoldMs, const std::function<int()>& Position,
                         ULONGLONG& SettledAfter, int& Final, double& ControlMs)
{
    ControlMs = testsupport::RoundTripsMs();
    const UINT answerMs = testsupport::PacedBoundMs(100, ControlMs);
    const ULONGLONG begin = ::GetTickCount64();
    while (::GetTickCount64() - begin < HoldMs) {
        KeyEvent(Key, false);
        ::Sleep(25);
    }
    KeyEvent(Key, true);
    const ULONGLONG released = ::GetTickCount64();
    Final = -1;
    const bool settled = WaitUntil(
        [&] {
            DWORD_PTR result = 0;
            if (!::SendMessageTimeoutW(Main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, answerMs, &result)) return false;
            const int now = Position();
            const bool still = now == Final && now >= 0;
            Final = now;
            return still;
        },
        testsupport::PacedBoundMs(15000, ControlMs));
    SettledAfter = ::GetTickCount64() - released;
    return settled;
}

HWND Focused(HWND Window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(Window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

void Press(WORD Key, std::initializer_list<WORD> Modifiers)
{
    for (WORD m : Modifiers) KeyEvent(m, false);
    KeyEvent(Key, false);
    KeyEvent(Key, true);
    for (WORD m : Modifiers) KeyEvent(m, true);
}

bool TabTo(HWND Main, HWND Target, int Limit)
{
    for (int i = 0; i < Limit; ++i) {
        const HWND before = Focused(Main);
        if (before == Target) return true;
        Press(VK_TAB);
        WaitUntil([&] { return Focused(Main) != before; }, 10000);
    }
    return Focused(Main) == Target;
}

wchar_t Accelerator(const std::wstring& Caption)
{
    for (std::size_t i = 0; i + 1 < Caption.size(); ++i)
        if (Caption[i] == L'&' && Caption[i + 1] != L'&') return Caption[i + 1];
    return 0;
}

bool PressAccelerator(const std::wstring& Caption)
{
    const wchar_t a = Accelerator(Caption);
    if (!a) return false;
    const SHORT scan = ::VkKeyScanW(a);
    if (scan == -1) return false;
    Press(static_cast<WORD>(LOBYTE(scan)), {VK_MENU});
    return true;
}

RECT WindowRect(HWND Wnd)
{
    RECT r{};
    ::GetWindowRect(Wnd, &r);
    return r;
}

POINT Centre(const RECT& R) { return POINT{(R.left + R.right) / 2, (R.top + R.bottom) / 2}; }

TPixelMask ScreenMask(const RECT& Area, const std::function<bool(BYTE Red, BYTE Green, BYTE Blue)>& Matches)
{
    TPixelMask mask;
    const std::vector<DWORD> pixels = testsupport::ScreenCopy(Area);
    if (pixels.empty()) return mask;
    mask.Width = Area.right - Area.left;
    mask.Height = Area.bottom - Area.top;
    mask.Set.resize(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        mask.Set[i] = Matches(static_cast<BYTE>(pixels[i] >> 16), static_cast<BYTE>(pixels[i] >> 8),
                              static_cast<BYTE>(pixels[i]));
    return mask;
}

int ScreenPixels(HWND Wnd, const std::function<bool(BYTE Red, BYTE Green, BYTE Blue)>& Matches)
{
    const TPixelMask mask = ScreenMask(WindowRect(Wnd), Matches);
    return static_cast<int>(std::count(mask.Set.begin(), mask.Set.end(), true));
}

bool WaitUntil(const std::function<bool()>& Condition, DWORD TimeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + TimeoutMs;
    for (;;) {
        if (Condition()) return true;
        if (::GetTickCount64() >= end) return false;
        ::Sleep(50);
    }
}

bool HoldsFor(const std::function<bool()>& Condition, DWORD Ms)
{
    const ULONGLONG end = ::GetTickCount64() + Ms;
    for (;;) {
        if (!Condition()) return false;
        if (::GetTickCount64() >= end) return true;
        ::Sleep(50);
    }
}

std::wstring GetText(HWND Wnd)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(Wnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(Wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          5000, &got);
    text.resize(got);
    return text;
}

void SetText(HWND Wnd, const std::wstring& Text)
{
    ::SendMessageW(Wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text.c_str()));
}

void TypeText(HWND Wnd, const std::wstring& Text)
{
    ::SendMessageW(Wnd, EM_SETSEL, 0, -1);
    ::SendMessageW(Wnd, WM_CHAR, VK_BACK, 0);
    for (wchar_t c : Text)
        if (c != L'\n') ::SendMessageW(Wnd, WM_CHAR, c, 1);
}

std::string Utf8(const std::wstring& Text)
{
    if (Text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::size_t Occurrences(const std::wstring& Text, const std::wstring& Part)
{
    std::size_t n = 0;
    for (std::size_t at = Text.find(Part); at != std::wstring::npos; at = Text.find(Part, at + 1)) ++n;
    return n;
}

// ================================================================ TProgram

TProgram::~TProgram()
{
    if (Running()) Close(IDYES, 15000);
    if (process_) ::CloseHandle(process_);
    for (auto& [name, atom] : atoms_) ::GlobalDeleteAtom(atom);
}

bool TProgram::Start(const std::wstring& Exe, std::wstring& Error)
{
    std::wstring exe = Exe;
    std::replace(exe.begin(), exe.end(), L'/', L'\\');
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        Error = L"cannot start " + exe + L" (error " + std::to_wstring(::GetLastError()) + L")";
        return false;
    }
    ::CloseHandle(pi.hThread);
    // A second start of the same object forgets the ended run's process and
    // window, so that the wait below finds the new one.
    if (process_) ::CloseHandle(process_);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    main_ = nullptr;
    ::WaitForInputIdle(process_, 30000);
    WaitUntil(
        [&] {
            auto found = TopWindows(pid_, L"TfrmMain");
            if (!found.empty()) main_ = found.front();
            return main_ != nullptr || !Running();
        },
        30000);
    if (!main_) {
        Error = Running() ? L"the main window (class TfrmMain) did not appear" : L"the program ended at start";
        return false;
    }
    return true;
}

bool TProgram::Running() const { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

ATOM TProgram::Atom(const std::wstring& Name)
{
    auto it = atoms_.find(Name);
    if (it != atoms_.end()) return it->second;
    ATOM atom = ::GlobalAddAtomW(Name.c_str());
    atoms_[Name] = atom;
    return atom;
}

HWND TProgram::Find(const std::wstring& Name)
{
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(main_, kFindMessage, Atom(Name), 0, SMTO_ABORTIFHUNG, 10000, &result)) return nullptr;
    return reinterpret_cast<HWND>(result);
}

bool TProgram::Click(const std::wstring& Name)
{
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(main_, kClickMessage, Atom(Name), 0, SMTO_ABORTIFHUNG, 30000, &result)) return false;
    return result == 1;
}

bool TProgram::ClickWhenReady(const std::wstring& Name, DWORD TimeoutMs)
{
    return WaitUntil([&] { return Click(Name); }, TimeoutMs);
}

bool TProgram::PostClick(const std::wstring& Name) { return ::PostMessageW(main_, kClickMessage, Atom(Name), 0) != 0; }

std::wstring TProgram::ComponentText(const std::wstring& Name)
{
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(main_, kTextMessage, Atom(Name), 0, SMTO_ABORTIFHUNG, 10000, &result) || result == 0)
        return {};
    // The program made the atom for this answer: it goes once read.
    const ATOM atom = static_cast<ATOM>(result);
    wchar_t buffer[256] = {};
    const UINT n = ::GlobalGetAtomNameW(atom, buffer, 256);
    ::GlobalDeleteAtom(atom);
    return std::wstring(buffer, n);
}

bool TProgram::Close(int Answer, DWORD TimeoutMs, DWORD* ExitCode)
{
    if (Running()) ::PostMessageW(main_, WM_CLOSE, 0, 0);
    return WaitForEnd(Answer, TimeoutMs, ExitCode);
}

bool TProgram::WaitForEnd(int Answer, DWORD TimeoutMs, DWORD* ExitCode)
{
    if (!process_) return false;
    bool ended = WaitUntil(
        [&] {
            if (!Running()) return true;
            for (const TDialog& d : Dialogs(pid_))
                if (!PressButton(d.Wnd, Answer) && !PressButton(d.Wnd, IDOK)) PressButton(d.Wnd, IDCANCEL);
            return false;
        },
        TimeoutMs);
    if (!ended) {
        PrintThreads(pid_);
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, 5000);
    }
    if (ExitCode) ::GetExitCodeProcess(process_, ExitCode);
    return ended;
}

// =========================================================== TRemoteBuffer

TRemoteBuffer::TRemoteBuffer(HANDLE Process, SIZE_T Size)
    : process_(Process), address_(::VirtualAllocEx(Process, nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
{
}

TRemoteBuffer::~TRemoteBuffer()
{
    if (address_) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
}

void TRemoteBuffer::Write(const void* Data, SIZE_T Size, SIZE_T Offset)
{
    ::WriteProcessMemory(process_, static_cast<char*>(address_) + Offset, Data, Size, nullptr);
}

void TRemoteBuffer::Read(void* Data, SIZE_T Size, SIZE_T Offset) const
{
    ::ReadProcessMemory(process_, static_cast<char*>(address_) + Offset, Data, Size, nullptr);
}

// ================================================================== lists

int ListCount(HWND List) { return static_cast<int>(::SendMessageW(List, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ListItemText(HANDLE Process, HWND List, int Index)
{
    constexpr int kChars = 1024;
    TRemoteBuffer buffer(Process, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = reinterpret_cast<LPWSTR>(buffer.Address(sizeof(LVITEMW)));
    item.cchTextMax = kChars;
    buffer.Write(&item, sizeof(item));
    auto n = static_cast<int>(::SendMessageW(List, LVM_GETITEMTEXTW, Index, buffer.Address()));
    std::wstring text(std::max(n, 0), L'\0');
    if (n > 0) buffer.Read(text.data(), n * sizeof(wchar_t), sizeof(LVITEMW));
    return text;
}

RECT ListItemRect(HANDLE Process, HWND List, int Index)
{
    TRemoteBuffer buffer(Process, sizeof(RECT));
    RECT r{};
    r.left = LVIR_LABEL;
    buffer.Write(&r, sizeof(r));
    if (!::SendMessageW(List, LVM_GETITEMRECT, static_cast<WPARAM>(Index), buffer.Address())) return RECT{};
    buffer.Read(&r, sizeof(r));
    ::MapWindowPoints(List, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void ListSelect(HANDLE Process, HWND List, int Index, bool Selected)
{
    TRemoteBuffer buffer(Process, sizeof(LVITEMW));
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | (Index >= 0 ? LVIS_FOCUSED : 0);
    item.state = Selected ? item.stateMask : 0;
    buffer.Write(&item, sizeof(item));
    ::SendMessageW(List, LVM_SETITEMSTATE, static_cast<WPARAM>(Index), buffer.Address());
}

int ListSelectedCount(HWND List) { return static_cast<int>(::SendMessageW(List, LVM_GETSELECTEDCOUNT, 0, 0)); }

int ListFind(HANDLE Process, HWND List, const std::wstring& Suffix)
{
    for (int i = 0, n = ListCount(List); i < n; ++i)
        if (EndsWithNoCase(ListItemText(Process, List, i), Suffix)) return i;
    return -1;
}

void ComboSelect(HWND Combo, int Index)
{
    ::SendMessageW(Combo, CB_SETCURSEL, Index, 0);
    ::SendMessageW(::GetParent(Combo), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(Combo), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(Combo));
}

// ================================================================== trees

namespace {

using TTreeItem = HTREEITEM;

std::wstring TreeText(HANDLE Process, HWND Tree, TTreeItem Item)
{
    constexpr int kChars = 520;
    TRemoteBuffer buffer(Process, sizeof(TVITEMW) + kChars * sizeof(wchar_t));
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = Item;
    tv.pszText = reinterpret_cast<LPWSTR>(buffer.Address(sizeof(TVITEMW)));
    tv.cchTextMax = kChars;
    buffer.Write(&tv, sizeof(tv));
    if (!::SendMessageW(Tree, TVM_GETITEMW, 0, buffer.Address())) return {};
    std::wstring text(kChars, L'\0');
    buffer.Read(text.data(), kChars * sizeof(wchar_t), sizeof(TVITEMW));
    text.resize(wcsnlen(text.c_str(), kChars));
    return text;
}

TTreeItem TreeNext(HWND Tree, UINT Code, TTreeItem Item)
{
    return reinterpret_cast<TTreeItem>(::SendMessageW(Tree, TVM_GETNEXTITEM, Code, reinterpret_cast<LPARAM>(Item)));
}

// The children of Item (the roots for nullptr), expanding it first and
// giving a lazily filled node a moment to fill.
std::vector<TTreeItem> TreeChildren(HWND Tree, TTreeItem Item, DWORD TimeoutMs)
{
    std::vector<TTreeItem> children;
    auto collect = [&] {
        children.clear();
        TTreeItem c = Item ? TreeNext(Tree, TVGN_CHILD, Item) : TreeNext(Tree, TVGN_ROOT, nullptr);
        for (; c; c = TreeNext(Tree, TVGN_NEXT, c)) children.push_back(c);
        return !children.empty();
    };
    if (Item) ::SendMessageW(Tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(Item));
    WaitUntil(collect, TimeoutMs);
    return children;
}

bool IsDriveNode(const std::wstring& Text, const std::wstring& Drive)
{
    std::wstring t = Lower(Text), d = Lower(Drive);
    return t == d || t == d + L"\\" || t.find(L"(" + d + L")") != std::wstring::npos;
}

// Level by level from the roots, at most three levels down, for the node of
// Drive: a level is searched whole before any of its nodes is opened (the
// ones that look like the computer first); the network is not opened.
TTreeItem FindDriveNode(HANDLE Process, HWND Tree, const std::wstring& Drive, std::wstring& Trail)
{
    std::vector<TTreeItem> level = TreeChildren(Tree, nullptr, 10000);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<TTreeItem> first, rest;
        for (TTreeItem item : level) {
            std::wstring text = TreeText(Process, Tree, item);
            Trail += L"[" + text + L"]";
            if (IsDriveNode(text, Drive)) return item;
            std::wstring lower = Lower(text);
            if (lower.find(L"network") != std::wstring::npos) continue;
            bool computer = lower.find(L"computer") != std::wstring::npos || lower.find(L"pc") != std::wstring::npos;
            (computer ? first : rest).push_back(item);
        }
        // The computer's drives are where the path starts: waited for as long
        // as the top level (a desktop holding big folders keeps the tree's
        // workers busy for a while), and until the drive is among them (the
        // computer's other children may come first); the other nodes only
        // briefly.
        const size_t computers = first.size();
        first.insert(first.end(), rest.begin(), rest.end());
        level.clear();
        for (size_t i = 0; i < first.size(); ++i) {
            std::vector<TTreeItem> children = TreeChildren(Tree, first[i], i < computers ? 10000 : 500);
            if (i < computers)
                WaitUntil(
                    [&] {
                        children = TreeChildren(Tree, first[i], 0);
                        for (TTreeItem child : children)
                            if (IsDriveNode(TreeText(Process, Tree, child), Drive)) return true;
                        return false;
                    },
                    10000);
            level.insert(level.end(), children.begin(), children.end());
        }
    }
    return nullptr;
}

}  // namespace

bool TreeSelectPath(HANDLE Process, HWND Tree, const std::wstring& Folder, std::wstring& Trail)
{
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : Folder + L"\\") {
        if (c == L'\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (parts.empty()) return false;
    TTreeItem item = FindDriveNode(Process, Tree, parts[0], Trail);
    if (!item) return false;
    for (size_t i = 1; i < parts.size(); ++i) {
        TTreeItem next = nullptr;
        for (TTreeItem child : TreeChildren(Tree, item, 3000))
            if (Lower(TreeText(Process, Tree, child)) == Lower(parts[i])) next = child;
        Trail += L" > " + parts[i] + (next ? L"" : L" (missing)");
        if (!next) return false;
        item = next;
    }
    ::SendMessageW(Tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    ::SendMessageW(Tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    return TreeNext(Tree, TVGN_CARET, nullptr) == item;
}

std::wstring TreeSelectedText(HANDLE Process, HWND Tree)
{
    const TTreeItem item = TreeNext(Tree, TVGN_CARET, nullptr);
    return item ? TreeText(Process, Tree, item) : std::wstring();
}

POINT TreeButtonAbove(HANDLE Process, HWND Tree, int Levels)
{
    TTreeItem item = TreeNext(Tree, TVGN_CARET, nullptr);
    for (int i = 0; i < Levels && item; ++i) item = TreeNext(Tree, TVGN_PARENT, item);
    if (!item) return POINT{-1, -1};
    ::SendMessageW(Tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    TRemoteBuffer buffer(Process, std::max(sizeof(RECT), sizeof(TVHITTESTINFO)));
    RECT text{};
    static_assert(sizeof(RECT) >= sizeof(TTreeItem));
    std::memcpy(&text, &item, sizeof(item));  // the item goes in, its text's rectangle comes back
    buffer.Write(&text, sizeof(text));
    if (!::SendMessageW(Tree, TVM_GETITEMRECT, TRUE, buffer.Address())) return POINT{-1, -1};
    buffer.Read(&text, sizeof(text));
    // The button lies left of the text on the node's row: the middle of the
    // run of points that hit it.
    const int y = (text.top + text.bottom) / 2;
    int first = -1, last = -1;
    for (int x = 0; x < text.left; ++x) {
        TVHITTESTINFO hit{};
        hit.pt = POINT{x, y};
        buffer.Write(&hit, sizeof(hit));
        ::SendMessageW(Tree, TVM_HITTEST, 0, buffer.Address());
        buffer.Read(&hit, sizeof(hit));
        const bool onButton = hit.hItem == item && (hit.flags & TVHT_ONITEMBUTTON);
        if (onButton && first < 0) first = x;
        if (onButton) last = x;
        if (!onButton && first >= 0) break;
    }
    if (first < 0) return POINT{-1, -1};
    POINT at{(first + last) / 2, y};
    ::ClientToScreen(Tree, &at);
    return at;
}

// ================================================================ dialogs

std::vector<TDialog> Dialogs(DWORD Pid)
{
    std::vector<TDialog> out;
    for (HWND wnd : TopWindows(Pid, L"#32770")) {
        TDialog d;
        d.Wnd = wnd;
        d.Caption = GetText(wnd);
        if (HWND text = ::GetDlgItem(wnd, 0xFFFF)) d.Text = GetText(text);
        out.push_back(d);
    }
    return out;
}

bool WaitForDialog(DWORD Pid, const std::wstring& Caption, DWORD TimeoutMs, TDialog& Found)
{
    return WaitUntil(
        [&] {
            for (const TDialog& d : Dialogs(Pid))
                if (Caption.empty() || d.Caption == Caption) {
                    Found = d;
                    return true;
                }
            return false;
        },
        TimeoutMs);
}

bool PressButton(HWND Dialog, int Id)
{
    HWND button = ::GetDlgItem(Dialog, Id);
    if (!button || !::IsWindowVisible(button)) return false;
    ::PostMessageW(button, BM_CLICK, 0, 0);
    return true;
}

HWND WaitForFileDialog(DWORD Pid, DWORD TimeoutMs, HWND& NameBox)
{
    HWND found = nullptr;
    NameBox = nullptr;
    WaitUntil(
        [&] {
            for (const TDialog& d : Dialogs(Pid)) {
                HWND name = ::GetDlgItem(d.Wnd, 0x47C);  // the file name box, a combo box
                if (!name) name = ::GetDlgItem(d.Wnd, 0x480);  // or an edit
                if (name) {
                    found = d.Wnd;
                    NameBox = name;
                }
            }
            return found != nullptr;
        },
        TimeoutMs);
    return found;
}

// ============================================================== screenshot

void Screenshot(const std::wstring& Name)
{
    wchar_t folder[MAX_PATH] = {};
    if (!::GetEnvironmentVariableW(L"VELMO_E2E_SHOTS", folder, MAX_PATH)) return;
    // Windows that just opened or changed get the moment to paint.
    ::Sleep(300);
    ::CreateDirectoryW(folder, nullptr);
    const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = (w * 3 + 3) & ~3u;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
    file.bfSize = file.bfOffBits + stride * h;
    HANDLE out = ::CreateFileW((std::wstring(folder) + L"\\" + Name + L".bmp").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD put = 0;
        ::WriteFile(out, &file, sizeof(file), &put, nullptr);
        ::WriteFile(out, &info.bmiHeader, sizeof(info.bmiHeader), &put, nullptr);
        ::WriteFile(out, bits, stride * h, &put, nullptr);
        ::CloseHandle(out);
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

}  // namespace e2e
