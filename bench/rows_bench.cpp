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
//   bench_rows.exe VELMO_EXE WORK_FOLDER [ROWS ...]
//
// WORK_FOLDER (made when missing) receives the rows' pictures (one tiny GIF
// per row) and the list files. Default sizes: 500, 1,000, 2,000 and 3,000
// rows. The program's settings are its defaults (its registry key is
// removed before and after).
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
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

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: bench_rows VELMO_EXE WORK_FOLDER [ROWS ...]\n");
        return 2;
    }
    const std::wstring exe = argv[1], work = argv[2];
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i)
        if (_wtoi(argv[i]) > 0) sizes.push_back(_wtoi(argv[i]));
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
        app.Close(IDYES, 30000);
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    return rc;
}
