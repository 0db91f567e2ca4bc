// A folder's listing shared by the reads that need the folder at once (the
// tree opening a folder while the list linked to it fills with it): the
// folder is listed once for all of them, a slow share a few seconds once
// instead of once per control. Internal to the shell controls.
//
// What is shared is data only, the objects' item lists relative to the
// folder in the folder's order: each read lists through its own folder
// object, made on its own thread, and asks that object about the items.
//
// A listing is shared only while it is under way: a read that comes after
// it ended lists the folder again (the folder may have changed meanwhile,
// with nothing to tell of it), and so does one that comes after the folder
// watch or a change notice told of a change (DropListing). A read the user
// asks for (a refresh) never takes part: it lists the folder itself.
//
// Threads: every function here may be called on any thread.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

// One listing of a folder: written by the read that lists it, read by the
// others once it ended (WaitListing).
struct TFolderListing {
    // The objects, each relative to the folder, in the folder's order.
    std::vector<std::shared_ptr<ITEMIDLIST>> Items;
    // The enumeration's outcome: a failure when the folder refused it,
    // S_FALSE for a folder with nothing to list.
    HRESULT Result = S_OK;
    enum TState { Listing, Listed, Abandoned } State = Listing;
};

// The listing of the folder at Absolute (Path: its file-system path, ""
// when not known; either finds it) for a read about to list it. Lister
// true: none was under way, the caller lists the folder into the listing
// and ends it (EndListing) or gives it up (AbandonListing); false: another
// read's, to be waited for (WaitListing).
std::shared_ptr<TFolderListing> JoinListing(LPCITEMIDLIST Absolute, const std::wstring& Path, bool& Lister);
// The lister's end: Items are complete, Result the enumeration's.
void EndListing(TFolderListing& Listing, HRESULT Result);
// The lister stopped before the end: the reads waiting list the folder
// themselves.
void AbandonListing(TFolderListing& Listing);
// Waits until Listing ended, asking Stop (may be empty) between short
// waits; true when it was listed, false when it was given up or Stop said
// so.
bool WaitListing(TFolderListing& Listing, const std::function<bool()>& Stop);
// The folder at Absolute (null: by Path alone), or at Path ("": by the
// list alone), changed: a listing of it under way is joined by no further
// read (the reads that have it keep it).
void DropListing(LPCITEMIDLIST Absolute, const std::wstring& Path);
// The object at Absolute (Path: its path, "" not known) was made, changed,
// renamed or removed: DropListing for it and for the folder that holds it.
void DropListingWithParent(LPCITEMIDLIST Absolute, const std::wstring& Path);

// An enumeration of a file-system folder open on some thread, from the
// folder's EnumObjects until its enumerator is released: the system holds
// the folder open meanwhile in a way that refuses its rename or deletion
// (a sharing violation), whoever asks. Made on the enumerating thread.
class TEnumerationHold {
public:
    // Path: the folder's file-system path ("" holds nothing).
    explicit TEnumerationHold(const std::wstring& Path);
    ~TEnumerationHold();
    TEnumerationHold(const TEnumerationHold&) = delete;
    TEnumerationHold& operator=(const TEnumerationHold&) = delete;

private:
    std::wstring key_;
};

// Before this program renames or deletes the folder at Path: waits until
// every enumeration of it, or of a folder below it, is released, at most
// TimeoutMs; true when none is left. An enumeration is not cut short (what
// it listed would be taken for the whole folder): the reads of this
// program end theirs within the time one listing takes. Any thread.
bool WaitEnumerationsBelow(const std::wstring& Path, DWORD TimeoutMs);
// Whether an enumeration of Path or of a folder below it is open. Any
// thread.
bool EnumerationOpenBelow(const std::wstring& Path);

}  // namespace shell
