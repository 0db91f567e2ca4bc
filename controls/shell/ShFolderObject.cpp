/*
 * A component that holds a current folder, as an absolute item list with a folder object bound
 * through BindFolderObject and a cached path, and a current object in it, as a list relative to
 * that folder. It answers for that object through the folder object: names, attributes kept per
 * object, detail columns, overlays, tips, thumbnails and shell commands. NextObject walks the
 * folder's items one by one, each becoming the current object, through its own enumerator or
 * through a listing shared with other reads, and skips items by the file-system-only and filter
 * rules. Setting a folder drops the enumeration and the object, so a folder is set before its
 * object. GetUIObjectOf builds the item array for commands from MultiObjects or the object and
 * empties MultiObjects on return.
 */
#include "controls/shell/ShFolderObject.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShFolderListing.h"
#include "classlib/ScopeGuard.h"
#include "controls/shell/ShPictureThumbnail.h"

#include <commctrl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <map>
#include <set>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Controls.h"
#include "classlib/Forms.h"
#include "classlib/Hints.h"
#include "classlib/ImageList.h"
#include "classlib/Menus.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShImageList.h"

namespace shell {

namespace {

// Pastes the files on the clipboard into Folder as the platform's file
// browser does: moved when the clipboard says they were cut (its preferred
// drop effect), else copied ("Copy of" names within their own folder).
// For shells whose folder objects do not offer "paste" themselves. True
// when the files arrived.
bool PasteClipboardInto(HWND Owner, const std::wstring& Folder)
{
    // The clipboard is closed before the file operation, which can take long and show dialogs.
    if (Folder.empty() || !DirectoryExistsLong(Folder) || !::IsClipboardFormatAvailable(CF_HDROP) ||
        !::OpenClipboard(nullptr))
        return false;
    std::unique_ptr<classlib::TStringList> files = FilenamesFromDrop(static_cast<HDROP>(::GetClipboardData(CF_HDROP)));
    DWORD effect = DROPEFFECT_COPY;
    // Without a preferred drop effect the files are copied.
    if (HANDLE h = ::GetClipboardData(::RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT))) {
        // A value shorter than a DWORD is not read.
        if (::GlobalSize(h) >= sizeof(DWORD))
            if (const auto* value = static_cast<const DWORD*>(::GlobalLock(h))) {
                effect = *value;
                ::GlobalUnlock(h);
            }
    }
    ::CloseClipboard();
    if (!files || files->GetCount() == 0) return false;
    const std::wstring target = classlib::IncludeTrailingPathDelimiter(Folder);
    std::wstring from;
    bool sameFolder = false;
    for (int i = 0; i < files->GetCount(); ++i) {
        // SHFileOperation takes each name ended by a NUL and the whole list ended by one more:
        // "a\0b\0\0".
        from += files->GetStrings(i);
        from.push_back(L'\0');
        // True when any of the files already lies in the target folder.
        sameFolder = sameFolder || SamePath(ExtractParentFolder(files->GetStrings(i)), target);
    }
    from.push_back(L'\0');
    std::wstring to = target;
    to.push_back(L'\0');
    const bool move = (effect & DROPEFFECT_MOVE) != 0;
    if (move && sameFolder) return false;  // already there
    SHFILEOPSTRUCTW op{};
    op.hwnd = Owner;
    op.wFunc = move ? FO_MOVE : FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    // Copies within their own folder get new names instead of overwriting their originals.
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR | (sameFolder ? FOF_RENAMEONCOLLISION : 0);
    // Without an owner window the operation shows no error messages.
    if (!Owner) op.fFlags |= FOF_NOERRORUI;
    // Counts as done only when the call succeeded and the user cancelled no part of it.
    return ::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

// The major version of the loaded comctl32, read through its DllGetVersion; 0 when the module is
// not loaded, lacks the export or the call fails.
int CommonControlsMajorVersion()
{
    HMODULE module = ::GetModuleHandleW(L"comctl32.dll");
    if (!module) return 0;
    using TDllGetVersion = HRESULT(CALLBACK*)(DLLVERSIONINFO*);
    auto getVersion = reinterpret_cast<TDllGetVersion>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetVersion")));
    if (!getVersion) return 0;
    DLLVERSIONINFO info{};
    info.cbSize = sizeof(info);
    if (FAILED(getVersion(&info))) return 0;
    return int(info.dwMajorVersion);
}

// Returns a new TBitmap owning handle; the caller owns the bitmap.
classlib::TBitmap* AdoptBitmap(HBITMAP handle)
{
    auto bitmap = std::make_unique<classlib::TBitmap>();
    bitmap->SetHandle(handle);
    return bitmap.release();
}

// Converts to the ANSI code page, for the narrow verb handed to handlers beside the wide one; the
// length is measured first, and a failed conversion gives "".
std::string Narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), int(text.size()), result.data(), n, nullptr, nullptr);
    return result;
}

}  // namespace

TShFolderObject::TShFolderObject(classlib::TComponent* owner)
    : classlib::TComponent(owner),
      multiObjects_(std::make_unique<classlib::TStringList>()),
      filterMasks_(std::make_unique<classlib::TStringList>())
{
}

TShFolderObject::~TShFolderObject() = default;

void TShFolderObject::Loaded()
{
    classlib::TComponent::Loaded();
    // OwnerWindow uses the owner control's window only from now on.
    isLoaded_ = true;
}

// ---------------------------------------------------------------------------
// Folder and object

std::wstring TShFolderObject::GetFolder()
{
    // The path is cached until the folder changes.
    if (folderPathValid_) return folderPath_;
    std::wstring path = PidlToPath(folderIDList_.get());
    // For a list of two items whose path GetShellLinkTarget resolves, the target's path is
    // reported instead.
    if (PidlItemCount(folderIDList_.get()) == 2 && !path.empty()) {
        const std::wstring target = GetShellLinkTarget(path);
        if (!target.empty()) path = target;
    }
    // A non-empty path always ends in a backslash, so callers append object names directly; a
    // folder without a file-system path gives "".
    if (!path.empty()) path = classlib::IncludeTrailingPathDelimiter(path);
    folderPath_ = path;
    folderPathValid_ = true;
    return folderPath_;
}

void TShFolderObject::SetFolder(const std::wstring& path)
{
    // The same path in another case changes nothing; an empty path is not skipped and fails to
    // parse below.
    if (!path.empty() && classlib::WideSameText(path, GetFolder())) return;
    const std::wstring old = folderPath_;
    folderPath_ = path;
    TPidl pidl = PathToPidl(nullptr, path);
    if (!pidl) {
        folderPath_ = old;
        // folderPath_ is restored before throwing, so a bad path leaves the component as it was.
        throw EShFolderObjectError(SystemErrorText(ERROR_PATH_NOT_FOUND) + L"\r\n" + path);
    }
    folderPath_ = classlib::IncludeTrailingPathDelimiter(folderPath_);
    // SetFolderIDList marks the path invalid without overwriting folderPath_; marking it valid
    // afterwards keeps the caller's spelling instead of one read back from the list.
    SetFolderIDList(pidl.get());
    folderPathValid_ = true;
}

void TShFolderObject::SetFolderIDList(LPCITEMIDLIST pidl) { SetFolderIDList(pidl, std::wstring()); }

void TShFolderObject::SetFolderIDList(LPCITEMIDLIST pidl, const std::wstring& Path)
{
    // Setting the current list again keeps the folder and only restarts the enumeration.
    if (pidl == folderIDList_.get()) {
        DropEnumerator();
        return;
    }
    // pidl may live inside one of the lists freed below.
    TPidl copy = PidlClone(pidl);
    // A folder left unbound by SetFolderIDListUnbound is replaced here.
    bindPending_ = false;
    // The detail interfaces belong to the old folder and are asked again for the new one.
    shellDetails_.Reset();
    shellFolder2_.Reset();
    folderIDList_.reset();
    detailsFailed_ = false;
    TComRef<IShellFolder> folder;
    if (copy) {
        // CompareIDs returns 0 for the desktop's own list; that list is then replaced by a fresh
        // copy of DesktopPidl and the caller's path is ignored.
        if (DesktopFolder()->CompareIDs(0, copy.get(), DesktopPidl()) != 0) {
            HRESULT hr = BindFolderObject(copy.get(), Path, folder);
            // On a failed bind the component keeps no folder, no object and no valid path, then
            // throws; a success without an object is reported as E_NOINTERFACE.
            if (!folder) {
                DropEnumerator();
                shellFolder_.Reset();
                SetObjectIDList(nullptr);
                folderPathValid_ = false;
                const HRESULT code = FAILED(hr) ? hr : E_NOINTERFACE;
                throw EShFolderObjectError(BindErrorText(code), {}, static_cast<unsigned long>(code));
            }
        } else {
            copy = PidlClone(DesktopPidl());
            // The desktop bind's result is not checked; shellFolder_ stays null if
            // FolderObjectHook emptied it.
            BindFolderObject(copy.get(), std::wstring(), folder);
        }
    }
    // The enumeration of the old folder is dropped before its folder object is replaced.
    DropEnumerator();
    shellFolder_ = folder;
    folderIDList_ = std::move(copy);
    SetObjectIDList(nullptr);
    // The given path counts only together with a list; a null pidl leaves no folder, no object and
    // no valid path.
    folderPathValid_ = !Path.empty() && folderIDList_;
    if (folderPathValid_) folderPath_ = classlib::IncludeTrailingPathDelimiter(Path);
}

std::wstring TShFolderObject::BindErrorText(HRESULT Code)
{
    return L"ShFolderObject.SetFolderIDList: Desktop.BindToObject: Could not get IShellFolder interface. (" +
           SystemErrorText(DWORD(Code)) + L")";
}

void TShFolderObject::SetFolderIDListUnbound(LPCITEMIDLIST pidl)
{
    // Everything is cleared through SetFolderIDList(nullptr), then the list alone is kept, with no
    // folder object until AdoptFolder binds it; meanwhile enumeration and commands find no folder.
    TPidl copy = PidlClone(pidl);  // pidl may be the current list
    SetFolderIDList(nullptr);
    folderIDList_ = std::move(copy);
    bindPending_ = folderIDList_ != nullptr;
}

bool TShFolderObject::AdoptFolder(LPCITEMIDLIST Pidl, const std::wstring& Path)
{
    // Only the pending list, compared byte for byte, is adopted; otherwise nothing changes.
    if (!bindPending_ || !Pidl || !PidlSameBytes(Pidl, folderIDList_.get())) return false;
    TComRef<IShellFolder> folder;
    if (FAILED(BindFolderObject(folderIDList_.get(), Path, folder)) || !folder) return false;
    shellFolder_ = std::move(folder);
    bindPending_ = false;
    // An empty Path is stored as valid, so GetFolder then returns "" without deriving a path from
    // the list.
    folderPath_ = Path.empty() ? Path : classlib::IncludeTrailingPathDelimiter(Path);
    folderPathValid_ = true;
    return true;
}

TPidl TShFolderObject::GetFolderIDList() const { return PidlClone(folderIDList_.get()); }

void TShFolderObject::SetAbsoluteIDList(LPCITEMIDLIST pidl)
{
    if (!pidl) return;
    const int count = PidlItemCount(pidl);
    // An empty list selects the desktop itself, with no object.
    if (count == 0) {
        TPidl desktop = SpecialFolderPidl(SF_DESKTOP);
        SetFolderIDList(desktop.get());
        return;
    }
    TPidl folder = PidlCopyFirst(pidl, count - 1);
    TPidl object = PidlGetLastItem(pidl);
    // The folder goes first, since setting it clears the object.
    SetFolderIDList(folder.get());
    SetObjectIDList(object.get());
}

bool TShFolderObject::SelectFolderInParent()
{
    // Copied because SetAbsoluteIDList replaces folderIDList_; the folder becomes the object
    // within its parent folder.
    TPidl folder = PidlClone(folderIDList_.get());
    SetAbsoluteIDList(folder.get());
    return true;
}

TShellFolder TShFolderObject::GetSpecialFolder() const { return PidlToSpecialFolder(folderIDList_.get()); }

void TShFolderObject::SetSpecialFolder(TShellFolder value)
{
    // While the component loads, SF_FILESYSTEMFOLDER is not applied.
    if ((GetComponentState() & classlib::csLoading) && value == SF_FILESYSTEMFOLDER) return;
    try {
        TPidl pidl = SpecialFolderPidl(value);
        SetFolderIDList(pidl.get());
    } catch (...) {
    }
}

TShellFolder TShFolderObject::GetObjectSpecialFolder() { return PidlToSpecialFolder(GetAbsoluteObjectIDList()); }

void TShFolderObject::SetObjectIDList(LPCITEMIDLIST pidl)
{
    // The object's own list may be passed in; it is then kept rather than copied.
    if (pidl != objectIDList_.get()) objectIDList_ = PidlClone(pidl);
    // Every value cached for the previous object is cleared: the absolute list, the find data, the
    // sub-folder state (-1 unknown) and the attribute cache.
    absoluteObjectIDList_.reset();
    findData_ = WIN32_FIND_DATAW{};
    subFolderState_ = -1;
    knownAttributes_ = 0;
    attributes_ = 0;
}

TPidl TShFolderObject::GetObjectIDList() const { return PidlClone(objectIDList_.get()); }

LPCITEMIDLIST TShFolderObject::GetAbsoluteObjectIDList()
{
    // Built on first use and kept until the object changes; without an object it is the folder's
    // list, without a folder null. The pointer is the component's and lives until the next
    // SetObjectIDList.
    if (!absoluteObjectIDList_ && folderIDList_) {
        absoluteObjectIDList_ = objectIDList_ ? PidlCombine(folderIDList_.get(), objectIDList_.get())
                                              : PidlClone(folderIDList_.get());
    }
    return absoluteObjectIDList_.get();
}

const WIN32_FIND_DATAW& TShFolderObject::GetFindData()
{
    // An empty file name marks the data as not read, so a failed lookup is tried again on the next
    // call.
    if (findData_.cFileName[0] == 0 && shellFolder_ && objectIDList_) {
        classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
        if (FAILED(::SHGetDataFromIDListW(shellFolder_.Get(), objectIDList_.get(), SHGDFIL_FINDDATA, &findData_,
                                          sizeof(findData_)))) {
            findData_ = WIN32_FIND_DATAW{};
        } else {
            // The find data's name may have passed through the ANSI code
            // page (Wine keeps one in the item's id), which turns letters
            // outside it into '?'. The folder's parsing name of the item is
            // the file's own UTF-16 name: it replaces the copy.
            STRRET strRet{};
            if (SUCCEEDED(shellFolder_->GetDisplayNameOf(objectIDList_.get(), SHGDN_INFOLDER | SHGDN_FORPARSING,
                                                         &strRet))) {
                const std::wstring name = StrRetToWide(objectIDList_.get(), strRet);
                // Taken only when it fits cFileName with its terminator and holds no separator or
                // colon, which would make it a path rather than a file name.
                if (!name.empty() && name.size() < MAX_PATH && name.find_first_of(L"\\/:") == std::wstring::npos) {
                    name.copy(findData_.cFileName, name.size());
                    findData_.cFileName[name.size()] = 0;
                }
            }
        }
    }
    return findData_;
}

std::wstring TShFolderObject::GetObjectName()
{
    if (!folderIDList_ || !objectIDList_) return {};
    std::wstring name = GetFindData().cFileName;
    // Without find data, an object deeper than one item takes the last part of its path, a drive
    // root its whole path such as "C:\", then its network resource name; an object directly under
    // the desktop gets "".
    if (name.empty() && PidlItemCount(GetAbsoluteObjectIDList()) > 1) {
        const std::wstring path = GetObjectPath();
        name = IsDriveRoot(path) ? path : classlib::ExtractFileName(path);
        if (name.empty()) name = PidlNetResourceName(shellFolder_.Get(), objectIDList_.get());
    }
    return name;
}

void TShFolderObject::SetObjectName(const std::wstring& value)
{
    if (value.empty()) {
        SetObjectIDList(nullptr);
        return;
    }
    std::wstring name = value;
    // A trailing backslash goes, except from a root such as "C:\".
    if (name.size() > 3 && name.back() == L'\\') name.pop_back();
    // A name without a backslash is looked for in the current folder: parsed first, then matched
    // against each item's display and file names, ignoring case.
    if (name.find(L'\\') == std::wstring::npos) {
        if (shellFolder_) {
            classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS, !showErrorMessages_);
            TPidl pidl = PathToPidl(shellFolder_.Get(), name);
            SetObjectIDList(pidl.get());
        } else {
            SetObjectIDList(nullptr);
        }
        if (objectIDList_) return;
        // The scan starts at the first item and ends on the match as the current object, with no
        // enumeration left open; items excluded by the filters or the file-system-only rule are
        // never found.
        DropEnumerator();
        while (NextObject()) {
            if (classlib::WideSameText(GetDisplayName(), name) || classlib::WideSameText(GetObjectName(), name)) {
                DropEnumerator();
                return;
            }
        }
        throw EShFolderObjectError(L"Error! Cannot find Object \"" + name + L"\" in Folder \"" + GetFolder() + L"\"");
    }
    // A drive root becomes the folder, and then the object within its parent folder.
    if (IsDriveRoot(name)) {
        SetFolder(name);
        SelectFolderInParent();
        return;
    }
    // A path with a folder part sets that folder, then looks up the remaining name through the
    // branch above.
    SetFolder(classlib::ExtractFilePath(name));
    SetObjectName(classlib::ExtractFileName(name));
}

std::wstring TShFolderObject::GetObjectPath() { return PidlToPath(GetAbsoluteObjectIDList()); }

bool TShFolderObject::IsObjectDriveRoot() { return IsDriveRoot(GetObjectPath()); }

std::wstring TShFolderObject::GetDisplayName()
{
    if (!objectIDList_ || !shellFolder_) return {};
    std::wstring name;
    STRRET strRet{};
    if (SUCCEEDED(shellFolder_->GetDisplayNameOf(objectIDList_.get(), SHGDN_NORMAL, &strRet)))
        name = StrRetToWide(objectIDList_.get(), strRet);
    // Objects the folder gives no display name for fall back to GetObjectName.
    if (name.empty()) name = GetObjectName();
    return name;
}

void TShFolderObject::ShareListing(std::function<bool()> Stop)
{
    // From now on StartEnumeration shares the folder's listing with other reads; Stop is asked
    // while listing or waiting.
    shareListing_ = true;
    shareStop_ = std::move(Stop);
}

HRESULT TShFolderObject::OpenEnumerator()
{
    // Held from before the call: the system may list the folder whole
    // inside it.
    enumHold_ = std::make_unique<TEnumerationHold>(folderPathValid_ ? folderPath_ : KnownFolderPath(folderIDList_.get()));
    const HRESULT hr = shellFolder_->EnumObjects(
        OwnerWindow(), SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, enumerator_.Put());
    // Without an enumerator the folder is not held open.
    if (!enumerator_) enumHold_.reset();
    return hr;
}

bool TShFolderObject::ListInto(TFolderListing& Listing)
{
    const HRESULT hr = OpenEnumerator();
    if (SUCCEEDED(hr) && hr != S_FALSE && enumerator_) {
        for (;;) {
            // A stop leaves the listing unended and returns false; the caller's TOnExit then
            // abandons it.
            if (shareStop_ && shareStop_()) {
                enumerator_.Reset();
                enumHold_.reset();
                return false;
            }
            LPITEMIDLIST item = nullptr;
            ULONG fetched = 0;
            // Any result but S_OK, S_FALSE included, ends the walk.
            if (enumerator_->Next(1, &item, &fetched) != S_OK || !item) {
                if (item) ::CoTaskMemFree(item);
                break;
            }
            Listing.Items.emplace_back(item, TPidlFree());
        }
    }
    // A failure is kept; S_FALSE or no enumerator gives S_FALSE; else S_OK, even for a folder that
    // yielded no items.
    const HRESULT result = FAILED(hr) ? hr : hr == S_FALSE || !enumerator_ ? S_FALSE : S_OK;
    enumerator_.Reset();
    // The hold ends with the enumeration, before the listing is handed to the waiting reads.
    enumHold_.reset();
    EndListing(Listing, result);
    return true;
}

bool TShFolderObject::StartEnumeration()
{
    std::shared_ptr<TFolderListing> listing;
    if (shareListing_) {
        bool lister = false;
        // The path is passed only when known valid; otherwise the listing is found by list alone.
        listing = JoinListing(folderIDList_.get(), folderPathValid_ ? folderPath_ : std::wstring(), lister);
        if (lister) {
            // Given up however the listing ends early, so that the reads
            // waiting for it list the folder themselves.
            bool ended = false;
            // Runs on every way out, an exception from ListInto included.
            classlib::TOnExit giveUp([&] {
                if (!ended) AbandonListing(*listing);
            });
            ended = ListInto(*listing);
            if (!ended) return false;
        } else if (!WaitListing(*listing, shareStop_)) {
            // WaitListing also returns false on a stop, which is told apart here by asking Stop
            // again.
            if (shareStop_ && shareStop_()) return false;
            listing.reset();  // given up by its lister: listed here
        }
    }
    HRESULT hr = S_OK;
    if (listing) {
        // The shared listing's result stands in for this object's EnumObjects; only a plain
        // success keeps its items.
        hr = listing->Result;
        if (SUCCEEDED(hr) && hr != S_FALSE) {
            listed_ = std::move(listing);
            listedNext_ = 0;
        }
    } else {
        hr = OpenEnumerator();
    }
    // S_FALSE (an empty or unreadable folder) leaves nothing to enumerate.
    enumResult_ = hr;
    // A listing with zero items passes here; NextObject then finds nothing and drops it.
    if (FAILED(hr) || hr == S_FALSE || (!enumerator_ && !listed_)) {
        DropEnumerator();
        return false;
    }
    // Looked up once per enumeration: the special folder's list costs a
    // fraction of a millisecond, thousands of times over in a large folder.
    enumInNetwork_ = PidlToSpecialFolder(folderIDList_.get(), ShellFolderBit(SF_NETWORK)) == SF_NETWORK;
    return true;
}

bool TShFolderObject::NextObject()
{
    classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS, !showErrorMessages_);
    if (!shellFolder_) return false;
    // The enumeration starts on the first call; later calls continue it.
    if (!enumerator_ && !listed_ && !StartEnumeration()) return false;
    auto fetch = [this]() -> bool {
        if (listed_) {
            if (listedNext_ >= listed_->Items.size()) return false;
            // SetObjectIDList copies the item, so the listing's items stay untouched for the other
            // reads.
            SetObjectIDList(listed_->Items[listedNext_++].get());
            return true;
        }
        LPITEMIDLIST item = nullptr;
        ULONG fetched = 0;
        if (enumerator_->Next(1, &item, &fetched) != S_OK || !item) {
            if (item) ::CoTaskMemFree(item);
            return false;
        }
        // The enumerator's item is freed once SetObjectIDList has copied it.
        TPidl owned(item);
        SetObjectIDList(owned.get());
        return true;
    };
    try {
        const bool inNetwork = enumInNetwork_;
        while (fetch()) {
            // With fileSystemOnly_, items neither in nor above the file system are skipped, except
            // names beginning with "RECYCLE" in any case, the SF_DRIVES and SF_NETWORK folders,
            // and everything inside a network folder.
            if (fileSystemOnly_ && GetAttributes(SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR) == 0) {
                const std::wstring name = GetObjectName();
                const bool recycle = name.size() >= 7 && classlib::WideSameText(name.substr(0, 7), L"RECYCLE");
                const TShellFolder special = GetObjectSpecialFolder();
                if (!recycle && special != SF_DRIVES && special != SF_NETWORK && !inNetwork) continue;
            }
            // Inside a network folder, items without a name are skipped.
            if (inNetwork && GetObjectName().empty()) continue;
            if (MatchesFilterList()) return true;
        }
        // At the end the enumeration is dropped, so the next call starts again from the first
        // item.
        DropEnumerator();
        return false;
    } catch (...) {
        // After an exception the next item is returned as it comes, without the tests above.
        if ((enumerator_ || listed_) && fetch()) return true;
        DropEnumerator();
        return false;
    }
}

bool TShFolderObject::OpenObjectAsFolder()
{
    // The object becomes the folder; a failed bind throws from SetFolderIDList.
    if (!IsFolder()) return false;
    TPidl absolute = PidlClone(GetAbsoluteObjectIDList());
    SetFolderIDList(absolute.get());
    return bool(shellFolder_);
}

// ---------------------------------------------------------------------------
// Attributes

ULONG TShFolderObject::GetAttributes(ULONG mask)
{
    if (!shellFolder_ || !objectIDList_) return 0;
    // The attributes that cost the shell nothing beyond what it holds for
    // the object are asked together, once per object; the rest (sub-folders,
    // validation, removable media) only when asked for, and kept too.
    constexpr ULONG kCheap = SFGAO_FOLDER | SFGAO_HIDDEN | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_LINK |
                             SFGAO_SHARE | SFGAO_GHOSTED | SFGAO_COMPRESSED | SFGAO_ENCRYPTED | SFGAO_READONLY |
                             SFGAO_CANRENAME;
    constexpr ULONG kNeverKept = SFGAO_VALIDATE;
    // knownAttributes_ marks the bits already asked, attributes_ holds their values; missing is
    // the wanted bits not asked yet.
    const ULONG missing = mask & ~knownAttributes_;
    if (missing != 0 || (mask & kNeverKept)) {
        // The first ask also takes every cheap bit not known: GetAttributes(SFGAO_HIDDEN) on a new
        // object asks SFGAO_HIDDEN plus all of kCheap in one call, and a later
        // GetAttributes(SFGAO_FOLDER) asks the shell nothing.
        ULONG ask = missing | ((knownAttributes_ & kCheap) == kCheap ? 0 : kCheap & ~knownAttributes_);
        ULONG answer = ask;
        LPCITEMIDLIST item = objectIDList_.get();
        // A failure caches nothing, so the next call asks again.
        if (FAILED(shellFolder_->GetAttributesOf(1, &item, &answer))) return 0;
        attributes_ = (attributes_ & ~ask) | (answer & ask);
        // SFGAO_VALIDATE is never marked known, so every call naming it asks the shell.
        knownAttributes_ |= ask & ~kNeverKept;
    }
    return mask & attributes_;
}

bool TShFolderObject::IsFolder()
{
    if (!fileSystemOnly_) return GetAttributes(SFGAO_FOLDER) != 0;
    const ULONG a = GetAttributes(SFGAO_FOLDER | SFGAO_FILESYSANCESTOR);
    // With fileSystemOnly_ a folder must also be a file-system ancestor, except under IsOldShell.
    return (a & SFGAO_FOLDER) && (IsOldShell || (a & SFGAO_FILESYSANCESTOR));
}

bool TShFolderObject::HasSubFolders()
{
    if (!objectIDList_) return false;
    // Kept in subFolderState_ until the object changes.
    if (subFolderState_ >= 0) return subFolderState_ == 1;
    bool result;
    // A ".zip" file is taken as expandable only when not fileSystemOnly_, without asking the
    // shell; this does not apply under IsOldShell.
    if (!IsOldShell && classlib::WideUpperCase(classlib::ExtractFileExt(GetObjectName())) == L".ZIP") {
        result = !fileSystemOnly_;
    } else if (fileSystemOnly_) {
        const ULONG a = GetAttributes(SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR);
        // With fileSystemOnly_, sub-folders count only for an object in or above the file system.
        result = (a & SFGAO_HASSUBFOLDER) && (a & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR));
    } else {
        result = GetAttributes(SFGAO_HASSUBFOLDER) != 0;
    }
    subFolderState_ = result ? 1 : 0;
    return result;
}

bool TShFolderObject::IsHidden() { return GetAttributes(SFGAO_HIDDEN) != 0; }
bool TShFolderObject::IsLink() { return GetAttributes(SFGAO_LINK) != 0; }
bool TShFolderObject::CanRename() { return GetAttributes(SFGAO_CANRENAME) != 0; }

std::wstring TShFolderObject::GetLinkTarget()
{
    if (!IsLink()) return {};
    // Built from the folder's path and the object's name; a target that does not exist is reported
    // as "".
    const std::wstring target = GetShellLinkTarget(GetFolder() + GetObjectName());
    return PathExists(target) ? target : std::wstring();
}

std::wstring TShFolderObject::GetNetResourceName()
{
    return PidlNetResourceName(shellFolder_.Get(), objectIDList_.get());
}

classlib::TDateTime TShFolderObject::GetModifiedTime()
{
    const WIN32_FIND_DATAW& data = GetFindData();
    // No find data, or a zero high part of the write time, gives 0.
    if (data.cFileName[0] == 0 || data.ftLastWriteTime.dwHighDateTime == 0) return 0;
    SYSTEMTIME st;
    if (!::FileTimeToSystemTime(&data.ftLastWriteTime, &st)) return 0;
    return classlib::SystemTimeToDateTime(st);
}

// GetOverlayIndex for any folder and child, with the attributes asked directly rather than through
// a cache.
int OverlayIndexIn(IShellFolder* Folder, LPCITEMIDLIST Child)
{
    if (!Folder || !Child) return -1;
    if (IsWinNT) {
        try {
            TComRef<IShellIconOverlay> overlay;
            if (SUCCEEDED(Folder->QueryInterface(IID_IShellIconOverlay, overlay.PutVoid())) && overlay) {
                classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
                int index = 0;
                // The handler's index counts from one, so one is taken off; -1 means none.
                if (SUCCEEDED(overlay->GetOverlayIndex(Child, &index))) return index - 1;
                return -1;
            }
        } catch (...) {
        }
    }
    ULONG a = SFGAO_LINK | SFGAO_SHARE;
    if (FAILED(Folder->GetAttributesOf(1, &Child, &a))) return -1;
    // A link gives 1 before a share gives 0.
    if (a & SFGAO_LINK) return 1;
    if (a & SFGAO_SHARE) return 0;
    return -1;
}

int TShFolderObject::GetOverlayIndex()
{
    if (!objectIDList_ || !shellFolder_) return -1;
    if (IsWinNT) {
        try {
            TComRef<IShellIconOverlay> overlay;
            if (SUCCEEDED(shellFolder_->QueryInterface(IID_IShellIconOverlay, overlay.PutVoid())) && overlay) {
                classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
                int index = 0;
                if (SUCCEEDED(overlay->GetOverlayIndex(objectIDList_.get(), &index))) return index - 1;
                return -1;
            }
        } catch (...) {
        }
    }
    // The attributes come through the per-object cache.
    const ULONG a = GetAttributes(SFGAO_LINK | SFGAO_SHARE);
    if (a & SFGAO_LINK) return 1;
    if (a & SFGAO_SHARE) return 0;
    return -1;
}

std::wstring TShFolderObject::GetInfoTip(bool slow)
{
    if (!objectIDList_ || !shellFolder_) return {};
    TComRef<IQueryInfo> info;
    // GetUIObjectOf uses and empties MultiObjects when it holds entries.
    if (FAILED(GetUIObjectOf(IID_IQueryInfo, info.PutVoid())) || !info) return {};
    classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
    LPWSTR tip = nullptr;
    std::wstring result;
    if (SUCCEEDED(info->GetInfoTip(slow ? QITIPF_USESLOWTIP : 0, &tip)) && tip) result = tip;
    // The tip is allocated by the shell with the COM task allocator and freed here.
    if (tip) ::CoTaskMemFree(tip);
    return result;
}

int TShFolderObject::GetIconIndex()
{
    if (!objectIDList_) return -1;
    return GetPidlIconIndex(GetAbsoluteObjectIDList(), si_small, false);
}

int TShFolderObject::GetOpenIconIndex()
{
    if (!objectIDList_) return -1;
    return GetPidlIconIndex(GetAbsoluteObjectIDList(), si_small, true);
}

int TShFolderObject::GetDesktopIconIndex() { return GetPidlIconIndex(DesktopPidl(), si_small, false); }

std::wstring TShFolderObject::GetDesktopDisplayName()
{
    SHFILEINFOW info{};
    ::SHGetFileInfoW(reinterpret_cast<LPCWSTR>(DesktopPidl()), 0, &info, sizeof(info), SHGFI_PIDL | SHGFI_DISPLAYNAME);
    return info.szDisplayName;
}

// ---------------------------------------------------------------------------
// Details

bool TShFolderObject::EnsureDetails()
{
    // IShellFolder2 is preferred, IShellDetails from the view object is the fallback; a failure of
    // both is remembered in detailsFailed_ until the folder changes, so it is not asked again per
    // column.
    if (shellFolder2_ || shellDetails_) return true;
    if (detailsFailed_ || !shellFolder_) return false;
    if (SUCCEEDED(shellFolder_->QueryInterface(IID_IShellFolder2, shellFolder2_.PutVoid())) && shellFolder2_) return true;
    shellFolder2_.Reset();
    if (SUCCEEDED(shellFolder_->CreateViewObject(OwnerWindow(), IID_IShellDetails, shellDetails_.PutVoid())) &&
        shellDetails_)
        return true;
    shellDetails_.Reset();
    detailsFailed_ = true;
    return false;
}

int TShFolderObject::GetDetailsOf(int column, int& width)
{
    // 120 is reported when no details are available.
    width = 120;
    if (!EnsureDetails()) return 0;
    SHELLDETAILS details{};
    if (shellFolder2_) {
        if (FAILED(shellFolder2_->GetDetailsOf(nullptr, UINT(column), &details))) return 0;
    } else if (FAILED(shellDetails_->GetDetailsOf(nullptr, UINT(column), &details))) {
        return 0;
    }
    const int alignment = details.fmt & LVCFMT_JUSTIFYMASK;
    // Width in pixels is seven per average character: a cxChar of 20 gives 140.
    width = details.cxChar * 7;
    // Only the format and width are used; the header text is freed.
    FreeStrRet(details.str);
    if (shellFolder2_) {
        SHCOLSTATEF state = 0;
        // Columns not shown by default, or hidden ones, get width 0.
        if (SUCCEEDED(shellFolder2_->GetDefaultColumnState(UINT(column), &state)) &&
            (!(state & SHCOLSTATE_ONBYDEFAULT) || (state & SHCOLSTATE_HIDDEN)))
            width = 0;
    }
    // On failure 0 is returned, which reads as left alignment.
    return alignment;
}

std::wstring TShFolderObject::GetDetail(int column, bool header)
{
    // Column 0 of an item is its display name; header asks for the column title with a null item.
    if (column == 0 && !header) return GetDisplayName();
    if (!header && !objectIDList_) return {};
    if (!EnsureDetails()) return {};
    classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    LPCITEMIDLIST item = header ? nullptr : objectIDList_.get();
    SHELLDETAILS details{};
    HRESULT hr = E_FAIL;
    if (shellFolder2_) hr = shellFolder2_->GetDetailsOf(item, UINT(column), &details);
    // IShellDetails is also tried when IShellFolder2 failed for this column.
    if (FAILED(hr) && shellDetails_) {
        details = SHELLDETAILS{};
        hr = shellDetails_->GetDetailsOf(item, UINT(column), &details);
    }
    if (FAILED(hr)) return {};
    return StrRetToWide(item, details.str);
}

// ---------------------------------------------------------------------------
// Commands

HWND TShFolderObject::OwnerWindow()
{
    // A null owner keeps the shell from showing UI: with error messages off, it is withheld during
    // an enumeration and for objects outside the network.
    if (!showErrorMessages_ && (enumerator_ || !IsNetworkPidl(GetAbsoluteObjectIDList()))) return nullptr;
    if (dialogOwner_ && dialogOwner_->HandleAllocated()) return dialogOwner_->GetHandle();
    // The owner control's window is used only once the component has loaded.
    if (auto* control = dynamic_cast<classlib::TWinControl*>(GetOwner()); control && isLoaded_)
        return control->GetHandle();
    return MainWindowHandle();
}

bool TShFolderObject::Rename(std::wstring& newName)
{
    if (!shellFolder_ || !objectIDList_) return false;
    classlib::TScreenCursorScope hourglass(classlib::crHourGlass);
    LPITEMIDLIST newPidl = nullptr;
    const HRESULT hr = shellFolder_->SetNameOf(OwnerWindow(), objectIDList_.get(), newName.c_str(), 32, &newPidl);
    // The shell's new list for the object is freed when this goes.
    TPidl owned(newPidl);
    if (FAILED(hr)) {
        // The system's reason, for the caller to tell.
        if (HRESULT_FACILITY(hr) == FACILITY_WIN32) ::SetLastError(HRESULT_CODE(hr));
        return false;
    }
    if (owned) SetObjectIDList(owned.get());
    // newName is replaced by the name the shell now shows.
    newName = GetDisplayName();
    return true;
}

HRESULT TShFolderObject::GetUIObjectOf(REFIID iid, void** obj)
{
    *obj = nullptr;
    std::vector<TPidl> lists;
    // MultiObjects is emptied on every way out.
    classlib::TOnExit clear([list = multiObjects_.get()] { list->Clear(); });

    // With two or more entries, each may be a full path or a name in the current folder. Full
    // paths make their shared parent the folder: "C:\A\x.txt" and "C:\A\y.txt" give folder "C:\A\"
    // with items x.txt and y.txt, while a further "C:\B\z.txt" fails the call with E_INVALIDARG.
    const int entries = multiObjects_->GetCount();
    // Several objects must share one folder for one shell call: full paths
    // make their parent folder the Folder for the call (all of them the
    // same one; a list spread over several folders is refused rather than
    // handed to the shell as lists of another folder). Folder and object in
    // force before are put back afterwards, also when a step raises.
    struct TRestore {
        TShFolderObject* self;
        TPidl folder, object;
        bool folderMoved = false;
        ~TRestore()
        {
            try {
                if (folderMoved) self->SetFolderIDList(folder.get());
                self->SetObjectIDList(object.get());
            } catch (...) {
            }
        }
    };
    std::unique_ptr<TRestore> restore;
    if (entries >= 2) {
        restore.reset(new TRestore{this, PidlClone(folderIDList_.get()), PidlClone(objectIDList_.get())});
        std::wstring sharedParent;
        for (int i = 0; i < entries; ++i) {
            const std::wstring entry = multiObjects_->GetStrings(i);
            TPidl pidl;
            if ((IsDrivePath(entry) || IsUncPath(entry)) && !IsDriveRoot(entry)) {
                // The trailing backslash is dropped first, so that "C:\A\Sub\" splits into "C:\A\"
                // and "Sub".
                const std::wstring parent = classlib::ExtractFilePath(classlib::ExcludeTrailingPathDelimiter(entry));
                if (sharedParent.empty()) {
                    sharedParent = parent;
                    restore->folderMoved = true;
                    SetFolder(parent);
                } else if (!SamePath(parent, sharedParent)) {
                    ::SetLastError(DWORD(E_INVALIDARG));
                    return E_INVALIDARG;
                }
                const std::wstring name = classlib::ExtractFileName(classlib::ExcludeTrailingPathDelimiter(entry));
                if (shellFolder_) pidl = PathToPidl(shellFolder_.Get(), name);
                // When parsing fails, SetObjectName scans the folder and throws when the name is
                // not there.
                if (!pidl) {
                    SetObjectName(name);
                    pidl = PidlClone(objectIDList_.get());
                }
            } else {
                if (shellFolder_) pidl = PathToPidl(shellFolder_.Get(), entry);
                if (!pidl) {
                    SetObjectName(entry);
                    pidl = PidlClone(objectIDList_.get());
                }
            }
            // Entries found in no way are left out of the array.
            if (pidl) lists.push_back(std::move(pidl));
        }
    } else if (entries == 1) {
        // A single entry replaces the current object, and with a full path the folder too, without
        // being restored.
        SetObjectName(multiObjects_->GetStrings(0));
        if (objectIDList_) lists.push_back(PidlClone(objectIDList_.get()));
    } else if (objectIDList_) {
        lists.push_back(PidlClone(objectIDList_.get()));
    }
    if (!shellFolder_) throw EShFolderObjectError(L"No valid folder is currently assigned");

    std::vector<LPCITEMIDLIST> items;
    for (const TPidl& p : lists) items.push_back(p.get());
    // With no items the shell gets a null array.
    const HRESULT hr = shellFolder_->GetUIObjectOf(OwnerWindow(), UINT(items.size()), items.empty() ? nullptr : items.data(),
                                                   iid, nullptr, obj);
    // Folder and object are put back before the result is handed out.
    restore.reset();
    if (FAILED(hr)) {
        ::SetLastError(DWORD(hr));
        *obj = nullptr;
    }
    return hr;
}

std::wstring TShFolderObject::ActionPath()
{
    // The first entry's full path, or else the object's; used after a delete to see whether it is
    // still there. An entry with a drive part is taken as a full path.
    if (multiObjects_->GetCount() > 0) {
        const std::wstring first = multiObjects_->GetStrings(0);
        if (!classlib::ExtractFileDrive(first).empty()) return first;
        return GetFolder() + first;
    }
    return GetFolder() + GetObjectName();
}

std::vector<std::wstring> TShFolderObject::CommandPaths()
{
    std::vector<std::wstring> paths;
    if (multiObjects_->GetCount() > 0) {
        // Names of the folder's objects are made full paths.
        for (int i = 0; i < multiObjects_->GetCount(); ++i) {
            const std::wstring entry = multiObjects_->GetStrings(i);
            const bool full = IsDrivePath(entry) || IsUncPath(entry) || !classlib::ExtractFileDrive(entry).empty();
            paths.push_back(full ? entry : GetFolder() + entry);
        }
    } else {
        paths.push_back(GetFolder() + GetObjectName());
    }
    return paths;
}

bool TShFolderObject::CallBeforeShellCommand(const std::wstring& verb, const std::vector<std::wstring>& paths)
{
    // Without a handler every command is allowed.
    if (!OnBeforeShellCommand) return true;
    TShPathList list;
    for (const std::wstring& path : paths) list.Add(path);
    bool allow = true;
    OnBeforeShellCommand(this, verb, &list, allow);
    return allow;
}

// The class library's popup menu copied into the native menu while the
// shell's context menu shows: the copies, the command and submenu each copy
// got, and the pictures of their images. Lives for one showing; it watches
// the original entries, so that one freed while the menu shows is never
// clicked.
struct TShFolderObject::TMergedMenu : classlib::TComponent {
    TMergedMenu() : classlib::TComponent(nullptr) {}
    // Each component still watched stops notifying this one before it goes.
    ~TMergedMenu() override
    {
        for (classlib::TComponent* c : watched) RemoveFreeNotification(c);
    }
    std::wstring ClassName() const override { return L"TShFolderObjectMergedMenu"; }

    // The shell's commands are 1..255, but a shell may also remove entries
    // it does not offer by numbers of its own beyond that (found in its
    // 0x7000 block and as small offsets past 255), taking any entry with
    // such a number along. The copies therefore take numbers from 0x8000
    // up, below the system commands; WM_MENUSELECT carries 16 bits.
    static constexpr UINT kFirstCommand = 0x8000;
    static constexpr UINT kLastCommand = 0xEFFF;

    std::vector<classlib::TMenuItemCopy> entries;
    classlib::TCustomImageList* images = nullptr;  // the menu's own
    // Map each copy's command, and below each submenu, to its copy; the pointers refer into
    // entries, which stays unchanged while the menu shows.
    std::map<UINT, const classlib::TMenuItemCopy*> byCommand;
    std::map<HMENU, const classlib::TMenuItemCopy*> bySubmenu;
    // Menu entries only refer to their pictures, so the bitmaps are kept until the menu is gone.
    std::vector<classlib::TOwnedBitmap> bitmaps;
    // The native menu and position just after the copy of the entry the
    // shell's entries follow (anchorMenu null: the entry was not copied).
    HMENU anchorMenu = nullptr;
    UINT anchorPosition = 0;
    UINT nextCommand = kFirstCommand;
    IContextMenu* shell = nullptr;  // borrowed while the menu shows
    std::set<classlib::TComponent*> watched;
    std::set<classlib::TComponent*> gone;

    void Watch(classlib::TComponent* c)
    {
        // Each component is registered for free notification only once.
        if (c && watched.insert(c).second) FreeNotification(c);
    }
    void Notification(classlib::TComponent* c, classlib::TOperation op) override
    {
        classlib::TComponent::Notification(c, op);
        // A freed original moves from watched to gone, and its copy is never clicked.
        if (op == classlib::opRemove && watched.erase(c)) gone.insert(c);
    }

    // A picture of an entry's image on the menu's colour (null without one).
    HBITMAP EntryBitmap(const classlib::TMenuItemCopy& e)
    {
        // An entry's own image list comes before the menu's.
        classlib::TCustomImageList* list = e.Images ? e.Images : images;
        if (!list || e.ImageIndex < 0 || e.ImageIndex >= list->GetCount()) return nullptr;
        const int w = list->GetWidth(), h = list->GetHeight();
        classlib::TScreenDC screen;
        classlib::TOwnedDC dc(::CreateCompatibleDC(screen.Get()));
        classlib::TOwnedBitmap bitmap(::CreateCompatibleBitmap(screen.Get(), w, h));
        if (!dc || !bitmap) return nullptr;
        {
            // The bitmap is deselected again before the menu uses it.
            classlib::TSelectObjectScope select(dc.Get(), bitmap.Get());
            const RECT r{0, 0, w, h};
            ::FillRect(dc.Get(), &r, ::GetSysColorBrush(COLOR_MENU));
            ::ImageList_Draw(list->GetHandle(), e.ImageIndex, dc.Get(), 0, 0, ILD_TRANSPARENT);
        }
        bitmaps.push_back(std::move(bitmap));
        return bitmaps.back().Get();
    }

    // Puts the default entry back on the shell's side when the shell's
    // entries (count of them from position first of menu) made a plain
    // copy the default.
    void KeepDefaults(HMENU menu, UINT first, int count);

    // Inserts the visible copies of list into menu, submenus inside.
    void Fill(HMENU menu, const std::vector<classlib::TMenuItemCopy>& list, const classlib::TComponent* anchor)
    {
        // position counts only the entries inserted into this menu.
        UINT position = 0;
        for (const classlib::TMenuItemCopy& e : list) {
            Watch(e.Source);
            const bool isAnchor = anchor && e.Source == anchor;
            // Hidden entries are skipped, and so are entries with commands once the numbers up to
            // kLastCommand are used up.
            if (!e.Visible || (!e.IsSeparator() && nextCommand > kLastCommand)) {
                // A hidden anchor still places the shell's entries where it stands.
                if (isAnchor) anchorMenu = menu, anchorPosition = position;
                continue;
            }
            MENUITEMINFOW mi{};
            mi.cbSize = sizeof(mi);
            std::wstring text;
            HMENU sub = nullptr;
            if (e.IsSeparator()) {
                mi.fMask = MIIM_FTYPE;
                mi.fType = MFT_SEPARATOR;
            } else {
                mi.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE | MIIM_ID;
                mi.fType = MFT_STRING;
                if (e.RadioItem) mi.fType |= MFT_RADIOCHECK;
                if (e.Break) mi.fType |= MFT_MENUBREAK;
                if (e.Checked) mi.fState |= MFS_CHECKED;
                if (!e.Enabled) mi.fState |= MFS_DISABLED;
                if (e.Default) mi.fState |= MFS_DEFAULT;
                text = e.Caption;
                if (!e.ShortCutText.empty()) text += L"\t" + e.ShortCutText;
                mi.dwTypeData = text.data();
                // The number is taken even if the insert below fails, and then stays unused.
                mi.wID = nextCommand++;
                if (HBITMAP picture = EntryBitmap(e)) {
                    mi.fMask |= MIIM_BITMAP;
                    mi.hbmpItem = picture;
                }
                if (e.IsSubmenu && (sub = ::CreatePopupMenu()) != nullptr) {
                    // Submenus share the numbering and the search for the anchor.
                    Fill(sub, e.Items, anchor);
                    mi.fMask |= MIIM_SUBMENU;
                    mi.hSubMenu = sub;
                }
            }
            if (!::InsertMenuItemW(menu, position, TRUE, &mi)) {
                // A submenu whose entry could not be inserted is destroyed.
                if (sub) ::DestroyMenu(sub);
                continue;
            }
            ++position;
            if (!e.IsSeparator()) byCommand[mi.wID] = &e;
            if (sub) bySubmenu[sub] = &e;
            // The anchor position is just past the anchor's copy, so the shell's entries follow
            // it.
            if (isAnchor) anchorMenu = menu, anchorPosition = position;
        }
    }
};

void TShFolderObject::TMergedMenu::KeepDefaults(HMENU menu, UINT first, int count)
{
    // A shell may make the entry at the first position the default, which
    // is a copy when the copies come first: the default then goes to the
    // shell's own first entry.
    const UINT chosen = ::GetMenuDefaultItem(menu, FALSE, GMDI_USEDISABLED);
    const auto it = byCommand.find(chosen);
    // Nothing changes when there is no default, when the default is one of the shell's entries, or
    // when it is a copy marked Default.
    if (chosen == UINT(-1) || it == byCommand.end() || it->second->Default) return;
    for (int i = 0; i < count; ++i) {
        const UINT id = ::GetMenuItemID(menu, int(first) + i);
        // The shell's entries carry 1..255, the range ShowContextMenu gives QueryContextMenu.
        if (id >= 1 && id <= 255) {
            ::SetMenuDefaultItem(menu, id, FALSE);
            return;
        }
    }
    ::SetMenuDefaultItem(menu, UINT(-1), FALSE);
}

void TShFolderObject::MenuSelect(WPARAM wParam, LPARAM lParam)
{
    // Sets the application's hint for the entry under the mouse; the hint is empty when the menu
    // closes or nothing matches.
    if (!classlib::Application || !mergedMenu_) return;
    const UINT id = LOWORD(wParam);
    const UINT flags = HIWORD(wParam);
    auto menu = reinterpret_cast<HMENU>(lParam);
    std::wstring hint;
    if (flags == 0xFFFF && !menu) {
        // The menu closed.
    } else if (flags & MF_POPUP) {
        // For a submenu the id is its position, so the submenu handle is looked up.
        const auto it = mergedMenu_->bySubmenu.find(::GetSubMenu(menu, int(id)));
        if (it != mergedMenu_->bySubmenu.end()) hint = classlib::GetLongHint(it->second->Hint);
    } else if (id >= 1 && id <= 255) {
        wchar_t text[2600] = {};
        if (mergedMenu_->shell &&
            SUCCEEDED(mergedMenu_->shell->GetCommandString(id - 1, GCS_HELPTEXTW, nullptr,
                                                            reinterpret_cast<LPSTR>(text), 2600))) {
            // Terminated in case the handler filled the buffer.
            text[2599] = 0;
            hint = text;
        }
    } else if (const auto it = mergedMenu_->byCommand.find(id); it != mergedMenu_->byCommand.end()) {
        hint = classlib::GetLongHint(it->second->Hint);
    }
    classlib::Application->SetHint(hint);
}

LRESULT CALLBACK TShFolderObject::MenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until ShowContextMenu stores the component after creating the window.
    auto* self = reinterpret_cast<TShFolderObject*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const bool terminating = classlib::Application && classlib::Application->Terminated();
    if (self && !terminating) {
        // Menu drawing and submenu messages go to the shell's IContextMenu2, when it offered one,
        // so its own entries can answer them.
        if (self->contextMenu2_ && (message == WM_INITMENUPOPUP || message == WM_DRAWITEM || message == WM_MEASUREITEM))
            self->contextMenu2_->HandleMenuMsg(message, wParam, lParam);
        else if (message == WM_MENUSELECT)
            self->MenuSelect(wParam, lParam);
    }
    // DefWindowProc runs for every message, handled or not.
    return ::DefWindowProcW(window, message, wParam, lParam);
}

std::wstring TShFolderObject::ShowContextMenu(POINT point, classlib::TPopupMenu* popupMenu, classlib::TComponent* item)
{
    classlib::TOnExit clear([list = multiObjects_.get()] { list->Clear(); });

    // Taken before GetUIObjectOf empties MultiObjects.
    const std::wstring actionPath = ActionPath();
    // Taken before the UI object empties MultiObjects.
    const std::vector<std::wstring> paths = CommandPaths();

    TMergedMenu merged;
    if (popupMenu) {
        merged.Watch(popupMenu);
        // The OnPopup handler may free the menu; nothing is shown then.
        popupMenu->OnPopup(popupMenu);
        if (merged.gone.count(popupMenu)) return {};
        // Copied after OnPopup, so its changes show.
        merged.entries = popupMenu->CopyItems();
        merged.images = popupMenu->GetImages();
    }

    TComRef<IContextMenu> menu;
    if (FAILED(GetUIObjectOf(IID_IContextMenu, menu.PutVoid())) || !menu) return {};

    const classlib::TOwnedMenu popup(::CreatePopupMenu());
    if (!popup) return {};
    // The copies go in first; the shell's entries are then placed at the top, after the anchor's
    // copy, or at the end.
    merged.Fill(popup.Get(), merged.entries, item);
    UINT flags = CMF_EXPLORE;
    if (OnRename) flags |= CMF_CANRENAME;
    // Holding Shift adds the extended verbs.
    if (::GetKeyState(VK_SHIFT) < 0) flags |= CMF_EXTENDEDVERBS;
    HMENU shellMenu = popup.Get();
    UINT position = 0;
    if (showContextMenuOnTop_) {
        position = 0;
    } else if (merged.anchorMenu) {
        shellMenu = merged.anchorMenu;
        position = merged.anchorPosition;
    } else {
        position = UINT(::GetMenuItemCount(popup.Get()));
    }
    const int countBefore = ::GetMenuItemCount(shellMenu);
    // The shell gets the numbers 1..255, which never meet the copies' numbers from kFirstCommand
    // up.
    if (FAILED(menu->QueryContextMenu(shellMenu, position, 1, 255, flags))) return {};
    // The difference in item counts is how many entries the shell inserted.
    merged.KeepDefaults(shellMenu, position, ::GetMenuItemCount(shellMenu) - countBefore);

    static const wchar_t* const className = L"TShFolderObjectMenuWindow";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The window class is registered on first use and found afterwards.
    if (!::GetClassInfoExW(::GetModuleHandleW(nullptr), className, &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &TShFolderObject::MenuWindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        ::RegisterClassExW(&wc);
    }
    UINT command = 0;
    {
        struct TMenuWindow {
            TShFolderObject* self;
            // Clears the window, IContextMenu2 and mergedMenu_, which points at the local merged,
            // on every way out of this block.
            ~TMenuWindow()
            {
                if (self->menuWindow_) ::DestroyWindow(self->menuWindow_);
                self->menuWindow_ = nullptr;
                self->contextMenu2_.Reset();
                self->mergedMenu_ = nullptr;
            }
        } menuWindow{this};
        // The result is not checked; contextMenu2_ stays empty without IContextMenu2.
        menu->QueryInterface(IID_IContextMenu2, contextMenu2_.PutVoid());
        merged.shell = menu.Get();
        mergedMenu_ = &merged;
        menuWindow_ = ::CreateWindowExW(0, className, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        if (!menuWindow_) return {};
        ::SetWindowLongPtrW(menuWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // With TPM_RETURNCMD the chosen command is returned, 0 when the menu is dismissed, and
        // nothing is posted to the window.
        command = UINT(::TrackPopupMenu(popup.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0,
                                        menuWindow_, nullptr));
    }

    if (command >= TMergedMenu::kFirstCommand) {
        // One of the class library's entries: its original is clicked and
        // the shell runs nothing.
        const auto it = merged.byCommand.find(command);
        // Clicked only when its original still exists and has a handler.
        if (it != merged.byCommand.end() && it->second->Click && !merged.gone.count(it->second->Source))
            it->second->Click();
        return {};
    }

    std::wstring verb;
    if (command >= 1 && command <= 255) {
        wchar_t buffer[260] = {};
        // The verb stays empty for commands without a name.
        if (SUCCEEDED(menu->GetCommandString(command - 1, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(buffer), 260)))
            verb = buffer;
        if (CallBeforeShellCommand(verb, paths)) {
            bool execute = true;
            OnContextMenuSelect(verb, execute);
            // readOnly_ refuses delete, cut and paste.
            if (readOnly_ && (classlib::WideSameText(verb, L"delete") || classlib::WideSameText(verb, L"cut") ||
                              classlib::WideSameText(verb, L"paste")))
                execute = false;
            if (!execute) {
                // An empty verb tells the caller nothing ran.
                verb.clear();
            } else if (classlib::WideSameText(verb, L"rename") && OnRename) {
                OnRename(this);
            } else {
                CMINVOKECOMMANDINFO info{};
                info.cbSize = sizeof(info);
                info.hwnd = OwnerWindow();
                // Invoked by offset rather than by verb, so commands without a name run too.
                info.lpVerb = MAKEINTRESOURCEA(command - 1);
                info.nShow = SW_SHOWNORMAL;
                if (FAILED(menu->InvokeCommand(&info))) verb.clear();
            }
        }
    }
    // A delete whose first path still exists (cancelled or failed) is reported as "".
    if (classlib::WideSameText(verb, L"DELETE") && PathExists(actionPath)) verb.clear();
    return verb;
}

bool TShFolderObject::RunDefaultVerb(const std::wstring& Folder)
{
    const std::wstring path = GetObjectPath();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // The default action for the object, without the shell's error messages; by path when the
    // object has one, else by its list.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.hwnd = OwnerWindow();
    info.nShow = SW_SHOWNORMAL;
    if (!Folder.empty()) info.lpDirectory = Folder.c_str();
    if (!path.empty()) {
        info.lpFile = path.c_str();
    } else if (LPCITEMIDLIST absolute = GetAbsoluteObjectIDList()) {
        info.fMask |= SEE_MASK_IDLIST;
        info.lpIDList = const_cast<LPITEMIDLIST>(absolute);
    } else {
        return false;
    }
    return ::ShellExecuteExW(&info) != FALSE;
}

bool TShFolderObject::ExecuteCommand(const std::wstring& verbIn)
{
    classlib::TOnExit clear([list = multiObjects_.get()] { list->Clear(); });

    bool execute = true;
    // The handler sees the verb as given, "" for the default.
    OnContextMenuSelect(verbIn, execute);
    if (!execute) return false;
    if ((!objectIDList_ && multiObjects_->GetCount() == 0) || !shellFolder_) return false;

    const std::wstring verb = verbIn.empty() ? std::wstring(L"default") : verbIn;
    const bool singleObject = multiObjects_->GetCount() == 0;
    const bool isDelete = classlib::WideSameText(verb, L"DELETE");
    // A single object must allow deletion; entries in MultiObjects are not checked.
    if (isDelete && multiObjects_->GetCount() == 0 && GetAttributes(SFGAO_CANDELETE) == 0) return false;
    classlib::TScreenCursorScope hourglass(classlib::crHourGlass);
    const std::wstring actionPath = ActionPath();

    // The handler sees the entries before the UI object takes (and empties) them.
    if (!CallBeforeShellCommand(verb, CommandPaths())) return false;
    TComRef<IContextMenu> menu;
    if (FAILED(GetUIObjectOf(IID_IContextMenu, menu.PutVoid())) || !menu) return false;

    const std::wstring folder = GetFolder();
    CMINVOKECOMMANDINFOEX info{};
    info.cbSize = sizeof(info);
    // The wide fields are read only with the Unicode flag.
    info.fMask = 0x10000 | CMIC_MASK_UNICODE;
    info.hwnd = OwnerWindow();
    info.nShow = SW_SHOWNORMAL;
    // Handlers that read the narrow field get the verb in the ANSI code page.
    const std::string narrowVerb = Narrow(verb);
    HRESULT hr = E_FAIL;
    const classlib::TOwnedMenu popup(::CreatePopupMenu());
    if (classlib::WideSameText(verb, L"DEFAULT")) {
        UINT item = UINT(-1);
        // A menu of the default alone, numbered from 1; its default item minus one is the command
        // offset.
        if (SUCCEEDED(menu->QueryContextMenu(popup.Get(), 0, 1, 0x7FFF, CMF_DEFAULTONLY)))
            item = ::GetMenuDefaultItem(popup.Get(), FALSE, 0);
        // Some shells put nothing into a menu of the default alone (and their
        // full menu's default opens a file as a folder): one object is then
        // run with its type's default verb.
        if ((item == UINT(-1) || item == 0) && singleObject) return RunDefaultVerb(folder);
        // GetMenuDefaultItem gives -1 for none, and 0 can be no command since numbering starts at
        // 1.
        if (item == UINT(-1) || item == 0) return false;
        info.lpVerb = MAKEINTRESOURCEA(item - 1);
        info.lpVerbW = MAKEINTRESOURCEW(item - 1);
        // The wide directory is set only when shorter than MAX_PATH.
        if (folder.size() < MAX_PATH) info.lpDirectoryW = folder.c_str();
        hr = menu->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info));
    } else if (classlib::WideSameText(verb, L"rename") && OnRename) {
        OnRename(this);
        return true;
    } else {
        // The full menu, extended verbs included, is built before the verb is invoked by name.
        if (FAILED(menu->QueryContextMenu(popup.Get(), 0, 1, 0x7FFF, CMF_EXPLORE | CMF_EXTENDEDVERBS))) return false;
        info.lpVerb = narrowVerb.c_str();
        info.lpVerbW = verb.c_str();
        info.lpDirectoryW = folder.c_str();
        hr = menu->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info));
    }
    // Some shells offer no "paste" on a folder object: the files are then
    // pasted into the folder here.
    if (FAILED(hr) && classlib::WideSameText(verb, L"paste") && singleObject && IsFolder() &&
        PasteClipboardInto(info.hwnd, GetObjectPath()))
        hr = S_OK;
    if (FAILED(hr)) {
        ::SetLastError(DWORD(hr));
        return false;
    }
    // A delete whose first path still exists counts as failed.
    if (isDelete && PathExists(actionPath)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Thumbnail

classlib::TBitmap* TShFolderObject::GetThumbnailBitmap(int width, int height, bool iconFallback)
{
    const int askedWidth = width, askedHeight = height;
    // A zero or negative width or height asks the shell for 200 by 200.
    if (width <= 0 || height <= 0) width = height = 200;
    LPCITEMIDLIST absolute = GetAbsoluteObjectIDList();
    if (!absolute || !objectIDList_) return nullptr;
    // IsOldShell gives no thumbnails.
    if (IsOldShell) return nullptr;
    // A picture file is read by the picture codecs first: some platforms'
    // shells hand out icons only.
    if (!IsFolder())
        if (HBITMAP own = MakePictureThumbnail(GetObjectPath(), width, height)) return AdoptBitmap(own);

    // IShellItemImageFactory is used from IsVistaOrLater on, with comctl32 version 6 or when no
    // icon fallback is wanted.
    if (IsVistaOrLater && (CommonControlsMajorVersion() >= 6 || !iconFallback)) {
        if (!ShellEntryPoints.SHCreateItemFromIDList)
            throw classlib::EAssertionFailed(L"SHCreateItemFromIDList should be available under Vista, but itsn't");
        TComRef<IShellItem> item;
        if (FAILED(ShellEntryPoints.SHCreateItemFromIDList(absolute, IID_IShellItem, item.PutVoid())) || !item) {
            ::OutputDebugStringW(L"TShFolderObject.GetThumbnailBitmap: SHCreateItemFromIDList failed");
            return nullptr;
        }
        TComRef<IShellItemImageFactory> factory;
        if (FAILED(item->QueryInterface(IID_IShellItemImageFactory, factory.PutVoid())) || !factory) {
            ::OutputDebugStringW(L"TShFolderObject.GetThumbnailBitmap: Couldn't get IShellItemImageFactory interface");
            return nullptr;
        }
        // Without the icon fallback only a real thumbnail is accepted.
        const SIIGBF flags = iconFallback ? SIIGBF(0) : SIIGBF_THUMBNAILONLY;
        HBITMAP first = nullptr;
        if (FAILED(factory->GetImage(SIZE{width, height}, flags, &first)) || !first) {
            ::OutputDebugStringW(L"TShFolderObject.GetThumbnailBitmap: IShellItemImageFactory.GetImage failed");
            return nullptr;
        }
        BITMAP info{};
        ::GetObjectW(first, sizeof(info), &info);
        SIZE again{width, height};
        bool retry = false;
        // An image more than 10% taller than asked is asked again narrower at the same height:
        // asked 100 by 100, got 100 by 150, then asked round(100*100/150) = 67 by 100. One too
        // wide is asked again with the height scaled the same way.
        if (info.bmHeight > askedHeight * 1.1) {
            again.cx = info.bmHeight ? LONG(classlib::Round(double(askedWidth) * askedHeight / info.bmHeight)) : 0;
            retry = true;
        } else if (info.bmWidth > askedWidth * 1.1) {
            again.cy = info.bmWidth ? LONG(classlib::Round(double(askedHeight) * askedWidth / info.bmWidth)) : 0;
            retry = true;
        }
        classlib::TOwnedBitmap result(first);
        if (retry) {
            HBITMAP second = nullptr;
            // The second image replaces the first only when it comes.
            if (SUCCEEDED(factory->GetImage(again, flags, &second)) && second) result.Reset(second);
        }
        // Ownership passes to the returned TBitmap.
        return AdoptBitmap(result.Release());
    }

    HBITMAP bitmap = nullptr;
    {
        classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
        TComRef<IExtractImage> extract;
        // Older shells go through IExtractImage: the location at 24 bits of colour first, then the
        // image; E_PENDING still lets Extract run.
        if (SUCCEEDED(GetUIObjectOf(IID_IExtractImage, extract.PutVoid())) && extract) {
            std::vector<wchar_t> location(2600, L'\0');
            DWORD priority = 2;
            SIZE size{width, height};
            DWORD flags = IEIFLAG_SCREEN | IEIFLAG_QUALITY;
            const HRESULT hr = extract->GetLocation(location.data(), DWORD(location.size()), &priority, &size, 24, &flags);
            if (SUCCEEDED(hr) || hr == E_PENDING) {
                if (FAILED(extract->Extract(&bitmap))) bitmap = nullptr;
            }
        }
    }
    if (bitmap) return AdoptBitmap(bitmap);
    // No image and no icon fallback gives null.
    if (!iconFallback) return nullptr;
    TShSystemImageList images(nullptr);
    images.SetSize(si_large);
    // The fallback draws the large system icon at the asked size.
    return DrawIconBitmap(&images, height, width, classlib::clNone, classlib::clNone, GetIconIndex());
}

// ---------------------------------------------------------------------------
// Filter and multiple objects

std::wstring TShFolderObject::GetFilter() const
{
    // No masks reads as "*".
    if (filterMasks_->GetCount() == 0) return L"*";
    std::wstring result;
    for (int i = 0; i < filterMasks_->GetCount(); ++i) {
        if (i) result += L';';
        result += filterMasks_->GetStrings(i);
    }
    return result;
}

void TShFolderObject::SetFilter(const std::wstring& value)
{
    filterMasks_->Clear();
    // "" and "*" clear the masks, so every name matches.
    if (value.empty() || value == L"*") return;
    std::wstring text = value;
    // A closing ';' makes the last mask count: "*.txt;*.doc" gives two masks, and ";;" gives an
    // empty one.
    if (text.back() != L';') text += L';';
    size_t start = 0;
    for (size_t pos = text.find(L';'); pos != std::wstring::npos; pos = text.find(L';', start)) {
        filterMasks_->Add(text.substr(start, pos - start));
        start = pos + 1;
    }
}

bool TShFolderObject::MatchesFilterList()
{
    // Folders always pass the filter.
    if (filterMasks_->GetCount() == 0 || IsFolder()) return true;
    const std::wstring name = GetObjectName();
    for (int i = 0; i < filterMasks_->GetCount(); ++i)
        if (MatchesFilter(name, filterMasks_->GetStrings(i))) return true;
    return false;
}

void TShFolderObject::SetMultiObjects(classlib::TStringList* value)
{
    if (!value) return;
    // The component takes ownership of value and frees the list it held; null is ignored.
    multiObjects_.reset(value);
}

}  // namespace shell
