// Whole-file byte access and a program folder (navigation GIFs, viewer) for
// the album tests.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AlbumBuild.h"
#include "app/BuildFiles.h"
#include "app/Settings.h"

#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace albumtest {

// The bytes of a file; an empty string when it can't be opened.
inline std::string ReadBytes(const std::wstring& FileName)
{
    std::string bytes;
    HANDLE h = ::CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
    ::CloseHandle(h);
    return bytes;
}

// The names of the files and folders in Folder, sorted.
inline std::vector<std::wstring> NamesIn(const std::wstring& Folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((Folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::wstring(fd.cFileName) != L"." && std::wstring(fd.cFileName) != L"..") names.push_back(fd.cFileName);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

inline bool FileExists(const std::wstring& FileName)
{
    return ::GetFileAttributesW(FileName.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fixture of another area's tests, e.g. Fixture(L"io\\jpeg", L"rgb.jpg").
inline std::wstring Fixture(const std::wstring& Area, const std::wstring& Name)
{
    return testsupport::FixturePath(Area, Name);
}

inline void WriteBytes(const std::wstring& FileName, const std::string& Bytes)
{
    HANDLE h = ::CreateFileW(FileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(h, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr);
    ::CloseHandle(h);
}

// What a picture file holds, as the toolkit reads it (zeros when it can't).
struct ImageInfo {
    int Width = 0, Height = 0;
    bool HasEXIF = false;
    int Orientation = 0;
    int JPEGLumaDC = -1;  // first value of the first quantisation table
};

// The first luminance quantisation value of a baseline JPEG (libjpeg's
// scaling of the standard table gives 5 at quality 85 and 6 at 80).
inline int FirstQuantValue(const std::string& Bytes)
{
    for (std::size_t i = 2; i + 5 < Bytes.size(); ++i)
        if (static_cast<uint8_t>(Bytes[i]) == 0xFF && static_cast<uint8_t>(Bytes[i + 1]) == 0xDB)
            return static_cast<uint8_t>(Bytes[i + 5]);
    return -1;
}

inline ImageInfo Inspect(const std::wstring& FileName)
{
    ImageInfo info;
    imaging::TImgIO io(nullptr);
    io.LoadFromFile(FileName);
    if (io.AbortFlag) return info;
    info.Width = io.GetCurrentBitmap()->GetWidth();
    info.Height = io.GetCurrentBitmap()->GetHeight();
    info.HasEXIF = io.FileParams->HasEXIF;
    info.Orientation = io.FileParams->EXIFOrientation;
    info.JPEGLumaDC = FirstQuantValue(ReadBytes(FileName));
    return info;
}

// A 2 x 1 GIF89a whose four-entry global table holds Colors (12 bytes) and
// whose pixels are the indexes 1 and 2.
inline std::string TinyGif(const std::string& Colors)
{
    std::string gif = "GIF89a";
    gif += std::string("\x02\x00\x01\x00\x81\x00\x00", 7);  // 2 x 1, global table of 4
    gif += Colors;
    gif += std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
    // Code size 2: clear, 1, 2, end in 3-bit codes.
    gif += std::string("\x02\x02\x8C\x0A\x00", 5);
    gif += ";";
    return gif;
}

// A progressive JPEG of Width x Height with fine detail all over, so that
// decoding it takes long, nearly all of it before its first row. False when
// it could not be written.
inline bool WriteBigProgressiveJpeg(const std::wstring& FileName, int Width, int Height)
{
    imaging::TPxBitmap image;
    if (!image.Allocate(Width, Height, imaging::px24RGB)) return false;
    uint32_t seed = 12345;
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = image.GetScanline(y);
        for (int x = 0; x < Width * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            row[x] = static_cast<uint8_t>((x + y) / 8 + (seed >> 27));
        }
    }
    std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&image);
    io->FileParams->JPEGProgressive = true;
    io->FileParams->JPEGQuality = 90;
    io->SaveJPEGToFile(FileName);
    return !io->AbortFlag;
}

inline double SecondsNow()
{
    LARGE_INTEGER now, freq;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&freq);
    return static_cast<double>(now.QuadPart) / static_cast<double>(freq.QuadPart);
}

// The seconds one whole load of FileName takes here; -1 when it fails.
inline double LoadSeconds(const std::wstring& FileName)
{
    const double start = SecondsNow();
    imaging::TImgIO io(nullptr);
    io.LoadFromFile(FileName);
    if (io.AbortFlag || io.GetCurrentBitmap()->GetWidth() == 0) return -1;
    return SecondsNow() - start;
}

inline const std::string kNavColors("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12);

// The program folder: "GIFs" with the nine pictures and a "viewer" folder.
struct ProgramFolder {
    testsupport::TempDir Dir;
    explicit ProgramFolder(bool WithViewer = true)
    {
        ::CreateDirectoryW((Dir.Path() + L"\\GIFs").c_str(), nullptr);
        for (const wchar_t* name : {L"first", L"prev", L"next", L"last", L"index"})
            WriteBytes(Dir.Path() + L"\\GIFs\\" + name + L".gif", TinyGif(kNavColors));
        for (const wchar_t* name : {L"first_d", L"prev_d", L"next_d", L"last_d"})
            WriteBytes(Dir.Path() + L"\\GIFs\\" + name + L".gif", TinyGif(std::string(12, '\x33')));
        if (!WithViewer) return;
        ::CreateDirectoryW((Dir.Path() + L"\\viewer").c_str(), nullptr);
        ::CreateDirectoryW((Dir.Path() + L"\\viewer\\img").c_str(), nullptr);
        WriteBytes(Dir.Path() + L"\\viewer\\viewer.js", "// viewer\r\n");
        WriteBytes(Dir.Path() + L"\\viewer\\img\\close.txt", "x");
    }
};

// The program as the tests run it: Velmo.exe in ProgramDir, on a screen of
// ScreenWidth x ScreenHeight.
inline album::TProgramEnvironment ProgramEnvironment(const std::wstring& ProgramDir, int ScreenWidth = 1024,
                                                     int ScreenHeight = 768)
{
    album::TProgramEnvironment env;
    env.ProgramFile = ProgramDir + L"\\Velmo.exe";
    env.ScreenWidth = ScreenWidth;
    env.ScreenHeight = ScreenHeight;
    return env;
}

// A checked album row for the picture at Path, its columns as a new row of
// the list has them.
inline album::TAlbumRow CheckedRow(const std::wstring& Path)
{
    album::TAlbumRow row;
    row.Path = Path;
    row.Checked = true;
    row.SubItems = {L"0", L"", L"", L"", L"", L""};
    return row;
}

// A build host that answers every question with Yes (a notice with OK) and
// opens no document.
struct TYesHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring&, UINT Flags) override
    {
        return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    }
    void OpenDocument(const std::wstring&) override {}
};

// While it lives, every file identity is taken as a volume that numbers its
// files by their folder and name and keeps write times to 2 s (FAT32,
// exFAT) gives it.
struct TPlaceNumbered {
    TPlaceNumbered() { album::staging::TVolumeForTests::NumbersByPlace = true; }
    ~TPlaceNumbered() { album::staging::TVolumeForTests::NumbersByPlace = false; }
    TPlaceNumbered(const TPlaceNumbered&) = delete;
    TPlaceNumbered& operator=(const TPlaceNumbered&) = delete;
};

// A build's settings and input as the album tests start from: the default
// settings with thumbnails of 10 and no resizing, the album "Album1" in a
// temporary album folder, and a program folder.
struct TBuildSetup {
    TBuildSetup() : settings(album::TSettingsPlaces{}, ProgramEnvironment(program.Dir.Path()))
    {
        settings.SetDefaults();
        settings.MaxTh = 10;
        settings.ResizeImg = false;
        input.Settings = &settings;
        input.AlbumFolder = out.Path();
        input.AlbumName = L"Album1";
        input.ProgramFolder = program.Dir.Path();
    }

    ProgramFolder program;
    testsupport::TempDir out;
    album::TSettings settings;
    album::TAlbumBuildInput input;
};

}  // namespace albumtest
