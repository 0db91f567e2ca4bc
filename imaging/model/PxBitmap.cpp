/*
 * Holds an image of any pixel format in one of three places: a 64-byte aligned heap block (or a
 * set of row segments), a temporary file mapped row by row, or a class-library system bitmap whose
 * scanlines are cached in a row table. Allocate and AllocateStorage choose the place from
 * FileThreshold and fall back from block to segments to file. FreeImage releases everything and
 * can keep the block as a spare for the next allocation. Resizing, relocating and realigning move
 * the storage into a temporary bitmap with MoveStorageTo, allocate anew and copy the rows back
 * with CopyRowsFrom. Format conversion and Assign go through the PxBitmapServices hooks and throw
 * while a hook is unset.
 */
#include "imaging/model/PxBitmap.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "imaging/model/PxFileBuffer.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

// -1 means that Init derives each bitmap's FileThreshold from the physical memory; any other value
// is used as the threshold itself.
int64_t PxMemoryThreshold = -1;
// When false, an image that fits neither one block nor segments in memory fails instead of going
// to a file.
bool PxAllowFileFallback = true;
// When false, AllocSegments refuses at once, so memory images need a single block.
bool PxAllowSegments = true;
std::wstring PxTempFolder;
TPxBitmapServices PxBitmapServices;

namespace detail {
// When set, AllocAligned always fails, so the segment and file fallbacks run even when memory is
// plentiful.
bool PxFailSingleBlock = false;
}

namespace {

// Used as FileThreshold only when PxGetPhysicalMemory reports 0.
constexpr int64_t kDefaultThreshold = 33554432;      // 32 MiB when the memory size is unknown
// AllocSegments stops splitting once a segment would be smaller than this, except on its first try
// with 4 segments.
constexpr int64_t kMinSegmentSize = 10485760;        // 10 MiB
// At most 63 bytes are skipped to reach a 64-byte boundary, so 128 spare bytes always leave Size
// usable bytes after memStart_.
constexpr int64_t kBlockSpare = 128;                 // room for the 64-byte alignment

const wchar_t* const kFormatNames[PxPixelFormatCount] = {L"pxNoPixels", L"px1g",   L"px8p",    L"px8g",
                                                         L"px16g",      L"px24RGB", L"px32f",   L"pxCMYK",
                                                         L"pxRGB48",    L"pxCIELab", L"px32RGB"};

// Index in the table for a known format, "?" for anything at or past PxPixelFormatCount, so error
// messages never read past the table.
std::wstring FormatName(TPxPixelFormat f)
{
    return f < PxPixelFormatCount ? kFormatNames[f] : L"?";
}

// Used wherever a PxBitmapServices hook is unset; the message names the missing conversion or
// operation.
[[noreturn]] void NotAvailable(const std::wstring& what)
{
    throw classlib::EInvalidOperation(what + L" not available");
}

// Trunc of a double into 64 bits; values outside the range saturate.
int64_t TruncValue(double value)
{
    // NaN gives 0. The bounds sit a little inside the int64 range, so the cast below only ever
    // sees values it can represent.
    if (std::isnan(value))
        return 0;
    if (value >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

TPxRGB ColourOf(double value)
{
    // The 64-bit value keeps its low 32 bits and is passed as a signed colour; for example 255.9
    // becomes 255, and -1.0 becomes 0xFFFFFFFF, passed as -1.
    return PxColorToRGB(static_cast<int32_t>(static_cast<uint32_t>(TruncValue(value))));
}

bool AllWhite(const TPxRGB& c)
{
    // Fill uses this to set FullAlpha for colour formats: only pure white counts as fully opaque.
    return c.r == 255 && c.g == 255 && c.b == 255;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TPxBitmap::TPxBitmap()
{
    // Every constructor runs Init, so each bitmap has a file buffer and a FileThreshold before it
    // allocates.
    Init();
}

TPxBitmap::TPxBitmap(int Width, int Height, TPxPixelFormat Format)
{
    Init();
    // Allocate failing leaves an empty 0 x 0 bitmap; the constructor does not throw for it.
    Allocate(Width, Height, Format);
}

void TPxBitmap::Init()
{
    // The file buffer exists for the whole life of the bitmap (MoveStorageTo hands it on and makes
    // a new one), so file paths never test it for null.
    fileBuffer_ = std::make_unique<TPxFileBuffer>();
    if (PxMemoryThreshold != -1) {
        FileThreshold = PxMemoryThreshold;
    } else {
        const int64_t physical = PxGetPhysicalMemory(false);
        // Images larger than about 1/1.3 of physical memory go to a file; with 8 GiB reported the
        // threshold is about 6.15 GiB.
        FileThreshold = physical != 0 ? static_cast<int64_t>(static_cast<double>(physical) / 1.3) : kDefaultThreshold;
    }
}

std::unique_ptr<TPxBitmap> TPxBitmap::CreateAsAlphaChannel(int Width, int Height, TPxLocation Location)
{
    // An alpha channel is an 8-bit gray image filled with 255 (fully opaque), so FullAlpha starts
    // true; a system-bitmap location becomes plain memory.
    auto alpha = std::make_unique<TPxBitmap>();
    alpha->isAlpha_ = true;
    alpha->location_ = Location == pxTBitmap ? pxMemory : Location;
    alpha->Allocate(Width, Height, px8g);
    alpha->Fill(255);
    return alpha;
}

TPxBitmap::~TPxBitmap()
{
    try {
        // FreeImage can throw when a mapped file row fails to write back; the destructor swallows
        // it and still frees the spare block kept under KeepStorage.
        FreeImage(true);
    } catch (...) {
        // A row that cannot be written back at destruction has no one to
        // report to; the storage is released regardless.
    }
    FreeSpareBlock();
}

namespace {

// Allocator 0 is the C heap, 1 the global allocator, and anything else PxAllocBlock; a block must
// be freed with the same number it was allocated with.
void FreeBlockWith(void* Block, uint8_t Allocator)
{
    switch (Allocator) {
    case 0:
        std::free(Block);
        break;
    case 1:
        PxGlobalFree(Block);
        break;
    default:
        PxFreeBlock(Block);
        break;
    }
}

}  // namespace

// The spare block's charge is dropped together with it, so a freed spare no longer counts against
// the memory budget.
void TPxBitmap::FreeSpareBlock()
{
    if (spareBlock_)
        FreeBlockWith(spareBlock_, spareBlockAllocator_);
    spareBlock_ = nullptr;
    spareBlockSize_ = 0;
    spareCharge_.Clear();
}

// ---------------------------------------------------------------------------
// Size and format

int TPxBitmap::GetWidth()
{
    // For a system bitmap every size and format query refreshes the fields from it first, so they
    // follow changes made to that bitmap directly.
    if (location_ == pxTBitmap)
        SyncFromVclBitmap();
    return width_;
}

int TPxBitmap::GetHeight()
{
    if (location_ == pxTBitmap)
        SyncFromVclBitmap();
    return height_;
}

int TPxBitmap::GetBitCount()
{
    if (location_ == pxTBitmap)
        SyncFromVclBitmap();
    return bitCount_;
}

int TPxBitmap::GetChannelCount()
{
    if (location_ == pxTBitmap)
        SyncFromVclBitmap();
    return channelCount_;
}

TPxPixelFormat TPxBitmap::GetPixelFormat()
{
    if (location_ == pxTBitmap)
        SyncFromVclBitmap();
    return format_;
}

int TPxBitmap::GetRowLen()
{
    if (location_ == pxTBitmap)
        SyncFromVclBitmap();
    return rowLen_;
}

bool TPxBitmap::IsEmpty()
{
    // Any zero among width, height, row length or bit count counts as empty; a bitmap that only
    // had a side set (SetSide without pixels) is still empty.
    return GetWidth() == 0 || GetHeight() == 0 || GetRowLen() == 0 || GetBitCount() == 0;
}

bool TPxBitmap::Allocate(int Width, int Height, TPxPixelFormat Format)
{
    // A repeat request for the current size and format keeps the pixels untouched unless
    // reallocate_ forces a new allocation (set by MoveStorageTo, SetRowAlignment and SetLocation).
    if (!reallocate_ && Width == GetWidth() && Height == GetHeight() && Format == GetPixelFormat())
        return true;
    // An attached system bitmap is not freed here: AllocateVclStorage reshapes that same bitmap,
    // and only the alpha channel goes.
    if (vclAttached_)
        alpha_.reset();
    else
        FreeImage(true);
    width_ = Width;
    height_ = Height;
    format_ = Format;
    bool ok = false;
    try {
        // AllocateStorage may throw, for example the system-bitmap format refusals or a failing
        // file; any exception becomes a plain false.
        ok = AllocateStorage(clearKept_);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // On failure the alpha channel is kept and the partial storage and its charge are
        // released; the bitmap reads as empty but keeps the requested format.
        FreeImage(false);
        width_ = 0;
        height_ = 0;
    }
    reallocate_ = false;
    return ok;
}

bool TPxBitmap::AllocateToOverwrite(int Width, int Height, TPxPixelFormat Format)
{
    // Clearing is skipped only for this one call, so a reused spare block keeps its old bytes for
    // a caller that writes every pixel; the flag is restored on both paths.
    clearKept_ = false;
    bool ok = false;
    try {
        ok = Allocate(Width, Height, Format);
    } catch (...) {
        clearKept_ = true;
        throw;
    }
    clearKept_ = true;
    return ok;
}

bool TPxBitmap::AllocateStorage(bool ClearKept)
{
    // Non-positive sides and unknown formats fail before any memory charge is taken.
    if (width_ <= 0 || height_ <= 0 || format_ == pxNoPixels || format_ >= PxPixelFormatCount)
        return false;
    if (format_ == px8p) {
        // An 8-bit palette image always starts with 256 black entries.
        palette_.assign(256, TPxRGB{0, 0, 0});
        paletteLen_ = 256;
    }
    bitCount_ = PxPixelFormatBits[format_];
    channelCount_ = PxPixelFormatChannels[format_];
    const int64_t rowLen = PxBitmapRowLen(width_, bitCount_, rowAlignment_);
    // A row longer than an int can hold fails; the whole image size is kept in 64 bits.
    if (rowLen <= 0 || rowLen > std::numeric_limits<int32_t>::max())
        return false;
    rowLen_ = static_cast<int>(rowLen);
    const int64_t size = rowLen * height_;  // at most (2^31)^2: fits 64 bits
    // Taken before anything is made, wherever the storage goes (a system
    // bitmap adds its row table).
    const int64_t rowTable = location_ == pxTBitmap ? int64_t{height_} * int64_t{sizeof(uint8_t*)} : 0;
    // The charge covers the pixels and, for a system bitmap, its row table; when a later step
    // returns false, Allocate's FreeImage clears it again.
    if (!charge_.Take(size + rowTable))
        return false;

    // Location follows size: with a 100 MiB threshold a 150 MiB memory image moves to a file and a
    // 50 MiB file image moves to memory. A file image exactly at the threshold stays in the file.
    if (location_ == pxFile && size < FileThreshold)
        location_ = pxMemory;
    else if (location_ == pxMemory && size > FileThreshold)
        location_ = pxFile;

    // When the temporary file cannot be made the image tries memory instead.
    if (location_ == pxFile && !fileBuffer_->AllocateFile(L"IMG", true, size))
        location_ = pxMemory;

    if (location_ == pxMemory) {
        // Memory is tried as one aligned block, then as segments, and only then as a file when
        // PxAllowFileFallback permits.
        if (!AllocAligned(size, ClearKept) && !AllocSegments()) {
            if (!PxAllowFileFallback)
                return false;
            location_ = pxFile;
            if (!fileBuffer_->AllocateFile(L"IMG", true, size))
                return false;
        }
    } else if (location_ == pxTBitmap) {
        if (!AllocateVclStorage(size))
            return false;
    }
    // Fresh storage is not known to be opaque; FullAlpha is set again by Fill, CheckFullAlpha or
    // AttachMemory's callers.
    FullAlpha = false;
    return true;
}

// Size is the pixel bytes only; the block is Size plus kBlockSpare so the aligned start still
// leaves Size bytes.
bool TPxBitmap::AllocAligned(int64_t Size, bool ClearKept)
{
    if (detail::PxFailSingleBlock)
        return false;
    int64_t blockSize = Size + kBlockSpare;
    void* block = nullptr;
    // A kept block serves when it is large enough and came from the same
    // allocator.
    const uint8_t wanted = allocator_ > 2 ? 2 : allocator_;
    // The spare block left by FreeImage under KeepStorage is reused only when it is at least as
    // large and from the same allocator number, since FreeBlockWith must free it the same way.
    if (spareBlock_ && spareBlockSize_ >= blockSize && spareBlockAllocator_ == wanted) {
        memBlock_ = spareBlock_;
        memBlockSize_ = spareBlockSize_;
        memBlockAllocator_ = wanted;
        spareBlock_ = nullptr;
        spareBlockSize_ = 0;
        // The block's charge serves for the image's (taken before the block
        // was known to serve; the block is at least as large).
        charge_ = std::move(spareCharge_);
        const uintptr_t start = reinterpret_cast<uintptr_t>(memBlock_);
        // Rounds up to the next multiple of 64; a block at 0x1005 gives memStart_ 0x1040, 59 bytes
        // in.
        memStart_ = reinterpret_cast<uint8_t*>((start + 63) & ~static_cast<uintptr_t>(63));
        // As clean as a fresh large block: nothing of the earlier image shows
        // through pixels a reader leaves alone (unless the caller writes
        // them all: AllocateToOverwrite).
        if (ClearKept)
            std::memset(memStart_, 0, static_cast<size_t>(Size));
        return true;
    }
    // A spare block that does not serve is freed before a new block is asked for, so both are
    // never held at once.
    FreeSpareBlock();
    switch (allocator_) {
    case 0:
        block = std::malloc(static_cast<size_t>(blockSize));
        break;
    case 1:
        block = PxGlobalAlloc(static_cast<size_t>(blockSize));
        break;
    default:
        block = PxAllocBlock(blockSize);
        break;
    }
    if (!block)
        return false;
    memBlock_ = block;
    memBlockSize_ = blockSize;
    memBlockAllocator_ = wanted;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    memStart_ = reinterpret_cast<uint8_t*>((start + 63) & ~static_cast<uintptr_t>(63));
    return true;
}

// Splits the rows over n separately allocated segments, doubling n after each failure. With 1000
// rows of 40000 bytes, n = 4 gives 250 rows and 10,000,000-byte segments; if that fails, n = 8
// gives 5,000,000 bytes, below kMinSegmentSize, and the method gives up.
bool TPxBitmap::AllocSegments()
{
    if (!PxAllowSegments)
        return false;
    int n = 4;
    for (;;) {
        // Rows per segment are rounded up, so the last segment may hold fewer used rows than the
        // others.
        const int rows = static_cast<int>((static_cast<int64_t>(height_) + n - 1) / n);
        const int64_t segmentSize = static_cast<int64_t>(rows) * rowLen_;
        if (segmentSize < kMinSegmentSize && n > 4)
            return false;
        std::vector<void*> blocks;
        bool ok = true;
        try {
            blocks.reserve(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                void* block = PxGlobalAlloc(static_cast<size_t>(segmentSize));
                if (!block) {
                    ok = false;
                    break;
                }
                blocks.push_back(block);
            }
        } catch (const std::bad_alloc&) {
            // A failing reserve or push_back counts as a failed try; the blocks already obtained
            // are freed below.
            ok = false;
        }
        if (ok) {
            segments_ = std::move(blocks);
            segmentCount_ = n;
            rowsPerSegment_ = rows;
            return true;
        }
        for (void* block : blocks)
            PxGlobalFree(block);
        n *= 2;
        // Splitting stops once there would be a segment per row or more.
        if (n >= height_)
            return false;
    }
}

void TPxBitmap::FreeSegments()
{
    // Segments always come from the global allocator, whatever allocator_ says.
    for (void*& block : segments_)
        PxGlobalFree(block);
    segments_.clear();
    segmentCount_ = 0;
    rowsPerSegment_ = 0;
}

void TPxBitmap::FreeImage(bool FreeAlpha)
{
    // Without FreeAlpha the alpha channel survives so that a reallocation of the same image keeps
    // it.
    if (FreeAlpha)
        alpha_.reset();
    palette_.clear();
    palette_.shrink_to_fit();
    paletteLen_ = 0;
    // A row whose write-back fails does not keep the rest from being freed;
    // the first failure is reported at the end.
    std::exception_ptr failure;
    try {
        UnmapAllRows();
    } catch (...) {
        failure = std::current_exception();
        // The row pointers are forgotten without unmapping again; the file buffer releases their
        // views when it frees the file.
        mappedRows_.clear();  // their buffers are released by FreeFile
        mappedRowNumbers_.clear();
    }
    try {
        fileBuffer_->FreeFile();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Memory given by AttachMemory belongs to the caller and is never freed or kept as spare here.
    if (memBlock_ && !memAttached_) {
        if (KeepStorage && memBlockSize_ > 0) {
            FreeSpareBlock();
            spareBlock_ = memBlock_;
            spareBlockSize_ = memBlockSize_;
            spareBlockAllocator_ = memBlockAllocator_;
            // The image's charge moves with the block, so the kept spare still counts against the
            // budget until reused or freed.
            spareCharge_ = std::move(charge_);
        } else {
            FreeBlockWith(memBlock_, memBlockAllocator_);
        }
    }
    // Turning KeepStorage off drops any spare left from an earlier image as well.
    if (!KeepStorage)
        FreeSpareBlock();
    memBlock_ = nullptr;
    memBlockSize_ = 0;
    memStart_ = nullptr;
    FreeVclBitmap();
    rowTable_.clear();
    FreeSegments();
    // format_ and location_ are left as they are; the bitmap is empty through its zero sides.
    charge_.Clear();
    width_ = 0;
    height_ = 0;
    rowLen_ = 0;
    bitCount_ = 0;
    channelCount_ = 0;
    FullAlpha = false;
    vclAttached_ = false;
    memAttached_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

// Hands every piece of storage, with its layout, palette, alpha channel, charge and file buffer,
// to Target (whose own image is freed first) and leaves this bitmap empty with a fresh file
// buffer. KeepStorage, FileThreshold and any spare block stay with this bitmap.
void TPxBitmap::MoveStorageTo(TPxBitmap* Target)
{
    if (!Target || Target == this)
        return;
    Target->FreeImage(true);
    Target->width_ = width_;
    Target->height_ = height_;
    Target->bitCount_ = bitCount_;
    Target->channelCount_ = channelCount_;
    Target->rowLen_ = rowLen_;
    Target->format_ = format_;
    Target->palette_ = std::move(palette_);
    Target->paletteLen_ = paletteLen_;
    Target->alpha_ = std::move(alpha_);
    Target->isAlpha_ = isAlpha_;
    Target->memStart_ = memStart_;
    Target->memBlock_ = memBlock_;
    Target->memBlockSize_ = memBlockSize_;
    Target->memBlockAllocator_ = memBlockAllocator_;
    Target->vclBitmap_ = vclBitmap_;
    Target->rowTable_ = std::move(rowTable_);
    Target->location_ = location_;
    Target->FullAlpha = FullAlpha;
    Target->vclAttached_ = vclAttached_;
    Target->memAttached_ = memAttached_;
    Target->segments_ = std::move(segments_);
    Target->segmentCount_ = segmentCount_;
    Target->rowsPerSegment_ = rowsPerSegment_;
    Target->fileBuffer_ = std::move(fileBuffer_);
    Target->currentFileRow_ = currentFileRow_;
    Target->mappedRows_ = std::move(mappedRows_);
    Target->mappedRowNumbers_ = std::move(mappedRowNumbers_);
    Target->BiLevelMethod = BiLevelMethod;
    Target->rowAlignment_ = rowAlignment_;
    Target->allocator_ = allocator_;
    // The rows are addressed as this image addressed them.
    Target->rowOrder_ = rowOrder_;
    Target->charge_ = std::move(charge_);

    fileBuffer_ = std::make_unique<TPxFileBuffer>();
    currentFileRow_ = nullptr;
    mappedRows_.clear();
    mappedRowNumbers_.clear();
    palette_.clear();
    paletteLen_ = 0;
    memStart_ = nullptr;
    memBlock_ = nullptr;
    memBlockSize_ = 0;
    vclBitmap_ = nullptr;
    rowTable_.clear();
    segments_.clear();
    segmentCount_ = 0;
    rowsPerSegment_ = 0;
    width_ = 0;
    height_ = 0;
    bitCount_ = 0;
    channelCount_ = 0;
    rowLen_ = 0;
    format_ = pxNoPixels;
    FullAlpha = false;
    vclAttached_ = false;
    memAttached_ = false;
    // Forces the next Allocate to allocate even for the same size and format, since this bitmap no
    // longer owns any storage.
    reallocate_ = true;
}

// Copies min(row lengths) bytes of every row both images have, converting
// px16g rows into px8g ones (high byte) where the new storage changed the
// format.
void TPxBitmap::CopyRowsFrom(TPxBitmap& Source)
{
    // Only the rows both images have are copied; extra rows of a larger target keep what
    // allocation left in them.
    const int rows = std::min(height_, Source.height_);
    TPxAccessScope readOnly(Source, pxAccessRead);
    // This case arises when AllocateVclStorage turned px16g into px8g; each 16-bit value is read
    // little-endian, so byte 2x+1 is its high byte.
    const bool narrow16 = Source.format_ == px16g && format_ == px8g;
    const int n = std::min(rowLen_, Source.rowLen_);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* src = Source.GetScanline(y);
        uint8_t* dst = GetScanline(y);
        if (narrow16) {
            const int w = std::min(width_, Source.width_);
            for (int x = 0; x < w; ++x)
                dst[x] = src[2 * x + 1];
        } else {
            std::memcpy(dst, src, static_cast<size_t>(n));
        }
    }
}

void TPxBitmap::SetWidth(int Value)
{
    SetSide(Value, true);
}

void TPxBitmap::SetHeight(int Value)
{
    SetSide(Value, false);
}

void TPxBitmap::SetSide(int Value, bool IsWidth)
{
    // Setting the current side does nothing, so no reallocation or copy happens.
    if (Value == (IsWidth ? GetWidth() : GetHeight()))
        return;
    if (alpha_)
        alpha_->SetSide(Value, IsWidth);
    if (location_ == pxMemory || location_ == pxFile) {
        const int other = IsWidth ? height_ : width_;
        if (format_ != pxNoPixels && other > 0) {
            TPxBitmap old;
            // The pixels move to a temporary bitmap and a new image of the new side is allocated;
            // the overlap is copied back and the temporary frees the rest when it goes out of
            // scope. If the allocation fails the bitmap stays empty and the old pixels go with the
            // temporary.
            MoveStorageTo(&old);
            const bool ok = IsWidth ? Allocate(Value, old.height_, old.format_) : Allocate(old.width_, Value, old.format_);
            if (ok) {
                CopyRowsFrom(old);
                // The alpha channel was resized above; it comes back as is.
                alpha_ = std::move(old.alpha_);
                if (old.paletteLen_ > 0) {
                    palette_ = old.palette_;
                    paletteLen_ = old.paletteLen_;
                }
            }
            FullAlpha = false;
        } else if (IsWidth) {
            // Without pixels only the requested side is recorded; no storage is made.
            width_ = Value;
        } else {
            height_ = Value;
        }
    } else {
        // A system bitmap is resized in place by the class library.
        SetVclSide(Value, IsWidth);
    }
}

void TPxBitmap::SetPixelFormat(TPxPixelFormat Format)
{
    if (Format == GetPixelFormat())
        return;
    if (!PxBitmapServices.ConvertPixelFormat)
        NotAvailable(L"Conversion from " + FormatName(GetPixelFormat()) + L" to " + FormatName(Format));
    PxBitmapServices.ConvertPixelFormat(*this, Format);
}

void TPxBitmap::SetRowAlignment(int Bits)
{
    // A value such as 12 or 0 throws; 8, 16 and 32 are accepted.
    if (Bits <= 0 || Bits % 8 != 0)
        throw classlib::EInvalidArgument(L"Row alignment must be a positive multiple of 8 bits");
    if (Bits == rowAlignment_)
        return;
    // Even when nothing is moved now, the next Allocate builds rows with the new alignment.
    reallocate_ = true;
    // Only memory images are re-laid at once; file images change at their next allocation, and
    // system-bitmap rows are always 32-bit aligned.
    if (location_ != pxMemory)
        return;
    TPxBitmap old;
    MoveStorageTo(&old);
    rowAlignment_ = Bits;
    if (Allocate(old.width_, old.height_, old.format_)) {
        CopyRowsFrom(old);
        alpha_ = std::move(old.alpha_);
        if (old.paletteLen_ > 0) {
            palette_ = old.palette_;
            paletteLen_ = old.paletteLen_;
        }
    }
}

void TPxBitmap::SetLocation(TPxLocation Location)
{
    if (Location == location_)
        return;
    reallocate_ = true;
    // Whether pixels existed decides what a failed move does: an empty bitmap simply takes the new
    // location.
    const bool hadImage = !IsEmpty();
    const TPxLocation oldLocation = location_;
    TPxBitmap old;
    MoveStorageTo(&old);
    location_ = Location;
    const bool ok = Allocate(old.width_, old.height_, old.format_);
    if (!ok && hadImage) {
        // The new storage cannot hold this image: keep the pixels where they
        // were rather than lose them.
        old.MoveStorageTo(this);
        location_ = oldLocation;
        reallocate_ = false;
        return;
    }
    if (ok) {
        CopyRowsFrom(old);
        // A new px8p allocation brings 256 black entries; the old entries overwrite as many of
        // them as both palettes have.
        const int n = std::min(old.paletteLen_, paletteLen_);
        for (int i = 0; i < n; ++i)
            palette_[static_cast<size_t>(i)] = old.palette_[static_cast<size_t>(i)];
        // For a system bitmap the copied palette must reach its palette object, or its pixels
        // would show with the black entries.
        SyncVclPalette();
    }
    // MoveStorageTo copied isAlpha_ to old without clearing it here; it is set again so an alpha
    // image stays one.
    isAlpha_ = old.isAlpha_;
    alpha_ = std::move(old.alpha_);
    FullAlpha = false;
}

// ---------------------------------------------------------------------------
// Rows

void TPxBitmap::ReleaseCurrentFileRow()
{
    if (currentFileRow_) {
        uint8_t* row = currentFileRow_;
        // The pointer is cleared before Unmap, so a throwing Unmap does not leave it to be
        // unmapped again by a later call.
        currentFileRow_ = nullptr;
        fileBuffer_->Unmap(row);
    }
}

uint8_t* TPxBitmap::RowAddress(int r)
{
    switch (location_) {
    case pxMemory:
        // Segments hold their rows top-down: with 250 rows per segment, row 260 is row 10 of
        // segment 1.
        if (segmentCount_ > 0)
            return static_cast<uint8_t*>(segments_[static_cast<size_t>(r / rowsPerSegment_)]) +
                   static_cast<int64_t>(r % rowsPerSegment_) * rowLen_;
        // A single block holds the rows bottom-up: row 0 is the last in the block, row height-1
        // the first.
        return memStart_ + static_cast<int64_t>(rowLen_) * (height_ - 1 - r);
    case pxTBitmap:
        return rowTable_[static_cast<size_t>(r)];
    default:
        // File rows have no fixed address; GetScanline and MapRow map them.
        return nullptr;
    }
}

uint8_t* TPxBitmap::GetScanline(int Row)
{
    // With rowOrder_ 1 the rows are flipped: in a 10-row image, Row 0 reads stored row 9.
    const int r = rowOrder_ == 1 ? height_ - 1 - Row : Row;
    if (location_ == pxFile) {
        // Only one file row is mapped through GetScanline at a time: the pointer from the previous
        // call is unmapped here and must not be used again.
        ReleaseCurrentFileRow();
        currentFileRow_ = fileBuffer_->Map(Access, rowLen_, static_cast<int64_t>(r) * rowLen_);
        return currentFileRow_;
    }
    return RowAddress(r);
}

// Keeps a file row mapped until UnmapRow or UnmapAllRows, so several rows can be used together; it
// also unmaps the last GetScanline row. Row is used as given, without the rowOrder_ flip.
uint8_t* TPxBitmap::MapRow(int Row)
{
    if (location_ != pxFile)
        return RowAddress(Row);
    ReleaseCurrentFileRow();
    uint8_t* row = fileBuffer_->Map(Access, rowLen_, static_cast<int64_t>(Row) * rowLen_);
    try {
        mappedRows_.push_back(row);
        mappedRowNumbers_.push_back(Row);
    } catch (...) {
        // When the first push_back succeeded and the second threw, the extra pointer is removed so
        // both lists stay the same length and parallel.
        if (mappedRows_.size() > mappedRowNumbers_.size())
            mappedRows_.pop_back();
        fileBuffer_->Unmap(row);
        throw;
    }
    return row;
}

void TPxBitmap::UnmapRow(int Row)
{
    if (location_ != pxFile)
        return;
    // A row mapped twice is released one mapping per call, the first found first; an unknown row
    // or a non-file image is ignored.
    const auto it = std::find(mappedRowNumbers_.begin(), mappedRowNumbers_.end(), Row);
    if (it == mappedRowNumbers_.end())
        return;
    const size_t i = static_cast<size_t>(it - mappedRowNumbers_.begin());
    uint8_t* row = mappedRows_[i];
    mappedRows_.erase(mappedRows_.begin() + static_cast<std::ptrdiff_t>(i));
    mappedRowNumbers_.erase(it);
    fileBuffer_->Unmap(row);
}

void TPxBitmap::UnmapAllRows()
{
    ReleaseCurrentFileRow();
    // Rows are unmapped last first; a throw here leaves the rest listed, which FreeImage then
    // drops.
    while (!mappedRows_.empty()) {
        uint8_t* row = mappedRows_.back();
        mappedRows_.pop_back();
        mappedRowNumbers_.pop_back();
        fileBuffer_->Unmap(row);
    }
}

// ---------------------------------------------------------------------------
// Palette

TPxRGB* TPxBitmap::GetPaletteBuffer()
{
    return palette_.empty() ? nullptr : palette_.data();
}

TPxRGB TPxBitmap::GetPaletteEntry(int Index)
{
    // An index outside the palette reads as black instead of failing.
    if (Index >= 0 && Index < paletteLen_)
        return palette_[static_cast<size_t>(Index)];
    return TPxRGB{0, 0, 0};
}

void TPxBitmap::SetPaletteEntry(int Index, TPxRGB Colour)
{
    if (Index < 0 || Index >= paletteLen_)
        return;
    palette_[static_cast<size_t>(Index)] = Colour;
    // The new entry is written through to a system bitmap's palette at once.
    SyncVclPalette();
}

int TPxBitmap::GetPaletteLen()
{
    return paletteLen_;
}

void TPxBitmap::CopyPaletteTo(TPxBaseBitmap* Target)
{
    // Only another TPxBitmap takes the palette; any other target is left unchanged.
    auto* target = dynamic_cast<TPxBitmap*>(Target);
    if (!target || target == this)
        return;
    target->palette_.clear();
    target->paletteLen_ = 0;
    // A source without a palette leaves the target with none and a capacity of 256.
    target->PaletteCapacity = 256;
    if (paletteLen_ > 0) {
        target->palette_.assign(palette_.begin(), palette_.begin() + paletteLen_);
        target->paletteLen_ = paletteLen_;
        target->PaletteCapacity = PaletteCapacity;
        target->SyncVclPalette();
    }
}

void TPxBitmap::Assign(classlib::TObject* Source)
{
    if (!PxBitmapServices.Assign)
        NotAvailable(L"TPxBitmap.Assign");
    PxBitmapServices.Assign(*this, Source);
}

// ---------------------------------------------------------------------------
// Alpha channel

TPxBitmap* TPxBitmap::GetAlphaChannel()
{
    // An alpha channel has no alpha channel of its own.
    if (isAlpha_)
        return nullptr;
    if (!alpha_)
        alpha_ = CreateAsAlphaChannel(GetWidth(), GetHeight(), location_);
    return alpha_.get();
}

void TPxBitmap::AttachAlphaChannel(TPxBitmap* Alpha)
{
    // Attaching the current channel again returns early; reset would otherwise delete the object
    // being attached.
    if (Alpha == alpha_.get())
        return;
    // Takes ownership: the previous channel is deleted and the new one is freed with this bitmap.
    alpha_.reset(Alpha);
    if (Alpha)
        Alpha->isAlpha_ = true;
}

void TPxBitmap::RemoveAlphaChannel(bool Merge, int32_t Background)
{
    if (isAlpha_ || !alpha_)
        return;
    // Only px24RGB images are blended into the background; every other format simply loses its
    // alpha channel.
    if (Merge && GetPixelFormat() == px24RGB) {
        const TPxRGB c = PxColorToRGB(Background);
        const int w = GetWidth();
        const int h = GetHeight();
        TPxAccessScope alphaRead(*alpha_, pxAccessRead);
        const auto blend = [](uint8_t p, uint8_t cc, uint8_t a) -> uint8_t {
            // c + floor((p - c) * a / 256), with the 32-bit logical shift.
            const uint32_t product = static_cast<uint32_t>((static_cast<int32_t>(p) - cc) * (static_cast<int32_t>(a) << 10));
            // With p = 200, background 0 and alpha 128: 200 x 131072 = 26,214,400, shifted right
            // by 18 gives 100; alpha 255 gives 199, so full opacity does not return the pixel
            // exactly.
            return static_cast<uint8_t>((product >> 18) + cc);
        };
        for (int y = 0; y < h; ++y) {
            const uint8_t* alphaRow = alpha_->GetScanline(y);
            TPxRGB* row = reinterpret_cast<TPxRGB*>(GetScanline(y));
            for (int x = 0; x < w; ++x) {
                const uint8_t a = alphaRow[x];
                row[x].b = blend(row[x].b, c.b, a);
                row[x].g = blend(row[x].g, c.g, a);
                row[x].r = blend(row[x].r, c.r, a);
            }
        }
    }
    alpha_.reset();
}

// ---------------------------------------------------------------------------
// Pixels

uint8_t TPxBitmap::GetPixelGray8(int x, int y)
{
    // The pixel accessors do no bounds checks; x and y must lie inside the image.
    return GetScanline(y)[x];
}

void TPxBitmap::SetPixelGray8(int x, int y, uint8_t Value)
{
    GetScanline(y)[x] = Value;
    // A setter that writes a value below the format's maximum clears FullAlpha; writing the
    // maximum never sets it, which only Fill and CheckFullAlpha do.
    if (Value != 255)
        FullAlpha = false;
}

uint16_t TPxBitmap::GetPixelGray16(int x, int y)
{
    uint16_t v;
    // memcpy keeps reads and writes valid at any byte offset, since rows need not be aligned to
    // the pixel size.
    std::memcpy(&v, GetScanline(y) + 2 * static_cast<int64_t>(x), 2);
    return v;
}

void TPxBitmap::SetPixelGray16(int x, int y, uint16_t Value)
{
    std::memcpy(GetScanline(y) + 2 * static_cast<int64_t>(x), &Value, 2);
    if (Value != 65535)
        FullAlpha = false;
}

float TPxBitmap::GetPixelFloat(int x, int y)
{
    float v;
    std::memcpy(&v, GetScanline(y) + 4 * static_cast<int64_t>(x), 4);
    return v;
}

void TPxBitmap::SetPixelFloat(int x, int y, float Value)
{
    std::memcpy(GetScanline(y) + 4 * static_cast<int64_t>(x), &Value, 4);
    if (Value < 1.0f)
        FullAlpha = false;
}

TPxCMYK TPxBitmap::GetPixelCMYK(int x, int y)
{
    TPxCMYK v;
    std::memcpy(&v, GetScanline(y) + 4 * static_cast<int64_t>(x), 4);
    return v;
}

void TPxBitmap::SetPixelCMYK(int x, int y, const TPxCMYK& Value)
{
    std::memcpy(GetScanline(y) + 4 * static_cast<int64_t>(x), &Value, 4);
}

TPxRGB TPxBitmap::GetPixelRGB(int x, int y)
{
    return *GetPixelRGBAddr(x, y);
}

void TPxBitmap::SetPixelRGB(int x, int y, const TPxRGB& Value)
{
    *GetPixelRGBAddr(x, y) = Value;
}

TPxRGB* TPxBitmap::GetPixelRGBAddr(int x, int y)
{
    return reinterpret_cast<TPxRGB*>(GetScanline(y)) + x;
}

TPxRGB48 TPxBitmap::GetPixelRGB48(int x, int y)
{
    TPxRGB48 v;
    std::memcpy(&v, GetScanline(y) + 6 * static_cast<int64_t>(x), 6);
    return v;
}

void TPxBitmap::SetPixelRGB48(int x, int y, const TPxRGB48& Value)
{
    std::memcpy(GetScanline(y) + 6 * static_cast<int64_t>(x), &Value, 6);
    if (Value.r != 65535 || Value.g != 65535 || Value.b != 65535)
        FullAlpha = false;
}

uint8_t TPxBitmap::GetAlpha(int x, int y)
{
    // On an ordinary bitmap this creates an opaque alpha channel when none exists yet.
    TPxBitmap* alpha = isAlpha_ ? this : GetAlphaChannel();
    // An alpha channel that does not cover the point (one of another size
    // than its image) has nothing to say there: opaque.
    if (x < 0 || y < 0 || x >= alpha->GetWidth() || y >= alpha->GetHeight())
        return 255;
    return alpha->GetScanline(y)[x];
}

void TPxBitmap::SetAlpha(int x, int y, uint8_t Value)
{
    TPxBitmap* alpha = isAlpha_ ? this : GetAlphaChannel();
    // A point the alpha channel does not cover (see GetAlpha) is not written.
    if (x < 0 || y < 0 || x >= alpha->GetWidth() || y >= alpha->GetHeight())
        return;
    alpha->GetScanline(y)[x] = Value;
    // The flag is cleared on both the channel and its image, so neither still claims full opacity.
    if (Value != 255) {
        alpha->FullAlpha = false;
        FullAlpha = false;
    }
}

TPxRGB TPxBitmap::GetPixelAsRGB(int x, int y)
{
    const TPxPixelFormat format = GetPixelFormat();
    switch (format) {
    case px1g: {
        // Bi-level pixels read as black or white.
        const uint8_t v = PxGetBit(GetScanline(y), x) ? 255 : 0;
        return TPxRGB{v, v, v};
    }
    case px8p:
        return GetPaletteEntry(GetScanline(y)[x]);
    case px8g: {
        const uint8_t v = GetScanline(y)[x];
        return TPxRGB{v, v, v};
    }
    case px16g: {
        // 16-bit gray keeps its high byte: 0x8040 reads as 0x80.
        const uint8_t v = static_cast<uint8_t>(GetPixelGray16(x, y) >> 8);
        return TPxRGB{v, v, v};
    }
    case px24RGB:
        return GetPixelRGB(x, y);
    case px32f: {
        // Float gray is scaled by 255 and truncated: 0.5 reads as 127, 1.0 as 255.
        const uint8_t v = static_cast<uint8_t>(TruncValue(static_cast<double>(GetPixelFloat(x, y)) * 255));
        return TPxRGB{v, v, v};
    }
    case pxCMYK:
        if (!PxBitmapServices.CMYKToRGB)
            NotAvailable(L"Conversion from pxCMYK to px24RGB");
        return PxBitmapServices.CMYKToRGB(GetPixelCMYK(x, y));
    case pxRGB48: {
        const TPxRGB48 p = GetPixelRGB48(x, y);
        // Each 48-bit channel keeps its high byte, in TPxRGB's field order.
        return TPxRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.r >> 8)};
    }
    case pxCIELab: {
        if (!PxBitmapServices.CIELabToRGB)
            NotAvailable(L"Conversion from pxCIELab to px24RGB");
        TPxCIELab p;
        std::memcpy(&p, GetScanline(y) + 3 * static_cast<int64_t>(x), 3);
        return PxBitmapServices.CIELabToRGB(p);
    }
    case px32RGB: {
        const uint8_t* p = GetScanline(y) + 4 * static_cast<int64_t>(x);
        // The first three of the four bytes form the colour; the fourth is ignored.
        return TPxRGB{p[0], p[1], p[2]};
    }
    default:
        return TPxRGB{0, 0, 0};
    }
}

// ---------------------------------------------------------------------------
// Filling and tests

void TPxBitmap::Fill(double Value)
{
    const TPxPixelFormat format = GetPixelFormat();
    const int w = GetWidth();
    const int h = GetHeight();
    // Integer formats take the value truncated: 200.7 fills with 200.
    const int64_t tv = TruncValue(Value);
    // Rows are overwritten whole, so file rows need not be read first; only
    // px32RGB keeps its fourth bytes and must read them.
    TPxAccessScope access(*this, format == px32RGB ? pxAccessReadWrite : pxAccessWrite);
    switch (format) {
    case px1g: {
        // Any nonzero value sets every bit of every row, padding included.
        const int b = tv != 0 ? 255 : 0;
        for (int y = 0; y < h; ++y)
            std::memset(GetScanline(y), b, static_cast<size_t>(rowLen_));
        FullAlpha = Value != 0;
        break;
    }
    case px8p:
    case px8g:
        for (int y = 0; y < h; ++y)
            std::memset(GetScanline(y), static_cast<uint8_t>(tv), static_cast<size_t>(rowLen_));
        FullAlpha = tv == 255;
        break;
    case px16g: {
        const uint16_t v = static_cast<uint16_t>(tv);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = GetScanline(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 2 * static_cast<int64_t>(x), &v, 2);
        }
        FullAlpha = tv == 65535;
        break;
    }
    case px24RGB: {
        const TPxRGB c = ColourOf(Value);
        std::vector<uint8_t> line(static_cast<size_t>(rowLen_), 0);
        // One row is built once, with zero padding, and copied into every row.
        for (int x = 0; x < w; ++x)
            std::memcpy(line.data() + 3 * static_cast<size_t>(x), &c, 3);
        for (int y = 0; y < h; ++y)
            std::memcpy(GetScanline(y), line.data(), line.size());
        FullAlpha = AllWhite(c);
        break;
    }
    case px32f: {
        const float v = static_cast<float>(Value);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = GetScanline(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 4 * static_cast<int64_t>(x), &v, 4);
        }
        // Float gray counts as opaque only for exactly 1.0.
        FullAlpha = Value == 1.0;
        break;
    }
    case pxCMYK: {
        if (!PxBitmapServices.RGBToCMYK)
            NotAvailable(L"Conversion from px24RGB to pxCMYK");
        const TPxRGB c = ColourOf(Value);
        const TPxCMYK v = PxBitmapServices.RGBToCMYK(c);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = GetScanline(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 4 * static_cast<int64_t>(x), &v, 4);
        }
        FullAlpha = AllWhite(c);
        break;
    }
    case pxRGB48: {
        const TPxRGB c = ColourOf(Value);
        // Multiplying by 257 spreads 8 bits over 16: 255 becomes 65535 and 128 becomes 32896.
        const TPxRGB48 v{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                         static_cast<uint16_t>(c.b * 257)};
        for (int y = 0; y < h; ++y) {
            uint8_t* row = GetScanline(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 6 * static_cast<int64_t>(x), &v, 6);
        }
        FullAlpha = AllWhite(c);
        break;
    }
    case pxCIELab: {
        if (!PxBitmapServices.RGBToCIELab)
            NotAvailable(L"Conversion from px24RGB to pxCIELab");
        const TPxRGB c = ColourOf(Value);
        const TPxCIELab v = PxBitmapServices.RGBToCIELab(c);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = GetScanline(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 3 * static_cast<int64_t>(x), &v, 3);
        }
        FullAlpha = AllWhite(c);
        break;
    }
    case px32RGB: {
        const TPxRGB c = ColourOf(Value);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = GetScanline(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 4 * static_cast<int64_t>(x), &c, 3);
        }
        FullAlpha = AllWhite(c);
        break;
    }
    default:
        break;
    }
}

void TPxBitmap::FillRect(int x1, int y1, int x2, int y2, double Value)
{
    const TPxPixelFormat format = GetPixelFormat();
    // The rectangle is inclusive and clipped to the image: x1 = -5 and x2 = 10 on a width of 8
    // become 0 and 7, so n = 8. A rectangle wholly outside returns without change.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, GetWidth() - 1);
    y2 = std::min(y2, GetHeight() - 1);
    if (y2 < y1 || x2 < x1)
        return;
    // Unlike Fill, FillRect leaves FullAlpha unchanged.
    const int64_t tv = TruncValue(Value);
    const int64_t n = x2 - x1 + 1;
    // Writes one pixel of size bytes into every pixel of the rectangle, row by row.
    const auto fillPixels = [&](const void* pixel, int size) {
        for (int y = y1; y <= y2; ++y) {
            uint8_t* p = GetScanline(y) + static_cast<int64_t>(x1) * size;
            for (int64_t i = 0; i < n; ++i, p += size)
                std::memcpy(p, pixel, static_cast<size_t>(size));
        }
    };
    switch (format) {
    case px1g:
        for (int y = y1; y <= y2; ++y) {
            uint8_t* row = GetScanline(y);
            for (int x = x1; x <= x2; ++x)
                PxSetBit(row, x, tv != 0);
        }
        break;
    case px8p:
    case px8g:
        for (int y = y1; y <= y2; ++y)
            std::memset(GetScanline(y) + x1, static_cast<uint8_t>(tv), static_cast<size_t>(n));
        break;
    case px16g: {
        const uint16_t v = static_cast<uint16_t>(tv);
        fillPixels(&v, 2);
        break;
    }
    case px24RGB: {
        const TPxRGB c = ColourOf(Value);
        fillPixels(&c, 3);
        break;
    }
    case px32f: {
        const float v = static_cast<float>(Value);
        fillPixels(&v, 4);
        break;
    }
    case pxCMYK: {
        if (!PxBitmapServices.RGBToCMYK)
            NotAvailable(L"Conversion from px24RGB to pxCMYK");
        const TPxCMYK v = PxBitmapServices.RGBToCMYK(ColourOf(Value));
        fillPixels(&v, 4);
        break;
    }
    case pxRGB48: {
        const TPxRGB c = ColourOf(Value);
        const TPxRGB48 v{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                         static_cast<uint16_t>(c.b * 257)};
        fillPixels(&v, 6);
        break;
    }
    case pxCIELab: {
        if (!PxBitmapServices.RGBToCIELab)
            NotAvailable(L"Conversion from px24RGB to pxCIELab");
        const TPxCIELab v = PxBitmapServices.RGBToCIELab(ColourOf(Value));
        fillPixels(&v, 3);
        break;
    }
    case px32RGB: {
        const TPxRGB c = ColourOf(Value);
        for (int y = y1; y <= y2; ++y) {
            uint8_t* p = GetScanline(y) + static_cast<int64_t>(x1) * 4;
            for (int64_t i = 0; i < n; ++i, p += 4)
                std::memcpy(p, &c, 3);
        }
        break;
    }
    default:
        break;
    }
}

void TPxBitmap::CheckFullAlpha()
{
    const int h = GetHeight();
    // Only the pixel bytes of each row are tested, with 8-bit alignment, so row padding never
    // counts.
    const int64_t used = PxBitmapRowLen(GetWidth(), GetBitCount(), 8);
    TPxAccessScope readOnly(*this, pxAccessRead);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = GetScanline(y);
        for (int64_t i = 0; i < used; ++i) {
            if (row[i] != 255) {
                FullAlpha = false;
                return;
            }
        }
    }
    // An empty image has no rows to test and counts as fully opaque.
    FullAlpha = true;
}

bool TPxBitmap::IsAllZero()
{
    const int h = GetHeight();
    const int64_t used = PxBitmapRowLen(GetWidth(), GetBitCount(), 8);
    TPxAccessScope readOnly(*this, pxAccessRead);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = GetScanline(y);
        for (int64_t i = 0; i < used; ++i)
            if (row[i] != 0)
                return false;
    }
    // An empty image counts as all zero.
    return true;
}

bool TPxBitmap::IsGrayScale()
{
    const TPxPixelFormat format = GetPixelFormat();
    const int w = GetWidth();
    const int h = GetHeight();
    TPxAccessScope readOnly(*this, pxAccessRead);
    switch (format) {
    case px8p:
        // A palette image is judged by every palette entry, used or not, never by its pixels.
        for (int i = 0; i < paletteLen_; ++i) {
            const TPxRGB& c = palette_[static_cast<size_t>(i)];
            if (c.r != c.g || c.g != c.b)
                return false;
        }
        return true;
    case px24RGB:
    case px32RGB: {
        const int step = format == px24RGB ? 3 : 4;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = GetScanline(y);
            for (int x = 0; x < w; ++x, p += step)
                if (p[0] != p[1] || p[1] != p[2])
                    return false;
        }
        return true;
    }
    case pxRGB48:
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = GetScanline(y);
            for (int x = 0; x < w; ++x) {
                TPxRGB48 p;
                std::memcpy(&p, row + 6 * static_cast<int64_t>(x), 6);
                if (p.r != p.g || p.g != p.b)
                    return false;
            }
        }
        return true;
    default:
        // Formats with a single channel, and CMYK and CIELab, always count as gray.
        return true;
    }
}

// ---------------------------------------------------------------------------
// Comparison

bool PxCompareBitmaps(TPxBitmap* a, TPxBitmap* b)
{
    if (!a || !b)
        return false;
    // The same object compares equal without reading any row.
    if (a == b)
        return true;
    if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight())
        return false;
    if (a->HasAlphaChannel() != b->HasAlphaChannel())
        return false;
    // Rows of different length (another format or alignment) cannot match,
    // and comparing them over the longer length would read past the shorter.
    if (a->GetPixelFormat() != b->GetPixelFormat() || a->GetRowLen() != b->GetRowLen())
        return false;
    const int h = a->GetHeight();
    // Whole rows are compared, padding included, so two images with equal pixels but different
    // padding bytes differ.
    const size_t len = static_cast<size_t>(a->GetRowLen());
    {
        TPxAccessScope readA(*a, pxAccessRead);
        TPxAccessScope readB(*b, pxAccessRead);
        for (int y = 0; y < h; ++y)
            if (std::memcmp(a->GetScanline(y), b->GetScanline(y), len) != 0)
                return false;
    }
    if (a->HasAlphaChannel())
        return PxCompareBitmaps(a->GetAlphaChannel(), b->GetAlphaChannel());
    return true;
}

// ---------------------------------------------------------------------------
// Attached storage

void TPxBitmap::AttachVclBitmap(classlib::TBitmap* Bitmap, bool FreeFirst)
{
    // Without FreeFirst the alpha channel stays; the previous storage is
    // released either way, so nothing is lost track of.
    FreeImage(FreeFirst);
    if (!Bitmap)
        return;
    // Only 1, 8, 24 and 32-bit bitmaps are accepted; any other leaves this bitmap empty and
    // unattached.
    switch (Bitmap->GetPixelFormat()) {
    case classlib::pf1bit:
    case classlib::pf8bit:
    case classlib::pf24bit:
    case classlib::pf32bit:
        break;
    default:
        // Rows of other layouts cannot be read as any pixel format.
        return;
    }
    vclBitmap_ = Bitmap;
    // The bitmap stays the caller's: FreeVclBitmap never deletes an attached one.
    vclAttached_ = true;
    location_ = pxTBitmap;
    // The system bitmap supplies its rows through the row table in its own order, so no flip
    // applies.
    rowOrder_ = 0;
    format_ = pxNoPixels;  // the sync below takes everything from the bitmap
    SyncFromVclBitmap();
    reallocate_ = false;
}

void TPxBitmap::AttachMemory(void* Buffer, int Width, int Height, TPxPixelFormat Format, bool FreeFirst,
                             uint8_t RowOrder)
{
    FreeImage(FreeFirst);
    // Invalid input leaves the bitmap empty after the free above.
    if (!Buffer || Width <= 0 || Height <= 0 || Format == pxNoPixels || Format >= PxPixelFormatCount)
        return;
    width_ = Width;
    height_ = Height;
    format_ = Format;
    bitCount_ = PxPixelFormatBits[format_];
    channelCount_ = PxPixelFormatChannels[format_];
    // Buffer must hold height rows of this length, laid out as RowAddress reads a single block:
    // bottom-up with RowOrder 0, flipped by GetScanline with RowOrder 1.
    rowLen_ = static_cast<int>(PxBitmapRowLen(width_, bitCount_, rowAlignment_));
    location_ = pxMemory;
    // The buffer stays the caller's: FreeImage never frees memory attached here.
    memAttached_ = true;
    memStart_ = static_cast<uint8_t*>(Buffer);
    memBlock_ = Buffer;
    rowOrder_ = RowOrder == 1 ? 1 : 0;
    if (format_ == px8p) {
        palette_.assign(256, TPxRGB{0, 0, 0});
        paletteLen_ = 256;
    }
    // An alpha channel of another size is reallocated to match; its earlier contents are not kept.
    if (alpha_ && (alpha_->GetWidth() != width_ || alpha_->GetHeight() != height_))
        alpha_->Allocate(width_, height_, px8g);
    reallocate_ = false;
}

void TPxBitmap::SetPaletteLen(int Count)
{
    // The count is clamped: 300 gives 256 and -1 gives 0. The change is not written through to a
    // system bitmap's palette.
    Count = std::clamp(Count, 0, 256);
    palette_.resize(static_cast<size_t>(Count), TPxRGB{0, 0, 0});
    paletteLen_ = Count;
}

// ---------------------------------------------------------------------------
// System bitmap

void TPxBitmap::BuildRowTable()
{
    // Caches each scanline pointer of the system bitmap; an empty bitmap leaves the table empty.
    rowTable_.clear();
    if (!vclBitmap_ || vclBitmap_->GetWidth() <= 0 || vclBitmap_->GetHeight() <= 0)
        return;
    const int h = vclBitmap_->GetHeight();
    rowTable_.resize(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rowTable_[static_cast<size_t>(y)] = static_cast<uint8_t*>(vclBitmap_->GetScanLine(y));
}

void TPxBitmap::SetVclSide(int Value, bool IsWidth)
{
    // A bitmap made here is owned, since vclAttached_ is not set.
    if (!vclBitmap_)
        vclBitmap_ = new classlib::TBitmap();
    // The class library's bitmap keeps its content (1-bit included) at the
    // top-left when resized.
    if (IsWidth)
        vclBitmap_->SetWidth(Value);
    else
        vclBitmap_->SetHeight(Value);
    width_ = vclBitmap_->GetWidth();
    height_ = vclBitmap_->GetHeight();
    // Only a width change alters the row length; the system bitmap's rows are 32-bit aligned.
    if (IsWidth)
        rowLen_ = static_cast<int>(PxBitmapRowLen(width_, bitCount_, 32));
    // Resizing may move the scanlines, so the cached pointers are taken anew.
    BuildRowTable();
}

classlib::TBitmap* TPxBitmap::GetVclBitmap()
{
    // Moves the image into a system bitmap; nullptr when that fails, because SetLocation then
    // keeps the old location.
    SetLocation(pxTBitmap);
    SetupCanvasTransform();
    return location_ == pxTBitmap ? vclBitmap_ : nullptr;
}

classlib::TCanvas* TPxBitmap::GetCanvas()
{
    // A system-bitmap location is left as it is; only memory and file images are moved.
    if (location_ == pxMemory || location_ == pxFile)
        SetLocation(pxTBitmap);
    SetupCanvasTransform();
    return location_ == pxTBitmap && vclBitmap_ ? vclBitmap_->GetCanvas() : nullptr;
}

void TPxBitmap::SetupCanvasTransform()
{
    if (!vclBitmap_ || location_ != pxTBitmap || vclBitmap_->GetEmpty())
        return;
    HDC dc = vclBitmap_->GetCanvas()->GetHandle();
    // With rowOrder_ 1 the canvas is flipped vertically, y' = height - 1 - y, so drawing at y = 0
    // on a 100-row image lands on device row 99, matching the row order GetScanline uses.
    if (rowOrder_ == 1) {
        SetGraphicsMode(dc, GM_ADVANCED);
        const XFORM flip{1.0f, 0.0f, 0.0f, -1.0f, 0.0f, static_cast<float>(height_ - 1)};
        SetWorldTransform(dc, &flip);
    } else if (GetGraphicsMode(dc) == GM_ADVANCED) {
        // Otherwise an earlier flip is undone so drawing uses plain coordinates.
        ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
    }
}

void TPxBitmap::SyncVclPalette()
{
    // While the palette is being taken from the system bitmap there is
    // nothing to write back.
    if (syncing_ || location_ != pxTBitmap || !vclBitmap_ || paletteLen_ < 1)
        return;
    HPALETTE palette = vclBitmap_->GetPalette();
    if (!palette)
        return;
    std::vector<PALETTEENTRY> entries(static_cast<size_t>(paletteLen_));
    for (int i = 0; i < paletteLen_; ++i) {
        const TPxRGB& c = palette_[static_cast<size_t>(i)];
        entries[static_cast<size_t>(i)] = PALETTEENTRY{c.r, c.g, c.b, 0};
    }
    // The entries are written into the bitmap's palette object and the bitmap is marked as having
    // a changed palette.
    SetPaletteEntries(palette, 0, static_cast<UINT>(paletteLen_), entries.data());
    vclBitmap_->SetPaletteModified(true);
}

void TPxBitmap::SyncFromVclBitmap()
{
    if (!vclBitmap_ || syncing_)
        return;
    // The scope sets syncing_ for the rest of the method and resets it on return, so palette
    // writes made while copying do not go back into the bitmap and a nested sync returns at once.
    classlib::TValueScope syncing(syncing_, true);

    TPxPixelFormat format;
    switch (vclBitmap_->GetPixelFormat()) {
    case classlib::pf1bit:
        format = px1g;
        break;
    case classlib::pf8bit:
        // An 8-bit bitmap reads as gray when it is an alpha channel or has a gray palette,
        // otherwise as palette-indexed; formats other than 1, 8 and 32 bits read as 24-bit RGB.
        format = isAlpha_ || PxVclBitmapHasGrayPalette(vclBitmap_) ? px8g : px8p;
        break;
    case classlib::pf32bit:
        format = px32RGB;
        break;
    default:
        format = px24RGB;
        break;
    }
    const int w = vclBitmap_->GetWidth();
    const int h = vclBitmap_->GetHeight();
    if (w != width_ || h != height_ || format != format_) {
        width_ = w;
        height_ = h;
        format_ = format;
        bitCount_ = PxPixelFormatBits[format_];
        channelCount_ = PxPixelFormatChannels[format_];
        rowLen_ = static_cast<int>(PxBitmapRowLen(w, bitCount_, 32));
        // The alpha channel follows the new size; its contents are not kept.
        if (alpha_ && (alpha_->GetWidth() != w || alpha_->GetHeight() != h))
            alpha_->Allocate(w, h, px8g);
        BuildRowTable();
    }
    // The bitmap may have moved its scanlines without a size or format change; a moved first row
    // triggers a new row table.
    if (height_ > 0 && width_ > 0 &&
        (rowTable_.empty() || rowTable_[0] != static_cast<uint8_t*>(vclBitmap_->GetScanLine(0))))
        BuildRowTable();
    if (format_ == px8p) {
        if (paletteLen_ == 0) {
            palette_.assign(256, TPxRGB{0, 0, 0});
            paletteLen_ = 256;
        }
        // A palette bitmap's palette is reread on every sync, so changes made to the system bitmap
        // show here.
        PxCopyVclPaletteToPxBitmap(vclBitmap_, this);
    }
}

bool TPxBitmap::AllocateVclStorage(int64_t size)
{
    // A system bitmap larger than the reported physical memory fails at once.
    if (size > PxGetPhysicalMemory(false))
        return false;
    if (!vclBitmap_)
        vclBitmap_ = new classlib::TBitmap();
    // Any failure below (the format messages included) fails the rule.
    vclBitmap_->SetWidth(1);
    vclBitmap_->SetHeight(1);
    vclBitmap_->SetPixelFormat(classlib::pfDevice);
    switch (format_) {
    case px1g:
        vclBitmap_->SetPixelFormat(classlib::pf1bit);
        break;
    case px8p:
    case px8g:
        vclBitmap_->SetPixelFormat(classlib::pf8bit);
        break;
    case px16g:
        // The system bitmap has no 16-bit gray form, so px16g images become 8-bit gray with their
        // layout recomputed; CopyRowsFrom narrows the pixels.
        vclBitmap_->SetPixelFormat(classlib::pf8bit);
        format_ = px8g;
        bitCount_ = PxPixelFormatBits[format_];
        channelCount_ = PxPixelFormatChannels[format_];
        rowLen_ = static_cast<int>(PxBitmapRowLen(width_, bitCount_, rowAlignment_));
        break;
    case px24RGB:
        vclBitmap_->SetPixelFormat(classlib::pf24bit);
        break;
    case px32RGB:
        vclBitmap_->SetPixelFormat(classlib::pf32bit);
        break;
    case px32f:
        // These formats have no system-bitmap form; the throw reaches Allocate, which turns it
        // into a failed allocation.
        throw classlib::EInvalidGraphicOperation(
            L"px32f pixel format not allowed when Location=pxTBitmap Please set TImgView.LegacyBitmap=false.");
    case pxCMYK:
        throw classlib::EInvalidGraphicOperation(
            L"pxCMYK pixel format not allowed when Location=pxTBitmap. Please set TImgView.LegacyBitmap=false.");
    case pxRGB48:
        throw classlib::EInvalidGraphicOperation(
            L"pxRGB48 pixel format not allowed when Location=pxTBitmap Please set TImgView.LegacyBitmap=false.");
    case pxCIELab:
        throw classlib::EInvalidGraphicOperation(
            L"pxCIELab pixel format not allowed when Location=pxTBitmap Please set TImgView.LegacyBitmap=false.");
    default:
        return false;
    }
    vclBitmap_->SetWidth(width_);
    vclBitmap_->SetHeight(height_);
    // An 8-bit gray image needs a gray palette so its pixels show as gray.
    if (format_ == px8g)
        PxSetGrayPalette(vclBitmap_);
    // The system bitmap's rows are 32-bit aligned whatever was asked.
    rowLen_ = static_cast<int>(PxBitmapRowLen(width_, bitCount_, 32));
    BuildRowTable();
    return true;
}

void TPxBitmap::FreeVclBitmap()
{
    // Only a bitmap this object made is deleted; an attached one is only forgotten.
    if (vclBitmap_ && !vclAttached_)
        delete vclBitmap_;
    vclBitmap_ = nullptr;
}


}  // namespace imaging
