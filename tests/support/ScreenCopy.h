// A copy of what the screen shows in a rectangle, for tests that look at
// the pixels a window painted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "classlib/WinHandles.h"

namespace testsupport {

// The pixels of Area (screen coordinates), row by row from the top, each
// as 0x00RRGGBB; empty for an empty rectangle.
inline std::vector<DWORD> ScreenCopy(const RECT& Area)
{
    const int w = Area.right - Area.left, h = Area.bottom - Area.top;
    if (w <= 0 || h <= 0) return {};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::vector<DWORD> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    classlib::TScreenDC screen;
    classlib::TOwnedBitmap bitmap(::CreateCompatibleBitmap(screen.Get(), w, h));
    {
        classlib::TMemoryDC copy(bitmap.Get(), screen.Get());
        ::BitBlt(copy.Get(), 0, 0, w, h, screen.Get(), Area.left, Area.top, SRCCOPY);
    }
    ::GetDIBits(screen.Get(), bitmap.Get(), 0, static_cast<UINT>(h), pixels.data(), &info, DIB_RGB_COLORS);
    return pixels;
}

// The pixels of R (client coordinates of Wnd) darker than mid-grey, as the
// window shows them now: the ink of a text drawn there.
inline int InkIn(HWND Wnd, const RECT& R)
{
    HDC dc = ::GetDC(Wnd);
    int ink = 0;
    for (int y = R.top; y < R.bottom; ++y)
        for (int x = R.left; x < R.right; ++x) {
            const COLORREF c = ::GetPixel(dc, x, y);
            ink += GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128;
        }
    ::ReleaseDC(Wnd, dc);
    return ink;
}

}  // namespace testsupport
