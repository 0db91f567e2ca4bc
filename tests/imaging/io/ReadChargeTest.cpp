// Reads under a memory charge (imaging/model/PxMemoryCharge.h): every
// format with a reduced read, whole and reduced, in every whole form of its
// file (sound, cut before its end, cut in its header, padded after its end,
// stating a huge size). Under a small charge a read either succeeds, with
// the charge's peak covering what it made, or fails for the charge
// (OverBudget) or for its own damage, never otherwise; under a charge with
// no limit it reads as without one. Big generated pictures compare the
// charge's peak with the working set the read added to the process.
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/formats/jpeg/JpegGlue.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/model/PxStartup.h"
#include "support/StreamBytes.h"
#include "support/TestCharge.h"

using namespace imaging;

namespace {

using testsupport::TTestCharge;

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max() / 4;

class ReadCharge : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PxInitialize(); }
    static void TearDownTestSuite() { PxFinalize(); }
};

// ---- files

// A Width x Height picture of Format: smooth, with a little noise, so that
// every coding has something to code.
std::unique_ptr<TPxBitmap> Picture(int Width, int Height, TPxPixelFormat Format)
{
    auto b = std::make_unique<TPxBitmap>();
    EXPECT_TRUE(b->Allocate(Width, Height, Format));
    if (Format == px8p) {
        b->SetPaletteLen(16);
        for (int i = 0; i < 16; ++i)
            b->SetPaletteEntry(i, TPxRGB{uint8_t(16 * i), uint8_t(255 - 13 * i), uint8_t(i * i)});
    }
    uint32_t seed = 1;
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = b->GetScanline(y);
        for (int x = 0; x < Width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = uint8_t(seed >> 28);
            if (Format == px8p)
                row[x] = uint8_t((x / 37 + y / 23 + (noise & 1)) % 16);
            else if (Format == px8g)
                row[x] = uint8_t(x / 5 + y / 7 + noise);
            else
                reinterpret_cast<TPxRGB*>(row)[x] =
                    TPxRGB{uint8_t(x / 5 + noise), uint8_t(y / 4 + noise), uint8_t((x + y) / 9)};
        }
    }
    return b;
}

struct TFileKind {
    const char* Name;
    int32_t Type;
    TPxPixelFormat Pixels;
    bool Progressive = false;  // JPEG
    bool Interlaced = false;   // PNG
    int TIFFCompression = 0;
};

std::vector<uint8_t> Encode(const TFileKind& Kind, TPxBitmap& Picture)
{
    const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&Picture);
    io->FileParams->JPEGProgressive = Kind.Progressive;
    io->FileParams->PNGInterlaced = Kind.Interlaced;
    io->FileParams->TIFFCompression = uint8_t(Kind.TIFFCompression);
    io->FileParams->BitsPerSample = Kind.Type == ffGIF ? 4 : 8;
    classlib::TMemoryStream m;
    io->SaveToStream(&m, Kind.Type);
    EXPECT_FALSE(io->AbortFlag);
    return testsupport::StreamBytes(m);
}

void PutBE16(std::vector<uint8_t>& B, size_t At, uint32_t V)
{
    B[At] = uint8_t(V >> 8);
    B[At + 1] = uint8_t(V);
}
void PutBE32(std::vector<uint8_t>& B, size_t At, uint32_t V)
{
    PutBE16(B, At, V >> 16);
    PutBE16(B, At + 2, V & 0xFFFF);
}
void PutLE16(std::vector<uint8_t>& B, size_t At, uint32_t V)
{
    B[At] = uint8_t(V);
    B[At + 1] = uint8_t(V >> 8);
}

// The file stating Side x Side pixels over its own data.
std::vector<uint8_t> StatingHugeSize(const TFileKind& Kind, std::vector<uint8_t> B, uint32_t Side)
{
    if (Kind.Type == ffJPEG) {
        for (size_t i = 2; i + 9 < B.size(); ++i)
            if (B[i] == 0xFF && (B[i + 1] == 0xC0 || B[i + 1] == 0xC2)) {
                PutBE16(B, i + 5, Side);
                PutBE16(B, i + 7, Side);
                break;
            }
    } else if (Kind.Type == ffPNG) {
        PutBE32(B, 16, Side);
        PutBE32(B, 20, Side);
        PutBE32(B, 29, uint32_t(crc32(0, B.data() + 12, 17)));
    } else if (Kind.Type == ffGIF) {
        PutLE16(B, 6, Side);
        PutLE16(B, 8, Side);
        size_t at = 13 + ((B[10] & 0x80) ? 3u << ((B[10] & 7) + 1) : 0);
        while (at + 1 < B.size() && B[at] == 0x21) {
            at += 2;
            while (at < B.size() && B[at] != 0)
                at += B[at] + 1;
            ++at;
        }
        if (at + 9 < B.size() && B[at] == 0x2C) {
            PutLE16(B, at + 5, Side);
            PutLE16(B, at + 7, Side);
        }
    } else if (Kind.Type == ffTIFF) {
        const size_t ifd = B[4] | B[5] << 8 | B[6] << 16 | size_t(B[7]) << 24;
        const size_t n = B[ifd] | B[ifd + 1] << 8;
        for (size_t e = 0; e < n; ++e) {
            const size_t at = ifd + 2 + 12 * e;
            const uint32_t tag = B[at] | B[at + 1] << 8;
            if (tag == 256 || tag == 257) {  // ImageWidth, ImageLength: SHORT or LONG, both hold it
                std::memset(&B[at + 8], 0, 4);
                PutLE16(B, at + 8, Side);
            }
        }
    }
    return B;
}

struct TForm {
    const char* Name;
    std::vector<uint8_t> (*Make)(const TFileKind&, const std::vector<uint8_t>&);
};

const TForm kForms[] = {
    {"sound", [](const TFileKind&, const std::vector<uint8_t>& B) { return B; }},
    {"cut before its end",
     [](const TFileKind&, const std::vector<uint8_t>& B) {
         return std::vector<uint8_t>(B.begin(), B.begin() + std::ptrdiff_t(B.size() * 7 / 10));
     }},
    {"cut in its header",
     [](const TFileKind& K, const std::vector<uint8_t>& B) {
         const size_t keep = K.Type == ffGIF ? 10 : K.Type == ffTIFF ? 12 : 20;
         return std::vector<uint8_t>(B.begin(), B.begin() + std::ptrdiff_t(keep));
     }},
    {"padded after its end",
     [](const TFileKind&, const std::vector<uint8_t>& B) {
         std::vector<uint8_t> padded = B;
         padded.resize(B.size() + 65536, 0);
         return padded;
     }},
    {"stating a huge size", [](const TFileKind& K, const std::vector<uint8_t>& B) { return StatingHugeSize(K, B, 60000); }},
};

// ---- reads

struct TRead {
    bool Failed = false;
    TPxReadFailure Failure = TPxReadFailure::None;
    TPxReadFailure Warning = TPxReadFailure::None;
    int Width = 0, Height = 0;
    int64_t StorageBytes = 0;  // of the picture read
    int64_t ChargePeak = 0;
    int64_t ChargeHeldAfter = 0;  // once the picture went
    uint32_t Checksum = 0;
};

// Reads Bytes as Type keeping a larger side of Keep (0: whole) under a
// charge of Limit (0: no charge at all).
TRead Read(const std::vector<uint8_t>& Bytes, int32_t Type, int Keep, int64_t Limit)
{
    TRead r;
    auto charge = std::make_shared<TTestCharge>(Limit);
    {
        TPxBitmap bitmap;
        {
            std::unique_ptr<TPxChargeScope> scope;
            if (Limit > 0)
                scope = std::make_unique<TPxChargeScope>(charge);
            classlib::TMemoryStream m;
            testsupport::SetBytes(m, Bytes);
            const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
            io->FileParams->LoadMaxSide = Keep;
            io->LoadFromStreamFormat(&m, Type);
            r.Failed = io->AbortFlag;
            r.Failure = io->GetLastFailure();
            r.Warning = io->GetLastWarning();
        }
        r.Width = bitmap.GetWidth();
        r.Height = bitmap.GetHeight();
        r.StorageBytes = int64_t(bitmap.GetRowLen()) * bitmap.GetHeight();
        // The pixels of each row, not its padding (which a reduced read
        // leaves as the memory was).
        const uInt used = uInt((int64_t(r.Width) * bitmap.GetBitCount() + 7) / 8);
        for (int y = 0; y < r.Height; ++y)
            r.Checksum = uint32_t(crc32(r.Checksum, bitmap.GetScanline(y), used));
    }
    r.ChargePeak = charge->Peak();
    r.ChargeHeldAfter = charge->Held();
    return r;
}

// What a progressive (or multi-scan) JPEG keeps of its coefficients: 128
// bytes per 8 x 8 block of each component, the blocks of chroma subsampled
// by two in both directions (the writer's default for colour).
int64_t JpegCoefficientBytes(int Width, int Height, bool Colour)
{
    const int64_t mcusAcross = (Width + 15) / 16, mcusDown = (Height + 15) / 16;
    const int64_t lumaBlocks = Colour ? mcusAcross * 2 * mcusDown * 2 : int64_t((Width + 7) / 8) * ((Height + 7) / 8);
    const int64_t chromaBlocks = Colour ? 2 * mcusAcross * mcusDown : 0;
    return (lumaBlocks + chromaBlocks) * 128;
}

// Every format with a reduced read, whole and reduced, in every form, under
// no charge, a charge without limit, a small one and a larger one.
TEST_F(ReadCharge, EveryFormOfEveryFormatReadsWithinItsCharge)
{
    const TFileKind kinds[] = {
        {"JPEG baseline", ffJPEG, px24RGB},
        {"JPEG progressive", ffJPEG, px24RGB, true},
        {"PNG", ffPNG, px24RGB},
        {"PNG interlaced", ffPNG, px24RGB, false, true},
        {"GIF", ffGIF, px8p},
        {"TIFF strips LZW", ffTIFF, px24RGB, false, false, 5},
    };
    constexpr int kWidth = 1200, kHeight = 900;
    constexpr int64_t kSmall = 1 << 20;  // below the whole picture, above a reduced one's needs
    constexpr int64_t kLarger = 64 << 20;
    for (const TFileKind& kind : kinds) {
        const std::unique_ptr<TPxBitmap> picture = Picture(kWidth, kHeight, kind.Pixels);
        const std::vector<uint8_t> file = Encode(kind, *picture);
        ASSERT_FALSE(file.empty()) << kind.Name;
        for (const TForm& form : kForms) {
            const std::vector<uint8_t> bytes = form.Make(kind, file);
            for (const int keep : {0, 150}) {
                SCOPED_TRACE(std::string(kind.Name) + ", " + form.Name + (keep ? ", reduced" : ", whole"));
                const TRead before = Read(bytes, kind.Type, keep, 0);
                // A charge without limit reads as no charge does.
                const TRead unlimited = Read(bytes, kind.Type, keep, kNoLimit);
                EXPECT_EQ(unlimited.Failed, before.Failed);
                EXPECT_EQ(unlimited.Failure, before.Failure);
                EXPECT_EQ(unlimited.Warning, before.Warning);
                EXPECT_EQ(unlimited.Checksum, before.Checksum);
                for (const int64_t limit : {kNoLimit, kLarger, kSmall}) {
                    const TRead r = limit == kNoLimit ? unlimited : Read(bytes, kind.Type, keep, limit);
                    SCOPED_TRACE("limit " + std::to_string(limit));
                    EXPECT_LE(r.ChargePeak, limit);
                    EXPECT_EQ(r.ChargeHeldAfter, 0) << "the picture did not give back its charge";
                    if (r.Failed) {
                        // Its own damage, or the charge, nothing else.
                        if (r.Failure != TPxReadFailure::OverBudget)
                            EXPECT_EQ(r.Failure, unlimited.Failure);
                        EXPECT_EQ(r.Width, 0);
                        continue;
                    }
                    // A read that succeeds reads as without a charge, and
                    // its charge covered what it made.
                    EXPECT_FALSE(unlimited.Failed);
                    EXPECT_EQ(r.Checksum, unlimited.Checksum);
                    EXPECT_EQ(r.Warning, unlimited.Warning);
                    int64_t made = r.StorageBytes;
                    if (kind.Progressive)
                        made += JpegCoefficientBytes(kWidth, kHeight, true);
                    EXPECT_GE(r.ChargePeak, made);
                }
                if (form.Make == kForms[0].Make) {
                    // The sound file: whole, the picture passes the small
                    // charge; reduced, only what keeps a whole picture's
                    // worth (a progressive JPEG's coefficients, an
                    // interlaced PNG's rows) does.
                    const TRead small = Read(bytes, kind.Type, keep, kSmall);
                    const bool keepsWhole = keep == 0 || kind.Progressive || kind.Interlaced;
                    EXPECT_EQ(small.Failed, keepsWhole);
                    if (keepsWhole)
                        EXPECT_EQ(small.Failure, TPxReadFailure::OverBudget);
                    EXPECT_FALSE(unlimited.Failed);
                }
            }
        }
    }
}

// ---- what a read makes against its charge

// The process's working set, in bytes.
int64_t WorkingSet()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c) ? int64_t(c.WorkingSetSize) : 0;
}

// The most the working set rose above its level at the start while Work
// ran, looked at by another thread every millisecond.
int64_t WorkingSetRise(const std::function<void()>& Work)
{
    const int64_t base = WorkingSet();
    std::atomic<bool> done{false};
    std::atomic<int64_t> most{base};
    std::thread watcher([&] {
        while (!done) {
            const int64_t now = WorkingSet();
            if (now > most)
                most = now;
            ::Sleep(1);
        }
    });
    Work();
    const int64_t after = WorkingSet();
    done = true;
    watcher.join();
    return std::max<int64_t>(std::max<int64_t>(most, after) - base, 0);
}

// A Side x Side grey progressive JPEG of soft gradients, coded a row at a
// time (no picture of its size is held to make it).
std::vector<uint8_t> ProgressiveGrey(int Side)
{
    classlib::TMemoryStream m;
    bool aborting = false;
    {
        TPxJpegEncoder encoder(&aborting);
        encoder.SetDestination(&m);
        TPxJpegEncodeSettings s;
        s.Width = Side;
        s.Height = Side;
        s.FileColorSpace = TPxJpegColorSpace::Gray;
        s.Quality = 60;
        s.Progressive = true;
        encoder.Start(s);
        std::vector<uint8_t> row(size_t(Side) * 3);
        for (int y = 0; y < Side; ++y) {
            for (int x = 0; x < Side; ++x)
                row[size_t(3 * x)] = row[size_t(3 * x + 1)] = row[size_t(3 * x + 2)] = uint8_t((x / 64 + y / 48) & 0xFF);
            encoder.WriteRow(row.data());
        }
        encoder.Finish();
    }
    EXPECT_FALSE(aborting);
    return testsupport::StreamBytes(m);
}

// Big pictures read under a charge without limit: the working set a read
// adds to the process stays within the charge's peak and a fixed margin
// (the libraries' small tables and row buffers, the heap's own rounding).
TEST_F(ReadCharge, WhatAReadMakesStaysWithinItsCharge)
{
    constexpr int64_t kMargin = 16 << 20;
    struct TBig {
        const char* Name;
        std::vector<uint8_t> File;
        int32_t Type;
        int Keep;
    };
    std::vector<TBig> bigs;
    bigs.push_back({"progressive grey JPEG 16000 x 16000, reduced", ProgressiveGrey(16000), ffJPEG, 150});
    {
        const std::unique_ptr<TPxBitmap> p = Picture(6000, 4000, px24RGB);
        bigs.push_back({"baseline JPEG 6000 x 4000, whole", Encode({"", ffJPEG, px24RGB}, *p), ffJPEG, 0});
        bigs.push_back({"interlaced PNG 6000 x 4000, reduced", Encode({"", ffPNG, px24RGB, false, true}, *p), ffPNG,
                        150});
        bigs.push_back({"TIFF 6000 x 4000, whole", Encode({"", ffTIFF, px24RGB}, *p), ffTIFF, 0});
    }
    {
        const std::unique_ptr<TPxBitmap> p = Picture(6000, 4000, px8p);
        bigs.push_back({"GIF 6000 x 4000, whole", Encode({"", ffGIF, px8p}, *p), ffGIF, 0});
    }
    for (const TBig& big : bigs) {
        SCOPED_TRACE(big.Name);
        auto charge = std::make_shared<TTestCharge>(kNoLimit);
        bool failed = true;
        classlib::TMemoryStream m;
        testsupport::SetBytes(m, big.File);
        const int64_t made = WorkingSetRise([&] {
            TPxChargeScope scope(charge);
            TPxBitmap bitmap;
            const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
            io->FileParams->LoadMaxSide = big.Keep;
            io->LoadFromStreamFormat(&m, big.Type);
            failed = io->AbortFlag;
        });
        std::printf("  %-48s file %8.1f MB  charged %8.1f MB  made %8.1f MB\n", big.Name, big.File.size() / 1048576.0,
                    charge->Peak() / 1048576.0, made / 1048576.0);
        EXPECT_FALSE(failed);
        EXPECT_LE(made, charge->Peak() + kMargin);
        EXPECT_EQ(charge->Held(), 0);
    }
}

}  // namespace
