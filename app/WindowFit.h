// Where a window restored from stored settings may stand. Stored places come
// from another screen (a larger one, a second monitor that is gone) or from
// a hand that edited the registry; restored as they are, a window can open
// off the screen or larger than it, its buttons out of reach.
//
// Plain functions of the user-interface thread.
#pragma once

#include <windows.h>

#include "classlib/Controls.h"

namespace album {

// A window's outer place: left, top, width, height in screen pixels.
struct TWindowPlace {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    bool operator==(const TWindowPlace&) const = default;
};

// Place fitted into Area: a size that fits is kept; a larger one is cut to
// the area, but never below MinWidth x MinHeight (a size at or below 0 is
// taken as the minimum, or as the area's size when there is no minimum);
// then the window is moved by as little as takes it inside. A window whose
// minimum is larger than the area keeps its top-left corner, with the
// caption and the menu, in the area.
TWindowPlace FitIntoArea(const TWindowPlace& Place, const RECT& Area, int MinWidth, int MinHeight);

// The work area (the screen without the task bar and docked bars) of the
// monitor that holds most of Place, or of the nearest monitor when it lies
// on none.
RECT WorkAreaNear(const TWindowPlace& Place);

// FitIntoArea with the work area of the monitor nearest to Place.
TWindowPlace FitIntoWorkArea(const TWindowPlace& Place, int MinWidth, int MinHeight);

// Place moved up, by as little as takes its bottom edge above Keep's top,
// when it overlaps Keep (a strip of another window that must stay in
// reach, such as the buttons under it); never above Area's top, so a place
// too tall for the room above Keep covers less of it, not none. A place
// clear of Keep is returned as it is.
TWindowPlace MoveAbove(const TWindowPlace& Place, const RECT& Keep, const RECT& Area);

// Makes Window's present size its smallest, as far as the work area of its
// monitor holds it: a window laid out for a larger screen (its design size
// scaled up for more pixels per inch) is cut to the work area and its
// minimum with it, so that no edge, button or caption is out of reach.
// The layout of such a window shares out the smaller room.
void KeepMinimumOnScreen(classlib::TControl& Window);

}  // namespace album
