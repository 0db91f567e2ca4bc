#include "app/HelperFolders.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/AlbumFolderFiles.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/WinHandles.h"

namespace album::staging {

std::function<void(const std::wstring& Folder)> AfterFolderMarkGone;

namespace {

const char kFolderMarkHead[] = "VELMO-FOLDER 1";

// A name as Windows takes it: case ignored, trailing dots and spaces gone.
std::wstring NameKey(std::wstring Name)
{
    while (!Name.empty() && (Name.back() == L'.' || Name.back() == L' ')) Name.pop_back();
    return Upper(Name);
}

std::wstring FolderName(const std::wstring& Folder) { return classlib::ExtractFileName(WithoutBackslash(Folder)); }

// How many numbered names MakeOwnFolderBeside tries.
constexpr int kMakingNames = 1000;

}  // namespace

bool IsFolderMark(const std::wstring& Relative) { return Upper(Relative) == Upper(kFolderMarkName); }

namespace {

// Who Folder belongs to when the program's mark in it must name Name.
TFolderOwner OwnerAs(const std::wstring& Folder, const std::wstring& Name)
{
    const std::wstring folder = WithoutBackslash(Folder);
    const DWORD attributes = ::GetFileAttributesW(X(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return IsMissing(::GetLastError()) ? TFolderOwner::Nobody : TFolderOwner::User;
    if (!IsPlainFolder(folder)) return TFolderOwner::User;
    const std::wstring mark = folder + L"\\" + kFolderMarkName;
    std::string bytes;
    if (!ReadWhole(mark, bytes))
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? TFolderOwner::Held : TFolderOwner::User;
    const std::vector<std::wstring> lines = Lines(bytes);
    const bool whole = lines.size() == 3 && lines[0] == classlib::Utf8ToWide(kFolderMarkHead) &&
                       NameKey(lines[1]) == NameKey(Name) && lines[2] == classlib::Utf8ToWide(kMarkEnd);
    return whole ? TFolderOwner::Program : TFolderOwner::User;
}

// Writes into Made, a folder just made, the mark naming Name: 0, or the
// system's error (what was written stays).
DWORD WriteFolderMark(const std::wstring& Made, const std::wstring& Name)
{
    const std::string text = std::string(kFolderMarkHead) + "\r\n" + classlib::WideToUtf8(Name) + "\r\n" + kMarkEnd + "\r\n";
    const std::wstring mark = Made + L"\\" + kFolderMarkName;
    // Opened without sharing while it is written: another build that looks
    // meanwhile finds it held, not missing.
    HANDLE file = ::CreateFileW(X(mark).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD error = 0;
    DWORD written = 0;
    if (!::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size() ||
        !::FlushFileBuffers(file))
        error = ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
    ::CloseHandle(file);
    return error;
}

// Removes Folder (no trailing backslash), which holds nothing but its mark
// (or a part of it, or none) by now. The mark must not go before the folder
// does: a process killed between the two would leave a folder of the
// program's name without its mark, the user's for ever after. So the folder
// is first opened to be deleted when its last handle closes, and a kill once
// the mark is gone closes that handle: the system removes the emptied
// folder. Where the file system refuses that open while the folder still
// holds its mark, the folder is held open and given its deletion the moment
// the mark is gone. A folder that cannot be opened so keeps its mark.
void RemoveMarkedFolder(const std::wstring& Folder)
{
    const std::wstring folder = X(Folder);
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE opened = ::CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING,
                                  kFlags | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const bool onClose = opened != INVALID_HANDLE_VALUE;
    if (!onClose)
        opened = ::CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return;
    const classlib::TOwnedKernelHandle hold(opened);
    if (!::DeleteFileW(X(Folder + L"\\" + kFolderMarkName).c_str()) && !IsMissing(::GetLastError())) return;
    if (AfterFolderMarkGone) AfterFolderMarkGone(Folder);
    if (!onClose) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        ::SetFileInformationByHandle(opened, FileDispositionInfo, &dispose, sizeof(dispose));
    }
}

// Removes Made, a folder a failed or killed making made, with its mark.
void Unmake(const std::wstring& Made) { RemoveMarkedFolder(WithoutBackslash(Made)); }

// A folder being made beside the one it becomes (MakeOwnFolderBeside), held
// open by its maker with delete access and without sharing delete: no other
// opener (another copy of the program, this one's other threads) may remove
// or rename it meanwhile, and one that asks for delete access is refused
// with a sharing violation, which tells it that the folder is being made.
// The maker renames it through the handle. Closed by the destructor (also
// when the making is cut off: then the folder is as a killed making left it).
class THeldMaking {
public:
    explicit THeldMaking(const std::wstring& Folder)
        : handle_(::CreateFileW(X(Folder).c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr))
    {
    }
    ~THeldMaking() { Close(); }
    THeldMaking(const THeldMaking&) = delete;
    THeldMaking& operator=(const THeldMaking&) = delete;

    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Gives the folder the name Folder (which nothing may have): 0, or the
    // system's error.
    DWORD RenameTo(const std::wstring& Folder) { return RenameOpen(handle_, Folder); }
    // Lets the folder go and removes it, which must hold nothing but its
    // mark.
    void Remove(const std::wstring& Folder)
    {
        Close();
        RemoveMarkedFolder(Folder);
    }
    void Close()
    {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    // Hands the hold over to the caller (nullptr when there is none).
    HANDLE Release()
    {
        const HANDLE held = handle_ == INVALID_HANDLE_VALUE ? nullptr : handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return held;
    }

private:
    HANDLE handle_;
};

// Folder (a numbered folder of a making) is held by a maker right now. A
// look that finds it free holds it for no longer than the look.
bool MakingHeld(const std::wstring& Folder)
{
    HANDLE look = ::CreateFileW(X(Folder).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (look == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(look);
    return false;
}

// Name (a name beside Folder) is one that Folder is made under: Folder's
// name, "-" and a number.
bool IsMakingName(const std::wstring& Folder, const std::wstring& Name)
{
    const std::wstring head = Upper(FolderName(Folder) + L"-");
    const std::wstring upper = Upper(Name);
    if (upper.size() <= head.size() || upper.size() > head.size() + 10 || upper.compare(0, head.size(), head) != 0)
        return false;
    return AllDigits(upper.substr(head.size()));
}

// The folders beside Folder that a killed making of it left: of a name it is
// made under, the program's mark in it naming Folder, nothing else in it,
// and not held by a maker (full paths, without backslash). A making that
// runs now (another copy's, between its mark and its rename) is held.
std::vector<std::wstring> UnfinishedMakings(const std::wstring& Folder)
{
    const std::wstring folder = WithoutBackslash(Folder);
    const std::wstring parent = classlib::ExtractFilePath(folder);
    std::vector<std::wstring> found;
    for (const std::wstring& name : Entries(parent)) {
        if (!IsMakingName(folder, name) || OwnerAs(parent + name, FolderName(folder)) != TFolderOwner::Program) continue;
        const std::vector<std::wstring> inside = Entries(parent + name + L"\\");
        if (inside.size() == 1 && IsFolderMark(inside[0]) && !MakingHeld(parent + name)) found.push_back(parent + name);
    }
    return found;
}

}  // namespace

TFolderOwner OwnerOf(const std::wstring& Folder) { return OwnerAs(Folder, FolderName(WithoutBackslash(Folder))); }

bool IsOwnFolder(const std::wstring& Folder) { return OwnerOf(Folder) == TFolderOwner::Program; }

DWORD MakeOwnFolder(const std::wstring& Folder, const std::wstring& Through)
{
    const std::wstring folder = WithoutBackslash(Folder);
    const std::wstring made = Through.empty() ? folder : WithoutBackslash(Through);
    if (!Through.empty()) RemovePath(made);  // a killed build's
    if (!::CreateDirectoryW(X(made).c_str(), nullptr)) return ::GetLastError();
    DWORD error = WriteFolderMark(made, FolderName(folder));
    if (!error && !Through.empty() && !::MoveFileExW(X(made).c_str(), X(folder).c_str(), MOVEFILE_WRITE_THROUGH))
        error = ::GetLastError();
    if (!error) return 0;
    Unmake(made);
    return error;
}

DWORD MakeOwnFolderBeside(const std::wstring& Folder, const std::function<void(int Step)>& AfterStep,
                          classlib::TOwnedKernelHandle* Held)
{
    const std::wstring folder = WithoutBackslash(Folder);
    // A name nothing has, found by making it: another build making the same
    // folder at once never shares it.
    std::wstring made;
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int n = 1; n <= kMakingNames && error == ERROR_ALREADY_EXISTS; ++n) {
        made = folder + L"-" + std::to_wstring(n);
        error = ::CreateDirectoryW(X(made).c_str(), nullptr) ? 0 : ::GetLastError();
    }
    if (error) return error;
    // Held from before its mark is written until it has its name: a copy's
    // start repair or build that finds it marked meanwhile takes it for a
    // making that runs, not for one a kill left, and never clears it.
    THeldMaking hold(made);
    if (!hold.Held()) {
        error = ::GetLastError();
        ::RemoveDirectoryW(X(made).c_str());
        return error;
    }
    if (AfterStep) AfterStep(1);
    error = WriteFolderMark(made, FolderName(folder));
    if (!error) {
        if (AfterStep) AfterStep(2);
        error = hold.RenameTo(folder);
    }
    if (error) {
        hold.Remove(made);
        return error;
    }
    // Held on by the caller, when it asks, until what guards the folder is
    // taken: a copy's start repair or build that finds it meanwhile takes it
    // for one being made (IsHeldByMaker), not for one a kill left.
    if (Held) Held->Reset(hold.Release());
    hold.Close();
    if (AfterStep) AfterStep(3);
    return 0;
}

bool IsHeldByMaker(const std::wstring& Folder)
{
    // Asked with delete access, sharing everything: refused only by a
    // handle that shares no deletion, as a maker's hold does (a look of
    // another process at the folder shares it).
    HANDLE look = ::CreateFileW(X(WithoutBackslash(Folder)).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (look == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(look);
    return false;
}

bool HasUnfinishedMaking(const std::wstring& Folder) { return !UnfinishedMakings(Folder).empty(); }

void ClearUnfinishedMakings(const std::wstring& Folder)
{
    for (const std::wstring& made : UnfinishedMakings(Folder)) Unmake(made);
}

void RemoveOwnFolder(const std::wstring& Folder, std::vector<TAlbumLeftover>* Failures)
{
    if (!IsOwnFolder(Folder)) return;
    const std::wstring folder = WithBackslash(Folder);
    for (const std::wstring& name : Entries(folder))
        if (!IsFolderMark(name)) RemovePath(folder + name, Failures);
    RemoveEmptyOwnFolder(folder);
}

void RemoveEmptyOwnFolder(const std::wstring& Folder)
{
    if (!IsOwnFolder(Folder)) return;
    const std::wstring folder = WithBackslash(Folder);
    for (const std::wstring& name : Entries(folder)) RemoveEmptyFolders(folder + name);
    const std::vector<std::wstring> left = Entries(folder);
    if (left.size() == 1 && IsFolderMark(left[0])) RemoveMarkedFolder(WithoutBackslash(folder));
}

bool IsUsersFilesMark(const std::wstring& Relative)
{
    return Upper(Relative) == Upper(kUsersFilesName) || Upper(Relative) == Upper(kUsersFilesNext);
}

TMark ReadMark(const std::wstring& Folder, std::vector<std::wstring>& Names)
{
    TMark mark = TMark::None;
    for (const wchar_t* name : {kUsersFilesName, kUsersFilesNext}) {
        const std::wstring path = Folder + name;
        if (::GetFileAttributesW(X(path).c_str()) == INVALID_FILE_ATTRIBUTES && IsMissing(::GetLastError())) continue;
        std::string bytes;
        if (!ReadWhole(path, bytes)) return TMark::NotWhole;
        std::vector<std::wstring> lines = Lines(bytes);
        if (lines.empty() || lines.back() != classlib::Utf8ToWide(kMarkEnd)) return TMark::NotWhole;
        lines.pop_back();
        for (const std::wstring& line : lines) {
            const bool named = std::any_of(Names.begin(), Names.end(),
                                           [&](const std::wstring& n) { return Upper(n) == Upper(line); });
            if (IsInsidePath(line) && !named) Names.push_back(line);
        }
        mark = TMark::Whole;
    }
    return mark;
}

bool WriteMark(const std::wstring& Folder, const std::vector<std::wstring>& Names)
{
    std::string text;
    for (const std::wstring& name : Names) text += classlib::WideToUtf8(name) + "\r\n";
    text += std::string(kMarkEnd) + "\r\n";
    const std::wstring next = Folder + kUsersFilesNext;
    return WriteThrough(next, text, false) &&
           ::MoveFileExW(X(next).c_str(), X(Folder + kUsersFilesName).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

namespace {

// Clears Folder but for the user's files Marked (the relative paths its
// whole mark names), which go into a kept folder once they can be moved
// (Users.Kept names them there). One that still cannot be moved stays
// marked and is not named again: the swap that left it there named it.
void ClearHelperFolderKeeping(const std::wstring& Album, const std::wstring& Folder, const std::vector<std::wstring>& Marked,
                              std::vector<TAlbumLeftover>& Leftovers, TUsersFiles& Users)
{
    // The user's files a swap could not move out of Folder go into a kept
    // folder as soon as they can, and are named there; until then they and
    // their mark stay, and only the rest of Folder is removed. A file that
    // stays is not named again: the swap that marked it named it there.
    std::set<std::wstring> stays;
    std::vector<std::wstring> staying;
    std::wstring keptFolder;  // chosen on first use
    for (const std::wstring& relative : Marked) {
        if (!Exists(Folder + relative) || stays.count(Upper(relative))) continue;
        if (keptFolder.empty()) keptFolder = FreshFolder(WithoutBackslash(Album) + L".velmo-kept");
        MakeParents(keptFolder, relative);
        if (::MoveFileExW(X(Folder + relative).c_str(), X(keptFolder + relative).c_str(), MOVEFILE_WRITE_THROUGH)) {
            Users.Kept.push_back(keptFolder + relative);
            continue;
        }
        stays.insert(Upper(relative));
        staying.push_back(relative);
    }
    if (!keptFolder.empty()) RemoveEmptyFolders(WithoutBackslash(keptFolder));
    if (stays.empty()) {
        RemoveOwnFolder(Folder, &Leftovers);
        return;
    }
    // When the shorter mark cannot be put in place, the mark of before
    // (which names these files too) stays.
    WriteMark(Folder, staying);
    std::vector<std::wstring> files;
    FilesUnder(Folder, L"", files);
    for (const std::wstring& file : files)
        if (!stays.count(Upper(file)) && !IsUsersFilesMark(file) && !IsFolderMark(file))
            RemovePath(Folder + file, &Leftovers);
    RemoveEmptyFolders(WithoutBackslash(Folder));
}

}  // namespace

std::vector<std::wstring> HelperFolders(const std::wstring& Album)
{
    const std::wstring parent = classlib::ExtractFilePath(WithoutBackslash(Album));
    std::vector<std::wstring> folders;
    for (const std::wstring& name : Entries(parent))
        if (IsHelperName(Album, name) && IsOwnFolder(parent + name)) folders.push_back(parent + name + L"\\");
    return folders;
}

bool IsHelperName(const std::wstring& Album, const std::wstring& Name)
{
    const std::wstring head = Upper(classlib::ExtractFileName(WithoutBackslash(Album)) + L".velmo-old");
    const std::wstring upper = Upper(Name);
    if (upper.size() < head.size() || upper.compare(0, head.size(), head) != 0) return false;
    const std::wstring number = upper.substr(head.size());
    return number.empty() || (number.size() > 1 && number.size() <= 10 && number[0] == L'-' && AllDigits(number.substr(1)));
}

std::wstring FreshHelperFolder(const std::wstring& Album) { return FreshFolder(WithoutBackslash(Album) + L".velmo-old"); }

void ClearHelperFolders(const std::wstring& Album, std::vector<TAlbumLeftover>& Leftovers, TUsersFiles& Users)
{
    Leftovers.clear();
    Users.Unsorted.clear();
    for (const std::wstring& folder : HelperFolders(Album)) {
        std::vector<std::wstring> marked;
        switch (ReadMark(folder, marked)) {
        case TMark::None:
            RemoveOwnFolder(folder, &Leftovers);
            break;
        case TMark::Whole:
            ClearHelperFolderKeeping(Album, folder, marked, Leftovers, Users);
            break;
        case TMark::NotWhole:
            // Which of its files are the user's is not known: all stay.
            Users.Unsorted.push_back(folder);
            break;
        }
    }
}

}  // namespace album::staging
