// The work on one photo of an album build, on the worker thread that runs
// it: the photo's file read once, decoded, fitted, turned and encoded as the
// album's image copy and thumbnail, both written under passing names
// (TPhotoJob::ImagePart, ThumbnailPart) that the window thread later puts in
// place under their own names (TAlbumStaging::PutInPlace) in list order. The
// build's pipeline (PhotoPipeline.h) hands the photos to the makers and
// takes their results.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AlbumListFile.h"
#include "app/BuildBasics.h"
#include "classlib/Streams.h"
#include "classlib/WinHandles.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/formats/jpeg/JpegGlue.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/proc/ImgProc.h"

namespace album {

class TSettings;

// The largest side the album build asks of the readers that draw a picture
// at a size or decode it from a level the file holds: the larger of the
// image box and the thumbnail box when the copies are resized, else 0 (the
// picture's own size). Adding a file reads its parameters with it, so that
// a drawing is weighed at the size the build draws it.
int DrawnSideAsked(const TSettings& Settings);
class TTranslation;

// Seconds since Origin, on the performance counter.
double SecondsSince(const LARGE_INTEGER& Origin);

// One thread's time line: each Lap closes the stretch since the last one
// (or construction) as an activity and adds it to a phase sum. Records
// nothing without a span list.
class TPhaseClock {
public:
    TPhaseClock(TAlbumBuildTimes& Times, const LARGE_INTEGER& Origin, int Thread)
        : times_(Times), origin_(Origin), thread_(Thread), last_(SecondsSince(Origin))
    {
    }
    void Lap(double TAlbumBuildTimes::*Phase, TAlbumBuildActivity Activity)
    {
        const double start = last_;
        Mark(Activity);
        if (Phase) times_.*Phase += last_ - start;
    }
    void Mark(TAlbumBuildActivity Activity)
    {
        const double now = SecondsSince(origin_);
        if (now > last_) times_.Timeline.push_back(TAlbumBuildSpan{thread_, Activity, last_, now});
        last_ = now;
    }
    // Leaves the time since the last lap out of the time line.
    void Skip() { last_ = SecondsSince(origin_); }

private:
    TAlbumBuildTimes& times_;
    const LARGE_INTEGER origin_;
    const int thread_;
    double last_;
};

// A file written under a passing name (TAlbumStaging::PassingFile), held
// open (delete access, no sharing) from its making until it is put in place
// through that handle (TAlbumStaging::PutInPlace); removed when the owner
// dies before it was (Placed).
class TPartFile {
public:
    TPartFile() = default;
    // Makes the file Name (nothing may have that name yet); raises why it
    // cannot be made, naming Shown (the file the user knows of).
    TPartFile(std::wstring Name, const std::wstring& Shown);
    TPartFile(TPartFile&& Other) noexcept = default;
    TPartFile& operator=(TPartFile&& Other) noexcept
    {
        if (this != &Other) {
            Remove();
            name_ = std::move(Other.name_);
            file_ = std::move(Other.file_);
            Other.name_.clear();
        }
        return *this;
    }
    ~TPartFile() { Remove(); }

    bool Written() const { return static_cast<bool>(file_); }
    // The passing name ("" when nothing was written).
    const std::wstring& Name() const { return name_; }
    // The file, open for writing and to be renamed.
    HANDLE Handle() const { return file_.Get(); }
    // The file took its own name: it is no longer this object's to remove.
    void Placed();
    // Removes the file (nothing written).
    void Remove();

private:
    std::wstring name_;
    classlib::TOwnedKernelHandle file_;
};

// The largest file a build reads into memory whole (a larger one is read by
// its decoder from the file itself, held meanwhile as the smaller ones are);
// Bytes below 0 puts back the default (256 MiB). For tests, which make small
// files take the larger files' way. Change it only while no build runs.
void SetMostBufferedBytes(int64_t Bytes);

// Tests only: called on a worker's thread with a photo's path once its
// file's parameters are read (Step 1) and once its picture is decoded
// (Step 2), for a test that changes the file meanwhile; nullptr (the
// default) calls nothing. Change it only while no build runs.
using TPhotoTurnCall = void (*)(const std::wstring& Path, int Step);
void SetPhotoTurnCall(TPhotoTurnCall Call);

// One row as the image work sees it: the workers never touch the rows.
struct TPhotoJob {
    std::wstring Path;
    int Rotation = 0;
    std::wstring ImageFile;      // the image copy to write
    std::wstring ThumbnailFile;  // the thumbnail to write
    // The passing names the worker writes them under (full paths).
    std::wstring ImagePart;
    std::wstring ThumbnailPart;
};

// What the work on one photo produced. The worker writes the files under
// passing names; the window thread takes the result over in list order and
// puts them in place, so that a cancelled build leaves no file of a photo
// after the one it stopped before.
struct TPhotoResult {
    bool Loaded = false;      // false: unreadable or empty, the row is skipped
    std::wstring SkipReason;  // why, when not Loaded (the I/O object's failure text)
    std::wstring Incomplete;  // why only part of the picture was read (the I/O object's warning text)
    bool ProfileLeftOut = false;  // what was left out is the colour profile alone: the pixels are whole
    TFileStamp ReadStamp;     // the file as it was read
    bool CopySource = false;  // the image copy is the source file, byte for byte
    TPartFile Image;          // the image copy (none: nothing to write, or it failed)
    TPartFile Thumbnail;
    // Why writing a file failed (raised in the row's turn, as the write
    // would have raised there).
    std::exception_ptr ImageError;
    std::exception_ptr ThumbnailError;
    int ThumbnailWidth = 0;
    int ThumbnailHeight = 0;
    // Raised by the build once the files made before the failure are in
    // place, as the failing step would have raised.
    std::exception_ptr Error;
};

// How far the work on one photo is, from 0 to 100 and never going back:
// each step of the work fills its own stretch of the range.
struct TPhotoStage {
    int From = 0;
    int To = 100;
};

// The work on one photo: read, decode, fit, rotate, encode and write under
// passing names, all on the thread that calls Make. The file is opened and
// read once; its format is found once, by content (checked against its
// extension), and that format decodes it. What is published is what was
// read: the file is held open, denying writes and deletes, from its first
// read until the image copy is written (the parameters, the picture and a
// byte copy come from the bytes read, or, for a file too large to keep,
// from the held file, read through its handle), so no other
// program can rewrite, replace or move it meanwhile; and a file that is not
// the one that was read by the end of the work (it could not be held, or
// was changed past the hold) is left out as changed while it was read,
// nothing of it published. The JPEG reader's reduced
// decoding (1/2 .. 1/8) is not used: fitting from a reduced decoding came
// out softer and further from a full-resolution reference fit than fitting
// from the full image does. The images and the file buffer are kept from
// photo to photo so that their memory is reused (each image's block grows
// to the largest photo seen), and the JPEG library's large buffers come
// from JpegMemory (a pool of the pipeline), so that the pages of the
// memory are not taken fresh from the system for every photo.
class TPhotoMaker {
public:
    // Report(Context, Percent) gets the photo's progress (0 .. 100, rising).
    // Stop (borrowed, set from any thread) stops the reading and writing of
    // the photo in the work at their next progress report. JpegMemory
    // (borrowed, may be nullptr) must outlive the maker.
    TPhotoMaker(const TSettings& Settings, const TTranslation& Texts, TAlbumBuildTimes& Times,
                const LARGE_INTEGER& Origin, int Thread, void (*Report)(void*, int), void* Context,
                const std::atomic<bool>* Stop, imaging::TPxJpegMemoryPool* JpegMemory);

    // The memory a photo will take, guessed from its file's parameters: of
    // its images and file (Images), and of the JPEG library's buffers while
    // it decodes (Library).
    struct TMemoryNeed {
        int64_t Images = 0;
        int64_t Library = 0;
    };

    // Admit is called once, before the decoding, with the memory the photo
    // will take; false from it ends the work on the photo.
    void Make(const TPhotoJob& Job, TPhotoResult& Result,
              const std::function<bool(const TMemoryNeed&)>& Admit);

    // Gives back the memory of the images kept for the next photo (not the
    // file buffer: it holds the photo in the work).
    void ReleaseImages();
    // Gives back everything kept for the next photo: the images, the file
    // buffer and the encoded stream. Between photos only.
    void ReleaseKept();

    // The memory the maker keeps for the next photo: its images' blocks, the
    // file buffer and the encoded stream.
    int64_t KeptBytes();

    // A memory stream that tells how much memory it holds, and takes its
    // block from the calling thread's charge (PxMemoryCharge) before it
    // grows: a growth the charge refuses raises EOutOfMemory, the stream
    // unchanged. A growth moves the bytes into a larger block, and both
    // blocks are held while they are copied: the old one is taken from the
    // charge too for that moment. (Public for its test.)
    class TEncodedStream : public classlib::TMemoryStream {
    public:
        using classlib::TMemoryStream::GetCapacity;
        // The block is freed before its charge goes back.
        ~TEncodedStream() override { Release(); }
        int64_t Write(const void* Buffer, int64_t Count) override;
        void SetSize(int64_t NewSize) override;
        // Frees the block and gives its charge back.
        void Release();
        // What the stream holds taken from its charge.
        int64_t ChargedBytes() const { return charged_.Held(); }

    private:
        // Grows the block to hold End bytes (and a quarter more), taking
        // what it will hold, and the old block while it is copied, first.
        void Reserve(int64_t End);
        imaging::TPxChargedBytes charged_;
    };

private:

    std::array<imaging::TPxBitmap*, 3> Images();

    // Image Bitmap was filled with the photo in the work (TBlockCount).
    void Filled(const imaging::TPxBitmap& Bitmap);

    class TBlockCount;

    class THeldSource;

    // Reads the whole held file into source_ with one read; its size, or -1
    // when it can't be read so, is too large to keep, or is no file on a disk
    // (the load then opens the file and reports why it fails).
    int64_t ReadSource(const THeldSource& Source);
    // The photo's bytes (Bytes of source_, or the held file when they were
    // not read so) start as a JPEG: only then may they be the album's ".jpg".
    bool SourceIsJPEG(const THeldSource& Source, int64_t Bytes) const;
    // The image copy that is the photo's bytes, written under its passing
    // name: Bytes of source_, or the held file's when they were not kept.
    TPartFile CopySource(const TPhotoJob& Job, const THeldSource& Source, int64_t Bytes);

    void Report(int Percent);

    static void OnProgress(void* Self, classlib::TObject*, int Percent);

    // The memory of a photo while it is made, in 24 bits per pixel. A JPEG
    // whose image copy and thumbnail are both fitted is fitted while it is
    // decoded, holding a thumbnail row's worth of decoded rows at a time;
    // any other JPEG is decoded into the decoded image, which is fitted row
    // by row into the image copy. Turning an image takes one more of its
    // size while it turns. A progressive JPEG also has the library hold the
    // coefficients of the whole image while it decodes (two bytes per
    // sample). Other formats: the decoded image and a work image as wide as
    // the fitted copy and as high as the source (a conversion on the way).
    TMemoryNeed MemoryGuess(const imaging::TIOParamsVals& Params, int Rotation) const;
    // The largest side the album keeps, asked of the readers of Format
    // that draw a picture at a size or decode it from a level the file
    // holds; 0: the picture's own size (a JPEG is fitted while decoded).
    int SideAsked(int32_t Format) const;

    // Into Dest: Source fitted into the square box Max as ResizeToWH fits
    // it. False (Dest untouched) when nothing must be done.
    bool Fit(imaging::TPxBitmap& Source, imaging::TPxBitmap& Dest, int Max, const imaging::TPxProgressEvent& Progress);

    // The image copy and the thumbnail both fitted from the decoded image in
    // one pass over its rows (Fit into each gives the same pixels, reading
    // the large image twice). False (neither touched) unless both must be
    // fitted and the image is plain 24-bit RGB.
    bool FitBoth(const imaging::TPxProgressEvent& Progress);

    // Whether an image of Width x Height makes both an image copy
    // (CopyWidth x CopyHeight) and a thumbnail fitted from it.
    bool FitsBoth(int Width, int Height, int& CopyWidth, int& CopyHeight, int& ThumbnailWidth,
                  int& ThumbnailHeight) const;

    // The image copy and the thumbnail allocated (24-bit) for both to be
    // fitted from an image of Width x Height; false when not both are.
    bool AllocateBoth(int Width, int Height);

    class TFitWhileDecoding;

    static std::unique_ptr<imaging::TImgProc> Processor(imaging::TPxBitmap& Bitmap,
                                                        const imaging::TPxProgressEvent& Progress,
                                                        classlib::TColor Background = classlib::clBtnFace);

    // Mirrors Bitmap left to right in place.
    static void Mirror(imaging::TPxBitmap& Bitmap);

    static void Rotate(imaging::TPxBitmap& Bitmap, int Rotation, imaging::TImgIO& IO,
                       const imaging::TPxProgressEvent& Progress);

    // Bitmap encoded as a JPEG in the album's coding (SetAlbumCoding) with
    // the loaded file's metadata (the time up to here going to Phase),
    // written under the passing name Part of FileName.
    TPartFile Encode(imaging::TImgIO& IO, imaging::TPxBitmap& Bitmap, const std::wstring& FileName,
                     const std::wstring& Part, std::exception_ptr& WriteError, TPhaseClock& Clock,
                     double TAlbumBuildTimes::*Phase, TAlbumBuildActivity Activity);

    // Fitted: the image copy and the thumbnail were fitted while the photo
    // was decoded (TFitWhileDecoding), and the decoded image is empty.
    void MakeOutputs(const TPhotoJob& Job, imaging::TImgIO& IO, bool Fitted,
                     const imaging::TPxProgressEvent& Progress, TPhaseClock& Clock, TPhotoResult& Result);

    const TSettings& settings_;
    const TTranslation& texts_;
    TAlbumBuildTimes& times_;
    const LARGE_INTEGER origin_;
    const int thread_;
    void (*report_)(void*, int);
    void* context_;
    const std::atomic<bool>* stop_;
    imaging::TPxJpegMemoryPool* jpegMemory_;
    TPhotoStage stage_;
    int shown_ = -1;  // the last progress reported for the photo in the work
    imaging::TPxBitmap decoded_;
    imaging::TPxBitmap copy_;
    imaging::TPxBitmap thumbnail_;
    // source_'s capacity, taken from the worker's charge; declared first, so
    // that the block is freed before its charge goes back.
    imaging::TPxChargedBytes sourceCharged_;
    std::vector<uint8_t> source_;  // the file's bytes
    TEncodedStream encoded_;       // the JPEG being made
    int orientation_ = 1;  // the stored EXIF orientation of the photo in the work
    bool sourceIsJPEG_ = false;  // SourceIsJPEG of the photo in the work
    // The photo in the work can be copied byte for byte as it was read: its
    // bytes are kept, or its file is held.
    bool copyable_ = false;
    std::array<bool, 3> filled_{};  // which of Images() the photo in the work filled
};

}  // namespace album
