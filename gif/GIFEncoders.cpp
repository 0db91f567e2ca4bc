/*
 * Turns a frame's colour indices into GIF image data: the LZW minimum code size byte, LZW codes
 * packed least significant bit first into sub-blocks by TGIFWriter, and a 0 terminator. Encode
 * sets the code parameters and the pixel walk, then calls the subclass's Compress. Compress reads
 * pixels through TakePixel and AdvancePixel, row by row or in the four interlace passes, and
 * writes codes through Output. TLZWEncoder builds a real string table in THashTable. TRLEEncoder
 * only writes codes that a standard decoder's table must already hold for runs of one colour, and
 * tracks width bumps and clears itself.
 */
#include "gif/GIFEncoders.h"

#include <algorithm>
#include <cstring>

#include "classlib/ScopeGuard.h"

namespace gif {

// ---- TGIFStream / TGIFWriter ----------------------------------------------

int64_t TGIFStream::Read(void*, int64_t)
{
    throw classlib::Exception(L"Invalid stream operation");
}

int64_t TGIFStream::Write(const void*, int64_t)
{
    throw classlib::Exception(L"Invalid stream operation");
}

int64_t TGIFStream::Seek(int64_t, classlib::TSeekOrigin)
{
    throw classlib::Exception(L"Invalid stream operation");
}

TGIFWriter::~TGIFWriter()
{
    // Flushes only if bytes were written since the last flush and some are still held; Encode
    // flushes before resetting the writer, so normally nothing is left here.
    if (dirty_ && Holds()) {
        try {
            Flush();
        } catch (...) {
            // A destructor must not raise; the caller's own writes report
            // failures of the destination.
        }
    }
}

int64_t TGIFWriter::Write(const void* Buffer, int64_t Count)
{
    dirty_ = true;
    const auto* Src = static_cast<const uint8_t*>(Buffer);
    int64_t n = Count;
    while (n > 0) {
        // Part fills the buffer up to its 256 bytes, and byte 0 holds the length. E.g. fill_ 200
        // and Count 100: 56 bytes go in, a block of 255 data bytes is flushed, then 44 bytes start
        // the next block.
        const int64_t Part = std::min<int64_t>(256 - fill_, n);
        std::memcpy(buffer_.data() + fill_, Src, static_cast<size_t>(Part));
        fill_ += static_cast<int>(Part);
        Src += Part;
        n -= Part;
        if (fill_ > 255)
            Flush();
    }
    // Always reports the full Count; a failing destination raises from WriteBuffer inside Flush.
    return Count;
}

void TGIFWriter::Flush()
{
    // fill_ counts the length slot too, hence fill_ - 1 data bytes. The state is reset before
    // writing, so a raising destination leaves an empty buffer.
    buffer_[0] = static_cast<uint8_t>(fill_ - 1);
    const int Count = fill_;
    fill_ = 1;
    dirty_ = false;
    Target->WriteBuffer(buffer_.data(), Count);
}

void TGIFWriter::WriteByte(uint8_t Value)
{
    Write(&Value, 1);
}

// ---- THashTable -------------------------------------------------------------

void THashTable::Clear()
{
    // 0xFFFFFFFF marks an empty slot; Insert and Lookup treat any value from 0xFFFFF000 up as
    // empty.
    std::fill_n(entries_.get(), Size, 0xFFFFFFFFu);
}

void THashTable::Insert(uint32_t Key, uint32_t Code)
{
    // An entry packs Key above a 12-bit code. Keys stay below 2^20 because prefix codes stay below
    // 4095 and pixels below 256. Callers insert only after Lookup missed, so no key is stored
    // twice.
    int i = FirstSlot(Key);
    for (int Probe = 0; Probe < Size; ++Probe) {
        if (entries_[i] >= 0xFFFFF000u) {
            entries_[i] = (Key << 12) | (Code & 0xFFF);
            return;
        }
        i = NextSlot(i);
    }
    RaiseGifError(L"Hash table full");
}

uint32_t THashTable::Lookup(uint32_t Key) const
{
    int i = FirstSlot(Key);
    for (int Probe = 0; Probe < Size; ++Probe) {
        const uint32_t e = entries_[i];
        // Stopping at the first empty slot is enough: entries are only removed all at once by
        // Clear, so a stored key never sits past an empty slot on its probe path.
        if (e >= 0xFFFFF000u)
            return 0xFFFF;
        if ((e >> 12) == Key)
            return e & 0xFFF;
        i = NextSlot(i);
    }
    return 0xFFFF;
}

// ---- TGIFEncoder --------------------------------------------------------------

TGIFEncoder::~TGIFEncoder() = default;

void TGIFEncoder::Encode(classlib::TStream* Stream, int Bits, int Limit, const uint8_t* Data,
                         bool IsInterlaced, int Height, int Width)
{
    Target = Stream;
    ColorLimit = Limit;
    // RootBits is clamped to 2..8, e.g. Bits 1 gives 2.
    RootBits = Bits < 2 ? 2 : Bits;
    if (RootBits > 8)
        RootBits = 8;
    StartWidth = RootBits + 1;
    WriteStreamByte(Stream, static_cast<uint8_t>(RootBits));
    CodeWidth = StartWidth;
    WidthCap = (1 << StartWidth) - 1;
    // For RootBits 8: ClearCode 256, EndCode 257, FirstFree 258, starting width 9 bits and
    // WidthCap 511.
    ClearCode = 1 << RootBits;
    EndCode = ClearCode + 1;
    FirstFree = ClearCode + 2;
    BitAccumulator = 0;
    BitCount = 0;
    ImageWidth = Width;
    ImageHeight = Height;
    Interlaced = IsInterlaced;
    Pixels = Data;
    Cursor = Data;
    // A non-interlaced image is walked as one run of Width*Height pixels. An interlaced one counts
    // a single row, so AdvancePixel can jump rows between passes.
    ColumnsLeft = Interlaced ? int64_t{Width} : int64_t{Width} * Height;
    Row = 0;
    PassNo = 0;
    Writer = std::make_unique<TGIFWriter>(Stream);
    Writer->OnGIFWarning = OnGIFWarning;
    if (Data && Height > 0 && Width > 0)
        Compress();
    // With no pixels or an empty size, only EndCode is written and no clear code precedes it.
    Output(EndCode);
    // Raises on a failing destination, unlike the destructor. Only bytes
    // held are flushed: the last code byte may just have filled a block.
    if (Writer->Holds())
        Writer->Flush();
    // The writer goes before the 0 terminator is written straight to Stream, so the terminator is
    // not wrapped in a sub-block.
    Writer.reset();
    WriteStreamByte(Stream, 0);
}

void TGIFEncoder::Output(int Code)
{
    // The mask drops bits above the BitCount still pending. E.g. width 9, BitCount 0, code 256:
    // byte 0x00 goes out, and bit 1 stays with BitCount 1.
    if (BitCount < 1)
        BitAccumulator = static_cast<uint32_t>(Code);
    else
        BitAccumulator = (BitAccumulator & ((1u << BitCount) - 1)) |
                         (static_cast<uint32_t>(Code) << BitCount);
    BitCount += CodeWidth;
    while (BitCount > 7) {
        Writer->WriteByte(static_cast<uint8_t>(BitAccumulator & 0xFF));
        BitAccumulator >>= 8;
        BitCount -= 8;
    }
    if (Code == EndCode) {
        // After EndCode the pending bits are padded to a whole byte. BitCount may end negative;
        // Encode resets it.
        while (BitCount > 0) {
            Writer->WriteByte(static_cast<uint8_t>(BitAccumulator & 0xFF));
            BitAccumulator >>= 8;
            BitCount -= 8;
        }
    }
}

void TGIFEncoder::Clear()
{
    // Resetting marks the code just written as a clear. TLZWEncoder resets the width after it, and
    // TRLEEncoder starts the next run on an empty table.
    Resetting = true;
    Output(ClearCode);
}

int TGIFEncoder::TakePixel()
{
    // Cursor advances even when the pixel then raises.
    const int Pixel = *Cursor++;
    if (Pixel >= ColorLimit)
        RaiseGifError(L"Color not in color table");
    return Pixel;
}

bool TGIFEncoder::AdvancePixel()
{
    if (--ColumnsLeft > 0)
        return true;
    if (!Interlaced)
        return false;
    ColumnsLeft = ImageWidth;
    // The passes start at rows 0, 4, 2, 1 and step 8, 8, 4, 2, so with height 5 rows come out as
    // 0, 4, 2, 1, 3. The while loop skips any pass whose start row is past the image, e.g. every
    // pass after the first for height 1.
    static constexpr int Start[4] = {0, 4, 2, 1};
    static constexpr int Step[4] = {8, 8, 4, 2};
    Row += Step[PassNo];
    while (Row >= ImageHeight) {
        if (++PassNo > 3)
            return false;
        Row = Start[PassNo];
    }
    // Rows of a pass are not consecutive, so Cursor is set from the row's start.
    Cursor = Pixels + int64_t{Row} * ImageWidth;
    return true;
}

// ---- TLZWEncoder ----------------------------------------------------------------

void TLZWEncoder::Output(int Code)
{
    TGIFEncoder::Output(Code);
    // This runs after the code is written but before Compress adds the entry for it. At width 12,
    // WidthCap 4096 is above any NextFreeCode, so growth stops there.
    if (NextFreeCode > WidthCap || Resetting) {
        if (Resetting) {
            CodeWidth = StartWidth;
            WidthCap = (1 << StartWidth) - 1;
            Resetting = false;
        } else {
            ++CodeWidth;
            WidthCap = (CodeWidth == 12) ? 4096 : (1 << CodeWidth) - 1;
        }
    }
}

void TLZWEncoder::Clear()
{
    TGIFEncoder::Clear();
    HashTable->Clear();
    NextFreeCode = static_cast<uint16_t>(ClearCode + 2);
}

void TLZWEncoder::Compress()
{
    HashTable = std::make_unique<THashTable>();
    // The table is freed whenever Compress leaves, also when a colour error is raised.
    classlib::TOnExit FreeTable([this] { HashTable.reset(); });
    NextFreeCode = static_cast<uint16_t>(ClearCode + 2);
    Clear();
    // RunPixel holds the code of the longest prefix matched so far, starting as the first pixel.
    RunPixel = static_cast<uint16_t>(TakePixel());
    while (AdvancePixel()) {
        const int c = TakePixel();
        // E.g. pixels 1,1,1 at RootBits 8: key 257 misses, so 1 is written and (1,1) becomes 258.
        // The third pixel matches it, giving codes 256, 1, 258, then Encode's 257.
        const uint32_t Key = (uint32_t{RunPixel} << 8) | static_cast<uint32_t>(c);
        const uint32_t Code = HashTable->Lookup(Key);
        if (Code != 0xFFFF) {
            RunPixel = static_cast<uint16_t>(Code);
            continue;
        }
        Output(RunPixel);
        RunPixel = static_cast<uint16_t>(c);
        // Entries stop at 4094; at 4095 the new entry is dropped and a clear code restarts the
        // table.
        if (NextFreeCode < 4095) {
            HashTable->Insert(Key, NextFreeCode);
            ++NextFreeCode;
        } else {
            Clear();
        }
    }
    Output(RunPixel);
}

// ---- TRLEEncoder ------------------------------------------------------------------

int64_t IntegerSqrt(int64_t x)
{
    if (x < 2)
        return x;
    // Starts from a power of two near the root and stops once a Newton step repeats or gains one.
    // RunCost corrects the estimate afterwards.
    int64_t r = 1;
    for (int64_t q = x >> 2; q > 0; q >>= 2)
        r <<= 1;
    for (int Guard = 0; Guard < 128; ++Guard) {
        const int64_t v = (x / r + r) / 2;
        if (v == r || v == r + 1)
            break;
        r = v;
    }
    return r;
}

int64_t TRLEEncoder::RunCost(int64_t n, int64_t Room) const
{
    if (Room <= 0)
        return n;
    // Per is 1+2+...+Room: each full sweep of Per pixels costs Room codes, and the rest r costs
    // the least m with m(m+1)/2 at least r. E.g. n 10, Room 3: Per 6, one sweep of 3 codes, r 4
    // needs m 3, total 6.
    const int64_t Per = Room * (Room + 1) / 2;
    int64_t Cost = (n / Per) * Room;
    const int64_t r = n % Per;
    if (r > 0) {
        int64_t m = IntegerSqrt(r);
        while (m > 0 && m * (m + 1) >= 2 * r)
            --m;
        while (m * (m + 1) < 2 * r)
            ++m;
        Cost += m;
    }
    return Cost;
}

void TRLEEncoder::RLEClear()
{
    BumpAt = BumpAtStart;
    ClearAt = ClearAtStart;
    CodesOut = 0;
    RunTableMax = 0;
    TGIFEncoder::Clear();
    // The clear is written at the current width, and only then is the width reset.
    CodeWidth = StartWidth;
}

void TRLEEncoder::EmitCode(int Code)
{
    Resetting = false;
    Output(Code);
    ++CodesOut;
    // BumpAt mirrors a standard decoder: after a clear, the first code adds no entry and each
    // later code adds one. At RootBits 8 the table reaches 512 at the 255th code, so the width
    // grows to 10, and the next bump comes 512 codes later.
    if (CodesOut >= BumpAt) {
        const int Previous = CodeWidth;
        ++CodeWidth;
        BumpAt += int64_t{1} << Previous;
    }
    if (CodesOut >= ClearAt)
        RLEClear();
}

void TRLEEncoder::FlushRun(int64_t n)
{
    if (n == 1)
        EmitCode(RunPixel);
    else if (Resetting)
        FlushAfterClear(n);
    else if (RunTableMax > 1 && RunTablePixel == RunPixel)
        FlushByTable(n);
    else
        FlushPlainOrClear(n);
}

void TRLEEncoder::FlushAfterClear(int64_t n)
{
    // ClearAt is raised to CodeRoom so no clear cuts the run while its entries grow; it is
    // restored afterwards.
    ClearAt = CodeRoom;
    RunTablePixel = RunPixel;
    // Each code covers one pixel more than the last. First comes the pixel itself, then FirstFree
    // (which a decoder builds from the previous code plus its first pixel), then FirstFree+1, and
    // so on. E.g. n 6 gives pixel, FirstFree, FirstFree+1, covering 1+2+3.
    int64_t k = 1;
    while (n > 0) {
        if (k == 1) {
            RunTableMax = 1;
            EmitCode(RunPixel);
            n -= 1;
        } else if (n >= k) {
            RunTableMax = k;
            EmitCode(static_cast<int>(FirstFree + k - 2));
            n -= k;
        } else if (n == 1) {
            ++RunTableMax;
            EmitCode(RunPixel);
            n = 0;
        } else {
            ++RunTableMax;
            EmitCode(static_cast<int>(FirstFree + n - 2));
            n = 0;
        }
        // CodesOut 0 means EmitCode just cleared, so growth restarts at one pixel.
        k = (CodesOut == 0) ? 1 : k + 1;
    }
    ClearAt = ClearAtStart;
    if (CodesOut >= ClearAt)
        RLEClear();
}

void TRLEEncoder::FlushPlainOrClear(int64_t n)
{
    // A clear wins only when strictly cheaper. E.g. n 10 with ample room costs 1 + 4 = 5 codes
    // against 10 single pixels.
    if (1 + RunCost(n, CodeRoom) < n) {
        RLEClear();
        FlushAfterClear(n);
    } else {
        for (int64_t i = 0; i < n; ++i)
            EmitCode(RunPixel);
    }
}

void TRLEEncoder::FlushByTable(int64_t n)
{
    // E.g. RunTableMax 3 and n 10: 3 reps of the longest entry plus 1 code for the rest, 4 codes
    // in all.
    int64_t Reps = n / RunTableMax;
    int64_t Left = n % RunTableMax;
    int64_t Extra = Left > 0 ? 1 : 0;
    // If the reps would pass CodeRoom, only the room left is used, and the rest is priced as a
    // clear plus RunCost.
    if (CodesOut + Reps + Extra > CodeRoom) {
        Reps = CodeRoom - CodesOut;
        Left = n - Reps * RunTableMax;
        Extra = 1 + RunCost(Left, CodeRoom);
    }
    if (1 + RunCost(n, CodeRoom) < Reps + Extra) {
        RLEClear();
        FlushAfterClear(n);
        return;
    }
    // A clear can now fall only when CodesOut reaches CodeRoom, at the last rep. That sets
    // Resetting, so the rest rebuilds through FlushAfterClear.
    ClearAt = CodeRoom;
    for (int64_t i = 0; i < Reps; ++i)
        EmitCode(static_cast<int>(FirstFree + RunTableMax - 2));
    if (Left > 0) {
        if (Resetting)
            FlushAfterClear(Left);
        else if (Left == 1)
            EmitCode(RunPixel);
        else
            EmitCode(static_cast<int>(FirstFree + Left - 2));
    }
    ClearAt = ClearAtStart;
    if (CodesOut >= ClearAt)
        RLEClear();
}

void TRLEEncoder::Compress()
{
    BumpAtStart = ClearCode - 1;
    // Above RootBits 3 the clear comes one code before the first bump, so plain codes keep
    // StartWidth. At RootBits 2 the bump at 3 comes before the clear at 9.
    ClearAtStart = RootBits > 3 ? BumpAtStart - 1 : 9;
    // E.g. 3837 at RootBits 8.
    CodeRoom = 4095 - FirstFree;
    RLEClear();
    int64_t Length = 0;
    // -1 matches no index, so the first pixel opens a run.
    RunPixel = -1;
    bool More = true;
    while (More) {
        const int c = TakePixel();
        if (Length > 0 && c != RunPixel) {
            FlushRun(Length);
            Length = 0;
        }
        if (c == RunPixel) {
            ++Length;
        } else {
            RunPixel = c;
            Length = 1;
        }
        More = AdvancePixel();
    }
    // Compress runs only with at least one pixel, so Length is at least 1 here.
    FlushRun(Length);
}

}  // namespace gif
