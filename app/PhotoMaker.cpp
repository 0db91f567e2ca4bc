#include "app/PhotoMaker.h"

#include <algorithm>

#include "app/FailureTexts.h"
#include "app/PhotoColour.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/PxFastResample.h"
#include "imaging/proc/PxRotate.h"

namespace album {

namespace {

void ResetOrientation(imaging::TImgIO& IO)
{
    if (IO.FileParams->HasEXIF || PictureOrientation(*IO.FileParams) != 1) IO.FileParams->SetEXIFOrientation(1);
}


// Writes Size bytes at Data into Part; a part that can't be written
// completely is removed and the failure raised, naming Shown (the file the
// user knows of) and the system's reason (a full disk, say).
void WriteOutput(TPartFile& Part, const std::wstring& Shown, const void* Data, int64_t Size)
{
    const DWORD error = WriteOutputBytes(Part.Handle(), Data, Size);
    if (error == ERROR_SUCCESS) return;
    Part.Remove();
    throw classlib::EInOutError(
        classlib::Format(L"Could not write \"%s\". %s", Shown, classlib::SysErrorMessage(error)), Shown, error);
}

// Writes the bytes as Part, the passing name of FileName; a failure goes to
// Error.
TPartFile WritePart(const std::wstring& Part, const std::wstring& FileName, const void* Data, int64_t Size,
                    std::exception_ptr& Error)
{
    try {
        TPartFile part(Part, FileName);
        WriteOutput(part, FileName, Data, Size);
        return part;
    } catch (...) {
        Error = std::current_exception();
        return TPartFile();
    }
}

// Files above this size are read by the decoder from the (held) file itself.
constexpr int64_t kMostBuffered = int64_t{256} << 20;
std::atomic<int64_t> mostBuffered{kMostBuffered};

// The test's call at the steps of a photo's turn (SetPhotoTurnCall).
std::atomic<TPhotoTurnCall> photoTurnCall{nullptr};

void TellTurn(const std::wstring& Path, int Step)
{
    if (const TPhotoTurnCall call = photoTurnCall.load()) call(Path, Step);
}

// A file's identity and state: which file on which volume, its size and its
// last-write time. Unknown when it cannot be looked at; two unknown states
// are the same.
struct TFileState {
    bool Known = false;
    DWORD Volume = 0;
    uint64_t Index = 0;
    uint64_t Size = 0;
    uint64_t Written = 0;
    bool operator==(const TFileState&) const = default;

    static TFileState Of(HANDLE File)
    {
        TFileState state;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(File, &info)) return state;
        state.Known = true;
        state.Volume = info.dwVolumeSerialNumber;
        state.Index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        state.Size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        state.Written = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
        return state;
    }
    // Of the file that has the name Path now (looked at without reading it,
    // which no sharing refuses).
    static TFileState Of(const std::wstring& Path)
    {
        HANDLE file = ::CreateFileW(Path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return TFileState();
        const TFileState state = Of(file);
        ::CloseHandle(file);
        return state;
    }
};

constexpr TPhotoStage kStageDecode{0, 65};
constexpr TPhotoStage kStageFit{65, 85};
constexpr TPhotoStage kStageRotate{85, 88};
constexpr TPhotoStage kStageEncode{88, 93};
constexpr TPhotoStage kStageThumbnail{93, 100};

}  // namespace

// Seconds since Origin, on the performance counter.
double SecondsSince(const LARGE_INTEGER& Origin)
{
    LARGE_INTEGER now, freq;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&freq);
    return static_cast<double>(now.QuadPart - Origin.QuadPart) / static_cast<double>(freq.QuadPart);
}

void SetMostBufferedBytes(int64_t Bytes) { mostBuffered.store(Bytes < 0 ? kMostBuffered : Bytes); }

void SetPhotoTurnCall(TPhotoTurnCall Call) { photoTurnCall.store(Call); }

// ---- the photo's file ---------------------------------------------------------

// The photo's file, held open for reading from its first read to the end of
// the work on it, denying every other opener writes and deletes (a rename of
// it or over it needs a delete): while it is held the file is the one that
// was read, and the decoder's own opens (read only, denying writes) still
// succeed. Not held when it cannot be opened so (another program has it open
// for writing, it is gone) or is no file on a disk (a pipe is not opened
// twice for it): the load then opens it and says why it fails, and the
// file's stamp before the reading is compared with its stamp at the end.
class TPhotoMaker::THeldSource {
public:
    explicit THeldSource(const std::wstring& Path) : path_(Path)
    {
        handle_ = ::CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE && ::GetFileType(handle_) == FILE_TYPE_DISK)
            state_ = TFileState::Of(handle_);
        if (!state_.Known) {
            Release();
            const TFileStamp stamp = TFileStamp::Of(Path);
            state_.Known = stamp.Known;
            state_.Size = stamp.Size;
            state_.Written = stamp.Written;
        }
    }
    ~THeldSource() { Release(); }
    THeldSource(const THeldSource&) = delete;
    THeldSource& operator=(const THeldSource&) = delete;

    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return handle_; }
    // The file's size as it was read (held only).
    int64_t Size() const { return static_cast<int64_t>(state_.Size); }
    // The file as it was read (not held: as it was before the reading).
    TFileStamp Stamp() const
    {
        TFileStamp stamp;
        stamp.Known = state_.Known;
        stamp.Size = state_.Size;
        stamp.Written = state_.Written;
        return stamp;
    }
    // The file that has the path now is still the one that was read: the
    // same file (held) with the same size and last-write time.
    bool Unchanged() const
    {
        if (Held()) return TFileState::Of(path_) == state_;
        return TFileStamp::Of(path_) == Stamp();
    }

private:
    void Release()
    {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    const std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    TFileState state_;
};

// ---- the photo maker ---------------------------------------------------------

// Counts the blocks of the images filled during one photo
// (TAlbumBuildTimes): an image reused its block when it holds the same
// block as before the photo (a block changes size whenever a new one is
// made: an image takes a fresh block only when the kept one is too
// small).
class TPhotoMaker::TBlockCount {
public:
    explicit TBlockCount(TPhotoMaker& Maker) : maker_(Maker)
    {
        maker_.filled_.fill(false);
        for (std::size_t i = 0; i < before_.size(); ++i) before_[i] = maker_.Images()[i]->GetBlockBytes();
    }
    ~TBlockCount()
    {
        TAlbumBlockCounts& c = maker_.times_.ImageBlocks;
        for (std::size_t i = 0; i < before_.size(); ++i) {
            const int64_t bytes = maker_.Images()[i]->GetBlockBytes();
            if (!maker_.filled_[i] || bytes == 0) continue;
            const bool reused = bytes == before_[i];
            (reused ? c.ReusedBlocks : c.FreshBlocks) += 1;
            (reused ? c.ReusedBytes : c.FreshBytes) += bytes;
        }
    }
    TBlockCount(const TBlockCount&) = delete;
    TBlockCount& operator=(const TBlockCount&) = delete;

private:
    TPhotoMaker& maker_;
    std::array<int64_t, 3> before_{};
};

// The photo's rows fitted into the image copy and the thumbnail while
// the reader decodes them (JPEG photos), when both are fitted from plain
// RGB rows; they get the pixels FitBoth gives them. The decoded image is
// then never held whole: for a large photo it is most of the memory of
// the work, and writing it out and reading it back again was most of
// the memory traffic of the build.
class TPhotoMaker::TFitWhileDecoding : public imaging::TPxRowReceiver {
public:
    explicit TFitWhileDecoding(TPhotoMaker& Maker) : maker_(Maker) {}

    bool Accept(int Width, int Height, imaging::TPxPixelFormat Format) override
    {
        if (Format != imaging::px24RGB || !maker_.AllocateBoth(Width, Height)) return false;
        feed_ = std::make_unique<imaging::TPxFastLinear24PairFeed>(&maker_.copy_, &maker_.thumbnail_);
        return feed_->Accept(Width, Height, Format);
    }
    uint8_t* RowBuffer(int Y) override { return feed_->RowBuffer(Y); }
    void RowDone(int Y) override { feed_->RowDone(Y); }
    // Every row of both images was made.
    bool Complete() const { return feed_ && feed_->Complete(); }

private:
    TPhotoMaker& maker_;
    std::unique_ptr<imaging::TPxFastLinear24PairFeed> feed_;
};

TPhotoMaker::TPhotoMaker(const TSettings& Settings, const TTranslation& Texts, TAlbumBuildTimes& Times,
                         const LARGE_INTEGER& Origin, int Thread, void (*Report)(void*, int), void* Context,
                         const std::atomic<bool>* Stop, imaging::TPxJpegMemoryPool* JpegMemory)
    : settings_(Settings), texts_(Texts), times_(Times), origin_(Origin), thread_(Thread), report_(Report),
                   context_(Context), stop_(Stop), jpegMemory_(JpegMemory)
{
    for (imaging::TPxBitmap* b : Images()) b->KeepStorage = true;
}

void TPhotoMaker::Make(const TPhotoJob& Job, TPhotoResult& Result,
                       const std::function<bool(const TMemoryNeed&)>& Admit)
{
    const imaging::TPxJpegMemoryScope jpegScope(jpegMemory_);
    const TBlockCount blocks(*this);
    TPhaseClock clock(times_, origin_, thread_);
    stage_ = kStageDecode;
    shown_ = -1;
    const imaging::TPxProgressEvent progress = imaging::TPxProgressEvent::FromFunction(&OnProgress, this);
    std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&decoded_);
    // A CMYK photo's colours are those its own CMYK profile gives it, when it
    // carries one the colour engine can use (else the built-in press
    // profile's); no other pixels are affected.
    io->FileParams->ApplyEmbeddedCMYKProfile = true;
    // The background of an off-screen view, which rotations by other
    // angles than right ones show in the corners (a GIF load sets its own).
    io->SetBackground(classlib::clBtnFace);
    io->OnProgress = progress;
    io->SetStopRequest(stop_);

    const THeldSource held(Job.Path);
    Result.ReadStamp = held.Stamp();
    const int64_t bytes = ReadSource(held);
    copyable_ = bytes >= 0 || held.Held();
    // An empty file is read from memory too, whether or not this worker
    // kept a buffer from an earlier photo.
    static const unsigned char kNoBytes = 0;
    if (bytes >= 0) {
        io->UseFileBytes(Job.Path, bytes > 0 ? source_.data() : &kNoBytes, bytes);
    } else if (held.Held()) {
        // A file too large to keep is read through the held handle (its
        // copy too): the format, the parameters and the picture come from
        // the bytes the copy is made of, even when another file has its name
        // by then (a folder swapped under it). Read so, not through a view
        // mapped whole, the pages read never join the process's working
        // set, which the read's charge does not count.
        io->UseFileHandle(Job.Path, held.Handle());
    }
    // The formats that read the file, asked once: the parameters and the
    // picture are read the same way as by every view.
    const std::vector<int32_t> formats = io->FileReadingFormats(Job.Path);
    // A drawing's parameters weigh it at the size it is drawn at, as adding
    // the file weighed it.
    io->FileParams->LoadMaxSide = DrawnSideAsked(settings_);
    try {
        io->ReadParamsFromFileFormats(Job.Path, formats);
    } catch (...) {
    }
    TellTurn(Job.Path, 1);
    const int32_t format = io->FileParams->FileFormat;
    io->AutoAdjustDPI = format == imaging::ffTIFF;
    clock.Lap(&TAlbumBuildTimes::Decode, TAlbumBuildActivity::Read);
    TMemoryNeed need = MemoryGuess(*io->FileParams, Job.Rotation);
    need.Images += std::max<int64_t>(bytes, 0);
    const bool admitted = Admit(need);
    clock.Mark(TAlbumBuildActivity::WaitMemory);
    if (!admitted) return;

    // The largest side the album keeps (the image box and the thumbnail's
    // when the copies are resized; the picture's own size otherwise), asked
    // of the readers that draw a picture at a size (metafiles, drawing
    // files) or decode a smaller one from a level the file holds (JPEG
    // 2000). A JPEG is fitted while it is decoded, pixel for pixel as its
    // whole decode is fitted, so it is not asked.
    io->FileParams->LoadMaxSide = SideAsked(format);
    // The album's copies are JPEGs, which keep no transparency: a drawing is
    // drawn once, on the page colour its transparent parts would be laid
    // onto (MakePlainRGB), not a second time for its alpha.
    io->FileParams->LoadOpaque = true;
    if (format == imaging::ffEMF || format == imaging::ffWMF) io->SetBackground(settings_.BckgrCol);
    bool loaded = true;
    TFitWhileDecoding fitter(*this);
    io->SetRowReceiver(&fitter);
    try {
        // Also when the parameters could not be read: the format's own
        // reader then names what is wrong. Content no format claims goes by
        // the extension.
        io->LoadFromFileFormats(Job.Path, formats);
        loaded = !io->AbortFlag;
        if (!loaded) Result.SkipReason = ReadFailureText(io->GetLastFailure(), texts_);
    } catch (const classlib::Exception& e) {
        loaded = false;
        Result.SkipReason = PictureFailureReason(e, texts_);
    } catch (...) {
        loaded = false;
        Result.SkipReason = ReadFailureText(imaging::TPxReadFailure::Unreadable, texts_);
    }
    io->SetRowReceiver(nullptr);
    const bool fitted = io->GetRowsHanded();
    if (fitted) {
        Filled(copy_);
        Filled(thumbnail_);
        if (loaded && !fitter.Complete()) {
            loaded = false;
            Result.SkipReason = ReadFailureText(imaging::TPxReadFailure::Unreadable, texts_);
        }
    } else {
        Filled(decoded_);
    }
    if (loaded && !fitted && (decoded_.GetWidth() == 0 || decoded_.GetHeight() == 0)) {
        loaded = false;
        Result.SkipReason = ReadFailureText(imaging::TPxReadFailure::NoImage, texts_);
    }
    io->ForgetFileBytes();
    TellTurn(Job.Path, 2);
    clock.Lap(&TAlbumBuildTimes::Decode, TAlbumBuildActivity::Decode);
    // Another program rewrote the file while it was read: what failed
    // was a passing state of the file, not the picture.
    if (!loaded && Result.ReadStamp.Known && !held.Unchanged()) Result.SkipReason = texts_.Text(L"strFileChanged");
    if (!loaded) return;
    Result.Loaded = true;
    Result.Incomplete = ReadFailureText(io->GetLastWarning(), texts_);
    Result.ProfileLeftOut = io->GetLastWarning() == imaging::TPxReadFailure::ProfileLeftOut;
    // A mirrored orientation is undone by the work (the row's rotation
    // holds the turn that goes with it); the copies say "normal".
    orientation_ = PictureOrientation(*io->FileParams);
    sourceIsJPEG_ = SourceIsJPEG(held, bytes);
    ResetOrientation(*io);

    try {
        MakeOutputs(Job, *io, fitted, progress, clock, Result);
    } catch (...) {
        Result.Error = std::current_exception();
    }
    io->ReplaceBitmap(&decoded_);
    if (Result.CopySource) Result.Image = CopySource(Job, held, bytes);
    clock.Lap(nullptr, TAlbumBuildActivity::Write);
    // A file that is not the one read (it could not be held and another
    // program rewrote it, or it was changed past the hold) is left out
    // whole: its picture and thumbnail could stem from different contents,
    // and neither may be published under its name.
    if (!held.Unchanged()) {
        Result = TPhotoResult();
        Result.ReadStamp = held.Stamp();
        Result.SkipReason = texts_.Text(L"strFileChanged");
    }
    Report(100);
}

void TPhotoMaker::ReleaseImages()
{
    for (imaging::TPxBitmap* b : Images()) {
        b->KeepStorage = false;
        b->FreeImage(true);
        b->KeepStorage = true;
    }
}

void TPhotoMaker::ReleaseKept()
{
    ReleaseImages();
    std::vector<uint8_t>().swap(source_);
    sourceCharged_.Clear();
    encoded_.Release();
}

int64_t TPhotoMaker::TEncodedStream::Write(const void* Buffer, int64_t Count)
{
    if (Count > 0) Reserve(GetPosition() + Count);
    return classlib::TMemoryStream::Write(Buffer, Count);
}

void TPhotoMaker::TEncodedStream::SetSize(int64_t NewSize)
{
    Reserve(NewSize);
    classlib::TMemoryStream::SetSize(NewSize);
}

void TPhotoMaker::TEncodedStream::Release()
{
    Clear();
    charged_.Clear();
}

void TPhotoMaker::TEncodedStream::Reserve(int64_t End)
{
    const int64_t capacity = GetCapacity();
    if (End <= capacity) return;
    // A growth allocates at most a quarter more than the block, rounded up
    // to 8 KiB, or what is written.
    constexpr int64_t kRound = 8 << 10;
    const int64_t most = std::max(End, capacity + capacity / 4) + kRound;
    if (most > charged_.Held() && !charged_.Take(most - charged_.Held()))
        throw classlib::EOutOfMemory(L"Out of memory");
    // The old block lives until its bytes are in the new one.
    imaging::TPxChargedBytes moving;
    if (!moving.Take(capacity)) throw classlib::EOutOfMemory(L"Out of memory");
    SetCapacity(most);
}

int64_t TPhotoMaker::KeptBytes()
{
    int64_t bytes = static_cast<int64_t>(source_.capacity()) + encoded_.GetCapacity();
    for (imaging::TPxBitmap* b : Images()) bytes += b->GetBlockBytes();
    return bytes;
}

std::array<imaging::TPxBitmap*, 3> TPhotoMaker::Images()
{
    return {&decoded_, &copy_, &thumbnail_};
}

void TPhotoMaker::Filled(const imaging::TPxBitmap& Bitmap)
{
    for (std::size_t i = 0; i < filled_.size(); ++i)
        if (Images()[i] == &Bitmap) filled_[i] = true;
}

int64_t TPhotoMaker::ReadSource(const THeldSource& Source)
{
    // A pipe or a device (never held) tells no size: read as it comes by the
    // load, it fails with the system's reason.
    if (!Source.Held()) return -1;
    const int64_t size = Source.Size();
    if (size < 0 || size > mostBuffered.load()) return -1;
    try {
        classlib::THandleStream file(Source.Handle());
        file.Seek(0, classlib::soBeginning);
        if (source_.capacity() < static_cast<std::size_t>(size)) {
            // The kept block is too small: it goes before a block of the
            // file's size is made (grown, it would be held beside the new one
            // while bytes no one reads again were copied), and gives its
            // charge back once freed. The new block is taken from the charge
            // before it is made; refused, the load reads the held file itself.
            std::vector<uint8_t>().swap(source_);
            sourceCharged_.Clear();
            // Refused, no refusal is kept: the photo is read all the same.
            if (!sourceCharged_.TryTake(size)) return -1;
            source_.reserve(static_cast<std::size_t>(size));
        }
        source_.resize(static_cast<std::size_t>(size));
        if (size > 0) file.ReadBuffer(source_.data(), size);
        return size;
    } catch (...) {
        return -1;
    }
}

bool TPhotoMaker::SourceIsJPEG(const THeldSource& Source, int64_t Bytes) const
{
    try {
        if (Bytes >= 0) {
            imaging::TPxMemStream content(source_.data(), Bytes);
            return imaging::PxFindJPEGStart(content, false) == 0;
        }
        if (!Source.Held()) return false;
        classlib::THandleStream file(Source.Handle());
        file.Seek(0, classlib::soBeginning);
        return imaging::PxFindJPEGStart(file, false) == 0;
    } catch (...) {
        return false;
    }
}

TPartFile TPhotoMaker::CopySource(const TPhotoJob& Job, const THeldSource& Source, int64_t Bytes)
{
    std::exception_ptr ignored;  // a failed copy is left out, as the platform's copy would be
    if (Bytes >= 0) return WritePart(Job.ImagePart, Job.ImageFile, source_.data(), Bytes, ignored);
    if (!Source.Held()) return TPartFile();
    // Not kept (too large, or its block refused while others held the
    // memory): copied from the held file a piece at a time, each piece read
    // into the encoded stream's memory, the stop request looked at between
    // pieces. A piece is no larger than the file: beside the decoded picture
    // this road holds no more than keeping the file would have (but for the
    // stream's rounding), so a photo that fits the budget with its file kept
    // is not left out for its cost when its file could not be kept.
    constexpr int64_t kPiece = int64_t{4} << 20;
    const int64_t piece = std::clamp<int64_t>(Source.Size(), 0, kPiece);
    const std::wstring& part = Job.ImagePart;
    try {
        classlib::THandleStream file(Source.Handle());
        file.Seek(0, classlib::soBeginning);
        encoded_.SetSize(piece);
        // Removed unless the whole file is written.
        TPartFile made(part, Job.ImageFile);
        for (int64_t left = Source.Size(); left > 0;) {
            if (stop_ && stop_->load()) return TPartFile();
            const int64_t now = std::min(left, piece);
            file.ReadBuffer(encoded_.GetMemory(), now);
            if (WriteOutputBytes(made.Handle(), encoded_.GetMemory(), now) != ERROR_SUCCESS) return TPartFile();
            left -= now;
        }
        encoded_.SetSize(0);
        return made;
    } catch (...) {
        encoded_.SetSize(0);
        return TPartFile();
    }
}

void TPhotoMaker::Report(int Percent)
{
    if (Percent > shown_ || Percent == 100) {
        shown_ = Percent;
        report_(context_, Percent);
    }
}

void TPhotoMaker::OnProgress(void* Self, classlib::TObject*, int Percent)
{
    auto* maker = static_cast<TPhotoMaker*>(Self);
    const int p = std::clamp(Percent, 0, 100);
    maker->Report(maker->stage_.From + (maker->stage_.To - maker->stage_.From) * p / 100);
}

TPartFile::TPartFile(std::wstring Name, const std::wstring& Shown) : name_(std::move(Name))
{
    const HANDLE file = ::CreateFileW(name_.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        name_.clear();
        throw classlib::EFCreateError(
            classlib::Format(L"Cannot create file \"%s\". %s", Shown, classlib::SysErrorMessage(code)), Shown, code);
    }
    file_.Reset(file);
}

void TPartFile::Placed()
{
    file_.Reset();
    name_.clear();
}

void TPartFile::Remove()
{
    if (file_) {
        // Gone as its handle closes.
        FILE_DISPOSITION_INFO dispose{TRUE};
        ::SetFileInformationByHandle(file_.Get(), FileDispositionInfo, &dispose, sizeof(dispose));
        file_.Reset();
    }
    name_.clear();
}

int DrawnSideAsked(const TSettings& Settings)
{
    return Settings.ResizeImg ? std::max(Settings.MaxImg, Settings.MaxTh) : 0;
}

int TPhotoMaker::SideAsked(int32_t Format) const
{
    const bool drawnOrLevelled = Format == imaging::ffWMF || Format == imaging::ffEMF || Format == imaging::ffPXV ||
                                 Format == imaging::ffLYR || Format == imaging::ffALL || Format == imaging::ffJP2 ||
                                 Format == imaging::ffJ2K;
    return drawnOrLevelled ? DrawnSideAsked(settings_) : 0;
}

TPhotoMaker::TMemoryNeed TPhotoMaker::MemoryGuess(const imaging::TIOParamsVals& Params, int Rotation) const
{
    int64_t w = std::max(Params.Width, 0), h = std::max(Params.Height, 0);
    TMemoryNeed need;
    if (Params.FileFormat != imaging::ffJPEG) {
        // A picture drawn at the side asked (metafiles, drawing files) or
        // decoded from the level that reaches it (JPEG 2000: under twice
        // that side) holds no more than that; a layers file's pixels are
        // read whole.
        const int asked = Params.FileFormat == imaging::ffLYR ? 0 : SideAsked(Params.FileFormat);
        const bool levelled = Params.FileFormat == imaging::ffJP2 || Params.FileFormat == imaging::ffJ2K;
        const int64_t largest = std::max(w, h), side = int64_t{asked} * (levelled ? 2 : 1);
        if (asked > 0 && largest > side) {
            w = (w * side + largest - 1) / largest;
            h = (h * side + largest - 1) / largest;
        }
        const int64_t fitted = settings_.ResizeImg ? std::min<int64_t>(w, settings_.MaxImg) : 0;
        need.Images = (w + fitted) * h * 3;
        return need;
    }
    int fw = 0, fh = 0, tw = 0, th = 0;
    const bool fit = settings_.ResizeImg && FitSize(Params.Width, Params.Height, settings_.MaxImg,
                                                    settings_.MaxImg, fw, fh);
    const int64_t image = fit ? int64_t{fw} * fh * 3 : w * h * 3;  // the image copy
    if (FitsBoth(Params.Width, Params.Height, fw, fh, tw, th)) {
        // Fitted while decoding: the rows a thumbnail row is made of
        // instead of the decoded image.
        need.Images = image + int64_t{tw} * th * 3 + w * 3 * (h / std::max(th, 1) + 2);
    } else {
        need.Images = w * h * 3;
        if (fit || (settings_.ResizeImg && Rotation != 0)) need.Images += image;
    }
    if (Rotation != 0) need.Images += image;
    if (Params.JPEGProgressive) need.Library = w * h * 2 * std::clamp(Params.SamplesPerPixel, 1, 4);
    return need;
}

bool TPhotoMaker::Fit(imaging::TPxBitmap& Source, imaging::TPxBitmap& Dest, int Max, const imaging::TPxProgressEvent& Progress)
{
    int width = 0, height = 0;
    if (!FitSize(Source.GetWidth(), Source.GetHeight(), Max, Max, width, height)) return false;
    Processor(Source, Progress)->ResampleTo(&Dest, width, height, imaging::rfFastLinear);
    Filled(Dest);
    return true;
}

bool TPhotoMaker::FitBoth(const imaging::TPxProgressEvent& Progress)
{
    if (decoded_.GetPixelFormat() != imaging::px24RGB || decoded_.HasAlphaChannel() ||
        !AllocateBoth(decoded_.GetWidth(), decoded_.GetHeight()))
        return false;
    imaging::PxFastLinear24Pair(&decoded_, &copy_, &thumbnail_, nullptr, Progress);
    Filled(copy_);
    Filled(thumbnail_);
    return true;
}

bool TPhotoMaker::FitsBoth(int Width, int Height, int& CopyWidth, int& CopyHeight, int& ThumbnailWidth,
                           int& ThumbnailHeight) const
{
    return settings_.ResizeImg && FitSize(Width, Height, settings_.MaxImg, settings_.MaxImg, CopyWidth, CopyHeight) &&
           FitSize(Width, Height, settings_.MaxTh, settings_.MaxTh, ThumbnailWidth, ThumbnailHeight);
}

bool TPhotoMaker::AllocateBoth(int Width, int Height)
{
    int cw = 0, ch = 0, tw = 0, th = 0;
    return FitsBoth(Width, Height, cw, ch, tw, th) && copy_.Allocate(cw, ch, imaging::px24RGB) &&
           thumbnail_.Allocate(tw, th, imaging::px24RGB);
}

std::unique_ptr<imaging::TImgProc> TPhotoMaker::Processor(imaging::TPxBitmap& Bitmap,
                                                          const imaging::TPxProgressEvent& Progress,
                                                          classlib::TColor Background)
{
    std::unique_ptr<imaging::TImgProc> proc = imaging::TImgProc::CreateForBitmap(&Bitmap);
    // Nothing could ever undo the build's operations.
    proc->AutoUndo = false;
    proc->SetUndoLimit(0);
    proc->SetBackground(Background);
    proc->OnProgress = Progress;
    return proc;
}

void TPhotoMaker::Mirror(imaging::TPxBitmap& Bitmap)
{
    imaging::PxFlipBitmap(&Bitmap, 0);
}

void TPhotoMaker::Rotate(imaging::TPxBitmap& Bitmap, int Rotation, imaging::TImgIO& IO,
                         const imaging::TPxProgressEvent& Progress)
{
    Processor(Bitmap, Progress, IO.GetBackground())
        ->Rotate(Rotation, false, 0, static_cast<classlib::TColor>(-1));
}

TPartFile TPhotoMaker::Encode(imaging::TImgIO& IO, imaging::TPxBitmap& Bitmap, const std::wstring& FileName,
                              const std::wstring& Part, std::exception_ptr& WriteError, TPhaseClock& Clock,
                              double TAlbumBuildTimes::*Phase, TAlbumBuildActivity Activity)
{
    encoded_.SetSize(0);
    IO.ReplaceBitmap(&Bitmap);
    SetAlbumCoding(*IO.FileParams);
    IO.SaveJPEGToStream(&encoded_);
    if (IO.AbortFlag) throw classlib::EInOutError(L"Could not write \"" + FileName + L"\"", FileName, 0);
    Clock.Lap(Phase, Activity);
    TPartFile part = WritePart(Part, FileName, encoded_.GetMemory(), encoded_.GetSize(), WriteError);
    Clock.Lap(nullptr, TAlbumBuildActivity::Write);
    return part;
}

void TPhotoMaker::MakeOutputs(const TPhotoJob& Job, imaging::TImgIO& IO, bool Fitted,
                              const imaging::TPxProgressEvent& Progress, TPhaseClock& Clock, TPhotoResult& Result)
{
    const int rotation = Job.Rotation;
    const bool mirrored = IsMirroredOrientation(orientation_);
    // A copy that is to say "normal" can't be the source's bytes when the
    // source says otherwise.
    const bool normal = orientation_ <= 1 || orientation_ > 8;

    // The image copy: a JPEG that needs no change (nor a change of
    // colour space, nor of the profile it carries) is the source itself.
    // With resizing it is fitted into a copy, so that the thumbnail is
    // made from the decoded image as it came; without, the decoded image
    // is turned in place and the thumbnail made from it.
    imaging::TPxBitmap* image = &decoded_;
    const TPhotoColour colour = PlanColour(*IO.FileParams);
    // A profile that describes no picture's colours, or that no transform
    // builds from, is left out and named as a profile left out (unless the
    // picture itself is incomplete, which matters more).
    if (colour.ProfileRefused && Result.Incomplete.empty()) {
        Result.Incomplete = texts_.Text(std::wstring(colour.ProfileRefused));
        Result.ProfileLeftOut = true;
    }
    // The copy is named ".jpg": the bytes must be a JPEG's, not those of a
    // file that holds JPEG data further in.
    Result.CopySource = copyable_ && IO.FileParams->FileFormat == imaging::ffJPEG && sourceIsJPEG_ &&
                        !IsCMYKJPEG(*IO.FileParams) && colour.CopyKeepsColours && !settings_.ResizeImg &&
                        rotation == 0 && normal;
    // Fitted while decoding, the photo is in the image copy and the
    // thumbnail only.
    if (Fitted)
        MakePlainRGB(*IO.FileParams, colour, {&copy_, &thumbnail_}, settings_.BckgrCol);
    else
        MakePlainRGB(*IO.FileParams, colour, {&decoded_}, settings_.BckgrCol);
    bool thumbnailFitted = false;
    if (!Result.CopySource) {
        stage_ = kStageFit;
        if (settings_.ResizeImg) {
            if (Fitted || FitBoth(Progress)) {
                image = &copy_;
                thumbnailFitted = true;
            } else if (Fit(decoded_, copy_, settings_.MaxImg, Progress)) {
                image = &copy_;
            } else if (rotation != 0 || mirrored) {
                copy_.Assign(&decoded_);
                Filled(copy_);
                image = &copy_;
            }
        }
        Clock.Lap(&TAlbumBuildTimes::Fit, TAlbumBuildActivity::Fit);
        stage_ = kStageRotate;
        if (mirrored) Mirror(*image);
        if (rotation != 0) Rotate(*image, rotation, IO, Progress);
        Clock.Lap(&TAlbumBuildTimes::Rotate, TAlbumBuildActivity::Rotate);
        stage_ = kStageEncode;
        Result.Image = Encode(IO, *image, Job.ImageFile, Job.ImagePart, Result.ImageError, Clock,
                              &TAlbumBuildTimes::Encode, TAlbumBuildActivity::Encode);
    }

    // The thumbnail: with resizing fitted from the decoded image, then
    // turned; without, fitted from the (already turned) image.
    stage_ = kStageThumbnail;
    imaging::TPxBitmap& source = settings_.ResizeImg ? decoded_ : *image;
    imaging::TPxBitmap* thumbnail = &source;
    if (thumbnailFitted || Fit(source, thumbnail_, settings_.MaxTh, Progress)) thumbnail = &thumbnail_;
    if (settings_.ResizeImg) {
        // Fitted from the decoded image as it came: mirrored and turned
        // here (the image copy is already encoded).
        if (mirrored) Mirror(*thumbnail);
        if (rotation != 0) Rotate(*thumbnail, rotation, IO, Progress);
    }
    Result.Thumbnail = Encode(IO, *thumbnail, Job.ThumbnailFile, Job.ThumbnailPart, Result.ThumbnailError, Clock,
                              &TAlbumBuildTimes::Thumbnail, TAlbumBuildActivity::Thumbnail);
    Result.ThumbnailWidth = thumbnail->GetWidth();
    Result.ThumbnailHeight = thumbnail->GetHeight();
}
}  // namespace album
