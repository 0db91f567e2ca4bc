// What the benchmarks that drive the program over long album lists share:
// the clock, and the pictures and list files they open.
#pragma once

#include <windows.h>

#include <string>

#include "Driver.h"

namespace bench {

inline double NowMs()
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

inline bool WriteFileBytes(const std::wstring& FileName, const std::string& Bytes)
{
    HANDLE h = ::CreateFileW(FileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(h, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr) &&
                    written == Bytes.size();
    ::CloseHandle(h);
    return ok;
}

// A 2 x 1 GIF89a of two grey pixels.
inline std::string TinyGif()
{
    std::string gif = "GIF89a";
    gif += std::string("\x02\x00\x01\x00\x81\x00\x00", 7);
    gif += std::string(12, '\x80');
    gif += std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
    gif += std::string("\x02\x02\x8C\x0A\x00", 5);
    gif += ";";
    return gif;
}

// Writes the pictures of Rows rows into Folder (those missing, one tiny GIF
// each) and the list file ListName there naming them, row i titled
// "row i"; the list file's path, empty on a failure.
inline std::wstring WriteList(const std::wstring& Folder, int Rows, const std::wstring& ListName)
{
    ::CreateDirectoryW(Folder.c_str(), nullptr);
    const std::string gif = TinyGif();
    std::string list = "Velmo Morvane album list 2\r\n";
    for (int i = 0; i < Rows; ++i) {
        const std::wstring name = Folder + L"\\p" + std::to_wstring(i) + L".gif";
        if (::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES && !WriteFileBytes(name, gif)) return {};
        list += e2e::Utf8(name) + "|0||||row " + std::to_string(i) + "||\r\n";
    }
    const std::wstring file = Folder + L"\\" + ListName;
    return WriteFileBytes(file, list) ? file : std::wstring();
}

}  // namespace bench
