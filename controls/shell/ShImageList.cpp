/*
 * Looks up indices in the system image list through SHGetFileInfoW, by ID list, by path, by
 * extension alone or for a folder, and keeps the folder indices once found. It also draws one
 * image-list icon centred into a new bitmap, and can rebuild an image list as a 32-bit list on
 * Vista or later. TShSystemImageList takes the system list's handle, either shared or as its own
 * copy of the images. TShPathList is a sorted, case-insensitive list of normalised paths that
 * tells its listeners of each path added or removed. TPidlHistory owns a list of ID lists with a
 * current position, as a back and forward history.
 */
#include "controls/shell/ShImageList.h"

#include <commctrl.h>

#include <atomic>
#include <memory>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"

namespace shell {

namespace {

// Turns off the file-system redirection of 32-bit processes while the
// namespace layer's switch asks for it.
class TNoRedirectionScope {
public:
    // Turns redirection off only when the switch is set and the entry point exists; active_
    // records whether the call succeeded, so the destructor reverts with old_ only then.
    TNoRedirectionScope()
    {
        if (FsRedirectionSwitch && ShellEntryPoints.Wow64DisableWow64FsRedirection)
            active_ = ShellEntryPoints.Wow64DisableWow64FsRedirection(&old_) != FALSE;
    }
    ~TNoRedirectionScope()
    {
        if (active_ && ShellEntryPoints.Wow64RevertWow64FsRedirection)
            ShellEntryPoints.Wow64RevertWow64FsRedirection(old_);
    }
    TNoRedirectionScope(const TNoRedirectionScope&) = delete;
    TNoRedirectionScope& operator=(const TNoRedirectionScope&) = delete;

private:
    PVOID old_ = nullptr;
    bool active_ = false;
};

// Written by GetIconIndexOfFolder; while it is negative, the next call looks again.
int gFolderIconIndex = -1;

// Only si_large leaves the small-icon flag out; for example (si_small, true) gives SHGFI_SMALLICON
// | SHGFI_OPENICON.
UINT SizeFlags(TShImageListSize size, bool open)
{
    UINT flags = 0;
    if (size != si_large) flags |= SHGFI_SMALLICON;
    if (open) flags |= SHGFI_OPENICON;
    return flags;
}

}  // namespace

int GetPidlIconIndex(LPCITEMIDLIST pidl, TShImageListSize size, bool open)
{
    SHFILEINFOW info{};
    // SEM_FAILCRITICALERRORS keeps the system from raising a critical-error box, such as for an
    // empty drive, while the shell asks.
    const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
    ::SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pidl), 0, &info, sizeof(info),
                     SHGFI_SYSICONINDEX | SHGFI_PIDL | SizeFlags(size, open));
    return info.iIcon;
}

// With useAttributes the name is looked up as a normal file by its name alone, so it need not
// exist; a zero return from SHGetFileInfoW gives -1.
int GetPathIconIndex(const std::wstring& path, TShImageListSize size, bool useAttributes, bool open)
{
    SHFILEINFOW info{};
    UINT flags = SHGFI_SYSICONINDEX | SizeFlags(size, open);
    DWORD attributes = 0;
    if (useAttributes) {
        attributes = FILE_ATTRIBUTE_NORMAL;
        flags |= SHGFI_USEFILEATTRIBUTES;
    }
    const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
    TNoRedirectionScope redirection;
    if (::SHGetFileInfoW(path.c_str(), attributes, &info, sizeof(info), flags) == 0) return -1;
    return info.iIcon;
}

int GetGenericFolderIconIndex(TShImageListSize size, bool open)
{
    // Asked of a local folder of the system's own, once per process: a
    // lookup by attributes alone does not give the open icon on every
    // platform. Pool threads ask at once; each finds the same index.
    static std::atomic<int> cache[2][2] = {{-1, -1}, {-1, -1}};
    // Row by size (large 1, any other 0), column by open; for example small and open use
    // cache[0][1]. A failed lookup is not stored, so it is tried again.
    std::atomic<int>& cached = cache[size == si_large ? 1 : 0][open ? 1 : 0];
    if (cached.load() >= 0) return cached.load();
    std::wstring folder = GetTempFolder();
    if (!DirectoryExistsLong(folder)) folder = GetWindowsFolder();
    int index = GetPathIconIndex(folder, size, false, open);
    if (index < 0) {
        SHFILEINFOW info{};
        const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
        // Last resort: a name looked up with the directory attribute alone needs no folder on
        // disk.
        if (::SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                             SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SizeFlags(size, open)) != 0)
            index = info.iIcon;
    }
    if (index >= 0) cached = index;
    return index;
}

int GetExtensionIconIndex(const std::wstring& ext, TShImageListSize size, bool open)
{
    // An extension with or without its dot gives the same name: "txt" and ".txt" both make the
    // drive root plus "test.txt"; an empty one leaves "test".
    std::wstring name = SystemDriveRoot() + L"test";
    if (!ext.empty()) name += ext.front() == L'.' ? ext : L"." + ext;
    return GetPathIconIndex(name, size, true, open);
}

int GetIconIndexOfFolder(bool open)
{
    if (gFolderIconIndex >= 0) return gFolderIconIndex;
    std::wstring folder = GetTempFolder();
    if (!DirectoryExistsLong(folder)) folder = GetWindowsFolder();
    gFolderIconIndex = GetPathIconIndex(folder, si_small, false, open);
    return gFolderIconIndex;
}

int GetFileIconIndex(const std::wstring& path, TShImageListSize size, bool open)
{
    // The real path first; only when that fails does the shape of the path choose. A trailing
    // backslash, or a UNC path with at most three backslashes ("\\server\share" has three), takes
    // the folder icon; "\\server\share\a.txt" has four and goes by its extension.
    int index = GetPathIconIndex(path, size, false, false);
    if (index >= 0) return index;
    const bool endsInSlash = !path.empty() && path.back() == L'\\';
    bool serverOrShare = false;
    if (!path.empty() && path.front() == L'\\') {
        int slashes = 0;
        for (wchar_t c : path)
            if (c == L'\\') ++slashes;
        serverOrShare = slashes <= 3;
    }
    if (endsInSlash || serverOrShare) return GetIconIndexOfFolder(open);
    return GetExtensionIconIndex(classlib::ExtractFileExt(path), size, open);
}

// The caller owns the returned bitmap; any exception on the way gives nullptr.
classlib::TBitmap* DrawIconBitmap(classlib::TCustomImageList* imageList, int height, int width,
                                  classlib::TColor backColor, classlib::TColor frameColor, int index)
{
    try {
        auto bitmap = std::make_unique<classlib::TBitmap>();
        bitmap->SetPixelFormat(IsVistaOrLater ? classlib::pf32bit : classlib::pf24bit);
        bitmap->SetSize(width, height);
        bitmap->SetTransparent(true);
        classlib::TCanvas* canvas = bitmap->GetCanvas();
        if (frameColor != classlib::clNone) {
            canvas->GetPen()->SetColor(frameColor);
            canvas->GetBrush()->SetStyle(classlib::bsClear);
            // The brush is cleared first so the rectangle draws only a frame and leaves the inside
            // untouched.
            canvas->Rectangle(0, 0, width, height);
        }
        // Centres the image: a 20-pixel-wide bitmap and a 16-pixel image give x = 2.
        const int x = (width - imageList->GetWidth()) / 2;
        const int y = (height - imageList->GetHeight()) / 2;
        ::ImageList_DrawEx(imageList->GetHandle(), index, canvas->GetHandle(), x, y, 0, 0,
                           classlib::ColorToRGB(backColor), CLR_NONE, ILD_TRANSPARENT);
        return bitmap.release();
    } catch (...) {
        return nullptr;
    }
}

// Replaces the handle with an empty 32-bit list of the same size, masked when the old one was, and
// throws when none can be made.
void MakeImageList32(classlib::TCustomImageList* imageList)
{
    if (!IsVistaOrLater || !imageList) return;
    UINT flags = ILC_COLOR32;
    if (imageList->GetMasked()) flags |= ILC_MASK;
    HIMAGELIST handle = ::ImageList_Create(imageList->GetWidth(), imageList->GetHeight(), flags, 0,
                                           imageList->GetAllocBy());
    if (!handle) throw classlib::EInvalidOperation(L"invalid imagelist");
    imageList->SetHandle(handle);
}

// ---------------------------------------------------------------------------
// TShSystemImageList

TShSystemImageList::TShSystemImageList(classlib::TComponent* owner) : classlib::TCustomImageList(owner)
{
    // Shared by default, so the handle is the system's list itself.
    classlib::TCustomImageList::SetShareImages(true);
    UpdateHandle();
}

void TShSystemImageList::SetSize(TShImageListSize value)
{
    size_ = value;
    UpdateHandle();
}

void TShSystemImageList::SetShareImages(bool value)
{
    // The handle is let go before the sharing mode changes, and UpdateHandle then takes a new one
    // under the new mode.
    SetHandle(nullptr);
    classlib::TCustomImageList::SetShareImages(value);
    UpdateHandle();
}

void TShSystemImageList::Loaded()
{
    classlib::TCustomImageList::Loaded();
    UpdateHandle();
}

void TShSystemImageList::UpdateHandle()
{
    SHFILEINFOW info{};
    UINT flags = SHGFI_SYSICONINDEX;
    if (size_ != si_large) flags |= SHGFI_SMALLICON;
    // With SHGFI_SYSICONINDEX the call returns the system image list's handle; the drive root
    // serves as a path that is there. On a null result the current handle stays.
    auto system = reinterpret_cast<HIMAGELIST>(
        ::SHGetFileInfoW(SystemDriveRoot().c_str(), 0, &info, sizeof(info), flags));
    if (!system) return;
    // At design time the list is always shared, whatever the setting says.
    if (GetShareImages() || (GetComponentState() & classlib::csDesigning)) {
        SetHandle(system);
        return;
    }
    // An own copy: a shared list on the system's handle lends its images.
    classlib::TImageList shared(nullptr);
    shared.SetShareImages(true);
    shared.SetHandle(system);
    SetHandle(nullptr);
    SetWidth(shared.GetWidth());
    SetHeight(shared.GetHeight());
    // Copies the images into a list of this component's own, sized like the system's.
    AddImages(&shared);
}

// ---------------------------------------------------------------------------
// TShPathList

TShPathList::TShPathList()
{
    SetSorted(true);
    // A duplicate, compared without regard to case, throws EStringListError; AddObject turns that
    // into -1.
    SetDuplicates(classlib::dupError);
    SetCaseSensitive(false);
    SetDelimiter(L'\0');
}

TShPathList::TShPathList(const classlib::TStrings* list) : TShPathList()
{
    if (!list) return;
    for (int i = 0; i < list->GetCount(); ++i) Add(list->GetStrings(i));
}

TShPathList::TShPathList(const std::wstring& path) : TShPathList() { Add(path); }

std::wstring TShPathList::NormalizePath(const std::wstring& path) const
{
    // A drive root keeps its trailing separator; any other path loses it, so "C:\Dir\" is stored
    // as "C:\Dir".
    if (IsDriveRoot(path)) return classlib::IncludeTrailingPathDelimiter(path);
    return classlib::ExcludeTrailingPathDelimiter(path);
}

// With CheckExists off, every path is accepted.
bool TShPathList::AcceptPath(const std::wstring& path) const { return !CheckExists || PathExists(path); }

bool TShPathList::Admit(const std::wstring& path, std::wstring& normal) const
{
    normal = NormalizePath(path);
    return AcceptPath(normal);
}

void TShPathList::NoteAdded(const std::wstring& path, const std::wstring& normal, int index)
{
    // Set here and never cleared by this list.
    if (IsNetworkPath(normal)) ContainsNetworkPath = true;
    OnPathAdded(path, index);
}

int TShPathList::AddObject(const std::wstring& path, classlib::TObject* object)
{
    std::wstring normal;
    // Returns -1 when the path is refused; the list stores the normalised form, while the listener
    // is told the path as given.
    if (!Admit(path, normal)) return -1;
    int index;
    try {
        index = classlib::TStringList::AddObject(normal, object);
    } catch (const classlib::EStringListError&) {
        return -1;
    }
    NoteAdded(path, normal, index);
    return index;
}

void TShPathList::Put(int index, const std::wstring& path)
{
    // A sorted list refuses before the old path is announced as gone (a
    // listener would drop what the list still holds).
    RefuseWhenSorted();
    std::wstring normal;
    if (!Admit(path, normal)) return;
    // The old string is announced before it is overwritten, while index still holds it.
    OnPathRemoved(GetStrings(index), index);
    classlib::TStringList::Put(index, normal);
    NoteAdded(path, normal, index);
}

void TShPathList::Delete(int index)
{
    // Announced before deletion, so the listener can still read the entry at index.
    OnPathRemoved(GetStrings(index), index);
    classlib::TStringList::Delete(index);
}

void TShPathList::InsertObject(int index, const std::wstring& path, classlib::TObject* object)
{
    RefuseWhenSorted();
    std::wstring normal;
    if (!Admit(path, normal)) return;
    classlib::TStringList::InsertObject(index, normal, object);
    NoteAdded(path, normal, index);
}

// ---------------------------------------------------------------------------
// TPidlHistory

TPidlHistory::~TPidlHistory() { Clear(); }

void TPidlHistory::Clear()
{
    // Each entry is an ID list this history owns, freed with CoTaskMemFree.
    for (int i = 0; i < GetCount(); ++i) ::CoTaskMemFree(GetItem(i));
    classlib::TList::Clear();
    Position = 0;
}

LPCITEMIDLIST TPidlHistory::Current() const
{
    // An empty list, or a position out of range, gives nullptr.
    if (Position < 0 || Position >= GetCount()) return nullptr;
    return static_cast<LPCITEMIDLIST>(GetItem(Position));
}

void TPidlHistory::Push(TPidl pidl)
{
    // Takes ownership; a null list is ignored, and one equal to the current entry is dropped with
    // pidl.
    if (!pidl) return;
    // By the lists' bytes, not through the desktop folder: its comparison
    // binds each level the lists share, and binding a folder of a slow
    // share waits for its listing on the window thread.
    if (GetCount() > 0 && PidlSameBytes(pidl.get(), Current())) return;
    // Drops the forward entries: with five entries and Position 1, entries 4, 3 and 2 go, the new
    // one lands at 2, and Position becomes 2.
    for (int i = GetCount() - 1; i > Position; --i) DeleteEntry(i);
    classlib::TList::Add(pidl.release());
    Position = GetCount() - 1;
}

void TPidlHistory::DeleteEntry(int index)
{
    ::CoTaskMemFree(GetItem(index));
    classlib::TList::Delete(index);
}

TPidlHistory& TPidlHistory::Forward(int count)
{
    // Stops at the last entry: Forward(10) on three entries from 0 ends at 2. Returns the history
    // so that calls can be chained.
    for (int i = 0; i < count && Position < GetCount() - 1; ++i) ++Position;
    return *this;
}

TPidlHistory& TPidlHistory::Back(int count)
{
    for (int i = 0; i < count && Position > 0; ++i) --Position;
    return *this;
}

}  // namespace shell
