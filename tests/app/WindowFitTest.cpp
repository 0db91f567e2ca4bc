// Fitting a stored window place into a work area: sizes from a larger
// screen, places off every edge, hand-edited nonsense, and a minimum size
// larger than the area.
#include "app/WindowFit.h"

#include <gtest/gtest.h>

#include <climits>

using album::TWindowPlace;

namespace {

TEST(WindowFit, StoredPlacesAreFittedIntoTheArea)
{
    // A 1366 x 768 screen with a 40-pixel bar at the bottom.
    const RECT area{0, 0, 1366, 728};
    struct Case {
        const char* what;
        TWindowPlace stored;
        int minWidth, minHeight;
        TWindowPlace fitted;
    };
    const Case cases[] = {
        {"inside: kept", {100, 50, 950, 650}, 950, 650, {100, 50, 950, 650}},
        {"touching every edge: kept", {0, 0, 1366, 728}, 950, 650, {0, 0, 1366, 728}},
        {"from a 1280 x 1024 screen", {100, 100, 1080, 824}, 950, 650, {100, 0, 1080, 728}},
        {"past the right and bottom", {1000, 500, 950, 650}, 950, 650, {416, 78, 950, 650}},
        {"past the left and top", {-300, -200, 950, 650}, 950, 650, {0, 0, 950, 650}},
        {"wholly off, far right and down", {3000, 2000, 900, 700}, 800, 600, {466, 28, 900, 700}},
        {"wholly off, far left and up", {-5000, -3000, 900, 700}, 800, 600, {0, 0, 900, 700}},
        {"larger than the area on both axes", {-50, -40, 2560, 1600}, 950, 650, {0, 0, 1366, 728}},
        {"below the minimum", {10, 10, 100, 100}, 950, 650, {10, 10, 950, 650}},
        {"minimum larger than the area: top-left kept in", {500, 300, 1500, 900}, 1400, 800, {0, 0, 1400, 800}},
        {"no size stored", {200, 100, 0, 0}, 950, 650, {200, 78, 950, 650}},
        {"negative size, no minimum", {200, 100, -5, -5}, 0, 0, {0, 0, 1366, 728}},
        {"largest integers", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, 950, 650, {0, 0, 1366, 728}},
        {"smallest integers", {INT_MIN, INT_MIN, 950, 650}, 950, 650, {0, 0, 950, 650}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TWindowPlace got = album::FitIntoArea(c.stored, area, c.minWidth, c.minHeight);
        EXPECT_EQ(got.Left, c.fitted.Left);
        EXPECT_EQ(got.Top, c.fitted.Top);
        EXPECT_EQ(got.Width, c.fitted.Width);
        EXPECT_EQ(got.Height, c.fitted.Height);
    }

    // An area that does not start at 0 (a bar on the left and top, or a
    // second monitor left of the first).
    const RECT second{-1280, 60, 0, 1024};
    const TWindowPlace got = album::FitIntoArea({-2000, 0, 700, 500}, second, 300, 200);
    EXPECT_EQ(got, (TWindowPlace{-1280, 60, 700, 500}));
}

// The monitor's work area is found for places on it and for places off
// every monitor; a place fitted into it lies inside it.
TEST(WindowFit, FitsIntoTheNearestWorkArea)
{
    const RECT work = album::WorkAreaNear({10, 10, 100, 100});
    ASSERT_GT(work.right - work.left, 0);
    ASSERT_GT(work.bottom - work.top, 0);
    for (const TWindowPlace& stored : {TWindowPlace{30000, 30000, 900, 600}, TWindowPlace{-30000, 5, 5000, 5000}}) {
        const TWindowPlace fitted = album::FitIntoWorkArea(stored, 300, 200);
        EXPECT_GE(fitted.Left, work.left);
        EXPECT_GE(fitted.Top, work.top);
        EXPECT_LE(fitted.Left + fitted.Width, work.right);
        EXPECT_LE(fitted.Top + fitted.Height, work.bottom);
    }
}

}  // namespace
