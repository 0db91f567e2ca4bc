// DCX files: pages of a file written by ImageMagick checked against its
// decodes, the page table (count, lengths, limits), page insertion by the
// writer, failures that leave the target as it was; and PCX and DCX through
// the I/O object and the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PcxTestFiles.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOCounters.h"

using namespace pcxtest;

namespace {

class PcxDcx : public testing::Test {
protected:
    void SetUp() override { InstallPcx(); }
};

std::unique_ptr<TPxBitmap> Picture(int Width, int Height)
{
    auto b = std::make_unique<TPxBitmap>(Width, Height, px24RGB);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            b->SetPixelRGB(x, y, TPxRGB{static_cast<uint8_t>(x * 37), static_cast<uint8_t>(y * 91), 200});
    return b;
}

// The page table of DCX bytes (entries before the first 0).
std::vector<uint32_t> TableOf(const std::vector<uint8_t>& Bytes)
{
    std::vector<uint32_t> t;
    for (size_t at = 4; at + 4 <= Bytes.size() && t.size() < 1024 && Get32(Bytes, at) != 0; at += 4)
        t.push_back(Get32(Bytes, at));
    return t;
}

// 1024 pages, all the same 2 x 1 image; the table has no closing 0.
std::vector<uint8_t> FullTable()
{
    std::vector<uint8_t> d(4 + 4096, 0);
    Put32(d, 0, PxDCXMagic);
    for (int i = 0; i < 1024; ++i)
        Put32(d, 4 + 4 * i, 4100);
    THeader h;
    h.Width = 2;
    h.Planes = 3;
    const std::vector<uint8_t> page = MakePcx(h, {0xC6, 77});
    d.insert(d.end(), page.begin(), page.end());
    return d;
}

TEST_F(PcxDcx, ReadsThePageOfTheIndex)
{
    const std::vector<uint8_t> file = LoadBytes("multi.dcx");
    struct TCase {
        int Index, Page;
    };
    // Beyond the last page reads the last one, below 0 the first; the page
    // read is stored back as the index of every group.
    for (const TCase& c : {TCase{0, 0}, TCase{1, 1}, TCase{2, 2}, TCase{7, 2}, TCase{-3, 0}}) {
        SCOPED_TRACE(c.Index);
        classlib::TMemoryStream m;
        SetBytes(m, file);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        params.DCXImageIndex = c.Index;
        TResult r = ReadDcx(m, bitmap, params);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Count, 3);
        EXPECT_EQ(params.DCXImageIndex, c.Page);
        EXPECT_EQ(params.ImageIndex, c.Page);
        EXPECT_EQ(bitmap.GetWidth(), c.Page == 2 ? 9 : 71);
        ExpectPixels(bitmap, LoadBytes("multi-" + std::to_string(c.Page) + ".rgb"));
    }
    {
        // Parameters only.
        classlib::TMemoryStream m;
        SetBytes(m, file);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        params.DCXImageIndex = 2;
        EXPECT_FALSE(ReadDcx(m, bitmap, params, true).Aborted);
        EXPECT_TRUE(bitmap.IsEmpty());
        EXPECT_EQ(params.Width, 9);
        EXPECT_EQ(params.Height, 71);
    }
    {
        // A full table of 1024 entries needs no closing 0.
        classlib::TMemoryStream m;
        SetBytes(m, FullTable());
        EXPECT_EQ(PxCountDCXPages(&m), 1024);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        params.DCXImageIndex = 5000;
        TResult r = ReadDcx(m, bitmap, params);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(params.DCXImageIndex, 1023);
        EXPECT_EQ(bitmap.GetPixelRGB(1, 0), (TPxRGB{77, 77, 77}));
    }
}

TEST_F(PcxDcx, CountsPagesAndMeasuresThem)
{
    std::vector<uint8_t> file = LoadBytes("multi.dcx");
    classlib::TMemoryStream m;
    SetBytes(m, file);
    EXPECT_EQ(PxCountDCXPages(&m), 3);
    EXPECT_EQ(m.GetPosition(), 0);
    // The magic is not checked by the count; the position comes back.
    file[0] = 0;
    std::vector<uint8_t> shifted(6, 0);
    shifted.insert(shifted.end(), file.begin(), file.end());
    SetBytes(m, shifted);
    m.SetPosition(6);
    EXPECT_EQ(PxCountDCXPages(&m), 3);
    EXPECT_EQ(m.GetPosition(), 6);
    EXPECT_EQ(PxCountDCXPagesInFile(FixturePath("multi.dcx")), 3);

    struct TCase {
        const char* Name;
        std::vector<uint32_t> Table;
        int64_t Size;
        std::vector<int64_t> Lengths;
    };
    const TCase cases[] = {
        {"unordered", {100, 50, 200}, 300, {100, 50, 100}},
        {"same offset twice", {50, 50, 80}, 100, {30, 30, 20}},
        {"compared unsigned", {0x90000000u, 10}, 0x100000000LL, {0x70000000LL, 0x8FFFFFF6LL}},
        {"beyond the data", {40}, 20, {0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint32_t> table = c.Table;
        table.resize(1024, 0);
        EXPECT_EQ(PxDCXPageLengths(table, static_cast<int>(c.Table.size()), c.Size), c.Lengths);
    }
}

TEST_F(PcxDcx, RefusesDataThatAreNotDCX)
{
    const std::vector<uint8_t> file = LoadBytes("multi.dcx");
    std::vector<uint8_t> atSize(file.begin(), file.begin() + 4100);  // cut where page 0 starts
    std::vector<uint8_t> empty(8, 0);
    Put32(empty, 0, PxDCXMagic);
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        TPxReadFailure Why;
    };
    const TCase cases[] = {
        {"a PCX file", LoadBytes("pal8.pcx"), TPxReadFailure::BadHeader},
        {"every page at or past the end", atSize, TPxReadFailure::Truncated},
        {"no pages", empty, TPxReadFailure::NoImage},
        {"magic only, cut", {0xB1, 0x68, 0xDE}, TPxReadFailure::BadHeader},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        classlib::TMemoryStream m;
        SetBytes(m, c.Bytes);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        const TResult r = ReadDcx(m, bitmap, params);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Failure, c.Why);
        EXPECT_TRUE(bitmap.IsEmpty());
    }
    classlib::TMemoryStream m;
    SetBytes(m, atSize);
    EXPECT_FALSE(PxIsDCX(m));
}

// A file cut short whose page table lists pages past its end: the pages
// there are read and counted, each with the warning; the index counts them.
TEST_F(PcxDcx, ReadsThePagesThatAreThereOfAFileCutShort)
{
    const std::vector<uint8_t> file = LoadBytes("multi.dcx");
    ASSERT_EQ(TableOf(file), (std::vector<uint32_t>{4100, 4344, 5285}));
    const std::vector<uint8_t> cut(file.begin(), file.begin() + 5285);  // page 2 starts at the end
    std::vector<uint8_t> gap = file;
    Put32(gap, 8, static_cast<uint32_t>(file.size() + 10));  // page 1 listed past the end
    struct TCase {
        const char* Name;
        const std::vector<uint8_t>* Bytes;
        std::vector<int> Pages;  // the page read for index 0, 1, 2
    };
    for (const TCase& c : {TCase{"last page gone", &cut, {0, 1, 1}}, TCase{"middle page gone", &gap, {0, 2, 2}}}) {
        SCOPED_TRACE(c.Name);
        classlib::TMemoryStream m;
        SetBytes(m, *c.Bytes);
        EXPECT_TRUE(PxIsDCX(m));
        EXPECT_EQ(PxCountDCXPages(&m), 2);
        for (int index = 0; index < 3; ++index) {
            SCOPED_TRACE(index);
            TPxBitmap bitmap;
            TIOParamsVals params(nullptr);
            params.DCXImageIndex = index;
            m.SetPosition(0);
            const TResult r = ReadDcx(m, bitmap, params);
            ASSERT_FALSE(r.Aborted);
            EXPECT_EQ(r.Failure, TPxReadFailure::Truncated);
            EXPECT_EQ(r.Count, 2);
            EXPECT_EQ(params.ImageCount, 2);
            EXPECT_EQ(params.DCXImageIndex, std::min(index, 1));
            ExpectPixels(bitmap, LoadBytes("multi-" + std::to_string(c.Pages[size_t(index)]) + ".rgb"));
        }
    }
}

TEST_F(PcxDcx, WritesIntoAnEmptyStream)
{
    auto picture = Picture(5, 3);
    TIOParamsVals params(nullptr);
    classlib::TMemoryStream single;
    ASSERT_TRUE(WritePcx(single, *picture, params));
    classlib::TMemoryStream m;
    params.DCXImageIndex = 0;
    ASSERT_TRUE(WriteDcx(m, *picture, params));
    std::vector<uint8_t> expected{0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> page = StreamBytes(single);
    expected.insert(expected.end(), page.begin(), page.end());
    EXPECT_EQ(StreamBytes(m), expected);
}

TEST_F(PcxDcx, InsertsAPageAndKeepsTheOthers)
{
    const std::vector<uint8_t> file = LoadBytes("multi.dcx");
    // Cut where page 2 starts: a target whose table lists a page past its
    // end keeps the pages there.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + 5285);
    auto picture = Picture(6, 4);
    struct TCase {
        int Index;
        std::vector<int> Pages;  // old page numbers, -1 for the new page
        bool Cut = false;
    };
    const TCase cases[] = {
        {0, {-1, 0, 1, 2}}, {1, {0, -1, 1, 2}}, {3, {0, 1, 2, -1}}, {4, {0, 1, 2}}, {-1, {0, 1, 2}},
        {2, {0, 1, -1}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        classlib::TMemoryStream m;
        SetBytes(m, c.Cut ? cut : file);
        m.SetPosition(100);
        TIOParamsVals params(nullptr);
        params.DCXImageIndex = c.Index;
        ASSERT_TRUE(WriteDcx(m, *picture, params));
        const std::vector<uint8_t> out = StreamBytes(m);
        ASSERT_EQ(TableOf(out).size(), c.Pages.size());
        EXPECT_EQ(Get32(out, 4 + 4 * c.Pages.size()), 0u) << "closing entry";
        for (size_t p = 0; p < c.Pages.size(); ++p) {
            SCOPED_TRACE(p);
            m.SetPosition(0);
            TPxBitmap bitmap;
            TIOParamsVals in(nullptr);
            in.DCXImageIndex = static_cast<int>(p);
            TResult r = ReadDcx(m, bitmap, in);
            ASSERT_FALSE(r.Aborted);
            EXPECT_EQ(r.Failure, TPxReadFailure::None);
            EXPECT_EQ(r.Count, static_cast<int>(c.Pages.size()));
            if (c.Pages[p] < 0)
                ExpectSamePixels(bitmap, *picture);
            else
                ExpectPixels(bitmap, LoadBytes("multi-" + std::to_string(c.Pages[p]) + ".rgb"));
        }
    }
}

TEST_F(PcxDcx, FailedWritesLeaveTheTarget)
{
    auto picture = Picture(3, 2);
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Target;
        int Index;
        int Bits;
    };
    const TCase cases[] = {
        {"not a DCX file", LoadBytes("pal8.pcx"), 0, 8},
        {"a 1025th page", FullTable(), 0, 8},
        {"a page the PCX writer refuses", LoadBytes("multi.dcx"), 1, 16},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        classlib::TMemoryStream m;
        SetBytes(m, c.Target);
        TIOParamsVals params(nullptr);
        params.DCXImageIndex = c.Index;
        params.BitsPerSample = c.Bits;
        params.SamplesPerPixel = c.Bits == 16 ? 1 : 3;
        EXPECT_FALSE(WriteDcx(m, *picture, params));
        EXPECT_EQ(StreamBytes(m), c.Target);
    }
}

TEST_F(PcxDcx, LoadsAndSavesThroughTheIOObject)
{
    const bool existed = PxFormatRegistryExists();
    if (!existed)
        PxBuildFormatRegistry();
    InstallPcx();
    testsupport::TempDir dir;
    auto picture = Picture(9, 5);
    {
        // A file, with the extension's row; the content is recognised.
        auto io = TImgIO::CreateForBitmap(picture.get());
        const std::wstring name = dir.File(L"a.pcx");
        io->SaveToFile(name);
        ASSERT_FALSE(io->AbortFlag);
        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        in->LoadFromFile(name);
        ASSERT_FALSE(in->AbortFlag);
        EXPECT_EQ(in->FileParams->FileFormat, ffPCX);
        ExpectSamePixels(back, *picture);
        EXPECT_EQ(PxDetectFileFormat(name, true), ffPCX);
    }
    {
        // A stream block with its "PCX2" header, followed by other data.
        auto io = TImgIO::CreateForBitmap(picture.get());
        io->StreamHeaders = true;
        classlib::TMemoryStream m;
        io->SavePCXToStream(&m);
        ASSERT_FALSE(io->AbortFlag);
        const int64_t end = m.GetSize();
        const uint8_t more[3] = {1, 2, 3};
        m.WriteBuffer(more, 3);
        m.SetPosition(0);
        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        in->StreamHeaders = true;
        in->LoadPCXFromStream(&m);
        ASSERT_FALSE(in->AbortFlag);
        EXPECT_EQ(m.GetPosition(), end);
        ExpectSamePixels(back, *picture);
    }
    for (const char* name : {"mono", "planes3", "packed2"}) {
        // Written by netpbm, which puts the image's width and height (71, 9)
        // where the resolution belongs: loaded at the file's size, not
        // stretched to even out that "resolution".
        SCOPED_TRACE(name);
        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        in->LoadFromFile(FixturePath(std::string(name) + ".pcx"));
        ASSERT_FALSE(in->AbortFlag);
        EXPECT_EQ(in->FileParams->DpiX, in->FileParams->DpiY);
        ExpectPixels(back, LoadBytes(std::string(name) + ".rgb"));
    }
    {
        // DCX: saved as a one-page file, page counter installed.
        auto io = TImgIO::CreateForBitmap(picture.get());
        const std::wstring name = dir.File(L"b.dcx");
        io->SaveDCXToFile(name);
        ASSERT_FALSE(io->AbortFlag);
        EXPECT_EQ(PxCountFileFrames(name), 1);
        EXPECT_EQ(PxDetectFileFormat(name, true), ffDCX);
        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        in->FileParams->DCXImageIndex = 4;
        in->LoadDCXFromFile(name);
        ASSERT_FALSE(in->AbortFlag);
        EXPECT_EQ(in->FileParams->DCXImageIndex, 0);
        ExpectSamePixels(back, *picture);
        EXPECT_EQ(PxCountFileFrames(FixturePath("multi.dcx")), 3);
    }
    {
        // A DCX file cut short of its last page: recognised, counted and
        // loaded by the pages there, with the warning.
        const std::vector<uint8_t> file = LoadBytes("multi.dcx");
        const std::wstring name = dir.File(L"cut.dcx");
        {
            classlib::TFileStream f(name, classlib::fmCreate);
            f.WriteBuffer(file.data(), 5285);
        }
        EXPECT_EQ(PxDetectFileFormat(name, true), ffDCX);
        EXPECT_EQ(PxCountFileFrames(name), 2);
        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        in->LoadFromFile(name);
        ASSERT_FALSE(in->AbortFlag);
        EXPECT_EQ(in->GetLastWarning(), TPxReadFailure::Truncated);
        EXPECT_EQ(in->FileParams->ImageCount, 2);
        ExpectPixels(back, LoadBytes("multi-0.rgb"));
    }
    if (!existed)
        PxFreeFormatRegistry();
}

}  // namespace
