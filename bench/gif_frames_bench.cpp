// Times the load of every frame of an animated GIF file into a thumbnail
// grid (TImgMIO.LoadFromFileGIF) at two frame counts of the same frames:
// 75 and 300 frames of 160 x 120 noisy pixels (about 1.5 and 6 MB). The
// peer is the shorter file in the same run: a frame that costs its own
// blocks costs the same at both counts (ratio about 1); a frame that costs
// a walk of the whole file costs four times as much in the longer one.
// Prints seconds, milliseconds a frame and the ratio of the two.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/formats/gif/GifLzw.h"
#include "imaging/io/formats/gif/GifReader.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/grid/ImgMIO.h"
#include "imaging/views/grid/ImgMView.h"
#include "BenchTimer.h"

using namespace imaging;

namespace {

constexpr int kWidth = 160, kHeight = 120;

// An animated GIF of Frames frames, each of noise over a 16-entry table
// (a different noise each frame), with a graphic control of 4 hundredths.
std::vector<uint8_t> AnimatedGif(int Frames)
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', kWidth, 0, kHeight, 0, 0xF3, 0, 0};
    for (int i = 0; i < 16; ++i)
        g.insert(g.end(), {uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(8 * i)});
    uint32_t noise = 7;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight);
    for (int k = 0; k < Frames; ++k) {
        g.insert(g.end(), {0x21, 0xF9, 4, 0x04, 4, 0, 0, 0});
        g.insert(g.end(), {0x2C, 0, 0, 0, 0, kWidth, 0, kHeight, 0, 0});
        for (uint8_t& p : pixels) {
            noise = noise * 1103515245 + 12345;
            p = uint8_t((noise >> 16) & 15);
        }
        classlib::TMemoryStream data;
        PxGIFLZWCompress(&data, kHeight, kWidth, false, pixels.data(), 4);
        const auto* d = static_cast<const uint8_t*>(data.GetMemory());
        g.insert(g.end(), d, d + data.GetSize());
    }
    g.push_back(0x3B);
    return g;
}

std::wstring TempName(const wchar_t* Name)
{
    wchar_t dir[MAX_PATH];
    ::GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + Name;
}

// Seconds to load every frame of FileName into a fresh grid in a host
// window; Entries receives the entries made.
double LoadSeconds(const std::wstring& FileName, int& Entries)
{
    HWND host = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED | WS_CLIPCHILDREN, 0, 0, 600, 400, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
    double seconds = 0;
    {
        TImgMView grid(nullptr);
        grid.SetParentWindow(host);
        grid.SetBounds(0, 0, 430, 300);
        seconds = bench::Seconds(
            [&] {
                grid.Clear();
                grid.GetMIO()->LoadFromFileGIF(FileName);
            },
            1);
        Entries = grid.GetImageCount();
    }
    ::DestroyWindow(host);
    return seconds;
}

}  // namespace

int main()
{
    PxInitialize();
    PxInstallGIFFormat();  // the reader and its LZW decoder
    const int counts[] = {75, 300};
    double perFrame[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> bytes = AnimatedGif(counts[i]);
        const std::wstring name = TempName(i == 0 ? L"velmo_bench_frames_75.gif" : L"velmo_bench_frames_300.gif");
        {
            classlib::TMemoryStream m;
            m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
            m.SaveToFile(name);
        }
        int entries = 0;
        const double s = LoadSeconds(name, entries);
        ::DeleteFileW(name.c_str());
        perFrame[i] = s / counts[i];
        std::printf("%3d frames, %7.2f MB: %7.3f s, %6.2f ms a frame, %d entries\n", counts[i],
                    double(bytes.size()) / 1e6, s, 1000 * perFrame[i], entries);
    }
    std::printf("ms a frame at 300 frames / at 75 frames: %.2f\n", perFrame[1] / perFrame[0]);
    return 0;
}
