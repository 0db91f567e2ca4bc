#include "app/PictureFacts.h"

#include <algorithm>

#include "app/AlbumBuild.h"
#include "app/AlbumListFile.h"
#include "app/FailureTexts.h"
#include "app/untMain.h"
#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"

namespace album {

std::wstring RefusalOf(const imaging::TImgIO& IO, const std::wstring& FileName, unsigned long SystemCode,
                       const TFileStamp& Stamp, const TRefusalTexts& Texts)
{
    if (SystemCode != 0)
        return Texts.Texts.Text(SystemCode == ERROR_FILE_NOT_FOUND || SystemCode == ERROR_PATH_NOT_FOUND
                                    ? L"strFileMissing"
                                    : L"strFileNotOpened") +
               L": " + classlib::Trim(classlib::SysErrorMessage(SystemCode));
    if (Stamp.Known && TFileStamp::Of(FileName) != Stamp) return Texts.Texts.Text(L"strFileChanged");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(FileName.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0 &&
        data.nFileSizeLow == 0)
        return Texts.Empty;
    if (!ReaderClaims(FileName)) return Texts.TypeNotRead;
    const imaging::TPxReadFailure failure = IO.GetLastFailure();
    return ReadFailureText(failure == imaging::TPxReadFailure::None ? imaging::TPxReadFailure::NoReader : failure,
                           Texts.Texts);
}

// ---- TPictureFactsReader ------------------------------------------------------

TPictureFactsReader::TPictureFactsReader(std::vector<std::wstring> Paths, TRefusalTexts Texts)
    : paths_(std::move(Paths)),
      texts_(std::move(Texts)),
      facts_(paths_.size()),
      ready_(new std::atomic<bool>[paths_.size()]()),
      arrived_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      ended_(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    const std::size_t count =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, paths_.size()});
    running_ = count;
    try {
        for (std::size_t w = 0; w < count; ++w) workers_.emplace_back([this] { Work(); });
    } catch (...) {
        // The workers that did start read the files (Take reads them itself
        // when none did).
        if ((running_ -= count - workers_.size()) == 0 && ended_) ::SetEvent(ended_.Get());
    }
}

TPictureFactsReader::~TPictureFactsReader()
{
    stop_ = true;
    Join();
}

void TPictureFactsReader::Work()
{
    // Below the window's thread, which takes the facts and must keep
    // answering meanwhile.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    try {
        imaging::TPxBitmap bitmap;
        std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        // A stop ends the file being read too, at its reader's next test.
        io->SetStopRequest(&stop_);
        for (std::size_t i = next_++; i < paths_.size() && !stop_; i = next_++) ReadOne(i, *io);
    } catch (...) {
        // No I/O object for this worker: the others (or Take) read the files.
    }
    if (--running_ == 0 && ended_) ::SetEvent(ended_.Get());
}

TPictureFacts ReadPictureFacts(imaging::TImgIO& IO, const std::wstring& Path, const TRefusalTexts& Texts)
{
    TPictureFacts facts;
    const TFileStamp stamp = TFileStamp::Of(Path);
    unsigned long failure = 0;
    if (ReadPictureParams(&IO, Path, &failure)) {
        facts.Readable = true;
        facts.Orientation = IO.FileParams->HasEXIF ? IO.FileParams->EXIFOrientation : 1;
    } else {
        facts.Refusal = RefusalOf(IO, Path, failure, stamp, Texts);
    }
    return facts;
}

void TPictureFactsReader::ReadOne(std::size_t Index, imaging::TImgIO& IO)
{
    TPictureFacts& facts = facts_[Index];
    try {
        facts = ReadPictureFacts(IO, paths_[Index], texts_);
    } catch (...) {
        facts.Readable = false;
        facts.Refusal = ReadFailureText(imaging::TPxReadFailure::Unreadable, texts_.Texts);
    }
    ready_[Index].store(true, std::memory_order_release);
    if (arrived_) ::SetEvent(arrived_.Get());
}

bool TPictureFactsReader::Take(std::size_t Index)
{
    if (ready_[Index].load(std::memory_order_acquire)) return true;
    if (running_ != 0) return false;
    // No worker runs (none could start, or every one lost its I/O object):
    // this thread reads the file.
    if (!ready_[Index].load(std::memory_order_acquire)) {
        imaging::TPxBitmap bitmap;
        std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        ReadOne(Index, *io);
    }
    return true;
}

void TPictureFactsReader::Stop(const std::function<void()>& Serve)
{
    stop_ = true;
    if (!workers_.empty() && ended_) {
        const HANDLE ended = ended_.Get();
        while (::MsgWaitForMultipleObjectsEx(1, &ended, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
               WAIT_OBJECT_0 + 1)
            Serve();
    }
    Join();
}

void TPictureFactsReader::Join()
{
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
}

}  // namespace album
