#include "app/EndingBuilds.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

#include "app/AlbumFolder.h"
#include "app/AlbumFolderFiles.h"
#include "app/KeptNote.h"
#include "app/Translations.h"
#include "app/untReport.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"

namespace album {

using staging::WithBackslash;

namespace {

std::atomic<TLateUsersFilesCall> lateUsersFilesCall{nullptr};
std::atomic<bool> messagesEnded{false};

// The messages TellLateUsersFiles made that are not shown yet. Any thread;
// never freed, since a worker may end after the program's statics.
std::mutex& LateLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// A message's text, and the kept files it names.
struct TLateText {
    std::wstring Text;
    std::vector<std::wstring> Kept;
};
std::vector<TLateText>& LateTexts()
{
    static auto* texts = new std::vector<TLateText>;
    return *texts;
}

// The albums (EndingKey) whose build was cancelled, or failed,
// while a worker of it went on reading: the work folder and its lock are
// that worker's until it ends. Each counted once per such build. Any
// thread; never freed, since a worker may end after the program's statics.
std::mutex& EndingLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::wstring, int>& EndingAlbums()
{
    static auto* albums = new std::map<std::wstring, int>;
    return *albums;
}

// The album AlbumPath as the folders of the file system tell it, whatever
// spelling reaches it (a short 8.3 name, another drive letter for the same
// folder, another case): the identity of the folder it lies in (its
// volume's serial and its file index) and its own name, long and upper
// case. A folder that cannot be looked at is told by its path's text.
std::wstring EndingKey(const std::wstring& AlbumPath)
{
    const std::wstring album = classlib::ExcludeTrailingPathDelimiter(AlbumPath);
    const std::wstring text = classlib::WideUpperCase(WithBackslash(album));
    const std::size_t slash = album.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == album.size()) return text;
    std::wstring name = album.substr(slash + 1);
    // The album folder itself, when there, gives its long name.
    const std::wstring extended = ExtendedPath(album);
    const DWORD size = ::GetLongPathNameW(extended.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring full(size, L'\0');
        const DWORD got = ::GetLongPathNameW(extended.c_str(), full.data(), size);
        if (got > 0 && got < size) {
            full.resize(got);
            const std::size_t at = full.find_last_of(L'\\');
            if (at != std::wstring::npos && at + 1 < full.size()) name = full.substr(at + 1);
        }
    }
    const HANDLE folder =
        ::CreateFileW(ExtendedPath(album.substr(0, slash + 1)).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return text;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(folder, &info) != 0;
    ::CloseHandle(folder);
    if (!known) return text;
    wchar_t id[32];
    std::swprintf(id, std::size(id), L"%08lX:%08lX%08lX\\", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                  info.nFileIndexLow);
    return id + classlib::WideUpperCase(name);
}

// A build of this process of the album of Key (EndingKey) is still ending.
bool KeyEnding(const std::wstring& Key)
{
    std::lock_guard<std::mutex> lock(EndingLock());
    return EndingAlbums().count(Key) > 0;
}

}  // namespace

bool BuildEnding(const std::wstring& AlbumPath) { return KeyEnding(EndingKey(AlbumPath)); }

TEndingBuild::TEndingBuild(const std::wstring& Album) : key_(EndingKey(Album))
{
    std::lock_guard<std::mutex> lock(EndingLock());
    ++EndingAlbums()[key_];
}

TEndingBuild::~TEndingBuild()
{
    std::lock_guard<std::mutex> lock(EndingLock());
    if (--EndingAlbums()[key_] <= 0) EndingAlbums().erase(key_);
}

bool WaitForEndingBuild(const std::wstring& AlbumPath, const TTranslation& Texts, TAlbumBuildHost& Host)
{
    const std::wstring key = EndingKey(AlbumPath);
    if (!KeyEnding(key)) return true;
    Host.SetStatusText(Texts.Text(L"msgBuildEndingWait") + L"  " + Texts.Text(L"msgESC"));
    while (KeyEnding(key)) {
        if (Host.CancelRequested == 1) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(kServeInterval.count()), QS_ALLINPUT);
        Host.ProcessMessages();
    }
    Host.SetStatusText(Texts.Text(L"msgESC"));
    return Host.CancelRequested == 0;
}

void TellLateUsersFiles(const std::vector<std::wstring>& Kept, const TTranslation& Texts)
{
    TUsersFiles users;
    users.FromWork = Kept;
    TReportLimits limits;
    limits.Rows = ReportRowsOnScreen();
    const std::wstring text = ReportText(L"", UsersFilesParts(users, Texts), Texts.Text(L"msgAndMore"), limits);
    {
        std::lock_guard<std::mutex> lock(LateLock());
        LateTexts().push_back(TLateText{text, Kept});
    }
    // Shown by whichever comes first: the window thread serving its queue,
    // or the program's end (ShowLateUsersFiles).
    classlib::TThread::Queue(nullptr, [] { ShowLateUsersFiles(); });
}

void SetBuildMessagesEnded(bool Ended) { messagesEnded.store(Ended); }

bool BuildMessagesEnded() { return messagesEnded.load(); }

void ShowLateUsersFiles()
{
    std::vector<TLateText> texts;
    {
        std::lock_guard<std::mutex> lock(LateLock());
        texts.swap(LateTexts());
    }
    for (const TLateText& late : texts) {
        if (const TLateUsersFilesCall call = lateUsersFilesCall.load())
            call(late.Text);
        else
            ::MessageBoxW(::GetActiveWindow(), late.Text.c_str(), kMessageCaption,
                          MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        staging::ClearTold(late.Kept);
    }
}

void SetLateUsersFilesCall(TLateUsersFilesCall Call) { lateUsersFilesCall.store(Call); }

}  // namespace album
