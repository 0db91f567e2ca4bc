#include "controls/shell/ShFolderWatch.h"

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "controls/shell/ShFolderListing.h"

namespace shell {

namespace {

// Case-insensitive identity of a folder path (no trailing backslash except
// on a drive root).
// The folder as spelled, without trailing separators (a drive root keeps
// its own). The file calls use this spelling, never the key's: a file
// system that tells names apart by case (a network share, the host's side
// of Wine's drive) finds an upper-case name only by listing the folder
// above it, or finds another folder.
std::wstring FolderPath(const std::wstring& Folder)
{
    std::wstring path = Folder;
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

std::wstring FolderKey(const std::wstring& Folder)
{
    std::wstring key = FolderPath(Folder);
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return wchar_t(std::towupper(c)); });
    return key;
}

constexpr DWORD kWatchedChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                  FILE_NOTIFY_CHANGE_LAST_WRITE;

}  // namespace

// One watched folder, owned by the watch thread. The record buffer and the
// OVERLAPPED stay alive while a read is pending (pending true): the entry
// is freed only after its completion routine ran.
struct TShFolderWatch::TEntry {
    TShFolderWatch* owner = nullptr;
    std::wstring path;
    HANDLE dir = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    bool pending = false;
    bool closing = false;
    alignas(DWORD) BYTE records[8192];

    ~TEntry()
    {
        if (dir != INVALID_HANDLE_VALUE) ::CloseHandle(dir);
    }
};

TShFolderWatch::TShFolderWatch(HWND Window, UINT Message) : window_(Window), message_(Message) {}

TShFolderWatch::~TShFolderWatch()
{
    if (!thread_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    ::SetEvent(wake_.Get());
    ::WaitForSingleObject(thread_.Get(), INFINITE);
    // Folders handed over but never taken by the thread.
    for (TCommand& c : commands_)
        if (c.add && c.dir != INVALID_HANDLE_VALUE) ::CloseHandle(c.dir);
}

bool TShFolderWatch::StartThread()
{
    if (thread_) return true;
    wake_.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!wake_) return false;
    thread_.Reset(::CreateThread(nullptr, 0, &TShFolderWatch::ThreadMain, this, 0, nullptr));
    return static_cast<bool>(thread_);
}

std::uint64_t TShFolderWatch::Post(TCommand Command)
{
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        commands_.push_back(std::move(Command));
        number = ++posts_;
    }
    ::SetEvent(wake_.Get());
    return number;
}

void TShFolderWatch::WaitServed(std::uint64_t Number)
{
    std::unique_lock<std::mutex> guard(lock_);
    servedChanged_.wait_for(guard, std::chrono::seconds(2), [&] { return served_ >= Number; });
}

bool TShFolderWatch::Add(const std::wstring& Folder, bool Poll)
{
    if (Folder.empty()) return false;
    const std::wstring key = FolderKey(Folder);
    auto it = counts_.find(key);
    if (it != counts_.end()) {
        ++it->second;
        return true;
    }
    if (counts_.size() >= MaxFolders || !StartThread()) return false;
    if (Poll) {
        // The folder's first stamp is taken on the watch thread: on a slow
        // share even that is a request the caller must not wait for.
        counts_.emplace(key, 1);
        TCommand add{true, key, Folder, INVALID_HANDLE_VALUE, true};
        ::GetSystemTimeAsFileTime(&add.added);
        Post(std::move(add));
        return true;
    }
    HANDLE dir = ::CreateFileW(FolderPath(Folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(dir, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(dir);
        return false;
    }
    counts_.emplace(key, 1);
    WaitServed(Post({true, key, Folder, dir}));
    return true;
}

void TShFolderWatch::Remove(const std::wstring& Folder)
{
    auto it = counts_.find(FolderKey(Folder));
    if (it == counts_.end()) return;
    if (--it->second > 0) return;
    Post({false, it->first, {}, INVALID_HANDLE_VALUE});
    counts_.erase(it);
}

void TShFolderWatch::Clear()
{
    for (auto& [key, count] : counts_) Post({false, key, {}, INVALID_HANDLE_VALUE});
    counts_.clear();
}

void TShFolderWatch::ForgetBelow(const std::wstring& Folder)
{
    if (Folder.empty()) return;
    const std::wstring key = FolderKey(Folder);
    const std::wstring below = key.back() == L'\\' ? key : key + L'\\';
    for (auto it = counts_.begin(); it != counts_.end();) {
        if (it->first == key || it->first.compare(0, below.size(), below) == 0) {
            Post({false, it->first, {}, INVALID_HANDLE_VALUE});
            it = counts_.erase(it);
        } else {
            ++it;
        }
    }
}

bool TShFolderWatch::Watching(const std::wstring& Folder) const
{
    return counts_.count(FolderKey(Folder)) != 0;
}

std::vector<std::wstring> TShFolderWatch::TakeChanged()
{
    std::vector<std::wstring> folders;
    for (TChange& change : TakeChangedWith()) folders.push_back(std::move(change.Folder));
    return folders;
}

std::vector<TShFolderWatch::TChange> TShFolderWatch::TakeChangedWith()
{
    std::map<std::wstring, TPidl> taken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        taken.swap(changed_);
        posted_ = false;
    }
    std::vector<TChange> changes;
    changes.reserve(taken.size());
    for (auto& [folder, idList] : taken) changes.push_back({folder, std::move(idList)});
    return changes;
}

void TShFolderWatch::Changed(const std::wstring& Folder)
{
    // Its listing is served to no read from now on.
    DropListing(nullptr, Folder);
    {
        // A folder still waiting to be taken is told once, as it was made.
        std::lock_guard<std::mutex> guard(lock_);
        if (changed_.count(Folder)) return;
    }
    TPidl idList = identify_ ? identify_(Folder) : nullptr;
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        changed_.emplace(Folder, std::move(idList));
        post = !posted_;
        posted_ = true;
    }
    if (post) ::PostMessageW(window_, message_, 0, 0);
}

DWORD WINAPI TShFolderWatch::ThreadMain(void* Self)
{
    static_cast<TShFolderWatch*>(Self)->Run();
    return 0;
}

bool TShFolderWatch::Issue(TEntry* Entry)
{
    Entry->overlapped = OVERLAPPED{};
    Entry->overlapped.hEvent = Entry;  // free for the caller's use with a completion routine
    Entry->pending = ::ReadDirectoryChangesW(Entry->dir, Entry->records, sizeof(Entry->records), FALSE,
                                             kWatchedChanges, nullptr, &Entry->overlapped,
                                             &TShFolderWatch::Completed) != FALSE;
    return Entry->pending;
}

void CALLBACK TShFolderWatch::Completed(DWORD Error, DWORD, OVERLAPPED* Overlapped)
{
    auto* entry = static_cast<TEntry*>(Overlapped->hEvent);
    entry->pending = false;
    if (entry->closing) return;
    if (Error == ERROR_OPERATION_ABORTED) return;
    TShFolderWatch* self = entry->owner;
    // A full buffer (no records) still means the folder changed.
    self->Changed(entry->path);
    if (Error != ERROR_SUCCESS || !self->Issue(entry)) {
        // The folder went away: it is reported once and no longer watched.
        entry->closing = true;
        auto it = self->entries_.find(FolderKey(entry->path));
        if (it != self->entries_.end()) {
            self->closing_.push_back(std::move(it->second));
            self->entries_.erase(it);
        }
    }
}

void TShFolderWatch::ServeCommands()
{
    std::vector<TCommand> commands;
    std::uint64_t last = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        commands.swap(commands_);
        last = posts_;
    }
    for (TCommand& c : commands) {
        polled_.erase(c.key);
        if (c.add && c.poll) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (::GetFileAttributesExW(FolderPath(c.path).c_str(), GetFileExInfoStandard, &data) &&
                (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                polled_[c.key] = TPolled{c.path, data.ftLastWriteTime};
                // A change made after Add, before this first look, is not lost.
                if (::CompareFileTime(&data.ftLastWriteTime, &c.added) > 0) Changed(c.path);
            }
            continue;
        }
        auto it = entries_.find(c.key);
        if (it != entries_.end()) {
            // Replaced or removed: the old read is cancelled and its entry
            // freed once the cancellation arrived.
            it->second->closing = true;
            ::CancelIo(it->second->dir);
            closing_.push_back(std::move(it->second));
            entries_.erase(it);
        }
        if (!c.add) continue;
        auto entry = std::make_unique<TEntry>();
        entry->owner = this;
        entry->dir = c.dir;
        entry->path = c.path;
        if (Issue(entry.get()))
            entries_.emplace(c.key, std::move(entry));
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        served_ = last;
    }
    servedChanged_.notify_all();
}

void TShFolderWatch::PollFolders()
{
    for (auto it = polled_.begin(); it != polled_.end();) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(FolderPath(it->second.path).c_str(), GetFileExInfoStandard, &data) ||
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Gone: reported once and no longer watched.
            Changed(it->second.path);
            it = polled_.erase(it);
            continue;
        }
        if (::CompareFileTime(&data.ftLastWriteTime, &it->second.stamp) != 0) {
            it->second.stamp = data.ftLastWriteTime;
            Changed(it->second.path);
        }
        ++it;
    }
}

void TShFolderWatch::Run()
{
    // The identifying function asks the shell on this thread.
    const HRESULT com =
        identify_ ? ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) : E_FAIL;
    for (;;) {
        // Alertable: completion routines run inside this wait.
        ::WaitForSingleObjectEx(wake_.Get(), 500, TRUE);
        bool stop = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop = stopping_;
        }
        if (stop) break;
        ServeCommands();
        PollFolders();
        closing_.erase(std::remove_if(closing_.begin(), closing_.end(), [](const auto& e) { return !e->pending; }),
                       closing_.end());
    }
    for (auto& [key, entry] : entries_) {
        entry->closing = true;
        ::CancelIo(entry->dir);
        closing_.push_back(std::move(entry));
    }
    entries_.clear();
    // The cancellations arrive as completion routines; an entry whose
    // completion never comes is left allocated rather than freed under a
    // read the system may still write into.
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < 2000) {
        closing_.erase(std::remove_if(closing_.begin(), closing_.end(), [](const auto& e) { return !e->pending; }),
                       closing_.end());
        if (closing_.empty()) break;
        ::SleepEx(10, TRUE);
    }
    for (auto& e : closing_) (void)e.release();
    closing_.clear();
    if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace shell
