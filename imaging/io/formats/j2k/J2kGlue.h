// The JPEG 2000 codec library behind a plain C++ interface, so that its
// header stays in one translation unit (J2kGlue.cpp).
//
// Data reach the codec through TJ2kStreamProcs: plain callbacks that must
// not raise. Positions handed to Seek are counted from the place where the
// image data start (the caller adds its own base position).
//
// Images: a TJ2kImage owns the codec's image structure (or nothing). The
// decoder fills it from a stream; the writer creates it with J2kCreateImage,
// fills the samples through SetSample and hands it to J2kEncode.
//
// Failure: every call answers false when the codec gives up; nothing is
// raised and the codec's messages are dropped.
//
// Threads: an image and a call are used by one thread at a time; separate
// calls are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Stream.h"
#include "imaging/io/core/ReadGuard.h"

namespace imaging {

struct TJ2kStreamProcs {
    // Reads up to Count bytes; returns the number read (0 at the end).
    int64_t (*Read)(void* User, void* Buffer, int64_t Count) noexcept = nullptr;
    // Writes Count bytes; returns the number written.
    int64_t (*Write)(void* User, const void* Buffer, int64_t Count) noexcept = nullptr;
    // Moves to Position (from the start of the image data); false on failure.
    bool (*Seek)(void* User, int64_t Position) noexcept = nullptr;
    // The current position (from the start of the image data).
    int64_t (*Tell)(void* User) noexcept = nullptr;
    void* User = nullptr;
    // Bytes of image data available to a reader (used to stop at the end).
    int64_t Length = 0;
    // Asked before every read of the codec's input (each at most
    // kJ2kInputChunk bytes) and before every seek: true ends the input
    // there, so the decode fails at its next read. May be nullptr. Called on
    // the decoding thread; must not raise.
    bool (*Stopped)(void* Context) noexcept = nullptr;
    void* StopContext = nullptr;
};

// The most the codec reads ahead of its decoding, in bytes: the input a
// stop lets it go on with.
constexpr int64_t kJ2kInputChunk = 64 * 1024;

// Procedures over a toolkit stream from its current position (the base):
// positions are counted from the base, Length is what follows it. Stream
// exceptions become short counts or failed seeks. The stream is borrowed and
// must outlive the procedures' use; the returned procedures point to Stream.
struct TJ2kStreamUser {
    classlib::TStream* Stream = nullptr;
    int64_t Base = 0;
};
TJ2kStreamProcs J2kStreamProcs(TJ2kStreamUser& User);

// Reads Count bytes at Position of the data into Buffer, leaving the
// position after them; false when they are not all there or the procedures
// cannot read or seek (the buffer then holds what was read, if anything).
bool J2kReadAt(const TJ2kStreamProcs& Procs, int64_t Position, uint8_t* Buffer, int64_t Count);

// Colour spaces as the codec reports them.
enum TJ2kColorSpace : int {
    j2kcsUnspecified = 0,  // a bare code stream, or a file box the codec does not know
    j2kcsRGB = 1,
    j2kcsGray = 2,
    j2kcsYCbCr = 3,
    j2kcsOther = 4,  // extended YCC, CMYK: not read by the toolkit
};

// Container of the written data.
enum TJ2kFormat : int { j2kfJP2 = 0, j2kfCodeStream = 1 };

struct TJ2kComponentInfo {
    // Origin of the component's own grid, in its own samples: its first
    // sample lies at (Left x HStep, Top x VStep) of the image's grid.
    uint32_t Left = 0;
    uint32_t Top = 0;
    uint32_t HStep = 1;  // subsampling
    uint32_t VStep = 1;
    uint32_t Width = 0;  // samples
    uint32_t Height = 0;
    uint32_t Precision = 0;  // bits
    bool Signed = false;
    bool Alpha = false;  // an opacity channel
};

// What a decode would deliver, read from the headers alone: the image
// size, the colour space, the components after a JP2 file's palette and
// channel definitions (so Alpha marks what a decode marks), and the colour
// box's profile.
struct TJ2kHeader {
    uint32_t Width = 0;
    uint32_t Height = 0;
    TJ2kColorSpace ColorSpace = j2kcsUnspecified;
    std::vector<TJ2kComponentInfo> Components;
    std::vector<uint8_t> ICCProfile;
    int Levels = -1;  // TJ2kImage::Levels
};

class TJ2kImage {
public:
    TJ2kImage();
    ~TJ2kImage();
    TJ2kImage(const TJ2kImage&) = delete;
    TJ2kImage& operator=(const TJ2kImage&) = delete;

    bool IsEmpty() const;
    // Origin of the decoded image area on the image's grid: the image's own
    // top-left divided by 2^Reduction(), rounded up as the codec rounds. An
    // image need not start at 0 (a tile cut from a larger picture): pixel
    // (0, 0) is the grid's point (Left(), Top()), and a component's sample
    // for a pixel is found from there (TJ2kComponentInfo).
    uint32_t Left() const;
    uint32_t Top() const;
    // Size of the decoded image area: the image's own (bottom-right minus
    // top-left) divided by 2^Reduction(), rounded as the codec rounds.
    uint32_t Width() const;
    uint32_t Height() const;
    // The image's own size, whatever resolution was decoded.
    uint32_t FullWidth() const;
    uint32_t FullHeight() const;
    // Resolution levels the decode left out (each halves the size).
    int Reduction() const;
    // Resolution levels below the full one that the main header gives every
    // component: the most a decode can leave out; -1 when not known.
    int Levels() const;
    int NumComponents() const;
    TJ2kColorSpace ColorSpace() const;
    // A component of the decoded grid: after a reduced decode its origin,
    // width and height are those of the decoded resolution.
    TJ2kComponentInfo Component(int Index) const;
    // The ICC profile of a JP2 file's colour box (method 2), after a
    // decode; empty without one (an enumerated colour space, a bare code
    // stream).
    std::vector<uint8_t> ICCProfile() const;
    // Row-major samples of a component (Width x Height of the component);
    // nullptr before decoding or outside the list.
    const int32_t* Samples(int Index) const;
    // Stores one sample of a created image; positions outside the component
    // are ignored.
    void SetSample(int Index, uint32_t X, uint32_t Y, int32_t Value);

    struct TImpl;  // the codec's image, private to the glue unit
    TImpl* Impl() const { return impl_.get(); }

private:
    std::unique_ptr<TImpl> impl_;
};

// Decodes the JP2 file or code stream (told apart by its first bytes) into
// Image. With HeaderOnly only the sizes and components are read (Samples
// stays nullptr); the colour space and the opacity flags of a JP2 file are
// then not yet known (unspecified, none). Images whose decoded samples (4
// bytes each) fail the raster check fail before the codec allocates them;
// Failure (when given) then receives the check's reason. Data that end
// before their code stream does fail with Truncated, unless the codec can
// decode what arrived: then the call succeeds and sets Partial (when given).
// The codec sees such data with every tile-part length that reaches past
// their end held to what arrived, so no length makes it allocate more than
// the data justify.
// Data are cut only when their code stream lacks its end marker (FF D9):
// bytes after it (or after a JP2 file's last whole box) are no damage, and
// the codec is not shown them.
// Memory: what the codec will make for the resolution decoded (J2kCost.h)
// is taken from the calling thread's charge (imaging/model/PxMemoryCharge.h)
// before the codec is let make it: the header's tile parameters before the
// headers are read, the rest before the decode; a refused take fails the
// call with OverBudget. The decoded samples stay taken while Image holds
// them. Without a charge, a decode whose working memory passes the largest
// image fails with TooLarge, and so does one for a smaller side whose whole
// read the raster check refuses (with the check's reason): the codec builds
// its tile structure at every resolution whatever it decodes.
// KeepSide above 0 asks for the smallest resolution whose larger side is
// still at least KeepSide (never more levels left out than every tile's
// components have); Image.Reduction() tells what was decoded. When the
// codec refuses that resolution for a tile, and for data cut short (whose
// packets the codec cannot pass over safely: it reads past its buffer when
// it skips the detail of a cut tile), the image is decoded whole.
// A stop (Procs.Stopped) fails the decode with Stopped.
bool J2kDecode(const TJ2kStreamProcs& Procs, bool HeaderOnly, TJ2kImage& Image, TPxReadFailure* Failure = nullptr,
               bool* Partial = nullptr, uint32_t KeepSide = 0);

// The levels to leave out so that the larger side of Width x Height stays
// at least KeepSide: the largest r with ceil(max side / 2^r) >= KeepSide
// (0 for KeepSide 0, at most 32).
int J2kReductionFor(uint32_t Width, uint32_t Height, uint32_t KeepSide);

// Reads the headers of a JP2 file or code stream into Header without
// decoding a sample: the code stream's main header through the codec, a JP2
// file's header boxes (colour, palette, component mapping, channel
// definitions) here. False (Failure, when given, tells why) when they are
// not there or do not hold together.
bool J2kReadHeader(const TJ2kStreamProcs& Procs, TJ2kHeader& Header, TPxReadFailure* Failure = nullptr);

// Creates Image: Count components (1 to 4) of Width x Height samples of
// Precision bits, unsigned, steps 1, origin 0; the last one is an opacity
// channel when LastIsAlpha. Samples start at 0.
bool J2kCreateImage(TJ2kImage& Image, int Count, uint32_t Width, uint32_t Height, uint32_t Precision,
                    TJ2kColorSpace ColorSpace, bool LastIsAlpha);

// Creates Image with an image area of Width x Height whose top-left is
// (Left, Top) on the image's grid, and one component (1 to 4) per entry of
// Components, of its steps (1 to 255), precision (1 to 16 bits), sign and
// opacity flag (its other fields are not read). A component holds the
// samples at the multiples of its steps inside the area: its Left is Left /
// HStep rounded up, its Width (Left + Width) / HStep rounded up less that
// (the same downwards). Samples start at 0; SetSample takes positions in
// the component's own samples. False (Image empty) for any other input or
// when the codec cannot make the image.
bool J2kCreateImage(TJ2kImage& Image, uint32_t Left, uint32_t Top, uint32_t Width, uint32_t Height,
                    const std::vector<TJ2kComponentInfo>& Components, TJ2kColorSpace ColorSpace);

// Encodes Image as Format. Options is the option text of the writer:
// blank-separated "name=value" items; "rate=r" asks for r times the size of
// the uncompressed samples (1 or more keeps every bit, with the reversible
// transform), "prg=lrcp" or "prg=rlcp" the progression order; other items
// are ignored.
bool J2kEncode(TJ2kImage& Image, TJ2kFormat Format, const std::string& Options, const TJ2kStreamProcs& Procs);

}  // namespace imaging
