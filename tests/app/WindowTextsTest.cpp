// The texts of every window in each language the program ships (English,
// German, Russian), walked over all components of the main window, the
// options dialog, the preview window, the help picture and the about box:
// no text shown as plain text carries a caption's accelerator mark, and
// every label, button, check box, box, field and status pane is wide and
// tall enough for the text it shows. The ctest tests test_app_dpi120,
// _dpi144 and _dpi192 run the fitting tests again on a screen of that many
// pixels per inch (VELMO_LOG_PIXELS, set in their Wine prefix before the
// program starts).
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
#include "classlib/ComCtrls.h"
#include "classlib/StdCtrls.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/themed/TmPanel.h"
#include "controls/themed/TmStatus.h"
#include "controls/toolbar/MbItem.h"
#include "imaging/model/PxStartup.h"
#include "support/HostWindow.h"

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

// The screen resolution the run was started for (VELMO_LOG_PIXELS), 0 when
// none was asked.
int ResolutionAsked()
{
    wchar_t value[16]{};
    const DWORD n = ::GetEnvironmentVariableW(L"VELMO_LOG_PIXELS", value, 16);
    return n > 0 && n < 16 ? _wtoi(value) : 0;
}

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

// The height of a line of Control's font, descenders (an underscore)
// included.
int LineHeight(TControl* Control)
{
    classlib::TScreenDC dc;
    classlib::TSelectObjectScope font(dc.Get(), Control->GetFont()->GetHandle());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc.Get(), &metrics);
    return metrics.tmHeight;
}

// The size of Text broken into lines of at most Width in Control's font (a
// word longer than Width makes it wider).
SIZE WrappedSize(TControl* Control, const std::wstring& Text, int Width)
{
    classlib::TScreenDC dc;
    classlib::TSelectObjectScope font(dc.Get(), Control->GetFont()->GetHandle());
    RECT r{0, 0, Width, 0};
    ::DrawTextW(dc.Get(), Text.c_str(), static_cast<int>(Text.size()), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    return SIZE{r.right - r.left, r.bottom - r.top};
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

    // Each shown label, button, check box, box, field and status pane of
    // every window holds its text whole, in width and in height (a
    // word-wrapped label in its lines); a box holds its longest entry, a
    // number field its largest number beside arrows of at least the
    // system's scroll-arrow height.
    void ExpectTextsFit(const std::string& Where) const
    {
        const int check = ::GetSystemMetrics(SM_CXMENUCHECK);
        const int arrow = ::GetSystemMetrics(SM_CXVSCROLL);
        const int edge = ::GetSystemMetrics(SM_CXEDGE);
        const int edgeY = ::GetSystemMetrics(SM_CYEDGE);
        ForEachComponent([&](classlib::TForm* Form, classlib::TComponent* C) {
            auto* control = dynamic_cast<TControl*>(C);
            if (!control || !Shown(control)) return;
            const std::string where = Where + ": " + Narrow(Form->GetName()) + "." + Narrow(C->GetName());
            const int width = control->GetWidth();
            if (auto* label = dynamic_cast<classlib::TLabel*>(C)) {
                const std::wstring& caption = label->GetCaption();
                const std::wstring text = label->GetShowAccelChar() ? classlib::StripAccelerator(caption) : caption;
                if (label->GetWordWrap()) {
                    const SIZE lines = WrappedSize(label, text, width);
                    EXPECT_LE(lines.cx, width) << where << " breaks a word: " << Narrow(text);
                    EXPECT_LE(lines.cy, label->GetHeight()) << where << " is cut: " << Narrow(text);
                } else if (label->GetAutoSize()) {
                    EXPECT_LE(label->GetLeft() + TextWidth(label, text), label->GetParent()->GetClientWidth())
                        << where << " runs out of its parent: " << Narrow(text);
                } else {
                    EXPECT_LE(TextWidth(label, text), width) << where << " is cut: " << Narrow(text);
                }
                if (!label->GetWordWrap() && !text.empty()) {
                    EXPECT_LE(LineHeight(label), label->GetHeight()) << where << " is cut at the bottom: " << Narrow(text);
                }
            } else if (auto* button = dynamic_cast<classlib::TButton*>(C)) {
                const std::wstring text = classlib::StripAccelerator(button->GetCaption());
                // A picture button's caption only stands in for its picture,
                // which the program carries in its resources (this test
                // program does not link them): its width is the picture's.
                if (!dynamic_cast<album::TGlyphButton*>(C))
                    EXPECT_LE(TextWidth(button, text) + 4 * edge, width) << where << " is cut: " << Narrow(text);
                EXPECT_LE(LineHeight(button) + 4 * edgeY, control->GetHeight())
                    << where << " is cut at the bottom: " << Narrow(text);
            } else if (auto* box = dynamic_cast<classlib::TCheckBox*>(C)) {
                const std::wstring text = classlib::StripAccelerator(box->GetCaption());
                EXPECT_LE(TextWidth(box, text) + check + 2 * edge, width) << where << " is cut: " << Narrow(text);
                EXPECT_LE(LineHeight(box), control->GetHeight()) << where << " is cut at the bottom: " << Narrow(text);
            } else if (auto* updown = dynamic_cast<classlib::TUpDown*>(C)) {
                // The field shows the largest number with the margins the
                // edit control keeps; each arrow is half the up-down.
                if (auto* field = dynamic_cast<classlib::TEdit*>(updown->GetAssociate())) {
                    const std::wstring largest = std::to_wstring(updown->GetMax());
                    const DWORD margins = static_cast<DWORD>(::SendMessageW(field->GetHandle(), EM_GETMARGINS, 0, 0));
                    RECT client{};
                    ::GetClientRect(field->GetHandle(), &client);
                    EXPECT_LE(TextWidth(field, largest) + LOWORD(margins) + HIWORD(margins), client.right)
                        << where << " hides digits of " << Narrow(largest);
                }
                EXPECT_GE(updown->GetHeight(), ::GetSystemMetrics(SM_CYVSCROLL)) << where << " has arrows too small";
            } else if (auto* edit = dynamic_cast<classlib::TEdit*>(C); edit && !dynamic_cast<classlib::TMemo*>(C)) {
                // A line with its underscores inside the frame.
                EXPECT_LE(LineHeight(edit) + 2 * edgeY, control->GetHeight()) << where << " cuts its line's bottom";
            } else if (auto* combo = dynamic_cast<classlib::TComboBox*>(C)) {
                classlib::TStrings* items = combo->GetItems();
                for (int i = 0; i < items->GetCount(); ++i)
                    EXPECT_LE(TextWidth(combo, items->GetStrings(i)) + arrow + 2 * edge, width)
                        << where << " shows its entry cut: " << Narrow(items->GetStrings(i));
            } else if (auto* pane = dynamic_cast<themed::TTmCustomStatusPane*>(C)) {
                // The room the pane's own measure asks for, clear of the
                // size grip of its status bar.
                int clear = width;
                if (auto* bar = dynamic_cast<themed::TTmStatusBar*>(pane->GetParent()); bar && bar->GetShowSizeGrip())
                    clear = std::min(width, static_cast<int>(bar->GetSizeGripRect().left) - pane->GetLeft());
                if (!pane->GetCaption().empty()) {
                    EXPECT_LE(pane->CalcAutoWidth(), clear) << where << " is cut: " << Narrow(pane->GetCaption());
                    EXPECT_LE(LineHeight(pane), pane->GetClientHeight())
                        << where << " is cut at the bottom: " << Narrow(pane->GetCaption());
                }
            }
        });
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
        // What the file list says while it reads a folder comes in the
        // language too.
        EXPECT_EQ(main->LV1->GetReadingText(), main->Translation.Text(std::wstring(L"msgReadingFolder")));
        if (language.Id != 9) EXPECT_NE(main->LV1->GetReadingText(), L"Reading the folder...") << language.Name;
        main->LV2->SetItemIndex(0);
        main->ShowLargePreView(L'R', 0);
        ExpectNoAcceleratorMarks(std::string(language.Name) + ", album row shown");
        main->LV1->SetPath(pictures.Path());
        // The list reads the folder beside the window: its fill is waited for.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return main->LV1->GetItems()->GetCount() > 0; }));
        main->ShowLargePreView(L'L', 0);
        ExpectNoAcceleratorMarks(std::string(language.Name) + ", shell-list file shown");
        preview->Close();
    }
}

// Each shown label, button, check box, box and status pane holds its text
// whole; a box holds its longest entry (whichever entry is chosen). The
// main window is checked at its first size and at its smallest, also in the
// states whose texts follow the selection: a row turned each way (the
// rotation text), the positions in the longest lists, and the status pane
// beside the progress bars of a list being opened and of a build.
TEST_F(WindowTexts, EveryTextFitsItsControl)
{
    if (const int asked = ResolutionAsked()) {
        ASSERT_EQ(classlib::Screen->GetPixelsPerInch(), asked) << "the screen is not at the resolution asked";
    }
    const int firstWidth = main->GetWidth();
    const int smallest = main->GetConstraints().MinWidth;
    // Scaled up for a screen of more pixels per inch the window may open at
    // its smallest; at the design resolution it opens wider.
    ASSERT_LE(smallest, firstWidth);
    if (!ResolutionAsked()) {
        ASSERT_LT(smallest, firstWidth);
    }
    std::vector<int> widths{firstWidth};
    if (smallest < firstWidth) widths.push_back(smallest);
    for (const TLanguage& language : kLanguages) {
        for (const int mainWidth : widths) {
            main->SetWidth(mainWidth);
            Choose(language);
            const std::string at =
                std::string(language.Name) + " (main window " + std::to_string(mainWidth) + " wide)";
            ExpectTextsFit(at);

            main->LV2->SetItemIndex(0);
            for (album::TGlyphButton* turn : {main->R2, main->R3, main->R4}) {
                main->R1->Click();
                turn->Click();
                ASSERT_TRUE(main->LBL_Rotate->GetVisible()) << "no rotation text for " << turn->GetTag();
                ExpectTextsFit(at + ", row turned " + std::to_string(turn->GetTag()));
            }
            main->R1->Click();
            main->LV2->SetItemIndex(-1);

            const std::wstring longest = main->msgFileOf + L": 100000/100000";
            main->TmP2->SetCaption(longest);
            main->TmP22->SetCaption(longest);
            ExpectTextsFit(at + ", positions in lists of 100,000");
            main->TmP2->SetCaption(L"");
            main->TmP22->SetCaption(L"");

            const auto progress = [&](const std::wstring& Text) {
                return classlib::StringReplace(classlib::StringReplace(Text, L"%n1", L"100000", classlib::rfIgnoreCase),
                                               L"%n2", L"100000", classlib::rfIgnoreCase) +
                       L"  " + main->msgESC;
            };
            const struct {
                const char* State;
                std::vector<themed::TTmProgressBar*> Bars;
                std::vector<std::wstring> Texts;
            } states[] = {
                {"an album list opening", {main->TmB4}, {progress(main->msgOpeningList)}},
                {"pictures being added", {main->TmB4}, {progress(main->Translation.Text(L"msgAddingPictures"))}},
                // Among them each wait that names what holds the memory
                // the build waits for.
                {"a build",
                 {main->TmB3, main->TmB4},
                 {main->msgESC, main->Translation.Text(L"msgCancelling"), main->Translation.Text(L"msgPublishing"),
                  main->Translation.Text(L"msgMemoryWaitOutside"), main->Translation.Text(L"msgMemoryWaitPreview"),
                  main->Translation.Text(L"msgMemoryWaitSmallPreview")}},
                // Start or a close waiting, before the build's bars show.
                {"a wait",
                 {},
                 {main->Translation.Text(L"msgBuildEndingWait") + L"  " + main->msgESC,
                  main->Translation.Text(L"msgRepairWaitBuild") + L"  " + main->msgESC,
                  main->Translation.Text(L"msgRepairWaitClose") + L"  " + main->msgESC}},
            };
            for (const auto& state : states) {
                for (themed::TTmProgressBar* bar : state.Bars) bar->SetVisible(true);
                main->FormResize(main);
                for (const std::wstring& text : state.Texts) {
                    main->SetStatusText(text);
                    ExpectTextsFit(at + ", status of " + state.State);
                }
                for (themed::TTmProgressBar* bar : state.Bars) bar->SetVisible(false);
                main->FormResize(main);
            }
            main->SetStatusText(L"");
        }
        // The preview's note while a build needs the memory of its whole
        // picture, at its smallest size.
        preview->SetWidth(preview->GetConstraints().MinWidth);
        preview->TmSP1->SetCaption(
            classlib::StringReplace(main->Translation.Text(L"msgShownForBuild"), L"%n1", L"99", classlib::rfReplaceAll));
        ExpectTextsFit(std::string(language.Name) + ", preview showing its copy for a build");
        preview->TmSP1->SetCaption(L"");
    }
}

// A user's translation whose texts of the build's state run longer than the
// program's own (an Italian file, as long as the one of a user whose wait
// was cut mid-word): at the main window's first width and its smallest the
// build's bars give the status pane the room to show each whole.
TEST_F(WindowTexts, AUsersLongerTextsOfTheBuildsStateStandWhole)
{
    const std::string file =
        "\xEF\xBB\xBFpriLangId=16\r\n"
        "msgESC=Premere ESC per interrompere\r\n"
        "msgCancelling=Annullamento in corso...\r\n"
        "msgMemoryWaitOutside=In attesa della memoria occupata da una lettura esterna alla creazione...\r\n"
        "msgMemoryWaitPreview=In attesa della memoria occupata dall'anteprima ingrandita: chiuderla per "
        "continuare\r\n"
        "msgMemoryWaitSmallPreview=In attesa della memoria occupata dalla lettura di un'anteprima piccola...\r\n";
    albumtest::WriteBytes(program.Dir.Path() + L"\\Languages\\Morvane_Ita.txt", file);
    main->LngFiles->UpdateFileList();
    main->SearchLanguages();
    Choose({16, "Italian"});
    const std::wstring wait = main->Translation.Text(L"msgMemoryWaitPreview");
    ASSERT_EQ(wait.rfind(L"In attesa", 0), 0u) << "the translation is not in use";
    const int firstWidth = main->GetWidth();
    std::vector<int> widths{firstWidth};
    if (main->GetConstraints().MinWidth < firstWidth) widths.push_back(main->GetConstraints().MinWidth);
    main->TmB3->SetVisible(true);
    main->TmB4->SetVisible(true);
    for (const int mainWidth : widths) {
        main->SetWidth(mainWidth);
        main->FormResize(main);
        for (const wchar_t* key : {L"msgESC", L"msgCancelling", L"msgMemoryWaitOutside", L"msgMemoryWaitPreview",
                                   L"msgMemoryWaitSmallPreview"}) {
            main->SetStatusText(main->Translation.Text(std::wstring(key)));
            ExpectTextsFit("Italian (main window " + std::to_string(mainWidth) + " wide), status " + Narrow(key));
        }
    }
    main->TmB3->SetVisible(false);
    main->TmB4->SetVisible(false);
    main->SetStatusText(L"");
}

// On a screen smaller than the windows' design size scaled to its
// resolution, the main window and the preview, and their smallest sizes,
// lie inside the work area: every edge and button stays in reach.
TEST_F(WindowTexts, WindowsLieInsideTheWorkArea)
{
    RECT area{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    for (classlib::TCustomForm* form : std::initializer_list<classlib::TCustomForm*>{main, preview}) {
        const std::string name = Narrow(form->GetName());
        const RECT r = form->GetBoundsRect();
        EXPECT_TRUE(r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom)
            << name << " at " << r.left << "," << r.top << " - " << r.right << "," << r.bottom
            << " is not inside the work area " << area.right - area.left << "x" << area.bottom - area.top;
        EXPECT_LE(form->GetConstraints().MinWidth, area.right - area.left) << name;
        EXPECT_LE(form->GetConstraints().MinHeight, area.bottom - area.top) << name;
    }
}

// At the main window's first width and at its smallest, in each language
// and with a turned row selected (every detail shown), each shown control
// of the main window stands whole inside its parent and on no other: none
// is cut by its pane's edge or hidden under a neighbour.
TEST_F(WindowTexts, EveryControlStandsWholeInItsPane)
{
    const int firstWidth = main->GetWidth();
    for (const TLanguage& language : kLanguages) {
        std::vector<int> widths{firstWidth};
        if (main->GetConstraints().MinWidth < firstWidth) widths.push_back(main->GetConstraints().MinWidth);
        for (const int mainWidth : widths) {
            main->SetWidth(mainWidth);
            Choose(language);
            main->LV2->SetItemIndex(0);
            main->R2->Click();
            const std::string at =
                std::string(language.Name) + " (main window " + std::to_string(mainWidth) + " wide): ";
            std::vector<TControl*> shown;
            for (int i = 0; i < main->GetComponentCount(); ++i)
                if (auto* c = dynamic_cast<TControl*>(main->GetComponent(i)); c && Shown(c) && c != main)
                    shown.push_back(c);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                TControl* c = shown[i];
                const RECT r = c->GetBoundsRect();
                const RECT parent = c->GetParent()->GetClientRect();
                EXPECT_TRUE(r.left >= parent.left && r.top >= parent.top && r.right <= parent.right &&
                            r.bottom <= parent.bottom)
                    << at << Narrow(c->GetName()) << " is cut by its parent's edge";
                for (std::size_t j = i + 1; j < shown.size(); ++j) {
                    const RECT other = shown[j]->GetBoundsRect();
                    RECT both{};
                    if (shown[j]->GetParent() == c->GetParent() && ::IntersectRect(&both, &r, &other))
                        ADD_FAILURE() << at << Narrow(c->GetName()) << " and " << Narrow(shown[j]->GetName())
                                      << " overlap";
                }
            }
            main->R1->Click();
            main->LV2->SetItemIndex(-1);
        }
    }
}

// The menu row, the File menu and the language submenu in each language: a
// captioned entry is taller than its font's line (descenders whole), the
// entries of a menu do not overlap, and the row is as tall as its entries.
TEST_F(WindowTexts, MenusShowTheirTextsWhole)
{
    const auto expectWhole = [](toolbar::TMbView* View, const std::string& Where) {
        View->RecalcLayout();
        int line = 0;
        {
            classlib::TScreenDC dc;
            classlib::TSelectObjectScope select(dc.Get(), View->ViewFont()->GetHandle());
            TEXTMETRICW metrics{};
            ASSERT_TRUE(::GetTextMetricsW(dc.Get(), &metrics));
            line = metrics.tmHeight + metrics.tmExternalLeading;
        }
        int previousBottom = -1;
        for (toolbar::TMbItemViewer* v : View->ViewerList) {
            if (!v->Placed || v->EntryItem->GetCaption().empty()) continue;
            const RECT r = v->EntryRect;
            const std::string entry = Where + ": " + Narrow(v->EntryItem->GetCaption());
            EXPECT_GT(r.bottom - r.top, line) << entry << " is cut at the bottom";
            if (View->IsToolbarView) continue;
            EXPECT_GE(r.top, previousBottom) << entry << " overlaps the entry above";
            previousBottom = r.bottom;
        }
    };
    for (const TLanguage& language : kLanguages) {
        Choose(language);
        toolbar::TMbView* row = main->MbToolbar1->GetView();
        expectWhole(row, std::string(language.Name) + " menu row");
        for (toolbar::TMbItemViewer* v : row->ViewerList)
            if (v->Placed) EXPECT_LE(v->EntryRect.bottom, main->MbToolbar1->GetClientHeight()) << language.Name;
        {
            toolbar::TMbPopupWindow file(row, main->mnuFile);
            expectWhole(file.GetView(), std::string(language.Name) + " File menu");
            toolbar::TMbPopupWindow languages(file.GetView(), main->mnuLanguage);
            expectWhole(languages.GetView(), std::string(language.Name) + " language menu");
        }
    }
}

// A translation whose captions run to thousands of characters: the main
// window's controls keep their places inside the window, at its first width
// and its smallest (each caption is cut or wrapped inside its own room),
// and Start and Exit stay whole and apart.
TEST_F(WindowTexts, HugeTranslatedCaptionsStayInTheirRoom)
{
    std::string file = "priLangId=07\r\n";
    const std::string huge(5000, 'W');
    for (const char* key : {"msg_Files_for_HTML_Album", "msg_Album_name", "msg_Album_folder", "msg_HTML_options",
                            "btnStart", "btnExit", "btnAdd", "btnAddAll", "btnRemove", "btnRemoveAll",
                            "btnOpenList", "btnSaveList", "strPreview", "strTitle", "strDescription",
                            "strAllGraphics", "strAllFiles"})
        file += std::string(key) + "=" + huge + "\r\n";
    albumtest::WriteBytes(program.Dir.Path() + L"\\Languages\\Morvane_Ger.txt", file);
    const int firstWidth = main->GetWidth();
    for (const int mainWidth : {firstWidth, main->GetConstraints().MinWidth}) {
        main->SetWidth(mainWidth);
        Choose(kLanguages[1]);
        ASSERT_EQ(main->btnStart->GetCaption(), std::wstring(5000, L'W')) << "the translation is not in use";
        const std::string at = "main window " + std::to_string(mainWidth) + " wide: ";
        const RECT window = main->GetClientRect();
        for (int i = 0; i < main->GetComponentCount(); ++i) {
            auto* c = dynamic_cast<TControl*>(main->GetComponent(i));
            if (!c || c == main || !Shown(c)) continue;
            const RECT r = c->GetBoundsRect();
            const RECT parent = c->GetParent()->GetClientRect();
            EXPECT_TRUE(r.left >= parent.left && r.top >= parent.top && r.right <= parent.right &&
                        r.bottom <= parent.bottom && r.right - r.left <= window.right)
                << at << Narrow(c->GetName()) << " at " << r.left << "," << r.top << " - " << r.right << ","
                << r.bottom << " leaves its parent of " << parent.right << "x" << parent.bottom;
        }
        const RECT start = main->btnStart->GetBoundsRect(), exit = main->btnCancel->GetBoundsRect(),
                   folder = main->EAlbDir->GetBoundsRect(), name = main->EAlbName->GetBoundsRect();
        RECT both{};
        EXPECT_FALSE(::IntersectRect(&both, &start, &exit)) << at << "Start and Exit overlap";
        EXPECT_FALSE(::IntersectRect(&both, &folder, &start)) << at << "the album folder runs under Start";
        EXPECT_LT(name.right, folder.left) << at << "the album name and folder fields overlap";
        EXPECT_GE(folder.right - folder.left, main->ScaleValue(60)) << at << "the album folder field is squeezed";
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
