/*
 * Resizes TPxBaseBitmap images and converts single rows between bit depths. The fast linear
 * routines run TFastLinear, which makes work rows by resizing source rows across (interpolating or
 * averaging column spans, as its caller chooses per axis) and combines them down into destination
 * rows, computing each work row on first demand and keeping the last two. PxFastLinear24Pair and
 * TPxFastLinear24PairFeed drive two engines over one px24RGB source with one shared progress
 * count; the feed takes source rows one at a time through a TRowRing. The smooth resamplers cut
 * both axes into TSegment pieces and add weighted, optionally interpolated samples per destination
 * row, reading source rows through a four-row TRowCache. The projections, nearest neighbour
 * stretch and bilevel-to-grey box counts each make one pass over destination rows, using
 * per-column tables built beforehand.
 */
#include "imaging/proc/PxFastResample.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "classlib/SysUtils.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/proc/PxQuantizer.h"

namespace imaging {

namespace {

// With 17 fraction bits, f runs over 0..131071, so (b - a) * f stays within plus or minus 255 *
// 131071, well inside int32.
constexpr int kFracBits = 17;
constexpr int32_t kFracOne = 1 << kFracBits;  // 131072

// Reports progress values only when a handler is assigned; with Dedupe a
// value equal to the last one sent is dropped.
class TProgress {
public:
    TProgress(classlib::TObject* Sender, const TPxProgressEvent& OnProgress, bool Dedupe)
        : sender_(Sender), event_(OnProgress), dedupe_(Dedupe)
    {
    }
    bool Active() const { return event_.Assigned(); }
    void Send(int Value)
    {
        if (!event_.Assigned())
            return;
        // Only PxStretchNearest passes Dedupe. For 1000 destination rows, rows 0..9 all give 0,
        // and only the first of them is sent.
        if (dedupe_ && sent_ && Value == last_)
            return;
        sent_ = true;
        last_ = Value;
        event_(sender_, Value);
    }

private:
    classlib::TObject* sender_;
    // Only a reference is held, so the event object must outlive this TProgress. For that reason
    // TImpl keeps its own empty event as a member.
    const TPxProgressEvent& event_;
    bool dedupe_;
    bool sent_ = false;
    int last_ = 0;
};

// The progress of one or more resampling runs that report as one: Count
// units sent so far, each as Trunc(Count * 100 / Denominator).
struct TProgressUnits {
    TProgress* Progress;
    int Count;
    // Set only after every engine sharing the count is prepared: their total units plus 0.5. The
    // last value (Count = total - 1) therefore stays below 100; for 150 units it is Trunc(14900 /
    // 150.5) = 99.
    double Denominator;
};

// floor(n / d) for n < 2^31 as (n * m) >> shift, with m = ceil(2^(31 + l) / d)
// and l = ceil(log2 d) (exact for every such n). Divisors from 2^23 on, whose
// sums of bytes may pass 2^31, divide plainly.
struct TDivider {
    uint64_t m = 1;
    int shift = 0;
    uint32_t d = 1;
    bool plain = true;

    // Divisor 0 is treated as 1. Example d = 3: l = 2, shift = 33 and m = ceil(2^33 / 3) =
    // 2863311531, so n = 10 gives (10 * m) >> 33 = 3.
    explicit TDivider(uint32_t Divisor = 1) : d(Divisor == 0 ? 1 : Divisor)
    {
        plain = d >= (1u << 23);
        if (plain)
            return;
        int l = 0;
        while ((uint64_t(1) << l) < d)
            ++l;
        shift = 31 + l;
        m = ((uint64_t(1) << shift) + d - 1) / d;
    }
    // m is at most 2^32, so for n below 2^31 the product n * m stays below 2^63. The plain path
    // takes any 64-bit n.
    uint32_t operator()(uint64_t n) const
    {
        if (plain)
            return static_cast<uint32_t>(n / d);
        return static_cast<uint32_t>((n * m) >> shift);
    }
};

// The result stays between a and b because f < 2^17. Example a = 20, b = 10, f = 65536: (-10 *
// 65536) >> 17 = -5, giving 15. With f = 1 the shift still gives -1, so the result is 19.
inline uint8_t Interpolate(int a, int b, int32_t f)
{
    // floor((b - a) * f / 2^17): an arithmetic shift floors negative values.
    return static_cast<uint8_t>(a + (((b - a) * f) >> kFracBits));
}

// Acc[x] += Row[x] for N bytes (SSE2, part of every x86-64 processor).
void AddRow(uint32_t* __restrict Acc, const uint8_t* __restrict Row, size_t N)
{
    // Each 16-byte step widens the bytes to 16-bit and then 32-bit lanes and adds four groups of
    // four accumulators; the tail loop handles the last N mod 16 bytes. The 32-bit sums hold while
    // fewer than 2^23 rows are added, which DestRow keeps.
    size_t x = 0;
    const __m128i z = _mm_setzero_si128();
    for (; x + 16 <= N; x += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + x));
        const __m128i lo = _mm_unpacklo_epi8(b, z);
        const __m128i hi = _mm_unpackhi_epi8(b, z);
        __m128i* a = reinterpret_cast<__m128i*>(Acc + x);
        _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_unpacklo_epi16(lo, z)));
        _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_unpackhi_epi16(lo, z)));
        _mm_storeu_si128(a + 2, _mm_add_epi32(_mm_loadu_si128(a + 2), _mm_unpacklo_epi16(hi, z)));
        _mm_storeu_si128(a + 3, _mm_add_epi32(_mm_loadu_si128(a + 3), _mm_unpackhi_epi16(hi, z)));
    }
    for (; x < N; ++x)
        Acc[x] += Row[x];
}

// Byte masks for summing the channels of 3-byte pixels 16 bytes at a time:
// in the k-th 16-byte chunk from a pixel boundary, byte o belongs to channel
// (k + o) mod 3 (16 = 1 mod 3). ChannelMask[k mod 3][c]; LengthMask[n] keeps
// the first n bytes.
struct TSumMasks {
    alignas(16) uint8_t ChannelMask[3][3][16];
    alignas(16) uint8_t LengthMask[17][16];
    TSumMasks()
    {
        // Example: ChannelMask[1][0] keeps bytes 2, 5, 8, 11 and 14, since (1 + o) mod 3 is 0
        // there.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                for (int o = 0; o < 16; ++o)
                    ChannelMask[k][c][o] = (k + o) % 3 == c ? 0xFF : 0;
        for (int n = 0; n <= 16; ++n)
            for (int o = 0; o < 16; ++o)
                LengthMask[n][o] = o < n ? 0xFF : 0;
    }
};
const TSumMasks kSumMasks;

// Aligned load: both mask arrays are alignas(16) with 16-byte rows, so every row starts on a
// 16-byte boundary.
inline __m128i LoadMask(const uint8_t* m)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

inline uint32_t HorizontalSum(__m128i v)
{
    // Adds the low 32 bits of the two 64-bit lanes. That is enough, because each channel total is
    // at most 255 * Count, which stays below 2^31.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// Sums each channel of the Count 3-byte pixels at P, reading the 16-byte
// chunks that hold them (bytes after the pixels are masked off but read:
// the caller keeps the chunks inside the row). Count < 2^23.
inline void SumPixels24(const uint8_t* P, int Count, uint32_t& B, uint32_t& G, uint32_t& R)
{
    const int bytes = 3 * Count;
    const __m128i zero = _mm_setzero_si128();
    __m128i sb = zero, sg = zero, sr = zero;
    // phase is the channel of the current chunk's first byte. Each full chunk advances it by one,
    // because 16 = 1 mod 3.
    int k = 0, phase = 0;
    for (; k + 16 <= bytes; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + k));
        sb = _mm_add_epi64(sb, _mm_sad_epu8(_mm_and_si128(v, LoadMask(kSumMasks.ChannelMask[phase][0])), zero));
        sg = _mm_add_epi64(sg, _mm_sad_epu8(_mm_and_si128(v, LoadMask(kSumMasks.ChannelMask[phase][1])), zero));
        sr = _mm_add_epi64(sr, _mm_sad_epu8(_mm_and_si128(v, LoadMask(kSumMasks.ChannelMask[phase][2])), zero));
        phase = phase == 2 ? 0 : phase + 1;
    }
    // Tail chunk: LengthMask[bytes - k] clears the bytes after the last pixel, so the over-read
    // bytes add nothing. Example Count = 7: 21 bytes give one full chunk, then a tail of 5 kept
    // bytes in phase 1.
    if (k < bytes) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + k)),
                                        LoadMask(kSumMasks.LengthMask[bytes - k]));
        sb = _mm_add_epi64(sb, _mm_sad_epu8(_mm_and_si128(v, LoadMask(kSumMasks.ChannelMask[phase][0])), zero));
        sg = _mm_add_epi64(sg, _mm_sad_epu8(_mm_and_si128(v, LoadMask(kSumMasks.ChannelMask[phase][1])), zero));
        sr = _mm_add_epi64(sr, _mm_sad_epu8(_mm_and_si128(v, LoadMask(kSumMasks.ChannelMask[phase][2])), zero));
    }
    if (Count <= 85) {
        // At most 16 chunks: every 64-bit lane sum is below 2^15, so the three
        // sums share one lane pair as 16-bit fields and one addition.
        const __m128i packed = _mm_or_si128(_mm_or_si128(sb, _mm_slli_epi64(sg, 16)), _mm_slli_epi64(sr, 32));
        const uint64_t t = static_cast<uint64_t>(_mm_cvtsi128_si64(packed)) +
                           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(packed, 8)));
        B = static_cast<uint32_t>(t & 0xFFFF);
        G = static_cast<uint32_t>((t >> 16) & 0xFFFF);
        R = static_cast<uint32_t>((t >> 32) & 0xFFFF);
        return;
    }
    B = HorizontalSum(sb);
    G = HorizontalSum(sg);
    R = HorizontalSum(sr);
}

// Column (or row) tables of the fast linear resamplers for one axis.
struct TAxisTable {
    std::vector<int32_t> start;  // trunc(i / r)
    std::vector<int32_t> next;   // min(start + 1, srcLen - 1)
    std::vector<int32_t> frac;   // trunc((i / r - start) * 131072)
    std::vector<int32_t> end;    // trunc(min(i + 1, dstLen - 1) / r + 1e-10), within start..srcLen - 1

    // r is the destination-to-source ratio, so the source position is x = i / r. Example SrcLen 4,
    // DstLen 8: i = 3 gives x = 1.5, start 1, next 2 and frac 65536.
    void Build(int SrcLen, int DstLen, bool EndEpsilon)
    {
        const double r = static_cast<double>(DstLen) / SrcLen;
        start.resize(static_cast<size_t>(DstLen));
        next.resize(static_cast<size_t>(DstLen));
        frac.resize(static_cast<size_t>(DstLen));
        end.resize(static_cast<size_t>(DstLen));
        for (int i = 0; i < DstLen; ++i) {
            const double x = static_cast<double>(i) / r;
            int s = static_cast<int>(x);
            const int32_t f = static_cast<int32_t>((x - s) * kFracOne);
            s = std::clamp(s, 0, SrcLen - 1);
            // The end column is where the next destination pixel starts, and the last pixel uses
            // its own position; the 1e-10 lets a quotient that falls just below a whole number
            // truncate to it. Example SrcLen 10, DstLen 4 (r = 0.4): i = 1 gives start 2 and end
            // 5, and i = 3 gives start and end 7.
            const double e = static_cast<double>(std::min(i + 1, DstLen - 1)) / r + (EndEpsilon ? 1e-10 : 0.0);
            const int en = std::clamp(static_cast<int>(e), s, SrcLen - 1);
            start[static_cast<size_t>(i)] = s;
            next[static_cast<size_t>(i)] = std::min(s + 1, SrcLen - 1);
            // frac is taken from x before start is clamped, and is itself kept to 0..131071, so
            // Interpolate never fully reaches next.
            frac[static_cast<size_t>(i)] = std::clamp(f, 0, kFracOne - 1);
            end[static_cast<size_t>(i)] = en;
        }
    }
};

// Copies Source's rows into Dest of the same size and bytes per row.
void CopyRows(TPxBaseBitmap& Source, TPxBaseBitmap& Dest)
{
    const int h = Source.GetHeight();
    // Copies the shorter of the two row lengths, so differing padding never writes past either
    // row. The heights are taken to be equal.
    const size_t len = static_cast<size_t>(std::min(Source.GetRowLen(), Dest.GetRowLen()));
    TPxAccessScope readSource(Source, pxAccessRead);
    TPxAccessScope writeDest(Dest, pxAccessWrite);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Source.GetScanline(y);
        std::memcpy(Dest.GetScanline(y), s, len);
    }
}

// Dest becomes an exact copy of Source (both ratios 1).
void CopyWhole(TPxBaseBitmap& Source, TPxBaseBitmap& Dest)
{
    auto* s = dynamic_cast<TPxBitmap*>(&Source);
    auto* d = dynamic_cast<TPxBitmap*>(&Dest);
    // When both are TPxBitmap the copy goes through Assign. Any other kind falls back to copying
    // rows, which relies on equal sizes.
    if (s && d) {
        d->Assign(s);
        return;
    }
    CopyRows(Source, Dest);
}

// The fast linear engine shared by the 24-bit, 8-bit and bilevel variants.
// The horizontal pass turns source rows into work rows of dstW pixels and
// C channels; the vertical pass combines work rows into destination rows.
// Work rows are produced on demand in increasing order and the last two are
// kept, so each source row is read at most once and the work rows stay in
// the cache; the values are those of a full work image. Progress counts one
// unit per work row and per destination row, which gives the same sequence
// of values as two full passes.
//
// Source kinds: 0 bytes of C channels, 1 px1g bits (C = 1).
template <int C>
class TFastLinear {
public:
    TFastLinear(TPxBaseBitmap& Source, TPxBaseBitmap& Dest, int SourceKind, bool InterpH, bool InterpV,
                bool TripleOut)
        : src_(Source),
          dst_(Dest),
          kind_(SourceKind),
          interpH_(InterpH),
          interpV_(InterpV),
          tripleOut_(TripleOut)
    {
    }

    // Prepare must come before Denominator is set, because Units reads the sizes Prepare stores.
    // Destination rows are then pulled in order, and each pulls the work rows it needs.
    void Run(TProgress& Progress)
    {
        TProgressUnits units{&Progress, 0, 0};
        Prepare(units);
        units.Denominator = Units() + 0.5;
        TPxAccessScope readSource(src_, pxAccessRead);
        TPxAccessScope writeDest(dst_, pxAccessWrite);
        for (int j = 0; j < dstH_; ++j)
            DestRow(j);
        // Source rows after the last one any destination row needs are never
        // read; their reports still belong to the sequence.
        while (units.Count < Units())
            Step();
    }

    // The progress units of the whole run: one per work row and one per
    // destination row.
    int Units() const { return srcH_ + dstH_; }

    // Sizes the tables and buffers; every progress unit goes to Units.
    void Prepare(TProgressUnits& Units)
    {
        // Prepare points units_ at the given count, so two engines prepared on one TProgressUnits
        // report as one run.
        const int srcW = src_.GetWidth(), srcH = src_.GetHeight();
        const int dstW = dst_.GetWidth(), dstH = dst_.GetHeight();
        srcW_ = srcW;
        srcH_ = srcH;
        dstW_ = dstW;
        dstH_ = dstH;
        // Whole 16-byte chunks may be read while they stay inside the bytes
        // of a stored row (expanded bit rows are never read this way).
        safeBytes_ = kind_ == 0 ? src_.GetRowLen() : 0;
        cols_.Build(srcW, dstW, true);
        // A work row holds dstW pixels of C bytes: a source row already resized across.
        workLen_ = static_cast<size_t>(dstW) * C;
        for (auto& b : buf_)
            b.assign(workLen_, 0);
        // px1g rows are first expanded into one byte per pixel, 0 or 255.
        if (kind_ == 1)
            bits_.assign(static_cast<size_t>(srcW), 0);
        if (!interpH_)
            BuildDividers();
        // With TripleOut (bilevel to px24RGB) each grey byte is written three times, so the buffer
        // has room for three bytes per pixel.
        outRow_.assign(static_cast<size_t>(dstW) * (tripleOut_ ? 3 : C), 0);
        if (!interpV_)
            acc_.assign(workLen_, 0);
        // yr_ is the destination-to-source height ratio; destination row j maps to source position
        // j / yr_.
        yr_ = static_cast<double>(dstH) / srcH;
        units_ = &Units;
    }

    // The first source row destination row J reads.
    int FirstSourceRow(int j) const
    {
        // Used by the pair schedulers to size the row ring; DestRow starts at the same row.
        return std::clamp(static_cast<int>(static_cast<double>(j) / yr_), 0, srcH_ - 1);
    }

    // The last source row destination row J reads.
    int LastSourceRow(int j) const
    {
        // Repeats DestRow's choice of rows without reading anything: the interpolating pass reads
        // r0 and the row below it, the averaging pass rows lo..hi. Example 10 source rows to 4
        // (yr_ 0.4): j = 0 reads rows 0..2, j = 1 rows 2..5, j = 3 only row 7.
        if (interpV_) {
            const int r0 = std::clamp(static_cast<int>(static_cast<double>(j) / yr_), 0, srcH_ - 1);
            return r0 + 1 < srcH_ ? r0 + 1 : r0;
        }
        const int lo = std::clamp(static_cast<int>(static_cast<double>(j) / yr_), 0, srcH_ - 1);
        const int hi = static_cast<int>(static_cast<double>(std::min(j + 1, dstH_ - 1)) / yr_);
        return std::clamp(hi, lo, srcH_ - 1);
    }

    // Computes and stores destination row J (rows in increasing order).
    void DestRow(int j)
    {
        const size_t workLen = workLen_;
        const uint8_t* line;
        if (interpV_) {
            const double y = static_cast<double>(j) / yr_;
            int r0 = static_cast<int>(y);
            // f comes from the unclamped r0, as the column fractions do.
            const int32_t f = std::clamp(static_cast<int32_t>((y - r0) * kFracOne), 0, kFracOne - 1);
            r0 = std::clamp(r0, 0, srcH_ - 1);
            const int r1 = r0 + 1 < srcH_ ? r0 + 1 : r0;
            const uint8_t* a = WorkRow(r0);
            const uint8_t* b = WorkRow(r1);
            // When f = 0, or at the last source row (r1 = r0), the work row is used as it stands,
            // without a copy.
            if (f == 0 || a == b) {
                line = a;
            } else {
                uint8_t* o = outRow_.data();
                for (size_t x = 0; x < workLen; ++x)
                    o[x] = Interpolate(a[x], b[x], f);
                line = o;
            }
        } else {
            // Consecutive destination rows share a boundary row: hi of row j - 1 is lo of row j.
            // The two kept work rows supply it without computing it again.
            int lo = static_cast<int>(static_cast<double>(j) / yr_);
            int hi = static_cast<int>(static_cast<double>(std::min(j + 1, dstH_ - 1)) / yr_);
            lo = std::clamp(lo, 0, srcH_ - 1);
            hi = std::clamp(hi, lo, srcH_ - 1);
            const uint8_t* first = WorkRow(lo);
            if (hi == lo) {
                line = first;
            } else if (hi - lo + 1 >= (1 << 23)) {
                // Sums of this many rows may pass 32 bits.
                std::vector<uint64_t> wide(first, first + workLen);
                for (int r = lo + 1; r <= hi; ++r) {
                    const uint8_t* w = WorkRow(r);
                    for (size_t x = 0; x < workLen; ++x)
                        wide[x] += w[x];
                }
                const uint64_t n = static_cast<uint64_t>(hi - lo + 1);
                for (size_t x = 0; x < workLen; ++x)
                    outRow_[x] = static_cast<uint8_t>(wide[x] / n);
                line = outRow_.data();
            } else {
                uint32_t* ac = acc_.data();
                std::fill(acc_.begin(), acc_.end(), 0u);
                // The first row is added before any further WorkRow call, because a later fetch
                // reuses its buffer and the pointer first would then read another row.
                AddRow(ac, first, workLen);
                for (int r = lo + 1; r <= hi; ++r)
                    AddRow(ac, WorkRow(r), workLen);
                // The divider is the row count. For example, 4 rows give l = 2 and shift 33, so
                // each sum is divided by one multiply and one shift.
                const TDivider div(static_cast<uint32_t>(hi - lo + 1));
                uint8_t* o = outRow_.data();
                if (div.plain) {
                    for (size_t x = 0; x < workLen; ++x)
                        o[x] = static_cast<uint8_t>(ac[x] / div.d);
                } else {
                    for (size_t x = 0; x < workLen; ++x)
                        o[x] = static_cast<uint8_t>((ac[x] * div.m) >> div.shift);
                }
                line = o;
            }
        }
        uint8_t* d = dst_.GetScanline(j);
        if (tripleOut_) {
            for (int x = 0; x < dstW_; ++x) {
                const uint8_t v = line[x];
                d[3 * x] = v;
                d[3 * x + 1] = v;
                d[3 * x + 2] = v;
            }
        } else {
            std::memcpy(d, line, workLen);
        }
        // One unit per destination row, counted after the work rows this row caused to be
        // computed.
        Step();
    }

    void Step()
    {
        // The value is taken before Count grows, so the first report is 0.
        if (units_->Progress->Active())
            units_->Progress->Send(static_cast<int>(units_->Count * 100.0 / units_->Denominator));
        ++units_->Count;
    }

private:

    // One divider per column, for its start..end count. They are built once, so AverageRow sets up
    // no division per row.
    void BuildDividers()
    {
        divs_.clear();
        divs_.reserve(static_cast<size_t>(dstW_));
        for (int i = 0; i < dstW_; ++i) {
            const size_t k = static_cast<size_t>(i);
            divs_.emplace_back(static_cast<uint32_t>(cols_.end[k] - cols_.start[k] + 1));
        }
    }

    // Work row r, computed when it is not one of the two kept.
    const uint8_t* WorkRow(int r)
    {
        // Rows are asked for in increasing order, so the buffer holding the lower row number is
        // the one no later request needs, and it is overwritten.
        if (r == rowIndex_[0])
            return buf_[0].data();
        if (r == rowIndex_[1])
            return buf_[1].data();
        const int v = rowIndex_[0] < rowIndex_[1] ? 0 : 1;
        const uint8_t* s = src_.GetScanline(r);
        if (kind_ == 1) {
            for (int x = 0; x < srcW_; ++x)
                bits_[static_cast<size_t>(x)] = (s[x >> 3] & PxBitMask[x & 7]) ? 255 : 0;
            s = bits_.data();
        }
        HorizontalRow(s, buf_[v].data());
        rowIndex_[v] = r;
        // Each computed work row is one progress unit. Hits cost none, so a source row computed
        // once counts once.
        Step();
        return buf_[v].data();
    }

    void HorizontalRow(const uint8_t* s, uint8_t* w)
    {
        const int32_t* st = cols_.start.data();
        const int32_t* nx = cols_.next.data();
        const int32_t* fr = cols_.frac.data();
        if (interpH_) {
            for (int i = 0; i < dstW_; ++i) {
                const uint8_t* a = s + static_cast<size_t>(st[i]) * C;
                const uint8_t* b = s + static_cast<size_t>(nx[i]) * C;
                const int32_t f = fr[i];
                for (int c = 0; c < C; ++c)
                    w[c] = Interpolate(a[c], b[c], f);
                w += C;
            }
            return;
        }
        if (srcW_ < (1 << 23))
            AverageRow<uint32_t>(s, w);
        else
            AverageRow<uint64_t>(s, w);
    }

    // The shrinking horizontal pass: each work pixel is the mean of source
    // pixels start..end. Sums fit Acc: 32 bits hold 255 * (2^23 - 1).
    template <typename Acc>
    void AverageRow(const uint8_t* s, uint8_t* w)
    {
        const int32_t* st = cols_.start.data();
        const int32_t* en = cols_.end.data();
        const TDivider* dv = divs_.data();
        for (int i = 0; i < dstW_; ++i) {
            const uint8_t* p = s + static_cast<size_t>(st[i]) * C;
            const uint8_t* e = s + static_cast<size_t>(en[i]) * C;
            const TDivider& d = dv[i];
            if constexpr (C == 3) {
                const int count = en[i] - st[i] + 1;
                // The vector path runs only when the 16-byte chunks covering the pixels lie inside
                // the stored row. Example start 10, count 5: 15 bytes round up to 16, so bytes
                // 30..45 must be within safeBytes_.
                if (std::is_same_v<Acc, uint32_t> && 3 * st[i] + ((3 * count + 15) & ~15) <= safeBytes_) {
                    uint32_t b, g, r;
                    SumPixels24(p, count, b, g, r);
                    // count < 2^23 here, so the divider is never the plain one.
                    w[0] = static_cast<uint8_t>((uint64_t(b) * d.m) >> d.shift);
                    w[1] = static_cast<uint8_t>((uint64_t(g) * d.m) >> d.shift);
                    w[2] = static_cast<uint8_t>((uint64_t(r) * d.m) >> d.shift);
                    w += 3;
                    continue;
                }
                Acc sb = 0, sg = 0, sr = 0;
                // Two pixels per step while a second whole pixel remains; an odd count leaves one
                // pixel for the check below. Example count 3: pixels 0 and 1 in the loop, pixel 2
                // after it.
                for (; p + 3 <= e; p += 6) {
                    sb += Acc(p[0]) + p[3];
                    sg += Acc(p[1]) + p[4];
                    sr += Acc(p[2]) + p[5];
                }
                if (p <= e) {
                    sb += p[0];
                    sg += p[1];
                    sr += p[2];
                }
                w[0] = static_cast<uint8_t>(d(sb));
                w[1] = static_cast<uint8_t>(d(sg));
                w[2] = static_cast<uint8_t>(d(sr));
            } else {
                Acc sum = 0;
                for (; p <= e; ++p)
                    sum += *p;
                w[0] = static_cast<uint8_t>(d(sum));
            }
            w += C;
        }
    }

    TPxBaseBitmap& src_;
    TPxBaseBitmap& dst_;
    int kind_;
    bool interpH_;
    bool interpV_;
    bool tripleOut_;
    int srcW_ = 0;
    int dstW_ = 0;
    // 0 turns off the vector path; that is the value for bit sources, whose expanded rows are
    // never read in chunks.
    int safeBytes_ = 0;
    TAxisTable cols_;
    std::vector<TDivider> divs_;
    std::vector<uint8_t> buf_[2];
    // Source row held in each work buffer. -1 matches no row, so the first two requests are
    // computed.
    int rowIndex_[2] = {-1, -1};
    std::vector<uint8_t> bits_;
    int srcH_ = 0;
    int dstH_ = 0;
    double yr_ = 1;
    size_t workLen_ = 0;
    std::vector<uint8_t> outRow_;
    std::vector<uint32_t> acc_;
    // Set by Prepare; two engines may share it.
    TProgressUnits* units_ = nullptr;
};

// Null or zero-sized bitmaps count as having no pixels.
bool HasPixels(TPxBaseBitmap* b)
{
    return b && b->GetWidth() > 0 && b->GetHeight() > 0;
}

// ---- area resamplers

struct TSegment {
    int s;          // source pixel
    int k;          // destination pixel
    double len;     // length of the piece
    // Set to the piece's end measured from the start of pixel s, or 1 when the piece reaches the
    // pixel's end. The enlarging samplers interpolate at this point.
    double u;       // fraction of the sample point inside pixel s
    bool complete;  // the piece ends at a destination boundary
};

// Cuts [0, SrcLen) at source and destination boundaries (destination pixels
// of width g); a tie within 0.0001 counts as the destination boundary.
std::vector<TSegment> CutAxis(int SrcLen, int DstLen, double g)
{
    std::vector<TSegment> segs;
    segs.reserve(static_cast<size_t>(SrcLen) + static_cast<size_t>(DstLen) + 1);
    double pos = 0, d = 0;
    int s = 0, k = 0;
    // Example SrcLen 3, DstLen 2 (g = 1.5): the pieces are (s 0, k 0, len 1, incomplete), (1, 0,
    // 0.5, u 0.5, complete), (1, 1, 0.5, incomplete) and (2, 1, 1, u 1, complete).
    while (k < DstLen) {
        const double next = d + g;
        // The last source pixel always ends at destination boundaries, so
        // that rounding drift can never leave destination pixels uncovered.
        if (s + 1 + 0.0001 >= next || s == SrcLen - 1) {
            segs.push_back(TSegment{s, k, next - pos, next - s, true});
            pos = next;
            d = next;
            ++k;
        } else {
            // When enlarging, a piece can have zero length where a destination boundary falls on a
            // source boundary; its weight is then 0.
            segs.push_back(TSegment{s, k, (s + 1) - pos, 1.0, false});
            pos = s + 1;
            ++s;
        }
    }
    return segs;
}

// Cubic convolution kernel with a = -1: weight 1 at 0, and 0 at 1 and at 2. Example t = 0.5: the
// four weights are -0.125, 0.625, 0.625 and -0.125, summing to 1.
double CubicWeight(double x)
{
    x = x < 0 ? -x : x;
    if (x < 1)
        return x * x * x - 2 * x * x + 1;
    if (x < 2)
        return -x * x * x + 5 * x * x - 8 * x + 4;
    return 0;
}

// Copies of source rows as integer samples. Four are kept, and a row is
// loaded over the one with the lowest row number; callers ask for rows in
// non-decreasing windows of at most four (t - 1 .. t + 2), so each source row
// is read once and the rows of the current window stay valid together.
class TRowCache {
public:
    TRowCache(TPxBaseBitmap& Source, int Samples, bool Wide) : src_(Source), wide_(Wide)
    {
        n_ = static_cast<size_t>(Source.GetWidth()) * Samples;
        for (auto& r : rows_)
            r.assign(n_, 0);
    }
    const int32_t* Row(int r)
    {
        // A row above the top or below the bottom gives the edge row, which the cubic window t - 1
        // .. t + 2 asks for at the borders.
        r = std::clamp(r, 0, src_.GetHeight() - 1);
        for (int i = 0; i < 4; ++i)
            if (index_[i] == r)
                return rows_[i].data();
        int v = 0;
        for (int i = 1; i < 4; ++i)
            if (index_[i] < index_[v])
                v = i;
        const uint8_t* s = src_.GetScanline(r);
        int32_t* d = rows_[v].data();
        // memcpy reads each 16-bit sample without relying on how the row is aligned.
        if (wide_) {
            for (size_t x = 0; x < n_; ++x) {
                uint16_t w;
                std::memcpy(&w, s + 2 * x, 2);
                d[x] = w;
            }
        } else {
            for (size_t x = 0; x < n_; ++x)
                d[x] = s[x];
        }
        index_[v] = r;
        return d;
    }

private:
    TPxBaseBitmap& src_;
    bool wide_;
    size_t n_ = 0;
    std::vector<int32_t> rows_[4];
    // Distinct negative numbers: no real row matches them, and slots are filled from 0 up as the
    // lowest one is replaced.
    int index_[4] = {-4, -3, -2, -1};
};

void SmoothResample(TPxBaseBitmap& Source, TPxBaseBitmap& Dest, int Samples, bool Wide, bool Cubic,
                    TProgress& Progress)
{
    const int srcW = Source.GetWidth(), srcH = Source.GetHeight();
    const int dstW = Dest.GetWidth(), dstH = Dest.GetHeight();
    const double maxv = Wide ? 65535.0 : 255.0;
    // gx and gy are the width and height of a destination pixel in source pixels. An axis with g <
    // 1 is enlarged, and only such an axis is interpolated (linearly, or cubically with Cubic).
    const double gx = static_cast<double>(srcW) / dstW;
    const double gy = static_cast<double>(srcH) / dstH;
    const bool ix = gx < 1, iy = gy < 1;
    const std::vector<TSegment> hsegs = CutAxis(srcW, dstW, gx);
    const std::vector<TSegment> vsegs = CutAxis(srcH, dstH, gy);
    // The piece weights of one destination pixel add up to its area gx * gy, so multiplying by inv
    // gives the weighted mean. Example 2:1 reduction: four pieces of weight 1 are summed and
    // divided by 4.
    const double inv = 1 / (gx * gy);
    const int n = Samples;

    std::vector<double> acc(static_cast<size_t>(dstW) * n, 0.0);
    TPxAccessScope readSource(Source, pxAccessRead);
    TPxAccessScope writeDest(Dest, pxAccessWrite);
    TRowCache cache(Source, Samples, Wide);
    auto at = [&](const int32_t* row, int x, int c) -> double {
        // Columns outside the row repeat the edge pixel.
        return row[static_cast<size_t>(std::clamp(x, 0, srcW - 1)) * n + c];
    };
    for (const TSegment& vs : vsegs) {
        const int t = vs.s;
        const double v = vs.u;
        const int32_t* r0 = cache.Row(t);
        // Neighbouring rows are loaded only when the vertical axis is enlarged; otherwise all four
        // pointers are r0.
        const int32_t* rm = iy && Cubic ? cache.Row(t - 1) : r0;
        const int32_t* r1 = iy ? cache.Row(t + 1) : r0;
        const int32_t* r2 = iy && Cubic ? cache.Row(t + 2) : r0;
        for (const TSegment& hs : hsegs) {
            const int s = hs.s;
            const double u = hs.u;
            const double w = hs.len * vs.len;
            double* a = &acc[static_cast<size_t>(hs.k) * n];
            for (int c = 0; c < n; ++c) {
                double sample;
                // Both axes reduced: each piece takes the source pixel's own value, which gives a
                // box mean.
                if (!ix && !iy) {
                    sample = at(r0, s, c);
                } else if (ix && !iy) {
                    if (Cubic)
                        sample = PxCubicValue(at(r0, s - 1, c), at(r0, s, c), at(r0, s + 1, c), at(r0, s + 2, c), u, 0,
                                              maxv);
                    else
                        sample = (1 - u) * at(r0, s, c) + u * at(r0, s + 1, c);
                } else if (!ix && iy) {
                    if (Cubic)
                        sample = PxCubicValue(at(rm, s, c), at(r0, s, c), at(r1, s, c), at(r2, s, c), v, 0, maxv);
                    else
                        sample = (1 - v) * at(r0, s, c) + v * at(r1, s, c);
                } else if (Cubic) {
                    // Both axes enlarged with Cubic: each of the four rows is interpolated across
                    // first and rounded to a whole sample, then the four results are interpolated
                    // down.
                    double q[4];
                    const int32_t* rs[4] = {rm, r0, r1, r2};
                    for (int i = 0; i < 4; ++i)
                        q[i] = static_cast<double>(classlib::Round(PxCubicValue(
                            at(rs[i], s - 1, c), at(rs[i], s, c), at(rs[i], s + 1, c), at(rs[i], s + 2, c), u, 0, maxv)));
                    sample = PxCubicValue(q[0], q[1], q[2], q[3], v, 0, maxv);
                } else {
                    sample = (1 - v) * ((1 - u) * at(r0, s, c) + u * at(r0, s + 1, c)) +
                             v * ((1 - u) * at(r1, s, c) + u * at(r1, s + 1, c));
                }
                a[c] += sample * w;
            }
        }
        // Only the last piece of a destination row writes it; until then acc keeps adding that
        // row's pieces.
        if (!vs.complete)
            continue;
        const int j = vs.k;
        uint8_t* d = Dest.GetScanline(j);
        for (size_t x = 0; x < acc.size(); ++x) {
            // Rounded, then clamped to 0..255 or 0..65535.
            const int64_t r = std::clamp<int64_t>(classlib::Round(acc[x] * inv), 0, static_cast<int64_t>(maxv));
            if (Wide) {
                const uint16_t w = static_cast<uint16_t>(r);
                std::memcpy(d + 2 * x, &w, 2);
            } else {
                d[x] = static_cast<uint8_t>(r);
            }
            acc[x] = 0;
        }
        // Uses j + 1 over dstH, so the last row reports 100.
        Progress.Send(static_cast<int>(static_cast<double>(j + 1) / dstH * 100));
    }
}

// ---- projections

void Project(TPxBaseBitmap& Source, TPxBaseBitmap& Dest, bool Bilevel, PxProjectMode Mode, TProgress& Progress)
{
    const int srcW = Source.GetWidth(), srcH = Source.GetHeight();
    const int dstW = Dest.GetWidth(), dstH = Dest.GetHeight();
    // Dest becomes px1g at its own size. If that fails, or the result has a different size or
    // format, nothing is drawn.
    if (Dest.GetPixelFormat() != px1g && !Dest.Allocate(dstW, dstH, px1g))
        return;
    if (Dest.GetPixelFormat() != px1g || Dest.GetWidth() != dstW || Dest.GetHeight() != dstH)
        return;
    const bool blackWins = Mode == pxProjectBlackWins;
    const double hx = static_cast<double>(srcW) / dstW;
    const double hy = static_cast<double>(srcH) / dstH;
    std::vector<int32_t> c(static_cast<size_t>(dstW));
    // c[k] is the source column at the left edge of destination column k. Column k's window runs
    // from c[k - 1] to c[k], and column 0 covers only source column 0. Example hx = 4: k = 2
    // covers columns 4..8.
    for (int k = 0; k < dstW; ++k)
        c[static_cast<size_t>(k)] = std::clamp(static_cast<int>(hx * k), 0, srcW - 1);
    std::vector<int32_t> hits(static_cast<size_t>(srcW) + 1, 0);  // prefix counts of window pixels found
    std::vector<uint8_t> found(static_cast<size_t>(dstW));
    const int rowBytes = (dstW + 7) / 8;

    TPxAccessScope readSource(Source, pxAccessRead);
    TPxAccessScope writeDest(Dest, pxAccessWrite);
    for (int j = 0; j < dstH; ++j) {
        // Rows likewise: row 0 reads only source row 0, and row j reads the rows from hy * (j - 1)
        // to hy * j.
        int lo = 0, hi = 0;
        if (j > 0) {
            lo = std::clamp(static_cast<int>(hy * (j - 1)), 0, srcH - 1);
            hi = std::clamp(static_cast<int>(hy * j), lo, srcH - 1);
        }
        std::fill(found.begin(), found.end(), 0);
        for (int r = lo; r <= hi; ++r) {
            const uint8_t* s = Source.GetScanline(r);
            int32_t* h = hits.data();
            for (int x = 0; x < srcW; ++x) {
                bool hit;
                if (Bilevel) {
                    const bool white = (s[x >> 3] & PxBitMask[x & 7]) != 0;
                    hit = blackWins ? !white : white;
                } else {
                    // A 24-bit pixel counts as black when all three bytes are below 128 and as
                    // white when all are above 128; a byte equal to 128 counts for neither.
                    const uint8_t* p = s + 3 * static_cast<size_t>(x);
                    hit = blackWins ? (p[0] < 128 && p[1] < 128 && p[2] < 128)
                                    : (p[0] > 128 && p[1] > 128 && p[2] > 128);
                }
                // h[x + 1] holds the hits among columns 0..x of this row. h[0] stays 0, so h[b +
                // 1] - h[a] counts the hits in a..b.
                h[x + 1] = h[x] + (hit ? 1 : 0);
            }
            for (int k = 0; k < dstW; ++k) {
                const int a = k == 0 ? 0 : c[static_cast<size_t>(k) - 1];
                const int b = k == 0 ? 0 : c[static_cast<size_t>(k)];
                if (h[b + 1] - h[a] > 0)
                    found[static_cast<size_t>(k)] = 1;
            }
        }
        uint8_t* d = Dest.GetScanline(j);
        // The row starts in the losing colour. Every column whose window has a hit in any of the
        // window rows takes the winning colour, where a set bit reads as white.
        std::memset(d, blackWins ? 0xFF : 0x00, static_cast<size_t>(rowBytes));
        for (int k = 0; k < dstW; ++k)
            if (found[static_cast<size_t>(k)])
                PxSetBit(d, k, !blackWins);
        Progress.Send(static_cast<int>(j * 100 / (dstH + 0.5)));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Fast linear

namespace {

// Equal sizes copy the rows; otherwise the fast linear resampler of Channels
// bytes per pixel, enlarging or reducing each axis as the sizes ask.
template <int Channels>
void RunFastLinear(TPxBaseBitmap& Source, TPxBaseBitmap& Dest, classlib::TObject* Sender,
                   const TPxProgressEvent& OnProgress)
{
    const double xr = static_cast<double>(Dest.GetWidth()) / Source.GetWidth();
    const double yr = static_cast<double>(Dest.GetHeight()) / Source.GetHeight();
    // Ratio 1 on both axes copies the image. Otherwise xr > 1 interpolates across and xr <= 1
    // averages, and the same holds down the image.
    if (xr == 1 && yr == 1) {
        CopyWhole(Source, Dest);
        return;
    }
    TProgress progress(Sender, OnProgress, false);
    TFastLinear<Channels>(Source, Dest, 0, xr > 1, yr > 1, false).Run(progress);
}

}  // namespace

void PxFastLinear24(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, classlib::TObject* Sender,
                    const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(Dest))
        return;
    if (Source->GetPixelFormat() != px24RGB || Dest->GetPixelFormat() != px24RGB)
        return;
    RunFastLinear<3>(*Source, *Dest, Sender, OnProgress);
}

void PxFastLinear24Pair(TPxBaseBitmap* Source, TPxBaseBitmap* DestA, TPxBaseBitmap* DestB,
                        classlib::TObject* Sender, const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(DestA) || !HasPixels(DestB))
        return;
    if (Source->GetPixelFormat() != px24RGB || DestA->GetPixelFormat() != px24RGB ||
        DestB->GetPixelFormat() != px24RGB)
        return;
    const double w = Source->GetWidth(), h = Source->GetHeight();
    const double xa = DestA->GetWidth() / w, ya = DestA->GetHeight() / h;
    const double xb = DestB->GetWidth() / w, yb = DestB->GetHeight() / h;
    // If either destination has the source's size, the two run one after the other as single
    // resamples, each with its own progress sequence.
    if ((xa == 1 && ya == 1) || (xb == 1 && yb == 1)) {
        RunFastLinear<3>(*Source, *DestA, Sender, OnProgress);
        RunFastLinear<3>(*Source, *DestB, Sender, OnProgress);
        return;
    }
    TProgress progress(Sender, OnProgress, false);
    TProgressUnits units{&progress, 0, 0};
    TFastLinear<3> a(*Source, *DestA, 0, xa > 1, ya > 1, false);
    TFastLinear<3> b(*Source, *DestB, 0, xb > 1, yb > 1, false);
    // Both engines point at units, so their work rows and destination rows count toward one total.
    a.Prepare(units);
    b.Prepare(units);
    const int total = a.Units() + b.Units();
    units.Denominator = total + 0.5;
    TPxAccessScope readSource(*Source, pxAccessRead);
    TPxAccessScope writeA(*DestA, pxAccessWrite);
    TPxAccessScope writeB(*DestB, pxAccessWrite);
    // The destination row that reads the earlier source rows goes first,
    // so that both read each source row while it is still in the cache.
    const int ha = DestA->GetHeight(), hb = DestB->GetHeight();
    int ja = 0, jb = 0;
    // Example: if A's row 0 needs source rows up to 2 and B's row 0 only up to 1, B's row goes
    // first, then A's.
    while (ja < ha || jb < hb) {
        if (jb >= hb || (ja < ha && a.LastSourceRow(ja) <= b.LastSourceRow(jb)))
            a.DestRow(ja++);
        else
            b.DestRow(jb++);
    }
    // Rows that neither engine read still count, so the count reaches total; a.Step advances the
    // shared count.
    while (units.Count < total)
        a.Step();
}

namespace {

// A px24RGB source of which only the last Rows rows arrived are held: row
// Y lives in slot Y mod Rows. Rows are as long as a bitmap's (a multiple of
// four bytes), their padding zero.
class TRowRing : public TPxBaseBitmap {
public:
    // rowLen rounds Width * 3 up to a multiple of 4; for example, width 5 gives 15 bytes stored in
    // 16.
    TRowRing(int Width, int Height)
        : width_(Width), height_(Height), rowLen_((static_cast<int64_t>(Width) * 3 + 3) & ~int64_t{3})
    {
    }
    void Hold(int Rows)
    {
        // At least one slot. Hold must come before the first GetScanline, since the data is empty
        // until then.
        rows_ = std::max(Rows, 1);
        data_.assign(static_cast<size_t>(rowLen_) * static_cast<size_t>(rows_), 0);
    }
    uint8_t* GetScanline(int Row) override
    {
        // Rows Y and Y + rows_ share a slot, so a row stays readable only until rows_ more rows
        // arrive.
        return data_.data() + static_cast<size_t>(Row % rows_) * static_cast<size_t>(rowLen_);
    }
    int GetBitCount() override { return 24; }
    int GetHeight() override { return height_; }
    int GetWidth() override { return width_; }
    TPxPixelFormat GetPixelFormat() override { return px24RGB; }
    int GetRowLen() override { return static_cast<int>(rowLen_); }
    TPxRGB* GetPaletteBuffer() override { return nullptr; }
    TPxRGB GetPaletteEntry(int) override { return TPxRGB{0, 0, 0}; }
    void SetPaletteEntry(int, TPxRGB) override {}
    int GetPaletteLen() override { return 0; }
    bool Allocate(int, int, TPxPixelFormat) override { return false; }
    void Assign(classlib::TObject*) override {}
    void CopyPaletteTo(TPxBaseBitmap*) override {}

private:
    int width_;
    int height_;
    int64_t rowLen_;
    int rows_ = 1;
    std::vector<uint8_t> data_;
};

}  // namespace

struct TPxFastLinear24PairFeed::TImpl {
    // Each engine interpolates an axis whose destination is larger than the source and averages
    // otherwise, as in PxFastLinear24Pair.
    TImpl(int Width, int Height, TPxBaseBitmap& DestA, TPxBaseBitmap& DestB)
        : ring(Width, Height), a(ring, DestA, 0, DestA.GetWidth() > Width, DestA.GetHeight() > Height, false),
          b(ring, DestB, 0, DestB.GetWidth() > Width, DestB.GetHeight() > Height, false), destA(DestA),
          destB(DestB), ha(DestA.GetHeight()), hb(DestB.GetHeight())
    {
        // Prepare reads only sizes and the row length, so it can run before the ring has storage.
        a.Prepare(units);
        b.Prepare(units);
        // A destination row is made as soon as the last source row it reads
        // arrived; the rows it reads then lie within the last Span arrived.
        int span = 1;
        // Example 10 source rows reduced to 4: the rows read are 0..2, 2..5, 5..7 and 7, so span
        // is 4.
        for (int j = 0; j < ha; ++j) span = std::max(span, a.LastSourceRow(j) - a.FirstSourceRow(j) + 1);
        for (int j = 0; j < hb; ++j) span = std::max(span, b.LastSourceRow(j) - b.FirstSourceRow(j) + 1);
        ring.Hold(span);
    }

    // Makes every destination row whose source rows have all arrived, in
    // the order PxFastLinear24Pair makes them.
    void MakeRowsUpTo(int Row)
    {
        // The rows are taken in the merged order of PxFastLinear24Pair, which picks the smaller
        // last source row first. The loop stops at the first row whose last source row is after
        // Row. Last source rows do not decrease along each engine, so every row that Row completes
        // is made.
        TPxAccessScope writeA(destA, pxAccessWrite);
        TPxAccessScope writeB(destB, pxAccessWrite);
        while (ja < ha || jb < hb) {
            const bool first = jb >= hb || (ja < ha && a.LastSourceRow(ja) <= b.LastSourceRow(jb));
            if ((first ? a.LastSourceRow(ja) : b.LastSourceRow(jb)) > Row)
                break;
            if (first)
                a.DestRow(ja++);
            else
                b.DestRow(jb++);
        }
    }

    TRowRing ring;
    TPxProgressEvent none;  // no progress (TProgress refers to it)
    TProgress progress{nullptr, none, false};
    // No handler is assigned, so Step only counts and the Denominator of 1 is never used.
    TProgressUnits units{&progress, 0, 1};
    TFastLinear<3> a;
    TFastLinear<3> b;
    TPxBaseBitmap& destA;
    TPxBaseBitmap& destB;
    int ha, hb;
    int ja = 0, jb = 0;
    int next = 0;  // the source row expected next
};

TPxFastLinear24PairFeed::TPxFastLinear24PairFeed(TPxBaseBitmap* DestA, TPxBaseBitmap* DestB)
    : destA_(DestA), destB_(DestB)
{
}

TPxFastLinear24PairFeed::~TPxFastLinear24PairFeed() = default;

bool TPxFastLinear24PairFeed::Accept(int Width, int Height, TPxPixelFormat Format)
{
    // One source per feed. Both destinations must be px24RGB with pixels, and neither may have the
    // source's size, since the feed has no copy path.
    if (impl_ || Format != px24RGB || Width <= 0 || Height <= 0 || !HasPixels(destA_) || !HasPixels(destB_))
        return false;
    if (destA_->GetPixelFormat() != px24RGB || destB_->GetPixelFormat() != px24RGB)
        return false;
    const auto sourceSized = [&](TPxBaseBitmap* d) { return d->GetWidth() == Width && d->GetHeight() == Height; };
    if (sourceSized(destA_) || sourceSized(destB_))
        return false;
    // From here the caller feeds rows 0 .. Height - 1 in order: RowBuffer(Y), fill the returned
    // row, then RowDone(Y).
    impl_ = std::make_unique<TImpl>(Width, Height, *destA_, *destB_);
    return true;
}

uint8_t* TPxFastLinear24PairFeed::RowBuffer(int Y)
{
    // The returned slot holds row Y only until Span more rows arrive.
    if (!impl_ || Y != impl_->next || Y >= impl_->ring.GetHeight())
        throw classlib::EInvalidArgument(L"Rows must be fed in order, each once");
    return impl_->ring.GetScanline(Y);
}

void TPxFastLinear24PairFeed::RowDone(int Y)
{
    if (!impl_ || Y != impl_->next)
        throw classlib::EInvalidArgument(L"Rows must be fed in order, each once");
    // next advances before the rows are made, so if making them raises, the feed still expects row
    // Y + 1.
    ++impl_->next;
    impl_->MakeRowsUpTo(Y);
}

bool TPxFastLinear24PairFeed::Complete() const
{
    // False before Accept; true once every row of both destinations has been made.
    return impl_ && impl_->ja == impl_->ha && impl_->jb == impl_->hb;
}

void PxFastLinearGray8(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, classlib::TObject* Sender,
                       const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(Dest))
        return;
    // Any 8-bit format on both sides; the bytes are resampled as plain values.
    if (Source->GetBitCount() != 8 || Dest->GetBitCount() != 8)
        return;
    RunFastLinear<1>(*Source, *Dest, Sender, OnProgress);
}

void PxFastLinearBilevel(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, classlib::TObject* Sender,
                         const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(Dest))
        return;
    if (Source->GetPixelFormat() != px1g || Dest->GetPixelFormat() != px24RGB)
        return;
    const int srcW = Source->GetWidth(), srcH = Source->GetHeight();
    const double xr = static_cast<double>(Dest->GetWidth()) / srcW;
    const double yr = static_cast<double>(Dest->GetHeight()) / srcH;
    // When both axes are reduced, PxResampleBilevelTo24 counts the set bits in each box. Otherwise
    // both axes interpolate the expanded 0/255 bytes, even an axis being reduced, and each grey
    // byte fills all three channels.
    if (xr < 1 && yr < 1) {
        PxResampleBilevelTo24(Source, 0, 0, srcW - 1, srcH - 1, Dest);
        return;
    }
    TProgress progress(Sender, OnProgress, false);
    TFastLinear<1>(*Source, *Dest, 1, true, true, true).Run(progress);
}

// ---------------------------------------------------------------------------
// Area resamplers

double PxCubicValue(double Pm1, double P0, double P1, double P2, double t, double Low, double High)
{
    // For t in 0..1, P0 and P1 lie at distances t and 1 - t; t = 0 gives P0 exactly. The negative
    // lobes can overshoot, which the clamp to Low..High removes.
    const double v = Pm1 * CubicWeight(t + 1) + P0 * CubicWeight(t) + P1 * CubicWeight(t - 1) + P2 * CubicWeight(t - 2);
    if (v < Low)
        return Low;
    if (v > High)
        return High;
    return v;
}

void PxSmoothResample8(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, bool Cubic, classlib::TObject* Sender,
                       const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(Dest))
        return;
    const TPxPixelFormat f = Source->GetPixelFormat();
    // Source and destination formats must match: px24RGB is resampled as three samples per pixel,
    // px8g as one.
    if ((f != px24RGB && f != px8g) || Dest->GetPixelFormat() != f)
        return;
    TProgress progress(Sender, OnProgress, false);
    SmoothResample(*Source, *Dest, f == px24RGB ? 3 : 1, false, Cubic, progress);
}

void PxSmoothResample16(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, bool Cubic, classlib::TObject* Sender,
                        const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(Dest))
        return;
    const TPxPixelFormat f = Source->GetPixelFormat();
    // Same as the 8-bit version, with pxRGB48 as three 16-bit samples and px16g as one.
    if ((f != pxRGB48 && f != px16g) || Dest->GetPixelFormat() != f)
        return;
    TProgress progress(Sender, OnProgress, false);
    SmoothResample(*Source, *Dest, f == pxRGB48 ? 3 : 1, true, Cubic, progress);
}

// ---------------------------------------------------------------------------
// Projections

void PxProject24(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, PxProjectMode Mode, classlib::TObject* Sender,
                 const TPxProgressEvent& OnProgress)
{
    // Dest need not be px1g already: Project reallocates it.
    if (!HasPixels(Source) || !HasPixels(Dest) || Source->GetPixelFormat() != px24RGB)
        return;
    TProgress progress(Sender, OnProgress, false);
    Project(*Source, *Dest, false, Mode, progress);
}

void PxProjectBilevel(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, PxProjectMode Mode, classlib::TObject* Sender,
                      const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(Dest) || Source->GetPixelFormat() != px1g)
        return;
    TProgress progress(Sender, OnProgress, false);
    Project(*Source, *Dest, true, Mode, progress);
}

// ---------------------------------------------------------------------------
// Nearest neighbour

void PxStretchNearest(TPxBaseBitmap* Source, TPxBaseBitmap* Dest, classlib::TObject* Sender,
                      const TPxProgressEvent& OnProgress)
{
    if (!HasPixels(Source) || !HasPixels(Dest))
        return;
    const TPxPixelFormat f = Source->GetPixelFormat();
    // The formats must match, and the depth must be 1 bit or whole bytes.
    if (f == pxNoPixels || Dest->GetPixelFormat() != f)
        return;
    const int bits = Source->GetBitCount();
    if (bits != 1 && bits % 8 != 0)
        return;
    const size_t bpp = static_cast<size_t>(bits / 8);
    const int srcW = Source->GetWidth(), srcH = Source->GetHeight();
    const int dstW = Dest->GetWidth(), dstH = Dest->GetHeight();
    const double rx = static_cast<double>(srcW) / dstW;
    const double ry = static_cast<double>(srcH) / dstH;
    std::vector<int32_t> cols(static_cast<size_t>(dstW));
    // Example srcW 3, dstW 5 (rx 0.6): the columns are 0, 0, 1, 1, 2.
    for (int k = 0; k < dstW; ++k)
        cols[static_cast<size_t>(k)] = std::clamp(static_cast<int>(rx * k), 0, srcW - 1);
    // With Dedupe on, a percentage repeated by neighbouring rows is sent once.
    TProgress progress(Sender, OnProgress, true);
    {
        TPxAccessScope readSource(*Source, pxAccessRead);
        TPxAccessScope writeDest(*Dest, pxAccessWrite);
        for (int j = 0; j < dstH; ++j) {
            const uint8_t* s = Source->GetScanline(std::clamp(static_cast<int>(ry * j), 0, srcH - 1));
            uint8_t* d = Dest->GetScanline(j);
            if (bits == 1) {
                for (int k = 0; k < dstW; ++k) {
                    const int x = cols[static_cast<size_t>(k)];
                    // Each bit is set or cleared explicitly, so the old content of the first dstW
                    // bits does not matter.
                    PxSetBit(d, k, (s[x >> 3] & PxBitMask[x & 7]) != 0);
                }
            } else if (bpp == 3) {
                for (int k = 0; k < dstW; ++k) {
                    const uint8_t* p = s + static_cast<size_t>(cols[static_cast<size_t>(k)]) * 3;
                    d[0] = p[0];
                    d[1] = p[1];
                    d[2] = p[2];
                    d += 3;
                }
            } else {
                for (int k = 0; k < dstW; ++k) {
                    std::memcpy(d, s + static_cast<size_t>(cols[static_cast<size_t>(k)]) * bpp, bpp);
                    d += bpp;
                }
            }
            progress.Send(static_cast<int>(j * 100 / (dstH + 0.5)));
        }
    }
    // After the access scopes close, a px8p destination takes the source palette.
    if (f == px8p)
        Source->CopyPaletteTo(Dest);
}

// ---------------------------------------------------------------------------
// Bilevel to grey

void PxResampleBilevelTo24(TPxBaseBitmap* Source, int X1, int Y1, int X2, int Y2, TPxBaseBitmap* Dest)
{
    if (!HasPixels(Source) || !HasPixels(Dest))
        return;
    if (Source->GetPixelFormat() != px1g || Dest->GetPixelFormat() != px24RGB || X2 < X1 || Y2 < Y1)
        return;
    const int srcW = Source->GetWidth(), srcH = Source->GetHeight();
    const int dstW = Dest->GetWidth(), dstH = Dest->GetHeight();
    // xstep and ystep are the size of one destination pixel in source pixels of the window X1..X2,
    // Y1..Y2.
    const double xstep = static_cast<double>(X2 - X1 + 1) / dstW;
    const double ystep = static_cast<double>(Y2 - Y1 + 1) / dstH;
    const int ystepInt = static_cast<int>(ystep);
    std::vector<int32_t> left(static_cast<size_t>(dstW)), right(static_cast<size_t>(dstW));
    for (int i = 0; i < dstW; ++i) {
        // Column windows are centred on i * xstep, half a step each way, offset by X1. Example X1
        // 0, X2 9, dstW 5 (xstep 2): i = 0 covers 0..1, and i = 2 covers 3..5.
        const int l = std::clamp(X1 + static_cast<int>(i * xstep - xstep / 2), 0, srcW - 1);
        const int r = std::clamp(X1 + static_cast<int>(i * xstep + xstep / 2), l, srcW - 1);
        left[static_cast<size_t>(i)] = l;
        right[static_cast<size_t>(i)] = r;
    }
    std::vector<int32_t> count(static_cast<size_t>(dstW));
    std::vector<int32_t> prefix(static_cast<size_t>(srcW) + 1, 0);
    TPxAccessScope readSource(*Source, pxAccessRead);
    TPxAccessScope writeDest(*Dest, pxAccessWrite);
    for (int i = 0; i < dstH; ++i) {
        // top uses half of ystep and bottom half of its whole part. Both are clamped to the image
        // before Y1 is added, then clamped again.
        const int top = std::clamp(static_cast<int>(i * ystep - ystep / 2), 0, srcH - 1);
        const int bottom = std::clamp(static_cast<int>(i * ystep + ystepInt / 2.0), 0, srcH - 1);
        const int y0 = std::clamp(Y1 + top, 0, srcH - 1);
        const int y1 = std::clamp(Y1 + bottom, y0, srcH - 1);
        std::fill(count.begin(), count.end(), 0);
        for (int y = y0; y <= y1; ++y) {
            const uint8_t* s = Source->GetScanline(y);
            // prefix[x + 1] counts the set bits in columns 0..x of this row; prefix[0] is never
            // written and stays 0.
            for (int x = 0; x < srcW; ++x)
                prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + ((s[x >> 3] & PxBitMask[x & 7]) ? 1 : 0);
            for (int k = 0; k < dstW; ++k)
                count[static_cast<size_t>(k)] +=
                    prefix[static_cast<size_t>(right[static_cast<size_t>(k)]) + 1] - prefix[static_cast<size_t>(left[static_cast<size_t>(k)])];
        }
        uint8_t* d = Dest->GetScanline(i);
        const int64_t rows = y1 - y0 + 1;
        for (int k = 0; k < dstW; ++k) {
            const int64_t pixels = rows * (right[static_cast<size_t>(k)] - left[static_cast<size_t>(k)] + 1);
            // The grey value is the share of set bits scaled to 255 and truncated; 3 set bits out
            // of 4 give 191.
            const uint8_t v = static_cast<uint8_t>(int64_t(count[static_cast<size_t>(k)]) * 255 / pixels);
            d[3 * k] = v;
            d[3 * k + 1] = v;
            d[3 * k + 2] = v;
        }
    }
}

// ---------------------------------------------------------------------------
// Row depth conversion

int PxConvertRowDepth(const uint8_t* SourceRow, uint8_t* DestRow, int SourceBits, int DestBits, uint16_t Count,
                      const TPxRGB* Palette, int PaletteCount, const TPxQuantizer* Quantizer)
{
    // Count is at most 65535. result is the destination row's byte count, returned even by pairs
    // that write nothing; a DestBits other than 1, 4, 8 or 24 returns 0 at once.
    const int n = Count;
    int result;
    switch (DestBits) {
    case 1: result = (n + 7) / 8; break;
    case 4: result = (n + 1) / 2; break;
    case 8: result = n; break;
    case 24: result = 3 * n; break;
    default: return 0;
    }
    // The palette is copied on entry, so that it may live in the row buffers.
    std::vector<TPxRGB> pal(256, TPxRGB{0, 0, 0});
    // Entries beyond PaletteCount stay black, and indices are masked to 0..255.
    if (Palette && PaletteCount > 0)
        std::copy(Palette, Palette + std::min(PaletteCount, 256), pal.begin());
    const auto entry = [&](int i) -> const TPxRGB& { return pal[static_cast<size_t>(i) & 255]; };
    const auto bit = [&](int i) -> int { return (SourceRow[i >> 3] & PxBitMask[i & 7]) ? 1 : 0; };
    // Even pixels are the high nibble and odd pixels the low one.
    const auto nibble = [&](int i) -> int { return (i & 1) ? (SourceRow[i >> 1] & 15) : (SourceRow[i >> 1] >> 4); };
    const auto put24 = [&](int i, const TPxRGB& c) { std::memcpy(DestRow + 3 * static_cast<size_t>(i), &c, 3); };
    // orNibble only ORs bits in, so the 1-to-4 and 24-to-4 paths give plain indices only in
    // destination bytes that start at zero.
    const auto orNibble = [&](int i, int v) { DestRow[i >> 1] |= static_cast<uint8_t>((i & 1) ? (v & 15) : ((v & 15) << 4)); };

    if (SourceBits == DestBits && (SourceBits == 1 || SourceBits == 4 || SourceBits == 8 || SourceBits == 24)) {
        // Same depth uses memmove, so SourceRow and DestRow may overlap.
        std::memmove(DestRow, SourceRow, static_cast<size_t>(result));
    } else if (SourceBits == 1 && DestBits == 4) {
        for (int i = 0; i < n; ++i)
            orNibble(i, bit(i));
    } else if (SourceBits == 1 && DestBits == 8) {
        // The bit itself becomes index 0 or 1.
        for (int i = 0; i < n; ++i)
            DestRow[i] = static_cast<uint8_t>(bit(i));
    } else if (SourceBits == 1 && DestBits == 24) {
        for (int i = 0; i < n; ++i)
            put24(i, entry(bit(i)));
    } else if (SourceBits == 4 && DestBits == 8) {
        for (int i = 0; i < n; ++i)
            DestRow[i] = static_cast<uint8_t>(nibble(i));
    } else if (SourceBits == 4 && DestBits == 24) {
        for (int i = 0; i < n; ++i)
            put24(i, entry(nibble(i)));
    } else if (SourceBits == 8 && DestBits == 1) {
        // Keeps the low bit of each index.
        std::memset(DestRow, 0, static_cast<size_t>(result));
        for (int i = 0; i < n; ++i)
            if (SourceRow[i] & 1)
                DestRow[i >> 3] |= PxBitMask[i & 7];
    } else if (SourceBits == 8 && DestBits == 24) {
        for (int i = 0; i < n; ++i)
            put24(i, entry(SourceRow[i]));
    } else if (SourceBits == 24 && (DestBits == 4 || DestBits == 8)) {
        // Without a quantizer nothing is written, but the byte count is still returned.
        if (Quantizer) {
            for (int i = 0; i < n; ++i) {
                TPxRGB c;
                std::memcpy(&c, SourceRow + 3 * static_cast<size_t>(i), 3);
                const int idx = Quantizer->ColorIndex(c);
                if (DestBits == 8)
                    DestRow[i] = static_cast<uint8_t>(idx);
                else
                    orNibble(i, idx);
            }
        }
    } else if (SourceBits == 32 && DestBits == 24) {
        // Drops the fourth byte of each pixel. Moving forward pixel by pixel also works in place,
        // since destination bytes 3i..3i + 2 stay below the next source pixel at 4i + 4.
        for (int i = 0; i < n; ++i)
            std::memmove(DestRow + 3 * static_cast<size_t>(i), SourceRow + 4 * static_cast<size_t>(i), 3);
    }
    return result;
}

}  // namespace imaging
