// What the main window's source files share and nothing else needs: the
// layout's measures and the window's own messages.
#pragma once

#include <windows.h>

namespace album::mainform {

// Posted to the window by FollowShellListLater: the file list settled.
constexpr UINT kFollowShellList = WM_APP + 2;

// The design size of the window's client area: the smallest size it can be
// given.
constexpr int kDesignWidth = 940;
constexpr int kDesignHeight = 620;
constexpr int kGap = 4;           // between controls
constexpr int kEditHeight = 21;   // edits and combo boxes
constexpr int kButtonHeight = 25;
constexpr int kCheckHeight = 17;
constexpr int kLabelHeight = 14;
constexpr int kToolButton = 26;   // rotation and move buttons: height, usual width
constexpr int kNarrowestToolButton = 20;
constexpr int kPaneMargin = 145;  // smallest pane of the inner splitters

}  // namespace album::mainform
