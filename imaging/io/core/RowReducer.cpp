/*
 * Reduces a picture while its rows are decoded. Start sizes the target and its tables and takes
 * their bytes from the charge. AddRow routes each new row to its band, opening that band's sums on
 * the band's first row. Accumulate adds the row's pixels to the sums of their boxes. WriteBand
 * averages a band into its target row once all its rows have come, then frees its sums. Finish
 * feeds the rows that never came as the blank row, then drops every table. seen_, bandRows_, sums_
 * and openBytes_ tie these steps together, so Start must come first.
 */
#include "imaging/io/core/RowReducer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/model/PxBitmap.h"

namespace imaging {

namespace {

// These source formats reduce to a one-channel px8g target; every other format reduces to three
// channels.
bool GreyFormat(TPxPixelFormat Format) { return Format == px1g || Format == px8g || Format == px16g; }

// Sum / Count to the nearest integer, halves to even.
uint8_t Average(uint32_t Sum, uint32_t Count)
{
    // Example: 10/4 gives q 2, r 2, and the half stays at even 2; 14/4 gives q 3, r 2, and odd q
    // rounds up to 4. Count is never 0, because every box holds at least one row and one column.
    uint32_t q = Sum / Count;
    const uint32_t r = Sum % Count;
    if (2 * r > Count || (2 * r == Count && (q & 1)))
        ++q;
    return static_cast<uint8_t>(std::min<uint32_t>(q, 255));
}

}  // namespace

int TPxRowReducer::Factor(int64_t Width, int64_t Height, int64_t KeepSide)
{
    // Example: a 1000-pixel side kept at 300 gives k = 999 / 299 = 3, so the reduced side is
    // ceil(1000 / 3) = 334; k 4 would give 250.
    const int64_t side = std::max(Width, Height);
    if (KeepSide <= 0 || side <= KeepSide)
        return 1;
    // ceil(side / k) >= KeepSide exactly while k * (KeepSide - 1) < side.
    const int64_t k = KeepSide == 1 ? side : (side - 1) / (KeepSide - 1);
    return static_cast<int>(std::clamp<int64_t>(k, 1, kMaxFactor));
}

TPxRowReducer::TPxRowReducer() = default;
TPxRowReducer::~TPxRowReducer() = default;

bool TPxRowReducer::Start(TPxBitmap& Target, int Width, int Height, int Factor, TPxPixelFormat Format, bool Alpha)
{
    target_ = &Target;
    width_ = Width;
    height_ = Height;
    // The factor is clamped before the reduced sizes derive from it, so sums of 8-bit values stay
    // within 32 bits.
    factor_ = std::clamp(Factor, 1, kMaxFactor);
    format_ = Format;
    alpha_ = Alpha;
    channels_ = GreyFormat(Format) ? 1 : 3;
    if (Width <= 0 || Height <= 0 || Format == pxNoPixels) {
        Target.FreeImage(true);
        return false;
    }
    targetWidth_ = static_cast<int>(ReducedSide(Width, factor_));
    targetHeight_ = static_cast<int>(ReducedSide(Height, factor_));
    charged_.Clear();
    openBytes_ = 0;
    failed_ = false;
    // The tables take one byte per source row (seen_), plus an int (bandRows_) and an empty vector
    // (sums_) per band. Later charges of band sums are reached on top of these bytes.
    tableBytes_ = int64_t{Height} * int64_t{sizeof(uint8_t)} +
                  int64_t{targetHeight_} * int64_t{sizeof(int) + sizeof(std::vector<uint32_t>)};
    if (!charged_.Take(tableBytes_)) {
        Target.FreeImage(true);
        return false;
    }
    try {
        Target.RemoveAlphaChannel(false, 0);
        if (!Target.Allocate(targetWidth_, targetHeight_, channels_ == 1 ? px8g : px24RGB)) {
            Target.FreeImage(true);
            return false;
        }
        // The target must then hold an alpha channel of the reduced size. FullAlpha is cleared
        // because WriteBand writes real values, and Finish checks them again.
        if (Alpha) {
            TPxBitmap* alpha = Target.GetAlphaChannel();
            if (!alpha || alpha->GetWidth() != targetWidth_ || alpha->GetHeight() != targetHeight_) {
                Target.FreeImage(true);
                return false;
            }
            alpha->FullAlpha = false;
        }
        // Other formats are copied into this one-row bitmap and read back through GetPixelAsRGB.
        if (Format != px1g && Format != px8g && Format != px16g && Format != px24RGB && Format != px8p) {
            convert_ = std::make_unique<TPxBitmap>();
            if (!convert_->Allocate(Width, 1, Format)) {
                Target.FreeImage(true);
                return false;
            }
        }
        seen_.assign(static_cast<size_t>(Height), 0);
        bandRows_.assign(static_cast<size_t>(targetHeight_), 0);
        sums_.assign(static_cast<size_t>(targetHeight_), {});
    } catch (const std::bad_alloc&) {
        Target.FreeImage(true);
        return false;
    }
    return true;
}

void TPxRowReducer::SetPalette(const TPxRGB* Entries, int Count)
{
    // The palette always has 256 entries, so any 8-bit index in Accumulate lies inside it.
    palette_.assign(256, TPxRGB{0, 0, 0});
    for (int i = 0; i < Count && i < 256; ++i)
        palette_[static_cast<size_t>(i)] = Entries[i];
}

void TPxRowReducer::Accumulate(const uint8_t* Row, const uint8_t* Alpha, uint32_t* Sums)
{
    // Each box keeps channels_ sums, then its alpha sum. Example: RGB with alpha and k 4 puts
    // pixel x 9 in box 2, at offset 8.
    const int step = channels_ + (alpha_ ? 1 : 0);
    const int k = factor_;
    auto add = [&](int X, uint32_t A, uint32_t B, uint32_t C) {
        uint32_t* s = Sums + static_cast<size_t>(X / k) * step;
        s[0] += A;
        if (channels_ == 3) {
            s[1] += B;
            s[2] += C;
        }
    };
    switch (format_) {
    case px1g:
        for (int x = 0; x < width_; ++x)
            add(x, (Row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0, 0, 0);
        break;
    case px8g:
        for (int x = 0; x < width_; ++x)
            add(x, Row[x], 0, 0);
        break;
    case px16g:
        for (int x = 0; x < width_; ++x)
            add(x, Row[2 * x + 1], 0, 0);
        break;
    case px24RGB:
        for (int x = 0; x < width_; ++x)
            add(x, Row[3 * x], Row[3 * x + 1], Row[3 * x + 2]);
        break;
    case px8p:
        for (int x = 0; x < width_; ++x) {
            const TPxRGB c = palette_.empty() ? TPxRGB{0, 0, 0} : palette_[Row[x]];
            // Sums follow the target's byte order of blue, green, red, which px24RGB rows already
            // have.
            add(x, c.b, c.g, c.r);
        }
        break;
    default: {
        const int bytes = convert_->GetRowLen();
        const int64_t rowBytes = (int64_t(width_) * PxPixelFormatBits[format_] + 7) / 8;
        // The copy takes the smaller of the bitmap's row and the packed source row.
        std::memcpy(convert_->GetScanline(0), Row, static_cast<size_t>(std::min<int64_t>(bytes, rowBytes)));
        for (int x = 0; x < width_; ++x) {
            const TPxRGB c = convert_->GetPixelAsRGB(x, 0);
            add(x, c.b, c.g, c.r);
        }
        break;
    }
    }
    if (alpha_)
        for (int x = 0; x < width_; ++x)
            Sums[static_cast<size_t>(x / k) * step + channels_] += Alpha ? Alpha[x] : 255;
}

bool TPxRowReducer::AddRow(int Y, const uint8_t* Row, const uint8_t* Alpha)
{
    if (failed_)
        return false;
    // A repeated or out-of-range row is passed over, which is not a failure, so the call still
    // answers true.
    if (!target_ || Y < 0 || Y >= height_ || seen_[static_cast<size_t>(Y)])
        return true;
    const int band = Y / factor_;
    std::vector<uint32_t>& sums = sums_[static_cast<size_t>(band)];
    if (sums.empty()) {
        const size_t count = static_cast<size_t>(targetWidth_) * (channels_ + (alpha_ ? 1 : 0));
        const int64_t bytes = static_cast<int64_t>(count * sizeof(uint32_t));
        // The sums open at once at their most: only a new high is taken.
        if (!charged_.Reach(tableBytes_ + openBytes_ + bytes)) {
            failed_ = true;
            return false;
        }
        try {
            sums.assign(count, 0);
        } catch (const std::bad_alloc&) {
            failed_ = true;
            return false;
        }
        openBytes_ += bytes;
    }
    seen_[static_cast<size_t>(Y)] = 1;
    Accumulate(Row, Alpha, sums.data());
    // The last band may be short. Example: Height 10 with k 4 gives band 2 only rows 8 and 9.
    const int rows = std::min(factor_, height_ - band * factor_);
    if (++bandRows_[static_cast<size_t>(band)] == rows)
        WriteBand(band);
    return true;
}

void TPxRowReducer::WriteBand(int Band)
{
    std::vector<uint32_t>& sums = sums_[static_cast<size_t>(Band)];
    const int step = channels_ + (alpha_ ? 1 : 0);
    const uint32_t rows = static_cast<uint32_t>(std::min(factor_, height_ - Band * factor_));
    // The band's index is its row in the reduced picture.
    uint8_t* out = target_->GetScanline(Band);
    for (int i = 0; i < targetWidth_; ++i) {
        // Edge boxes are narrower in the same way. Example: Width 10 with k 4 gives the last box 2
        // columns, so it averages over rows times 2.
        const uint32_t columns = static_cast<uint32_t>(std::min(factor_, width_ - i * factor_));
        const uint32_t count = rows * columns;
        for (int c = 0; c < channels_; ++c)
            out[static_cast<size_t>(i) * channels_ + c] = Average(sums[static_cast<size_t>(i) * step + c], count);
    }
    if (alpha_) {
        uint8_t* a = target_->GetAlphaChannel()->GetScanline(Band);
        for (int i = 0; i < targetWidth_; ++i) {
            const uint32_t columns = static_cast<uint32_t>(std::min(factor_, width_ - i * factor_));
            a[i] = Average(sums[static_cast<size_t>(i) * step + channels_], rows * columns);
        }
    }
    // Lowering openBytes_ lets the next band's Reach count only the sums still open. The charge
    // keeps its recorded high.
    openBytes_ -= static_cast<int64_t>(sums.size() * sizeof(uint32_t));
    std::vector<uint32_t>().swap(sums);
}

bool TPxRowReducer::Finish(const uint8_t* BlankRow, const uint8_t* BlankAlpha)
{
    if (!target_)
        return !failed_;
    // Blank rows pass through AddRow, so they complete their bands as decoded rows do. The loop
    // stops at the first refused band.
    for (int y = 0; y < height_ && !failed_; ++y)
        if (!seen_[static_cast<size_t>(y)])
            AddRow(y, BlankRow, BlankAlpha);
    if (alpha_ && !failed_)
        target_->GetAlphaChannel()->CheckFullAlpha();
    // The target is let go and the charge is given back, even after a failure.
    target_ = nullptr;
    convert_.reset();
    std::vector<uint8_t>().swap(seen_);
    std::vector<std::vector<uint32_t>>().swap(sums_);
    openBytes_ = 0;
    charged_.Clear();
    return !failed_;
}

}  // namespace imaging
