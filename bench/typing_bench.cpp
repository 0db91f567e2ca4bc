// Measures a key's echo in the album list's title field: starts Velmo.exe,
// opens a list of many rows through the open dialog, selects rows and types
// into the title with the platform's input, driven from outside with the
// end-to-end test's driver. A key's echo is the time from the key's input to
// the moment the field holds it and neither the field nor the album list has
// anything left to repaint.
//
// Three runs, one after the other: the peers, keys typed into the album
// name (a field of the same window that touches no row) and into the title
// with a single row selected, then into the title with SELECTED rows
// selected (twenty in view at the top of the list, the rest spread over
// it). Prints per run the median and the longest echo, and the ratios of
// the medians.
//
//   bench_typing.exe VELMO_EXE WORK_FOLDER [ROWS [SELECTED [KEYS]]]
//
// WORK_FOLDER (made when missing) receives the rows' pictures (one tiny GIF
// per row) and the list file. Defaults: 5,000 rows, 100 selected, 60 keys
// per run. The program's settings are its defaults (its registry key is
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

bool Pending(HWND Wnd) { return ::GetUpdateRect(Wnd, nullptr, FALSE) != FALSE; }

// A key's echo: from the key's input until the field holds it, and until
// the field and the list have nothing left to repaint (ms).
struct TEcho {
    double Text = 0;
    double Painted = 0;
};

// Types Keys characters into Title one at a time, each once the one before
// has echoed; the echo of each. An echo that does not come within 10 s ends
// the run.
std::vector<TEcho> Echoes(HWND Title, HWND List, int Keys)
{
    std::vector<TEcho> echoes;
    for (int k = 0; k < Keys; ++k) {
        const std::size_t before = e2e::GetText(Title).size();
        const double start = NowMs();
        e2e::RealChar(static_cast<wchar_t>(L'a' + k % 26));
        bool echoed = false;
        double text = 0;
        while (NowMs() - start < 10000) {
            if (text == 0 && e2e::GetText(Title).size() > before) text = NowMs() - start;
            if (text > 0 && !Pending(Title) && !Pending(List)) {
                echoed = true;
                break;
            }
            ::Sleep(0);
        }
        if (!echoed) break;
        echoes.push_back({text, NowMs() - start});
    }
    return echoes;
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

// Prints the medians and the longest echo of Echoes; Painted receives the
// median of the whole echo.
void Report(const char* Name, const std::vector<TEcho>& Echoes, double& Painted)
{
    Painted = 0;
    if (Echoes.empty()) {
        std::printf("  %-26s no echo\n", Name);
        return;
    }
    std::vector<double> whole, paint;
    for (const TEcho& e : Echoes) {
        whole.push_back(e.Painted);
        paint.push_back(e.Painted - e.Text);
    }
    Painted = Median(whole);
    std::printf("  %-26s %3zu keys, median echo %7.2f ms (repaint after the text %6.2f ms), longest %7.2f ms\n", Name,
                Echoes.size(), Painted, Median(paint), *std::max_element(whole.begin(), whole.end()));
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: bench_typing VELMO_EXE WORK_FOLDER [ROWS [SELECTED [KEYS]]]\n");
        return 2;
    }
    const std::wstring exe = argv[1], work = argv[2];
    const int rows = argc > 3 ? _wtoi(argv[3]) : 5000;
    const int selected = std::min(argc > 4 ? _wtoi(argv[4]) : 100, rows);
    const int keys = argc > 5 ? _wtoi(argv[5]) : 60;
    const std::wstring listFile = bench::WriteList(work, rows, L"typing.alb");
    if (listFile.empty()) {
        std::printf("the pictures or the list could not be written into %ls\n", work.c_str());
        return 1;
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
        const HWND list = app.Find(L"LV2"), title = app.Find(L"E_Title"), open = app.Find(L"btnOpen");
        if (!list || !title || !open) {
            std::printf("the main window lacks its controls\n");
            return 1;
        }
        HWND name = nullptr;
        HWND dialog = nullptr;
        if (app.PostClick(L"btnOpen")) dialog = e2e::WaitForFileDialog(app.Pid(), 15000, name);
        if (!dialog) {
            std::printf("no open dialog\n");
            return 1;
        }
        e2e::SetText(name, listFile);
        e2e::PressButton(dialog, IDOK);
        if (!e2e::WaitUntil([&] { return e2e::ListCount(list) == rows && ::IsWindowEnabled(open); }, 600000)) {
            std::printf("the list did not open (%d rows)\n", e2e::ListCount(list));
            return 1;
        }
        std::printf("typing into the title over a list of %d rows:\n", rows);
        // The selection's rows: the first twenty, then spread over the list.
        std::vector<int> chosen;
        for (int i = 0; i < selected && i < 20; ++i) chosen.push_back(i);
        const int spread = selected - static_cast<int>(chosen.size());
        for (int i = 0; i < spread; ++i) chosen.push_back(20 + static_cast<int>((rows - 20LL) * i / spread));
        // Keys typed into Field after a click into it, at its end.
        const auto typeInto = [&](HWND Field, const std::string& Label, double& Median) {
            ::SetForegroundWindow(app.Main());
            const POINT at = e2e::Centre(e2e::WindowRect(Field));
            e2e::RealMouse(at);
            e2e::RealMouse(at, MOUSEEVENTF_LEFTDOWN);
            e2e::RealMouse(at, MOUSEEVENTF_LEFTUP);
            if (!e2e::WaitUntil([&] { return e2e::Focused(app.Main()) == Field; }, 10000)) {
                std::printf("  %s: the field does not take the keyboard\n", Label.c_str());
                return;
            }
            e2e::Press(VK_END);
            ::Sleep(300);
            Echoes(Field, list, 5);  // not counted: the first keys of a field warm it up
            Report(Label.c_str(), Echoes(Field, list, keys), Median);
        };
        double plain = 0, single = 0, many = 0;
        typeInto(app.Find(L"EAlbName"), "album name", plain);
        for (const int count : {1, selected}) {
            e2e::ListSelect(app.Process(), list, -1, false);
            for (int i = 0; i < count; ++i)
                e2e::ListSelect(app.Process(), list, chosen[static_cast<std::size_t>(i)], true);
            if (!e2e::WaitUntil([&] { return ::IsWindowEnabled(title) && e2e::ListSelectedCount(list) == count; },
                                10000)) {
                std::printf("the title is not open for %d selected rows\n", count);
                break;
            }
            typeInto(title, "title, " + std::to_string(count) + (count == 1 ? " row selected" : " rows selected"),
                     count == 1 ? single : many);
        }
        if (single > 0 && many > 0)
            std::printf("ratio of the medians, %d rows / 1 row: %.2f\n", selected, many / single);
        if (plain > 0 && many > 0)
            std::printf("ratio of the medians, %d rows / the album name: %.2f\n", selected, many / plain);
        rc = single > 0 && many > 0 ? 0 : 1;
        app.Close(IDYES, 30000);
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    return rc;
}
