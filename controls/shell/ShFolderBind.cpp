/*
 * Remembers, for all threads, what binding shell folders taught: each folder's absolute item list,
 * its file-system path and its folder object's class, in one table under one mutex.
 * BindFolderObject looks the folder up there (unless LookIn) and, with a class and a path known,
 * creates and initializes an object of that class itself; otherwise it binds through the desktop
 * folder and records the class it got. NoteChildFolder and NoteFolderPath add what listings learn;
 * the Forget functions remove entries of changed folders, ForgetFolder also stopping shared
 * listings. At most kKeptClasses entries are kept, the least recently used evicted first.
 */
#include "controls/shell/ShFolderBind.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "classlib/SysUtils.h"
#include "controls/shell/ShFolderListing.h"

namespace shell {

namespace {

// What a bind learnt of one folder.
struct TFolderClass {
    TPidl Folder;       // absolute
    std::wstring Path;  // its file-system path without a trailing backslash; "" unknown
    CLSID Class{};
    // The gClock value at the entry's last Keep or BindFolderObject lookup; the smallest goes when
    // the table is full.
    std::uint64_t Used = 0;
};

// Enough for the folders a session goes through; the least recently used
// goes first.
constexpr std::size_t kKeptClasses = 512;
// Guards gClasses and gClock. It is not recursive, so Keep and the Forget functions must be called
// without it held.
std::mutex gClassesLock;
std::vector<TFolderClass> gClasses;
std::uint64_t gClock = 0;

// Drops a trailing backslash only from paths longer than three characters: "C:\Data\" becomes
// "C:\Data", while the root "C:\" keeps its backslash.
std::wstring PathKey(const std::wstring& Path)
{
    return Path.size() > 3 ? classlib::ExcludeTrailingPathDelimiter(Path) : Path;
}

// The entry of the folder by its list, else by its path; null when none.
// Under gClassesLock.
TFolderClass* Find(LPCITEMIDLIST Absolute, const std::wstring& Path)
{
    // A match by list wins over any match by path.
    for (TFolderClass& c : gClasses)
        if (PidlSameBytes(c.Folder.get(), Absolute)) return &c;
    if (Path.empty()) return nullptr;
    const std::wstring key = PathKey(Path);
    for (TFolderClass& c : gClasses)
        if (!c.Path.empty() && SamePath(c.Path, key)) return &c;
    return nullptr;
}

// Finds the entry by list alone, so a folder seen under another list gets an entry of its own.
// Takes gClassesLock itself.
void Keep(LPCITEMIDLIST Absolute, const std::wstring& Path, const CLSID& Class)
{
    std::lock_guard<std::mutex> guard(gClassesLock);
    TFolderClass* c = nullptr;
    for (TFolderClass& e : gClasses)
        if (PidlSameBytes(e.Folder.get(), Absolute)) c = &e;
    if (!c) {
        if (gClasses.size() >= kKeptClasses)
            gClasses.erase(std::min_element(gClasses.begin(), gClasses.end(),
                                            [](const TFolderClass& a, const TFolderClass& b) { return a.Used < b.Used; }));
        gClasses.emplace_back();
        c = &gClasses.back();
        c->Folder = PidlClone(Absolute);
    }
    // The class is always replaced, the path only when one is given.
    c->Class = Class;
    if (!Path.empty()) c->Path = PathKey(Path);
    c->Used = ++gClock;
}

// An object of Class for the folder at Absolute whose path is Path, made
// without looking into the folder: the path is given as the folder's
// target (asking the shell for it would bind every folder above).
HRESULT MakeOfClass(const CLSID& Class, LPCITEMIDLIST Absolute, const std::wstring& Path,
                    TComRef<IShellFolder>& Folder)
{
    HRESULT hr = ::CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, IID_IShellFolder, Folder.PutVoid());
    if (FAILED(hr) || !Folder) return FAILED(hr) ? hr : E_FAIL;
    TComRef<IPersistFolder3> persist3;
    // szTargetParsingName holds MAX_PATH characters, so only a shorter path fits with its
    // terminator; copy writes none, and the zeroed target supplies it.
    if (Path.size() < MAX_PATH && SUCCEEDED(Folder->QueryInterface(IID_IPersistFolder3, persist3.PutVoid())) &&
        persist3) {
        PERSIST_FOLDER_TARGET_INFO target{};
        Path.copy(target.szTargetParsingName, Path.size());
        target.dwAttributes = FILE_ATTRIBUTE_DIRECTORY;
        target.csidl = -1;
        hr = persist3->InitializeEx(nullptr, Absolute, &target);
    } else {
        TComRef<IPersistFolder> persist;
        hr = Folder->QueryInterface(IID_IPersistFolder, persist.PutVoid());
        if (SUCCEEDED(hr) && persist) hr = persist->Initialize(Absolute);
    }
    if (FAILED(hr)) Folder.Reset();
    return hr;
}

}  // namespace

HRESULT BindFolderObject(LPCITEMIDLIST Absolute, const std::wstring& Path, TComRef<IShellFolder>& Folder, bool LookIn)
{
    Folder.Reset();
    if (!Absolute) return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (PidlItemCount(Absolute) == 0) {
        // The desktop folder is one object the shell hands every thread.
        DesktopFolder()->AddRef();
        Folder = TComRef<IShellFolder>(DesktopFolder());
    } else {
        CLSID known{};
        std::wstring path;
        if (!LookIn) {
            std::lock_guard<std::mutex> guard(gClassesLock);
            if (TFolderClass* c = Find(Absolute, Path)) {
                known = c->Class;
                // The caller's path, normalized, overrides the one learnt; when both are empty the
                // class goes unused and the desktop bind runs.
                path = Path.empty() ? c->Path : PathKey(Path);
                c->Used = ++gClock;
            }
        }
        // MakeOfClass runs only for an entry with a path; its failure code gives way to the
        // desktop bind's.
        if (path.empty() || FAILED(MakeOfClass(known, Absolute, path, Folder))) {
            hr = DesktopFolder()->BindToObject(Absolute, nullptr, IID_IShellFolder, Folder.PutVoid());
            if (FAILED(hr)) Folder.Reset();
            if (!Folder) return FAILED(hr) ? hr : E_FAIL;
            // Only a class whose objects take the list and path (a
            // file-system folder's) is made again without a bind.
            TComRef<IPersist> persist;
            CLSID learnt{};
            if (SUCCEEDED(Folder->QueryInterface(IID_IPersist, persist.PutVoid())) && persist &&
                SUCCEEDED(persist->GetClassID(&learnt)))
                Keep(Absolute, Path, learnt);
        }
    }
    if (FolderObjectHook) {
        FolderObjectHook(Absolute, Folder);
        if (!Folder) return E_ACCESSDENIED;
    }
    return hr;
}

void NoteChildFolder(LPCITEMIDLIST ParentAbsolute, LPCITEMIDLIST ChildAbsolute, const std::wstring& ChildPath)
{
    // The shell's file-system folder.
    static const CLSID kFileSystemFolder = {0xF3364BA0, 0x65B9, 0x11CE, {0xA9, 0xBA, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};
    if (!ParentAbsolute || !ChildAbsolute || ChildPath.empty()) return;
    {
        std::lock_guard<std::mutex> guard(gClassesLock);
        const TFolderClass* parent = Find(ParentAbsolute, std::wstring());
        // The lock is released before Keep takes it again.
        if (!parent || parent->Class != kFileSystemFolder) return;
    }
    Keep(ChildAbsolute, ChildPath, kFileSystemFolder);
}

// Only existing entries, each one with these list bytes, get the path; a folder with no entry gets
// none.
void NoteFolderPath(LPCITEMIDLIST Absolute, const std::wstring& Path)
{
    if (!Absolute || Path.empty()) return;
    std::lock_guard<std::mutex> guard(gClassesLock);
    for (TFolderClass& c : gClasses)
        if (PidlSameBytes(c.Folder.get(), Absolute)) c.Path = PathKey(Path);
}

std::wstring KnownFolderPath(LPCITEMIDLIST Absolute)
{
    if (!Absolute) return {};
    std::lock_guard<std::mutex> guard(gClassesLock);
    const TFolderClass* c = Find(Absolute, std::wstring());
    return c ? c->Path : std::wstring();
}

// True exactly when BindFolderObject would try MakeOfClass: an entry is found and a path is given
// or learnt. The desktop is always known.
bool FolderClassKnown(LPCITEMIDLIST Absolute, const std::wstring& Path)
{
    if (!Absolute) return false;
    if (PidlItemCount(Absolute) == 0) return true;
    std::lock_guard<std::mutex> guard(gClassesLock);
    const TFolderClass* c = Find(Absolute, Path);
    return c && !(Path.empty() ? c->Path : Path).empty();
}

void ForgetFolder(LPCITEMIDLIST Absolute, const std::wstring& Path)
{
    // A null or desktop list (zero items) skips matching by list, so entries are forgotten by Path
    // alone.
    const int count = Absolute ? PidlItemCount(Absolute) : 0;
    const std::wstring key = Path.empty() ? std::wstring() : PathKey(Path);
    // An entry goes when its list begins with all of Absolute's items, or its path equals the key
    // or continues it after a backslash: "C:\Data" takes "C:\Data\Sub" but not "C:\Database", and
    // the root "C:\" takes "C:\Data".
    auto below = [&](const TFolderClass& c) {
        if (count > 0 && PidlItemCount(c.Folder.get()) >= count &&
            PidlSameBytes(PidlCopyFirst(c.Folder.get(), count).get(), Absolute))
            return true;
        if (key.empty() || c.Path.empty()) return false;
        return SamePath(c.Path, key) ||
               (c.Path.size() > key.size() && SamePath(c.Path.substr(0, key.size()), key) &&
                (key.back() == L'\\' || c.Path[key.size()] == L'\\'));
    };
    {
        std::lock_guard<std::mutex> guard(gClassesLock);
        gClasses.erase(std::remove_if(gClasses.begin(), gClasses.end(), below), gClasses.end());
    }
    // A listing of the folder, or of the folder holding it, begun before
    // the change would show the old name.
    DropListingWithParent(Absolute, Path);
}

// Paths are collected under the lock and checked on disk without it; entries whose path is gone or
// is no longer a directory are forgotten by path alone.
void ForgetVanishedBelow(const std::wstring& Folder)
{
    if (Folder.empty()) return;
    const std::wstring key = PathKey(Folder);
    std::vector<std::wstring> children;
    {
        std::lock_guard<std::mutex> guard(gClassesLock);
        for (const TFolderClass& c : gClasses)
            if (!c.Path.empty() && SamePath(classlib::ExtractFileDir(c.Path), key)) children.push_back(c.Path);
    }
    for (const std::wstring& child : children) {
        const DWORD attributes = ::GetFileAttributesW(child.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            ForgetFolder(nullptr, child);
    }
}

void ForgetFolderClasses()
{
    std::lock_guard<std::mutex> guard(gClassesLock);
    gClasses.clear();
}

}  // namespace shell
