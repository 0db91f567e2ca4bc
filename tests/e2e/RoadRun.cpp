/*
 * Drives the desktop program through end-to-end test roads. It finds the executable, wipes the
 * program's settings key before and after each run, and can set a Browsers value under the Wine
 * browser key for the run, putting back the earlier value afterwards. TRoadRun starts the program
 * through app, looks up its windowed controls, and answers message boxes bearing the program's
 * caption, collecting their texts until the program ends or stays quiet long enough. Helpers copy
 * fixture photos, store a language id, and read translated texts beside the program.
 */
#include "RoadRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/RoundTrip.h"
#include "support/TestSupport.h"

namespace e2e {

namespace {

const wchar_t kBrowserKey[] = L"Software\\Wine\\WineBrowser";
const wchar_t kCaption[] = L"Velmo Morvane";

}  // namespace

std::wstring AppExe()
{
    wchar_t given[MAX_PATH] = {};
    // The VELMO_E2E_EXE environment variable takes precedence over the built-in path, and forward
    // slashes become backslashes so ProgramFolder can split on the last backslash.
    std::wstring exe = ::GetEnvironmentVariableW(L"VELMO_E2E_EXE", given, MAX_PATH) ? given : VELMO_APP_EXE;
    for (auto& c : exe)
        if (c == L'/') c = L'\\';
    return exe;
}

std::wstring ProgramFolder()
{
    const std::wstring exe = AppExe();
    // The folder keeps its trailing backslash so callers append names directly; with no backslash,
    // npos + 1 wraps to 0 and the result is empty.
    return exe.substr(0, exe.rfind(L'\\') + 1);
}

TQuietBrowser::TQuietBrowser()
{
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kBrowserKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    wchar_t old[1024] = {};
    DWORD size = sizeof(old);
    // had_ tells the destructor whether to write the earlier value back or delete the value it
    // added.
    had_ = ::RegQueryValueExW(key, L"Browsers", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    old_ = old;
    const wchar_t quiet[] = L"true";
    ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(quiet), sizeof(quiet));
    ::RegCloseKey(key);
}

TQuietBrowser::~TQuietBrowser()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kBrowserKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    if (had_)
        ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.c_str()),
                         static_cast<DWORD>((old_.size() + 1) * sizeof(wchar_t)));
    else
        ::RegDeleteValueW(key, L"Browsers");
    ::RegCloseKey(key);
}

TRoadRun::TRoadRun(TBrowser Browser)
{
    // The Browsers value is set before the settings key is wiped, so each run starts with no
    // stored settings.
    if (Browser == TBrowser::Quiet) browser_ = std::make_unique<TQuietBrowser>();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
}

TRoadRun::~TRoadRun() { Finish(); }

bool TRoadRun::Start(std::wstring& Error) { return app.Start(AppExe(), Error); }

HWND TRoadRun::Control(const wchar_t* Name)
{
    HWND wnd = app.Find(Name);
    EXPECT_NE(wnd, nullptr) << "the main window has no windowed component " << Utf8(Name);
    return wnd;
}

void TRoadRun::Answer(const TDialog& Box, int Button)
{
    // Falls back to IDOK, then IDYES, so a box lacking the requested button is still dismissed.
    if (!PressButton(Box.Wnd, Button) && !PressButton(Box.Wnd, IDOK)) PressButton(Box.Wnd, IDYES);
    WaitUntil([&] { return !::IsWindow(Box.Wnd) || !::IsWindowVisible(Box.Wnd); }, 5000);
}

std::vector<std::wstring> TRoadRun::AnswerMessages(DWORD TimeoutMs, const TMessageAnswers& How)
{
    // One round-trip measurement is used to pace both the quiet gap and the overall timeout.
    const double control = testsupport::RoundTripsMs();
    const DWORD quiet = testsupport::PacedBoundMs(1000, control);
    std::vector<std::wstring> seen;
    ULONGLONG last = ::GetTickCount64();
    WaitUntil(
        [&] {
            for (const TDialog& d : Dialogs(app.Pid())) {
                if (d.Caption != kCaption) continue;
                seen.push_back(d.Text);
                if (!How.Shots.empty()) Screenshot(How.Shots + L"-" + std::to_wstring(++shots_));
                Answer(d, How.Button);
                last = ::GetTickCount64();
            }
            // Ends when the program has exited, or once at least Expected messages arrived and
            // none followed for the quiet gap; with Expected 0, only exit or timeout ends it.
            return !app.Running() ||
                   (How.Expected > 0 && seen.size() >= How.Expected && ::GetTickCount64() - last > quiet);
        },
        testsupport::PacedBoundMs(TimeoutMs, control));
    return seen;
}

std::vector<std::wstring> TRoadRun::WaitBuildOver(DWORD TimeoutMs)
{
    HWND start = Control(L"btnStart");
    std::vector<std::wstring> seen;
    const DWORD quiet = PacedNowMs(5000);
    ULONGLONG quietSince = ::GetTickCount64();
    WaitUntil(
        [&] {
            for (const TDialog& d : Dialogs(app.Pid())) {
                if (d.Caption != kCaption) continue;
                seen.push_back(d.Text);
                Screenshot(L"message-" + std::to_wstring(++shots_));
                Answer(d, IDOK);
                quietSince = ::GetTickCount64();
            }
            // A disabled start button means a build is still running, so it holds the quiet timer
            // back just as a new message does.
            if (!::IsWindowEnabled(start)) quietSince = ::GetTickCount64();
            return !app.Running() || ::GetTickCount64() - quietSince > quiet;
        },
        TimeoutMs);
    return seen;
}

void TRoadRun::Finish()
{
    // Every road ends with the program closed as a user closes it: one that
    // stays (its window or its process) is a fault of the road, told with
    // where its threads wait.
    if (app.Running()) EXPECT_TRUE(app.Close(IDYES, 20000)) << "the program did not end when it was closed";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
}

void CopyFixturePhotos(const std::wstring& Folder, std::initializer_list<const wchar_t*> Names)
{
    const std::wstring from = testsupport::FixtureDir(L"e2e") + L"\\photos\\";
    ::CreateDirectoryW(Folder.c_str(), nullptr);
    // Existing files in Folder are overwritten, and an already existing folder is accepted.
    for (const wchar_t* name : Names) ::CopyFileW((from + name).c_str(), (Folder + L"\\" + name).c_str(), FALSE);
}

bool StoreLanguage(DWORD Id)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LSTATUS stored =
        ::RegSetValueExW(key, L"Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Id), sizeof(Id));
    ::RegCloseKey(key);
    // False when the key cannot be opened or created, or the value cannot be written.
    return stored == ERROR_SUCCESS;
}

// The text after "Key=" in a translation file beside the program (UTF-8).
std::wstring TranslationText(const wchar_t* File, const std::wstring& Key)
{
    std::ifstream in((ProgramFolder() + L"Languages\\" + File).c_str(), std::ios::binary);
    std::string line;
    const std::string head = Utf8(Key) + "=";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Strips a UTF-8 byte order mark, which can only lead the first line.
        if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (line.compare(0, head.size(), head) != 0) continue;
        const std::string text = line.substr(head.size());
        std::wstring wide(text.size(), L'\0');
        // A buffer of one wide character per byte is enough, since UTF-8 never yields more UTF-16
        // units than bytes; the string is then trimmed to the count converted.
        wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                                    wide.data(), static_cast<int>(wide.size()))));
        return wide;
    }
    // An unreadable file or an absent key gives an empty string.
    return {};
}

}  // namespace e2e
