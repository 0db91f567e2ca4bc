/*
 * Writes bitmaps as Level 2 PostScript with one page per image, each page drawn by a single image
 * or colorimage operator. PxPSCreate writes the header comments and records where the "%%Pages:"
 * line starts and where the document ends. Each PxPSAddPage rewrites that page count in place and
 * appends a page body at the stored end position. PxPSClose then writes the trailer, so the calls
 * must run in the order create, add one or more pages, close. A page's pixel data are first coded
 * into a memory stream (run-length, CCITT fax or JPEG, always wrapped in ASCII85) so that their
 * character count can go into the page's "%%BeginData:" line ahead of the data.
 */
#include "imaging/io/formats/pdf/PsWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classlib/ScopeGuard.h"
#include "imaging/io/formats/tiff/Ccitt.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/formats/jpeg/JpegWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

namespace {

// Decimal text of v, used for every number put into the PostScript.
std::string Num(int64_t v) { return std::to_string(v); }

// Writes Text as one line of the output.
void Line(classlib::TStream* Stream, const std::string& Text) { PxStreamWriteLine(Stream, Text); }

// Appends the ASCII85 text of Size bytes to Output; returns the group
// characters (line breaks and the closing "~>" line not counted).
int64_t AppendAscii85(classlib::TStream* Output, const uint8_t* Data, int64_t Size)
{
    // Sized for the worst case of Size bytes, so the encoder never runs past the buffer; only the
    // n characters it reports are written.
    std::vector<char> text(static_cast<size_t>(PxAscii85MaxLength(Size)));
    int64_t counter = 0;
    const int64_t n = PxAscii85Encode(Data, Size, text.data(), counter);
    Output->WriteBuffer(text.data(), n);
    return counter;
}

// PackBits of Size bytes followed by their ASCII85 text.
int64_t AppendPackBitsAscii85(classlib::TStream* Output, const uint8_t* Data, int64_t Size)
{
    // Worst-case PackBits size; only the n bytes actually produced go on to ASCII85.
    std::vector<uint8_t> packed(static_cast<size_t>(PxPackBitsMaxLength(Size)));
    const int64_t n = PxPackBitsEncode(Data, Size, packed.data());
    return AppendAscii85(Output, packed.data(), n);
}

// The coding a page really gets: 1-bit images know 0, 1 and 2 (anything
// else is run-length); colour images know 3 (JPEG), anything else is
// run-length (0).
int EffectiveCompression(int Compression, bool Bilevel)
{
    // Example: Compression 3 on a 1-bit page gives 0, and Compression 1 on a colour page gives 0.
    if (Bilevel)
        return Compression == 1 || Compression == 2 ? Compression : 0;
    return Compression == 3 ? 3 : 0;
}

void ReportRow(TPxIOProgressInfo& Progress, int Row, int Height)
{
    // Percentage of rows done, e.g. Row 50 of Height 200 gives 25; the 64-bit product keeps Row *
    // 100 from overflowing on tall images. Height is never zero here because the callers only
    // reach this with a non-empty page.
    Progress.Progress(static_cast<int>(static_cast<int64_t>(Row) * 100 / Height));
}

// The 1-bit page uncompressed: every row's bytes in one buffer, PackBits
// coded as a whole, then ASCII85.
int64_t PxPSEncodeBilevelRLE(classlib::TStream* Output, TPxBitmap* Bitmap, TPxIOProgressInfo& Progress)
{
    const int w = Bitmap->GetWidth();
    const int h = Bitmap->GetHeight();
    // Bytes per 1-bit row, rounded up: a width of 10 gives 2.
    const int64_t rowBytes = (static_cast<int64_t>(w) + 7) / 8;
    // Holds the whole page, rowBytes * h bytes, zero-filled; rows not copied because of an abort
    // stay zero and are still coded.
    std::vector<uint8_t> all(static_cast<size_t>(rowBytes * h));
    TPxAccessScope access(*Bitmap, pxAccessRead);
    for (int y = 0; y < h && !Progress.Aborted(); ++y) {
        std::memcpy(all.data() + y * rowBytes, Bitmap->GetScanline(y), static_cast<size_t>(rowBytes));
        ReportRow(Progress, y, h);
    }
    // One PackBits run over all rows, so one RunLengthDecode filter in the page reads the whole
    // image.
    return AppendPackBitsAscii85(Output, all.data(), static_cast<int64_t>(all.size()));
}

// The 1-bit page through the Group 4 or the two-dimensional Group 3 coder,
// then ASCII85. No progress is reported.
int64_t PxPSEncodeBilevelFax(classlib::TStream* Output, TPxBitmap* Bitmap, bool Group4, TPxIOProgressInfo& Progress)
{
    // The coder watches the flag behind Progress.Aborting while abortScope lives.
    TPxAbortFlagScope abortScope(Progress);
    bool& aborting = *Progress.Aborting;
    classlib::TMemoryStream fax;
    PxPSFaxEncodeImage(Bitmap, &fax, Group4, aborting);
    // The fax data are collected in memory first, then wrapped in ASCII85 as one block.
    return AppendAscii85(Output, static_cast<const uint8_t*>(fax.GetMemory()), fax.GetSize());
}

// One channel (0 red, 1 green, 2 blue) of a row of Width pixels as a block of
// its own, PackBits then ASCII85: each block matches one readstring of the
// page's procedures. Buffer holds at least Width bytes.
int64_t PxPSEncodeChannelRow(classlib::TStream* Output, const TPxRGB* Row, int Width, int Channel, uint8_t* Buffer)
{
    for (int x = 0; x < Width; ++x)
        Buffer[x] = Channel == 0 ? Row[x].r : Channel == 1 ? Row[x].g : Row[x].b;
    // Each call ends its own ASCII85 block, so each readstring procedure's filter stops at the end
    // of its channel's row.
    return AppendPackBitsAscii85(Output, Buffer, Width);
}

// Colour page as run-length data: for each row, a red, a green and then a blue block. This order
// matches the three procedures that colorimage calls in turn. The returned count is the sum over
// all blocks.
int64_t EncodeColorRLE(classlib::TStream* Output, TPxBitmap* Bitmap, TPxIOProgressInfo& Progress)
{
    const int w = Bitmap->GetWidth();
    const int h = Bitmap->GetHeight();
    // One channel of one row at a time, reused for every row.
    std::vector<uint8_t> channel(static_cast<size_t>(w));
    int64_t count = 0;
    TPxAccessScope access(*Bitmap, pxAccessRead);
    for (int y = 0; y < h && !Progress.Aborted(); ++y) {
        // Reading rows as TPxRGB relies on the page image being px24RGB, which PxPSPageImage
        // ensures for every non-1-bit input.
        const auto* row = reinterpret_cast<const TPxRGB*>(Bitmap->GetScanline(y));
        for (int c = 0; c < 3; ++c)
            count += PxPSEncodeChannelRow(Output, row, w, c, channel.data());
        ReportRow(Progress, y, h);
    }
    return count;
}

}  // namespace

// Returns the bitmap itself when it is already 1-bit or 24-bit RGB; otherwise Copy receives a
// 24-bit RGB copy that the caller owns and the return points into. Calling it again on its own
// result returns that result unchanged.
TPxBitmap* PxPSPageImage(TPxBitmap* Bitmap, std::unique_ptr<TPxBitmap>& Copy)
{
    const TPxPixelFormat f = Bitmap->GetPixelFormat();
    if (f == px1g || f == px24RGB)
        return Bitmap;
    Copy = std::make_unique<TPxBitmap>();
    Copy->Assign(Bitmap);
    Copy->SetPixelFormat(px24RGB);
    return Copy.get();
}

// Fills Page with the image to code and its size. On a zero or negative side it aborts Progress
// and returns false, leaving Page.Bilevel unset.
bool PxPSPreparePageImage(TPxBitmap* Bitmap, TPxPSPageImage& Page, TPxIOProgressInfo& Progress)
{
    Page.Image = PxPSPageImage(Bitmap, Page.Copy);
    Page.Width = Page.Image->GetWidth();
    Page.Height = Page.Image->GetHeight();
    if (Page.Width <= 0 || Page.Height <= 0) {
        Progress.Abort();
        return false;
    }
    Page.Bilevel = Page.Image->GetPixelFormat() == px1g;
    return true;
}

// Codes every row of a 1-bit bitmap as Group 4 or two-dimensional Group 3 into Output. The
// reference row and the pending bits and byte carry the coder's state from one row to the next.
void PxPSFaxEncodeImage(TPxBitmap* Bitmap, classlib::TStream* Output, bool Group4, bool& Aborting)
{
    const int w = Bitmap->GetWidth();
    const int h = Bitmap->GetHeight();
    std::vector<uint8_t> refRow;
    int32_t pendingBits = 0;
    uint8_t pendingByte = 0;
    TPxAccessScope access(*Bitmap, pxAccessRead);
    // An abort stops the row loop, but the closing call below still runs.
    for (int y = 0; y < h && !Aborting; ++y) {
        const uint8_t* row = Bitmap->GetScanline(y);
        if (Group4)
            PxEncodeG4Row(row, w, Output, 1, Aborting, refRow, pendingBits, pendingByte);
        else
            PxEncodeG3Row2D(row, w, Output, 1, Aborting, refRow, pendingBits, pendingByte);
    }
    // The closing call passes no row but the same carried state, after the last row or after an
    // abort.
    if (Group4)
        PxEncodeG4Row(nullptr, w, Output, 1, Aborting, refRow, pendingBits, pendingByte);
    else
        PxEncodeG3Row2D(nullptr, w, Output, 1, Aborting, refRow, pendingBits, pendingByte);
}

// JPEG-codes Bitmap into Output with colour spaces 3 and 4 turned into 2. Returns 1 when the space
// is 1 and 3 otherwise, matching the component count the page's colorimage is told.
int PxPSWriteEmbeddedJPEG(classlib::TStream* Output, TPxBitmap* Bitmap, TIOParamsVals& Params,
                          TPxIOProgressInfo& Progress)
{
    classlib::TValueScope<uint8_t> colorSpace(Params.JPEGColorSpace, Params.JPEGColorSpace);
    if (Params.JPEGColorSpace == 3 || Params.JPEGColorSpace == 4)
        Params.JPEGColorSpace = 2;
    PxWriteJPEG(Output, Bitmap, Params, Progress);
    return Params.JPEGColorSpace == 1 ? 1 : 3;
}

// Right-pads with spaces to Width and never truncates: 42 at width 6 gives "42    ", and a number
// longer than Width is returned whole.
std::string PxPSPadNumber(int64_t Number, int Width)
{
    std::string s = Num(Number);
    if (static_cast<int>(s.size()) < Width)
        s.append(static_cast<size_t>(Width) - s.size(), ' ');
    return s;
}

// Abbreviated day name and month name from the user locale, then the day of the month, the time
// and the four-digit year.
std::string PxPSFormatDate(const SYSTEMTIME& Time)
{
    auto localeText = [](LCTYPE Type) {
        char buffer[80] = {};
        const int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, Type, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer) : std::string();
    };
    // The locale numbers days from Monday; the clock from Sunday.
    const int day = (Time.wDayOfWeek + 6) % 7;
    // Clamping keeps the locale constant in range when wMonth is outside 1 to 12.
    const int month = std::clamp<int>(Time.wMonth, 1, 12) - 1;
    char clock[40];
    std::snprintf(clock, sizeof clock, " %02u %02u:%02u:%02u %04u", static_cast<unsigned>(Time.wDay),
                  static_cast<unsigned>(Time.wHour), static_cast<unsigned>(Time.wMinute),
                  static_cast<unsigned>(Time.wSecond), static_cast<unsigned>(Time.wYear));
    // A locale name that cannot be read comes out as empty text.
    return localeText(LOCALE_SABBREVDAYNAME1 + day) + " " + localeText(LOCALE_SABBREVMONTHNAME1 + month) + clock;
}

// Writes the document header and returns the positions that later calls need; the header states no
// page yet.
std::unique_ptr<TPxPSContext> PxPSCreate(classlib::TStream* Stream, TIOParamsVals& Params)
{
    auto context = std::make_unique<TPxPSContext>();
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    Line(Stream, "%!PS-Adobe-3.0");
    Line(Stream, "%%Creator: Img by Quendrix");
    Line(Stream, "%%Title: " + Params.PSTitle);
    Line(Stream, "%%CreationDate: " + PxPSFormatDate(now));
    Line(Stream, "%%DocumentData: Clean7Bit");
    Line(Stream, "%%LanguageLevel: 2");
    // Where "%%Pages:" starts, so each added page can overwrite the count in place.
    context->PagesPosition = Stream->GetPosition();
    // The count is padded to six characters so that rewriting it keeps the line the same length
    // and leaves the following text intact.
    Line(Stream, "%%Pages: " + PxPSPadNumber(0, 6));
    Line(Stream, "%%BoundingBox: 0 0 " + Num(Params.PSPaperWidth - 1) + " " + Num(Params.PSPaperHeight - 1));
    Line(Stream, "%%EndComments");
    // Pages and the trailer are written from here on.
    context->EndPosition = Stream->GetPosition();
    return context;
}

// Adds one page: the count in the header is raised by one and the page is written at the stored
// end position.
void PxPSAddPage(TPxPSContext* Context, classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                 TPxIOProgressInfo& Progress)
{
    // A null context or bitmap, or an empty bitmap, aborts Progress and writes nothing.
    if (!Context || !Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) {
        Progress.Abort();
        return;
    }
    // The count field is the six characters after "%%Pages: ".
    Stream->SetPosition(Context->PagesPosition);
    char head[15] = {};
    // Reads back "%%Pages: " plus the six-character field, 15 bytes in all.
    const int64_t got = Stream->Read(head, sizeof head);
    // Stays 1 when the read comes up short or the field is not all digits.
    int64_t n = 1;
    if (got == static_cast<int64_t>(sizeof head)) {
        // The field after the nine-character "%%Pages: ", trimmed of spaces on both sides; a field
        // of only spaces ends up empty.
        std::string field(head + 9, head + 15);
        field.erase(field.find_last_not_of(' ') + 1);
        field.erase(0, field.find_first_not_of(' '));
        if (!field.empty() && field.size() <= 9 &&
            std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
            n = std::stoll(field);
    }
    Stream->SetPosition(Context->PagesPosition);
    const std::string pages = "%%Pages: " + PxPSPadNumber(n + 1, 6);
    // Only the 15 bytes of the field's line are rewritten; the line end after them stays.
    Stream->WriteBuffer(pages.data(), static_cast<int64_t>(pages.size()));
    Stream->SetPosition(Context->EndPosition);
    PxPSWritePageBody(Stream, Bitmap, Params, Progress, static_cast<int>(n + 1), Params.PSPaperWidth,
                      Params.PSPaperHeight);
    // Later pages and the trailer follow this page.
    Context->EndPosition = Stream->GetPosition();
}

// Writes the trailer at the end position and frees the context; a null context writes nothing.
void PxPSClose(std::unique_ptr<TPxPSContext>& Context, classlib::TStream* Stream)
{
    if (!Context)
        return;
    Stream->SetPosition(Context->EndPosition);
    Line(Stream, "%%Trailer");
    Line(Stream, "%%EOF");
    Context.reset();
}

// A one-page document: create, add the page, close.
void PxWritePS(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress)
{
    if (!Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) {
        Progress.Abort();
        return;
    }
    auto context = PxPSCreate(Stream, Params);
    PxPSAddPage(context.get(), Stream, Bitmap, Params, Progress);
    PxPSClose(context, Stream);
}

// Writes one page's program: the page comment, a transform that puts the image on the paper, the
// image operands, the procedures or filters that decode the data, and then the coded data
// themselves.
void PxPSWritePageBody(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                       TPxIOProgressInfo& Progress, int Page, int PaperWidth, int PaperHeight)
{
    TPxPSPageImage pageImage;
    if (!PxPSPreparePageImage(Bitmap, pageImage, Progress))
        return;
    TPxBitmap* image = pageImage.Image;
    const int w = pageImage.Width;
    const int h = pageImage.Height;
    const bool bilevel = pageImage.Bilevel;

    Line(Stream, "%%Page: " + Num(Page) + " " + Num(Page));
    // Moves the origin to the top of the paper; the negative y scale below then makes rows run
    // downward, as they are stored.
    Line(Stream, "0 " + Num(PaperHeight) + " translate");
    int fw = 1, fh = 1;
    // fw and fh, as PxAspectFit sets them, become the size of the image on the paper.
    PxAspectFit(w, h, PaperWidth, PaperHeight, fw, fh);
    Line(Stream, Num(fw) + " -" + Num(fh) + " scale");
    // These Params fields are written here and read by the image operands line.
    Params.BitsPerSample = bilevel ? 1 : 8;
    Params.SamplesPerPixel = bilevel ? 1 : 3;
    Line(Stream, Num(w) + " " + Num(h) + " " + Num(Params.BitsPerSample));
    // Maps the w by h samples onto the unit square, which the scale above stretches to fw by fh.
    Line(Stream, "[ " + Num(w) + " 0 0 " + Num(h) + " 0 0 ]");

    classlib::TMemoryStream data;
    // The data are coded before any operator line is written, because their character count goes
    // into "%%BeginData:".
    const int64_t count = PxPSEncodeImage(&data, image, Params, Progress);
    const std::string beginData = "%%BeginData:      " + Num(count) + " ASCII Bytes";
    // The same rule PxPSEncodeImage applies, so the decode filters written here match the data it
    // produced.
    const int compression = EffectiveCompression(Params.PSCompression, bilevel);

    if (!bilevel) {
        if (compression == 3) {
            Line(Stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
            // Single data source (false), with 1 component for JPEG colour space 1 and 3
            // otherwise.
            Line(Stream, Params.JPEGColorSpace == 1 ? "false 1" : "false 3");
        } else {
            // One string of w bytes per channel, filled by its own procedure.
            for (const char* s : {"rstr", "gstr", "bstr"})
                Line(Stream, std::string("/") + s + " " + Num(w) + " string def");
            for (const char* s : {"rstr", "gstr", "bstr"})
                Line(Stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                                 " readstring pop}");
            // Multiple sources (true): colorimage calls the three procedures in turn, each reading
            // one channel block of a row.
            Line(Stream, "true 3");
        }
        Line(Stream, beginData);
        Line(Stream, "colorimage");
    } else {
        if (compression == 0)
            Line(Stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
        else
            Line(Stream, std::string("currentfile /ASCII85Decode filter << /K ") + (compression == 1 ? "-1" : "1") +
                             " /BlackIs1 true /Columns " + Num(w) + " /Rows " + Num(h) +
                             " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >>"
                             " /CCITTFaxDecode filter");
        Line(Stream, beginData);
        Line(Stream, "image");
    }
    Stream->WriteBuffer(data.GetMemory(), data.GetSize());
    Line(Stream, "%%EndData");
    Line(Stream, "showpage");
}

// Codes the page image into Data and returns the count of ASCII85 group characters. It returns 0
// without writing for an empty image. Params.PSCompression chooses the coding through
// EffectiveCompression.
int64_t PxPSEncodeImage(classlib::TMemoryStream* Data, TPxBitmap* Bitmap, TIOParamsVals& Params,
                        TPxIOProgressInfo& Progress)
{
    std::unique_ptr<TPxBitmap> copy;
    // On an image that is already a page image this returns it as is, so no second copy is made.
    TPxBitmap* image = PxPSPageImage(Bitmap, copy);
    if (image->GetWidth() <= 0 || image->GetHeight() <= 0)
        return 0;
    const bool bilevel = image->GetPixelFormat() == px1g;
    Params.BitsPerSample = bilevel ? 1 : 8;
    Params.SamplesPerPixel = bilevel ? 1 : 3;
    const int compression = EffectiveCompression(Params.PSCompression, bilevel);

    // Compression 1 gives Group 4, and 2 gives Group 3.
    if (bilevel && compression != 0)
        return PxPSEncodeBilevelFax(Data, image, compression == 1, Progress);
    if (bilevel)
        return PxPSEncodeBilevelRLE(Data, image, Progress);
    if (compression == 3) {
        classlib::TMemoryStream jpeg;
        // Collected in memory so the JPEG bytes can be wrapped in ASCII85 as one block.
        PxPSWriteEmbeddedJPEG(&jpeg, image, Params, Progress);
        return AppendAscii85(Data, static_cast<const uint8_t*>(jpeg.GetMemory()), jpeg.GetSize());
    }
    return EncodeColorRLE(Data, image, Progress);
}

namespace {

// The writer registered for the PS format; it writes a single-page document.
void WritePSRow(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress)
{
    PxWritePS(Stream, Bitmap, Params, Progress);
}

}  // namespace

void PxInstallPSFormat() { PxSetBuiltInFormatWriter(ffPS, WritePSRow); }

}  // namespace imaging
