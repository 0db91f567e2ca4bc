/*
 * Keeps two process-wide registries under separate locks. The first holds folder listings under
 * way: JoinListing hands a read either the matching listing or a new one it must fill, EndListing
 * or AbandonListing settles its state, removes it and wakes the reads blocked in WaitListing, and
 * DropListing removes one early so no further read joins it. The second counts the enumerations
 * open on folders by path: a TEnumerationHold adds its folder for its lifetime, and
 * WaitEnumerationsBelow and EnumerationOpenBelow test for any open at or below a path.
 */
#include "controls/shell/ShFolderListing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "classlib/SysUtils.h"
#include "controls/shell/ShNamespace.h"

namespace shell {

namespace {

// A listing under way, findable by its folder.
struct TKnownListing {
    TPidl Folder;
    std::wstring Path;  // without a trailing backslash; "" not known
    // Shared: reads that joined keep the listing after it leaves gKnown.
    std::shared_ptr<TFolderListing> Listing;
};

std::mutex gLock;
std::condition_variable gEnded;
std::vector<TKnownListing> gKnown;

std::wstring PathKey(const std::wstring& Path)
{
    return Path.size() > 3 ? classlib::ExcludeTrailingPathDelimiter(Path) : Path;
}

// By list when one is given; by path only when both paths are known.
bool Matches(const TKnownListing& Known, LPCITEMIDLIST Absolute, const std::wstring& Key)
{
    if (Absolute && PidlSameBytes(Known.Folder.get(), Absolute)) return true;
    return !Key.empty() && !Known.Path.empty() && SamePath(Known.Path, Key);
}

// Ended one way or the other: no read joins it from now on.
void Forget(const TFolderListing& Listing)
{
    gKnown.erase(std::remove_if(gKnown.begin(), gKnown.end(),
                                [&](const TKnownListing& k) { return k.Listing.get() == &Listing; }),
                 gKnown.end());
}

}  // namespace

std::shared_ptr<TFolderListing> JoinListing(LPCITEMIDLIST Absolute, const std::wstring& Path, bool& Lister)
{
    const std::wstring key = PathKey(Path);
    std::lock_guard<std::mutex> guard(gLock);
    for (const TKnownListing& k : gKnown)
        if (Matches(k, Absolute, key)) {
            Lister = false;
            return k.Listing;
        }
    Lister = true;
    auto listing = std::make_shared<TFolderListing>();
    // Registered before the lister starts enumerating, so any read arriving meanwhile joins it.
    gKnown.push_back({PidlClone(Absolute), key, listing});
    return listing;
}

void EndListing(TFolderListing& Listing, HRESULT Result)
{
    {
        std::lock_guard<std::mutex> guard(gLock);
        // Result and State are set under gLock, the lock WaitListing reads them under, so each
        // waiter sees the Items the lister filled before this call as complete.
        Listing.Result = Result;
        Listing.State = TFolderListing::Listed;
        Forget(Listing);
    }
    gEnded.notify_all();
}

void AbandonListing(TFolderListing& Listing)
{
    {
        std::lock_guard<std::mutex> guard(gLock);
        Listing.State = TFolderListing::Abandoned;
        Listing.Items.clear();
        Forget(Listing);
    }
    gEnded.notify_all();
}

bool WaitListing(TFolderListing& Listing, const std::function<bool()>& Stop)
{
    std::unique_lock<std::mutex> guard(gLock);
    // Waits in 50 ms steps so Stop is asked regularly even when no listing ends.
    while (Listing.State == TFolderListing::Listing) {
        if (Stop && Stop()) return false;
        gEnded.wait_for(guard, std::chrono::milliseconds(50));
    }
    return Listing.State == TFolderListing::Listed;
}

void DropListing(LPCITEMIDLIST Absolute, const std::wstring& Path)
{
    const std::wstring key = PathKey(Path);
    if (!Absolute && key.empty()) return;
    std::lock_guard<std::mutex> guard(gLock);
    // Dropping only stops further joins; reads holding the listing keep it, and its lister still
    // ends it.
    gKnown.erase(std::remove_if(gKnown.begin(), gKnown.end(),
                                [&](const TKnownListing& k) { return Matches(k, Absolute, key); }),
                 gKnown.end());
}

// Drops the object itself, its parent by list (count minus one items) and its parent by path:
// "C:\Data\File.txt" drops "C:\Data", "C:\Data" drops the root "C:\" with its backslash, and "C:\"
// has no parent by path.
void DropListingWithParent(LPCITEMIDLIST Absolute, const std::wstring& Path)
{
    const int count = Absolute ? PidlItemCount(Absolute) : 0;
    if (count > 0 || !Path.empty()) DropListing(count > 0 ? Absolute : nullptr, Path);
    if (count > 0) DropListing(PidlCopyFirst(Absolute, count - 1).get(), std::wstring());
    const std::wstring key = PathKey(Path);
    const std::size_t slash = key.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash + 1 < key.size())
        DropListing(nullptr, key.substr(0, slash == 2 && key[1] == L':' ? 3 : slash));
}

// ---------------------------------------------------------------------------
// Enumerations open on folders

namespace {

// The folders enumerated now, once per enumeration, by path without a
// trailing backslash. Never freed: a read left running as the program ends
// lets its folder go after the program's statics are gone.
struct THolds {
    std::mutex lock;
    std::condition_variable released;
    std::vector<std::wstring> keys;
};
THolds& Holds()
{
    static THolds* const holds = new THolds;
    return *holds;
}

// Whether Key is Folder or a folder below it.
bool AtOrBelow(const std::wstring& Key, const std::wstring& Folder)
{
    // "C:\Data\Sub" is below "C:\Data"; "C:\Database" is not, since the prefix compared ends in a
    // backslash.
    if (Key.empty() || Folder.empty()) return false;
    if (SamePath(Key, Folder)) return true;
    const std::wstring prefix = classlib::IncludeTrailingPathDelimiter(Folder);
    return Key.size() > prefix.size() && SamePath(Key.substr(0, prefix.size()), prefix);
}

bool OpenBelowLocked(const std::wstring& Folder)
{
    const std::vector<std::wstring>& keys = Holds().keys;
    return std::any_of(keys.begin(), keys.end(), [&](const std::wstring& k) { return AtOrBelow(k, Folder); });
}

}  // namespace

TEnumerationHold::TEnumerationHold(const std::wstring& Path) : key_(PathKey(Path))
{
    if (key_.empty()) return;
    std::lock_guard<std::mutex> guard(Holds().lock);
    Holds().keys.push_back(key_);
}

TEnumerationHold::~TEnumerationHold()
{
    if (key_.empty()) return;
    {
        std::lock_guard<std::mutex> guard(Holds().lock);
        std::vector<std::wstring>& keys = Holds().keys;
        // Erases one occurrence only, so other enumerations of the same folder stay counted.
        keys.erase(std::find(keys.begin(), keys.end(), key_));
    }
    Holds().released.notify_all();
}

bool WaitEnumerationsBelow(const std::wstring& Path, DWORD TimeoutMs)
{
    const std::wstring folder = PathKey(Path);
    if (folder.empty()) return true;
    std::unique_lock<std::mutex> guard(Holds().lock);
    // True at once when nothing is open at or below the folder; false if some remain at the
    // timeout.
    return Holds().released.wait_for(guard, std::chrono::milliseconds(TimeoutMs), [&] { return !OpenBelowLocked(folder); });
}

bool EnumerationOpenBelow(const std::wstring& Path)
{
    const std::wstring folder = PathKey(Path);
    std::lock_guard<std::mutex> guard(Holds().lock);
    return !folder.empty() && OpenBelowLocked(folder);
}

}  // namespace shell
