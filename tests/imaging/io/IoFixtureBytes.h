// Byte helpers shared by the format tests: fixture files and memory streams
// as byte vectors, and loads of bytes through the I/O object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/core/ImgIO.h"
#include "support/Fixtures.h"
#include "support/StreamBytes.h"
#include "support/TestSupport.h"

namespace iobytes {

// tests/fixtures/io/<Folder>/<Name>.
inline std::wstring FixtureFile(const wchar_t* Folder, const std::string& Name)
{
    return testsupport::FixturePath(std::wstring(L"io\\") + Folder, Name);
}

using testsupport::FileBytes;
using testsupport::SetBytes;
using testsupport::StreamBytes;

// Loads the first Length bytes of Bytes (all of them when Length is larger)
// through Io as file type Type, from a memory stream.
inline void LoadPrefix(imaging::TImgIO& Io, const std::vector<uint8_t>& Bytes, int32_t Type,
                       size_t Length = SIZE_MAX)
{
    classlib::TMemoryStream m;
    SetBytes(m, std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(std::min(Length, Bytes.size()))));
    Io.LoadFromStreamFormat(&m, Type);
}

}  // namespace iobytes
