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
// Not every volume keeps a file's index when the file moves: FAT32 and
// exFAT make it of the folder that holds the file and the entry's place in
// that folder, so a file has another index once it has its own name; they
// keep write times to 2 s as well, and FAT as local time. So the build lists
// a file a second time, with the identity it has in its own place, while it
// still holds it (TAlbumStaging::PutInPlace, when the two differ); times
// are compared at the coarsest volume's grain (SameFile); and the list's
// last line, which names the one file a kill may have caught between its
// rename and that second line, proves that file by its volume, size and
// time alone.
//
// The list: UTF-8 lines, each ended by a line break (a line cut by a kill
// counts for nothing): the head "VELMO-BUILD-FILES 1 <token>", then one line
// per file put in place, "F <volume> <index> <size> <time> <relative path>"
// (volume and index in hex, size and time in decimal, the time in 100 ns
// units since 1601). A path may be named more than once (the empty claim on
// a name, then the file that took its place, each also with the identity
// it took in its own place where that differs): any of its identities
// proves the file. The lines reach the system one write each, before the file they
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
#include <functional>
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

// Listed and Now are one file's identity as two looks give it, on any
// volume: the same volume (or one whose serial could not be read), index
// and size, and write times that differ by
// less than the 2 s FAT keeps (a driver may give the finer time it holds
// for an open file, and round the time it stores up or down), or by whole
// quarter hours besides (FAT keeps local time, which the system turns into
// UTC by the zone's offset of the moment it reads, and a clock change may
// fall between the two looks).
bool SameFile(const TFileIdentity& Listed, const TFileIdentity& Now);

// A folder whose listing failed, also when tried again: its relative path
// (with backslash; "" for the root) and the system's error.
struct TUnreadFolder {
    std::wstring Relative;
    DWORD Error = 0;
};

// Tests only: stand-ins for volumes the tests cannot mount.
struct TVolumeForTests {
    // Set: every identity (IdentityOf, IdentitiesBelow) is taken as a FAT
    // volume gives it: its index made of the file's folder and name, its
    // write time kept to 2 s.
    static std::atomic<bool> NumbersByPlace;
    // Called before each attempt at listing a folder (its full path);
    // returning true fails that attempt as a network folder that dropped.
    static std::function<bool(const std::wstring& Folder)> ListingFails;
};

// The identity of the plain file at Path now (a link is not followed, a
// file another program holds open is looked at all the same); false when
// it is no plain file.
bool IdentityOf(const std::wstring& Path, TFileIdentity& Identity);
// The identity of the file open as File.
bool IdentityOf(HANDLE File, TFileIdentity& Identity);
// The identity of the file open as File, opened through a folder whose
// volume has the serial Volume (as its listing gave it) without following a
// link: the volume is not asked again. (Asking it is a call to another
// process under this platform's emulation, several times the cost of the
// rest: a pass over thousands of files takes seconds longer.)
bool IdentityOn(HANDLE File, DWORD Volume, TFileIdentity& Identity);
// The index on its volume of the file open as File, asked alone (a rename
// changes no other part of a file's identity, and the whole identity costs
// a look at the volume as well).
bool IndexOf(HANDLE File, std::uint64_t& Index);

// Upper-case relative path: the identity of the file there.
using TIdentities = std::map<std::wstring, TFileIdentity>;

// The identities of every plain file below Root (with backslash), read from
// the folders' listings (a batch of entries a call, not an open a file: a
// folder of 10,000 claims is looked at in a moment, also on a busy
// machine); links are neither followed nor counted. A folder whose listing
// fails is tried again a few times (a network folder that drops for a
// moment); one that still fails is added to Unread, when given: what it
// holds is unknown, neither the build's nor another program's. A folder
// that is gone holds nothing.
TIdentities IdentitiesBelow(const std::wstring& Root, std::vector<TUnreadFolder>* Unread = nullptr);

class TBuildFiles {
public:
    TBuildFiles() = default;
    ~TBuildFiles();
    TBuildFiles(const TBuildFiles&) = delete;
    TBuildFiles& operator=(const TBuildFiles&) = delete;

    // Reads the list of the work folder Folder (with backslash) that a build
    // left, once, a piece at a time; an empty list (nothing proven, Found()
    // false) when there is none, it is not the program's, or it is longer
    // than 32 MB (some 80,000 pictures: a list grown past that by a hostile
    // folder or made by hand is not read). Append (for the holder of the work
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
    // identity Now the build's: one of the path's identities is Now's
    // (SameFile), or the list's last line names the path with Now's volume,
    // size and time (the file a kill caught between its rename and its line
    // in its own place).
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

    // The list of the work folder Folder proves the file at Relative with
    // the identity Now the build's (as Load then Proves would tell), read
    // once through without keeping it.
    static bool ListProves(const std::wstring& Folder, const std::wstring& Relative, const TFileIdentity& Now);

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
    // The path (upper case) and identity of the list's last line; "" when
    // the list has none, or when its last lines are the carried ones.
    std::wstring lastPath_;
    TFileIdentity last_;

    void Remember(const std::wstring& Relative, const TFileIdentity& Identity);
};

}  // namespace album::staging
