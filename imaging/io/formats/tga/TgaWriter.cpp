/*
 * Writes a px24RGB or px1g bitmap as a Targa file through one TTgaWriter per call. Run checks the
 * bitmap, then calls ChooseDepth to settle the output depth and palette; this may swap the source
 * for a bilevel copy or attach a quantizer. It then writes the header, the rows, the extension
 * area and the footer, in that order. Every write goes through Write, which passes aborting_ to
 * PxSafeStreamWrite, and Run reports that flag through Progress only after the footer. TGAPackRow
 * is the run-length coder the row writer uses for 8- and 24-bit rows.
 */
#include "imaging/io/formats/tga/TgaWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/PxConvertRows.h"
#include "imaging/proc/PxFastResample.h"
#include "imaging/proc/PxQuantizer.h"

namespace imaging {

namespace {

// This size is also stored in the area's own first two bytes.
constexpr int kExtensionSize = 495;
// Seventeen characters plus the terminating zero; all 18 bytes go to offset 8 of the footer,
// filling it to 26 bytes.
constexpr char kSignature[18] = "TRUEVISION-XFILE.";

// Little-endian store of the low 16 bits only; for example 70000 (0x11170) is stored as 0x1170.
void Put16(uint8_t* p, int v)
{
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class TTgaWriter {
public:
    TTgaWriter(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxMask* Mask,
               TPxIOProgressInfo& Progress)
        : stream_(Stream), bitmap_(Bitmap), params_(Params), mask_(Mask), progress_(Progress)
    {
    }

    void Run()
    {
        // A null bitmap maps to pxNoPixels, so the single test below rejects it too.
        const TPxPixelFormat format = bitmap_ ? bitmap_->GetPixelFormat() : pxNoPixels;
        // The header holds 16-bit sizes.
        if (!bitmap_ || bitmap_->IsEmpty() || (format != px24RGB && format != px1g) || bitmap_->GetWidth() > 65535 ||
            bitmap_->GetHeight() > 65535) {
            // Nothing written must not pass for a save.
            progress_.Abort();
            return;
        }
        // The footer's extension offset is measured from here, so the header may start anywhere in
        // the stream.
        start_ = stream_->GetPosition();
        // source_ starts as the caller's bitmap; ChooseDepth may point it at copy_ instead, and
        // every later step reads source_.
        source_ = bitmap_;
        sourceBits_ = format == px1g ? 1 : 24;
        ChooseDepth();
        TGAWriteHeader();
        TGAWriteRows();
        TGAWriteFooter(TGAWriteExtension());
        if (aborting_)
            progress_.Abort();
    }

private:
    void ChooseDepth()
    {
        // The default when the parameters ask for neither 1, 4 nor 8 bits: 32 with a mask (alpha
        // from MaskValue), else 24.
        depth_ = mask_ ? 32 : 24;
        if (params_.SamplesPerPixel == 1 && params_.BitsPerSample == 1) {
            depth_ = 1;
            // TGAWriteHeader picks the image type from TGACompressed, while TGAWriteRows packs
            // only 8- and 24-bit rows; clearing it keeps the header type matching the raw rows
            // written.
            params_.TGACompressed = false;
            if (sourceBits_ == 24) {
                TPxRGB c0{}, c1{};
                copy_ = PxBilevelFromTwoColors(bitmap_, c0, c1);
                // When no bilevel bitmap comes back, a px1g conversion of a copy is used instead,
                // so the caller's bitmap is left as it was.
                if (!copy_) {
                    copy_ = std::make_unique<TPxBitmap>();
                    copy_->Assign(bitmap_);
                    copy_->SetPixelFormat(px1g);
                }
                source_ = copy_.get();
                sourceBits_ = 1;
            }
            // Indexes 0 and 1 of a 1-bit row expand through these two entries.
            palette_[0] = TPxRGB{0, 0, 0};
            palette_[1] = TPxRGB{255, 255, 255};
        } else if (params_.SamplesPerPixel == 1 && (params_.BitsPerSample == 4 || params_.BitsPerSample == 8)) {
            depth_ = params_.BitsPerSample;
            const int colors = depth_ == 4 ? 16 : 256;
            if (depth_ == 4)
                params_.TGACompressed = false;
            std::fill(std::begin(palette_), std::end(palette_), TPxRGB{0, 0, 0});
            if (sourceBits_ == 24) {
                quantizer_ = std::make_unique<TPxQuantizer>(*bitmap_, std::span<TPxRGB>(palette_, size_t(colors)),
                                                            colors - 1, colors);
            } else {
                // A 1-bit source keeps its two values as indexes 0 and 1, so only those entries
                // need colours.
                palette_[1] = TPxRGB{255, 255, 255};
            }
            // The palette actually used is handed back to the caller in Params.ColorMap.
            params_.FreeColorMap();
            params_.AllocColorMap(colors);
            for (int i = 0; i < colors; ++i)
                params_.ColorMap[size_t(i)] = palette_[i];
            mapLength_ = colors;
            // A map length of 0 selects grey type 3 or 11 in the header, and TGAWriteRows turns
            // each index into the grey of its palette colour.
            if (depth_ == 8 && params_.TGAGrayLevel)
                mapLength_ = 0;
        } else if (depth_ == 32) {
            params_.TGACompressed = false;
        }
        // A 1-bit source written as true colour is expanded through palette_, so indexes 0 and 1
        // need black and white.
        if (sourceBits_ == 1 && (depth_ == 24 || depth_ == 32)) {
            palette_[0] = TPxRGB{0, 0, 0};
            palette_[1] = TPxRGB{255, 255, 255};
        }
    }

    void Write(const void* Data, int64_t Count) { PxSafeStreamWrite(stream_, aborting_, Data, Count); }

    // The 18-byte header, the image ID with its zero and the colour map.
    void TGAWriteHeader()
    {
        // The ID is written with its terminating zero and must fit its
        // one-byte length.
        const std::string id = params_.TGADescriptor.substr(0, 254);
        uint8_t h[18] = {};
        // The length byte counts the terminating zero, so at most 254 characters plus 1 make 255.
        h[0] = uint8_t(id.size() + 1);
        const bool rle = params_.TGACompressed;
        // Types: 3 or 11 grey, 1 or 9 colour-mapped (24-bit map entries, first index 0), 2 or 10
        // true colour; the higher number of each pair is the run-length coded one.
        if (depth_ == 1 || (depth_ == 8 && mapLength_ == 0)) {
            h[2] = rle ? 11 : 3;
        } else if (depth_ == 4 || depth_ == 8) {
            h[1] = 1;
            h[2] = rle ? 9 : 1;
            Put16(h + 5, mapLength_);
            h[7] = 24;
        } else {
            h[2] = rle ? 10 : 2;
        }
        Put16(h + 8, params_.TGAXPos);
        Put16(h + 10, params_.TGAYPos);
        Put16(h + 12, source_->GetWidth());
        Put16(h + 14, source_->GetHeight());
        h[16] = uint8_t(depth_);
        // Bit 5 (32) marks top-to-bottom rows; the added 8 is the count of alpha bits per 32-bit
        // pixel.
        h[17] = uint8_t(32 + (depth_ == 32 ? 8 : 0));
        Write(h, sizeof h);
        Write(id.c_str(), int64_t(id.size()) + 1);
        // h[1] is set only in the colour-mapped branch, so only that branch writes a map.
        if (h[1] == 1) {
            std::vector<uint8_t> map(size_t(mapLength_) * 3);
            for (int i = 0; i < mapLength_; ++i) {
                // Each entry is stored blue, green, red.
                map[size_t(3 * i)] = palette_[i].b;
                map[size_t(3 * i + 1)] = palette_[i].g;
                map[size_t(3 * i + 2)] = palette_[i].r;
            }
            Write(map.data(), int64_t(map.size()));
        }
    }

    // Every row, top row first, converted to the output depth and packed
    // when compressed.
    void TGAWriteRows()
    {
        const int width = source_->GetWidth(), height = source_->GetHeight();
        // A 32-bit row is first converted to 24-bit colour; the alpha byte is added below.
        const int rowDepth = depth_ == 32 ? 24 : depth_;
        std::vector<uint8_t> row(size_t(width) * 3 + 8);
        std::vector<uint8_t> out;
        TPxAccessScope access(*source_, pxAccessRead);
        for (int y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            // The cast cannot cut the width, because Run rejects widths above 65535; len is the
            // byte length of the converted row.
            const int len = PxConvertRowDepth(source_->GetScanline(y), row.data(), sourceBits_, rowDepth,
                                              uint16_t(width), palette_, 256, quantizer_.get());
            if (depth_ == 8 && mapLength_ == 0)
                for (int x = 0; x < width; ++x)
                    row[size_t(x)] = uint8_t(PxRGB2Gray(palette_[row[size_t(x)]]));
            out.clear();
            // PixelBytes is depth_ / 8, so 1 for 8-bit indexes or greys and 3 for 24-bit colour.
            if (params_.TGACompressed && (depth_ == 8 || depth_ == 24)) {
                TGAPackRow(row.data(), width, depth_ / 8, out);
            } else if (depth_ == 32) {
                out.resize(size_t(width) * 4);
                for (int x = 0; x < width; ++x) {
                    std::memcpy(out.data() + 4 * x, row.data() + 3 * x, 3);
                    out[size_t(4 * x + 3)] = MaskValue(x, y);
                }
            } else {
                out.assign(row.begin(), row.begin() + len);
            }
            Write(out.data(), int64_t(out.size()));
            // For a height of 3, rows 1 and 2 report Trunc(33.33) = 33 and Trunc(66.67) = 66.
            progress_.Progress(int(classlib::Trunc((y + 1) * (100.0 / height))));
            // An abort stops only the rows; Run still writes the extension area and the footer
            // after them.
            if (progress_.Aborted())
                break;
        }
    }

    // The mask's value at a pixel, 255 where the mask does not reach.
    uint8_t MaskValue(int x, int y) const
    {
        // Pixels beyond a smaller mask are written fully opaque.
        if (x >= mask_->Width || y >= mask_->Height)
            return 255;
        const int v = mask_->GetPixel(x, y);
        // An 8-bit mask gives its value as alpha; at other depths any nonzero value becomes 255.
        return mask_->BitsPerPixel == 8 ? uint8_t(v) : (v ? 255 : 0);
    }

    // The version 2 extension area; returns its position in the stream.
    int64_t TGAWriteExtension()
    {
        uint8_t e[kExtensionSize] = {};
        Put16(e, kExtensionSize);
        const std::string author = params_.TGAAuthor.substr(0, 40);
        std::memcpy(e + 2, author.data(), author.size());
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
        classlib::DecodeDate(params_.TGADate, year, month, day);
        classlib::DecodeTime(params_.TGADate, hour, minute, second, ms);
        // Field offsets: author at 2, month, day, year, hour, minute and second at 367 to 377, job
        // name at 379, background at 471, aspect ratio at 474 and gamma at 478.
        Put16(e + 367, month);
        Put16(e + 369, day);
        Put16(e + 371, year);
        Put16(e + 373, hour);
        Put16(e + 375, minute);
        Put16(e + 377, second);
        const std::string job = params_.TGAImageName.substr(0, 40);
        std::memcpy(e + 379, job.data(), job.size());
        e[471] = params_.TGABackground.r;
        e[472] = params_.TGABackground.g;
        e[473] = params_.TGABackground.b;
        // Ratios are stored as a numerator over 10000; for example 1.5 is stored as 15000 / 10000.
        Put16(e + 474, int(classlib::Trunc(params_.TGAAspectRatio * 10000)));
        Put16(e + 476, 10000);
        Put16(e + 478, int(classlib::Trunc(params_.TGAGamma * 10000)));
        Put16(e + 480, 10000);
        // Taken before the write, so it is the area's first byte.
        const int64_t extensionAt = stream_->GetPosition();
        Write(e, sizeof e);
        return extensionAt;
    }

    // The footer pointing at the extension area at ExtensionAt (no
    // developer area).
    void TGAWriteFooter(int64_t ExtensionAt)
    {
        uint8_t footer[26] = {};
        // Relative to the header's start: a header at 1000 with the area at 5000 stores 4000.
        // Bytes 4 to 7, the developer area offset, stay zero.
        Put32(footer, uint32_t(ExtensionAt - start_));
        std::memcpy(footer + 8, kSignature, sizeof kSignature);
        Write(footer, sizeof footer);
    }

    classlib::TStream* stream_;
    TPxBitmap* bitmap_;
    TIOParamsVals& params_;
    TPxMask* mask_;
    TPxIOProgressInfo& progress_;
    bool aborting_ = false;
    int64_t start_ = 0;
    TPxBitmap* source_ = nullptr;
    std::unique_ptr<TPxBitmap> copy_;
    int sourceBits_ = 24;
    int depth_ = 24;
    int mapLength_ = 0;
    TPxRGB palette_[256] = {};
    std::unique_ptr<TPxQuantizer> quantizer_;
};

}  // namespace

// Run packets are a header 128 | (run - 1) followed by one pixel; raw packets are a header count -
// 1 followed by count pixels. For A B C C: the raw packet 1, A, B, then the run packet 0x81, C.
void TGAPackRow(const uint8_t* Row, int Count, int PixelBytes, std::vector<uint8_t>& Out)
{
    const size_t n = size_t(PixelBytes);
    auto same = [&](int a, int b) { return std::memcmp(Row + size_t(a) * n, Row + size_t(b) * n, n) == 0; };
    int i = 0;
    while (i < Count) {
        int run = 1;
        while (i + run < Count && run < 128 && same(i + run, i))
            ++run;
        if (run >= 2) {
            Out.push_back(uint8_t(128 | (run - 1)));
            Out.insert(Out.end(), Row + size_t(i) * n, Row + size_t(i + 1) * n);
            i += run;
            continue;
        }
        int count = 0;
        // A raw packet stops before a pixel that equals its successor, so that pair can open a run
        // packet on the next pass.
        while (i + count < Count && count < 127 && !(i + count + 1 < Count && same(i + count, i + count + 1)))
            ++count;
        // A single pixel left after 127 raw ones would otherwise need its own packet; joining it
        // reaches the 128 that a 7-bit count minus one allows.
        if (count == 127 && i + 128 == Count)
            count = 128;  // the last pixel of the row joins the packet
        Out.push_back(uint8_t(count - 1));
        Out.insert(Out.end(), Row + size_t(i) * n, Row + size_t(i + count) * n);
        i += count;
    }
}

void PxWriteTGA(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxMask* Mask,
                TPxIOProgressInfo& Progress)
{
    // A fresh writer per call keeps all state, including any copy and quantizer, local to this
    // call.
    TTgaWriter(Stream, Bitmap, Params, Mask, Progress).Run();
}

}  // namespace imaging
