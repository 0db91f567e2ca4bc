// The small previews' read of a file: on the read's thread, the picture
// reduced to the preview's box and turned as the album will show it, under
// the process's read memory budget, so that the window thread only stores
// a picture of the box's size.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "classlib/Graphics.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"

namespace album {

// What a small preview's read makes of its file: set up by the window
// thread, filled by the read, read by the window thread once it is done.
struct TPreviewPicture {
    std::wstring FileName;
    int ThumbWidth = 0, ThumbHeight = 0;
    bool Enlarge = true;  // the grid's EnlargeSmallImages
    imaging::TResampleFilter Filter = imaging::rfFastLinear;
    std::optional<int> Angle;  // the turn to give; none: the file's own
    classlib::TColor Background = 0;
    imaging::TPxBitmap Image;
    int SourceWidth = 0, SourceHeight = 0;
    bool Read = false;
};

// Reads Picture's file as the grid reads a thumbnail (a metafile drawn at
// the thumbnail's width), at the size of the box where its reader can
// decode less, reduces it to the box and turns it. The parameters are read
// first: the decoding is admitted with the memory they say it takes (which
// orders the reads); what it makes is taken from the read's charge where it
// is made (TReadMemory::ReadCharged), which is held until the read ends
// (also when it was abandoned meanwhile). A picture that cannot be read
// within the whole budget is not Read.
// Stop ends the read at its reader's next test; Progress gets the load's
// percentages. Picture.Read tells whether Picture.Image is the picture.
void ReadPreviewPicture(TPreviewPicture& Picture, const std::atomic<bool>& Stop,
                        const std::function<void(int)>& Progress);

}  // namespace album
