/*
 * Runs the system open and save file dialogs with an image preview pane and a format-aware filter
 * list. TPxCommonDialog takes the dialog window through the open hook, subclasses it and sends its
 * messages to virtual handlers. A thread-local pointer hands the object from RunModal to that
 * hook. TOpenImgDialog builds the OPENFILENAMEW record and an in-memory child template, then lays
 * its panels beside and below the system controls. It previews the selected file as one picture or
 * as a grid of frames on each selection change. TSaveImgDialog adds the Advanced button, a 100 ms
 * poll that tracks the chosen format, and restores the attached parameters on cancel.
 */
#include "imaging/views/dialogs/PxOpenSaveDlg.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/StringList.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/formats/pcx/DcxFile.h"
#include "imaging/io/formats/gif/GifReader.h"
#include "imaging/io/formats/ico/IcoReader.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxOwnerWindow.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/views/grid/ImgMIO.h"
#include "imaging/views/dialogs/PxIOPreviews.h"

namespace imaging {

namespace {

// Name of the window property that stores the TPxCommonDialog pointer on the subclassed dialog
// window; ObjectWndProc finds the object through it and WM_NCDESTROY removes it.
const wchar_t kObjectProp[] = L"PxCommonDialogObject";
// Set by RunModal just before the system dialog function runs and taken, then cleared, by the hook
// on WM_INITDIALOG. Being thread_local, dialogs on different threads cannot pick up each other's
// object.
thread_local TPxCommonDialog* creatingDialog = nullptr;

constexpr int kStandardArea = 1119;  // the template's placeholder of the standard controls
constexpr int kFileNameBox = 1152;   // the file-name box of the system dialog
constexpr int kFileNameEdit = 1148;

std::wstring Msg(int Index, TMsgLanguage Language) { return PxGetMsgText(Index, Language); }

// Lowercases each character with towlower, so results follow the C locale; BuildFilter and the
// extension checks use it to compare extensions.
std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Strips spaces, tabs, CR and LF from both ends; a string of only those characters, or an empty
// one, gives an empty string.
std::wstring Trim(const std::wstring& s)
{
    const size_t a = s.find_first_not_of(L" \t\r\n");
    if (a == std::wstring::npos)
        return std::wstring();
    const size_t b = s.find_last_not_of(L" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Splits at every '|', keeping empty pieces: "a||b" gives {"a", "", "b"}, "a|" gives {"a", ""},
// and "" gives one empty piece. In a filter string the even indexes are the descriptions and the
// odd ones are the patterns.
std::vector<std::wstring> SplitBar(const std::wstring& s)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = s.find(L'|', start);
        parts.push_back(s.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (bar == std::wstring::npos)
            break;
        start = bar + 1;
    }
    return parts;
}

// A dialog template in memory: a child control dialog of Cx x Cy dialog
// units with one static placeholder (id 1119) where the system dialog puts
// its standard controls. The memory is GMEM_FIXED, so the handle is the
// address the system dialog reads.
HGLOBAL MakeTemplate(short Cx, short Cy, short X, short Y, short W, short H)
{
    // Built as 16-bit words in the DLGTEMPLATE layout: header, menu, class, title, then the point
    // size and typeface that DS_SETFONT requires, followed by one DLGITEMTEMPLATE.
    std::vector<WORD> t;
    auto dword = [&](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    auto text = [&](const wchar_t* s) {
        for (; *s; ++s)
            t.push_back(static_cast<WORD>(*s));
        t.push_back(0);
    };
    // The style flags come before the extended style; DS_CONTROL makes the dialog a child control
    // area inside the system dialog rather than a separate window.
    dword(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_CONTROL | DS_SETFONT | DS_3DLOOK);
    dword(0);
    t.push_back(1);  // one item
    t.push_back(0);
    t.push_back(0);
    t.push_back(static_cast<WORD>(Cx));
    t.push_back(static_cast<WORD>(Cy));
    t.push_back(0);  // no menu
    t.push_back(0);  // standard class
    t.push_back(0);  // no title
    t.push_back(8);  // point size
    text(L"Helv");
    if (t.size() % 2)
        t.push_back(0);  // items start on a DWORD boundary
    dword(WS_CHILD | WS_VISIBLE | WS_GROUP);
    dword(0);
    t.push_back(static_cast<WORD>(X));
    t.push_back(static_cast<WORD>(Y));
    t.push_back(static_cast<WORD>(W));
    t.push_back(static_cast<WORD>(H));
    // The item's id, followed by the 0xFFFF marker and the predefined class atom instead of a
    // class name string.
    t.push_back(kStandardArea);
    t.push_back(0xFFFF);
    t.push_back(0x0082);  // static
    t.push_back(0);       // no text
    t.push_back(0);       // no creation data
    // The allocation adds 16 zero bytes past the last word; GMEM_FIXED makes the returned handle
    // usable directly as the pointer for memcpy.
    HGLOBAL mem = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, t.size() * sizeof(WORD) + 16);
    if (mem)
        std::memcpy(mem, t.data(), t.size() * sizeof(WORD));
    return mem;
}

// Centres the window on the primary screen from its current outer size; a null handle, or a failed
// GetWindowRect, leaves it where it is.
void CenterWindow(HWND Wnd)
{
    RECT r;
    if (!Wnd || !GetWindowRect(Wnd, &r))
        return;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    SetWindowPos(Wnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0,
                 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// 16 x 16 glyphs on olive (the transparent colour, bottom-left pixel).
std::unique_ptr<classlib::TBitmap> MakeGlyph(bool Play)
{
    // The play glyph is a white box with a black triangle. The other is a white rectangle with a
    // circle and a short diagonal line drawn over it.
    auto b = std::make_unique<classlib::TBitmap>();
    b->SetPixelFormat(classlib::pf24bit);
    b->SetSize(16, 16);
    classlib::TCanvas* c = b->GetCanvas();
    c->GetBrush()->SetStyle(classlib::bsSolid);
    c->GetBrush()->SetColor(static_cast<classlib::TColor>(RGB(128, 128, 0)));
    c->FillRect(RECT{0, 0, 16, 16});
    c->GetPen()->SetColor(classlib::clBlack);
    if (Play) {
        c->GetBrush()->SetColor(classlib::clWhite);
        c->Rectangle(1, 1, 15, 15);
        c->GetBrush()->SetColor(classlib::clBlack);
        const POINT tri[3] = {{5, 4}, {11, 8}, {5, 12}};
        Polygon(c->GetHandle(), tri, 3);
    } else {
        c->GetBrush()->SetColor(classlib::clWhite);
        c->Rectangle(2, 1, 11, 14);
        c->GetBrush()->SetStyle(classlib::bsClear);
        c->Ellipse(7, 7, 13, 13);
        c->MoveTo(12, 12);
        c->LineTo(15, 15);
    }
    return b;
}

// Screen pixels per inch over 96: 96 ppi gives 1.0 and 144 ppi gives 1.5. Without a Screen object
// it stays 1.0.
double ScaleFactor()
{
    const int ppi = classlib::Screen ? classlib::Screen->GetPixelsPerInch() : 96;
    return ppi / 96.0;
}

// Scales a 96-ppi layout value and rounds it: S(23) at 144 ppi is lround(34.5) = 35.
int S(double v) { return static_cast<int>(std::lround(v * ScaleFactor())); }

// Like S, except that 120 ppi uses 1.333 instead of 1.25: T(93) at 120 ppi gives 124, where S(93)
// would give 116.
int T(double v)
{
    const int ppi = classlib::Screen ? classlib::Screen->GetPixelsPerInch() : 96;
    const double t = ppi == 120 ? 1.333 : ppi / 96.0;
    return static_cast<int>(std::lround(v * t));
}

}  // namespace

// ---- TPxDialogProgressBar

TPxDialogProgressBar::TPxDialogProgressBar(classlib::TComponent* Owner) : classlib::TSystemControl(Owner)
{
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
}

void TPxDialogProgressBar::SetPosition(int Value)
{
    // The position is clamped to 0..100 and kept, so CreateHandleDone can replay it when the
    // control is created later.
    position_ = std::clamp(Value, 0, 100);
    if (HandleAllocated())
        SendMessageW(GetHandle(), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void TPxDialogProgressBar::CreateHandleDone()
{
    classlib::TSystemControl::CreateHandleDone();
    // The range is set to 0..100 on each new handle before the stored position is applied, which
    // lets SetPosition take plain percentages.
    SendMessageW(GetHandle(), PBM_SETRANGE32, 0, 100);
    SendMessageW(GetHandle(), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

// ---- helpers

std::wstring PxPreviewFileSizeText(int64_t Size, TMsgLanguage Language)
{
    // Sizes of 1024 and up are shown in whole kilo units by integer division (1536 gives 1).
    // Smaller sizes are shown as the raw count with the other unit text.
    return Msg(127, Language) + L": " +
           (Size >= 1024 ? std::to_wstring(Size / 1024) + L" " + Msg(147, Language)
                         : std::to_wstring(Size) + L" " + Msg(145, Language));
}

// Takes the first extension of a pattern list: "*.jpg;*.jpeg" has its dot at 1 and its ';' at 5,
// so the result is ".jpg". Without a dot the result is empty.
std::wstring PxPatternToExtension(const std::wstring& Patterns)
{
    const size_t dot = Patterns.find(L'.');
    if (dot == std::wstring::npos)
        return std::wstring();
    const size_t semi = Patterns.find(L';', dot);
    return Patterns.substr(dot, semi == std::wstring::npos ? std::wstring::npos : semi - dot);
}

// Converts a '|'-separated filter into the NUL-separated form the system dialog reads. The two
// appended NULs end the list even when the last pair is empty: "A|*.a" becomes "A\0*.a\0\0".
std::wstring PxFilterToNulList(const std::wstring& Filter)
{
    std::wstring s = Filter;
    std::replace(s.begin(), s.end(), L'|', L'\0');
    s.push_back(L'\0');
    s.push_back(L'\0');
    return s;
}

// ---- TPxCommonDialog

TPxCommonDialog::TPxCommonDialog(classlib::TComponent* Owner) : classlib::TComponent(Owner) {}

TPxCommonDialog::~TPxCommonDialog()
{
    // Clears the hand-off pointer so that a dialog freed before its hook ran cannot be reached
    // through it.
    if (creatingDialog == this)
        creatingDialog = nullptr;
}

// Called once from a hook on WM_INITDIALOG. It stores the object as a window property before
// replacing the window procedure, so ObjectWndProc can find the object from its first message on.
void TPxCommonDialog::Subclass(HWND Wnd)
{
    dialogWindow_ = Wnd;
    SetPropW(Wnd, kObjectProp, this);
    prevWindowProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TPxCommonDialog::ObjectWndProc)));
}

LRESULT CALLBACK TPxCommonDialog::ObjectWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // Messages for a window without the property (after WM_NCDESTROY removed it) go to
    // DefWindowProcW rather than to a stale object.
    auto* self = static_cast<TPxCommonDialog*>(GetPropW(Wnd, kObjectProp));
    if (!self)
        return DefWindowProcW(Wnd, Msg, WParam, LParam);
    classlib::TMessage m{Msg, WParam, LParam, 0};
    self->SafeWindowProc(m);
    return m.Result;
}

void TPxCommonDialog::SafeWindowProc(classlib::TMessage& Message)
{
    // Exceptions are caught here so none crosses the system's window-procedure callback. When an
    // Application exists it reports them; otherwise they are dropped and the message result stays
    // as set.
    try {
        DialogWindowProc(Message);
    } catch (...) {
        if (classlib::Application)
            classlib::Application->HandleException(this);
    }
}

void TPxCommonDialog::CallPrevious(classlib::TMessage& Message)
{
    // Does nothing once WM_NCDESTROY has cleared the stored procedure or window, so late calls
    // leave Message.Result unchanged.
    if (prevWindowProc_ && dialogWindow_)
        Message.Result = CallWindowProcW(prevWindowProc_, dialogWindow_, Message.Msg, Message.WParam, Message.LParam);
}

void TPxCommonDialog::DialogWindowProc(classlib::TMessage& Message)
{
    switch (Message.Msg) {
    case WM_DESTROY:
        // The previous procedure runs before NotifyClose, so the system dialog has finished its
        // own teardown when the close event fires.
        CallPrevious(Message);
        NotifyClose();
        return;
    case WM_INITDIALOG:
        NotifyShow();
        Message.Result = 0;
        return;
    // The original procedure and the property are restored before the final message is forwarded,
    // and both members are cleared afterwards. After this no message reaches this object, and the
    // object can run another dialog.
    case WM_NCDESTROY: {
        HWND wnd = dialogWindow_;
        WNDPROC prev = prevWindowProc_;
        if (wnd) {
            SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
            RemovePropW(wnd, kObjectProp);
            Message.Result = CallWindowProcW(prev, wnd, Message.Msg, Message.WParam, Message.LParam);
        }
        dialogWindow_ = nullptr;
        prevWindowProc_ = nullptr;
        return;
    }
    default:
        CallPrevious(Message);
    }
}

bool TPxCommonDialog::HelpMessageHook(classlib::TMessage& Message)
{
    // The registered message id is looked up once per process. The hook consumes the message only
    // when HelpContext is non-zero; otherwise the main window handles it as usual.
    static const UINT helpMsg = RegisterWindowMessageW(HELPMSGSTRINGW);
    if (Message.Msg != helpMsg || HelpContext == 0)
        return false;
    if (classlib::Application)
        classlib::Application->HelpContext(HelpContext);
    return true;
}

bool TPxCommonDialog::RunModal(TDialogFunction DialogFunction, OPENFILENAMEW& DialogData)
{
    // The window active before the dialog, reactivated afterwards by Restore if it still exists.
    HWND active = GetActiveWindow();
    // The dialog sends its help request to its owner, the main window.
    const classlib::TApplication::TWindowHook hook(this, &TPxCommonDialog::HelpMessageHook);
    classlib::TApplication* app = classlib::Application;
    if (app)
        app->HookMainWindow(hook);
    // Its destructor runs on both the normal return and an exception. It clears the hand-off
    // pointer if no hook took it, unhooks the main window only if Application is still the same
    // object, and reactivates the earlier window. The hook it refers to is declared earlier, so it
    // outlives this reference.
    struct Restore {
        classlib::TApplication* App;
        const classlib::TApplication::TWindowHook& Hook;
        HWND Active;
        ~Restore()
        {
            creatingDialog = nullptr;
            if (App && App == classlib::Application)
                App->UnhookMainWindow(Hook);
            if (Active && IsWindow(Active))
                SetActiveWindow(Active);
        }
    } restore{app, hook, active};
    // Set last, right before the modal call, so only this dialog's WM_INITDIALOG can pick it up.
    creatingDialog = this;
    return DialogFunction(&DialogData) != FALSE;
}

void TPxCommonDialog::NotifyClose() { OnClose(this); }

void TPxCommonDialog::NotifyShow() { OnShow(this); }

UINT_PTR CALLBACK TPxCommonDialog::HookExplorer(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // In explorer style the hook belongs to the child template dialog, so Wnd is that child and
    // its parent is the visible dialog frame.
    if (Msg == WM_INITDIALOG && creatingDialog) {
        TPxCommonDialog* dlg = creatingDialog;
        creatingDialog = nullptr;
        dlg->Subclass(Wnd);
        classlib::TMessage m{Msg, WParam, LParam, 0};
        dlg->SafeWindowProc(m);
    } else if (Msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(LParam)->code == CDN_INITDONE) {
        // Centring waits for CDN_INITDONE, when the frame has its final size, and moves the parent
        // frame rather than the child area.
        CenterWindow(GetParent(Wnd));
    }
    return 0;
}

UINT_PTR CALLBACK TPxCommonDialog::HookOldStyle(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // The classic dialog gives the hook its own top-level window, so that window is centred
    // directly on WM_INITDIALOG.
    if (Msg == WM_INITDIALOG && creatingDialog) {
        CenterWindow(Wnd);
        TPxCommonDialog* dlg = creatingDialog;
        creatingDialog = nullptr;
        dlg->Subclass(Wnd);
        classlib::TMessage m{Msg, WParam, LParam, 0};
        dlg->SafeWindowProc(m);
    }
    return 0;
}

// ---- TOpenImgDialog

TOpenImgDialog::TOpenImgDialog(classlib::TComponent* Owner) : TPxCommonDialog(Owner)
{
    // The GIF row is synced before BuildFilter reads the format table, so the first filter
    // reflects whether GIF has a reader or writer.
    PxSyncGIFFormatRow();
    fileList_ = std::make_unique<classlib::TStringList>();
    wideFileList_ = std::make_unique<classlib::TStringList>();
    Filter = BuildFilter();

    // All preview controls are built here hidden or without a window. NotifyShow later places the
    // panels inside the system dialog when it opens.
    InfoPanel = new classlib::TPanel(this);
    InfoPanel->SetName(L"InfoPanel");
    InfoPanel->SetBevelOuter(classlib::bvNone);
    InfoPanel->SetBevelWidth(0);

    AdvancedButton = new classlib::TButton(this);
    AdvancedButton->SetName(L"AdvancedButton");
    AdvancedButton->SetParent(InfoPanel);
    AdvancedButton->SetBounds(0, 0, T(93), S(23));
    AdvancedButton->SetVisible(false);

    PicturePanel = new classlib::TPanel(this);
    PicturePanel->SetName(L"PicturePanel");
    PicturePanel->SetBevelOuter(classlib::bvNone);
    PicturePanel->SetBevelWidth(0);

    PreviewCheck = new classlib::TCheckBox(this);
    PreviewCheck->SetName(L"PreviewCheck");
    PreviewCheck->SetParent(PicturePanel);
    PreviewCheck->SetBounds(S(6), S(258), S(157), S(23));
    PreviewCheck->SetChecked(true);
    PreviewCheck->SetVisible(false);
    PreviewCheck->OnClick = classlib::TNotifyEvent(this, &TOpenImgDialog::PreviewCheckClick);

    // Labels share the same left edge and width and are stacked 20 units apart, from 284 to 364
    // before scaling.
    auto label = [&](const wchar_t* Name, int Top) {
        auto* l = new classlib::TLabel(this);
        l->SetName(Name);
        l->SetParent(PicturePanel);
        l->SetBounds(S(6), S(Top), S(157), S(23));
        l->SetAutoSize(true);
        return l;
    };
    InfoLabel2 = label(L"InfoLabel2", 284);
    PicLabel1 = label(L"PicLabel1", 304);
    PicLabel2 = label(L"PicLabel2", 324);
    PicLabel3 = label(L"PicLabel3", 344);
    InfoLabel1 = label(L"InfoLabel1", 364);

    auto previewGlyph = MakeGlyph(false);
    PreviewButton = new classlib::TSpeedButton(this);
    PreviewButton->SetName(L"PreviewButton");
    PreviewButton->SetParent(PicturePanel);
    PreviewButton->SetBounds(80, S(7), 23, 22);
    PreviewButton->SetFlat(true);
    PreviewButton->SetEnabled(false);
    PreviewButton->SetGlyph(previewGlyph.get());
    PreviewButton->SetShowHint(true);
    PreviewButton->OnClick = classlib::TNotifyEvent(this, &TOpenImgDialog::ShowPreviewWindow);

    auto playGlyph = MakeGlyph(true);
    PlayButton = new classlib::TSpeedButton(this);
    PlayButton->SetName(L"PlayButton");
    PlayButton->SetParent(PicturePanel);
    PlayButton->SetBounds(85, 5, 23, 22);
    PlayButton->SetFlat(true);
    PlayButton->SetEnabled(false);
    PlayButton->SetGroupIndex(1);
    PlayButton->SetAllowAllUp(true);
    PlayButton->SetGlyph(playGlyph.get());
    PlayButton->SetVisible(false);
    PlayButton->SetShowHint(true);
    PlayButton->OnClick = classlib::TNotifyEvent(this, &TOpenImgDialog::PlayClick);

    // ImgView and ImgMView have the same bounds. PreviewSingleImage and PreviewAllFrames show one
    // and hide the other, so only one occupies the area at a time.
    ImgView = new TImgVect(this);
    ImgView->SetName(L"ImgView");
    ImgView->SetParent(PicturePanel);
    ImgView->SetBounds(S(6), S(36), S(230), S(217));
    ImgView->SetMouseInteract(TImgView::miScroll);
    ImgView->SetBackground(classlib::clBtnFace);
    ImgView->SetBackgroundStyle(pxbsSolid);
    ImgView->SetBorderStyle(imaging::bsSingle);
    ImgView->SetCenter(true);
    ImgView->SetZoomFilter(rfFastLinear);
    ImgView->DelayZoomFilter = false;
    ImgView->SetEnableAlphaChannel(true);
    ImgView->SetOnProgress(TPxProgressEvent(this, &TOpenImgDialog::DialogProgress));
    ImgView->OnDblClick = classlib::TNotifyEvent(this, &TOpenImgDialog::ShowPreviewWindow);

    ImgMView = new TImgMView(this);
    ImgMView->SetName(L"ImgMView");
    ImgMView->SetParent(PicturePanel);
    ImgMView->SetBounds(S(6), S(36), S(230), S(217));
    ImgMView->SetBorderStyle(imaging::bsSingle);
    ImgMView->SetMouseInteract(mmiScroll | mmiSelect);
    ImgMView->SetScrollBars(ssHorizontal);
    ImgMView->SetKeyInteract(mkiMoveSelected);
    ImgMView->SetThumbWidth(S(175));
    ImgMView->SetThumbHeight(S(189));
    ImgMView->SetHorizBorder(4);
    ImgMView->SetVertBorder(4);
    ImgMView->SetBackground(classlib::clBtnFace);
    ImgMView->SetEnableAlphaChannel(true);
    ImgMView->SetBackgroundStyle(pxbsSolid);
    ImgMView->SetFillThumbnail(false);
    ImgMView->SetStyle(pxmsFlat);
    ImgMView->SetChessboardStyle(12, classlib::bsSolid);
    ImgMView->OnImageSelect = TPxImageSelectEvent(this, &TOpenImgDialog::GridImageSelect);
    ImgMView->SetOnProgress(TPxProgressEvent(this, &TOpenImgDialog::DialogProgress));
    ImgMView->OnAllDisplayed = classlib::TNotifyEvent(this, &TOpenImgDialog::GridAllDisplayed);

    // The progress bar gets no parent here; each preview path re-parents it onto whichever view is
    // about to load.
    ProgressBar = new TPxDialogProgressBar(this);
    ProgressBar->SetName(L"ProgressBar");
    ProgressBar->SetBounds(0, S(90), S(227), 19);
    ProgressBar->SetVisible(false);

    ApplyCaptions();
}

TOpenImgDialog::~TOpenImgDialog()
{
    // Frees the in-memory template that the last DoExecute built, if it built one.
    if (template_)
        GlobalFree(template_);
}

void TOpenImgDialog::SetAlwaysAnimate(bool Value)
{
    alwaysAnimate_ = Value;
    // Turning animation on also turns on ShowAllFrames, because playback runs in the frame grid,
    // which PreviewPictures uses only when ShowAllFrames is set.
    if (Value)
        ShowAllFrames = true;
}

// While the dialog is open this returns the index tracked through CDN_TYPECHANGE; otherwise it
// returns the index kept from the last run.
int TOpenImgDialog::GetFilterIndex() const { return GetDialogWindow() ? OpenFilterIndex : filterIndex_; }

void TOpenImgDialog::SetInitialDir(const std::wstring& Value)
{
    std::wstring v = Value;
    // One trailing slash or backslash is dropped unless it follows a drive colon: "C:\Pics\"
    // becomes "C:\Pics", while "C:\" and a lone "\" are kept.
    if (v.size() > 1 && (v.back() == L'\\' || v.back() == L'/') && v[v.size() - 2] != L':')
        v.pop_back();
    initialDir_ = v;
}

void TOpenImgDialog::SetPreviewBorderStyle(TPxDBorderStyle Value)
{
    previewBorderStyle_ = Value;
    // Indexed by Value, so Value must be one of the four border styles; only pxpsDefault keeps the
    // single border around the view.
    static const TPxBackgroundStyle styles[] = {pxbsSolid, pxbsCropped, pxbsCropShadow, pxbsSoftShadow};
    ImgView->SetBackgroundStyle(styles[Value]);
    ImgView->SetBorderStyle(Value == pxpsDefault ? imaging::bsSingle : imaging::bsNone);
}

TResampleFilter TOpenImgDialog::GetZoomFilter() const { return ImgView->ZoomFilter; }

void TOpenImgDialog::SetZoomFilter(TResampleFilter Value) { ImgView->SetZoomFilter(Value); }

std::wstring TOpenImgDialog::DialogFilePath() const
{
    // The object's window is the template child, so CDM_GETFILEPATH goes to its parent frame. The
    // buffer holds 260 characters plus the terminator; with no open dialog, the stored name is
    // returned.
    HWND dlg = GetDialogWindow();
    if (!dlg)
        return fileName_;
    wchar_t buffer[261] = {};
    const LRESULT n = SendMessageW(GetParent(dlg), CDM_GETFILEPATH, 261, reinterpret_cast<LPARAM>(buffer));
    return n > 0 ? std::wstring(buffer) : std::wstring();
}

std::wstring TOpenImgDialog::DialogFileSpec() const
{
    HWND dlg = GetDialogWindow();
    if (!dlg)
        return fileName_;
    wchar_t buffer[261] = {};
    // Same as DialogFilePath, but CDM_GETSPEC gives only the name typed in the file-name box,
    // without the folder.
    const LRESULT n = SendMessageW(GetParent(dlg), CDM_GETSPEC, 261, reinterpret_cast<LPARAM>(buffer));
    return n > 0 ? std::wstring(buffer) : std::wstring();
}

std::wstring TOpenImgDialog::BuildFilter()
{
    PxSyncGIFFormatRow();
    std::wstring result;
    std::wstring all;
    // A save dialog lists only formats with a writer, and an open dialog only formats with a
    // reader.
    const bool save = IsSaveDialog();
    const int count = PxFormatCount();
    for (int i = 0; i < count; ++i) {
        TPxFileFormatInfo* row = PxFormatInfoByIndex(i);
        if (!row || row->ExtensionList.empty())
            continue;
        if (save ? !row->Writer : !row->Reader)
            continue;
        const int n = PxFormatExtensionCount(row->TypeNumber);
        if (n <= 0)
            continue;
        // The patterns of one format are its lowercased extensions joined by ';', such as
        // "*.jpg;*.jpeg".
        std::wstring patterns = L"*." + Lower(PxFormatExtension(row->TypeNumber, 0));
        for (int k = 1; k < n; ++k)
            patterns += L";*." + Lower(PxFormatExtension(row->TypeNumber, k));
        // Only built-in formats contribute, and only their first extension, to the all-formats
        // pattern.
        if (row->IsBuiltIn) {
            all += L"*." + Lower(PxFormatExtension(row->TypeNumber, 0));
            if (i != count - 1)
                all += L";";
        }
        // Each entry is prefixed with '|', so result always starts with one when not empty. The
        // save branch strips it, and the open branch relies on it to join after "*.*".
        result += L"|" + row->DisplayName + L" (" + patterns + L")|" + patterns;
    }
    // Video entries do not come from the format table. Save adds only AVI, while open also adds
    // MPEG and WMV.
    if (VideoFilters) {
        all += L";*.avi";
        result += L"|" + Msg(126, MsgLanguage) + L" (*.avi)|*.avi";
        if (!save) {
            all += L";*.mpg;*.wmv";
            result += L"|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
        }
    }
    const std::wstring extra = Trim(ExtraFilter);
    if (!extra.empty()) {
        result += L"|" + extra;
        // Only the odd pieces of ExtraFilter are patterns, and they are appended to the
        // all-formats pattern.
        const std::vector<std::wstring> parts = SplitBar(extra);
        std::wstring pats;
        for (size_t k = 1; k < parts.size(); k += 2)
            pats += (pats.empty() ? L"" : L";") + parts[k];
        pats = Trim(pats);
        if (!pats.empty())
            all += L";" + pats;
    }
    const std::wstring allEntry = Msg(132, MsgLanguage) + L" (" + all + L")|" + all;
    // A save filter has no all-formats or "*.*" entry, so its index 1 is the first format.
    if (save)
        return result.empty() ? result : result.substr(1);
    return allEntry + L"|" + Msg(133, MsgLanguage) + L" (*.*)|*.*" + result;
}

int TOpenImgDialog::FilterIndexOfFile(const std::wstring& Name) const
{
    // A leading dot is dropped, so a bare extension such as ".png" is handled like a file name.
    std::wstring n = Lower(Name);
    if (!n.empty() && n[0] == L'.')
        n.erase(0, 1);
    const std::wstring ext = PxExtractFileExtWS(n, true);
    if (ext.empty())
        return 1;
    // The first occurrence of the extension anywhere in Filter decides the index, descriptions
    // included. Each entry before it adds two bars: a match after two bars gives (2 / 2) + 1 = 2.
    // A name without an extension, or with one not in Filter, gives 1.
    const size_t at = Filter.find(ext);
    if (at == std::wstring::npos)
        return 1;
    const auto bars = std::count(Filter.begin(), Filter.begin() + static_cast<std::ptrdiff_t>(at), L'|');
    return static_cast<int>(bars / 2 + 1);
}

std::wstring TOpenImgDialog::PatternsOfIndex(int Index) const
{
    const std::vector<std::wstring> parts = SplitBar(Filter);
    // Index is 1-based, matching nFilterIndex: index 2 reads piece 3. Out-of-range indexes,
    // including 0, give an empty string.
    const size_t k = static_cast<size_t>(Index - 1) * 2 + 1;
    return Index >= 1 && k < parts.size() ? parts[k] : std::wstring();
}

void TOpenImgDialog::ApplyCaptions()
{
    PreviewButton->Hint = Msg(1, MsgLanguage);
    PreviewCheck->SetCaption(Msg(1, MsgLanguage));
    AdvancedButton->SetCaption(Msg(46, MsgLanguage) + L"...");
    PlayButton->Hint = Msg(88, MsgLanguage);
}

bool TOpenImgDialog::Execute()
{
    // The custom-control events bracket the whole run and fire on both the return and the
    // exception path.
    OnCreateCustomControls(this);
    // The open dialog always uses the preview template, whatever TemplateName held before.
    TemplateName = L"IDD_IETEMPLATE";
    ApplyCaptions();
    PreviewCheck->SetVisible(true);
    if (AutoSetFilter)
        Filter = BuildFilter();
    bool r = false;
    try {
        r = DoExecute(&GetOpenFileNameW);
    } catch (...) {
        OnDestroyCustomControls(this);
        throw;
    }
    OnDestroyCustomControls(this);
    return r;
}

bool TOpenImgDialog::DoExecute(TDialogFunction DialogFunction)
{
    PlayButton->SetVisible(false);
    // Both lists are emptied first, so a cancelled run leaves them empty.
    fileList_->Clear();
    wideFileList_->Clear();

    OPENFILENAMEW ofn{};
    // The record's own size on this platform (the fixed sizes of the old
    // 32-bit record are refused by the 64-bit system dialog).
    ofn.lStructSize = sizeof(OPENFILENAMEW);
    ofn.hInstance = GetModuleHandleW(nullptr);
    HWND owner = nullptr;
    // The owner is the main form when its window exists, otherwise whatever PxFindOwnerWindow
    // gives.
    if (classlib::Application && classlib::Application->GetMainForm() &&
        classlib::Application->GetMainForm()->HandleAllocated())
        owner = classlib::Application->GetMainForm()->GetHandle();
    if (!owner)
        owner = PxFindOwnerWindow(this);
    ofn.hwndOwner = owner;
    // The NUL list must outlive the modal call, because lpstrFilter points into this local string.
    const std::wstring filter = PxFilterToNulList(Filter);
    ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    // A zero index means none was chosen yet, so one is picked from the extension of the current
    // file name.
    if (filterIndex_ == 0)
        filterIndex_ = FilterIndexOfFile(fileName_);
    ofn.nFilterIndex = static_cast<DWORD>(filterIndex_);
    OpenFilterIndex = filterIndex_;
    const bool multi = (Options & classlib::ofAllowMultiSelect) != 0;
    // Buffer sizes in characters: 65519 for multiple selection, 260 for one name.
    ofn.nMaxFile = multi ? 65519 : 260;
    // The buffer is zero-filled with two spare characters, and at most nMaxFile characters of the
    // name are copied, so the initial name always ends with a NUL.
    fileBuffer_.assign(ofn.nMaxFile + 2, L'\0');
    std::copy_n(fileName_.begin(), std::min<size_t>(fileName_.size(), ofn.nMaxFile), fileBuffer_.begin());
    ofn.lpstrFile = fileBuffer_.data();
    ofn.lpstrInitialDir = initialDir_.empty() ? nullptr : initialDir_.c_str();
    ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
    ofn.Flags = OFN_ENABLEHOOK | classlib::OpenOptionsToFlags(Options);
    defExtBuffer_ = DefaultExt;
    if (defExtBuffer_.empty()) {
        // ".jpg" from "*.jpg;*.jpeg": the pattern without its first
        // character, cut before the first ";".
        const std::wstring p = PatternsOfIndex(static_cast<int>(ofn.nFilterIndex));
        if (!p.empty())
            defExtBuffer_ = p.substr(1, p.find(L';') == std::wstring::npos ? std::wstring::npos : p.find(L';') - 1);
    }
    // The system dialog wants the extension without its dot.
    if (!defExtBuffer_.empty() && defExtBuffer_[0] == L'.')
        defExtBuffer_.erase(0, 1);
    ofn.lpstrDefExt = defExtBuffer_.empty() ? nullptr : defExtBuffer_.c_str();
    const bool oldStyle = (Options & classlib::ofOldStyleDialog) != 0;
    ofn.lpfnHook = oldStyle ? &TPxCommonDialog::HookOldStyle : &TPxCommonDialog::HookExplorer;
    // The classic dialog takes a template as its whole window, not as a
    // child beside its controls: it runs without the preview area.
    if (!TemplateName.empty() && !oldStyle) {
        if (template_)
            GlobalFree(template_);
        // The preview template is 443 dialog units wide, with its standard area at 278 x 145; the
        // other is 288 wide, leaving little room to the right.
        template_ = TemplateName == L"IDD_IETEMPLATE" ? MakeTemplate(443, 181, 2, 4, 278, 145)
                                                      : MakeTemplate(288, 171, 10, 4, 270, 145);
        if (template_) {
            ofn.Flags |= OFN_ENABLETEMPLATEHANDLE;
            // With OFN_ENABLETEMPLATEHANDLE, hInstance carries the template memory instead of a
            // module handle.
            ofn.hInstance = static_cast<HINSTANCE>(template_);
        }
    }
    ofn.FlagsEx = ShowPlacesBar ? 0 : OFN_EX_NOPLACESBAR;
    // Points at the local record only during the modal call, so CanCloseCheck can read the chosen
    // names on CDN_FILEOK. It is cleared on both exits because the record goes out of scope.
    openRecord_ = &ofn;
    bool r = false;
    try {
        r = RunModal(DialogFunction, ofn);
    } catch (...) {
        openRecord_ = nullptr;
        throw;
    }
    openRecord_ = nullptr;
    if (!r)
        return false;
    CollectFileNames(ofn);
    // Mirrors the two result flags back into Options, so callers read them after the dialog
    // closes.
    if (ofn.Flags & OFN_EXTENSIONDIFFERENT)
        Options |= classlib::ofExtensionDifferent;
    else
        Options &= ~classlib::ofExtensionDifferent;
    if (ofn.Flags & OFN_READONLY)
        Options |= classlib::ofReadOnly;
    else
        Options &= ~classlib::ofReadOnly;
    // Keeps the filter the user ended on for the next run and for GetFilterIndex.
    filterIndex_ = static_cast<int>(ofn.nFilterIndex);
    return true;
}

void TOpenImgDialog::CollectFileNames(const OPENFILENAMEW& Ofn)
{
    fileList_->Clear();
    wideFileList_->Clear();
    if (!(Options & classlib::ofAllowMultiSelect)) {
        // With a single selection, lpstrFile holds one full path ending at its NUL.
        fileName_ = std::wstring(Ofn.lpstrFile);
        fileList_->Add(fileName_);
        wideFileList_->Add(fileName_);
        return;
    }
    // The classic dialog gives a multiple choice as the folder and the names
    // separated by spaces (short names, which hold none); everything else is
    // read as the explorer style writes it, a single choice up to its zero.
    const bool spaces = (Options & classlib::ofOldStyleDialog) != 0 && (Ofn.Flags & OFN_ALLOWMULTISELECT) != 0;
    const wchar_t* p = Ofn.lpstrFile;
    const std::wstring all = p ? std::wstring(p, std::find(p, p + Ofn.nMaxFile, L'\0')) : std::wstring();
    if (!spaces || all.find(L' ') == std::wstring::npos) {
        classlib::ReadDialogFiles(Ofn, fileList_.get());
    } else {
        std::vector<std::wstring> parts;
        for (size_t i = 0; i < all.size();) {
            // Example: "C:\PICS A.BMP B.BMP" splits into the folder "C:\PICS" and two names, which
            // become "C:\PICS\A.BMP" and "C:\PICS\B.BMP". Repeated spaces yield no empty names.
            const size_t j = std::min(all.find(L' ', i), all.size());
            if (j > i) parts.push_back(all.substr(i, j - i));
            i = j + 1;
        }
        std::wstring folder = parts[0];
        if (folder.empty() || folder.back() != L'\\') folder += L'\\';
        for (size_t i = 1; i < parts.size(); ++i) {
            const std::wstring& n = parts[i];
            // A name that starts with '\' or with a drive such as "D:\" is taken as a full path
            // and not joined to the folder.
            const bool full = (!n.empty() && n[0] == L'\\') || (n.size() > 3 && n[1] == L':' && n[2] == L'\\');
            fileList_->Add(full ? n : folder + n);
        }
        // When only one piece remains (the text had just a trailing space), that piece alone is
        // the chosen file.
        if (parts.size() == 1) fileList_->Add(parts[0]);
    }
    wideFileList_->Assign(fileList_.get());
    // The first collected file becomes FileName.
    if (fileList_->GetCount() > 0)
        fileName_ = fileList_->GetStrings(0);
}

bool TOpenImgDialog::ConfirmClose()
{
    bool can = true;
    OnCanClose(this, can);
    return can;
}

bool TOpenImgDialog::CanCloseCheck()
{
    // Fills the lists from the live record, so OnCanClose handlers see the names about to be
    // accepted. They are cleared again afterwards; DoExecute collects them once more after the
    // dialog returns.
    if (openRecord_)
        CollectFileNames(*openRecord_);
    const bool r = ConfirmClose();
    fileList_->Clear();
    wideFileList_->Clear();
    return r;
}

void TOpenImgDialog::FolderChanged() { OnFolderChange(this); }

void TOpenImgDialog::TypeChanged() { OnTypeChange(this); }

void TOpenImgDialog::DialogWindowProc(classlib::TMessage& Message)
{
    Message.Result = 0;
    // Returning here skips the base handler's NotifyShow, which would otherwise run before the
    // system dialog has laid out its controls.
    if (Message.Msg == WM_INITDIALOG && !(Options & classlib::ofOldStyleDialog)) {
        // Explorer style: the show comes with CDN_INITDONE.
        return;
    }
    if (Message.Msg == WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(Message.LParam);
        switch (hdr->code) {
        case CDN_TYPECHANGE: {
            const auto* n = reinterpret_cast<const OFNOTIFYW*>(Message.LParam);
            // The record's nFilterIndex already holds the new choice; OpenFilterIndex is the
            // fallback if no record is attached.
            const int index = n->lpOFN ? static_cast<int>(n->lpOFN->nFilterIndex) : OpenFilterIndex;
            CurrentPattern = PatternsOfIndex(index);
            defExtBuffer_ = CurrentPattern.empty() ? std::wstring() : PxPatternToExtension(CurrentPattern);
            if (!defExtBuffer_.empty() && defExtBuffer_[0] == L'.')
                defExtBuffer_.erase(0, 1);
            // Pointing lpstrDefExt at the member buffer lets a name typed without an extension
            // take the newly chosen type's extension. The buffer is a member, so the pointer stays
            // valid after this handler returns.
            if (n->lpOFN)
                n->lpOFN->lpstrDefExt = defExtBuffer_.empty() ? nullptr : defExtBuffer_.c_str();
            // TypeChanged fires only when the index really changes, after CurrentPattern and the
            // default extension are already updated.
            if (index != OpenFilterIndex) {
                OpenFilterIndex = index;
                TypeChanged();
            }
            break;
        }
        case CDN_FILEOK:
            if (!CanCloseCheck()) {
                // A non-zero DWLP_MSGRESULT tells the system dialog to reject the OK and stay
                // open. The message is not forwarded, so the previous procedure cannot overwrite
                // that answer.
                SetWindowLongPtrW(GetDialogWindow(), DWLP_MSGRESULT, 1);
                Message.Result = 1;
                return;
            }
            break;
        case CDN_FOLDERCHANGE:
            FolderChanged();
            break;
        case CDN_SELCHANGE:
            SelectionChanged();
            break;
        case CDN_INITDONE:
            CurrentPattern = PatternsOfIndex(OpenFilterIndex);
            // The save dialog's poll starts only once the dialog is ready, so it never reads
            // controls that do not yet exist.
            if (PollTimer)
                PollTimer->SetEnabled(true);
            NotifyShow();
            break;
        default:
            break;
        }
        CallPrevious(Message);
        return;
    }
    if (Message.Msg == WM_SIZE) {
        // The system dialog resizes its own controls first, so LayoutPanels sees the new client
        // size.
        CallPrevious(Message);
        LayoutPanels();
        return;
    }
    TPxCommonDialog::DialogWindowProc(Message);
}

void TOpenImgDialog::GetStandardArea(RECT& Rect)
{
    Rect = RECT{0, 0, 0, 0};
    HWND dlg = GetDialogWindow();
    if (!dlg)
        return;
    // The placeholder's screen rectangle is mapped into dialog client coordinates, two points at
    // once. Without a placeholder, as in the classic dialog, the whole client area is used.
    HWND area = GetDlgItem(dlg, kStandardArea);
    if (!area) {
        GetClientRect(dlg, &Rect);
        return;
    }
    GetWindowRect(area, &Rect);
    MapWindowPoints(HWND_DESKTOP, dlg, reinterpret_cast<POINT*>(&Rect), 2);
}

void TOpenImgDialog::NotifyShow()
{
    HWND dlg = GetDialogWindow();
    RECT r{};
    if (dlg)
        GetClientRect(dlg, &r);
    RECT s{};
    GetStandardArea(s);
    // The picture panel fills the space to the right of the standard controls. Without preview it
    // is kept one pixel wide, so its window and LayoutPanels still work.
    if (ShowPreview) {
        PicturePanel->SetParentWindow(dlg);
        PicturePanel->SetBounds(s.right, s.top, r.right - s.right, s.bottom - s.top);
        // The zoom box is created once and kept for later runs. Its first item is the text that
        // ApplyZoomChoice treats as fit, and the percentages follow in the order of its zooms
        // table.
        if (!ZoomCombo) {
            ZoomCombo = new classlib::TComboBox(this);
            ZoomCombo->SetName(L"ZoomCombo");
            ZoomCombo->SetParent(PicturePanel);
            ZoomCombo->SetBounds(6, 8, 70, 21);
            ZoomCombo->SetStyle(classlib::csDropDownList);
            ZoomCombo->Hint = L"Zoom";
            ZoomCombo->SetShowHint(true);
            ZoomCombo->OnChange = classlib::TNotifyEvent(this, &TOpenImgDialog::ZoomComboChange);
            ZoomCombo->GetItems()->Add(Msg(148, MsgLanguage));
            for (const wchar_t* z : {L"25%", L"50%", L"75%", L"100%", L"125%", L"150%", L"175%", L"200%", L"300%",
                                     L"400%"})
                ZoomCombo->GetItems()->Add(z);
            ZoomCombo->SetItemIndex(0);
        }
        PicturePanel->HandleNeeded();
        ImgView->SetBackground(classlib::clWhite);
        ImgView->SetCenter(true);
        PlayButton->SetDown(false);
        ImgMView->SetPlaying(false);
        PlayButton->SetEnabled(false);
    } else {
        PicturePanel->SetParentWindow(dlg);
        PicturePanel->SetBounds(s.right, s.top, 1, s.bottom - s.top);
    }
    // The info panel spans the full width below the standard area. Without the extended dialog the
    // panel is not placed, and the size, colour and resolution labels and the zoom box are hidden.
    if (ExtendedDialog) {
        InfoPanel->SetParentWindow(dlg);
        InfoPanel->SetBounds(s.left, s.bottom, r.right, r.bottom - s.bottom);
        InfoPanel->HandleNeeded();
    } else {
        PicLabel1->SetVisible(false);
        PicLabel2->SetVisible(false);
        PicLabel3->SetVisible(false);
        if (ZoomCombo)
            ZoomCombo->SetVisible(false);
    }
    LayoutPanels();
    TPxCommonDialog::NotifyShow();
}

void TOpenImgDialog::LayoutPanels()
{
    HWND dlg = GetDialogWindow();
    if (!dlg)
        return;
    RECT r;
    GetClientRect(dlg, &r);
    // The info panel is stretched to the new width, while the picture panel keeps its left edge
    // and grows down to the bottom of the client area. The Advanced button stays S(6) to the left
    // of the picture panel.
    if (InfoPanel->HandleAllocated())
        InfoPanel->SetBounds(r.left, InfoPanel->GetTop(), r.right - r.left, InfoPanel->GetHeight());
    AdvancedButton->SetBounds(PicturePanel->GetLeft() - AdvancedButton->GetWidth() - S(6), AdvancedButton->GetTop(),
                              AdvancedButton->GetWidth(), AdvancedButton->GetHeight());
    if (PicturePanel->HandleAllocated())
        PicturePanel->SetBounds(PicturePanel->GetLeft(), PicturePanel->GetTop(), PicturePanel->GetWidth(),
                                r.bottom - PicturePanel->GetTop());
}

void TOpenImgDialog::ClearPreview()
{
    ImgView->SetBackground(classlib::clBtnFace);
    ImgView->FillWithBackground();
    ImgView->ClearImage();
    ImgView->SetBackground(classlib::clBtnFace);
    ImgView->Invalidate();
}

void TOpenImgDialog::SelectionChanged()
{
    // Any call made while a preview is loading returns at once. The guard below resets the flag on
    // every exit, exceptions included.
    if (inSelectionChange_)
        return;
    if (!ShowPreview) {
        OnSelectionChange(this);
        return;
    }
    inSelectionChange_ = true;
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{inSelectionChange_};

    const std::wstring name = SelectedPreviewName();
    // Files that do not exist, and shortcut files, get no preview. Any failure while reading hides
    // the progress bar and clears the info, just as for those files.
    bool previewable = PxFileExistsWS(name) && Lower(PxExtractFileExtWS(name, true)) != L".lnk";
    if (previewable) {
        try {
            PreviewFileSize = PxGetFileSize(name);
            if (!PreviewCheck->GetChecked())
                PreviewParamsOnly(name);
            else
                PreviewPictures(name);
        } catch (...) {
            ProgressBar->SetVisible(false);
            previewable = false;
        }
    }
    if (!previewable)
        ClearPreviewInfo();
    // The selection event fires in every case, whether the preview succeeded, failed or was
    // skipped.
    OnSelectionChange(this);
}

std::wstring TOpenImgDialog::SelectedPreviewName()
{
    // With several files selected the edit holds quoted names; the first
    // one is previewed.
    std::wstring name;
    if ((Options & classlib::ofAllowMultiSelect) && GetDialogWindow()) {
        std::vector<wchar_t> buf(65535, L'\0');
        GetDlgItemTextW(GetParent(GetDialogWindow()), kFileNameEdit, buf.data(), 65535);
        std::wstring text(buf.data());
        // Quotes toggle a flag, and the first space outside quotes ends the name: "\"a.jpg\"
        // \"b.jpg\"" yields "a.jpg". That name is joined to the folder of the current FileName.
        if (!text.empty() && text[0] == L'"') {
            std::wstring first;
            bool quoted = false;
            for (wchar_t c : text) {
                if (c == L'"') {
                    quoted = !quoted;
                    continue;
                }
                if (c == L' ' && !quoted)
                    break;
                first += c;
            }
            name = first.empty() ? first : PxExtractFilePathWS(GetFileName()) + first;
        }
    }
    if (name.empty())
        name = GetFileName();
    return name;
}

void TOpenImgDialog::PreviewParamsOnly(const std::wstring& Name)
{
    ClearPreview();
    TImgIO* io = ImgView->GetIO();
    // A handler in OnPreviewFile replaces the built-in loader; its last argument is true here, for
    // a parameters-only read.
    if (OnPreviewFile)
        OnPreviewFile(this, ImgView, Name, true);
    else
        io->ReadParamsFromFile(Name);
    totalFrames_ = 1;
    // A file format of 0 counts as unreadable, and ShowInfo then clears the labels.
    ShowInfo(io->FileParams->FileFormat != 0 ? io->FileParams : nullptr);
}

void TOpenImgDialog::PreviewPictures(const std::wstring& Name)
{
    // The wait cursor is put back by the guard's destructor on every exit from this method.
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    struct TCursorBack {
        HCURSOR C;
        ~TCursorBack() { SetCursor(C); }
    } back{old};
    ClearPreview();
    ImgMView->Clear();
    ImgMView->Invalidate();
    PlayButton->SetDown(false);
    const std::wstring ext = Lower(PxExtractFileExtWS(Name, true));
    const int type = PxDetectFileFormat(Name, false);
    // Multi-frame files go to the grid only when ShowAllFrames is set; otherwise they get a
    // single-image preview.
    if (HasSeveralFrames(Name, ext, type) && ShowAllFrames)
        PreviewAllFrames(Name, ext, type);
    else
        PreviewSingleImage(Name);
    ProgressBar->SetVisible(false);
    ApplyZoomChoice();
}

bool TOpenImgDialog::HasSeveralFrames(const std::wstring& Name, const std::wstring& Ext, int Type)
{
    // Video extensions count as multi-frame by name alone, without opening the file. GIF is
    // counted only when a GIF reader is registered, and must have more than one frame.
    const std::wstring bare = Ext.empty() ? Ext : Ext.substr(1);
    const bool video = bare == L"mpg" || bare == L"mpeg" || bare == L"wmv" || bare == L"avi";
    bool multi = Type == ffAVI || Type == ffDCX || video;
    if (!multi && Type == ffGIF) {
        TPxFileFormatInfo* row = PxFormatInfoById(ffGIF);
        multi = row && row->Reader && PxCountGIFFramesInFile(Name) > 1;
    }
    if (!multi && Type == ffTIFF)
        multi = PxCountTIFFPagesInFile(Name) > 1;
    if (!multi && (Type == ffDICOM || Type == ffHDP))
        multi = PxCountFileFrames(Name) > 1;
    return multi;
}

void TOpenImgDialog::PreviewAllFrames(const std::wstring& Name, const std::wstring& Ext, int Type)
{
    // Resets the thumbnail size and borders that PlayClick enlarges, so each new file starts as a
    // normal grid.
    ImgMView->SetThumbWidth(S(175));
    ImgMView->SetThumbHeight(S(189));
    ImgMView->SetHorizBorder(4);
    ImgMView->SetVertBorder(4);
    PlayButton->SetEnabled(true);
    if (ZoomCombo)
        ZoomCombo->SetEnabled(false);
    ImgMView->SetVisible(true);
    ImgView->SetVisible(false);
    ProgressBar->SetParent(ImgMView);
    ProgressBar->SetPosition(0);
    ProgressBar->SetVisible(true);
    ProgressBar->Repaint();
    ImgMView->GetMIO()->AutoAdjustDPI = AutoAdjustDPI;
    ImgMView->GetMIO()->FilteredAdjustDPI = FilteredAdjustDPI;
    // GIF is loaded whole, while other formats add their frames on demand.
    if (OnPreviewFile)
        OnPreviewFile(this, ImgMView, Name, false);
    else if (Type == ffGIF)
        ImgMView->GetMIO()->LoadFromFile(Name);
    else
        ImgMView->AddFileFramesOnDemand(Name);
    // The frame count and the info of the first frame shown come from the grid's IO after loading.
    totalFrames_ = ImgMView->GetMIO()->GetParamsCount();
    selectedIndex_ = 0;
    ImgMView->MoveSelection(4);
    PreviewButton->SetEnabled(true);
    if (ZoomCombo)
        ZoomCombo->SetEnabled(false);
    if (totalFrames_ > 0)
        ShowInfo(ImgMView->GetMIO()->GetParams(0));
    TPxFileFormatInfo* gifRow = PxFormatInfoById(ffGIF);
    // Auto-play applies only to AVI, and to GIF with a reader. It sets the button down before
    // calling PlayClick, which reads that state.
    if (alwaysAnimate_ && (Ext == L".avi" || (Ext == L".gif" && gifRow && gifRow->Reader))) {
        PlayButton->SetDown(true);
        PlayClick(PlayButton);
    }
}

void TOpenImgDialog::PreviewSingleImage(const std::wstring& Name)
{
    PlayButton->SetEnabled(false);
    if (ZoomCombo)
        ZoomCombo->SetEnabled(true);
    ImgView->SetVisible(true);
    ImgMView->SetVisible(false);
    ProgressBar->SetParent(ImgView);
    ProgressBar->SetPosition(0);
    ProgressBar->SetVisible(true);
    ProgressBar->Repaint();
    TImgIO* io = ImgView->GetIO();
    TIOParamsVals* p = io->FileParams;
    // A preview-sized load: the reader may take an embedded thumbnail or a
    // reduced decode.
    p->Width = ImgView->GetWidth();
    p->Height = ImgView->GetHeight();
    p->JPEGScale = 0;
    p->RAWHalfSize = true;
    p->SetRAWUseEmbeddedPreview(true);
    p->SetUseEmbeddedThumbnail(true);
    io->AutoAdjustDPI = AutoAdjustDPI;
    io->FilteredAdjustDPI = FilteredAdjustDPI;
    ImgView->RemoveAllObjects();
    ImgView->ClearLayers();
    if (OnPreviewFile)
        OnPreviewFile(this, ImgView, Name, false);
    else
        io->LoadFromFileAuto(Name);
    // With a custom preview handler, the format, colour and resolution labels are hidden, since
    // the handler decides what is loaded.
    InfoLabel1->SetVisible(!OnPreviewFile);
    PicLabel2->SetVisible(!OnPreviewFile);
    PicLabel3->SetVisible(!OnPreviewFile);
    // Counts the frames of multi-frame formats, so ShowInfo can append the count to the size text.
    totalFrames_ = FrameCountOf(p, Name);
    ShowInfo(p);
    PreviewButton->SetEnabled(true);
    if (ZoomCombo)
        ZoomCombo->SetEnabled(true);
}

int TOpenImgDialog::FrameCountOf(TIOParamsVals* Params, const std::wstring& Name)
{
    switch (Params->FileFormat) {
    case ffAVI:
        // AVI takes its count from the parameters just read; other multi-frame formats count from
        // the file, and every other format counts as one.
        return Params->AVIFrameCount;
    case ffGIF:
        return PxCountGIFFramesInFile(Name);
    case ffTIFF:
        return PxCountTIFFPagesInFile(Name);
    case ffICO:
        return PxCountICOImagesInFile(Name);
    case ffDCX:
        return PxCountDCXPagesInFile(Name);
    case ffDICOM:
    case ffHDP:
        return PxCountFileFrames(Name);
    default:
        return 1;
    }
}

void TOpenImgDialog::ClearPreviewInfo()
{
    InfoLabel1->SetCaption(L"");
    InfoLabel2->SetCaption(L"");
    PreviewButton->SetEnabled(false);
    if (ZoomCombo)
        ZoomCombo->SetEnabled(false);
    ImgView->ClearImage();
    ImgView->SetBackground(classlib::clBtnFace);
    PicLabel1->SetCaption(L"");
    PicLabel2->SetCaption(L"");
    PicLabel3->SetCaption(L"");
    ImgMView->Clear();
    PlayButton->SetEnabled(false);
}

void TOpenImgDialog::ShowInfo(TIOParamsVals* Params)
{
    if (!Params) {
        PicLabel1->SetCaption(L"");
        PicLabel3->SetCaption(L"");
        PicLabel2->SetCaption(L"");
        InfoLabel2->SetCaption(L"");
        InfoLabel1->SetCaption(L"");
        return;
    }
    // The built-in load asks for a preview-sized decode, so the original dimensions are shown. A
    // custom handler's Width and Height are shown as loaded.
    const int w = OnPreviewFile ? Params->Width : Params->OriginalWidth;
    const int h = OnPreviewFile ? Params->Height : Params->OriginalHeight;
    std::wstring size;
    if (w > 0 && h > 0)
        size = std::to_wstring(w) + L" x " + std::to_wstring(h) + L" " + Msg(142, MsgLanguage);
    // The frame count is appended only when there is more than one frame.
    if (totalFrames_ > 1)
        size += L", " + std::to_wstring(totalFrames_) + L" " + Msg(143, MsgLanguage);
    PicLabel1->SetCaption(Trim(size));
    PicLabel3->SetCaption(std::to_wstring(Params->DpiX) + L" x " + std::to_wstring(Params->DpiY) + L" " +
                          Msg(146, MsgLanguage));
    // Colour count examples: 1 x 8 bits gives 256, and 3 x 8 gives 16777216. The 4 x 8 case shows
    // 16777216 instead of 2^32, and 3 x 16 shows "2^48". Totals of 0, or above 62 bits, are
    // written as "2^n".
    const int bits = Params->SamplesPerPixel * Params->BitsPerSample;
    std::wstring count;
    if (Params->SamplesPerPixel == 4 && Params->BitsPerSample == 8)
        count = L"16777216";
    else if (Params->SamplesPerPixel == 3 && Params->BitsPerSample == 16)
        count = L"2^48";
    else if (bits >= 1 && bits <= 62)
        count = std::to_wstring(uint64_t{1} << bits);
    else
        count = L"2^" + std::to_wstring(bits);
    PicLabel2->SetCaption(count + L" " + Msg(59, MsgLanguage) + L" (" + std::to_wstring(bits) + L" " +
                          Msg(144, MsgLanguage) + L")");
    InfoLabel2->SetCaption(PxPreviewFileSizeText(PreviewFileSize, MsgLanguage));
    InfoLabel1->SetCaption(PxParamsFormatDescription(*Params));
}

void TOpenImgDialog::ApplyZoomChoice()
{
    if (!ZoomCombo || !ImgView || ZoomCombo->GetItemIndex() < 0)
        return;
    static const int zooms[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 300, 400};
    const int i = ZoomCombo->GetItemIndex();
    // Items 1 to 10 set a fixed zoom from the table. Item 0 turns on AutoFit.
    if (i > 0 && i < 11) {
        ImgView->AutoFit = false;
        ImgView->SetZoom(zooms[i]);
    } else {
        ImgView->AutoFit = true;
        ImgView->Update();
    }
}

void TOpenImgDialog::ZoomComboChange(classlib::TObject*) { ApplyZoomChoice(); }

void TOpenImgDialog::PreviewCheckClick(classlib::TObject*)
{
    // Checking the box runs a full preview of the current selection. Unchecking clears the picture
    // and info and resets zoom to 100.
    if (PreviewCheck->GetChecked()) {
        SelectionChanged();
        return;
    }
    ShowInfo(nullptr);
    ImgView->ClearImage();
    ImgView->SetBackground(classlib::clBtnFace);
    ImgView->SetZoom(100);
    ImgMView->Clear();
    PreviewButton->SetEnabled(false);
    if (ZoomCombo)
        ZoomCombo->SetEnabled(false);
}

void TOpenImgDialog::PlayClick(classlib::TObject*)
{
    // While playing, the preview button is disabled and one thumbnail fills the grid, less the
    // window edges. PreviewAllFrames restores the grid layout for the next file.
    const bool down = PlayButton->GetDown();
    ImgMView->SetPlaying(down);
    PreviewButton->SetEnabled(!down);
    if (down) {
        ImgMView->SetThumbWidth(ImgMView->GetWidth() - 2 * GetSystemMetrics(SM_CXEDGE));
        ImgMView->SetThumbHeight(ImgMView->GetHeight() - 2 * GetSystemMetrics(SM_CYEDGE));
        ImgMView->SetHorizBorder(0);
        ImgMView->SetVertBorder(0);
    }
}

void TOpenImgDialog::ShowPreviewWindow(classlib::TObject*)
{
    // The form lives on the stack and runs modally. The view created with it as owner goes away
    // when the form does, and Escape (character 27) closes it.
    classlib::TForm form(this);
    form.SetName(L"PreviewForm");
    form.SetCaption(DialogFilePath());
    form.SetBorderStyle(classlib::bsSizeToolWin);
    form.KeyPreview = true;
    form.SetPosition(classlib::poScreenCenter);
    form.OnKeyPress = classlib::TKeyPressEvent::FromFunction(
        [](void* F, classlib::TObject*, wchar_t& Key) {
            if (Key == 27)
                static_cast<classlib::TForm*>(F)->Close();
        },
        &form);
    auto* view = new TImgVect(&form);
    view->SetName(L"ImgView");
    view->SetParent(&form);
    view->SetAlign(classlib::alClient);
    view->SetMouseInteract(TImgView::miZoom | TImgView::miScroll);
    TPxBitmap* source = nullptr;
    // The picture is copied from whichever preview view is visible; with neither visible, the
    // window opens empty.
    if (ImgView->GetVisible())
        source = ImgView->GetPxBitmap();
    else if (ImgMView->GetVisible())
        source = ImgMView->GetPxBitmap();
    if (source)
        view->GetPxBitmap()->Assign(source);
    // A vector file's objects come along with its picture.
    if (source && ImgView->GetVisible())
        ImgView->CopyObjectsTo(view);
    view->SetBackground(classlib::clBtnFace);
    view->SetBackgroundStyle(pxbsSolid);
    view->SetEnableAlphaChannel(true);
    view->SetCenter(true);
    view->SetScrollBars(classlib::ssBoth);
    view->Update();
    const int iw = source ? source->GetWidth() : 0;
    const int ih = source ? source->GetHeight() : 0;
    const int sw = GetSystemMetrics(SM_CXSCREEN);
    const int sh = GetSystemMetrics(SM_CYSCREEN);
    // Each client side is at least 100 and at most the screen size. A 50 x 2000 image on a 1920 x
    // 1080 screen gives a 100 x 1080 client area.
    const int cw = iw <= 100 ? 100 : (iw < sw ? iw : sw);
    const int ch = ih <= 100 ? 100 : (ih < sh ? ih : sh);
    form.SetClientWidth(cw);
    form.SetClientHeight(ch);
    form.ShowModal();
}

void TOpenImgDialog::GridImageSelect(classlib::TObject*, int Index)
{
    selectedIndex_ = Index;
    // The index is checked only against the count, so info is shown only for frames whose
    // parameters are already loaded.
    if (Index < ImgMView->GetMIO()->GetParamsCount())
        ShowInfo(ImgMView->GetMIO()->GetParams(Index));
}

void TOpenImgDialog::GridAllDisplayed(classlib::TObject*)
{
    // Once the grid has displayed every frame, the info is refreshed for the selected frame.
    const int s = ImgMView->GetSelectedImage();
    if (s >= 0 && s < ImgMView->GetMIO()->GetParamsCount())
        ShowInfo(ImgMView->GetMIO()->GetParams(s));
}

void TOpenImgDialog::DialogProgress(classlib::TObject*, int Percent) { ProgressBar->SetPosition(Percent); }

void TOpenImgDialog::PlacePreviewOutside()
{
    // The dialog window is going: the panels leave it before the system
    // destroys its children, so their windows are ours to free.
    PicturePanel->SetParentWindow(nullptr);
    InfoPanel->SetParentWindow(nullptr);
}

void TOpenImgDialog::NotifyClose()
{
    OnClose(this);
    // Playback stops and both views are emptied before the panels are detached from the closing
    // dialog.
    ImgMView->SetPlaying(false);
    ImgMView->Clear();
    ImgView->ClearImage();
    PlacePreviewOutside();
}

// ---- TSaveImgDialog

TSaveImgDialog::TSaveImgDialog(classlib::TComponent* Owner) : TOpenImgDialog(Owner)
{
    // The constructor's filter is a fixed list; Execute replaces it with BuildFilter when
    // AutoSetFilter is set.
    ShowPreview = true;
    Filter = L"JPEG Bitmap (JPG)|*.jpg";
    if (TPxFileFormatInfo* gif = PxFormatInfoById(ffGIF); gif && gif->Writer)
        Filter += L"|CompuServe Bitmap (GIF)|*.gif";
    Filter += L"|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx|Portable Network Graphics (PNG)|*.png"
              L"|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Targa Bitmap (TGA)|*.tga"
              L"|Portable PixMap (PXM)|*.pxm|Portable PixMap (PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm"
              L"|Portable Bitmap (PBM)|*.pbm|JPEG2000 (JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k"
              L"|Multipage PCX (DCX)|*.dcx";
    // Holds a copy of the attached parameters, taken by Execute, so that Cancel can undo what the
    // Advanced dialogs changed.
    savedParams_ = std::make_unique<TIOParamsVals>(nullptr);
    PollTimer = new classlib::TTimer(this);
    PollTimer->SetEnabled(false);
    // Every 100 ms the poll re-derives the format from the typed name, so the Advanced button
    // follows it without a notification.
    PollTimer->SetInterval(100);
    PollTimer->SetOnTimer(classlib::TNotifyEvent(this, &TSaveImgDialog::UpdateAdvanced));
}

TSaveImgDialog::~TSaveImgDialog()
{
    // Unregisters from the attached component, so it will not notify this object after it is gone.
    if (attached_)
        attached_->RemoveFreeNotification(this);
}

void TSaveImgDialog::SetAttachedImgIO(classlib::TComponent* Value)
{
    // Null and unsupported component types are ignored, keeping the previous attachment.
    if (!Value)
        return;
    if (!dynamic_cast<TImgIO*>(Value) && !dynamic_cast<TImgMIO*>(Value) && !dynamic_cast<TImgMView*>(Value) &&
        !dynamic_cast<TImgView*>(Value))
        return;
    if (attached_)
        attached_->RemoveFreeNotification(this);
    attached_ = Value;
    // Registering for free notification lets Notification clear attached_ when that component is
    // destroyed.
    attached_->FreeNotification(this);
    if (auto* io = dynamic_cast<TImgIO*>(Value))
        MsgLanguage = io->MsgLanguage;
    else if (auto* mio = dynamic_cast<TImgMIO*>(Value))
        MsgLanguage = mio->MsgLanguage;
}

void TSaveImgDialog::Notification(classlib::TComponent* AComponent, classlib::TOperation Operation)
{
    TOpenImgDialog::Notification(AComponent, Operation);
    if (Operation == classlib::opRemove && AComponent == attached_)
        attached_ = nullptr;
}

TIOParamsVals* TSaveImgDialog::AttachedParams() const
{
    // The multi-image sources give the parameters of their first image, or null when they are
    // empty.
    if (auto* io = dynamic_cast<TImgIO*>(attached_))
        return io->FileParams;
    if (auto* mio = dynamic_cast<TImgMIO*>(attached_))
        return mio->GetParamsCount() > 0 ? mio->GetParams(0) : nullptr;
    if (auto* grid = dynamic_cast<TImgMView*>(attached_))
        return grid->GetMIO()->GetParamsCount() > 0 ? grid->GetMIO()->GetParams(0) : nullptr;
    if (auto* view = dynamic_cast<TImgView*>(attached_))
        return view->GetIO()->FileParams;
    return nullptr;
}

bool TSaveImgDialog::Execute()
{
    // Execute requires an attached component and throws without one.
    if (!attached_)
        throw classlib::EInOutError(L"Cannot execute TSaveImgDialog with AttachedImgIO empty.");
    OnCreateCustomControls(this);
    bool r = false;
    try {
        ShowPreview = (ExOptions & sdShowPreview) != 0;
        TemplateName = ShowPreview ? L"IDD_IETEMPLATE" : L"IDD_IETEMPLATE1";
        if (AutoSetFilter)
            Filter = BuildFilter();
        AdvancedButton->OnClick = classlib::TNotifyEvent(this, &TSaveImgDialog::AdvancedClick);
        AdvancedButton->SetVisible((ExOptions & sdShowAdvanced) != 0);
        ApplyCaptions();
        PreviewCheck->SetVisible((ExOptions & sdShowPreview) != 0);
        TIOParamsVals* params = AttachedParams();
        // Without parameters to edit, the dialog is not shown and the run returns false.
        if (!params) {
            OnDestroyCustomControls(this);
            return false;
        }
        // The snapshot is taken before the dialog opens, and UpdateAdvanced sets the starting
        // format and button state.
        savedParams_->Assign(params);
        UpdateAdvanced();
        const std::wstring before = GetFileName();
        r = DoExecute(&GetSaveFileNameW);
        if (!r) {
            // Undo what the Advanced button changed; the name stays as it was.
            if (TIOParamsVals* p = AttachedParams())
                p->Assign(savedParams_.get());
            SetFileName(before);
        } else if (PxExtractFileExtWS(GetFileName(), true).empty()) {
            SetFileName(GetFileName() + PxPatternToExtension(CurrentPattern));
        }
    } catch (...) {
        PollTimer->SetEnabled(false);
        OnDestroyCustomControls(this);
        throw;
    }
    // The poll is stopped and the custom controls destroyed on both the return and the exception
    // path.
    PollTimer->SetEnabled(false);
    OnDestroyCustomControls(this);
    return r;
}

void TSaveImgDialog::NotifyClose()
{
    // The poll follows the dialog's file name only while there is one.
    PollTimer->SetEnabled(false);
    TOpenImgDialog::NotifyClose();
}

void TSaveImgDialog::FormatOfExtension(const std::wstring& Ext, uint16_t& Pages, int& Type)
{
    // Both outputs are zeroed first, so an empty or unknown extension yields Pages 0 and Type 0.
    Pages = 0;
    Type = 0;
    if (Ext.empty())
        return;
    if (TPxFileFormatInfo* row = PxFormatInfoByExtension(Ext)) {
        Pages = row->PreviewPage;
        Type = row->TypeNumber;
    }
}

void TSaveImgDialog::DetectSaveFormat(uint16_t& Pages, int& Type) const
{
    // The typed name's extension is tried first, then DefaultExt. If neither maps to a format, the
    // last extension in the current pattern is tried: "*.jpg;*.jpeg" gives "jpeg".
    const std::wstring ext = PxExtractFileExtWS(DialogFilePath(), true);
    FormatOfExtension(ext.empty() ? DefaultExt : ext, Pages, Type);
    if (Pages == 0 && Type == 0 && !CurrentPattern.empty()) {
        const size_t dot = CurrentPattern.rfind(L'.');
        if (dot != std::wstring::npos)
            FormatOfExtension(CurrentPattern.substr(dot + 1), Pages, Type);
    }
}

void TSaveImgDialog::UpdateAdvanced(classlib::TObject*)
{
    uint16_t pages = 0;
    int type = 0;
    DetectSaveFormat(pages, type);
    // Only a directly attached TImgIO gets its file format set here; other attachments keep theirs
    // until AdvancedClick.
    if (auto* io = dynamic_cast<TImgIO*>(attached_))
        io->FileParams->FileFormat = type;
    // The button is enabled only for formats with an Advanced page.
    AdvancedButton->SetEnabled(pages != 0);
}

void TSaveImgDialog::AdvancedClick(classlib::TObject*)
{
    uint16_t pages = 0;
    int type = 0;
    DetectSaveFormat(pages, type);
    if (pages == 0)
        return;
    // Single-image sources get the detected format before their Advanced dialog opens; multi-image
    // sources are called with -1.
    if (auto* io = dynamic_cast<TImgIO*>(attached_)) {
        io->FileParams->FileFormat = type;
        io->DoPreviews(pages);
    } else if (auto* mio = dynamic_cast<TImgMIO*>(attached_)) {
        mio->DoPreviews(-1, pages);
    } else if (auto* grid = dynamic_cast<TImgMView*>(attached_)) {
        grid->GetMIO()->DoPreviews(-1, pages);
    } else if (auto* view = dynamic_cast<TImgView*>(attached_)) {
        view->GetIO()->FileParams->FileFormat = type;
        view->GetIO()->DoPreviews(pages);
    }
}

void TSaveImgDialog::TypeChanged()
{
    // DialogWindowProc has already updated CurrentPattern, so the name gets the new type's
    // extension first. The Advanced state is updated next, and the base then fires OnTypeChange.
    ReplaceExtension();
    UpdateAdvanced();
    TOpenImgDialog::TypeChanged();
}

void TSaveImgDialog::ReplaceExtension()
{
    HWND dlg = GetDialogWindow();
    if (!dlg)
        return;
    std::wstring name = PxExtractFileNameWS(DialogFileSpec());
    // Everything from the first dot on is cut: "photo.old.png" becomes "photo", and then takes the
    // new extension, such as ".jpg".
    const size_t dot = name.find(L'.');
    if (dot != std::wstring::npos)
        name.erase(dot);
    name += PxPatternToExtension(CurrentPattern);
    // Dialogs without the classic file-name box (control 1152) have the
    // name in their combo box (control 1148).
    HWND frame = GetParent(dlg);
    const int box = GetDlgItem(frame, kFileNameBox) ? kFileNameBox : kFileNameEdit;
    // CDM_SETCONTROLTEXT goes to the frame, which owns the file-name controls, not to the template
    // child.
    SendMessageW(frame, CDM_SETCONTROLTEXT, static_cast<WPARAM>(box), reinterpret_cast<LPARAM>(name.c_str()));
}

}  // namespace imaging
