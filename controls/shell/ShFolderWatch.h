// Watches file-system folders for changes made by anyone: this program,
// other programs, or the host side of a drive Wine maps to the host.
//
// The shell's change registration reports only what is announced to it;
// this layer reads the file system's own change records
// (ReadDirectoryChangesW) on a thread of its own and tells the main thread
// which watched folders changed: it posts Message to Window once per batch,
// and the main thread then takes the batch with TakeChanged. A folder is
// watched alone (its subfolders are not), so a watch costs one handle
// whatever lies below it; at most MaxFolders folders are watched at once.
//
// A watched folder that goes away (deleted or renamed) is reported once as
// changed and is no longer watched. An entry of a watched folder that its
// change records name as removed, renamed or added is forgotten by the
// folder binds (ForgetFolder), and so is, in a polled folder that changed,
// every known folder that is no longer there: a folder of another kind
// made in its place is bound afresh.
//
// A folder added with Poll holds no handle: its last-write time, which
// changes whenever an entry is made, renamed or deleted in it, is compared
// on each turn of the watch thread (about twice a second); changes to the
// contents of its files are not seen. Under Wine a folder deleted through a
// Windows call goes only when every handle to it is closed, so a folder
// watched through a handle stays until its watch ends: folders that others
// may delete while they are watched (a tree's opened nodes) are polled.
//
// Threads: Add, Remove, Clear and TakeChanged belong to the thread that owns
// the object (the main thread); the watch thread only reads the records and
// posts; the folders reported changed are identified (SetIdentify) on a
// thread of their own, so that a slow identification (a name looked up on a
// slow share) never holds the watch thread, nor Add waiting for it. The
// destructor stops both threads; it waits a short while at most for the
// watch thread and not at all for the identifying one: a thread still busy
// (an identification, or a poll, on a share that does not answer) ends
// later on what it shares with the watch, telling no one.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classlib/WinHandles.h"
#include "controls/shell/ShNamespace.h"

namespace shell {

class TShFolderWatch {
public:
    static constexpr std::size_t MaxFolders = 512;
    // How long Add waits for the watch thread to open a folder.
    static constexpr DWORD AddWaitMs = 100;

    TShFolderWatch(HWND Window, UINT Message);
    ~TShFolderWatch();
    TShFolderWatch(const TShFolderWatch&) = delete;
    TShFolderWatch& operator=(const TShFolderWatch&) = delete;

    // Watches Folder (counted: a folder added twice needs two Removes).
    // False only when MaxFolders are watched. The folder is opened (or,
    // polled, first looked at) on the watch thread, never on the caller's:
    // one that is no folder there is then not watched, and tells nothing.
    // A folder already watched keeps the way it was first added. A change
    // made right after Add is not lost: Add waits a moment (AddWaitMs) for
    // the watch thread to open the folder; one opened later tells a change
    // when the folder's last-write time is not well before Add's (a change
    // made meanwhile; the file system's clock is coarse).
    bool Add(const std::wstring& Folder, bool Poll = false);
    // Drops one count of Folder; nothing when it is not watched.
    void Remove(const std::wstring& Folder);
    // Drops every watch.
    void Clear();
    // Drops the watches of Folder and of every folder below it, whatever
    // their counts (their handles would hold up a deletion of the folder:
    // under Wine a folder deleted through a Windows call goes only when
    // every handle to it is closed).
    void ForgetBelow(const std::wstring& Folder);
    bool Watching(const std::wstring& Folder) const;

    // Tests: called on the thread that opens (or first looks at) a folder
    // given to Add, before it does.
    static inline std::function<void(const std::wstring& Folder)> OpenHook;
    std::size_t GetCount() const { return counts_.size(); }

    // The folders that changed since the last call, each once, in no
    // particular order; allows the next post.
    std::vector<std::wstring> TakeChanged();

    // Made for a folder reported changed, before the owner is told: the
    // folder's shell ID list, whose making may list the folder above (a
    // name looked up without regard to case on a slow share) and so is kept
    // off the owner's thread and off the watch thread. Set before the first
    // Add; runs on a thread of its own with COM set up (single-threaded),
    // counted as a shell thread (ShellThreadStarted) while it lives.
    using TIdentify = std::function<TPidl(const std::wstring& Folder)>;
    void SetIdentify(TIdentify Identify);
    struct TChange {
        std::wstring Folder;
        TPidl IDList;  // null without SetIdentify, or when none could be made
    };
    // As TakeChanged, each folder with what SetIdentify's function made.
    std::vector<TChange> TakeChangedWith();

private:
    struct TEntry;
    struct TCommand {
        bool add;
        std::wstring key;
        std::wstring path;  // add: the folder as given, reported when it changes
        HANDLE dir;  // add: the opened folder, handed to the watch thread
        bool poll = false;
        FILETIME added{};  // add: when Add was called (system time)
        ULONGLONG addedTick = 0;  // add: the same by the tick count
    };
    struct TPolled {
        std::wstring path;
        FILETIME stamp;
    };
    // What the two threads work on, shared with them: a thread left running
    // by the destructor ends on it, and it goes with the last of them.
    struct TState;

    static DWORD WINAPI ThreadMain(void* State);
    static DWORD WINAPI IdentifyMain(void* State);
    // Returns the command's number, for WaitServed.
    std::uint64_t Post(TCommand Command);
    // Waits until the watch thread has acted on command Number, at most
    // TimeoutMs.
    void WaitServed(std::uint64_t Number, DWORD TimeoutMs);
    bool StartThread();

    // Main thread: the watched folders (normalised key -> count).
    std::map<std::wstring, int> counts_;
    std::shared_ptr<TState> state_;
    classlib::TOwnedKernelHandle thread_;
    classlib::TOwnedKernelHandle identifier_;
};

}  // namespace shell
