// Colour-table optimisation and image optimisation.
#include <gtest/gtest.h>

#include "GIFTestUtil.h"

using namespace gif;
using namespace giftest;

namespace {

// Sixteen distinct colours: red 5 to 155 in steps of 10, green 200 down to 50, blue fixed at 77.
std::vector<TGIFColor> Sixteen()
{
    std::vector<TGIFColor> c;
    for (int i = 0; i < 16; ++i)
        c.push_back({static_cast<uint8_t>(i * 10 + 5), static_cast<uint8_t>(200 - i * 10), 77});
    return c;
}

TGIFRGB RGBOf(const TGIFColor& c)
{
    return MakeRGB(c.Red, c.Green, c.Blue);
}

}  // namespace

TEST(GIFOptimizeColorMap, ThreeUsedColoursMostUsedFirst)
{
    TGIFImage Image;
    const auto Pal = Sixteen();
    SetGlobal(Image, Pal);
    // Colour 5 six times, 9 three times, 2 once.
    const std::vector<uint8_t> px = {9, 5, 5, 2, 5, 9, 5, 5, 9, 5};
    AddFrame(Image, 0, 0, 5, 2, px);
    Image.OptimizeColorMap();
    TGIFColorMap* g = Image.GetGlobalColorMap();
    ASSERT_EQ(g->GetCount(), 3);
    EXPECT_TRUE(g->GetSorted());
    EXPECT_EQ(g->GetColor(0), RGBOf(Pal[5]));
    EXPECT_EQ(g->GetColor(1), RGBOf(Pal[9]));
    EXPECT_EQ(g->GetColor(2), RGBOf(Pal[2]));
    EXPECT_EQ(FramePixels(Image.GetImages()->GetFrame(0)), (std::vector<uint8_t>{1, 0, 0, 2, 0, 1, 0, 0, 1, 0}));
}

TEST(GIFOptimizeColorMap, Transparency)
{
    // Transparent pixels that occur: black entry at the end of the table.
    {
        TGIFImage Image;
        SetGlobal(Image, Sixteen());
        TGIFSubImage* f = AddFrame(Image, 0, 0, 4, 1, {3, 7, 7, 3});
        // The third argument is the transparent index: 3 here, which occurs twice.
        AddControl(f, 0, 0, 3);
        Image.OptimizeColorMap();
        TGIFColorMap* g = Image.GetGlobalColorMap();
        ASSERT_EQ(g->GetCount(), 2);
        // Only colour 7 stays as a real entry. Transparency gets a black entry at the end, index
        // 1, so 3 maps to 1 and 7 to 0.
        EXPECT_EQ(g->GetColor(1), MakeRGB(0, 0, 0));
        EXPECT_TRUE(f->GetTransparent());
        EXPECT_EQ(f->GetControlExtension()->GetTransparentIndex(), 1);
        EXPECT_EQ(FramePixels(f), (std::vector<uint8_t>{1, 0, 0, 1}));
    }
    // A transparent index that never occurs: the frame loses transparency.
    {
        TGIFImage Image;
        SetGlobal(Image, Sixteen());
        TGIFSubImage* f = AddFrame(Image, 0, 0, 4, 1, {6, 7, 7, 6});
        // Index 3 is declared transparent, but the pixels use only 6 and 7.
        AddControl(f, 0, 0, 3);
        Image.OptimizeColorMap();
        EXPECT_FALSE(f->GetTransparent());
        EXPECT_EQ(Image.GetGlobalColorMap()->GetCount(), 2);
    }
}

TEST(GIFOptimizeColorMap, LocalTablesMergeIntoGlobal)
{
    TGIFImage Image;
    const std::vector<TGIFColor> a = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const std::vector<TGIFColor> b = {{3, 3, 3}, {9, 9, 9}, {1, 1, 1}};
    TGIFSubImage* f0 = AddFrame(Image, 0, 0, 3, 1, {0, 1, 2}, a);
    TGIFSubImage* f1 = AddFrame(Image, 0, 0, 3, 1, {0, 1, 2}, b);
    Image.OptimizeColorMap();
    TGIFColorMap* g = Image.GetGlobalColorMap();
    // Four distinct colours across both tables: 1 and 3 appear in both, 2 and 9 in one. Both local
    // tables are emptied.
    ASSERT_EQ(g->GetCount(), 4);
    EXPECT_EQ(f0->GetColorMap()->GetCount(), 0);
    EXPECT_EQ(f1->GetColorMap()->GetCount(), 0);
    // The shared colours were used twice and come first.
    std::vector<TGIFRGB> First = {g->GetColor(0), g->GetColor(1)};
    std::sort(First.begin(), First.end());
    EXPECT_EQ(First, (std::vector<TGIFRGB>{MakeRGB(1, 1, 1), MakeRGB(3, 3, 3)}));
    // Each pixel still shows the same RGB after remapping to the global table.
    EXPECT_EQ(FrameRGB(f0), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(FrameRGB(f1), (std::vector<uint8_t>{3, 3, 3, 9, 9, 9, 1, 1, 1}));
}

// 257 distinct colours: the least used one goes to the kept colour with the
// smallest sum of absolute differences (not the absolute sum).
TEST(GIFOptimizeColorMap, OverflowMapsToNearestColour)
{
    TGIFImage Image;
    std::vector<TGIFColor> Many = {{100, 0, 0}, {60, 60, 60}};
    // (100,0,0), (60,60,60) and 254 colours of the form (255,k,255) fill 256 entries. Each index
    // appears twice among the 512 pixels.
    for (int k = 0; Many.size() < 256; ++k)
        Many.push_back({255, static_cast<uint8_t>(k), 255});
    std::vector<uint8_t> px;
    for (int i = 0; i < 512; ++i)
        px.push_back(static_cast<uint8_t>(i / 2));
    AddFrame(Image, 0, 0, 32, 16, px, Many);
    // One more colour, used once, makes 257 distinct colours, so this is the one dropped.
    TGIFSubImage* Odd = AddFrame(Image, 0, 0, 1, 1, {0}, {{0, 100, 0}});
    Image.OptimizeColorMap();
    TGIFColorMap* g = Image.GetGlobalColorMap();
    ASSERT_EQ(g->GetCount(), 256);
    EXPECT_EQ(g->FindColor(MakeRGB(0, 100, 0)), -1);
    // The sum of absolute differences to (60,60,60) is 60+40+60 = 160, and to (100,0,0) it is
    // 100+100+0 = 200. A signed sum would be 0 for (100,0,0) and pick it instead.
    EXPECT_EQ(FrameRGB(Odd), (std::vector<uint8_t>{60, 60, 60}));
}

TEST(GIFOptimizeColorMap, TableAlreadyInOrderOnlyGetsSorted)
{
    TGIFImage Image;
    SetGlobal(Image, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    TGIFSubImage* f = AddFrame(Image, 0, 0, 6, 1, {0, 0, 0, 1, 1, 2});
    EXPECT_FALSE(Image.GetGlobalColorMap()->GetSorted());
    // Counts 3, 2, 1 already descend, so DoOptimize returns true, marks the table sorted and
    // leaves the indices as they were.
    EXPECT_TRUE(Image.GetGlobalColorMap()->DoOptimize());
    EXPECT_TRUE(Image.GetGlobalColorMap()->GetSorted());
    EXPECT_EQ(Image.GetGlobalColorMap()->GetCount(), 3);
    EXPECT_EQ(FramePixels(f), (std::vector<uint8_t>{0, 0, 0, 1, 1, 2}));
    // Out of order: renumbered, unused entries dropped.
    TGIFImage Other;
    SetGlobal(Other, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    // Index 2 is used three times, 1 once, and 0 and 3 never. So 2 becomes 0, 1 stays 1, and the
    // table shrinks to two.
    TGIFSubImage* g = AddFrame(Other, 0, 0, 4, 1, {2, 2, 1, 2});
    EXPECT_TRUE(Other.GetGlobalColorMap()->DoOptimize());
    EXPECT_EQ(Other.GetGlobalColorMap()->GetCount(), 2);
    EXPECT_EQ(FramePixels(g), (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(Other.GetGlobalColorMap()->GetColor(0), MakeRGB(3, 0, 0));
}

TEST(GIFOptimizeImage, CropDeletesEmptyFrameAndKeepsDelay)
{
    TGIFImage Image;
    SetGlobal(Image, {{0, 0, 0}, {255, 0, 0}});
    TGIFSubImage* f0 = AddFrame(Image, 0, 0, 4, 4, std::vector<uint8_t>(16, 1));
    // Disposal 1, delay 10, transparent index 0; pixel (0,0) of this frame is then made
    // transparent.
    AddControl(f0, 1, 10, 0);
    f0->Pixels(0, 0) = 0;
    // A fully transparent frame. Optimize deletes it and adds its delay of 20 to the frame before:
    // 10 + 20 = 30.
    TGIFSubImage* f1 = AddFrame(Image, 0, 0, 4, 4, std::vector<uint8_t>(16, 0));
    AddControl(f1, 1, 20, 0);
    // A frame whose opaque pixels lie in a 2 x 1 block inside.
    TGIFSubImage* f2 = AddFrame(Image, 0, 0, 4, 4, std::vector<uint8_t>(16, 0));
    AddControl(f2, 1, 5, 0);
    f2->Pixels(1, 2) = 1;
    f2->Pixels(2, 2) = 1;
    // Crop trims f2 to the bounding box of its opaque pixels, columns 1 and 2 on row 2.
    Image.Optimize(ooCrop, rmNone, dmNearest, 8);
    ASSERT_EQ(Image.GetImages()->GetCount(), 2);
    EXPECT_EQ(Image.GetImages()->GetFrame(0)->GetControlExtension()->GetDelayUnits(), 30);
    TGIFSubImage* c = Image.GetImages()->GetFrame(1);
    EXPECT_EQ(c->GetLeft(), 1);
    EXPECT_EQ(c->GetTop(), 2);
    EXPECT_EQ(c->GetWidth(), 2);
    EXPECT_EQ(c->GetHeight(), 1);
    EXPECT_EQ(FramePixels(c), (std::vector<uint8_t>{1, 1}));
}

TEST(GIFOptimizeImage, MergeMakesRepeatedPixelsTransparent)
{
    TGIFImage Image;
    SetGlobal(Image, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}});
    AddFrame(Image, 0, 0, 4, 1, {1, 1, 2, 2});
    TGIFSubImage* f1 = AddFrame(Image, 0, 0, 4, 1, {1, 2, 2, 1});
    // Positions 0 and 2 repeat the first frame's pixels and become transparent. With no
    // transparent index yet, black is appended as entry 3.
    Image.Optimize(ooMerge, rmNone, dmNearest, 8);
    ASSERT_TRUE(f1->GetTransparent());
    const int t = f1->GetControlExtension()->GetTransparentIndex();
    EXPECT_EQ(t, 3);  // a new black entry of the global table
    EXPECT_EQ(FramePixels(f1), (std::vector<uint8_t>{3, 2, 3, 1}));

    // Another frame's transparent index in the shared table is not taken when
    // this frame paints with that entry (black at 0 here): its black pixels
    // would let the previous frame show through.
    TGIFImage Shared;
    SetGlobal(Shared, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}});
    AddControl(AddFrame(Shared, 0, 0, 4, 1, {1, 1, 1, 1}), 1, 0, 0);
    // Frame 0 is transparent at index 0, but s1 paints with index 0 at positions 1 and 3, so index
    // 0 cannot serve and a new entry 3 is added.
    TGIFSubImage* s1 = AddFrame(Shared, 0, 0, 4, 1, {1, 0, 1, 0});
    Shared.Optimize(ooMerge, rmNone, dmNearest, 8);
    ASSERT_TRUE(s1->GetTransparent());
    EXPECT_EQ(s1->GetControlExtension()->GetTransparentIndex(), 3);
    EXPECT_EQ(FramePixels(s1), (std::vector<uint8_t>{3, 0, 3, 0}));
    // Without such pixels the shared index serves and the table does not grow.
    TGIFImage Reuse;
    SetGlobal(Reuse, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}});
    AddControl(AddFrame(Reuse, 0, 0, 4, 1, {1, 1, 1, 1}), 1, 0, 0);
    // r1 never uses index 0, so frame 0's transparent index is reused for positions 0 and 2.
    TGIFSubImage* r1 = AddFrame(Reuse, 0, 0, 4, 1, {1, 2, 1, 2});
    Reuse.Optimize(ooMerge, rmNone, dmNearest, 8);
    ASSERT_TRUE(r1->GetTransparent());
    EXPECT_EQ(r1->GetControlExtension()->GetTransparentIndex(), 0);
    EXPECT_EQ(FramePixels(r1), (std::vector<uint8_t>{0, 2, 0, 2}));

    // A frame whose local table is full and that is not transparent stays.
    TGIFImage Full;
    std::vector<TGIFColor> Many;
    for (int i = 0; i < 256; ++i)
        Many.push_back({static_cast<uint8_t>(i), 0, 0});
    // The local table already holds 256 entries, leaving no room for a transparent entry, so g1
    // keeps its pixels.
    AddFrame(Full, 0, 0, 2, 1, {5, 6}, Many);
    TGIFSubImage* g1 = AddFrame(Full, 0, 0, 2, 1, {5, 6}, Many);
    Full.Optimize(ooMerge, rmNone, dmNearest, 8);
    EXPECT_FALSE(g1->GetTransparent());
    EXPECT_EQ(FramePixels(g1), (std::vector<uint8_t>{5, 6}));
}

TEST(GIFOptimizeImage, CleanupRules)
{
    // One frame: its control extension goes unless it carries transparency.
    TGIFImage Single;
    SetGlobal(Single, {{0, 0, 0}, {1, 1, 1}});
    TGIFSubImage* s = AddFrame(Single, 0, 0, 2, 1, {0, 1});
    // Disposal 2 and delay 50 but no transparent index. With a single frame, both this extension
    // and the comment are removed.
    AddControl(s, 2, 50);
    s->GetExtensions()->Add(new TGIFCommentExtension(s));
    Single.Optimize(ooCleanup, rmNone, dmNearest, 8);
    EXPECT_EQ(s->GetExtensions()->GetCount(), 0);
    EXPECT_EQ(s->GetControlExtension(), nullptr);

    TGIFImage Kept;
    SetGlobal(Kept, {{0, 0, 0}, {1, 1, 1}});
    TGIFSubImage* k = AddFrame(Kept, 0, 0, 2, 1, {0, 1});
    // With a transparent index, the control extension stays even on a single frame.
    AddControl(k, 0, 0, 0);
    Kept.Optimize(ooCleanup, rmNone, dmNearest, 8);
    EXPECT_NE(k->GetControlExtension(), nullptr);

    // Several frames: the loop extension of frame 0 survives, one on frame 2
    // goes.
    TGIFImage Anim;
    SetGlobal(Anim, {{0, 0, 0}, {1, 1, 1}});
    TGIFSubImage* a[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = AddFrame(Anim, 0, 0, 2, 1, {0, static_cast<uint8_t>(i & 1)});
        a[i]->GetExtensions()->Add(new TGIFAppExtNSLoop(a[i]));
        AddControl(a[i], 1, 10);
    }
    Anim.Optimize(ooCleanup, rmNone, dmNearest, 8);
    // Frame 0 keeps its loop and control extensions. Frame 2 loses its loop extension but keeps
    // its control extension.
    EXPECT_EQ(a[0]->GetExtensions()->GetCount(), 2);
    EXPECT_EQ(a[2]->GetExtensions()->GetCount(), 1);
    EXPECT_NE(a[2]->GetControlExtension(), nullptr);  // it has a delay

    TGIFImage Bad;
    SetGlobal(Bad, {{0, 0, 0}, {1, 1, 1}});
    AddFrame(Bad, 0, 0, 1, 1, {0});
    try {
        // ooReduceColors does not accept rmPalette as a reduction method.
        Bad.Optimize(ooReduceColors, rmPalette, dmNearest, 8);
        ADD_FAILURE();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), L"Invalid reduction method");
    }
}
