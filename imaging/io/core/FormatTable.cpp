/*
 * Holds the built-in format descriptions and the one call that installs every format unit.
 * PxInstallBuiltInFormats runs the installers of kInstallers in array order, the service units
 * before the format units that set their rows' reader and writer routines. kFormats holds one
 * description per built-in file type: its load and save entries forward into the I/O object's
 * generic load and save frames or, for the view-data formats, into its view loaders, and its frame
 * readers adapt each format's reader to the common TPxFrameReader signature, moving masks and
 * counts into the caller's variables. Small callbacks supply the PNG background exchange, the
 * owner of the "RAW" extension, combined detection tests and the parameter detail texts.
 * PxFormatTable exposes the table, and PxFormatLoadsInFrame tells from the entry pointers whether
 * a format goes through the generic frame.
 */
#include "imaging/io/core/FormatTable.h"

#include "classlib/TextConv.h"

#include "imaging/io/formats/bmp/BmpReader.h"
#include "imaging/io/formats/raw/CameraRawReader.h"
#include "imaging/io/formats/tiff/Ccitt.h"
#include "imaging/io/formats/pcx/DcxFile.h"
#include "imaging/io/formats/dicom/DicomReader.h"
#include "imaging/io/metadata/ExifBlock.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/formats/gif/GifFrames.h"
#include "imaging/io/formats/gif/GifReader.h"
#include "imaging/io/platform/HdpReader.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/formats/ico/IcoReader.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/io/platform/ImgIOMedia.h"
#include "imaging/io/formats/j2k/J2kReader.h"
#include "imaging/io/metadata/JpegMetadata.h"
#include "imaging/io/formats/jpeg/JpegReader.h"
#include "imaging/io/platform/MetafileImport.h"
#include "imaging/io/formats/pcx/PcxReader.h"
#include "imaging/io/formats/pdf/PdfWriter.h"
#include "imaging/io/formats/png/PngReader.h"
#include "imaging/io/core/PresetImages.h"
#include "imaging/io/formats/psd/PsdReader.h"
#include "imaging/io/formats/pdf/PsWriter.h"
#include "imaging/io/metadata/PxAnnotations.h"
#include "imaging/io/core/PxCmyk.h"
#include "imaging/io/formats/pxm/PxmReader.h"
#include "imaging/io/core/RawPixels.h"
#include "imaging/io/formats/tga/TgaReader.h"
#include "imaging/io/formats/tiff/TiffLzw.h"
#include "imaging/io/formats/tiff/TiffReader.h"
#include "imaging/io/formats/tiff/TiffWriter.h"
#include "imaging/io/formats/wbmp/WbmpReader.h"
#include "imaging/io/platform/WebDownload.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxConvert.h"

namespace imaging {

namespace {

using TInstaller = void (*)();

// Order: services the formats rely on first, then the formats.
constexpr TInstaller kInstallers[] = {
    PxInstallPixelFormatConversion,  // pixel-format conversion of the buffer
    PxCopyInstallServices,           // Assign of the buffer
    PxInstallColorConversion,        // CMYK and colour profiles
    PxInstallJPEGMetadataObjects,    // marker list, IPTC list
    PxInstallImagingAnnot,           // annotations of TIFF pages
    PxInstallEXIF,                   // EXIF blocks of JPEG and TIFF
    PxInstallCCITT,                  // fax codes (toolkit start-up slot)
    PxInstallTIFFLZWCodec,           // TIFF LZW
    PxInstallJPEGFormat,             // JPEG row
    PxInstallPNGFormat,              // PNG row
    PxInstallTIFFReader,             // TIFF row: reader
    PxInstallTIFFWriter,             // TIFF row: writer
    PxInstallBMPFormat,              // BMP row
    PxInstallICOFormat,              // ICO and CUR rows, icon image count
    PxInstallGIFFormat,              // GIF row, GIF LZW codec, GIF frame count
    PxInstallPCXFormat,              // PCX and DCX rows, DCX page count
    PxInstallPXMFormat,              // PBM/PGM/PPM row
    PxInstallWBMPFormat,             // WBMP row
    PxInstallTGAFormat,              // TGA row
    PxInstallPSDFormat,              // PSD row
    PxInstallJ2000Format,            // JP2 and J2K rows (toolkit start-up slot)
    PxInstallHDPFormat,              // HD Photo row through the imaging component
    PxInstallCameraRawFormat,        // camera raw row
    PxInstallRawPixelsFormat,        // raw pixel data row
    PxInstallPresetImages,           // preset images (toolkit start-up slot)
    PxInstallDICOMFormat,            // DICOM row, DICOM frame count
    PxInstallMetafileFormats,        // WMF and EMF rows
    PxInstallPSFormat,               // PostScript row (writer)
    PxInstallPDFFormat,              // PDF row (writer)
    PxInstallWebDownload,            // web download through the internet library
    PxInstallMediaFrames,            // frame count of video files
};

// ---- entries of the I/O object: its load and save frames, which take the
// rest of what they do from the description

void FrameFileLoad(TImgIO& IO, const std::wstring& FileName, TPxFileFormatId FileType)
{
    // The frame takes the rest of the load (buffer, data size, block header, flags, before and
    // after steps) from the description of FileType, so this entry stays the same for every format
    // that uses it.
    IO.LoadFormatFile(FileName, FileType);
}

// PxFormatLoadsInFrame recognises frame-loaded formats by comparing a description's entry with the
// address of this function and of FrameFileLoad, so a description that points at another function
// with the same body is not counted as loading in the frame.
void FrameStreamLoad(TImgIO& IO, classlib::TStream* Stream, TPxFileFormatId FileType)
{
    IO.LoadFormatStream(Stream, FileType);
}

// The save frame reads the conversion, save flags and stream tag of FileType's description, so
// formats differ only in their table rows, not in these entries.
void FrameFileSave(TImgIO& IO, const std::wstring& FileName, TPxFileFormatId FileType)
{
    IO.SaveFormatFile(FileName, FileType);
}

// Used by every description that can be written to a stream; a row without StreamSave, such as CUR
// or WMF, has no stream save at all.
void FrameStreamSave(TImgIO& IO, classlib::TStream* Stream, TPxFileFormatId FileType)
{
    IO.SaveFormatStream(Stream, FileType);
}

// A PNG file load starts from the I/O object's background colour (the
// colour a file without one keeps); every PNG load that succeeded gives the
// object the file's background colour.
void TakeObjectBackground(TImgIO& IO)
{
    // Runs as the PNG description's BeforeFile step, so only file loads start from the object's
    // colour; stream loads keep whatever PNGBackground already holds.
    const classlib::TColor c = IO.GetBackground();
    IO.FileParams->PNGBackground =
        TPxRGB{static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
               static_cast<uint8_t>(c & 0xFF)};
}

// Runs as the Loaded step, only after a PNG load that succeeded, and reads the colour the PNG
// reader left in the file parameters.
void GivePNGBackground(TImgIO& IO)
{
    const TPxRGB& c = IO.FileParams->PNGBackground;
    IO.SetBackground(static_cast<classlib::TColor>(c.r | (c.g << 8) | (c.b << 16)));
}

// An application may have taken the "RAW" extension for a format of its own.
TPxFileFormatId RAWExtensionOwner() { return PxFileTypeFromExtension(L"RAW"); }

// Entry of the vector-object, layer and layer-plus-object formats: these loads bypass the generic
// frame, so PxFormatLoadsInFrame answers false for them.
void LoadViewFile(TImgIO& IO, const std::wstring& FileName, TPxFileFormatId FileType)
{
    IO.LoadViewDataFromFile(FileName, FileType);
}

// Stream counterpart of LoadViewFile; the file type is passed on so the view loader can tell the
// three view formats apart.
void LoadViewStream(TImgIO& IO, classlib::TStream* Stream, TPxFileFormatId FileType)
{
    IO.LoadViewDataFromStream(Stream, FileType);
}

// ---- frame readers of the multi-frame formats

// Hands a mask the reader returned to the caller through the record.
void PassMask(TPxIOProgressInfo& Progress, TPxMask* Mask)
{
    // A null mask means the reader produced none; nothing is handed over and Progress.Mask stays
    // as it was.
    if (!Mask)
        return;
    // Ownership moves into the record here; the caller frees the mask through Progress.Mask, never
    // through the raw pointer.
    Progress.Mask.Give(std::unique_ptr<TPxMask>(Mask));
}

// Page Params.TIFFImageIndex; file offsets are absolute positions.
void ReadTIFFFrame(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                   int32_t& Count)
{
    // The reader fills this pointer only when the page has a mask; it starts null so PassMask can
    // tell.
    TPxMask* mask = nullptr;
    // Count is passed through by reference, so the page count the TIFF reader finds reaches the
    // multi-image loader directly.
    PxReadTIFF(Bitmap, Stream, Count, &Params, Progress, false, mask, false, false, false);
    // The mask is handed over whether or not the read aborted, so any mask the reader allocated
    // ends up owned by the caller.
    PassMask(Progress, mask);
}

// The frame as the screen shows it: frames 0 .. k composed by their
// disposal methods, with the alpha channel of the composition (no separate
// mask). An empty composition is a failed read.
void ReadGIFFrame(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                  int32_t& Count)
{
    // The GIF reader reports the frame count in Progress.Count instead of through a parameter.
    PxReadGIFFrame(Stream, Bitmap, Params, false, Progress);
    // Copied out at once so the loader learns the count even when this frame's read fails.
    Count = Progress.Count;
    // The composed frame already carries the alpha channel, so any separate mask left in the
    // record is dropped and none reaches the caller.
    Progress.Mask.Reset();
    // A composition of width or height 0 turns into a failed read; a read that already aborted is
    // left as it is. Example: a GIF whose frames all lie outside the screen gives a 0-wide bitmap
    // and an aborted read.
    if (!Progress.Aborted() && (Bitmap->GetWidth() == 0 || Bitmap->GetHeight() == 0))
        Progress.Abort();
}

// Count is left untouched: the ICO description counts images on the stream first with
// PxCountICOImages.
void ReadICOFrame(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                  int32_t&)
{
    // A unique_ptr holds the mask so it is freed if the reader raises before the handover.
    std::unique_ptr<TPxMask> mask;
    PxReadICO(Stream, Bitmap, Params, false, mask, Progress, false);
    // release() gives up ownership to PassMask; a null pointer after the read means no mask and
    // nothing is handed.
    PassMask(Progress, mask.release());
}

// Count is not set; the DCX description counts pages beforehand with PxCountDCXPages.
void ReadDCXFrame(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                  int32_t&)
{
    // No mask is produced for DCX pages, so Progress.Mask is not touched.
    PxReadDCX(Stream, Bitmap, Params, Progress, false);
}

// Like DCX, DICOM frames are counted on the stream first (PxCountDICOMFrames), so Count is
// ignored.
void ReadDICOMFrame(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params,
                    TPxIOProgressInfo& Progress, int32_t&)
{
    // The DICOM reader takes the parameters before the bitmap, unlike the other readers here.
    PxReadDICOM(Stream, Params, Bitmap, false, Progress);
}

// ---- content tests of steps that combine tests

bool IsPlainTIFF(classlib::TStream& Stream) { return PxIsTIFF(Stream) && !PxIsCameraRawTIFF(Stream); }
// With Search set the answer is an absolute position, which is 0 when the marker starts a stream
// at its beginning, so only -1 means no JPEG start; a test of > 0 would miss that case.
bool HasJPEGStart(classlib::TStream& Stream) { return PxFindJPEGStart(Stream, true) >= 0; }

// ---- details of the file parameters' format description

template <size_t N>
std::wstring Detail(const wchar_t* const (&Texts)[N], unsigned Index)
{
    // An index at or past N gives empty text, so an unknown value adds nothing to the description.
    // Example: TIFF's table has 11 texts; compression 10 gives " (Deflate)", 11 gives "".
    return Index < N ? Texts[Index] : L"";
}

// The detail is picked by the TIFF compression value used as an index into the table below.
std::wstring TIFFDetail(const TIOParamsVals& Params)
{
    static const wchar_t* const details[] = {
        L" (Uncompressed)", L" (Huffman)", L" (Group 3 Fax)", L" (Group 3 Fax 2D)",
        L" (Group 4 Fax)", L" (LZW-compressed)", L" (Compression: JPEG v.5)", L" (JPEG-compressed)",
        L" (PackBits RLE)", L" (ZIP-compressed)", L" (Deflate)"};
    // Values outside the table fall to empty text through Detail's bounds check.
    return Detail(details, Params.TIFFCompression);
}

// Only the interlaced case adds text; a plain GIF adds nothing to the name.
std::wstring GIFDetail(const TIOParamsVals& Params) { return Params.GIFInterlaced ? L" Interlaced" : L""; }

// Index 0 is empty text, so a JPEG with colour space 0 adds nothing.
std::wstring JPEGDetail(const TIOParamsVals& Params)
{
    static const wchar_t* const details[] = {L"", L" Gray level", L" YCbCr", L" CMYK", L" YCbCrK"};
    // Colour-space values of 5 or more give empty text.
    return Detail(details, Params.JPEGColorSpace);
}

// Only compression 0 adds text; any other compression value adds nothing.
std::wstring PCXDetail(const TIOParamsVals& Params) { return Params.PCXCompression == 0 ? L" Uncompressed" : L""; }

// Picked by BMPVersion as an index; values of 4 or more add nothing.
std::wstring BMPDetail(const TIOParamsVals& Params)
{
    static const wchar_t* const details[] = {L" ver.1", L" ver.3", L" OS/2 v.1", L" OS/2 v.2"};
    return Detail(details, Params.BMPVersion);
}

// Same rule as GIF: only interlaced PNGs add text.
std::wstring PNGDetail(const TIOParamsVals& Params) { return Params.PNGInterlaced ? L" Interlaced" : L""; }

// Unlike the other details, this one always adds text, either compressed or uncompressed.
std::wstring TGADetail(const TIOParamsVals& Params)
{
    return Params.TGACompressed ? L" Compressed" : L" Uncompressed";
}

// Shared by the JP2 and J2K descriptions, which report colour space the same way.
std::wstring J2000Detail(const TIOParamsVals& Params)
{
    // Three texts: index 0, 1 and 2; any other colour space adds nothing.
    static const wchar_t* const details[] = {L" Gray level", L" RGB", L" YCbCr"};
    return Detail(details, Params.J2000ColorSpace);
}

// The camera name is stored as narrow ANSI text and converted to wide text here.
std::wstring RAWDetail(const TIOParamsVals& Params)
{
    // Parentheses are always added, whatever the camera name holds.
    return L" (" + classlib::AnsiToWide(Params.RAWCamera) + L")";
}

// ---- the descriptions

constexpr uint32_t kNoResolutionSteps = pxlfNoDefaultDpi | pxlfNoAdjust | pxlfNoViewDpi;

// Fields not named keep the defaults of TPxFormatDescription. The AVI row has no Name, so it has
// no registry row and is only recognised and counted. Raw pixel data lists no extension and loads
// only when the caller names its type. CUR has no writer, PS and PDF no reader. Camera raw and the
// three view formats name a step without a test: their units install it later. HD Photo's row
// depends on the Available getter, read at every build.
constexpr TPxFormatDescription kFormats[] = {
    {.Type = ffTIFF, .Name = L"TIFF", .Extensions = L"TIF;TIFF;FAX;G3N;G3F;XIF", .Reads = true, .Writes = true,
     .PreviewPage = 8, .Step = pdsTIFF, .StepTest = IsPlainTIFF,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .Load = {.FileBuffer = pxlbAsSet, .StreamBuffer = pxlbAsSet, .StreamBlock = pxbkRequired},
     .SaveExtensions = L"TIF;TIFF;FAX;G3F;G3N", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .StreamTag = "TIFF",
     .Frames = {.Count = pxfcCounter, .FileCounter = PxCountTIFFPagesInFile, .Read = ReadTIFFFrame,
                .ReadWhenNone = true, .DefaultDpi = true, .MaySkip = true},
     .ParamsDetail = TIFFDetail},
    {.Type = ffGIF, .Name = L"CompuServe GIF", .Extensions = L"GIF", .Reads = true, .Writes = true,
     .PreviewPage = 16, .HeaderTest = PxHasGIFSignature,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .FileLoadFlags = pxlfNoViewDpi | pxlfGIFBackground, .StreamLoadFlags = pxlfNoViewDpi | pxlfGIFBackground,
     .SaveExtensions = L"GIF", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave,
     .Frames = {.Count = pxfcCounter, .Read = ReadGIFFrame, .ReadWhenNone = true, .Timed = true},
     .ParamsDetail = GIFDetail},
    {.Type = ffJPEG, .Name = L"JPEG", .Extensions = L"JPG;JPEG;JPE;JIF", .Reads = true, .Writes = true,
     .PreviewPage = 4, .Step = pdsJPEGSearch, .StepTest = HasJPEGStart,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .Load = {.FileBuffer = pxlbFromPosition, .StreamBlock = pxbkOptional},
     .SaveExtensions = L"JPG;JPEG;JPE;JIF", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .FileSaveConversion = pxscTo24,
     .StreamSaveConversion = pxscTo24, .StreamTag = "JFIF",
     .ParamsDetail = JPEGDetail},
    {.Type = ffPCX, .Name = L"PCX - PaintBrush", .Extensions = L"PCX", .Reads = true, .Writes = true,
     .PreviewPage = 64, .HeaderTest = PxHasPCXStart,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .ParamsDataSize = true, .Load = {.FileSize = pxlsWhole, .StreamSize = pxlsWhole, .StreamBlock = pxbkRequiredOrShort},
     .SaveExtensions = L"PCX", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .FileSaveConversion = pxscTo24,
     .StreamSaveConversion = pxscTo24, .SaveFlags = pxsfHeaderIfOk, .StreamTag = "PCX2",
     .ParamsDetail = PCXDetail},
    {.Type = ffBMP, .Name = L"BMP - Windows Bitmap", .Extensions = L"BMP;DIB;RLE", .Reads = true, .Writes = true,
     .PreviewPage = 32, .HeaderTest = PxHasBMPSignature,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .ParamsDataSize = true, .Load = {.StreamSize = pxlsRemaining},
     .SaveExtensions = L"BMP;DIB;RLE", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave,
     .ParamsDetail = BMPDetail},
    {.Type = ffRawData, .Name = L"Camera RAW", .Extensions = L"", .Reads = true, .Writes = true,
     .FileLoad = FrameFileLoad, .FileLoadGivenOnly = true,
     .StreamLoad = FrameStreamLoad, .StreamLoadGivenOnly = true,
     .FileLoadFlags = kNoResolutionSteps, .StreamLoadFlags = kNoResolutionSteps},
    {.Type = ffICO, .Name = L"ICO - Windows Icon", .Extensions = L"ICO", .Reads = true, .Writes = true,
     .Step = pdsICO, .StepTest = PxIsICO,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .StreamLoadFlags = pxlfNoViewDpi, .SaveExtensions = L"ICO", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .FileSaveConversion = pxscTo24,
     .StreamSaveConversion = pxscTo24,
     .Frames = {.Count = pxfcCounter, .Read = ReadICOFrame, .CountOnStream = PxCountICOImages,
                .ReadWhenNone = true}},
    {.Type = ffCUR, .Name = L"CUR - Windows Cursor", .Extensions = L"CUR", .Reads = true, .Step = pdsCUR,
     .StepTest = PxIsCUR, .FileLoad = FrameFileLoad,
     .StreamLoad = FrameStreamLoad, .StreamLoadFlags = pxlfNoViewDpi},
    {.Type = ffPNG, .Name = L"PNG - Portable Network Graphics", .Extensions = L"PNG", .Reads = true,
     .Writes = true, .PreviewPage = 128, .Step = pdsPNG, .StepTest = PxIsPNG, .StepAbove = 8,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .Load = {.BeforeFile = TakeObjectBackground, .Loaded = GivePNGBackground},
     .SaveExtensions = L"PNG", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .SaveFlags = pxsfMask,
     .ParamsDetail = PNGDetail},
    {.Type = ffDICOM, .Name = L"DICOM Bitmap", .Extensions = L"DCM;DIC;DICOM", .Reads = true, .Step = pdsDICOM,
     .StepTest = PxIsDICOM, .FileLoad = FrameFileLoad,
     .StreamLoad = FrameStreamLoad, .FileLoadFlags = kNoResolutionSteps,
     .StreamLoadFlags = kNoResolutionSteps,
     .Frames = {.Count = pxfcCounter, .Read = ReadDICOMFrame, .CountOnStream = PxCountDICOMFrames,
                .DefaultDpi = true}},
    {.Type = ffWMF, .Name = L"WMF - Windows Metafile", .Extensions = L"WMF", .Reads = true, .Step = pdsWMF,
     .StepTest = PxIsWMF, .FileLoad = FrameFileLoad},
    {.Type = ffEMF, .Name = L"EMF - Enhanced Windows Metafile", .Extensions = L"EMF", .Reads = true,
     .Step = pdsEMF, .StepTest = PxIsEMF, .FileLoad = FrameFileLoad},
    {.Type = ffTGA, .Name = L"Targa Bitmap", .Extensions = L"TGA;TARGA;VDA;ICB;VST;PIX", .Reads = true,
     .Writes = true, .PreviewPage = 256, .Step = pdsTGA, .StepTest = PxIsTGA,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .StreamLoadFlags = pxlfNoViewDpi, .SaveExtensions = L"TGA;TARGA;VDA;ICB;VST;WIN",
     .FileSave = FrameFileSave, .StreamSave = FrameStreamSave,
     .FileSaveConversion = pxscTo24, .StreamSaveConversion = pxscTo24, .SaveFlags = pxsfMask,
     .ParamsDetail = TGADetail},
    {.Type = ffPXM, .Name = L"Portable Pixmap, GrayMap, BitMap", .Extensions = L"PXM;PPM;PGM;PBM", .Reads = true,
     .Writes = true, .Step = pdsPXM, .StepTest = PxIsPXM,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .FileLoadFlags = pxlfNoViewDpi, .StreamLoadFlags = pxlfNoViewDpi, .SaveExtensions = L"PXM;PBM;PGM;PPM",
     .FileSave = FrameFileSave, .StreamSave = FrameStreamSave,
     .FileSaveConversion = pxscTo24Keep48, .StreamSaveConversion = pxscTo24},
    {.Type = ffWBMP, .Name = L"WBMP - Wireless Bitmap", .Extensions = L"WBMP", .Reads = true, .Writes = true,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .StreamLoadGivenOnly = true, .FileLoadFlags = pxlfNoAdjust | pxlfNoViewDpi,
     .StreamLoadFlags = pxlfNoAdjust | pxlfNoViewDpi, .SaveExtensions = L"WBMP",
     .FileSave = FrameFileSave, .StreamSave = FrameStreamSave,
     .FileSaveConversion = pxscTo24, .StreamSaveConversion = pxscTo24},
    {.Type = ffJP2, .Name = L"JPEG2000", .Extensions = L"JP2", .Reads = true, .Writes = true, .PreviewPage = 512,
     .Step = pdsJP2, .StepTest = PxIsJP2,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .SaveExtensions = L"JP2", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .FileSaveConversion = pxscTo24,
     .StreamSaveConversion = pxscTo24,
     .ParamsDetail = J2000Detail},
    {.Type = ffJ2K, .Name = L"JPEG2000 Code Stream", .Extensions = L"J2K;JPC;J2C", .Reads = true, .Writes = true,
     .PreviewPage = 512, .Step = pdsJ2K, .StepTest = PxIsJ2K,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .SaveExtensions = L"J2K;JPC;J2C", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .FileSaveConversion = pxscTo24,
     .StreamSaveConversion = pxscTo24,
     .ParamsDetail = J2000Detail},
    {.Type = ffPS, .Name = L"PostScript Level 2", .Extensions = L"PS;EPS", .Writes = true,
     .SaveExtensions = L"PS;EPS", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .FileSaveConversion = pxscTo24,
     .StreamSaveConversion = pxscTo24},
    {.Type = ffPDF, .Name = L"Adobe PDF", .Extensions = L"PDF", .Writes = true, .SaveExtensions = L"PDF",
     .FileSave = FrameFileSave, .StreamSave = FrameStreamSave,
     .FileSaveConversion = pxscTo24, .StreamSaveConversion = pxscTo24},
    {.Type = ffDCX, .Name = L"Multipage PCX", .Extensions = L"DCX", .Reads = true, .Writes = true, .Step = pdsDCX,
     .StepTest = PxIsDCX, .FileLoad = FrameFileLoad,
     .StreamLoad = FrameStreamLoad, .ParamsDataSize = true, .SaveExtensions = L"DCX",
     .FileSave = FrameFileSave, .StreamSave = FrameStreamSave,
     .SaveFlags = pxsfTruncate,
     .Frames = {.Count = pxfcCounter, .Read = ReadDCXFrame, .CountOnStream = PxCountDCXPages,
                .DefaultDpi = true}},
    {.Type = ffRAW, .Name = L"Camera RAW", .Extensions = L"CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
     .Reads = true, .Step = pdsCameraRaw, .FileLoad = FrameFileLoad,
     .StreamLoad = FrameStreamLoad,
     .Load = {.ReadAs = RAWExtensionOwner},
     .ParamsDetail = RAWDetail},
    {.Type = ffPSD, .Name = L"Photoshop PSD", .Extensions = L"PSD", .Reads = true, .Writes = true, .Step = pdsPSD,
     .StepTest = PxIsPSD, .FileLoad = FrameFileLoad,
     .StreamLoad = FrameStreamLoad, .FileLoadFlags = pxlfLayers, .StreamLoadFlags = pxlfLayers, .SaveExtensions = L"PSD",
     .FileSave = FrameFileSave, .StreamSave = FrameStreamSave, .SaveFlags = pxsfLayers},
    {.Type = ffPXV, .Name = L"Vectorial objects", .Extensions = L"PXV", .Reads = true, .Writes = true,
     .Step = pdsVect, .FileLoad = LoadViewFile, .StreamLoad = LoadViewStream},
    {.Type = ffLYR, .Name = L"Layers", .Extensions = L"LYR", .Reads = true, .Writes = true, .Step = pdsLayers,
     .FileLoad = LoadViewFile, .StreamLoad = LoadViewStream},
    {.Type = ffALL, .Name = L"Layers and objects", .Extensions = L"ALL", .Reads = true, .Writes = true,
     .Step = pdsVectAll, .FileLoad = LoadViewFile, .StreamLoad = LoadViewStream},
    {.Type = ffHDP, .Name = L"Microsoft HD Photo", .Extensions = L"WDP;HDP", .Reads = true, .Writes = true,
     .Available = PxGetHDPhotoAvailableTest, .Step = pdsHDPhoto, .StepTest = PxIsHDPhoto,
     .FileLoad = FrameFileLoad, .StreamLoad = FrameStreamLoad,
     .SaveExtensions = L"HDP;WDP", .FileSave = FrameFileSave,
     .StreamSave = FrameStreamSave, .Frames = {.Count = pxfcCounter}},
    // Video: recognised and counted, read by the AVI reader and the video
    // path outside the registry.
    {.Type = ffAVI, .Step = pdsAVI, .StepTest = PxIsAVI, .Frames = {.Count = pxfcVideo}},
};

}  // namespace

// Installs every format unit. Since built-in routines are remembered across registry rebuilds and
// put into a live row at once, this may run before or after the registry is built.
void PxInstallBuiltInFormats()
{
    // Each installer runs once per call, in array order; nothing here prevents a second call from
    // running them all again.
    for (TInstaller install : kInstallers)
        install();
}

// The table has static storage, so the Description pointers kept in registry rows stay valid for
// the whole program.
std::span<const TPxFormatDescription> PxFormatTable() { return kFormats; }

// Stream selects which entry is compared: the stream load entry when true, the file load entry
// otherwise.
bool PxFormatLoadsInFrame(int32_t FileType, bool Stream)
{
    // An unknown type or one without a description gives nullptr here and false below.
    const TPxFormatDescription* d = PxFormatDescription(FileType);
    // Example: PXV has LoadViewFile as its file entry, so it gives false; WMF has no stream entry,
    // so a stream query gives false while a file query gives true.
    return d && (Stream ? d->StreamLoad == FrameStreamLoad : d->FileLoad == FrameFileLoad);
}

}  // namespace imaging
