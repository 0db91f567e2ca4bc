// Image annotations: marks built in code are written in the annotation
// block layout (checked byte for byte for a line mark), read back with the
// same attributes, points, texts and embedded-image pixels; hand-made
// blocks with the long block header, unknown records and rescaled fonts
// parse; damaged blocks end with the marks read so far; the image
// parameters own and copy the list.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/metadata/PxAnnotations.h"
#include "imaging/model/PxBitmap.h"

using namespace imaging;

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Writes v as four bytes, low byte first. For example, 12 becomes 0C 00 00 00, and -5 passed
    // as uint32_t becomes FB FF FF FF. Every word in the hand-built blocks uses this order.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes Name into a fixed 8-byte field padded with zero bytes. "OiAnoDat" fills all eight bytes
// with no terminator, while "OiGroup" gets one trailing zero.
void PutName(std::vector<uint8_t>& out, const char* name)
{
    char padded[8] = {};
    std::memcpy(padded, name, std::strlen(name));
    out.insert(out.end(), padded, padded + 8);
}

// A named-block record; LongHeader adds the 4 reserved bytes of format 0.
void PutBlock(std::vector<uint8_t>& out, uint32_t record, const char* name, const std::vector<uint8_t>& data,
              bool longHeader = false)
{
    // The layout is the record word, the constant word 12, the 8-byte name, the data length, then
    // the optional reserved zero word, then the data itself.
    Put32(out, record);
    Put32(out, 12);
    PutName(out, name);
    Put32(out, static_cast<uint32_t>(data.size()));
    if (longHeader) Put32(out, 0);
    out.insert(out.end(), data.begin(), data.end());
}

// Returns the characters of s followed by one zero byte, so "0" gives the two bytes '0' and 0.
std::vector<uint8_t> Text0(const std::string& s) { return std::vector<uint8_t>(s.c_str(), s.c_str() + s.size() + 1); }

std::unique_ptr<TPxImagingObject> Mark(uint32_t type, uint8_t seed)
{
    auto mark = std::make_unique<TPxImagingObject>();
    // Each attribute byte gets seed + i * 7, truncated to 8 bits. Distinct seeds therefore give
    // distinguishable attribute arrays for the equality checks.
    for (size_t i = 0; i < mark->Attributes.size(); ++i) mark->Attributes[i] = static_cast<uint8_t>(seed + i * 7);
    // This runs after the fill, so the type it stores is not overwritten by the pattern. The
    // hand-made block test reads the type back from attribute byte 0.
    mark->SetMarkType(type);
    return mark;
}

TPxAnnotPoint Pt(int32_t x, int32_t y) { return TPxAnnotPoint{x, y}; }

// A block's bytes up to the first mark's own data: the block head with the
// default group "0" and index "1", then the mark's record 5 holding its
// attributes.
template <typename TAttributes>
std::vector<uint8_t> FirstMarkStart(const TAttributes& Attributes)
{
    std::vector<uint8_t> bytes;
    Put32(bytes, 0);
    // The second word is the format word. Value 1 gives named blocks without the 4 reserved bytes
    // that format 0 adds.
    Put32(bytes, 1);
    PutBlock(bytes, 2, "OiGroup", Text0("0"));
    PutBlock(bytes, 2, "OiIndex", Text0("1"));
    Put32(bytes, 5);
    // Record 5 carries the whole attribute array, whose declared length is 164. That is the size
    // the hand-made marks use.
    Put32(bytes, 164);
    bytes.insert(bytes.end(), Attributes.begin(), Attributes.end());
    return bytes;
}

}  // namespace

TEST(PxAnnotations, EmptyListAndEmptyBuffer)
{
    TPxImagingAnnot list;
    // A list with no marks saves to zero bytes, not to a bare header.
    EXPECT_TRUE(list.SaveToBuffer().empty());
    list.UserChanged = true;
    const uint8_t none = 0;
    list.LoadFromBuffer(&none, 0);
    EXPECT_TRUE(list.Objects.empty());
    // A real load clears UserChanged (see the next test). Here the zero-length call is expected to
    // leave it set.
    EXPECT_TRUE(list.UserChanged) << "a length of 0 does nothing";
}

TEST(PxAnnotations, LineMarkBlockLayoutAndReadBack)
{
    TPxImagingAnnot list;
    auto line = Mark(3, 11);
    // The coordinates include negatives and a value above 16 bits. This shows that each coordinate
    // travels as a full 32-bit two's-complement word.
    line->Points = {Pt(10, 20), Pt(-5, 300), Pt(70000, -1)};
    const auto attributes = line->Attributes;
    list.Objects.push_back(std::move(line));

    std::vector<uint8_t> expected = FirstMarkStart(attributes);
    std::vector<uint8_t> points;
    // The point data is the capacity, then the count, then x/y pairs. Here the capacity and count
    // are both 3, and -5 and -1 are written as their 32-bit patterns.
    for (uint32_t v : {3u, 3u, 10u, 20u, uint32_t(-5), 300u, 70000u, uint32_t(-1)}) Put32(points, v);
    PutBlock(expected, 6, "OiAnoDat", points);
    // After the mark's own data, the block ends with record-6 group and index texts. The closing
    // index is "0", unlike the "1" in the block head.
    PutBlock(expected, 6, "OiGroup", Text0("0"));
    PutBlock(expected, 6, "OiIndex", Text0("0"));
    const std::vector<uint8_t> block = list.SaveToBuffer();
    // The comparison is byte for byte, so any change of record order, padding or word size in the
    // writer fails here.
    EXPECT_EQ(block, expected);

    TPxImagingAnnot back;
    back.UserChanged = true;
    // The length is passed as int64_t, matching the loader's signature. The block's own size is
    // used, so the whole buffer is parsed.
    back.LoadFromBuffer(block.data(), static_cast<int64_t>(block.size()));
    EXPECT_FALSE(back.UserChanged);
    ASSERT_EQ(back.Objects.size(), 1u) << "the zeroed mark before the first record is no object";
    EXPECT_EQ(back.Objects[0]->Attributes, attributes);
    EXPECT_EQ(back.Objects[0]->Points, (std::vector<TPxAnnotPoint>{Pt(10, 20), Pt(-5, 300), Pt(70000, -1)}));
}

TEST(PxAnnotations, EveryMarkKindRoundTrips)
{
    TPxImagingAnnot list;
    auto line = Mark(4, 1);
    line->Points = {Pt(1, 2), Pt(3, 4)};
    list.Objects.push_back(std::move(line));

    auto text = Mark(7, 2);
    text->SetFontHeight(-27);
    // The text contains bytes above 0x7F. This checks that the text is stored and returned as raw
    // bytes without conversion.
    text->Text = "Note: r\xE9sum\xE9";
    list.Objects.push_back(std::move(text));

    auto picture = Mark(1, 3);
    picture->Image = std::make_unique<TPxBitmap>(5, 3, px24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture->Image->SetPixelRGB(x, y, TPxRGB{uint8_t(x * 50), uint8_t(y * 100), uint8_t(x + 10 * y)});
    list.Objects.push_back(std::move(picture));

    list.Objects.push_back(Mark(12, 4));  // carried without data

    const std::vector<uint8_t> block = list.SaveToBuffer();
    TPxImagingAnnot back;
    back.LoadFromBuffer(block.data(), static_cast<int64_t>(block.size()));
    ASSERT_EQ(back.Objects.size(), 4u);
    // Attributes include the type byte, so this also proves that each mark kept its type and its
    // position in the list.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back.Objects[i]->Attributes, list.Objects[i]->Attributes) << i;
    EXPECT_EQ(back.Objects[0]->Points, list.Objects[0]->Points);
    EXPECT_EQ(back.Objects[1]->Text, "Note: r\xE9sum\xE9");
    EXPECT_EQ(back.Objects[1]->GetFontHeight(), -27) << "same screen resolution: height unchanged";
    TPxBitmap* image = back.Objects[2]->Image.get();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetWidth(), 5);
    ASSERT_EQ(image->GetHeight(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(image->GetPixelRGB(x, y), (TPxRGB{uint8_t(x * 50), uint8_t(y * 100), uint8_t(x + 10 * y)}))
                << x << "," << y;
    EXPECT_TRUE(back.Objects[3]->Points.empty() && back.Objects[3]->Text.empty() && !back.Objects[3]->Image);

    // Saving the read list again gives the same block.
    EXPECT_EQ(back.SaveToBuffer(), block);

    // Assign is a deep copy.
    TPxImagingAnnot copy;
    // The target already holds a mark. The size check below expects 4, not 5, so Assign replaces
    // the list instead of appending to it.
    copy.Objects.push_back(Mark(3, 9));
    copy.Assign(&back);
    ASSERT_EQ(copy.Objects.size(), 4u);
    // Distinct bitmap pointers show the embedded image was duplicated, not shared. The pixel and
    // block checks then show the duplicate has the same content.
    ASSERT_NE(copy.Objects[2]->Image.get(), back.Objects[2]->Image.get());
    EXPECT_EQ(copy.Objects[2]->Image->GetPixelRGB(4, 2), back.Objects[2]->Image->GetPixelRGB(4, 2));
    EXPECT_EQ(copy.SaveToBuffer(), block);
}

// The text scale and the picture's placement data are written with the
// screen resolution the display start-up read (PxScreenDPIX / Y).
TEST(PxAnnotations, BlocksAreWrittenWithTheStartupScreenResolution)
{
    // TValueScope sets the global resolution for this test and restores it when the scope ends.
    // This keeps other tests unaffected.
    classlib::TValueScope<int32_t> dpiX(PxScreenDPIX, 120);
    classlib::TValueScope<int32_t> dpiY(PxScreenDPIY, 144);
    TPxImagingAnnot list;
    auto text = Mark(7, 5);
    text->Text = "ab";
    const auto attributes = text->Attributes;
    list.Objects.push_back(std::move(text));
    auto picture = Mark(1, 6);
    picture->Image = std::make_unique<TPxBitmap>(2, 2, px24RGB);
    list.Objects.push_back(std::move(picture));
    const std::vector<uint8_t> block = list.SaveToBuffer();

    std::vector<uint8_t> expected = FirstMarkStart(attributes);
    std::vector<uint8_t> scale;
    // The text record holds 0, 1000, 72000 / dpiY (here 72000 / 144 = 500, so the Y resolution,
    // not X) and the text length 2. The zero-terminated text follows.
    for (uint32_t v : {0u, 1000u, 72000u / 144, 2u}) Put32(scale, v);
    const std::vector<uint8_t> ab = Text0("ab");
    scale.insert(scale.end(), ab.begin(), ab.end());
    PutBlock(expected, 6, "OiAnText", scale);
    ASSERT_GE(block.size(), expected.size());
    // Only the prefix up to the text record is compared, because the picture mark's bytes follow
    // it.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));

    std::vector<uint8_t> placement;
    PutName(placement, "OiAnoDat");
    // The declared length 56 covers more than the eight words matched here. The search therefore
    // only pins the name, the length and the leading placement words, with X then Y twice.
    Put32(placement, 56);
    for (uint32_t v : {1u, 1000u, 120u, 144u, 120u, 144u, 0u, 0u}) Put32(placement, v);
    // A search is used instead of a fixed offset, so the test does not depend on where the
    // picture's records fall in the block.
    EXPECT_NE(std::search(block.begin(), block.end(), placement.begin(), placement.end()), block.end());
}

TEST(PxAnnotations, HandMadeBlockWithLongHeadersAndUnknownRecords)
{
    // This reads the real start-up Y resolution, because the expected font rescaling depends on
    // it.
    const int32_t dpiY = PxScreenDPIY;
    ASSERT_GT(dpiY, 0);
    std::vector<uint8_t> block;
    Put32(block, 0);
    Put32(block, 0);  // format word 0: named blocks carry 4 more bytes
    PutBlock(block, 2, "OiGroup", Text0("defaults"), true);
    Put32(block, 9);  // unknown record: passed over by its header only
    Put32(block, 1000);

    std::vector<uint8_t> attributes(164, 0);
    // Attribute byte 0 is the mark type, as the GetMarkType check below confirms.
    attributes[0] = 4;
    Put32(block, 5);
    Put32(block, 164);
    block.insert(block.end(), attributes.begin(), attributes.end());
    std::vector<uint8_t> points;
    for (uint32_t v : {8u, 2u, 5u, 6u, 7u, 8u}) Put32(points, v);  // capacity 8, two points
    PutBlock(block, 6, "OiAnoDat", {1, 2, 3}, true);                // replaced by the next one
    PutBlock(block, 6, "OiAnoDat", points, true);
    // A named record with an unknown name must be skipped by its declared length without ending
    // the mark.
    PutBlock(block, 6, "OiOther", {9, 9, 9, 9, 9}, true);

    // A text mark created at twice the screen's scale: the font height is
    // halved, 25 -> 12.5 -> 12 (halves to even).
    std::vector<uint8_t> textAttributes(164, 0);
    // This second mark starts a new record 5. The reader must therefore close the first mark with
    // its last point list.
    textAttributes[0] = 9;
    // Attribute byte 48 holds the font height that the reader rescales.
    textAttributes[48] = 25;
    Put32(block, 5);
    Put32(block, 164);
    block.insert(block.end(), textAttributes.begin(), textAttributes.end());
    std::vector<uint8_t> text;
    Put32(text, 0);
    Put32(text, 1000);
    // This is twice the scale the current screen would write (72000 / dpiY). The reader halves the
    // font height to compensate.
    Put32(text, static_cast<uint32_t>(72000 / dpiY * 2));
    // The declared length 5 covers "ab", the embedded zero and "cd". The stored text is still
    // expected to be only "ab".
    Put32(text, 5);
    for (char c : std::string("ab\0cd", 5)) text.push_back(static_cast<uint8_t>(c));
    text.push_back(0);
    PutBlock(block, 6, "OiAnText", text, true);

    TPxImagingAnnot list;
    list.LoadFromBuffer(block.data(), static_cast<int64_t>(block.size()));
    ASSERT_EQ(list.Objects.size(), 2u);
    EXPECT_EQ(list.Objects[0]->GetMarkType(), 4u);
    EXPECT_EQ(list.Objects[0]->Points, (std::vector<TPxAnnotPoint>{Pt(5, 6), Pt(7, 8)}));
    EXPECT_EQ(list.Objects[1]->Text, "ab");
    // The ratio is exactly 2 only when 72000 divides evenly by dpiY. Otherwise integer division
    // skews the scale, and the height is not checked.
    if (72000 % dpiY == 0) {
        EXPECT_EQ(list.Objects[1]->GetFontHeight(), 12);
    }
}

TEST(PxAnnotations, DamagedBlocksKeepTheMarksReadSoFar)
{
    TPxImagingAnnot list;
    // The types 3, 7 and 3 give a text mark between two point marks. Every mark is given both
    // points and text.
    for (uint32_t type : {3u, 7u, 3u}) {
        auto mark = Mark(type, static_cast<uint8_t>(type));
        mark->Points = {Pt(1, 1), Pt(2, 2)};
        mark->Text = "text";
        list.Objects.push_back(std::move(mark));
    }
    const std::vector<uint8_t> block = list.SaveToBuffer();

    // Every truncation: no more marks than written, and those read intact.
    size_t previous = 0;
    // Cuts run from 0 bytes to the whole block. The count may never drop as more bytes become
    // available, and it must reach all 3 marks at full length.
    for (size_t cut = 0; cut <= block.size(); ++cut) {
        std::vector<uint8_t> part(block.begin(), block.begin() + static_cast<ptrdiff_t>(cut));
        TPxImagingAnnot back;
        back.LoadFromBuffer(part.data(), static_cast<int64_t>(part.size()));
        ASSERT_LE(back.Objects.size(), 3u);
        ASSERT_GE(back.Objects.size(), previous) << "cut " << cut;
        previous = back.Objects.size();
        for (size_t i = 0; i < back.Objects.size(); ++i)
            ASSERT_EQ(back.Objects[i]->Attributes, list.Objects[i]->Attributes) << "cut " << cut;
    }
    EXPECT_EQ(previous, 3u);

    // A point list that declares more points than it holds ends the parse:
    // the first mark stays, the damaged one and those after it do not.
    std::vector<uint8_t> damaged = block;
    const uint8_t name[8] = {'O', 'i', 'A', 'n', 'o', 'D', 'a', 't'};
    // The inner search finds the first "OiAnoDat". The outer one restarts one byte past it, which
    // yields the second point list, belonging to the third mark.
    auto second = std::search(damaged.begin() + 1 + (std::search(damaged.begin(), damaged.end(), name, name + 8) -
                                                      damaged.begin()),
                              damaged.end(), name, name + 8);
    ASSERT_NE(second, damaged.end());
    // Skipping the 8-byte name, the 4-byte data length and the 4-byte capacity lands on the low
    // byte of the point count.
    const size_t countAt = static_cast<size_t>(second - damaged.begin()) + 8 + 4 + 4;
    damaged[countAt] = 0xFF;
    // The count 2 (02 00 00 00) becomes FF 00 00 7F, that is 0x7F0000FF. This is far more points
    // than the record holds.
    damaged[countAt + 3] = 0x7F;
    TPxImagingAnnot back;
    back.LoadFromBuffer(damaged.data(), static_cast<int64_t>(damaged.size()));
    ASSERT_EQ(back.Objects.size(), 2u);
    // The text mark before the damaged one survives intact.
    EXPECT_EQ(back.Objects[1]->Text, "text");

    // Random bytes after a valid header parse without harm.
    std::mt19937 random(3);
    for (int round = 0; round < 500; ++round) {
        // The lengths are 8 to 407 bytes, so at least the two header words are always present.
        std::vector<uint8_t> noise(8 + random() % 400);
        // About a third of the bytes are 0 to 7. These resemble small record numbers and format
        // words, so the parser takes its record paths instead of rejecting at once.
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random() % 3 == 0 ? random() % 8 : random());
        TPxImagingAnnot junk;
        junk.LoadFromBuffer(noise.data(), static_cast<int64_t>(noise.size()));
        // Any mark the parser does build from noise must have a type of at least 1.
        for (const auto& mark : junk.Objects) ASSERT_GE(mark->GetMarkType(), 1u);
    }
}

TEST(PxAnnotations, OwnedAndCopiedByTheImageParameters)
{
    TIOParamsVals params(nullptr);
    // A second call returns the same list, and its Parent points back at the owning parameters.
    TPxImagingAnnot* annot = params.GetImagingAnnot();
    ASSERT_NE(annot, nullptr);
    EXPECT_EQ(annot->Parent, &params);
    EXPECT_EQ(params.GetImagingAnnot(), annot);
    annot->Objects.push_back(Mark(3, 5));

    TIOParamsVals other(nullptr);
    // Assign gives other its own list, parented to other, with copies of the marks.
    other.Assign(&params);
    ASSERT_NE(other.ImagingAnnot, nullptr);
    EXPECT_EQ(other.ImagingAnnot->Parent, &other);
    ASSERT_EQ(other.ImagingAnnot->Objects.size(), 1u);
    EXPECT_EQ(other.ImagingAnnot->Objects[0]->Attributes, annot->Objects[0]->Attributes);

    params.ClearInfo();
    // After ClearInfo the list may be freed or left empty; either way no marks remain.
    EXPECT_TRUE(params.ImagingAnnot == nullptr || params.ImagingAnnot->Objects.empty());
}
