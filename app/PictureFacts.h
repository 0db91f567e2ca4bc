// What adding a file to the album list needs to know of it, read on worker
// threads while the window goes on: is it a picture the toolkit reads, and
// the EXIF orientation it states. Reading a file's parameters can take
// long (a file on a slow disk), so the window thread takes the facts as they
// come. Each read is charged to the process's read memory budget
// (TReadMemory, ReadChargedFacts).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "classlib/WinHandles.h"

namespace imaging {
class TImgIO;
}

namespace album {

class TBackgroundRead;
class TTranslation;
struct TFileStamp;

struct TPictureFacts {
    bool Readable = false;
    int Orientation = 1;   // the picture's orientation (PictureOrientation)
    std::wstring Refusal;  // why not, when not Readable
};

// The user's texts of the reasons a file is not added.
struct TRefusalTexts {
    std::wstring Empty;         // the file is empty
    std::wstring TypeNotRead;   // no reader of the program takes the file
    const TTranslation& Texts;  // the rest, the toolkit's reasons among them
    // The largest side the build draws a drawing at (DrawnSideAsked; 0:
    // its own size): the reader weighs a drawing's cost at that size, so
    // that a file the build would refuse for what its records show is
    // refused with the build's reason.
    int DrawnSide = 0;
};

// Why FileName is no picture to add, after ReadPictureParams refused it
// through IO: a failure of the file itself (SystemCode, another program
// holding it) as the system gives it; a file that is no longer the one that
// was read (Stamp, taken before) as changed meanwhile; for an empty file,
// and for a file of a type the program does not read, the user's texts;
// else the toolkit's reason (the file is of a type the program reads, but
// damaged).
std::wstring RefusalOf(const imaging::TImgIO& IO, const std::wstring& FileName, unsigned long SystemCode,
                       const TFileStamp& Stamp, const TRefusalTexts& Texts);

// The facts of the file Path, its parameters read through IO (which then
// holds them); raises what the reading raises.
TPictureFacts ReadPictureFacts(imaging::TImgIO& IO, const std::wstring& Path, const TRefusalTexts& Texts);

// ReadPictureFacts under the process's read memory budget (TReadMemory):
// admitted with what a parameter read may hold, waiting for room unless Stop
// is nullptr (the window thread, which must not wait), and what the read
// makes taken from its charge where it is made; run again when a take was
// refused for want of room. Nothing when Stop was set before it was
// admitted. Raises what the reading raises.
std::optional<TPictureFacts> ReadChargedFacts(imaging::TImgIO& IO, const std::wstring& Path,
                                              const TRefusalTexts& Texts, const std::atomic<bool>* Stop);

// Reads the facts of every file of Paths, in their order, on worker threads
// (as many as there are processors, at most 8) from construction on. The
// window thread takes file Index's facts once Take(Index) says they are
// there. The workers are background reads (TBackgroundRead) that hold what
// they read and write (the paths, copies of the texts, the facts) in a state
// they share with this object: Stop, and the destructor, abandon them
// without waiting (a reader that does not look at its stop request may go on
// for long); a worker that goes on after that touches nothing of its
// window's and ends on its own, and the program's end waits for it as for
// every background read.
class TPictureFactsReader {
public:
    TPictureFactsReader(std::vector<std::wstring> Paths, const TRefusalTexts& Texts);
    ~TPictureFactsReader();
    TPictureFactsReader(const TPictureFactsReader&) = delete;
    TPictureFactsReader& operator=(const TPictureFactsReader&) = delete;

    // True when the facts of file Index are there (Facts(Index) may be
    // read from then on). When no worker could start, reads the file on the
    // calling thread first.
    bool Take(std::size_t Index);
    const TPictureFacts& Facts(std::size_t Index) const;
    // Signalled whenever a file's facts arrive (auto-reset; nullptr when it
    // could not be made: then poll).
    HANDLE Arrived() const;
    // Abandons the workers: their stop requests are set (the files being
    // read stop at their readers' next test) and no file is taken any more.
    // Never waits.
    void Stop();

private:
    struct TShared;
    static void Work(const std::shared_ptr<TShared>& Shared, const std::atomic<bool>& Stop);
    // Reads file Index under the process's read memory budget; nothing when
    // Stop (nullptr: none) was set while it waited for its admission.
    static void ReadOne(TShared& Shared, std::size_t Index, imaging::TImgIO& IO, const std::atomic<bool>* Stop);

    std::shared_ptr<TShared> shared_;
    std::vector<std::shared_ptr<TBackgroundRead>> reads_;
};

}  // namespace album
