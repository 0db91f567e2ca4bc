// The only unit that includes png.h. See PngGlue.h for the error contract:
// every call into the library that can fail runs inside Guarded, whose frame
// holds the jump point and no C++ object; the callbacks below hold no C++
// object either when they hand control back to the library's error path.
#include "imaging/io/formats/png/PngGlue.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxMemoryCharge.h"

namespace imaging {

namespace {

// Size of the error text buffers; longer messages are cut to 199 characters plus the terminator.
constexpr std::size_t kErrorTextSize = 200;
// Largest allocation for one chunk's data, and most ancillary chunks kept.
constexpr png_alloc_size_t kChunkMax = 16u << 20;
constexpr png_uint_32 kChunkCacheMax = 1000;
// Size handed to png_set_compression_buffer_size in TPngReadGlue::Create.
constexpr std::size_t kImageDataPiece = 256;

// strncpy leaves no terminator when the text fills the count, hence the explicit terminator in the
// last byte. A null message gets a fixed text.
void CopyErrorText(char* Target, png_const_charp Message)
{
    const char* text = Message ? Message : "PNG library error";
    std::strncpy(Target, text, kErrorTextSize - 1);
    Target[kErrorTextSize - 1] = 0;
}

using TGuardedCall = void (*)(png_structp Png, png_infop Info, void* Arg);

// Runs Call with the jump point set here; false when the library jumped back.
bool Guarded(png_structp Png, png_infop Info, TGuardedCall Call, void* Arg)
{
    // When an error callback calls png_longjmp, control comes back here with a nonzero value and
    // Guarded returns false; Call's frame is left without unwinding.
    if (setjmp(png_jmpbuf(Png)))
        return false;
    // Each Call is a captureless lambda taking its arguments through Arg, so no C++ object with a
    // destructor lives in a frame that a jump can skip.
    Call(Png, Info, Arg);
    return true;
}

// Library warnings are dropped and never reach ErrorText.
void IgnoreWarning(png_structp, png_const_charp) {}

// The flush callback does nothing.
void NoFlush(png_structp) {}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

struct TPngReadGlue::TImpl {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    // Source callback used by OnRead, with User as its first argument.
    TPngReadProc Read = nullptr;
    void* User = nullptr;
    // Filled by OnReadError and returned by ErrorText; empty until an error occurs.
    char Error[kErrorTextSize] = {};
    // The charge the library's memory is taken from: the reading thread's
    // when the structures were made (none: nothing is counted). Every block
    // goes back to it when the library frees it.
    std::shared_ptr<TPxMemoryCharge> Charge;
    bool MemoryRefused = false;  // the charge refused a block the library asked for
};

namespace {

// Stores the message in the glue that Create registered as the error pointer, then jumps to the
// active Guarded. It never returns to the library.
void OnReadError(png_structp Png, png_const_charp Message)
{
    auto* impl = static_cast<TPngReadGlue::TImpl*>(png_get_error_ptr(Png));
    if (impl)
        CopyErrorText(impl->Error, Message);
    png_longjmp(Png, 1);
}

// Each block the library asks for carries its size in front of it (a
// head that keeps the platform's alignment), so that it is given back to the
// charge whole when freed. The library treats a null block as out of memory
// and fails the read through its error path. Neither raises.
constexpr std::size_t kBlockHead = 16;

png_voidp OnReadAlloc(png_structp Png, png_alloc_size_t Size)
{
    auto* impl = static_cast<TPngReadGlue::TImpl*>(png_get_mem_ptr(Png));
    // Rejects sizes whose head-plus-size would overflow size_t or int64_t; the library then sees
    // an out-of-memory failure.
    if (Size > PNG_SIZE_MAX - kBlockHead || Size + kBlockHead > uint64_t(INT64_MAX))
        return nullptr;
    const int64_t bytes = static_cast<int64_t>(Size + kBlockHead);
    if (impl && impl->Charge) {
        bool taken = false;
        // A charge that throws counts as a refusal, since no exception may cross the C library.
        try {
            // Through the thread's own charge when it is this one, so that
            // the refusal is counted for the read (IOProgress.h).
            taken = PxCurrentCharge() == impl->Charge ? PxTakeCharge(bytes) : impl->Charge->Take(bytes);
        } catch (...) {
            taken = false;
        }
        // The refusal is recorded so MemoryRefused can tell it apart from other failures.
        if (!taken) {
            impl->MemoryRefused = true;
            return nullptr;
        }
    }
    // The charge is taken before malloc; on malloc failure it is given back, so the charge and the
    // live blocks stay equal.
    auto* block = static_cast<uint8_t*>(std::malloc(Size + kBlockHead));
    if (!block) {
        if (impl && impl->Charge)
            impl->Charge->Give(bytes);
        return nullptr;
    }
    // The head stores the requested Size; OnReadFree adds kBlockHead back. Example: Size 100 takes
    // 116 bytes from the charge, stores 100, and gives back 116 when freed.
    const uint64_t size = Size;
    std::memcpy(block, &size, sizeof size);
    return block + kBlockHead;
}

// Frees a block from OnReadAlloc and returns its whole size to the charge captured at Create; a
// null block is ignored.
void OnReadFree(png_structp Png, png_voidp Block)
{
    if (!Block)
        return;
    auto* impl = static_cast<TPngReadGlue::TImpl*>(png_get_mem_ptr(Png));
    uint8_t* start = static_cast<uint8_t*>(Block) - kBlockHead;
    uint64_t size = 0;
    std::memcpy(&size, start, sizeof size);
    std::free(start);
    if (impl && impl->Charge)
        impl->Charge->Give(static_cast<int64_t>(size + kBlockHead));
}

// Pulls Length bytes from the Read callback. A short read raises the library error, which lands in
// OnReadError and jumps back to the Guarded call that was reading.
void OnRead(png_structp Png, png_bytep Data, size_t Length)
{
    auto* impl = static_cast<TPngReadGlue::TImpl*>(png_get_io_ptr(Png));
    const std::size_t got = impl->Read(impl->User, Data, Length);
    if (got != Length)
        png_error(Png, "Read error");
}

}  // namespace

TPngReadGlue::TPngReadGlue() : impl_(std::make_unique<TImpl>()) {}

// Frees the library structures; it is also what cleans up when Create failed after making Png. A
// null Info is passed as null.
TPngReadGlue::~TPngReadGlue()
{
    if (impl_->Png)
        png_destroy_read_struct(&impl_->Png, impl_->Info ? &impl_->Info : nullptr, nullptr);
}

// Must come before any other call. It returns false when the library structures cannot be made;
// the destructor still frees whatever was made.
bool TPngReadGlue::Create(TPngReadProc Read, void* User)
{
    impl_->Read = Read;
    impl_->User = User;
    // Taken once here; every later allocation and free of this reader uses this charge, whichever
    // thread runs it.
    impl_->Charge = PxCurrentCharge();
    // The glue is both the error pointer and the memory pointer, which is how OnReadError and
    // OnReadAlloc find it.
    impl_->Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, impl_.get(), OnReadError, IgnoreWarning, impl_.get(),
                                          OnReadAlloc, OnReadFree);
    if (!impl_->Png)
        return false;
    impl_->Info = png_create_info_struct(impl_->Png);
    if (!impl_->Info)
        return false;
    png_set_read_fn(impl_->Png, impl_.get(), OnRead);
    // Hostile files: no chunk may ask for more than kChunkMax bytes (text,
    // profiles and their decompressed forms), no image side may pass the
    // toolkit's, and a file may not pile up ancillary chunks.
    png_set_user_limits(impl_->Png, static_cast<png_uint_32>(PxMaxImageSide),
                        static_cast<png_uint_32>(PxMaxImageSide));
    png_set_chunk_malloc_max(impl_->Png, kChunkMax);
    png_set_chunk_cache_max(impl_->Png, kChunkCacheMax);
    // Image data are taken in pieces of 256 bytes (not whole chunks of up
    // to 8 KiB), so that a file cut inside an image data chunk still gives
    // the rows that the data before the cut code.
    png_set_compression_buffer_size(impl_->Png, kImageDataPiece);
    return true;
}

// Reads the signature and the chunks up to the image data; the getters below read what it stored.
bool TPngReadGlue::ReadInfo()
{
    return Guarded(impl_->Png, impl_->Info, [](png_structp p, png_infop i, void*) { png_read_info(p, i); }, nullptr);
}

// Header is left untouched when the guarded call fails.
bool TPngReadGlue::GetHeader(TPngHeader& Header)
{
    struct TArgs {
        png_uint_32 w, h;
        int depth, type, interlace;
    } args{};
    if (!Guarded(
            impl_->Png, impl_->Info,
            [](png_structp p, png_infop i, void* a) {
                auto* r = static_cast<TArgs*>(a);
                png_get_IHDR(p, i, &r->w, &r->h, &r->depth, &r->type, &r->interlace, nullptr, nullptr);
            },
            &args))
        return false;
    Header.Width = args.w;
    Header.Height = args.h;
    Header.BitDepth = args.depth;
    Header.ColorType = args.type;
    Header.Interlaced = args.interlace != PNG_INTERLACE_NONE;
    return true;
}

// iTXt entries (the two ITXT compression values) are marked Utf8; tEXt and zTXt entries are not.
// Null keys and texts become empty text.
std::vector<TPngTextView> TPngReadGlue::GetTexts()
{
    std::vector<TPngTextView> result;
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(impl_->Png, impl_->Info, &texts, &count);
    for (int i = 0; i < count && texts; ++i) {
        TPngTextView t;
        t.Key = texts[i].key ? texts[i].key : "";
        t.Text = texts[i].text ? texts[i].text : "";
        t.Utf8 = texts[i].compression == PNG_ITXT_COMPRESSION_NONE || texts[i].compression == PNG_ITXT_COMPRESSION_zTXt;
        result.push_back(std::move(t));
    }
    return result;
}

// False when the file has no bKGD chunk.
bool TPngReadGlue::GetBackground(TPngBackground& Background)
{
    png_color_16p colour = nullptr;
    if (!(png_get_bKGD(impl_->Png, impl_->Info, &colour) & PNG_INFO_bKGD) || !colour)
        return false;
    Background.Index = colour->index;
    Background.Red = colour->red;
    Background.Green = colour->green;
    Background.Blue = colour->blue;
    Background.Gray = colour->gray;
    return true;
}

bool TPngReadGlue::GetPhysical(uint32_t& X, uint32_t& Y, bool& Metre)
{
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (!(png_get_pHYs(impl_->Png, impl_->Info, &x, &y, &unit) & PNG_INFO_pHYs))
        return false;
    X = x;
    Y = y;
    Metre = unit == PNG_RESOLUTION_METER;
    return true;
}

// An iCCP chunk with no data or zero length counts as absent.
bool TPngReadGlue::GetICCProfile(std::vector<uint8_t>& Profile)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (!(png_get_iCCP(impl_->Png, impl_->Info, &name, &compression, &data, &length) & PNG_INFO_iCCP) || !data ||
        length == 0)
        return false;
    Profile.assign(data, data + length);
    return true;
}

// Copies the palette; it is empty when the file has no PLTE chunk.
std::vector<TPngPaletteEntry> TPngReadGlue::GetPalette()
{
    std::vector<TPngPaletteEntry> result;
    png_colorp palette = nullptr;
    int count = 0;
    if (!(png_get_PLTE(impl_->Png, impl_->Info, &palette, &count) & PNG_INFO_PLTE) || !palette)
        return result;
    for (int i = 0; i < count; ++i)
        result.push_back({palette[i].red, palette[i].green, palette[i].blue});
    return result;
}

// False without a tRNS chunk. PaletteAlpha is empty when the chunk carries no alpha table, and
// Gray is 0 when it carries no colour.
bool TPngReadGlue::GetTransparency(std::vector<uint8_t>& PaletteAlpha, uint16_t& Gray)
{
    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p colour = nullptr;
    if (!(png_get_tRNS(impl_->Png, impl_->Info, &alpha, &count, &colour) & PNG_INFO_tRNS))
        return false;
    PaletteAlpha.assign(alpha, alpha + (alpha && count > 0 ? count : 0));
    Gray = colour ? colour->gray : 0;
    return true;
}

// Bits is a set of pngt flags, each switching on one library transform. Per libpng, transforms
// take effect only if set before UpdateInfo.
bool TPngReadGlue::SetTransforms(uint32_t Bits)
{
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop, void* a) {
            const uint32_t b = *static_cast<uint32_t*>(a);
            if (b & pngtSwap)
                png_set_swap(p);
            if (b & pngtExpand)
                png_set_expand(p);
            if (b & pngtExpandGray)
                png_set_expand_gray_1_2_4_to_8(p);
            if (b & pngtStrip16)
                png_set_strip_16(p);
            if (b & pngtPacking)
                png_set_packing(p);
            if (b & pngtGrayToRGB)
                png_set_gray_to_rgb(p);
            if (b & pngtBGR)
                png_set_bgr(p);
            if (b & pngtTRNSToAlpha)
                png_set_tRNS_to_alpha(p);
        },
        &Bits);
}

// Passes is preset to 1 so it has a value even when the library jumps. Per libpng it becomes 7 for
// an Adam7 image, and every row must then be read that many times.
bool TPngReadGlue::SetInterlaceHandling(int& Passes)
{
    Passes = 1;
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop, void* a) { *static_cast<int*>(a) = png_set_interlace_handling(p); }, &Passes);
}

// After this, GetRowBytes and GetChannels describe rows as the chosen transforms deliver them.
bool TPngReadGlue::UpdateInfo()
{
    return Guarded(impl_->Png, impl_->Info, [](png_structp p, png_infop i, void*) { png_read_update_info(p, i); },
                   nullptr);
}

std::size_t TPngReadGlue::GetRowBytes() { return png_get_rowbytes(impl_->Png, impl_->Info); }

int TPngReadGlue::GetChannels() { return png_get_channels(impl_->Png, impl_->Info); }

// Row must hold at least GetRowBytes bytes as given after UpdateInfo.
bool TPngReadGlue::ReadRow(uint8_t* Row)
{
    return Guarded(
        impl_->Png, impl_->Info, [](png_structp p, png_infop, void* a) { png_read_row(p, static_cast<png_bytep>(a), nullptr); },
        Row);
}

// Reads the chunks after the image data without storing them (null info).
bool TPngReadGlue::ReadEnd()
{
    return Guarded(impl_->Png, impl_->Info, [](png_structp p, png_infop, void*) { png_read_end(p, nullptr); },
                   nullptr);
}

const char* TPngReadGlue::ErrorText() const { return impl_->Error; }

// True once the charge has refused any block, even if the read later failed for another reason.
bool TPngReadGlue::MemoryRefused() const { return impl_->MemoryRefused; }

// ---------------------------------------------------------------------------
// Writer

struct TPngWriteGlue::TImpl {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngWriteProc Write = nullptr;
    void* User = nullptr;
    char Error[kErrorTextSize] = {};
};

namespace {

void OnWriteError(png_structp Png, png_const_charp Message)
{
    auto* impl = static_cast<TPngWriteGlue::TImpl*>(png_get_error_ptr(Png));
    if (impl)
        CopyErrorText(impl->Error, Message);
    png_longjmp(Png, 1);
}

void OnWrite(png_structp Png, png_bytep Data, size_t Length)
{
    auto* impl = static_cast<TPngWriteGlue::TImpl*>(png_get_io_ptr(Png));
    impl->Write(impl->User, Data, Length);
}

}  // namespace

// The writer uses the library's own memory functions; nothing is charged.
TPngWriteGlue::TPngWriteGlue() : impl_(std::make_unique<TImpl>()) {}

TPngWriteGlue::~TPngWriteGlue()
{
    if (impl_->Png)
        png_destroy_write_struct(&impl_->Png, impl_->Info ? &impl_->Info : nullptr);
}

// Same contract as the reader's Create: it must come first, and on false the destructor frees what
// was made.
bool TPngWriteGlue::Create(TPngWriteProc Write, void* User)
{
    impl_->Write = Write;
    impl_->User = User;
    impl_->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, impl_.get(), OnWriteError, IgnoreWarning);
    if (!impl_->Png)
        return false;
    impl_->Info = png_create_info_struct(impl_->Png);
    if (!impl_->Info)
        return false;
    png_set_write_fn(impl_->Png, impl_.get(), OnWrite, NoFlush);
    return true;
}

// The const_cast only passes Header through the void pointer; the lambda reads it as const.
bool TPngWriteGlue::SetHeader(const TPngHeader& Header)
{
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop i, void* a) {
            const auto* h = static_cast<const TPngHeader*>(a);
            png_set_IHDR(p, i, h->Width, h->Height, h->BitDepth, h->ColorType,
                         h->Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
        },
        const_cast<TPngHeader*>(&Header));
}

// The colours are copied into a local array, which png_set_PLTE copies in turn, so Entries need
// not outlive the call.
bool TPngWriteGlue::SetPalette(const TPngPaletteEntry* Entries, int Count)
{
    std::vector<png_color> colours(static_cast<std::size_t>(Count > 0 ? Count : 0));
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = {Entries[i].Red, Entries[i].Green, Entries[i].Blue};
    struct TArgs {
        png_color* c;
        int n;
    } args{colours.data(), Count};
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop i, void* a) {
            auto* r = static_cast<TArgs*>(a);
            png_set_PLTE(p, i, r->c, r->n);
        },
        &args);
}

bool TPngWriteGlue::SetPaletteTransparency(const uint8_t* Alpha, int Count)
{
    struct TArgs {
        const uint8_t* a;
        int n;
    } args{Alpha, Count};
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop i, void* a) {
            auto* r = static_cast<TArgs*>(a);
            png_set_tRNS(p, i, r->a, r->n, nullptr);
        },
        &args);
}

bool TPngWriteGlue::SetBackground(const TPngBackground& Background)
{
    png_color_16 colour{Background.Index, Background.Red, Background.Green, Background.Blue, Background.Gray};
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop i, void* a) { png_set_bKGD(p, i, static_cast<png_color_16*>(a)); }, &colour);
}

// The resolution is always given in pixels per metre.
bool TPngWriteGlue::SetPhysical(uint32_t X, uint32_t Y)
{
    png_uint_32 xy[2] = {X, Y};
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop i, void* a) {
            auto* v = static_cast<png_uint_32*>(a);
            png_set_pHYs(p, i, v[0], v[1], PNG_RESOLUTION_METER);
        },
        xy);
}

// Filters is the library's filter mask, applied to the base filter type.
bool TPngWriteGlue::SetFilter(int Filters)
{
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop, void* a) { png_set_filter(p, PNG_FILTER_TYPE_BASE, *static_cast<int*>(a)); },
        &Filters);
}

bool TPngWriteGlue::SetCompressionLevel(int Level)
{
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop, void* a) { png_set_compression_level(p, *static_cast<int*>(a)); }, &Level);
}

bool TPngWriteGlue::SetBGR()
{
    return Guarded(impl_->Png, impl_->Info, [](png_structp p, png_infop, void*) { png_set_bgr(p); }, nullptr);
}

// Each entry becomes an uncompressed tEXt chunk. An empty list succeeds without calling the
// library.
bool TPngWriteGlue::SetTexts(const std::vector<TPngText>& Texts)
{
    if (Texts.empty())
        return true;
    std::vector<png_text> chunks(Texts.size());
    for (std::size_t i = 0; i < Texts.size(); ++i) {
        png_text& c = chunks[i];
        std::memset(&c, 0, sizeof c);
        c.compression = PNG_TEXT_COMPRESSION_NONE;
        // The pointers are only used while png_set_text copies the strings into the info, which
        // happens within this call.
        c.key = const_cast<char*>(Texts[i].Key.c_str());
        c.text = const_cast<char*>(Texts[i].Text.c_str());
        c.text_length = Texts[i].Text.size();
    }
    struct TArgs {
        png_text* t;
        int n;
    } args{chunks.data(), static_cast<int>(chunks.size())};
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop i, void* a) {
            auto* r = static_cast<TArgs*>(a);
            png_set_text(p, i, r->t, r->n);
        },
        &args);
}

// The setters above must come before this, since it writes the header chunks they fill.
bool TPngWriteGlue::WriteInfo()
{
    return Guarded(impl_->Png, impl_->Info, [](png_structp p, png_infop i, void*) { png_write_info(p, i); }, nullptr);
}

bool TPngWriteGlue::SetInterlaceHandling(int& Passes)
{
    Passes = 1;
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop, void* a) { *static_cast<int*>(a) = png_set_interlace_handling(p); }, &Passes);
}

// Row must match the header's row layout; the const_cast only passes it through the void pointer.
bool TPngWriteGlue::WriteRow(const uint8_t* Row)
{
    return Guarded(
        impl_->Png, impl_->Info,
        [](png_structp p, png_infop, void* a) { png_write_row(p, static_cast<png_const_bytep>(a)); },
        const_cast<uint8_t*>(Row));
}

// Writes the chunks that close the file; no extra info is added.
bool TPngWriteGlue::WriteEnd()
{
    return Guarded(impl_->Png, impl_->Info, [](png_structp p, png_infop, void*) { png_write_end(p, nullptr); },
                   nullptr);
}

const char* TPngWriteGlue::ErrorText() const { return impl_->Error; }

}  // namespace imaging
