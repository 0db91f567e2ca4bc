#include "app/PictureFacts.h"

#include <algorithm>
#include <optional>

#include "app/AlbumBuild.h"
#include "app/AlbumListFile.h"
#include "app/BackgroundRead.h"
#include "app/FailureTexts.h"
#include "app/ReadMemory.h"
#include "app/untMain.h"
#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"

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

// What the workers read and write; it lives as long as the reader or a
// worker holds it.
struct TPictureFactsReader::TShared {
    TShared(std::vector<std::wstring> Paths, const TRefusalTexts& Texts)
        : paths(std::move(Paths)),
          empty(Texts.Empty),
          typeNotRead(Texts.TypeNotRead),
          translation(Texts.Texts),
          drawnSide(Texts.DrawnSide),
          facts(paths.size()),
          ready(new std::atomic<bool>[paths.size()]()),
          arrived(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }
    TRefusalTexts Texts() const { return TRefusalTexts{empty, typeNotRead, translation, drawnSide}; }

    const std::vector<std::wstring> paths;
    const std::wstring empty, typeNotRead;
    const TTranslation translation;
    const int drawnSide;
    std::vector<TPictureFacts> facts;
    std::unique_ptr<std::atomic<bool>[]> ready;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> running{0};
    classlib::TOwnedKernelHandle arrived;
};

TPictureFactsReader::TPictureFactsReader(std::vector<std::wstring> Paths, const TRefusalTexts& Texts)
    : shared_(std::make_shared<TShared>(std::move(Paths), Texts))
{
    const std::size_t count =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, shared_->paths.size()});
    shared_->running = count;
    for (std::size_t w = 0; w < count; ++w) {
        std::shared_ptr<TBackgroundRead> read = TBackgroundRead::Start(
            [shared = shared_](const std::atomic<bool>& Stop, const std::function<void(int)>&) { Work(shared, Stop); },
            nullptr, 0, 0);
        // The workers that did start read the files (Take reads them itself
        // when none did).
        if (!read) {
            shared_->running -= count - w;
            break;
        }
        reads_.push_back(std::move(read));
    }
}

TPictureFactsReader::~TPictureFactsReader() { Stop(); }

const TPictureFacts& TPictureFactsReader::Facts(std::size_t Index) const { return shared_->facts[Index]; }

HANDLE TPictureFactsReader::Arrived() const { return shared_->arrived.Get(); }

void TPictureFactsReader::Work(const std::shared_ptr<TShared>& Shared, const std::atomic<bool>& Stop)
{
    // Runs below the window's thread (TBackgroundRead), which takes the
    // facts and must keep answering meanwhile.
    try {
        imaging::TPxBitmap bitmap;
        std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        // A stop ends the file being read too, at its reader's next test.
        io->SetStopRequest(&Stop);
        for (std::size_t i = Shared->next++; i < Shared->paths.size() && !Stop; i = Shared->next++)
            ReadOne(*Shared, i, *io, &Stop);
    } catch (...) {
        // No I/O object for this worker: the others (or Take) read the files.
    }
    --Shared->running;
}

TPictureFacts ReadPictureFacts(imaging::TImgIO& IO, const std::wstring& Path, const TRefusalTexts& Texts)
{
    TPictureFacts facts;
    const TFileStamp stamp = TFileStamp::Of(Path);
    unsigned long failure = 0;
    if (ReadPictureParams(&IO, Path, &failure, Texts.DrawnSide)) {
        facts.Readable = true;
        facts.Orientation = PictureOrientation(*IO.FileParams);
    } else {
        facts.Refusal = RefusalOf(IO, Path, failure, stamp, Texts);
    }
    return facts;
}


std::optional<TPictureFacts> ReadChargedFacts(imaging::TImgIO& IO, const std::wstring& Path,
                                              const TRefusalTexts& Texts, const std::atomic<bool>* Stop)
{
    // A parameter read decodes no pixels: it is admitted with what it may
    // buffer of the file, and what it makes is taken from its charge where
    // it is made. Without a stop request (the window thread reads) it is
    // admitted without waiting.
    TReadMemory& budget = TReadMemory::Process();
    const int64_t bytes = TReadMemory::ParamsBytesOf(Path);
    TReadCharge charge = Stop ? budget.Admit(bytes, Stop) : budget.Force(bytes);
    if (!charge.Admitted()) return std::nullopt;
    TPictureFacts facts;
    auto read = [&] { facts = ReadPictureFacts(IO, Path, Texts); };
    if (Stop) {
        TReadMemory::ReadCharged(charge, Stop, read);
    } else {
        // The window thread does not wait to run it again.
        const imaging::TPxChargeScope scope(charge.Source());
        read();
    }
    return facts;
}

void TPictureFactsReader::ReadOne(TShared& Shared, std::size_t Index, imaging::TImgIO& IO,
                                  const std::atomic<bool>* Stop)
{
    TPictureFacts& facts = Shared.facts[Index];
    try {
        std::optional<TPictureFacts> read = ReadChargedFacts(IO, Shared.paths[Index], Shared.Texts(), Stop);
        if (!read) return;
        facts = std::move(*read);
    } catch (...) {
        facts.Readable = false;
        facts.Refusal = ReadFailureText(imaging::TPxReadFailure::Unreadable, Shared.translation);
    }
    Shared.ready[Index].store(true, std::memory_order_release);
    if (Shared.arrived) ::SetEvent(Shared.arrived.Get());
}

bool TPictureFactsReader::Take(std::size_t Index)
{
    if (shared_->ready[Index].load(std::memory_order_acquire)) return true;
    if (shared_->running != 0) return false;
    // No worker runs (none could start, or every one lost its I/O object):
    // this thread reads the file.
    if (!shared_->ready[Index].load(std::memory_order_acquire)) {
        imaging::TPxBitmap bitmap;
        std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
        ReadOne(*shared_, Index, *io, nullptr);
    }
    return true;
}

void TPictureFactsReader::Stop()
{
    for (const std::shared_ptr<TBackgroundRead>& read : reads_) read->Abandon();
}

}  // namespace album
