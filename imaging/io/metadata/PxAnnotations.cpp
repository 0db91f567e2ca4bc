/*
 * Reads and writes the annotation block of a TIFF file as a list of marks. LoadFromBuffer walks
 * the records in order, gathering each mark's attribute record and named blocks as pending state;
 * AddMark turns that state into a TPxImagingObject when the next attribute record or the end of
 * the buffer arrives. SaveToBuffer writes the reverse: one attribute record per mark, then the
 * blocks its type needs, with short named-block headers. Text scales depend on the screen
 * resolution in both directions. PxInstallImagingAnnot hooks the list into the parameters so that
 * each list knows its owner.
 */
#include "imaging/io/metadata/PxAnnotations.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxCopy.h"
#include "imaging/proc/PxDib.h"

namespace imaging {

namespace {

// Record types: 2 is a defaults block, 5 is the attribute record that starts a mark, and 6 is a
// named block of the current mark.
constexpr uint32_t kRecordDefaultBlock = 2;
constexpr uint32_t kRecordAttributes = 5;
constexpr uint32_t kRecordMarkBlock = 6;
// Written as the record size of every named block, whatever its data size; the reader skips this
// word.
constexpr uint32_t kNamedBlockRecordSize = 12;
constexpr size_t kNameSize = 8;
constexpr size_t kPlacementSize = 56;  // "OiAnoDat" of embedded images
constexpr size_t kTextHeaderSize = 16;  // "OiAnText" before the text
constexpr int32_t kEmbeddedImageDpi = 200;

// Little-endian store into four writable bytes at p.
void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void AppendLE32(std::vector<uint8_t>& Out, uint32_t v)
{
    uint8_t b[4];
    PutLE32(b, v);
    Out.insert(Out.end(), b, b + 4);
}

// Named blocks of one set by name; a later block replaces an earlier one.
using TNamedBlocks = std::map<std::string, std::vector<uint8_t>>;

// Null when the current mark has no block of that name.
const std::vector<uint8_t>* FindBlock(const TNamedBlocks& Blocks, const char* Name)
{
    const auto it = Blocks.find(Name);
    return it == Blocks.end() ? nullptr : &it->second;
}

// The font height of a text mark read back: 72000 / scale x height / screen
// resolution, rounded to the nearest (halves to even), kept in 32 bits.
int32_t RescaledFontHeight(int32_t Height, int32_t Scale)
{
    const int32_t dpiY = PxScreenDPIY;
    // Without a stored scale, the scale the writer uses for this screen is taken (750 at 96 dpi),
    // so the height comes back unchanged.
    if (Scale == 0) Scale = 72000 / dpiY;
    // A screen resolution above 72000 also gives scale 0; the stored height is then kept as it is.
    if (Scale == 0) return Height;
    // Example: height 20, scale 1000, screen at 96 dpi gives 72000 / 1000 x 20 / 96 = 15; the
    // clamp keeps extreme results inside int32 before rounding.
    const double value = 72000.0 / Scale * Height / dpiY;
    const double limit = static_cast<double>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(classlib::Round(std::clamp(value, -limit, limit)));
}

// The packed DIB of an image at the embedded-image resolution; empty when
// the image cannot be exported.
std::vector<uint8_t> ExportDIB(TPxBitmap* Image)
{
    std::vector<uint8_t> bytes;
    HGLOBAL block = _CopyBitmaptoDIBEx(Image, 0, 0, 0, 0, kEmbeddedImageDpi, kEmbeddedImageDpi);
    if (block == nullptr) return bytes;
    // If the lock fails, the block is still freed below and the result stays empty.
    if (const void* p = GlobalLock(block); p != nullptr) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.assign(b, b + GlobalSize(block));
        GlobalUnlock(block);
    }
    GlobalFree(block);
    return bytes;
}

// Turns the pending mark into an object of List. False when one of its
// blocks is too short for what it declares (the mark is then dropped).
bool AddMark(TPxImagingAnnot& List, const std::array<uint8_t, PxAnnotAttributeSize>& Attributes,
             const TNamedBlocks& Blocks)
{
    const uint32_t type = PxLe32(Attributes.data() + PxAnnotMarkTypeOffset);
    // Type 0 means no attribute record is pending (the zero-filled start, or a record cut short),
    // so nothing is added and parsing goes on.
    if (type < 1) return true;
    auto mark = std::make_unique<TPxImagingObject>();
    mark->Attributes = Attributes;
    if (type == PxAnnotImageEmbedded) {
        if (const auto* dib = FindBlock(Blocks, "OiDIB"); dib != nullptr && !dib->empty()) {
            // PxCopyDIBToBitmap takes a mutable pointer, so it is given a copy and the stored
            // block stays as read.
            std::vector<uint8_t> copy(*dib);
            auto image = std::make_unique<TPxBitmap>();
            // A DIB the copy rejects leaves the mark without an image, but the mark is still
            // added.
            if (PxCopyDIBToBitmap(copy.data(), image.get(), nullptr, true, static_cast<int64_t>(copy.size())) > 0)
                mark->Image = std::move(image);
        }
    } else if (type >= PxAnnotLineFirst && type <= PxAnnotLineLast) {
        if (const auto* data = FindBlock(Blocks, "OiAnoDat"); data != nullptr) {
            // An 8-byte header comes first: a skipped word, then the point count at offset 4 (the
            // writer puts the count in both).
            if (data->size() < 8) return false;
            const uint32_t count = PxLe32(data->data() + 4);
            // The check divides instead of multiplying, so a huge count cannot overflow; a 24-byte
            // block holds at most (24 - 8) / 8 = 2 points.
            if (count > (data->size() - 8) / 8) return false;
            mark->Points.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = data->data() + 8 + 8 * static_cast<size_t>(i);
                mark->Points[i].X = static_cast<int32_t>(PxLe32(p));
                mark->Points[i].Y = static_cast<int32_t>(PxLe32(p + 4));
            }
        }
    } else if (type >= PxAnnotTextFirst && type <= PxAnnotTextLast) {
        if (const auto* data = FindBlock(Blocks, "OiAnText"); data != nullptr) {
            if (data->size() < kTextHeaderSize) return false;
            // Of the four header words, the first two are skipped; the scale is at offset 8 and
            // the text length at offset 12.
            const auto scale = static_cast<int32_t>(PxLe32(data->data() + 8));
            const uint32_t length = PxLe32(data->data() + 12);
            if (length > data->size() - kTextHeaderSize) return false;
            const char* text = reinterpret_cast<const char*>(data->data() + kTextHeaderSize);
            // The text ends at its first zero byte or after length bytes, whichever comes first.
            mark->Text.assign(text, std::find(text, text + length, '\0'));
            // The stored height is in the writer's scale; RescaledFontHeight converts it to this
            // screen.
            mark->SetFontHeight(RescaledFontHeight(mark->GetFontHeight(), scale));
        }
    }
    // Marks of other types, and marks whose data block is absent, are kept with their attributes
    // alone.
    List.Objects.push_back(std::move(mark));
    return true;
}

// Appends a type-6 named-block record.
void AppendBlock(std::vector<uint8_t>& Out, uint32_t RecordType, const char* Name, const uint8_t* Data, size_t Size)
{
    AppendLE32(Out, RecordType);
    AppendLE32(Out, kNamedBlockRecordSize);
    char name[kNameSize] = {};
    // Shorter names are zero-padded; an eight-byte name such as "OiAnoDat" has no terminating
    // zero, which the reader accepts.
    std::memcpy(name, Name, std::min(std::strlen(Name), kNameSize));
    Out.insert(Out.end(), name, name + kNameSize);
    // No reserved word follows the size: this is the short header announced by the format word 1
    // that SaveToBuffer writes.
    AppendLE32(Out, static_cast<uint32_t>(Size));
    if (Size > 0) Out.insert(Out.end(), Data, Data + Size);
}

// A named block holding a text and its terminating zero.
void AppendTextBlock(std::vector<uint8_t>& Out, uint32_t RecordType, const char* Name, const std::string& Text)
{
    AppendBlock(Out, RecordType, Name, reinterpret_cast<const uint8_t*>(Text.c_str()), Text.size() + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TPxImagingObject

int32_t TPxImagingObject::GetAttributeWord(size_t Offset) const
{
    // Offsets past 160 would read beyond the 164-byte record, so they give 0 here and the setter
    // ignores them.
    if (Offset > PxAnnotAttributeSize - 4) return 0;
    return static_cast<int32_t>(PxLe32(Attributes.data() + Offset));
}

void TPxImagingObject::SetAttributeWord(size_t Offset, int32_t Value)
{
    if (Offset > PxAnnotAttributeSize - 4) return;
    PutLE32(Attributes.data() + Offset, static_cast<uint32_t>(Value));
}

void TPxImagingObject::Assign(const TPxImagingObject* Source)
{
    // Copying from itself would reset Image below and lose it.
    if (Source == nullptr || Source == this) return;
    Attributes = Source->Attributes;
    Points = Source->Points;
    Text = Source->Text;
    // The old image is freed first, so a source without an image leaves none behind.
    Image.reset();
    if (Source->Image) {
        Image = std::make_unique<TPxBitmap>();
        PxAssignBitmap(*Image, Source->Image.get());
    }
}

// ---------------------------------------------------------------------------
// TPxImagingAnnot

void TPxImagingAnnot::Clear() { Objects.clear(); }

void TPxImagingAnnot::Assign(const TPxImagingAnnot* Source)
{
    if (Source == this) return;
    // Clear runs before the null check, so Assign(nullptr) empties the list.
    Clear();
    if (Source == nullptr) return;
    for (const auto& object : Source->Objects) {
        auto copy = std::make_unique<TPxImagingObject>();
        copy->Assign(object.get());
        Objects.push_back(std::move(copy));
    }
}

void TPxImagingAnnot::LoadFromBuffer(const void* Buffer, int64_t Length)
{
    if (Buffer == nullptr || Length <= 0) return;
    // Set only for a non-empty buffer; a null or empty one leaves the flag as it was.
    UserChanged = false;
    const auto* data = static_cast<const uint8_t*>(Buffer);
    if (Length < 8) return;
    // Format word 0 means each named block has four reserved bytes after its size, giving a
    // 16-byte header instead of 12.
    const bool longBlockHeaders = PxLe32(data + 4) == 0;
    const int64_t blockHeader = static_cast<int64_t>(kNameSize) + 4 + (longBlockHeaders ? 4 : 0);

    std::array<uint8_t, PxAnnotAttributeSize> attributes{};
    TNamedBlocks markBlocks;
    int64_t pos = 8;
    // Each pass consumes at least the 8-byte record header (the type and an unused size word), so
    // the loop ends; fewer than 8 trailing bytes are ignored.
    while (Length - pos >= 8) {
        const uint32_t type = PxLe32(data + pos);
        pos += 8;
        if (type == kRecordAttributes) {
            // An attribute record closes the previous mark; if that mark's data is bad, parsing
            // stops and keeps the marks already added.
            if (!AddMark(*this, attributes, markBlocks)) return;
            markBlocks.clear();
            attributes.fill(0);
            // A cut-short attribute record leaves zeroed attributes, so the closing AddMark adds
            // nothing.
            if (Length - pos < static_cast<int64_t>(PxAnnotAttributeSize)) break;
            std::memcpy(attributes.data(), data + pos, PxAnnotAttributeSize);
            pos += static_cast<int64_t>(PxAnnotAttributeSize);
        } else if (type == kRecordDefaultBlock || type == kRecordMarkBlock) {
            if (Length - pos < blockHeader) break;
            const char* name = reinterpret_cast<const char*>(data + pos);
            const std::string blockName(name, std::find(name, name + kNameSize, '\0'));
            const uint32_t size = PxLe32(data + pos + kNameSize);
            pos += blockHeader;
            // The comparison is done in 64 bits, so a size near 4 GiB cannot wrap past the end.
            if (static_cast<int64_t>(size) > Length - pos) break;
            // The defaults of all marks are read over; nothing in the toolkit
            // uses them, and a new block writes its own.
            if (type == kRecordMarkBlock) markBlocks[blockName].assign(data + pos, data + pos + size);
            pos += size;
        }
        // Other record types: passed over by their 8-byte header only.
    }
    // Closes the last mark; a failure here only drops that mark.
    AddMark(*this, attributes, markBlocks);
}

std::vector<uint8_t> TPxImagingAnnot::SaveToBuffer() const
{
    std::vector<uint8_t> out;
    if (Objects.empty()) return out;
    // A reserved word, then format word 1, which makes every named-block header 12 bytes long.
    AppendLE32(out, 0);
    AppendLE32(out, 1);
    // Reading passes over type-2 blocks, so these defaults are written the same way every time.
    AppendTextBlock(out, kRecordDefaultBlock, "OiGroup", "0");
    AppendTextBlock(out, kRecordDefaultBlock, "OiIndex", "1");
    const auto dpiX = static_cast<uint32_t>(PxScreenDPIX);
    const auto dpiY = static_cast<uint32_t>(PxScreenDPIY);
    for (size_t i = 0; i < Objects.size(); ++i) {
        const TPxImagingObject& mark = *Objects[i];
        AppendLE32(out, kRecordAttributes);
        AppendLE32(out, static_cast<uint32_t>(PxAnnotAttributeSize));
        out.insert(out.end(), mark.Attributes.begin(), mark.Attributes.end());
        const uint32_t type = mark.GetMarkType();
        if (type == PxAnnotImageEmbedded) {
            uint8_t placement[kPlacementSize] = {};
            // The first eight words of the 56-byte block are set; the remaining bytes stay zero.
            const uint32_t words[8] = {1, 1000, dpiX, dpiY, dpiX, dpiY, 0, 0};
            for (size_t k = 0; k < 8; ++k) PutLE32(placement + 4 * k, words[k]);
            AppendBlock(out, kRecordMarkBlock, "OiAnoDat", placement, kPlacementSize);
            if (mark.Image) {
                const std::vector<uint8_t> dib = ExportDIB(mark.Image.get());
                // If the export fails, the mark is written without an image block and reads back
                // with no image.
                if (!dib.empty()) AppendBlock(out, kRecordMarkBlock, "OiDIB", dib.data(), dib.size());
            }
        } else if (type >= PxAnnotLineFirst && type <= PxAnnotLineLast) {
            std::vector<uint8_t> points;
            AppendLE32(points, static_cast<uint32_t>(mark.Points.size()));
            // The count is written twice; the reader takes the second copy.
            AppendLE32(points, static_cast<uint32_t>(mark.Points.size()));
            for (const TPxAnnotPoint& p : mark.Points) {
                AppendLE32(points, static_cast<uint32_t>(p.X));
                AppendLE32(points, static_cast<uint32_t>(p.Y));
            }
            AppendBlock(out, kRecordMarkBlock, "OiAnoDat", points.data(), points.size());
        } else if (type >= PxAnnotTextFirst && type <= PxAnnotTextLast) {
            // The text up to its first zero byte, which is what a reader sees.
            const std::string text(mark.Text.c_str());
            std::vector<uint8_t> block;
            AppendLE32(block, 0);
            AppendLE32(block, 1000);
            // The scale, e.g. 750 at 96 dpi, which RescaledFontHeight divides back out when the
            // block is read.
            AppendLE32(block, 72000 / dpiY);
            AppendLE32(block, static_cast<uint32_t>(text.size()));
            block.insert(block.end(), text.begin(), text.end());
            block.push_back(0);
            AppendBlock(out, kRecordMarkBlock, "OiAnText", block.data(), block.size());
        }
        AppendTextBlock(out, kRecordMarkBlock, "OiGroup", "0");
        // Marks are numbered from 0 in list order.
        AppendTextBlock(out, kRecordMarkBlock, "OiIndex", std::to_string(i));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Installation into the parameters

void PxInstallImagingAnnot()
{
    TIOParamsObjectKind<TPxImagingAnnot>& kind = IOParamsObjectServices().ImagingAnnot;
    // On repeated calls the kind is already installed and nothing changes.
    if (kind.Installed()) return;
    TIOParamsObjectKind<TPxImagingAnnot> annot = PxPlainObjectKind<TPxImagingAnnot>();
    // Only creation differs from the plain kind: each new list records the parameters that created
    // it as its Parent.
    annot.Create = [](TIOParamsVals* Params) -> TPxImagingAnnot* {
        auto* list = new TPxImagingAnnot();
        list->Parent = Params;
        return list;
    };
    kind = annot;
}

}  // namespace imaging
