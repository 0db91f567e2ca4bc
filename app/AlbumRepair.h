// The start's repair of what killed builds left behind: every album whose
// build was killed while it held a work folder, or while it put its album
// in place, is put in order by the steps a build's start takes
// (TAlbumStaging::Create), and what was done is reported album by album.
#pragma once

#include <string>
#include <vector>

#include "app/AlbumFolder.h"

namespace album {

// What the start did about one album a killed build left behind (or one
// line of the list of running builds), as RepairInterruptedSwaps found it.
enum class TSwapRepairOutcome {
    Completed,     // the swap was completed: the album is in place, the journal gone
    NotCompleted,  // the swap could not be completed (Reason; InTheWay): the
                   // album folder holds the previous album, and every start
                   // tries again
    Unreadable,    // a line of the list that names no album folder
                   // (AlbumPath: the line, its control characters shown as
                   // "?"): dropped from the list
    WorkNotOwn,    // what has the name of the album's work folder is not the
                   // program's (a file, a folder without its mark; Reason: its
                   // path): no build's, so it stays as it is and the album is
                   // no longer listed
    Unreachable,   // the album's folder cannot be looked at (Reason: the
                   // system's reason): it stays listed and later starts try
                   // again without a word until they can repair it
    Cleared,       // the work folder of a build killed before its swap was
                   // removed; told only for the user's files that clearing
                   // the helper folders beside the album moved on the way
                   // (Users)
    Untold,        // a build ended (killed) before a message named the
                   // files it kept beside the album for the user's sake
                   // (Users.FromWork, from the kept folders' notes): named
                   // now; the window clears the notes once it told them
};

// An album whose swap a killed build left unfinished, or a listed build the
// start cannot repair, as found and treated by RepairInterruptedSwaps.
struct TSwapRepair {
    std::wstring AlbumPath;  // the album folder, with a trailing backslash
    TSwapRepairOutcome Outcome = TSwapRepairOutcome::NotCompleted;
    std::wstring Reason;     // why not (the system's reason and a path)
    // The user's files the swap found among what it had moved aside, and
    // helper folders kept for the user's sake (TUsersFiles).
    TUsersFiles Users;
    // Files (full paths) not written by the killed build, or changed since,
    // that stand where its album goes: they kept the swap from being
    // completed and were left as they are.
    std::vector<std::wstring> InTheWay;
};

// For every album that a killed build left mid-swap (HasInterruptedSwap),
// under Folder (the albums' parent) or listed as running by a build that
// never ended, takes the steps a build's start takes (TAlbumStaging::Create,
// then the work folder is let go): the swap is rolled forward, or put back
// when a move fails or a file that is not the build's stands where its
// album goes. The work folder of a build killed before it published (or
// what a build killed while making it left, marked) is removed without a word, unless the user's files were moved on the way
// (Cleared), and an album left in order is no longer listed. Every user's
// file a repair moves, keeps or puts back is in its entry's Users.
// A listed album whose volume is not there now (its disk is not attached,
// another disk has taken its drive letter, a network share is not
// connected) stays listed, without a word, for a later start to repair; one
// whose folder cannot be looked at for another reason (access denied) is
// Unreachable once, then quietly tried again at later starts. A line of the
// list that names no album folder, and a listed album whose work folder is
// not the program's, are dropped from the list and named once. Only the
// program's own (a work folder with its mark, a journal) counts: a folder or
// file of those names in Folder that is not the program's is the user's and
// is passed over without a word. An album another build
// is writing right now (its work folder locked) is left to that build and
// not listed. Never raises; a failure is a listed entry with its reason.
// Files kept beside an album (listed, or one whose work folder, journal or
// kept folder is in Folder) that a killed build never named (UntoldKept)
// are named in that album's entry (Untold when it has none); the notes are
// cleared only once a message has named them (ClearTold), not here.
// May wait for a disk, a network share or the list's lock: run it beside
// the window's thread.
std::vector<TSwapRepair> RepairInterruptedSwaps(const std::wstring& Folder);

}  // namespace album
