// The texts of every window in each language the program ships (English,
// German, Russian), walked over all components of the main window, the
// options dialog, the preview window, the help picture and the about box:
// no text shown as plain text carries a caption's accelerator mark, and
// every label, button, check box, box and status pane is wide enough for
// the text it shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "FormTestSupport.h"
#include "TestRegistryKey.h"
#include "app/Translations.h"
#include "app/untAbout.h"
#include "app/untMain.h"
#include "app/untOptions.h"
#include "app/untPreView.h"
#include "app/untScreen.h"
#include "classlib/Accelerators.h"
#include "classlib/StdCtrls.h"
#include "classlib/WinHandles.h"
#include "controls/themed/TmPanel.h"
#include "controls/themed/TmStatus.h"
#include "controls/toolbar/MbItem.h"
#include "imaging/model/PxStartup.h"

using album::TfrmMain;
using classlib::TControl;

namespace {

// The folder of Velmo.exe, with a trailing backslash: the shipped
// translation files lie in its "Languages" folder.
std::wstring ExeFolder()
{
    std::wstring exe = VELMO_APP_EXE;
    std::replace(exe.begin(), exe.end(), L'/', L'\\');
    return exe.substr(0, exe.rfind(L'\\') + 1);
}

std::string Narrow(const std::wstring& Text) { return testing::PrintToString(Text); }

// An "&" that is not half of "&&": a caption's accelerator mark.
bool HasLoneAmpersand(const std::wstring& Text)
{
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != L'&') continue;
        if (i + 1 < Text.size() && Text[i + 1] == L'&') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

int TextWidth(TControl* Control, const std::wstring& Text)
{
    classlib::TScreenDC dc;
    classlib::TSelectObjectScope font(dc.Get(), Control->GetFont()->GetHandle());
    SIZE size{};
    ::GetTextExtentPoint32W(dc.Get(), Text.c_str(), static_cast<int>(Text.size()), &size);
    return size.cx;
}

// The control stands on its form, and it and every parent up to the form
// are visible.
bool Shown(TControl* Control)
{
    for (TControl* c = Control; c; c = c->GetParent()) {
        if (dynamic_cast<classlib::TCustomForm*>(c)) return true;
        if (!c->GetVisible()) return false;
    }
    return false;
}

struct TLanguage {
    int Id;
    const char* Name;
};
const TLanguage kLanguages[] = {{9, "English"}, {7, "German"}, {25, "Russian"}};

class WindowTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    WindowTexts()
    {
        const std::wstring languages = program.Dir.Path() + L"\\Languages\\";
        ::CreateDirectoryW(languages.c_str(), nullptr);
        for (const wchar_t* name : {L"Morvane_Ger.txt", L"Morvane_Rus.txt"})
            ::CopyFileW((ExeFolder() + L"Languages\\" + name).c_str(), (languages + name).c_str(), FALSE);
        ::CopyFileW(albumtest::Fixture(L"io\\jpeg", L"baseline.jpg").c_str(), pictures.File(L"a.jpg").c_str(),
                    FALSE);

        const album::TProgramEnvironment env = albumtest::ProgramEnvironment(program.Dir.Path(), 1280, 1024);
        main = new TfrmMain(&scope.app);
        main->SetBorderStyle(classlib::bsNone);
        main->Settings = album::TSettings(key.Places(), env);
        main->DoCreate();
        // Every window exists before the main window first shows and
        // gives them their texts, as at the program's start.
        options = new album::TfrmOptions(&scope.app);
        album::frmOptions = options;
        options->DoCreate();
        about = new album::TfrmAbout(&scope.app);
        album::frmAbout = about;
        about->DoCreate();
        screen = new album::TfrmScreen(&scope.app);
        album::frmScreen = screen;
        screen->DoCreate();
        preview = new album::TfrmPreview(&scope.app);
        album::frmPreview = preview;
        preview->SetBorderStyle(classlib::bsNone);
        preview->DoCreate();
        main->Show();
        main->AddAlbumRow(pictures.File(L"a.jpg"), L"0");
    }
    ~WindowTexts() override
    {
        delete preview;
        delete screen;
        delete about;
        delete options;
        album::frmAbout = nullptr;
        main->ListModified = false;
        delete main;
    }

    // Switches to Language through the language menu.
    void Choose(const TLanguage& Language)
    {
        toolbar::TMbItem* item = main->LanguageItem(Language.Id);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->GetVisible()) << Language.Name << ": translation file not found";
        item->Click();
    }
    std::vector<classlib::TForm*> Windows() const { return {main, options, preview, screen, about}; }

    // Calls Check on every component of every window.
    void ForEachComponent(const std::function<void(classlib::TForm*, classlib::TComponent*)>& Check) const
    {
        for (classlib::TForm* form : Windows())
            for (int i = 0; i < form->GetComponentCount(); ++i) Check(form, form->GetComponent(i));
    }

    // Texts the user reads as they stand: window captions, hints, labels
    // that focus no control, status panes, messages.
    void ExpectNoAcceleratorMarks(const std::string& Where) const
    {
        auto expect = [&](const std::wstring& Owner, const std::wstring& Name, const std::wstring& Text) {
            EXPECT_FALSE(HasLoneAmpersand(Text))
                << Where << ": " << Narrow(Owner) << "." << Narrow(Name) << " reads " << Narrow(Text);
        };
        for (classlib::TForm* form : Windows()) expect(form->GetName(), L"Caption", form->GetCaption());
        ForEachComponent([&](classlib::TForm* Form, classlib::TComponent* C) {
            if (auto* control = dynamic_cast<TControl*>(C)) expect(Form->GetName(), C->GetName(), control->Hint);
            if (auto* item = dynamic_cast<toolbar::TMbCustomItem*>(C))
                expect(Form->GetName(), C->GetName(), item->Hint);
            if (auto* label = dynamic_cast<classlib::TLabel*>(C))
                if (!label->GetShowAccelChar() || !label->GetFocusControl())
                    expect(Form->GetName(), C->GetName(), label->GetCaption());
            if (auto* pane = dynamic_cast<themed::TTmCustomStatusPane*>(C))
                expect(Form->GetName(), C->GetName(), pane->GetCaption());
        });
        const std::pair<const wchar_t*, const std::wstring*> messages[] = {
            {L"msgRotation", &main->msgRotation},
            {L"msgFileOf", &main->msgFileOf},
            {L"msgAlbumExist", &main->msgAlbumExist},
            {L"msgCouldNotWrite", &main->msgCouldNotWrite},
            {L"msgESC", &main->msgESC},
            {L"msgErrorCreateAlbum", &main->msgErrorCreateAlbum},
            {L"msgAlbumCreated", &main->msgAlbumCreated},
            {L"msgSelectDir", &main->msgSelectDir},
            {L"msgNoPictures", &main->msgNoPictures},
            {L"msgBuildFailed", &main->msgBuildFailed},
            {L"msgNoAlbumName", &main->msgNoAlbumName},
            {L"msgSkippedPictures", &main->msgSkippedPictures},
            {L"msgListNotSaved", &main->msgListNotSaved},
            {L"msgNotAlbumList", &main->msgNotAlbumList},
            {L"msgMissingPictures", &main->msgMissingPictures},
        };
        for (const auto& [name, text] : messages) expect(L"frmMain", name, *text);
    }

    formtest::TAppScope scope;
    testsupport::TestRegistryKey key;
    albumtest::ProgramFolder program;
    testsupport::TempDir pictures;
    TfrmMain* main = nullptr;
    album::TfrmOptions* options = nullptr;
    album::TfrmAbout* about = nullptr;
    album::TfrmScreen* screen = nullptr;
    album::TfrmPreview* preview = nullptr;
};

// The preview window's commands take the main window's button captions,
// which carry accelerator marks; their hints must not.
TEST_F(WindowTexts, PlainTextsCarryNoAcceleratorMarks)
{
    for (const TLanguage& language : kLanguages) {
        Choose(language);
        main->LV2->SetItemIndex(0);
        main->ShowLargePreView(L'R', 0);
        ExpectNoAcceleratorMarks(std::string(language.Name) + ", album row shown");
        main->LV1->SetPath(pictures.Path());
        ASSERT_GT(main->LV1->GetItems()->GetCount(), 0);
        main->ShowLargePreView(L'L', 0);
        ExpectNoAcceleratorMarks(std::string(language.Name) + ", shell-list file shown");
        preview->Close();
    }
}

// Each shown label, button, check box, box and status pane holds its text
// whole; a box holds its longest entry (whichever entry is chosen). The
// main window is checked at its first size and at its smallest.
TEST_F(WindowTexts, EveryTextFitsItsControl)
{
    const int check = ::GetSystemMetrics(SM_CXMENUCHECK);
    const int arrow = ::GetSystemMetrics(SM_CXVSCROLL);
    const int edge = ::GetSystemMetrics(SM_CXEDGE);
    const int firstWidth = main->GetWidth();
    const int smallest = main->GetConstraints().MinWidth;
    ASSERT_LT(smallest, firstWidth);
    for (const TLanguage& language : kLanguages) {
        for (const int mainWidth : {firstWidth, smallest}) {
            main->SetWidth(mainWidth);
            Choose(language);
            ForEachComponent([&](classlib::TForm* Form, classlib::TComponent* C) {
                auto* control = dynamic_cast<TControl*>(C);
                if (!control || !Shown(control)) return;
                const std::string where = std::string(language.Name) + " (main window " + std::to_string(mainWidth) +
                                          " wide): " + Narrow(Form->GetName()) + "." + Narrow(C->GetName());
                const int width = control->GetWidth();
                if (auto* label = dynamic_cast<classlib::TLabel*>(C)) {
                    if (label->GetWordWrap()) return;
                    const std::wstring& caption = label->GetCaption();
                    const std::wstring text =
                        label->GetShowAccelChar() ? classlib::StripAccelerator(caption) : caption;
                    if (label->GetAutoSize())
                        EXPECT_LE(label->GetLeft() + TextWidth(label, text), label->GetParent()->GetClientWidth())
                            << where << " runs out of its parent: " << Narrow(text);
                    else
                        EXPECT_LE(TextWidth(label, text), width) << where << " is cut: " << Narrow(text);
                } else if (auto* button = dynamic_cast<classlib::TButton*>(C)) {
                    const std::wstring text = classlib::StripAccelerator(button->GetCaption());
                    EXPECT_LE(TextWidth(button, text) + 4 * edge, width) << where << " is cut: " << Narrow(text);
                } else if (auto* box = dynamic_cast<classlib::TCheckBox*>(C)) {
                    const std::wstring text = classlib::StripAccelerator(box->GetCaption());
                    EXPECT_LE(TextWidth(box, text) + check + 2 * edge, width)
                        << where << " is cut: " << Narrow(text);
                } else if (auto* combo = dynamic_cast<classlib::TComboBox*>(C)) {
                    classlib::TStrings* items = combo->GetItems();
                    for (int i = 0; i < items->GetCount(); ++i)
                        EXPECT_LE(TextWidth(combo, items->GetStrings(i)) + arrow + 2 * edge, width)
                            << where << " shows its entry cut: " << Narrow(items->GetStrings(i));
                } else if (auto* pane = dynamic_cast<themed::TTmCustomStatusPane*>(C)) {
                    EXPECT_LE(TextWidth(pane, pane->GetCaption()) + 2 * edge, width)
                        << where << " is cut: " << Narrow(pane->GetCaption());
                }
            });
        }
    }
}

// The preview's rest state and the options example's album name are
// interface texts like the others: each language shows its own.
TEST_F(WindowTexts, StatusAndExampleTextsFollowTheLanguage)
{
    for (const TLanguage& language : kLanguages) {
        Choose(language);
        SCOPED_TRACE(language.Name);
        album::TTranslation t;
        album::TLanguageMenu menu;
        menu.SearchLanguages(program.Dir.Path() + L"\\Languages");
        t.SelectLanguage(menu, language.Id);
        EXPECT_EQ(preview->TmSP2->GetCaption(), t.Text(L"strReady"));
        EXPECT_EQ(options->L1->GetCaption(), t.Text(L"strAlbumNameExample"));
    }
}

}  // namespace
