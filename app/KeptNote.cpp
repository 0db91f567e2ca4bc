#include "app/KeptNote.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "app/AlbumFolderFiles.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/WinHandles.h"

namespace album::staging {

std::function<void(const std::wstring& Note)> KeptNoteHeldForTests;

namespace {

const char kNoteHead[] = "VELMO-KEPT-UNTOLD 1";
const wchar_t kKeptSuffix[] = L".velmo-kept";
// A line told is cleared in its place: its first byte becomes this control
// character, which no line of a path holds, so that the line counts for
// nothing (also to an earlier version's reader) and no byte moves.
const char kToldMark = '\x01';
// How long a note held by another copy of the program (or thread) is waited
// for: it is held only while a line is added or cleared.
constexpr DWORD kNoteWaitMs = 20000;

std::mutex& NoteLock()
{
    static std::mutex lock;
    return lock;
}

// Relative is a path a note may name.
bool IsNoteLine(const std::wstring& Relative)
{
    return !Relative.empty() && Relative.size() <= kMostNoteLine && !IsKeptNote(Relative) && IsInsidePath(Relative);
}

// The note at Path, open for this process alone (no other process or
// thread reads or changes it meanwhile, also over a network share): waited
// for while another holds it, up to kNoteWaitMs. Create: made when there is
// none (Made tells). nullptr when it cannot be had.
HANDLE OpenNote(const std::wstring& Path, bool Create, bool& Made)
{
    Made = false;
    const DWORD start = ::GetTickCount();
    for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 50)) {
        HANDLE file = ::CreateFileW(X(Path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                    Create ? CREATE_NEW : OPEN_EXISTING,
                                    FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && Create && ::GetLastError() == ERROR_FILE_EXISTS) {
            Create = false;
            pause = 0;
            continue;
        }
        if (file != INVALID_HANDLE_VALUE) {
            Made = Create;
            return file;
        }
        // Held by another: waited for. Refused: a note about to go (its
        // deletion pending) is gone in a moment; a refusal that lasts is
        // the user's, not waited for long.
        const DWORD error = ::GetLastError(), waited = ::GetTickCount() - start;
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            waited > kNoteWaitMs || (error == ERROR_ACCESS_DENIED && waited > 1000))
            return nullptr;
        ::Sleep(pause);
    }
}

// The whole of the open note File (at most kMostNoteBytes) into Bytes.
bool ReadOpen(HANDLE File, std::string& Bytes)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(File, &size) || size.QuadPart > kMostNoteBytes) return false;
    Bytes.resize(static_cast<std::size_t>(size.QuadPart));
    LARGE_INTEGER zero{};
    DWORD read = 0;
    return ::SetFilePointerEx(File, zero, nullptr, FILE_BEGIN) &&
           (Bytes.empty() ||
            (::ReadFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &read, nullptr) && read == Bytes.size()));
}

bool WriteAt(HANDLE File, std::uint64_t Offset, const std::string& Bytes)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(Offset);
    DWORD written = 0;
    return ::SetFilePointerEx(File, at, nullptr, FILE_BEGIN) &&
           ::WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr) &&
           written == Bytes.size() && ::FlushFileBuffers(File);
}

// A line of a note after its head: the path it names and where it begins.
struct TNoteLine {
    std::wstring Relative;
    std::size_t Offset;
};

// The whole lines of a note's Bytes after its head that name a path; false
// when it is no note of the program's (a file of its name without the
// head, or one a kill cut before its head was whole).
bool ParseNote(const std::string& Bytes, std::vector<TNoteLine>& Lines)
{
    bool head = true;
    std::size_t from = 0;
    // A line cut by a kill counts for nothing.
    for (std::size_t to; (to = Bytes.find('\n', from)) != std::string::npos; from = to + 1) {
        std::string line = Bytes.substr(from, to - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (head) {
            if (line != kNoteHead) return false;
            head = false;
            continue;
        }
        if (line.empty() || line[0] == kToldMark) continue;
        const std::wstring relative = classlib::Utf8ToWide(line);
        if (IsNoteLine(relative)) Lines.push_back(TNoteLine{relative, from});
    }
    return !head;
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

// Clears from Folder's note the lines of Told (upper-case paths relative to
// Folder) and of files no longer there, each in its place; a note left
// naming nothing goes. The note is held meanwhile: a line another copy of
// the program adds waits for the clearing, and survives it.
void ClearNote(const std::wstring& Folder, const std::set<std::wstring>& Told)
{
    const std::wstring note = Folder + kKeptNoteName;
    bool made = false;
    const classlib::TOwnedKernelHandle held(OpenNote(note, false, made));
    const HANDLE file = held.Get();
    if (!file) return;
    std::string bytes;
    std::vector<TNoteLine> lines;
    if (!ReadOpen(file, bytes) || !ParseNote(bytes, lines)) return;
    if (KeptNoteHeldForTests) KeptNoteHeldForTests(note);
    bool left = false;
    for (const TNoteLine& line : lines) {
        if (!Told.count(Upper(line.Relative)) && Exists(Folder + line.Relative)) {
            left = true;
            continue;
        }
        // One byte, written through: a kill leaves the line whole or told.
        if (!WriteAt(file, line.Offset, std::string(1, kToldMark))) return;
    }
    if (left) return;
    // Gone while held: no line can come in between.
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

}  // namespace

bool IsKeptNote(const std::wstring& Relative) { return Upper(Relative) == Upper(kKeptNoteName); }

bool NoteKept(const std::wstring& KeptFolder, const std::wstring& Relative)
{
    if (!IsNoteLine(Relative)) return false;
    const std::lock_guard<std::mutex> hold(NoteLock());
    const std::wstring folder = WithBackslash(KeptFolder);
    if (!::CreateDirectoryW(X(WithoutBackslash(folder)).c_str(), nullptr) && !IsPlainFolder(folder)) return false;
    bool made = false;
    const classlib::TOwnedKernelHandle held(OpenNote(folder + kKeptNoteName, true, made));
    const HANDLE file = held.Get();
    if (!file) return false;
    std::string bytes;
    std::vector<TNoteLine> lines;
    if (!ReadOpen(file, bytes)) return false;
    // A file of the note's name that is not the program's note is another
    // program's: never written to.
    if (!made && !ParseNote(bytes, lines)) return false;
    std::string line = classlib::WideToUtf8(Relative) + "\r\n";
    if (made) line = kNoteHead + std::string("\r\n") + line;
    // A line a kill cut is closed first, so that this one stands on its own.
    if (!bytes.empty() && bytes.back() != '\n') line = "\r\n" + line;
    return WriteAt(file, bytes.size(), line);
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
        if (!IsPlainFolder(folder) || !Exists(folder + kKeptNoteName)) continue;
        std::string bytes;
        std::vector<TNoteLine> lines;
        {
            const std::lock_guard<std::mutex> hold(NoteLock());
            bool made = false;
            const classlib::TOwnedKernelHandle held(OpenNote(folder + kKeptNoteName, false, made));
            if (!held || !ReadOpen(held.Get(), bytes) || !ParseNote(bytes, lines)) continue;
        }
        std::set<std::wstring> seen;
        for (const TNoteLine& line : lines)
            if (seen.insert(Upper(line.Relative)).second && Exists(folder + line.Relative))
                untold.push_back(folder + line.Relative);
    }
    return untold;
}

void ClearTold(const std::vector<std::wstring>& Told)
{
    // The told files' relative paths (upper case), by kept folder. A kept
    // file may lie below a folder of its own whose name looks like a kept
    // folder's: every folder on its way of such a name is looked at, and
    // only a note's own line names the file (its folder and line give its
    // path).
    std::map<std::wstring, std::set<std::wstring>> byFolder;
    for (const std::wstring& path : Told)
        for (std::size_t at = path.rfind(L'\\'); at != std::wstring::npos && at > 0; at = path.rfind(L'\\', at - 1)) {
            const std::wstring folder = path.substr(0, at);
            if (IsKeptFolderName(classlib::ExtractFileName(folder)))
                byFolder[folder + L"\\"].insert(Upper(path.substr(at + 1)));
        }
    const std::lock_guard<std::mutex> hold(NoteLock());
    for (const auto& [folder, told] : byFolder) ClearNote(folder, told);
}

}  // namespace album::staging
