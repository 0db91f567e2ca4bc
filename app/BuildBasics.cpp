/*
 * Writes the album's picture bytes through a call that tests can swap, feeding ::WriteFile no more
 * than 1 GiB per call, and turns a picture's stated orientation into the row's rotation and
 * mirroring. FitSize shrinks a size into a box while keeping its aspect ratio.
 */
#include "app/BuildBasics.h"

#include <algorithm>
#include <atomic>

#include "classlib/SysUtils.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"

namespace album {

namespace {

// The call that writes the bytes of the picture files (SetOutputWriteCall);
// nullptr: ::WriteFile.
std::atomic<TOutputWriteCall> outputWriteCall{nullptr};

}  // namespace

void SetOutputWriteCall(TOutputWriteCall Call) { outputWriteCall.store(Call); }

DWORD WriteOutputBytes(HANDLE File, const void* Data, int64_t Size)
{
    // Loaded once, so one write never mixes two calls if the call is swapped meanwhile.
    const TOutputWriteCall hooked = outputWriteCall.load();
    const TOutputWriteCall write = hooked ? hooked : &::WriteFile;
    const auto* at = static_cast<const uint8_t*>(Data);
    for (int64_t left = Size; left > 0;) {
        // WriteFile takes a DWORD count, so each call gets at most 2^30 bytes: 3 GiB takes three
        // calls.
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(left, int64_t{1} << 30));
        DWORD put = 0;
        // A failure that leaves no error code still returns ERROR_WRITE_FAULT, so the caller never
        // reads it as 0.
        if (!write(File, at, want, &put, nullptr)) return ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
        // A call that succeeds but writes nothing would loop forever, so it counts as a fault.
        if (put == 0) return ERROR_WRITE_FAULT;
        at += put;
        left -= put;
    }
    return ERROR_SUCCESS;
}

int PictureOrientation(const imaging::TIOParamsVals& Params)
{
    // A TIFF page holds its own orientation tag, so it is read even without an EXIF block.
    if (!Params.HasEXIF && Params.FileFormat != imaging::ffTIFF) return 1;
    const int orientation = Params.EXIFOrientation;
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

std::wstring RotationOfOrientation(int Orientation)
{
    switch (Orientation) {
    case 3:
    case 4: return L"180";
    case 6:
    case 7: return L"270";
    case 8:
    case 5: return L"90";
    default: return L"0";
    }
}

bool IsMirroredOrientation(int Orientation)
{
    return Orientation == 2 || Orientation == 4 || Orientation == 5 || Orientation == 7;
}

bool FitSize(int Width, int Height, int MaxWidth, int MaxHeight, int& NewWidth, int& NewHeight)
{
    NewWidth = Width;
    NewHeight = Height;
    if (Width == 0 || Height == 0 || (Width <= MaxWidth && Height <= MaxHeight)) return false;
    const double ratio = static_cast<double>(Width) / Height;
    const double boxRatio = static_cast<double>(MaxWidth) / MaxHeight;
    // For 4000x3000 into 1600x1600, ratio is 1.333 and boxRatio is 1, so the width is bound:
    // 1600x1200.
    if (boxRatio > ratio) {
        NewHeight = MaxHeight;
        NewWidth = static_cast<int>(classlib::Round(ratio * MaxHeight));
    } else {
        NewWidth = MaxWidth;
        NewHeight = static_cast<int>(classlib::Round(MaxWidth / ratio));
    }
    // A very long, thin image must not lose a side altogether.
    if (NewWidth < 1) NewWidth = 1;
    if (NewHeight < 1) NewHeight = 1;
    return true;
}

}  // namespace album
