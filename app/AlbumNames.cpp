#include "app/AlbumNames.h"

#include <windows.h>

#include <cwchar>
#include <unordered_set>

#include "classlib/SysUtils.h"

namespace album {

namespace {

// Two names are one file name for Windows when their upper-case forms match.
std::wstring NameKey(const std::wstring& Name) { return classlib::WideUpperCase(Name); }

}  // namespace

std::wstring OutputNameOf(const std::wstring& Path)
{
    std::wstring name = classlib::ExtractFileName(Path);
    // A short name ("HOLI~CFX.JPG") stands for the file's long one.
    if (name.find(L'~') != std::wstring::npos) {
        const DWORD size = ::GetLongPathNameW(Path.c_str(), nullptr, 0);
        std::wstring full(size, L'\0');
        if (size > 0 && ::GetLongPathNameW(Path.c_str(), full.data(), size) > 0) {
            full.resize(std::wcslen(full.c_str()));
            name = classlib::ExtractFileName(full);
        }
    }
    return classlib::ChangeFileExt(name, L".jpg");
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
