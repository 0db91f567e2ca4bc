// What adding a file to the album list needs to know of it, read on worker
// threads while the window goes on: is it a picture the toolkit reads, and
// the EXIF orientation it states. Reading a file's parameters can take
// long (a JPEG 2000 picture is decoded whole to learn its colour space; a
// file on a slow disk), so the window thread takes the facts as they come.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classlib/WinHandles.h"

namespace imaging {
class TImgIO;
}

namespace album {

class TTranslation;
struct TFileStamp;

struct TPictureFacts {
    bool Readable = false;
    int Orientation = 1;   // the EXIF orientation, 1 without one
    std::wstring Refusal;  // why not, when not Readable
};

// The user's texts of the reasons a file is not added.
struct TRefusalTexts {
    std::wstring Empty;         // the file is empty
    std::wstring TypeNotRead;   // no reader of the program takes the file
    const TTranslation& Texts;  // the rest, the toolkit's reasons among them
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

// Reads the facts of every file of Paths, in their order, on worker threads
// (as many as there are processors, at most 8) from construction on. The
// window thread takes file Index's facts once Take(Index) says they are
// there. The texts (Texts.Texts among them) must not change while workers
// run. The destructor stops the workers as Stop does and waits for them.
class TPictureFactsReader {
public:
    TPictureFactsReader(std::vector<std::wstring> Paths, TRefusalTexts Texts);
    ~TPictureFactsReader();
    TPictureFactsReader(const TPictureFactsReader&) = delete;
    TPictureFactsReader& operator=(const TPictureFactsReader&) = delete;

    // True when the facts of file Index are there (Facts(Index) may be
    // read from then on). When no worker could start, reads the file on the
    // calling thread first.
    bool Take(std::size_t Index);
    const TPictureFacts& Facts(std::size_t Index) const { return facts_[Index]; }
    // Signalled whenever a file's facts arrive (auto-reset; nullptr when it
    // could not be made: then poll).
    HANDLE Arrived() const { return arrived_.Get(); }
    // Asks the workers to stop (the files being read through their I/O
    // objects' stop request) and waits until they have, calling Serve whenever the calling thread's messages wait
    // (the window answers meanwhile).
    void Stop(const std::function<void()>& Serve);

private:
    void Work();
    void ReadOne(std::size_t Index, imaging::TImgIO& IO);
    void Join();

    const std::vector<std::wstring> paths_;
    const TRefusalTexts texts_;
    std::vector<TPictureFacts> facts_;
    std::unique_ptr<std::atomic<bool>[]> ready_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> running_{0};
    classlib::TOwnedKernelHandle arrived_;
    classlib::TOwnedKernelHandle ended_;  // manual reset: no worker runs any more
    std::vector<std::thread> workers_;
};

}  // namespace album
