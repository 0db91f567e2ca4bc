// The layers stream's image coding (a format that writes nothing falls back
// to raw dumps instead of promising images), its bounds against damaged
// counts, lengths and offsets, and what may read a layer's image: only a
// picture format, never the dispatch by content or another layers, objects
// or combined stream, whichever way the stream is reached.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxRawDump.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/vector/ImgVect.h"
#include "imaging/views/view/ImgView.h"
#include "support/ChildCases.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

class LayersCoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PxInitialize(); }
    void SetUp() override
    {
        view = std::make_unique<TImgView>(nullptr);
        view->SetLegacyBitmap(false);
        view->GetPxBitmap()->Allocate(12, 9, px24RGB);
        view->GetPxBitmap()->Fill(0x204060);
        view->AddLayer();
        view->GetPxBitmap()->Fill(0x806040);
        view->GetLayer(1)->PosX = 3;
    }
    int32_t HeaderCoding(classlib::TMemoryStream& S)
    {
        int32_t c = 0;
        std::memcpy(&c, static_cast<const uint8_t*>(S.GetMemory()) + 17, 4);
        return c;
    }
    std::unique_ptr<TImgView> view;
};

TEST_F(LayersCoding, AFormatThatWritesNothingFallsBackToRawImages)
{
    const TPxRGB want = view->GetLayerBitmap(1)->GetPixelRGB(4, 4);
    struct Case {
        int32_t Coding, Header;
    } cases[] = {{8, 8}, {1, 8}, {26, -1}, {-2, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Coding);
        classlib::TMemoryStream s;
        view->LayersSaveToStream(&s, c.Coding);
        EXPECT_EQ(HeaderCoding(s), c.Header);
        s.SetPosition(0);
        TImgView back(nullptr);
        back.SetLegacyBitmap(false);
        ASSERT_TRUE(back.LayersLoadFromStream(&s));
        ASSERT_EQ(back.GetLayersCount(), 2);
        EXPECT_EQ(back.GetLayer(1)->PosX, 3);
        EXPECT_EQ(back.GetLayerBitmap(1)->GetWidth(), 12);
        const TPxRGB got = back.GetLayerBitmap(1)->GetPixelRGB(4, 4);
        EXPECT_EQ(got.r, want.r);
        EXPECT_EQ(got.b, want.b);
    }
}

// Whatever coding a save is asked for, the stream it writes loads back:
// a format without a reader that takes a stream (PostScript and PDF have
// writers only, the metafiles are read from files), one whose writer gives
// nothing, and a number no format has are written as compressed raw dumps.
// Each layer is its own picture, also in a format that keeps layers (PSD).
// The layers are black and white halves, which every format keeps (lossy
// ones within a few levels).
TEST_F(LayersCoding, EveryCodingSavesAStreamThatLoadsBack)
{
    for (int i = 0; i < 2; ++i) {
        view->SetCurrentLayer(i);
        view->GetPxBitmap()->Fill(0);
        view->GetPxBitmap()->FillRect(i == 0 ? 6 : 0, 0, i == 0 ? 11 : 5, 8, 0xFFFFFF);
    }
    // Icons are written at the sizes the parameters ask for: the layers'.
    auto& icons = view->GetIO()->FileParams->ICOSizes;
    icons.fill({});
    icons[0] = {12, 9};
    for (int32_t coding = -2; coding <= 31; ++coding) {
        SCOPED_TRACE(coding);
        classlib::TMemoryStream s;
        view->LayersSaveToStream(&s, coding);
        const int32_t header = HeaderCoding(s);
        if (coding == ffPS || coding == ffPDF || coding == ffWMF || coding == ffEMF)
            EXPECT_EQ(header, -1);
        s.SetPosition(0);
        TImgView back(nullptr);
        back.SetLegacyBitmap(false);
        bool loaded = false;
        try {
            loaded = back.LayersLoadFromStream(&s);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "header coding " << header << ": " << e.what();
        } catch (...) {
            ADD_FAILURE() << "header coding " << header << " raised";
        }
        EXPECT_TRUE(loaded) << "header coding " << header;
        if (!loaded)
            continue;  // reported above
        ASSERT_EQ(back.GetLayersCount(), 2);
        EXPECT_EQ(back.GetLayer(1)->PosX, 3);
        for (int i = 0; i < 2; ++i) {
            TPxBitmap* image = back.GetLayerBitmap(i);
            if (image->GetWidth() != 12 || image->GetHeight() != 9) {
                ADD_FAILURE() << "layer " << i << ", header coding " << header << ": " << image->GetWidth() << " x "
                              << image->GetHeight();
                continue;
            }
            for (const POINT p : {POINT{0, 0}, POINT{2, 4}, POINT{9, 4}, POINT{11, 8}}) {
                const int want = (p.x >= 6) == (i == 0) ? 255 : 0;
                const TPxRGB got = image->GetPixelAsRGB(p.x, p.y);
                EXPECT_NEAR(got.r, want, 8) << "layer " << i << ", header coding " << header;
                EXPECT_NEAR(got.g, want, 8) << "layer " << i;
                EXPECT_NEAR(got.b, want, 8) << "layer " << i;
            }
        }
    }
    classlib::TMemoryStream s;
    view->LayersSaveToStream(&s, 99);
    EXPECT_EQ(HeaderCoding(s), -1);
}

TEST_F(LayersCoding, DamagedCountsAndOffsetsAreRefused)
{
    classlib::TMemoryStream good;
    view->LayersSaveToStream(&good, -1);
    const std::string whole(static_cast<const char*>(good.GetMemory()), static_cast<size_t>(good.GetSize()));
    auto patched = [&](size_t At, int32_t V) {
        std::string d = whole;
        std::memcpy(d.data() + At, &V, 4);
        return d;
    };
    // Offsets of layer 0's fields: the name count at 25 + 35, the offset
    // field at 25 + 53.
    const std::string cases[] = {
        patched(21, 0x7FFFFFFF),             // layer count
        patched(21, -1),
        patched(25 + 35, 0x7FFFFFF0),        // name length
        patched(25 + 53, 0x7FFFFFF0),        // image offset past the end
        whole.substr(0, 40),                 // cut in the first block
        whole.substr(0, whole.size() - 10),  // cut in the last image
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        classlib::TMemoryStream s;
        s.WriteBuffer(cases[i].data(), static_cast<int64_t>(cases[i].size()));
        s.SetPosition(0);
        TImgView target(nullptr);
        EXPECT_ANY_THROW(target.LayersLoadFromStream(&s)) << i;
    }
}

// ---- what reads a layer's image

std::string Bytes(classlib::TMemoryStream& S)
{
    return std::string(static_cast<const char*>(S.GetMemory()), static_cast<size_t>(S.GetSize()));
}

template <class T>
void Append(std::string& To, T Value)
{
    To.append(reinterpret_cast<const char*>(&Value), sizeof(T));
}

// Where a layer's image stands in its stream, by the offset field.
enum TImageAt { atStart, atOwnBlock, atPastTheEnd, atAfterTheBlock };
const char* const kImageAtNames[] = {"offset 0", "offset at its own block", "offset past the end",
                                     "offset after the block"};

// A version-6 layers stream of one layer (PosX 2) standing at Base in its
// stream, its image of coding Coding given by Image: 25 bytes of header, a
// 53-byte block, the 8-byte offset field, then the image.
std::string OneLayerStream(int32_t Coding, TImageAt At, const std::string& Image, int64_t Base)
{
    std::string s = "PXIMAGELAYERS";
    Append<int32_t>(s, 6);
    Append<int32_t>(s, Coding);
    Append<int32_t>(s, 1);
    const uint8_t head[] = {1, 1};
    s.append(reinterpret_cast<const char*>(head), 2);
    Append<int32_t>(s, 255);  // transparency
    Append<int32_t>(s, 2);    // PosX
    Append<int32_t>(s, 3);    // PosY
    s.append(3, '\0');        // clip, locked, magnify
    Append<double>(s, 2.0);
    const uint8_t shape[] = {0, 1, 0};  // shape, source, blend
    s.append(reinterpret_cast<const char*>(shape), 3);
    Append<int32_t>(s, 0);
    Append<int32_t>(s, 0);
    s.append(2, '\0');      // filter, use filter
    Append<int32_t>(s, 0);  // name
    Append<int32_t>(s, 0);  // description
    Append<int32_t>(s, 0);  // user data
    const uint8_t flags[] = {0, 1, 0};  // mask, selectable, dim
    s.append(reinterpret_cast<const char*>(flags), 3);
    const int64_t after = Base + static_cast<int64_t>(s.size()) + 8;
    const int64_t end = after + static_cast<int64_t>(Image.size());
    const int64_t offsets[] = {0, Base + 25, end, after};
    Append<uint64_t>(s, static_cast<uint64_t>(offsets[At]));
    return s + Image;
}

// A 6 x 4 picture as a layer of coding Coding holds it at Base: a raw dump
// (deflated for -1) after its length, a JPEG for 3, a whole layers stream
// of its own for the layers coding, else a PNG.
std::string LayerImage(int32_t Coding, int64_t Base)
{
    TPxBitmap picture;
    picture.Allocate(6, 4, px24RGB);
    picture.Fill(0x3060C0);
    classlib::TMemoryStream out;
    if (Coding == -1 || Coding == -2) {
        classlib::TMemoryStream raw;
        SaveRawToStream(picture, nullptr, 0, &raw);
        classlib::TMemoryStream packed;
        if (Coding == -1) {
            classlib::TCompressionStream zip(classlib::zcDefault, &packed);
            zip.WriteBuffer(raw.GetMemory(), raw.GetSize());
            zip.Finish();
        } else {
            packed.WriteBuffer(raw.GetMemory(), raw.GetSize());
        }
        std::string s;
        Append<int32_t>(s, static_cast<int32_t>(packed.GetSize()));
        return s + Bytes(packed);
    }
    if (Coding == ffLYR)
        return OneLayerStream(-2, atAfterTheBlock, LayerImage(-2, 0), Base);
    TImgIO io(nullptr);
    io.ReplaceBitmap(&picture);
    if (Coding == ffJPEG)
        io.SaveJPEGToStream(&out);
    else
        io.SavePNGToStream(&out);
    io.ReplaceBitmap(nullptr);
    return Bytes(out);
}

// A view of three layers (the last at PosX 7) and one object tagged 5: what
// a refused stream must leave as it was.
std::unique_ptr<TImgVect> TargetView()
{
    auto view = std::make_unique<TImgVect>(nullptr);
    view->SetLegacyBitmap(false);
    view->GetPxBitmap()->Allocate(20, 10, px24RGB);
    view->AddLayer();
    view->AddLayer();
    view->GetLayer(2)->PosX = 7;
    TPxVectObject o = *view->ObjectRecord(-1);
    o.Kind = pxvoBox;
    o.Tag = 5;
    view->AddObject(o);
    return view;
}

std::string Unchanged(TImgVect& View)
{
    if (View.GetLayersCount() != 3 || View.GetLayer(2)->PosX != 7 || View.GetLayerBitmap(0)->GetWidth() != 20)
        return "the layers changed (" + std::to_string(View.GetLayersCount()) + " layers)";
    if (View.GetObjectsCount() != 1 || View.ObjectRecord(0)->Tag != 5)
        return "the objects changed";
    return "";
}

std::string Loaded(TImgVect& View)
{
    if (View.GetLayersCount() != 1 || View.GetLayer(0)->PosX != 2 || View.GetLayerBitmap(0)->GetWidth() != 6)
        return "the file's layer was not loaded (" + std::to_string(View.GetLayersCount()) + " layers)";
    return "";
}

// How a load ended: a raise or false from the view's readers, AbortFlag
// and its reason from the I/O object.
struct TOutcome {
    bool Failed = false;
    TPxReadFailure Reason = TPxReadFailure::None;
};

TOutcome ByView(const std::function<bool()>& Load)
{
    try {
        return TOutcome{!Load(), TPxReadFailure::Unreadable};
    } catch (const EPxReadFailure& e) {
        return TOutcome{true, e.Reason};
    } catch (const classlib::EReadError&) {
        return TOutcome{true, TPxReadFailure::Unreadable};
    }
}

TOutcome ByIO(TImgIO& IO) { return TOutcome{IO.AbortFlag, IO.AbortFlag ? IO.GetLastFailure() : TPxReadFailure::None}; }

// Every way a layers stream reaches a view or an image: the view's reader,
// the I/O object's dispatch by type, the combined stream of layers and
// objects, and the same files drawn flat without a view. Each
// path checks what the load left: the file's layer when it loads, else the
// view as it was (or a failed load).
std::string TryLayersStream(int32_t Coding, TImageAt At)
{
    const std::string layers = OneLayerStream(Coding, At, LayerImage(Coding, 86), 0);
    const std::string inCombined = OneLayerStream(Coding, At, LayerImage(Coding, 4 + 86), 4);
    std::string combined;
    {
        TImgVect maker(nullptr);
        TPxVectObject o = *maker.ObjectRecord(-1);
        o.Kind = pxvoBox;
        o.Tag = 9;
        maker.AddObject(o);
        classlib::TMemoryStream pxv;
        maker.SaveToStreamPxV(&pxv);
        Append<int32_t>(combined, static_cast<int32_t>(4 + inCombined.size()));
        combined += inCombined + Bytes(pxv);
    }
    const bool leaf = Coding == -1 || Coding == -2 || Coding == ffPNG || Coding == ffJPEG;
    const bool loads = leaf && At == atAfterTheBlock;
    testsupport::TempDir dir;
    auto file = [&](const wchar_t* Name, const std::string& Data) {
        const std::wstring name = dir.File(Name);
        classlib::TFileStream f(name, classlib::fmCreate);
        f.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
        return name;
    };
    const std::wstring lyrFile = file(L"a.lyr", layers);
    const std::wstring allFile = file(L"a.all", combined);
    struct TPath {
        const char* Name;
        std::function<TOutcome(TImgVect&, classlib::TMemoryStream&, classlib::TMemoryStream&)> Load;
    } paths[] = {
        {"view reader", [](TImgVect& V, classlib::TMemoryStream& L,
                           classlib::TMemoryStream&) { return ByView([&] { return V.LayersLoadFromStream(&L); }); }},
        {"dispatch by type",
         [](TImgVect& V, classlib::TMemoryStream& L, classlib::TMemoryStream&) {
             V.GetIO()->LoadFromStreamFormat(&L, ffLYR);
             return ByIO(*V.GetIO());
         }},
        {"combined stream",
         [](TImgVect& V, classlib::TMemoryStream&, classlib::TMemoryStream& A) {
             return ByView([&] { return V.LoadFromStreamAll(&A); });
         }},
        {"combined by type",
         [](TImgVect& V, classlib::TMemoryStream&, classlib::TMemoryStream& A) {
             V.GetIO()->LoadFromStreamFormat(&A, ffALL);
             return ByIO(*V.GetIO());
         }},
    };
    for (const TPath& p : paths) {
        auto view = TargetView();
        classlib::TMemoryStream l, a;
        l.WriteBuffer(layers.data(), static_cast<int64_t>(layers.size()));
        a.WriteBuffer(combined.data(), static_cast<int64_t>(combined.size()));
        l.SetPosition(0);
        a.SetPosition(0);
        const TOutcome got = p.Load(*view, l, a);
        const std::string where = std::string(p.Name) + ": ";
        if (got.Failed == loads)
            return where + (loads ? "failed" : "loaded");
        if (got.Failed && got.Reason == TPxReadFailure::None)
            return where + "failed without a reason";
        const std::string left = loads ? Loaded(*view) : Unchanged(*view);
        if (!left.empty())
            return where + left;
    }
    // Drawn flat, as the album's build and the grid read such files.
    for (const std::wstring& name : {lyrFile, allFile}) {
        TImgIO io(nullptr);
        io.LoadFromFile(name);
        const bool failed = io.AbortFlag;
        if (failed == loads)
            return std::string("flat file: ") + (loads ? "failed" : "loaded");
        if (loads && io.GetCurrentBitmap()->GetWidth() < 6)
            return "flat file: no picture";
        if (failed && io.GetLastFailure() == TPxReadFailure::None)
            return "flat file: failed without a reason";
    }
    return "";
}

// Every coding a layers stream may name, with its image at offset 0, at its
// own block, past the end and where the writer puts it: only the picture
// formats at their place load; the rest fail with a reason and leave the
// view's layers and objects as they were. Run in child processes: a
// stream that reads itself again ends the process.
TEST(LayerImages, OnlyAPictureFormatReadsALayersImage)
{
    const int32_t codings[] = {-2, -1, ffPNG, ffJPEG, 0, ffWMF, ffAVI, ffPXV, ffLYR, ffALL, 99};
    struct TCase {
        int32_t Coding;
        TImageAt At;
    };
    std::vector<TCase> cases;
    for (int32_t c : codings)
        for (TImageAt at : {atStart, atOwnBlock, atPastTheEnd, atAfterTheBlock})
            cases.push_back({c, at});
    testsupport::RunCasesInChildren(
        cases.size(),
        [&](size_t i) {
            PxInitialize();
            return TryLayersStream(cases[i].Coding, cases[i].At);
        },
        [&](size_t i) { return "coding " + std::to_string(cases[i].Coding) + ", " + kImageAtNames[cases[i].At]; });
}

// The 68-byte layers file that ended the album's build: version 2, one
// layer whose image, in the layers coding, stands at offset 0 (the file's
// own header). Every load fails with its reason.
TEST(LayerImages, ALayersFileThatNamesItselfFailsEveryLoad)
{
    std::string file = "PXIMAGELAYERS";
    Append<int32_t>(file, 2);
    Append<int32_t>(file, ffLYR);
    Append<int32_t>(file, 1);
    file.append(35, '\0');  // a version-2 block
    Append<uint64_t>(file, 0);
    ASSERT_EQ(file.size(), 68u);
    const char* const loads[] = {"album view", "flat", "by content", "vector view"};
    testsupport::RunCasesInChildren(
        std::size(loads),
        [&](size_t i) -> std::string {
            PxInitialize();
            testsupport::TempDir dir;
            const std::wstring name = dir.File(L"hostile.lyr");
            {
                classlib::TFileStream f(name, classlib::fmCreate);
                f.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
            }
            TImg album(nullptr);
            TImgVect vect(nullptr);
            TImgIO flat(nullptr);
            TImgIO* io = i == 0 ? album.GetIO() : i == 3 ? vect.GetIO() : &flat;
            if (i == 2)
                io->LoadFromFileAuto(name);
            else
                io->LoadFromFile(name);
            if (!io->AbortFlag)
                return "loaded";
            if (io->GetLastFailure() == TPxReadFailure::None)
                return "failed without a reason";
            return "";
        },
        [&](size_t i) { return std::string(loads[i]); });
}

}  // namespace

// A version-2 stream carries MagnifyShape but not MagnifySource (nor the
// names, user data, mask and later flags): layer 0 keeps its own
// MagnifySource and takes the stream's shape; the blend mode and sizes
// after the shape are read from their own places.
TEST(LayersVersions, AVersionTwoStreamRestoresTheShapeNotTheSource)
{
    PxInitialize();
    TPxBitmap picture;
    picture.Allocate(6, 4, px24RGB);
    picture.Fill(0x3060C0);
    classlib::TMemoryStream raw;
    SaveRawToStream(picture, nullptr, 0, &raw);
    std::string s = "PXIMAGELAYERS";
    Append<int32_t>(s, 2);   // version
    Append<int32_t>(s, -2);  // raw dumps
    Append<int32_t>(s, 1);
    s.append({1, 1});         // visible, box
    Append<int32_t>(s, 200);  // transparency
    Append<int32_t>(s, 4);    // PosX
    Append<int32_t>(s, 5);    // PosY
    s.append({0, 0, 1});      // clip, locked, magnify
    Append<double>(s, 3.0);
    s.append({2, 7});         // shape, blend mode
    Append<int32_t>(s, 9);    // width
    Append<int32_t>(s, 11);   // height
    Append<uint64_t>(s, static_cast<uint64_t>(s.size() + 8));
    Append<int32_t>(s, static_cast<int32_t>(raw.GetSize()));
    s += Bytes(raw);
    TImgView view(nullptr);
    view.SetLegacyBitmap(false);
    TPxLayer* layer = view.GetLayer(0);
    layer->MagnifySource = 5;
    layer->MagnifyShape = 0;
    layer->Name = L"kept";
    classlib::TMemoryStream m;
    m.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    m.SetPosition(0);
    ASSERT_TRUE(view.LayersLoadFromStream(&m));
    layer = view.GetLayer(0);
    EXPECT_EQ(layer->MagnifyShape, 2);
    EXPECT_EQ(layer->MagnifySource, 5);
    EXPECT_EQ(layer->BlendMode, 7);
    EXPECT_EQ(layer->Width, 9);
    EXPECT_EQ(layer->Height, 11);
    EXPECT_EQ(layer->Transparency, 200);
    EXPECT_EQ(layer->PosY, 5);
    EXPECT_DOUBLE_EQ(layer->MagnifyRate, 3.0);
    EXPECT_EQ(layer->Name, L"kept");
    EXPECT_EQ(view.GetLayerBitmap(0)->GetWidth(), 6);
}
