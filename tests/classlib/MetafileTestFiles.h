// Helpers of the metafile tests: a placeable WMF recorded with GDI, a
// stream over bytes, a drawing into a white bitmap, and a take/give pair
// over a count.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Metafile.h"
#include "classlib/MetafileMemory.h"
#include "classlib/Streams.h"

namespace metafiletest {

// The bytes of a placeable WMF recorded by Draw with GDI, its bounding box
// (0, 0, Right, Bottom) at 100 units per inch.
inline std::vector<uint8_t> RecordWmf(const std::function<void(HDC)>& Draw, uint16_t Right, uint16_t Bottom)
{
    HDC dc = ::CreateMetaFileW(nullptr);
    Draw(dc);
    HMETAFILE h = ::CloseMetaFile(dc);
    std::vector<uint8_t> records(::GetMetaFileBitsEx(h, 0, nullptr));
    ::GetMetaFileBitsEx(h, static_cast<UINT>(records.size()), records.data());
    ::DeleteMetaFile(h);

    std::vector<uint8_t> out(22 + records.size(), 0);
    std::copy(records.begin(), records.end(), out.begin() + 22);
    auto put16 = [&](size_t at, uint16_t x) {
        out[at] = static_cast<uint8_t>(x);
        out[at + 1] = static_cast<uint8_t>(x >> 8);
    };
    put16(0, 0xCDD7);
    put16(2, 0x9AC6);
    put16(10, Right);
    put16(12, Bottom);
    put16(14, 100);  // units per inch
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
    put16(20, sum);
    return out;
}

inline std::unique_ptr<classlib::TMemoryStream> StreamOf(const std::vector<uint8_t>& Bytes)
{
    auto m = std::make_unique<classlib::TMemoryStream>();
    m->WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    m->SetPosition(0);
    return m;
}

// Draws Picture into a white 24-bit bitmap of W x H; the outcome.
inline classlib::TMetafile::TDrawOutcome DrawInto(classlib::TMetafile& Picture, classlib::TBitmap& Target, int W,
                                                 int H)
{
    Target.SetPixelFormat(classlib::pf24bit);
    Target.SetSize(W, H);
    Target.GetCanvas()->GetBrush()->SetColor(classlib::clWhite);
    Target.GetCanvas()->FillRect(RECT{0, 0, W, H});
    return Picture.DrawBoundedUntil(Target.GetCanvas(), RECT{0, 0, W, H}, {});
}

// A take/give pair over a count that refuses what would pass Limit.
struct TCountedMemory {
    explicit TCountedMemory(int64_t Limit) : Limit(Limit) {}
    const int64_t Limit;
    int64_t Held = 0, Peak = 0;
    std::shared_ptr<const classlib::TMetafileMemory> Pair()
    {
        auto pair = std::make_shared<classlib::TMetafileMemory>();
        pair->Take = [this](int64_t Bytes) {
            if (Held + Bytes > Limit)
                return false;
            Held += Bytes;
            Peak = std::max(Peak, Held);
            return true;
        };
        pair->Give = [this](int64_t Bytes) { Held -= Bytes; };
        return pair;
    }
};

}  // namespace metafiletest
