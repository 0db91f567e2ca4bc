// The read-only streams the I/O object reads through, made in a unit of
// their own (their declarations do not mix with the parameters' headers).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/Stream.h"

namespace imaging {

// A buffered read-only stream over Source (not owned; must outlive it); with
// Relative set, positions count from Source's position now.
std::unique_ptr<classlib::TStream> PxIOBufferedReader(classlib::TStream* Source, bool Relative, int32_t BufferSize);
// A read-only view of Count bytes at Buffer (nothing copied; the block must
// outlive the stream).
std::unique_ptr<classlib::TStream> PxIOMemoryView(const void* Buffer, int64_t Count);
// A read-only stream over the file open as File (borrowed; must outlive the
// stream), of the file's size at creation. It reads at its own position
// (each read names its offset; the handle's file pointer is not looked at,
// and is left where a read ended), so several streams may read one handle
// in turn, each where it left off. Read failures raise
// classlib::EReadError with the system's reason; writes raise EStreamError.
std::unique_ptr<classlib::TStream> PxIOHandleView(void* File);
// Inflates the zlib data at Data (Size bytes) up to Limit bytes; fewer when
// the data end first. Damaged data raise classlib::EZDecompressionError.
std::vector<uint8_t> PxIOInflate(const uint8_t* Data, int64_t Size, int64_t Limit);
// As PxIOInflate, for data that must be one whole zlib stream: after the
// first Need bytes the rest is inflated and dropped, so that damage further
// on (a wrong checksum, data cut before the stream's end) raises too, as
// does a stream that gives more than Need further bytes (which also bounds
// the work). Returns the first Need bytes, or fewer when the stream ends
// first.
std::vector<uint8_t> PxIOInflateWhole(const uint8_t* Data, int64_t Size, int64_t Need);
// As PxIOInflate, for data that the end of a file may have cut off: what
// inflated before Data ran out is returned, and Cut tells whether the data
// ended before the zlib stream did (after Limit bytes, the rest of the
// stream is inflated and dropped to tell, at most Limit bytes more). Damaged
// data still raise classlib::EZDecompressionError.
std::vector<uint8_t> PxIOInflateUpToCut(const uint8_t* Data, int64_t Size, int64_t Limit, bool& Cut);

}  // namespace imaging
