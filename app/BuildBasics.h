// What the album build's orchestration (AlbumBuild.h) and its work on one
// photo (PhotoMaker.h) both rest on: the measurements of the image work, a
// picture's orientation, the size a picture is fitted to, and the call that
// writes the album's picture files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imaging {
class TIOParamsVals;
}

namespace album {

// What a thread of the build was doing, for measurements.
enum class TAlbumBuildActivity : uint8_t {
    Read,        // a worker reads a photo's file, its format and parameters
    Decode,      // ... decodes it
    Fit,         // ... fits the image copy (and the thumbnail in the same
                 // pass over the decoded image, when both are fitted)
    Rotate,      // ... mirrors and turns it
    Encode,      // ... encodes it
    Thumbnail,   // ... makes the rest of the thumbnail (fit unless done
                 // with the copy's, turn, encoding)
    Write,       // ... writes the photo's files under their passing names
    WaitMemory,  // ... waits until the image memory allows its photo
    WaitTurn,    // a worker waits for the window thread to catch up; the
                 // window thread waits for the photo in turn
    Messages,    // the window thread serves messages and shows progress
    Finish       // ... puts a photo's files in place and rewrites its row
};

// One stretch of one thread's time line.
struct TAlbumBuildSpan {
    int Thread = 0;  // 0 the window thread, 1 .. the workers
    TAlbumBuildActivity Activity = TAlbumBuildActivity::Read;
    double Start = 0;  // seconds since the image work began
    double End = 0;
};

// Memory blocks of the image work made fresh, or reused from an earlier
// photo, and their bytes.
struct TAlbumBlockCounts {
    int64_t FreshBlocks = 0;
    int64_t FreshBytes = 0;
    int64_t ReusedBlocks = 0;
    int64_t ReusedBytes = 0;
};

// Wall-clock seconds per phase of the image work, summed over the images
// and the worker threads: reading and decoding the source, fitting the
// image copy, rotating it, encoding it, and the whole thumbnail (fit,
// rotation, encoding); and the time line of every thread. For measurements
// only; filled in when the image loop runs to its end.
struct TAlbumBuildTimes {
    double Decode = 0;
    double Fit = 0;
    double Rotate = 0;
    double Encode = 0;
    double Thumbnail = 0;
    int Workers = 0;
    double Seconds = 0;  // the image work from its start to the last photo's turn
    std::vector<TAlbumBuildSpan> Timeline;
    // The memory blocks of the workers' images (one count per photo that
    // fills an image) and of the JPEG library's large buffers.
    TAlbumBlockCounts ImageBlocks;
    TAlbumBlockCounts LibraryBlocks;
    // Per photo of the list: how often its picture was read (1 for a
    // photo made at once; a photo refused memory is read once more).
    std::vector<int> Reads;
};

// The orientation Params (read from a picture) state, 1 to 8: the EXIF
// block's or, in a TIFF file, the page's own orientation tag, which is the
// same tag whether or not the file holds an EXIF block; 1 (as stored) when
// they state none or a value out of range.
int PictureOrientation(const imaging::TIOParamsVals& Params);

// The rotation a new row gets from its picture's EXIF orientation, in
// degrees anticlockwise: 3 "180", 6 "270", 8 "90"; the mirrored orientations
// get the turn that follows their mirroring (2 "0", 4 "180", 5 "90",
// 7 "270"); anything else "0".
std::wstring RotationOfOrientation(int Orientation);
// Orientations 2, 4, 5 and 7 store the picture mirrored: the build mirrors
// such a picture left to right before it turns it by the row's rotation, so
// the album shows it as the camera saw it.
bool IsMirroredOrientation(int Orientation);

// The size that fits Width x Height into MaxWidth x MaxHeight keeping the
// aspect ratio; the computed side is rounded halves to even and kept at
// least 1. False (size unchanged) when nothing must be done: an empty image,
// or one that already fits (images are never enlarged).
bool FitSize(int Width, int Height, int MaxWidth, int MaxHeight, int& NewWidth, int& NewHeight);

// The system call that writes the bytes of the album's picture files, with
// ::WriteFile's contract; a failure's error code is named in the message
// the build raises. For tests, which put in one that fails as a full disk
// does; nullptr (the default) is ::WriteFile. Change it only while no build
// runs.
using TOutputWriteCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
void SetOutputWriteCall(TOutputWriteCall Call);

// Writes Size bytes at Data to File with the output write call
// (SetOutputWriteCall): 0, or the system's error. Any thread.
DWORD WriteOutputBytes(HANDLE File, const void* Data, int64_t Size);

}  // namespace album
