#include "controls/shell/ShellList.h"

#include <objbase.h>
#include <shlobj.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "classlib/Bitmap.h"
#include "classlib/Controls.h"
#include "classlib/Exceptions.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/ScopeGuard.h"
#include "classlib/FileCtrl.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShWideStr.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/shell/ShellListPrivate.h"
#include "controls/shell/ShellReads.h"

namespace shell {

std::vector<TFolderEntry> ListFolderEntries(const std::wstring& Folder, const std::wstring& Masks, bool Folders,
                                            bool Hidden)
{
    std::vector<TFolderEntry> entries;
    if (!FolderExists(Folder)) return entries;
    const std::vector<std::wstring> masks = SplitMasks(Masks);
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((WithBackslash(Folder) + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return entries;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        if (!Hidden && (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
        const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder ? !Folders
                   : std::none_of(masks.begin(), masks.end(), [&](const std::wstring& m) { return classlib::MatchesMask(n, m); }))
            continue;
        TFolderEntry e;
        e.ObjectName = n;
        e.Name = std::move(n);
        e.Folder = folder;
        e.Size = (std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        e.Modified = fd.ftLastWriteTime;
        entries.push_back(std::move(e));
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    SortEntries(entries, ldName, false);
    return entries;
}

std::vector<std::wstring> ListFolderFiles(const std::wstring& Folder, const std::wstring& Masks, bool Folders,
                                          bool Hidden)
{
    std::vector<std::wstring> names;
    for (TFolderEntry& e : ListFolderEntries(Folder, Masks, Folders, Hidden)) names.push_back(std::move(e.Name));
    return names;
}

namespace {

// The shell's type name of a file or folder name (asked once per extension;
// main thread).
std::wstring TypeName(const TFolderEntry& Entry)
{
    static std::unordered_map<std::wstring, std::wstring> cache;
    const std::size_t dot = Entry.Name.rfind(L'.');
    const std::wstring key = Entry.Folder ? L"\\" : TntWideUpperCase(dot == std::wstring::npos ? L"" : Entry.Name.substr(dot));
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    SHFILEINFOW info{};
    const DWORD attributes = Entry.Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    std::wstring type;
    if (::SHGetFileInfoW(Entry.Name.c_str(), attributes, &info, sizeof(info), SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES))
        type = info.szTypeName;
    return cache.emplace(key, type).first->second;
}

}  // namespace

std::wstring DetailText(const TFolderEntry& Entry, TListDetail Detail)
{
    switch (Detail) {
    case ldName: return Entry.Name;
    case ldSize: return Entry.Folder ? std::wstring() : std::to_wstring((Entry.Size + 1023) / 1024) + L" KB";
    case ldType: return TypeName(Entry);
    case ldModified: {
        SYSTEMTIME utc{}, local{};
        if (!::FileTimeToSystemTime(&Entry.Modified, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
            return {};
        wchar_t text[32];
        swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
                 local.wMinute);
        return text;
    }
    }
    return {};
}

void SortEntries(std::vector<TFolderEntry>& Entries, TListDetail Detail, bool Descending)
{
    auto compare = [&](const TFolderEntry& a, const TFolderEntry& b) {
        int c = 0;
        switch (Detail) {
        case ldName: break;
        case ldSize: c = a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0; break;
        case ldType: c = ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, TypeName(a).c_str(), -1,
                                          TypeName(b).c_str(), -1) - CSTR_EQUAL;
            break;
        case ldModified: c = Ticks(a.Modified) < Ticks(b.Modified) ? -1 : Ticks(a.Modified) > Ticks(b.Modified) ? 1 : 0;
            break;
        }
        if (c == 0) c = LessNoCase(a.Name, b.Name) ? -1 : LessNoCase(b.Name, a.Name) ? 1 : 0;
        return c;
    };
    std::stable_sort(Entries.begin(), Entries.end(), [&](const TFolderEntry& a, const TFolderEntry& b) {
        if (a.Folder != b.Folder) return a.Folder;
        return Descending ? compare(b, a) < 0 : compare(a, b) < 0;
    });
}

std::vector<TDetailColumn> ReadDetailColumns(const std::function<std::wstring(int)>& Title,
                                             const std::function<int(int, int&)>& Format, bool All)
{
    // A folder may offer more details than there are column slots, or never
    // end its titles: both counts are bounded.
    constexpr int kMaxDetails = 4096;
    std::vector<TDetailColumn> columns;
    std::wstring title = Title(0);
    for (int detail = 0; detail < kMaxDetails && int(columns.size()) < MaxDetailColumns;) {
        int width = 0;
        const int alignment = Format(detail, width);
        if (width > 0) {
            TDetailColumn c;
            c.Title = title;
            c.Alignment = alignment == 1 ? classlib::taRightJustify : alignment == 2 ? classlib::taCenter : classlib::taLeftJustify;
            c.Width = width;
            c.Detail = detail;
            columns.push_back(std::move(c));
        }
        if (!All) break;
        title = Title(++detail);
        if (title.empty()) break;
    }
    return columns;
}

namespace {

// The property set of the file-system details (size, times, type ...).
constexpr GUID kStorageProperties = {0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}};
enum : DWORD { kPidType = 4, kPidAttributes = 13, kPidSize = 12, kPidWritten = 14, kPidCreated = 15, kPidAccessed = 16 };

}  // namespace

std::vector<int> OrderObjects(IShellFolder* Folder, int Detail, const std::vector<LPCITEMIDLIST>& Pidls,
                              bool Descending)
{
    std::vector<int> order(Pidls.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    if (!Folder || Pidls.size() < 2) return order;
    // The shell's own comparison of the detail. Some shells answer every
    // detail by name: the details whose values the objects' find data or
    // texts give are compared by value here, as the shell would.
    TComRef<IShellFolder2> folder2;
    Folder->QueryInterface(IID_IShellFolder2, folder2.PutVoid());
    SHCOLUMNID id{};
    const bool storage = Detail > 0 && folder2 && SUCCEEDED(folder2->MapColumnToSCID(UINT(Detail), &id)) &&
                         id.fmtid == kStorageProperties;
    const bool byNumber = storage && (id.pid == kPidSize || id.pid == kPidWritten || id.pid == kPidCreated ||
                                      id.pid == kPidAccessed);
    const bool byText = storage && (id.pid == kPidType || id.pid == kPidAttributes);
    struct TKey {
        bool Folder = false;
        std::uint64_t Number = 0;
        std::wstring Text;
    };
    std::vector<TKey> keys;
    if (byNumber || byText) {
        classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        keys.resize(Pidls.size());
        for (std::size_t i = 0; i < Pidls.size() && !keys.empty(); ++i) {
            WIN32_FIND_DATAW fd{};
            if (!Pidls[i] ||
                FAILED(::SHGetDataFromIDListW(Folder, Pidls[i], SHGDFIL_FINDDATA, &fd, static_cast<int>(sizeof(fd))))) {
                // Values only when every object has them: a mix would not
                // be one order.
                keys.clear();
                break;
            }
            TKey& k = keys[i];
            k.Folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const FILETIME& t = id.pid == kPidCreated ? fd.ftCreationTime : id.pid == kPidAccessed ? fd.ftLastAccessTime
                                                                                                 : fd.ftLastWriteTime;
            k.Number = id.pid == kPidSize ? (std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow : Ticks(t);
            if (byText) {
                SHELLDETAILS details{};
                if (SUCCEEDED(folder2->GetDetailsOf(Pidls[i], UINT(Detail), &details)))
                    k.Text = StrRetToWide(Pidls[i], details.str);
            }
        }
    }
    const int factor = Descending ? -1 : 1;
    SafeStableSort(order, [&](int a, int b) {
        int c = 0;
        if (!keys.empty()) {
            const TKey &ka = keys[std::size_t(a)], &kb = keys[std::size_t(b)];
            if (ka.Folder != kb.Folder)
                c = ka.Folder ? -1 : 1;
            else if (byNumber)
                c = ka.Number < kb.Number ? -1 : ka.Number > kb.Number ? 1 : 0;
            else
                c = CompareText(ka.Text, kb.Text);
        }
        if (c == 0 && Pidls[std::size_t(a)] && Pidls[std::size_t(b)]) {
            const HRESULT hr = Folder->CompareIDs(LPARAM(Detail), Pidls[std::size_t(a)], Pidls[std::size_t(b)]);
            c = FAILED(hr) ? 0 : static_cast<short>(HRESULT_CODE(hr));
        }
        return c * factor;
    });
    return order;
}

// The display names of a read's plain files by the rule of their extension
// (see ReadFolder).
class TNameRules {
public:
    explicit TNameRules(bool ByRule) : byRule_(ByRule) {}

    std::wstring NameOf(TShFolderObject& Browser, bool Folder, const std::wstring& FileName)
    {
        if (Folder || FileName.empty() || !byRule_) return Browser.GetDisplayName();
        const std::wstring ext = classlib::ExtractFileExt(FileName);
        const std::wstring key = TntWideUpperCase(ext);
        auto it = rules_.find(key);
        if (it != rules_.end()) {
            if (it->second == 0) return FileName;
            if (it->second == 1) return FileName.substr(0, FileName.size() - ext.size());
            return Browser.GetDisplayName();
        }
        std::wstring name = Browser.GetDisplayName();
        int rule = 2;  // neither: asked for every file of the extension
        if (name == FileName)
            rule = 0;
        else if (!ext.empty() && name == FileName.substr(0, FileName.size() - ext.size()))
            rule = 1;
        rules_.emplace(key, rule);
        return name;
    }

private:
    bool byRule_;
    // By upper-case extension: 0 the file name, 1 without the extension,
    // 2 ask the shell.
    std::unordered_map<std::wstring, int> rules_;
};

bool ReadEntry(TShFolderObject& Browser, bool ShowFolders, ShellOptions Options, TNameRules* Names,
               TFolderEntry& Entry)
{
    const bool folder = Browser.IsFolder();
    if (folder && !ShowFolders) return false;
    if (!IsShownObject(Browser, Options)) return false;
    const WIN32_FIND_DATAW& fd = Browser.GetFindData();
    Entry.ObjectName = fd.cFileName;
    Entry.Name = Names ? Names->NameOf(Browser, folder, Entry.ObjectName) : Browser.GetDisplayName();
    Entry.Folder = folder;
    Entry.Size = (std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    Entry.Modified = fd.ftLastWriteTime;
    Entry.Flags = static_cast<std::uint8_t>((folder ? TShellListItem::fFolder : 0) |
                                            ((fd.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) ? TShellListItem::fCompressed : 0) |
                                            ((fd.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) ? TShellListItem::fEncrypted : 0));
    Entry.Dimmed = Browser.GetAttributes(SFGAO_HIDDEN | SFGAO_GHOSTED) != 0;
    Entry.Pidl = std::shared_ptr<ITEMIDLIST>(Browser.GetObjectIDList().release(), TPidlFree());
    return Entry.Pidl != nullptr;
}

void ReadFolder(TFolderRead& Read, const std::function<bool()>& Stop)
{
    // Set however the read ends: a window thread waiting for it goes on.
    struct TFinish {
        TFolderRead& Read;
        ~TFinish() { Read.Finished.SetEvent(); }
    } finish{Read};
    if (Read.CheckGone && !Read.Path.empty()) {
        if (TShellList::FolderGoneHook) TShellList::FolderGoneHook(Read.Path);
        if (!PathExists(Read.Path)) {
            Read.Gone = true;
            return;
        }
    }
    if (Read.Parse) {
        if (TShellList::FolderReadHook) TShellList::FolderReadHook(Read.Path);
        Read.Parsed = PathToPidl(nullptr, Read.Path);
        if (!Read.Parsed) {
            Read.ParseError = ::GetLastError();
        } else {
            // A file parses too but is no folder to show (its bind, later,
            // would fail).
            const DWORD attributes = ::GetFileAttributesW(Read.Path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                Read.Parsed.reset();
                Read.ParseError = ERROR_DIRECTORY;
            }
        }
        if (!Read.Parsed || !Read.Bind) return;
        Read.Folder = PidlClone(Read.Parsed.get());
    }
    auto stopped = [&] { return Stop && Stop(); };
    try {
        TShFolderObject browser(nullptr);
        browser.SetShowErrorMessages(false);
        browser.SetFilter(Read.Filter);
        browser.SetFileSystemOnly(Read.FileSystemOnly);
        if (Read.Bind) {
            // The path is found here too: the shell finds it by binding
            // the folder above.
            browser.SetFolderIDList(Read.Folder.get(), KnownFolderPath(Read.Folder.get()));
            Read.Path = Read.BoundPath = browser.GetFolder();
            // The window thread makes its own object of the folder with it.
            NoteFolderPath(Read.Folder.get(), Read.Path);
            // A folder newly shown: a tree opening it at the same time
            // lists it once for both.
            browser.ShareListing(Stop);
            if (TShellList::FolderReadHook) TShellList::FolderReadHook(Read.Path);
            if (Read.SortColumn >= 0) {
                const std::vector<TDetailColumn> columns = ReadDetailColumns(
                    [&](int Detail) { return browser.GetDetail(Detail, true); },
                    [&](int Detail, int& Width) { return browser.GetDetailsOf(Detail, Width); }, Read.AllDetails);
                if (std::size_t(Read.SortColumn) < columns.size())
                    Read.SortDetail = columns[std::size_t(Read.SortColumn)].Detail;
            }
        } else {
            if (TShellList::FolderReadHook) TShellList::FolderReadHook(Read.Path);
            browser.SetFolderIDList(Read.Folder.get(), Read.Path);
        }
        // A folder whose desktop.ini may give files names of their own has
        // every name asked; the shell's settings are read again each time.
        // A plain folder's desktop.ini is never read (looking for an absent
        // file may list the folder).
        const DWORD attributes = Read.Path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(Read.Path.c_str());
        TNameRules names(!Read.Path.empty() &&
                         (TIconWorkItem::IsPlainFolder(attributes) ||
                          ::GetFileAttributesW((Read.Path + L"desktop.ini").c_str()) == INVALID_FILE_ATTRIBUTES));
        bool any = false;
        while (!stopped() && browser.NextObject()) {
            any = true;
            TFolderEntry entry;
            if (!ReadEntry(browser, Read.ShowFolders, Read.Options, &names, entry)) continue;
            if (entry.Folder && !Read.Path.empty() && TIconWorkItem::IsPlainFolder(browser.GetFindData().dwFileAttributes))
                NoteChildFolder(Read.Folder.get(), browser.GetAbsoluteObjectIDList(),
                                classlib::IncludeTrailingPathDelimiter(Read.Path) + entry.ObjectName);
            Read.Entries.push_back(std::move(entry));
        }
        // Nothing listed: an empty folder, or one whose listing could not
        // start, which is a failed read (Error), never an empty folder.
        if (!any && !stopped()) {
            Read.Error = ListingRefusal(browser, Read.Path, false);
            if (FAILED(Read.Error)) return;
        }
        if (Read.SortDetail >= 0 && !stopped()) {
            std::vector<LPCITEMIDLIST> pidls;
            pidls.reserve(Read.Entries.size());
            for (const TFolderEntry& e : Read.Entries) pidls.push_back(e.Pidl.get());
            const std::vector<int> order =
                OrderObjects(browser.ShellFolder(), Read.SortDetail, pidls, Read.SortDescending);
            std::vector<TFolderEntry> sorted;
            sorted.reserve(Read.Entries.size());
            for (int i : order) sorted.push_back(std::move(Read.Entries[std::size_t(i)]));
            Read.Entries = std::move(sorted);
        }
    } catch (const EShFolderObjectError& e) {
        Read.Failed = true;
        Read.Error = e.SystemCode() ? HRESULT(e.SystemCode()) : E_FAIL;
        // Named to the user by its path (found here: asking binds the
        // folder above).
        if (Read.Path.empty()) Read.Path = PidlToPath(Read.Folder.get());
    }
}

void StartFolderRead(const std::shared_ptr<TFolderRead>& Read, HWND Window)
{
    StartReadThread(Read, Window, kFolderReadMessage, &ReadFolder);
}

void DropFolderRead(std::shared_ptr<TFolderRead>& Read)
{
    if (!Read) return;
    DropReadThread(*Read);
    Read.reset();
}

namespace {


bool Ended(const std::shared_ptr<TFolderRead>& Read)
{
    return Read && Read->Finished.WaitFor(0) == classlib::wrSignaled;
}

}  // namespace

HWND TShellList::ReadWindow()
{
    if (!readWindow_)
        readWindow_ = MakeReadWindow(kFolderReadMessage, this,
                                     [](classlib::TObject* Owner) { static_cast<TShellList*>(Owner)->FolderReadsEnded(); });
    return readWindow_;
}

void TShellList::DestroyReadWindow() { FreeReadWindow(readWindow_); }

void TShellList::FolderReadsEnded()
{
    // A message may come for a read taken already (by Populate's or
    // UpdateContents' wait, or WaitForFill): only reads still the list's
    // and ended are taken.
    if (Ended(opening_)) TakeOpening(false, false);
    if (reading_ && Ended(fillRead_)) FillRead(*fillRead_, true);
    if (Ended(contentsRead_)) TakeContentsRead();
    if (keptNameItem_) EditKeptName();
}

std::shared_ptr<TFolderRead> TShellList::NewFolderRead(bool Sorted)
{
    auto read = std::make_shared<TFolderRead>();
    read->Folder = browser_->GetFolderIDList();
    read->Bind = browser_->BindPending();
    read->Path = ShownPath();
    read->CheckGone = lookAfterChange_;
    SetReadSettings(*read, Sorted);
    return read;
}

void TShellList::SetReadSettings(TFolderRead& Read, bool Sorted)
{
    Read.Filter = browser_->GetFilter();
    Read.FileSystemOnly = browser_->GetFileSystemOnly();
    Read.ShowFolders = showFolders_;
    Read.Options = options_;
    if (!Sorted) return;
    if (sortColumn_ >= GetColumns()->GetCount()) sortColumn_ = 0;
    // Sorts by text need the items: they are sorted once all are in.
    if (Read.Bind && GetViewStyle() == classlib::vsReport) {
        // The columns come with the folder: the reader finds the sort
        // column's detail among them.
        if (!OnCompare) {
            Read.SortColumn = sortColumn_;
            Read.AllDetails = details_;
            Read.SortDescending = sortDescending_;
        }
    } else if (SortsByShell() || (Read.Bind && sortColumn_ < detailColumnCount_ && !OnCompare)) {
        Read.SortDetail = GetColumnDetail(sortColumn_);
        Read.SortDescending = sortDescending_;
    }
}

void TShellList::StartFillRead(bool Wait)
{
    std::shared_ptr<TFolderRead> read = NewFolderRead(true);
    fillRead_ = read;
    reading_ = true;
    StartFolderRead(read, ReadWindow());
    ShowReading();
    if (Wait && read->Finished.WaitFor(FillReadWaitMs) == classlib::wrSignaled) FillRead(*read, false);
}

bool TShellList::OpenFolder(LPCITEMIDLIST Folder, const std::wstring& Path, bool Raise, bool Fill)
{
    DropOpening();
    auto read = std::make_shared<TFolderRead>();
    if (Folder) {
        read->Folder = PidlClone(Folder);
        read->Bind = true;
    } else {
        read->Parse = true;
        read->Path = Path;
        // Not to be filled: parsed only (its bind waits for the first fill).
        read->Bind = Fill;
    }
    SetReadSettings(*read, true);
    opening_ = read;
    openingPath_ = Folder ? std::wstring() : Path;
    openingFills_ = Fill;
    openingFromHistory_ = navigatingHistory_;
    openingHistoryPosition_ = historyTarget_;
    StartFolderRead(read, ReadWindow());
    {
        THourglass hourglass;
        if (read->Finished.WaitFor(FillReadWaitMs) == classlib::wrSignaled) return TakeOpening(true, Raise);
    }
    // A slow share: nothing moves before the folder is in (TakeOpening).
    // The folder shown stays, with its items, its watch and its fill under
    // way, so that a folder that cannot be opened leaves it all as it was;
    // only Path answers the text given. The list shows it is reading.
    ShowReading();
    return true;
}

void TShellList::DropOpening()
{
    if (!opening_) return;
    DropFolderRead(opening_);
    ShowReading();
}

bool TShellList::TakeOpening(bool Waited, bool Raise)
{
    const std::shared_ptr<TFolderRead> read = std::move(opening_);
    const std::wstring given = std::move(openingPath_);
    openingPath_.clear();
    ShowReading();
    const bool unparsed = read->Parse && !read->Parsed;
    // A folder whose listing would not start (access refused) cannot be
    // opened either: nothing moves, whenever the failure comes.
    if (unparsed || read->Failed || FAILED(read->Error)) {
        const DWORD code = unparsed ? read->ParseError : DWORD(read->Error);
        const std::wstring folder = given.empty() ? read->Path : given;
        if (Raise) {
            // The caller waited: the list is as it was.
            if (unparsed)
                throw EShFolderObjectError(
                    SystemErrorText(read->ParseError == ERROR_DIRECTORY ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND) +
                        L"\r\n" + given,
                    {}, code);
            // Bound, but its listing refused: the system's reason, not
            // the bind's.
            if (!read->Failed) throw EShFolderObjectError(SystemErrorText(code) + L"\r\n" + folder, {}, code);
            throw EShFolderObjectError(TShFolderObject::BindErrorText(HRESULT(code)), {}, code);
        }
        TellFolderError(code, folder);
        return false;
    }
    // The history and the linked controls follow the folder now open.
    if (openingFromHistory_ && openingHistoryPosition_ >= 0 && openingHistoryPosition_ < history_->GetCount())
        history_->Position = openingHistoryPosition_;
    LPCITEMIDLIST folder = read->Parse ? read->Parsed.get() : read->Folder.get();
    browser_->SetFolderIDListUnbound(folder);
    pathGiven_ = given.empty() ? std::wstring() : classlib::IncludeTrailingPathDelimiter(given);
    {
        const bool navigating = std::exchange(navigatingHistory_, openingFromHistory_);
        const classlib::TOnExit back([this, navigating] { navigatingHistory_ = navigating; });
        AfterFolderChange();
    }
    if (!read->Bind) return true;  // bound by the first fill's read
    if (openingFills_ && BeginFill()) {
        // The read that opened the folder is the fill's.
        fillRead_ = read;
        reading_ = true;
        FillRead(*read, !Waited);
        return true;
    }
    // Not filled (a disabled list): the folder is taken as the read bound
    // it.
    const std::wstring path = pathGiven_.empty() ? read->BoundPath : pathGiven_;
    pathGiven_.clear();
    if (!browser_->AdoptFolder(read->Folder.get(), path)) browser_->SetFolderIDList(nullptr);
    return true;
}

void TShellList::BeginFillTold()
{
    if (fillTold_) return;
    fillTold_ = true;
    OnBeforeFullRefresh(this);
}

void TShellList::EndFillTold()
{
    fillTold_ = false;
    OnPopulated(this);
    OnPathChanged(this);
}

void TShellList::TellFolderError(DWORD Code, const std::wstring& Folder)
{
    if (GetOption(soShowErrorMessages) && HandleAllocated()) ShowFolderError(GetHandle(), Code, Folder);
}

bool TShellList::WaitForFill(DWORD TimeoutMs)
{
    const DWORD start = ::GetTickCount();
    auto left = [&] {
        const DWORD spent = ::GetTickCount() - start;
        return spent < TimeoutMs ? TimeoutMs - spent : 0;
    };
    // A folder being opened comes first: its fill goes on from its read.
    if (opening_ && opening_->Finished.WaitFor(TimeoutMs) == classlib::wrSignaled) TakeOpening(false, false);
    if (opening_) return false;
    if (reading_ && fillRead_ && fillRead_->Finished.WaitFor(left()) == classlib::wrSignaled)
        FillRead(*fillRead_, false);
    // The steps still to come are made here and now.
    while (!reading_ && fillTimer_->GetEnabled()) {
        fillTimer_->SetEnabled(false);
        AddPending();
    }
    if (reading_ || fillTimer_->GetEnabled()) return false;
    // Then the look for what changed (UpdateContents), in what time is left.
    return WaitForContents(left());
}

void TShellList::FillRead(TFolderRead& Read, bool Timed)
{
    // The read stays alive while it is taken (fillRead_ may be its only
    // owner here).
    const std::shared_ptr<TFolderRead> hold = std::move(fillRead_);
    reading_ = false;
    ShowReading();
    // The folder went while it was shown.
    if (Read.Gone) {
        SetSpecialFolder(SF_DRIVES);
        return;
    }
    // A folder still to be bound was chosen in a linked control (one the
    // list opens itself is bound before it is shown): one that cannot be
    // bound is that control's to tell, the list only follows it. Any other
    // folder that cannot be opened or listed is told here, once its fill
    // has ended.
    const bool unbound = Read.Bind && browser_->BindPending();
    const bool tell = unbound ? !Read.Failed && FAILED(Read.Error) : Read.Failed || FAILED(Read.Error);
    if (unbound) {
        // The folder the read bound becomes the list's; one that could not
        // be bound leaves the list without a folder, as a failed bind here
        // would.
        // A folder given as a path keeps the text given as its path.
        const std::wstring path = pathGiven_.empty() ? Read.BoundPath : pathGiven_;
        pathGiven_.clear();
        if (Read.Failed || !browser_->AdoptFolder(Read.Folder.get(), path)) browser_->SetFolderIDList(nullptr);
        if (GetViewStyle() == classlib::vsReport && browser_->ShellFolder()) CreateColumns();
    }
    pending_ = std::move(Read.Entries);
    pendingNext_ = 0;
    const auto alive = AliveToken();
    AddPending(Timed);
    if (tell && *alive) TellFolderError(DWORD(Read.Error), Read.Path);
}

}  // namespace shell
