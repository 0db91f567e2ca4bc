/*
 * Fits a window's outer place into a monitor's work area. FitIntoArea runs FitAxis once for the
 * horizontal axis and once for the vertical, and FitIntoWorkArea passes it the area WorkAreaNear
 * finds. WorkAreaNear falls back to the system work area, then to the screen size, when a lookup
 * fails. KeepMinimumOnScreen caps the window's present size to that area, makes the capped size
 * its minimum, and moves and resizes it only when the cap changed it.
 */
#include "app/WindowFit.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace album {

namespace {

// One axis of FitIntoArea, in 64 bits: stored values may be anything an
// integer holds, and their sums must not overflow.
void FitAxis(int& Start, int& Length, LONG AreaStart, LONG AreaEnd, int Minimum)
{
    // An area whose end lies before its start counts as 0 wide.
    const int64_t area = std::max<int64_t>(int64_t(AreaEnd) - AreaStart, 0);
    int64_t length = Length;
    if (length <= 0) length = Minimum > 0 ? Minimum : area;
    // E.g. area 1920: length 2500 with minimum 800 gives 1920; minimum 2000 gives 2000, wider than
    // the area.
    length = std::max<int64_t>(std::min(length, area), Minimum);
    int64_t start = Start;
    // The left-edge clamp comes second and wins: a 2000-wide window in a 1920 area at 0 keeps
    // start 0, so its caption stays reachable.
    if (start + length > AreaEnd) start = int64_t(AreaEnd) - length;
    if (start < AreaStart) start = AreaStart;
    Start = static_cast<int>(start);
    Length = static_cast<int>(std::min<int64_t>(length, INT_MAX));
}

}  // namespace

TWindowPlace FitIntoArea(const TWindowPlace& Place, const RECT& Area, int MinWidth, int MinHeight)
{
    TWindowPlace fitted = Place;
    FitAxis(fitted.Left, fitted.Width, Area.left, Area.right, MinWidth);
    FitAxis(fitted.Top, fitted.Height, Area.top, Area.bottom, MinHeight);
    return fitted;
}

RECT WorkAreaNear(const TWindowPlace& Place)
{
    const auto clamp = [](int64_t V) { return static_cast<LONG>(std::clamp<int64_t>(V, INT_MIN, INT_MAX)); };
    // At least 1x1 so MonitorFromRect gets a non-empty rectangle; the edges are clamped to the int
    // range.
    const RECT r{Place.Left, Place.Top, clamp(int64_t(Place.Left) + std::max(Place.Width, 1)),
                 clamp(int64_t(Place.Top) + std::max(Place.Height, 1))};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (::GetMonitorInfoW(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
    RECT area{};
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return area;
    return RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

TWindowPlace FitIntoWorkArea(const TWindowPlace& Place, int MinWidth, int MinHeight)
{
    return FitIntoArea(Place, WorkAreaNear(Place), MinWidth, MinHeight);
}

TWindowPlace MoveAbove(const TWindowPlace& Place, const RECT& Keep, const RECT& Area)
{
    const int64_t right = int64_t{Place.Left} + Place.Width, bottom = int64_t{Place.Top} + Place.Height;
    const bool overlaps = Place.Left < Keep.right && right > Keep.left && Place.Top < Keep.bottom && bottom > Keep.top;
    if (!overlaps) return Place;
    TWindowPlace moved = Place;
    // E.g. Keep.top 700, Height 300, Area.top 0 gives Top 400.
    moved.Top = static_cast<int>(std::max<int64_t>(Area.top, int64_t{Keep.top} - Place.Height));
    if (moved.Top > Place.Top) moved.Top = Place.Top;  // only ever up
    return moved;
}

void KeepMinimumOnScreen(classlib::TControl& Window)
{
    TWindowPlace place{Window.GetLeft(), Window.GetTop(), Window.GetWidth(), Window.GetHeight()};
    const RECT area = WorkAreaNear(place);
    place.Width = std::min<int64_t>(place.Width, std::max<int64_t>(int64_t(area.right) - area.left, 1));
    place.Height = std::min<int64_t>(place.Height, std::max<int64_t>(int64_t(area.bottom) - area.top, 1));
    classlib::TSizeConstraints limits = Window.GetConstraints();
    limits.MinWidth = place.Width;
    limits.MinHeight = place.Height;
    Window.SetConstraints(limits);
    // Bounds are set only when the cap shrank the window.
    if (place.Width != Window.GetWidth() || place.Height != Window.GetHeight()) {
        place = FitIntoArea(place, area, place.Width, place.Height);
        Window.SetBounds(place.Left, place.Top, place.Width, place.Height);
    }
}

}  // namespace album
