// A parameter read refuses a picture whose header states a size past the
// toolkit's caps, with the reason the load gives it, and at the same size:
// one pixel under the cap the parameters are read (the load then judges the
// data, and refuses these few bytes for another reason), one over both
// refuse the picture as too large. Nothing of that size is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "BuiltInFormats.h"
#include "SizedHeaders.h"
#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"

using namespace imaging;

namespace {

class ParamsRefusal : public iotest::TBuiltInFormatsTest {};

using iotest::ReadBytesAs;
using iotest::TReadVerdict;

// The largest square side of 24-bit storage within the caps (rows padded to
// four bytes, 2^30 bytes in all).
constexpr uint32_t kLargestSide = 18918;

TEST_F(ParamsRefusal, AHeaderPastTheCapsIsRefusedWhereItsLoadIsAndForItsReason)
{
    struct TCase {
        const char* Name;
        int32_t FileType;
        std::function<std::string(uint32_t)> Make;
    };
    const TCase cases[] = {
        {"run-length BMP", ffBMP, sizedheaders::RleBmp},
        {"grey PNG", ffPNG, sizedheaders::GreyPng},
        {"grey TIFF", ffTIFF, sizedheaders::GreyTiff},
        {"run-length PCX", ffPCX, sizedheaders::RgbPcx},
        {"binary PPM", ffPXM, sizedheaders::RgbPpm},
    };
    for (const TCase& c : cases) {
        for (uint32_t side : {kLargestSide, kLargestSide + 1}) {
            SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(side));
            const std::string bytes = c.Make(side);
            const TReadVerdict params = ReadBytesAs(bytes, c.FileType, true);
            const TReadVerdict load = ReadBytesAs(bytes, c.FileType, false);
            EXPECT_TRUE(load.Aborted);
            if (side > kLargestSide) {
                EXPECT_EQ(load.Failure, TPxReadFailure::TooLarge);
                EXPECT_TRUE(params.Aborted);
                EXPECT_EQ(params.Failure, TPxReadFailure::TooLarge);
            } else {
                // The data are too few for the size: the load's to find.
                EXPECT_NE(load.Failure, TPxReadFailure::TooLarge);
                EXPECT_FALSE(params.Aborted) << int(params.Failure);
            }
        }
    }
}

// A PSD past the caps is refused as too large by its load, with rows enough
// for its size or with none (the load once judged the data first and told
// of data it lacks), and by its parameters, read from the header, which
// take a size within the caps.
TEST_F(ParamsRefusal, APsdPastTheCapsIsRefusedByItsParametersAsByItsWholeLoad)
{
    const uint32_t past = kLargestSide + 1;
    // Run-length rows can code at most 64 times their bytes.
    const uint32_t enough = (past / 64 + 1) * 3 * past;
    const std::string whole = sizedheaders::RgbPsd(past, enough);
    const TReadVerdict wholeParams = ReadBytesAs(whole, ffPSD, true), wholeLoad = ReadBytesAs(whole, ffPSD, false);
    EXPECT_TRUE(wholeLoad.Aborted);
    EXPECT_EQ(wholeLoad.Failure, TPxReadFailure::TooLarge);
    EXPECT_TRUE(wholeParams.Aborted);
    EXPECT_EQ(wholeParams.Failure, TPxReadFailure::TooLarge);

    const TReadVerdict headerParams = ReadBytesAs(sizedheaders::RgbPsd(past, 0), ffPSD, true);
    EXPECT_TRUE(headerParams.Aborted);
    EXPECT_EQ(headerParams.Failure, TPxReadFailure::TooLarge);
    const TReadVerdict headerLoad = ReadBytesAs(sizedheaders::RgbPsd(past, 0), ffPSD, false);
    EXPECT_TRUE(headerLoad.Aborted);
    EXPECT_EQ(headerLoad.Failure, TPxReadFailure::TooLarge);
    const TReadVerdict withinParams = ReadBytesAs(sizedheaders::RgbPsd(16000, 0), ffPSD, true);
    EXPECT_FALSE(withinParams.Aborted) << int(withinParams.Failure);
}

// A header of no pixels (a side of 0) is refused by the parameter read as
// by the load, for the load's reason: the parameter read once succeeded
// without a size and named no reason, and Add told of no reader for a
// file the build calls damaged.
TEST_F(ParamsRefusal, AHeaderOfNoPixelsIsRefusedByItsParametersAsByItsLoad)
{
    struct TCase {
        const char* Name;
        int32_t FileType;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"run-length BMP", ffBMP, sizedheaders::RleBmp(0)},
        {"grey PNG", ffPNG, sizedheaders::GreyPng(0)},
        {"grey TIFF", ffTIFF, sizedheaders::GreyTiff(0)},
        {"grey TIFF without strips", ffTIFF, [] {
             // The strips' offsets and byte counts named as tags nobody
             // reads (the directory's sixth and ninth entries).
             std::string b = sizedheaders::GreyTiff(0);
             b.replace(8 + 2 + 12 * 5, 2, std::string("\xE8\xFD", 2));
             b.replace(8 + 2 + 12 * 8, 2, std::string("\xE9\xFD", 2));
             return b;
         }()},
        {"binary PPM", ffPXM, sizedheaders::RgbPpm(0)},
        {"RGB PSD", ffPSD, [] {
             // One pixel's rows, its height then set to 0.
             std::string b = sizedheaders::RgbPsd(1, 3);
             b.replace(14, 4, std::string(4, '\0'));
             return b;
         }()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TReadVerdict params = ReadBytesAs(c.Bytes, c.FileType, true);
        const TReadVerdict load = ReadBytesAs(c.Bytes, c.FileType, false);
        EXPECT_TRUE(load.Aborted);
        EXPECT_TRUE(params.Aborted);
        EXPECT_EQ(params.Failure, load.Failure);
    }
}

// A TIFF page of samples the decoding does not read (32-bit floating
// point) whose strip is far short of its rows is refused for its variant by
// the parameter read and the load alike (the load once told of the data
// first).
TEST_F(ParamsRefusal, ATiffPageOfAVariantNotReadShortOfItsDataIsRefusedForItsVariant)
{
    std::string b = "II*";
    b.push_back('\0');
    sizedheaders::Le(b, 8, 4);
    const uint32_t entries[][3] = {{256, 4, 64}, {257, 4, 64}, {258, 3, 32}, {259, 3, 1},  {262, 3, 1},
                                   {273, 4, 0},  {277, 3, 1},  {278, 4, 64}, {279, 4, 16}, {339, 3, 3}};
    const uint32_t count = static_cast<uint32_t>(std::size(entries));
    const uint32_t data = 8 + 2 + 12 * count + 4;
    sizedheaders::Le(b, count, 2);
    for (const auto& e : entries) {
        sizedheaders::Le(b, e[0], 2);
        sizedheaders::Le(b, e[1], 2);
        sizedheaders::Le(b, 1, 4);
        sizedheaders::Le(b, e[0] == 273 ? data : e[2], 4);
    }
    sizedheaders::Le(b, 0, 4);
    b += std::string(16, '\x40');
    for (const bool paramsOnly : {true, false}) {
        SCOPED_TRACE(paramsOnly ? "parameters" : "load");
        const TReadVerdict v = ReadBytesAs(b, ffTIFF, paramsOnly);
        EXPECT_TRUE(v.Aborted);
        EXPECT_EQ(v.Failure, TPxReadFailure::Unsupported);
    }
}

}  // namespace
