#include "imaging/io/core/ImgIOStreams.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include <limits>

#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "classlib/ZLibStreams.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

namespace {

// PxIOHandleView's stream: positional reads (an offset given with each
// read), so no stream moves another's place in the file. Small reads (the
// readers' buffered reads come in pieces of a few kilobytes) are served
// from a piece of the file read ahead, so a large file costs few system
// calls.
class THandleView : public classlib::TStream {
public:
    explicit THandleView(HANDLE File) : file_(File)
    {
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(File, &size))
            size_ = size.QuadPart;
    }
    std::wstring ClassName() const override { return L"THandleView"; }

    int64_t Read(void* Buffer, int64_t Count) override
    {
        auto* at = static_cast<uint8_t*>(Buffer);
        int64_t done = 0;
        while (done < Count && position_ < size_) {
            if (position_ >= aheadAt_ && position_ < aheadAt_ + aheadCount_) {
                const int64_t n = std::min(Count - done, aheadAt_ + aheadCount_ - position_);
                std::memcpy(at + done, ahead_.data() + (position_ - aheadAt_), static_cast<size_t>(n));
                done += n;
                position_ += n;
                continue;
            }
            if (Count - done < kAhead) {
                if (FillAhead(done > 0) <= 0)
                    break;
                continue;
            }
            const int64_t got = ReadAt(position_, at + done, Count - done, done > 0);
            if (got <= 0)
                break;
            done += got;
            position_ += got;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { throw classlib::EStreamError(L"THandleView cannot write!"); }
    int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override
    {
        int64_t base = 0;
        switch (Origin) {
        case classlib::soBeginning: base = 0; break;
        case classlib::soCurrent: base = position_; break;
        case classlib::soEnd: base = size_; break;
        default: throw classlib::EStreamError(L"Stream seek error");
        }
        if ((Offset > 0 && base > std::numeric_limits<int64_t>::max() - Offset) || base + Offset < 0)
            throw classlib::EStreamError(L"Stream seek error");
        position_ = base + Offset;
        return position_;
    }
    int64_t GetSize() override { return size_; }
    void SetSize(int64_t) override { throw classlib::EStreamError(L"THandleView cannot write!"); }

private:
    static constexpr int64_t kAhead = int64_t{1} << 20;

    // Up to Count bytes of the file at Offset into Buffer: how many (0 at
    // the end). A failure raises EReadError, unless Quiet (part of the
    // caller's read is done: it returns what it has).
    int64_t ReadAt(int64_t Offset, uint8_t* Buffer, int64_t Count, bool Quiet)
    {
        int64_t done = 0;
        while (done < Count && Offset + done < size_) {
            const int64_t from = Offset + done;
            const DWORD want = static_cast<DWORD>(std::min<int64_t>({Count - done, size_ - from, int64_t{1} << 30}));
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(from);
            where.OffsetHigh = static_cast<DWORD>(from >> 32);
            DWORD got = 0;
            if (!::ReadFile(file_, Buffer + done, want, &got, &where)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_HANDLE_EOF || done > 0 || Quiet)
                    break;
                throw classlib::EReadError(L"Stream read error. " + classlib::SysErrorMessage(error), {}, error);
            }
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }
    // Reads the piece of the file at the position ahead; its size.
    int64_t FillAhead(bool Quiet)
    {
        ahead_.resize(static_cast<size_t>(kAhead));
        aheadAt_ = position_;
        aheadCount_ = 0;
        aheadCount_ = ReadAt(position_, ahead_.data(), kAhead, Quiet);
        return aheadCount_;
    }

    HANDLE file_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    std::vector<uint8_t> ahead_;  // the piece read ahead: aheadCount_ bytes of the file at aheadAt_
    int64_t aheadAt_ = 0;
    int64_t aheadCount_ = 0;
};

}  // namespace

std::unique_ptr<classlib::TStream> PxIOBufferedReader(classlib::TStream* Source, bool Relative, int32_t BufferSize)
{
    return std::make_unique<TPxBufferedReadStream>(Source, Relative, BufferSize);
}

std::unique_ptr<classlib::TStream> PxIOMemoryView(const void* Buffer, int64_t Count)
{
    return std::make_unique<TPxMemStream>(Buffer, Count);
}

std::unique_ptr<classlib::TStream> PxIOHandleView(void* File)
{
    return std::make_unique<THandleView>(static_cast<HANDLE>(File));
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

std::vector<uint8_t> PxIOInflateUpToCut(const uint8_t* Data, int64_t Size, int64_t Limit, bool& Cut)
{
    Cut = false;
    std::vector<uint8_t> out;
    if (Limit <= 0)
        return out;
    if (!Data || Size <= 0) {
        Cut = true;
        return out;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw classlib::EZDecompressionError(L"The decompressor could not be started");
    out.resize(static_cast<size_t>(Limit));
    constexpr int64_t kChunk = std::numeric_limits<uInt>::max() / 2;
    int64_t in = 0, produced = 0;
    int rc = Z_OK;
    while (produced < Limit) {
        if (z.avail_in == 0 && in < Size) {
            const int64_t n = std::min(Size - in, kChunk);
            z.next_in = const_cast<Bytef*>(Data + in);
            z.avail_in = static_cast<uInt>(n);
            in += n;
        }
        const int64_t room = std::min(Limit - produced, kChunk);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        produced += room - int64_t(z.avail_out);
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && in >= Size) {
            Cut = true;  // no input left, the stream not at its end
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            inflateEnd(&z);
            throw classlib::EZDecompressionError(L"Damaged compressed data");
        }
    }
    if (rc != Z_STREAM_END && !Cut) {
        // Limit reached: the rest of the stream, inflated and dropped (at
        // most Limit bytes more), tells whether the data run out before its
        // end (its checksum, say).
        std::vector<uint8_t> scratch(static_cast<size_t>(std::min<int64_t>(Limit + 1, 0x10000)));
        for (int64_t surplus = 0; surplus <= Limit;) {
            if (z.avail_in == 0 && in < Size) {
                const int64_t n = std::min(Size - in, kChunk);
                z.next_in = const_cast<Bytef*>(Data + in);
                z.avail_in = static_cast<uInt>(n);
                in += n;
            }
            z.next_out = scratch.data();
            z.avail_out = static_cast<uInt>(scratch.size());
            rc = inflate(&z, Z_NO_FLUSH);
            surplus += int64_t(scratch.size()) - int64_t(z.avail_out);
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_BUF_ERROR && z.avail_in == 0 && in >= Size) {
                Cut = true;
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                inflateEnd(&z);
                throw classlib::EZDecompressionError(L"Damaged compressed data");
            }
        }
    }
    inflateEnd(&z);
    out.resize(static_cast<size_t>(produced));
    return out;
}

}  // namespace imaging
