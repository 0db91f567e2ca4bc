// The help picture, about and translation information windows.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "FormTestSupport.h"
#include "app/Translations.h"
#include "app/untAbout.h"
#include "app/untScreen.h"
#include "app/untTranslate.h"
#include "classlib/ExtCtrls.h"
#include "classlib/StdCtrls.h"
#include "classlib/TextConv.h"
#include "support/HostWindow.h"

using namespace classlib;

namespace {

// A translation file with Lines (UTF-8 with byte-order mark) loaded.
album::TTranslation LoadTranslation(const testsupport::TempDir& Dir, const std::string& Lines)
{
    // The file name matches the one other test writes, so each test gets its own copy inside its
    // own temporary folder.
    const std::wstring file = Dir.File(L"Morvane_Tst.txt");
    // The bytes go out in binary mode, so the byte-order mark and the CRLF endings reach the file
    // unchanged, with a priLangId line ahead of the caller's lines.
    std::ofstream(file.c_str(), std::ios::binary) << "\xEF\xBB\xBFpriLangId=07\r\n" << Lines;
    album::TTranslation t;
    // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void; a failed load still returns the translation.
    EXPECT_TRUE(t.LoadFromFile(file));
    return t;
}

TEST(HelpPictureWindow, TakesThePictureSizeAndTranslatedLabels)
{
    formtest::TAppScope scope;
    testsupport::TempDir dir;
    album::TfrmScreen form(nullptr);
    form.DataFolder = formtest::DataFolderWith(dir, L"help60.gif", L"screen3.gif");
    // DoCreate runs before FormShow, which is called directly instead of through Show so the test
    // controls when the picture is read.
    form.DoCreate();
    form.FormShow(&form);
    // The picture in the data folder is 60 by 40, and the client area takes exactly that size.
    EXPECT_EQ(form.Image1->GetWidth(), 60);
    EXPECT_EQ(form.Image1->GetHeight(), 40);
    EXPECT_EQ(form.GetClientWidth(), 60);
    EXPECT_EQ(form.GetClientHeight(), 40);

    // An empty translation leaves the built-in English captions.
    form.ApplyTexts(album::TTranslation{});
    EXPECT_EQ(form.Label1->GetCaption(), L"Page Title");
    EXPECT_EQ(form.Label2->GetCaption(), L"Description");
    // Only the first ":" goes.
    form.ApplyTexts(LoadTranslation(dir, "strTitle=Titel: Seite:\r\nstrDescription=:Beschreibung\r\n"));
    // Tracing it: "Titel: Seite:" loses its first colon to give "Titel Seite:", and
    // ":Beschreibung" loses its leading one to give "Beschreibung".
    EXPECT_EQ(form.Label1->GetCaption(), L"Titel Seite:");
    EXPECT_EQ(form.Label2->GetCaption(), L"Beschreibung");
}

TEST(HelpPictureWindow, MissingPictureLeavesItEmptyAtDesignSize)
{
    formtest::TAppScope scope;
    testsupport::TempDir dir;
    album::TfrmScreen form(nullptr);
    // The folder is empty at this point, with a trailing backslash so file names can be appended
    // directly.
    form.DataFolder = dir.Path() + L"\\";
    form.DoCreate();
    // The design size is taken before the broken picture is written, for comparison after the
    // show.
    const int width = form.GetClientWidth(), height = form.GetClientHeight();
    // A broken file is no different from a missing one.
    std::ofstream(dir.File(L"screen3.gif").c_str(), std::ios::binary) << "GIF89a broken";
    form.FormShow(&form);
    EXPECT_EQ(form.Image1->GetPicture()->GetGraphic(), nullptr);
    EXPECT_EQ(form.GetClientWidth(), width);
    EXPECT_EQ(form.GetClientHeight(), height);
}

// The window shows only a picture and has no button: Esc and Enter close it
// as they close a message; another key leaves it open.
TEST(HelpPictureWindow, EscAndEnterCloseIt)
{
    formtest::TAppScope scope;
    album::TfrmScreen form(nullptr);
    form.SetBorderStyle(bsNone);
    for (WORD key : {VK_ESCAPE, VK_RETURN}) {
        form.Show();
        ASSERT_TRUE(form.GetVisible());
        ::SendMessageW(form.GetHandle(), WM_KEYDOWN, 'A', 0);
        EXPECT_TRUE(form.GetVisible());
        ::SendMessageW(form.GetHandle(), WM_KEYDOWN, key, 0);
        EXPECT_FALSE(form.GetVisible()) << "key " << key;
    }
    // Drains any messages the closes left queued before the application scope ends.
    testsupport::PumpMessages();
}

TEST(AboutBox, ShowsIconVersionAndTranslatedCaption)
{
    formtest::TAppScope scope;
    testsupport::TempDir dir;
    album::TfrmAbout form(nullptr);
    // Clearing the caption first shows that FormShow writes it, rather than it being left over
    // from design time.
    form.L1->SetCaption(L"");
    form.FormShow(&form);
    EXPECT_EQ(form.L1->GetCaption(), L"Velmo Morvane v.1.4");
    ASSERT_NE(form.Im1->GetPicture()->GetGraphic(), nullptr);
    EXPECT_FALSE(form.Im1->GetPicture()->GetGraphic()->GetEmpty());

    form.ApplyTexts(album::TTranslation{});
    EXPECT_EQ(form.GetCaption(), L"About Velmo Morvane");
    // The translated msgAbout text becomes the prefix, and the program name is appended after a
    // space.
    form.ApplyTexts(LoadTranslation(dir, "msgAbout=Info zu\r\n"));
    EXPECT_EQ(form.GetCaption(), L"Info zu Velmo Morvane");
}

TEST(AboutBox, EscapeClosesIt)
{
    formtest::TAppScope scope;
    album::TfrmAbout form(nullptr);
    form.SetBorderStyle(bsNone);
    form.Show();
    ASSERT_TRUE(form.GetVisible());
    WORD key = 'A';
    // FormKeyDown takes the key by reference; 'A' leaves both the key and the window as they were.
    form.FormKeyDown(&form, key, 0);
    EXPECT_TRUE(form.GetVisible());
    key = VK_ESCAPE;
    form.FormKeyDown(&form, key, 0);
    // Escape is consumed by zeroing the key, besides hiding the form.
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(form.GetVisible());
}

TEST(TranslateWindow, ShowsTheFileToEditOnlyForAnOffer)
{
    formtest::TAppScope scope;
    testsupport::TempDir dir;
    const std::wstring target = dir.File(L"Morvane_Rus.txt");
    std::ofstream(target.c_str(), std::ios::binary) << "[Velmo Morvane v.1.4 - Russian]\r\nbtnStart=Start\r\n";
    album::TfrmTranslate form(nullptr);
    form.SetBorderStyle(bsNone);

    album::TTranslationOffer none;
    none.Show = false;
    none.FileToEdit = target;
    // With Show false, nothing appears and the file name is not copied into Edit1, even though
    // FileToEdit is set.
    form.ShowOffer(none);
    EXPECT_FALSE(form.GetVisible());
    EXPECT_EQ(form.Edit1->GetText(), L"");

    album::TTranslationOffer offer;
    offer.Show = true;
    offer.FileToEdit = target;
    offer.Caption = L"Translate me to Russian!";
    offer.Message = L"Currently there is no Russian translation of this program.";
    form.ShowOffer(offer);
    EXPECT_TRUE(form.GetVisible());
    EXPECT_EQ(form.GetCaption(), offer.Caption);
    EXPECT_EQ(form.Label1->GetCaption(), offer.Message);
    EXPECT_EQ(form.Edit1->GetText(), target);
    EXPECT_TRUE(form.Edit1->GetReadOnly());
    // The heading and the btnStart line of the file written above.
    EXPECT_EQ(form.LngFile->GetLines()->GetCount(), 2);
    // The OK handler hides the window.
    form.btnOKClick(form.btnOK);
    EXPECT_FALSE(form.GetVisible());
}

// The offer is put away with Esc as with Enter, from its file name field.
TEST(TranslateWindow, EscAndEnterCloseIt)
{
    formtest::TAppScope scope;
    album::TfrmTranslate form(nullptr);
    form.SetBorderStyle(bsNone);
    album::TTranslationOffer offer;
    offer.Show = true;
    // The file does not exist; the offer still shows.
    offer.FileToEdit = L"C:\\nowhere\\Morvane_Rus.txt";
    for (WORD key : {VK_ESCAPE, VK_RETURN}) {
        form.ShowOffer(offer);
        ASSERT_TRUE(form.GetVisible());
        form.Edit1->SetFocus();
        ASSERT_TRUE(form.Edit1->Focused());
        ::SendMessageW(form.Edit1->GetHandle(), WM_KEYDOWN, key, 0);
        EXPECT_FALSE(form.GetVisible()) << "key " << key;
    }
    testsupport::PumpMessages();
}

// The window holds the lines of the file to edit as the program reads its
// translations: UTF-8 without a byte-order mark, or UTF-16 without one,
// keeps its letters (not the code page's reading of the bytes).
TEST(TranslateWindow, ReadsTheFileAsTranslationsAreRead)
{
    formtest::TAppScope scope;
    testsupport::TempDir dir;
    const std::wstring heading = L"[Velmo Morvane v.1.4 - Russian]";
    const std::wstring start = L"btnStart=\u0421\u043E\u0437\u0434\u0430\u0442\u044C";
    std::string utf16;
    for (const wchar_t c : heading + L"\r\n" + start + L"\r\n")
        utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const struct {
        const char* Name;
        std::string Bytes;
    } files[] = {{"UTF-8", classlib::WideToUtf8(heading + L"\r\n" + start + L"\r\n")}, {"UTF-16", utf16}};
    album::TfrmTranslate form(nullptr);
    form.SetBorderStyle(bsNone);
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        album::TTranslationOffer offer;
        offer.Show = true;
        offer.FileToEdit = dir.File(L"Morvane_Rus.txt");
        // The same file is overwritten for each encoding, and the same form is reused.
        std::ofstream(offer.FileToEdit.c_str(), std::ios::binary) << f.Bytes;
        form.ShowOffer(offer);
        ASSERT_EQ(form.LngFile->GetLines()->GetCount(), 2);
        EXPECT_EQ(form.LngFile->GetLines()->GetStrings(0), heading);
        EXPECT_EQ(form.LngFile->GetLines()->GetStrings(1), start);
        // Closing between rounds makes the next ShowOffer show and read the file again.
        form.btnOKClick(form.btnOK);
    }
}

}  // namespace
