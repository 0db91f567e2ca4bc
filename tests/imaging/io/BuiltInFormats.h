// Tests of the I/O object with every built-in reader: a fixture that
// installs them and builds the format registry while a test runs (and frees
// only a registry it built), a load of bytes through a file by content, and
// a read of bytes from a stream as a given format.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "support/TestSupport.h"

namespace iotest {

class TBuiltInFormatsTest : public testing::Test {
protected:
    void SetUp() override
    {
        imaging::PxInstallBuiltInFormats();
        built_ = !imaging::PxFormatRegistryExists();
        if (built_)
            imaging::PxBuildFormatRegistry();
    }
    void TearDown() override
    {
        if (built_)
            imaging::PxFreeFormatRegistry();
    }

private:
    bool built_ = false;
};

// The image a load left (empty when it failed) and the reason of a failure.
struct TLoaded {
    std::unique_ptr<imaging::TPxBitmap> Image = std::make_unique<imaging::TPxBitmap>();
    imaging::TPxReadFailure Failure = imaging::TPxReadFailure::None;
};

// Writes Bytes into a file named without an extension and loads it through
// the I/O object by content.
inline TLoaded LoadBytesByContent(const std::vector<uint8_t>& Bytes)
{
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"picture");
    {
        classlib::TFileStream f(name, classlib::fmCreate);
        f.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    }
    imaging::TImgIO io(nullptr);
    io.LoadFromFileAuto(name);
    TLoaded r;
    r.Failure = io.GetLastFailure();
    if (!io.AbortFlag)
        r.Image->Assign(io.GetCurrentBitmap());
    return r;
}

// What a read through the I/O object gave: whether it aborted, and why.
struct TReadVerdict {
    bool Aborted = false;
    imaging::TPxReadFailure Failure = imaging::TPxReadFailure::None;
};

// Reads Bytes (a string or vector of bytes) from a memory stream as a file
// of FileType: its parameters alone when ParamsOnly, else the whole load.
template <class TBytes>
TReadVerdict ReadBytesAs(const TBytes& Bytes, int32_t FileType, bool ParamsOnly)
{
    classlib::TMemoryStream m;
    m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    m.SetPosition(0);
    imaging::TImgIO io(nullptr);
    if (ParamsOnly)
        io.ReadParamsFromStreamFormat(&m, FileType);
    else
        io.LoadFromStreamFormat(&m, FileType);
    return {io.AbortFlag, io.GetLastFailure()};
}

// Whether two pictures are the same, colour and alpha, pixel by pixel.
inline bool SamePicture(imaging::TPxBitmap& A, imaging::TPxBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight())
        return false;
    for (int y = 0; y < A.GetHeight(); ++y)
        for (int x = 0; x < A.GetWidth(); ++x)
            if (A.GetAlpha(x, y) != B.GetAlpha(x, y) || A.GetPixelAsRGB(x, y) != B.GetPixelAsRGB(x, y))
                return false;
    return true;
}

}  // namespace iotest
