// The builds of this process that are still ending: a build cancelled (or
// failed) while a worker of it went on reading leaves its work folder and its
// lock to that worker until it ends. A build of the same album waits for it,
// and the user's files the worker keeps from the work folder once the
// build's own message was told are named in a message of their own.
#pragma once

#include <string>
#include <vector>

#include "app/AlbumBuild.h"

namespace album {

class TTranslation;

// A build of this process of AlbumPath is still ending.
bool BuildEnding(const std::wstring& AlbumPath);

// Counts a build of Album as ending from its making to its end; held by
// what the last worker runs once it ends, released after the work folder
// and its lock are gone.
class TEndingBuild {
public:
    explicit TEndingBuild(const std::wstring& Album);
    ~TEndingBuild();
    TEndingBuild(const TEndingBuild&) = delete;
    TEndingBuild& operator=(const TEndingBuild&) = delete;

private:
    const std::wstring key_;
};

// Before a build of AlbumPath touches anything: while an earlier build of
// this process of the same album still ends (a worker of it reads on, its
// work folder held), the status text says so and the window thread waits,
// serving messages, until it has ended. False when a cancel ended the wait
// (nothing done).
bool WaitForEndingBuild(const std::wstring& AlbumPath, const TTranslation& Texts, TAlbumBuildHost& Host);

// Names Kept, the user's files that the last worker of a cancelled build
// kept from its work folder once the build's message was told, in a message
// of their own: shown when the window thread next serves its queue, or at
// the program's end (ShowLateUsersFiles), whichever comes first. Any thread.
void TellLateUsersFiles(const std::vector<std::wstring>& Kept, const TTranslation& Texts);

// Ended: the program's window is gone (its message loop is over; set on
// the program's main thread before it waits for the reads still running):
// the last worker of a cancelled build that ends from then on leaves its
// work folder as it is (TAlbumStaging::LeaveForNextStart), for the
// program's next start to sort and name, since no message of this run
// would name what it kept. Tests that end the program's reads set it back.
void SetBuildMessagesEnded(bool Ended);
bool BuildMessagesEnded();

// Shows the messages of TellLateUsersFiles that no served queue has shown
// yet, on the calling thread (the program's main one, at its end).
void ShowLateUsersFiles();

}  // namespace album
