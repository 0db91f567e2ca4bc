// The share-out of the main window's width among its four panes, as plain
// arithmetic: the cases give the panes' present widths, the room, their
// least and wanted widths and the pinned panes, and the widths expected.
#include "app/PaneWidths.h"

#include <gtest/gtest.h>

#include <numeric>

using album::SharePaneWidths;
using album::TPaneNeeds;
using album::TPanePins;
using album::TPaneWidths;

namespace {

struct TShareCase {
    const char* Name;
    TPaneWidths Now;
    int Room;
    TPaneWidths Least, Want;
    TPanePins Pinned;
    TPaneWidths Expected;
};

// Tree, files, album list, details.
const TPaneNeeds kNeeds{{145, 253, 145, 145}, {200, 253, 240, 200}};
constexpr TPanePins kNone{};
constexpr TPanePins kTree{true, false, false, false};
constexpr TPanePins kAlbumSide{false, false, true, true};

const TShareCase kCases[] = {
    // The splitters' shares leave the tree and the file list short: both
    // get their wants, the album list giving 62 of its 71 above its want
    // and the details 13 of their 15.
    {"wants fit", {153, 225, 311, 215}, 904, kNeeds.Least, kNeeds.Want, kNone, {200, 253, 249, 202}},
    // Every pane above its want: nothing moves.
    {"room to spare", {300, 400, 500, 300}, 1500, kNeeds.Least, kNeeds.Want, kNone, {300, 400, 500, 300}},
    // 800 pixels: the wants (893) do not fit; each floor is 112 / 205 of
    // the way from its least to its want (175, 253, 196, 175), the album
    // list and the details coming down to them in proportion to what they
    // have above (115 and 40 for 154 pixels).
    {"wants do not fit", {153, 225, 311, 215}, 800, kNeeds.Least, kNeeds.Want, kNone, {175, 253, 196, 176}},
    // The tree's bar dropped far right: the tree keeps its 330; the others
    // share 574, their floors 31 / 150 of the way to their wants (253, 164,
    // 156), the album side giving what the file list lacks.
    {"tree dragged wider", {330, 48, 311, 215}, 904, kNeeds.Least, kNeeds.Want, kTree, {330, 253, 164, 157}},
    // ... and further than the others' least allow: held there.
    {"tree dragged too far", {700, 0, 150, 54}, 904, kNeeds.Least, kNeeds.Want, kTree, {361, 253, 145, 145}},
    // The tree's bar dropped left of its want: kept there, the file list
    // takes the room.
    {"tree dragged narrower", {150, 303, 249, 202}, 904, kNeeds.Least, kNeeds.Want, kTree, {150, 303, 249, 202}},
    // The album side's bar dropped: both keep their widths below their
    // wants; the tree and the file list keep theirs.
    {"album side sized", {200, 253, 160, 291}, 904, kNeeds.Least, kNeeds.Want, kAlbumSide, {200, 253, 160, 291}},
    // A screen too small for even the least widths: shared in proportion
    // to them, pins or not.
    {"least do not fit", {145, 253, 145, 145}, 600, kNeeds.Least, kNeeds.Want, kTree, {127, 221, 126, 126}},
};

TEST(PaneWidths, TheWidthIsSharedByLeastWantAndPins)
{
    for (const TShareCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const TPaneWidths got = SharePaneWidths(c.Now, c.Room, {c.Least, c.Want}, c.Pinned);
        EXPECT_EQ(std::accumulate(got.begin(), got.end(), 0), c.Room);
        EXPECT_EQ(got, c.Expected) << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
    }
}

}  // namespace
