// Reads image files made by other programs on each road the program reads
// by and writes what each road decoded, for scripts/sound.sh to compare with
// a reference decoder pixel for pixel. Not a test by itself: it judges
// nothing but whether the held-file road answers as the whole load does.
//
//   sound_read <list file> <output folder>
//
// The list holds one path a line (Windows or Wine Z: paths). For file number
// i the folder receives PAM files named i.<road>.pam and one line per file
// on the standard output:
//   FILE <i> p0=<w>x<h>/<count>/<failure> l0=<ok>/<failure> ... held=<0/1>
// Roads: p0 the parameter read; l0 the whole load as the album reads it;
// n0 the whole load in the file's own pixel format (NativePixelFormat: 16-bit
// samples and CMYK inks kept); l800 and l200 the loads asked for those
// largest sides (LoadMaxSide); f<k> page or frame k (up to 8) loaded alone;
// held: the whole load through the file's held handle (UseFileHandle)
// against l0, 1 when both decoded the same picture.
// A PAM holds the decoded pixels top row first: RGB or RGB_ALPHA of 8-bit
// samples; GRAYSCALE or RGB of 16-bit samples (big-endian, as PAM stores
// them) for px16g and pxRGB48; CMYK of 8-bit inks (0 = no ink) for pxCMYK.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"

namespace {

// Writes Image as a PAM to Path: its native samples when Native, else 8-bit
// RGB with the alpha channel when it has one. False when the file cannot be
// written.
bool WritePam(imaging::TPxBitmap& Image, const std::wstring& Path, bool Native)
{
    const int w = Image.GetWidth(), h = Image.GetHeight();
    const imaging::TPxPixelFormat format = Image.GetPixelFormat();
    const bool alpha = Image.HasAlphaChannel();
    int depth = alpha ? 4 : 3, maxval = 255;
    const char* type = alpha ? "RGB_ALPHA" : "RGB";
    if (Native && format == imaging::px16g)
        depth = 1, maxval = 65535, type = "GRAYSCALE";
    else if (Native && format == imaging::pxRGB48)
        depth = 3, maxval = 65535, type = "RGB";
    else if (Native && format == imaging::pxCMYK)
        depth = 4, type = "CMYK";
    FILE* f = _wfopen(Path.c_str(), L"wb");
    if (!f)
        return false;
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", w, h, depth, maxval, type);
    std::vector<uint8_t> row;
    for (int y = 0; y < h; ++y) {
        row.clear();
        for (int x = 0; x < w; ++x) {
            if (maxval == 65535) {
                auto put = [&row](uint16_t v) {
                    row.push_back(uint8_t(v >> 8));
                    row.push_back(uint8_t(v));
                };
                if (format == imaging::px16g)
                    put(Image.GetPixelGray16(x, y));
                else {
                    const imaging::TPxRGB48 c = Image.GetPixelRGB48(x, y);
                    put(c.r), put(c.g), put(c.b);
                }
            } else if (depth == 4 && !alpha) {
                const imaging::TPxCMYK c = Image.GetPixelCMYK(x, y);
                row.insert(row.end(), {uint8_t(255 - c.c), uint8_t(255 - c.m), uint8_t(255 - c.y), uint8_t(255 - c.k)});
            } else {
                const imaging::TPxRGB c = Image.GetPixelAsRGB(x, y);
                row.insert(row.end(), {c.r, c.g, c.b});
                if (alpha)
                    row.push_back(Image.GetAlpha(x, y));
            }
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// A load's answer: "1/<failure>" with its picture written as Name, or
// "0/<failure>" (-1 when the load raised).
std::string Load(const std::wstring& Path, const std::wstring& Out, int Index, const char* Name, int Side,
                 bool Native, int Frame, void* Held, std::vector<uint8_t>* Picture)
{
    imaging::TImgIO io(nullptr);
    io.FileParams->LoadMaxSide = Side;
    io.FileParams->NativePixelFormat = Native;
    io.FileParams->SetImageIndex(Frame);
    bool ok = false;
    int why = 0;
    try {
        if (Held)
            io.UseFileHandle(Path, Held);
        io.LoadFromFileAuto(Path);
        ok = !io.AbortFlag && io.GetCurrentBitmap() && !io.GetCurrentBitmap()->IsEmpty();
        why = int(io.GetLastFailure());
        if (ok && Picture) {
            imaging::TPxBitmap& b = *io.GetCurrentBitmap();
            Picture->clear();
            for (int y = 0; y < b.GetHeight(); ++y)
                for (int x = 0; x < b.GetWidth(); ++x) {
                    const imaging::TPxRGB c = b.GetPixelAsRGB(x, y);
                    Picture->insert(Picture->end(), {c.r, c.g, c.b, b.HasAlphaChannel() ? b.GetAlpha(x, y) : uint8_t(255)});
                }
        }
        if (ok && Name)
            WritePam(*io.GetCurrentBitmap(), Out + L"\\" + std::to_wstring(Index) + L"." +
                                                 std::wstring(Name, Name + std::strlen(Name)) + L".pam",
                     Native);
        if (Held)
            io.ForgetFileBytes();
    } catch (...) {
        ok = false;
        why = -1;
    }
    return std::string(Name ? Name : "held") + "=" + (ok ? "1/" : "0/") + std::to_string(why);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sound_read <list file> <output folder>\n");
        return 2;
    }
    FILE* list = std::fopen(argv[1], "r");
    if (!list)
        return 2;
    const std::string outA(argv[2]);
    const std::wstring out(outA.begin(), outA.end());
    imaging::PxInstallBuiltInFormats();
    imaging::PxInitialize();
    char line[4096];
    for (int i = 0; std::fgets(line, sizeof(line), list); ++i) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        if (s.empty())
            continue;
        const std::wstring path(s.begin(), s.end());
        std::string answer = "FILE " + std::to_string(i);
        int count = 0;
        {
            imaging::TImgIO io(nullptr);
            try {
                io.ReadParamsFromFileAuto(path);
                count = io.FileParams->ImageCount;
                answer += " p0=" + std::to_string(io.FileParams->Width) + "x" + std::to_string(io.FileParams->Height) +
                          "/" + std::to_string(count) + "/" + std::to_string(io.AbortFlag ? int(io.GetLastFailure()) : 0);
            } catch (...) {
                answer += " p0=raised";
            }
        }
        std::vector<uint8_t> whole, held;
        answer += " " + Load(path, out, i, "l0", 0, false, 0, nullptr, &whole);
        answer += " " + Load(path, out, i, "n0", 0, true, 0, nullptr, nullptr);
        answer += " " + Load(path, out, i, "l800", 800, false, 0, nullptr, nullptr);
        answer += " " + Load(path, out, i, "l200", 200, false, 0, nullptr, nullptr);
        for (int k = 1; k < count && k < 8; ++k) {
            char name[8];
            std::snprintf(name, sizeof(name), "f%d", k);
            answer += " " + Load(path, out, i, name, 0, false, k, nullptr, nullptr);
        }
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            answer += " " + Load(path, out, i, nullptr, 0, false, 0, file, &held);
            ::CloseHandle(file);
            answer += std::string(" same=") + (held == whole ? "1" : "0");
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    std::fclose(list);
    return 0;
}
