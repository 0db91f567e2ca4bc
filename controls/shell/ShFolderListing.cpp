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
    std::shared_ptr<TFolderListing> Listing;
};

std::mutex gLock;
std::condition_variable gEnded;
std::vector<TKnownListing> gKnown;

std::wstring PathKey(const std::wstring& Path)
{
    return Path.size() > 3 ? classlib::ExcludeTrailingPathDelimiter(Path) : Path;
}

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
    gKnown.push_back({PidlClone(Absolute), key, listing});
    return listing;
}

void EndListing(TFolderListing& Listing, HRESULT Result)
{
    {
        std::lock_guard<std::mutex> guard(gLock);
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
    gKnown.erase(std::remove_if(gKnown.begin(), gKnown.end(),
                                [&](const TKnownListing& k) { return Matches(k, Absolute, key); }),
                 gKnown.end());
}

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

}  // namespace shell
