// The list of running builds: a file in the user's application-data folder
// that names every album whose build holds a work folder (AlbumFolder.h),
// so that the program's next start finds a build killed on the way, with
// the serial of the album's volume to tell its disk from another that later
// takes its drive letter.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace album::staging {

// Path is an album folder's full path as a build lists it: "X:\..." or
// "\\server\share\...", with its closing backslash, every part of it a name
// Windows allows.
bool IsListablePath(const std::wstring& Path);

// The serial number of the volume whose root is Root, as 8 hex digits: it
// tells one disk from another that later takes its drive letter. "" when
// the system does not say.
std::wstring VolumeSerialOf(const std::wstring& Root);

// The root of the volume of Album (a listable path): "X:\" or
// "\\server\share\".
std::wstring VolumeRootOf(const std::wstring& Album);

// One entry of the list of running builds.
struct TListedBuild {
    std::wstring Album;   // the album folder, with its closing backslash
    std::wstring Volume;  // the serial of its volume ("" unknown)
    bool Told = false;    // the user was told that it cannot be repaired now
    std::wstring Line;    // a line that names no album folder, as it is ("" for an album's)
};

// The list's lines: the album folder's full path (with its closing
// backslash), then, each after a "|" (which no Windows path holds),
// "volume=<serial>" of the volume it is on when the build listed it, and
// "told" once a start said that it cannot be repaired now. A line of an
// earlier version is the path alone; a field of a later one is skipped. A
// line that names no album folder is kept as it is until the start drops
// it.
TListedBuild ParseListed(const std::wstring& Line);

// The line of Build in the list (ParseListed reads it back).
std::wstring ListedLine(const TListedBuild& Build);

// A list in the user's application-data folder of the albums whose build
// holds a work folder, one a line (UTF-8, ParseListed): a build killed on
// the way leaves its album there for the program's next start. One process
// changes the list at a time (a named mutex, waited for WaitMs; a holder
// that keeps it longer is not waited for). An object holds the mutex from
// its construction to its end: keep it short-lived.
class TRunningBuilds {
public:
    explicit TRunningBuilds(DWORD WaitMs = 10000);
    ~TRunningBuilds();
    TRunningBuilds(const TRunningBuilds&) = delete;
    TRunningBuilds& operator=(const TRunningBuilds&) = delete;

    const std::vector<TListedBuild>& Builds() const { return builds_; }

    // Lists Album (a listable path) with the serial of its volume.
    void Add(const std::wstring& Album);
    void Remove(const std::wstring& Album);
    // Drops Line, a line that names no album folder.
    void RemoveLine(const std::wstring& Line);
    void MarkTold(const std::wstring& Album);

private:
    HANDLE mutex_;
    std::wstring file_;
    std::vector<TListedBuild> builds_;

    std::vector<TListedBuild>::iterator Find(const std::wstring& Album);

    // Whole or not at all: written beside the list, then renamed over it.
    void Save();
};

}  // namespace album::staging
