#include "controls/shell/ShFolderListing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "classlib/SysUtils.h"
#include "controls/shell/ShNamespace.h"

namespace shell {

namespace {

// A listing findable by its folder: under way, or ended less than
// ListingServedMs ago.
struct TKnownListing {
    TPidl Folder;
    std::wstring Path;  // without a trailing backslash; "" not known
    std::shared_ptr<TFolderListing> Listing;
};

// Enough for the folders opened at once; the oldest ended goes first.
constexpr std::size_t kKeptListings = 16;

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

bool Served(const TFolderListing& Listing, DWORD Now)
{
    return Listing.State == TFolderListing::Listing ||
           (Listing.State == TFolderListing::Listed && Now - Listing.EndedAt < ListingServedMs);
}

}  // namespace

std::shared_ptr<TFolderListing> JoinListing(LPCITEMIDLIST Absolute, const std::wstring& Path, bool& Lister)
{
    const std::wstring key = PathKey(Path);
    const DWORD now = ::GetTickCount();
    std::lock_guard<std::mutex> guard(gLock);
    gKnown.erase(std::remove_if(gKnown.begin(), gKnown.end(),
                                [now](const TKnownListing& k) { return !Served(*k.Listing, now); }),
                 gKnown.end());
    for (const TKnownListing& k : gKnown)
        if (Matches(k, Absolute, key)) {
            Lister = false;
            return k.Listing;
        }
    if (gKnown.size() >= kKeptListings) {
        auto oldest = std::find_if(gKnown.begin(), gKnown.end(),
                                   [](const TKnownListing& k) { return k.Listing->State != TFolderListing::Listing; });
        gKnown.erase(oldest != gKnown.end() ? oldest : gKnown.begin());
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
        Listing.EndedAt = ::GetTickCount();
        Listing.State = TFolderListing::Listed;
    }
    gEnded.notify_all();
}

void AbandonListing(TFolderListing& Listing)
{
    {
        std::lock_guard<std::mutex> guard(gLock);
        Listing.State = TFolderListing::Abandoned;
        Listing.Items.clear();
        gKnown.erase(std::remove_if(gKnown.begin(), gKnown.end(),
                                    [&](const TKnownListing& k) { return k.Listing.get() == &Listing; }),
                     gKnown.end());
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
