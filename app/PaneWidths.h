// How the main window shares its width among the four panes that stand
// side by side: the folder tree, the file list (with its find field,
// file-type box and buttons), the album list, and the details of the
// selected rows (rotation, title, description, preview).
//
// Plain arithmetic, no windows: the form reads the panes' widths from its
// splitters and sets the splitters to the widths returned.
#pragma once

#include <array>

namespace album {

enum TPane { pnTree, pnFiles, pnAlbum, pnDetails, pnCount };
using TPaneWidths = std::array<int, pnCount>;
using TPanePins = std::array<bool, pnCount>;

// What each pane asks for, in pixels: at least Least, and Want when the
// window has the room (a Want below Least counts as Least).
struct TPaneNeeds {
    TPaneWidths Least{};
    TPaneWidths Want{};
};

// The widths of the panes sharing Room pixels (their sum is Room), from
// their present widths Now (the splitters' shares, which need not add up
// to Room):
// - a pinned pane (one whose bar the user just dropped) keeps its width
//   Now, at least its Least and at most what leaves every other pane its
//   Least;
// - every other pane gets at least its floor: its Want when the wants of
//   these panes fit into the room they share, else as much more than its
//   Least as an equal share of the room above the Leasts gives (a part of
//   Want - Least the same for each); when not even the Leasts fit, the room
//   in proportion to them (pins then count for nothing);
// - a pane below its floor is raised to it and the pixels come from the
//   panes above their floors, each giving in proportion to what it has
//   above; room left over goes to the panes in proportion to their widths.
TPaneWidths SharePaneWidths(const TPaneWidths& Now, int Room, const TPaneNeeds& Needs, const TPanePins& Pinned = {});

}  // namespace album
