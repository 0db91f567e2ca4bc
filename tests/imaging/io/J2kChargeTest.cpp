// JPEG 2000 reads under a memory charge: every whole form of a file (sound,
// cut before its end marker, cut in its header, padded after its end,
// stating a huge size), in both containers, read whole and for a smaller
// side. A read either succeeds with its charge's peak covering what the
// process made while it ran, or fails with its reason before the codec makes
// what its charge cannot take; without a charge, what the whole read refuses
// is refused on every road.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/formats/j2k/J2kReader.h"
#include "imaging/io/formats/j2k/J2kWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "WorkingSet.h"
#include "support/Fixtures.h"
#include "support/RoundTrip.h"
#include "support/StreamBytes.h"
#include "support/TestCharge.h"

using namespace imaging;

namespace {

using testsupport::SetBytes;
using testsupport::StreamBytes;

using testsupport::TTestCharge;

// The process's private committed bytes: its memory counters' private
// usage, or, where the platform leaves that 0, the sum of its committed
// private regions.
int64_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX c{};
    c.cb = sizeof c;
    if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c) &&
        c.PrivateUsage > 0)
        return int64_t(c.PrivateUsage);
    return iotest::Committed();
}

// What the process made while Call ran: the most its private bytes rose
// over their level before (sampled every millisecond, and at the end).
int64_t Made(const std::function<void()>& Call) { return iotest::MostRise(PrivateBytes, Call); }

// Whether the bitmap's storage is taken from the charge (else the test
// counts it beside the charge's peak: the codec's memory is what is checked).
bool BitmapStorageCharged()
{
    auto charge = std::make_shared<TTestCharge>(int64_t(1) << 40);
    TPxChargeScope scope(charge);
    TPxBitmap b;
    b.Allocate(512, 512, px24RGB);
    return charge->Peak() >= 512 * 512 * 3;
}

struct TOutcome {
    bool Failed = false;
    TPxReadFailure Why = TPxReadFailure::None;  // the failure, or the warning of a load
    int Width = 0, Height = 0;
    int64_t BitmapBytes = 0;
};

TOutcome ReadOnce(const std::vector<uint8_t>& Bytes, int32_t KeepSide)
{
    classlib::TMemoryStream m;
    SetBytes(m, Bytes);
    m.SetPosition(0);
    TOutcome o;
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    p.LoadMaxSide = KeepSide;
    TPxIOProgressInfo progress;
    progress.Aborting = &o.Failed;
    progress.Failure = &o.Why;
    PxReadJPEG2000(&m, &b, p, progress, false);
    o.Width = b.IsEmpty() ? 0 : b.GetWidth();
    o.Height = b.IsEmpty() ? 0 : b.GetHeight();
    o.BitmapBytes = int64_t(o.Height) * (b.IsEmpty() ? 0 : b.GetRowLen());
    return o;
}

// A smooth picture of W x H, written as a code stream (Format 1) or a JP2
// file (0).
std::vector<uint8_t> Written(int W, int H, int Format)
{
    TPxBitmap b;
    EXPECT_TRUE(b.Allocate(W, H, px24RGB));
    for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<TPxRGB*>(b.GetScanline(y));
        for (int x = 0; x < W; ++x)
            row[x] = TPxRGB{uint8_t(x / 8 + y / 16), uint8_t(y / 8), uint8_t((x + y) / 12)};
    }
    classlib::TMemoryStream s;
    TIOParamsVals p(nullptr);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    PxWriteJPEG2000(&s, &b, p, progress, Format);
    EXPECT_FALSE(aborting);
    return StreamBytes(s);
}

std::size_t Find(const std::vector<uint8_t>& Bytes, std::initializer_list<uint8_t> What)
{
    const auto at = std::search(Bytes.begin(), Bytes.end(), What.begin(), What.end());
    return at == Bytes.end() ? std::string::npos : std::size_t(at - Bytes.begin());
}

void PutBe32(std::vector<uint8_t>& Bytes, std::size_t At, uint32_t V)
{
    for (int i = 0; i < 4; ++i)
        Bytes[At + std::size_t(i)] = uint8_t(V >> (24 - 8 * i));
}

// The file stating Side x Side in one tile (its SIZ segment, and a JP2
// file's image header).
std::vector<uint8_t> StatingSide(std::vector<uint8_t> Bytes, uint32_t Side)
{
    const std::size_t siz = Find(Bytes, {0xFF, 0x4F, 0xFF, 0x51}) + 2;
    PutBe32(Bytes, siz + 6, Side);   // Xsiz
    PutBe32(Bytes, siz + 10, Side);  // Ysiz
    PutBe32(Bytes, siz + 22, Side);  // XTsiz
    PutBe32(Bytes, siz + 26, Side);  // YTsiz
    const std::size_t ihdr = Find(Bytes, {'i', 'h', 'd', 'r'});
    if (ihdr != std::string::npos) {
        PutBe32(Bytes, ihdr + 4, Side);
        PutBe32(Bytes, ihdr + 8, Side);
    }
    return Bytes;
}

// ---- the forms

enum class TExpect { Loads, LoadsCut, FailsCut, Refused };

struct TForm {
    const char* Name;
    std::vector<uint8_t> Bytes;
    TExpect Expect;
};

std::vector<TForm> Forms(int Format)
{
    const std::vector<uint8_t> sound = Written(1024, 768, Format);
    std::vector<uint8_t> padded = sound;
    padded.resize(sound.size() + (Format == 1 ? 16 : 4), 0);
    const std::size_t soc = Find(sound, {0xFF, 0x4F, 0xFF, 0x51});
    std::vector<TForm> forms = {
        {"sound", sound, TExpect::Loads},
        {"cut before its end marker", {sound.begin(), sound.end() - 2}, TExpect::LoadsCut},
        {"cut in its header", {sound.begin(), sound.begin() + std::ptrdiff_t(soc + 50)}, TExpect::FailsCut},
        {"padded after its end", padded, TExpect::Loads},
        {"stating 100000 x 100000", StatingSide(sound, 100000), TExpect::Refused},
    };
    if (Format == 0) {  // the JP2 file's code stream box with 16 bytes after its end marker
        std::vector<uint8_t> inBox = sound;
        const std::size_t box = Find(inBox, {'j', 'p', '2', 'c'}) - 4;
        const uint32_t length = (uint32_t(inBox[box]) << 24) | (uint32_t(inBox[box + 1]) << 16) |
                                (uint32_t(inBox[box + 2]) << 8) | inBox[box + 3];
        EXPECT_EQ(box + length, inBox.size());
        inBox.insert(inBox.begin() + std::ptrdiff_t(box + length), 16, 0);
        PutBe32(inBox, box, length + 16);
        forms.push_back({"padded inside its code stream box", inBox, TExpect::Loads});
    }
    return forms;
}

}  // namespace

// Under a charge of 256 MB: each form loads with the charge's peak covering
// what the process made (within 8 MB), or fails with its reason; the huge
// size is refused before the codec makes anything, at once: read whole as
// too large, for a smaller side for its cost.
TEST(J2kCharge, EveryFormWithinItsCharge)
{
    const bool bitmapCharged = BitmapStorageCharged();
    constexpr int64_t kMargin = int64_t(8) << 20;
    for (const int format : {1, 0}) {
        for (const TForm& form : Forms(format)) {
            for (const int32_t keep : {0, 150}) {
                SCOPED_TRACE(std::string(format == 1 ? "code stream, " : "JP2, ") + form.Name +
                             (keep ? ", for a side of 150" : ", whole"));
                auto charge = std::make_shared<TTestCharge>(int64_t(256) << 20);
                TOutcome o;
                double control = testsupport::RoundTripsMs();
                const DWORD start = ::GetTickCount();
                const int64_t made = Made([&] {
                    TPxChargeScope scope(charge);
                    o = ReadOnce(form.Bytes, keep);
                });
                const DWORD ms = ::GetTickCount() - start;
                control = testsupport::ControlAfter(control);
                EXPECT_EQ(charge->Held(), 0);  // all given back
                const int64_t charged = charge->Peak() + (bitmapCharged ? 0 : o.BitmapBytes);
                EXPECT_LE(made, charged + kMargin) << "made " << made << ", charged " << charged;
                switch (form.Expect) {
                case TExpect::Loads:
                case TExpect::LoadsCut:
                    EXPECT_FALSE(o.Failed) << int(o.Why);
                    EXPECT_EQ(o.Why, form.Expect == TExpect::LoadsCut ? TPxReadFailure::Truncated
                                                                          : TPxReadFailure::None);
                    // Data cut short are decoded at every resolution.
                    EXPECT_EQ(o.Width, keep && form.Expect == TExpect::Loads ? 256 : 1024);
                    break;
                case TExpect::FailsCut:
                    EXPECT_TRUE(o.Failed);
                    EXPECT_EQ(o.Why, TPxReadFailure::Truncated);
                    break;
                case TExpect::Refused:
                    // The whole read's samples pass the largest image; the
                    // smaller side's tile structure its charge.
                    EXPECT_TRUE(o.Failed);
                    EXPECT_EQ(o.Why, keep ? TPxReadFailure::OverBudget : TPxReadFailure::TooLarge);
                    EXPECT_LT(made, kMargin);
                    EXPECT_LT(ms, testsupport::PacedBoundMs(1000, control)) << "control " << control << " ms";
                    break;
                }
            }
        }
    }
}

// Without a charge the huge sizes are refused on every road as the whole
// read refuses them: the generated forms, and the kept 412-byte code stream
// of a 64 x 64 picture stating 100000 x 100000 in one tile.
TEST(J2kCharge, HugeSizesAreRefusedOnEveryRoadWithoutACharge)
{
    struct TCase {
        std::string Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TCase> cases = {
        {"code stream", StatingSide(Written(256, 192, 1), 100000)},
        {"JP2", StatingSide(Written(256, 192, 0), 100000)},
        {"code stream 60000", StatingSide(Written(256, 192, 1), 60000)},
        {"kept file", testsupport::FileBytes(
                          testsupport::FixturePath(L"io\\hostile", "j2k-100000sq-siz-reduced-read-3gb-mem.j2k"))},
    };
    for (const TCase& c : cases) {
        for (const int32_t keep : {0, 150, 2000}) {
            SCOPED_TRACE(c.Name + ", side " + std::to_string(keep));
            TOutcome o;
            double control = testsupport::RoundTripsMs();
            const DWORD start = ::GetTickCount();
            const int64_t made = Made([&] { o = ReadOnce(c.Bytes, keep); });
            const DWORD ms = ::GetTickCount() - start;
            control = testsupport::ControlAfter(control);
            EXPECT_TRUE(o.Failed);
            EXPECT_EQ(o.Why, TPxReadFailure::TooLarge);
            EXPECT_LT(made, int64_t(16) << 20);
            EXPECT_LT(ms, testsupport::PacedBoundMs(1000, control)) << "control " << control << " ms";
        }
    }
}

// The kept 16000 x 16000 code stream cut before its end marker, read for a
// small preview: cut data are decoded at every resolution, which a small
// charge cannot take; the read is refused for its cost before the codec
// makes it (it took 1.75 GB).
TEST(J2kCharge, CutDataDecodedWholeAreChargedWhole)
{
    std::vector<uint8_t> bytes =
        testsupport::FileBytes(testsupport::FixturePath(L"io\\hostile", "j2k-grey-16000-one-tile-mem.j2k"));
    bytes.resize(bytes.size() - 2);
    auto charge = std::make_shared<TTestCharge>(int64_t(64) << 20);
    TOutcome o;
    const int64_t made = Made([&] {
        TPxChargeScope scope(charge);
        o = ReadOnce(bytes, 150);
    });
    EXPECT_TRUE(o.Failed);
    EXPECT_EQ(o.Why, TPxReadFailure::OverBudget);
    EXPECT_LT(made, int64_t(16) << 20);
    EXPECT_EQ(charge->Held(), 0);
}
