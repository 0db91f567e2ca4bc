// What the shell controls' reads of a folder beside the window share: the
// thread a read runs on and the message-only window its end is posted to.
// Internal to the shell controls.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "classlib/Events.h"
#include "classlib/Threads.h"
#include "controls/shell/ShComRef.h"
#include "controls/shell/ShWorkItems.h"

namespace shell {

class TShFolderObject;

// Runs Body(*Read, stop asked) on a thread of its own with COM set up there
// (single-threaded: the shell objects the body makes are used on that thread
// only and released before it leaves COM; what crosses to the window thread
// is data, each thread binding its own folder objects, BindFolderObject),
// then posts Message to Read->Window unless the read was dropped
// meanwhile (DropReadThread): the poster holds Read->WindowLock while it
// posts, so a dropped read never posts to a window that may be gone. The
// thread holds a reference: the read outlives an owner that dropped it.
// A thread that cannot be started leaves the read Failed and Finished, told
// all the same. Not on the shell pool: a read of a hung share holds no
// worker that icons or the next read wait for. Window thread.
template <class TRead>
void StartReadThread(const std::shared_ptr<TRead>& Read, HWND Window, UINT Message,
                     void (*Body)(TRead&, const std::function<bool()>&))
{
    Read->Window = Window;
    std::shared_ptr<TRead> read = Read;
    auto run = [read, Message, Body] {
        // No box of the system's comes up from here (a drive without its
        // disk): the read's outcome goes to the window thread, which tells.
        ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, nullptr);
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        Body(*read, [&read] { return read->Stop.load(); });
        if (SUCCEEDED(com)) ::CoUninitialize();
        {
            std::lock_guard<std::mutex> guard(read->WindowLock);
            if (read->Window) ::PostMessageW(read->Window, Message, 0, 0);
        }
        ShellThreadEnded();
    };
    ShellThreadStarted();
    if (!classlib::StartDetachedThread(std::move(run))) {
        ShellThreadEnded();
        Read->Failed = true;
        Read->Finished.SetEvent();
        ::PostMessageW(Window, Message, 0, 0);
    }
}

// Drops a read started by StartReadThread: it stops at its next object and
// posts nothing from now on; never waits for it. Window thread.
template <class TRead>
void DropReadThread(TRead& Read)
{
    Read.Stop = true;
    std::lock_guard<std::mutex> guard(Read.WindowLock);
    Read.Window = nullptr;
}

// A message-only window of a control's own that hears of its reads' ends:
// each Message runs Ended(Owner) on the window thread, an exception it
// raises going to the window exception hook with Owner (never across the
// system's frames). It lives as long as the control, whose own window may
// be made again while a read is under way. Raises when it cannot be made.
HWND MakeReadWindow(UINT Message, classlib::TObject* Owner, void (*Ended)(classlib::TObject*));

// Why a read's listing of its folder showed nothing, or S_OK: the folder's
// own refusal to start the listing (Browser's EnumResult); else, when
// Shown is false and Path (a file-system folder's path, "" for a virtual
// one) is given, the file system's refusal to list it (the folder gone, a
// share dropped, access refused), asked here: some shells answer such a
// folder with an empty listing. A listing so refused is a failed read,
// never an empty folder. Reading thread.
HRESULT ListingRefusal(const TShFolderObject& Browser, const std::wstring& Path, bool Shown);
// Frees a window of MakeReadWindow (null: nothing) and sets it to null;
// messages still queued for it reach nobody.
void FreeReadWindow(HWND& Window);

}  // namespace shell
