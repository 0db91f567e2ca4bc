#include "controls/shell/ShWorkItems.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "classlib/Graphics.h"
#include "classlib/Startup.h"
#include "classlib/WinHandles.h"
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

// The folders the icon lookups bound, shared by the pool's threads: binding
// a folder makes the system look for the folder's desktop.ini, and a name
// that is absent is looked up case-blind by listing the whole folder, so a
// bind per item, or per pool thread, listed a folder again and again
// (seconds each on a slow network share). A folder is bound once and lent
// to one lookup at a time: a lookup that needs a folder another thread is
// binding or using waits for it (the lookups in a bound folder are short).
// The shell's folder objects carry no tie to the thread that made them (the
// desktop folder is shared by every thread the same way). At most
// kKeptFolders idle ones are kept, the least recently used going first; the
// rest go when the pool is shut down.
struct TSharedFolder {
    TPidl Folder;
    TComRef<IShellFolder> Shell;  // null when the bind failed
    bool Busy = true;             // being bound, or lent
    std::uint64_t Used = 0;
};
constexpr std::size_t kKeptFolders = 16;
std::mutex gFoldersLock;
std::condition_variable gFolderReturned;
std::vector<std::shared_ptr<TSharedFolder>> gFolders;
std::uint64_t gFolderClock = 0;

// The folder holding Absolute's last item, lent for the lifetime of the
// object (bound here when no thread has it); Shell() is null when Absolute
// is empty or the folder cannot be bound. Pool threads only.
class TLentFolder {
public:
    explicit TLentFolder(LPCITEMIDLIST Absolute);
    ~TLentFolder();
    TLentFolder(const TLentFolder&) = delete;
    TLentFolder& operator=(const TLentFolder&) = delete;
    IShellFolder* Shell() const { return folder_ ? folder_->Shell.Get() : nullptr; }
    LPCITEMIDLIST Child() const { return child_; }

private:
    std::shared_ptr<TSharedFolder> folder_;
    LPCITEMIDLIST child_ = nullptr;
};

TLentFolder::TLentFolder(LPCITEMIDLIST Absolute)
{
    const int count = Absolute ? PidlItemCount(Absolute) : 0;
    if (count < 1) return;
    TPidl parent = PidlCopyFirst(Absolute, count - 1);
    if (!parent) return;
    child_ = ::ILFindLastID(Absolute);
    std::unique_lock<std::mutex> guard(gFoldersLock);
    for (;;) {
        auto found = std::find_if(gFolders.begin(), gFolders.end(), [&](const std::shared_ptr<TSharedFolder>& f) {
            return PidlSameBytes(f->Folder.get(), parent.get());
        });
        if (found == gFolders.end()) break;
        if ((*found)->Busy) {
            gFolderReturned.wait(guard);
            continue;
        }
        if (!(*found)->Shell) {
            // A folder that could not be bound is tried again.
            gFolders.erase(found);
            break;
        }
        folder_ = *found;
        folder_->Busy = true;
        folder_->Used = ++gFolderClock;
        return;
    }
    folder_ = std::make_shared<TSharedFolder>();
    folder_->Folder = PidlClone(parent.get());
    gFolders.push_back(folder_);
    guard.unlock();
    if (TIconWorkItem::FolderBindHook) TIconWorkItem::FolderBindHook(parent.get());
    TComRef<IShellFolder> shell;
    const HRESULT hr = count == 1 ? ::SHGetDesktopFolder(shell.Put())
                                  : ::SHBindToObject(nullptr, parent.get(), nullptr, IID_IShellFolder,
                                                     shell.PutVoid());
    guard.lock();
    if (SUCCEEDED(hr)) folder_->Shell = std::move(shell);
    folder_->Used = ++gFolderClock;
}

TLentFolder::~TLentFolder()
{
    if (!folder_) return;
    {
        std::lock_guard<std::mutex> guard(gFoldersLock);
        folder_->Busy = false;
        folder_->Used = ++gFolderClock;
        // The least recently used idle folders beyond the kept number go.
        for (;;) {
            std::size_t idle = 0;
            auto oldest = gFolders.end();
            for (auto it = gFolders.begin(); it != gFolders.end(); ++it) {
                if ((*it)->Busy) continue;
                ++idle;
                if (oldest == gFolders.end() || (*it)->Used < (*oldest)->Used) oldest = it;
            }
            if (idle <= kKeptFolders) break;
            gFolders.erase(oldest);
        }
    }
    gFolderReturned.notify_all();
}

// Frees the folders no lookup holds (the pool has stopped).
void FreeSharedFolders()
{
    std::vector<std::shared_ptr<TSharedFolder>> freed;
    {
        std::lock_guard<std::mutex> guard(gFoldersLock);
        freed.swap(gFolders);
    }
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
}

bool TIconWorkItem::IsPlainFolder(DWORD FileAttributes)
{
    return FileAttributes != INVALID_FILE_ATTRIBUTES && (FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
}

void TIconWorkItem::RunWork()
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
    // The folder is lent only while a step in it runs: other threads'
    // lookups in the same folder wait for it.
    LPCITEMIDLIST child = nullptr;
    IShellFolder* folder = nullptr;
    std::optional<TLentFolder> lent;
    auto bound = [&] {
        if (!lent) {
            lent.emplace(pidl.get());
            folder = lent->Shell();
            child = lent->Child();
        }
        return folder;
    };
    if (Kind == 1) {
        if (bound()) {
            IconIndex = OverlayIndexIn(folder, child);
            return;
        }
        lent.reset();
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
    lent.reset();
    if (IconIndex < 0) IconIndex = GetPidlIconIndex(pidl.get(), si_small, open);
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
