#include "app/AlbumNames.h"

#include <windows.h>

#include <cwchar>
#include <unordered_set>

#include "app/AlbumFolder.h"
#include "classlib/SysUtils.h"

namespace album {

namespace {

// Two names are one file name for Windows when their upper-case forms match.
std::wstring NameKey(const std::wstring& Name) { return classlib::WideUpperCase(Name); }

// The name after Path's last backslash: a colon there is part of the name
// (the host's file system allows it), not a drive's.
std::wstring LastPart(const std::wstring& Path) { return Path.substr(Path.rfind(L'\\') + 1); }

// The longest stem of an output name: with ".jpg", a suffix "_<n>" of up to
// seven digits and "tn_" before it, a name stays within the 255 characters
// of a file name, with room to spare that earlier versions' passing names
// (".<row>.part") took: the names of an album stay as they were.
constexpr std::size_t kMostStem = 224;

// Name (a file name whose extension is ".jpg") as one the album folder can
// hold: each character Windows refuses in a file name becomes "_", a
// device's name ("con.jpg") gets "_" before it, and a stem too long for the
// suffixes is cut (never inside a surrogate pair). A name Windows holds and
// that fits comes back unchanged.
std::wstring HoldableName(const std::wstring& Name)
{
    std::wstring stem = classlib::ChangeFileExt(Name, L"");
    for (wchar_t& c : stem)
        if (c < 32 || std::wcschr(L"\\/:*?\"<>|", c)) c = L'_';
    if (stem.size() > kMostStem) {
        std::size_t cut = kMostStem;
        if (stem[cut - 1] >= 0xD800 && stem[cut - 1] <= 0xDBFF) --cut;
        stem.resize(cut);
    }
    if (CheckAlbumName(stem + L".jpg") == TAlbumNameRule::DeviceName) stem.insert(0, 1, L'_');
    return stem + L".jpg";
}

}  // namespace

std::wstring OutputNameOf(const std::wstring& Path)
{
    std::wstring name = LastPart(Path);
    // A short name ("HOLI~CFX.JPG") stands for the file's long one.
    if (name.find(L'~') != std::wstring::npos) {
        const DWORD size = ::GetLongPathNameW(Path.c_str(), nullptr, 0);
        std::wstring full(size, L'\0');
        if (size > 0 && ::GetLongPathNameW(Path.c_str(), full.data(), size) > 0) {
            full.resize(std::wcslen(full.c_str()));
            name = LastPart(full);
        }
    }
    return HoldableName(classlib::ChangeFileExt(name, L".jpg"));
}

std::vector<std::wstring> OutputNamesOf(const std::vector<TAlbumRow>& Rows, const TNameClaim& Claim)
{
    std::vector<std::wstring> names;
    names.reserve(Rows.size());
    // Every row's own name is kept free for the first row that has it, so a
    // suffixed name never takes the name of a later row's own file.
    std::unordered_set<std::wstring> own;
    for (const TAlbumRow& row : Rows) own.insert(NameKey(OutputNameOf(row.Path)));
    std::unordered_set<std::wstring> given;
    for (const TAlbumRow& row : Rows) {
        const std::wstring name = OutputNameOf(row.Path);
        if (!given.count(NameKey(name)) && (!Claim || Claim(name))) {
            given.insert(NameKey(name));
            names.push_back(name);
            continue;
        }
        const std::wstring stem = classlib::ChangeFileExt(name, L"");
        for (std::size_t n = 2;; ++n) {
            const std::wstring candidate = stem + L"_" + std::to_wstring(n) + L".jpg";
            const std::wstring key = NameKey(candidate);
            if (own.count(key) == 0 && given.count(key) == 0 && (!Claim || Claim(candidate))) {
                given.insert(key);
                names.push_back(candidate);
                break;
            }
        }
    }
    return names;
}

}  // namespace album
