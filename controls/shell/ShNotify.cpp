/*
 * Turns shell change notifications and file-system folder watches into OnChange and OnChangeIDList
 * events, and accepts files dropped on a control through OLE drag and drop. TShellChangeNotifier
 * owns a hidden window. WM_SHELLNOTIFY reaches it from the shell registrations kept by its
 * TShellChangeNotifierList, one per path, with each id stored in that entry's object slot;
 * WM_FOLDERWATCH reaches it from its TShFolderWatch. OnChange is queued to the shell work pool and
 * run on the main thread, guarded by a shared alive flag, while OnChangeIDList is called straight
 * from the window procedure. TShDropFiles registers its control's window as a drop target and
 * registers it again when a timer finds the handle has changed.
 */
#include "controls/shell/ShNotify.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "classlib/ExtCtrls.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShFolderListing.h"
#include "controls/shell/ShWorkItems.h"

namespace shell {

namespace {

// Indexed by TNotificationEvent, for every value below neUnknown: entry i is the registration flag
// of event i, and the reverse lookup in NotificationEventOf searches the same table.
constexpr LONG kEventFlags[] = {
    0x8000000, 0x800, 0x2000, 0x2,    0x4,    0x1,    0x100, 0x80,   0x10000, 0x40000,
    0x20,      0x40,  0x8,    0x10,   0x20000, 0x1000, 0x200, 0x400, 0x4000,  0x8000,
};
// Every bit but the highest; it stands for neUnknown and masks incoming event values before they
// are compared.
constexpr LONG kAllEvents = 0x7FFFFFFF;

}  // namespace

LONG NotificationEventFlag(TNotificationEvent e)
{
    // Any value at or past neUnknown falls back to kAllEvents, so a filter holding neUnknown
    // registers for every event.
    return e < neUnknown ? kEventFlags[e] : kAllEvents;
}

TNotificationEvent NotificationEventOf(LONG rawEvent)
{
    // Clearing the highest bit first lets a value that carries it still match its table entry.
    const LONG raw = rawEvent & kAllEvents;
    // A linear search for an exact match: a value combining two flags, or one not in the table,
    // yields neUnknown.
    for (int i = 0; i < neUnknown; ++i)
        if (kEventFlags[i] == raw)
            return TNotificationEvent(i);
    return neUnknown;
}

LONG NotificationFlags(TNotificationEvents events)
{
    LONG flags = 0;
    // The loop runs through neUnknown itself, so a set such as {neUnknown} gives kAllEvents and
    // swallows any narrower bits ORed in with it.
    for (int i = 0; i <= neUnknown; ++i)
        if (events & NotificationBit(TNotificationEvent(i)))
            flags |= NotificationEventFlag(TNotificationEvent(i));
    return flags;
}

ULONG RegisterPidl(LPCITEMIDLIST Pidl, bool Recursive, HWND Window, TNotificationEvents Filter)
{
    // Returns 0 (no registration) when the layer has not resolved the entry point; Deregister then
    // treats 0 as nothing to undo.
    if (!ShellEntryPoints.SHChangeNotifyRegister)
        return 0;
    SHChangeNotifyEntry entry{};
    entry.pidl = Pidl;
    entry.fRecursive = Recursive;
    // The sources argument takes one value for recursive watches and another otherwise; changes
    // arrive as WM_SHELLNOTIFY posted to Window.
    const int sources = Recursive ? 0x1003 : 3;
    return ShellEntryPoints.SHChangeNotifyRegister(Window, sources, NotificationFlags(Filter), WM_SHELLNOTIFY, 1,
                                                   &entry);
}

void Deregister(ULONG Id)
{
    if (Id && ShellEntryPoints.SHChangeNotifyDeregister)
        ShellEntryPoints.SHChangeNotifyDeregister(Id);
}

// ---------------------------------------------------------------------------
// TShellChangeNotifierList

namespace {

classlib::TObject* IdSlot(ULONG id)
{
    // A registration id is kept in the string list's object slot as a pointer-sized integer; 0,
    // the slot's null, means "not registered".
    return reinterpret_cast<classlib::TObject*>(static_cast<std::uintptr_t>(id));
}

}  // namespace

TShellChangeNotifierList::TShellChangeNotifierList(TShellChangeNotifier* ANotifier) : notifier_(ANotifier)
{
    // Insertion order, every path, repeats allowed.
    SetSorted(false);
    SetDuplicates(classlib::dupAccept);
    CheckExists = false;
    OnPathAdded = decltype(OnPathAdded)(this, &TShellChangeNotifierList::PathAdded);
    OnPathRemoved = decltype(OnPathRemoved)(this, &TShellChangeNotifierList::PathRemoved);
}

TShellChangeNotifierList::~TShellChangeNotifierList()
{
    // Forced on so that DeregisterAll also releases entries that PathAdded registered while the
    // notifier was stopped.
    registered_ = true;
    DeregisterAll();
}

ULONG TShellChangeNotifierList::GetId(int Index) const
{
    return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(GetObjects(Index)));
}

void TShellChangeNotifierList::RegisterEntry(int Index)
{
    const auto known = known_.find(GetStrings(Index));
    // A path added through AddWithPidl reuses its stored list; any other path is parsed from the
    // desktop. A failed parse leaves the id at 0, so RegisterAll tries that entry again.
    TPidl pidl = known != known_.end() ? PidlClone(known->second.get()) : PathToPidl(nullptr, GetStrings(Index));
    ULONG id = 0;
    if (pidl)
        id = RegisterPidl(pidl.get(), notifier_->recursive_, notifier_->notifyWindow_, notifier_->eventFilter_);
    PutObject(Index, IdSlot(id));
}

int TShellChangeNotifierList::AddWithPidl(const std::wstring& Path, LPCITEMIDLIST Pidl)
{
    // Parked here so that PathAdded, fired from inside Add, can claim it for the new path; the
    // guard drops it even when Add throws or no path event fires.
    adding_ = PidlClone(Pidl);
    classlib::TOnExit done([this] { adding_.reset(); });
    return Add(Path);
}

void TShellChangeNotifierList::ReleaseEntry(int Index)
{
    Deregister(GetId(Index));
    PutObject(Index, nullptr);
}

void TShellChangeNotifierList::PathAdded(const std::wstring&, int Index)
{
    // Every added path is registered at once, whether or not the notifier is started.
    if (adding_) known_[GetStrings(Index)] = std::move(adding_);
    RegisterEntry(Index);
    // A real folder replaces the placeholder that stands for My Computer.
    if (GetCount() > 1 && GetStrings(0).empty())
        Delete(0);
}

void TShellChangeNotifierList::PathRemoved(const std::wstring&, int Index)
{
    ReleaseEntry(Index);
    // The stored list is dropped along with the registration, so a later Add of the same path is
    // parsed afresh.
    known_.erase(GetStrings(Index));
}

void TShellChangeNotifierList::RegisterAll()
{
    BeginUpdate();
    try {
        // Only entries whose id is still 0 are registered, so a repeat call adds no second
        // registration.
        for (int i = 0; i < GetCount(); ++i)
            if (GetId(i) == 0)
                RegisterEntry(i);
    } catch (...) {
        // EndUpdate must pair with BeginUpdate even when a registration throws.
        EndUpdate();
        throw;
    }
    EndUpdate();
    registered_ = true;
}

void TShellChangeNotifierList::DeregisterAll()
{
    if (!registered_)
        return;
    // Cleared before the loop so a nested call returns at once.
    registered_ = false;
    BeginUpdate();
    for (int i = 0; i < GetCount(); ++i)
        ReleaseEntry(i);
    EndUpdate();
}

void TShellChangeNotifierList::Reregister()
{
    if (!registered_)
        return;
    DeregisterAll();
    RegisterAll();
}

void TShellChangeNotifierList::Clear()
{
    if (registered_) {
        // Restart runs Stop, which clears registered_; its own Clear call then takes the branch
        // below and does the releasing, and Start registers again afterwards.
        notifier_->Restart();
        return;
    }
    // Entries added while stopped hold registrations of their own.
    for (int i = 0; i < GetCount(); ++i)
        ReleaseEntry(i);
    known_.clear();
    TShPathList::Clear();
}

// ---------------------------------------------------------------------------
// TShellChangeNotifier

namespace {

const wchar_t kNotifyClass[] = L"ShellChangeNotifierWindow";

void RegisterNotifyClass(WNDPROC proc)
{
    // The class is registered once per process with the first procedure given; a class that
    // already exists counts as success.
    static const bool done = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kNotifyClass;
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    (void)done;
}

// The pair of item lists a notification message points to.
struct TNotifyPidls {
    LPCITEMIDLIST Pidl1;
    LPCITEMIDLIST Pidl2;
};

// The numbers a DWORD-form item carries (the image index of an image-list
// change): the two 32-bit values after the item's size.
bool ReadDwordItem(LPCITEMIDLIST pidl, DWORD& first, DWORD& second)
{
    // The item needs its 2-byte size plus two DWORDs: cb must be at least 10, and bytes 2..5 and
    // 6..9 are then read.
    if (!pidl || pidl->mkid.cb < 2 + 2 * sizeof(DWORD))
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pidl);
    std::memcpy(&first, bytes + 2, sizeof(DWORD));
    std::memcpy(&second, bytes + 2 + sizeof(DWORD), sizeof(DWORD));
    return true;
}

// Delivers one change to OnChange on the main thread; its notifier cancels
// it (by tag) when it is destroyed first.
class TShNotifyWorkItem : public TBasicWorkItem {
public:
    TShNotifyWorkItem(classlib::TObject* ASender, LONG AEvent, const std::wstring& APath1, const std::wstring& APath2,
                      const TShellNotifierEvent& AHandler, std::shared_ptr<bool> AAlive)
        : Sender(ASender), Event(AEvent), path2(APath2), path1(APath1), Handler(AHandler), alive(std::move(AAlive))
    {
        // The tag is what lets the notifier's destructor cancel its own queued items through
        // CancelWorkItems(this, ...).
        Tag = ASender;
    }

    void RunWork() override
    {
        // Runs on a pool thread; an item cancelled before it started delivers nothing.
        if (GetTerminated())
            return;
        // The check runs on the main thread, where the notifier is destroyed,
        // so a delivery never reaches a notifier that is gone (cancelling
        // alone cannot promise that: an item may be between the queue and
        // its worker at that moment).
        classlib::TThread::Synchronize(nullptr, [this] {
            if (*alive && !GetTerminated())
                Handler(Sender, TNotificationEvent(Event), path1, path2);
        });
    }

    classlib::TObject* Sender;
    LONG Event;
    std::wstring path2;
    std::wstring path1;
    TShellNotifierEvent Handler;
    // Shared with the notifier, so an item can test it after the notifier is gone.
    std::shared_ptr<bool> alive;  // read on the main thread only
};

}  // namespace

TShellChangeNotifier::TShellChangeNotifier(classlib::TComponent* Owner) : TShBaseComponent(Owner)
{
    if (!Designing()) {
        RegisterNotifyClass(&TShellChangeNotifier::NotifyWndProc);
        // A hidden popup that only receives messages; GWLP_USERDATA carries this for
        // NotifyWndProc.
        notifyWindow_ = ::CreateWindowExW(0, kNotifyClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
        if (notifyWindow_) {
            ::SetWindowLongPtrW(notifyWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            folderWatch_ = std::make_unique<TShFolderWatch>(notifyWindow_, WM_FOLDERWATCH);
            folderWatch_->SetIdentify(&IdentifyChangedFolder);
        }
    }
    directories_ = std::make_unique<TShellChangeNotifierList>(this);
    // At run time the notifier starts disabled, so Loaded does not start it; SetEnabled(true)
    // does.
    enabled_ = Designing();
}

TShellChangeNotifier::~TShellChangeNotifier()
{
    if (!Designing())
        SetEnabled(false);
    // Runs synchronised deliveries that are already waiting while alive_ is still true; any that
    // come later see false and are skipped.
    if (::GetCurrentThreadId() == classlib::MainThreadID)
        classlib::CheckSynchronize();
    *alive_ = false;
    if (ShellWorkPoolExists())
        ShellWorkPool()->CancelWorkItems(this, nullptr);
    lastPidl_.reset();
    folderWatch_.reset();
    if (notifyWindow_) {
        ::SetWindowLongPtrW(notifyWindow_, GWLP_USERDATA, 0);
        ::DestroyWindow(notifyWindow_);
        notifyWindow_ = nullptr;
    }
    directories_.reset();
    Deregister(rootRegistration_);
    rootPidl_.reset();
}

void TShellChangeNotifier::Loaded()
{
    TShBaseComponent::Loaded();
    Start();
}

void TShellChangeNotifier::SetEnabled(bool Value)
{
    if (Value == enabled_)
        return;
    enabled_ = Value;
    if (Value)
        Start();
    else
        Stop();
}

void TShellChangeNotifier::Start()
{
    // Without the registration entry point the notifier disables itself for good.
    if (!ShellEntryPoints.SHChangeNotifyRegister) {
        enabled_ = false;
        return;
    }
    if (!enabled_ || Designing() || (GetComponentState() & classlib::csLoading))
        return;
    // With no paths, no OnChangeIDList handler and no root list, an empty path is added as a
    // placeholder; it parses to My Computer and is watched recursively.
    if (directories_->GetCount() > 0 || OnChangeIDList || rootPidl_) {
        directories_->RegisterAll();
    } else {
        recursive_ = true;
        directories_->Add(L"");
        directories_->RegisterAll();
    }
    if (rootPidl_) {
        Deregister(rootRegistration_);
        // The root list has a registration of its own, apart from the path entries.
        rootRegistration_ = RegisterPidl(rootPidl_.get(), recursive_, notifyWindow_, eventFilter_);
    }
    StartFolderWatch();
}

void TShellChangeNotifier::Stop()
{
    StopFolderWatch();
    Deregister(rootRegistration_);
    rootRegistration_ = 0;
    directories_->DeregisterAll();
}

void TShellChangeNotifier::Restart()
{
    Stop();
    directories_->Clear();
    Start();
}

void TShellChangeNotifier::SetDirectories(const classlib::TStrings* Value)
{
    if (!Value || Value == directories_.get())
        return;
    // A started notifier is stopped around the exchange, so that it never
    // falls back to watching My Computer (and recursively) in between; the
    // new paths are registered as they are added and Start keeps them.
    const bool Started = directories_->GetRegistered();
    // Stop clears the list's registered flag, so the Clear below takes its releasing branch rather
    // than calling Restart.
    if (Started)
        Stop();
    directories_->Clear();
    directories_->AddStrings(Value);
    if (Started)
        Start();
}

void TShellChangeNotifier::SetRecursive(bool Value)
{
    if (Value == recursive_)
        return;
    recursive_ = Value;
    // Reregister acts only when the list is registered; otherwise the new setting applies at the
    // next Start.
    directories_->Reregister();
}

void TShellChangeNotifier::SetEventFilter(TNotificationEvents Value)
{
    if (Value == eventFilter_)
        return;
    eventFilter_ = Value;
    directories_->Reregister();
}

void TShellChangeNotifier::SetRootPidl(LPCITEMIDLIST Pidl)
{
    Deregister(rootRegistration_);
    rootRegistration_ = 0;
    // The My Computer placeholder gives way to the root, so only the root is watched.
    if (directories_->GetCount() > 0 && directories_->GetStrings(0).empty())
        directories_->Delete(0);
    rootPidl_ = Pidl ? PidlClone(Pidl) : nullptr;
    if (rootPidl_)
        Start();
}

void TShellChangeNotifier::DoChange(classlib::TObject* Sender, TNotificationEvent Event, const std::wstring& Path1,
                                    const std::wstring& Path2)
{
    if (!OnChange)
        return;
    // The handler and both paths are copied into the work item; the call returns before OnChange
    // runs.
    ShellWorkPool()->AddWorkItem(new TShNotifyWorkItem(Sender, Event, Path1, Path2, OnChange, alive_));
}

void TShellChangeNotifier::SetWatchFileSystem(bool Value)
{
    if (Value == watchFileSystem_)
        return;
    watchFileSystem_ = Value;
    if (!Value)
        StopFolderWatch();
    else if (directories_->GetRegistered())
        StartFolderWatch();
}

void TShellChangeNotifier::StartFolderWatch()
{
    StopFolderWatch();
    if (!watchFileSystem_ || !folderWatch_)
        return;
    folderWatchOn_ = true;
    for (int i = 0; i < directories_->GetCount(); ++i)
        if (!directories_->GetStrings(i).empty())
            folderWatch_->Add(directories_->GetStrings(i));
    if (rootPidl_) {
        const std::wstring root = PidlToPath(rootPidl_.get());
        if (!root.empty())
            folderWatch_->Add(root);
    }
    for (const std::wstring& folder : extraFolders_)
        folderWatch_->Add(folder, true);
}

void TShellChangeNotifier::StopFolderWatch()
{
    folderWatchOn_ = false;
    if (folderWatch_) {
        folderWatch_->Clear();
        // Changes still pending are discarded so they are not delivered after the stop.
        folderWatch_->TakeChanged();
    }
}

void TShellChangeNotifier::WatchFolder(const std::wstring& Folder)
{
    // Kept even while the watch is off, so StartFolderWatch adds it later; repeats are allowed.
    extraFolders_.push_back(Folder);
    if (folderWatchOn_)
        folderWatch_->Add(Folder, true);
}

void TShellChangeNotifier::UnwatchFolder(const std::wstring& Folder)
{
    // Only the first entry matching by SamePath is removed.
    auto it = std::find_if(extraFolders_.begin(), extraFolders_.end(),
                           [&](const std::wstring& f) { return SamePath(f, Folder); });
    if (it == extraFolders_.end())
        return;
    if (folderWatchOn_)
        folderWatch_->Remove(*it);
    extraFolders_.erase(it);
}

void TShellChangeNotifier::UnwatchFolders()
{
    if (folderWatchOn_)
        for (const std::wstring& folder : extraFolders_)
            folderWatch_->Remove(folder);
    extraFolders_.clear();
}

bool TShellChangeNotifier::WatchingFolder(const std::wstring& Folder) const
{
    return folderWatchOn_ && folderWatch_ && folderWatch_->Watching(Folder);
}

TPidl TShellChangeNotifier::IdentifyChangedFolder(const std::wstring& Folder)
{
    // Called through the folder watch for the folder its change names; it binds a desktop folder
    // of its own instead of the layer's DesktopFolder.
    if (IdentifyHook) IdentifyHook(Folder);
    TComRef<IShellFolder> desktop;
    if (FAILED(::SHGetDesktopFolder(desktop.Put())) || !desktop) return nullptr;
    TPidl pidl = PathToPidl(desktop.Get(), Folder);
    if (!pidl)  // gone: its parent shows the change
        pidl = PathToPidl(desktop.Get(), classlib::ExtractFileDir(classlib::ExcludeTrailingPathDelimiter(Folder)));
    return pidl;
}

void TShellChangeNotifier::DeliverFolderChanges()
{
    // Taken before the checks, so changes seen while disabled are thrown away rather than piling
    // up.
    const std::vector<TShFolderWatch::TChange> changes = folderWatch_->TakeChangedWith();
    if (!enabled_ || !folderWatchOn_ || !(eventFilter_ & NotificationBit(neFolderUpdate)))
        return;
    for (const TShFolderWatch::TChange& change : changes) {
        DoChange(this, neFolderUpdate, change.Folder, std::wstring());
        if (!OnChangeIDList)
            continue;
        // Made by the watch thread as it saw the change.
        if (change.IDList) {
            // Set only for the duration of the handler call; the guard clears it even if the
            // handler throws.
            changedFolder_ = change.Folder;
            classlib::TOnExit told([this] { changedFolder_.clear(); });
            OnChangeIDList(this, neFolderUpdate, change.IDList.get(), nullptr);
        }
        if (!folderWatchOn_)  // a handler stopped the notifier
            return;
    }
}

LRESULT CALLBACK TShellChangeNotifier::NotifyWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto* self = reinterpret_cast<TShellChangeNotifier*>(::GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    // Folder-watch messages are handled even while disabled; DeliverFolderChanges drops them then.
    if (Msg == WM_FOLDERWATCH && self && self->folderWatch_) {
        self->DeliverFolderChanges();
        return 0;
    }
    if (Msg != WM_SHELLNOTIFY || !self || !self->enabled_)
        return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
    return self->HandleNotify(WParam, LParam);
}

LRESULT TShellChangeNotifier::HandleNotify(WPARAM WParam, LPARAM LParam)
{
    const LONG raw = static_cast<LONG>(LParam) & kAllEvents;
    const TNotificationEvent event = NotificationEventOf(raw);
    if (!(eventFilter_ & NotificationBit(event)))
        return 0;
    // WParam points to the pair of lists the shell sent; either list may be null.
    const auto* pidls = reinterpret_cast<const TNotifyPidls*>(WParam);
    LPCITEMIDLIST pidl1 = pidls ? pidls->Pidl1 : nullptr;
    LPCITEMIDLIST pidl2 = pidls ? pidls->Pidl2 : nullptr;
    // A listing under way of an object told of, or of the folder holding
    // it, is joined by no further read.
    for (LPCITEMIDLIST pidl : {pidl1, pidl2})
        if (pidl) DropListingWithParent(pidl, std::wstring());

    // A folder the shell says is going must not be held up by a watch, and
    // what binds learnt of it goes (another may come in its place).
    if (event == neFolderDelete || event == neFolderRename || event == neFileDelete) {
        const std::wstring gone = PidlToPath(pidl1);
        if (folderWatchOn_) folderWatch_->ForgetBelow(gone);
        if (event != neFileDelete) ForgetFolder(pidl1, gone);
    }

    const DWORD now = ::GetTickCount();
    // A repeat of the same event for the same first item within 2500 ms is dropped. Example: a
    // delivery at tick 10000 drops a repeat at 11000 (1000 < 2500) but passes one at 13000.
    if (raw == lastEvent_ && lastPidl_ && PidlItemCount(pidl1) > 0 && DesktopFolder() &&
        HRESULT_CODE(DesktopFolder()->CompareIDs(0, pidl1, lastPidl_.get())) == 0 && now - lastTick_ < 2500)
        return 0;

    if (OnChange) {
        std::wstring path1;
        std::wstring path2;
        // For an image-list change the first item carries numbers instead of a path: the second
        // one is read on the NT family, the first elsewhere, as a signed decimal string.
        if (event == neImageListChange) {
            DWORD first = 0;
            DWORD second = 0;
            if (ReadDwordItem(pidl1, first, second))
                path1 = std::to_wstring(static_cast<std::int32_t>(IsWinNT ? second : first));
        } else if (event != neAssociationChange) {
            path1 = PidlToPath(pidl1);
            path2 = PidlToPath(pidl2);
        }
        DoChange(this, event, path1, path2);
    }
    OnChangeIDList(this, event, pidl1, pidl2);

    lastEvent_ = raw;
    // Remembered whether or not OnChange ran, so the repeat test also covers events only
    // OnChangeIDList saw.
    lastPidl_ = PidlClone(pidl1);
    lastTick_ = now;
    return 0;
}

// ---------------------------------------------------------------------------
// TShDropFiles

DWORD DropEffectValue(TShDropEffect Effect)
{
    switch (Effect) {
    case deCopy: return DROPEFFECT_COPY;
    case deMove: return DROPEFFECT_MOVE;
    case deLink: return DROPEFFECT_LINK;
    default: return DROPEFFECT_NONE;
    }
}

classlib::TShiftState KeyStateToShift(DWORD KeyState)
{
    classlib::TShiftState s = 0;
    if (KeyState & MK_SHIFT) s |= classlib::ssShift;
    if (KeyState & MK_CONTROL) s |= classlib::ssCtrl;
    if (KeyState & MK_ALT) s |= classlib::ssAlt;
    if (KeyState & MK_LBUTTON) s |= classlib::ssLeft;
    if (KeyState & MK_RBUTTON) s |= classlib::ssRight;
    if (KeyState & MK_MBUTTON) s |= classlib::ssMiddle;
    return s;
}

TShDropFiles::TShDropFiles(classlib::TComponent* Owner)
    : classlib::TComponent(Owner), droppedFiles_(std::make_unique<classlib::TStringList>())
{
    // Every 5 seconds RecheckHandle tests whether the control's window has been recreated under a
    // new handle.
    recheckTimer_ = new classlib::TTimer(this);
    recheckTimer_->SetEnabled(false);
    recheckTimer_->SetInterval(5000);
    recheckTimer_->SetOnTimer(classlib::TNotifyEvent(this, &TShDropFiles::TimerFired));
}

TShDropFiles::~TShDropFiles()
{
    if (registered_)
        Revoke();
    dataObject_.Reset();
}

void TShDropFiles::Revoke()
{
    if (registeredWindow_)
        ::RevokeDragDrop(registeredWindow_);
    registered_ = false;
    registeredWindow_ = nullptr;
}

void TShDropFiles::SetControl(classlib::TWinControl* Value)
{
    if (Value == control_)
        return;
    if (enabled_ && control_ && registered_)
        Revoke();
    if (control_)
        control_->RemoveFreeNotification(this);
    control_ = Value;
    if (control_)
        control_->FreeNotification(this);
    if (enabled_)
        UpdateRegistration();
}

void TShDropFiles::SetEnabled(bool Value)
{
    enabled_ = Value;
    if (Designing())
        return;
    // The timer follows the enabled state, and registration is updated to match.
    recheckTimer_->SetEnabled(Value);
    UpdateRegistration();
}

void TShDropFiles::UpdateRegistration()
{
    if (!control_ || Designing())
        return;
    if (!enabled_) {
        if (registered_)
            Revoke();
        return;
    }
    if (registered_)
        return;
    HWND wnd = control_->GetHandle();
    // When registration fails, dropping is turned off along with the timer, so no retry happens
    // until Enabled is set again.
    if (FAILED(::RegisterDragDrop(wnd, this))) {
        enabled_ = false;
        recheckTimer_->SetEnabled(false);
        return;
    }
    registered_ = true;
    registeredWindow_ = wnd;
    recheckTimer_->SetEnabled(true);
}

void TShDropFiles::RecheckHandle()
{
    if (!enabled_ || Designing() || !control_)
        return;
    // Nothing to do while the registration still belongs to the control's current window;
    // otherwise the stale one is revoked and a new one made.
    if (control_->HandleAllocated() && control_->GetHandle() == registeredWindow_ && registered_)
        return;
    if (registered_)
        Revoke();
    UpdateRegistration();
}

void TShDropFiles::TimerFired(classlib::TObject*)
{
    RecheckHandle();
}

void TShDropFiles::Notification(classlib::TComponent* Component, classlib::TOperation Operation)
{
    classlib::TComponent::Notification(Component, Operation);
    if (Operation == classlib::opRemove && Component == control_) {
        // The window is going with the control; the registration goes too.
        if (registered_)
            Revoke();
        control_ = nullptr;
    }
}

HRESULT STDMETHODCALLTYPE TShDropFiles::DragEnter(IDataObject* DataObj, DWORD KeyState, POINTL Pt, DWORD* Effect)
{
    if (DataObj)
        DataObj->AddRef();
    dataObject_ = TComRef<IDataObject>(DataObj);
    // The file names are read once here and kept for OnDragOver and OnDrop; a data object without
    // files leaves the list empty.
    std::unique_ptr<classlib::TStringList> names = GetFilenamesFromDataObject(DataObj);
    if (names)
        droppedFiles_->Assign(names.get());
    else
        droppedFiles_->Clear();
    // deNone when the handler sets nothing or throws.
    TShDropEffect effect = deNone;
    try {
        OnDragEnter(this, KeyStateToShift(KeyState), POINT{Pt.x, Pt.y}, effect);
    } catch (...) {
        effect = deNone;
    }
    if (Effect)
        *Effect = DropEffectValue(effect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TShDropFiles::DragOver(DWORD KeyState, POINTL Pt, DWORD* Effect)
{
    // Defaults to copy; a handler that throws rejects the drag with E_UNEXPECTED.
    TShDropEffect effect = deCopy;
    try {
        OnDragOver(this, KeyStateToShift(KeyState), POINT{Pt.x, Pt.y}, effect);
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (Effect)
        *Effect = DropEffectValue(effect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TShDropFiles::DragLeave()
{
    dataObject_.Reset();
    OnDragLeave(this);
    return S_OK;
}

// The data object passed in is ignored; the handler works from the names gathered in DragEnter.
HRESULT STDMETHODCALLTYPE TShDropFiles::Drop(IDataObject*, DWORD KeyState, POINTL Pt, DWORD* Effect)
{
    TShDropEffect effect = deNone;
    HRESULT hr = S_OK;
    try {
        OnDrop(this, KeyStateToShift(KeyState), POINT{Pt.x, Pt.y}, effect);
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    dataObject_.Reset();
    // The effect is reported only when OnDrop succeeded.
    if (hr == S_OK && Effect)
        *Effect = DropEffectValue(effect);
    return hr;
}

}  // namespace shell
