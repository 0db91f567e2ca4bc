#include "imaging/io/core/ImgIOStreams.h"

#include <algorithm>

#include "classlib/ZLibStreams.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

std::unique_ptr<classlib::TStream> PxIOBufferedReader(classlib::TStream* Source, bool Relative, int32_t BufferSize)
{
    return std::make_unique<TPxBufferedReadStream>(Source, Relative, BufferSize);
}

std::unique_ptr<classlib::TStream> PxIOMemoryView(const void* Buffer, int64_t Count)
{
    return std::make_unique<TPxMemStream>(Buffer, Count);
}

namespace {

// Reads up to Count bytes from Inflater into Out (Count bytes long); the
// count read, fewer when the stream ends first.
int64_t ReadUpTo(classlib::TStream& Inflater, uint8_t* Out, int64_t Count)
{
    int64_t got = 0;
    while (got < Count) {
        const int64_t n = Inflater.Read(Out + got, Count - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// Inflates Data up to Limit bytes; with Whole, then the rest of the stream
// too, read in pieces and dropped, up to Limit bytes more (one byte beyond
// that tells a stream that goes on too long).
std::vector<uint8_t> Inflate(const uint8_t* Data, int64_t Size, int64_t Limit, bool Whole)
{
    std::vector<uint8_t> out;
    if (!Data || Size <= 0 || Limit <= 0)
        return out;
    std::unique_ptr<classlib::TStream> source = PxIOMemoryView(Data, Size);
    classlib::TDecompressionStream inflater(source.get());
    out.resize(static_cast<size_t>(Limit));
    out.resize(static_cast<size_t>(ReadUpTo(inflater, out.data(), Limit)));
    if (!Whole || static_cast<int64_t>(out.size()) < Limit)
        return out;
    std::vector<uint8_t> scratch(static_cast<size_t>(std::min<int64_t>(Limit + 1, 0x10000)));
    for (int64_t surplus = 0; surplus <= Limit;) {
        const int64_t want = std::min<int64_t>(int64_t(scratch.size()), Limit + 1 - surplus);
        const int64_t n = ReadUpTo(inflater, scratch.data(), want);
        if (n <= 0)
            return out;
        surplus += n;
    }
    throw classlib::EZDecompressionError(L"More compressed data than the image holds");
}

}  // namespace

std::vector<uint8_t> PxIOInflate(const uint8_t* Data, int64_t Size, int64_t Limit)
{
    return Inflate(Data, Size, Limit, false);
}

std::vector<uint8_t> PxIOInflateWhole(const uint8_t* Data, int64_t Size, int64_t Need)
{
    return Inflate(Data, Size, Need, true);
}

}  // namespace imaging
