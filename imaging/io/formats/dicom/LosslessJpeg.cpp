/*
 * Decodes a lossless (SOF3) JPEG stream, as carried in DICOM, into 8-bit grey, 8-bit
 * three-component or 9- to 16-bit grey samples. ReadMarkers walks the segments into a TFrame, with
 * ReadTables and THuffman::Build turning DHT segments into code tables, and stops at the first
 * scan's coded data. PxDecodeLosslessJPEG then checks the frame against the output buffers. A
 * TBitReader yields bits with byte stuffing removed, DecodeCategory turns them into difference
 * categories, and each sample is a prediction from already decoded neighbours plus that
 * difference. Two row buffers, previous and current, are swapped after each row is copied out.
 */
#include "imaging/io/formats/dicom/LosslessJpeg.h"
#include "imaging/model/PxMemoryCharge.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "classlib/SysUtils.h"

namespace imaging {

namespace {

// A Huffman table kept in canonical form: Bits and Values come from a DHT segment, and Build
// derives, for each code length, the smallest and largest code and the index into Values of that
// length's first code.
struct THuffman {
    bool Defined = false;
    uint8_t Bits[17] = {};  // codes of each length 1..16
    std::vector<uint8_t> Values;
    int32_t MinCode[17] = {}, MaxCode[18] = {}, ValPtr[17] = {};

    // Codes are assigned length by length. With Bits[1]=0 and Bits[2]=2, the two length-2 codes
    // are 00 and 01, so MinCode[2]=0, MaxCode[2]=1 and ValPtr[2]=0, and length 3 starts at code 4.
    // MaxCode -1 marks a length with no codes, so any code read at that length is larger and the
    // search goes on.
    void Build()
    {
        int32_t code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            ValPtr[l] = k;
            MinCode[l] = code;
            code += Bits[l];
            k += Bits[l];
            MaxCode[l] = Bits[l] ? code - 1 : -1;
            code <<= 1;
        }
        MaxCode[17] = 0x7FFFFFFF;
    }
};

// Reads coded data most significant bit first from Pos onward. The pair 0xFF 0x00 reads as one
// 0xFF, and any other 0xFF stops the data at that marker.
class TBitReader {
public:
    TBitReader(const uint8_t* Data, size_t Size, size_t Pos) : data_(Data), size_(Size), pos_(Pos) {}

    // One bit; past the end of the data (or at a marker) zeros are given and
    // counted, so the caller can tell a frame that ran out of data.
    int Bit()
    {
        if (bitsLeft_ == 0) {
            current_ = NextByte();
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        // With current_ = 0xA5 (10100101), eight calls give 1, 0, 1, 0, 0, 1, 0, 1.
        return (current_ >> bitsLeft_) & 1;
    }
    // Reads n bits as an unsigned value with the first bit highest; n = 0 gives 0.
    int Bits(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | Bit();
        return v;
    }
    // Drops the rest of the byte and reads an expected restart marker.
    void Restart()
    {
        // Bits left in the current byte are padding before the marker and are dropped.
        bitsLeft_ = 0;
        // NextByte stopped with pos_ on the marker's 0xFF. Only RST0..RST7 is stepped over and
        // clears atMarker_; at any other marker the reader stays put and keeps giving counted
        // zeros.
        if (atMarker_ && pos_ + 1 < size_ && data_[pos_] == 0xFF && data_[pos_ + 1] >= 0xD0 && data_[pos_ + 1] <= 0xD7) {
            pos_ += 2;
            atMarker_ = false;
        } else if (!atMarker_) {
            // Find the marker ourselves (padding bits may remain).
            while (pos_ + 1 < size_ && !(data_[pos_] == 0xFF && data_[pos_ + 1] >= 0xD0 && data_[pos_ + 1] <= 0xD7))
                ++pos_;
            // When no RST marker is found before the end, pos_ stays at the last byte and later
            // bits read as counted zeros.
            if (pos_ + 1 < size_)
                pos_ += 2;
        }
    }
    size_t Position() const { return pos_; }
    // Number of bytes given as zeros past the data or at a marker.
    int64_t Overrun() const { return overrun_; }

private:
    uint8_t NextByte()
    {
        if (atMarker_ || pos_ >= size_) {
            ++overrun_;
            return 0;
        }
        uint8_t b = data_[pos_];
        // 0xFF followed by 0x00 is a stuffed data byte; both bytes are consumed.
        if (b == 0xFF) {
            if (pos_ + 1 < size_ && data_[pos_ + 1] == 0x00) {
                pos_ += 2;
                return 0xFF;
            }
            atMarker_ = true;  // a marker ends the coded data
            ++overrun_;
            return 0;
        }
        ++pos_;
        return b;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_;
    int bitsLeft_ = 0;
    uint8_t current_ = 0;
    bool atMarker_ = false;
    int64_t overrun_ = 0;
};

// Reads bits one at a time until the code is no larger than MaxCode of its length, then maps it
// through ValPtr and MinCode to a value, the difference category. With the table above, bits 0
// then 1 give code 01 at length 2 and index ValPtr[2] + 1 - 0 = 1. Answers -1 for a code longer
// than 16 bits or an index past Values.
int DecodeCategory(TBitReader& In, const THuffman& T)
{
    int32_t code = In.Bit();
    int l = 1;
    while (l <= 16 && code > T.MaxCode[l]) {
        code = (code << 1) | In.Bit();
        ++l;
    }
    if (l > 16)
        return -1;
    const size_t k = static_cast<size_t>(T.ValPtr[l] + code - T.MinCode[l]);
    return k < T.Values.size() ? T.Values[k] : -1;
}

// What the markers before the coded data say.
struct TFrame {
    int Precision = 0, Height = 0, Width = 0, Components = 0;
    bool Lossless = false, FrameSeen = false;
    THuffman Tables[4];
    int RestartInterval = 0;
    int ScanComponents = 0, Predictor = 0;
    // DC table selector of each scan component, taken from the high nibble of its table byte.
    int TableOf[4] = {0, 0, 0, 0};
    size_t ScanData = 0;  // where the coded data start; 0 without a scan
};

// Reads the Huffman tables of a DHT segment [Seg, SegEnd); false when one
// is malformed.
bool ReadTables(const std::vector<uint8_t>& Buf, size_t Seg, size_t SegEnd, TFrame& F)
{
    size_t q = Seg;
    while (q < SegEnd) {
        // Each table needs a class/id byte and 16 counts before its values.
        if (q + 17 > SegEnd)
            return false;
        // Only the low nibble, the table id, is kept.
        const int id = Buf[q] & 0x0F;
        THuffman t;
        t.Defined = true;
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
            t.Bits[l] = Buf[q + l];
            total += t.Bits[l];
        }
        // Lossless categories run 0..16, so a table holds at most 17 values, and each is checked
        // below to be 16 or less.
        if (total > 17 || q + 17 + static_cast<size_t>(total) > SegEnd)
            return false;
        t.Values.assign(Buf.begin() + static_cast<std::ptrdiff_t>(q + 17),
                        Buf.begin() + static_cast<std::ptrdiff_t>(q + 17 + total));
        for (uint8_t v : t.Values)
            if (v > 16)
                return false;
        if (id > 3)
            return false;
        t.Build();
        // A later table with the same id replaces the earlier one.
        F.Tables[id] = t;
        q += 17 + static_cast<size_t>(total);
    }
    return true;
}

// Walks the markers up to the start of the first scan's coded data; false
// for a segment that is cut short or malformed, or a second scan.
bool ReadMarkers(const std::vector<uint8_t>& Buf, TFrame& F)
{
    const size_t n = Buf.size();
    // Big-endian 16-bit value at p; callers check that p + 1 lies inside Buf.
    auto be16 = [&](size_t p) { return static_cast<int>((Buf[p] << 8) | Buf[p + 1]); };
    size_t p = 0;
    while (p + 1 < n) {
        // Bytes between segments that are not 0xFF are skipped. 0xFF 0xFF is fill, so the walk
        // moves one byte on to find the marker code.
        if (Buf[p] != 0xFF) {
            ++p;
            continue;
        }
        const uint8_t m = Buf[p + 1];
        if (m == 0xFF) {
            ++p;
            continue;
        }
        p += 2;
        // SOI, TEM and RST markers carry no length field.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue;
        if (m == 0xD9)
            break;
        if (p + 2 > n)
            return false;
        const int length = be16(p);
        // The length counts its own two bytes, so it is at least 2 and the segment ends at p +
        // length.
        if (length < 2 || p + static_cast<size_t>(length) > n)
            return false;
        const size_t seg = p + 2, segEnd = p + static_cast<size_t>(length);
        // Every SOFn marker in C0..CF sets the frame, except C4 (DHT), C8 and CC, which share that
        // range; only C3 is lossless. The fields are precision, height, width and component count.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (length < 8)
                return false;
            F.Precision = Buf[seg];
            F.Height = be16(seg + 1);
            F.Width = be16(seg + 3);
            F.Components = Buf[seg + 5];
            F.Lossless = m == 0xC3;
            F.FrameSeen = true;
        } else if (m == 0xC4) {
            if (!ReadTables(Buf, seg, segEnd, F))
                return false;
        } else if (m == 0xDD) {
            if (length < 4)
                return false;
            // Restart interval in MCUs; 0 means no restarts.
            F.RestartInterval = be16(seg);
        } else if (m == 0xDA) {
            // The scan header is the component count, two bytes per component (id and table
            // selectors), then three more bytes, so 6 + 2n in all.
            if (F.ScanData != 0 || length < 3)
                return false;
            F.ScanComponents = Buf[seg];
            if (F.ScanComponents < 1 || F.ScanComponents > 4 || length < 6 + 2 * F.ScanComponents)
                return false;
            for (int k = 0; k < F.ScanComponents; ++k)
                F.TableOf[k] = Buf[seg + 2 + 2 * k] >> 4;
            // The predictor is the first byte after the component list.
            F.Predictor = Buf[seg + 1 + 2 * F.ScanComponents];
            F.ScanData = segEnd;
            break;  // the coded data follow
        }
        p = segEnd;
    }
    return true;
}

}  // namespace

// Needs exactly one of Output16 and Output8, at least 32 bytes, and ByteCount bytes left in the
// stream; all of them are read at once. Answers false for a malformed or unsupported frame or when
// the coded data run out, with the rows before the failing one already in the output. Handler gets
// the share of bytes consumed, 0..100, only when it changes.
bool PxDecodeLosslessJPEG(classlib::TStream* Stream, uint16_t* Output16, uint8_t* Output8, int64_t OutputCount,
                          const TPxProgressEvent& Handler, classlib::TObject* Sender, int64_t ByteCount)
{
    if (!Stream || ByteCount < 32 || (Output16 == nullptr) == (Output8 == nullptr))
        return false;
    if (ByteCount > Stream->GetSize() - Stream->GetPosition())
        return false;
    const TPxChargedBytes charged = PxChargeOrRaise(ByteCount);
    std::vector<uint8_t> buf(static_cast<size_t>(ByteCount));
    if (Stream->Read(buf.data(), ByteCount) != ByteCount)
        return false;
    const size_t n = buf.size();

    TFrame f;
    if (!ReadMarkers(buf, f))
        return false;
    if (!f.FrameSeen || !f.Lossless || f.ScanData == 0 || f.Predictor < 1 || f.Predictor > 7 || f.Width <= 0 ||
        f.Height <= 0)
        return false;
    if (f.ScanComponents != f.Components || f.Precision < 2 || f.Precision > 16)
        return false;
    const int width = f.Width, height = f.Height, components = f.Components, predictor = f.Predictor;
    // Three output layouts are accepted: 8-bit grey or three-component samples into Output8, and
    // 9- to 16-bit grey into Output16. Anything else fails.
    const bool eight = components == 1 && f.Precision <= 8 && Output8;
    const bool triple = components == 3 && f.Precision <= 8 && Output8;
    const bool sixteen = components == 1 && f.Precision > 8 && Output16;
    if (!eight && !triple && !sixteen)
        return false;
    // Samples are interleaved per pixel, so a 512x512 grey frame needs an OutputCount of at least
    // 262144.
    const int64_t samples = static_cast<int64_t>(width) * height * components;
    if (samples > OutputCount)
        return false;
    const THuffman* useTable[4];
    for (int k = 0; k < components; ++k) {
        const THuffman& t = f.Tables[f.TableOf[k] & 3];
        // A component whose table was never defined falls back to table 0.
        useTable[k] = t.Defined ? &t : (f.Tables[0].Defined ? &f.Tables[0] : nullptr);
        if (!useTable[k])
            return false;
    }

    TBitReader bits(buf.data(), n, f.ScanData);
    // At precision 12, the first sample and each sample after a restart are predicted as 2048, and
    // samples are kept modulo 4096.
    const int initial = 1 << (f.Precision - 1);
    const uint32_t mask = (1u << f.Precision) - 1;
    int lastPercent = -1;
    int64_t mcus = 0;
    bool restartRow = false;  // a restart happened in the current row
    std::vector<int> previous(static_cast<size_t>(width) * components), current(previous.size());
    for (int y = 0; y < height; ++y) {
        restartRow = false;
        for (int x = 0; x < width; ++x) {
            // After a restart the row goes on as the first row of a scan.
            const bool resetHere = f.RestartInterval > 0 && mcus % f.RestartInterval == 0;
            // The interval counts pixels, one MCU each here. With an interval of 100, a marker is
            // read before pixels 100, 200 and so on; the first pixel needs none.
            if (resetHere && mcus > 0) {
                bits.Restart();
                restartRow = true;
            }
            for (int k = 0; k < components; ++k) {
                const size_t i = static_cast<size_t>(x) * components + k;
                int predicted;
                // The first pixel and a restart pixel take the initial value. The first row, and
                // the rest of a row after a restart, take the left neighbour. The first column
                // takes the one above. Every other pixel uses the selected predictor over left
                // (ra), above (rb) and above-left (rc).
                if (resetHere || (y == 0 && x == 0)) {
                    predicted = initial;
                } else if (y == 0 || restartRow) {
                    predicted = current[i - components];
                } else if (x == 0) {
                    predicted = previous[i];
                } else {
                    const int ra = current[i - components], rb = previous[i], rc = previous[i - components];
                    switch (predictor) {
                    case 1: predicted = ra; break;
                    case 2: predicted = rb; break;
                    case 3: predicted = rc; break;
                    case 4: predicted = ra + rb - rc; break;
                    case 5: predicted = ra + ((rb - rc) >> 1); break;
                    case 6: predicted = rb + ((ra - rc) >> 1); break;
                    default: predicted = (ra + rb) >> 1; break;
                    }
                }
                const int category = DecodeCategory(bits, *useTable[k]);
                if (category < 0)
                    return false;
                int diff = 0;
                // Category 16 carries no extra bits and means a difference of 32768.
                if (category == 16) {
                    diff = 32768;
                } else if (category > 0) {
                    diff = bits.Bits(category);
                    // Extra bits below half the range are negative: category 3 with bits 010 gives
                    // 2 - 7 = -5, while 110 gives 6.
                    if (diff < (1 << (category - 1)))
                        diff -= (1 << category) - 1;
                }
                // The sum wraps modulo 2^precision: at precision 8, a prediction of 250 plus 10
                // gives 4.
                current[i] = static_cast<int>(static_cast<uint32_t>(predicted + diff) & 0xFFFFu & mask);
            }
            ++mcus;
        }
        // Up to two zero bytes past the coded data are tolerated as padding; more means the frame
        // asked for bits that were not there.
        if (bits.Overrun() > 2)
            return false;  // the coded data ended before the frame
        const size_t base = static_cast<size_t>(y) * width * components;
        for (size_t i = 0; i < current.size(); ++i) {
            if (sixteen)
                Output16[base + i] = static_cast<uint16_t>(current[i]);
            else
                Output8[base + i] = static_cast<uint8_t>(current[i]);
        }
        // The decoded row becomes the row above for the next one. Every entry of current is
        // written before it is read, so its old values never leak.
        std::swap(previous, current);
        if (Handler) {
            // Position is the byte offset the reader has reached, so this is the share of the
            // input consumed.
            const int per = static_cast<int>(classlib::Trunc(static_cast<double>(bits.Position()) / n * 100));
            if (per != lastPercent) {
                lastPercent = per;
                Handler(Sender, per);
            }
        }
    }
    return true;
}

}  // namespace imaging
