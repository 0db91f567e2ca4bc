/*
 * Reads and writes DCX files: a 4-byte magic, then a table of up to PxDCXMaxPages little-endian
 * 32-bit page offsets closed by a 0 entry, then PCX pages. Reading drops table entries that point
 * past the stream's end and picks one page by DCXImageIndex. Each page's length is measured as the
 * distance to the next larger offset, or to the end of the data, and the PCX reader reads only
 * that span. Writing rebuilds the whole file in memory, copying the existing pages and inserting
 * the new PCX page at the index. Only then does it replace the stream's content, working on the
 * stream from position 0.
 */
#include "imaging/io/formats/pcx/DcxFile.h"

#include <algorithm>
#include <limits>

#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/formats/pcx/PcxReader.h"
#include "imaging/io/formats/pcx/PcxWriter.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

namespace {

// Stores v little-endian: 0x12345678 gives the bytes 78 56 34 12.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Puts the stream back where it was, also when an exception leaves.
class TPositionKeeper {
public:
    // The position is taken on construction; the destructor swallows exceptions because it may run
    // while another exception unwinds.
    explicit TPositionKeeper(classlib::TStream* Stream) : s_(Stream), pos_(Stream->GetPosition()) {}
    ~TPositionKeeper()
    {
        try {
            s_->SetPosition(pos_);
        } catch (...) {
        }
    }
    TPositionKeeper(const TPositionKeeper&) = delete;
    TPositionKeeper& operator=(const TPositionKeeper&) = delete;

private:
    classlib::TStream* s_;
    int64_t pos_;
};

// Keeps the first Count entries of Table that lie inside the DCX data of
// DataSize bytes (in their order, at the front; the rest become 0) and
// returns how many there are: pages listed past the end of a file cut short
// are not there.
int PagesThere(std::vector<uint32_t>& Table, int Count, int64_t DataSize)
{
    // Offsets equal to DataSize are dropped too. Example: Count 3, Table {100, 5000, 200} and
    // DataSize 1000 give {100, 200, 0} and return 2.
    int there = 0;
    for (int i = 0; i < Count; ++i)
        if (int64_t{Table[i]} < DataSize)
            Table[there++] = Table[i];
    std::fill(Table.begin() + there, Table.begin() + Count, 0u);
    return there;
}

}  // namespace

int PxReadDCXTable(classlib::TStream* Stream, std::vector<uint32_t>& Table)
{
    // The table is always PxDCXMaxPages zeroed entries, so callers may index any slot. A short or
    // failed read (a negative result counts as 0) only limits how many entries are found.
    Table.assign(PxDCXMaxPages, 0);
    uint8_t bytes[PxDCXMaxPages * 4];
    const int64_t got = std::max<int64_t>(Stream->Read(bytes, sizeof bytes), 0);
    int count = 0;
    // Only whole 4-byte entries count: 10 bytes read give at most 2 entries. The first 0 ends the
    // list, and anything after it is ignored.
    while (count < PxDCXMaxPages && (count + 1) * 4 <= got) {
        const uint32_t offset = PxLe32(bytes + 4 * count);
        if (offset == 0)
            break;
        Table[count++] = offset;
    }
    return count;
}

std::vector<int64_t> PxDCXPageLengths(const std::vector<uint32_t>& Table, int Count, int64_t StreamSize)
{
    // Count is clamped to the table's size, so a negative Count gives an empty result.
    Count = std::clamp<int>(Count, 0, static_cast<int>(Table.size()));
    std::vector<int64_t> lengths(static_cast<size_t>(Count), 0);
    // Each length runs to the nearest larger listed offset, else to StreamSize. Offsets {100, 400,
    // 250} with StreamSize 600 give {150, 200, 150}. An offset past StreamSize gives 0.
    for (int i = 0; i < Count; ++i) {
        const uint32_t offset = Table[i];
        int64_t end = StreamSize;
        uint32_t nearest = std::numeric_limits<uint32_t>::max();
        bool found = false;
        for (int j = 0; j < Count; ++j) {
            if (j != i && Table[j] > offset && (!found || Table[j] < nearest)) {
                nearest = Table[j];
                found = true;
            }
        }
        if (found)
            end = nearest;
        lengths[i] = std::max<int64_t>(end - offset, 0);
    }
    return lengths;
}

int PxCountDCXPages(classlib::TStream* Stream)
{
    TPositionKeeper keep(Stream);
    const int64_t base = Stream->GetPosition();
    // The magic is skipped, not checked, and the keeper restores the position on return.
    Stream->SetPosition(base + 4);
    std::vector<uint32_t> table;
    const int count = PxReadDCXTable(Stream, table);
    return PagesThere(table, count, Stream->GetSize() - base);
}

int32_t PxCountDCXPagesInFile(const std::wstring& FileName)
{
    // Opened for reading while other writers are refused; the file closes when the function
    // returns.
    classlib::TFileStream stream(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
    return PxCountDCXPages(&stream);
}

void PxReadDCX(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
               bool Preview)
{
    // Any exception, including one from the PCX reader, becomes an abort.
    try {
        const int64_t base = Stream->GetPosition();
        uint8_t magic[4];
        if (!PxReadExact(Stream, magic, 4) || PxLe32(magic) != PxDCXMagic)
            return Progress.Fail(TPxReadFailure::BadHeader);
        std::vector<uint32_t> table;
        const int listed = PxReadDCXTable(Stream, table);
        if (listed == 0)
            return Progress.Fail(TPxReadFailure::NoImage);
        const int64_t size = Stream->GetSize() - base;
        const int count = PagesThere(table, listed, size);
        if (count == 0)
            return Progress.Fail(TPxReadFailure::Truncated);
        // Out-of-range indexes are clamped: 7 with 3 pages reads page 2, and -1 reads page 0. The
        // index actually read is recorded.
        const int index = std::clamp(Params.DCXImageIndex, 0, count - 1);
        Params.SetImageIndex(index);
        Progress.Count = count;
        const std::vector<int64_t> lengths = PxDCXPageLengths(table, count, size);
        Stream->SetPosition(base + table[index]);
        // The page's length keeps the PCX reader from running into the next page.
        PxReadPCX(Stream, Bitmap, Params, lengths[index], Progress, Preview);
        if (Progress.Aborted())
            return;
        // The image count is recorded only after the page was read successfully.
        Params.SetImageCount(count);
        // Pages listed past the end: the file was cut short.
        if (count < listed)
            Progress.Warn(TPxReadFailure::Truncated);
    } catch (...) {
        Progress.Abort();
    }
}

void PxWriteDCX(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress)
{
    TPxAbortFlagScope abortScope(Progress);
    bool& aborting = *Progress.Aborting;

    // The pages the stream holds now.
    const int64_t size = Stream->GetSize();
    std::vector<uint32_t> table;
    int count = 0;
    std::vector<int64_t> lengths;
    // An empty stream starts a new file with no pages; a non-empty stream that is not DCX aborts
    // unchanged.
    if (size > 0) {
        Stream->SetPosition(0);
        if (!PxIsDCX(*Stream)) {
            aborting = true;
            return;
        }
        Stream->SetPosition(4);
        // Pages listed past the stream's end are left out of the rewritten file.
        count = PagesThere(table, PxReadDCXTable(Stream, table), size);
        lengths = PxDCXPageLengths(table, count, size);
    }
    const int index = Params.DCXImageIndex;
    // An index from 0 to count inserts the bitmap before page index (count appends it). Any other
    // index, such as -1, only rewrites the existing pages.
    const bool adds = index >= 0 && index <= count;
    if (adds && count + 1 > PxDCXMaxPages) {
        // The page table could not list the new page.
        aborting = true;
        return;
    }

    // The new file, built in memory: magic, room for the table (with its
    // closing 0 entry), then the pages.
    classlib::TMemoryStream file;
    uint8_t magic[4];
    Put32(magic, PxDCXMagic);
    file.WriteBuffer(magic, 4);
    // There are count + 2 slots: the old pages, the new one and the closing 0. With 3 pages that
    // is 20 bytes, so the first page starts at offset 24.
    const int entries = count + 2;
    std::vector<uint8_t> tableBytes(static_cast<size_t>(entries) * 4, 0);
    file.WriteBuffer(tableBytes.data(), static_cast<int64_t>(tableBytes.size()));
    int noted = 0;
    // Records the current write position as the next table entry; a position beyond the 32-bit
    // range cannot be stored, so the write aborts.
    auto note = [&]() {
        const int64_t at = file.GetPosition();
        if (at > std::numeric_limits<uint32_t>::max())
            return false;
        Put32(tableBytes.data() + 4 * noted++, static_cast<uint32_t>(at));
        return true;
    };
    // Runs count + 1 times, so the new page lands before old page p, or after all of them when p
    // equals count.
    for (int p = 0;; ++p) {
        if (p == index) {
            if (!note()) {
                aborting = true;
                return;
            }
            PxWritePCX(&file, Bitmap, Params, Progress);
            if (aborting)
                return;
        }
        if (p == count)
            break;
        if (!note()) {
            aborting = true;
            return;
        }
        // Old pages are copied from their stored offsets; a zero-length page keeps its table entry
        // but adds no bytes.
        Stream->SetPosition(table[p]);
        if (lengths[p] > 0 && PxCopyStream(&file, Stream, lengths[p]) != lengths[p]) {
            aborting = true;
            return;
        }
    }
    // The table is rewritten once every offset is known.
    file.SetPosition(4);
    file.WriteBuffer(tableBytes.data(), static_cast<int64_t>(tableBytes.size()));

    // The original stream is cleared only after the new file is complete, so every earlier abort
    // leaves it unchanged.
    Stream->SetSize(0);
    Stream->SetPosition(0);
    PxSafeStreamWrite(Stream, aborting, file.GetMemory(), file.GetSize());
}

}  // namespace imaging
