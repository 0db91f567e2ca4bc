// The names of an album's picture files: every row of the album list gets a
// name of its own in "Images" (and, with "tn_" before it, in "Thumbnails"),
// so that photos of one file name from different folders, or of one stem
// with different extensions, never replace each other. The build writes the
// files under these names and the pages link to them; both take them from
// OutputNamesOf over the same rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/AlbumListFile.h"

namespace album {

// A row's own output name: the file-name part of Path with its extension
// replaced by ".jpg"; the file's long name when Path names it by its short
// (8.3) name. Made one the album folder can hold: a character Windows
// refuses in a file name (which the host's file system may allow) becomes
// "_", a device's name ("con.jpg") gets "_" before it, and a stem past 224
// characters is cut, so that "tn_" and a suffix "_<n>" still fit a file name
// (with room to spare that earlier versions' passing names took: an album's
// names stay as they were).
std::wstring OutputNameOf(const std::wstring& Path);

// Claim(Name) takes an output name in the file system (see
// TAlbumStaging::ClaimName); false when the file system already holds a
// file of that name, which may be another output's under its short name.
using TNameClaim = std::function<bool(const std::wstring& Name)>;

// The output name of every row, in row order. A row keeps its own name
// unless an earlier row has it already (names compared as Windows compares
// file names, ignoring case) or Claim refuses it; then it gets its stem with
// the first suffix "_2", "_3" ... that is neither a row's own name nor given
// to an earlier row, and that Claim takes. Without Claim the names depend on
// the list alone, so the same list always gives the same names.
std::vector<std::wstring> OutputNamesOf(const std::vector<TAlbumRow>& Rows, const TNameClaim& Claim = nullptr);

}  // namespace album
