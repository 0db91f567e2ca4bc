#include "controls/shell/ShWorkItems.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "classlib/Graphics.h"
#include "classlib/Startup.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShFolderObject.h"
#include "controls/shell/ShImageList.h"

namespace shell {

const IID IID_IThumbnailViewer = {0xFDA354CC, 0x0B22, 0x4B9A, {0xA0, 0x42, 0x82, 0xFF, 0x53, 0x7E, 0x8D, 0x6A}};
const IID IID_IIconViewer = {0x639DC050, 0x0BD1, 0x4BDA, {0x8F, 0x2D, 0xB7, 0xFC, 0x03, 0x22, 0x94, 0x3C}};

namespace {

// Freed by ShutdownShellWorkPool only: a pool still alive when the process
// ends is left to the system rather than stopped from a static destructor,
// where its workers could no longer be served.
TWorkerThreadPool* gPool = nullptr;

// Deeper nesting than this is not followed: a chain of reparse points that
// keeps leading outside the root would otherwise never end.
constexpr int kMaxScanDepth = 512;

// The folders the icon lookups need, shared by the pool's threads: binding
// a folder makes the system look for the folder's desktop.ini, and a name
// that is absent is looked up case-blind by listing the whole folder, so a
// bind per item, or per pool thread, listed a folder again and again
// (seconds each on a slow network share). A folder is bound once, by the
// first lookup that needs it; the others wait for that bind (a cancelled
// lookup stops waiting) and then make their own object of it, of the class
// the bind learnt (BindFolderObject), which looks into nothing: a folder
// object belongs to the apartment of the thread that made it. A folder that
// could not be bound is not tried again by the lookups waiting for it, nor
// by those queued meanwhile: the entry lives as long as some lookup of the
// folder does (Users), and goes with the last.
struct TSharedFolder {
    TPidl Folder;
    enum TState { Unbound, Binding, Bound, Failed } State = Unbound;
    int Users = 0;  // icon lookups alive that look in the folder
};
std::mutex gFoldersLock;
std::condition_variable gFolderBound;
std::vector<std::shared_ptr<TSharedFolder>> gFolders;

// The folder holding Absolute's last item (null for the desktop and nil).
TPidl ParentOf(LPCITEMIDLIST Absolute)
{
    const int count = Absolute ? PidlItemCount(Absolute) : 0;
    return count < 1 ? nullptr : PidlCopyFirst(Absolute, count - 1);
}

// Under gFoldersLock.
std::shared_ptr<TSharedFolder> FindFolder(LPCITEMIDLIST Folder)
{
    for (const std::shared_ptr<TSharedFolder>& f : gFolders)
        if (PidlSameBytes(f->Folder.get(), Folder)) return f;
    return nullptr;
}

// A lookup of an item in Folder comes (Delta 1) or goes (-1).
void CountFolderUser(LPCITEMIDLIST Folder, int Delta)
{
    if (!Folder) return;
    std::lock_guard<std::mutex> guard(gFoldersLock);
    std::shared_ptr<TSharedFolder> f = FindFolder(Folder);
    if (!f && Delta > 0) {
        f = std::make_shared<TSharedFolder>();
        f->Folder = PidlClone(Folder);
        gFolders.push_back(f);
    }
    if (!f) return;
    f->Users += Delta;
    // A bind under way ends its entry itself.
    if (f->Users <= 0 && f->State != TSharedFolder::Binding)
        gFolders.erase(std::find(gFolders.begin(), gFolders.end(), f));
}

// This thread's object of the folder holding Absolute's last item for one
// lookup (Shell() null when Absolute is empty, the folder cannot be bound,
// or the lookup was cancelled while it waited: Stopped).
class TLookupFolder {
public:
    TLookupFolder(LPCITEMIDLIST Absolute, const std::function<bool()>& Stopped);
    TLookupFolder(const TLookupFolder&) = delete;
    TLookupFolder& operator=(const TLookupFolder&) = delete;
    IShellFolder* Shell() const { return shell_.Get(); }
    LPCITEMIDLIST Child() const { return child_; }
    // The folder could not be bound (by this lookup or an earlier one).
    bool Failed() const { return failed_; }

private:
    TComRef<IShellFolder> shell_;
    LPCITEMIDLIST child_ = nullptr;
    bool failed_ = false;
};

TLookupFolder::TLookupFolder(LPCITEMIDLIST Absolute, const std::function<bool()>& Stopped)
{
    TPidl parent = ParentOf(Absolute);
    if (!parent) return;
    child_ = ::ILFindLastID(Absolute);
    std::shared_ptr<TSharedFolder> folder;
    bool binds = false;
    {
        std::unique_lock<std::mutex> guard(gFoldersLock);
        folder = FindFolder(parent.get());
        if (!folder) {
            // A lookup made without counting itself in: an entry of its own.
            folder = std::make_shared<TSharedFolder>();
            folder->Folder = PidlClone(parent.get());
            gFolders.push_back(folder);
        }
        // Another lookup binding it is waited for, a cancelled lookup
        // giving up.
        while (folder->State == TSharedFolder::Binding) {
            if (Stopped && Stopped()) return;
            gFolderBound.wait_for(guard, std::chrono::milliseconds(100));
        }
        if (folder->State == TSharedFolder::Failed) {
            failed_ = true;
            return;
        }
        binds = folder->State == TSharedFolder::Unbound;
        if (binds) folder->State = TSharedFolder::Binding;
    }
    if (binds && TIconWorkItem::FolderBindHook) TIconWorkItem::FolderBindHook(parent.get());
    const HRESULT hr = BindFolderObject(parent.get(), std::wstring(), shell_);
    if (binds && SUCCEEDED(hr) && shell_ && !FolderClassKnown(parent.get(), std::wstring())) {
        // The folder's path, for the other threads' objects, from the
        // item's own (asking the shell for the folder's binds those above).
        SFGAOF attributes = SFGAO_FILESYSTEM;
        STRRET name{};
        if (SUCCEEDED(shell_->GetAttributesOf(1, &child_, &attributes)) && (attributes & SFGAO_FILESYSTEM) &&
            SUCCEEDED(shell_->GetDisplayNameOf(child_, SHGDN_FORPARSING, &name))) {
            const std::wstring path = StrRetToWide(child_, name);
            const std::size_t slash = path.find_last_of(L'\\');
            if (slash != std::wstring::npos && slash > 0)
                NoteFolderPath(parent.get(), path.substr(0, slash == 2 ? 3 : slash));
        }
    }
    if (FAILED(hr)) shell_.Reset();
    failed_ = !shell_;
    if (!binds) return;
    {
        std::lock_guard<std::mutex> guard(gFoldersLock);
        folder->State = shell_ ? TSharedFolder::Bound : TSharedFolder::Failed;
        if (folder->Users <= 0) {
            auto it = std::find(gFolders.begin(), gFolders.end(), folder);
            if (it != gFolders.end()) gFolders.erase(it);
        }
    }
    gFolderBound.notify_all();
}

// Forgets the folders (the pool has stopped).
void FreeSharedFolders()
{
    std::lock_guard<std::mutex> guard(gFoldersLock);
    gFolders.clear();
}

// The file attributes of Child as Folder's item list holds them (read from
// the list, not the disk); INVALID_FILE_ATTRIBUTES for an object that is
// not a file-system file or folder, and for a drive root.
DWORD ListedAttributes(IShellFolder* Folder, LPCITEMIDLIST Child)
{
    SFGAOF attributes = SFGAO_FILESYSTEM | SFGAO_FOLDER;
    if (FAILED(Folder->GetAttributesOf(1, &Child, &attributes)) || !(attributes & SFGAO_FILESYSTEM))
        return INVALID_FILE_ATTRIBUTES;
    WIN32_FIND_DATAW fd{};
    const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
    if (FAILED(::SHGetDataFromIDListW(Folder, Child, SHGDFIL_FINDDATA, &fd, sizeof(fd))) || fd.cFileName[0] == 0 ||
        IsDriveRoot(fd.cFileName))
        return INVALID_FILE_ATTRIBUTES;
    // A directory the shell does not take as a folder is no plain folder.
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & SFGAO_FOLDER))
        return INVALID_FILE_ATTRIBUTES;
    return fd.dwFileAttributes;
}

}  // namespace

TWorkerThreadPool* ShellWorkPool()
{
    if (!gPool) gPool = new TWorkerThreadPool(true);
    return gPool;
}

bool ShellWorkPoolExists()
{
    return gPool != nullptr;
}

void ShutdownShellWorkPool()
{
    const DWORD start = ::GetTickCount();
    while (ShellThreadsRunning() > 0 && ::GetTickCount() - start < 3000)
        ::Sleep(5);
    if (!gPool)
        return;
    gPool->TerminateAll(true);
    delete gPool;
    gPool = nullptr;
    FreeSharedFolders();
}

void RegisterShellWorkUnit()
{
    // Started with the shell layer, shut down just before it.
    classlib::RegisterUnit(L"shellwork", 301, nullptr, ShutdownShellWorkPool);
}

// ---------------------------------------------------------------------------

TThumbnailWorkItem::TThumbnailWorkItem(LPCITEMIDLIST APidl, bool AIconFallback, classlib::TObject* Group,
                                       classlib::TObject* ATag, int AImageIndex, IThumbnailViewer* AViewer,
                                       int AHeight, int AWidth)
    : Width(AWidth), Height(AHeight), Pidl(PidlClone(APidl)), ImageIndex(AImageIndex), IconFallback(AIconFallback)
{
    if (AViewer) {
        AViewer->AddRef();
        Viewer = TComRef<IThumbnailViewer>(AViewer);
    }
    Tag = ATag;
    GroupTag = Group;
    WorkDoneEvent = classlib::TThreadMethod(this, &TThumbnailWorkItem::WorkDone);
    if (!IsVistaOrLater)
        ShellWorkPool()->SetMaxThreads(1);
}

TThumbnailWorkItem::~TThumbnailWorkItem()
{
    delete Bitmap;
}

void TThumbnailWorkItem::RunWork()
{
    try {
        TShFolderObject folder(nullptr);
        folder.SetAbsoluteIDList(Pidl.get());
        Pidl.reset();
        Bitmap = folder.GetThumbnailBitmap(Width, Height, IconFallback);
    } catch (...) {
        delete Bitmap;
        Bitmap = nullptr;
    }
    Pidl.reset();
}

void TThumbnailWorkItem::WorkDone()
{
    classlib::TBitmap* bitmap = Bitmap;
    Bitmap = nullptr;
    if (GetTerminated() || !Viewer) {
        delete bitmap;
        return;
    }
    Viewer->SetThumbnail(bitmap, ImageIndex, Tag);
}

// ---------------------------------------------------------------------------

TIconWorkItem::TIconWorkItem(TPidl APidl, classlib::TObject* Group, classlib::TObject* ATag, IIconViewer* AViewer,
                             std::uint8_t AKind)
    : Pidl(std::move(APidl)), Kind(AKind)
{
    if (AViewer) {
        AViewer->AddRef();
        Viewer = TComRef<IIconViewer>(AViewer);
    }
    Tag = ATag;
    GroupTag = Group;
    WorkDoneEvent = classlib::TThreadMethod(this, &TIconWorkItem::WorkDone);
    lookedIn_ = ParentOf(Pidl.get());
    CountFolderUser(lookedIn_.get(), 1);
}

TIconWorkItem::~TIconWorkItem() { CountFolderUser(lookedIn_.get(), -1); }

void TIconWorkItem::RunWork()
{
    RunLookup();
    // Done with the folder (the pool may keep the item a while longer).
    CountFolderUser(lookedIn_.get(), -1);
    lookedIn_.reset();
}

bool TIconWorkItem::IsPlainFolder(DWORD FileAttributes)
{
    return FileAttributes != INVALID_FILE_ATTRIBUTES && (FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
}

void TIconWorkItem::RunLookup()
{
    if (!Path.empty()) {
        if (Kind != 1) {
            IconIndex = GetFileIconIndex(Path, si_small, Kind == 2);
            return;
        }
        try {
            TShFolderObject object(nullptr);
            object.SetObjectName(Path);
            IconIndex = object.GetOverlayIndex();
        } catch (...) {
            IconIndex = -1;
        }
        return;
    }
    // Freed however the lookup ends.
    const TPidl pidl = std::move(Pidl);
    // The folder is bound only when a step needs it: binding lists it.
    LPCITEMIDLIST child = nullptr;
    IShellFolder* folder = nullptr;
    std::optional<TLookupFolder> lookup;
    auto bound = [&] {
        if (!lookup) {
            lookup.emplace(pidl.get(), [this] { return GetTerminated(); });
            folder = lookup->Shell();
            child = lookup->Child();
        }
        return folder;
    };
    // A folder that cannot be bound is asked nothing more: each try would
    // wait for the network's time-out again.
    auto gaveUp = [&] { return lookup && (lookup->Failed() || GetTerminated()); };
    if (Kind == 1) {
        if (bound()) {
            IconIndex = OverlayIndexIn(folder, child);
            return;
        }
        if (gaveUp()) return;
        try {
            TShFolderObject object(nullptr);
            object.SetAbsoluteIDList(pidl.get());
            IconIndex = object.GetOverlayIndex();
        } catch (...) {
            IconIndex = -1;
        }
        return;
    }
    const bool open = Kind == 2;
    DWORD attributes = FileAttributes;
    if (attributes == INVALID_FILE_ATTRIBUTES && bound()) attributes = ListedAttributes(folder, child);
    if (IsPlainFolder(attributes)) {
        IconIndex = GetGenericFolderIconIndex(si_small, open);
        if (IconIndex >= 0) return;
    }
    IconIndex = -1;
    if (ShellIconHook) ShellIconHook(pidl.get());
    // The open icon (a tree's folder nodes only) is asked by the whole item
    // list: the mapping of an item to its image in a bound folder does not
    // give the open icon on every platform.
    if (!open && bound()) {
        // The system image list's index, the same for every size.
        const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
        IconIndex = ::SHMapPIDLToSystemImageListIndex(folder, child, nullptr);
    }
    const bool failed = gaveUp();
    lookup.reset();
    if (IconIndex < 0 && !failed) IconIndex = GetPidlIconIndex(pidl.get(), si_small, open);
}

void TIconWorkItem::WorkDone()
{
    if (!GetTerminated() && Viewer)
        Viewer->SetIconIndex(IconIndex, Kind, Tag);
}

// ---------------------------------------------------------------------------

TShFolderSizeWorkItem::TShFolderSizeWorkItem(const std::wstring& ARootPath, bool AFollowReparsePoints,
                                             bool ARecursive)
    : RootPath(ARootPath), Recursive(ARecursive), FollowReparsePoints(AFollowReparsePoints)
{
}

namespace {

std::uint64_t FindDataSize(const WIN32_FIND_DATAW& fd)
{
    return (std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
}

}  // namespace

void TShFolderSizeWorkItem::RunWork()
{
    WIN32_FIND_DATAW fd{};
    const bool root = IsDriveRoot(RootPath);
    // A folder given with its trailing backslash is found without it.
    while (!root && RootPath.size() > 1 && RootPath.back() == L'\\')
        RootPath.pop_back();
    if (RootPath.empty())
        return;
    std::wstring search = RootPath;
    if (root) {
        if (search.back() != L'\\')
            search += L'\\';
        search += L'*';
    }
    HANDLE h = FindFirstFileLong(search, fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    ::FindClose(h);
    if (root || (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ++FolderCount;
        if (Recursive) {
            if (RootPath.back() != L'\\')
                RootPath += L'\\';
            ScanFolder(RootPath, !root && IsReparsePointAttr(fd.dwFileAttributes), 0);
        }
    } else {
        Size += FindDataSize(fd);
        ++FileCount;
    }
}

void TShFolderSizeWorkItem::ScanFolder(const std::wstring& Folder, bool FolderIsReparse, int Depth)
{
    if (Depth > kMaxScanDepth)
        return;
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileLong(Folder + L"*", fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    struct Closer {
        HANDLE h;
        ~Closer() { ::FindClose(h); }
    } closer{h};
    do {
        if (GetTerminated())
            return;
        const std::wstring name = fd.cFileName;
        if (IsReparsePointAttr(fd.dwFileAttributes)) {
            if (!FollowReparsePoints && !FolderIsReparse)
                continue;
            const std::wstring target = ReparseTarget(Folder + name);
            // A link to the root itself or to anything below it would count
            // the same data twice.
            if (!target.empty() &&
                (IsPathBelow(RootPath, target) || SamePath(RootPath, target + L"\\")))
                continue;
        }
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (IsDotName(name))
                continue;
            ++FolderCount;
            ScanFolder(Folder + name + L"\\", IsReparsePointAttr(fd.dwFileAttributes), Depth + 1);
        } else {
            Size += FindDataSize(fd);
            ++FileCount;
        }
    } while (::FindNextFileW(h, &fd));
}

// ---------------------------------------------------------------------------

namespace {

// The platform's reparse data layout (declared by the driver kit only).
struct TReparseData {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    union {
        struct {
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            ULONG Flags;
            WCHAR PathBuffer[1];
        } SymbolicLink;
        struct {
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            WCHAR PathBuffer[1];
        } MountPoint;
    };
};

constexpr DWORD kGetReparsePoint = 0x900A8;
constexpr ULONG kTagSymlink = 0xA000000C;
constexpr DWORD kReparseBufferSize = 16384;

void RemoveAllNoCase(std::wstring& s, const std::wstring& what)
{
    for (std::size_t i = 0; i + what.size() <= s.size();) {
        if (::CompareStringOrdinal(s.c_str() + i, int(what.size()), what.c_str(), int(what.size()), TRUE) ==
            CSTR_EQUAL)
            s.erase(i, what.size());
        else
            ++i;
    }
}

}  // namespace

std::wstring ReparseTarget(const std::wstring& Path)
{
    HANDLE h = ::CreateFileW(LongPathName(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const classlib::TOwnedKernelHandle file(h);
    std::vector<unsigned char> buffer(kReparseBufferSize);
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(file.Get(), kGetReparsePoint, nullptr, 0, buffer.data(), kReparseBufferSize,
                                      &returned, nullptr);
    const std::size_t header = offsetof(TReparseData, SymbolicLink);
    if (!ok || returned < header)
        return {};
    const auto* data = reinterpret_cast<const TReparseData*>(buffer.data());
    const bool symlink = data->ReparseTag == kTagSymlink;
    const std::size_t fieldsEnd = symlink ? offsetof(TReparseData, SymbolicLink.PathBuffer)
                                          : offsetof(TReparseData, MountPoint.PathBuffer);
    if (returned < fieldsEnd)
        return {};
    const USHORT offset = symlink ? data->SymbolicLink.SubstituteNameOffset : data->MountPoint.SubstituteNameOffset;
    const USHORT length = symlink ? data->SymbolicLink.SubstituteNameLength : data->MountPoint.SubstituteNameLength;
    // The name must lie wholly inside what the call returned.
    if (std::size_t(returned) < fieldsEnd + std::size_t(offset) + length + 2)
        return {};
    const auto* chars = reinterpret_cast<const wchar_t*>(buffer.data() + fieldsEnd + offset);
    std::wstring target(chars, length / 2);
    RemoveAllNoCase(target, L"\\??\\");
    return target;
}

}  // namespace shell
