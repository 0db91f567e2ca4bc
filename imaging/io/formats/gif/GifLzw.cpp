/*
 * Decodes and encodes GIF image data: a code-size byte, then LZW codes packed least significant
 * bit first into length-prefixed sub-blocks ending in a zero block. DecodeInto reads all
 * sub-blocks into one array, rebuilds the string table, and passes each expanded string pixel by
 * pixel to TGifDecoder. TGifDecoder places the pixels in frame order, plain or four-pass
 * interlaced, into a whole-frame buffer or into one row handed to a callback. TGifEncoder walks
 * pixels in the same order, looks up (prefix, pixel) pairs in a hashed table and writes codes of
 * growing width into sub-blocks of up to 254 bytes. PxInstallGIFLZWCodec registers both
 * directions.
 */
#include "imaging/io/formats/gif/GifLzw.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/model/PxLists.h"

namespace imaging {

namespace {

// LZW codes are at most 12 bits wide, so the string table holds 4096 entries.
constexpr int kTableSize = 4096;

// ---- decoder

struct TGifDecoder {
    // collected data sub-blocks
    const uint8_t* Data = nullptr;
    // Total is the number of collected bytes and ByteIndex the next unread one.
    int64_t Total = 0;
    int64_t ByteIndex = 0;
    // BitsLeft counts the unread high bits of CurByte.
    int BitsLeft = 0;
    uint32_t CurByte = 0;

    // output progression
    int32_t Width = 0;
    int32_t Height = 0;
    bool Interlaced = false;
    int32_t Row = 0;
    int32_t Pass = 0;
    // Step is the row stride of the current interlace pass. Column counts from 1, and going past
    // Width ends the row.
    int32_t Step = 8;
    int32_t Column = 1;
    uint8_t* Buffer = nullptr;
    size_t Out = 0;       // offset of the next pixel in Buffer
    int64_t Written = 0;  // pixels set in Buffer
    // Rows handed on as they fill (Buffer then holds one row), or nullptr
    // for a Buffer of the whole frame.
    const std::function<void(int32_t, const uint8_t*)>* Rows = nullptr;

    // Reads one code of Bits bits, least-significant bit first. Bits beyond
    // the collected data read as zero.
    int ReadCode(int Bits)
    {
        uint32_t code = 0;
        int got = 0;
        while (got < Bits) {
            if (BitsLeft == 0) {
                if (ByteIndex >= Total)
                    break;
                CurByte = Data[ByteIndex++];
                BitsLeft = 8;
            }
            // The unread bits are the high BitsLeft bits of CurByte. With CurByte 0xB5 fresh and 3
            // bits wanted, the code is 0b101 = 5 and 5 bits remain for the next code.
            const int take = std::min(BitsLeft, Bits - got);
            const uint32_t bits = (CurByte >> (8 - BitsLeft)) & ((1u << take) - 1);
            code |= bits << got;
            BitsLeft -= take;
            got += take;
        }
        // Masking leaves any bits not found in the data as zero.
        return static_cast<int>(code & ((1u << Bits) - 1));
    }

    bool Exhausted() const { return ByteIndex >= Total; }
    // At an end code: whether the frame keeps what its codes gave. An end
    // code before the last pixel with data behind it keeps the pixels set
    // once they fill a row (the caller warns of the rest, as for a frame
    // cut short); before that the codes are taken for not this frame's (a
    // wrong code size, say).
    bool KeepsEarlyEnd() const
    {
        // Written >= Width means at least one full row's worth of pixels was set.
        return Exhausted() || Written >= Width;
    }
    // True when at least Bits unread bits remain.
    bool HasBits(int Bits) const { return (Total - ByteIndex) * 8 + BitsLeft >= Bits; }

    void NextRow()
    {
        if (!Interlaced) {
            if (Row < Height)  // rows past the last one are dropped
                ++Row;
            return;
        }
        // Interlaced rows run as follows: pass 0 from row 0 step 8, pass 1 from 4 step 8, pass 2
        // from 2 step 4, pass 3 from 1 step 2. Step stays 8 into pass 1 and halves after that, and
        // Row = Step / 2 gives each start. With Height 3 the rows come as 0, 2, 1.
        Row += Step;
        while (Row >= Height) {
            if (Pass == 3) {
                // Past the last pass: dropped, as rows past a plain
                // frame's last one are (never written over the frame's).
                Row = Height;
                return;
            }
            if (Pass > 0)
                Step /= 2;
            ++Pass;
            Row = Step / 2;
        }
    }

    void Emit(uint8_t Value)
    {
        // Pixels of dropped rows still advance Out and Column but are not stored or counted.
        if (Row < Height) {
            Buffer[Out] = Value;
            ++Written;
        }
        ++Out;
        ++Column;
        if (Column > Width) {
            // In row mode the filled row is passed on, then zeroed, so a row cut short hands on
            // zeros for its unset pixels.
            if (Rows && Row < Height) {
                (*Rows)(Row, Buffer);
                std::fill(Buffer, Buffer + Width, uint8_t{0});
            }
            NextRow();
            Column = 1;
            // A whole-frame buffer is addressed by Row, which under interlacing is not the row
            // after the previous one.
            Out = Rows ? 0 : static_cast<size_t>(Row) * static_cast<size_t>(Width);
        }
    }

    // The row the codes left unfinished, handed on as it is.
    void FlushRow()
    {
        // Column > 1 means at least one pixel of that row was emitted.
        if (Rows && Column > 1 && Row < Height)
            (*Rows)(Row, Buffer);
    }
};

// ---- encoder

constexpr int kHashSize = 5003;  // a prime above 4096 * 1.2
constexpr int kHashShift = 4;    // 8 - log2(65536 / 5003 rounded up)
constexpr int kMaxBits = 12;
constexpr int kMaxMaxCode = 1 << kMaxBits;

struct TGifEncoder {
    // pixel order
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Pass = 0;
    int32_t Row = 0;
    int32_t Column = 0;
    // Pixels still to be output; it bounds NextPixel, not the row and column walk.
    int64_t PixelsLeft = 0;
    bool Interlaced = false;
    const uint8_t* Buffer = nullptr;
    int IndexMask = 0xFF;

    // LZW
    int InitBits = 0;
    int Bits = 0;
    int MaxCode = 0;
    int ClearCode = 0;
    int EndCode = 0;
    int FreeCode = 0;
    bool ClearPending = false;
    // Open-addressed table: HashKeys holds (pixel << 12) + prefix code, or -1 when empty, and
    // Codes holds the code given to that string.
    std::array<int32_t, kHashSize> HashKeys{};
    std::array<int32_t, kHashSize> Codes{};
    // The pending output bits are the low AccumBits of Accum.
    uint32_t Accum = 0;
    int AccumBits = 0;
    std::array<uint8_t, 256> Packet{};
    int PacketCount = 0;
    classlib::TStream* Stream = nullptr;

    // The next pixel in output order, -1 when none is left.
    int NextPixel()
    {
        if (PixelsLeft <= 0)
            return -1;
        --PixelsLeft;
        // Pixel values are masked to the initial code size, so a 2-bit image writes only values
        // 0..3.
        const int value = Buffer[static_cast<size_t>(Row) * static_cast<size_t>(Width) + static_cast<size_t>(Column)] &
                          IndexMask;
        if (++Column == Width) {
            Column = 0;
            AdvanceRow();
        }
        return value;
    }

    // Interlaced rows: pass 0 every 8th row from 0, pass 1 every 8th from 4,
    // pass 2 every 4th from 2, pass 3 every 2nd from 1. A pass that has no
    // row inside the image is passed over, so that low images never address
    // rows below their last one.
    void AdvanceRow()
    {
        if (!Interlaced) {
            ++Row;
            return;
        }
        static constexpr int32_t kStep[4] = {8, 8, 4, 2};
        static constexpr int32_t kStart[4] = {0, 4, 2, 1};
        Row += kStep[Pass];
        // A low image skips whole passes. With Height 2, after row 0 passes 1 and 2 would start at
        // rows 4 and 2, both outside, so pass 3 starts at row 1.
        while (Row >= Height && Pass < 3) {
            ++Pass;
            Row = kStart[Pass];
        }
    }

    void ClearHash() { HashKeys.fill(-1); }

    void FlushPacket()
    {
        if (PacketCount == 0)
            return;
        // A sub-block is a length byte followed by that many data bytes; PutByte keeps the count
        // at 254 or less.
        uint8_t length = static_cast<uint8_t>(PacketCount);
        Stream->WriteBuffer(&length, 1);
        Stream->WriteBuffer(Packet.data(), PacketCount);
        PacketCount = 0;
    }

    void PutByte(uint8_t Value)
    {
        Packet[static_cast<size_t>(PacketCount++)] = Value;
        if (PacketCount >= 254)
            FlushPacket();
    }

    void Output(int Code)
    {
        // Clears any bits above the pending ones before the new code is placed over them.
        Accum &= (AccumBits > 0) ? ((1u << AccumBits) - 1) : 0u;
        Accum |= static_cast<uint32_t>(Code) << AccumBits;
        AccumBits += Bits;
        while (AccumBits >= 8) {
            PutByte(static_cast<uint8_t>(Accum & 0xFF));
            Accum >>= 8;
            AccumBits -= 8;
        }
        // The width changes only after a code at the old width has been written. It grows once
        // FreeCode passes MaxCode, and returns to InitBits after a clear code.
        if (FreeCode > MaxCode || ClearPending) {
            if (ClearPending) {
                Bits = InitBits;
                MaxCode = (1 << Bits) - 1;
                ClearPending = false;
            } else {
                ++Bits;
                // At 12 bits MaxCode becomes 4096 rather than 4095, so FreeCode never passes it
                // and the width stops growing.
                MaxCode = (Bits == kMaxBits) ? kMaxMaxCode : (1 << Bits) - 1;
            }
        }
        // The end code also flushes the partial last byte and the open sub-block.
        if (Code == EndCode) {
            while (AccumBits > 0) {
                PutByte(static_cast<uint8_t>(Accum & 0xFF));
                Accum >>= 8;
                AccumBits -= 8;
            }
            AccumBits = 0;
            FlushPacket();
        }
    }

    void Run()
    {
        ClearHash();
        // Every code stream starts with a clear code.
        Output(ClearCode);
        int ent = NextPixel();
        if (ent < 0) {
            Output(EndCode);
            return;
        }
        int c;
        while ((c = NextPixel()) >= 0) {
            // ent is the code of the string matched so far and c the next pixel; key names the
            // string ent followed by c.
            const int32_t key = (static_cast<int32_t>(c) << kMaxBits) + ent;
            // The first probe, (c << 4) XOR ent, stays below 4096 for 8-bit pixels and 12-bit
            // codes.
            int i = (c << kHashShift) ^ ent;
            bool found = false;
            if (HashKeys[static_cast<size_t>(i)] == key) {
                ent = Codes[static_cast<size_t>(i)];
                found = true;
            } else if (HashKeys[static_cast<size_t>(i)] >= 0) {
                // On a collision the probe steps back by kHashSize - i (1 from slot 0), wrapping
                // around. It stops when it finds the key or reaches a slot whose key is not
                // positive, such as an empty -1. A miss leaves i on that slot, which then receives
                // the new string.
                const int step = (i == 0) ? 1 : kHashSize - i;
                do {
                    i -= step;
                    if (i < 0)
                        i += kHashSize;
                    if (HashKeys[static_cast<size_t>(i)] == key) {
                        ent = Codes[static_cast<size_t>(i)];
                        found = true;
                        break;
                    }
                } while (HashKeys[static_cast<size_t>(i)] > 0);
            }
            if (found)
                continue;
            // On a miss the longest match is written and a new string starts at c.
            Output(ent);
            ent = c;
            // While codes remain, the new string gets the next free code. Once all 4096 are used,
            // the table is emptied and a clear code written; the width is reset after that code.
            if (FreeCode < kMaxMaxCode) {
                Codes[static_cast<size_t>(i)] = FreeCode++;
                HashKeys[static_cast<size_t>(i)] = key;
            } else {
                ClearHash();
                FreeCode = ClearCode + 2;
                ClearPending = true;
                Output(ClearCode);
            }
        }
        Output(ent);
        Output(EndCode);
    }
};

// Points the I/O defaults' GIF LZW entries at this file's functions.
void InstallDefaults()
{
    PxIODefaults().GIFLZWDecompress = PxGIFLZWDecompress;
    PxIODefaults().GIFLZWCompress = PxGIFLZWCompress;
}

}  // namespace

namespace {

int64_t DecodeInto(classlib::TStream* Stream, TGifDecoder& d)
{
    const int32_t Width = d.Width, Height = d.Height;
    const int64_t p0 = Stream->GetPosition();
    // fail rewinds to just before the code-size byte, as if the image data had not been read.
    auto fail = [&] { Stream->SetPosition(p0); };

    uint8_t size = 0;
    // The code size must be 2..9. With 8, clear is 256, end is 257, the first free code is 258,
    // and codes start 9 bits wide.
    if (Stream->Read(&size, 1) != 1 || size < 2 || size > 9) {
        fail();
        return 0;
    }
    const int initialSize = size;
    const int clearCode = 1 << initialSize;
    const int endCode = clearCode + 1;
    const int highestLiteral = clearCode - 1;

    // Collect every data sub-block in one pass.
    const int64_t remaining = std::max<int64_t>(Stream->GetSize() - Stream->GetPosition(), 0);
    // The array is created with one more than the bytes left in the stream, capped at a quarter of
    // INT32_MAX.
    const int64_t room = std::min<int64_t>(remaining + 1, std::numeric_limits<int32_t>::max() / 4);
    TPxByteArray data(static_cast<int32_t>(std::max<int64_t>(room, 1)));
    for (;;) {
        uint8_t length = 0;
        if (Stream->Read(&length, 1) != 1 || length == 0)
            break;
        // Collecting stops before another block of up to 255 bytes could push Size past INT32_MAX.
        if (data.Size > std::numeric_limits<int32_t>::max() - 256)
            break;
        // A short read ends collection; what was read is still decoded.
        if (data.AppendFromStream(Stream, length) < length)
            break;
    }

    // An empty frame, a missing buffer or no data gives 0. The sub-blocks are already consumed and
    // the stream is not rewound.
    if (Width <= 0 || Height <= 0 || !d.Buffer || data.Size == 0)
        return 0;

    d.Data = data.Data.get();
    d.Total = data.Size;

    // Entry k is the string of prefix[k] followed by suffix[k]; codes up to highestLiteral stand
    // for themselves.
    std::vector<uint16_t> prefix(kTableSize, 0);
    std::vector<uint8_t> suffix(kTableSize, 0);
    // Strings are pushed last byte first and popped in output order, so one string can be at most
    // 4096 bytes.
    std::array<uint8_t, kTableSize> stack{};
    int stackCount = 0;

    int codeWidth = initialSize + 1;
    int nextFree = endCode + 1;
    int limit = 1 << codeWidth;
    int previous = -1;
    bool tableFull = false;

    auto push = [&](int Value) -> bool {
        if (stackCount >= kTableSize)
            return false;
        stack[static_cast<size_t>(stackCount++)] = static_cast<uint8_t>(Value);
        return true;
    };
    // Pushes the string of Code (last byte first); returns its first literal
    // or -1 when the chain is longer than the stack can hold.
    auto expand = [&](int Code) -> int {
        while (Code > highestLiteral) {
            if (!push(suffix[static_cast<size_t>(Code)]))
                return -1;
            Code = prefix[static_cast<size_t>(Code)];
        }
        return push(Code) ? Code : -1;
    };
    // Follows prefixes to the string's first byte without pushing; the guard stops a chain that
    // loops.
    auto firstLiteral = [&](int Code) -> int {
        for (int guard = 0; Code > highestLiteral && guard < kTableSize; ++guard)
            Code = prefix[static_cast<size_t>(Code)];
        return Code > highestLiteral ? -1 : Code;
    };
    auto addEntry = [&](int Literal) {
        // No entry is made before a first code has been decoded (previous < 0) or once the table
        // holds 4096 codes.
        if (previous < 0 || nextFree > limit || nextFree >= kTableSize)
            return;
        suffix[static_cast<size_t>(nextFree)] = static_cast<uint8_t>(Literal);
        prefix[static_cast<size_t>(nextFree)] = static_cast<uint16_t>(previous);
        ++nextFree;
        // When the next free code reaches 2^codeWidth the width grows by one bit. At 12 bits the
        // table is full instead, and the next code must be a clear code.
        if (nextFree >= limit) {
            if (codeWidth == 12) {
                tableFull = true;
            } else {
                limit *= 2;
                ++codeWidth;
            }
        }
    };

    int code = d.ReadCode(codeWidth);
    while (code != endCode) {
        if (code == clearCode) {
            codeWidth = initialSize + 1;
            nextFree = endCode + 1;
            limit = 1 << codeWidth;
            tableFull = false;
            // Repeated clear codes are skipped; if too few bits are left, the frame ends without
            // rewinding.
            do {
                if (!d.HasBits(codeWidth))
                    return d.Written;
                code = d.ReadCode(codeWidth);
            } while (code == clearCode);
            if (code == endCode) {
                if (!d.KeepsEarlyEnd())
                    fail();
                return d.Written;
            }
            // The first code after a clear must be a literal; anything else is read as 0.
            if (code >= nextFree)
                code = 0;
            previous = code;
            push(code);
        } else if (code < nextFree) {
            const int literal = expand(code);
            if (literal < 0) {
                fail();
                return d.Written;
            }
            addEntry(literal);
            previous = code;
        } else if (code == nextFree && previous >= 0) {
            const int literal = firstLiteral(previous);
            if (literal < 0) {
                fail();
                return d.Written;
            }
            addEntry(literal);
            // If addEntry could not add the entry at the table's limit, code is still not below
            // nextFree and the frame fails.
            if (code >= nextFree || expand(code) < 0) {  // the entry could not be made
                fail();
                return d.Written;
            }
            previous = code;
        } else {
            fail();
            return d.Written;
        }

        while (stackCount > 0)
            d.Emit(stack[static_cast<size_t>(--stackCount)]);

        // With fewer bits left than a code needs, the frame ends as cut short, without rewinding.
        if (!d.HasBits(codeWidth))  // the collected data are used up
            return d.Written;

        code = d.ReadCode(codeWidth);
        // Once the table has filled, only a clear code is accepted.
        if (tableFull) {
            if (code != clearCode) {
                fail();
                return d.Written;
            }
            tableFull = false;
        }
    }
    // The loop ended on an end code read after a string. Unless KeepsEarlyEnd allows the early
    // end, the stream is rewound, though the count of pixels set is still returned.
    if (!d.KeepsEarlyEnd())
        fail();
    return d.Written;
}

}  // namespace

// Decodes into a whole-frame Buffer of Width * Height bytes and answers the number of pixels set.
int64_t PxGIFLZWDecode(classlib::TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Buffer)
{
    TGifDecoder d;
    d.Width = Width;
    d.Height = Height;
    d.Interlaced = Interlaced;
    d.Buffer = Buffer;
    return DecodeInto(Stream, d);
}

// Decodes row by row through Rows. A Width of 0 or less leaves no buffer, so nothing is decoded.
int64_t PxGIFLZWDecodeRows(classlib::TStream* Stream, int32_t Height, int32_t Width, bool Interlaced,
                           const std::function<void(int32_t, const uint8_t*)>& Rows)
{
    std::vector<uint8_t> row;
    if (Width > 0)
        row.assign(static_cast<size_t>(Width), 0);
    TGifDecoder d;
    d.Width = Width;
    d.Height = Height;
    d.Interlaced = Interlaced;
    d.Buffer = row.empty() ? nullptr : row.data();
    d.Rows = &Rows;
    const int64_t written = DecodeInto(Stream, d);
    // Hands on the last row if the codes stopped partway through it.
    d.FlushRow();
    return written;
}

void PxGIFLZWDecompress(classlib::TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Buffer)
{
    PxGIFLZWDecode(Stream, Height, Width, Interlaced, Buffer);
}

void PxGIFLZWCompress(classlib::TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                      int32_t BitsPerPixel)
{
    // GIF's smallest code size is 2, so 1-bit images use 2; anything above 8 is clamped to 8.
    const int initialSize = std::clamp<int32_t>(BitsPerPixel, 2, 8);
    const uint8_t sizeByte = static_cast<uint8_t>(initialSize);
    Stream->WriteBuffer(&sizeByte, 1);

    // The encoder's two hash arrays, about 40 KB together, are allocated on the heap.
    auto e = std::make_unique<TGifEncoder>();
    e->Stream = Stream;
    e->Width = std::max<int32_t>(Width, 0);
    e->Height = std::max<int32_t>(Height, 0);
    e->Interlaced = Interlaced;
    e->Buffer = Buffer;
    // With no Buffer no pixels are written, only a clear code and an end code.
    e->PixelsLeft = Buffer ? static_cast<int64_t>(e->Width) * e->Height : 0;
    e->IndexMask = (1 << initialSize) - 1;
    e->InitBits = initialSize + 1;
    e->Bits = e->InitBits;
    e->MaxCode = (1 << e->Bits) - 1;
    e->ClearCode = 1 << initialSize;
    e->EndCode = e->ClearCode + 1;
    e->FreeCode = e->ClearCode + 2;
    e->Run();

    // The zero-length block ends the image data.
    const uint8_t terminator = 0;
    Stream->WriteBuffer(&terminator, 1);
}

void PxInstallGIFLZWCodec()
{
    InstallDefaults();
    // Each global is set only when nothing has been installed there yet.
    if (!PxGlobalGIFLZWDecompress)
        PxGlobalGIFLZWDecompress = PxGIFLZWDecompress;
    if (!PxGlobalGIFLZWCompress)
        PxGlobalGIFLZWCompress = PxGIFLZWCompress;
    if (PxFormatRegistryExists())
        PxSyncGIFFormatRow();
}

}  // namespace imaging
