// Layers of the image view: the list operations with their images, the
// bitmap-change notification that lets attached objects follow the current
// layer, the layer record, undo of layer records through the processing
// object, and the layers stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/views/view/ImgView.h"
#include "imaging/views/view/PxLayer.h"

using namespace imaging;

namespace {

// A view with a 6 x 4 red base image in the image model's storage.
struct LayeredView {
    // A null owner gives a view with no parent window; every test drives it through calls and sets
    // screen rectangles by hand where it needs them.
    TImgView view{nullptr};
    LayeredView()
    {
        view.SetLegacyBitmap(false);
        view.GetPxBitmap()->Allocate(6, 4, px24RGB);
        view.GetPxBitmap()->Fill(0x0000FF);
        // Update runs once the 6 x 4 image is in place; every layer added later copies this size,
        // format and location, as the first test checks.
        view.Update();
    }
};

// Counts bitmap-change notifications, split by the Destroying flag, so a switch of the current
// layer can be told apart from a bitmap going away.
struct ChangeCounter : classlib::TObject {
    int changes = 0;
    int destroying = 0;
    // Both counters are ints, so the conditional yields an lvalue and the increment lands on
    // whichever counter the flag picks.
    void Changed(classlib::TObject*, bool Destroying) { ++(Destroying ? destroying : changes); }
};

TEST(PxLayerList, AddLayerSwitchesImageAndAttachedObjectsFollow)
{
    LayeredView lv;
    TImgView& view = lv.view;
    TImgIO* io = view.GetIO();
    TImgProc* proc = view.GetProc();
    ChangeCounter counter;
    // Registered before AddLayer so the switch to the new layer is counted; the checks below
    // expect exactly one notification for each real change of the current layer.
    view.RegisterBitmapChangeEvent(TPxBitmapChangeEvent(&counter, &ChangeCounter::Changed), &counter);
    TPxBitmap* base = view.GetPxBitmap();

    // Set before AddLayer because the new layer is filled with the background: its pixel (5, 3)
    // must read blue 255 and red 0 while the base stays red.
    view.SetBackground(static_cast<classlib::TColor>(0x00FF0000));  // blue
    // AddLayer returns the new index and makes that layer current, so the view's bitmap, the I/O
    // object's and the processing object's all move to it.
    const int index = view.AddLayer();
    EXPECT_EQ(index, 1);
    EXPECT_EQ(view.GetLayersCount(), 2);
    EXPECT_EQ(view.GetLayersCurrent(), 1);
    TPxBitmap* top = view.GetPxBitmap();
    ASSERT_NE(top, base);
    EXPECT_EQ(top, view.GetLayer(1)->Bitmap);
    EXPECT_EQ(top->GetWidth(), 6);
    EXPECT_EQ(top->GetHeight(), 4);
    EXPECT_EQ(top->GetPixelFormat(), px24RGB);
    // The new layer takes the base's size, pixel format and location, but not its pixels.
    EXPECT_EQ(top->GetLocation(), base->GetLocation());
    EXPECT_EQ(top->GetPixelRGB(5, 3).b, 255);
    EXPECT_EQ(top->GetPixelRGB(5, 3).r, 0);
    EXPECT_EQ(base->GetPixelRGB(5, 3).r, 255);  // the base is untouched
    EXPECT_TRUE(view.GetLayer(1)->ShowBox);
    EXPECT_FALSE(view.GetLayer(1)->Locked);
    // Each layer gets its own identifier; the removal test relies on this to follow layers across
    // index shifts.
    EXPECT_NE(view.GetLayerIdentifier(0), view.GetLayerIdentifier(1));

    // One notification, for the switch from layer 0 to layer 1.
    EXPECT_EQ(counter.changes, 1);
    EXPECT_EQ(io->GetCurrentBitmap(), top);
    EXPECT_EQ(proc->GetBitmap(), top);

    // A processing operation works on the current layer only.
    proc->Resample(3, 2, rfNone);
    // Resampling to 3 x 2 changes layer 1's width from 6 to 3; layer 0 keeps 6.
    EXPECT_EQ(view.GetLayer(1)->Bitmap->GetWidth(), 3);
    EXPECT_EQ(view.GetLayer(0)->Bitmap->GetWidth(), 6);

    // Switching back is a real change: the counter goes from 1 to 2 and both the I/O and the
    // processing object return to the base.
    view.SetCurrentLayer(0);
    EXPECT_EQ(counter.changes, 2);
    EXPECT_EQ(io->GetCurrentBitmap(), base);
    EXPECT_EQ(proc->GetBitmap(), base);
    // Out of range and already current: nothing, no notification.
    view.SetCurrentLayer(0);
    view.SetCurrentLayer(2);
    view.SetCurrentLayer(-1);
    EXPECT_EQ(counter.changes, 2);
    EXPECT_EQ(view.GetLayersCurrent(), 0);
    // GetLayer checks its index and throws the list error; with two layers, index 2 is out of
    // range.
    EXPECT_THROW(view.GetLayer(2), classlib::EListError);
}

TEST(PxLayerList, SkipUnselectableStepsDown)
{
    // Each case starts from layer 0 with four layers (the base and three added); layer 2 is always
    // unselectable, and layer 1's state comes from the case.
    struct Case {
        bool skip;
        bool selectable1;
        int request;
        int expected;
    };
    const Case cases[] = {
        {true, true, 2, 1},    // layer 2 not selectable, layer 1 is
        {true, false, 2, 0},   // both not: down to the base
        {false, true, 2, 2},   // switch off: any layer
        {true, true, 3, 3},
    };
    for (const Case& c : cases) {
        LayeredView lv;
        for (int i = 0; i < 3; ++i)
            lv.view.AddLayer();
        // Starting from layer 0 makes every request a real change of the current layer.
        lv.view.SetCurrentLayer(0);
        lv.view.GetLayer(1)->Selectable = c.selectable1;
        lv.view.GetLayer(2)->Selectable = false;
        lv.view.SkipUnselectable = c.skip;
        // With the skip switch on, a request for an unselectable layer walks down to the nearest
        // selectable one: 2 gives 1, or the base when layer 1 is unselectable too; layer 3 is
        // selectable and is taken as asked.
        lv.view.SetCurrentLayer(c.request);
        EXPECT_EQ(lv.view.GetLayersCurrent(), c.expected) << c.skip << c.selectable1 << c.request;
        // The view's bitmap follows the layer that actually became current, not the one requested.
        EXPECT_EQ(lv.view.GetPxBitmap(), lv.view.GetLayer(c.expected)->Bitmap);
    }
}

TEST(PxLayerList, ASelectionStaysOverTheSameImagePixelsAcrossLayers)
{
    TImgView view(nullptr);
    view.SetLegacyBitmap(false);
    view.GetPxBitmap()->Allocate(20, 20, px24RGB);
    view.Update();
    view.AddLayer();
    // Layer 1 is reallocated to 10 x 10 so that the shifted selection still lies inside it.
    view.GetPxBitmap()->Allocate(10, 10, px24RGB);
    view.GetLayer(1)->PosX = 5;
    view.GetLayer(1)->PosY = 3;
    view.SetCurrentLayer(0);
    view.SelectionBase = pxsbBitmap;
    // The rectangle 7..11 by 6..9 on the base becomes 2..6 by 3..6 on layer 1 once shifted by the
    // layer's (5, 3).
    view.SelectRect(7, 6, 11, 9, 0);
    ASSERT_TRUE(view.HasSelection());
    const int x1 = view.GetSelX1(), y1 = view.GetSelY1(), x2 = view.GetSelX2(), y2 = view.GetSelY2();
    // On the layer at (5, 3) the same pixels lie 5 and 3 nearer its origin.
    view.SetCurrentLayer(1);
    ASSERT_TRUE(view.HasSelection());
    EXPECT_EQ(view.GetSelX1(), x1 - 5);
    EXPECT_EQ(view.GetSelY1(), y1 - 3);
    EXPECT_EQ(view.GetSelX2(), x2 - 5);
    EXPECT_EQ(view.GetSelY2(), y2 - 3);
    view.SetCurrentLayer(0);
    EXPECT_EQ(view.GetSelX1(), x1);
    EXPECT_EQ(view.GetSelY1(), y1);
    // Changing layers moved the selection in place; nothing was pushed onto the selection stack.
    EXPECT_EQ(view.GetSelectionStackCount(), 0);
}

TEST(PxLayerList, FindLayerAtLooksThroughTransparencyAndHonoursTheSwitches)
{
    LayeredView lv;  // 6 x 4 base
    TImgView& view = lv.view;
    view.AddLayer();
    // Layer 1: transparent left half, opaque right half.
    TPxBitmap* alpha = view.GetPxBitmap()->GetAlphaChannel();
    alpha->Fill(0);
    for (int y = 0; y < 4; ++y)
        for (int x = 3; x < 6; ++x)
            alpha->GetScanline(y)[x] = 255;
    view.AddLayer();  // layer 2: opaque, not selectable, over the top-left corner only
    view.GetLayer(2)->Selectable = false;
    // The view has no window, so screen rectangles are set by hand; the point (1, 1) hitting layer
    // 2's {0, 0, 1, 1} shows that right and bottom edges count as inside.
    view.GetLayer(0)->ScreenRect = RECT{0, 0, 5, 3};
    view.GetLayer(1)->ScreenRect = RECT{0, 0, 5, 3};
    view.GetLayer(2)->ScreenRect = RECT{0, 0, 1, 1};
    struct Case {
        int x, y;
        bool selectableOnly, skip, transparentToo;
        int expected;
    } cases[] = {
        {2, 2, true, true, false, 0},   // transparent pixel of layer 1: the base
        {4, 2, true, true, false, 1},   // opaque pixel of layer 1
        {2, 2, true, true, true, 1},    // transparent parts picked too
        {1, 1, true, true, false, 0},   // layer 2 skipped, layer 1 transparent there
        {1, 1, true, false, false, 2},  // unselectable layers count without the skip switch
        {1, 1, false, true, false, 2},  // and when any layer is asked for
        {6, 2, true, true, false, -1},  // outside every layer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.selectableOnly << c.skip << c.transparentToo);
        view.SkipUnselectable = c.skip;
        // The default options are restored on every pass, so only pxsoSelectTranspLayers varies
        // between cases.
        const TPxSelectionOptions o = PxDefaultSelectionOptions;
        view.SetSelectionOptions(c.transparentToo ? static_cast<TPxSelectionOptions>(o | pxsoSelectTranspLayers) : o);
        // The third argument limits the search to selectable layers; -1 means no layer covers the
        // point.
        EXPECT_EQ(view.FindLayerAt(c.x, c.y, c.selectableOnly), c.expected);
    }
}

TEST(PxLayerObject, ScreenAndLayerCoordinatesFollowPositionAndDisplayedSize)
{
    LayeredView lv;  // off-screen: zoom 100, no centring offset
    TImgView& view = lv.view;
    view.AddLayer();  // 6 x 4 image
    TPxLayer* layer = view.GetLayer(1);
    layer->PosX = 10;
    layer->PosY = 20;
    // A width of 12 over a 6-pixel image gives two screen pixels per image pixel, so screen x = 10
    // + 2 * layer x.
    layer->Width = 12;  // shown twice as wide as its image
    struct Case {
        int screen, layer;
    } xs[] = {{10, 0}, {12, 1}, {13, 2}, {22, 6}, {4, -3}};
    // 12 maps to (12 - 10) / 2 = 1, 13 to 1.5, which lands on 2, 22 to 6 and 4 to -3: points left
    // of PosX give negative layer coordinates and are not clamped.
    for (const Case& c : xs)
        EXPECT_EQ(layer->ScreenToLayerX(c.screen), c.layer) << c.screen;
    // No Height was set, so y maps one to one: 23 - 20 = 3, and back 20 + 3 = 23.
    EXPECT_EQ(layer->ScreenToLayerY(23), 3);
    // The reverse mapping scales the other way: 10 + 3 * 2 = 16.
    EXPECT_EQ(layer->LayerToScreenX(3), 16);
    EXPECT_EQ(layer->LayerToScreenY(3), 23);
    // A displayed size of 0 (an empty image) maps every client x to 0.
    view.GetPxBitmap()->Allocate(0, 0, px24RGB);
    layer->Width = 0;
    EXPECT_EQ(layer->ScreenToLayerX(17), 0);
}

TEST(PxLayerList, RemoveLayerKeepsTheRightLayerCurrent)
{
    LayeredView lv;
    TImgView& view = lv.view;
    for (int i = 0; i < 4; ++i)
        view.AddLayer();  // layers 0..4
    // Identifiers are collected up front because indices shift as layers are removed.
    std::vector<TPxLayerIdentifier> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(view.GetLayerIdentifier(i));
    view.GetLayer(2)->IsMask = true;  // the mask of layer 1

    // Removing layer 1 removes its mask too; layer 4 (current) stays current.
    view.RemoveLayer(1);
    ASSERT_EQ(view.GetLayersCount(), 3);
    // With layer 1 and its mask at 2 gone, old layer 3 now sits at index 1 and old layer 4 at
    // index 2.
    EXPECT_EQ(view.GetLayerIdentifier(1), ids[3]);
    EXPECT_EQ(view.GetLayerIdentifier(view.GetLayersCurrent()), ids[4]);
    EXPECT_EQ(view.GetPxBitmap(), view.GetLayer(2)->Bitmap);

    // Removing the current (last) layer makes the one below current.
    view.RemoveLayer(2);
    ASSERT_EQ(view.GetLayersCount(), 2);
    EXPECT_EQ(view.GetLayersCurrent(), 1);
    EXPECT_EQ(view.GetPxBitmap(), view.GetLayer(1)->Bitmap);

    // Out of range: nothing. The last layer cannot go.
    view.RemoveLayer(5);
    view.RemoveLayer(-1);
    EXPECT_EQ(view.GetLayersCount(), 2);
    // The first call removes the base and leaves one layer; the second is refused because the last
    // layer must stay.
    view.RemoveLayer(0);
    view.RemoveLayer(0);
    EXPECT_EQ(view.GetLayersCount(), 1);
    EXPECT_EQ(view.GetLayersCurrent(), 0);
    EXPECT_EQ(view.GetPxBitmap(), view.GetLayer(0)->Bitmap);
    // The I/O object follows the surviving layer as well.
    EXPECT_EQ(view.GetIO()->GetCurrentBitmap(), view.GetPxBitmap());
}

TEST(PxLayerList, ClearLayersResetsBase)
{
    LayeredView lv;
    TImgView& view = lv.view;
    view.AddLayer();
    view.AddLayer();
    view.GetLayer(0)->PosX = 9;
    view.GetLayer(0)->Transparency = 10;
    view.SetBackground(static_cast<classlib::TColor>(0x0000FF00));
    // Only the base survives, with its record reset: position 0, opacity 255, no box, locked, and
    // pixels repainted with the background set just before.
    view.ClearLayers();
    ASSERT_EQ(view.GetLayersCount(), 1);
    EXPECT_EQ(view.GetLayersCurrent(), 0);
    TPxLayer* base = view.GetLayer(0);
    EXPECT_EQ(base->PosX, 0);
    EXPECT_EQ(base->Transparency, 255);
    EXPECT_FALSE(base->ShowBox);
    EXPECT_TRUE(base->Locked);
    // Green 255 and red 0 come from the background 0x0000FF00.
    EXPECT_EQ(view.GetPxBitmap()->GetPixelRGB(0, 0).g, 255);
    EXPECT_EQ(view.GetPxBitmap()->GetPixelRGB(0, 0).r, 0);
}

TEST(PxLayerObject, RotationAndSize)
{
    // A layer built without a view; its Bitmap already exists after construction.
    TPxLayer layer(nullptr, false, nullptr);
    struct Case {
        double in;
        double stored;
    };
    // Whole multiples of 360, negative ones included, are stored as 0; any other value is kept as
    // given, even past 360 as with 360.0001.
    for (const Case& c : {Case{720, 0}, Case{720.5, 720.5}, Case{-360, 0}, Case{90, 90}, Case{0, 0}, Case{360.0001, 360.0001}}) {
        layer.SetRotation(c.in);
        EXPECT_EQ(layer.Rotate, c.stored) << c.in;
    }
    layer.Bitmap->Allocate(7, 3, px8g);
    // While Width and Height are 0 the size comes from the bitmap; setting Width overrides the
    // width alone.
    EXPECT_EQ(layer.GetWidth(), 7);
    EXPECT_EQ(layer.GetHeight(), 3);
    layer.Width = 20;
    EXPECT_EQ(layer.GetWidth(), 20);
    EXPECT_EQ(layer.GetHeight(), 3);
}

TEST(PxLayerObject, RecordLayoutAndRoundTrip)
{
    TPxLayer empty(nullptr, false, nullptr);
    classlib::TMemoryStream s;
    s.WriteBuffer("xy", 2);  // records are written at the stream's position
    empty.SaveToStream(&s, false);
    // An empty layer writes exactly the base record size, placed after the two marker bytes.
    EXPECT_EQ(s.GetSize(), 2 + PxLayerRecordBaseSize);
    int32_t length = 0;
    std::memcpy(&length, static_cast<const uint8_t*>(s.GetMemory()) + 2, 4);
    // The record opens with a 32-bit length, here 127 read just behind the marker, and the 16-byte
    // Guid follows directly.
    EXPECT_EQ(length, 127);
    EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(s.GetMemory()) + 6, &empty.Guid, 16), 0);

    // Every field and the image come back.
    TPxLayer a(nullptr, false, nullptr);
    a.Bitmap->Allocate(3, 2, px24RGB);
    a.Bitmap->Fill(0x00102030);
    a.Width = 11;
    a.Height = 12;
    a.Visible = false;
    a.Selectable = false;
    a.Transparency = 77;
    a.PosX = -5;
    a.PosY = 6;
    a.ScreenRect = RECT{1, 2, 3, 4};
    a.Magnify = true;
    a.MagnifyRate = 3.5;
    a.MagnifyShape = 1;
    a.MagnifySource = 0;
    a.BlendMode = 4;
    a.ResampleFilter = rfFastLinear;
    a.UseResampleFilter = true;
    a.Name = L"Top";
    a.Description = L"Schl\u00fcssel \u4e2d";
    a.IsMask = true;
    a.DimOutside = true;
    a.Rotate = 12.5;
    a.RotateCenterX = 0.25;
    a.RotateCenterY = 0.75;
    classlib::TMemoryStream r;
    // With true the image is written too; the stored length then equals the whole stream, so it
    // counts itself and the image.
    a.SaveToStream(&r, true);
    EXPECT_EQ(r.GetPosition(), r.GetSize());
    int32_t recLen = 0;
    std::memcpy(&recLen, r.GetMemory(), 4);
    EXPECT_EQ(recLen, r.GetSize());

    TPxLayer b(nullptr, false, nullptr);
    r.SetPosition(0);
    // LoadFromStream consumes exactly one record, leaving the position at its end.
    b.LoadFromStream(&r);
    EXPECT_EQ(r.GetPosition(), r.GetSize());
    EXPECT_EQ(std::memcmp(&b.Guid, &a.Guid, 16), 0);
    EXPECT_EQ(b.Width, 11);
    EXPECT_EQ(b.Height, 12);
    EXPECT_FALSE(b.Visible);
    EXPECT_FALSE(b.Selectable);
    EXPECT_EQ(b.Transparency, 77);
    EXPECT_EQ(b.PosX, -5);
    EXPECT_EQ(b.PosY, 6);
    EXPECT_EQ(b.ScreenRect.right, 3);
    EXPECT_TRUE(b.Magnify);
    EXPECT_EQ(b.MagnifyRate, 3.5);
    EXPECT_EQ(b.MagnifyShape, 1);
    EXPECT_EQ(b.MagnifySource, 0);
    EXPECT_EQ(b.BlendMode, 4);
    EXPECT_EQ(b.ResampleFilter, rfFastLinear);
    EXPECT_TRUE(b.UseResampleFilter);
    EXPECT_EQ(b.Name, L"Top");
    EXPECT_EQ(b.Description, a.Description);
    EXPECT_TRUE(b.IsMask);
    EXPECT_TRUE(b.DimOutside);
    EXPECT_EQ(b.Rotate, 12.5);
    EXPECT_EQ(b.RotateCenterX, 0.25);
    EXPECT_EQ(b.RotateCenterY, 0.75);
    ASSERT_EQ(b.Bitmap->GetWidth(), 3);
    // Pixel (2, 1) comes back with green 0x20 from the fill 0x00102030.
    EXPECT_EQ(b.Bitmap->GetPixelRGB(2, 1).g, 0x20);

    // A name count past the end of the record is refused.
    classlib::TMemoryStream bad;
    empty.SaveToStream(&bad, false);
    const int32_t huge = 1 << 30;
    // The 32-bit name count at offset 92 of the empty record is overwritten with 2^30 characters,
    // far more than the record holds; loading must throw EReadError.
    std::memcpy(static_cast<uint8_t*>(bad.GetMemory()) + 92, &huge, 4);
    bad.SetPosition(0);
    TPxLayer c(nullptr, false, nullptr);
    EXPECT_THROW(c.LoadFromStream(&bad), classlib::EReadError);
}

TEST(PxLayerUndo, LayerRecordsRestoreThroughTheView)
{
    // The same steps run for both kinds of undo record.
    for (TPxUndoSource kind : {pxuLayer, pxuFullLayer}) {
        LayeredView lv;
        TImgView& view = lv.view;
        view.AddLayer();  // current: layer 1
        TImgProc* proc = view.GetProc();
        // Layer 1, the current one, is filled with red 0x10 before the record is taken.
        view.GetPxBitmap()->Fill(0x00000010);
        view.GetLayer(0)->PosX = 3;
        view.GetLayer(1)->PosY = 4;
        view.GetLayer(1)->Name = L"kept";
        // Although saved through the processing object, the record covers every layer: layer 0's
        // PosX is restored as well.
        proc->SaveUndo(kind);
        ASSERT_EQ(proc->GetUndoCount(), 1);

        view.GetLayer(0)->PosX = 30;
        view.GetLayer(1)->PosY = 40;
        view.GetLayer(1)->Name = L"changed";
        view.GetPxBitmap()->Fill(0x00000020);
        proc->Undo(false);
        EXPECT_EQ(view.GetLayer(0)->PosX, 3) << kind;
        EXPECT_EQ(view.GetLayer(1)->PosY, 4) << kind;
        EXPECT_EQ(view.GetLayer(1)->Name, L"kept") << kind;
        // Only the full record carries the current layer's image.
        EXPECT_EQ(view.GetPxBitmap()->GetPixelRGB(0, 0).r, kind == pxuFullLayer ? 0x10 : 0x20) << kind;
        // The base's pixels were never changed; red 255 shows the undo did not write the current
        // layer's image into layer 0.
        EXPECT_EQ(view.GetLayer(0)->Bitmap->GetPixelRGB(0, 0).r, 255) << kind;
    }
}

TEST(PxLayersStream, RawLayoutOfOneLayer)
{
    LayeredView lv;
    classlib::TMemoryStream s;
    // The coding -2 is stored in the header as given.
    lv.view.LayersSaveToStream(&s, -2);
    const auto* p = static_cast<const uint8_t*>(s.GetMemory());
    ASSERT_GT(s.GetSize(), 90);
    EXPECT_EQ(std::memcmp(p, "PXIMAGELAYERS", 13), 0);
    int32_t v[3];
    // Three 32-bit fields follow the 13-byte magic: the version 6, the coding and the layer count
    // 1.
    std::memcpy(v, p + 13, 12);
    EXPECT_EQ(v[0], 6);
    EXPECT_EQ(v[1], -2);
    EXPECT_EQ(v[2], 1);
    uint64_t offset = 0;
    // The first layer's entry starts at 25; its 64-bit image offset at 53 within the entry reads
    // 86, just past the entry's 61 bytes, so the image follows the table directly.
    std::memcpy(&offset, p + 25 + 53, 8);
    EXPECT_EQ(offset, 86u);
    int32_t length = 0;
    std::memcpy(&length, p + 86, 4);
    // The image block is a 32-bit length followed by that many bytes, and it ends the stream.
    EXPECT_EQ(86 + 4 + length, s.GetSize());
    EXPECT_EQ(std::memcmp(p + 90, "TPXBITMAPRAW", 12), 0);

    s.SetPosition(0);
    // PxIsLayersStream peeks at the header and puts the position back.
    EXPECT_TRUE(PxIsLayersStream(&s));
    EXPECT_EQ(s.GetPosition(), 0);
    // Version 0: not a layers stream, position kept.
    classlib::TMemoryStream zero;
    // A copy of the 25-byte header whose version is overwritten with 0; the check starts at
    // position 3 and must leave it there.
    zero.WriteBuffer(p, 25);
    const int32_t v0 = 0;
    zero.SetPosition(13);
    zero.WriteBuffer(&v0, 4);
    zero.SetPosition(3);
    EXPECT_FALSE(PxIsLayersStream(&zero));
    EXPECT_EQ(zero.GetPosition(), 3);
}

TEST(PxLayersStream, RoundTripReplacesEveryLayer)
{
    for (int coding : {-1, -2}) {
        LayeredView source;
        source.view.AddLayer();
        source.view.GetPxBitmap()->Fill(0x00445566);
        source.view.GetLayer(1)->Name = L"second";
        source.view.GetLayer(1)->PosX = 2;
        source.view.SetCurrentLayer(0);
        classlib::TMemoryStream s;
        source.view.LayersSaveToStream(&s, coding);
        EXPECT_EQ(source.view.GetLayersCurrent(), 0);  // restored after writing

        LayeredView target;
        for (int i = 0; i < 3; ++i)
            target.view.AddLayer();
        target.view.GetIO();  // an existing I/O object gets layer 0's size
        s.SetPosition(0);
        // The target's four layers are replaced by the stream's two, and index 1 ends up current,
        // not the 0 that was current in the source when it was saved.
        ASSERT_TRUE(target.view.LayersLoadFromStream(&s)) << coding;
        ASSERT_EQ(target.view.GetLayersCount(), 2);
        EXPECT_EQ(target.view.GetLayersCurrent(), 1);
        EXPECT_EQ(target.view.GetLayer(1)->Name, L"second");
        EXPECT_EQ(target.view.GetLayer(1)->PosX, 2);
        // Pixel (5, 3) of the second layer reads red 0x66 from the fill 0x00445566 in either
        // coding.
        EXPECT_EQ(target.view.GetPxBitmap()->GetPixelRGB(5, 3).r, 0x66) << coding;
        EXPECT_EQ(target.view.GetLayer(0)->Bitmap->GetPixelRGB(0, 0).r, 255) << coding;
        EXPECT_EQ(target.view.GetIO()->GetCurrentBitmap(), target.view.GetPxBitmap());
        EXPECT_EQ(target.view.GetIO()->FileParams->Width, 6);
    }
}

TEST(PxLayersStream, RefusedInputLeavesLayersAlone)
{
    LayeredView lv;
    lv.view.AddLayer();
    classlib::TMemoryStream s;
    lv.view.LayersSaveToStream(&s, -2);

    // A wrong magic: false, nothing touched.
    classlib::TMemoryStream wrong;
    wrong.WriteBuffer("PXIMAGELAYERZ", 13);
    // The rest of a valid stream follows the altered magic, so only the magic is wrong.
    wrong.WriteBuffer(static_cast<const uint8_t*>(s.GetMemory()) + 13, s.GetSize() - 13);
    wrong.SetPosition(0);
    EXPECT_FALSE(lv.view.LayersLoadFromStream(&wrong));
    EXPECT_EQ(lv.view.GetLayersCount(), 2);

    // A layer count the stream cannot hold is refused before any layer goes.
    classlib::TMemoryStream huge;
    huge.WriteBuffer(s.GetMemory(), s.GetSize());
    const int32_t count = 1000000;
    // Offset 21 is the layer-count field, after the 13-byte magic, the version and the coding.
    huge.SetPosition(21);
    huge.WriteBuffer(&count, 4);
    huge.SetPosition(0);
    // One million layers cannot fit the stream's size, so the loader throws and the view keeps its
    // two layers.
    EXPECT_THROW(lv.view.LayersLoadFromStream(&huge), classlib::EReadError);
    EXPECT_EQ(lv.view.GetLayersCount(), 2);

    // A missing file raises from the file stream.
    EXPECT_THROW(lv.view.LayersLoadFromFile(L"Z:\\no\\such\\file.layers"), classlib::Exception);
}

TEST(PxLayerTransforms, SizesRotationAndAlphaCropBakedIntoImages)
{
    LayeredView lv;
    TImgView& view = lv.view;
    view.AddLayer();
    view.AddLayer();  // current: 2
    // Layer 1: displayed at 4 x 2, rotated by 90 about its centre.
    TPxLayer* one = view.GetLayer(1);
    one->Width = 4;
    one->Height = 2;
    one->SetRotation(90);
    one->PosX = 10;
    one->PosY = 20;
    view.GetLayer(2)->Width = 3;  // only sized
    // With -1, layers 1 and 2 are both baked, and the current layer stays 2.
    view.ApplyLayerTransforms(-1);
    EXPECT_EQ(view.GetLayersCurrent(), 2);
    EXPECT_EQ(one->Rotate, 0);
    EXPECT_EQ(one->Width, 0);
    EXPECT_EQ(one->Height, 0);
    // The 4 x 2 display size turned by 90 gives a 2 x 4 image; the rotation and both display sizes
    // are reset to 0.
    EXPECT_EQ(one->Bitmap->GetWidth(), 2);
    EXPECT_EQ(one->Bitmap->GetHeight(), 4);
    EXPECT_TRUE(one->Bitmap->HasAlphaChannel());
    // The 4 x 2 box turned about (2, 1) spans x 1..3 and y -1..3.
    EXPECT_EQ(one->PosX, 11);
    EXPECT_EQ(one->PosY, 19);
    EXPECT_EQ(view.GetLayer(2)->Bitmap->GetWidth(), 3);
    // Layer 2 had only Width 3 with Height 0, so its image height stays at 4.
    EXPECT_EQ(view.GetLayer(2)->Bitmap->GetHeight(), 4);
    EXPECT_EQ(view.GetLayer(2)->Width, 0);
    EXPECT_EQ(view.GetLayer(0)->Bitmap->GetWidth(), 6);

    // Cropping to the alpha bounds keeps the position.
    TPxBitmap* top = view.GetPxBitmap();
    TPxBitmap* alpha = top->GetAlphaChannel();
    alpha->Fill(0);
    // Alpha is non-zero at (1, 1) and (2, 3), so the bounds span x 1..2 and y 1..3, that is 2 wide
    // and 3 high; a value as low as 9 still counts.
    alpha->SetPixelGray8(1, 1, 255);
    alpha->SetPixelGray8(2, 3, 9);
    view.GetLayer(2)->PosX = 5;
    view.CropLayersToAlpha(2);
    EXPECT_EQ(top->GetWidth(), 2);
    EXPECT_EQ(top->GetHeight(), 3);
    EXPECT_EQ(view.GetLayer(2)->PosX, 5);
    // Cropping layer 2 leaves the base image alone.
    EXPECT_EQ(view.GetLayer(0)->Bitmap->GetWidth(), 6);
}

TEST(PxLayerTransforms, PointInLayer)
{
    LayeredView lv;
    TImgView& view = lv.view;
    view.AddLayer();
    TPxLayer* layer = view.GetLayer(1);
    layer->ScreenRect = RECT{10, 10, 20, 20};
    struct Case {
        int x, y;
        bool inside;
    };
    // The rectangle includes its right and bottom edges: (20, 20) is inside, while (21, 20) and
    // (15, 9) are not.
    for (const Case& c : {Case{10, 10, true}, Case{20, 20, true}, Case{21, 20, false}, Case{15, 9, false}})
        EXPECT_EQ(view.IsPointInLayer(c.x, c.y, 1), c.inside) << c.x << "," << c.y;
    // An index with no layer, or a negative one, gives false.
    EXPECT_FALSE(view.IsPointInLayer(15, 15, 2));
    EXPECT_FALSE(view.IsPointInLayer(15, 15, -1));
    // A rotated layer is tested against its drawn corners (a diamond here).
    layer->Rotate = 45;
    layer->Corners[0] = POINT{15, 5};
    layer->Corners[1] = POINT{25, 15};
    layer->Corners[2] = POINT{15, 25};
    layer->Corners[3] = POINT{5, 15};
    EXPECT_TRUE(view.IsPointInLayer(15, 15, 1));
    // ScreenRect is widened to the diamond's bounds: (7, 7) lies in the rectangle but outside the
    // diamond (|7 - 15| + |7 - 15| = 16 > 10), while (22, 15) gives 7 and is inside.
    layer->ScreenRect = RECT{5, 5, 25, 25};
    EXPECT_FALSE(view.IsPointInLayer(7, 7, 1));  // in the rectangle, outside the corners
    EXPECT_TRUE(view.IsPointInLayer(22, 15, 1));
    layer->Visible = false;
    // A hidden layer is never hit.
    EXPECT_FALSE(view.IsPointInLayer(15, 15, 1));
}

}  // namespace
