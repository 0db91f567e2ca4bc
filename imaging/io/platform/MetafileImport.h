// Import of Windows metafiles (file type 9) and enhanced metafiles (file
// type 10): the picture is loaded by the class library's TMetafile and drawn
// by GDI into a 24-bit image at a chosen size, optionally with an alpha
// channel that makes the undrawn background transparent. There is no
// metafile writer.
//
// Size: a width or height below 0 is computed from the other side keeping
// the picture's aspect ratio, both below 0 keep the picture's own size, and
// neither side exceeds PxMetafileMaxSize (IOStartup.h), the smaller side
// scaled with it (at least 1 pixel).
//
// Transparency: the picture is drawn a second time on the key colour red 3,
// green 2, blue 1 (TColor 66051); alpha is 0 wherever the key still shows,
// 255 elsewhere. A drawing that itself uses the key colour is transparent
// there.
//
// Failure: a picture of width or height 0 sets the aborting flag; a picture
// the class library refuses fails with the kind of its refusal (damaged data,
// TPxReadFailure::Corrupt, for EInvalidGraphic), one that holds a shape too
// large to draw as TooLarge, one of filled shapes too complex to draw as
// TooComplex; each leaves no image. Only a file that cannot be opened raises.
//
// Memory: what loading the picture makes (the file's bytes, the records
// rewritten for the player with their bitmaps, the system's metafile) is
// taken from the reading thread's charge (imaging/model/PxMemoryCharge.h)
// as it is made; a take refused fails the read as OverBudget before the
// block is made. The loaded picture gives its bytes back to that charge
// when it goes. The drawing surfaces are taken before they are made too
// (see PxDrawMetafile).
//
// Stopping: each drawing runs on a player thread (kept a few seconds for
// the next drawing) with its own copy of the metafile and its own target,
// while the calling thread waits, looking at the stop request every few
// milliseconds: a stop request ends the call at once (failed as Stopped, no
// image) even while one record keeps the system's player for seconds. The
// abandoned drawing ends by itself at its next record and frees what it
// holds; it reaches nothing of the caller's. A program that ends while
// drawings still run ends without its libraries' shut-down
// (PxWaitForMetafilePlayers).
//
// Threads: a call uses its arguments only (GDI objects of its own, each
// used by one thread at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classlib/Graphics.h"
#include "classlib/Stream.h"
#include "imaging/io/core/IOProgress.h"

namespace classlib {
class TMetafile;
}

namespace imaging {

class TPxBitmap;
class TIOParamsVals;
class TImgIO;

// The transparency key (red 3, green 2, blue 1).
constexpr classlib::TColor PxMetafileTransparentKey = 66051;

// The size a picture of MetaWidth x MetaHeight is drawn at for the asked
// Width and Height (see above; both asked sides must be non-zero) under the
// cap MaxSize.
void PxMetafileImportSize(int MetaWidth, int MetaHeight, int Width, int Height, int MaxSize, int& OutWidth,
                          int& OutHeight);

// The drawings still running on player threads, abandoned ones included.
int PxMetafilePlayersRunning();
// The pictures drawn by imports since the process began (each drawing on a
// colour counts: a picture with its transparency is drawn twice); for tests
// and measurements.
int64_t PxMetafileDrawingsMade();
// Waits at most Ms for every player of the process to end; false when one
// still runs (the toolkit must not then be shut down under it).
bool PxWaitForMetafilePlayers(unsigned Ms);
// Called on a player thread once a drawing has ended, before the thread
// lets the drawing go (empty: none). Process-wide, set while no drawing
// runs; tests hold a player thread there.
extern std::function<void()> PxMetafilePlayerEndHook;
// Called on a player thread once its drawings are done, before the caller
// is told (empty: none): what the read holds then is what the drawing
// ended with. Process-wide, set while no drawing runs; for tests.
extern std::function<void()> PxMetafileDrawingEndHook;

// Draws Metafile into Bitmap (px24RGB, with an alpha channel when
// WithAlpha) on Background and fills the parameters (FileName empty,
// FileFormat 10 or 9, 8 bits, 3 samples, the drawn size as width and
// original width, height and original height, resolution PxDefaultDpiX/Y,
// no colour map). Width or Height 0 draws nothing and returns false without
// aborting; an empty picture, one of size 0, or an image that cannot be
// allocated sets the aborting flag and returns false; a picture holding a
// shape far larger than the drawing (TMetafile::DrawBounded) fails as
// TooLarge, one holding filled shapes past the filler's budget as
// TooComplex. Once Progress's stop request is set the call fails as Stopped
// within a few milliseconds (see Stopping above). Lent: Metafile, loaded
// for this drawing alone, is drawn itself rather than a copy of it; it is
// empty when the drawing was stopped (a stop abandons it to the player).
bool PxDrawMetafile(classlib::TMetafile& Metafile, int Width, int Height, bool WithAlpha,
                    classlib::TColor Background, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgressInfo& Progress, bool Lent = false);

// The parameters of the picture at the stream's position without drawing
// it (its own size).
void PxReadMetafileParams(classlib::TStream* Stream, TIOParamsVals& Params);

// ---- the I/O object's import, through its public interface

// TImgIO.ImportMetafile: clears the aborting flag; a picture of size 0
// aborts; width or height 0, or a refused image (PrepareBitmap), end without
// drawing; otherwise ClearInfo, the drawing on the object's background
// colour, the view's resolution and the image-changed notification.
void PxImportMetafile(TImgIO& IO, classlib::TMetafile& Metafile, int Width, int Height, bool WithAlpha);
// The synchronous body of TImgIO.ImportMetafileFromFile: loads the file,
// imports it, records the file name after a successful import; a picture
// the class library refuses fails as damaged data. The finish notification
// runs in every case, also when the file cannot be opened (the exception
// then passes on).
void PxImportMetafileFromFile(TImgIO& IO, const std::wstring& FileName, int Width, int Height, bool WithAlpha);
// TImgIO.ReadMetafileParams: the parameters of the picture at the stream's
// position into the object's parameters.
void PxImportReadMetafileParams(TImgIO& IO, classlib::TStream* Stream);

// Puts the metafile reader into the WMF and EMF rows of the registry: it
// imports at the picture's own size with transparency, on the background
// colour of the I/O object that sends the read (white without one); with
// Preview only the parameters are read. Idempotent.
void PxInstallMetafileFormats();

}  // namespace imaging
