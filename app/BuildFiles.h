// What a build wrote into its work folder (AlbumFolder.h), kept in the work
// folder itself as the build goes (kBuildFilesName), so that whoever finds
// the folder later tells the build's files from any other file in it,
// whatever ended the build: the build itself on each of its roads, the next
// build's start, the program's start after a kill, the end of a swap.
//
// A file of the work folder is the build's when the list names it with the
// identity it has now (volume, file index, size, last-write time), or when
// it is one of the build's passing files (named with the list's token, which
// no other program makes up). Every file the build makes is made under a
// passing name first and gets its line in the list before it takes its own
// name (TAlbumStaging::PutInPlace): a kill at any moment leaves no file of
// the build that the list does not prove. A file the list cannot prove the
// build's (another program's, or one changed since) is never removed or
// published.
//
// The list: UTF-8 lines, each ended by a line break (a line cut by a kill
// counts for nothing): the head "VELMO-BUILD-FILES 1 <token>", then one line
// per file put in place, "F <volume> <index> <size> <time> <relative path>"
// (volume and index in hex, size and time in decimal, the time in 100 ns
// units since 1601). A path may be named more than once (the empty claim on
// a name, then the file that took its place): any of its identities proves
// the file. The lines reach the system one write each, before the file they
// name is renamed: they survive a kill of the process at any moment, not a
// power cut (after which a file of the build may be taken for another's:
// kept and named, never removed).
//
// Threads: Add and Forget on one thread at a time; the look-ups from any
// thread (a lock guards the lines in memory).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace album::staging {

// The list in the work folder, and the name it is written under before it
// takes its place.
inline constexpr wchar_t kBuildFilesName[] = L"velmo-build-files.txt";
inline constexpr wchar_t kBuildFilesNext[] = L"velmo-build-files.next";

// Which file is at a path: its volume's serial, its index on the volume, its
// size and its last-write time.
struct TFileIdentity {
    DWORD Volume = 0;
    std::uint64_t Index = 0;
    std::uint64_t Size = 0;
    std::uint64_t Time = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of the plain file at Path now (a link is not followed, a
// file another program holds open is looked at all the same); false when
// it is no plain file.
bool IdentityOf(const std::wstring& Path, TFileIdentity& Identity);
// The identity of the file open as File.
bool IdentityOf(HANDLE File, TFileIdentity& Identity);

// Upper-case relative path: the identity of the file there.
using TIdentities = std::map<std::wstring, TFileIdentity>;

// The identities of every plain file below Root (with backslash), read from
// the folders' listings (a batch of entries a call, not an open a file: a
// folder of 10,000 claims is looked at in a moment, also on a busy
// machine); links are neither followed nor counted.
TIdentities IdentitiesBelow(const std::wstring& Root);

class TBuildFiles {
public:
    TBuildFiles() = default;
    ~TBuildFiles();
    TBuildFiles(const TBuildFiles&) = delete;
    TBuildFiles& operator=(const TBuildFiles&) = delete;

    // Reads the list of the work folder Folder (with backslash) that a build
    // left; an empty list (nothing proven, Found() false) when there is none
    // or it is not the program's. Append (for the holder of the work
    // folder's lock): the list is held open for the lines to come, as Start
    // holds a fresh one.
    void Load(const std::wstring& Folder, bool Append = false);
    // Starts a fresh list in Folder under a new token, naming Carried (the
    // build's files that stay there, with their identities): written whole
    // beside its place and renamed over the list of before, then held open
    // for the lines to come (others may read it, none may change it). 0, or
    // the system's error (the list of before is then as it was).
    DWORD Start(const std::wstring& Folder, const TIdentities& Carried = {});
    // Lets go of the list (it stays on disk).
    void Close();
    // A list was found (Load) or started (Start).
    bool Found() const { return !token_.empty(); }

    // Lists Identity at Relative, on disk before it returns. False (with the
    // system's error) when the line could not be written: the file must not
    // take the name then.
    bool Add(const std::wstring& Relative, const TFileIdentity& Identity);
    // The build gave up the name Relative: whatever is there is not the
    // build's to publish. Still, a file there that the list proves (an
    // unused claim that could not be removed) stays the build's to remove.
    void GiveUp(const std::wstring& Relative);

    // The list proves the file at Relative (relative path) with the
    // identity Now the build's.
    bool Proves(const std::wstring& Relative, const TFileIdentity& Now) const;
    // ... and it is one the build publishes (its name not given up).
    bool Publishes(const std::wstring& Relative, const TFileIdentity& Now) const;
    // The list names Relative (the build put a file there, or claimed it).
    bool Names(const std::wstring& Relative) const;
    // Relative is one of the build's passing files (named with the list's
    // token).
    bool IsPassing(const std::wstring& Relative) const;
    // A fresh passing name in the work folder (full path), for any thread;
    // "" before a list was started.
    std::wstring PassingFile();

    // Relative (a path of the work folder) is the list, or the list being
    // written.
    static bool IsListFile(const std::wstring& Relative);

private:
    struct TEntry {
        std::wstring Relative;
        std::vector<TFileIdentity> Identities;
        bool GivenUp = false;
    };
    std::wstring folder_;  // with backslash
    std::wstring token_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::atomic<std::uint64_t> passing_{0};
    mutable std::mutex lock_;
    std::map<std::wstring, TEntry> entries_;  // by upper-case relative path

    void Parse(const std::string& Bytes);
    void Remember(const std::wstring& Relative, const TFileIdentity& Identity);
};

}  // namespace album::staging
