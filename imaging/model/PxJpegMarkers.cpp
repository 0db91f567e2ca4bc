/*
 * Keeps the JPEG APPn and COM markers of an image as owned byte payloads in a vector. Access goes
 * through the bounds-checked At, and insertion and replacement check the payload size. Sort puts
 * the markers in writing order. The free functions recognise EXIF payloads in APP1 and ICC profile
 * chunks in APP2 by their leading bytes, then find, read or delete those markers using only the
 * list's public getters and DeleteMarker.
 */
#include "imaging/model/PxJpegMarkers.h"

#include <cstring>
#include <utility>

#include "classlib/ByteOrder.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

namespace {

// The rule for every stored payload: a length from 0 to PxMaxMarkerPayload, and a null Data only
// when nothing is to be copied. For example, Length 65534 fails, and so does Length 5 with
// nullptr.
bool FitsOneMarker(const void* Data, int32_t Length)
{
    if (Length < 0 || Length > PxMaxMarkerPayload) return false;
    return Length == 0 || Data != nullptr;
}

bool IsICCChunk(const std::vector<uint8_t>& Data)
{
    return PxIsICCPayload(Data.data(), static_cast<int32_t>(Data.size()));
}

// The chunk header before an ICC profile's bytes: "ICC_PROFILE", its zero,
// the chunk number and the chunk count.
constexpr int32_t kICCChunkHeader = 14;

}  // namespace

// Every accessor and editor goes through this check, so a bad index throws EListError instead of
// reading past the vector.
const TPxMarkerList::TMarker& TPxMarkerList::At(int i) const
{
    if (i < 0 || i >= GetCount())
        throw classlib::EListError(classlib::Format(L"Marker index out of bounds (%d)", i));
    return markers_[static_cast<size_t>(i)];
}

const uint8_t* TPxMarkerList::GetMarkerData(int i) const
{
    const TMarker& m = At(i);
    return m.Data.empty() ? nullptr : m.Data.data();
}

uint8_t TPxMarkerList::GetMarkerType(int i) const { return At(i).Type; }

int32_t TPxMarkerList::GetMarkerLength(int i) const { return static_cast<int32_t>(At(i).Data.size()); }

int TPxMarkerList::IndexOf(uint8_t Type) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (markers_[static_cast<size_t>(i)].Type == Type) return i;
    return -1;
}

int TPxMarkerList::AddMarker(uint8_t Type, const void* Data, int32_t Length)
{
    if (!FitsOneMarker(Data, Length)) return -1;
    TMarker m;
    m.Type = Type;
    const auto* bytes = static_cast<const uint8_t*>(Data);
    if (Length > 0) m.Data.assign(bytes, bytes + Length);
    markers_.push_back(std::move(m));
    return GetCount() - 1;
}

bool TPxMarkerList::SetMarker(int i, uint8_t Type, int32_t Length, const void* Data)
{
    // Called only for its bounds check, so a bad index throws before the size check and before
    // anything changes.
    At(i);
    if (!FitsOneMarker(Data, Length)) return false;
    const auto* bytes = static_cast<const uint8_t*>(Data);
    // Copied before the old payload goes: Data may point into it.
    std::vector<uint8_t> copy;
    if (Length > 0) copy.assign(bytes, bytes + Length);
    TMarker& m = markers_[static_cast<size_t>(i)];
    m.Type = Type;
    m.Data = std::move(copy);
    return true;
}

void TPxMarkerList::DeleteMarker(int i)
{
    // As in SetMarker, a bad index throws here before erase is reached.
    At(i);
    markers_.erase(markers_.begin() + i);
}

void TPxMarkerList::Assign(const TPxMarkerList* Source)
{
    // Returning on self-assignment keeps Clear from emptying the very list that is about to be
    // copied.
    if (Source == nullptr || Source == this) return;
    Clear();
    markers_ = Source->markers_;
}

void TPxMarkerList::Sort()
{
    // A three-way comparison of marker indexes for PxQuickSort, by code first. Two APP2 ICC chunks
    // compare by byte 12, the chunk number after the 12-byte signature, so chunks 3, 1, 2 come out
    // as 1, 2, 3. Anything else ties.
    auto compare = [this](int a, int b) -> int {
        const TMarker& ma = markers_[static_cast<size_t>(a)];
        const TMarker& mb = markers_[static_cast<size_t>(b)];
        if (ma.Type != mb.Type) return ma.Type < mb.Type ? -1 : 1;
        if (ma.Type == PxMarkerAPP2 && IsICCChunk(ma.Data) && IsICCChunk(mb.Data))
            return static_cast<int>(ma.Data[12]) - static_cast<int>(mb.Data[12]);
        return 0;
    };
    auto swap = [this](int a, int b) {
        std::swap(markers_[static_cast<size_t>(a)], markers_[static_cast<size_t>(b)]);
    };
    PxQuickSort(GetCount(), compare, swap);

    // After the sort the APP1 markers are contiguous.
    const int first = IndexOf(PxMarkerAPP1);
    if (first < 0) return;
    // Each EXIF APP1 found after the first APP1 is swapped into that first slot, and the displaced
    // marker takes the EXIF marker's old place, so XMP, EXIF becomes EXIF, XMP.
    for (int j = first + 1; j < GetCount() && markers_[static_cast<size_t>(j)].Type == PxMarkerAPP1; ++j) {
        const TMarker& m = markers_[static_cast<size_t>(j)];
        if (PxIsEXIFPayload(m.Data.data(), static_cast<int32_t>(m.Data.size()))) swap(first, j);
    }
}

bool PxIsEXIFPayload(const uint8_t* Data, int32_t Length)
{
    static const char kExif[] = "Exif";  // 5 bytes with the zero
    // Because the terminating zero is compared too, "Exif" followed by any other byte does not
    // count.
    return Data != nullptr && Length >= 5 && std::memcmp(Data, kExif, sizeof kExif) == 0;
}

int PxIndexOfEXIFMarker(const TPxMarkerList& Markers)
{
    for (int i = 0; i < Markers.GetCount(); ++i)
        if (Markers.GetMarkerType(i) == PxMarkerAPP1 &&
            PxIsEXIFPayload(Markers.GetMarkerData(i), Markers.GetMarkerLength(i)))
            return i;
    return -1;
}

void PxDeleteEXIFMarker(TPxMarkerList* Markers)
{
    if (Markers == nullptr) return;
    const int i = PxIndexOfEXIFMarker(*Markers);
    if (i >= 0) Markers->DeleteMarker(i);
}

bool PxIsICCPayload(const uint8_t* Data, int32_t Length)
{
    static const char kSignature[] = "ICC_PROFILE";  // 12 bytes with the zero
    // A length of at least the 14-byte chunk header is required, so bytes 12 and 13 (chunk number
    // and count) are always readable by callers.
    return Data != nullptr && Length >= kICCChunkHeader && std::memcmp(Data, kSignature, sizeof kSignature) == 0;
}

uint32_t PxICCColorSpaceOf(const TPxMarkerList& Markers)
{
    // The profile header starts after the 14-byte chunk header, so the colour-space field at
    // profile offset 16 sits at payload offset 30 and needs 34 bytes.
    constexpr int32_t kColorSpaceAt = kICCChunkHeader + 16;
    for (int i = 0; i < Markers.GetCount(); ++i) {
        const uint8_t* data = Markers.GetMarkerData(i);
        const int32_t length = Markers.GetMarkerLength(i);
        // Only chunk number 1 carries the profile header, so other chunks and non-ICC APP2 markers
        // are skipped.
        if (Markers.GetMarkerType(i) != PxMarkerAPP2 || !PxIsICCPayload(data, length) || data[12] != 1) continue;
        // The first such chunk decides: if it is too short, the result is 0 and later markers are
        // not looked at.
        if (length < kColorSpaceAt + 4) return 0;
        return classlib::GetBE32(data + kColorSpaceAt);
    }
    return 0;
}

void PxDeleteICCMarkers(TPxMarkerList* Markers)
{
    if (Markers == nullptr) return;
    // Walking from the end means a deletion shifts only indexes that were already visited.
    for (int i = Markers->GetCount() - 1; i >= 0; --i)
        if (Markers->GetMarkerType(i) == PxMarkerAPP2 &&
            PxIsICCPayload(Markers->GetMarkerData(i), Markers->GetMarkerLength(i)))
            Markers->DeleteMarker(i);
}

}  // namespace imaging
