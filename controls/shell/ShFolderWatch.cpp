#include "controls/shell/ShFolderWatch.h"

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <mutex>
#include <set>

#include "classlib/SysUtils.h"
#include "controls/shell/ShFolderBind.h"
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

// Forgets what binds learnt of each entry of Folder that a change record
// names as removed, renamed (both names) or added: a folder of another
// kind may come under a name a known one had. Records are checked against
// Bytes before they are read.
void ForgetNamedFolders(const std::wstring& Folder, const BYTE* Records, DWORD Bytes)
{
    const std::wstring base = classlib::IncludeTrailingPathDelimiter(FolderPath(Folder));
    DWORD offset = 0;
    constexpr DWORD kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    while (offset + kHeader <= Bytes) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Records + offset);
        const DWORD nameBytes = record->FileNameLength;
        if (offset + kHeader + nameBytes > Bytes) break;
        if (record->Action != FILE_ACTION_MODIFIED && nameBytes > 0)
            ForgetFolder(nullptr, base + std::wstring(record->FileName, nameBytes / sizeof(WCHAR)));
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
    }
}

constexpr DWORD kWatchedChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                  FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                  FILE_NOTIFY_CHANGE_LAST_WRITE;

}  // namespace

// How long the destructor waits for the watch thread to end.
constexpr DWORD kEndWaitMs = 2000;

// One watched folder, owned by the watch thread. The record buffer and the
// OVERLAPPED stay alive while a read is pending (pending true): the entry
// is freed only after its completion routine ran.
struct TShFolderWatch::TEntry {
    TState* owner = nullptr;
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

struct TShFolderWatch::TState {
    TState(HWND AWindow, UINT AMessage) : message(AMessage), window(AWindow) {}

    UINT message;
    TIdentify identify;  // set before the threads start

    std::mutex lock;  // guards the members below
    // The window told of changes; null once the owner is gone (the poster
    // holds the lock while it posts).
    HWND window;
    std::vector<TCommand> commands;  // main thread -> watch thread
    std::map<std::wstring, TPidl> changed;  // -> main thread
    // Reported changed and waiting to be identified, or being identified:
    // each is told once, when its identification is in.
    std::deque<std::wstring> toIdentify;
    std::set<std::wstring> identifying;
    bool posted = false;
    bool stopping = false;
    std::uint64_t posts = 0;   // commands posted so far
    std::uint64_t served = 0;  // commands the watch thread has acted on
    std::condition_variable servedChanged;
    std::condition_variable identifyWake;

    classlib::TOwnedKernelHandle wake;
    // Watch thread only.
    std::map<std::wstring, std::unique_ptr<TEntry>> entries;
    std::vector<std::unique_ptr<TEntry>> closing;
    std::map<std::wstring, TPolled> polled;

    bool Stopping()
    {
        std::lock_guard<std::mutex> guard(lock);
        return stopping;
    }
    // Posts the message once per batch (lock held).
    void PostLocked()
    {
        if (posted || !window) return;
        posted = true;
        ::PostMessageW(window, message, 0, 0);
    }
    void Run();
    void Identify();
    void ServeCommands();
    void PollFolders();
    bool Issue(TEntry* Entry);
    void Changed(const std::wstring& Folder);
    static void CALLBACK Completed(DWORD Error, DWORD Bytes, OVERLAPPED* Overlapped);
};

TShFolderWatch::TShFolderWatch(HWND Window, UINT Message) : state_(std::make_shared<TState>(Window, Message)) {}

TShFolderWatch::~TShFolderWatch()
{
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->stopping = true;
        state_->window = nullptr;
    }
    state_->identifyWake.notify_all();
    if (state_->wake) ::SetEvent(state_->wake.Get());
    if (thread_) ::WaitForSingleObject(thread_.Get(), kEndWaitMs);
    // The identifying thread is not waited for: idle, it ends at once; busy
    // with a folder on a share that does not answer, it ends when the share
    // does, telling no one (the shell layer stays for it).
}

void TShFolderWatch::SetIdentify(TIdentify Identify) { state_->identify = std::move(Identify); }

namespace {

// What a thread of the watch is started with: its own hold on the state.
template <class TState>
struct TThreadStart {
    std::shared_ptr<TState> State;
};

}  // namespace

bool TShFolderWatch::StartThread()
{
    if (thread_) return true;
    state_->wake.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!state_->wake) return false;
    auto* start = new TThreadStart<TState>{state_};
    thread_.Reset(::CreateThread(nullptr, 0, &TShFolderWatch::ThreadMain, start, 0, nullptr));
    if (!thread_) {
        delete start;
        return false;
    }
    if (state_->identify) {
        // Counted before it starts: the shell layer stays for it until it
        // ends (a layer shut down under it keeps its state).
        ShellThreadStarted();
        auto* identifying = new TThreadStart<TState>{state_};
        identifier_.Reset(::CreateThread(nullptr, 0, &TShFolderWatch::IdentifyMain, identifying, 0, nullptr));
        if (!identifier_) {
            delete identifying;
            ShellThreadEnded();
            // Without the thread, changes are told unidentified.
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->identify = nullptr;
        }
    }
    return true;
}

std::uint64_t TShFolderWatch::Post(TCommand Command)
{
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->commands.push_back(std::move(Command));
        number = ++state_->posts;
    }
    ::SetEvent(state_->wake.Get());
    return number;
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
    // The folder is opened (or first stamped) on the watch thread: on a
    // slow or hung share even that is a request the caller must not wait
    // for. A change made after Add, before the watch thread looked, is told
    // all the same (the folder's last-write time is later than Add's).
    counts_.emplace(key, 1);
    TCommand add{true, key, Folder, INVALID_HANDLE_VALUE, Poll};
    ::GetSystemTimeAsFileTime(&add.added);
    add.addedTick = ::GetTickCount64();
    const std::uint64_t number = Post(std::move(add));
    if (!Poll) WaitServed(number, AddWaitMs);
    return true;
}

void TShFolderWatch::WaitServed(std::uint64_t Number, DWORD TimeoutMs)
{
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->servedChanged.wait_for(guard, std::chrono::milliseconds(TimeoutMs),
                                   [&] { return state_->served >= Number; });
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
        std::lock_guard<std::mutex> guard(state_->lock);
        taken.swap(state_->changed);
        state_->posted = false;
    }
    std::vector<TChange> changes;
    changes.reserve(taken.size());
    for (auto& [folder, idList] : taken) changes.push_back({folder, std::move(idList)});
    return changes;
}

void TShFolderWatch::TState::Changed(const std::wstring& Folder)
{
    // A listing of it under way is joined by no further read.
    DropListing(nullptr, Folder);
    std::lock_guard<std::mutex> guard(lock);
    // A folder still waiting to be taken, or to be identified, is told
    // once, as it was made.
    if (changed.count(Folder) || identifying.count(Folder)) return;
    if (identify) {
        identifying.insert(Folder);
        toIdentify.push_back(Folder);
        identifyWake.notify_one();
        return;
    }
    changed.emplace(Folder, nullptr);
    PostLocked();
}

DWORD WINAPI TShFolderWatch::ThreadMain(void* Start)
{
    const std::unique_ptr<TThreadStart<TState>> start(static_cast<TThreadStart<TState>*>(Start));
    start->State->Run();
    return 0;
}

DWORD WINAPI TShFolderWatch::IdentifyMain(void* Start)
{
    const std::unique_ptr<TThreadStart<TState>> start(static_cast<TThreadStart<TState>*>(Start));
    // The identifying function asks the shell on this thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    start->State->Identify();
    if (SUCCEEDED(com)) ::CoUninitialize();
    ShellThreadEnded();
    return 0;
}

void TShFolderWatch::TState::Identify()
{
    for (;;) {
        std::wstring folder;
        {
            std::unique_lock<std::mutex> guard(lock);
            identifyWake.wait(guard, [this] { return stopping || !toIdentify.empty(); });
            if (stopping) return;
            folder = std::move(toIdentify.front());
            toIdentify.pop_front();
        }
        TPidl idList;
        try {
            idList = identify(folder);
        } catch (...) {
            // Told unidentified.
        }
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) return;
        identifying.erase(folder);
        changed.emplace(folder, std::move(idList));
        PostLocked();
    }
}

bool TShFolderWatch::TState::Issue(TEntry* Entry)
{
    Entry->overlapped = OVERLAPPED{};
    Entry->overlapped.hEvent = Entry;  // free for the caller's use with a completion routine
    Entry->pending = ::ReadDirectoryChangesW(Entry->dir, Entry->records, sizeof(Entry->records), FALSE,
                                             kWatchedChanges, nullptr, &Entry->overlapped,
                                             &TState::Completed) != FALSE;
    return Entry->pending;
}

void CALLBACK TShFolderWatch::TState::Completed(DWORD Error, DWORD Bytes, OVERLAPPED* Overlapped)
{
    auto* entry = static_cast<TEntry*>(Overlapped->hEvent);
    entry->pending = false;
    if (entry->closing) return;
    if (Error == ERROR_OPERATION_ABORTED) return;
    TState* self = entry->owner;
    // What binds learnt of a folder renamed, removed or made here goes:
    // another folder, perhaps of another kind, may take its name.
    if (Error == ERROR_SUCCESS) ForgetNamedFolders(entry->path, entry->records, Bytes);
    // A full buffer (no records) still means the folder changed.
    self->Changed(entry->path);
    if (Error != ERROR_SUCCESS || !self->Issue(entry)) {
        // The folder went away: it is reported once and no longer watched.
        entry->closing = true;
        auto it = self->entries.find(FolderKey(entry->path));
        if (it != self->entries.end()) {
            self->closing.push_back(std::move(it->second));
            self->entries.erase(it);
        }
    }
}

void TShFolderWatch::TState::ServeCommands()
{
    std::vector<TCommand> taken;
    std::uint64_t last = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(commands);
        last = posts;
    }
    for (TCommand& c : taken) {
        polled.erase(c.key);
        if (c.add && TShFolderWatch::OpenHook) TShFolderWatch::OpenHook(c.path);
        if (c.add && c.poll) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (::GetFileAttributesExW(FolderPath(c.path).c_str(), GetFileExInfoStandard, &data) &&
                (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                polled[c.key] = TPolled{c.path, data.ftLastWriteTime};
                // A change made after Add, before this first look, is not lost.
                if (::CompareFileTime(&data.ftLastWriteTime, &c.added) > 0) Changed(c.path);
            }
            continue;
        }
        auto it = entries.find(c.key);
        if (it != entries.end()) {
            // Replaced or removed: the old read is cancelled and its entry
            // freed once the cancellation arrived.
            it->second->closing = true;
            ::CancelIo(it->second->dir);
            closing.push_back(std::move(it->second));
            entries.erase(it);
        }
        if (!c.add) continue;
        HANDLE dir = ::CreateFileW(FolderPath(c.path).c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (dir == INVALID_HANDLE_VALUE) continue;  // no folder there: nothing to tell
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(dir, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ::CloseHandle(dir);
            continue;
        }
        auto entry = std::make_unique<TEntry>();
        entry->owner = this;
        entry->dir = dir;
        entry->path = c.path;
        if (Issue(entry.get())) {
            entries.emplace(c.key, std::move(entry));
            // Opened after Add stopped waiting: a change made in between is
            // told. The file system stamps with a coarse clock (FAT and some
            // shares by 2 s), so a stamp up to 2 s before Add counts too.
            if (::GetTickCount64() - c.addedTick + 10 >= AddWaitMs) {
                ULARGE_INTEGER since{};
                since.LowPart = c.added.dwLowDateTime;
                since.HighPart = c.added.dwHighDateTime;
                since.QuadPart -= 2ull * 10000000ull;
                const FILETIME before{since.LowPart, since.HighPart};
                if (::CompareFileTime(&info.ftLastWriteTime, &before) > 0) Changed(c.path);
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        served = last;
    }
    servedChanged.notify_all();
}

void TShFolderWatch::TState::PollFolders()
{
    for (auto it = polled.begin(); it != polled.end();) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(FolderPath(it->second.path).c_str(), GetFileExInfoStandard, &data) ||
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Gone: reported once and no longer watched.
            Changed(it->second.path);
            it = polled.erase(it);
            continue;
        }
        if (::CompareFileTime(&data.ftLastWriteTime, &it->second.stamp) != 0) {
            it->second.stamp = data.ftLastWriteTime;
            // No records here: the known folders that went are forgotten.
            ForgetVanishedBelow(it->second.path);
            Changed(it->second.path);
        }
        ++it;
    }
}

void TShFolderWatch::TState::Run()
{
    for (;;) {
        // Alertable: completion routines run inside this wait.
        ::WaitForSingleObjectEx(wake.Get(), 500, TRUE);
        if (Stopping()) break;
        ServeCommands();
        PollFolders();
        closing.erase(std::remove_if(closing.begin(), closing.end(), [](const auto& e) { return !e->pending; }),
                      closing.end());
    }
    for (auto& [key, entry] : entries) {
        entry->closing = true;
        ::CancelIo(entry->dir);
        closing.push_back(std::move(entry));
    }
    entries.clear();
    {
        // Folders handed over but never taken.
        std::lock_guard<std::mutex> guard(lock);
        for (TCommand& c : commands)
            if (c.add && c.dir != INVALID_HANDLE_VALUE) ::CloseHandle(c.dir);
        commands.clear();
    }
    // The cancellations arrive as completion routines; an entry whose
    // completion never comes is left allocated rather than freed under a
    // read the system may still write into.
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < 2000) {
        closing.erase(std::remove_if(closing.begin(), closing.end(), [](const auto& e) { return !e->pending; }),
                      closing.end());
        if (closing.empty()) break;
        ::SleepEx(10, TRUE);
    }
    for (auto& e : closing) (void)e.release();
    closing.clear();
}

}  // namespace shell
