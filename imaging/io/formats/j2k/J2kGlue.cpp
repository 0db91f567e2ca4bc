#include "imaging/io/formats/j2k/J2kGlue.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "imaging/io/formats/j2k/J2kCost.h"
#include "imaging/model/PxMemoryCharge.h"

namespace imaging {

struct TJ2kImage::TImpl {
    opj_image_t* Image = nullptr;
    int Levels = -1;  // see TJ2kImage::Levels
    // The decoded samples' bytes, taken from the decoding thread's charge
    // before the codec made them; given back when the image goes.
    TPxChargedBytes Samples;
    ~TImpl()
    {
        if (Image)
            opj_image_destroy(Image);
        Samples.Clear();
    }
};

namespace {

// ---- the codec's stream callbacks over TJ2kStreamProcs

bool StopAsked(const TJ2kStreamProcs* P) { return P->Stopped && P->Stopped(P->StopContext); }

OPJ_SIZE_T ReadProc(void* Buffer, OPJ_SIZE_T Count, void* User)
{
    auto* p = static_cast<const TJ2kStreamProcs*>(User);
    if (StopAsked(p) || !p->Read)
        return static_cast<OPJ_SIZE_T>(-1);
    // At most one chunk per call, also when the codec reads a long
    // tile-part straight into its own buffer: it asks again for the rest,
    // and a stop is seen in between.
    int64_t count = static_cast<int64_t>(std::min<OPJ_SIZE_T>(Count, kJ2kInputChunk));
    // Nothing past the end the codec is shown (bytes after the code stream).
    const int64_t at = p->Tell ? p->Tell(p->User) : -1;
    if (at >= 0)
        count = std::min(count, std::max<int64_t>(p->Length - at, 0));
    const int64_t got = count > 0 ? p->Read(p->User, Buffer, count) : 0;
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_SIZE_T WriteProc(void* Buffer, OPJ_SIZE_T Count, void* User)
{
    auto* p = static_cast<const TJ2kStreamProcs*>(User);
    if (!p->Write || Count > static_cast<OPJ_SIZE_T>(std::numeric_limits<int64_t>::max()))
        return static_cast<OPJ_SIZE_T>(-1);
    const int64_t put = p->Write(p->User, Buffer, static_cast<int64_t>(Count));
    return put >= 0 && static_cast<OPJ_SIZE_T>(put) == Count ? Count : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T SkipProc(OPJ_OFF_T Count, void* User)
{
    auto* p = static_cast<const TJ2kStreamProcs*>(User);
    if (StopAsked(p) || !p->Seek || !p->Tell)
        return -1;
    const int64_t here = p->Tell(p->User);
    if (here < 0 || (Count > 0 && here > std::numeric_limits<int64_t>::max() - Count) || here + Count < 0)
        return -1;
    return p->Seek(p->User, here + Count) ? Count : -1;
}

OPJ_BOOL SeekProc(OPJ_OFF_T Position, void* User)
{
    auto* p = static_cast<const TJ2kStreamProcs*>(User);
    return !StopAsked(p) && p->Seek && Position >= 0 && p->Seek(p->User, Position) ? OPJ_TRUE : OPJ_FALSE;
}

void QuietMessage(const char*, void*) {}

struct TCodec {
    opj_codec_t* Codec = nullptr;
    opj_stream_t* Stream = nullptr;
    ~TCodec()
    {
        if (Stream)
            opj_stream_destroy(Stream);
        if (Codec)
            opj_destroy_codec(Codec);
    }
};

void Quiet(opj_codec_t* Codec)
{
    opj_set_info_handler(Codec, QuietMessage, nullptr);
    opj_set_warning_handler(Codec, QuietMessage, nullptr);
    opj_set_error_handler(Codec, QuietMessage, nullptr);
}

opj_stream_t* MakeStream(const TJ2kStreamProcs& Procs, bool Input)
{
    // Input comes in small chunks, so that a stop is seen often; output in
    // the codec's own.
    opj_stream_t* s =
        opj_stream_create(Input ? OPJ_SIZE_T(kJ2kInputChunk) : OPJ_J2K_STREAM_CHUNK_SIZE, Input ? OPJ_TRUE : OPJ_FALSE);
    if (!s)
        return nullptr;
    // The procedures outlive the stream (both belong to one call).
    opj_stream_set_user_data(s, const_cast<TJ2kStreamProcs*>(&Procs), nullptr);
    if (Input) {
        opj_stream_set_read_function(s, ReadProc);
        opj_stream_set_user_data_length(s, Procs.Length > 0 ? static_cast<OPJ_UINT64>(Procs.Length) : 0);
    } else {
        opj_stream_set_write_function(s, WriteProc);
    }
    opj_stream_set_skip_function(s, SkipProc);
    opj_stream_set_seek_function(s, SeekProc);
    return s;
}

// The container, told apart by the first bytes as the codec needs it.
bool SniffCodeStream(const TJ2kStreamProcs& Procs)
{
    uint8_t h[2] = {0, 0};
    if (!Procs.Read || !Procs.Seek)
        return false;
    const int64_t got = Procs.Read(Procs.User, h, 2);
    Procs.Seek(Procs.User, 0);
    return got == 2 && h[0] == 0xFF && h[1] == 0x4F;
}

}  // namespace

// ---- procedures over a toolkit stream

namespace {

int64_t StreamRead(void* User, void* Buffer, int64_t Count) noexcept
{
    try {
        const int64_t got = static_cast<TJ2kStreamUser*>(User)->Stream->Read(Buffer, Count);
        return got > 0 ? got : 0;
    } catch (...) {
        return 0;
    }
}

int64_t StreamWrite(void* User, const void* Buffer, int64_t Count) noexcept
{
    try {
        return static_cast<TJ2kStreamUser*>(User)->Stream->Write(Buffer, Count);
    } catch (...) {
        return 0;
    }
}

bool StreamSeek(void* User, int64_t Position) noexcept
{
    auto* u = static_cast<TJ2kStreamUser*>(User);
    try {
        if (Position < 0 || u->Base > std::numeric_limits<int64_t>::max() - Position)
            return false;
        return u->Stream->Seek(u->Base + Position, classlib::soBeginning) == u->Base + Position;
    } catch (...) {
        return false;
    }
}

int64_t StreamTell(void* User) noexcept
{
    auto* u = static_cast<TJ2kStreamUser*>(User);
    try {
        return u->Stream->GetPosition() - u->Base;
    } catch (...) {
        return -1;
    }
}

}  // namespace

TJ2kStreamProcs J2kStreamProcs(TJ2kStreamUser& User)
{
    TJ2kStreamProcs p;
    p.Read = StreamRead;
    p.Write = StreamWrite;
    p.Seek = StreamSeek;
    p.Tell = StreamTell;
    p.User = &User;
    try {
        User.Base = User.Stream->GetPosition();
        const int64_t size = User.Stream->GetSize();
        p.Length = size > User.Base ? size - User.Base : 0;
    } catch (...) {
        p.Length = 0;
    }
    return p;
}

bool J2kReadAt(const TJ2kStreamProcs& Procs, int64_t Position, uint8_t* Buffer, int64_t Count)
{
    if (!Procs.Read || !Procs.Seek || Position < 0 || Count < 0 || Position > Procs.Length - Count ||
        !Procs.Seek(Procs.User, Position))
        return false;
    int64_t got = 0;
    while (got < Count) {
        const int64_t n = Procs.Read(Procs.User, Buffer + got, Count - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// ---- TJ2kImage

TJ2kImage::TJ2kImage() : impl_(std::make_unique<TImpl>()) {}
TJ2kImage::~TJ2kImage() = default;

bool TJ2kImage::IsEmpty() const { return impl_->Image == nullptr; }

namespace {

// V / 2^R rounded up, as the codec sizes a reduced grid.
uint32_t CeilDivPow2(uint32_t V, int R)
{
    return R <= 0 ? V : static_cast<uint32_t>((uint64_t(V) + (uint64_t(1) << R) - 1) >> R);
}

}  // namespace

int TJ2kImage::Levels() const { return impl_->Levels; }

int TJ2kImage::Reduction() const
{
    const opj_image_t* i = impl_->Image;
    return i && i->comps && i->numcomps > 0 ? static_cast<int>(std::min<OPJ_UINT32>(i->comps[0].factor, 32)) : 0;
}

uint32_t TJ2kImage::FullWidth() const
{
    const opj_image_t* i = impl_->Image;
    return i && i->x1 > i->x0 ? i->x1 - i->x0 : 0;
}

uint32_t TJ2kImage::FullHeight() const
{
    const opj_image_t* i = impl_->Image;
    return i && i->y1 > i->y0 ? i->y1 - i->y0 : 0;
}

uint32_t TJ2kImage::Left() const
{
    const opj_image_t* i = impl_->Image;
    return i ? CeilDivPow2(i->x0, Reduction()) : 0;
}

uint32_t TJ2kImage::Top() const
{
    const opj_image_t* i = impl_->Image;
    return i ? CeilDivPow2(i->y0, Reduction()) : 0;
}

uint32_t TJ2kImage::Width() const
{
    const opj_image_t* i = impl_->Image;
    const int r = Reduction();
    return i && i->x1 > i->x0 ? CeilDivPow2(i->x1, r) - CeilDivPow2(i->x0, r) : 0;
}

uint32_t TJ2kImage::Height() const
{
    const opj_image_t* i = impl_->Image;
    const int r = Reduction();
    return i && i->y1 > i->y0 ? CeilDivPow2(i->y1, r) - CeilDivPow2(i->y0, r) : 0;
}

int TJ2kImage::NumComponents() const
{
    const opj_image_t* i = impl_->Image;
    return i && i->comps ? static_cast<int>(i->numcomps) : 0;
}

std::vector<uint8_t> TJ2kImage::ICCProfile() const
{
    const opj_image_t* i = impl_->Image;
    // A length of 0 with a buffer is the codec's note of a CIELab space.
    if (!i || !i->icc_profile_buf || i->icc_profile_len == 0) return {};
    return std::vector<uint8_t>(i->icc_profile_buf, i->icc_profile_buf + i->icc_profile_len);
}

TJ2kColorSpace TJ2kImage::ColorSpace() const
{
    if (!impl_->Image)
        return j2kcsUnspecified;
    switch (impl_->Image->color_space) {
    case OPJ_CLRSPC_SRGB: return j2kcsRGB;
    case OPJ_CLRSPC_GRAY: return j2kcsGray;
    case OPJ_CLRSPC_SYCC: return j2kcsYCbCr;
    case OPJ_CLRSPC_EYCC:
    case OPJ_CLRSPC_CMYK: return j2kcsOther;
    default: return j2kcsUnspecified;
    }
}

TJ2kComponentInfo TJ2kImage::Component(int Index) const
{
    TJ2kComponentInfo r;
    if (Index < 0 || Index >= NumComponents())
        return r;
    const opj_image_comp_t& c = impl_->Image->comps[Index];
    const int reduce = static_cast<int>(std::min<OPJ_UINT32>(c.factor, 32));
    r.Left = CeilDivPow2(c.x0, reduce);
    r.Top = CeilDivPow2(c.y0, reduce);
    r.HStep = c.dx;
    r.VStep = c.dy;
    r.Width = c.w;
    r.Height = c.h;
    r.Precision = c.prec;
    r.Signed = c.sgnd != 0;
    r.Alpha = c.alpha != 0;
    return r;
}

const int32_t* TJ2kImage::Samples(int Index) const
{
    if (Index < 0 || Index >= NumComponents())
        return nullptr;
    return impl_->Image->comps[Index].data;
}

void TJ2kImage::SetSample(int Index, uint32_t X, uint32_t Y, int32_t Value)
{
    if (Index < 0 || Index >= NumComponents())
        return;
    opj_image_comp_t& c = impl_->Image->comps[Index];
    if (!c.data || X >= c.w || Y >= c.h)
        return;
    c.data[static_cast<std::size_t>(Y) * c.w + X] = Value;
}

// ---- decoding

namespace {

// The data as the codec is given them.
struct TDataView {
    // The code stream's markers (HasSize false: not read).
    TJ2kLayout Layout;
    // The data end before their code stream does: a code stream that runs
    // to the end of the data without its end marker (FF D9), or a JP2 box
    // before it or holding it that reaches past their end. Damaged lengths
    // are no cut; bytes after the end marker (or after the last whole box of
    // a JP2 file) are no damage.
    bool Cut = false;
    // The bytes the codec is shown: the data up to their code stream's end
    // marker (or the end of the last whole box), so that bytes after it are
    // never read as part of the image.
    int64_t Length = 0;
};

// Reads the markers and the container of the data; the position is put
// back at the start.
TDataView ViewData(const TJ2kStreamProcs& Procs)
{
    TDataView v;
    v.Length = Procs.Length;
    if (!Procs.Read || !Procs.Seek || Procs.Length <= 0)
        return v;
    auto endsWithMarker = [&](int64_t End) {
        uint8_t m[2] = {0, 0};
        return J2kReadAt(Procs, End - 2, m, 2) && m[0] == 0xFF && m[1] == 0xD9;
    };
    // The code stream from Start to End: whole when its end marker is there.
    auto viewCodeStream = [&](int64_t Start, int64_t End) {
        J2kReadLayout(Procs, Start, End, v.Layout);
        if (v.Layout.End > 0)
            return true;
        // Tile-parts that run to the end: cut; damage that stopped the walk:
        // cut when the data do not end with the marker.
        v.Cut = v.Layout.Walked || !endsWithMarker(End);
        return false;
    };
    if (SniffCodeStream(Procs)) {
        if (viewCodeStream(0, Procs.Length))
            v.Length = v.Layout.End;
        Procs.Seek(Procs.User, 0);
        return v;
    }
    for (int64_t pos = 0; pos < Procs.Length;) {
        uint8_t h[16];
        if (!J2kReadAt(Procs, pos, h, 8)) {
            v.Cut = true;  // a box header the end cuts off, before the code stream
            break;
        }
        int64_t length = PxBe32(h);
        int64_t header = 8;
        const bool isCodeStream = std::memcmp(h + 4, "jp2c", 4) == 0;
        if (length == 1) {
            if (!J2kReadAt(Procs, pos + 8, h + 8, 8)) {
                v.Cut = true;
                break;
            }
            const uint64_t wide = (uint64_t(PxBe32(h + 8)) << 32) | PxBe32(h + 12);
            length = wide > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(wide);
            header = 16;
        } else if (length == 0) {
            length = Procs.Length - pos;  // the last box, to the end
        }
        if (length < header)
            break;  // damage, not a cut
        const bool pastEnd = length > Procs.Length - pos;
        if (isCodeStream) {
            // The codec reads no further than the code stream's end marker
            // (what follows in its box or after it is no part of the image).
            if (viewCodeStream(pos + header, pastEnd ? Procs.Length : pos + length))
                v.Length = v.Layout.End;
            else if (pastEnd)
                v.Cut = true;  // the box claims more than the data hold
            break;
        }
        if (pastEnd) {
            v.Cut = true;  // a box before the code stream reaches past the end
            break;
        }
        pos += length;
    }
    Procs.Seek(Procs.User, 0);
    return v;
}

// Where the code stream starts within the data: at 0 in a bare code
// stream; in a JP2 file at the payload of its first "jp2c" box. The codec
// reads on from there to the end of the data, whatever the box's length
// says. False when there is no such box.
bool CodeStreamStart(const TJ2kStreamProcs& Procs, int64_t& Start)
{
    if (SniffCodeStream(Procs)) {
        Start = 0;
        return true;
    }
    for (int64_t pos = 0; pos < Procs.Length;) {
        uint8_t h[16];
        if (!J2kReadAt(Procs, pos, h, 8))
            return false;
        int64_t length = PxBe32(h);
        int64_t header = 8;
        if (length == 1) {
            if (!J2kReadAt(Procs, pos + 8, h + 8, 8))
                return false;
            const uint64_t wide = (uint64_t(PxBe32(h + 8)) << 32) | PxBe32(h + 12);
            length = wide > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(wide);
            header = 16;
        } else if (length == 0) {
            length = Procs.Length - pos;
        }
        if (length < header)
            return false;
        if (std::memcmp(h + 4, "jp2c", 4) == 0) {
            Start = pos + header;
            return true;
        }
        if (length > Procs.Length - pos)
            return false;
        pos += length;
    }
    return false;
}

// A 4-byte word of the data that the codec is shown changed.
struct TPatchWord {
    int64_t Position = 0;
    uint8_t Bytes[4] = {};
};

// The tile-part length (Psot) of the SOT segment at Sot, when it reaches
// past End: a word that holds it to End - Sot.
void ClampTilePart(int64_t Sot, uint32_t Psot, int64_t End, std::vector<TPatchWord>& Words)
{
    if (Psot == 0 || Psot <= End - Sot)
        return;
    TPatchWord w;
    w.Position = Sot + 6;
    const auto arrived = static_cast<uint32_t>(End - Sot);
    w.Bytes[0] = uint8_t(arrived >> 24);
    w.Bytes[1] = uint8_t(arrived >> 16);
    w.Bytes[2] = uint8_t(arrived >> 8);
    w.Bytes[3] = uint8_t(arrived);
    Words.push_back(w);
}

// Whether a marker may stand in a code stream's main header (a segment
// with a length follows it).
bool MainHeaderMarker(uint8_t Code)
{
    switch (Code) {
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x55: case 0x57: case 0x59: case 0x5C: case 0x5D:
    case 0x5E: case 0x5F: case 0x60: case 0x63: case 0x64: case 0x74: case 0x75: case 0x77: case 0x78:
        return true;
    default:
        return false;
    }
}

// Follows the main header's segments from Pos to the first SOT, then the
// tile-parts by their lengths, clamping a length past End. Returns -1 when
// the walk reached the end of what the data hold (a last tile-part, a
// clamped one, the end marker), else the position it could not follow.
int64_t WalkTileParts(const TJ2kStreamProcs& Procs, int64_t Pos, int64_t End, std::vector<TPatchWord>& Words)
{
    uint8_t h[12];
    bool inTileParts = false;  // past the main header
    for (;;) {
        if (Pos > End - 4 || !J2kReadAt(Procs, Pos, h, 4))
            return -1;  // the data end here
        if (h[0] != 0xFF)
            return Pos;
        if (h[1] != 0x90) {
            if (inTileParts)
                return h[1] == 0xD9 ? -1 : Pos;
            const int64_t length = PxBe16(h + 2);
            if (!MainHeaderMarker(h[1]) || length < 2)
                return Pos;
            Pos += 2 + length;
            continue;
        }
        inTileParts = true;
        if (Pos > End - 12 || !J2kReadAt(Procs, Pos, h, 12))
            return -1;
        const uint32_t psot = PxBe32(h + 6);
        if (psot == 0 || psot > End - Pos) {
            ClampTilePart(Pos, psot, End, Words);
            return -1;  // the last tile-part, or what the data hold of one
        }
        if (psot < 12)
            return Pos;
        Pos += psot;
    }
}

// Clamps the length of every SOT segment (FF 90 00 0A: its length field
// is always 10) from From to End. Coded data never hold FF followed by a
// byte above 8F, so what is found lies where the codec may look for one
// when the structure before it is damaged.
void ScanTileParts(const TJ2kStreamProcs& Procs, int64_t From, int64_t End, std::vector<TPatchWord>& Words)
{
    constexpr int64_t kChunk = 65536, kOverlap = 9;
    std::vector<uint8_t> chunk(size_t(kChunk + kOverlap));
    for (int64_t at = From; at <= End - 10; at += kChunk) {
        const int64_t n = std::min<int64_t>(kChunk + kOverlap, End - at);
        if (!J2kReadAt(Procs, at, chunk.data(), n))
            return;
        for (int64_t i = 0; i < std::min(kChunk, n - 9); ++i)
            if (chunk[size_t(i)] == 0xFF && chunk[size_t(i) + 1] == 0x90 && chunk[size_t(i) + 2] == 0 &&
                chunk[size_t(i) + 3] == 0x0A)
                ClampTilePart(at + i, PxBe32(&chunk[size_t(i) + 6]), End, Words);
    }
}

// Tile-part lengths (Psot of the SOT segments) that reach past the end of
// the data: the data were cut there. Each such length is replaced by what
// arrived, so that the codec, which sizes a tile-part's buffer by its length
// before reading it, never asks for more memory than the data justify. The
// tile-parts are followed by their lengths; where damage stops that walk,
// the rest of the data is searched for SOT segments. The position is put
// back at the start.
std::vector<TPatchWord> ClampedTileParts(const TJ2kStreamProcs& Procs)
{
    std::vector<TPatchWord> words;
    int64_t start = 0;
    uint8_t h[2];
    if (Procs.Read && Procs.Seek && CodeStreamStart(Procs, start) && J2kReadAt(Procs, start, h, 2) && h[0] == 0xFF &&
        h[1] == 0x4F) {
        const int64_t stop = WalkTileParts(Procs, start + 2, Procs.Length, words);
        if (stop >= 0)
            ScanTileParts(Procs, stop, Procs.Length, words);
    }
    if (Procs.Seek)
        Procs.Seek(Procs.User, 0);
    return words;
}

// Whether the tile grid of the SIZ segment holds more tiles than the data
// could: every tile of a whole code stream has a tile-part of 14 bytes at
// least (its SOT segment and SOD marker). Such a header is damaged; the
// codec would set up every tile while reading it, and decode them one by
// one, for seconds or minutes. A grid the segment does not give is left to
// the codec. The position is put back at the start.
bool MoreTilesThanData(const TJ2kStreamProcs& Procs)
{
    int64_t start = 0;
    uint8_t h[40];
    bool more = false;
    if (Procs.Read && Procs.Seek && CodeStreamStart(Procs, start) && J2kReadAt(Procs, start, h, 40) &&
        h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51) {
        const uint64_t width = PxBe32(h + 8), height = PxBe32(h + 12);
        const uint64_t tileWidth = PxBe32(h + 24), tileHeight = PxBe32(h + 28);
        const uint64_t tileLeft = PxBe32(h + 32), tileTop = PxBe32(h + 36);
        if (tileWidth > 0 && tileHeight > 0 && width > tileLeft && height > tileTop) {
            const uint64_t across = (width - tileLeft + tileWidth - 1) / tileWidth;
            const uint64_t down = (height - tileTop + tileHeight - 1) / tileHeight;
            more = across * down > uint64_t(std::max<int64_t>(1, Procs.Length / 14));
        }
    }
    if (Procs.Seek)
        Procs.Seek(Procs.User, 0);
    return more;
}

// The data with patched words, read through the procedures of the data.
struct TPatchedData {
    const TJ2kStreamProcs* Inner = nullptr;
    std::vector<TPatchWord> Words;
};

int64_t PatchedRead(void* User, void* Buffer, int64_t Count) noexcept
{
    auto* d = static_cast<TPatchedData*>(User);
    const int64_t at = d->Inner->Tell ? d->Inner->Tell(d->Inner->User) : -1;
    const int64_t got = d->Inner->Read(d->Inner->User, Buffer, Count);
    if (at < 0 || got <= 0)
        return got;
    auto* bytes = static_cast<uint8_t*>(Buffer);
    for (const TPatchWord& w : d->Words)
        for (int64_t k = 0; k < 4; ++k) {
            const int64_t p = w.Position + k;
            if (p >= at && p - at < got)
                bytes[p - at] = w.Bytes[k];
        }
    return got;
}

bool PatchedSeek(void* User, int64_t Position) noexcept
{
    auto* d = static_cast<TPatchedData*>(User);
    return d->Inner->Seek(d->Inner->User, Position);
}

int64_t PatchedTell(void* User) noexcept
{
    auto* d = static_cast<TPatchedData*>(User);
    return d->Inner->Tell ? d->Inner->Tell(d->Inner->User) : -1;
}

// The resolution levels below the full one that the main header's coding
// style gives every component (the fewest of them); -1 when the codec
// tells none.
int MainHeaderLevels(opj_codec_t* Codec)
{
    opj_codestream_info_v2_t* info = opj_get_cstr_info(Codec);
    if (!info)
        return -1;
    int levels = -1;
    if (info->m_default_tile_info.tccp_info)
        for (OPJ_UINT32 i = 0; i < info->nbcomps; ++i) {
            const OPJ_UINT32 resolutions = info->m_default_tile_info.tccp_info[i].numresolutions;
            const int l = static_cast<int>(std::min<OPJ_UINT32>(resolutions, 33)) - 1;
            levels = levels < 0 ? l : std::min(levels, l);
        }
    opj_destroy_cstr_info(&info);
    return levels;
}

// The samples a decode at Reduce levels left out delivers (4 bytes each)
// against the raster caps: a header may announce sizes that no real image
// of its data has. No component is larger than the image's grid.
TPxReadFailure CheckSamples(const opj_image_t& Image, int Reduce)
{
    TPxRasterCheck check;
    for (OPJ_UINT32 i = 0; i < Image.numcomps; ++i) {
        const opj_image_comp_t& comp = Image.comps[i];
        const uint32_t right = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(comp.x0) + comp.w, UINT32_MAX));
        const uint32_t bottom = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(comp.y0) + comp.h, UINT32_MAX));
        check.Width = std::max<int64_t>(check.Width, CeilDivPow2(right, Reduce) - CeilDivPow2(comp.x0, Reduce));
        check.Height = std::max<int64_t>(check.Height, CeilDivPow2(bottom, Reduce) - CeilDivPow2(comp.y0, Reduce));
    }
    check.CodedBits = 32 * int64_t(Image.numcomps);
    check.Coding = TPxCoding::Unbounded;
    return PxCheckRaster(check);
}

// What the codec's decode is let make (see TDecodeInput::Cost).
struct TDecodeInput {
    const TDataView* View = nullptr;
    int PaletteChannels = 0;  // a JP2 palette's
};

// Takes what a decode at Reduce will make from the calling thread's charge:
// the samples into Samples (they stay with the image), the rest into
// Working. Without a charge the caps of a whole read hold: a decode whose
// working memory passes the largest image, or whose whole read the raster
// check refuses (what a smaller side would leave out does not make the
// codec build less), is refused with the whole read's reason.
TPxReadFailure TakeDecodeCost(const TDecodeInput& In, const opj_image_t& Image, int Reduce, TPxChargedBytes& Working,
                              TPxChargedBytes& Samples)
{
    const TJ2kCost cost = J2kDecodeCost(In.View->Layout, Reduce, In.View->Length, In.PaletteChannels);
    if (!PxCurrentCharge()) {
        const TJ2kCost whole = J2kDecodeCost(In.View->Layout, 0, In.View->Length, In.PaletteChannels);
        if (cost.Overflow || whole.Overflow || whole.Working > PxMaxImageBytes)
            return TPxReadFailure::TooLarge;
        return Reduce > 0 ? CheckSamples(Image, 0) : TPxReadFailure::None;
    }
    if (cost.Overflow || !Working.Take(cost.Working) || !Samples.Take(cost.Samples)) {
        Working.Clear();
        Samples.Clear();
        return TPxReadFailure::OverBudget;
    }
    return TPxReadFailure::None;
}

// One decoding pass (see J2kDecode); Strict off lets the codec decode a
// code stream whose end is missing.
bool DecodeOnce(const TJ2kStreamProcs& Procs, const TDecodeInput& In, bool HeaderOnly, TJ2kImage::TImpl& Impl,
                TPxReadFailure* Failure, bool Strict, uint32_t KeepSide, bool& Reduced)
{
    Reduced = false;
    if (Impl.Image) {
        opj_image_destroy(Impl.Image);
        Impl.Image = nullptr;
    }
    Impl.Samples.Clear();
    // What the codec makes is charged until it goes (declared before it).
    TPxChargedBytes header, working;
    const TJ2kCost headerCost = J2kDecodeCost(In.View->Layout, 0, 0, 0);
    if (PxCurrentCharge() ? !header.Take(headerCost.Header) : headerCost.Header > PxMaxImageBytes) {
        if (Failure)
            *Failure = PxCurrentCharge() ? TPxReadFailure::OverBudget : TPxReadFailure::TooLarge;
        return false;
    }
    TCodec c;
    c.Codec = opj_create_decompress(SniffCodeStream(Procs) ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!c.Codec)
        return false;
    Quiet(c.Codec);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(c.Codec, &params))
        return false;
    // The decode runs on this thread, where its memory is charged.
    opj_codec_set_threads(c.Codec, 0);
    if (!Strict && !opj_decoder_set_strict_mode(c.Codec, OPJ_FALSE))
        return false;
    c.Stream = MakeStream(Procs, true);
    if (!c.Stream)
        return false;
    opj_image_t* image = nullptr;
    if (!opj_read_header(c.Stream, c.Codec, &image)) {
        if (image)
            opj_image_destroy(image);
        return false;
    }
    Impl.Image = image;
    if (!image || image->numcomps == 0 || !image->comps)
        return false;
    Impl.Levels = MainHeaderLevels(c.Codec);
    if (HeaderOnly)
        return true;
    // The markers read here must be the codec's: what they do not tell
    // cannot be charged.
    if (!In.View->Layout.HasSize || In.View->Layout.StepX.size() != image->numcomps) {
        if (Failure)
            *Failure = TPxReadFailure::BadHeader;
        return false;
    }
    // The resolution asked for, as far as the main header's components have
    // levels to leave out.
    int reduce = KeepSide > 0 && image->x1 > image->x0 && image->y1 > image->y0
                     ? J2kReductionFor(image->x1 - image->x0, image->y1 - image->y0, KeepSide)
                     : 0;
    const int asked = reduce;
    while (reduce > 0 && !opj_set_decoded_resolution_factor(c.Codec, static_cast<OPJ_UINT32>(reduce)))
        --reduce;
    // A refused factor stays set in the codec: the whole resolution again.
    if (asked > 0 && reduce == 0 && !opj_set_decoded_resolution_factor(c.Codec, 0))
        return false;
    Reduced = reduce > 0;
    TPxReadFailure failure = CheckSamples(*image, reduce);
    if (failure == TPxReadFailure::None)
        failure = TakeDecodeCost(In, *image, reduce, working, Impl.Samples);
    if (failure != TPxReadFailure::None) {
        if (Failure)
            *Failure = failure;
        return false;
    }
    if (StopAsked(&Procs) || !opj_decode(c.Codec, c.Stream, image) || !opj_end_decompress(c.Codec, c.Stream)) {
        if (StopAsked(&Procs) && Failure)
            *Failure = TPxReadFailure::Stopped;
        return false;
    }
    // Every component must now carry its samples.
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
        if (!image->comps[i].data)
            return false;
    return true;
}

}  // namespace

namespace {
// The components a JP2 file's palette expands its image into (0: none).
int Jp2PaletteChannels(const TJ2kStreamProcs& Procs);
}  // namespace

int J2kReductionFor(uint32_t Width, uint32_t Height, uint32_t KeepSide)
{
    const uint32_t side = std::max(Width, Height);
    int r = 0;
    while (KeepSide > 0 && r < 32 && CeilDivPow2(side, r + 1) >= KeepSide && CeilDivPow2(side, r + 1) < side)
        ++r;
    return r;
}

bool J2kDecode(const TJ2kStreamProcs& Procs, bool HeaderOnly, TJ2kImage& Image, TPxReadFailure* Failure,
               bool* Partial, uint32_t KeepSide)
{
    if (Partial)
        *Partial = false;
    TJ2kImage::TImpl& impl = *Image.Impl();
    if (MoreTilesThanData(Procs)) {
        if (Failure)
            *Failure = TPxReadFailure::MoreThanData;
        return false;
    }
    // Data cut short (told before decoding, so that the codec runs once):
    // the codec decodes what arrived, the missing code blocks leaving detail
    // out or parts blank; a header cut off fails as cut short.
    TDecodeInput input;
    const TDataView view = Procs.Seek ? ViewData(Procs) : TDataView{};
    input.View = &view;
    input.PaletteChannels = HeaderOnly || SniffCodeStream(Procs) ? 0 : Jp2PaletteChannels(Procs);
    const bool cut = !HeaderOnly && view.Cut;
    // The codec reads cut data with every tile-part length held to the bytes
    // that are there. (Data that are not cut are read strictly: a length
    // past their end is refused before anything is allocated for it.)
    TPatchedData patched{&Procs, cut ? ClampedTileParts(Procs) : std::vector<TPatchWord>{}};
    TJ2kStreamProcs procs = Procs;
    if (!patched.Words.empty()) {
        procs.Read = PatchedRead;
        procs.Seek = PatchedSeek;
        procs.Tell = PatchedTell;
        procs.Write = nullptr;
        procs.User = &patched;
    }
    if (Procs.Seek)
        procs.Length = view.Length;  // nothing after the end marker
    TPxReadFailure failure = TPxReadFailure::None;
    bool reduced = false;
    // Data cut short are decoded at every resolution: passing over the
    // packets of the detail left out, the codec reads past the end of a cut
    // tile's data (many layers make it read far enough to fault). Their
    // whole decode is charged as such.
    bool ok = DecodeOnce(procs, input, HeaderOnly, impl, &failure, !cut, cut ? 0 : KeepSide, reduced);
    // A tile whose own coding has fewer levels than the main header's
    // refuses the reduced resolution: the image is decoded whole.
    if (!ok && reduced && failure == TPxReadFailure::None && !StopAsked(&Procs))
        ok = DecodeOnce(procs, input, HeaderOnly, impl, &failure, !cut, 0, reduced);
    if (ok) {
        if (Partial)
            *Partial = cut;
        return true;
    }
    if (cut && failure == TPxReadFailure::None)
        failure = TPxReadFailure::Truncated;
    if (Failure && failure != TPxReadFailure::None)
        *Failure = failure;
    return false;
}

// ---- headers without samples

namespace {

// One box of a JP2 file: its type and the extent of its contents.
struct TBox {
    char Type[4] = {};
    int64_t Start = 0;  // contents
    int64_t End = 0;
};

// The box at Pos, which must end by Limit; false when its header is cut or
// its length does not fit.
bool ReadBox(const TJ2kStreamProcs& Procs, int64_t Pos, int64_t Limit, TBox& Box)
{
    uint8_t h[16];
    if (Pos > Limit - 8 || !J2kReadAt(Procs, Pos, h, 8))
        return false;
    int64_t length = PxBe32(h);
    int64_t header = 8;
    if (length == 1) {
        if (Pos > Limit - 16 || !J2kReadAt(Procs, Pos + 8, h + 8, 8))
            return false;
        const uint64_t wide = (uint64_t(PxBe32(h + 8)) << 32) | PxBe32(h + 12);
        if (wide > uint64_t(std::numeric_limits<int64_t>::max()))
            return false;
        length = int64_t(wide);
        header = 16;
    } else if (length == 0) {
        length = Limit - Pos;  // the last box, to the end
    }
    if (length < header || length > Limit - Pos)
        return false;
    std::memcpy(Box.Type, h + 4, 4);
    Box.Start = Pos + header;
    Box.End = Pos + length;
    return true;
}

bool IsBox(const TBox& Box, const char* Type) { return std::memcmp(Box.Type, Type, 4) == 0; }

// What a JP2 header box says about the decoded components.
struct TJp2Colour {
    bool HasColour = false;
    uint32_t Enumerated = 0;  // EnumCS of method 1
    std::vector<uint8_t> Profile;  // method 2
    bool HasPalette = false;
    std::vector<uint8_t> PaletteBits;  // per column: bit 7 signed, bits 0-6 precision - 1
    struct TMapping {
        uint16_t Component;
        uint8_t Type;  // 0 the component itself, 1 through a palette column
        uint8_t Column;
    };
    std::vector<TMapping> Mappings;
    struct TChannel {
        uint16_t Index, Type, Association;
    };
    std::vector<TChannel> Channels;
};

// Reads the colour, palette, mapping and channel definition boxes of the
// file's header box. False when a box the decode would use is cut short.
bool ReadJp2Colour(const TJ2kStreamProcs& Procs, TJp2Colour& Colour)
{
    TBox top;
    for (int64_t pos = 0; ReadBox(Procs, pos, Procs.Length, top); pos = top.End) {
        if (IsBox(top, "jp2c"))
            return true;  // the header box comes before the code stream
        if (!IsBox(top, "jp2h"))
            continue;
        TBox b;
        for (int64_t at = top.Start; ReadBox(Procs, at, top.End, b); at = b.End) {
            const int64_t size = b.End - b.Start;
            if (IsBox(b, "colr") && !Colour.HasColour) {
                uint8_t h[7] = {};
                if (size < 3 || !J2kReadAt(Procs, b.Start, h, std::min<int64_t>(size, 7)))
                    return false;
                if (h[0] == 1) {
                    if (size < 7)
                        return false;
                    Colour.Enumerated = PxBe32(h + 3);
                    Colour.HasColour = true;
                } else if (h[0] == 2) {
                    Colour.Profile.resize(static_cast<std::size_t>(size - 3));
                    if (!Colour.Profile.empty() && !J2kReadAt(Procs, b.Start + 3, Colour.Profile.data(), size - 3))
                        return false;
                    Colour.HasColour = true;
                }  // other methods: the box is passed over, as the codec does
            } else if (IsBox(b, "pclr") && !Colour.HasPalette) {
                uint8_t h[3];
                if (size < 3 || !J2kReadAt(Procs, b.Start, h, 3) || h[2] == 0 || size < 3 + int64_t(h[2]))
                    return false;
                Colour.PaletteBits.resize(h[2]);
                if (!J2kReadAt(Procs, b.Start + 3, Colour.PaletteBits.data(), h[2]))
                    return false;
                Colour.HasPalette = true;
            } else if (IsBox(b, "cmap") && Colour.Mappings.empty()) {
                std::vector<uint8_t> m(static_cast<std::size_t>(size));
                if (size < 4 || !J2kReadAt(Procs, b.Start, m.data(), size))
                    return false;
                for (std::size_t i = 0; i + 4 <= m.size(); i += 4)
                    Colour.Mappings.push_back({PxBe16(&m[i]), m[i + 2], m[i + 3]});
            } else if (IsBox(b, "cdef") && Colour.Channels.empty()) {
                uint8_t h[2];
                if (size < 2 || !J2kReadAt(Procs, b.Start, h, 2))
                    return false;
                const int64_t n = PxBe16(h);
                if (n == 0 || size < 2 + 6 * n)
                    return false;
                std::vector<uint8_t> d(static_cast<std::size_t>(6 * n));
                if (!J2kReadAt(Procs, b.Start + 2, d.data(), 6 * n))
                    return false;
                for (std::size_t i = 0; i < d.size(); i += 6)
                    Colour.Channels.push_back({PxBe16(&d[i]), PxBe16(&d[i + 2]), PxBe16(&d[i + 4])});
            }
        }
        return true;
    }
    return true;
}

// The components a decode delivers: the palette's columns through the
// component mapping, then the channel definitions' order and opacity, as
// the codec applies them. False when they do not hold together (the decode
// fails on them too).
bool ApplyJp2Colour(const TJp2Colour& Colour, std::vector<TJ2kComponentInfo>& Components)
{
    if (Colour.HasPalette && !Colour.Mappings.empty()) {
        std::vector<TJ2kComponentInfo> mapped;
        for (const TJp2Colour::TMapping& m : Colour.Mappings) {
            if (m.Component >= Components.size() || m.Type > 1 ||
                (m.Type == 1 && m.Column >= Colour.PaletteBits.size()))
                return false;
            TJ2kComponentInfo c = Components[m.Component];
            if (m.Type == 1) {
                c.Precision = (Colour.PaletteBits[m.Column] & 0x7Fu) + 1;
                c.Signed = (Colour.PaletteBits[m.Column] & 0x80u) != 0;
            }
            mapped.push_back(c);
        }
        Components = std::move(mapped);
    }
    std::vector<TJp2Colour::TChannel> channels = Colour.Channels;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::size_t cn = channels[i].Index;
        if (cn >= Components.size())
            continue;
        const uint16_t asoc = channels[i].Association;
        if (asoc == 0 || asoc == 65535) {
            Components[cn].Alpha = channels[i].Type != 0;
            continue;
        }
        const std::size_t acn = asoc - 1u;
        if (acn >= Components.size())
            continue;
        if (cn != acn && channels[i].Type == 0) {
            std::swap(Components[cn], Components[acn]);
            for (std::size_t j = i + 1; j < channels.size(); ++j) {
                if (channels[j].Index == cn)
                    channels[j].Index = static_cast<uint16_t>(acn);
                else if (channels[j].Index == acn)
                    channels[j].Index = static_cast<uint16_t>(cn);
            }
        }
        Components[cn].Alpha = channels[i].Type != 0;
    }
    return true;
}

int Jp2PaletteChannels(const TJ2kStreamProcs& Procs)
{
    TJp2Colour colour;
    const bool ok = ReadJp2Colour(Procs, colour);
    Procs.Seek(Procs.User, 0);
    return ok && colour.HasPalette ? static_cast<int>(std::max<std::size_t>(colour.Mappings.size(), 1)) : 0;
}

}  // namespace

bool J2kReadHeader(const TJ2kStreamProcs& Procs, TJ2kHeader& Header, TPxReadFailure* Failure)
{
    Header = TJ2kHeader{};
    TPxReadFailure failure = TPxReadFailure::Corrupt;
    TJ2kImage image;
    if (!J2kDecode(Procs, true, image, &failure)) {
        if (Failure)
            *Failure = failure;
        return false;
    }
    Header.Width = image.FullWidth();
    Header.Height = image.FullHeight();
    Header.Levels = image.Levels();
    for (int i = 0; i < image.NumComponents(); ++i)
        Header.Components.push_back(image.Component(i));
    bool ok = true;
    if (!SniffCodeStream(Procs)) {
        TJp2Colour colour;
        ok = ReadJp2Colour(Procs, colour) && ApplyJp2Colour(colour, Header.Components);
        switch (colour.Enumerated) {
        case 16: Header.ColorSpace = j2kcsRGB; break;
        case 17: Header.ColorSpace = j2kcsGray; break;
        case 18: Header.ColorSpace = j2kcsYCbCr; break;
        case 12:
        case 24: Header.ColorSpace = j2kcsOther; break;
        default: Header.ColorSpace = j2kcsUnspecified; break;
        }
        Header.ICCProfile = std::move(colour.Profile);
    }
    if (Procs.Seek)
        Procs.Seek(Procs.User, 0);
    if (!ok && Failure)
        *Failure = TPxReadFailure::Corrupt;
    return ok;
}

// ---- encoding

bool J2kCreateImage(TJ2kImage& Image, int Count, uint32_t Width, uint32_t Height, uint32_t Precision,
                    TJ2kColorSpace ColorSpace, bool LastIsAlpha)
{
    // No component or more than four: the call below empties Image and fails.
    std::vector<TJ2kComponentInfo> components(Count >= 1 && Count <= 4 ? static_cast<std::size_t>(Count) : 0);
    for (TJ2kComponentInfo& c : components)
        c.Precision = Precision;
    if (!components.empty())
        components.back().Alpha = LastIsAlpha;
    return J2kCreateImage(Image, 0, 0, Width, Height, components, ColorSpace);
}

namespace {

// V / D rounded up (D at least 1).
uint32_t CeilDiv(uint32_t V, uint32_t D) { return static_cast<uint32_t>((uint64_t(V) + D - 1) / D); }

}  // namespace

bool J2kCreateImage(TJ2kImage& Image, uint32_t Left, uint32_t Top, uint32_t Width, uint32_t Height,
                    const std::vector<TJ2kComponentInfo>& Components, TJ2kColorSpace ColorSpace)
{
    TJ2kImage::TImpl& impl = *Image.Impl();
    if (impl.Image) {
        opj_image_destroy(impl.Image);
        impl.Image = nullptr;
    }
    const std::size_t count = Components.size();
    if (count < 1 || count > 4 || Width == 0 || Height == 0 || uint64_t{Left} + Width > UINT32_MAX ||
        uint64_t{Top} + Height > UINT32_MAX)
        return false;
    opj_image_cmptparm_t parms[4];
    std::memset(parms, 0, sizeof parms);
    for (std::size_t i = 0; i < count; ++i) {
        const TJ2kComponentInfo& c = Components[i];
        if (c.Precision < 1 || c.Precision > 16 || c.HStep < 1 || c.HStep > 255 || c.VStep < 1 || c.VStep > 255)
            return false;
        // A component's grid starts at the first of its sample positions
        // (multiples of its steps) inside the image area.
        parms[i].dx = c.HStep;
        parms[i].dy = c.VStep;
        parms[i].x0 = CeilDiv(Left, c.HStep);
        parms[i].y0 = CeilDiv(Top, c.VStep);
        parms[i].w = CeilDiv(Left + Width, c.HStep) - parms[i].x0;
        parms[i].h = CeilDiv(Top + Height, c.VStep) - parms[i].y0;
        parms[i].prec = c.Precision;
        parms[i].sgnd = c.Signed ? 1 : 0;
    }
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED;
    if (ColorSpace == j2kcsRGB)
        space = OPJ_CLRSPC_SRGB;
    else if (ColorSpace == j2kcsGray)
        space = OPJ_CLRSPC_GRAY;
    else if (ColorSpace == j2kcsYCbCr)
        space = OPJ_CLRSPC_SYCC;
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(count), parms, space);
    if (!image)
        return false;
    image->x0 = Left;
    image->y0 = Top;
    image->x1 = Left + Width;
    image->y1 = Top + Height;
    for (std::size_t i = 0; i < count; ++i)
        image->comps[i].alpha = Components[i].Alpha ? 1 : 0;
    for (std::size_t i = 0; i < count; ++i)
        if (!image->comps[i].data) {
            opj_image_destroy(image);
            return false;
        }
    impl.Image = image;
    return true;
}

namespace {

// Applies the option text to the encoder parameters.
void ApplyOptions(const std::string& Options, opj_cparameters_t& P)
{
    std::istringstream in(Options);
    std::string item;
    while (in >> item) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (name == "rate") {
            double rate = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), rate);
            if (r.ec != std::errc() || !(rate > 0))
                continue;
            // The codec takes a compression ratio; 1:1 or less keeps
            // everything (no layer truncation).
            P.tcp_rates[0] = rate >= 1 ? 0.0f : static_cast<float>(1.0 / rate);
        } else if (name == "prg") {
            if (value == "lrcp")
                P.prog_order = OPJ_LRCP;
            else if (value == "rlcp")
                P.prog_order = OPJ_RLCP;
        }
    }
}

}  // namespace

bool J2kEncode(TJ2kImage& Image, TJ2kFormat Format, const std::string& Options, const TJ2kStreamProcs& Procs)
{
    opj_image_t* image = Image.Impl()->Image;
    if (!image || image->numcomps == 0)
        return false;
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0;
    params.cp_disto_alloc = 1;
    params.irreversible = 0;
    params.prog_order = OPJ_LRCP;
    ApplyOptions(Options, params);
    // The colour transform joins three components sample by sample: only
    // for components of one grid.
    const opj_image_comp_t* comps = image->comps;
    params.tcp_mct = image->numcomps >= 3 && comps[1].dx == comps[0].dx && comps[2].dx == comps[0].dx &&
                             comps[1].dy == comps[0].dy && comps[2].dy == comps[0].dy
                         ? 1
                         : 0;
    // Fewer decomposition levels for small images: every level halves the
    // smaller side of every component, which must stay at least one sample.
    uint32_t side = UINT32_MAX;
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
        side = std::min({side, comps[i].w, comps[i].h});
    int levels = 1;
    while (levels < params.numresolution && (side >> levels) > 0)
        ++levels;
    params.numresolution = levels;

    TCodec c;
    c.Codec = opj_create_compress(Format == j2kfCodeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!c.Codec)
        return false;
    Quiet(c.Codec);
    if (!opj_setup_encoder(c.Codec, &params, image))
        return false;
    c.Stream = MakeStream(Procs, false);
    if (!c.Stream)
        return false;
    return opj_start_compress(c.Codec, image, c.Stream) && opj_encode(c.Codec, c.Stream) &&
           opj_end_compress(c.Codec, c.Stream);
}

}  // namespace imaging
