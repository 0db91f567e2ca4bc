// A picture reduced while its rows are decoded: a reader of a format that
// cannot decode at a smaller size (PNG, GIF, TIFF strips) hands each decoded
// row here instead of keeping it, and gets the picture made of the averages
// of k x k boxes of its pixels. Only the reduced picture and the sums of the
// boxes still open are held, never the picture's own size.
//
// Boxes: box (i, j) covers the source pixels i*k .. i*k+k-1 across and
// j*k .. j*k+k-1 down, clipped to the picture, so the reduced picture is
// ceil(Width / k) x ceil(Height / k) and the boxes of the right and bottom
// edge average the pixels they hold. Each channel (and the alpha) is
// averaged on its own, rounded to the nearest level, halves to even.
//
// Rows may come in any order (the passes of an interlaced picture) and each
// counts once; the boxes of a band of k rows are written and their sums
// freed when its last row has come. Finish adds the rows that never came as
// the reader's blank row (what its whole decode leaves in rows its data do
// not reach).
//
// Formats of the rows: px1g, px8g and px16g (high byte) make a px8g
// picture; px24RGB, px8p (through the palette set) and any other format
// (through the bitmap's own conversion to RGB) a px24RGB one. Rows with
// alpha values give the picture an alpha channel.
//
// Memory: the reduced picture is charged as every bitmap is; the reducer's
// own tables at Start, and the sums of the boxes as bands open, up to the
// most held at once (every band, for rows that come in passes), are taken
// from the thread's charge (PxMemoryCharge.h) and given back with the
// reducer.
//
// Failure: Start answers false when the reduced picture cannot be had, and
// AddRow when the sums of a new band cannot (the reducer then takes no more
// rows); the caller fails its read for memory (OverBudget when the charge
// refused). Threads: one reducer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/model/PxMemoryCharge.h"
#include "imaging/model/PxTypes.h"

namespace imaging {

class TPxBitmap;

class TPxRowReducer {
public:
    // The sums of a box stay within 32 bits up to this side.
    static constexpr int kMaxFactor = 4096;

    // The side k of the boxes for a Width x Height picture of which the
    // caller keeps a larger side of KeepSide: the largest whose reduced
    // picture keeps a larger side of KeepSide or more (at most kMaxFactor);
    // 1 (no reduction) when KeepSide is 0 or the picture is not larger.
    static int Factor(int64_t Width, int64_t Height, int64_t KeepSide);
    // The side of Side pixels reduced by Factor.
    static int64_t ReducedSide(int64_t Side, int Factor) { return (Side + Factor - 1) / Factor; }

    TPxRowReducer();
    ~TPxRowReducer();
    TPxRowReducer(const TPxRowReducer&) = delete;
    TPxRowReducer& operator=(const TPxRowReducer&) = delete;

    // Makes Target the reduced picture (its pixel format as above, an alpha
    // channel when Alpha) of a Width x Height picture whose rows come in
    // Format; Target is borrowed until Finish. False (Target emptied) when
    // its storage cannot be had or the arguments make no picture.
    bool Start(TPxBitmap& Target, int Width, int Height, int Factor, TPxPixelFormat Format, bool Alpha);
    // The colours of px8p rows (entries past Count are black).
    void SetPalette(const TPxRGB* Entries, int Count);

    // Row Y: Width pixels of the rows' format; Alpha holds Width values or
    // is nullptr (opaque). A row outside the picture, or one that came
    // before, is passed over. False when the sums of its band could not be
    // had (see Failure above).
    bool AddRow(int Y, const uint8_t* Row, const uint8_t* Alpha);
    // Every row that did not come is added as BlankRow (Width pixels, with
    // BlankAlpha, or opaque), which completes the picture; the reducer then
    // lets Target go. False, Target incomplete, when the sums of a band
    // could not be had (now or before).
    bool Finish(const uint8_t* BlankRow, const uint8_t* BlankAlpha);

    // The reduced picture's size (after Start).
    int ReducedWidth() const { return targetWidth_; }
    int ReducedHeight() const { return targetHeight_; }

private:
    // Adds the pixels of Row (and Alpha) to the sums of their boxes.
    void Accumulate(const uint8_t* Row, const uint8_t* Alpha, uint32_t* Sums);
    void WriteBand(int Band);

    TPxBitmap* target_ = nullptr;
    std::unique_ptr<TPxBitmap> convert_;  // one row, for formats read through the bitmap
    int width_ = 0, height_ = 0, factor_ = 1;
    int targetWidth_ = 0, targetHeight_ = 0;
    TPxPixelFormat format_ = px24RGB;
    int channels_ = 3;  // colour channels of the target, then alpha when alpha_
    bool alpha_ = false;
    std::vector<TPxRGB> palette_;
    std::vector<uint8_t> seen_;             // per source row
    std::vector<int> bandRows_;             // rows come so far, per band
    std::vector<std::vector<uint32_t>> sums_;  // per open band
    // What the tables and the sums took from the charge: the tables' bytes,
    // then the most the open sums held at once.
    TPxChargedBytes charged_;
    int64_t tableBytes_ = 0;
    int64_t openBytes_ = 0;
    bool failed_ = false;
};

}  // namespace imaging
