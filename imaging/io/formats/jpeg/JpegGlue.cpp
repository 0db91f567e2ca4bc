// The only translation unit that includes the JPEG library's header (see
// JpegGlue.h). Nothing here includes <windows.h>.
#include "imaging/io/formats/jpeg/JpegGlue.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "classlib/Stream.h"
#include "imaging/io/formats/jpeg/JpegPoolPages.h"
#include "imaging/model/PxMemoryCharge.h"

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace imaging {

// The message table is written for the library's version-62 numbering.
static_assert(JPEG_LIB_VERSION == 62, "the glue expects the library's 6b interface");
static_assert(JERR_BAD_STRUCT_SIZE == 21 && JERR_TOO_LITTLE_DATA == 67 && JWRN_TOO_MUCH_DATA == 123,
              "message codes of the version-62 interface");

namespace {

constexpr size_t kBufferSize = 65536;

struct TMessageText {
    int Code;
    const wchar_t* Text;
};

const TMessageText kMessages[] = {
    {JMSG_NOMESSAGE, L"Bogus message code ?"},
    {JERR_ARITH_NOTIMPL, L"Sorry, there are legal restrictions on arithmetic coding"},
    {JERR_BAD_ALIGN_TYPE, L"ALIGN_TYPE is wrong, please fix"},
    {JERR_BAD_ALLOC_CHUNK, L"MAX_ALLOC_CHUNK is wrong, please fix"},
    {JERR_BAD_BUFFER_MODE, L"Bogus buffer control mode"},
    {JERR_BAD_COMPONENT_ID, L"Invalid component ID ? in SOS"},
    {JERR_BAD_DCT_COEF, L"DCT coefficient out of range"},
    {JERR_BAD_DCTSIZE, L"IDCT output block size ? not supported"},
    {JERR_BAD_HUFF_TABLE, L"Bogus Huffman table definition"},
    {JERR_BAD_IN_COLORSPACE, L"Bogus input colorspace"},
    {JERR_BAD_J_COLORSPACE, L"Bogus JPEG colorspace"},
    {JERR_BAD_LENGTH, L"Bogus marker length"},
    {JERR_BAD_LIB_VERSION, L"Wrong JPEG library version: library is ?, caller expects ?"},
    {JERR_BAD_MCU_SIZE, L"Sampling factors too large for interleaved scan"},
    {JERR_BAD_POOL_ID, L"Invalid memory pool code ?"},
    {JERR_BAD_PRECISION, L"Unsupported JPEG data precision ?"},
    {JERR_BAD_PROGRESSION, L"Invalid progressive parameters Ss=? Se=? Ah=? Al=?"},
    {JERR_BAD_PROG_SCRIPT, L"Invalid progressive parameters at scan script entry ?"},
    {JERR_BAD_SAMPLING, L"Bogus sampling factors"},
    {JERR_BAD_SCAN_SCRIPT, L"Invalid scan script at entry ?"},
    {JERR_BAD_STATE, L"Improper call to JPEG library in state ?"},
    {JERR_BAD_STRUCT_SIZE, L"JPEG parameter struct mismatch: library thinks size is ?, caller expects ?"},
    {JERR_BAD_VIRTUAL_ACCESS, L"Bogus virtual array access"},
    {JERR_BUFFER_SIZE, L"Buffer passed to JPEG library is too small"},
    {JERR_CANT_SUSPEND, L"Suspension not allowed here"},
    {JERR_CCIR601_NOTIMPL, L"CCIR601 sampling not implemented yet"},
    {JERR_COMPONENT_COUNT, L"Too many color components: ?, max ?"},
    {JERR_CONVERSION_NOTIMPL, L"Unsupported color conversion request"},
    {JERR_DAC_INDEX, L"Bogus DAC index ?"},
    {JERR_DAC_VALUE, L"Bogus DAC value 0x?"},
    {JERR_DHT_INDEX, L"Bogus DHT index ?"},
    {JERR_DQT_INDEX, L"Bogus DQT index ?"},
    {JERR_EMPTY_IMAGE, L"Empty JPEG image (DNL not supported)"},
    {JERR_EMS_READ, L"Read from EMS failed"},
    {JERR_EMS_WRITE, L"Write to EMS failed"},
    {JERR_EOI_EXPECTED, L"Didn't expect more than one scan"},
    {JERR_FILE_READ, L"Input file read error"},
    {JERR_FILE_WRITE, L"Output file write error --- out of disk space?"},
    {JERR_FRACT_SAMPLE_NOTIMPL, L"Fractional sampling not implemented yet"},
    {JERR_HUFF_CLEN_OVERFLOW, L"Huffman code size table overflow"},
    {JERR_HUFF_MISSING_CODE, L"Missing Huffman code table entry"},
    {JERR_IMAGE_TOO_BIG, L"Maximum supported image dimension is ? pixels"},
    {JERR_INPUT_EMPTY, L"Empty input file"},
    {JERR_INPUT_EOF, L"Premature end of input file"},
    {JERR_MISMATCHED_QUANT_TABLE, L"Cannot transcode due to multiple use of quantization table ?"},
    {JERR_MISSING_DATA, L"Scan script does not transmit all data"},
    {JERR_MODE_CHANGE, L"Invalid color quantization mode change"},
    {JERR_NOTIMPL, L"Not implemented yet"},
    {JERR_NOT_COMPILED, L"Requested feature was omitted at compile time"},
    {JERR_NO_BACKING_STORE, L"Backing store not supported"},
    {JERR_NO_HUFF_TABLE, L"Huffman table was not defined"},
    {JERR_NO_IMAGE, L"JPEG datastream contains no image"},
    {JERR_NO_QUANT_TABLE, L"Quantization table was not defined"},
    {JERR_NO_SOI, L"Not a JPEG file: starts with ?"},
    {JERR_OUT_OF_MEMORY, L"Insufficient memory (case ?)"},
    {JERR_QUANT_COMPONENTS, L"Cannot quantize more than ? color components"},
    {JERR_QUANT_FEW_COLORS, L"Cannot quantize to fewer than ? colors"},
    {JERR_QUANT_MANY_COLORS, L"Cannot quantize to more than ? colors"},
    {JERR_SOF_DUPLICATE, L"Invalid JPEG file structure: two SOF markers"},
    {JERR_SOF_NO_SOS, L"Invalid JPEG file structure: missing SOS marker"},
    {JERR_SOF_UNSUPPORTED, L"Unsupported JPEG process: SOF type ?"},
    {JERR_SOI_DUPLICATE, L"Invalid JPEG file structure: two SOI markers"},
    {JERR_SOS_NO_SOF, L"Invalid JPEG file structure: SOS before SOF"},
    {JERR_TFILE_CREATE, L"Failed to create temporary file ?"},
    {JERR_TFILE_READ, L"Read failed on temporary file"},
    {JERR_TFILE_SEEK, L"Seek failed on temporary file"},
    {JERR_TFILE_WRITE, L"Write failed on temporary file --- out of disk space?"},
    {JERR_TOO_LITTLE_DATA, L"Application transferred too few scanlines"},
    {JERR_UNKNOWN_MARKER, L"Unsupported marker type ?"},
    {JERR_VIRTUAL_BUG, L"Virtual array controller messed up"},
    {JERR_WIDTH_OVERFLOW, L"Image too wide for this implementation"},
    {JERR_XMS_READ, L"Read from XMS failed"},
    {JERR_XMS_WRITE, L"Write to XMS failed"},
    {JMSG_COPYRIGHT, L""},
    {JMSG_VERSION, L""},
    {JTRC_16BIT_TABLES, L"Caution: quantization tables are too coarse for baseline JPEG"},
    {JTRC_ADOBE, L"Adobe APP14 marker: version ?, flags ?, transform ?"},
    {JTRC_APP0, L"Unknown APP0 marker (not JFIF), length ?"},
    {JTRC_APP14, L"Unknown APP14 marker (not Adobe), length ?"},
    {JTRC_DAC, L"Define Arithmetic Table ?"},
    {JTRC_DHT, L"Define Huffman Table ?"},
    {JTRC_DQT, L"Define Quantization Table ?  precision ?"},
    {JTRC_DRI, L"Define Restart Interval ?"},
    {JTRC_EMS_CLOSE, L"Freed EMS handle ?"},
    {JTRC_EMS_OPEN, L"Obtained EMS handle ?"},
    {JTRC_EOI, L"End Of Image"},
    {JTRC_HUFFBITS, L"?"},
    {JTRC_JFIF, L"JFIF APP0 marker: version ?, density ?"},
    {JTRC_JFIF_BADTHUMBNAILSIZE, L"Warning: thumbnail image size does not match data length ?"},
    {JTRC_JFIF_EXTENSION, L"JFIF extension marker: type ?, length ?"},
    {JTRC_JFIF_THUMBNAIL, L"with ? x ? thumbnail image"},
    {JTRC_MISC_MARKER, L"Miscellaneous marker ?, length ?"},
    {JTRC_PARMLESS_MARKER, L"Unexpected marker ?"},
    {JTRC_QUANTVALS, L"?"},
    {JTRC_QUANT_3_NCOLORS, L"Quantizing to ? = ?*?*? colors"},
    {JTRC_QUANT_NCOLORS, L"Quantizing to ? colors"},
    {JTRC_QUANT_SELECTED, L"Selected ? colors for quantization"},
    {JTRC_RECOVERY_ACTION, L"At marker ?, recovery action ?"},
    {JTRC_RST, L"RST?"},
    {JTRC_SMOOTH_NOTIMPL, L"Smoothing not supported with nonstandard sampling ratios"},
    {JTRC_SOF, L"Start Of Frame ?: width=?, height=?, components=?"},
    {JTRC_SOF_COMPONENT, L"Component ?: ?hx?v q=?"},
    {JTRC_SOI, L"Start of Image"},
    {JTRC_SOS, L"Start Of Scan: ? components"},
    {JTRC_SOS_COMPONENT, L"Component ?: dc=? ac=?"},
    {JTRC_SOS_PARAMS, L"Ss=?, Se=?, Ah=?, Al=?"},
    {JTRC_TFILE_CLOSE, L"Closed temporary file ?"},
    {JTRC_TFILE_OPEN, L"Opened temporary file ?"},
    {JTRC_THUMB_JPEG, L"JFIF extension marker: JPEG-compressed thumbnail image, length ?"},
    {JTRC_THUMB_PALETTE, L"JFIF extension marker: palette thumbnail image, length ?"},
    {JTRC_THUMB_RGB, L"JFIF extension marker: RGB thumbnail image, length ?"},
    {JTRC_UNKNOWN_IDS, L"Unrecognized component IDs ? ? ?, assuming YCbCr"},
    {JTRC_XMS_CLOSE, L"Freed XMS handle ?"},
    {JTRC_XMS_OPEN, L"Obtained XMS handle ?"},
    {JWRN_ADOBE_XFORM, L"Unknown Adobe color transform code ?"},
    {JWRN_BOGUS_PROGRESSION, L"Inconsistent progression sequence for component ? coefficient ?"},
    {JWRN_EXTRANEOUS_DATA, L"Corrupt JPEG data: ? extraneous bytes before marker ?"},
    {JWRN_HIT_MARKER, L"Corrupt JPEG data: premature end of data segment"},
    {JWRN_HUFF_BAD_CODE, L"Corrupt JPEG data: bad Huffman code"},
    {JWRN_JFIF_MAJOR, L"Warning: unknown JFIF revision number ?"},
    {JWRN_JPEG_EOF, L"Premature end of JPEG file"},
    {JWRN_MUST_RESYNC, L"Corrupt JPEG data: found marker ? instead of RST?"},
    {JWRN_NOT_SEQUENTIAL, L"Invalid SOS parameters for sequential JPEG"},
    {JWRN_TOO_MUCH_DATA, L"Application transferred too many scanlines"},
};

// ---- error manager

struct TErrorManager {
    jpeg_error_mgr pub;  // first: the library sees only this part
    bool* aborting = nullptr;
    jmp_buf jump;
    int lastWarning = 0;
    // Warnings that say the coded picture was damaged or cut short: the
    // decoder made up the pixels it could not decode.
    int damage = 0;
    // A stream exception caught in a callback, raised again after the jump.
    std::exception_ptr pending;
    // The caller's stop test said stop.
    bool stopped = false;
};

void ErrorExit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<TErrorManager*>(cinfo->err);
    if (manager->aborting)
        *manager->aborting = true;
    // The library goes on safely after this one (its callers check the row
    // counts themselves); every other error leaves the library's frames.
    if (manager->pub.msg_code == JERR_TOO_LITTLE_DATA)
        return;
    longjmp(manager->jump, 1);
}

bool IsDamageWarning(int Code)
{
    switch (Code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_JPEG_EOF:
    case JWRN_BOGUS_PROGRESSION: return true;
    default: return false;
    }
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level == -1) {
        auto* manager = reinterpret_cast<TErrorManager*>(cinfo->err);
        manager->pub.num_warnings++;
        manager->lastWarning = manager->pub.msg_code;
        if (IsDamageWarning(manager->pub.msg_code)) manager->damage++;
    }
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char* buffer)
{
    if (buffer)
        buffer[0] = 0;
}

void ResetErrorManager(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<TErrorManager*>(cinfo->err);
    manager->pub.num_warnings = 0;
    manager->pub.msg_code = 0;
    manager->lastWarning = 0;
    manager->damage = 0;
}

void InitErrorManager(TErrorManager& manager, bool* aborting)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = ErrorExit;
    manager.pub.emit_message = EmitMessage;
    manager.pub.output_message = OutputMessage;
    manager.pub.format_message = FormatMessage;
    manager.pub.reset_error_mgr = ResetErrorManager;
    manager.aborting = aborting;
}

[[noreturn]] void RaiseFrom(TErrorManager& manager)
{
    if (manager.pending) {
        std::exception_ptr pending = std::exchange(manager.pending, nullptr);
        std::rethrow_exception(pending);
    }
    if (manager.stopped)
        throw EPxJpegException(L"Decoding stopped");
    throw EPxJpegException(PxJpegMessageText(manager.pub.msg_code));
}

// Runs Body (calls into the library) with the error manager's jump target
// set; an error exit raises after returning here. setjmp is never inlined
// into callers, and no object with a destructor lives between this frame and
// the library's.
template <class F>
void Guarded(TErrorManager& manager, F&& Body)
{
    if (setjmp(manager.jump) == 0) {
        Body();
        return;
    }
    RaiseFrom(manager);
}

// ---- source manager

struct TSourceManager {
    jpeg_source_mgr pub;  // first
    classlib::TStream* stream = nullptr;
    bool startOfFile = true;
    bool atEnd = false;  // the data ended: the buffer holds the fake end marker
    // The image's own data (not abbreviated tables): an end of the stream
    // before the library is done is a warning of damage, as the library's
    // own file source gives it, and where the input had got to is kept.
    bool image = false;
    bool endedInFirstRow = false;  // ... inside the first scan's first row of blocks, or before it
    bool* aborting = nullptr;
    TErrorManager* errors = nullptr;
    TPxJpegFillProc fill = nullptr;
    void* user = nullptr;
    JOCTET buffer[kBufferSize];
};

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<TSourceManager*>(cinfo->src)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<TSourceManager*>(cinfo->src);
    if (source->fill) {
        const uint8_t* data = nullptr;
        size_t count = 0;
        if (!source->fill(source->user, data, count) || !data || count == 0) {
            source->buffer[0] = 0xFF;
            source->buffer[1] = JPEG_EOI;
            data = source->buffer;
            count = 2;
            source->atEnd = true;
        }
        source->pub.next_input_byte = data;
        source->pub.bytes_in_buffer = count;
        source->startOfFile = false;
        return TRUE;
    }
    int64_t count = 0;
    bool failed = false;
    try {
        count = source->stream ? source->stream->Read(source->buffer, kBufferSize) : 0;
    } catch (...) {
        source->errors->pending = std::current_exception();
        failed = true;
    }
    // Outside the handler: the jump must not leave a catch block.
    if (failed)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (count <= 0) {
        if (source->startOfFile && source->aborting)
            *source->aborting = true;
        if (source->image) {
            if (!source->atEnd)
                source->endedInFirstRow = cinfo->input_scan_number <= 1 && cinfo->input_iMCU_row == 0;
            WARNMS(cinfo, JWRN_JPEG_EOF);
        }
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
        source->atEnd = true;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = static_cast<size_t>(count);
    source->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    auto* source = reinterpret_cast<TSourceManager*>(cinfo->src);
    size_t left = static_cast<size_t>(count);
    while (left > source->pub.bytes_in_buffer) {
        left -= source->pub.bytes_in_buffer;
        FillInputBuffer(cinfo);
        if (source->atEnd)
            return;  // a skip past the end leaves the fake end marker to be read
    }
    source->pub.next_input_byte += left;
    source->pub.bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

std::unique_ptr<TSourceManager> MakeSource(classlib::TStream* stream, bool image, bool* aborting,
                                           TErrorManager* errors)
{
    auto source = std::make_unique<TSourceManager>();
    source->image = image;
    source->pub.init_source = InitSource;
    source->pub.fill_input_buffer = FillInputBuffer;
    source->pub.skip_input_data = SkipInputData;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = TermSource;
    source->pub.next_input_byte = nullptr;
    source->pub.bytes_in_buffer = 0;
    source->stream = stream;
    source->aborting = aborting;
    source->errors = errors;
    return source;
}

// ---- destination manager

struct TDestinationManager {
    jpeg_destination_mgr pub;  // first
    classlib::TStream* stream = nullptr;
    bool* aborting = nullptr;
    TErrorManager* errors = nullptr;
    JOCTET buffer[kBufferSize];
};

// Writes Count bytes of the buffer; a short write sets the aborting flag, a
// raising stream ends the compression with its exception.
void FlushBuffer(j_compress_ptr cinfo, size_t count)
{
    auto* destination = reinterpret_cast<TDestinationManager*>(cinfo->dest);
    int64_t written = 0;
    bool failed = false;
    try {
        written = destination->stream->Write(destination->buffer, static_cast<int64_t>(count));
    } catch (...) {
        destination->errors->pending = std::current_exception();
        failed = true;
    }
    if (failed)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    if (written != static_cast<int64_t>(count) && destination->aborting)
        *destination->aborting = true;
}

void InitDestination(j_compress_ptr cinfo)
{
    auto* destination = reinterpret_cast<TDestinationManager*>(cinfo->dest);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = kBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    FlushBuffer(cinfo, kBufferSize);
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* destination = reinterpret_cast<TDestinationManager*>(cinfo->dest);
    const size_t used = kBufferSize - destination->pub.free_in_buffer;
    if (used > 0)
        FlushBuffer(cinfo, used);
    InitDestination(cinfo);
}

J_COLOR_SPACE LibraryColorSpace(TPxJpegColorSpace space, bool rows)
{
    switch (space) {
    case TPxJpegColorSpace::Gray: return JCS_GRAYSCALE;
    case TPxJpegColorSpace::RGB: return rows ? JCS_EXT_BGR : JCS_RGB;
    case TPxJpegColorSpace::YCbCr: return JCS_YCbCr;
    case TPxJpegColorSpace::CMYK: return JCS_CMYK;
    case TPxJpegColorSpace::YCCK: return JCS_YCCK;
    default: return JCS_UNKNOWN;
    }
}

TPxJpegColorSpace ToolkitColorSpace(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_GRAYSCALE: return TPxJpegColorSpace::Gray;
    case JCS_RGB: return TPxJpegColorSpace::RGB;
    case JCS_YCbCr: return TPxJpegColorSpace::YCbCr;
    case JCS_CMYK: return TPxJpegColorSpace::CMYK;
    case JCS_YCCK: return TPxJpegColorSpace::YCCK;
    default: return TPxJpegColorSpace::Unknown;
    }
}

J_DCT_METHOD LibraryDCTMethod(int method)
{
    switch (method) {
    case 1: return JDCT_IFAST;
    case 2: return JDCT_FLOAT;
    default: return JDCT_ISLOW;
    }
}

}  // namespace

std::wstring PxJpegMessageText(int Code)
{
    for (const TMessageText& entry : kMessages)
        if (entry.Code == Code)
            return entry.Text;
    return L"Corrupted";
}

int PxJpegPrematureEndCode() { return JWRN_HIT_MARKER; }

// ---- decoder

// ---- progress monitor: the caller's stop test

struct TStopMonitor {
    jpeg_progress_mgr pub;  // first
    TPxJpegStopTest test = nullptr;
    void* user = nullptr;
    TErrorManager* errors = nullptr;
};

void MonitorProgress(j_common_ptr cinfo)
{
    auto* monitor = reinterpret_cast<TStopMonitor*>(cinfo->progress);
    if (!monitor->test || !monitor->test(monitor->user))
        return;
    TErrorManager* manager = monitor->errors;
    manager->stopped = true;
    if (manager->aborting)
        *manager->aborting = true;
    longjmp(manager->jump, 1);
}

// The library's memory for one decoder, charged where the memory layer
// below makes it: a block that would raise what is in use past what is held
// takes the difference first. What is held is the most in use at once (or
// more, when taken ahead: ChargeCoefficients), given back with the decoder.
struct TLibraryCharge {
    TPxChargedBytes held;
    int64_t inUse = 0;

    bool Take(size_t Size)
    {
        const int64_t want = inUse + static_cast<int64_t>(Size);
        if (!held.Reach(want))
            return false;
        inUse = want;
        return true;
    }
    void Give(size_t Size) { inUse -= static_cast<int64_t>(Size); }
};

struct TPxJpegDecoder::Impl {
    TErrorManager errors;
    TStopMonitor monitor;
    // The library's memory layer charges through it (cinfo's client data);
    // the destructor destroys the library's state first.
    TLibraryCharge charge;
    jpeg_decompress_struct cinfo;
    bool created = false;
    bool* aborting = nullptr;
    std::unique_ptr<TSourceManager> source;
    std::unique_ptr<TSourceManager> tables;
};

TPxJpegDecoder::TPxJpegDecoder(bool* Aborting) : impl_(std::make_unique<Impl>())
{
    Impl* d = impl_.get();
    std::memset(&d->cinfo, 0, sizeof(d->cinfo));
    d->aborting = Aborting;
    InitErrorManager(d->errors, Aborting);
    d->cinfo.err = &d->errors.pub;
    // Kept by the library's creation; the memory layer charges through it.
    d->cinfo.client_data = &d->charge;
    Guarded(d->errors, [d] { jpeg_CreateDecompress(&d->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct)); });
    d->created = true;
}

TPxJpegDecoder::~TPxJpegDecoder()
{
    if (impl_->created)
        jpeg_destroy_decompress(&impl_->cinfo);
}

void TPxJpegDecoder::ReadTables(classlib::TStream* Tables)
{
    Impl* d = impl_.get();
    d->tables = MakeSource(Tables, false, d->aborting, &d->errors);
    d->cinfo.src = &d->tables->pub;
    Guarded(d->errors, [d] { jpeg_read_header(&d->cinfo, FALSE); });
}

void TPxJpegDecoder::SetSource(classlib::TStream* Stream)
{
    Impl* d = impl_.get();
    d->source = MakeSource(Stream, true, d->aborting, &d->errors);
    d->cinfo.src = &d->source->pub;
}

void TPxJpegDecoder::SetSourceFill(TPxJpegFillProc Fill, void* User)
{
    Impl* d = impl_.get();
    if (!d->source)
        SetSource(nullptr);
    d->source->fill = Fill;
    d->source->user = User;
}

void TPxJpegDecoder::SetSourceData(const uint8_t* Data, size_t Count)
{
    Impl* d = impl_.get();
    if (!d->source)
        SetSource(nullptr);
    d->source->pub.next_input_byte = Data;
    d->source->pub.bytes_in_buffer = Data ? Count : 0;
}

void TPxJpegDecoder::SaveMarkers()
{
    Impl* d = impl_.get();
    Guarded(d->errors, [d] {
        jpeg_save_markers(&d->cinfo, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m)
            jpeg_save_markers(&d->cinfo, JPEG_APP0 + m, 0xFFFF);
    });
}

void TPxJpegDecoder::ReadHeader(bool RequireImage)
{
    Impl* d = impl_.get();
    const boolean require = RequireImage ? TRUE : FALSE;
    Guarded(d->errors, [d, require] { jpeg_read_header(&d->cinfo, require); });
    const jpeg_decompress_struct& c = d->cinfo;
    header_.Width = static_cast<int32_t>(c.image_width);
    header_.Height = static_cast<int32_t>(c.image_height);
    header_.Components = c.num_components;
    header_.ColorSpace = ToolkitColorSpace(c.jpeg_color_space);
    header_.Progressive = c.progressive_mode != FALSE;
    header_.Arithmetic = c.arith_code != FALSE;
    header_.SawJFIF = c.saw_JFIF_marker != FALSE;
    header_.DensityUnit = c.density_unit;
    header_.XDensity = c.X_density;
    header_.YDensity = c.Y_density;
}

void TPxJpegDecoder::SetOutput(TPxJpegColorSpace Output)
{
    impl_->cinfo.out_color_space = LibraryColorSpace(Output, true);
}

void TPxJpegDecoder::SetScale(int Denominator)
{
    impl_->cinfo.scale_num = 1;
    impl_->cinfo.scale_denom = (Denominator == 2 || Denominator == 4 || Denominator == 8) ? Denominator : 1;
}

void TPxJpegDecoder::SetDCTMethod(int Method) { impl_->cinfo.dct_method = LibraryDCTMethod(Method); }

void TPxJpegDecoder::SetReplicatedUpsampling(bool Replicate)
{
    impl_->cinfo.do_fancy_upsampling = Replicate ? FALSE : TRUE;
}

void TPxJpegDecoder::SetStopTest(TPxJpegStopTest Test, void* User)
{
    Impl* d = impl_.get();
    std::memset(&d->monitor.pub, 0, sizeof(d->monitor.pub));
    d->monitor.pub.progress_monitor = MonitorProgress;
    d->monitor.test = Test;
    d->monitor.user = User;
    d->monitor.errors = &d->errors;
    d->cinfo.progress = Test ? &d->monitor.pub : nullptr;
}

bool TPxJpegDecoder::ChargeCoefficients()
{
    // The library's state once a header with an image was read (its
    // DSTATE_READY): only then are the blocks known, and only then may the
    // scans be asked about without an error.
    constexpr int kHeaderRead = 202;
    jpeg_decompress_struct& c = impl_->cinfo;
    if (c.global_state != kHeaderRead || (!c.progressive_mode && !jpeg_has_multiple_scans(&c)))
        return true;
    // As the library's coefficient controller sizes its arrays: blocks
    // rounded up to whole sampling units, one 64-coefficient block of
    // 2-byte values each.
    int64_t bytes = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& comp = c.comp_info[i];
        const int64_t h = std::max(comp.h_samp_factor, 1), v = std::max(comp.v_samp_factor, 1);
        const int64_t across = (int64_t{comp.width_in_blocks} + h - 1) / h * h;
        const int64_t down = (int64_t{comp.height_in_blocks} + v - 1) / v * v;
        bytes += across * down * int64_t{sizeof(JBLOCK)};
    }
    TLibraryCharge& charge = impl_->charge;
    return charge.held.Reach(charge.inUse + bytes);
}

int64_t TPxJpegDecoder::ChargedBytes() const { return impl_->charge.held.Held(); }

void TPxJpegDecoder::Start()
{
    Impl* d = impl_.get();
    Guarded(d->errors, [d] { jpeg_start_decompress(&d->cinfo); });
}

int32_t TPxJpegDecoder::OutputWidth() const { return static_cast<int32_t>(impl_->cinfo.output_width); }
int32_t TPxJpegDecoder::OutputHeight() const { return static_cast<int32_t>(impl_->cinfo.output_height); }
int32_t TPxJpegDecoder::OutputComponents() const { return impl_->cinfo.output_components; }
int32_t TPxJpegDecoder::OutputScanline() const { return static_cast<int32_t>(impl_->cinfo.output_scanline); }

bool TPxJpegDecoder::ReadRow(uint8_t* Row)
{
    Impl* d = impl_.get();
    JDIMENSION got = 0;
    JSAMPROW rows[1] = {Row};
    Guarded(d->errors, [d, &got, &rows] { got = jpeg_read_scanlines(&d->cinfo, rows, 1); });
    return got == 1;
}

void TPxJpegDecoder::Finish()
{
    Impl* d = impl_.get();
    Guarded(d->errors, [d] { jpeg_finish_decompress(&d->cinfo); });
}

std::vector<TPxJpegMarker> TPxJpegDecoder::Markers() const
{
    std::vector<TPxJpegMarker> result;
    for (jpeg_saved_marker_ptr m = impl_->cinfo.marker_list; m; m = m->next)
        result.push_back({static_cast<uint8_t>(m->marker), m->data, m->data_length});
    return result;
}

int TPxJpegDecoder::WarningCount() const { return static_cast<int>(impl_->errors.pub.num_warnings); }
int TPxJpegDecoder::LastWarningCode() const { return impl_->errors.lastWarning; }
bool TPxJpegDecoder::DataDamaged() const { return impl_->errors.damage > 0; }
bool TPxJpegDecoder::DataEnded() const { return impl_->source && impl_->source->atEnd; }
bool TPxJpegDecoder::DataEndedBeforeFirstRow() const
{
    return impl_->source && impl_->source->atEnd && impl_->source->endedInFirstRow;
}

// ---- encoder

struct TPxJpegEncoder::Impl {
    TErrorManager errors;
    jpeg_compress_struct cinfo;
    bool created = false;
    bool* aborting = nullptr;
    std::unique_ptr<TDestinationManager> destination;
};

TPxJpegEncoder::TPxJpegEncoder(bool* Aborting) : impl_(std::make_unique<Impl>())
{
    Impl* d = impl_.get();
    std::memset(&d->cinfo, 0, sizeof(d->cinfo));
    d->aborting = Aborting;
    InitErrorManager(d->errors, Aborting);
    d->cinfo.err = &d->errors.pub;
    Guarded(d->errors, [d] { jpeg_CreateCompress(&d->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct)); });
    d->created = true;
}

TPxJpegEncoder::~TPxJpegEncoder()
{
    if (impl_->created)
        jpeg_destroy_compress(&impl_->cinfo);
}

void TPxJpegEncoder::SetDestination(classlib::TStream* Stream)
{
    Impl* d = impl_.get();
    d->destination = std::make_unique<TDestinationManager>();
    d->destination->pub.init_destination = InitDestination;
    d->destination->pub.empty_output_buffer = EmptyOutputBuffer;
    d->destination->pub.term_destination = TermDestination;
    d->destination->stream = Stream;
    d->destination->aborting = d->aborting;
    d->destination->errors = &d->errors;
    d->cinfo.dest = &d->destination->pub;
}

void TPxJpegEncoder::Start(const TPxJpegEncodeSettings& Settings)
{
    Impl* d = impl_.get();
    const TPxJpegEncodeSettings* s = &Settings;
    Guarded(d->errors, [d, s] {
        jpeg_compress_struct& c = d->cinfo;
        c.image_width = static_cast<JDIMENSION>(s->Width);
        c.image_height = static_cast<JDIMENSION>(s->Height);
        c.input_components = s->InputCMYK ? 4 : 3;
        c.in_color_space = s->InputCMYK ? JCS_CMYK : JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        jpeg_set_colorspace(&c, LibraryColorSpace(s->FileColorSpace, false));
        auto density = [](int32_t v) -> UINT16 { return static_cast<UINT16>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); };
        c.density_unit = static_cast<UINT8>(s->DensityUnit);
        c.X_density = density(s->XDensity);
        c.Y_density = density(s->YDensity);
        c.dct_method = LibraryDCTMethod(s->DCTMethod);
        c.optimize_coding = s->OptimizeCoding ? TRUE : FALSE;
        c.smoothing_factor = s->Smoothing < 0 ? 0 : (s->Smoothing > 100 ? 100 : s->Smoothing);
        jpeg_set_quality(&c, s->Quality, TRUE);
        if (s->FileColorSpace == TPxJpegColorSpace::YCbCr && s->LumaH > 0 && s->LumaV > 0) {
            c.comp_info[0].h_samp_factor = s->LumaH;
            c.comp_info[0].v_samp_factor = s->LumaV;
            c.comp_info[1].h_samp_factor = 1;
            c.comp_info[1].v_samp_factor = 1;
            c.comp_info[2].h_samp_factor = 1;
            c.comp_info[2].v_samp_factor = 1;
        }
        if (s->WriteJFIF)
            c.write_JFIF_header = TRUE;
        if (s->Progressive)
            jpeg_simple_progression(&c);
        jpeg_start_compress(&c, TRUE);
    });
}

void TPxJpegEncoder::WriteMarker(uint8_t Type, const uint8_t* Data, uint32_t Length)
{
    if (Length > PxJpegMaxMarkerPayload)
        return;
    Impl* d = impl_.get();
    Guarded(d->errors, [d, Type, Data, Length] { jpeg_write_marker(&d->cinfo, Type, Data, Length); });
}

void TPxJpegEncoder::WriteRow(const uint8_t* Row)
{
    Impl* d = impl_.get();
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(Row)};
    Guarded(d->errors, [d, &rows] { jpeg_write_scanlines(&d->cinfo, rows, 1); });
}

void TPxJpegEncoder::Finish()
{
    Impl* d = impl_.get();
    Guarded(d->errors, [d] { jpeg_finish_compress(&d->cinfo); });
}

// ---- memory

// The library's memory manager takes every block it uses through the small
// system-dependent layer below (the functions its memory manager declares
// for the system; this definition takes the place of the library's own,
// which allocates from the heap alike). Large blocks carry a header naming
// the pool they belong to, so that they go back where they came from
// whichever thread frees them.

namespace {

struct alignas(16) TBlockHeader {
    TPxJpegMemoryPool::Impl* pool;  // nullptr: a heap block
    size_t capacity;                // the usable bytes after the header
    int64_t idleHeld;               // bytes taken from the pool's idle charge for it
};

// The pool of the innermost TPxJpegMemoryScope of this thread.
thread_local TPxJpegMemoryPool::Impl* threadPool = nullptr;

// Fresh pooled blocks are made in whole steps of this size, so that images
// of nearly the same size share their blocks.
constexpr size_t kPoolStep = size_t{64} << 10;

TBlockHeader* HeapBlock(size_t Size)
{
    if (Size > std::numeric_limits<size_t>::max() - sizeof(TBlockHeader)) return nullptr;
    auto* block = static_cast<TBlockHeader*>(std::malloc(sizeof(TBlockHeader) + Size));
    if (block) {
        block->pool = nullptr;
        block->capacity = Size;
        block->idleHeld = 0;
    }
    return block;
}

}  // namespace

struct TPxJpegMemoryPool::Impl {
    mutable std::mutex mutex;
    std::vector<TBlockHeader*> idle;  // the longest idle first
    int64_t idleBytes = 0;
    int64_t busyBytes = 0;
    int64_t limit = std::numeric_limits<int64_t>::max();
    TCounts counts;
    // Idle blocks are kept only with their bytes taken from it (may be
    // empty). Taken from and given back to outside mutex: the charge has
    // its own lock.
    std::shared_ptr<TPxMemoryCharge> idleCharge;

    // Gives back what Blocks hold of the idle charge and frees them; outside
    // mutex.
    void Free(const std::vector<TBlockHeader*>& Blocks)
    {
        int64_t held = 0;
        for (TBlockHeader* block : Blocks) {
            held += block->idleHeld;
            FreePresentPages(block);
        }
        if (held > 0 && idleCharge)
            idleCharge->Give(held);
    }

    // The smallest idle block that holds Size bytes wasting at most a
    // quarter of itself, else a fresh one; nullptr when none can be had.
    void* Take(size_t Size)
    {
        TBlockHeader* chosen = nullptr;
        int64_t given = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::size_t best = idle.size();
            for (std::size_t i = 0; i < idle.size(); ++i) {
                const size_t capacity = idle[i]->capacity;
                if (capacity >= Size && capacity - Size <= capacity / 4 &&
                    (best == idle.size() || capacity < idle[best]->capacity))
                    best = i;
            }
            if (best < idle.size()) {
                TBlockHeader* block = idle[best];
                idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(best));
                const auto bytes = static_cast<int64_t>(block->capacity);
                idleBytes -= bytes;
                busyBytes += bytes;
                counts.ReusedBlocks++;
                counts.ReusedBytes += bytes;
                // The borrower's charge took Size; the rest of the block
                // stays taken from the idle charge while it is lent.
                const int64_t keep = std::min(block->idleHeld, bytes - static_cast<int64_t>(Size));
                given = block->idleHeld - keep;
                block->idleHeld = keep;
                chosen = block;
            }
        }
        if (chosen) {
            if (given > 0 && idleCharge)
                idleCharge->Give(given);
            return chosen + 1;
        }
        const size_t rounded = Size <= std::numeric_limits<size_t>::max() - kPoolStep
                                   ? (Size + kPoolStep - 1) / kPoolStep * kPoolStep
                                   : Size;
        if (rounded > std::numeric_limits<size_t>::max() - sizeof(TBlockHeader)) return nullptr;
        auto* block = static_cast<TBlockHeader*>(AllocatePresentPages(sizeof(TBlockHeader) + rounded));
        if (!block) return nullptr;
        block->pool = this;
        block->capacity = rounded;
        block->idleHeld = 0;
        const auto bytes = static_cast<int64_t>(rounded);
        std::vector<TBlockHeader*> freed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            busyBytes += bytes;
            counts.FreshBlocks++;
            counts.FreshBytes += bytes;
            Trim(freed);
        }
        Free(freed);
        return block + 1;
    }

    // Block comes back from its borrower, whose charge still holds what it
    // asked for (given back after this): kept idle only with the whole block
    // taken from the idle charge, else freed now.
    void Give(TBlockHeader* Block)
    {
        const auto bytes = static_cast<int64_t>(Block->capacity);
        std::vector<TBlockHeader*> freed;
        if (idleCharge && bytes > Block->idleHeld) {
            if (idleCharge->Take(bytes - Block->idleHeld))
                Block->idleHeld = bytes;
            else
                freed.push_back(Block);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            busyBytes -= bytes;
            if (freed.empty()) {
                idle.push_back(Block);
                idleBytes += bytes;
            }
            Trim(freed);
        }
        Free(freed);
    }

    // Takes the longest idle blocks out of the pool until all blocks fit in
    // the limit; the caller frees them (outside the lock).
    void Trim(std::vector<TBlockHeader*>& Freed)
    {
        std::size_t n = 0;
        while (n < idle.size() && busyBytes + idleBytes > limit) {
            idleBytes -= static_cast<int64_t>(idle[n]->capacity);
            Freed.push_back(idle[n]);
            ++n;
        }
        idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

TPxJpegMemoryPool::TPxJpegMemoryPool() : impl_(std::make_unique<Impl>()) {}

TPxJpegMemoryPool::~TPxJpegMemoryPool() { impl_->Free(impl_->idle); }

void TPxJpegMemoryPool::SetLimit(int64_t Bytes)
{
    std::vector<TBlockHeader*> freed;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->limit = std::max<int64_t>(Bytes, 0);
        impl_->Trim(freed);
    }
    impl_->Free(freed);
}

void TPxJpegMemoryPool::SetIdleCharge(std::shared_ptr<TPxMemoryCharge> Charge)
{
    impl_->idleCharge = std::move(Charge);
}

void TPxJpegMemoryPool::FreeIdle()
{
    std::vector<TBlockHeader*> freed;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        freed.swap(impl_->idle);
        impl_->idleBytes = 0;
    }
    impl_->Free(freed);
}

int64_t TPxJpegMemoryPool::GetLimit() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->limit;
}

int64_t TPxJpegMemoryPool::IdleBytes() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->idleBytes;
}

int64_t TPxJpegMemoryPool::BusyBytes() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->busyBytes;
}

TPxJpegMemoryPool::TCounts TPxJpegMemoryPool::Counts() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counts;
}

TPxJpegMemoryScope::TPxJpegMemoryScope(TPxJpegMemoryPool* Pool) : previous_(threadPool)
{
    threadPool = Pool ? Pool->impl_.get() : nullptr;
}

TPxJpegMemoryScope::~TPxJpegMemoryScope() { threadPool = previous_; }

}  // namespace imaging

// The system-dependent memory layer the library's memory manager calls.
struct backing_store_struct;

extern "C" {

// A decoder's blocks are charged (its client data is its TLibraryCharge);
// a refused take answers as a system without memory does (nullptr), which
// the library's memory manager turns into its out-of-memory error. The
// sizes given to the free functions are those asked for.

void* jpeg_get_small(j_common_ptr cinfo, size_t sizeofobject)
{
    auto* charge = static_cast<imaging::TLibraryCharge*>(cinfo->client_data);
    if (charge && !charge->Take(sizeofobject)) return nullptr;
    void* object = std::malloc(sizeofobject);
    if (!object && charge) charge->Give(sizeofobject);
    return object;
}

void jpeg_free_small(j_common_ptr cinfo, void* object, size_t sizeofobject)
{
    std::free(object);
    if (auto* charge = static_cast<imaging::TLibraryCharge*>(cinfo->client_data); charge && object)
        charge->Give(sizeofobject);
}

void* jpeg_get_large(j_common_ptr cinfo, size_t sizeofobject)
{
    using imaging::TBlockHeader;
    auto* charge = static_cast<imaging::TLibraryCharge*>(cinfo->client_data);
    if (charge && !charge->Take(sizeofobject)) return nullptr;
    void* object = nullptr;
    if (imaging::TPxJpegMemoryPool::Impl* pool = imaging::threadPool;
        pool && sizeofobject >= static_cast<size_t>(imaging::TPxJpegMemoryPool::kSmallest)) {
        object = pool->Take(sizeofobject);
    } else {
        TBlockHeader* block = imaging::HeapBlock(sizeofobject);
        object = block ? block + 1 : nullptr;
    }
    if (!object && charge) charge->Give(sizeofobject);
    return object;
}

void jpeg_free_large(j_common_ptr cinfo, void* object, size_t sizeofobject)
{
    if (!object) return;
    // The block is freed or kept by the pool (its idle charge taking it)
    // before the borrower's charge gives it back: never uncharged meanwhile.
    auto* block = static_cast<imaging::TBlockHeader*>(object) - 1;
    if (block->pool)
        block->pool->Give(block);
    else
        std::free(block);
    if (auto* charge = static_cast<imaging::TLibraryCharge*>(cinfo->client_data))
        charge->Give(sizeofobject);
}

// No limit of its own: all a request asks for, unless the caller set the
// library's limit on its memory.
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t max_bytes_needed, size_t already_allocated)
{
    const long limit = cinfo->mem->max_memory_to_use;
    if (limit <= 0) return max_bytes_needed;
    return static_cast<size_t>(limit) > already_allocated ? static_cast<size_t>(limit) - already_allocated : 0;
}

// Images are never kept in temporary files.
void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) { ERREXIT(cinfo, JERR_NO_BACKING_STORE); }

long jpeg_mem_init(j_common_ptr) { return 0; }

void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"

namespace imaging {

// ---- test seams

void PxJpegRaiseErrorForTest(int Code, bool* Aborting)
{
    TErrorManager manager;
    InitErrorManager(manager, Aborting);
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = &manager.pub;
    Guarded(manager, [&cinfo, Code] {
        cinfo.err->msg_code = Code;
        (*cinfo.err->error_exit)(reinterpret_cast<j_common_ptr>(&cinfo));
    });
}

void PxJpegWarnForTest(const std::vector<int>& Codes, int& Count, int& LastCode)
{
    TErrorManager manager;
    InitErrorManager(manager, nullptr);
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = &manager.pub;
    (*manager.pub.reset_error_mgr)(reinterpret_cast<j_common_ptr>(&cinfo));
    for (int code : Codes) {
        manager.pub.msg_code = code;
        (*manager.pub.emit_message)(reinterpret_cast<j_common_ptr>(&cinfo), -1);
        // Trace messages in between must not count or change the code kept.
        manager.pub.msg_code = JTRC_EOI;
        (*manager.pub.emit_message)(reinterpret_cast<j_common_ptr>(&cinfo), 1);
    }
    Count = static_cast<int>(manager.pub.num_warnings);
    LastCode = manager.lastWarning;
}

}  // namespace imaging
