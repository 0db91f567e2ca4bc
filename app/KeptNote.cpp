#include "app/KeptNote.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/AlbumFolderFiles.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"

namespace album::staging {

namespace {

const char kNoteHead[] = "VELMO-KEPT-UNTOLD 1";
const wchar_t kKeptSuffix[] = L".velmo-kept";

std::mutex& NoteLock()
{
    static std::mutex lock;
    return lock;
}

// Relative is a path a note may name.
bool IsNoteLine(const std::wstring& Relative)
{
    if (Relative.empty() || Relative.size() > kMostNoteLine || IsKeptNote(Relative)) return false;
    if (std::any_of(Relative.begin(), Relative.end(), [](wchar_t c) { return c < 32 || c == 127; })) return false;
    return Relative.find(L':') == std::wstring::npos && Relative.front() != L'\\' && IsInsidePath(Relative);
}

// The whole lines of Folder's note after its head; false when there is no
// note of the program's (none, or a file of its name without the head).
bool ReadNote(const std::wstring& Folder, std::vector<std::wstring>& Names)
{
    std::string bytes;
    if (!ReadWhole(Folder + kKeptNoteName, bytes)) return false;
    // A line cut by a kill counts for nothing.
    const std::size_t end = bytes.rfind('\n');
    if (end == std::string::npos) return false;
    const std::vector<std::wstring> lines = Lines(bytes.substr(0, end + 1));
    if (lines.empty() || lines.front() != classlib::Utf8ToWide(kNoteHead)) return false;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (IsNoteLine(lines[i])) Names.push_back(lines[i]);
    return true;
}

// Folder (with backslash) is a kept folder of an album: "<album>.velmo-kept"
// or "<album>.velmo-kept-<n>".
bool IsKeptFolderName(const std::wstring& Name)
{
    const std::wstring upper = Upper(Name), suffix = Upper(kKeptSuffix);
    const std::size_t at = upper.rfind(suffix);
    if (at == std::wstring::npos || at == 0) return false;
    const std::wstring rest = upper.substr(at + suffix.size());
    return rest.empty() || (rest.size() > 1 && rest.size() <= 11 && rest[0] == L'-' && AllDigits(rest.substr(1)));
}

}  // namespace

bool IsKeptNote(const std::wstring& Relative) { return Upper(Relative) == Upper(kKeptNoteName); }

bool NoteKept(const std::wstring& KeptFolder, const std::wstring& Relative)
{
    if (!IsNoteLine(Relative)) return false;
    const std::lock_guard<std::mutex> hold(NoteLock());
    const std::wstring folder = WithBackslash(KeptFolder);
    if (!::CreateDirectoryW(X(WithoutBackslash(folder)).c_str(), nullptr) && !IsPlainFolder(folder)) return false;
    std::string line = classlib::WideToUtf8(Relative) + "\r\n";
    // A file of the note's name that is not the program's note is another
    // program's: never written to.
    std::vector<std::wstring> names;
    if (!Exists(folder + kKeptNoteName))
        line = kNoteHead + std::string("\r\n") + line;
    else if (!ReadNote(folder, names))
        return false;
    return WriteThrough(folder + kKeptNoteName, line, true);
}

std::vector<std::wstring> UntoldKept(const std::wstring& Album)
{
    const std::wstring album = WithoutBackslash(Album);
    const std::wstring parent = WithBackslash(classlib::ExtractFilePath(album));
    const std::wstring base = Upper(classlib::ExtractFileName(album) + kKeptSuffix);
    std::vector<std::wstring> untold;
    for (const std::wstring& name : Entries(parent)) {
        const std::wstring upper = Upper(name);
        if (upper.compare(0, base.size(), base) != 0 || !IsKeptFolderName(name) ||
            (upper.size() > base.size() && upper[base.size()] != L'-'))
            continue;
        const std::wstring folder = parent + name + L"\\";
        if (!IsPlainFolder(folder)) continue;
        std::vector<std::wstring> names;
        const std::lock_guard<std::mutex> hold(NoteLock());
        if (!ReadNote(folder, names)) continue;
        std::set<std::wstring> seen;
        for (const std::wstring& relative : names)
            if (seen.insert(Upper(relative)).second && Exists(folder + relative)) untold.push_back(folder + relative);
    }
    return untold;
}

void ClearTold(const std::vector<std::wstring>& Told)
{
    // The told files' relative paths (upper case), by kept folder.
    std::map<std::wstring, std::set<std::wstring>> byFolder;
    for (const std::wstring& path : Told)
        for (std::size_t at = path.rfind(L'\\'); at != std::wstring::npos && at > 0; at = path.rfind(L'\\', at - 1)) {
            const std::wstring folder = path.substr(0, at);
            if (!IsKeptFolderName(classlib::ExtractFileName(folder))) continue;
            byFolder[folder + L"\\"].insert(Upper(path.substr(at + 1)));
            break;
        }
    const std::lock_guard<std::mutex> hold(NoteLock());
    for (const auto& [folder, told] : byFolder) {
        std::vector<std::wstring> names;
        if (!ReadNote(folder, names)) continue;
        std::string text = kNoteHead + std::string("\r\n");
        bool left = false;
        for (const std::wstring& relative : names)
            if (!told.count(Upper(relative)) && Exists(folder + relative)) {
                text += classlib::WideToUtf8(relative) + "\r\n";
                left = true;
            }
        const std::wstring note = folder + kKeptNoteName, next = note + L".next";
        if (!left) {
            ::DeleteFileW(X(note).c_str());
            continue;
        }
        // Whole beside its place, then renamed over it: a kill leaves the
        // note of before or the new one.
        if (!WriteThrough(next, text, false) ||
            !::MoveFileExW(X(next).c_str(), X(note).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            ::DeleteFileW(X(next).c_str());
    }
}

}  // namespace album::staging
