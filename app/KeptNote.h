// The note of a kept folder ("<album>.velmo-kept", AlbumFolder.h): the files
// moved into it that no message has named yet. A build writes a file's line
// before the file is moved there, and clears it once a message has named
// the file, so that a build killed in between (its work folder and list
// gone with its swap) leaves the file to the program's next start, which
// names it and clears the line once its own message is shown.
//
// The note: UTF-8 lines, each ended by a line break (a line cut by a kill
// counts for nothing): the head "VELMO-KEPT-UNTOLD 1", then the kept file's
// path relative to the kept folder, one a line. A line is read only when it
// is a plain relative path inside the folder, of at most kMostNoteLine
// characters, without control characters; the note is no user's file, and
// is never named or published. A kept folder without a note (of an earlier
// version, or all told) is left as it is.
//
// A told line is cleared in its place (its first byte made a control
// character), and a note that names nothing more goes: the program writes
// no other file into a kept folder, whose every other name may be a kept
// file of the user's.
//
// Threads and processes: any; every read, write and clearing holds the note
// open for itself alone (no sharing, also over a network share that two
// copies of the program use), waiting up to 20 s for another holder, so
// that a clearing never drops a line another thread or copy adds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace album::staging {

inline constexpr wchar_t kKeptNoteName[] = L"velmo-untold.txt";
// The longest relative path a note names.
inline constexpr std::size_t kMostNoteLine = 4096;
// The largest note read: a bigger one is no note of the program's.
inline constexpr std::int64_t kMostNoteBytes = std::int64_t{16} << 20;

// Relative (a path in KeptFolder, with backslash) is the note itself.
bool IsKeptNote(const std::wstring& Relative);
// Names Relative in KeptFolder's note (made with its folder when missing),
// on disk before it returns. False when it cannot be written (the file is
// then named only by the message of the build's road).
bool NoteKept(const std::wstring& KeptFolder, const std::wstring& Relative);
// The files (full paths, still there) that the notes of Album's kept folders
// ("<album>.velmo-kept" and "<album>.velmo-kept-<n>" beside it; Album with
// or without backslash) name as not yet told.
std::vector<std::wstring> UntoldKept(const std::wstring& Album);
// Clears the lines of Told (full paths a message named) from the notes of
// the kept folders that hold them, and the lines of files no longer there;
// an emptied note goes. Paths outside a kept folder are passed over.
void ClearTold(const std::vector<std::wstring>& Told);

// Tests only: called by ClearTold while it holds a note (full path), read
// and not yet changed.
extern std::function<void(const std::wstring& Note)> KeptNoteHeldForTests;

}  // namespace album::staging
