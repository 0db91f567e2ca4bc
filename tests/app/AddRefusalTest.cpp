// Adding a file and building the album give one answer on what a file's
// parameters already tell: a picture past the toolkit's size caps, or a
// drawing whose records cost more than drawing it at the size the build
// draws may. Add refuses such a file with the very reason the build leaves
// it out with; a file under the limits is taken by both.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "app/AlbumBuild.h"
#include "app/PhotoMaker.h"
#include "app/PictureFacts.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/TextConv.h"
#include "imaging/io/MetafileBytes.h"
#include "imaging/io/SizedHeaders.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/platform/MetafileImport.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "support/TestSupport.h"

namespace {

using albumtest::CheckedRow;
using albumtest::TYesHost;
using albumtest::WriteBytes;
using namespace sizedheaders;

// A JPEG whose frame header states Side x Side pixels (baseline.jpg's
// data).
std::string WideJpeg(uint16_t Side)
{
    std::string b = albumtest::ReadBytes(albumtest::Fixture(L"io\\jpeg", L"baseline.jpg"));
    const size_t sof = b.find("\xFF\xC0");
    if (sof == std::string::npos) return {};
    for (size_t at : {sof + 5, sof + 7}) {
        b[at] = static_cast<char>(Side >> 8);
        b[at + 1] = static_cast<char>(Side & 0xFF);
    }
    return b;
}

// An enhanced metafile of 100 x 100 pixels holding Count rectangles, each
// filling the whole picture.
std::string FullFrameRectangles(int Count)
{
    using namespace mfbytes;
    std::vector<TBytes> records = EmfPaint(0x2828C8);
    records.insert(records.end(), static_cast<size_t>(Count), EmfRectangle(0, 0, 100, 100));
    const TBytes emf = Emf(records, 8, 100, 100);
    return std::string(emf.begin(), emf.end());
}

class AddRefusal : public ::testing::Test, protected albumtest::TBuildSetup {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite()
    {
        EXPECT_TRUE(imaging::PxWaitForMetafilePlayers(120000));
        imaging::PxFinalize();
    }

    // What adding Path says of it under the settings: "" when it is taken,
    // else the reason it is named with.
    std::wstring AddVerdict(const std::wstring& Path)
    {
        imaging::TPxBitmap bitmap;
        const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        const album::TTranslation texts;
        const std::atomic<bool> stop{false};
        const std::optional<album::TPictureFacts> facts = album::ReadChargedFacts(
            *io, Path,
            album::TRefusalTexts{texts.Text(L"strFileEmpty"), texts.Text(L"strTypeNotRead"), texts,
                                 album::DrawnSideAsked(settings)},
            &stop);
        if (!facts) return L"(not read)";
        return facts->Readable ? std::wstring() : facts->Refusal;
    }

    testsupport::TempDir sources;
};

struct TCase {
    const wchar_t* Name;
    std::string Bytes;
    const wchar_t* Reason;  // the key of the reason both give; nullptr: taken by both
};

// Each file is added and then built into one album: where Add refuses, its
// text is the build's reason for the same file; where Add takes the file,
// the build takes it as well.
void ExpectOneAnswer(const std::vector<TCase>& Cases, const std::vector<std::wstring>& Verdicts,
                     const std::vector<album::TAlbumRow>& Rows)
{
    const album::TTranslation texts;
    for (size_t i = 0; i < Cases.size(); ++i) {
        SCOPED_TRACE(classlib::WideToUtf8(Cases[i].Name));
        const std::wstring expected = Cases[i].Reason ? texts.Text(Cases[i].Reason) : L"";
        EXPECT_EQ(Verdicts[i], expected);
        EXPECT_EQ(Rows[i].SkipReason, expected);
        EXPECT_EQ(Rows[i].Checked, Cases[i].Reason == nullptr);
    }
}

TEST_F(AddRefusal, WhatTheParametersTellAddAndTheBuildTellAlike)
{
    // Drawn at its own size (100 x 100): the fill budget is its floor,
    // 2^29, which 50,000 full-frame rectangles stay under and 100,000 pass.
    const std::vector<TCase> cases = {
        {L"rle30000.bmp", RleBmp(30000), L"strReadTooLarge"},
        {L"grey30000.png", GreyPng(30000), L"strReadTooLarge"},
        {L"rects100000.emf", FullFrameRectangles(100000), L"strReadTooComplex"},
        {L"rects50000.emf", FullFrameRectangles(50000), nullptr},
        {L"rle64.bmp", RleBmp(64), nullptr},
    };
    std::vector<std::wstring> verdicts;
    std::vector<album::TAlbumRow> rows;
    for (const TCase& c : cases) {
        WriteBytes(sources.File(c.Name), c.Bytes);
        verdicts.push_back(AddVerdict(sources.File(c.Name)));
        rows.push_back(CheckedRow(sources.File(c.Name)));
    }
    TYesHost host;
    ASSERT_EQ(album::BuildAlbum(input, rows, host).Outcome, album::TAlbumBuildOutcome::Completed);
    ExpectOneAnswer(cases, verdicts, rows);
}

// The other readers whose loads refuse a size past the caps before reading
// their data: each file built into an album of its own.
TEST_F(AddRefusal, OtherReadersRefuseAPictureTooLargeAlike)
{
    const std::vector<TCase> cases = {
        {L"grey40000.tif", GreyTiff(40000), L"strReadTooLarge"},
        {L"rgb30000.pcx", RgbPcx(30000), L"strReadTooLarge"},
        {L"rgb30000.ppm", RgbPpm(30000), L"strReadTooLarge"},
        {L"wide60000.jpg", WideJpeg(60000), L"strReadTooLarge"},
        // Rows enough for the size: the load judges the data first.
        {L"rgb18919.psd", RgbPsd(18919, (18919 / 64 + 1) * 3 * 18919), L"strReadTooLarge"},
    };
    std::vector<std::wstring> verdicts;
    std::vector<album::TAlbumRow> rows;
    for (const TCase& c : cases) {
        WriteBytes(sources.File(c.Name), c.Bytes);
        verdicts.push_back(AddVerdict(sources.File(c.Name)));
        std::vector<album::TAlbumRow> one = {CheckedRow(sources.File(c.Name))};
        TYesHost host;
        ASSERT_EQ(album::BuildAlbum(input, one, host).Outcome, album::TAlbumBuildOutcome::Completed);
        rows.push_back(one[0]);
    }
    ExpectOneAnswer(cases, verdicts, rows);
}

// A drawing is weighed at the size the build draws it: fitted into the
// album's largest side (60 pixels), 100,000 full-frame rectangles cost
// less than the budget's floor and both take the file.
TEST_F(AddRefusal, DrawingsAreWeighedAtTheSizeTheBuildDraws)
{
    settings.ResizeImg = true;
    settings.MaxImg = 60;
    settings.MaxTh = 10;
    const std::vector<TCase> cases = {{L"rects100000.emf", FullFrameRectangles(100000), nullptr}};
    WriteBytes(sources.File(cases[0].Name), cases[0].Bytes);
    const std::vector<std::wstring> verdicts = {AddVerdict(sources.File(cases[0].Name))};
    std::vector<album::TAlbumRow> rows = {CheckedRow(sources.File(cases[0].Name))};
    TYesHost host;
    ASSERT_EQ(album::BuildAlbum(input, rows, host).Outcome, album::TAlbumBuildOutcome::Completed);
    ExpectOneAnswer(cases, verdicts, rows);
}

}  // namespace
