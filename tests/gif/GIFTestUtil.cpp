/*
 * Helpers for GIF tests: they find fixtures in the gif folder, read a frame's palette indices and
 * turn them into RGB through its active colour map, and build images in memory. Frames and control
 * extensions are created with new and passed to the image's or frame's Add. Frames get their
 * placement before their pixels are copied in.
 */
#include "GIFTestUtil.h"

#include <windows.h>

#include <algorithm>

namespace giftest {

std::wstring Fixture(const std::wstring& Name) { return testsupport::FixturePath(L"gif", Name); }

std::vector<uint8_t> FixtureBytes(const std::wstring& Name) { return testsupport::FixtureBytes(L"gif", Name); }

bool WarningLog::Has(const std::wstring& m) const
{
    return std::find(Messages.begin(), Messages.end(), m) != Messages.end();
}

std::vector<uint8_t> FramePixels(gif::TGIFSubImage* Frame)
{
    const uint8_t* p = Frame->GetData();
    // A frame with no data buffer gives an empty vector.
    return p ? std::vector<uint8_t>(p, p + Frame->GetDataSize()) : std::vector<uint8_t>{};
}

std::vector<uint8_t> FrameRGB(gif::TGIFSubImage* Frame)
{
    std::vector<uint8_t> Out;
    gif::TGIFColorMap* Map = Frame->ActiveColorMap();
    for (uint8_t i : FramePixels(Frame)) {
        const gif::TGIFRGB c = Map->GetColor(i);
        // Red sits in the low byte, then green, then blue, so 0x563412 writes 0x12, 0x34, 0x56.
        Out.push_back(static_cast<uint8_t>(c));
        Out.push_back(static_cast<uint8_t>(c >> 8));
        Out.push_back(static_cast<uint8_t>(c >> 16));
    }
    return Out;
}

}  // namespace giftest

namespace giftest {

gif::TGIFSubImage* AddFrame(gif::TGIFImage& Image, int L, int T, int W, int H, const std::vector<uint8_t>& Pixels,
                            const std::vector<gif::TGIFColor>& Local)
{
    auto* f = new gif::TGIFSubImage(&Image);
    f->SetPlacement(L, T, W, H);
    // Pixels must fit the buffer that GetData returns for this placement.
    std::copy(Pixels.begin(), Pixels.end(), f->GetData());
    if (!Local.empty())
        f->GetColorMap()->ImportRGB(Local.data(), static_cast<int>(Local.size()));
    Image.Add(f);
    return f;
}

gif::TGIFGraphicControlExtension* AddControl(gif::TGIFSubImage* Frame, int Disposal, int Delay, int Transparent)
{
    auto* g = new gif::TGIFGraphicControlExtension(Frame);
    Frame->GetExtensions()->Add(g);
    g->SetDisposalMethod(Disposal);
    g->SetDelayUnits(static_cast<uint16_t>(Delay));
    // A negative index, such as -1, leaves the transparent flag unset.
    if (Transparent >= 0) {
        g->SetTransparentFlag(true);
        g->SetTransparentIndex(Transparent);
    }
    return g;
}

void SetGlobal(gif::TGIFImage& Image, const std::vector<gif::TGIFColor>& Colors)
{
    Image.GetGlobalColorMap()->ImportRGB(Colors.data(), static_cast<int>(Colors.size()));
}

}  // namespace giftest
