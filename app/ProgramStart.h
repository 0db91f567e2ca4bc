// What the program installs of the image toolkit before the toolkit starts,
// and what it settles of its background reads before the toolkit stops.
//
// Threads: call both on the program's main thread: InstallImageFormats
// before the toolkit's start-up (imaging::PxInitialize), while no second
// thread exists; EndReads after the message loop, before the windows go.
#pragma once

#include <windows.h>

namespace album {

// Installs every built-in image format with its codecs, frame counters and
// platform tests (imaging::PxInstallBuiltInFormats, the formats' one way in),
// so that the toolkit's start-up builds the full format registry; without it
// the program reads no picture at all.
void InstallImageFormats();

// The program's end: asks every background read of the process to stop
// (the previews', the adding's facts readers', whatever window holds them;
// their I/O objects pass the request on to the metafile drawings they
// started), then waits at most Ms in all for the reads to end with what
// they hold freed, and for the drawings of metafiles they abandoned; the
// user's files that a cancelled build's last worker kept meanwhile are
// named (a worker that ends from now on leaves them for the next start). False
// when one still runs then (a reader that does not look at its stop
// request, a disk that does not answer): the toolkit must not be shut down
// under it.
bool EndReads(DWORD Ms);

}  // namespace album
