// Measures the removal of many album rows: starts Velmo.exe, opens a list
// of ROWS rows through the open dialog, selects every row (the last one
// focused, the list scrolled to its end, as Shift+End leaves it) and presses
// Remove, driven from outside with the end-to-end test's driver. The time
// counted runs from the press until the list is empty and the window
// answers again (the removal runs on the window's thread, which answers
// nothing meanwhile).
//
// The peer, in the same run: the same list opened again and emptied with
// "Remove all", which drops every row at once. For each list size the two
// times and their ratio are printed, then the time per removed row of each
// size against the smallest: rows removed in one pass cost about the same
// per row whatever their number (one by one they cost more per row the
// longer the list).
//
// Then Shift+End in the file list over a folder of FILES files (10,000
// unless --files says otherwise): a click on the first file, then the key
// through the platform's input, timed until every file is selected and the
// window answers. The peer, in the same run: a bare system list view of as
// many rows in this process, Shift+End from its first row until it has
// drawn; the ratio of the two is printed.
//
//   bench_rows.exe VELMO_EXE WORK_FOLDER [--files FILES] [ROWS ...]
//
// WORK_FOLDER (made when missing) receives the rows' pictures (one tiny GIF
// per row) and the list files. Default sizes: 500, 1,000, 2,000 and 3,000
// rows. The program's settings are its defaults (its registry key is
// removed before and after).
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "AlbumLists.h"
#include "Driver.h"

namespace {

using bench::NowMs;

const wchar_t kSettingsKey[] = L"Software\\Grembolt\\Velmo\\1.4";

bool Answers(HWND Wnd)
{
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(Wnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 50, &result) != 0;
}

// Opens ListFile in the program and waits until its Rows rows are shown.
bool OpenList(e2e::TProgram& App, const std::wstring& ListFile, int Rows)
{
    const HWND list = App.Find(L"LV2"), open = App.Find(L"btnOpen");
    HWND name = nullptr;
    HWND dialog = nullptr;
    if (App.PostClick(L"btnOpen")) dialog = e2e::WaitForFileDialog(App.Pid(), 15000, name);
    if (!dialog) return false;
    e2e::SetText(name, ListFile);
    e2e::PressButton(dialog, IDOK);
    return e2e::WaitUntil([&] { return e2e::ListCount(list) == Rows && ::IsWindowEnabled(open); }, 600000);
}

// Presses Button and waits until the album list is empty and the window
// answers; the time it took (ms), or a negative value when it did not end
// within 10 minutes.
double EmptyBy(e2e::TProgram& App, const std::wstring& Button)
{
    const HWND list = App.Find(L"LV2");
    const double start = NowMs();
    if (!App.PostClick(Button)) return -1;
    if (!e2e::WaitUntil([&] { return e2e::ListCount(list) == 0 && Answers(App.Main()); }, 600000)) return -1;
    return NowMs() - start;
}

// Pumps this thread's messages.
void Pump()
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

LRESULT CALLBACK BareParentProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(LParam)->code == LVN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(LParam);
        if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0)
            _snwprintf(info->item.pszText, static_cast<std::size_t>(info->item.cchTextMax), L"p%d.gif",
                       info->item.iItem);
        return 0;
    }
    return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
}

// Shift+End in a bare list view of Rows rows (report view, text asked
// when drawn) from its first row, until every row is selected and the
// window has drawn; its time (ms), negative on a failure.
double BareShiftEnd(int Rows)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = BareParentProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BenchRowsBareParent";
    ::RegisterClassW(&wc);
    const HWND parent = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr,
                                          nullptr, wc.hInstance, nullptr);
    const HWND list = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                        WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 400, 400,
                                        parent, nullptr, wc.hInstance, nullptr);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = 300;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < Rows; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = LPSTR_TEXTCALLBACKW;
        ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    LVITEMW first{};
    first.stateMask = first.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    ::SendMessageW(list, LVM_SETSELECTIONMARK, 0, 0);
    Pump();
    ::UpdateWindow(parent);
    BYTE keys[256]{}, saved[256]{};
    ::GetKeyboardState(saved);
    std::copy(std::begin(saved), std::end(saved), keys);
    keys[VK_SHIFT] = 0x80;
    const double start = NowMs();
    ::SetKeyboardState(keys);
    ::SendMessageW(list, WM_KEYDOWN, VK_END, 0);
    ::SetKeyboardState(saved);
    Pump();
    ::UpdateWindow(list);
    const double took = NowMs() - start;
    const bool all = ::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == Rows;
    ::DestroyWindow(parent);
    return all ? took : -1;
}

// Shift+End in the program's file list over the Files files of Folder:
// the folder chosen in the tree, a click on its first file, then the key;
// the time from the key until every file is selected and the window
// answers (ms), negative on a failure (with the reason printed).
double ProgramShiftEnd(e2e::TProgram& App, const std::wstring& Folder, int Files)
{
    const HWND tree = App.Find(L"FTree"), files = App.Find(L"LV1");
    if (!tree || !files) {
        std::printf("  the main window lacks its folder tree or file list\n");
        return -1;
    }
    std::wstring trail;
    if (!e2e::TreeSelectPath(App.Process(), tree, Folder, trail) ||
        !e2e::WaitUntil([&] { return e2e::ListCount(files) == Files; }, 600000)) {
        std::printf("  the folder did not fill (%d files; trail %ls)\n", e2e::ListCount(files), trail.c_str());
        return -1;
    }
    ::SetForegroundWindow(App.Main());
    e2e::ListSelect(App.Process(), files, -1, false);
    // Ctrl+click: the first file selected and focused, the range's anchor.
    e2e::ListStepWithModifier(App.Process(), files, VK_CONTROL, 0, 0);
    if (!e2e::WaitUntil([&] { return e2e::ListSelectedCount(files) == 1 && Answers(App.Main()); }, 10000)) {
        std::printf("  the first file was not selected\n");
        return -1;
    }
    const double start = NowMs();
    e2e::Press(VK_END, {VK_SHIFT});
    if (!e2e::WaitUntil([&] { return e2e::ListSelectedCount(files) == Files && Answers(App.Main()); }, 600000)) {
        std::printf("  Shift+End selected %d of %d files\n", e2e::ListSelectedCount(files), Files);
        return -1;
    }
    return NowMs() - start;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: bench_rows VELMO_EXE WORK_FOLDER [ROWS ...]\n");
        return 2;
    }
    const std::wstring exe = argv[1], work = argv[2];
    std::vector<int> sizes;
    int rangeFiles = 10000;
    for (int i = 3; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--files" && i + 1 < argc)
            rangeFiles = _wtoi(argv[++i]);
        else if (_wtoi(argv[i]) > 0)
            sizes.push_back(_wtoi(argv[i]));
    }
    // The range's folder: tiny pictures, as the album rows'.
    const std::wstring rangeFolder = work + L"\\range" + std::to_wstring(rangeFiles);
    if (rangeFiles > 0 && bench::WriteList(rangeFolder, rangeFiles, L"range.alb").empty()) {
        std::printf("the pictures of the range could not be written into %ls\n", rangeFolder.c_str());
        return 1;
    }
    ::DeleteFileW((rangeFolder + L"\\range.alb").c_str());
    if (sizes.empty()) sizes = {500, 1000, 2000, 3000};
    std::vector<std::wstring> lists;
    for (const int rows : sizes) {
        lists.push_back(bench::WriteList(work, rows, L"rows" + std::to_wstring(rows) + L".alb"));
        if (lists.back().empty()) {
            std::printf("the pictures or the list could not be written into %ls\n", work.c_str());
            return 1;
        }
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    int rc = 1;
    {
        e2e::TProgram app;
        std::wstring error;
        if (!app.Start(exe, error)) {
            std::printf("%ls\n", error.c_str());
            return 1;
        }
        const HWND list = app.Find(L"LV2");
        if (!list || !app.Find(L"btnOpen") || !app.Find(L"btnRemove")) {
            std::printf("the main window lacks its controls\n");
            return 1;
        }
        std::printf("removing every row of the album list (Remove, the peer Remove all):\n");
        double firstPerRow = 0, firstPeerPerRow = 0;
        rc = 0;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const int rows = sizes[k];
            if (!OpenList(app, lists[k], rows)) {
                std::printf("  %5d rows: the list did not open\n", rows);
                rc = 1;
                break;
            }
            e2e::ListSelect(app.Process(), list, -1, true);
            // As a click on the first row and Shift+End leave the list: its
            // last row focused, scrolled to its end.
            {
                e2e::TRemoteBuffer state(app.Process(), sizeof(LVITEMW));
                LVITEMW focus{};
                focus.stateMask = LVIS_FOCUSED;
                focus.state = LVIS_FOCUSED;
                state.Write(&focus, sizeof(focus));
                ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(rows - 1), state.Address());
                ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(rows - 1), FALSE);
            }
            if (!e2e::WaitUntil([&] { return ::IsWindowEnabled(app.Find(L"btnRemove")) != FALSE; }, 10000)) {
                std::printf("  %5d rows: Remove is not enabled for the selection\n", rows);
                rc = 1;
                break;
            }
            const double remove = EmptyBy(app, L"btnRemove");
            double peer = -1;
            if (remove >= 0 && OpenList(app, lists[k], rows)) peer = EmptyBy(app, L"btnRemoveAll");
            if (remove < 0 || peer < 0) {
                std::printf("  %5d rows: the list was not emptied (Remove %.0f ms, Remove all %.0f ms)\n", rows,
                            remove, peer);
                rc = 1;
                break;
            }
            const double perRow = remove / rows, peerPerRow = peer / rows;
            if (k == 0) {
                firstPerRow = perRow;
                firstPeerPerRow = peerPerRow;
            }
            std::printf("  %5d rows: Remove %8.1f ms, Remove all %8.1f ms, ratio %6.2f; per row against %d rows: "
                        "Remove %5.2f, Remove all %5.2f\n",
                        rows, remove, peer, remove / std::max(peer, 0.001), sizes.front(),
                        perRow / std::max(firstPerRow, 1e-9), peerPerRow / std::max(firstPeerPerRow, 1e-9));
        }
        if (rc == 0 && rangeFiles > 0) {
            std::printf("Shift+End in the file list (the peer: a bare list view of as many rows):\n");
            const double program = ProgramShiftEnd(app, rangeFolder, rangeFiles);
            const double peer = BareShiftEnd(rangeFiles);
            if (program < 0 || peer < 0) {
                std::printf("  %5d files: not measured (program %.0f ms, bare list view %.0f ms)\n", rangeFiles,
                            program, peer);
                rc = 1;
            } else {
                std::printf("  %5d files: program %8.1f ms, bare list view %8.1f ms, ratio %6.2f\n", rangeFiles,
                            program, peer, program / std::max(peer, 0.001));
            }
        }
        app.Close(IDYES, 30000);
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    return rc;
}
