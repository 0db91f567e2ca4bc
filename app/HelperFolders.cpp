#include "app/HelperFolders.h"

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/AlbumFolderFiles.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"

namespace album::staging {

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
        RemovePath(WithoutBackslash(Folder), &Leftovers);
        return;
    }
    // When the shorter mark cannot be put in place, the mark of before
    // (which names these files too) stays.
    WriteMark(Folder, staying);
    std::vector<std::wstring> files;
    FilesUnder(Folder, L"", files);
    for (const std::wstring& file : files)
        if (!stays.count(Upper(file)) && !IsUsersFilesMark(file)) RemovePath(Folder + file, &Leftovers);
    RemoveEmptyFolders(WithoutBackslash(Folder));
}

}  // namespace

std::vector<std::wstring> HelperFolders(const std::wstring& Album)
{
    const std::wstring parent = classlib::ExtractFilePath(WithoutBackslash(Album));
    std::vector<std::wstring> folders;
    for (const std::wstring& name : Entries(parent))
        if (IsHelperName(Album, name) && IsPlainFolder(parent + name)) folders.push_back(parent + name + L"\\");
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
            RemovePath(WithoutBackslash(folder), &Leftovers);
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
