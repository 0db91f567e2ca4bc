/*
 * Byte streams over an OS file handle, over a block of memory, over growable heap memory and over
 * the bytes of UTF-16 text. Handle streams loop ReadFile and WriteFile in chunks and return short
 * counts at end of data or after a partial transfer. The memory and string streams keep their own
 * position, which Seek may move past the end; a later write there zero-fills the gap.
 * TMemoryStream grows through GrowFor and SetCapacity, and SetPointer keeps the inherited block
 * pointer and size in step with the capacity it owns.
 */
#include "classlib/Streams.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "classlib/SysUtils.h"

namespace classlib {

namespace {

// Serves as the overflow bound for position plus count in seeks and writes.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// The largest single ReadFile/WriteFile request.
constexpr int64_t kMaxIoChunk = int64_t(1) << 30;

// The target of a seek in a stream whose position and size are known. Raises
// EStreamError for a negative or unrepresentable target.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin)
{
    int64_t base;
    switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = position; break;
    case soEnd: base = size; break;
    default: throw EStreamError(L"Stream seek error");
    }
    // Checks before adding so that base + offset cannot overflow; only a positive offset can push
    // past the maximum.
    if (offset > 0 && base > kMaxInt64 - offset) throw EStreamError(L"Stream seek error");
    int64_t target = base + offset;
    // A target past the end is allowed; only a negative one fails, e.g. size 10, soEnd, offset -15
    // gives -5 and throws.
    if (target < 0) throw EStreamError(L"Stream seek error");
    return target;
}

}  // namespace

// ---------------------------------------------------------------------------
// THandleStream

int64_t THandleStream::Read(void* Buffer, int64_t Count)
{
    if (Count <= 0) return 0;
    auto* p = static_cast<unsigned char*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        // Count - done may exceed what a DWORD holds, so each request is capped at kMaxIoChunk,
        // which fits.
        DWORD want = static_cast<DWORD>(std::min(Count - done, kMaxIoChunk));
        DWORD got = 0;
        if (!::ReadFile(FHandle, p + done, want, &got, nullptr)) {
            DWORD err = ::GetLastError();
            // A closed pipe or end of file ends the read normally, and so does any error once some
            // bytes have arrived; the caller gets the short count and an error is raised only when
            // nothing was read.
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || done > 0) break;
            throw EReadError(L"Stream read error. " + SysErrorMessage(err), {}, err);
        }
        // Zero bytes from a successful ReadFile means end of file, which stops the loop instead of
        // spinning.
        if (got == 0) break;
        done += got;
    }
    return done;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0) return 0;
    auto* p = static_cast<const unsigned char*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        DWORD want = static_cast<DWORD>(std::min(Count - done, kMaxIoChunk));
        DWORD put = 0;
        if (!::WriteFile(FHandle, p + done, want, &put, nullptr)) {
            DWORD err = ::GetLastError();
            // As in Read, a failure after a partial write returns the bytes written so far instead
            // of throwing.
            if (done > 0) break;
            throw EWriteError(L"Stream write error. " + SysErrorMessage(err), {}, err);
        }
        if (put == 0) break;
        done += put;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    DWORD method;
    switch (Origin) {
    case soBeginning: method = FILE_BEGIN; break;
    case soCurrent: method = FILE_CURRENT; break;
    case soEnd: method = FILE_END; break;
    default: throw EStreamError(L"Stream seek error");
    }
    // The system rejects a negative target and leaves the position unchanged.
    LARGE_INTEGER distance, result;
    distance.QuadPart = Offset;
    if (!::SetFilePointerEx(FHandle, distance, &result, method)) {
        const DWORD err = ::GetLastError();
        throw EStreamError(L"Stream seek error. " + SysErrorMessage(err), {}, err);
    }
    return result.QuadPart;
}

int64_t THandleStream::GetSize()
{
    LARGE_INTEGER size;
    if (::GetFileSizeEx(FHandle, &size)) return size.QuadPart;
    // GetFileSizeEx fails for handles without a size, such as pipes, so the base class answers
    // instead.
    return TStream::GetSize();
}

void THandleStream::SetSize(int64_t NewSize)
{
    // SetEndOfFile cuts or extends the file at the current position, so the old position is saved
    // and the handle is moved to NewSize first.
    int64_t pos = Seek(0, soCurrent);
    Seek(NewSize, soBeginning);
    if (!::SetEndOfFile(FHandle)) {
        DWORD err = ::GetLastError();
        Seek(pos, soBeginning);
        RaiseLastOSError(err);
    }
    // A position beyond a truncated end stays at NewSize: with position 100 and NewSize 40 the
    // position becomes 40.
    if (pos < NewSize) Seek(pos, soBeginning);
}

// ---------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::wstring& AFileName, unsigned Mode) : FFileName(AFileName)
{
    // Only the low 16 bits are compared, so higher bits of Mode do not stop a create.
    if ((Mode & 0xFFFF) == fmCreate) {
        FHandle = ::CreateFileW(AFileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE) {
            DWORD err = ::GetLastError();
            const std::wstring name = ExpandFileName(AFileName);
            throw EFCreateError(L"Cannot create file \"" + name + L"\". " + SysErrorMessage(err), name, err);
        }
        return;
    }
    static const DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static const DWORD kShare[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE};
    // Bits 0-1 choose the access entry and bits 4-7 the share entry; share values 0 and 1 both
    // give no sharing.
    unsigned access = Mode & 0x3;
    unsigned share = (Mode & 0xF0) >> 4;
    DWORD err = ERROR_INVALID_PARAMETER;
    // Out-of-range access or share values skip CreateFileW and raise EFOpenError with
    // ERROR_INVALID_PARAMETER.
    if (access <= 2 && share <= 4) {
        FHandle = ::CreateFileW(AFileName.c_str(), kAccess[access], kShare[share], nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle != INVALID_HANDLE_VALUE) return;
        err = ::GetLastError();
    }
    const std::wstring name = ExpandFileName(AFileName);
    throw EFOpenError(L"Cannot open file \"" + name + L"\". " + SysErrorMessage(err), name, err);
}

TFileStream::~TFileStream()
{
    if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
}

// ---------------------------------------------------------------------------
// TCustomMemoryStream

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count)
{
    // Reading at or past the end returns 0, since Seek may leave the position beyond FSize.
    if (Count <= 0 || FPosition >= FSize) return 0;
    int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

// The base memory stream is read-only over a block it does not own; TMemoryStream provides
// writing.
int64_t TCustomMemoryStream::Write(const void*, int64_t) { return 0; }

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
    return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream)
{
    // Writes the whole block from its start, whatever the current position.
    if (FSize > 0) Stream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::wstring& FileName)
{
    TFileStream file(FileName, fmCreate);
    SaveToStream(&file);
}

// Replaces only the pointer and size; it neither frees the old block nor moves the position.
void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size)
{
    FMemory = static_cast<unsigned char*>(Ptr);
    FSize = Size;
}

// ---------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() { std::free(GetMemory()); }

void TMemoryStream::SetCapacity(int64_t NewCapacity)
{
    int64_t size = GetSize();
    // Capacity never drops below the current size, so shrinking cannot lose data.
    NewCapacity = std::max(NewCapacity, size);
    if (NewCapacity == FCapacity) return;
    void* mem = nullptr;
    if (NewCapacity > 0) {
        // realloc keeps the contents, and on failure leaves the old block in place, so the stream
        // stays usable after EOutOfMemory.
        mem = std::realloc(GetMemory(), static_cast<size_t>(NewCapacity));
        if (!mem) throw EOutOfMemory(L"Out of memory");
    } else {
        std::free(GetMemory());
    }
    SetPointer(mem, size);
    FCapacity = NewCapacity;
}

void TMemoryStream::GrowFor(int64_t Needed)
{
    if (Needed <= FCapacity) return;
    // Grows by at least a quarter and rounds up to 8 KiB: capacity 8192 needing 8200 gives 10240,
    // rounded to 16384.
    int64_t grown = FCapacity + FCapacity / 4;
    int64_t target = std::max(Needed, grown);
    constexpr int64_t kStep = 8192;
    // Rounding is skipped where it would overflow int64_t.
    if (target <= kMaxInt64 - (kStep - 1)) target = (target + kStep - 1) & ~(kStep - 1);
    try {
        SetCapacity(target);
    } catch (const EOutOfMemory&) {
        if (target == Needed) throw;
        SetCapacity(Needed);  // the rounded step did not fit; try the bare need
    }
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count)
{
    // A position plus count that would overflow writes nothing and returns 0.
    if (Count <= 0 || FPosition > kMaxInt64 - Count) return 0;
    int64_t end = FPosition + Count;
    int64_t size = GetSize();
    const auto* src = static_cast<const unsigned char*>(Buffer);
    if (end > size) {
        // The source may lie inside our own block, which growing can move.
        auto* oldMem = static_cast<unsigned char*>(GetMemory());
        // The range checked is the whole capacity, not just the size, since realloc in GrowFor can
        // move any part of the block.
        bool inside = oldMem && src >= oldMem && src < oldMem + FCapacity;
        size_t srcOffset = inside ? static_cast<size_t>(src - oldMem) : 0;
        GrowFor(end);
        auto* mem = static_cast<unsigned char*>(GetMemory());
        if (inside) src = mem + srcOffset;
        // Bytes between the old end and a position past it become zeros: size 10, position 20,
        // writing 5 zeroes bytes 10-19 and gives size 25.
        if (FPosition > size) std::memset(mem + size, 0, static_cast<size_t>(FPosition - size));
        SetPointer(mem, end);
    }
    // memmove, because the source may overlap the destination within the same block.
    std::memmove(static_cast<unsigned char*>(GetMemory()) + FPosition, src,
                 static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0) throw EStreamError(L"Invalid stream size");
    int64_t size = GetSize();
    // Capacity is raised only when needed; a smaller size keeps the allocation.
    if (NewSize > FCapacity) SetCapacity(NewSize);
    auto* mem = static_cast<unsigned char*>(GetMemory());
    if (NewSize > size) std::memset(mem + size, 0, static_cast<size_t>(NewSize - size));
    SetPointer(mem, NewSize);
    if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear()
{
    // The size is cleared first because SetCapacity never goes below the size, so only then can it
    // free the block.
    SetPointer(GetMemory(), 0);
    SetCapacity(0);
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream)
{
    // Loads the whole source from its start, whatever its position was, and leaves this stream at
    // position 0.
    Stream->SetPosition(0);
    int64_t count = Stream->GetSize();
    SetSize(count);
    FPosition = 0;
    if (count > 0) Stream->ReadBuffer(GetMemory(), count);
}

void TMemoryStream::LoadFromFile(const std::wstring& FileName)
{
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&file);
}

// ---------------------------------------------------------------------------
// TStringStream

static_assert(sizeof(wchar_t) == 2, "UTF-16 wchar_t expected");

// Two bytes per UTF-16 code unit, in memory order; the static_assert above guards that size.
TStringStream::TStringStream(const std::wstring& Text) : FBytes(Text.size() * 2, '\0')
{
    if (!Text.empty()) std::memcpy(FBytes.data(), Text.data(), FBytes.size());
}

int64_t TStringStream::Read(void* Buffer, int64_t Count)
{
    int64_t size = GetSize();
    if (Count <= 0 || FPosition >= size) return 0;
    int64_t n = std::min(Count, size - FPosition);
    std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TStringStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0 || FPosition > kMaxInt64 - Count) return 0;
    int64_t end = FPosition + Count;
    const char* src = static_cast<const char*>(Buffer);
    std::string copy;
    if (end > GetSize()) {
        // The source may lie inside our own bytes, which growing can move.
        if (!FBytes.empty() && src >= FBytes.data() && src < FBytes.data() + FBytes.size()) {
            copy.assign(src, static_cast<size_t>(Count));
            src = copy.data();
        }
        // Growing fills new bytes with zeros, which also covers a gap when the position is past
        // the end.
        SetSize(end);
    }
    std::memmove(FBytes.data() + FPosition, src, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

int64_t TStringStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    FPosition = SeekTarget(FPosition, GetSize(), Offset, Origin);
    return FPosition;
}

void TStringStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0) throw EStreamError(L"Invalid stream size");
    try {
        FBytes.resize(static_cast<size_t>(NewSize), '\0');
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(L"Out of memory");
    } catch (const std::length_error&) {
        throw EOutOfMemory(L"Out of memory");
    }
    if (FPosition > NewSize) FPosition = NewSize;
}

std::wstring TStringStream::GetDataString() const
{
    // An odd trailing byte is dropped: 5 bytes give 2 characters.
    std::wstring text(FBytes.size() / 2, L'\0');
    if (!text.empty()) std::memcpy(text.data(), FBytes.data(), text.size() * 2);
    return text;
}

}  // namespace classlib
