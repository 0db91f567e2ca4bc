// The toolkit's link to the JPEG library: the error manager that turns
// library errors into EPxJpegException and counts warnings, the stream source
// and destination managers with their 64 KiB buffers, a plain C++ face of
// one decompression (TPxJpegDecoder) and one compression (TPxJpegEncoder),
// and the library's memory (TPxJpegMemoryPool).
//
// This is the only translation unit that sees the library's header, so that
// its typedefs never meet <windows.h>.
//
// Errors: a library error makes the error manager set the caller's aborting
// flag (when one was given) and leave the library's frames by a long jump
// back to the method that called into the library; that method then raises
// EPxJpegException with the message text of the table below. Exceptions of
// the stream (a failing Read or Write) are caught inside the library's
// callbacks, carried out the same way and raised again unchanged. The one
// message that does not stop the library is "Application transferred too few
// scanlines": it sets the aborting flag and returns to the library.
//
// After an exception the object may only be destroyed (or, for a decoder,
// asked for its markers and warnings).
//
// Threads: an object is used by one thread at a time; separate objects may
// work on separate threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"

namespace classlib {
class TStream;
}

namespace imaging {

class TPxMemoryCharge;

// Raised for every library error; the message is the table's text.
CLASSLIB_EXCEPTION(EPxJpegException, classlib::Exception);

// The table's text of a library message code: every placeholder of the
// library's text is "?"; codes the table does not know give "Corrupted".
std::wstring PxJpegMessageText(int Code);
// The message code of the library's "premature end of data segment" warning
// (what a truncated file gives), for callers that want to name it.
int PxJpegPrematureEndCode();

// Colour spaces of JPEG data and of decoded or encoded rows.
enum class TPxJpegColorSpace : uint8_t {
    Unknown,
    Gray,   // 1 byte per pixel
    RGB,    // file: red, green, blue; rows: always blue, green, red
    YCbCr,  // file: YCbCr; rows: raw Y, Cb, Cr
    CMYK,   // 4 bytes, stored as the file has them (Adobe files: inverted)
    YCCK    // file only; decoded as CMYK
};

// What jpeg_read_header found.
struct TPxJpegHeaderInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Components = 0;
    TPxJpegColorSpace ColorSpace = TPxJpegColorSpace::Unknown;
    bool Progressive = false;
    bool Arithmetic = false;
    // JFIF density (unit 0 none, 1 dots per inch, 2 dots per centimetre);
    // the library's defaults (0, 1, 1) when the file has no JFIF marker.
    bool SawJFIF = false;
    int32_t DensityUnit = 0;
    int32_t XDensity = 1;
    int32_t YDensity = 1;
};

// One APPn or COM marker the decoder saved: its code and payload (the bytes
// after the length field). The data belong to the decoder.
struct TPxJpegMarker {
    uint8_t Type = 0;
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
};

// A replacement of the source manager's buffer filling (for decoders that
// feed data from elsewhere): sets Data/Count to the next bytes and returns
// true; at the end it should return end-of-image bytes (FF D9). Runs inside
// the library: it must not raise.
using TPxJpegFillProc = bool (*)(void* User, const uint8_t*& Data, size_t& Count);

// A caller's test whether to stop decoding (true: stop). Runs inside the
// library (while it reads the scans and the rows): it must not raise.
using TPxJpegStopTest = bool (*)(void* User);

class TPxJpegDecoder {
public:
    // Aborting: the caller's flag (may be nullptr), set to true by errors
    // and by an empty source.
    explicit TPxJpegDecoder(bool* Aborting);
    ~TPxJpegDecoder();
    TPxJpegDecoder(const TPxJpegDecoder&) = delete;
    TPxJpegDecoder& operator=(const TPxJpegDecoder&) = delete;

    // Reads abbreviated table data (no image) from Tables at its position.
    void ReadTables(classlib::TStream* Tables);
    // The stream the image is read from, from its position, through a
    // 64 KiB buffer. The stream must outlive the decoder.
    void SetSource(classlib::TStream* Stream);
    // Replaces the filling of the source buffer (after SetSource or instead
    // of it), and sets the bytes the library reads next.
    void SetSourceFill(TPxJpegFillProc Fill, void* User);
    void SetSourceData(const uint8_t* Data, size_t Count);
    // Keeps every COM and APP0..APP15 marker (up to 65,535 bytes each).
    void SaveMarkers();
    void ReadHeader(bool RequireImage);
    const TPxJpegHeaderInfo& Header() const { return header_; }

    // Decoding choices, before Start. Output: Gray, RGB (rows blue, green,
    // red), YCbCr or CMYK. Denominator 1, 2, 4 or 8. Method 0 slow integer,
    // 1 fast integer, 2 floating point.
    void SetOutput(TPxJpegColorSpace Output);
    void SetScale(int Denominator);
    void SetDCTMethod(int Method);
    // Subsampled components are repeated over the pixels they cover
    // instead of interpolated (the library's default).
    void SetReplicatedUpsampling(bool Replicate);

    // Asks Test (before Start) between the steps of the decoding, also
    // while Start takes in all scans of a progressive image; when it says
    // stop, the aborting flag is set and the call into the library raises
    // EPxJpegException.
    void SetStopTest(TPxJpegStopTest Test, void* User);

    // Every block the library takes for this decoder is taken first from
    // the charge of the thread that made it (PxMemoryCharge.h), up to the
    // most it holds at once, and given back when the decoder goes; a block
    // the charge refuses fails the library's call (an EPxJpegException).
    //
    // Takes now, after ReadHeader and before Start, what the whole image's
    // coefficients will hold when Start keeps them all (a progressive or
    // multi-scan image, whatever the scale: 128 bytes per 8 x 8 block of
    // every component); true when they need nothing or were taken, false
    // (nothing taken) when the charge refused them.
    bool ChargeCoefficients();
    // Bytes taken from the charge for this decoder so far.
    int64_t ChargedBytes() const;

    void Start();
    int32_t OutputWidth() const;
    int32_t OutputHeight() const;
    int32_t OutputComponents() const;
    int32_t OutputScanline() const;
    // Decodes the next row into Row (OutputWidth x OutputComponents bytes);
    // false when no row was delivered.
    bool ReadRow(uint8_t* Row);
    // jpeg_finish_decompress (reads up to the end of the image).
    void Finish();

    // The saved markers in file order. The payloads belong to the decoder's
    // image memory: valid until Finish() or the decoder's destruction.
    std::vector<TPxJpegMarker> Markers() const;
    // Warnings of this decompression and the code of the last one.
    int WarningCount() const;
    int LastWarningCode() const;
    // A warning said that the coded picture is damaged or ends early (the
    // library made up the pixels it could not decode).
    bool DataDamaged() const;
    // The source stream ended before the library was done with it (the
    // source manager fed it an end-of-image marker of its own, with the
    // library's warning "Premature end of JPEG file", which counts as
    // damage).
    bool DataEnded() const;
    // ... and that happened before the first row of blocks of the first
    // scan was complete: no decoded row holds anything of the picture.
    bool DataEndedBeforeFirstRow() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    TPxJpegHeaderInfo header_;
};

// The settings of one compression.
struct TPxJpegEncodeSettings {
    int32_t Width = 0;
    int32_t Height = 0;
    // Rows given to WriteRow: false 24-bit blue, green, red; true CMYK.
    bool InputCMYK = false;
    // The file's colour space (Gray, YCbCr, RGB, CMYK or YCCK; CMYK and YCCK
    // need InputCMYK).
    TPxJpegColorSpace FileColorSpace = TPxJpegColorSpace::YCbCr;
    int32_t DensityUnit = 1;
    int32_t XDensity = 72;  // stored in 16 bits
    int32_t YDensity = 72;
    int32_t DCTMethod = 0;
    bool OptimizeCoding = false;
    int32_t Smoothing = 0;
    int32_t Quality = 75;
    // Horizontal and vertical sampling of component 0 (the others 1 x 1);
    // 0 keeps the library's default.
    int32_t LumaH = 0;
    int32_t LumaV = 0;
    bool WriteJFIF = false;  // force a JFIF header (CMYK files)
    bool Progressive = false;
};

class TPxJpegEncoder {
public:
    // Aborting: as for the decoder; a short write also sets it.
    explicit TPxJpegEncoder(bool* Aborting);
    ~TPxJpegEncoder();
    TPxJpegEncoder(const TPxJpegEncoder&) = delete;
    TPxJpegEncoder& operator=(const TPxJpegEncoder&) = delete;

    // The stream written to, from its position, through a 64 KiB buffer.
    void SetDestination(classlib::TStream* Stream);
    // Applies the settings and writes the headers (all tables).
    void Start(const TPxJpegEncodeSettings& Settings);
    // Writes one marker after the headers; Length must be at most
    // PxJpegMaxMarkerPayload.
    void WriteMarker(uint8_t Type, const uint8_t* Data, uint32_t Length);
    // Compresses the next row (Width x 3 or Width x 4 bytes).
    void WriteRow(const uint8_t* Row);
    // Ends the image and flushes the buffer to the stream.
    void Finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Blocks for the JPEG library's large buffers (the coefficients of a
// progressive image: two bytes per sample of the whole image; row buffers
// of wide images) that outlive the decoder or encoder that used them, so
// that images decoded one after another reuse the same memory instead of
// taking fresh pages from the system for every image (the heap gives
// blocks of this size back to the system when they are freed).
//
// A pool serves the threads on which a TPxJpegMemoryScope names it:
// requests of kSmallest bytes and more made there take the smallest idle
// block that holds them without wasting more than a quarter of it, or a
// fresh block, taken from the system with its pages present
// (AllocatePresentPages); blocks come back when the library frees them (on
// any thread). Idle blocks are kept while all blocks of the pool, in use and
// idle, stay within GetLimit() bytes, the longest idle freed first; blocks
// are never refused for the limit. With an idle charge set, an idle block is
// kept only while its bytes are taken from that charge: a block whose bytes
// the charge refuses when it comes back is freed at once, and a block lent
// again keeps what the request does not use of it taken (the borrower's own
// charge takes what it asked for). Smaller requests, and all requests on
// threads without a scope, go to the heap as they always did.
//
// Threads: every member may be called from any thread. The pool must
// outlive the decoders and encoders that took blocks from it.
class TPxJpegMemoryPool {
public:
    static constexpr int64_t kSmallest = int64_t{256} << 10;

    // What a pool has done since it was made.
    struct TCounts {
        int64_t FreshBlocks = 0;  // blocks made for a request no idle block served
        int64_t FreshBytes = 0;
        int64_t ReusedBlocks = 0;  // requests served by an idle block
        int64_t ReusedBytes = 0;
    };

    TPxJpegMemoryPool();
    // Frees the idle blocks. Must not run while a decoder or encoder holds
    // a block of the pool.
    ~TPxJpegMemoryPool();
    TPxJpegMemoryPool(const TPxJpegMemoryPool&) = delete;
    TPxJpegMemoryPool& operator=(const TPxJpegMemoryPool&) = delete;

    // The most bytes of blocks, in use and idle, beyond which no idle block
    // is kept (initially unlimited); lowering it frees idle blocks at once.
    void SetLimit(int64_t Bytes);
    int64_t GetLimit() const;
    // The charge idle blocks are taken from (see above; empty, the default:
    // none). Set it before the pool lends a block.
    void SetIdleCharge(std::shared_ptr<TPxMemoryCharge> Charge);
    // Frees every idle block now (the limit stays).
    void FreeIdle();
    // The bytes of the idle blocks, and of the blocks in use.
    int64_t IdleBytes() const;
    int64_t BusyBytes() const;
    TCounts Counts() const;

    struct Impl;

private:
    friend class TPxJpegMemoryScope;
    std::unique_ptr<Impl> impl_;
};

// While it lives, the large buffers of the JPEG library on the calling
// thread come from Pool (the scope made last on a thread counts; a scope
// with Pool nullptr sends them to the heap). Scopes end in the reverse order
// of their making, on the thread that made them.
class TPxJpegMemoryScope {
public:
    explicit TPxJpegMemoryScope(TPxJpegMemoryPool* Pool);
    ~TPxJpegMemoryScope();
    TPxJpegMemoryScope(const TPxJpegMemoryScope&) = delete;
    TPxJpegMemoryScope& operator=(const TPxJpegMemoryScope&) = delete;

private:
    TPxJpegMemoryPool::Impl* previous_;
};

// The largest payload one marker segment can hold (its 16-bit length field
// counts itself).
constexpr uint32_t PxJpegMaxMarkerPayload = 65533;

// Test seam: raises the error of Code through the error manager exactly as
// the library would, with Aborting as the flag. Returns normally only for
// codes the error manager lets the library go on with.
void PxJpegRaiseErrorForTest(int Code, bool* Aborting);
// Test seam: sends a warning of Code through the error manager of a fresh
// decompression Count times and returns the count and last code it kept.
void PxJpegWarnForTest(const std::vector<int>& Codes, int& Count, int& LastCode);

}  // namespace imaging
