// HD Photo writer through the platform's imaging component (WIC).
//
// TPxWICWriter wraps a WIC encoder over a classlib::TStream (not owned).
// Threads and OLE: as TPxWICReader (HdpReader.h).
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>
#include <wincodec.h>

#include "classlib/Stream.h"
#include "imaging/io/platform/HdpReader.h"
#include "imaging/io/core/IOProgress.h"

namespace imaging {

class TPxBitmap;
class TIOParamsVals;

// Writes one option into Bag: a PROPBAG2 entry of type data with the
// variant type and the name. VarType must be VT_R4, VT_BOOL, VT_UI1 or
// VT_UI2 (Value is converted to it); any other raises EAssertionFailed.
// The result of the write is returned but callers need not check it.
HRESULT PxWICWriteProperty(IPropertyBag2* Bag, const wchar_t* Name, VARTYPE VarType, double Value);

// Where TPxWICWriter::Open gets its encoder. nullptr (the default): the
// platform's imaging factory makes the container format's encoder. A source
// set here is asked instead and its encoder (one reference handed to the
// writer, nullptr for none) used as the platform's would be; it stands in
// for an encoder the platform lacks (Wine has none for HD Photo). Set it on
// one thread while no writer runs.
using TPxWICEncoderSource = IWICBitmapEncoder* (*)(const GUID& ContainerFormat);
void PxSetWICEncoderSource(TPxWICEncoderSource Source);

class TPxWICWriter : public classlib::TObject {
public:
    TPxWICWriter();
    ~TPxWICWriter() override;  // calls Close
    TPxWICWriter(const TPxWICWriter&) = delete;
    TPxWICWriter& operator=(const TPxWICWriter&) = delete;
    std::wstring ClassName() const override { return L"TPxWICWriter"; }

    // Factory present (or an encoder source set).
    bool IsReady() const;
    // Keeps Stream and its position, makes an encoder for the type's
    // container format and initialises it over the stream. False when not
    // ready, the type has no container format or no encoder was made.
    bool Open(classlib::TStream* Stream, int32_t FileType);
    // Writes Bitmap as a new frame with the options below (Params, when
    // given, sets the resolution, ImageQuality and Lossless first). True
    // when the frame was written whole and committed; false without an
    // encoder or bitmap, when the frame cannot be made, or when one of its
    // steps (initialisation, size, resolution, pixel format, a row, the
    // commit) fails. A bitmap in a format without WIC counterpart (px8p,
    // px32f, pxCIELab, px32RGB) raises EAssertionFailed.
    bool WriteFrame(TPxBitmap* Bitmap, TIOParamsVals* Params);
    // Commits and releases the encoder; false when the commit failed (true
    // without an encoder).
    bool Close();

    double DpiX;
    double DpiY;
    double ImageQuality = -1;        // < 0: not written
    double CompressionQuality = -1;  // < 0: not written
    bool Lossless = false;
    bool UseCodecOptions = false;
    uint8_t Quality = 1;
    uint8_t Overlap = 1;
    uint8_t Subsampling = 3;
    uint16_t HorizontalTileSlices = 0;
    uint16_t VerticalTileSlices = 0;
    bool FrequencyOrder = true;
    uint8_t TiffCompression = 1;  // 0..6, written as is

    // Writes the options above into Bag in the codec's order (results not
    // checked). Separate from WriteFrame so the set of options can be
    // checked against any property bag.
    void WriteOptions(IPropertyBag2* Bag);

private:
    Px_IWICImagingFactory* Factory_ = nullptr;
    Px_IWICBitmapEncoder* Encoder_ = nullptr;
    classlib::TStream* Stream_ = nullptr;
    int64_t StreamPos_ = 0;
    bool OleInitialized_ = false;
};

// Writes Bitmap as an HD Photo at Stream's position. Without WIC, or when
// no encoder can be made, the aborting flag is set and nothing is written.
// A frame that could not be written whole, or an encoder that could not
// commit the file, sets the aborting flag too: a file without its frame is
// never reported as saved. Only after a written file are the EXIF and TIFF
// tags of Params copied into it. The stream ends where it was before the
// call. An EAssertionFailed of the writer reaches the caller after the
// clean-up.
void PxWriteHDPhoto(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                    TPxIOProgressInfo& Progress);

}  // namespace imaging
