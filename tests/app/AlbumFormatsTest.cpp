// The album build given one photograph in every layout the toolkit reads
// (tests/fixtures/album/formats/make-fixtures.sh) and pictures of the other
// formats' fixtures: every picture and thumbnail of the album is the
// toolkit's own decode of its file fitted alike and, where the layout keeps
// the photograph's pixels, the photograph fitted alike, so that a decode
// wrong on both roads (a picture turned upside down) shows as well as one
// wrong on the album's road only.
#include "app/AlbumBuild.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AlbumFormatCases.h"
#include "AlbumTestFiles.h"
#include "app/FailureTexts.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/TextConv.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/ImgProc.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace {

constexpr int kImageBox = 40;
constexpr int kThumbnailBox = 16;
constexpr classlib::TColor kPage = 0x206040;  // #406020: the page colour of photo-on-page.png

// The picture in FileName as the toolkit decodes it without the album, laid
// onto kPage where it has alpha (as the album lays it) and fitted into a
// Box x Box square with the fast linear filter, as the album fits; nullptr
// when it can't be read.
std::unique_ptr<imaging::TPxBitmap> DecodeFitted(const std::wstring& FileName, int Box)
{
    auto image = std::make_unique<imaging::TPxBitmap>();
    std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(image.get());
    // Read as the album and every view read it: by content (a camera's raw
    // file is told by its extension where its content looks like a TIFF).
    io->LoadFromFileAuto(FileName);
    if (io->AbortFlag || image->GetWidth() == 0) return nullptr;
    io.reset();
    image->SetPixelFormat(imaging::px24RGB);
    if (image->HasAlphaChannel()) {
        imaging::TPxBitmap& alpha = *image->GetAlphaChannel();
        const int page[3] = {0x20, 0x60, 0x40};  // blue, green, red as rows hold them
        for (int y = 0; y < image->GetHeight(); ++y) {
            const uint8_t* a = alpha.GetScanline(y);
            const std::vector<uint8_t> as(a, a + image->GetWidth());
            uint8_t* row = image->GetScanline(y);
            for (int x = 0; x < image->GetWidth(); ++x)
                for (int c = 0; c < 3; ++c) {
                    uint8_t& p = row[3 * x + c];
                    p = static_cast<uint8_t>((p * as[x] + page[c] * (255 - as[x]) + 127) / 255);
                }
        }
        image->RemoveAlphaChannel(false, 0);
    }
    int width = 0, height = 0;
    if (album::FitSize(image->GetWidth(), image->GetHeight(), Box, Box, width, height))
        imaging::TImgProc::CreateForBitmap(image.get())->Resample(width, height, imaging::rfFastLinear);
    return image;
}

// The peak signal-to-noise ratio of B against A over their red, green and
// blue bytes, in dB (-1 when their sizes differ, 99 when they are equal).
double PSNR(imaging::TPxBitmap& A, imaging::TPxBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return -1;
    A.SetPixelFormat(imaging::px24RGB);
    B.SetPixelFormat(imaging::px24RGB);
    double sum = 0;
    const int bytes = 3 * A.GetWidth();
    for (int y = 0; y < A.GetHeight(); ++y) {
        const std::vector<uint8_t> a(A.GetScanline(y), A.GetScanline(y) + bytes);
        const uint8_t* b = B.GetScanline(y);
        for (int i = 0; i < bytes; ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
    }
    const double mse = sum / (double(bytes) * A.GetHeight());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class AlbumFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    AlbumFormats() : settings(album::TSettingsPlaces{}, albumtest::ProgramEnvironment(program.Dir.Path()))
    {
        settings.SetDefaults();
        settings.ResizeImg = true;
        settings.MaxImg = kImageBox;
        settings.MaxTh = kThumbnailBox;
        settings.BckgrCol = kPage;
        input.Settings = &settings;
        input.AlbumFolder = out.Path();
        input.AlbumName = L"Formats";
        input.ProgramFolder = program.Dir.Path();
    }

    albumtest::ProgramFolder program;
    testsupport::TempDir out;
    album::TSettings settings;
    album::TAlbumBuildInput input;
};

struct QuietHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring&, UINT) override { return IDOK; }
    void FocusAlbumName() override {}
    void SetStatusText(const std::wstring&) override {}
    void DisableControls() override {}
    void RestoreControls() override {}
    void ShowBuildProgress(bool) override {}
    void SetPicturesDone(int, int) override {}
    void SetStepPercent(int) override {}
    void ProcessMessages() override {}
    void OpenDocument(const std::wstring&) override {}
};

// The PSNR a picture of the album must reach against its references. The
// JPEG coding of the album's copies (quality 85) leaves 27 to 35 dB for the
// photograph, 23 to 26 dB for its black-and-white form (hard edges only)
// and 21 dB for the noisy HD Photo fixture; the same pictures black, or
// upside down, reach 4 to 18 dB.
constexpr double kFloor = 25;
constexpr double kBilevelFloor = 20;

// One photograph in every layout: the album's picture and thumbnail of each
// file against the toolkit's decode of it and, where the layout keeps the
// photograph (or its grey or black-and-white form), against that.
TEST_F(AlbumFormats, EveryLayoutArrivesAsTheToolkitAndThePhotoShowIt)
{
    using Case = albumtest::TFormatCase;
    const wchar_t* const formats = albumtest::kFormatsArea;
    const std::vector<Case> cases = albumtest::FormatCases(kFloor, kBilevelFloor);
    std::vector<album::TAlbumRow> rows;
    for (const Case& c : cases) {
        album::TAlbumRow row;
        row.Path = testsupport::FixturePath(c.Area, c.File);
        row.SubItems = {L"0", L"", L"", L"", L"", L""};
        rows.push_back(row);
    }
    QuietHost host;
    const album::TAlbumBuildResult result = album::BuildAlbum(input, rows, host);
    ASSERT_EQ(result.Outcome, album::TAlbumBuildOutcome::Completed);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(classlib::WideToUtf8(c.File));
        if (!rows[i].Checked) {
            ADD_FAILURE() << "not published: " << classlib::WideToUtf8(rows[i].SkipReason);
            continue;
        }
        const std::wstring name = album::OutputNameOf(rows[i].Path);
        struct Output {
            std::wstring File;
            int Box;
        };
        for (const Output& o : {Output{result.AlbumPath + L"Images\\" + name, kImageBox},
                                Output{result.AlbumPath + L"Thumbnails\\tn_" + name, kThumbnailBox}}) {
            SCOPED_TRACE(classlib::WideToUtf8(o.File.substr(result.AlbumPath.size())));
            std::unique_ptr<imaging::TPxBitmap> album = DecodeFitted(o.File, o.Box);
            std::unique_ptr<imaging::TPxBitmap> toolkit = DecodeFitted(rows[i].Path, o.Box);
            if (!album || !toolkit) {
                ADD_FAILURE() << (album ? "the toolkit cannot read the file" : "the album's picture cannot be read");
                continue;
            }
            EXPECT_GE(PSNR(*toolkit, *album), c.Floor) << "against the toolkit's decode";
            if (c.Photo) {
                std::unique_ptr<imaging::TPxBitmap> photo =
                    DecodeFitted(testsupport::FixturePath(formats, c.Photo), o.Box);
                ASSERT_TRUE(photo) << "the photograph cannot be read";
                EXPECT_GE(PSNR(*photo, *album), c.Floor) << "against the photograph";
            }
        }
    }
}

struct RecordingHost : QuietHost {
    int MessageBox(const std::wstring& Text, UINT) override
    {
        Messages.push_back(Text);
        return IDOK;
    }
    std::vector<std::wstring> Messages;
};

void WriteBytes(const std::wstring& FileName, const std::vector<uint8_t>& Bytes)
{
    FILE* f = _wfopen(FileName.c_str(), L"wb");
    ASSERT_TRUE(f);
    fwrite(Bytes.data(), 1, Bytes.size(), f);
    fclose(f);
}

// A TIFF whose strips are JPEG streams, cut inside its directory (the JPEG
// of its first strip starts at byte 8), named as a TIFF and as a JPEG: the
// build leaves it out with the TIFF reader's reason and, resizing on or
// off, publishes no picture of it; with only such files it publishes
// nothing and says no album was created. A JPEG whose stream starts after
// a prefix is read, but its bytes are no JPEG file: the album's copy is
// encoded anew, while a plain JPEG is copied byte for byte (resizing off).
TEST_F(AlbumFormats, CutTiffIsLeftOutWithItsReasonAndCopiesAreTheFormatTheirNameSays)
{
    const std::wstring cut = testsupport::FixturePath(L"album", L"tiff-jpeg-strips-cut.tif");
    const std::wstring photo = testsupport::FixturePath(L"album\\formats", L"jpeg.jpg");
    testsupport::TempDir sources;
    const std::wstring asTiff = sources.File(L"scan.tif"), asJpeg = sources.File(L"scan-copy.jpg");
    ASSERT_TRUE(::CopyFileW(cut.c_str(), asTiff.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(cut.c_str(), asJpeg.c_str(), FALSE));
    const std::vector<uint8_t> photoBytes = testsupport::FileBytesOrEmpty(photo);
    ASSERT_GT(photoBytes.size(), 3u);
    std::vector<uint8_t> prefixed(24, 'x');
    prefixed.insert(prefixed.end(), photoBytes.begin(), photoBytes.end());
    const std::wstring prefixedJpeg = sources.File(L"prefixed.jpg");
    WriteBytes(prefixedJpeg, prefixed);

    const std::wstring tiffReason = [&] {
        imaging::TImgIO io(nullptr);
        io.LoadFromFileFormat(cut, imaging::ffTIFF);
        EXPECT_TRUE(io.AbortFlag);
        return album::ReadFailureText(io.GetLastFailure(), album::TTranslation());
    }();
    ASSERT_FALSE(tiffReason.empty());
    const std::wstring created = album::TTranslation().Text(L"msgAlbumCreated");

    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resizing on" : "resizing off");
        settings.ResizeImg = resize;
        settings.MaxImg = 1000;
        for (const bool withPhotos : {false, true}) {
            SCOPED_TRACE(withPhotos ? "with photos" : "only the cut TIFF");
            input.AlbumName = std::wstring(L"Cut") + (resize ? L"R" : L"") + (withPhotos ? L"P" : L"");
            std::vector<std::wstring> paths = {asTiff, asJpeg};
            if (withPhotos) paths.insert(paths.end(), {photo, prefixedJpeg});
            std::vector<album::TAlbumRow> rows;
            for (const std::wstring& path : paths) {
                album::TAlbumRow row;
                row.Path = path;
                row.SubItems = {L"0", L"", L"", L"", L"", L""};
                rows.push_back(row);
            }
            RecordingHost host;
            const album::TAlbumBuildResult result = album::BuildAlbum(input, rows, host);
            ASSERT_EQ(result.Outcome, album::TAlbumBuildOutcome::Completed);
            for (int i : {0, 1}) {
                EXPECT_FALSE(rows[i].Checked) << classlib::WideToUtf8(rows[i].Path);
                EXPECT_EQ(rows[i].SkipReason, tiffReason) << classlib::WideToUtf8(rows[i].Path);
            }
            EXPECT_EQ(result.ImageCount, withPhotos ? 2 : 0);
            const bool claimsCreated = std::any_of(host.Messages.begin(), host.Messages.end(), [&](const std::wstring& m) {
                return m.find(created) != std::wstring::npos;
            });
            EXPECT_EQ(claimsCreated, withPhotos);
            if (!withPhotos) continue;
            // Every picture of the album is a JPEG file; none is the cut TIFF.
            const std::wstring images = result.AlbumPath + L"Images\\";
            int pictures = 0;
            WIN32_FIND_DATAW fd;
            HANDLE h = ::FindFirstFileW((images + L"*").c_str(), &fd);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            do {
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                ++pictures;
                const std::vector<uint8_t> bytes = testsupport::FileBytesOrEmpty(images + fd.cFileName);
                EXPECT_TRUE(bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
                    << classlib::WideToUtf8(fd.cFileName);
                EXPECT_NE(std::wstring(fd.cFileName).find(L"scan"), 0u) << classlib::WideToUtf8(fd.cFileName);
            } while (::FindNextFileW(h, &fd));
            ::FindClose(h);
            EXPECT_EQ(pictures, 2);
            if (!resize)
                EXPECT_EQ(testsupport::FileBytesOrEmpty(images + album::OutputNameOf(photo)), photoBytes);
        }
    }
}

}  // namespace
