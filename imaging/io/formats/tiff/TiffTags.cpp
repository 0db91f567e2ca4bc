/*
 * Reads TIFF directories and decodes tag values from a stream. TTIFFIFDContext carries the stream,
 * a Base that file offsets are added to, the byte order, and the entries of one selected
 * directory. PxTIFFReadIFD walks the directory chain, counts the directories and loads the entries
 * of the requested page into Ctx.Entries. The getters then find a tag among those entries and
 * decode its value, either from the 4-byte value word itself or from the offset that word holds.
 * Reads go through Fits and ReadAt, which bound every access by the stream size, so the getters
 * need PxTIFFReadIFD to have run first.
 */
#include "imaging/io/formats/tiff/TiffTags.h"

#include <bit>
#include <set>

#include "imaging/io/core/ImgIOStreams.h"
#include "imaging/io/core/ReadGuard.h"

namespace imaging {

namespace {

// Out-of-line string tags with a larger count give an empty string instead of a buffer of that
// size.
constexpr uint32_t kMaxStringCount = 0xFFFFF;

// Byte i (0 .. 3) of the value word in file order.
uint8_t ValueByte(const TTIFFIFDEntry& e, bool le, int i)
{
    // Value was decoded in the file's byte order, so the file's first byte is the low byte for
    // little-endian and the high byte for big-endian; for Value 0x11223344, byte 0 is 0x44
    // little-endian and 0x11 big-endian.
    return le ? uint8_t(e.Value >> (8 * i)) : uint8_t(e.Value >> (24 - 8 * i));
}

// The first entry with Tag, or nullptr when the directory has none.
const TTIFFIFDEntry* Find(const TTIFFIFDContext& Ctx, uint16_t Tag)
{
    const int i = PxTIFFFindTag(Ctx, Tag);
    return i < 0 ? nullptr : &Ctx.Entries[size_t(i)];
}

// Bytes of one value of field types 1 to 10 (BYTE, ASCII, SHORT, LONG,
// RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL); 0 for other codes.
int TypeSize(uint16_t Type)
{
    // Indexed by type code, e.g. type 5 (RATIONAL) gives 8; callers map types 11 and 12 to 4 and 8
    // themselves.
    static const int sizes[11] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8};
    return Type < 11 ? sizes[Type] : 0;
}

}  // namespace

int64_t TTIFFIFDContext::StreamSize() const { return Stream ? Stream->GetSize() : 0; }

// Compares Count with the bytes left instead of adding, so a huge Count cannot overflow; with size
// 100, Base 10, Offset 80, Count 10 fits, Count 11 does not, and Count 0 fits right at the end.
bool TTIFFIFDContext::Fits(int64_t Offset, int64_t Count) const
{
    if (!Stream || Offset < 0 || Count < 0)
        return false;
    const int64_t size = StreamSize();
    const int64_t start = Base + Offset;
    return start >= 0 && start <= size && Count <= size - start;
}

// Clips Count to what remains after Base + Offset and returns what the stream actually read; it
// moves the stream position.
int64_t TTIFFIFDContext::ReadAt(int64_t Offset, void* Buffer, int64_t Count) const
{
    if (!Stream || Count <= 0 || Offset < 0)
        return 0;
    const int64_t size = StreamSize();
    const int64_t start = Base + Offset;
    if (start < 0 || start >= size)
        return 0;
    if (Count > size - start)
        Count = size - start;
    Stream->SetPosition(start);
    return Stream->Read(Buffer, Count);
}

// Count ends as the number of complete directories walked; the result is true only when directory
// PageIndex was reached and read. Entries are cleared first, so any failure leaves none.
bool PxTIFFReadIFD(int32_t PageIndex, int64_t FirstOffset, TTIFFIFDContext& Ctx, int32_t& Count, bool* Cut)
{
    Ctx.Entries.clear();
    Count = 0;
    if (Cut)
        *Cut = false;
    // The walk ends at a directory the stream's end cuts off.
    auto cut = [&] {
        if (Cut)
            *Cut = true;
    };
    // Guards against chains that loop, such as A to B and back to A.
    std::set<int64_t> visited;
    int64_t offset = FirstOffset;
    const bool le = Ctx.LittleEndian;
    while (offset != 0) {
        if (!visited.insert(offset).second)
            break;  // a loop back to a directory already counted
        uint8_t nb[2];
        if (!Ctx.Fits(offset, 2) || Ctx.ReadAt(offset, nb, 2) != 2) {
            cut();
            break;
        }
        const uint16_t n = PxGetU16(nb, le);
        // An empty directory ends the chain and is not counted.
        if (n == 0)
            break;
        // n is at most 65535, so the table is at most 786420 bytes.
        const int64_t tableSize = int64_t(n) * 12;
        // The whole directory and its next-offset word must be in the stream.
        if (!Ctx.Fits(offset + 2, tableSize + 4)) {
            cut();
            break;
        }
        // Only the requested directory is decoded; the others are merely skipped to reach their
        // next-offset word.
        if (Count == PageIndex) {
            std::vector<uint8_t> raw(static_cast<size_t>(tableSize));
            if (Ctx.ReadAt(offset + 2, raw.data(), tableSize) != tableSize)
                break;
            Ctx.Entries.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = raw.data() + i * 12;
                TTIFFIFDEntry& e = Ctx.Entries[i];
                e.Tag = PxGetU16(p, le);
                e.Type = PxGetU16(p + 2, le);
                e.Count = PxGetU32(p + 4, le);
                e.Value = PxGetU32(p + 8, le);
            }
        }
        uint8_t next[4];
        if (Ctx.ReadAt(offset + 2 + tableSize, next, 4) != 4)
            break;
        const int64_t nextOffset = PxGetU32(next, le);
        // A directory counts once its table and next-offset word have both been found in the
        // stream.
        ++Count;
        // A next offset at or past the stream's end marks the chain as cut; offsets below 8, which
        // would point into the header, end the chain quietly, and 0 is the normal end.
        if (nextOffset >= 8 && Ctx.Base + nextOffset >= Ctx.StreamSize())
            cut();
        if (nextOffset == offset || nextOffset < 8 || Ctx.Base + nextOffset >= Ctx.StreamSize())
            break;
        offset = nextOffset;
    }
    return !Ctx.Entries.empty();
}

// True when an out-of-line value array runs past the stream's end; Except skips one tag and Only
// restricts the check to one. Arrays of 4 bytes or fewer are inline and never count, nor do
// unknown types, whose size is 0.
bool PxTIFFValuesCut(const TTIFFIFDContext& Ctx, uint16_t Except, uint16_t Only)
{
    for (const TTIFFIFDEntry& e : Ctx.Entries) {
        if ((Except != 0 && e.Tag == Except) || (Only != 0 && e.Tag != Only))
            continue;
        const int size = e.Type == 11 ? 4 : e.Type == 12 ? 8 : TypeSize(e.Type);
        const int64_t bytes = int64_t(e.Count) * size;
        if (bytes > 4 && !Ctx.Fits(e.Value, bytes))
            return true;
    }
    return false;
}

int PxTIFFFindTag(const TTIFFIFDContext& Ctx, uint16_t Tag)
{
    for (size_t i = 0; i < Ctx.Entries.size(); ++i)
        if (Ctx.Entries[i].Tag == Tag)
            return int(i);
    return -1;
}

// BYTE and SHORT values occupy the first bytes of the value word in file order; a big-endian SHORT
// 5 stored as 00 05 00 00 gives Value 0x00050000, and the shift by 16 yields 5. Other types return
// the word as it stands.
int64_t PxTIFFGetTagValue(const TTIFFIFDContext& Ctx, uint16_t Tag, int64_t Default)
{
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    if (!e)
        return Default;
    if (e->Type == 3)
        return Ctx.LittleEndian ? (e->Value & 0xFFFF) : (e->Value >> 16);
    if (e->Type == 1)
        return Ctx.LittleEndian ? (e->Value & 0xFF) : (e->Value >> 24);
    return e->Value;
}

// Handles only LONG, SLONG, SHORT and SSHORT. One LONG or up to two SHORTs sit inline: for
// little-endian shorts 3 and 7, Value is 0x00070003, so index 0 gives 3 and index 1 gives 7.
// Longer arrays are read at the offset.
int64_t PxTIFFGetTagValueN(const TTIFFIFDContext& Ctx, uint16_t Tag, uint32_t Index, int64_t Default)
{
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    if (!e || Index >= e->Count)
        return Default;
    const bool le = Ctx.LittleEndian;
    if (e->Type == 4 || e->Type == 9) {
        if (e->Count == 1)
            return e->Value;
        uint8_t b[4];
        if (!Ctx.Fits(int64_t(e->Value) + 4 * int64_t(Index), 4) ||
            Ctx.ReadAt(int64_t(e->Value) + 4 * int64_t(Index), b, 4) != 4)
            return Default;
        return PxGetU32(b, le);
    }
    if (e->Type == 3 || e->Type == 8) {
        if (e->Count <= 2) {
            const bool low = le ? Index == 0 : Index == 1;
            return low ? (e->Value & 0xFFFF) : (e->Value >> 16);
        }
        uint8_t b[2];
        if (!Ctx.Fits(int64_t(e->Value) + 2 * int64_t(Index), 2) ||
            Ctx.ReadAt(int64_t(e->Value) + 2 * int64_t(Index), b, 2) != 2)
            return Default;
        return PxGetU16(b, le);
    }
    return Default;
}

// A single value goes through PxTIFFGetTagValue and two inline SHORTs through PxTIFFGetTagValueN;
// anything longer is read from the offset in one block. Other types, or a read that does not fit,
// give an empty array.
std::vector<uint32_t> PxTIFFGetTagArray(const TTIFFIFDContext& Ctx, uint16_t Tag)
{
    std::vector<uint32_t> result;
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    if (!e || e->Count == 0)
        return result;
    const bool le = Ctx.LittleEndian;
    if (e->Count == 1) {
        result.push_back(uint32_t(PxTIFFGetTagValue(Ctx, Tag, 0)));
        return result;
    }
    int size = 0;
    if (e->Type == 4 || e->Type == 9)
        size = 4;
    else if (e->Type == 3 || e->Type == 8)
        size = 2;
    else
        return result;
    if (size == 2 && e->Count == 2) {
        result.push_back(uint32_t(PxTIFFGetTagValueN(Ctx, Tag, 0, 0)));
        result.push_back(uint32_t(PxTIFFGetTagValueN(Ctx, Tag, 1, 0)));
        return result;
    }
    const int64_t bytes = int64_t(e->Count) * size;  // at most 2^34: no overflow
    if (!Ctx.Fits(e->Value, bytes))
        return result;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (Ctx.ReadAt(e->Value, raw.data(), bytes) != bytes)
        return result;
    result.resize(e->Count);
    for (size_t i = 0; i < e->Count; ++i)
        result[i] = size == 4 ? PxGetU32(raw.data() + 4 * i, le) : PxGetU16(raw.data() + 2 * i, le);
    return result;
}

// Reads both halves as signed 32-bit for type 5 as well, and a zero denominator counts as 1, so
// 72/0 gives 72.
double PxTIFFGetRationalN(const TTIFFIFDContext& Ctx, uint16_t Tag, uint32_t Index, double Default)
{
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    if (!e || Index >= e->Count || (e->Type != 5 && e->Type != 10))
        return Default;
    const int64_t at = int64_t(e->Value) + 8 * int64_t(Index);
    uint8_t b[8];
    if (!Ctx.Fits(at, 8) || Ctx.ReadAt(at, b, 8) != 8)
        return Default;
    const int32_t num = int32_t(PxGetU32(b, Ctx.LittleEndian));
    int32_t den = int32_t(PxGetU32(b + 4, Ctx.LittleEndian));
    if (den == 0)
        den = 1;
    return double(num) / double(den);
}

// Converts any numeric type to double; ASCII, UNDEFINED and unknown types give Default. When the
// whole array fits in 4 bytes, element Index is taken from the value word, e.g. BYTE count 3,
// index 2 takes byte 2. Bytes land in b in file order, so the decoding below treats inline and
// out-of-line data alike.
double PxTIFFGetNumberN(const TTIFFIFDContext& Ctx, uint16_t Tag, uint32_t Index, double Default)
{
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    if (!e || Index >= e->Count || e->Type == 2 || e->Type == 7)
        return Default;
    const int size = e->Type == 11 ? 4 : e->Type == 12 ? 8 : TypeSize(e->Type);
    if (size == 0)
        return Default;
    const bool le = Ctx.LittleEndian;
    uint8_t b[8] = {};
    if (int64_t(e->Count) * size <= 4) {
        for (int i = 0; i < size; ++i)
            b[i] = ValueByte(*e, le, int(Index) * size + i);
    } else {
        const int64_t at = int64_t(e->Value) + int64_t(Index) * size;
        if (!Ctx.Fits(at, size) || Ctx.ReadAt(at, b, size) != size)
            return Default;
    }
    const auto pair = [&](auto Cast) {
        const double num = double(Cast(PxGetU32(b, le)));
        const double den = double(Cast(PxGetU32(b + 4, le)));
        return num / (den == 0 ? 1.0 : den);
    };
    switch (e->Type) {
    case 1: return b[0];
    case 6: return int8_t(b[0]);
    case 3: return PxGetU16(b, le);
    case 8: return int16_t(PxGetU16(b, le));
    case 4: return PxGetU32(b, le);
    case 9: return int32_t(PxGetU32(b, le));
    case 5: return pair([](uint32_t v) { return v; });
    case 10: return pair([](uint32_t v) { return int32_t(v); });
    case 11: return std::bit_cast<float>(PxGetU32(b, le));
    // Rebuilds the 8 bytes from two words in file order, low word first for little-endian.
    case 12: {
        const uint64_t first = PxGetU32(b, le), second = PxGetU32(b + 4, le);
        return std::bit_cast<double>(le ? first | (second << 32) : (first << 32) | second);
    }
    default: return Default;
    }
}

// Raw value bytes in file order for types 1 to 10; types 11 and 12, empty arrays, and arrays that
// do not fit or read short give an empty vector.
std::vector<uint8_t> PxTIFFGetTagBytes(const TTIFFIFDContext& Ctx, uint16_t Tag)
{
    std::vector<uint8_t> result;
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    if (!e)
        return result;
    const int size = TypeSize(e->Type);
    const int64_t bytes = int64_t(e->Count) * size;
    if (size == 0 || bytes == 0)
        return result;
    if (bytes <= 4) {
        for (int i = 0; i < bytes; ++i)
            result.push_back(ValueByte(*e, Ctx.LittleEndian, i));
        return result;
    }
    if (!Ctx.Fits(e->Value, bytes))
        return result;
    result.resize(size_t(bytes));
    if (Ctx.ReadAt(e->Value, result.data(), bytes) != bytes)
        result.clear();
    return result;
}

// Trailing zero bytes are kept here; PxTIFFGetTagString strips them.
std::string PxTIFFGetInlineString(const TTIFFIFDContext& Ctx, uint16_t Tag)
{
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    std::string s;
    // Only the four bytes of the value word are ever taken: a longer count
    // does not describe inline data.
    if (!e || e->Count < 1 || e->Count > 4)
        return s;
    for (uint32_t i = 0; i < e->Count; ++i)
        s.push_back(char(ValueByte(*e, Ctx.LittleEndian, int(i))));
    return s;
}

// Trailing zeros are stripped; a count above the limit or past the stream's end gives an empty
// string, and a short read keeps only the bytes read.
std::string PxTIFFGetTagString(const TTIFFIFDContext& Ctx, uint16_t Tag)
{
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    if (!e)
        return std::string();
    if (e->Count <= 4) {
        // Short texts lie in the value word; their terminator goes like the
        // trailing zeros of longer ones.
        std::string s = PxTIFFGetInlineString(Ctx, Tag);
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        return s;
    }
    if (e->Count > kMaxStringCount || !Ctx.Fits(e->Value, e->Count))
        return std::string();
    std::string s(e->Count, '\0');
    const int64_t got = Ctx.ReadAt(e->Value, s.data(), e->Count);
    s.resize(size_t(got < 0 ? 0 : got));
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// Characters are combined low byte first whatever the file's byte order. An inline value yields
// only its first character. Otherwise Count is a byte count whose last two bytes are dropped as
// the terminator, so count 10 gives 4 characters and count 9 gives 3.
std::wstring PxTIFFGetTagWideString(const TTIFFIFDContext& Ctx, uint16_t Tag)
{
    const TTIFFIFDEntry* e = Find(Ctx, Tag);
    std::wstring s;
    if (!e || e->Count == 0)
        return s;
    if (e->Count <= 4) {
        const uint16_t c = uint16_t(ValueByte(*e, Ctx.LittleEndian, 0) | (ValueByte(*e, Ctx.LittleEndian, 1) << 8));
        s.push_back(wchar_t(c));
        return s;
    }
    if (e->Count > kMaxStringCount || !Ctx.Fits(e->Value, e->Count))
        return s;
    const uint32_t chars = (e->Count - 2) / 2;
    std::vector<uint8_t> raw(size_t(chars) * 2);
    if (Ctx.ReadAt(e->Value, raw.data(), int64_t(raw.size())) != int64_t(raw.size()))
        return s;
    for (uint32_t i = 0; i < chars; ++i)
        s.push_back(wchar_t(raw[2 * i] | (raw[2 * i + 1] << 8)));
    return s;
}

}  // namespace imaging
