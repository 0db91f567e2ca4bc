// What the album build says and asks while the photo it waits for waits for
// memory that reads outside the build hold: a window's picture (the
// enlarged preview at 100 % holds a whole scan) or a read a window started.
// Such memory is not the build's to give back, and a window's picture is
// held for as long as the window shows it: the build never waits for it
// silently. The host hears of the wait at once (TAlbumBuildHost::
// MemoryWaitOutside), so that a window can give back what it holds; a wait
// that lasts a moment is told on the status bar by a text that names what
// holds the memory.
//
// Window thread of the build only.
#pragma once

#include <windows.h>

#include <string>

#include "app/AlbumBuild.h"

namespace album {

class TReadMemory;
class TTranslation;

// The status text of a wait behind memory held outside the build, naming
// what holds the most of it in Budget: the enlarged preview, a small
// preview's read, or (neither holds any) a read outside the build.
std::wstring OutsideMemoryWaitText(const TReadMemory& Budget, const TTranslation& Texts);

// The window thread's side of such waits during one build: Look is called
// whenever the build serves messages, with whether the photo it waits for
// waits behind memory held outside the build now.
class TOutsideMemoryWaitTeller {
public:
    // Host and Texts must outlive the teller.
    TOutsideMemoryWaitTeller(TAlbumBuildHost& Host, const TTranslation& Texts) : host_(Host), texts_(Texts) {}

    // Tells Host at once when the wait begins and ends, and once it has
    // lasted kToldAfterMs also the status text, kept naming whichever holds
    // the most while the wait lasts (a window may give its memory back
    // meanwhile); at the wait's end the status text is the "press Esc" hint
    // again. A cancel asked for keeps its own status text.
    void Look(bool Waits);

    // How long a wait lasts before it is told: a read beside the build
    // often ends sooner.
    static constexpr ULONGLONG kToldAfterMs = 500;

private:
    TAlbumBuildHost& host_;
    const TTranslation& texts_;
    ULONGLONG since_ = 0;  // when the wait began (0: none)
    TOutsideMemoryWait state_ = TOutsideMemoryWait::None;
    std::wstring told_;  // the status text set for the wait ("": none)
};

}  // namespace album
