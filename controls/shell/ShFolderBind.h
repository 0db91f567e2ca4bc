// Binding a shell folder object: every folder object the shell controls
// make goes through here. Internal to the shell controls.
//
// Threads: a folder object belongs to the COM apartment of the thread that
// made it; a namespace extension may be apartment-threaded and fail when it
// is called from another. Each thread binds its own objects here, and no
// object made here is handed to another thread.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <functional>

#include "controls/shell/ShComRef.h"
#include "controls/shell/ShNamespace.h"

namespace shell {

// Tests: called on the binding thread with each folder object made here for
// Absolute; it may put another object (one that holds Made) in Made's place.
inline std::function<void(LPCITEMIDLIST Absolute, TComRef<IShellFolder>& Made)> FolderObjectHook;

// Binds the folder at Absolute (the desktop for the empty list) for the
// calling thread through the desktop folder; the bind makes the system
// look into the folder and those above it (their settings files). The
// failure code when it cannot be bound (Folder then null).
HRESULT BindFolderObject(LPCITEMIDLIST Absolute, TComRef<IShellFolder>& Folder);

}  // namespace shell
