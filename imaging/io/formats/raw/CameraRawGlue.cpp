/*
 * Connects the camera-raw library to the program's streams. TRawStreamSource answers the library's
 * reads, seeks and token scans from a borrowed stream, and TScaledLibRaw multiplies the red and
 * blue scaling factors that the library computes. Identify resets all state, screens
 * TIFF-structured data with CfaPatternsAgree, opens the stream and copies the camera's names,
 * sizes and pixel aspect into public fields. Decode then charges the expected working memory,
 * unpacks and processes the data, and publishes the library's image. The source and the decoder
 * live in TImpl until RAWClearDecoderState or destruction, and Decode needs a successful Identify
 * first.
 */
#include "imaging/io/formats/raw/CameraRawGlue.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxMemoryCharge.h"

namespace imaging {

namespace {

// The decoder's data source over a borrowed stream; positions count from
// the stream's position 0.
class TRawStreamSource : public LibRaw_abstract_datastream {
public:
    // The size is taken once, here. Seeks from the end and eof use this value, so a later change
    // in the stream's length is not seen.
    explicit TRawStreamSource(classlib::TStream* Stream) : stream_(Stream), size_(Stream->GetSize())
    {
        stream_->SetPosition(0);
    }

    int valid() override { return stream_ != nullptr; }

    int read(void* Buffer, size_t Size, size_t Count) override
    {
        if (Size == 0 || Count == 0)
            return 0;
        // A request whose byte count Size x Count would not fit in a signed 64-bit value is
        // refused, and 0 items come back.
        if (Count > static_cast<size_t>(INT64_MAX) / Size)
            return 0;
        const int64_t want = static_cast<int64_t>(Size * Count);
        const int64_t got = stream_->Read(Buffer, want);
        // Only whole items are counted. With Size 4 and 10 bytes read, 2 items come back and the
        // last 2 bytes count for nothing. A negative read result counts as 0.
        return static_cast<int>(std::max<int64_t>(got, 0) / static_cast<int64_t>(Size));
    }

    int seek(INT64 Offset, int Whence) override
    {
        int64_t target;
        switch (Whence) {
        case SEEK_SET: target = Offset; break;
        case SEEK_CUR: target = stream_->GetPosition() + Offset; break;
        case SEEK_END: target = size_ + Offset; break;
        default: return -1;
        }
        // A target before the start or past the end lands on 0 or on the size, and the call still
        // reports success. For example, SEEK_END with Offset 100 on a 1000-byte stream goes to
        // 1000.
        target = std::clamp<int64_t>(target, 0, size_);
        stream_->SetPosition(target);
        return 0;
    }

    INT64 tell() override { return stream_->GetPosition(); }
    INT64 size() override { return size_; }

    int get_char() override
    {
        uint8_t c;
        // The byte comes back as 0 to 255, or as -1 at the end of the data, as getc does.
        return stream_->Read(&c, 1) == 1 ? c : -1;
    }

    char* gets(char* Text, int Size) override
    {
        if (Size <= 0)
            return nullptr;
        int n = 0;
        // Works like fgets: at most Size - 1 bytes are read, stopping after a newline, and the
        // text is always zero-terminated. The result is nullptr when not a single byte was read.
        while (n < Size - 1) {
            const int c = get_char();
            if (c < 0)
                break;
            Text[n++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        Text[n] = 0;
        return n > 0 ? Text : nullptr;
    }

    int scanf_one(const char* Format, void* Value) override
    {
        char token[32];
        int n = 0;
        int c = get_char();
        // Blanks, tabs, line ends and zero bytes before the token are skipped. The result is -1
        // when the data end first.
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0)
            c = get_char();
        if (c < 0)
            return -1;
        // The token ends at the next such separator, at the end of the data, or after 31 bytes.
        // The separator that ended it is consumed, and the rest of a longer token is left for the
        // next call.
        while (c >= 0 && n < static_cast<int>(sizeof token) - 1 && c != ' ' && c != '\t' && c != '\r' &&
               c != '\n' && c != 0) {
            token[n++] = static_cast<char>(c);
            c = get_char();
        }
        token[n] = 0;
        return std::sscanf(token, Format, Value);
    }

    int eof() override { return stream_->GetPosition() >= size_; }
    void* make_jas_stream() override { return nullptr; }

private:
    classlib::TStream* stream_;
    int64_t size_;
};

// The decoder with the red and blue multipliers applied to the scaling
// factors it computed (after its white balance).
class TScaledLibRaw : public LibRaw {
public:
    double RedScale = 1.0;
    double BlueScale = 1.0;

protected:
    void scale_colors_loop(float scale_mul[4]) override
    {
        // Index 0 is red and index 2 is blue; the two greens (1 and 3) keep the library's factors.
        // With RedScale 1.1, a factor of 2.0 becomes 2.2.
        scale_mul[0] = static_cast<float>(scale_mul[0] * RedScale);
        scale_mul[2] = static_cast<float>(scale_mul[2] * BlueScale);
        LibRaw::scale_colors_loop(scale_mul);
    }
};

// The decoder library overruns its colour-filter pattern table on a TIFF
// CFAPattern (tag 33422) of more than 4 entries whose size is not the
// CFARepeatPatternDim (33421) before it, and on one of 36 entries whose
// repeat is not 6 x 6 (its writes never stop). Walks the directories of a TIFF-structured
// stream (the chain and the sub-directories, at most 64) and tells whether
// every such pattern agrees with its repeat; other streams pass. The stream's
// position is kept.
bool CfaPatternsAgree(classlib::TStream& Stream)
{
    const int64_t kept = Stream.GetPosition();
    // The scope guard puts the position back on every return path.
    classlib::TOnExit restore([&Stream, kept] { Stream.SetPosition(kept); });
    uint8_t b[12];
    bool big = false;
    // Reads Count bytes at Pos into b. The result is false when those bytes would reach past the
    // stream's end.
    auto readAt = [&](int64_t Pos, int Count) {
        if (Pos < 0 || Pos + Count > Stream.GetSize())
            return false;
        Stream.SetPosition(Pos);
        return PxReadExact(Stream, b, Count);
    };
    auto u16 = [&](const uint8_t* p) { return big ? PxBe16(p) : PxLe16(p); };
    auto u32 = [&](const uint8_t* p) { return big ? PxBe32(p) : PxLe32(p); };
    // Data that does not start with "II" or "MM" is not TIFF-structured and passes.
    if (!readAt(0, 8) || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')))
        return true;
    big = b[0] == 'M';
    std::vector<uint32_t> todo{u32(b + 4)};
    std::vector<uint32_t> seen;
    while (!todo.empty() && seen.size() < 64) {
        const uint32_t ifd = todo.back();
        todo.pop_back();
        if (ifd == 0 || std::find(seen.begin(), seen.end(), ifd) != seen.end() || !readAt(ifd, 2))
            continue;
        seen.push_back(ifd);
        const int entries = u16(b);
        // Both stay -1 until a repeat entry is met in this directory. A pattern entry before the
        // repeat compares its count with (-1) x (-1) = 1, and since the count is above 4 it fails.
        int64_t rows = -1, columns = -1;
        for (int i = 0; i < entries; ++i) {
            if (!readAt(int64_t{ifd} + 2 + 12 * i, 12))
                break;
            const uint16_t tag = u16(b), type = u16(b + 2);
            // A repeat of two SHORTs (type 3) holds rows and columns in the value field itself.
            // Tag 330 (sub-directories) with one offset keeps that offset in the value field; with
            // 2 to 16, the value points at an array of 4-byte offsets, each of which is queued.
            // Larger counts are not followed.
            const uint32_t count = u32(b + 4), value = u32(b + 8);
            if (tag == 33421 && type == 3 && count == 2) {
                rows = u16(b + 8);
                columns = u16(b + 10);
            } else if (tag == 33422 && count > 4 &&
                       (count != rows * columns || (count == 36 && (rows != 6 || columns != 6)))) {
                // A pattern of 16 entries after a 4 x 4 repeat passes. One of 36 after a 4 x 9
                // repeat fails, even though 4 x 9 = 36. One of 36 after a 6 x 6 repeat passes.
                return false;
            }
            else if (tag == 330 && count == 1)
                todo.push_back(value);
            else if (tag == 330 && count <= 16)
                for (uint32_t k = 0; k < count; ++k)
                    if (readAt(int64_t{value} + 4 * k, 4))
                        todo.push_back(u32(b));
        }
        // The 4 bytes after the last entry link the next directory of the chain; a 0 there ends
        // the chain.
        if (readAt(int64_t{ifd} + 2 + 12 * int64_t{entries}, 4))
            todo.push_back(u32(b));
    }
    return true;
}

void IgnoreMemoryError(void*, const char*, const char*) {}
// The decoder's data errors: an offset of -1 says the data ended.
void NoteDataError(void* Ended, const char*, const int Offset)
{
    // Ended points at the decoder's DataEnded, as registered in Identify.
    if (Offset < 0)
        *static_cast<bool*>(Ended) = true;
}

std::wstring Widen(const char* Text)
{
    std::wstring w;
    // Each byte becomes the wide character with the same code, 0 to 255. A null pointer gives an
    // empty string.
    for (; Text && *Text; ++Text)
        w.push_back(static_cast<unsigned char>(*Text));
    return w;
}

// The library's fixed-size name fields need not end in a zero byte, so at most Size bytes are
// taken, up to the first zero.
std::string Field(const char* Text, size_t Size) { return std::string(Text, strnlen(Text, Size)); }

}  // namespace

struct TPxRawDecoder::TImpl {
    // The library's working memory for the decode, taken before it unpacks.
    TPxChargedBytes charged;
    std::unique_ptr<TScaledLibRaw> raw;
    std::unique_ptr<TRawStreamSource> source;
    const std::function<void(int)>* progress = nullptr;
    const std::function<bool()>* cancelled = nullptr;
    // scaled records that 70 has already been reported, so that value goes out once per Decode.
    bool scaled = false;

    static int OnProgress(void* Data, enum LibRaw_progress Stage, int, int)
    {
        auto* self = static_cast<TImpl*>(Data);
        // A non-zero return asks the library to stop. The decode then ends with an error code, and
        // Decode throws.
        if (self->cancelled && *self->cancelled && (*self->cancelled)())
            return 1;
        // Stage values grow along the library's pipeline, so the first stage after the colour
        // scaling reports 70.
        if (!self->scaled && Stage > LIBRAW_PROGRESS_SCALE_COLORS) {
            self->scaled = true;
            if (self->progress && *self->progress)
                (*self->progress)(70);
        }
        return 0;
    }
};

TPxRawDecoder::TPxRawDecoder() : impl_(std::make_unique<TImpl>()) {}

TPxRawDecoder::~TPxRawDecoder() { RAWClearDecoderState(); }

void TPxRawDecoder::RAWClearDecoderState()
{
    // The decoder is released before the source it reads from. Then the memory charge is released,
    // and every field returns to its default.
    impl_->raw.reset();
    impl_->source.reset();
    impl_->charged.Clear();
    Make.clear();
    Model.clear();
    Model2.clear();
    RawWidth = RawHeight = Width = Height = 0;
    Filters = 0;
    Foveon = false;
    FujiWidth = 0;
    XMag = YMag = 1;
    DataEnded = false;
    ImageWidth = ImageHeight = 0;
    Image = nullptr;
}

bool TPxRawDecoder::Identify(classlib::TStream* Stream, const TPxRawDecodeOptions& Options)
{
    // Each call starts from nothing, so a failed Identify leaves no decoder behind, and Decode
    // then throws.
    RAWClearDecoderState();
    if (!Stream)
        return false;
    impl_->raw = std::make_unique<TScaledLibRaw>();
    TScaledLibRaw& raw = *impl_->raw;
    raw.set_memerror_handler(IgnoreMemoryError, nullptr);
    // NoteDataError sets DataEnded when the library reports an offset of -1.
    raw.set_dataerror_handler(NoteDataError, &DataEnded);
    raw.RedScale = Options.RedScale;
    raw.BlueScale = Options.BlueScale;
    libraw_output_params_t& o = raw.imgdata.params;
    o.half_size = Options.HalfSize ? 1 : 0;
    o.four_color_rgb = Options.FourColorRGB ? 1 : 0;
    o.use_auto_wb = Options.UseAutoWB ? 1 : 0;
    o.use_camera_wb = Options.UseCameraWB ? 1 : 0;
    // user_qual 0 selects the library's bilinear interpolation, and 1 selects its VNG gradient
    // method.
    o.user_qual = Options.QuickInterpolate ? 0 : 1;
    // The Fuji 45-degree layout is kept. Output is in sRGB (output_color 1), and highlights are
    // clipped (highlight 0).
    o.use_fuji_rotate = 0;
    o.output_color = 1;
    o.highlight = 0;
    impl_->source = std::make_unique<TRawStreamSource>(Stream);
    // The pattern check runs before open_datastream, which is where the library parses the pattern
    // entries.
    if (!CfaPatternsAgree(*Stream) || raw.open_datastream(impl_->source.get()) != LIBRAW_SUCCESS) {
        // DataEnded survives the clearing, so the caller can tell a cut-off file from an unknown
        // one.
        const bool ended = DataEnded;
        RAWClearDecoderState();
        DataEnded = ended;
        return false;
    }
    const libraw_iparams_t& id = raw.imgdata.idata;
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    Make = Field(id.make, sizeof id.make);
    Model = Field(id.model, sizeof id.model);
    Model2 = Field(raw.imgdata.color.model2, sizeof raw.imgdata.color.model2);
    RawWidth = s.raw_width;
    RawHeight = s.raw_height;
    Width = s.width;
    Height = s.height;
    Filters = id.filters;
    Foveon = id.is_foveon != 0;
    // The library's Fuji width, 0 for other sensors.
    FujiWidth = raw.is_fuji_rotated();
    XMag = YMag = 1;
    // The pixel aspect becomes a whole repeat count, rounded. An aspect of 2.0 gives XMag 2; 0.5
    // gives YMag 1 / 0.5 = 2; 1.2 gives XMag 1.
    if (s.pixel_aspect > 1.0)
        XMag = std::max(1, static_cast<int>(s.pixel_aspect + 0.5));
    else if (s.pixel_aspect > 0 && s.pixel_aspect < 1.0)
        YMag = std::max(1, static_cast<int>(1.0 / s.pixel_aspect + 0.5));
    return true;
}

void TPxRawDecoder::SetQuickInterpolate(bool Value)
{
    if (impl_->raw)
        impl_->raw->imgdata.params.user_qual = Value ? 0 : 1;
}

void TPxRawDecoder::Decode(const std::function<void(int)>& Progress, const std::function<bool()>& Cancelled)
{
    if (!impl_->raw)
        throw classlib::Exception(L"No camera raw data identified");
    TScaledLibRaw& raw = *impl_->raw;
    // The two callbacks are held as pointers only while the library runs, and are reset to null
    // once it returns.
    impl_->progress = &Progress;
    impl_->cancelled = &Cancelled;
    impl_->scaled = false;
    // What the library will hold, taken before it unpacks: the sensor's
    // samples (16 bits each, four per pixel without a colour filter), the
    // image of four 16-bit channels, and as much again for the
    // interpolation's and the colour conversion's working copies.
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    // Example: a 6000 x 4000 sensor with a colour filter needs 48,000,000 bytes of samples and an
    // image of 6000 x 4000 x 8 = 192,000,000 bytes. The image is charged twice, giving 432,000,000
    // in all. Without a filter, the sensor part is four times larger.
    const int64_t sensor = int64_t(s.raw_width) * s.raw_height * 2 * (raw.imgdata.idata.filters ? 1 : 4);
    // iwidth and iheight give the output size, which is halved with HalfSize. width and height
    // stand in while iwidth is not yet set.
    const int64_t image = (s.iwidth > 0 ? int64_t(s.iwidth) * s.iheight : int64_t(s.width) * s.height) * 8;
    impl_->charged.Clear();
    // A charge that the memory accounting refuses becomes std::bad_alloc before any unpacking.
    if (!impl_->charged.Take(sensor + 2 * image))
        throw std::bad_alloc();
    raw.set_progress_handler(TImpl::OnProgress, impl_.get());
    int rc = raw.unpack();
    if (rc == LIBRAW_SUCCESS)
        rc = raw.dcraw_process();
    raw.set_progress_handler(nullptr, nullptr);
    impl_->progress = nullptr;
    impl_->cancelled = nullptr;
    // A missing image counts as failure even with a success code. The library's text for rc
    // becomes the exception message.
    if (rc != LIBRAW_SUCCESS || !raw.imgdata.image)
        throw classlib::Exception(Widen(LibRaw::strerror(rc)));
    // 70 goes out once, even when the library never passed the scaling stage.
    if (!impl_->scaled && Progress)
        Progress(70);
    ImageWidth = raw.imgdata.sizes.iwidth;
    ImageHeight = raw.imgdata.sizes.iheight;
    // Image points into the library's own buffer, which lives as long as raw does.
    Image = raw.imgdata.image;
}

}  // namespace imaging
