/*
 * Decodes a GIF frame's LZW pixel data into a row-major array of colour indices. DecodeLZWPixels
 * reads the initial code size byte, builds one TLZWDecoder and pulls pixels through NextPixel.
 * NextPixel gets variable-width codes from ReadCode, which reads the stream's length-prefixed
 * sub-blocks. It expands the codes through the prefix/suffix table and hands out characters from a
 * stack. Rows are visited in interlace order when asked, and on exit any pixels left unset get
 * Fill.
 */
#include "gif/GIFLZWDecoder.h"

#include <array>
#include <cstring>
#include <memory>

#include "classlib/ScopeGuard.h"
#include "gif/GIFUtils.h"

namespace gif {

namespace {

constexpr int TableSize = 4096;
constexpr int StackSize = 4096;

// One decoding: the string table, the output stack and the sub-block bit
// buffer, all allocated once per call.
class TLZWDecoder {
public:
    TLZWDecoder(classlib::TStream* Stream, const TDecoderWarning& Warning)
        : stream_(Stream), warning_(Warning)
    {
    }

    void Start(int InitialCodeSize)
    {
        // Sizes above 8 are clamped, so root codes always fit a byte. For example, size 2 gives
        // clear 4, end 5, first free entry 6 and width 3, and the width grows when entry 8 is
        // reached.
        initialSize_ = InitialCodeSize > 8 ? 8 : InitialCodeSize;
        clearCode_ = 1 << initialSize_;
        endCode_ = clearCode_ + 1;
        width_ = initialSize_ + 1;
        nextFree_ = clearCode_ + 2;
        widthLimit_ = 2 * clearCode_;
    }

    // The next pixel; -1 or -2 when the data has ended.
    int NextPixel();

private:
    int ReadCode(int Width);
    void Warn(const wchar_t* Message)
    {
        if (warning_)
            warning_(Message);
    }
    void Push(int Value)
    {
        if (sp_ >= StackSize)
            RaiseGifError(L"Circular decoder table entry");
        stack_[sp_++] = Value;
    }

    classlib::TStream* stream_;
    const TDecoderWarning& warning_;
    int initialSize_ = 0;
    int clearCode_ = 0;
    int endCode_ = 0;
    int width_ = 0;
    int nextFree_ = 0;
    int widthLimit_ = 0;
    int firstCode_ = 0;
    int oldCode_ = 0;
    std::array<int32_t, TableSize> prefix_{};
    std::array<int32_t, TableSize> suffix_{};
    std::array<int32_t, StackSize> stack_{};
    int sp_ = 0;
    // 2 kept bytes + one sub-block, plus slack for the 3-byte window.
    std::array<uint8_t, 2 + 255 + 4> buffer_{};
    int curBit_ = 0;
    int lastBit_ = 0;
    int lastByte_ = 2;
    bool firstCall_ = true;
    bool terminatorSeen_ = false;
    bool noMoreData_ = false;
    bool endSeen_ = false;
};

int TLZWDecoder::ReadCode(int Width)
{
    // The first code is taken as a clear code, so the table is set up before any data code is
    // read.
    if (firstCall_) {
        firstCall_ = false;
        return clearCode_;
    }
    // Refill step: the last two bytes are kept in front and the next sub-block goes after them,
    // and curBit_ is rebased past them. For example, lastBit_ 80 and curBit_ 75 give curBit_ 11,
    // which is byte 1, bit 3, the former byte 9.
    if (curBit_ + Width >= lastBit_) {
        if (noMoreData_) {
            // Once the zero-length terminator is seen, nothing can be refilled; the warning comes
            // only when no bits at all remain.
            if (curBit_ >= lastBit_)
                Warn(L"Decoder bit buffer under-run");
            return -1;
        }
        buffer_[0] = buffer_[lastByte_ - 2];
        buffer_[1] = buffer_[lastByte_ - 1];
        const int Length = ReadStreamByte(stream_);
        if (Length < 0)
            return -1;
        int Got = 0;
        if (Length > 0) {
            Got = static_cast<int>(stream_->Read(buffer_.data() + 2, Length));
            if (Got < Length)
                Warn(L"Premature end of data");
        } else {
            terminatorSeen_ = true;
            noMoreData_ = true;
        }
        lastByte_ = 2 + Got;
        curBit_ = curBit_ - lastBit_ + 16;
        lastBit_ = 8 * lastByte_;
    }
    if (curBit_ < 0)
        curBit_ = 0;
    // The code is assembled little-endian from the bytes it spans. For example, curBit_ 13 with
    // width 9 uses bytes 1 and 2, drops the low 5 bits and masks to 9 bits.
    const int First = curBit_ / 8;
    const int Last = (curBit_ + Width) / 8;
    uint32_t Value = 0;
    for (int i = Last; i >= First; --i)
        Value = (Value << 8) | buffer_[i];
    Value >>= (curBit_ % 8);
    Value &= (1u << Width) - 1;
    curBit_ += Width;
    return static_cast<int>(Value);
}

int TLZWDecoder::NextPixel()
{
    // The stack holds the expanded string in reverse, so popping gives its characters in order.
    if (sp_ > 0)
        return stack_[--sp_];
    if (endSeen_)
        return -2;
    int Code = ReadCode(width_);
    if (Code < 0)
        return Code;
    // A clear code resets the table and width. Repeated clear codes are skipped, and the next code
    // is returned directly as the previous code for the next entry.
    if (Code == clearCode_) {
        for (int i = 0; i < clearCode_; ++i) {
            prefix_[i] = 0;
            suffix_[i] = i;
        }
        for (int i = clearCode_; i < TableSize; ++i) {
            prefix_[i] = 0;
            suffix_[i] = 0;
        }
        width_ = initialSize_ + 1;
        widthLimit_ = 2 * clearCode_;
        nextFree_ = clearCode_ + 2;
        sp_ = 0;
        do {
            Code = ReadCode(width_);
        } while (Code == clearCode_);
        if (Code < 0)
            return Code;
        if (Code != endCode_) {
            // Only a root code can follow a clear code.
            if (Code > endCode_)
                RaiseGifError(L"Invalid GIF data");
            firstCode_ = Code;
            oldCode_ = Code;
            return Code;
        }
    }
    if (Code == endCode_) {
        endSeen_ = true;
        if (terminatorSeen_)
            return -2;
        // After an end code, the remaining sub-blocks are skipped by their length bytes up to the
        // terminator. A length past the stream's end moves to the end instead.
        for (;;) {
            const int Length = ReadStreamByte(stream_);
            if (Length <= 0)
                break;
            stream_->Seek(Length, classlib::soCurrent);
            if (stream_->GetPosition() > stream_->GetSize()) {
                stream_->Seek(0, classlib::soEnd);
                break;
            }
        }
        return -2;
    }
    const int Incoming = Code;
    // A code equal to nextFree_ is the previous string plus its own first character. firstCode_ is
    // pushed first so that it comes out last.
    if (Code > nextFree_ || (Code == nextFree_ && nextFree_ >= TableSize))
        RaiseGifError(L"Invalid GIF data");
    if (Code == nextFree_) {
        Push(firstCode_);
        Code = oldCode_;
    }
    // The chain of prefixes is walked down to a root code. A self-referencing entry, or a chain
    // deeper than the stack, raises an error instead of looping.
    while (Code >= clearCode_) {
        Push(suffix_[Code]);
        if (prefix_[Code] == Code)
            RaiseGifError(L"Circular decoder table entry");
        Code = prefix_[Code];
    }
    firstCode_ = suffix_[Code];
    Push(firstCode_);
    // No entries are added past 4095, but decoding goes on at 12 bits. With clear code 256,
    // reaching entry 512 raises the width from 9 to 10.
    if (nextFree_ <= 4095) {
        prefix_[nextFree_] = oldCode_;
        suffix_[nextFree_] = firstCode_;
        ++nextFree_;
        if (nextFree_ >= widthLimit_ && widthLimit_ <= 4095) {
            widthLimit_ *= 2;
            if (width_ < 12)
                ++width_;
        }
    }
    oldCode_ = Incoming;
    return stack_[--sp_];
}

}  // namespace

int64_t DecodeLZWPixels(classlib::TStream* Stream, uint8_t* Pixels, int Width, int Height,
                        bool Interlaced, const TDecoderWarning& Warning, uint8_t Fill)
{
    // With no room for pixels, the call returns 0 after reading the code size byte.
    if (Width <= 0 || Height <= 0)
        Pixels = nullptr;
    // Rows in the order the data stores them, and how far the data came: the
    // rest is filled on every way out, so no pixel stays unset.
    int Row = 0, Pass = 0, Step = Interlaced ? 8 : 1, RowsDone = 0, InRow = 0;
    // Interlaced passes visit rows 0,8,16…, then 4,12…, then 2,6…, then 1,3…. The loop skips
    // passes that have no rows, for example row 4 when Height is 3.
    auto NextRow = [&] {
        ++RowsDone;
        InRow = 0;
        Row += Step;
        while (Interlaced && Row >= Height && Pass < 4) {
            if (Pass > 0)
                Step /= 2;
            ++Pass;
            Row = Step / 2;
        }
    };
    auto FillRest = [&] {
        if (!Pixels)
            return;
        // Filling starts at InRow, so a partly decoded row keeps the pixels it already has.
        while (RowsDone < Height && Row < Height) {
            std::memset(Pixels + int64_t{Row} * Width + InRow, Fill, static_cast<size_t>(Width - InRow));
            NextRow();
        }
    };
    classlib::TOnExit Rest([&FillRest] { FillRest(); });

    const int InitialSize = ReadStreamByte(Stream);
    if (InitialSize < 0)
        return 0;
    auto Decoder = std::make_unique<TLZWDecoder>(Stream, Warning);
    Decoder->Start(InitialSize);
    // Guards unwind in reverse order, so this final read runs before Rest fills the pixels.
    classlib::TOnExit End([d = Decoder.get()] {
        // In a well-formed block this reads the end code and skips to the
        // block terminator; a failure here must not replace the first one.
        try {
            d->NextPixel();
        } catch (...) {
        }
    });
    if (!Pixels)
        return 0;
    int64_t Decoded = 0;
    while (RowsDone < Height && Row < Height) {
        uint8_t* Dest = Pixels + int64_t{Row} * Width;
        for (; InRow < Width; ++InRow, ++Decoded) {
            const int Pixel = Decoder->NextPixel();
            // -1 means the data ran out (ReadCode gives its own warning); -2 means an end code
            // came earlier.
            if (Pixel < 0) {
                // An end code before the last pixel: the pixels decoded stay,
                // and the image is told, as for data that run out.
                if (Pixel == -2 && Decoded > 0 && Warning)
                    Warning(L"End of image data before the last pixel");
                return Decoded;
            }
            Dest[InRow] = static_cast<uint8_t>(Pixel);
        }
        NextRow();
    }
    return Decoded;
}

}  // namespace gif
