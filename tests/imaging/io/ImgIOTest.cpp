// The I/O object: attachment states, the load/save failure table, the stream
// block header, saves on a converted copy, and a registered format end to end.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/Bitmap.h"
#include "classlib/Streams.h"
#include "classlib/Exceptions.h"
#include "imaging/io/core/ImgIOStreams.h"
#include "imaging/model/PxStreamUtils.h"
#include "support/TestSupport.h"
#include "ImgIOTestSupport.h"

using namespace imaging;
using namespace imgiotest;

namespace {

bool FileExists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteFileBytes(const std::wstring& name, const void* data, size_t n)
{
    classlib::TFileStream f(name, classlib::fmCreate);
    f.WriteBuffer(data, static_cast<int64_t>(n));
}

// A file in the raw test format holding Pattern(w, h) at the given resolution.
void WriteRawFile(const std::wstring& name, int w, int h, int dpiX = 72, int dpiY = 72)
{
    auto b = Pattern(w, h);
    TIOParamsVals p(nullptr);
    p.DpiX = dpiX;
    p.DpiY = dpiY;
    bool abort = false;
    TPxIOProgressInfo info;
    info.Aborting = &abort;
    classlib::TFileStream f(name, classlib::fmCreate);
    WriteRaw(&f, b.get(), p, info);
}

}  // namespace

TEST(ImgIOAttach, StatesAndOwnership)
{
    TRegistryScope reg({ffBMP});
    testsupport::TempDir dir;
    std::wstring file = dir.File(L"a.bmp");
    WriteRawFile(file, 5, 4);

    // Own image: loads fill it; detaching it leaves the object without image,
    // and a load then does nothing at all.
    {
        TImgIO io(nullptr);
        EXPECT_TRUE(io.GetOwnsBitmap());
        ASSERT_NE(io.GetCurrentBitmap(), nullptr);
        EXPECT_TRUE(io.GetCurrentBitmap()->IsEmpty());
        TRecorder rec;
        rec.Hook(io);
        io.SetAttachedPxBitmap(nullptr);
        EXPECT_EQ(io.GetCurrentBitmap(), nullptr);
        io.AbortFlag = false;
        io.LoadFromFile(file);
        EXPECT_FALSE(io.AbortFlag);
        EXPECT_EQ(rec.finishes, 0);
    }
    // A caller's TPxBitmap is borrowed: the load goes into it and it outlives
    // the object.
    TPxBitmap mine;
    {
        auto io = TImgIO::CreateForBitmap(&mine);
        EXPECT_FALSE(io->GetOwnsBitmap());
        io->LoadFromFile(file);
        EXPECT_FALSE(io->AbortFlag);
    }
    EXPECT_EQ(mine.GetWidth(), 5);
    EXPECT_EQ(mine.GetPixelRGB(3, 2), (TPxRGB{5, 2, 3}));

    // A TBitmap: the object mirrors it in an own image, reads it before a save
    // and gives it every loaded image, without alpha (the reader now makes
    // one, which an object without a TBitmap keeps).
    reg.SetReader(ffBMP, ReadRawWithAlpha);
    {
        TImgIO io(nullptr);
        io.LoadFromFile(file);
        ASSERT_FALSE(io.AbortFlag);
        EXPECT_TRUE(io.GetCurrentBitmap()->HasAlphaChannel());
    }
    classlib::TBitmap vcl;
    {
        TImgIO io(nullptr);
        io.SetAttachedPxBitmap(&mine);
        io.SetAttachedTBitmap(&vcl);
        EXPECT_TRUE(io.GetOwnsBitmap());
        EXPECT_NE(io.GetCurrentBitmap(), &mine);
        EXPECT_EQ(io.GetTBitmap(), &vcl);
        io.LoadFromFile(file);
        EXPECT_FALSE(io.AbortFlag);
        EXPECT_FALSE(io.GetCurrentBitmap()->HasAlphaChannel());
        EXPECT_EQ(vcl.GetWidth(), 5);
        EXPECT_EQ(vcl.GetHeight(), 4);
        vcl.SetSize(7, 3);  // the owner resizes its bitmap
        EXPECT_TRUE(io.PrepareBitmap(0));
        EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 7);
        // Once the image itself is kept as a system bitmap, that bitmap holds
        // the current image; the attached one is only its mirror.
        classlib::TBitmap* own = io.GetCurrentBitmap()->GetVclBitmap();
        ASSERT_NE(own, nullptr);
        ASSERT_NE(own, &vcl);
        EXPECT_EQ(io.GetTBitmap(), own);
    }
    EXPECT_EQ(mine.GetWidth(), 5);  // the borrowed image was never overwritten
}

TEST(ImgIOAttach, ViewBorrowedAndForgotten)
{
    TRegistryScope reg({ffBMP});
    auto view = std::make_unique<TFakeView>();
    TPxBitmap* viewImage = view->GetPxBitmap();
    TImgIO io(nullptr);
    io.SetBackground(0x010203);
    io.SetAttachedImg(view.get());
    EXPECT_EQ(io.GetCurrentBitmap(), viewImage);
    EXPECT_FALSE(io.GetOwnsBitmap());
    EXPECT_EQ(view->Registrations(), 1);
    // Background follows the view and cannot be set while it is attached.
    io.SetBackground(0x0A0B0C);
    EXPECT_EQ(io.GetBackground(), 0x123456);

    // The view replaces its image: the object follows and takes its resolution.
    view->dpiX = 200;
    view->dpiY = 100;
    view->ReplaceImage(std::make_unique<TPxBitmap>(2, 2, px8g));
    EXPECT_EQ(io.GetCurrentBitmap(), view->GetPxBitmap());
    EXPECT_EQ(io.FileParams->DpiX, 200);
    EXPECT_EQ(io.FileParams->DpiY, 100);

    // Freeing the view leaves the object with an own empty image, not a
    // dangling one.
    view.reset();
    EXPECT_EQ(io.GetAttachedImg(), nullptr);
    EXPECT_TRUE(io.GetOwnsBitmap());
    ASSERT_NE(io.GetCurrentBitmap(), nullptr);
    EXPECT_TRUE(io.GetCurrentBitmap()->IsEmpty());
    EXPECT_EQ(io.GetBackground(), 0x010203);

    // Detaching explicitly removes the registration; the view's image lives on.
    TFakeView view2;
    {
        TImgIO io2(nullptr);
        io2.SetAttachedImg(&view2);
        io2.SetAttachedImg(nullptr);
        EXPECT_EQ(view2.Registrations(), 0);
        EXPECT_TRUE(io2.GetOwnsBitmap());
        io2.SetAttachedImg(&view2);
    }
    EXPECT_NE(view2.GetPxBitmap(), nullptr);
}

namespace {

// A view that keeps only a TBitmap (the object mirrors it) and whose
// image-change handler raises the first time.
class TRaisingView : public TFakeView {
public:
    TRaisingView() : TFakeView(false) { vcl_ = &Bitmap; }
    void DoImageChange() override
    {
        TFakeView::DoImageChange();
        if (Raises-- > 0)
            throw classlib::Exception(L"the view's handler failed");
    }
    classlib::TBitmap Bitmap;
    int Raises = 1;
};

}  // namespace

// A view's image-change handler that raises at the end of a load leaves the
// object as it was: a later load still works on its own result, never on the
// mirror's earlier picture (the resolution step looks at the image after
// the read).
TEST(ImgIOAttach, AViewHandlerRaisingLeavesLaterLoadsOffTheMirror)
{
    TRegistryScope reg({ffBMP});
    testsupport::TempDir dir;
    WriteRawFile(dir.File(L"first.bmp"), 5, 4);
    WriteRawFile(dir.File(L"second.bmp"), 8, 6, 144, 72);
    TRaisingView view;
    TImgIO io(nullptr);
    io.SetAttachedImg(&view);
    EXPECT_THROW(io.LoadFromFile(dir.File(L"first.bmp")), classlib::Exception);
    EXPECT_EQ(view.Bitmap.GetWidth(), 5);

    io.LoadFromFile(dir.File(L"second.bmp"));
    ASSERT_FALSE(io.AbortFlag);
    // The second picture with its height doubled to square pixels.
    TPxBitmap* b = io.GetCurrentBitmap();
    EXPECT_EQ(b->GetWidth(), 8);
    EXPECT_EQ(b->GetHeight(), 12);
    EXPECT_EQ(b->GetPixelRGB(7, 11), Pattern(8, 6)->GetPixelRGB(7, 5));
    EXPECT_EQ(view.Bitmap.GetWidth(), 8);
    EXPECT_EQ(view.Bitmap.GetHeight(), 12);
}

// Every failure path: AbortFlag afterwards (or unchanged) and the number of
// finish notifications; each case runs with AbortFlag preset false and true.
TEST(ImgIODispatch, AbortFlagAndFinishTable)
{
    TRegistryScope reg({ffBMP}, {ffPNG, ffJPEG, ffTIFF});
    RegisterRow(900, L"thr", [](classlib::TStream*, TPxBitmap*, TIOParamsVals&, bool, TPxIOProgressInfo&) {
        throw classlib::Exception(L"broken reader");
    }, nullptr);
    RegisterRow(901, L"nor", nullptr, nullptr);
    testsupport::TempDir dir;
    std::wstring thr = dir.File(L"x.thr");
    std::wstring bad = dir.File(L"bad.bmp");
    WriteFileBytes(thr, "data", 4);
    WriteFileBytes(bad, "TRAW", 4);  // short: the reader fails
    const char junk[] = "nothing anyone recognises here";
    classlib::TMemoryStream junkStream;
    junkStream.WriteBuffer(junk, sizeof(junk));

    enum { Unchanged = -1 };
    struct Case {
        const char* name;
        std::function<void(TImgIO&)> run;
        int abort;  // 0, 1 or Unchanged
        int finishes;
        std::wstring noFile;  // a file that must not exist afterwards
    };
    const std::vector<Case> cases = {
        {"load: no image", [&](TImgIO& io) { io.ReplaceBitmap(nullptr); io.LoadFromFile(thr); }, Unchanged, 0, {}},
        {"load: empty name", [](TImgIO& io) { io.LoadFromFile(L""); }, 1, 1, {}},
        {"load: no row for extension", [&](TImgIO& io) { io.LoadFromFile(dir.File(L"a.jfif")); }, 1, 1, {}},
        {"load: row without reader", [&](TImgIO& io) { io.LoadFromFile(dir.File(L"a.ps")); }, 1, 1, {}},
        {"load: registered row without reader", [&](TImgIO& io) { io.LoadFromFile(dir.File(L"a.nor")); }, 1, 1, {}},
        {"load: built-in reader not installed", [&](TImgIO& io) { io.LoadFromFile(dir.File(L"a.png")); }, 1, 1, {}},
        {"load: reader raises", [&](TImgIO& io) { io.LoadFromFile(thr); }, 1, 1, {}},
        {"load by type: reader raises", [&](TImgIO& io) { io.LoadFromFileFormat(thr, 900); }, 1, 1, {}},
        {"load: reader fails", [&](TImgIO& io) { io.LoadFromFile(bad); }, 1, 1, {}},
        {"load: no image, built-in frame", [&](TImgIO& io) {
             classlib::TMemoryStream s;
             io.ReplaceBitmap(nullptr);
             io.LoadBMPFromStream(&s);
         }, 1, 1, {}},
        {"load by type: no row", [&](TImgIO& io) { io.LoadFromFileFormat(thr, 99); }, 1, 1, {}},
        {"stream load by type: no row", [&](TImgIO& io) { io.LoadFromStreamFormat(&junkStream, 99); }, 1, 1, {}},
        {"stream load: nothing recognised", [&](TImgIO& io) { junkStream.SetPosition(0); io.LoadFromStream(&junkStream); }, 1, 1, {}},
        {"URL load: download fails", [](TImgIO& io) { io.LoadFromURL(L"http://localhost/x.png"); }, 1, 1, {}},
        {"save: empty name", [](TImgIO& io) { io.SaveToFile(L""); }, Unchanged, 0, {}},
        {"save: no row", [&](TImgIO& io) { io.SaveToFile(dir.File(L"o.zzz")); }, 1, 0, dir.File(L"o.zzz")},
        {"save: registry-only extension, no writer", [&](TImgIO& io) { io.SaveToFile(dir.File(L"o.xif")); }, 1, 0, dir.File(L"o.xif")},
        {"save: built-in writer not installed", [&](TImgIO& io) { io.SaveJPEGToFile(dir.File(L"o.jpg")); }, 1, 0, dir.File(L"o.jpg")},
        {"save: by extension, not installed", [&](TImgIO& io) { io.SaveToFile(dir.File(L"o.PNG")); }, 1, 0, dir.File(L"o.PNG")},
        {"stream save: no row", [](TImgIO& io) { classlib::TMemoryStream s; io.SaveToStream(&s, 99); }, 1, 0, {}},
    };
    for (const Case& c : cases) {
        for (bool preset : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (preset ? " (preset true)" : " (preset false)"));
            TImgIO io(nullptr);
            TRecorder rec;
            rec.Hook(io);
            io.AbortFlag = preset;
            c.run(io);
            EXPECT_EQ(io.AbortFlag, c.abort == Unchanged ? preset : c.abort == 1);
            EXPECT_EQ(rec.finishes, c.finishes);
            if (!c.noFile.empty()) {
                EXPECT_FALSE(FileExists(c.noFile));
            }
        }
    }
}

// A load into an object that holds no image fails with that reason, not
// with one of memory.
// The source-text save is one of the object's overridable operations: a
// descendant's own reaches the callers of the base.
TEST(ImgIODispatch, SourceTextSaveIsOverridable)
{
    struct TTextSaver : TImgIO {
        using TImgIO::TImgIO;
        std::wstring Asked;
        void SaveToText(const std::wstring& TextFileName, int32_t, int32_t) override { Asked = TextFileName; }
    } saver(nullptr);
    TImgIO& io = saver;
    io.SaveToText(L"pic.txt", ffBMP, 0);
    EXPECT_EQ(saver.Asked, L"pic.txt");
}

TEST(ImgIODispatch, LoadWithoutAnImageSaysSo)
{
    TRegistryScope reg({ffBMP});
    RegisterRow(903, L"reg", [](classlib::TStream*, TPxBitmap* b, TIOParamsVals&, bool, TPxIOProgressInfo&) {
        b->Allocate(1, 1, px8g);
    }, nullptr);
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"a.reg");
    WriteFileBytes(file, "x", 1);
    const std::vector<std::pair<const char*, std::function<void(TImgIO&)>>> loads = {
        {"built-in stream", [](TImgIO& io) { classlib::TMemoryStream s; io.LoadBMPFromStream(&s); }},
        {"registered file by type", [&](TImgIO& io) { io.LoadFromFileFormat(file, 903); }},
    };
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        TImgIO io(nullptr);
        io.ReplaceBitmap(nullptr);
        load(io);
        EXPECT_TRUE(io.AbortFlag);
        EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::NoBitmap);
    }
}

// A failed read runs no resolution step and leaves what the reader left; a
// parameters-only read of a missing file reports through FileFormat.
TEST(ImgIODispatch, FailedLoadRunsNoResolutionSteps)
{
    TRegistryScope reg;
    RegisterRow(902, L"half", [](classlib::TStream*, TPxBitmap* b, TIOParamsVals& p, bool, TPxIOProgressInfo& info) {
        b->Allocate(3, 3, px8g);
        p.DpiX = 1;  // would become the default resolution
        p.DpiY = 500;
        info.Abort();
    }, nullptr);
    testsupport::TempDir dir;
    WriteFileBytes(dir.File(L"a.half"), "x", 1);
    TFakeView view;
    TImgIO io(nullptr);
    io.SetAttachedImg(&view);
    TRecorder rec;
    rec.Hook(io);
    int unlocked = view.dpiSetUnlocked;
    io.LoadFromFile(dir.File(L"a.half"));
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(rec.finishes, 1);
    EXPECT_EQ(io.FileParams->DpiX, 1);
    EXPECT_EQ(view.GetPxBitmap()->GetWidth(), 0);  // emptied, never the reader's partial rows
    EXPECT_EQ(view.dpiX, 96);                      // the view kept its resolution
    EXPECT_EQ(view.dpiSetUnlocked, unlocked);

    io.ReadParamsFromFile(dir.File(L"missing.bmp"));
    EXPECT_EQ(io.FileParams->FileFormat, 0);
    EXPECT_EQ(io.FileParams->FileName, dir.File(L"missing.bmp"));
    EXPECT_EQ(rec.finishes, 2);
}

TEST(ImgIOFormats, StreamBlockHeaderRoundTrip)
{
    TRegistryScope reg({ffTIFF, ffPCX, ffJPEG});
    // (the raw test routines stand in for the formats' own)
    TImgIO io(nullptr);
    io.StreamHeaders = true;
    classlib::TMemoryStream s;
    s.WriteBuffer("lead", 4);
    // Two TIFF blocks and a JPEG block one after the other.
    auto a = Pattern(4, 3);
    auto b = Pattern(6, 2);
    io.GetCurrentBitmap()->Assign(a.get());
    io.SaveTIFFToStream(&s);
    int64_t secondAt = s.GetPosition();
    io.GetCurrentBitmap()->Assign(b.get());
    io.SaveTIFFToStream(&s);
    io.SaveJPEGToStream(&s);
    int64_t end = s.GetPosition();

    // The header: tag and zero byte, then the length of the data after it.
    const uint8_t* mem = static_cast<const uint8_t*>(s.GetMemory());
    EXPECT_EQ(std::memcmp(mem + 4, "TIFF\0", 5), 0);
    int32_t len;
    std::memcpy(&len, mem + 4 + 8, 4);
    EXPECT_EQ(len, secondAt - 4 - 12);
    std::string tag;
    int32_t length = 0;
    s.SetPosition(secondAt);
    ASSERT_TRUE(PxReadStreamBlockHeader(&s, tag, length));
    EXPECT_EQ(tag, "TIFF");

    TImgIO in(nullptr);
    in.StreamHeaders = true;
    s.SetPosition(4);
    EXPECT_EQ(in.LoadTIFFFromStream(&s), 1);
    EXPECT_FALSE(in.AbortFlag);
    EXPECT_TRUE(PxCompareBitmaps(in.GetCurrentBitmap(), a.get()));
    EXPECT_EQ(s.GetPosition(), secondAt);
    in.LoadTIFFFromStream(&s);
    EXPECT_TRUE(PxCompareBitmaps(in.GetCurrentBitmap(), b.get()));
    // A JPEG block is read whatever StreamHeaders says.
    in.StreamHeaders = false;
    in.LoadJPEGFromStream(&s);
    EXPECT_FALSE(in.AbortFlag);
    EXPECT_EQ(s.GetPosition(), end);
    EXPECT_EQ(in.FileParams->FileFormat, ffJPEG);

    // A block with the wrong tag reads nothing.
    in.StreamHeaders = true;
    s.SetPosition(end - (end - secondAt));
    in.LoadPCXFromStream(&s);
    EXPECT_TRUE(in.AbortFlag);

    // The older PCX form: a 4-byte "PCX" header, the data right after it.
    classlib::TMemoryStream old;
    old.WriteBuffer("PCX1", 4);
    io.StreamHeaders = false;
    io.SavePCXToStream(&old);
    old.SetPosition(0);
    in.LoadPCXFromStream(&old);
    EXPECT_FALSE(in.AbortFlag);
    EXPECT_TRUE(PxCompareBitmaps(in.GetCurrentBitmap(), b.get()));

    // Without headers a TIFF save writes the bare data; a JPEG stream without
    // a header loads from where it stood.
    classlib::TMemoryStream bare;
    io.StreamHeaders = false;
    io.SaveJPEGToStream(&bare);
    EXPECT_EQ(std::memcmp(bare.GetMemory(), "TRAW", 4), 0);
    bare.SetPosition(0);
    in.LoadJPEGFromStream(&bare);
    EXPECT_FALSE(in.AbortFlag);
    EXPECT_TRUE(PxCompareBitmaps(in.GetCurrentBitmap(), b.get()));
}

TEST(ImgIOFormats, SaveConvertsACopyAndFailedSaveLeavesNoFile)
{
    TRegistryScope reg;
    TPxPixelFormat seen = pxNoPixels;
    bool fail = false;
    reg.SetWriter(ffJPEG, [&](classlib::TStream* s, TPxBitmap* b, TIOParamsVals&, TPxIOProgressInfo& info) {
        seen = b->GetPixelFormat();
        s->WriteBuffer("J", 1);
        if (fail)
            info.Abort();
    });
    testsupport::TempDir dir;
    TImgIO io(nullptr);
    auto deep = Pattern(3, 2, pxRGB48);
    io.GetCurrentBitmap()->Assign(deep.get());
    io.SaveToFile(dir.File(L"A.JPG"));  // upper-case extension: the JPEG save
    EXPECT_FALSE(io.AbortFlag);
    EXPECT_EQ(seen, px24RGB);
    EXPECT_EQ(io.GetCurrentBitmap()->GetPixelFormat(), pxRGB48);  // untouched
    EXPECT_TRUE(PxCompareBitmaps(io.GetCurrentBitmap(), deep.get()));
    EXPECT_TRUE(FileExists(dir.File(L"A.JPG")));
    EXPECT_EQ(io.FileParams->FileFormat, ffJPEG);

    fail = true;
    io.SaveJPEGToFile(dir.File(L"b.jpg"));
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_FALSE(FileExists(dir.File(L"b.jpg")));
}

TEST(ImgIODispatch, RegisteredFormatEndToEnd)
{
    TRegistryScope reg;
    RegisterRow(903, L"trw;raw2", ReadRaw, WriteRaw);
    testsupport::TempDir dir;
    TImgIO io(nullptr);
    TRecorder rec;
    rec.Hook(io);
    auto img = Pattern(9, 5);
    io.GetCurrentBitmap()->Assign(img.get());
    io.SaveToFile(dir.File(L"p.raw2"));
    EXPECT_FALSE(io.AbortFlag);
    EXPECT_EQ(rec.finishes, 1);

    TImgIO in(nullptr);
    in.LoadFromFile(dir.File(L"p.RAW2"));
    EXPECT_FALSE(in.AbortFlag);
    EXPECT_TRUE(PxCompareBitmaps(in.GetCurrentBitmap(), img.get()));
    EXPECT_EQ(in.FileParams->FileFormat, 903);
    EXPECT_EQ(in.FileParams->FileName, dir.File(L"p.RAW2"));

    // By stream with the type given, and parameters only.
    classlib::TMemoryStream s;
    io.SaveToStream(&s, 903);
    s.SetPosition(0);
    TImgIO in2(nullptr);
    in2.LoadFromStreamFormat(&s, 903);
    EXPECT_TRUE(PxCompareBitmaps(in2.GetCurrentBitmap(), img.get()));
    TImgIO params(nullptr);
    params.ReadParamsFromFileFormat(dir.File(L"p.raw2"), 903);
    EXPECT_EQ(params.FileParams->Width, 9);
    EXPECT_EQ(params.FileParams->FileFormat, 903);
    EXPECT_TRUE(params.GetCurrentBitmap()->IsEmpty());
}

// What the load frame hands each format's reader: the data size (the rest
// of a BMP stream, the whole PCX file or stream, none for the others) and,
// for the buffered formats, a read buffer in place of the caller's stream.
TEST(ImgIOLoadFrame, DataSizeAndBufferPerFormat)
{
    TRegistryScope reg;
    int64_t toldSize = 0;
    bool sawCallerStream = false;
    const classlib::TStream* callerStream = nullptr;
    for (TPxFileFormatId id : {ffBMP, ffPCX, ffTIFF, ffJPEG, ffPNG})
        reg.SetReader(id, [&](classlib::TStream* s, TPxBitmap* b, TIOParamsVals& p, bool preview,
                              TPxIOProgressInfo& info) {
            toldSize = info.DataSize;
            sawCallerStream = s == callerStream;
            ReadRaw(s, b, p, preview, info);
        });
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"raw.bin");
    WriteRawFile(file, 3, 2);
    classlib::TMemoryStream raw;
    raw.LoadFromFile(file);
    const int64_t rawSize = raw.GetSize();
    classlib::TMemoryStream led;  // 4 lead bytes, then the image
    led.WriteBuffer("lead", 4);
    led.WriteBuffer(raw.GetMemory(), rawSize);

    struct Case {
        const char* name;
        void (*run)(TImgIO& io, const std::wstring& file, classlib::TStream* stream);
        bool fromStream;
        int64_t size;  // -2: the whole stream
        bool buffered;
    };
    const Case cases[] = {
        {"BMP file", [](TImgIO& io, const std::wstring& f, classlib::TStream*) { io.LoadBMPFromFile(f); }, false, -1,
         false},
        {"BMP stream", [](TImgIO& io, const std::wstring&, classlib::TStream* s) { io.LoadBMPFromStream(s); }, true,
         rawSize, false},
        {"PCX file", [](TImgIO& io, const std::wstring& f, classlib::TStream*) { io.LoadPCXFromFile(f); }, false,
         rawSize, false},
        {"PCX stream", [](TImgIO& io, const std::wstring&, classlib::TStream* s) { io.LoadPCXFromStream(s); }, true, -2,
         false},
        {"TIFF stream", [](TImgIO& io, const std::wstring&, classlib::TStream* s) { io.LoadTIFFFromStream(s); }, true,
         -1, true},
        {"JPEG stream", [](TImgIO& io, const std::wstring&, classlib::TStream* s) { io.LoadJPEGFromStream(s); }, true,
         -1, false},
        {"PNG stream", [](TImgIO& io, const std::wstring&, classlib::TStream* s) { io.LoadPNGFromStream(s); }, true, -1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgIO io(nullptr);
        io.AutoAdjustDPI = false;
        led.SetPosition(4);
        callerStream = c.fromStream ? &led : nullptr;
        toldSize = 0;
        sawCallerStream = false;
        c.run(io, file, &led);
        EXPECT_FALSE(io.AbortFlag);
        EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 3);
        EXPECT_EQ(toldSize, c.size == -2 ? led.GetSize() : c.size);
        if (c.fromStream)
            EXPECT_EQ(sawCallerStream, !c.buffered);
    }
}

// ---- loads by content where more than one format claims the data

namespace {

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& b, uint16_t v, bool Little = true)
{
    b.push_back(uint8_t(Little ? v : v >> 8));
    b.push_back(uint8_t(Little ? v >> 8 : v));
}

void Put32(TBytes& b, uint32_t v, bool Little = true)
{
    Put16(b, uint16_t(Little ? v : v >> 16), Little);
    Put16(b, uint16_t(Little ? v >> 16 : v), Little);
}

TBytes Cat(TBytes A, const TBytes& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// A TIFF header whose first directory lies at DirOffset, then Entries
// (tag, type, value) in one directory at 8 when there are any.
TBytes TiffStart(bool Little, uint32_t DirOffset, const std::vector<std::array<uint32_t, 3>>& Entries = {})
{
    TBytes b = {uint8_t(Little ? 'I' : 'M'), uint8_t(Little ? 'I' : 'M')};
    Put16(b, 42, Little);
    Put32(b, DirOffset, Little);
    if (Entries.empty())
        return b;
    Put16(b, uint16_t(Entries.size()), Little);
    for (const auto& [tag, type, value] : Entries) {
        Put16(b, uint16_t(tag), Little);
        Put16(b, uint16_t(type), Little);
        Put32(b, 1, Little);
        if (type == 3) {
            Put16(b, uint16_t(value), Little);
            Put16(b, 0, Little);
        } else {
            Put32(b, value, Little);
        }
    }
    Put32(b, 0, Little);
    return b;
}

// A DICOM file of a 3 x 2 grey image (explicit VR little endian) behind
// the 128 bytes of Preamble (padded with zeros): its pixels 0, 16 .. 80.
// A transfer syntax without a decoder makes its pixel data unreadable.
TBytes DicomAfter(TBytes Preamble, const char* Syntax = "1.2.840.10008.1.2.1")
{
    Preamble.resize(128, 0);
    TBytes b = Preamble;
    for (char c : std::string("DICM"))
        b.push_back(uint8_t(c));
    auto element = [&b](uint16_t g, uint16_t e, const char* vr, const std::string& value) {
        Put16(b, g);
        Put16(b, e);
        b.push_back(uint8_t(vr[0]));
        b.push_back(uint8_t(vr[1]));
        if (std::string(vr) == "OB") {
            Put16(b, 0);
            Put32(b, uint32_t(value.size()));
        } else {
            Put16(b, uint16_t(value.size()));
        }
        b.insert(b.end(), value.begin(), value.end());
    };
    auto us = [&element](uint16_t e, uint16_t v) { element(0x0028, e, "US", std::string{char(v & 0xFF), char(v >> 8)}); };
    std::string syntax = Syntax;
    if (syntax.size() % 2)
        syntax.push_back('\0');
    element(0x0002, 0x0010, "UI", syntax);
    us(0x0002, 1);
    element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    us(0x0010, 2);
    us(0x0011, 3);
    us(0x0100, 8);
    us(0x0101, 8);
    const std::string pixels("\x00\x10\x20\x30\x40\x50", 6);
    if (std::string(Syntax).find("1.2.840.10008.1.2.4.") != 0) {
        element(0x7FE0, 0x0010, "OB", pixels);
        return b;
    }
    // Compressed: one fragment after an empty offset table.
    Put16(b, 0x7FE0);
    Put16(b, 0x0010);
    b.insert(b.end(), {'O', 'B', 0, 0});
    Put32(b, 0xFFFFFFFFu);
    for (const auto& [element, length] : {std::pair{0xE000, 0u}, std::pair{0xE000, 6u}}) {
        Put16(b, 0xFFFE);
        Put16(b, uint16_t(element));
        Put32(b, length);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    Put16(b, 0xFFFE);
    Put16(b, 0xE0DD);
    Put32(b, 0);
    return b;
}

}  // namespace

// Data that two content tests claim: a DICOM file whose preamble holds a
// TIFF header (the TIFF test claims it first). Whether the TIFF header leads
// nowhere or to a directory of nothing, in either byte order, the content
// loads (by file, by file bytes, from a stream and from a buffer) and the
// parameter reads (by file and from a stream) give the DICOM image; a TIFF
// the preamble holds whole is read as the TIFF it is; also by an
// asynchronous object. Data no format
// reads fail with the first format's reason, unless that one only refused
// the header: a damaged TIFF alone keeps its TIFF reason. One finish
// notification ends every load.
TEST(ImgIOContentLoad, NextClaimingFormatReadsWhatTheFirstCannot)
{
    TRegistryScope registry;
    const TBytes wholeTiff = [] {
        // 1 x 1 grey, its one sample (0) at offset 122, within the preamble.
        TBytes t = TiffStart(true, 8,
                             {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 122},
                              {277, 3, 1}, {278, 3, 1}, {279, 4, 1}});
        t.resize(128, 0);
        return t;
    }();
    const TBytes damagedTiff = [] {
        // 8 x 8 grey whose strip lies past the end of the data.
        TBytes t = TiffStart(true, 8,
                             {{256, 3, 8}, {257, 3, 8}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 5000},
                              {277, 3, 1}, {278, 3, 8}, {279, 4, 64}});
        t.resize(200, 0);
        return t;
    }();
    const TPxReadFailure damagedTiffReason = [&] {
        TImgIO io(nullptr);
        TPxMemStream s(damagedTiff.data(), int64_t(damagedTiff.size()));
        io.LoadFromStreamFormat(&s, ffTIFF);
        return io.AbortFlag ? io.GetLastFailure() : TPxReadFailure::None;
    }();
    ASSERT_NE(damagedTiffReason, TPxReadFailure::None);
    const TBytes stripless = TiffStart(true, 8, {{256, 3, 3}, {257, 3, 2}});
    const char* const kJpegLS = "1.2.840.10008.1.2.4.80";
    // What the TIFF reader says of the two headers (before the DICOM data).
    auto tiffReason = [](TBytes Data) {
        Data.resize(128, 0);
        TImgIO io(nullptr);
        TPxMemStream s(Data.data(), int64_t(Data.size()));
        io.LoadFromStreamFormat(&s, ffTIFF);
        return io.AbortFlag ? io.GetLastFailure() : TPxReadFailure::None;
    };
    const TPxReadFailure pastTheEndReason = tiffReason(TiffStart(true, 0x00081854));
    ASSERT_NE(pastTheEndReason, TPxReadFailure::None);
    ASSERT_FALSE(pastTheEndReason == TPxReadFailure::BadHeader || pastTheEndReason == TPxReadFailure::Unreadable);
    const TPxReadFailure striplessReason = tiffReason(stripless);
    ASSERT_TRUE(striplessReason == TPxReadFailure::BadHeader || striplessReason == TPxReadFailure::Unreadable ||
                striplessReason == TPxReadFailure::NoImage)
        << int(striplessReason);

    struct TCase {
        const char* Name;
        TBytes Data;
        std::vector<TPxFileFormatId> Claims;
        TPxFileFormatId Format;   // what loads it, 0 for none
        int Width;
        TPxReadFailure Reason;    // of the failure, when none loads it
        TPxFileFormatId ParamsFormat;  // what the parameter read by content reads
    };
    const TCase cases[] = {
        {"TIFF header whose directory lies past the end", DicomAfter(TiffStart(true, 0x00081854)),
         {ffTIFF, ffDICOM}, ffDICOM, 3, TPxReadFailure::None, ffDICOM},
        {"big-endian TIFF header", DicomAfter(TiffStart(false, 0x000805E8)), {ffTIFF, ffDICOM}, ffDICOM, 3,
         TPxReadFailure::None, ffDICOM},
        // Its directory reads: the parameters are the TIFF's.
        {"TIFF directory of a picture without strips", DicomAfter(stripless), {ffTIFF, ffDICOM}, ffDICOM, 3,
         TPxReadFailure::None, ffTIFF},
        {"whole TIFF in the preamble", DicomAfter(wholeTiff), {ffTIFF, ffDICOM}, ffTIFF, 1, TPxReadFailure::None,
         ffTIFF},
        // Its directory reads: the parameters are the TIFF's.
        {"damaged TIFF alone", damagedTiff, {ffTIFF}, 0, 0, damagedTiffReason, ffTIFF},
        // Neither reads: the TIFF reader's reason stands unless it only
        // refused the header.
        {"TIFF header leading nowhere, DICOM data of a compression without decoder",
         DicomAfter(TiffStart(true, 0x00081854), kJpegLS), {ffTIFF, ffDICOM}, 0, 0, pastTheEndReason, ffDICOM},
        {"stripless TIFF directory, DICOM data of a compression without decoder", DicomAfter(stripless, kJpegLS),
         {ffTIFF, ffDICOM}, 0, 0, TPxReadFailure::Unsupported, ffTIFF},
    };
    testsupport::TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPxMemStream content(c.Data.data(), int64_t(c.Data.size()));
        content.SetPosition(0);
        EXPECT_EQ(TImgIO::ReadingFormats(&content, std::wstring(), false), c.Claims);
        EXPECT_EQ(content.GetPosition(), 0);
        const std::wstring file = dir.File(L"slice");  // no extension: the content alone decides
        WriteFileBytes(file, c.Data.data(), c.Data.size());

        TPxBitmap asyncImage;
        struct TRoad {
            const char* Name;
            std::function<void(TImgIO&)> Load;
            int Finishes = 1;
        };
        const TRoad roads[] = {
            {"file", [&](TImgIO& io) { io.LoadFromFileAuto(file); }},
            {"file bytes", [&](TImgIO& io) {
                 io.UseFileBytes(dir.File(L"gone"), c.Data.data(), int64_t(c.Data.size()));
                 io.LoadFromFileAuto(dir.File(L"gone"));
             }},
            {"stream", [&](TImgIO& io) {
                 content.SetPosition(0);
                 io.LoadFromStream(&content);
             }},
            {"buffer", [&](TImgIO& io) { io.LoadFromBuffer(c.Data.data(), int64_t(c.Data.size()), 0); }},
            // One worker of an asynchronous object tries the formats in turn.
            {"file, asynchronous", [&](TImgIO& io) {
                 io.SetAttachedPxBitmap(&asyncImage);
                 io.AsyncMode = true;
                 io.LoadFromFileAuto(file);
                 io.WaitThreads(false);
             }},
            {"stream, asynchronous", [&](TImgIO& io) {
                 io.SetAttachedPxBitmap(&asyncImage);
                 io.AsyncMode = true;
                 content.SetPosition(0);
                 io.LoadFromStream(&content);
                 io.WaitThreads(false);
             }},
            // As the album build reads a file too large to keep: through the
            // handle it holds.
            {"held file", [&](TImgIO& io) {
                 HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                             nullptr);
                 ASSERT_NE(held, INVALID_HANDLE_VALUE);
                 io.UseFileHandle(dir.File(L"gone"), held);
                 const std::vector<int32_t> formats = io.FileReadingFormats(dir.File(L"gone"));
                 io.ReadParamsFromFileFormats(dir.File(L"gone"), formats);
                 EXPECT_EQ(io.FileParams->FileFormat, c.ParamsFormat);
                 io.LoadFromFileFormats(dir.File(L"gone"), formats);
                 io.ForgetFileBytes();
                 ::CloseHandle(held);
             }, 2},
            // As the album build: the formats asked once, the parameters and
            // then the picture read by them, the same way as every view.
            {"album", [&](TImgIO& io) {
                 io.UseFileBytes(dir.File(L"gone"), c.Data.data(), int64_t(c.Data.size()));
                 const std::vector<int32_t> formats = io.FileReadingFormats(dir.File(L"gone"));
                 io.ReadParamsFromFileFormats(dir.File(L"gone"), formats);
                 EXPECT_EQ(io.FileParams->FileFormat, c.ParamsFormat);
                 io.LoadFromFileFormats(dir.File(L"gone"), formats);
             }, 2},
        };
        for (const TRoad& road : roads) {
            SCOPED_TRACE(road.Name);
            TImgIO io(nullptr);
            TRecorder rec;
            rec.Hook(io);
            road.Load(io);
            EXPECT_EQ(rec.finishes, road.Finishes);
            if (c.Format == 0) {
                EXPECT_TRUE(io.AbortFlag);
                EXPECT_EQ(io.GetLastFailure(), c.Reason);
                EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 0);
                continue;
            }
            ASSERT_FALSE(io.AbortFlag) << int(io.GetLastFailure());
            EXPECT_EQ(io.FileParams->FileFormat, c.Format);
            TPxBitmap* image = io.GetCurrentBitmap();
            ASSERT_EQ(image->GetWidth(), c.Width);
            if (c.Format == ffDICOM) {
                ASSERT_EQ(image->GetHeight(), 2);
                EXPECT_EQ(image->GetPixelAsRGB(2, 1).g, 0x50);
            }
        }
        // The parameters read from a stream, by the same formats in turn.
        SCOPED_TRACE("stream parameters");
        TImgIO io(nullptr);
        TRecorder rec;
        rec.Hook(io);
        content.SetPosition(0);
        io.ReadParamsFromStream(&content);
        EXPECT_EQ(rec.finishes, 1);
        EXPECT_EQ(io.FileParams->FileFormat, c.ParamsFormat);
    }
}

// Views of one held file read it each at its own place, whatever the
// handle's own file pointer says; reading past the end gives what is left, then
// nothing; a view cannot write or seek before the start.
TEST(ImgIOStreams, HandleViewsReadOneFileEachAtItsOwnPlace)
{
    testsupport::TempDir dir;
    const std::wstring path = dir.File(L"digits");
    WriteFileBytes(path, "0123456789", 10);
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        const std::unique_ptr<classlib::TStream> a = PxIOHandleView(held), b = PxIOHandleView(held);
        char got[16] = {};
        EXPECT_EQ(a->GetSize(), 10);
        EXPECT_EQ(a->Read(got, 4), 4);
        EXPECT_EQ(std::string(got, 4), "0123");
        EXPECT_EQ(b->Read(got, 2), 2);
        EXPECT_EQ(std::string(got, 2), "01");
        EXPECT_EQ(a->Read(got, 16), 6);
        EXPECT_EQ(std::string(got, 6), "456789");
        EXPECT_EQ(a->Read(got, 16), 0);
        EXPECT_EQ(b->Seek(-3, classlib::soEnd), 7);
        EXPECT_EQ(b->Read(got, 16), 3);
        EXPECT_EQ(std::string(got, 3), "789");
        EXPECT_EQ(b->Seek(20, classlib::soBeginning), 20);
        EXPECT_EQ(b->Read(got, 1), 0);
        EXPECT_THROW(b->Seek(-1, classlib::soBeginning), classlib::EStreamError);
        EXPECT_EQ(b->GetPosition(), 20);
        EXPECT_THROW(b->Write("x", 1), classlib::EStreamError);
        // The handle's own file pointer is not theirs: moved, it moves no view.
        LARGE_INTEGER start{};
        ASSERT_TRUE(::SetFilePointerEx(held, start, nullptr, FILE_BEGIN));
        EXPECT_EQ(b->Seek(-3, classlib::soEnd), 7);
        ASSERT_TRUE(::SetFilePointerEx(held, start, nullptr, FILE_BEGIN));
        EXPECT_EQ(b->Read(got, 2), 2);
        EXPECT_EQ(std::string(got, 2), "78");
    }
    ::CloseHandle(held);

    // A file of some megabytes read in large and small pieces, in turn and
    // out of order, gives its bytes as they are.
    std::vector<uint8_t> bytes(size_t{3} << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    const std::wstring large = dir.File(L"large");
    WriteFileBytes(large, bytes.data(), bytes.size());
    held = ::CreateFileW(large.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        const std::unique_ptr<classlib::TStream> view = PxIOHandleView(held);
        std::vector<uint8_t> got(bytes.size());
        const int64_t pieces[] = {10, int64_t{3} << 19, 8192, 5, int64_t{1} << 20, int64_t{1} << 21};
        int64_t at = 0;
        for (const int64_t piece : pieces) {
            const int64_t n = view->Read(got.data() + at, std::min<int64_t>(piece, int64_t(bytes.size()) - at));
            at += n;
        }
        ASSERT_EQ(at, int64_t(bytes.size()));
        EXPECT_TRUE(got == bytes);
        view->Seek(int64_t{5} << 18, classlib::soBeginning);
        uint8_t one[3] = {};
        EXPECT_EQ(view->Read(one, 3), 3);
        EXPECT_TRUE(std::equal(one, one + 3, bytes.begin() + (5 << 18)));
        view->Seek(100, classlib::soBeginning);
        EXPECT_EQ(view->Read(one, 3), 3);
        EXPECT_TRUE(std::equal(one, one + 3, bytes.begin() + 100));
    }
    ::CloseHandle(held);
}
