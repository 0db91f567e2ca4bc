// The options dialog: settings copied in and out, number fields kept in
// range, the page-label example, and the example picture recoloured from
// the swatches after its colour table was sorted by use.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "FormTestSupport.h"
#include "app/Settings.h"
#include "app/untOptions.h"
#include "classlib/ComCtrls.h"
#include "classlib/ExtCtrls.h"
#include "classlib/StdCtrls.h"
#include "classlib/Streams.h"
#include "controls/themed/TmPageControl.h"
#include "controls/themed/TmPanel.h"
#include "gif/GIFImage.h"

using namespace classlib;
using album::TfrmOptions;

namespace {

// The colours and pixel counts of tests/fixtures/app/demo8.gif (entry i
// holds kCounts[i] pixels, laid out in entry order).
constexpr gif::TGIFRGB kPalette[8] = {0x302010, 0x605040, 0x908070, 0xC0B0A0,
                                      0xF0E0D0, 0x332211, 0x665544, 0x998877};
// The eight counts add up to 64, which fills the 8 by 8 frame that the recolouring test reads row
// by row. Entry 1 is the most used at 20 pixels, and entry 2 is the least used at 1 pixel.
constexpr int kCounts[8] = {3, 20, 1, 15, 10, 5, 8, 2};

// These three colours are what the tests expect the swatches to put into the first sorted colour
// entries. The same colours are expected on the example's scroll box and label fonts.
constexpr TColor kBackground = 0x0000FF;
constexpr TColor kCell = 0x00FF00;
constexpr TColor kText = 0xFF0000;

// Every field that the dialog copies in and out gets a value here. Each value differs from the one
// the copy-out test zeroes first, so a field that is not copied back shows up as a mismatch.
album::TSettings TestSettings()
{
    album::TSettings s(album::TSettingsPlaces{}, album::TProgramEnvironment{L"C:\\p\\Velmo.exe", 800, 600, L"C:\\p"});
    s.SetDefaults();
    s.BckgrCol = kBackground;
    s.CellCol = kCell;
    s.TxtCol = kText;
    s.FNCol = 0x123456;
    s.FNBckgrCol = 0x654321;
    s.MaxTh = 120;
    s.MaxImg = 800;
    s.ColumnsNr = 4;
    s.RowsNr = 3;
    s.ResizeImg = true;
    s.S_indx = L"Page $p of $t";
    s.S_img = L"Picture $p";
    return s;
}

// Each test gets a fresh dialog whose DataFolder holds copies of both fixture pictures in a
// temporary folder. The original fixtures are therefore never touched.
class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TfrmOptions>(nullptr);
        // The folder is assigned before DoCreate, so creation already sees the fixture pictures.
        form->DataFolder = formtest::DataFolderWith(dir, L"demo8.gif", L"screen_demo.gif");
        form->DoCreate();
    }
    formtest::TAppScope scope;
    testsupport::TempDir dir;
    std::unique_ptr<TfrmOptions> form;
};

// One tab "HTML", selected, whose page fills the card in the page colour.
TEST_F(OptionsDialog, PageControlShowsTheHTMLPage)
{
    themed::TTmPageControl* pc = form->PageControls;
    // The tab is painted first, so that the pixel checks below read a drawn bitmap.
    pc->PaintToBitmap();
    ASSERT_EQ(pc->GetPageCount(), 1);
    EXPECT_EQ(pc->GetActivePage(), form->TabSheet1);
    EXPECT_EQ(pc->GetTabIndex(), 0);
    EXPECT_EQ(pc->TabData()->GetItem(0)->Caption, L"HTML");
    EXPECT_FALSE(pc->GetUseColoredTabs());
    const RECT d = pc->GetDisplayRect();
    EXPECT_EQ(form->TabSheet1->GetBoundsRect().left, d.left);
    EXPECT_EQ(form->TabSheet1->GetBoundsRect().bottom, d.bottom);
    EXPECT_EQ(form->TabSheet1->GetColor_(), 16119543);
    const RECT tab = pc->GetTabRect(0);
    // The pixels are sampled at the tab's horizontal centre, once four pixels below its top edge
    // and once on the edge itself. The two expected values therefore differ.
    const int x = (tab.left + tab.right) / 2;
    EXPECT_EQ(pc->GetBitmap()->GetCanvas()->GetPixel(x, tab.top + 4) & 0xFFFFFF, 16119543);
    EXPECT_EQ(pc->GetBitmap()->GetCanvas()->GetPixel(x, tab.top) & 0xFFFFFF, 10263441);
    // The group box fits on the page.
    EXPECT_LE(form->GrHTML->GetBoundsRect().bottom, form->TabSheet1->GetHeight());
    EXPECT_LE(form->GrHTML->GetBoundsRect().right, form->TabSheet1->GetWidth());
}

TEST_F(OptionsDialog, CopiesSettingsInAndOutUnchanged)
{
    const album::TSettings in = TestSettings();
    form->CopyIn(in);
    EXPECT_EQ(form->ThSize->GetText(), L"120");
    EXPECT_TRUE(form->ImSize->GetEnabled());
    // The output starts from the same settings with every dialog-owned field zeroed or cleared. A
    // passing comparison therefore proves that CopyOut wrote each field back.
    album::TSettings out = TestSettings();
    out.BckgrCol = out.CellCol = out.TxtCol = out.FNCol = out.FNBckgrCol = 0;
    out.MaxTh = out.MaxImg = out.ColumnsNr = out.RowsNr = 0;
    out.ResizeImg = false;
    out.S_indx.clear();
    out.S_img.clear();
    form->CopyOut(out);
    EXPECT_EQ(out.BckgrCol, in.BckgrCol);
    EXPECT_EQ(out.CellCol, in.CellCol);
    EXPECT_EQ(out.TxtCol, in.TxtCol);
    EXPECT_EQ(out.FNCol, in.FNCol);
    EXPECT_EQ(out.FNBckgrCol, in.FNBckgrCol);
    EXPECT_EQ(out.MaxTh, 120);
    EXPECT_EQ(out.MaxImg, 800);
    EXPECT_EQ(out.ColumnsNr, 4);
    EXPECT_EQ(out.RowsNr, 3);
    EXPECT_TRUE(out.ResizeImg);
    EXPECT_EQ(out.S_indx, in.S_indx);
    EXPECT_EQ(out.S_img, in.S_img);
}

TEST_F(OptionsDialog, NumberFieldsAreClampedWhenLeft)
{
    form->CopyIn(TestSettings());
    struct Case {
        TEdit* Field;
        std::wstring Typed;
        std::wstring Shown;
    };
    // These cases show a range of 50 to 400 for ThSize, an upper bound of 5000 for ImSize and a
    // lower bound of 2 for EColumns. A value already in range, such as 7 columns, is kept as
    // typed.
    const Case cases[] = {
        // No number: the up-down's position (the value copied in).
        {form->ThSize, L"", L"120"}, {form->ThSize, L"999", L"400"}, {form->ThSize, L"10", L"50"},
        {form->ImSize, L"6000", L"5000"}, {form->EColumns, L"1", L"2"}, {form->EColumns, L"7", L"7"},
    };
    for (const Case& c : cases) {
        c.Field->SetText(c.Typed);
        // EditCheck stands in for the field losing focus. The clamped text is what the field shows
        // afterwards.
        form->EditCheck(c.Field);
        EXPECT_EQ(c.Field->GetText(), c.Shown) << c.Field->GetName() << " typed '" << std::string(c.Typed.begin(), c.Typed.end()) << "'";
    }
    // The values reach the settings through the up-downs.
    album::TSettings out = TestSettings();
    // ThSize was last left at 10, which was clamped to 50, so MaxTh expects 50 rather than the 120
    // copied in.
    form->CopyOut(out);
    EXPECT_EQ(out.MaxTh, 50);
    EXPECT_EQ(out.MaxImg, 5000);
    EXPECT_EQ(out.ColumnsNr, 7);
}

TEST_F(OptionsDialog, NumberFieldsTakeDigitsOnly)
{
    struct Case {
        wchar_t Key;
        wchar_t After;
    };
    // Digits, backspace (8) and tab (9) pass through unchanged. Letters and the minus sign are
    // turned into L'\n', and escape (27) becomes 0. The key is passed by reference, so the loop
    // reads back the rewritten character.
    for (const Case& c : {Case{L'7', L'7'}, Case{8, 8}, Case{9, 9}, Case{L'a', L'\n'}, Case{L'-', L'\n'}, Case{27, 0}}) {
        wchar_t key = c.Key;
        form->EditKeyPress(form->ThSize, key);
        EXPECT_EQ(static_cast<int>(key), static_cast<int>(c.After)) << "key " << static_cast<int>(c.Key);
    }
}

TEST_F(OptionsDialog, ImageSizeFollowsTheResizeBox)
{
    album::TSettings s = TestSettings();
    s.ResizeImg = false;
    form->CopyIn(s);
    EXPECT_FALSE(form->ImSize->GetEnabled());
    EXPECT_FALSE(form->ImSizeUD->GetEnabled());
    EXPECT_FALSE(form->LIsize->GetEnabled());
    // The box is checked first and its click handler is then called by hand, because setting the
    // check alone is not relied on to fire the handler here.
    form->CBResize->SetChecked(true);
    form->CBResizeClick(form->CBResize);
    EXPECT_TRUE(form->ImSize->GetEnabled());
    EXPECT_TRUE(form->LIsize->GetEnabled());
}

TEST_F(OptionsDialog, ExamplePageLabelReplacesFirstPlaceholders)
{
    // Only the first $p and the first $t are replaced, with 1 and 2. A second $p stays literal,
    // and the upper-case $P and $T are not placeholders.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"Page $p of $t", L"Page 1 of 2"},
        {L"$p/$p ($t)", L"1/$p (2)"},
        {L"$P of $T", L"$P of $T"},
    };
    for (const auto& [text, shown] : cases) {
        form->E_indx->SetText(text);
        EXPECT_EQ(form->L2->GetCaption(), shown);
        EXPECT_EQ(form->L3->GetCaption(), shown);
        // Centred across the example as the album name is: a label of no
        // width would show nothing of it.
        for (TLabel* l : {form->L2, form->L3}) {
            EXPECT_EQ(l->GetWidth(), form->L1->GetWidth());
            EXPECT_GT(l->GetHeight(), 0);
        }
    }
}

// The example as the dialog shows it, written out and read back.
std::unique_ptr<gif::TGIFImage> ReadBack(TfrmOptions& Form)
{
    // The dialog's picture is expected to hold a GIF. If it holds none, or another kind of
    // graphic, nullptr comes back, and the caller's ASSERT stops the test.
    auto* shown = dynamic_cast<gif::TGIFImage*>(Form.Image1->GetPicture()->GetGraphic());
    if (!shown) return nullptr;
    TMemoryStream stream;
    shown->SaveToStream(&stream);
    // The stream is rewound after saving so that loading reads from the first byte.
    stream.SetPosition(0);
    auto back = std::make_unique<gif::TGIFImage>();
    back->LoadFromStream(&stream);
    return back;
}

TEST_F(OptionsDialog, ExamplePictureIsRecolouredAfterSortingByUse)
{
    form->CopyIn(TestSettings());
    form->DrawTExample();
    std::unique_ptr<gif::TGIFImage> back = ReadBack(*form);
    ASSERT_NE(back, nullptr);
    gif::TGIFColorMap* table = back->GetGlobalColorMap();
    // The check for at least eight entries keeps the fixed-size reads of entries 0 to 7 below
    // within the table.
    ASSERT_GE(table->GetCount(), 8);
    // Sorted by use the entries are the old 1, 3, 4, 6, 5, 0, 7, 2; entries
    // 0, 1, 2 and 6 take the swatch colours, the others keep theirs.
    const gif::TGIFRGB expected[8] = {0x0000FF, 0x00FF00, 0xFF0000, kPalette[6],
                                      kPalette[5], kPalette[0], 0xFF0000, kPalette[2]};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(table->GetColor(i) & 0xFFFFFF, expected[i] & 0xFFFFFF) << "entry " << i;
    // Every pixel shows what its old colour became.
    const gif::TGIFRGB becomes[8] = {kPalette[0], 0x0000FF, kPalette[2], 0x00FF00,
                                     0xFF0000,    kPalette[5], kPalette[6], 0xFF0000};
    // Pixels were laid out in entry order, so pixel p sits at column p % 8 and row p / 8. For
    // example, old entry 0 covers p 0 to 2, and old entry 1 starts at p 3. Each pixel's new index
    // must map to the colour its old entry became.
    gif::TGIFSubImage* frame = back->GetImages()->GetFrame(0);
    int p = 0;
    for (int old = 0; old < 8; ++old)
        for (int n = 0; n < kCounts[old]; ++n, ++p)
            EXPECT_EQ(table->GetColor(frame->Pixels(p % 8, p / 8)) & 0xFFFFFF, becomes[old] & 0xFFFFFF)
                << "pixel " << p;
    // The file itself is never written.
    gif::TGIFImage original;
    // Reloading the fixture from disk shows that its first entry is still the unsorted
    // kPalette[0]. The recolouring was therefore applied only to the in-memory copy.
    original.LoadFromFile(form->DataFolder + L"screen_demo.gif");
    EXPECT_EQ(original.GetGlobalColorMap()->GetColor(0) & 0xFFFFFF, kPalette[0]);
    EXPECT_EQ(form->ScrollBox1->GetColor(), kBackground);
    for (TLabel* l : {form->L1, form->L2, form->L3}) EXPECT_EQ(l->GetFont()->GetColor(), kText);
}

// First a good picture is shown. Then the folder is switched to one holding only a damaged file,
// which the dialog must clear instead of keeping the old graphic.
TEST_F(OptionsDialog, MissingExamplePictureStillShowsTheColours)
{
    form->CopyIn(TestSettings());
    form->DrawTExample();
    ASSERT_NE(form->Image1->GetPicture()->GetGraphic(), nullptr);
    testsupport::TempDir empty;
    form->DataFolder = empty.Path() + L"\\";
    // A damaged file shows nothing either.
    std::ofstream(empty.File(L"screen_demo.gif").c_str(), std::ios::binary) << "GIF89a broken";
    // New swatch colours are set after the first draw, so the checks below prove that the
    // background and headline colours were applied even though no picture loaded.
    form->colBackgr2->SetColor(0x808080);
    form->colHeadline->SetColor(0x404040);
    form->DrawTExample();
    EXPECT_EQ(form->Image1->GetPicture()->GetGraphic(), nullptr);
    EXPECT_EQ(form->ScrollBox1->GetColor(), 0x808080);
    EXPECT_EQ(form->L1->GetFont()->GetColor(), 0x404040);
}

}  // namespace
