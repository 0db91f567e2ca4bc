// Reads under a memory charge (imaging/model/PxMemoryCharge.h): every
// format with a reduced read, whole and reduced, in every whole form of its
// file (sound, cut before its end, cut in its header, padded after its end,
// stating a huge size). Under a small charge a read either succeeds, with
// the charge's peak covering what it made, or fails for the charge
// (OverBudget) or for its own damage, never otherwise; under a charge with
// no limit it reads as without one. Big generated pictures compare the
// charge's peak with the working set the read added to the process.
#include <windows.h>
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
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/formats/jpeg/JpegGlue.h"
#include "imaging/io/formats/psd/PsdReader.h"
#include "imaging/io/formats/psd/PsdWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/model/PxStartup.h"
#include "support/StreamBytes.h"
#include "support/TestCharge.h"
#include "PsdTestFile.h"
#include "WorkingSet.h"

using namespace imaging;

namespace {

using testsupport::TTestCharge;
using iotest::WorkingSetRise;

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

// ---- the PNG library's own memory

// A PNG chunk: its length, type, data and check sum.
void PutChunk(std::vector<uint8_t>& B, const char* Type, const std::vector<uint8_t>& Data)
{
    const size_t at = B.size();
    B.resize(at + 4);
    PutBE32(B, at, uint32_t(Data.size()));
    B.insert(B.end(), Type, Type + 4);
    B.insert(B.end(), Data.begin(), Data.end());
    const size_t crcAt = B.size();
    B.resize(crcAt + 4);
    PutBE32(B, crcAt, uint32_t(crc32(0, B.data() + at + 4, uInt(Data.size() + 4))));
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& Data)
{
    uLongf size = compressBound(uLong(Data.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, Data.data(), uLong(Data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// A 16 x 16 grey PNG with Chunks compressed text chunks, each inflating to
// Text bytes: the library inflates them, and keeps them, before the first
// row.
std::vector<uint8_t> PngWithText(size_t Text, int Chunks = 1)
{
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header(13, 0);
    PutBE32(header, 0, 16);
    PutBE32(header, 4, 16);
    header[8] = 8;  // grey, 8 bits
    PutChunk(b, "IHDR", header);
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const std::vector<uint8_t> packed = Deflated(std::vector<uint8_t>(Text, 'a'));
    text.insert(text.end(), packed.begin(), packed.end());
    for (int i = 0; i < Chunks; ++i)
        PutChunk(b, "zTXt", text);
    std::vector<uint8_t> rows(16 * 17, 0x40);
    for (size_t y = 0; y < 16; ++y)
        rows[y * 17] = 0;  // no filter
    PutChunk(b, "IDAT", Deflated(rows));
    PutChunk(b, "IEND", {});
    return b;
}

// The memory the PNG library asks for (its structures, the inflated text it
// keeps) is taken from the reading thread's charge and given back when the
// read ends: the peak counts it, and a charge that cannot hold it (even the
// library's structures) fails the read for its cost, not as damage, nor by
// reading on without the chunk the library could not keep.
TEST_F(ReadCharge, ThePngLibrarysMemoryIsTakenFromTheCharge)
{
    constexpr size_t kText = 12 << 20;
    const std::vector<uint8_t> file = PngWithText(kText);
    ASSERT_LT(file.size(), 64u << 10);
    const TRead whole = Read(file, ffPNG, 0, kNoLimit);
    ASSERT_FALSE(whole.Failed);
    EXPECT_EQ(whole.Width, 16);
    EXPECT_GE(whole.ChargePeak, int64_t(kText));
    EXPECT_EQ(whole.ChargeHeldAfter, 0);
    for (const int64_t limit : {int64_t{4} << 10, int64_t{4} << 20}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const TRead r = Read(file, ffPNG, 0, limit);
        EXPECT_TRUE(r.Failed);
        EXPECT_EQ(r.Failure, TPxReadFailure::OverBudget);
        EXPECT_EQ(r.Width, 0);
        EXPECT_LE(r.ChargePeak, limit);
        EXPECT_EQ(r.ChargeHeldAfter, 0);
    }
}

// The texts a PNG read keeps in its parameters (wide copies of what the
// library inflated, twice its bytes) are taken from the read's charge as
// they are made, held while the parameters keep them and given back with
// them: by every kind of read, what it made stays within the charge, and a
// charge that holds the library's texts but not their copies fails the read
// for its cost.
TEST_F(ReadCharge, PngTextsKeptInTheParametersAreCharged)
{
    constexpr size_t kText = 12 << 20;
    constexpr int kChunks = 3;
    constexpr int64_t kKept = int64_t{kChunks} * 2 * int64_t{kText};  // the wide copies
    constexpr int64_t kMargin = 16 << 20;
    // Room for the library's texts (inflated into buffers that grow, at
    // most twice their size) and a little more, not for the copies too.
    constexpr int64_t kLibraryAndMore = int64_t{kChunks} * 2 * int64_t{kText} + (8 << 20);
    const std::vector<uint8_t> file = PngWithText(kText, kChunks);
    ASSERT_LT(file.size(), 256u << 10);
    enum class TKind { Whole, Reduced, ParametersOnly };
    const struct {
        const char* Name;
        TKind Kind;
    } reads[] = {{"whole", TKind::Whole}, {"reduced", TKind::Reduced}, {"parameters only", TKind::ParametersOnly}};
    for (const auto& read : reads) {
        for (const int64_t limit : {kNoLimit, kLibraryAndMore}) {
            SCOPED_TRACE(std::string(read.Name) + ", limit " + std::to_string(limit));
            auto charge = std::make_shared<TTestCharge>(limit);
            classlib::TMemoryStream m;
            testsupport::SetBytes(m, file);
            bool failed = true;
            TPxReadFailure failure = TPxReadFailure::None;
            int texts = 0;
            int64_t heldWhileKept = 0;
            const int64_t made = WorkingSetRise([&] {
                TPxChargeScope scope(charge);
                TPxBitmap bitmap;
                const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
                io->FileParams->LoadMaxSide = read.Kind == TKind::Reduced ? 8 : 0;
                if (read.Kind == TKind::ParametersOnly)
                    io->ReadParamsFromStreamFormat(&m, ffPNG);
                else
                    io->LoadFromStreamFormat(&m, ffPNG);
                failed = io->AbortFlag;
                failure = io->GetLastFailure();
                texts = io->FileParams->PNGTextValues->GetCount();
                heldWhileKept = charge->Held();
            });
            EXPECT_LE(made, charge->Peak() + kMargin);
            EXPECT_EQ(charge->Held(), 0) << "the texts did not give back their charge";
            if (limit == kNoLimit) {
                EXPECT_FALSE(failed);
                EXPECT_EQ(texts, kChunks);
                EXPECT_GE(heldWhileKept, kKept);
            } else {
                EXPECT_TRUE(failed);
                EXPECT_EQ(failure, TPxReadFailure::OverBudget);
                EXPECT_LE(charge->Peak(), limit);
            }
        }
    }
}

// The texts the parameters keep are freed before their charge goes back,
// when the read's I/O object goes: three texts of 12 MB, kept as 72 MB of
// wide copies.
TEST_F(ReadCharge, PngTextsKeptInTheParametersAreFreedBeforeTheirChargeGoesBack)
{
    const std::vector<uint8_t> file = PngWithText(12 << 20, 3);
    auto charge = std::make_shared<testsupport::TGivenBackCharge>();
    {
        TPxChargeScope scope(charge);
        classlib::TMemoryStream m;
        testsupport::SetBytes(m, file);
        TPxBitmap bitmap;
        const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
        io->LoadFromStreamFormat(&m, ffPNG);
        ASSERT_FALSE(io->AbortFlag);
        ASSERT_EQ(io->FileParams->PNGTextValues->GetCount(), 3);
    }
    EXPECT_EQ(charge->Held(), 0);
    EXPECT_LE(charge->Excess(), int64_t{16} << 20) << charge->Excess() / 1048576 << " MB";
}

// The work rows of an interlaced picture with alpha (every row of it,
// 36 MB at 3000 x 3000) are freed before their charge goes back as the
// read ends.
TEST_F(ReadCharge, PngWorkRowsAreFreedBeforeTheirChargeGoesBack)
{
    std::vector<uint8_t> file;
    {
        TPxBitmap picture;
        ASSERT_TRUE(picture.Allocate(3000, 3000, px24RGB));
        picture.Fill(0x406080);
        TPxBitmap* alpha = picture.GetAlphaChannel();
        ASSERT_NE(alpha, nullptr);
        alpha->Fill(128);
        file = Encode({"", ffPNG, px24RGB, false, true}, picture);
    }
    auto charge = std::make_shared<testsupport::TGivenBackCharge>();
    {
        TPxChargeScope scope(charge);
        classlib::TMemoryStream m;
        testsupport::SetBytes(m, file);
        TPxBitmap bitmap;
        const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
        io->LoadFromStreamFormat(&m, ffPNG);
        ASSERT_FALSE(io->AbortFlag);
        ASSERT_TRUE(bitmap.HasAlphaChannel());
    }
    EXPECT_EQ(charge->Held(), 0);
    EXPECT_LE(charge->Excess(), int64_t{16} << 20) << charge->Excess() / 1048576 << " MB";
}

// ---- TIFF pages whose blocks are held together

void PutLE32(std::vector<uint8_t>& B, size_t At, uint32_t V)
{
    PutLE16(B, At, V & 0xFFFF);
    PutLE16(B, At + 2, V >> 16);
}

// A Side x Side RGB page of 8 bits in separate planes, each plane one
// uncompressed strip.
std::vector<uint8_t> PlanarTiff(uint32_t Side)
{
    struct TEntry {
        uint16_t Tag, Type;
        uint32_t Count, Value;  // Value: an offset when the values do not fit
    };
    constexpr uint16_t kShort = 3, kLong = 4;
    constexpr uint32_t kEntries = 10, kIfd = 8;
    const uint32_t arrays = kIfd + 2 + 12 * kEntries + 4;  // 3 depths, 3 offsets, 3 counts
    const uint32_t planes = arrays + 6 + 12 + 12, plane = Side * Side;
    const TEntry entries[kEntries] = {
        {256, kLong, 1, Side},          {257, kLong, 1, Side},         {258, kShort, 3, arrays},
        {259, kShort, 1, 1},            {262, kShort, 1, 2},           {273, kLong, 3, arrays + 6},
        {277, kShort, 1, 3},            {278, kLong, 1, Side},         {279, kLong, 3, arrays + 18},
        {284, kShort, 1, 2},
    };
    std::vector<uint8_t> b(planes + 3 * size_t(plane), 0x60);
    b[0] = b[1] = 'I';
    PutLE16(b, 2, 42);
    PutLE32(b, 4, kIfd);
    PutLE16(b, kIfd, kEntries);
    for (uint32_t e = 0; e < kEntries; ++e) {
        const size_t at = kIfd + 2 + 12 * e;
        PutLE16(b, at, entries[e].Tag);
        PutLE16(b, at + 2, entries[e].Type);
        PutLE32(b, at + 4, entries[e].Count);
        PutLE32(b, at + 8, 0);
        if (entries[e].Type == kShort && entries[e].Count == 1)
            PutLE16(b, at + 8, entries[e].Value);
        else
            PutLE32(b, at + 8, entries[e].Value);
    }
    PutLE32(b, arrays - 4, 0);  // no next page
    for (uint32_t k = 0; k < 3; ++k) {
        PutLE16(b, arrays + 2 * k, 8);
        PutLE32(b, arrays + 6 + 4 * k, planes + k * plane);
        PutLE32(b, arrays + 18 + 4 * k, plane);
    }
    return b;
}

// The strip of every plane is held at once while the rows are interleaved:
// the page's blocks are charged at their sum. A charge that holds the
// picture and one plane but not all three fails the read for its cost.
TEST_F(ReadCharge, PlanesOfOnePageAreChargedTogether)
{
    constexpr uint32_t kSide = 1024;
    constexpr int64_t kPlane = int64_t(kSide) * kSide, kPicture = 3 * kPlane;
    const std::vector<uint8_t> file = PlanarTiff(kSide);
    const TRead whole = Read(file, ffTIFF, 0, kNoLimit);
    ASSERT_FALSE(whole.Failed);
    EXPECT_EQ(whole.Width, int(kSide));
    EXPECT_GE(whole.ChargePeak, kPicture + 3 * kPlane);
    EXPECT_EQ(whole.ChargeHeldAfter, 0);
    const TRead r = Read(file, ffTIFF, 0, kPicture + 2 * kPlane);
    EXPECT_TRUE(r.Failed);
    EXPECT_EQ(r.Failure, TPxReadFailure::OverBudget);
    EXPECT_EQ(r.ChargeHeldAfter, 0);
}

// ---- old-style JPEG pages whose data lack their end marker

// A little-endian TIFF of one page: Entries (tag, type, values; more than
// one value, or a LONG, goes after the directory), then Data at DataAt.
struct TTiffEntry {
    uint16_t Tag, Type;
    std::vector<uint32_t> Values;
};
std::vector<uint8_t> OneTiffPage(const std::vector<TTiffEntry>& Entries, uint32_t DataAt,
                                 const std::vector<uint8_t>& Data)
{
    std::vector<uint8_t> b(DataAt, 0);
    b[0] = b[1] = 'I';
    PutLE16(b, 2, 42);
    PutLE32(b, 4, 8);
    PutLE16(b, 8, uint32_t(Entries.size()));
    uint32_t arrays = 8 + 2 + 12 * uint32_t(Entries.size()) + 4;
    for (size_t e = 0; e < Entries.size(); ++e) {
        const TTiffEntry& t = Entries[e];
        const size_t at = 8 + 2 + 12 * e;
        PutLE16(b, at, t.Tag);
        PutLE16(b, at + 2, t.Type);
        PutLE32(b, at + 4, uint32_t(t.Values.size()));
        const uint32_t size = t.Type == 3 ? 2 : 4;
        if (t.Values.size() * size <= 4) {
            for (size_t k = 0; k < t.Values.size(); ++k)
                size == 2 ? PutLE16(b, at + 8 + 2 * k, t.Values[k]) : PutLE32(b, at + 8, t.Values[k]);
            continue;
        }
        PutLE32(b, at + 8, arrays);
        for (size_t k = 0; k < t.Values.size(); ++k, arrays += size)
            size == 2 ? PutLE16(b, arrays, t.Values[k]) : PutLE32(b, arrays, t.Values[k]);
    }
    EXPECT_LE(arrays, DataAt);
    b.insert(b.end(), Data.begin(), Data.end());
    return b;
}

// Old-style JPEG data that lack their end marker (a stream at the
// interchange offset that runs on to the file's end, strips that each
// start a stream) get it added where they were read: the data are not
// copied into larger storage outside the charge.
TEST_F(ReadCharge, OldStyleJpegDataWithoutTheirEndStayWithinTheCharge)
{
    constexpr int64_t kMargin = 16 << 20;
    constexpr size_t kPad = 40 << 20;  // bytes after the scan, up to the file's end
    const std::unique_ptr<TPxBitmap> grey = Picture(48, 32, px8g);
    std::vector<uint8_t> stream = Encode({"", ffJPEG, px8g}, *grey);
    ASSERT_GT(stream.size(), 2u);
    ASSERT_EQ(stream[stream.size() - 2], 0xFF);
    ASSERT_EQ(stream.back(), 0xD9);
    stream.resize(stream.size() - 2);
    std::vector<uint8_t> strip = stream;
    strip.resize(stream.size() + kPad, 0);
    constexpr uint32_t kDataAt = 256;
    const uint32_t stripBytes = uint32_t(strip.size());
    const std::vector<TTiffEntry> common = {{256, 3, {48}}, {258, 3, {8}}, {259, 3, {6}}, {262, 3, {1}},
                                            {277, 3, {1}}};
    auto with = [&common](std::vector<TTiffEntry> More) {
        std::vector<TTiffEntry> all = common;
        all.insert(all.end(), More.begin(), More.end());
        std::sort(all.begin(), all.end(), [](const TTiffEntry& a, const TTiffEntry& b) { return a.Tag < b.Tag; });
        return all;
    };
    std::vector<uint8_t> twoStrips = strip;
    twoStrips.insert(twoStrips.end(), strip.begin(), strip.end());
    const struct {
        const char* Name;
        std::vector<uint8_t> File;
        int Height;
    } pages[] = {
        {"one stream at its interchange offset", OneTiffPage(with({{257, 3, {32}}, {513, 4, {kDataAt}}}), kDataAt, strip),
         32},
        {"strips that each start a stream",
         OneTiffPage(with({{257, 3, {64}},
                           {273, 4, {kDataAt, kDataAt + stripBytes}},
                           {278, 3, {32}},
                           {279, 4, {stripBytes, stripBytes}}}),
                     kDataAt, twoStrips),
         64},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.Name);
        auto charge = std::make_shared<TTestCharge>(kNoLimit);
        classlib::TMemoryStream m;
        testsupport::SetBytes(m, page.File);
        int width = 0, height = 0;
        const int64_t made = WorkingSetRise([&] {
            TPxChargeScope scope(charge);
            TPxBitmap bitmap;
            const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
            io->LoadFromStreamFormat(&m, ffTIFF);
            width = bitmap.GetWidth();
            height = bitmap.GetHeight();
        });
        EXPECT_EQ(width, 48);
        EXPECT_EQ(height, page.Height);
        EXPECT_GE(charge->Peak(), int64_t(kPad));
        EXPECT_LE(made, charge->Peak() + kMargin);
        EXPECT_EQ(charge->Held(), 0);
    }
}

// ---- a PSD's row byte counts

// Reads File as a PSD under Charge; returns how far the working set rose
// meanwhile, Failed tells whether the read set its aborting flag.
int64_t PsdReadRise(const std::vector<uint8_t>& File, const std::shared_ptr<TTestCharge>& Charge, bool& Failed)
{
    classlib::TMemoryStream m;
    testsupport::SetBytes(m, File);
    return WorkingSetRise([&] {
        TPxChargeScope scope(Charge);
        TPxBitmap bitmap;
        const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
        io->LoadFromStreamFormat(&m, ffPSD);
        Failed = io->AbortFlag;
    });
}

// The row byte counts of a PSD's PackBits channels are made only when the
// file holds them, and taken from the read's charge: a layer that states a
// height of 64 million rows over a channel of a few bytes fails as cut
// without making its table; a merged image of 24 channels and 500,000 rows
// whose counts the file holds charges them (and their bytes read).
TEST_F(ReadCharge, PsdRowCountsAreMadeOnlyFromTheFileAndCharged)
{
    constexpr int64_t kMargin = 16 << 20;
    psdtest::TDoc layered;
    {
        psdtest::TLayerDef layer;
        layer.Bottom = 64 << 20;
        layer.Right = 1;
        layer.Channels = {{0, {0, 1, 0, 0}}};  // PackBits, then a count the file has
        std::vector<uint8_t> section = psdtest::LayerSection({layer}, 1);
        // The channel states a length of 4 GB.
        for (size_t at = 4 + 2 + 16 + 2 + 2, k = 0; k < 4; ++k)
            section[at + k] = 0xFF;
        layered.Layers = section;
    }
    psdtest::TDoc merged;
    merged.Channels = 24;
    merged.Rows = 500000;
    merged.Columns = 1;
    merged.Compression = 1;
    merged.Image.assign(size_t(merged.Channels) * merged.Rows * 2, 0);
    const struct {
        const char* Name;
        std::vector<uint8_t> File;
        int64_t Counts;  // bytes of the counts the read makes
    } files[] = {
        {"a layer stating 64 million rows", layered.Build(), 0},
        {"a merged image of 24 x 500,000 rows", merged.Build(), int64_t(merged.Image.size())},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        auto charge = std::make_shared<TTestCharge>(kNoLimit);
        bool failed = false;
        const int64_t made = PsdReadRise(f.File, charge, failed);
        EXPECT_TRUE(failed);  // neither holds data for its rows
        EXPECT_GE(charge->Peak(), f.Counts);
        EXPECT_LE(made, charge->Peak() + kMargin);
        EXPECT_EQ(charge->Held(), 0);
        if (f.Counts > 0) {
            // A charge that cannot hold them fails the read for its cost.
            const TRead r = Read(f.File, ffPSD, 0, f.Counts);
            EXPECT_TRUE(r.Failed);
            EXPECT_EQ(r.Failure, TPxReadFailure::OverBudget);
        }
    }
}

// A PSD's image resources may be as large as the file: one the read does
// not use is passed over unread, one it uses (an XMP packet) is read with
// its block taken from the read's charge.
TEST_F(ReadCharge, PsdResourcesAreReadOnlyWhenUsedAndCharged)
{
    constexpr int64_t kMargin = 16 << 20;
    constexpr size_t kResource = 40 << 20;
    for (const uint16_t id : {uint16_t{4000}, uint16_t{1060}}) {
        SCOPED_TRACE("resource " + std::to_string(id));
        psdtest::TDoc doc;
        doc.Image.assign(size_t(doc.Channels) * doc.Rows * doc.Columns, 0x80);
        doc.Resources = {{id, std::vector<uint8_t>(kResource, ' ')}};
        const std::vector<uint8_t> file = doc.Build();
        auto charge = std::make_shared<TTestCharge>(kNoLimit);
        bool failed = true;
        const int64_t made = PsdReadRise(file, charge, failed);
        EXPECT_FALSE(failed);
        if (id == 1060)
            EXPECT_GE(charge->Peak(), int64_t(kResource));
        else
            EXPECT_LE(made, kMargin);
        EXPECT_EQ(charge->Held(), 0);
    }
}

// ---- what a read makes against its charge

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

// A document of one layer smaller than its picture: the merged picture
// takes the layer's place as its alpha, storage made after the layers are
// read. Under every charge from none to enough the read either gives the
// picture with that alpha or fails for the charge, with nothing left held.
TEST_F(ReadCharge, AOneLayerDocumentsAlphaIsTakenFromTheCharge)
{
    constexpr int W = 600, H = 400;
    std::vector<uint8_t> file;
    {
        TPxBitmap merged;
        ASSERT_TRUE(merged.Allocate(W, H, px24RGB));
        merged.Fill(0x406080);
        TPxPSDLayerList layers;
        auto layer = std::make_unique<TPxPSDLayer>();
        ASSERT_TRUE(layer->GetBitmap()->Allocate(W / 2, H / 2, px24RGB));
        layer->GetBitmap()->Fill(0x406080);
        layer->PosX = W / 4;
        layer->PosY = H / 4;
        layers.push_back(std::move(layer));
        TIOParamsVals p(nullptr);
        bool aborting = false;
        file = psdtest::Write(&merged, p, layers, aborting);
        ASSERT_FALSE(aborting);
    }
    const auto read = [&](int64_t Limit, TPxReadFailure& Why, bool& HasAlpha, int& Corner, int& Middle) {
        auto charge = std::make_shared<TTestCharge>(Limit);
        {
            TPxChargeScope scope(charge);
            classlib::TMemoryStream m;
            testsupport::SetBytes(m, file);
            TPxBitmap bitmap;
            const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&bitmap);
            io->LoadFromStreamFormat(&m, ffPSD);
            Why = io->AbortFlag ? io->GetLastFailure() : TPxReadFailure::None;
            HasAlpha = bitmap.HasAlphaChannel();
            Corner = HasAlpha ? bitmap.GetAlpha(0, 0) : -1;
            Middle = HasAlpha ? bitmap.GetAlpha(W / 2, H / 2) : -1;
        }
        EXPECT_EQ(charge->Held(), 0) << Limit;
        return charge->Peak();
    };
    TPxReadFailure why;
    bool hasAlpha = false;
    int corner = 0, middle = 0;
    const int64_t enough = read(kNoLimit, why, hasAlpha, corner, middle);
    ASSERT_EQ(why, TPxReadFailure::None);
    ASSERT_TRUE(hasAlpha);
    EXPECT_EQ(corner, 0);
    EXPECT_EQ(middle, 255);
    // Every limit up to the peak: the alpha's own storage (W x H bytes) is
    // refused on a stretch of them, after the picture and layer were had.
    for (int64_t limit = 0; limit <= enough; limit += W * H / 8) {
        read(limit, why, hasAlpha, corner, middle);
        if (why == TPxReadFailure::None) {
            ASSERT_TRUE(hasAlpha) << limit;
            EXPECT_EQ(corner, 0) << limit;
            EXPECT_EQ(middle, 255) << limit;
        } else {
            EXPECT_EQ(why, TPxReadFailure::OverBudget) << limit;
        }
    }
}

}  // namespace
