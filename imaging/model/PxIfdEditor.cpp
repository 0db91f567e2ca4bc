/*
 * Reads a TIFF stream's chain of image file directories into pages of tag entries, lets callers
 * query, add, replace, copy and delete entries, and writes the pages back as a new TIFF stream.
 * Loading runs LoadFromStream, then ReadIFD for each directory; ReadIFD recurses into Exif, GPS
 * and Interop sub-directories, and for top-level pages LoadChunks pulls strip, tile and JPEG data
 * into memory so entries no longer depend on file offsets. A shared TLoadState carries the stream,
 * byte order, a byte budget for chunk data and the set of visited offsets, and it gathers a
 * Damaged flag instead of failing. Writing runs WriteStream, then WriteIFD, which lays out each
 * directory, its sub-directories and its data afresh and patches the next-directory links
 * afterwards, so every offset in the output is recomputed.
 */
#include "imaging/model/PxIfdEditor.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "classlib/Streams.h"
#include "imaging/model/PxFileText.h"

namespace imaging {

namespace {

// Sub-IFDs nested deeper than this are not read (real files nest two deep).
constexpr int kMaxSubIFDDepth = 8;

// Shared by every ReadIFD and LoadChunks call of one load; Damaged is copied to the handler at the
// end, so problems found anywhere in the chain or its sub-directories are reported together.
struct TLoadState {
    classlib::TStream* Stream;
    int64_t Size;
    bool Little;
    uint16_t Version;
    // LoadFromStream sets this to twice the stream size plus 65536, e.g. 67536 for a 1000-byte
    // stream; a chunk whose byte count exceeds what remains is skipped.
    int64_t ChunkBudget;          // bytes the data chunks may still take
    // ReadIFD inserts before reading, so a directory offset that reappears, in the chain or as a
    // sub-directory, is refused, which ends any cycle.
    std::set<uint32_t> Visited;   // IFD offsets read so far (chain and sub-IFDs)
    bool Damaged = false;
};

// Bounds are checked in two steps so Offset + Count cannot overflow: Size 100, Offset 96, Count 8
// fails because 8 > 100 - 96. On false the stream is not touched and callers treat it as damage.
bool ReadAt(TLoadState& S, int64_t Offset, void* Buffer, int64_t Count)
{
    if (Offset < 0 || Count < 0 || Offset > S.Size || Count > S.Size - Offset) return false;
    S.Stream->SetPosition(Offset);
    S.Stream->ReadBuffer(Buffer, Count);
    return true;
}

// Stable, so entries with equal tags keep their relative order; ReadIFD sorts after loading and
// WriteIFD before writing, since TIFF directories list tags in ascending order.
void SortEntries(TPxTIFFPage& Page)
{
    std::stable_sort(Page.Entries.begin(), Page.Entries.end(),
                     [](const TPxTIFFEntry& a, const TPxTIFFEntry& b) { return a.Tag < b.Tag; });
}

// Computed in 64 bits so a huge Count cannot wrap; an unknown type has size 0 and so gives 0
// bytes.
uint64_t EntryBytes(const TPxTIFFEntry& E) { return uint64_t(E.Count) * PxTIFFTypeSize(E.Type); }

// Values of up to 4 bytes live inline in Value and larger ones in Data, matching the 4-byte value
// field of a directory entry.
const uint8_t* BytesOf(const TPxTIFFEntry& E) { return EntryBytes(E) > 4 ? E.Data.data() : E.Value; }

// Value I of an entry as an unsigned integer (SHORT or LONG offsets and
// counts); 0 outside.
uint32_t UnsignedValue(const TPxTIFFEntry& E, uint32_t I, bool Little)
{
    if (I >= E.Count) return 0;
    const uint8_t* p = BytesOf(E);
    const uint64_t size = PxTIFFTypeSize(E.Type);
    if (p == nullptr || (I + 1) * size > std::max<uint64_t>(EntryBytes(E), 0)) return 0;
    switch (E.Type) {
    // BYTE, ASCII, SBYTE and UNDEFINED return the raw byte; signed types come back unsigned here,
    // and GetTagValue re-signs the ones it handles.
    case 1: case 2: case 6: case 7: return p[I];
    case 3: case 8: return PxGetU16(p + 2 * I, Little);
    case 4: case 9: case 13: return PxGetU32(p + 4 * I, Little);
    default: return 0;
    }
}

std::unique_ptr<TPxTIFFPage> ReadIFD(TLoadState& S, uint32_t Offset, int Depth, int64_t* LinkPosition);

// Replaces each offset entry (strip, tile or JPEG stream offsets, plus two more tags when Version
// is 444) with the bytes it points to, sized by its partner count tag. Chunk i uses offset value i
// and count value i. With no partner, or a zero or over-budget count, chunk i stays empty, but its
// slot remains so the chunk count still equals the offset count.
void LoadChunks(TLoadState& S, TPxTIFFPage& Page)
{
    for (TPxTIFFEntry& e : Page.Entries) {
        const uint16_t partner = PxTIFFOffsetPartner(e.Tag, S.Version);
        if (partner == 0) continue;
        const TPxTIFFEntry* counts = nullptr;
        for (const TPxTIFFEntry& c : Page.Entries)
            if (c.Tag == partner) counts = &c;
        if (e.Type != 3 && e.Type != 4) continue;  // offsets are SHORT or LONG
        std::vector<std::vector<uint8_t>> chunks(e.Count);
        for (uint32_t i = 0; i < e.Count; ++i) {
            const uint32_t offset = UnsignedValue(e, i, S.Little);
            const uint32_t count = counts ? UnsignedValue(*counts, i, S.Little) : 0;
            // Example: counts 500 and 700 with 1000 bytes of budget left read the first chunk,
            // leaving 500, and skip the second.
            if (count == 0 || count > S.ChunkBudget) continue;
            std::vector<uint8_t>& chunk = chunks[i];
            chunk.resize(count);
            // A failed read marks the load damaged and leaves an empty chunk rather than partial
            // bytes.
            if (!ReadAt(S, offset, chunk.data(), count)) {
                S.Damaged = true;
                chunk.clear();
                continue;
            }
            S.ChunkBudget -= count;
        }
        // From here the entry is a list of chunks rather than a value: type LONG, with no inline
        // or out-of-line bytes, and WriteIFD recomputes the offsets from where the chunks land.
        e.Chunks = std::move(chunks);
        e.IsOffsetTag = true;
        e.Type = 4;
        e.Data.clear();
        std::memset(e.Value, 0, 4);
    }
}

// Reads the directory at Offset and reports where its next-directory link lies through
// LinkPosition. Returns null when the offset was seen before or the count word cannot be read.
std::unique_ptr<TPxTIFFPage> ReadIFD(TLoadState& S, uint32_t Offset, int Depth, int64_t* LinkPosition)
{
    uint8_t countBytes[2];
    if (!S.Visited.insert(Offset).second || !ReadAt(S, Offset, countBytes, 2)) {
        S.Damaged = true;
        return nullptr;
    }
    uint32_t n = PxGetU16(countBytes, S.Little);
    // Entries beyond the stream's end are not there.
    if (int64_t(n) > (S.Size - Offset - 2) / 12) {
        S.Damaged = true;
        n = static_cast<uint32_t>((S.Size - Offset - 2) / 12);
    }
    std::vector<uint8_t> raw(size_t(n) * 12);
    if (n > 0 && !ReadAt(S, int64_t(Offset) + 2, raw.data(), int64_t(raw.size()))) return nullptr;
    // The link word follows the last kept entry; after truncation its 4 bytes may run past the
    // end, and LoadFromStream then treats the failed read as damage.
    if (LinkPosition) *LinkPosition = int64_t(Offset) + 2 + 12 * int64_t(n);

    auto page = std::make_unique<TPxTIFFPage>();
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* r = raw.data() + 12 * i;
        TPxTIFFEntry e;
        e.Tag = PxGetU16(r, S.Little);
        e.Type = PxGetU16(r + 2, S.Little);
        e.Count = PxGetU32(r + 4, S.Little);
        std::memcpy(e.Value, r + 8, 4);
        const uint64_t bytes = EntryBytes(e);
        // The sub-directory is read now and owned by the entry; its inline offset is zeroed
        // because output places it anew. A zero offset or nesting past kMaxSubIFDDepth drops the
        // entry.
        if (PxIsSubIFDTag(e.Tag)) {
            const uint32_t sub = PxGetU32(e.Value, S.Little);
            if (Depth >= kMaxSubIFDDepth || sub == 0) {
                S.Damaged = true;
                continue;
            }
            e.SubIFD = ReadIFD(S, sub, Depth + 1, nullptr);
            if (!e.SubIFD) continue;  // outside the stream, or looping back
            e.Type = 4;
            e.Count = 1;
            std::memset(e.Value, 0, 4);
        } else if (bytes > 4) {
            const uint32_t at = PxGetU32(e.Value, S.Little);
            // An entry whose data would run past the end is dropped, not truncated; the first test
            // also keeps S.Size - bytes from going negative in the second.
            if (bytes >= uint64_t(S.Size) || at > S.Size - int64_t(bytes)) {  // dropped
                S.Damaged = true;
                continue;
            }
            // SourceOffset records where the data was found; the written file places it anew.
            e.SourceOffset = at;
            e.Data.resize(static_cast<size_t>(bytes));
            ReadAt(S, at, e.Data.data(), int64_t(bytes));
        }
        page->Entries.push_back(std::move(e));
    }
    // Only top-level pages load chunk data and get the JPEG cleanup; sub-directories keep offset
    // tags as plain values.
    if (Depth == 0) {
        LoadChunks(S, *page);
        // A JPEG-compressed page that has both strips and an interchange
        // stream keeps only the interchange stream.
        const int compression = TPxTIFFHandler::FindTagIn(*page, 259);
        if (compression >= 0 && UnsignedValue(page->Entries[compression], 0, S.Little) == 6 &&
            TPxTIFFHandler::FindTagIn(*page, 273) >= 0 && TPxTIFFHandler::FindTagIn(*page, 513) >= 0) {
            // 273 is StripOffsets, 513 the JPEG interchange stream, 519 to 521 its table offsets,
            // and compression 6 is old-style JPEG; WriteIFD later rebuilds one strip offset
            // pointing into the interchange stream. Each tag is looked up afresh, so indices stay
            // valid after an erase.
            for (uint16_t tag : {273, 519, 520, 521}) {
                const int k = TPxTIFFHandler::FindTagIn(*page, tag);
                if (k >= 0) page->Entries.erase(page->Entries.begin() + k);
            }
        }
    }
    SortEntries(*page);
    return page;
}

// ---- writing

void Align(classlib::TStream* Stream)
{
    // Pads to an even position because TIFF offsets sit on word boundaries: at 101 one zero byte
    // is written, so the next block starts at 102.
    const int64_t pos = Stream->GetPosition();
    if (pos & 1) {
        const uint8_t zero = 0;
        Stream->WriteBuffer(&zero, 1);
    }
}

// The position of the first start-of-scan marker (FF DA) in a JPEG
// interchange stream, 0 when it has none.
uint32_t StartOfScan(const std::vector<uint8_t>& Jpeg)
{
    for (size_t i = 0; i + 1 < Jpeg.size(); ++i)
        if (Jpeg[i] == 0xFF && Jpeg[i + 1] == 0xDA) return static_cast<uint32_t>(i);
    return 0;
}

// Writes Page's directory, its next-IFD link zero, and the data of its
// entries after it. A top-level page whose JPEG interchange stream (513) is
// held without strip offsets (273) gets a strip offset for the write alone,
// pointing at the stream's start-of-scan marker as it is written.
int64_t WriteIFD(classlib::TStream* Stream, TPxTIFFPage& Page, bool Little, bool TopLevel)
{
    // Sorting first lets the synthetic strip entry be slotted in by tag order in a single pass.
    SortEntries(Page);
    const int jpegIndex = TPxTIFFHandler::FindTagIn(Page, 513);
    const bool addStrip = TopLevel && jpegIndex >= 0 && Page.Entries[size_t(jpegIndex)].IsOffsetTag &&
                          TPxTIFFHandler::FindTagIn(Page, 273) < 0;
    std::vector<TPxTIFFEntry*> entries;
    TPxTIFFEntry strip;
    strip.Tag = 273;
    strip.Type = 4;
    strip.Count = 1;
    bool placed = !addStrip;  // the entries stay sorted by tag
    for (TPxTIFFEntry& e : Page.Entries) {
        // Tag 513 is present whenever addStrip holds, so some tag above 273 always exists and the
        // strip entry is always placed, directly before that tag.
        if (!placed && e.Tag > 273) {
            entries.push_back(&strip);
            placed = true;
        }
        entries.push_back(&e);
    }
    int stripSlot = -1;
    const int64_t start = Stream->GetPosition();
    const auto n = static_cast<uint32_t>(entries.size());
    // The count word, table and zero link are written first as a placeholder so entry data can
    // follow; slots are filled in memory as the data lands, and the table is rewritten at the end.
    std::vector<uint8_t> table(2 + 12 * size_t(n) + 4, 0);
    PxPutU16(table.data(), static_cast<uint16_t>(n), Little);
    Stream->WriteBuffer(table.data(), int64_t(table.size()));
    for (uint32_t i = 0; i < n; ++i) {
        TPxTIFFEntry& e = *entries[i];
        // The strip entry precedes 513 in the table, so its slot is known by the time the JPEG
        // chunks are written. Its slot is first filled with a zero value and then patched at 513;
        // this order must hold or that zero would overwrite the patch.
        if (&e == &strip) stripSlot = int(i);
        uint8_t* slot = table.data() + 2 + 12 * i;
        uint16_t type = e.Type;
        uint32_t count = e.Count;
        uint8_t word[4];
        std::memcpy(word, e.Value, 4);
        if (e.IsOffsetTag) {
            type = 4;
            count = static_cast<uint32_t>(e.Chunks.size());
            std::vector<uint32_t> positions;
            for (const std::vector<uint8_t>& chunk : e.Chunks) {
                // Each chunk starts on an even position; empty chunks still get a position, so
                // offsets and chunk counts stay paired.
                Align(Stream);
                positions.push_back(static_cast<uint32_t>(Stream->GetPosition()));
                if (!chunk.empty()) Stream->WriteBuffer(chunk.data(), int64_t(chunk.size()));
            }
            if (addStrip && e.Tag == 513 && stripSlot >= 0 && !positions.empty()) {
                // Example: a stream written at 1000 whose start-of-scan marker is at byte 600
                // gives a strip offset of 1600.
                const uint32_t at = positions[0] + (e.Chunks[0].empty() ? 0 : StartOfScan(e.Chunks[0]));
                PxPutU32(table.data() + 2 + 12 * size_t(stripSlot) + 8, at, Little);
            }
            // One chunk puts its offset inline; several write an array of LONG offsets after the
            // chunks and point to it; none gives offset 0.
            if (positions.size() == 1) {
                PxPutU32(word, positions[0], Little);
            } else if (positions.size() > 1) {
                Align(Stream);
                PxPutU32(word, static_cast<uint32_t>(Stream->GetPosition()), Little);
                std::vector<uint8_t> array(positions.size() * 4);
                for (size_t k = 0; k < positions.size(); ++k) PxPutU32(array.data() + 4 * k, positions[k], Little);
                Stream->WriteBuffer(array.data(), int64_t(array.size()));
            } else {
                std::memset(word, 0, 4);
            }
        } else if (e.SubIFD) {
            // The sub-directory is written in place at once, so its position is known before its
            // own entries' data follows it.
            Align(Stream);
            type = 4;
            count = 1;
            PxPutU32(word, static_cast<uint32_t>(Stream->GetPosition()), Little);
            WriteIFD(Stream, *e.SubIFD, Little, false);
        } else if (EntryBytes(e) > 4) {
            Align(Stream);
            PxPutU32(word, static_cast<uint32_t>(Stream->GetPosition()), Little);
            Stream->WriteBuffer(e.Data.data(), int64_t(e.Data.size()));
        }
        PxPutU16(slot, e.Tag, Little);
        PxPutU16(slot + 2, type, Little);
        PxPutU32(slot + 4, count, Little);
        std::memcpy(slot + 8, word, 4);
    }
    // The stream returns to the end afterwards, so later writes append instead of overwriting
    // entry data.
    const int64_t end = Stream->GetPosition();
    Stream->SetPosition(start);
    Stream->WriteBuffer(table.data(), int64_t(table.size()));
    Stream->SetPosition(end);
    // The returned position is the next-directory link word, which WriteStream patches when
    // another page follows.
    return start + 2 + 12 * int64_t(n);
}

// Reverses the byte order of an entry's values in place, so an entry taken from a file of the
// other byte order reads correctly here; sub-directory entries are converted one by one.
void ConvertEntry(TPxTIFFEntry& E)
{
    if (E.IsOffsetTag) return;  // offsets are rewritten, chunks are image data
    if (E.SubIFD) {
        for (TPxTIFFEntry& s : E.SubIFD->Entries) ConvertEntry(s);
        return;
    }
    if (EntryBytes(E) > 4)
        PxSwapTIFFValues(E.Type, E.Data.data(), E.Count, E.Data.size());
    else
        PxSwapTIFFValues(E.Type, E.Value, E.Count, 4);
}

}  // namespace

// Byte size of one value of a TIFF field type: BYTE 1, ASCII 1, SHORT 2, LONG 4, RATIONAL 8, SBYTE
// 1, UNDEFINED 1, SSHORT 2, SLONG 4, SRATIONAL 8, FLOAT 4, DOUBLE 8; 0 for type 0 and any type
// above 12.
uint32_t PxTIFFTypeSize(uint16_t Type)
{
    static const uint8_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return Type <= 12 ? kSizes[Type] : 0;
}

// Rationals are two LONGs, so each half is reversed separately: a RATIONAL of count 3 is six
// 4-byte reversals over 24 bytes. Only whole units inside Size are touched and one-byte types are
// left alone; the doubling saturates so a huge count cannot wrap.
void PxSwapTIFFValues(uint16_t Type, uint8_t* Data, uint64_t Count, uint64_t Size)
{
    uint32_t unit = PxTIFFTypeSize(Type);
    if (Type == 5 || Type == 10) {  // two 32-bit halves
        unit = 4;
        Count = Count > UINT64_MAX / 2 ? UINT64_MAX : Count * 2;
    }
    if (unit < 2 || Data == nullptr) return;
    for (uint64_t i = 0; i < Count && (i + 1) * unit <= Size; ++i) std::reverse(Data + i * unit, Data + (i + 1) * unit);
}

bool PxIsSubIFDTag(uint16_t Tag) { return Tag == PxTagExifIFD || Tag == PxTagGPSIFD || Tag == PxTagInteropIFD; }

// Maps an offset tag to the tag holding the byte counts of its chunks; 0 means the tag carries no
// chunks. The last two pairs apply only when Version is 444.
uint16_t PxTIFFOffsetPartner(uint16_t Tag, uint16_t Version)
{
    switch (Tag) {
    case 273: return 279;
    case 324: return 325;
    case 513: return 514;
    case 48320: return Version == 444 ? 48321 : 0;
    case 48322: return Version == 444 ? 48323 : 0;
    default: return 0;
    }
}

// Deep copy: the sub-directory is cloned entry by entry, so the copy owns its own tree.
TPxTIFFEntry TPxTIFFEntry::Clone() const
{
    TPxTIFFEntry c;
    c.Tag = Tag;
    c.Type = Type;
    c.Count = Count;
    std::memcpy(c.Value, Value, 4);
    c.Data = Data;
    if (SubIFD) {
        c.SubIFD = std::make_unique<TPxTIFFPage>();
        for (const TPxTIFFEntry& e : SubIFD->Entries) c.SubIFD->Entries.push_back(e.Clone());
    }
    c.Chunks = Chunks;
    c.IsOffsetTag = IsOffsetTag;
    c.SourceOffset = SourceOffset;
    return c;
}

// A missing file still yields a handler, just with no pages.
std::unique_ptr<TPxTIFFHandler> TPxTIFFHandler::CreateFromFile(const std::wstring& Name)
{
    auto handler = std::make_unique<TPxTIFFHandler>();
    if (PxFileExists(Name)) {
        classlib::TFileStream file(Name, classlib::fmOpenRead | classlib::fmShareDenyWrite);
        handler->LoadFromStream(&file);
    }
    return handler;
}

std::unique_ptr<TPxTIFFHandler> TPxTIFFHandler::CreateFromStream(classlib::TStream* Stream)
{
    auto handler = std::make_unique<TPxTIFFHandler>();
    if (Stream) handler->LoadFromStream(Stream);
    return handler;
}

void TPxTIFFHandler::Clear()
{
    Pages.clear();
    Damaged = false;
    ChainCut = false;
}

// Returns false only for a short header or an unknown byte-order mark; otherwise true, with
// problems in Damaged and a link past the end in ChainCut. Pages read before a failing directory
// are kept.
bool TPxTIFFHandler::LoadFromStream(classlib::TStream* Stream)
{
    Clear();
    uint8_t header[8];
    const int64_t size = Stream->GetSize();
    // The header holds the byte-order mark II (little-endian) or MM (big-endian), a 16-bit version
    // and the 32-bit offset of the first directory.
    if (Stream->Read(header, 8) != 8) return false;
    if (header[0] == 'I' && header[1] == 'I')
        BigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M')
        BigEndian = true;
    else
        return false;
    Version = PxGetU16(header + 2, Little());
    TLoadState state{Stream, size, Little(), Version, 2 * size + 65536, {}};
    uint32_t next = PxGetU32(header + 4, Little());
    // Stops at a zero link, a link at or past the end, or one already read; after the loop these
    // cases are sorted into Damaged and ChainCut.
    while (next != 0 && int64_t(next) < size && state.Visited.count(next) == 0) {
        int64_t link = -1;
        std::unique_ptr<TPxTIFFPage> page = ReadIFD(state, next, 0, &link);
        if (!page) {
            next = 0;
            break;
        }
        Pages.push_back(std::move(page));
        uint8_t word[4];
        if (link < 0 || !ReadAt(state, link, word, 4)) {
            state.Damaged = true;
            next = 0;
            break;
        }
        next = PxGetU32(word, Little());
    }
    if (next != 0 && state.Visited.count(next) != 0) state.Damaged = true;
    // ChainCut marks a chain that points past the end, as a truncated file does, kept apart from a
    // loop back to a read directory.
    ChainCut = next != 0 && int64_t(next) >= size;
    Damaged = state.Damaged;
    return true;
}

TPxTIFFPage* TPxTIFFHandler::GetPage(int Page) const
{
    return Page >= 0 && Page < GetPageCount() ? Pages[size_t(Page)].get() : nullptr;
}

TPxTIFFPage* TPxTIFFHandler::AddPage()
{
    Pages.push_back(std::make_unique<TPxTIFFPage>());
    return Pages.back().get();
}

int TPxTIFFHandler::FindTagIn(const TPxTIFFPage& Entries, uint16_t Tag)
{
    for (size_t i = 0; i < Entries.Entries.size(); ++i)
        if (Entries.Entries[i].Tag == Tag) return static_cast<int>(i);
    return -1;
}

int TPxTIFFHandler::FindTag(int Page, uint16_t Tag) const
{
    const TPxTIFFPage* page = GetPage(Page);
    return page ? FindTagIn(*page, Tag) : -1;
}

const uint8_t* TPxTIFFHandler::GetEntryBytes(const TPxTIFFEntry& Entry) const { return BytesOf(Entry); }

// Missing tags give 0. For offset entries the value is the in-memory address of chunk I, or 0 for
// an empty chunk, since file offsets no longer apply after loading. SBYTE and SLONG are
// sign-extended; other types come back unsigned.
int64_t TPxTIFFHandler::GetTagValue(const TPxTIFFPage& Entries, uint16_t Tag, uint32_t I) const
{
    const int k = FindTagIn(Entries, Tag);
    if (k < 0) return 0;
    const TPxTIFFEntry& e = Entries.Entries[size_t(k)];
    if (e.IsOffsetTag)
        return I < e.Chunks.size() && !e.Chunks[I].empty()
                   ? static_cast<int64_t>(reinterpret_cast<intptr_t>(e.Chunks[I].data()))
                   : 0;
    if (e.Type == 6 && I < e.Count) return static_cast<int8_t>(BytesOf(e)[I]);
    if (e.Type == 9) return static_cast<int32_t>(UnsignedValue(e, I, Little()));
    return UnsignedValue(e, I, Little());
}

// Replaces any entry with this tag and appends the new one unsorted; WriteIFD sorts before
// writing. Out-of-line data is zero-filled past Size, e.g. SHORT count 3 with Size 4 gives 6
// bytes, the last 2 zero.
void TPxTIFFHandler::AddTagData(TPxTIFFPage& Entries, uint16_t Tag, uint16_t Type, uint32_t Count,
                                const uint8_t* Data, size_t Size)
{
    const int k = FindTagIn(Entries, Tag);
    if (k >= 0) DeleteTag(Entries, k, true);
    TPxTIFFEntry e;
    e.Tag = Tag;
    e.Type = Type;
    e.Count = Count;
    const uint64_t bytes = EntryBytes(e);
    if (bytes > 4) {
        e.Data.assign(size_t(bytes), 0);
        std::memcpy(e.Data.data(), Data, std::min<size_t>(Size, size_t(bytes)));
    } else if (Data != nullptr) {
        std::memcpy(e.Value, Data, std::min<size_t>(Size, size_t(bytes)));
    }
    Entries.Entries.push_back(std::move(e));
}

void TPxTIFFHandler::AddTag(TPxTIFFPage& Entries, uint16_t Tag, double Value, uint16_t Type)
{
    uint8_t b[8] = {};
    const bool l = Little();
    switch (Type) {
    case 1: case 6: b[0] = static_cast<uint8_t>(static_cast<int64_t>(Value)); break;
    case 3: case 8: PxPutU16(b, static_cast<uint16_t>(static_cast<int64_t>(Value)), l); break;
    case 4: case 9: PxPutU32(b, static_cast<uint32_t>(static_cast<int64_t>(Value)), l); break;
    case 5: case 10:
        PxPutU32(b, static_cast<uint32_t>(static_cast<int64_t>(Value * 10000)), l);
        PxPutU32(b + 4, 10000, l);
        break;
    case 11: {
        const float f = static_cast<float>(Value);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        PxPutU32(b, u, l);
        break;
    }
    case 12: {
        uint64_t u;
        std::memcpy(&u, &Value, 8);
        // The two 32-bit halves are placed by byte order, so the 8 bytes as a whole are little- or
        // big-endian.
        PxPutU32(b + (l ? 0 : 4), static_cast<uint32_t>(u), l);
        PxPutU32(b + (l ? 4 : 0), static_cast<uint32_t>(u >> 32), l);
        break;
    }
    default: return;  // ASCII goes through the text overload; other types are not supported
    }
    AddTagData(Entries, Tag, Type, 1, b, PxTIFFTypeSize(Type));
}

// A NUL is appended and counted, so "AB" becomes an ASCII entry of count 3.
void TPxTIFFHandler::AddTag(TPxTIFFPage& Entries, uint16_t Tag, const std::string& Text)
{
    std::vector<uint8_t> bytes(Text.begin(), Text.end());
    bytes.push_back(0);
    AddTagData(Entries, Tag, 2, static_cast<uint32_t>(bytes.size()), bytes.data(), bytes.size());
}

void TPxTIFFHandler::DeleteTag(TPxTIFFPage& Entries, int Index, bool)
{
    if (Index >= 0 && size_t(Index) < Entries.Entries.size()) Entries.Entries.erase(Entries.Entries.begin() + Index);
}

void TPxTIFFHandler::DeletePage(int Page)
{
    if (GetPage(Page)) Pages.erase(Pages.begin() + Page);
}

// Clones the entry so the source keeps its own, converts byte order when the two handlers differ,
// then replaces any entry with the same tag on the destination page. An invalid page or index does
// nothing.
void TPxTIFFHandler::CopyTag(const TPxTIFFHandler& Source, int SourcePage, int TagIndex, int DestPage)
{
    const TPxTIFFPage* from = Source.GetPage(SourcePage);
    TPxTIFFPage* to = GetPage(DestPage);
    if (from == nullptr || to == nullptr || TagIndex < 0 || size_t(TagIndex) >= from->Entries.size()) return;
    TPxTIFFEntry copy = from->Entries[size_t(TagIndex)].Clone();
    if (Source.BigEndian != BigEndian) ConvertEntry(copy);
    const int k = FindTagIn(*to, copy.Tag);
    if (k >= 0) DeleteTag(*to, k, true);
    to->Entries.push_back(std::move(copy));
}

// Writes at the stream's current position, and offsets are absolute stream positions, so the first
// directory is at start + 8, right after the header. A valid Page writes that page alone; any
// other value writes every page.
void TPxTIFFHandler::WriteStream(classlib::TStream* Stream, int Page)
{
    const int64_t start = Stream->GetPosition();
    uint8_t header[8];
    header[0] = header[1] = BigEndian ? 'M' : 'I';
    PxPutU16(header + 2, Version, Little());
    PxPutU32(header + 4, static_cast<uint32_t>(start + 8), Little());
    Stream->WriteBuffer(header, 8);
    std::vector<TPxTIFFPage*> pages;
    if (GetPage(Page))
        pages.push_back(GetPage(Page));
    else
        for (auto& p : Pages) pages.push_back(p.get());
    if (pages.empty()) {
        // No IFD at all: a header whose first IFD is an empty directory.
        const uint8_t empty[6] = {};
        Stream->WriteBuffer(empty, 6);
        return;
    }
    // Each page is written with a zero link; when another follows, the previous link word is
    // patched to the aligned start of the next.
    for (size_t i = 0; i < pages.size(); ++i) {
        const int64_t link = WriteIFD(Stream, *pages[i], Little(), true);
        if (i + 1 < pages.size()) {
            Align(Stream);
            const int64_t next = Stream->GetPosition();
            uint8_t word[4];
            PxPutU32(word, static_cast<uint32_t>(next), Little());
            Stream->SetPosition(link);
            Stream->WriteBuffer(word, 4);
            Stream->SetPosition(next);
        }
    }
}

void TPxTIFFHandler::WriteFile(const std::wstring& Name, int Page)
{
    classlib::TFileStream file(Name, classlib::fmCreate);
    WriteStream(&file, Page);
}

}  // namespace imaging
