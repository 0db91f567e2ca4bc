// The main window in-process: a frameless TfrmMain over a private registry
// key and a private program folder, driven through its handlers and
// controls. Message boxes and the list-file dialogs are answered by hooks
// that record what the window asked.
#include "app/untMain.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AlbumTestFiles.h"
#include "TiffOrientationFile.h"
#include "SlowPictures.h"
#include "app/BackgroundRead.h"
#include "app/EndingBuilds.h"
#include "app/ProgramStart.h"
#include "app/AlbumFolder.h"
#include "app/untMainShared.h"
#include "FormTestSupport.h"
#include "TestRegistryKey.h"
#include "support/HostWindow.h"
#include "classlib/Accelerators.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/Threads.h"
#include "classlib/WinHandles.h"
#include "classlib/Exceptions.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/grid/ImgMView.h"
#include "support/RoundTrip.h"

using album::TfrmMain;
using albumtest::FileExists;
using albumtest::Fixture;
using albumtest::ReadBytes;
using albumtest::WriteBytes;
using classlib::TListItem;

namespace {

struct TMessageLog {
    std::vector<std::pair<std::wstring, UINT>> Seen;
    int Answer = IDYES;  // to Yes/No(/Cancel) questions
    // Runs inside the message box (e.g. while a build runs).
    std::function<void()> During;
};

int RecordMessage(void* Context, const std::wstring& Text, UINT Flags)
{
    auto* log = static_cast<TMessageLog*>(Context);
    log->Seen.emplace_back(Text, Flags);
    if (log->During) {
        auto during = std::move(log->During);
        log->During = nullptr;
        during();
    }
    const UINT buttons = Flags & MB_TYPEMASK;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? log->Answer : IDOK;
}

struct TDialogAnswer {
    TDialogAnswer(bool AAccept = false, std::wstring AFileName = {}, int ACalls = 0)
        : Accept(AAccept), FileName(std::move(AFileName)), Calls(ACalls)
    {
    }
    bool Accept = false;
    std::wstring FileName;
    int Calls = 0;
    // The folder and name the dialog was to start with.
    std::wstring StartDir, StartName;
};

bool AnswerDialog(void* Context, classlib::TOpenDialog* Dialog)
{
    auto* answer = static_cast<TDialogAnswer*>(Context);
    ++answer->Calls;
    answer->StartDir = Dialog->InitialDir;
    answer->StartName = Dialog->FileName;
    if (answer->Accept) Dialog->FileName = answer->FileName;
    return answer->Accept;
}

// Runs Action when the calling thread's messages are served after Post():
// posted before a call that serves messages, it runs inside that call.
class TPostedCall {
public:
    explicit TPostedCall(std::function<void()> Action) : action_(std::move(Action))
    {
        static const ATOM registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &TPostedCall::Proc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = L"VelmoTestPostedCall";
            return ::RegisterClassW(&wc);
        }();
        (void)registered;
        wnd_ = ::CreateWindowExW(0, L"VelmoTestPostedCall", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
        ::SetWindowLongPtrW(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TPostedCall() { ::DestroyWindow(wnd_); }
    TPostedCall(const TPostedCall&) = delete;
    TPostedCall& operator=(const TPostedCall&) = delete;
    void Post() { ::PostMessageW(wnd_, WM_APP, 0, 0); }

private:
    static LRESULT CALLBACK Proc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
    {
        if (Msg == WM_APP)
            if (auto* self = reinterpret_cast<TPostedCall*>(::GetWindowLongPtrW(Wnd, GWLP_USERDATA))) self->action_();
        return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
    }

    std::function<void()> action_;
    HWND wnd_ = nullptr;
};

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    MainWindow()
    {
        // Pictures to browse: two JPEGs (one a camera picture with EXIF
        // orientation 6), a PNG and a file that only looks like a JPEG.
        ::CopyFileW(Fixture(L"io\\jpeg", L"baseline.jpg").c_str(), pictures.File(L"baseline.jpg").c_str(), FALSE);
        ::CopyFileW(Fixture(L"io\\exif", L"camera.jpg").c_str(), pictures.File(L"camera.jpg").c_str(), FALSE);
        ::CopyFileW(Fixture(L"io\\png", L"rgb8.png").c_str(), pictures.File(L"rgb8.png").c_str(), FALSE);
        WriteBytes(pictures.File(L"notes.jpg"), "no picture at all");
        form = MakeForm();
    }
    ~MainWindow() override { DropForm(); }

    // ProgramDir: the program's folder (the test's own when empty).
    TfrmMain* MakeForm(const std::wstring& ProgramDir = {})
    {
        album::TProgramEnvironment env =
            albumtest::ProgramEnvironment(ProgramDir.empty() ? program.Dir.Path() : ProgramDir, 1280, 1024);
        env.DocumentsFolder = documents.Path();
        auto* f = new TfrmMain(&scope.app);
        f->SetBorderStyle(classlib::bsNone);
        f->Settings = album::TSettings(key.Places(), env);
        f->MessageHook = decltype(f->MessageHook)::FromFunction(&RecordMessage, &messages);
        f->DialogHook = decltype(f->DialogHook)::FromFunction(&AnswerDialog, &dialog);
        f->OpenFinishedAlbum = false;
        f->DoCreate();
        f->Show();
        f->EAlbDir->SetText(out.Path());
        return f;
    }
    // Waits (a minute at most) for the start's repair of the form to end.
    bool RepairEnds()
    {
        for (int i = 0; i < 6000 && form->StartRepairRunning(); ++i) ::Sleep(10);
        return !form->StartRepairRunning();
    }
    void DropForm()
    {
        if (!form) return;
        form->ListModified = false;
        delete form;
        form = nullptr;
    }

    // Shows the pictures folder in the file list with every file listed
    // (the list reads it beside the window: its fill is completed here).
    void BrowsePictures()
    {
        form->CB1->SetItemIndex(6);
        form->CB1Change(form->CB1);
        form->LV1->SetPath(pictures.Path());
        EXPECT_TRUE(form->LV1->WaitForFill(30000));
        EXPECT_GT(form->LV1->GetItems()->GetCount(), 0);
    }
    std::vector<std::wstring> Captions() const
    {
        std::vector<std::wstring> names;
        for (int i = 0; i < form->LV2->GetItems()->GetCount(); ++i)
            names.push_back(classlib::ExtractFileName(form->LV2->GetItems()->GetItem(i)->GetCaption()));
        return names;
    }
    TListItem* Row(int Index) const { return form->LV2->GetItems()->GetItem(Index); }
    std::wstring Sub(int Index, int Sub) const { return Row(Index)->GetSubItems()->GetStrings(Sub); }
    void SelectRows(std::initializer_list<int> Indexes)
    {
        form->LV2->SetSelected(nullptr);
        for (int i : Indexes) Row(i)->SetSelected(true);
    }
    bool Asked(const std::wstring& Text) const
    {
        for (const auto& m : messages.Seen)
            if (m.first.find(Text) != std::wstring::npos) return true;
        return false;
    }

    formtest::TAppScope scope;
    testsupport::TestRegistryKey key;
    albumtest::ProgramFolder program;
    testsupport::TempDir pictures;
    testsupport::TempDir out;
    testsupport::TempDir documents;
    TMessageLog messages;
    TDialogAnswer dialog;
    TfrmMain* form = nullptr;
};

// ---- the album list ------------------------------------------------------------

// Adding takes readable pictures only, with the rotation of their EXIF
// orientation and their file name as title; a file already in the list
// (whatever the letter case of its path) is not added again but selected;
// moving keeps a row's identity; removing forgets it.
TEST_F(MainWindow, AddMoveAndRemoveRows)
{
    BrowsePictures();
    ASSERT_EQ(form->LV1->GetItems()->GetCount(), 4);
    EXPECT_TRUE(form->btnAddAll->GetEnabled());
    form->btnAddAll->Click();
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"baseline.jpg", L"camera.jpg", L"rgb8.png"}));
    EXPECT_EQ(Sub(1, album::siRotation), L"270");  // orientation 6
    EXPECT_EQ(Sub(0, album::siRotation), L"0");
    EXPECT_EQ(Sub(2, album::siTitle), L"rgb8.png");
    EXPECT_EQ(Row(0)->GetSubItems()->GetCount(), 6);
    // The unreadable file among pictures is named, once, with its reason.
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_NE(messages.Seen[0].first.find(L"notes.jpg: "), std::wstring::npos)
        << testing::PrintToString(messages.Seen[0].first);
    messages.Seen.clear();
    EXPECT_TRUE(form->ListModified);

    // The same picture under another letter case: no second row, the
    // existing one becomes the only selection.
    SelectRows({0});
    EXPECT_EQ(form->AddFiles({classlib::UpperCase(pictures.File(L"camera.jpg"))}, true), 0);
    EXPECT_EQ(form->LV2->GetItems()->GetCount(), 3);
    EXPECT_EQ(form->LV2->GetSelCount(), 1);
    EXPECT_EQ(form->LV2->GetSelected(), Row(1));
    // Nothing readable among the chosen files: the user is told.
    EXPECT_EQ(form->AddFiles({pictures.File(L"notes.jpg")}, true), 0);
    EXPECT_TRUE(Asked(form->msgNoPictures));

    // Moving: the first row down, then up again; a row keeps its identity.
    SelectRows({0});
    const album::TAlbumRowId id = form->AlbumRowId(Row(0));
    EXPECT_TRUE(form->btnPgDown->GetEnabled());
    form->btnPgUp->Click();  // already first: nothing
    EXPECT_EQ(form->AlbumRowIndex(id), 0);
    form->btnPgDown->Click();
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"camera.jpg", L"baseline.jpg", L"rgb8.png"}));
    EXPECT_EQ(form->AlbumRowIndex(id), 1);
    EXPECT_EQ(form->LV2->GetSelected(), Row(1)) << "the moved row keeps its selection";
    form->btnPgDown->Click();
    form->btnPgDown->Click();  // already last: nothing
    EXPECT_EQ(form->AlbumRowIndex(id), 2);
    SelectRows({0, 1});
    EXPECT_FALSE(form->btnPgUp->GetEnabled());
    EXPECT_FALSE(form->btnPgDown->GetEnabled());

    // Removing the selected rows: the moved row stays, the others' ids go.
    const album::TAlbumRowId gone = form->AlbumRowId(Row(0));
    form->btnRemove->Click();
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"baseline.jpg"}));
    EXPECT_EQ(form->AlbumRowIndex(gone), -1);
    EXPECT_EQ(form->AlbumRowIndex(id), 0);
    form->btnRemoveAll->Click();
    EXPECT_EQ(form->LV2->GetItems()->GetCount(), 0);
    EXPECT_FALSE(form->btnSave->GetEnabled());
    EXPECT_FALSE(form->btnRemoveAll->GetEnabled());

    // Several files at once: one named twice (in two letter cases) is added
    // once, an unreadable one not at all, in the order named; naming them
    // all again adds nothing.
    const std::vector<std::wstring> many = {pictures.File(L"rgb8.png"), pictures.File(L"notes.jpg"),
                                            classlib::UpperCase(pictures.File(L"rgb8.png")),
                                            pictures.File(L"camera.jpg")};
    EXPECT_EQ(form->AddFiles(many, false), 2);
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"rgb8.png", L"camera.jpg"}));
    EXPECT_EQ(Sub(1, album::siRotation), L"270");
    const std::size_t seen = messages.Seen.size();
    EXPECT_EQ(form->AddFiles(many, false), 0);
    EXPECT_EQ(form->LV2->GetItems()->GetCount(), 2);
    // Only the unreadable file is named again.
    ASSERT_EQ(messages.Seen.size(), seen + 1);
    EXPECT_NE(messages.Seen.back().first.find(L"notes.jpg: "), std::wstring::npos);
    EXPECT_EQ(messages.Seen.back().first.find(L"rgb8.png"), std::wstring::npos);
}

// Several files go in while the window serves its messages, locked as for
// a build, with the wait cursor and the progress in the status bar; then
// the window is as it was. Closing the window meanwhile stops the adding,
// and the window closes once it has.
TEST_F(MainWindow, AddingManyFilesLocksTheWindowWithTheWaitCursor)
{
    BrowsePictures();
    const std::wstring hint = L"a hint of before";
    form->TmP6->SetCaption(hint);
    struct {
        bool Ran = false, Running = false, AddAllEnabled = true, BarVisible = false;
        HCURSOR Cursor = nullptr;
        std::wstring Status;
    } during;
    TPostedCall look([&] {
        during.Ran = true;
        during.Running = form->BuildRunning();
        during.AddAllEnabled = form->btnAddAll->GetEnabled();
        during.BarVisible = form->TmB4->GetVisible();
        during.Cursor = ::GetCursor();
        during.Status = form->TmP6->GetCaption();
    });
    look.Post();
    form->btnAddAll->Click();
    ASSERT_TRUE(during.Ran) << "no message was served while the files went in";
    EXPECT_TRUE(during.Running);
    EXPECT_FALSE(during.AddAllEnabled);
    EXPECT_TRUE(during.BarVisible);
    EXPECT_EQ(during.Cursor, ::LoadCursorW(nullptr, IDC_WAIT));
    EXPECT_EQ(during.Status.rfind(L"Adding pictures: ", 0), 0u) << testing::PrintToString(during.Status);
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"baseline.jpg", L"camera.jpg", L"rgb8.png"}));
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_TRUE(form->btnAddAll->GetEnabled());
    EXPECT_FALSE(form->TmB4->GetVisible());
    EXPECT_EQ(form->TmP6->GetCaption(), hint);
    EXPECT_EQ(classlib::Screen->GetCursor(), classlib::crDefault);

    form->btnRemoveAll->Click();
    TPostedCall close([&] { form->Close(); });
    close.Post();
    form->btnAddAll->Click();
    EXPECT_FALSE(form->GetVisible()) << "the close asked for while the files went in was lost";
}

// A turned row offers only the way back; the way back offers the three
// turns. Title and description typed with several rows selected go to all
// of them without the surrounding blanks.
TEST_F(MainWindow, RotationButtonsAndTexts)
{
    BrowsePictures();
    form->btnAddAll->Click();
    SelectRows({1});  // camera.jpg, "270"
    EXPECT_TRUE(form->R1->GetEnabled());
    EXPECT_FALSE(form->R2->GetEnabled() || form->R3->GetEnabled() || form->R4->GetEnabled());
    EXPECT_TRUE(form->LBL_Rotate->GetVisible());
    // "270" turns the picture a quarter clockwise, as the label says.
    EXPECT_EQ(form->LBL_Rotate->GetCaption(), L"Rotation: 90\u00B0 clockwise");
    form->R1->Click();
    EXPECT_EQ(Sub(1, album::siRotation), L"0");
    EXPECT_FALSE(form->R1->GetEnabled());
    EXPECT_TRUE(form->R2->GetEnabled() && form->R3->GetEnabled() && form->R4->GetEnabled());
    EXPECT_FALSE(form->LBL_Rotate->GetVisible());
    form->R2->Click();
    EXPECT_EQ(Sub(1, album::siRotation), L"90");
    EXPECT_EQ(form->LBL_Rotate->GetCaption(), L"Rotation: 90\u00B0 anti-clockwise");
    // The turn chosen is the one button shown pressed.
    for (album::TGlyphButton* r : {form->R1, form->R2, form->R3, form->R4}) {
        EXPECT_EQ(r->GetDown(), r == form->R2) << r->GetTag();
        EXPECT_EQ(::SendMessageW(r->GetHandle(), BM_GETCHECK, 0, 0), r == form->R2 ? BST_CHECKED : BST_UNCHECKED)
            << r->GetTag();
    }

    SelectRows({0, 1, 2});
    form->E_Title->SetText(L"  Harbour at dawn  ");
    form->E_Desc->SetText(L" first line\r\nsecond line ");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Sub(i, album::siTitle), L"Harbour at dawn");
        EXPECT_EQ(Sub(i, album::siDescription), L"first line\r\nsecond line");
    }
    // Selecting one row shows its texts without changing any row.
    SelectRows({2});
    EXPECT_EQ(form->E_Title->GetText(), L"Harbour at dawn");
    EXPECT_EQ(Sub(0, album::siTitle), L"Harbour at dawn");
}

// A turn given to many selected rows with the preview on starts one
// preview read, of the row the fields show, and turns every row (a read
// started per row, each abandoning the one before, held the window for
// seconds).
TEST_F(MainWindow, TurningManyRowsStartsOnePreview)
{
    constexpr int kRows = 3000;
    form->LV2->GetItems()->BeginUpdate();
    for (int i = 0; i < kRows; ++i) form->AddAlbumRow(pictures.File(L"baseline.jpg"), L"0");
    form->LV2->GetItems()->EndUpdate();
    form->ChB2->SetChecked(true);
    Row(5)->SetFocused(true);
    LVITEMW all{};
    all.stateMask = LVIS_SELECTED;
    all.state = LVIS_SELECTED;
    ::SendMessageW(form->LV2->GetHandle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&all));
    ASSERT_EQ(form->LV2->GetSelCount(), kRows);
    // The selection's own preview, once it stays still.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return form->ImPreview2->GetPxBitmap() != nullptr; }, 10));
    const int before = form->PreviewReadsStarted;
    const ULONGLONG start = ::GetTickCount64();
    form->R2->Click();
    const ULONGLONG took = ::GetTickCount64() - start;
    EXPECT_EQ(form->PreviewReadsStarted - before, 1);
    EXPECT_LT(took, 10000u) << "the turn held the window";
    for (int i : {0, 5, kRows - 1}) EXPECT_EQ(Sub(i, album::siRotation), L"90") << i;
    EXPECT_TRUE(form->R1->GetEnabled());
    EXPECT_EQ(form->LBL_Rotate->GetCaption(), L"Rotation: 90\u00B0 anti-clockwise");
    // The preview shows the row turned.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !form->PreviewReading(form->ImPreview2); }, 10));
    imaging::TPxBitmap* shown = form->ImPreview2->GetPxBitmap();
    ASSERT_NE(shown, nullptr);
    EXPECT_GT(shown->GetHeight(), shown->GetWidth()) << "baseline.jpg is wider than tall; turned it is taller";
}

// Shift+End in the file list of a large folder is told one notice per file
// it takes in: each costs a test, not what showing a file costs (its name,
// its position, its preview), nor a look at the window's queue or a timer
// set again (each a round trip to the window server, which a loaded machine
// makes slow), also while keys wait behind the range (a held key, the key's
// release), when the name box took every file's name in turn, and when keys
// waited already as the first file was chosen (the file shown is then not
// yet the one the range starts from; choosing it dropped the range before).
TEST_F(MainWindow, ARangeOfFilesCostsTheScreensRowsNotTheFolders)
{
    constexpr int kFiles = 3000;
    testsupport::TempDir many;
    for (int i = 0; i < kFiles; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"f%05d.jpg", i);
        ASSERT_TRUE(::CreateHardLinkW(many.File(name).c_str(), pictures.File(L"baseline.jpg").c_str(), nullptr) ||
                    ::CopyFileW(pictures.File(L"baseline.jpg").c_str(), many.File(name).c_str(), FALSE));
    }
    form->CB1->SetItemIndex(6);
    form->CB1Change(form->CB1);
    form->LV1->SetPath(many.Path());
    EXPECT_TRUE(testsupport::PumpUntil([&] { return form->LV1->GetItems()->GetCount() == kFiles; }, 30));
    ASSERT_EQ(form->LV1->GetItems()->GetCount(), kFiles);
    int nameChanges = 0;
    form->E1->OnChange = classlib::TNotifyEvent::FromFunction(
        [](void* Count, classlib::TObject*) { ++*static_cast<int*>(Count); }, &nameChanges);
    const HWND list = form->LV1->GetHandle();
    // A key's release waiting in the window's queue, as a held key leaves
    // one; waited for without serving messages, which would take it.
    const auto keyWaits = [&] {
        ::SetForegroundWindow(form->GetHandle());
        INPUT release{};
        release.type = INPUT_KEYBOARD;
        release.ki.wVk = VK_F24;
        release.ki.dwFlags = KEYEVENTF_KEYUP;
        ::SendInput(1, &release, sizeof(release));
        bool waiting = false;
        for (int i = 0; i < 200 && !(waiting = HIWORD(::GetQueueStatus(QS_KEY)) != 0); ++i) ::Sleep(10);
        return waiting;
    };
    enum class TWaiting { None, BehindTheRange, SinceTheFirstFile };
    for (const TWaiting waiting : {TWaiting::None, TWaiting::BehindTheRange, TWaiting::SinceTheFirstFile}) {
        SCOPED_TRACE(waiting == TWaiting::None             ? "no key waiting"
                     : waiting == TWaiting::BehindTheRange ? "keys waiting behind the range"
                                                           : "keys waiting since the first file was chosen");
        if (waiting == TWaiting::SinceTheFirstFile) ASSERT_TRUE(keyWaits()) << "no key reached the window's queue";
        // The first file chosen, the range of the case before dropped.
        int looks = form->ShellQueueLooks, timers = form->ShellFollowTimerSets;
        form->LV1->SetItemIndex(0);
        EXPECT_LE(form->ShellQueueLooks - looks, 4) << "the queue was looked at for each file the choice dropped";
        EXPECT_LE(form->ShellFollowTimerSets - timers, 4) << "the timer was set for each file the choice dropped";
        if (waiting != TWaiting::SinceTheFirstFile) {
            testsupport::PumpUntil([&] { return !form->PreviewReading(form->ImPreView1); }, 5);
            testsupport::PumpMessages();
        }
        const int reads = form->PreviewReadsStarted, shown = form->ShellSelectionsShown;
        looks = form->ShellQueueLooks;
        timers = form->ShellFollowTimerSets;
        nameChanges = 0;
        BYTE keys[256]{};
        ::GetKeyboardState(keys);
        const BYTE shift = keys[VK_SHIFT];
        keys[VK_SHIFT] = 0x80;
        ::SetKeyboardState(keys);
        if (waiting == TWaiting::BehindTheRange) ASSERT_TRUE(keyWaits()) << "no key reached the window's queue";
        ::SendMessageW(list, WM_KEYDOWN, VK_END, 1);
        keys[VK_SHIFT] = shift;
        ::SetKeyboardState(keys);
        EXPECT_EQ(form->LV1->GetSelCount(), kFiles);
        EXPECT_LE(nameChanges, 2) << "the name box took the files of the range one by one";
        EXPECT_LE(form->PreviewReadsStarted - reads, 1);
        EXPECT_LE(form->ShellSelectionsShown - shown, 1);
        EXPECT_LE(form->ShellQueueLooks - looks, 2) << "the queue was looked at for each file of the range";
        EXPECT_LE(form->ShellFollowTimerSets - timers, 2) << "the timer was set for each file of the range";
        // Once the keys are served the last file is the one shown.
        EXPECT_TRUE(testsupport::PumpUntil([&] { return form->E1->GetText() == L"f02999.jpg"; }, 5));
        EXPECT_TRUE(testsupport::PumpUntil([&] { return form->ShellIndex == kFiles - 1; }, 5));
    }
}

// A title typed over many selected rows repaints, of the album list, only
// the rows whose text it changes: not the rows between them, nor a selected
// row that holds the text already (the whole list repainted at every key
// made typing over many rows crawl and blanked the list).
TEST_F(MainWindow, TypingRepaintsOnlyTheRowsItChanges)
{
    for (int i = 0; i < 40; ++i) form->AddAlbumRow(pictures.File(L"p" + std::to_wstring(i) + L".jpg"), L"0");
    ASSERT_TRUE(form->SetAlbumRowText(Row(4), album::siTitle, L"Quay"));
    SelectRows({1, 3, 4, 9});
    const HWND list = form->LV2->GetHandle();
    RECT client{};
    ::GetClientRect(list, &client);
    ::ValidateRect(list, nullptr);
    form->E_Title->SetText(L"Quay");
    for (const int i : {1, 3, 4, 9}) EXPECT_EQ(Sub(i, album::siTitle), L"Quay") << "row " << i;

    HRGN pending = ::CreateRectRgn(0, 0, 0, 0);
    ::GetUpdateRgn(list, pending, FALSE);
    std::vector<int> repainted;
    int shown = 0;
    for (int i = 0; i < form->LV2->GetItems()->GetCount(); ++i) {
        RECT row{LVIR_BOUNDS, 0, 0, 0};
        ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&row));
        RECT inside{};
        if (!::IntersectRect(&inside, &row, &client)) continue;
        ++shown;
        if (::RectInRegion(pending, &inside)) repainted.push_back(i);
    }
    ::DeleteObject(pending);
    ASSERT_GT(shown, 10) << "the list shows too few rows to tell";
    std::vector<int> unchanged;
    for (const int i : repainted)
        if (i != 1 && i != 3 && i != 9) unchanged.push_back(i);
    EXPECT_EQ(unchanged, std::vector<int>{}) << "rows repainted: " << testing::PrintToString(repainted);
}

// The pixels List's client area holds now, row by row, read from the
// window's own drawing surface.
std::vector<DWORD> ListPixels(HWND List)
{
    RECT client{};
    ::GetClientRect(List, &client);
    const int w = client.right, h = client.bottom;
    std::vector<DWORD> pixels(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)));
    if (pixels.empty()) return pixels;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    HDC dc = ::GetDC(List);
    void* bits = nullptr;
    classlib::TOwnedBitmap bitmap(::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    {
        classlib::TMemoryDC copy(bitmap.Get(), dc);
        ::BitBlt(copy.Get(), 0, 0, w, h, dc, 0, 0, SRCCOPY);
    }
    ::ReleaseDC(List, dc);
    if (bits) std::memcpy(pixels.data(), bits, pixels.size() * sizeof(DWORD));
    return pixels;
}

// Removing rows of a long list scrolled to its end: thirty near the end,
// then rows scattered over it (the first, a few, the last). Exactly those
// rows go, their records with them, and what the window shows is what the
// list holds: each row's text as the window reports it, the list not
// scrolled past its end, and the pixels it shows those of a whole repaint.
TEST_F(MainWindow, RemovingRowsOfALongListShowsTheRowsHeld)
{
    constexpr int kRows = 1847;
    std::vector<album::TAlbumRow> rows(kRows);
    std::vector<std::wstring> expected;
    for (int i = 0; i < kRows; ++i) {
        rows[i].Path = pictures.File(L"p" + std::to_wstring(10000 + i) + L".jpg");
        rows[i].SubItems = {L"0", L"", L"", L"", L"row " + std::to_wstring(i), L""};
        expected.push_back(rows[i].Path);
    }
    form->SetAlbumRows(rows);
    const HWND list = form->LV2->GetHandle();
    ::SendMessageW(list, LVM_ENSUREVISIBLE, kRows - 1, FALSE);
    ::UpdateWindow(list);

    const auto remove = [&](const std::vector<int>& Rows) {
        form->LV2->SetSelected(nullptr);
        for (const int i : Rows) Row(i)->SetSelected(true);
        Row(Rows.front())->SetFocused(true);
        ASSERT_TRUE(form->btnRemove->GetEnabled());
        form->btnRemove->Click();
        for (auto i = Rows.rbegin(); i != Rows.rend(); ++i) expected.erase(expected.begin() + *i);
    };
    const auto showsHeld = [&](const char* Step) {
        SCOPED_TRACE(Step);
        const int count = form->LV2->GetItems()->GetCount();
        ASSERT_EQ(count, static_cast<int>(expected.size()));
        ASSERT_EQ(static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)), count);
        const std::vector<album::TAlbumRow> held = form->AlbumRows();
        ASSERT_EQ(held.size(), expected.size()) << "records of removed rows stayed";
        int wrong = 0;
        for (int i = 0; i < count; ++i) {
            wchar_t text[MAX_PATH] = {};
            LVITEMW item{};
            item.pszText = text;
            item.cchTextMax = MAX_PATH;
            ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            if (held[i].Path != expected[i] || Row(i)->GetCaption() != expected[i] || text != expected[i]) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "rows not the ones held";
        EXPECT_EQ(form->LV2->GetSelCount(), 0);
        const int top = static_cast<int>(::SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
        const int page = static_cast<int>(::SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
        ASSERT_GT(page, 5);
        EXPECT_LE(top + page, count) << "scrolled past the last row";
        ::UpdateWindow(list);
        const std::vector<DWORD> shown = ListPixels(list);
        ::InvalidateRect(list, nullptr, TRUE);
        ::UpdateWindow(list);
        EXPECT_TRUE(shown == ListPixels(list)) << "the list shows other rows than a whole repaint";
    };

    std::vector<int> nearEnd;
    for (int i = 1810; i < 1840; ++i) nearEnd.push_back(i);
    remove(nearEnd);
    showsHeld("thirty rows near the end");
    // The keyboard's place: the row after the removed ones.
    EXPECT_TRUE(Row(1810)->GetFocused());

    ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(expected.size() - 1), FALSE);
    ::UpdateWindow(list);
    remove({0, 5, 6, 900, 1790, 1791, static_cast<int>(expected.size()) - 1});
    showsHeld("scattered rows");
    EXPECT_TRUE(Row(0)->GetFocused());
}

// ---- the build -----------------------------------------------------------------------

// While the build runs, everything that could change the list, the folders
// or the settings is locked (also Open, Save, the tree and the language
// menu), Exit stays live; afterwards the window is as before and the rows
// carry their numbers. The album name loses its separators.
TEST_F(MainWindow, BuildLocksTheWindowAndNumbersTheRows)
{
    BrowsePictures();
    form->btnAddAll->Click();
    SelectRows({0});
    // A row whose picture fails during the build (as a list file can hold).
    form->AddAlbumRow(pictures.File(L"notes.jpg"), L"0");
    form->EAlbName->SetText(L"Trip/2024\\North");
    EXPECT_EQ(form->EAlbName->GetText(), L"Trip2024North");

    // The copy of the viewer folder fails (the folder is renamed away),
    // which ends the build with a message shown while it runs: look at the
    // window then.
    const std::wstring viewer = program.Dir.Path() + L"\\viewer";
    ::MoveFileW(viewer.c_str(), (viewer + L"_away").c_str());
    std::vector<std::pair<std::wstring, bool>> during;
    messages.During = [&] {
        for (classlib::TControl* c :
             std::initializer_list<classlib::TControl*>{form->LV2, form->LV1, form->FTree, form->btnOpen,
                                                        form->btnSave, form->btnStart, form->btnRemoveAll,
                                                        form->E_Title, form->EAlbName, form->btnCancel})
            during.emplace_back(c->GetName(), c->GetEnabled());
        during.emplace_back(L"mnuLanguage", form->mnuLanguage->GetEnabled());
        during.emplace_back(L"running", form->BuildRunning());
    };
    form->btnStart->Click();
    const std::vector<std::pair<std::wstring, bool>> expected = {
        {L"LV2", false},     {L"LV1", false},       {L"FTree", false},   {L"btnOpen", false},
        {L"btnSave", false}, {L"btnStart", false},  {L"btnRemoveAll", false}, {L"E_Title", false},
        {L"EAlbName", false}, {L"btnCancel", true}, {L"mnuLanguage", false}, {L"running", true}};
    EXPECT_EQ(during, expected);
    EXPECT_FALSE(FileExists(out.File(L"Trip2024North\\index.html")));
    ASSERT_FALSE(messages.Seen.empty());
    EXPECT_NE(messages.Seen.back().first.find(viewer), std::wstring::npos);

    // With the viewer back the build goes through.
    messages.During = nullptr;
    ::MoveFileW((viewer + L"_away").c_str(), viewer.c_str());
    form->btnStart->Click();

    EXPECT_FALSE(form->BuildRunning());
    EXPECT_FALSE(form->TmB3->GetVisible());
    for (classlib::TControl* c : std::initializer_list<classlib::TControl*>{
             form->LV2, form->LV1, form->FTree, form->btnOpen, form->btnSave, form->btnStart, form->E_Title})
        EXPECT_TRUE(c->GetEnabled()) << testing::PrintToString(c->GetName());
    EXPECT_TRUE(form->mnuLanguage->GetEnabled());
    const std::wstring album = out.File(L"Trip2024North\\");
    EXPECT_EQ(form->AlbumPath, album);
    EXPECT_TRUE(FileExists(album + L"index.html"));
    EXPECT_EQ(Sub(0, album::siNumber), L"1");
    EXPECT_EQ(Sub(2, album::siNumber), L"3");
    // One message, the success message, names the picture left out and why.
    int told = 0;
    for (const auto& m : messages.Seen) {
        if (m.first.find(form->msgSkippedPictures) == std::wstring::npos) continue;
        ++told;
        EXPECT_EQ(m.first.rfind(form->msgAlbumCreated, 0), 0u) << testing::PrintToString(m.first);
        EXPECT_NE(m.first.find(form->msgSkippedPictures + L"\r\n" + pictures.File(L"notes.jpg") + L": "),
                  std::wstring::npos);
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(Sub(3, album::siNumber), L"");
}

// A build of a damaged picture (a JPEG whose file ends halfway) and of a
// whole one whose colour profile was left out (the profile runs past the
// file's end): the closing message names each under its own heading, and
// the whole picture is not among the damaged ones.
TEST_F(MainWindow, DamagedPicturesAndProfilesLeftOutAreToldApart)
{
    const std::wstring cut = pictures.File(L"half.jpg"), scan = pictures.File(L"scan.tif");
    ASSERT_TRUE(::CopyFileW(Fixture(L"e2e\\cut", L"b-half.jpg").c_str(), cut.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(Fixture(L"album", L"rgb-profile-claims-100mb.tif").c_str(), scan.c_str(), FALSE));
    form->AddFiles({cut, scan}, true);
    ASSERT_EQ(Captions(), (std::vector<std::wstring>{L"half.jpg", L"scan.tif"}));
    form->EAlbName->SetText(L"Parts");
    messages.Seen.clear();
    form->btnStart->Click();
    ASSERT_EQ(messages.Seen.size(), 1u);
    const std::wstring& text = messages.Seen[0].first;
    // The message's parts, as blank lines part them: the one each heading
    // leads.
    const auto part = [&](const std::wstring& Heading) {
        const std::size_t at = text.find(L"\r\n\r\n" + Heading + L"\r\n");
        if (at == std::wstring::npos) return std::wstring();
        const std::size_t end = text.find(L"\r\n\r\n", at + 4);
        return text.substr(at + 4, end == std::wstring::npos ? std::wstring::npos : end - at - 4);
    };
    const std::wstring damaged = part(form->msgIncompletePictures);
    const std::wstring profiles = part(form->Translation.Text(std::wstring(L"msgProfilesLeftOut")));
    EXPECT_NE(damaged.find(L"\r\n" + cut + L": "), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_EQ(damaged.find(scan), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_NE(profiles.find(L"\r\n" + scan + L": "), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_EQ(profiles.find(cut), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_EQ(messages.Seen[0].second & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
}

// Exit (as Esc) during a build says at once that the build is being
// cancelled, and no control's hint covers that until the build ends.
TEST_F(MainWindow, CancelShowsAtOnceUntilTheBuildEnds)
{
    BrowsePictures();
    form->btnAddAll->Click();
    form->EAlbName->SetText(L"Stopped");
    // The refused viewer copy reports while the build runs: cancel then.
    const std::wstring viewer = program.Dir.Path() + L"\\viewer";
    ::MoveFileW(viewer.c_str(), (viewer + L"_away").c_str());
    std::wstring before, after, hinted;
    bool asked = false;
    messages.During = [&] {
        if (asked) return;
        asked = true;
        before = form->TmP6->GetCaption();
        form->btnCancel->Click();
        after = form->TmP6->GetCaption();
        classlib::Application->SetHint(L"A control's hint");
        hinted = form->TmP6->GetCaption();
        classlib::Application->SetHint(L"");
    };
    form->btnStart->Click();
    ASSERT_TRUE(asked);
    EXPECT_NE(before, L"Cancelling...");
    EXPECT_EQ(after, L"Cancelling...");
    EXPECT_EQ(hinted, L"Cancelling...");
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_EQ(form->TmP6->GetCaption(), L"") << "the note outlives the build";
}

// A build that ends by an exception (a navigation picture is missing) is
// reported; the window is usable again and Exit closes it, asking first
// because the list was never saved.
TEST_F(MainWindow, FailedBuildLeavesAUsableWindow)
{
    BrowsePictures();
    form->btnAddAll->Click();
    ::DeleteFileW((program.Dir.Path() + L"\\GIFs\\next.gif").c_str());
    form->btnStart->Click();
    EXPECT_TRUE(Asked(form->msgBuildFailed));
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_TRUE(form->btnStart->GetEnabled());
    EXPECT_TRUE(form->LV2->GetEnabled());

    // Exit with an unsaved list asks first; No keeps the window.
    messages.Answer = IDNO;
    const std::size_t before = messages.Seen.size();
    form->btnCancel->Click();
    EXPECT_TRUE(Asked(form->msgListNotSaved));
    EXPECT_EQ(messages.Seen.size(), before + 1);
    EXPECT_TRUE(form->GetVisible());
    // Esc does what Exit does; Yes closes.
    messages.Answer = IDYES;
    wchar_t esc = 27;
    form->FormKeyPress(form, esc);
    EXPECT_FALSE(form->GetVisible());
}

// The session's end (a log-off) asks what Exit asks and answers with it;
// when the session ends, the settings are written as the close writes them.
// During a build the end is refused and the build is cancelled, as Exit
// cancels it; the window stays once the build has stopped.
TEST_F(MainWindow, SessionEndAsksWhatExitAsksAndKeepsTheSettings)
{
    BrowsePictures();
    form->btnAddAll->Click();
    ASSERT_TRUE(form->ListModified);
    const HWND wnd = form->GetHandle();
    const auto stored = [&] {
        album::TSettings s(key.Places(), form->Settings.GetEnvironment());
        s.Readini();
        return s.AlbumName;
    };

    // A build running: the refused viewer copy reports while it runs.
    form->EAlbName->SetText(L"Stopped");
    const std::wstring viewer = program.Dir.Path() + L"\\viewer";
    ASSERT_TRUE(::MoveFileW(viewer.c_str(), (viewer + L"_away").c_str()));
    LRESULT during = -1;
    std::wstring status;
    messages.During = [&] {
        during = ::SendMessageW(wnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        status = form->TmP6->GetCaption();
    };
    // A close would be let through: the refused session goes on, and the
    // window stays once the cancelled build has ended, as after Exit.
    messages.Answer = IDYES;
    form->btnStart->Click();
    ::MoveFileW((viewer + L"_away").c_str(), viewer.c_str());
    EXPECT_EQ(during, FALSE);
    EXPECT_EQ(status, L"Cancelling...");
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{}) << "the build went on";
    testsupport::PumpMessages();
    EXPECT_TRUE(form->GetVisible()) << "the window closed after a refused session end";
    EXPECT_FALSE(Asked(form->msgListNotSaved)) << "the window was asked to close";
    messages.Answer = IDNO;

    // The list's question, answered No: the session is refused.
    form->EAlbName->SetText(L"Holidays");
    messages.Seen.clear();
    EXPECT_EQ(::SendMessageW(wnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    EXPECT_TRUE(Asked(form->msgListNotSaved));
    EXPECT_TRUE(form->GetVisible());
    // Yes: the session may end; nothing is written before it does.
    messages.Answer = IDYES;
    EXPECT_NE(::SendMessageW(wnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    ::SendMessageW(wnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_NE(stored(), L"Holidays") << "a session end called off writes nothing";
    ::SendMessageW(wnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(stored(), L"Holidays");
}

// A saved list closes without a question.
TEST_F(MainWindow, SavedListClosesWithoutAsking)
{
    form->AddFiles({pictures.File(L"rgb8.png")}, true);
    dialog = TDialogAnswer{true, out.File(L"one.alb"), 0};
    form->btnSave->Click();
    form->mnuExit->Click();
    EXPECT_FALSE(Asked(form->msgListNotSaved));
    EXPECT_FALSE(form->GetVisible());
}

// An empty album name, and an album folder that can't be written, are
// reported and build nothing.
TEST_F(MainWindow, BuildRefusesEmptyNameAndUnwritableFolder)
{
    BrowsePictures();
    form->btnAddAll->Click();
    form->EAlbName->SetText(L"\\/");
    EXPECT_EQ(form->EAlbName->GetText(), L"");
    form->btnStart->Click();
    EXPECT_TRUE(Asked(form->msgNoAlbumName));
    EXPECT_FALSE(FileExists(out.File(L"index.html")));
    EXPECT_FALSE(FileExists(out.File(L"Images")));

    // A file where the album folder should be: named as the folder that
    // can't be made.
    WriteBytes(out.File(L"blocked"), "x");
    form->EAlbDir->SetText(out.File(L"blocked"));
    form->EAlbName->SetText(L"Album1");
    form->btnStart->Click();
    EXPECT_TRUE(Asked(L"The album folder could not be made: \"" + out.File(L"blocked") + L"\" is a file"));
    EXPECT_FALSE(Asked(form->msgCouldNotWrite));
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_TRUE(form->btnStart->GetEnabled());
}

// A build killed while putting its album in place (the stop hook stands for
// the kill) is completed when the program starts, beside the window, and
// the user is told once the repair is done; an album that cannot be put
// right (a file of the user's is in the way) is named with the file, and the
// window opens all the same.
TEST_F(MainWindow, StartCompletesASwapAKilledBuildLeft)
{
    const std::wstring albums = documents.File(L"Albums_HTML");
    ::CreateDirectoryW(albums.c_str(), nullptr);
    const std::wstring album = albums + L"\\Trip\\";
    const auto build = [&](const std::string& Picture, int Stop) {
        album::TAlbumStaging staging(album);
        ASSERT_EQ(staging.Create(), album::TStagingState::Ready);
        staging.Write(L"index.html", "<img src=\"Images/" + Picture + "\">");
        staging.Write(L"Images\\" + classlib::Utf8ToWide(Picture), Picture);
        album::TAlbumStaging::StopAfterStep = [Stop](int Step) { return Step == Stop; };
        try {
            staging.Publish();
        } catch (const classlib::EAbort&) {
        }
        album::TAlbumStaging::StopAfterStep = nullptr;
    };
    build("old.jpg", 1000);
    WriteBytes(album + L"notes.txt", "the user's notes");
    build("new.jpg", 3);  // the old album moved out, nothing moved in yet
    ASSERT_TRUE(FileExists(albums + L"\\Trip.velmo-swap"));
    ASSERT_FALSE(FileExists(album + L"index.html"));

    DropForm();
    messages.Seen.clear();
    form = MakeForm();
    // Told once the repair is done, also when what it posted to the window
    // is lost (as with a handle made again): the window's first idle moment
    // tells it, and only once.
    ASSERT_TRUE(RepairEnds());
    EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new.jpg\">");
    MSG posted;
    while (::PeekMessageW(&posted, form->GetHandle(), WM_APP, 0xBFFF, PM_REMOVE)) {
    }
    EXPECT_TRUE(messages.Seen.empty());
    classlib::Application->Idle();
    classlib::Application->ProcessMessages();
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_EQ(messages.Seen[0].first,
              L"A build that was stopped while putting the album \"" + albums + L"\\Trip\" in place has now been completed.");
    EXPECT_EQ(ReadBytes(album + L"Images\\new.jpg"), "new.jpg");
    EXPECT_FALSE(FileExists(album + L"Images\\old.jpg"));
    EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
    EXPECT_FALSE(FileExists(albums + L"\\Trip.velmo-swap"));
    EXPECT_FALSE(FileExists(albums + L"\\Trip.velmo-new"));
    EXPECT_FALSE(FileExists(albums + L"\\Trip.velmo-old"));

    // A finished album waiting beside the folder, kept out by a file the
    // user put in since under the name of one of its files.
    build("mine.jpg", -1);
    WriteBytes(album + L"Images\\mine.jpg", "the user's picture");
    DropForm();
    messages.Seen.clear();
    form = MakeForm();
    ASSERT_TRUE(RepairEnds());
    classlib::Application->ProcessMessages();
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_EQ(messages.Seen[0].first.find(L"A build that was stopped while putting the album \"" + albums +
                                          L"\\Trip\" in place could not be completed: these files"),
              0u) << testing::PrintToString(messages.Seen[0].first);
    EXPECT_NE(messages.Seen[0].first.find(L"\r\n" + album + L"Images\\mine.jpg"), std::wstring::npos);
    EXPECT_EQ(messages.Seen[0].second & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(ReadBytes(album + L"Images\\mine.jpg"), "the user's picture");
    EXPECT_EQ(ReadBytes(album + L"index.html"), "<img src=\"Images/new.jpg\">");
    EXPECT_TRUE(form->GetVisible());
}

// ---- the list file -------------------------------------------------------------------

// Save writes every row whether or not one is selected; a cancelled Open
// keeps the list, a damaged file is reported and keeps it too, a good file
// replaces it.
TEST_F(MainWindow, OpenAndSaveTheList)
{
    BrowsePictures();
    form->btnAddAll->Click();
    form->LV2->SetSelected(nullptr);
    const std::wstring saved = out.File(L"list.alb");
    dialog = TDialogAnswer{true, saved, 0};
    form->btnSave->Click();
    EXPECT_EQ(dialog.Calls, 1);
    // Every list dialog starts in the program's folder, without a name.
    EXPECT_EQ(dialog.StartDir, program.Dir.Path() + L"\\");
    EXPECT_EQ(dialog.StartName, L"");
    EXPECT_FALSE(form->ListModified);
    std::vector<album::TAlbumRow> rows;
    album::LoadAlbumList(saved, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].Path, pictures.File(L"camera.jpg"));

    form->btnRemoveAll->Click();
    form->AddFiles({pictures.File(L"rgb8.png")}, true);
    dialog = TDialogAnswer{false, L"", 0};
    form->btnOpen->Click();
    EXPECT_EQ(dialog.Calls, 1);
    EXPECT_EQ(dialog.StartDir, program.Dir.Path() + L"\\");
    EXPECT_EQ(dialog.StartName, L"");
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"rgb8.png"}));

    // Files that cannot be read or written: each named in the program's own
    // words with the system's reason after them (not the library's English
    // message), the list kept.
    const std::wstring missing = out.File(L"missing.alb");
    dialog = TDialogAnswer{true, missing, 0};
    form->btnOpen->Click();
    const std::wstring notRead = classlib::StringReplace(form->msgListNotRead, L"%f1", missing, classlib::rfReplaceAll);
    ASSERT_FALSE(messages.Seen.empty());
    EXPECT_EQ(messages.Seen.back().first,
              notRead + L"\r\n\r\n" + classlib::Trim(classlib::SysErrorMessage(ERROR_FILE_NOT_FOUND)));
    const std::wstring unwritable = out.File(L"no such folder\\list.alb");
    dialog = TDialogAnswer{true, unwritable, 0};
    form->btnSave->Click();
    const std::wstring notWritten =
        classlib::StringReplace(form->msgListNotWritten, L"%f1", unwritable, classlib::rfReplaceAll) + L"\r\n\r\n";
    const std::wstring saveMessage = messages.Seen.back().first;
    EXPECT_EQ(saveMessage.rfind(notWritten, 0), 0u) << classlib::WideToUtf8(saveMessage);
    EXPECT_GT(saveMessage.size(), notWritten.size()) << "the system's reason follows";
    EXPECT_EQ(saveMessage.find(L"Cannot"), std::wstring::npos) << classlib::WideToUtf8(saveMessage);
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"rgb8.png"}));

    const std::wstring damaged = out.File(L"damaged.alb");
    WriteBytes(damaged, std::string("\x00\x01\x02\xFF\xFE garbage without fields\r\n", 29));
    dialog = TDialogAnswer{true, damaged, 0};
    form->btnOpen->Click();
    EXPECT_TRUE(Asked(L"\"" + damaged + L"\" is not an album list: none of its lines describes a picture."));
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"rgb8.png"}));

    dialog = TDialogAnswer{true, saved, 0};
    form->btnOpen->Click();
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"baseline.jpg", L"camera.jpg", L"rgb8.png"}));
    EXPECT_EQ(Sub(1, album::siRotation), L"270");
    EXPECT_FALSE(form->ListModified);
    EXPECT_TRUE(form->btnSave->GetEnabled());
}

// A list holding longer titles and descriptions than the fields take (edited
// by hand, or saved before the fields had a limit) opens with them cut to
// the limit, never inside a line break or a surrogate pair; the user is told
// and the list counts as changed. The cut row is shown at once: the whole
// description in its field kept the window busy for seconds.
TEST_F(MainWindow, AListWithTextsLongerThanTheFieldsOpensCut)
{
    const std::size_t title = album::mainform::kTitleMaxLength, description = album::mainform::kDescriptionMaxLength;
    std::wstring huge;
    while (huge.size() < 30000) huge += L"Sunset-over-the-harbour-" + std::to_wstring(huge.size()) + L";";
    const std::wstring atTitle(title, L't'), atDescription(description, L'd');
    // A story of exactly the limit as the field counts it, a line break
    // being one character: 17 of its characters are line breaks.
    std::wstring story;
    for (std::size_t seen = 0; seen < description; ++seen) story += seen % 117 == 116 ? L"\r\n" : L"s";
    struct {
        const wchar_t* file;
        std::wstring title, description;  // in the list file
        std::wstring shownTitle, shownDescription;
    } cases[] = {
        {L"baseline.jpg", huge, huge, huge.substr(0, title), huge.substr(0, description)},
        {L"camera.jpg", atTitle, atDescription, atTitle, atDescription},
        {L"rgb8.png", L"short", atDescription.substr(1) + L"\r\nnext line", L"short",
         atDescription.substr(1) + L"\r\n"},
        {L"notes.jpg", atTitle.substr(1) + L"\U0001F600", L"", atTitle.substr(1), L""},
        {L"camera.jpg", L"story", story, L"story", story},
    };
    std::vector<album::TAlbumRow> rows;
    for (const auto& c : cases)
        rows.push_back({pictures.File(c.file), {L"0", L"", L"", L"", c.title, c.description}});
    const std::wstring file = out.File(L"long texts.alb");
    album::SaveAlbumList(file, rows);

    // Texts this long are compared without printing them.
    const auto same = [](const std::wstring& Got, const std::wstring& Expected) {
        if (Got == Expected) return ::testing::AssertionSuccess();
        const auto at = std::mismatch(Got.begin(), Got.end(), Expected.begin(), Expected.end()).first - Got.begin();
        return ::testing::AssertionFailure() << Got.size() << " characters instead of " << Expected.size()
                                             << ", first difference at " << at;
    };
    ASSERT_TRUE(form->OpenAlbumList(file));
    ASSERT_EQ(form->LV2->GetItems()->GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(same(Sub(i, album::siTitle), cases[i].shownTitle));
        EXPECT_TRUE(same(Sub(i, album::siDescription), cases[i].shownDescription));
        EXPECT_TRUE(same(form->AlbumRows()[i].SubItem(album::siDescription), cases[i].shownDescription));
    }
    EXPECT_TRUE(Asked(L"In the album list \"" + file + L"\", 3 pictures have a title longer than 500 characters or a "
                      L"description longer than 2000 characters"));
    EXPECT_TRUE(form->ListModified);

    double control = testsupport::RoundTripsMs();
    const ULONGLONG start = ::GetTickCount64();
    SelectRows({0});
    const ULONGLONG took = ::GetTickCount64() - start;
    control = testsupport::ControlAfter(control);
    EXPECT_TRUE(same(form->E_Desc->GetText(), cases[0].shownDescription));
    EXPECT_LT(took, testsupport::PacedBoundMs(1000, control))
        << "showing the row took " << took << " ms (control " << control << " ms)";

    // Texts within the limits open as they are, without a word.
    const std::size_t told = messages.Seen.size();
    form->ListModified = false;
    album::SaveAlbumList(file, {rows[1], rows[4]});
    ASSERT_TRUE(form->OpenAlbumList(file));
    ASSERT_EQ(form->LV2->GetItems()->GetCount(), 2);
    EXPECT_TRUE(same(Sub(0, album::siTitle), atTitle));
    EXPECT_TRUE(same(Sub(0, album::siDescription), atDescription));
    EXPECT_TRUE(same(Sub(1, album::siDescription), story));
    EXPECT_EQ(messages.Seen.size(), told);
    EXPECT_FALSE(form->ListModified);
}

// Both list dialogs start in the program's folder; where no file can be
// made there (a program installed for every user, here a folder that is
// gone) a save there would fail, and both start in the documents instead,
// where the lists are saved. Finding that out leaves no file behind.
TEST_F(MainWindow, ListDialogsStartInTheProgramsFolderUnlessASaveThereFails)
{
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable);
        DropForm();
        const std::wstring folder = writable ? program.Dir.Path() : program.Dir.Path() + L"\\gone";
        form = MakeForm(folder);
        form->AddFiles({pictures.File(L"rgb8.png")}, true);
        dialog = TDialogAnswer{false, L"", 0};
        form->btnSave->Click();
        ASSERT_EQ(dialog.Calls, 1);
        EXPECT_EQ(dialog.StartDir, writable ? folder + L"\\" : documents.Path());
        form->btnOpen->Click();
        ASSERT_EQ(dialog.Calls, 2);
        EXPECT_EQ(dialog.StartDir, writable ? folder + L"\\" : documents.Path());
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((program.Dir.Path() + L"\\~velmo-*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a probe's file stays in the program's folder";
    if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
}

// A picture another program holds open without sharing is not added, and
// the message says so with the system's reason, whether it is added alone
// or among others; it is not called a file of a type the program does not
// read.
TEST_F(MainWindow, APictureHeldByAnotherProgramIsNamedSo)
{
    ::CopyFileW(pictures.File(L"baseline.jpg").c_str(), pictures.File(L"held.jpg").c_str(), FALSE);
    HANDLE held = ::CreateFileW(pictures.File(L"held.jpg").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::wstring reason = pictures.File(L"held.jpg") + L": the file cannot be opened: " +
                                classlib::Trim(classlib::SysErrorMessage(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(form->AddFiles({pictures.File(L"held.jpg")}, true), 0);
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_NE(messages.Seen[0].first.find(reason), std::wstring::npos) << testing::PrintToString(messages.Seen[0].first);
    messages.Seen.clear();
    EXPECT_EQ(form->AddFiles({pictures.File(L"held.jpg"), pictures.File(L"rgb8.png")}, false), 1);
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_NE(messages.Seen[0].first.find(reason), std::wstring::npos) << testing::PrintToString(messages.Seen[0].first);
    ::CloseHandle(held);
}

// The description field counts a line break as one character: a story of
// exactly its limit with 17 line breaks is pasted whole, without a word;
// one character more is left out and the message gives the limit the field
// keeps.
TEST_F(MainWindow, AStoryAtTheDescriptionLimitIsPastedWhole)
{
    BrowsePictures();
    form->btnAddAll->Click();
    messages.Seen.clear();
    SelectRows({0});
    std::wstring story;
    for (std::size_t seen = 0; seen < album::mainform::kDescriptionMaxLength; ++seen)
        story += seen % 117 == 116 ? L"\r\n" : L"s";
    const auto paste = [&](const std::wstring& Text) {
        ASSERT_TRUE(testsupport::SetClipboardText(Text));
        ::SendMessageW(form->E_Desc->GetHandle(), WM_PASTE, 0, 0);
        classlib::Application->ProcessMessages();
    };
    paste(story);
    EXPECT_EQ(Sub(0, album::siDescription), story);
    EXPECT_TRUE(messages.Seen.empty()) << testing::PrintToString(messages.Seen[0].first);

    paste(L"!");
    EXPECT_EQ(Sub(0, album::siDescription), story);
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_NE(messages.Seen[0].first.find(L"at most 2000 characters"), std::wstring::npos);
}

// Opening a list says what it cannot take as it stands: the text of fields
// past a row's description is named with its line and picture (the rows
// open, holding it), and a file too large for a list is refused with its
// size, leaving the album list as it was.
TEST_F(MainWindow, OpeningAListNamesExtraFieldsAndRefusesAHugeFile)
{
    const std::wstring file = out.File(L"hand.alb");
    WriteBytes(file, classlib::WideToUtf8(pictures.File(L"baseline.jpg")) + "|0||||x|y^z|d^e|\r\n" +
                         classlib::WideToUtf8(pictures.File(L"rgb8.png")) + "|0||||t|d|\r\n");
    ASSERT_TRUE(form->OpenAlbumList(file));
    EXPECT_EQ(form->LV2->GetItems()->GetCount(), 2);
    EXPECT_EQ(Sub(0, album::siDescription), L"y\r\nz");
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_NE(messages.Seen[0].first.find(L"line 1 (" + pictures.File(L"baseline.jpg") + L"): d^e"), std::wstring::npos)
        << testing::PrintToString(messages.Seen[0].first);
    EXPECT_EQ(messages.Seen[0].first.find(L"rgb8.png"), std::wstring::npos);
    messages.Seen.clear();

    const std::wstring huge = out.File(L"huge.alb");
    {
        HANDLE h = ::CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size{};
        size.QuadPart = 2ll << 30;
        EXPECT_TRUE(::SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && ::SetEndOfFile(h));
        ::CloseHandle(h);
    }
    form->ListModified = false;
    EXPECT_FALSE(form->OpenAlbumList(huge));
    ::DeleteFileW(huge.c_str());
    EXPECT_EQ(form->LV2->GetItems()->GetCount(), 2);
    ASSERT_EQ(messages.Seen.size(), 1u);
    EXPECT_NE(messages.Seen[0].first.find(L"is 2048 MB, too large for an album list"), std::wstring::npos)
        << testing::PrintToString(messages.Seen[0].first);
}

// ---- the previews --------------------------------------------------------------

// The corner of Image whose pixel is green (the block a camera picture of
// CameraPicture holds): 0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right; -1 when none or several are.
int GreenCorner(imaging::TPxBitmap* Image)
{
    const int w = Image->GetWidth(), h = Image->GetHeight();
    const POINT corners[] = {{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}};
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        const imaging::TPxRGB c = Image->GetPixelAsRGB(corners[i].x, corners[i].y);
        if (c.g > 0xB0 && c.r < 0x60 && c.b < 0x60) {
            if (found >= 0) return -1;
            found = i;
        }
    }
    return found;
}

// A 60 x 40 picture whose stored pixels hold a green block at their top
// left: a JPEG whose EXIF orientation is Orientation, or (".tif") a TIFF
// without an EXIF block whose page states Orientation.
void CameraPicture(const std::wstring& FileName, int Orientation)
{
    imaging::TPxBitmap image(60, 40, imaging::px24RGB);
    image.Fill(0x3060C0);
    image.FillRect(0, 0, 20, 12, 0x10F020);
    if (FileName.ends_with(L".tif")) {
        ASSERT_TRUE(albumtest::SaveTIFFWithOrientation(image, FileName, Orientation));
        return;
    }
    auto io = imaging::TImgIO::CreateForBitmap(&image);
    io->FileParams->HasEXIF = true;
    io->FileParams->SetEXIFOrientation(Orientation);
    io->SaveJPEGToFile(FileName);
    ASSERT_FALSE(io->AbortFlag);
}

// Both small previews show a camera picture as the album will: the whole
// orientation (mirroring and turn) applied, the file list's preview the same
// way as the album list's, and the row added with the turn that goes with
// it; a TIFF page's orientation as a JPEG's EXIF one.
TEST_F(MainWindow, PreviewsShowCameraPicturesTheWayTheAlbumWill)
{
    struct Case {
        int Orientation;
        bool Portrait;  // shown taller than wide
        int Corner;     // where the stored top-left block shows
    };
    const Case cases[] = {
        {1, false, 0}, {2, false, 1}, {3, false, 3}, {4, false, 2},
        {5, true, 0},  {6, true, 1},  {7, true, 3},  {8, true, 2},
    };
    testsupport::TempDir camera;
    const wchar_t* const kinds[] = {L".jpg", L".tif"};
    for (const Case& c : cases)
        for (const wchar_t* kind : kinds) CameraPicture(camera.File(L"o" + std::to_wstring(c.Orientation) + kind), c.Orientation);
    form->CB1->SetItemIndex(6);
    form->CB1Change(form->CB1);
    form->LV1->SetPath(camera.Path());
    // The list reads the folder beside the window: its fill is waited for.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return form->LV1->GetItems()->GetCount() == 16; }))
        << form->LV1->GetItems()->GetCount();
    form->btnAddAll->Click();
    ASSERT_EQ(form->LV2->GetItems()->GetCount(), 16);
    for (const Case& c : cases)
        for (const wchar_t* kind : kinds) {
            const std::wstring name = L"o" + std::to_wstring(c.Orientation) + kind;
            SCOPED_TRACE(testing::PrintToString(name));
            int shell = -1;
            for (int i = 0; i < form->LV1->GetItems()->GetCount(); ++i)
                if (classlib::ExtractFileName(form->LV1->GetItemPathAt(i)) == name) shell = i;
            ASSERT_GE(shell, 0);
            int album = -1;
            for (int i = 0; i < form->LV2->GetItems()->GetCount(); ++i)
                if (classlib::ExtractFileName(Row(i)->GetCaption()) == name) album = i;
            ASSERT_GE(album, 0);
            EXPECT_EQ(Sub(album, album::siRotation), album::RotationOfOrientation(c.Orientation));
            form->LV1->SetItemIndex(shell);
            SelectRows({album});
            // The previews load off the window's thread, the album list's once
            // the selection stays still.
            EXPECT_TRUE(testsupport::PumpUntil(
                [&] { return form->ImPreView1->GetPxBitmap() != nullptr && form->ImPreview2->GetPxBitmap() != nullptr; },
                5));
            for (imaging::TImgMView* grid : {form->ImPreView1, form->ImPreview2}) {
                imaging::TPxBitmap* shown = grid->GetPxBitmap();
                ASSERT_NE(shown, nullptr) << testing::PrintToString(grid->GetName());
                EXPECT_EQ(shown->GetHeight() > shown->GetWidth(), c.Portrait) << testing::PrintToString(grid->GetName());
                EXPECT_EQ(GreenCorner(shown), c.Corner) << testing::PrintToString(grid->GetName());
            }
        }
}

// The file list selects whole rows: the selected file's mark runs on past
// its name to the row's end.
TEST_F(MainWindow, TheFileListMarksTheWholeRow)
{
    BrowsePictures();
    ASSERT_GE(form->LV1->GetItems()->GetCount(), 2);
    form->LV1->SetItemIndex(0);
    HWND wnd = form->LV1->GetHandle();
    ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT rows[2]{};
    for (int i = 0; i < 2; ++i) {
        rows[i].left = LVIR_BOUNDS;
        ASSERT_TRUE(::SendMessageW(wnd, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&rows[i])));
    }
    RECT client{};
    ::GetClientRect(wnd, &client);
    // Near the right end of each row, far past the names.
    const int x = std::min(rows[0].right, client.right) - 4;
    HDC dc = ::GetDC(wnd);
    const COLORREF selected = ::GetPixel(dc, x, (rows[0].top + rows[0].bottom) / 2);
    const COLORREF plain = ::GetPixel(dc, x, (rows[1].top + rows[1].bottom) / 2);
    ::ReleaseDC(wnd, dc);
    EXPECT_NE(selected, plain) << "the mark ends with the name";
}

// ---- files that take long to read -------------------------------------------------

// The colour at the middle of what Grid shows (0xBBGGRR); -1 when it shows
// nothing.
long long ShownColour(imaging::TImgMView* Grid)
{
    imaging::TPxBitmap* shown = Grid->GetPxBitmap();
    if (!shown || shown->GetWidth() == 0) return -1;
    const imaging::TPxRGB c = shown->GetPixelAsRGB(shown->GetWidth() / 2, shown->GetHeight() / 2);
    return c.r | c.g << 8 | c.b << 16;
}

// A file chosen in the file list that takes long to read holds neither the
// window nor the next file's preview: the window answers while it is read,
// the next file chosen shows, the slow read is stopped, and a read that does
// not stop never shows its picture once another file was chosen.
TEST_F(MainWindow, ASlowFileHoldsNeitherTheWindowNorTheNextPreview)
{
    using albumtest::TSlowKind;
    albumtest::TSlowPictures slow;
    constexpr unsigned kRed = 0x0000FF, kGreen = 0x00FF00;
    albumtest::TSlowPictures::Write(pictures.File(L"held.slow"), TSlowKind::Held, kRed);
    albumtest::TSlowPictures::Write(pictures.File(L"stubborn.slow"), TSlowKind::Stubborn, kRed);
    albumtest::TSlowPictures::Write(pictures.File(L"quick.slow"), TSlowKind::Quick, kGreen);
    BrowsePictures();
    const auto choose = [&](const std::wstring& Name) {
        for (int i = 0; i < form->LV1->GetItems()->GetCount(); ++i)
            if (classlib::ExtractFileName(form->LV1->GetItemPathAt(i)) == Name) form->LV1->SetItemIndex(i);
        ASSERT_EQ(form->E1->GetText(), Name);
    };

    EXPECT_TRUE(albumtest::AnswersWhile(form->GetHandle(), slow, [&] { choose(L"held.slow"); }));
    choose(L"quick.slow");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ShownColour(form->ImPreView1) == kGreen; }))
        << ShownColour(form->ImPreView1);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return slow.Stopped() == 1; })) << "the abandoned read was not stopped";

    choose(L"stubborn.slow");
    ASSERT_TRUE(slow.WaitHeld());
    choose(L"quick.slow");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ShownColour(form->ImPreView1) == kGreen; }));
    // The stubborn read ends with its picture after the quick one showed.
    slow.Release();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return album::TBackgroundRead::Running() == 0; }));
    testsupport::PumpUntil([] { return false; }, 1);
    EXPECT_EQ(ShownColour(form->ImPreView1), kGreen) << "the abandoned read's picture was shown";
}

// The program's end asks every read the windows still hold to stop before
// it waits for them: a preview read held until its read is stopped ends at
// once, stopped, with nothing of it left running; a read that does not look
// at its stop request keeps the end waiting no longer than its bound.
TEST_F(MainWindow, TheEndStopsTheReadsTheWindowsHoldBeforeItWaits)
{
    using albumtest::TSlowKind;
    albumtest::TSlowPictures slow;
    albumtest::TSlowPictures::Write(pictures.File(L"held.slow"), TSlowKind::Held, 0x0000FF);
    albumtest::TSlowPictures::Write(pictures.File(L"stubborn.slow"), TSlowKind::Stubborn, 0x0000FF);
    BrowsePictures();
    const auto choose = [&](const std::wstring& Name) {
        for (int i = 0; i < form->LV1->GetItems()->GetCount(); ++i)
            if (classlib::ExtractFileName(form->LV1->GetItemPathAt(i)) == Name) form->LV1->SetItemIndex(i);
        ASSERT_EQ(form->E1->GetText(), Name);
    };
    choose(L"held.slow");
    ASSERT_TRUE(slow.WaitHeld());
    ASSERT_GE(album::TBackgroundRead::Running(), 1);
    // The program goes on for the tests after this one.
    const classlib::TOnExit goOn([] { album::SetBuildMessagesEnded(false); });
    // The bound is far above what a stopped read takes on a busy machine.
    EXPECT_TRUE(album::EndReads(20000));
    EXPECT_EQ(slow.Stopped(), 1);
    EXPECT_EQ(album::TBackgroundRead::Running(), 0);

    choose(L"stubborn.slow");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return slow.Held() == 1; }));
    EXPECT_FALSE(album::EndReads(50));
    EXPECT_EQ(album::TBackgroundRead::Running(), 1);
    slow.Release();
    EXPECT_TRUE(album::EndReads(20000));
}

// Adding one file that takes long to read: the window answers meanwhile,
// with the wait cursor and the adding told in the status bar, and Esc
// abandons the read, which is stopped, and adds nothing.
TEST_F(MainWindow, EscAbandonsTheSlowReadOfASingleAdd)
{
    albumtest::TSlowPictures slow;
    const std::wstring file = pictures.File(L"held.slow");
    albumtest::TSlowPictures::Write(file, albumtest::TSlowKind::Held, 0x0000FF);
    struct {
        bool Adding = false;
        HCURSOR Cursor = nullptr;
        std::wstring Status;
    } during;
    TPostedCall esc([&] {
        during.Adding = form->BuildRunning();
        during.Cursor = ::GetCursor();
        during.Status = form->TmP6->GetCaption();
        wchar_t key = 27;
        if (during.Adding) form->FormKeyPress(form, key);
    });
    int added = -1;
    EXPECT_TRUE(albumtest::AnswersWhile(
        form->GetHandle(), slow, [&] { added = form->AddFiles({file}, true); }, [&] { esc.Post(); }));
    EXPECT_EQ(added, 0);
    EXPECT_EQ(form->LV2->GetItems()->GetCount(), 0);
    EXPECT_TRUE(during.Adding);
    EXPECT_EQ(during.Cursor, ::LoadCursorW(nullptr, IDC_WAIT));
    EXPECT_EQ(during.Status.rfind(L"Adding pictures: ", 0), 0u) << testing::PrintToString(during.Status);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return slow.Stopped() == 1; })) << "the abandoned read was not stopped";
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_TRUE(messages.Seen.empty()) << "an abandoned file is no refused file";
    // Once the file reads at once it goes in as before.
    slow.Release();
    EXPECT_EQ(form->AddFiles({file}, true), 1);
    EXPECT_EQ(Captions(), std::vector<std::wstring>{L"held.slow"});
}

// Adding many files while one is held by a reader that does not look at its
// stop request: Esc ends the adding at once, without waiting for that read;
// the pictures added before stay, and the abandoned read, once it ends, adds
// nothing and tells nothing.
TEST_F(MainWindow, EscEndsTheAddingOfManyWithoutWaitingForARead)
{
    using albumtest::TSlowKind;
    albumtest::TSlowPictures slow;
    std::vector<std::wstring> files;
    for (const auto& [name, kind] : {std::pair{L"a.slow", TSlowKind::Quick}, std::pair{L"b.slow", TSlowKind::Quick},
                                     std::pair{L"c.slow", TSlowKind::Stubborn}, std::pair{L"d.slow", TSlowKind::Quick}}) {
        files.push_back(pictures.File(name));
        albumtest::TSlowPictures::Write(files.back(), kind, 0x00FF00);
    }
    std::atomic<bool> pressed{false}, returned{false};
    ULONGLONG pressedAt = 0;
    // Esc once the two files before the held one are in.
    TPostedCall esc([&] {
        if (pressed || form->LV2->GetItems()->GetCount() < 2) return;
        pressed = true;
        pressedAt = ::GetTickCount64();
        wchar_t key = 27;
        form->FormKeyPress(form, key);
    });
    // Asks for Esc while the read is held; lets the read go after 10 s at
    // the latest, so that a window that waits for it comes free.
    std::thread presser([&] {
        for (int i = 0; i < 500 && !returned; ++i) {
            if (slow.Held() > 0 && !pressed) esc.Post();
            ::Sleep(20);
        }
        slow.Release();
    });
    const int added = form->AddFiles(files, false);
    const ULONGLONG tookMs = ::GetTickCount64() - pressedAt;
    const int heldAtEnd = slow.Held();
    returned = true;
    presser.join();
    ASSERT_TRUE(pressed.load());
    EXPECT_EQ(heldAtEnd, 1) << "the adding waited for the read";
    EXPECT_LE(tookMs, testsupport::PacedNowMs(1000));
    EXPECT_EQ(added, 2);
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_TRUE(testsupport::PumpUntil([&] { return album::TBackgroundRead::Running() == 0; }));
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"a.slow", L"b.slow"}));
    EXPECT_TRUE(messages.Seen.empty()) << "an abandoned file is no refused file";
}

// Esc while a build's worker is held by a reader that does not look at its
// stop request: the window says at once that the build is being cancelled,
// and the build ends without waiting for that read, which still counts for
// the program's end; once the read ends, the build's work folder is gone and
// nothing of the build reached the album folder.
TEST_F(MainWindow, EscEndsABuildWithoutWaitingForItsWorkers)
{
    using albumtest::TSlowKind;
    albumtest::TSlowPictures slow;
    const std::wstring held = pictures.File(L"held.slow");
    albumtest::TSlowPictures::Write(held, TSlowKind::Stubborn, 0x00FF00);
    form->AddAlbumRow(held, L"0");
    form->EAlbName->SetText(L"Held");
    std::atomic<bool> pressed{false}, returned{false};
    ULONGLONG pressedAt = 0;
    std::wstring shown;
    TPostedCall esc([&] {
        if (pressed || !form->BuildRunning()) return;
        pressed = true;
        pressedAt = ::GetTickCount64();
        wchar_t key = 27;
        form->FormKeyPress(form, key);
        shown = form->TmP6->GetCaption();
    });
    // Asks for Esc while the read is held; lets the read go after 10 s at
    // the latest, so that a window that waits for it comes free.
    std::thread presser([&] {
        for (int i = 0; i < 500 && !returned; ++i) {
            if (slow.Held() > 0 && !pressed) esc.Post();
            ::Sleep(20);
        }
        slow.Release();
    });
    form->btnStart->Click();
    const ULONGLONG tookMs = ::GetTickCount64() - pressedAt;
    const int heldAtEnd = slow.Held();
    const int readsAtEnd = album::TBackgroundRead::Running();
    returned = true;
    presser.join();
    ASSERT_TRUE(pressed.load());
    EXPECT_EQ(shown, L"Cancelling...");
    EXPECT_EQ(heldAtEnd, 1) << "the build waited for its worker";
    EXPECT_GE(readsAtEnd, 1) << "the program's end would not wait for the worker";
    EXPECT_LE(tookMs, testsupport::PacedNowMs(1000));
    EXPECT_FALSE(form->BuildRunning());
    EXPECT_EQ(Sub(0, album::siNumber), L"");

    EXPECT_TRUE(testsupport::PumpUntil([&] { return album::TBackgroundRead::Running() == 0; }));
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{}) << "the build left files behind";
}

// Start pressed at once after Esc ended a build whose worker still reads:
// the cancel's message names the work folder that stays until that read
// ends (not that nothing was left); the new build says that the cancelled
// one is still ending and waits for it while the window answers, then
// builds the album, with no word of another copy of the program.
TEST_F(MainWindow, StartAfterEscWaitsForTheCancelledBuildThenBuilds)
{
    using albumtest::TSlowKind;
    albumtest::TSlowPictures slow;
    const std::wstring held = pictures.File(L"held.slow");
    albumtest::TSlowPictures::Write(held, TSlowKind::Stubborn, 0x00FF00);
    form->AddAlbumRow(held, L"0");
    form->EAlbName->SetText(L"Held");
    ASSERT_TRUE(RepairEnds());
    std::atomic<bool> pressed{false}, returned{false};
    TPostedCall esc([&] {
        if (pressed || !form->BuildRunning()) return;
        pressed = true;
        wchar_t key = 27;
        form->FormKeyPress(form, key);
    });
    std::thread presser([&] {
        for (int i = 0; i < 500 && !returned; ++i) {
            if (slow.Held() > 0 && !pressed) esc.Post();
            ::Sleep(20);
        }
    });
    form->btnStart->Click();
    returned = true;
    presser.join();
    ASSERT_TRUE(pressed.load());
    ASSERT_EQ(slow.Held(), 1) << "the read ended before the test could look";
    const std::wstring work = out.File(L"Held.velmo-new");
    ASSERT_FALSE(messages.Seen.empty());
    const std::wstring cancelled = messages.Seen.back().first;
    EXPECT_NE(cancelled.find(work), std::wstring::npos) << testing::PrintToString(cancelled);
    EXPECT_EQ(cancelled.find(L"nothing of this build was left"), std::wstring::npos);
    EXPECT_TRUE(FileExists(work));
    messages.Seen.clear();

    // The second Start: once its wait is shown, the window is asked whether
    // it answers (from another thread) and the read is let go; after 10 s
    // it is let go anyway, so that a build that waits for it comes free.
    std::wstring waitShown;
    std::atomic<bool> answered{false}, over{false};
    TPostedCall look([&] {
        if (waitShown.empty() && form->BuildRunning() && !form->TmP6->GetCaption().empty() &&
            form->TmP6->GetCaption().find(L"still ending") != std::wstring::npos)
            waitShown = form->TmP6->GetCaption();
    });
    std::thread prober([&] {
        for (int i = 0; i < 500 && !over; ++i) {
            look.Post();
            ::Sleep(20);
            if (!answered && slow.Held() == 1 && form->HandleAllocated()) {
                DWORD_PTR result = 0;
                if (i > 5 && ::SendMessageTimeoutW(form->GetHandle(), WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result))
                    answered = true;
            }
            if (answered && i > 10) break;
        }
        slow.Release();
    });
    form->btnStart->Click();
    over = true;
    prober.join();
    EXPECT_TRUE(answered.load()) << "the window did not answer while the build waited";
    EXPECT_NE(waitShown.find(L"cancelled build of this album is still ending"), std::wstring::npos)
        << testing::PrintToString(waitShown);
    EXPECT_FALSE(Asked(L"Another copy of the program")) << "the build's own worker was taken for another copy";
    EXPECT_TRUE(FileExists(out.File(L"Held\\index.html"))) << "the album was not built";
    EXPECT_TRUE(testsupport::PumpUntil([&] { return album::TBackgroundRead::Running() == 0; }));
    EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{L"Held"});
}

// ---- settings, size and language -------------------------------------------------

// Closing writes the settings, a new window reads them back; the window
// never gets smaller than its design size.
TEST_F(MainWindow, SettingsSurviveAndTheDesignSizeIsTheMinimum)
{
    const int minWidth = form->GetConstraints().MinWidth;
    const int minHeight = form->GetConstraints().MinHeight;
    EXPECT_GT(minWidth, 0);
    form->SetBounds(10, 10, 100, 100);
    EXPECT_EQ(form->GetWidth(), minWidth);
    EXPECT_EQ(form->GetHeight(), minHeight);

    form->SetBounds(20, 30, minWidth + 50, minHeight + 40);
    form->EAlbName->SetText(L"Summer");
    form->LV1->SetPath(pictures.Path());
    form->Close();
    DropForm();
    form = MakeForm();
    EXPECT_EQ(form->EAlbName->GetText(), L"Summer");
    EXPECT_EQ(form->GetWidth(), minWidth + 50);
    EXPECT_EQ(form->GetHeight(), minHeight + 40);
    EXPECT_EQ(form->LV1->GetPath(), classlib::IncludeTrailingPathDelimiter(pictures.Path()));
}

// The window closed while its folder tree still walks down to the stored
// input folder (a level on a slow share answers late): the folder stored
// is the one the user had, not whatever the tree or the file list showed
// meanwhile.
TEST_F(MainWindow, AFolderStillBeingReachedAtCloseIsTheOneStored)
{
    const std::wstring slow = pictures.File(L"slowshare");
    const std::wstring inner = pictures.File(L"slowshare\\inner");
    ASSERT_TRUE(::CreateDirectoryW(slow.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(inner.c_str(), nullptr));
    const album::TProgramEnvironment env = form->Settings.GetEnvironment();
    DropForm();
    const auto stored = [&] {
        album::TSettings s(key.Places(), env);
        s.Readini();
        return s.InputFolder;
    };
    {
        album::TSettings s(key.Places(), env);
        s.Readini();
        s.InputFolder = inner;
        ASSERT_TRUE(s.Writeini());
    }
    ASSERT_EQ(stored(), inner);

    // The reads of the slow level wait (10 s at most) until released; no
    // caller waits for a read meanwhile.
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> holding{0};
    shell::TShellTree::FolderReadHook = [&](const std::wstring& Folder) {
        if (::lstrcmpiW(classlib::ExcludeTrailingPathDelimiter(Folder).c_str(), slow.c_str()) != 0) return;
        ++holding;
        ::WaitForSingleObject(go, 10000);
        --holding;
    };
    const DWORD waitMs = shell::TShellTree::ReadWaitMs;
    shell::TShellTree::ReadWaitMs = 0;
    const classlib::TOnExit restore([&] {
        ::SetEvent(go);
        for (int i = 0; i < 1000 && holding > 0; ++i) ::Sleep(10);
        shell::TShellTree::FolderReadHook = nullptr;
        shell::TShellTree::ReadWaitMs = waitMs;
        ::CloseHandle(go);
    });
    form = MakeForm();
    const DWORD start = ::GetTickCount();
    while (holding == 0 && ::GetTickCount() - start < 30000) {
        testsupport::PumpMessages();
        classlib::CheckSynchronize(5);
    }
    ASSERT_EQ(holding, 1) << "the walk down never reached the slow level";
    form->Close();
    EXPECT_EQ(::lstrcmpiW(stored().c_str(), inner.c_str()), 0) << classlib::WideToUtf8(stored());
}

// A settings key the user may read but not write: the window starts with
// the stored settings, and the close says once, with the system's reason,
// that this run's settings could not be stored.
TEST_F(MainWindow, SettingsThatCannotBeStoredAreToldAtClose)
{
    form->EAlbName->SetText(L"Kept");
    form->Close();
    DropForm();
    messages.Seen.clear();
    {
        const testsupport::TReadOnlyKey readOnly(key.Places().User);
        ASSERT_TRUE(readOnly.Applied());
        form = MakeForm();
        EXPECT_EQ(form->EAlbName->GetText(), L"Kept");
        EXPECT_TRUE(messages.Seen.empty());
        form->EAlbName->SetText(L"Changed");
        form->Close();
        ASSERT_EQ(messages.Seen.size(), 1u);
        const std::wstring& text = messages.Seen[0].first;
        EXPECT_NE(text.find(L"could not be stored"), std::wstring::npos) << testing::PrintToString(text);
        EXPECT_NE(text.find(classlib::Trim(classlib::SysErrorMessage(ERROR_ACCESS_DENIED))), std::wstring::npos)
            << testing::PrintToString(text);
        DropForm();
    }
    form = MakeForm();
    EXPECT_EQ(form->EAlbName->GetText(), L"Kept");
}

// A translation file found at start shows its language in the menu;
// choosing it translates the window, and the menu marks it.
TEST_F(MainWindow, LanguageMenuAppliesTranslations)
{
    const std::wstring languages = program.Dir.Path() + L"\\Languages";
    ::CreateDirectoryW(languages.c_str(), nullptr);
    WriteBytes(languages + L"\\Morvane_Deu.txt",
               "\xEF\xBB\xBF// German\r\npriLangId=07\r\nbtnStart=Los\r\nbtnExit=Beenden\r\n"
               "msgFileOf=Datei\r\n");
    DropForm();
    form = MakeForm();
    toolbar::TMbItem* german = form->LanguageItem(7);
    ASSERT_NE(german, nullptr);
    EXPECT_TRUE(german->GetVisible());
    EXPECT_FALSE(form->LanguageItem(25)->GetVisible());
    german->Click();
    EXPECT_EQ(classlib::StripAccelerator(form->btnStart->GetCaption()), L"Los");
    EXPECT_EQ(classlib::StripAccelerator(form->mnuExit->GetCaption()), L"Beenden");
    EXPECT_EQ(form->msgFileOf, L"Datei");
    EXPECT_EQ(classlib::StripAccelerator(form->btnAdd->GetCaption()), L"Add to list >>")
        << "a key the file lacks shows in English, not its name";
    form->mnuLanguagePopUp(form->mnuLanguage, false);
    EXPECT_TRUE(german->GetChecked());
    EXPECT_FALSE(form->English->GetChecked());
    form->English->Click();
    EXPECT_EQ(classlib::StripAccelerator(form->btnStart->GetCaption()), L"Start");
}

// The file-type box's open list shows its longest entry whole in the box's
// font, whatever the language, and never runs off the monitor's work area.
TEST_F(MainWindow, FileTypeListIsAsWideAsItsLongestEntry)
{
    const std::wstring languages = program.Dir.Path() + L"\\Languages";
    ::CreateDirectoryW(languages.c_str(), nullptr);
    const std::string russian = "\xD0\x92\xD1\x81\xD0\xB5 \xD0\xBF\xD0\xBE\xD0\xB4\xD0\xB4\xD0\xB5\xD1\x80\xD0\xB6"
                                "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xB5\xD0\xBC\xD1\x8B\xD0\xB5 \xD0\xB3\xD1\x80\xD0\xB0"
                                "\xD1\x84\xD0\xB8\xD1\x87\xD0\xB5\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB5 \xD1\x84\xD0\xB0"
                                "\xD0\xB9\xD0\xBB\xD1\x8B";
    WriteBytes(languages + L"\\Morvane_Rus.txt", "\xEF\xBB\xBFpriLangId=25\r\nstrAllGraphics=" + russian + "\r\n");
    WriteBytes(languages + L"\\Morvane_Deu.txt",
               "\xEF\xBB\xBFpriLangId=07\r\nstrAllGraphics=" + std::string(400, 'W') + "\r\n");
    DropForm();
    form = MakeForm();
    const auto textWidth = [&](const std::wstring& Text) {
        HDC dc = ::GetDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, form->CB1->GetFont()->GetHandle());
        SIZE size{};
        ::GetTextExtentPoint32W(dc, Text.c_str(), static_cast<int>(Text.size()), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(nullptr, dc);
        return static_cast<int>(size.cx);
    };
    const auto dropped = [&] {
        return static_cast<int>(::SendMessageW(form->CB1->GetHandle(), CB_GETDROPPEDWIDTH, 0, 0));
    };
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(form->CB1->GetHandle(), MONITOR_DEFAULTTONEAREST), &monitor));
    const int workWidth = monitor.rcWork.right - monitor.rcWork.left;

    form->LanguageItem(25)->Click();
    const std::wstring longest = form->CB1->GetItems()->GetStrings(0);
    ASSERT_EQ(longest, classlib::Utf8ToWide(russian));
    EXPECT_GT(dropped(), textWidth(longest) + ::GetSystemMetrics(SM_CXVSCROLL)) << "the entry is cut";
    EXPECT_GE(dropped(), form->CB1->GetWidth());

    form->LanguageItem(7)->Click();
    EXPECT_EQ(dropped(), workWidth) << "an entry wider than the screen";

    form->English->Click();
    int widest = 0;
    for (int i = 0; i < form->CB1->GetItems()->GetCount(); ++i)
        widest = std::max(widest, textWidth(form->CB1->GetItems()->GetStrings(i)));
    EXPECT_GT(dropped(), widest + ::GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_LE(dropped(), std::max(widest + 80, form->CB1->GetWidth())) << "no wider than needed";
}

}  // namespace
