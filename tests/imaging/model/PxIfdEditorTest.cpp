// The TIFF directory editor (TPxTIFFHandler) and the maker-note container
// (TPxTagsHandler).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "classlib/Streams.h"
#include "imaging/model/PxIfdEditor.h"
#include "imaging/model/PxMakerNote.h"

using namespace imaging;

namespace {

// Builds TIFF bytes in either byte order.
struct TBytes {
    // Chooses the byte order for every multi-byte write through U16, U32 and Put32At, and Header
    // writes the matching "II" or "MM" marker from it.
    bool Little = true;
    std::vector<uint8_t> B;
    size_t Size() const { return B.size(); }
    void U8(uint8_t v) { B.push_back(v); }
    // Encodes into a two-byte scratch buffer with PxPutU16 in the chosen order, then appends, so
    // callers never deal with byte order.
    void U16(uint16_t v)
    {
        uint8_t p[2];
        PxPutU16(p, v, Little);
        B.insert(B.end(), p, p + 2);
    }
    void U32(uint32_t v)
    {
        uint8_t p[4];
        PxPutU32(p, v, Little);
        B.insert(B.end(), p, p + 4);
    }
    // Appends one 12-byte directory entry. Value is always written as a 32-bit word in the file's
    // order, so an inline SHORT in big-endian files must be shifted into the high half to occupy
    // the first two bytes (see the width and compression entries).
    void Entry(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) { U16(Tag), U16(Type), U32(Count), U32(Value); }
    // Eight bytes: the order marker twice, the magic 42 and the offset of the first directory;
    // tests pass 8 so the first directory follows directly.
    void Header(uint32_t FirstIFD)
    {
        U8(Little ? 'I' : 'M'), U8(Little ? 'I' : 'M'), U16(42), U32(FirstIFD);
    }
    void Text(const char* s, size_t n) { B.insert(B.end(), s, s + n); }
    // Resizes with zero bytes; used to place data at a fixed offset or to pad a table to its
    // claimed length.
    void PadTo(size_t n) { B.resize(n, 0); }
    // Overwrites a word already written, for forward links whose target is only known after later
    // data is appended.
    void Put32At(size_t at, uint32_t v) { PxPutU32(B.data() + at, v, Little); }
};

// Empties the shared stream, copies the bytes in and rewinds to 0 so a loader starts at the
// header; an empty vector leaves an empty stream.
classlib::TMemoryStream* Stream(const std::vector<uint8_t>& Bytes, classlib::TMemoryStream& S)
{
    S.Clear();
    if (!Bytes.empty()) S.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    S.SetPosition(0);
    return &S;
}

// Copies the whole stream from its start, regardless of the current position.
std::vector<uint8_t> Bytes(classlib::TMemoryStream& S)
{
    const auto* p = static_cast<const uint8_t*>(S.GetMemory());
    return std::vector<uint8_t>(p, p + S.GetSize());
}

// A TIFF of Pages one-row pages, each with a 4-byte strip "Pn.." and an
// ImageDescription of 6 characters; the last page links to LastNext.
std::vector<uint8_t> MultiPage(bool Little, int Pages, uint32_t LastNext = 0)
{
    TBytes t;
    t.Little = Little;
    t.Header(8);
    for (int p = 0; p < Pages; ++p) {
        const size_t ifd = t.Size();
        // Page data starts after the entry count (2), four 12-byte entries and the 4-byte next
        // link. For the first page the directory is at 8, so data is 62, the strip is at 68 and
        // the next directory at 72.
        const size_t data = ifd + 2 + 4 * 12 + 4;
        t.U16(4);
        // Width 4 as an inline SHORT: little-endian puts 4 in the low bytes of the word,
        // big-endian needs 4 << 16 so the first two bytes read 00 04.
        t.Entry(256, 3, 1, Little ? 4 : 4u << 16);
        // Count 6 includes the trailing zero that Description relies on.
        t.Entry(270, 2, 6, uint32_t(data));
        t.Entry(273, 4, 1, uint32_t(data + 6));
        t.Entry(279, 4, 1, 4);
        // The link is written as 0 and patched once this page's data has been appended.
        const size_t link = t.Size();
        t.U32(0);
        const char text[6] = {'p', 'a', 'g', 'e', char('0' + p), 0};
        t.Text(text, 6);
        const char strip[4] = {'P', char('0' + p), 'x', 'y'};
        t.Text(strip, 4);
        // Each page but the last links to the current end, where the next directory will start;
        // the last one gets LastNext, which tests use for loops and out-of-range links.
        t.Put32At(link, p + 1 < Pages ? uint32_t(t.Size()) : LastNext);
    }
    return t.B;
}

// Returns "" when tag 270 is absent, otherwise reads the entry's bytes as a zero-terminated
// string.
std::string Description(const TPxTIFFHandler& H, int Page)
{
    const TPxTIFFPage* p = H.GetPage(Page);
    const int k = TPxTIFFHandler::FindTagIn(*p, 270);
    if (k < 0) return "";
    const TPxTIFFEntry& e = p->Entries[size_t(k)];
    return std::string(reinterpret_cast<const char*>(H.GetEntryBytes(e)));
}

// Reads four bytes at whatever GetTagValue returns for tag 273, element 0; a zero result gives an
// empty string.
std::string Strip(const TPxTIFFHandler& H, int Page)
{
    const auto* p = reinterpret_cast<const char*>(H.GetTagValue(*H.GetPage(Page), 273, 0));
    return p ? std::string(p, 4) : "";
}

}  // namespace

TEST(PxTIFFHandler, LoadsPagesAndWritesThemBackChained)
{
    // Every check runs for both byte orders so reading and writing are exercised in II and MM
    // files.
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        classlib::TMemoryStream s;
        TPxTIFFHandler h;
        ASSERT_TRUE(h.LoadFromStream(Stream(MultiPage(little, 3), s)));
        EXPECT_FALSE(h.Damaged);
        ASSERT_EQ(h.GetPageCount(), 3);
        EXPECT_EQ(h.BigEndian, !little);
        // Both encodings of the inline width from MultiPage must decode to 4.
        EXPECT_EQ(h.GetTagValue(*h.GetPage(1), 256, 0), 4);
        EXPECT_EQ(Description(h, 2), "page2");
        EXPECT_EQ(Strip(h, 1), "P1xy");
        // An unknown tag and a page index past the end both give -1.
        EXPECT_EQ(h.FindTag(0, 999), -1);
        EXPECT_EQ(h.FindTag(5, 256), -1);

        // All pages, at a stream position other than 0: strips move, the
        // chain stays in order and ends with 0.
        classlib::TMemoryStream out;
        // Three bytes of padding put the header at position 3, so the offsets written must account
        // for where the file starts in the stream.
        out.WriteBuffer("pad", 3);
        // -1 writes every page, chained; a page index, as below, writes that page alone.
        h.WriteStream(&out, -1);
        out.SetPosition(3);
        TPxTIFFHandler back;
        ASSERT_TRUE(back.LoadFromStream(&out));
        EXPECT_FALSE(back.Damaged);
        ASSERT_EQ(back.GetPageCount(), 3);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(Description(back, p), "page" + std::to_string(p));
            EXPECT_EQ(Strip(back, p), "P" + std::to_string(p) + "xy");
        }
        // One page only.
        classlib::TMemoryStream one;
        h.WriteStream(&one, 1);
        one.SetPosition(0);
        // Loading again into the same handler replaces its pages, so only the single written page
        // is counted.
        ASSERT_TRUE(back.LoadFromStream(&one));
        ASSERT_EQ(back.GetPageCount(), 1);
        EXPECT_EQ(Description(back, 0), "page1");
    }
}

TEST(PxTIFFHandler, AJPEGStreamWithoutStripsGetsAStripOffsetAtItsScan)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        // A compression-6 page with strips and an interchange stream whose
        // start-of-scan marker lies 6 bytes in; the loader keeps only the
        // stream.
        const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0xFF, 0xDA, 0x12, 0x34, 0xFF, 0xD9};
        TBytes t;
        t.Little = little;
        t.Header(8);
        // 8 + 2 + 60 + 4 = 74: the stream starts right after the five-entry directory, and the
        // strip entry claims 80 with 6 bytes.
        const uint32_t data = 8 + 2 + 5 * 12 + 4;
        t.U16(5);
        t.Entry(259, 3, 1, little ? 6 : 6u << 16);
        t.Entry(273, 4, 1, data + 6);
        t.Entry(279, 4, 1, 6);
        t.Entry(513, 4, 1, data);
        t.Entry(514, 4, 1, sizeof(jpeg));
        t.U32(0);
        t.Text(reinterpret_cast<const char*>(jpeg), sizeof(jpeg));
        classlib::TMemoryStream s;
        TPxTIFFHandler h;
        ASSERT_TRUE(h.LoadFromStream(Stream(t.B, s)));
        // After loading, the strip entry is gone; only the interchange stream tags remain.
        ASSERT_EQ(h.FindTag(0, 273), -1);
        const size_t held = h.GetPage(0)->Entries.size();

        classlib::TMemoryStream out;
        out.WriteBuffer("pad", 3);
        h.WriteStream(&out, 0);
        const std::vector<uint8_t> b = Bytes(out);
        // The directory offset is read at 3 + 4 because the header starts after the pad, and it
        // indexes the whole output directly, so written offsets count from the stream's start.
        const uint32_t ifd = PxGetU32(b.data() + 3 + 4, little);
        const uint16_t n = PxGetU16(b.data() + ifd, little);
        // One entry more than the page holds: the strip offset added only while writing.
        EXPECT_EQ(n, held + 1);
        std::vector<uint16_t> tags;
        uint32_t strip = 0, stream = 0;
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t* e = b.data() + ifd + 2 + 12 * i;
            tags.push_back(PxGetU16(e, little));
            if (tags.back() == 273) {
                EXPECT_EQ(PxGetU16(e + 2, little), 4);
                EXPECT_EQ(PxGetU32(e + 4, little), 1u);
                strip = PxGetU32(e + 8, little);
            }
            if (tags.back() == 513) stream = PxGetU32(e + 8, little);
        }
        // The added entry is placed so the directory stays in ascending tag order.
        EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
        ASSERT_NE(stream, 0u);
        // The strip offset is the stream offset plus 6, the position of the scan marker inside the
        // stream.
        EXPECT_EQ(strip, stream + 6);
        ASSERT_LT(strip + 1, b.size());
        EXPECT_EQ(b[strip], 0xFF);
        EXPECT_EQ(b[strip + 1], 0xDA);
        // The strip offset lives only in the written file.
        EXPECT_EQ(h.GetPage(0)->Entries.size(), held);
        EXPECT_EQ(h.FindTag(0, 273), -1);
    }
}

TEST(PxTIFFHandler, FilesAreReadAndWritten)
{
    testsupport::TempDir dir;
    // A missing file yields a handler with no pages rather than a null result.
    EXPECT_EQ(TPxTIFFHandler::CreateFromFile(dir.File(L"none.tif"))->GetPageCount(), 0);
    classlib::TMemoryStream s;
    auto h = TPxTIFFHandler::CreateFromStream(Stream(MultiPage(false, 2), s));
    h->WriteFile(dir.File(L"two.tif"), -1);
    auto back = TPxTIFFHandler::CreateFromFile(dir.File(L"two.tif"));
    ASSERT_EQ(back->GetPageCount(), 2);
    // The big-endian source is written back in big-endian order.
    EXPECT_TRUE(back->BigEndian);
    EXPECT_EQ(Strip(*back, 1), "P1xy");
}

TEST(PxTIFFHandler, LoopsAndBadSizesAreCut)
{
    classlib::TMemoryStream s;
    TPxTIFFHandler h;
    // The second IFD links back to the first: two pages.
    ASSERT_TRUE(h.LoadFromStream(Stream(MultiPage(true, 2, 8), s)));
    EXPECT_EQ(h.GetPageCount(), 2);
    EXPECT_TRUE(h.Damaged);
    // A link leaving the stream ends the chain; the pages before it stay.
    ASSERT_TRUE(h.LoadFromStream(Stream(MultiPage(true, 2, 0xFFFFF0), s)));
    EXPECT_EQ(h.GetPageCount(), 2);
    EXPECT_FALSE(h.Damaged);
    EXPECT_TRUE(h.ChainCut);

    // An EXIF IFD that lists itself, and one that points back at IFD0.
    for (uint32_t target : {26u, 8u}) {
        TBytes t;
        t.Header(8);
        t.U16(1);
        t.Entry(PxTagExifIFD, 4, 1, target);
        t.U32(0);
        t.U16(1);  // at 26
        t.Entry(PxTagExifIFD, 4, 1, 26);
        t.U32(0);
        ASSERT_TRUE(h.LoadFromStream(Stream(t.B, s)));
        EXPECT_TRUE(h.Damaged);
        ASSERT_EQ(h.GetPageCount(), 1);
    }

    // Counts whose byte size overflows 32 bits, values past the end, an
    // entry table longer than the stream: dropped, never read.
    TBytes t;
    t.Header(8);
    t.U16(5);
    // RATIONAL is 8 bytes, and 0x20000001 × 8 = 0x100000008 exceeds 32 bits.
    t.Entry(282, 5, 0x20000001, 8);
    // 100 bytes at offset 8 run past the 70-byte stream.
    t.Entry(270, 2, 100, 8);
    t.Entry(256, 3, 1, 7);
    // The entry stays, but its value lies outside the stream, so GetTagValue gives 0 below.
    t.Entry(273, 4, 1, 0xFFFFFF00);
    t.Entry(279, 4, 1, 0xFFFF);
    // (the table claims 5 entries; the stream ends here)
    ASSERT_TRUE(h.LoadFromStream(Stream(t.B, s)));
    EXPECT_TRUE(h.Damaged);
    ASSERT_EQ(h.GetPageCount(), 1);
    EXPECT_EQ(h.FindTag(0, 282), -1);
    EXPECT_EQ(h.FindTag(0, 270), -1);
    EXPECT_EQ(h.GetTagValue(*h.GetPage(0), 256, 0), 7);
    EXPECT_EQ(h.GetTagValue(*h.GetPage(0), 273, 0), 0);  // chunk outside: empty

    // Not TIFF.
    EXPECT_FALSE(h.LoadFromStream(Stream({'X', 'X', 42, 0, 8, 0, 0, 0}, s)));
    EXPECT_FALSE(h.LoadFromStream(Stream({'I', 'I'}, s)));
}

TEST(PxTIFFHandler, AddDeleteAndCopyTags)
{
    classlib::TMemoryStream s;
    // An empty stream gives a handler with no pages.
    auto exif = TPxTIFFHandler::CreateFromStream(Stream({}, s));
    EXPECT_EQ(exif->GetPageCount(), 0);
    // A block with an EXIF IFD: exposure time 1/125 (RATIONAL), ISO 200.
    TBytes t;
    t.Little = false;
    t.Header(8);
    t.U16(2);
    // Four ASCII bytes fit inline; in big-endian order the word lays out as 41 42 43 00.
    t.Entry(271, 2, 4, 0x41424300);  // "ABC"
    // The EXIF directory starts after IFD0's 2 + 24 + 4 bytes, at 38.
    t.Entry(PxTagExifIFD, 4, 1, 8 + 2 + 24 + 4);
    t.U32(0);
    t.U16(2);
    // At this point Size() is 40, so the rational lands after two entries and the link, at 68.
    t.Entry(33434, 5, 1, uint32_t(t.Size() + 24 + 4));
    t.Entry(34855, 3, 1, 200u << 16);
    t.U32(0);
    t.U32(1), t.U32(125);
    ASSERT_TRUE(exif->LoadFromStream(Stream(t.B, s)));
    ASSERT_FALSE(exif->Damaged);

    for (bool destBig : {false, true}) {
        SCOPED_TRACE(destBig ? "MM" : "II");
        TPxTIFFHandler dest;
        // BigEndian is set before any tag is added and decides the order of the written file.
        dest.BigEndian = destBig;
        TPxTIFFPage* page = dest.AddPage();
        dest.AddTag(*page, 256, 300, 3);
        // The double is stored as a RATIONAL; the read-back below expects 72.5 as 725000 / 10000.
        dest.AddTag(*page, 282, 72.5, 5);
        dest.AddTag(*page, 305, std::string("Velmo Morvane"));
        dest.AddTag(*page, 256, 640, 4);  // replaces
        // CopyTag takes a source handler, source page, source entry index and destination page.
        dest.CopyTag(*exif, 0, exif->FindTag(0, 271), 0);
        dest.CopyTag(*exif, 0, exif->FindTag(0, PxTagExifIFD), 0);
        // Index -1 and the absent source page 3 add no entry, leaving 256, 282, 305, 271 and the
        // EXIF pointer: five entries.
        dest.CopyTag(*exif, 0, -1, 0);  // nothing
        dest.CopyTag(*exif, 3, 0, 0);   // nothing
        ASSERT_EQ(page->Entries.size(), 5u);
        dest.DeleteTag(*page, TPxTIFFHandler::FindTagIn(*page, 305));
        ASSERT_EQ(page->Entries.size(), 4u);

        classlib::TMemoryStream out;
        dest.WriteStream(&out, 0);
        out.SetPosition(0);
        TPxTIFFHandler back;
        ASSERT_TRUE(back.LoadFromStream(&out));
        ASSERT_FALSE(back.Damaged);
        const TPxTIFFPage& p = *back.GetPage(0);
        EXPECT_EQ(back.GetTagValue(p, 256, 0), 640);
        EXPECT_EQ(back.FindTag(0, 305), -1);
        const TPxTIFFEntry& res = p.Entries[size_t(TPxTIFFHandler::FindTagIn(p, 282))];
        // GetEntryBytes returns the raw bytes in file order, so the decoding order follows the
        // destination's order.
        EXPECT_EQ(PxGetU32(back.GetEntryBytes(res), !destBig), 725000u);
        EXPECT_EQ(PxGetU32(back.GetEntryBytes(res) + 4, !destBig), 10000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetEntryBytes(
                      p.Entries[size_t(TPxTIFFHandler::FindTagIn(p, 271))]))),
                  "ABC");
        // The EXIF IFD came along whole, its values in the destination's order.
        const TPxTIFFEntry& sub = p.Entries[size_t(TPxTIFFHandler::FindTagIn(p, PxTagExifIFD))];
        // Loading an EXIF pointer parses its directory into a child page reached through SubIFD.
        ASSERT_TRUE(sub.SubIFD);
        EXPECT_EQ(back.GetTagValue(*sub.SubIFD, 34855, 0), 200);
        const TPxTIFFEntry& time = sub.SubIFD->Entries[size_t(TPxTIFFHandler::FindTagIn(*sub.SubIFD, 33434))];
        EXPECT_EQ(PxGetU32(back.GetEntryBytes(time), !destBig), 1u);
        EXPECT_EQ(PxGetU32(back.GetEntryBytes(time) + 4, !destBig), 125u);
    }
    exif->DeletePage(0);
    EXPECT_EQ(exif->GetPageCount(), 0);
}

// ---- maker notes

namespace {

// A Nikon type-3 note: signature, embedded big-endian header, IFD with a
// SHORT pair inline and 8 ASCII bytes at offset 26 + 4 (relative to the
// embedded header).
std::vector<uint8_t> NikonNote()
{
    // A 10-byte signature followed by an embedded big-endian header; offsets inside count from
    // that header, not from the note's first byte.
    TBytes t;
    t.Little = false;
    t.Text("Nikon\0\x02\x10\0\0", 10);
    t.Header(8);
    t.U16(2);
    // Two SHORTs fit in the value word: 200 written big-endian gives 00 00 00 C8, read as 0 and
    // 200.
    t.Entry(2, 3, 2, 200);           // SHORTs 0, 200
    // 8 + 2 + 24 + 4 = 38 from the embedded header, right after the link, which is note byte 48.
    t.Entry(4, 2, 8, 8 + 2 + 24 + 4);
    t.U32(0);
    t.Text("FINE   \0", 8);
    return t.B;
}

}  // namespace

TEST(PxTagsHandler, NikonNoteKeepsItsHeaderOrderAndRelativeOffsets)
{
    const std::vector<uint8_t> note = NikonNote();
    classlib::TMemoryStream block;
    // Ten bytes ahead of the note check that header-relative offsets do not depend on where the
    // note sits.
    block.WriteBuffer("0123456789", 10);  // the note sits at 10 in the block
    block.WriteBuffer(note.data(), static_cast<int64_t>(note.size()));
    block.SetPosition(10);
    TPxTagsHandler h;
    // The last argument gives the block's order as little-endian; the note's own header overrides
    // it, so ReadLittleEndian is false.
    h.ReadFromStream(&block, static_cast<int32_t>(note.size()), true);
    EXPECT_EQ(h.Device.Signature, std::string("Nikon\0\x02\x10\0\0", 10));
    EXPECT_FALSE(h.ReadLittleEndian);
    ASSERT_EQ(h.Entries.size(), 2u);
    EXPECT_EQ(h.Entries[0].Tag, 2);
    const auto* tags = static_cast<const uint8_t*>(h.TagStream.GetMemory());
    // Entry values that point outside the entry are offsets into TagStream, where the eight ASCII
    // bytes are kept.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tags + h.Entries[1].Value)), "FINE   ");

    // Written anywhere, the note is the same bytes.
    classlib::TMemoryStream out;
    out.WriteBuffer("xyz", 3);
    // The return value is the number of bytes written, and the bytes match the source note
    // exactly.
    EXPECT_EQ(h.WriteToStream(&out, true), static_cast<int32_t>(note.size()));
    const std::vector<uint8_t> written = Bytes(out);
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 3, written.end()), note);

    TPxTagsHandler copy;
    copy.Assign(&h);
    EXPECT_EQ(copy.GetData(), note);
    EXPECT_EQ(copy.Entries.size(), 2u);
}

TEST(PxTagsHandler, NotesFollowingTheBlockOrderAndFixedOrders)
{
    struct TCase {
        const char* Name;
        std::string Signature;
        bool BlockLittle;   // the EXIF block's order
        bool NoteLittle;    // the order the note is in
    };
    // With no signature, or with the 12-byte signature, the note follows the block's order; the
    // 6-byte signature fixes big-endian even in an II block.
    const TCase cases[] = {
        {"unknown maker, II block", "", true, true},
        {"unknown maker, MM block", "", false, false},
        {"Sony, MM block", std::string("SONY DSC \0\0\0", 12), false, false},
        {"QVC, always MM", std::string("QVC\0\0\0", 6), true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Block: 40 bytes of padding, then the note; its values (3 DOUBLEs,
        // a SHORT pair inline) are addressed from the block's start.
        TBytes t;
        t.Little = c.NoteLittle;
        t.PadTo(40);
        t.Text(c.Signature.data(), c.Signature.size());
        // Value offsets count from the block's start. With an empty signature this is 40 + 2 + 36
        // + 4 = 82.
        const size_t values = 40 + c.Signature.size() + 2 + 36 + 4;
        t.U16(3);
        t.Entry(0x10, 12, 3, uint32_t(values));
        t.Entry(0x11, 3, 2, 0);  // the SHORT pair 7, 9 goes into its value word
        // The value word of the entry just written is the last four bytes.
        const size_t pair = t.Size() - 4;
        PxPutU16(t.B.data() + pair, 7, t.Little);
        PxPutU16(t.B.data() + pair + 2, 9, t.Little);
        t.Entry(0x12, 4, 1, 0x12345678);
        t.U32(0);
        // Each double goes out as two 32-bit halves arranged so the eight bytes form the double in
        // the note's order.
        for (double d : {1.5, -2.25, 1e10}) {
            uint64_t u;
            std::memcpy(&u, &d, 8);
            if (t.Little)
                t.U32(uint32_t(u)), t.U32(uint32_t(u >> 32));
            else
                t.U32(uint32_t(u >> 32)), t.U32(uint32_t(u));
        }
        classlib::TMemoryStream block;
        block.WriteBuffer(t.B.data(), static_cast<int64_t>(t.Size()));
        // Reading starts at the note, and the size passed excludes the 40-byte pad.
        block.SetPosition(40);
        TPxTagsHandler h;
        h.ReadFromStream(&block, static_cast<int32_t>(t.Size() - 40), c.BlockLittle);
        ASSERT_EQ(h.Entries.size(), 3u);
        EXPECT_EQ(h.Entries[0].Count, 3u);  // 24 bytes of values kept
        // TagStream keeps the count, three entries and 24 value bytes: 2 + 36 + 24 = 62, without
        // the 4-byte link.
        EXPECT_EQ(h.TagStream.GetSize(), 2 + 36 + 24);

        // Written into a little-endian block at another place and read back.
        classlib::TMemoryStream out;
        out.WriteBuffer("0123456", 7);
        const int32_t n = h.WriteToStream(&out, true);
        ASSERT_GT(n, 0);
        out.SetPosition(7);
        TPxTagsHandler back;
        back.ReadFromStream(&out, n, true);
        ASSERT_EQ(back.Entries.size(), 3u);
        const auto* v = static_cast<const uint8_t*>(back.TagStream.GetMemory()) + back.Entries[0].Value;
        for (int i = 0; i < 3; ++i) {
            const bool l = back.ReadLittleEndian;
            // The double is rebuilt from its halves according to the order the note was read in.
            const uint64_t u = l ? (uint64_t(PxGetU32(v + 8 * i + 4, true)) << 32) | PxGetU32(v + 8 * i, true)
                                 : (uint64_t(PxGetU32(v + 8 * i, false)) << 32) | PxGetU32(v + 8 * i + 4, false);
            double d;
            std::memcpy(&d, &u, 8);
            EXPECT_EQ(d, (i == 0 ? 1.5 : i == 1 ? -2.25 : 1e10));
        }
        uint8_t word[4];
        // The inline value is re-encoded in the note's order so the two SHORTs can be split back
        // out of the word.
        PxPutU32(word, back.Entries[1].Value, back.ReadLittleEndian);
        EXPECT_EQ(PxGetU16(word, back.ReadLittleEndian), 7);
        EXPECT_EQ(PxGetU16(word + 2, back.ReadLittleEndian), 9);
        EXPECT_EQ(back.Entries[2].Value, 0x12345678u);
        // A device with its own order is written in it.
        if (c.Signature.rfind("QVC", 0) == 0) {
            EXPECT_FALSE(back.ReadLittleEndian);
        }
    }
}

TEST(PxTagsHandler, BadNotesAreClearedOrZeroed)
{
    classlib::TMemoryStream s;
    TPxTagsHandler h;
    // 257 entries: cleared.
    {
        TBytes t;
        t.U16(257);
        // The table is padded to its full claimed length, so rejection comes from the count of 257
        // and not from a short stream.
        t.PadTo(2 + 257 * 12);
        h.ReadFromStream(Stream(t.B, s), static_cast<int32_t>(t.Size()), true);
        EXPECT_TRUE(h.Entries.empty());
        EXPECT_EQ(h.TagStream.GetSize(), 0);
        EXPECT_EQ(h.GetDataSize(), 0);
    }
    // Too short for its entries: cleared.
    {
        TBytes t;
        // Three entries are claimed, but only one is present.
        t.U16(3);
        t.Entry(1, 3, 1, 1);
        h.ReadFromStream(Stream(t.B, s), static_cast<int32_t>(t.Size()), true);
        EXPECT_TRUE(h.Entries.empty());
    }
    // Values outside the note, a negative position, an overflowing count:
    // those entries are zeroed, the others kept.
    {
        TBytes t;
        t.U16(4);
        // The note is 2 + 48 + 4 = 54 bytes, so 100 bytes at offset 2 do not fit.
        t.Entry(1, 2, 100, 2);
        // As a signed position 0xFFFFFFF0 is negative.
        t.Entry(2, 4, 2, 0xFFFFFFF0);
        // 0x40000000 RATIONALs are 0x200000000 bytes, past 32 bits.
        t.Entry(3, 5, 0x40000000, 2);
        t.Entry(4, 3, 1, 5);
        t.U32(0);
        h.ReadFromStream(Stream(t.B, s), static_cast<int32_t>(t.Size()), true);
        ASSERT_EQ(h.Entries.size(), 4u);
        // Zeroed means Count 0 while the entry itself stays; the inline SHORT 5 is untouched.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Entries[size_t(i)].Count, 0u);
        EXPECT_EQ(h.Entries[3].Value, 5u);
    }
    // A size beyond the stream reads nothing.
    h.ReadFromStream(Stream({1, 0}, s), 100, true);
    EXPECT_EQ(h.GetDataSize(), 0);

    // More than 65000 bytes are not written and the position is kept.
    {
        TBytes t;
        t.U16(1);
        // 70000 undefined bytes placed right after the 2 + 12 + 4 byte table.
        t.Entry(1, 7, 70000, 18);
        t.U32(0);
        t.PadTo(18 + 70000);
        h.ReadFromStream(Stream(t.B, s), static_cast<int32_t>(t.Size()), true);
        ASSERT_EQ(h.Entries.size(), 1u);
        classlib::TMemoryStream out;
        out.WriteBuffer("abc", 3);
        // It returns 0, writes nothing and leaves the stream's position and size as they were.
        EXPECT_EQ(h.WriteToStream(&out, true), 0);
        EXPECT_EQ(out.GetPosition(), 3);
        EXPECT_EQ(out.GetSize(), 3);
    }
}
