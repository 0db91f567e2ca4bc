/*
 * Implements the standard controls on top of the system's window classes. TSystemControl registers
 * a superclass of the system class that runs the library's shared window procedure, keeps the
 * system class's procedure for DefaultHandler, and, while no window exists, keeps the text (and
 * each subclass its state through SaveWindowState) so a recreated window gets it back.
 * Notifications a parent receives as WM_COMMAND or WM_NOTIFY are resent by ReflectNotification to
 * the control, whose CNCommand turns them into events. TListControlStrings mirrors a string list
 * into a combo or list box, TMemoStrings edits a memo's lines through its whole text, and TMemo
 * counts each line break as one character against its limit, while the control counts two.
 */
#include "classlib/StdCtrls.h"

#include <commctrl.h>

#include <algorithm>
#include <map>

#include "classlib/Accelerators.h"
#include "classlib/SysUtils.h"

namespace classlib {

namespace {

// The id under which ReflectProc and EditFieldProc are installed, so each removes exactly its own
// subclass.
constexpr UINT_PTR kReflectSubclassId = 0x56454C4D;

// A TWinControl only used to find the shared window procedure of the class
// library's windows (which superclasses must name as theirs).
class TProcProbe : public TWinControl {
public:
    TProcProbe() : TWinControl(nullptr) {}
    // SharedProc looks up a window class of this same name after creating the probe's window, so
    // the two names must stay equal.
    std::wstring ClassName() const override { return L"VelmoProcProbe"; }

protected:
    void CreateParams(TCreateParams& Params) override
    {
        TWinControl::CreateParams(Params);
        // An unowned popup needs no parent window to exist when the probe's handle is made.
        Params.Style = WS_POPUP;
        Params.WndParent = nullptr;
    }
};

WNDPROC SharedProc()
{
    // Computed on first use only: a probe window is created so that its class is registered, that
    // class's procedure is read back, and the probe and its window go when the lambda returns.
    static WNDPROC proc = [] {
        TProcProbe probe;
        probe.HandleNeeded();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        // If this raises, the static stays uninitialised and the next call tries again.
        if (!::GetClassInfoExW(::GetModuleHandleW(nullptr), L"VelmoProcProbe", &wc)) RaiseLastOSError();
        return wc.lpfnWndProc;
    }();
    return proc;
}

// Registers (once) a superclass of SystemClass named Name with the shared
// window procedure; returns the system class's procedure.
WNDPROC RegisterSuperclass(const std::wstring& Name, const std::wstring& SystemClass)
{
    // Procedures are cached by superclass name for the life of the process, so each name is
    // registered once and later windows reuse the result.
    static std::map<std::wstring, WNDPROC> registered;
    auto it = registered.find(Name);
    if (it != registered.end()) return it->second;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // A null instance asks for a system class such as "BUTTON" or "EDIT".
    if (!::GetClassInfoExW(nullptr, SystemClass.c_str(), &wc))
        throw EInvalidOperation(L"Window class " + SystemClass + L" is not available");
    // The system class's procedure is returned for DefaultHandler to call; the superclass itself
    // gets the shared procedure.
    WNDPROC systemProc = wc.lpfnWndProc;
    wc.lpfnWndProc = SharedProc();
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = Name.c_str();
    // The copy is registered as a class local to this module, not a global one.
    wc.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
    // A class of this name registered already counts as success.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastOSError();
    registered.emplace(Name, systemProc);
    return systemProc;
}

// Hands the exception being handled to the window exception hook, or to
// the debugger output when there is none; never throws.
void ReportHandlerException(TObject* Sender)
{
    // Must be called from inside a catch handler: the bare throw rethrows the exception being
    // handled so it can be written to the debugger output when no hook is set.
    try {
        // A hook that throws lands in the catch clauses below, so nothing leaves this function.
        if (TWindowExceptionHook hook = GetWindowExceptionHook()) {
            hook(Sender);
            return;
        }
        throw;
    } catch (const std::exception& e) {
        ::OutputDebugStringA(e.what());
    } catch (...) {
    }
}

// Sends the notifications a plain (foreign) parent window gets from a
// system control back to the control.
LRESULT CALLBACK ReflectProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR Id, DWORD_PTR)
{
    // The subclass is removed on the parent's last message, before that message passes on.
    if (Msg == WM_NCDESTROY) ::RemoveWindowSubclass(Wnd, &ReflectProc, Id);
    LRESULT result = 0;
    // Reflected notifications answer with the control's result and go no further; all others reach
    // the parent's own procedure.
    if (ReflectNotification(Msg, WParam, LParam, result)) return result;
    return ::DefSubclassProc(Wnd, Msg, WParam, LParam);
}

// Lines of a memo text: split at CR LF; an empty text has no lines.
std::vector<std::wstring> SplitLines(const std::wstring& Text)
{
    std::vector<std::wstring> lines;
    if (Text.empty()) return lines;
    std::size_t start = 0;
    // Only CR LF splits, a lone LF stays inside its line: "a\r\nb\r\n" gives "a", "b" and a last
    // empty line, and "a" gives one line.
    for (;;) {
        std::size_t p = Text.find(L"\r\n", start);
        if (p == std::wstring::npos) {
            lines.push_back(Text.substr(start));
            return lines;
        }
        lines.push_back(Text.substr(start, p - start));
        start = p + 2;
    }
}

}  // namespace

bool ReflectNotification(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)
{
    HWND child = nullptr;
    // For WM_COMMAND the control's window is in LParam, which is null for menu and accelerator
    // commands, so those are not reflected; for WM_NOTIFY it is the NMHDR's sender.
    if (Msg == WM_COMMAND)
        child = reinterpret_cast<HWND>(LParam);
    else if (Msg == WM_NOTIFY && LParam)
        child = reinterpret_cast<const NMHDR*>(LParam)->hwndFrom;
    if (!child) return false;
    // The control is found from the window's own data: a window property
    // costs a round trip to the window server on some platforms, paid per
    // notification (a list view tells of every row a range selects).
    auto* control = dynamic_cast<TSystemControl*>(FindControl(child));
    // Only library system controls whose window is alive (reflecting_ is set in CreateHandleDone
    // and cleared on WM_NCDESTROY) get the message; otherwise the parent handles it as usual.
    if (!control || !control->reflecting_) return false;
    // Exceptions must not cross the system's frames: they go to the window
    // exception hook (the application's handler).
    try {
        // The control gets the message offset by CN_BASE; its Dispatch routes CN_COMMAND and
        // CN_NOTIFY to CNCommand and CNNotify.
        Result = control->Perform(CN_BASE + Msg, WParam, LParam);
    } catch (...) {
        ReportHandlerException(control);
        // A handler that threw answers 0, and the message still counts as reflected.
        Result = 0;
    }
    return true;
}

// ========================================================== TSystemControl

TSystemControl::TSystemControl(TComponent* AOwner) : TWinControl(AOwner)
{
    // The system class handles the mouse and reports clicks itself.
    ControlStyle &= ~(csCaptureMouse | csClickEvents | csAcceptsControls);
}

TSystemControl::~TSystemControl()
{
    // The system class frees its window state only on its own WM_NCDESTROY,
    // so the window goes while this object still handles its messages.
    DestroyHandle();
}

std::wstring TSystemControl::GetText() const
{
    // Without a window the stored text_ is returned; with one, the window's own text is read,
    // since the user may have changed it.
    if (!HandleAllocated()) return text_;
    HWND wnd = const_cast<TSystemControl*>(this)->GetHandle();
    int len = ::GetWindowTextLengthW(wnd);
    // One unit more than the length leaves room for the terminating null; the string is then cut
    // to what was copied, and a failure (0 copied) leaves it empty.
    std::wstring s(static_cast<std::size_t>(len) + 1, L'\0');
    int got = ::GetWindowTextW(wnd, s.data(), len + 1);
    s.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return s;
}

void TSystemControl::SetText(const std::wstring& Value)
{
    // With a window the text goes straight to it; text_ only stores it while there is none, and
    // CreateWnd clears it once the window has it.
    if (HandleAllocated())
        ::SetWindowTextW(GetHandle(), Value.c_str());
    else
        text_ = Value;
}

LRESULT TSystemControl::SendToWindow(UINT Msg, WPARAM WParam, LPARAM LParam) const
{
    // Returns 0 without sending when there is no window, so setters can call it unconditionally
    // and keep their own field.
    if (!HandleAllocated()) return 0;
    return ::SendMessageW(const_cast<TSystemControl*>(this)->GetHandle(), Msg, WParam, LParam);
}

void TSystemControl::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    // Each control class gets its own superclass name built from ClassName, which CreateWnd
    // registers before the window is made.
    Params.WinClassName = L"Velmo" + ClassName();
    Params.Caption = text_;
    Params.Style &= ~static_cast<DWORD>(WS_CLIPCHILDREN);
}

void TSystemControl::CreateWnd()
{
    TCreateParams params;
    CreateParams(params);
    // CreateParams runs here for the class name alone, so the superclass exists and systemProc_ is
    // known before TWinControl::CreateWnd makes the window.
    systemProc_ = RegisterSuperclass(params.WinClassName, SystemClassName());
    TWinControl::CreateWnd();
    // The window got the text as its creation caption, so the stored copy is dropped and GetText
    // reads the window from now on.
    text_.clear();
}

void TSystemControl::DestroyWnd()
{
    if (HandleAllocated()) {
        // State the window holds is copied out before it goes, so a recreated window or the
        // windowless object still has it: first the subclass's state through SaveWindowState, then
        // the text.
        SaveWindowState();
        text_ = GetText();
    }
    TWinControl::DestroyWnd();
}

void TSystemControl::CreateHandleDone()
{
    HWND wnd = GetHandle();
    // From here on ReflectNotification forwards this control's notifications to it.
    reflecting_ = true;
    // A parent of the class library reflects in its own window procedure;
    // any other window is subclassed for it.
    if (HWND parentWnd = ::GetParent(wnd); parentWnd && !FindControl(parentWnd))
        ::SetWindowSubclass(parentWnd, &ReflectProc, kReflectSubclassId, 0);
    ::SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont()->GetHandle()), FALSE);
}

void TSystemControl::FontChanged(TObject* Sender)
{
    // TRUE asks the control to redraw with the new font; CreateHandleDone passes FALSE because
    // nothing has been painted yet.
    if (HandleAllocated())
        ::SendMessageW(GetHandle(), WM_SETFONT, reinterpret_cast<WPARAM>(GetFont()->GetHandle()), TRUE);
    TWinControl::FontChanged(Sender);
}

void TSystemControl::Dispatch(TMessage& Message)
{
    switch (Message.Msg) {
    case CN_COMMAND: CNCommand(Message); break;
    case CN_NOTIFY: CNNotify(Message); break;
    case WM_NCDESTROY:
        // Reflection stops before the window is torn down, so no notification reaches a control
        // whose window is going.
        reflecting_ = false;
        TWinControl::Dispatch(Message);
        break;
    default: TWinControl::Dispatch(Message); break;
    }
}

void TSystemControl::DefaultHandler(TMessage& Message)
{
    // Messages the library does not handle go to the system class's procedure kept by CreateWnd;
    // before it is known, the base class handles them.
    if (HandleAllocated() && systemProc_)
        Message.Result = ::CallWindowProcW(systemProc_, GetHandle(), Message.Msg, Message.WParam, Message.LParam);
    else
        TWinControl::DefaultHandler(Message);
}

void TSystemControl::PaintHandler(TMessage& Message)
{
    // A non-zero WParam is a DC supplied by the caller, which the system class paints into
    // directly; buffering is used only for the control's own paint.
    if (!Message.WParam && GetDoubleBuffered())
        PaintBuffered(Message);
    else
        DefaultHandler(Message);
}

// The system class erases its own background, in place of the base class's erase.
void TSystemControl::EraseBackground(TMessage& Message) { DefaultHandler(Message); }

// ===================================================== TListControlStrings

TListControlStrings::TListControlStrings(TSystemControl* Control, const TMessages& Messages)
    : control_(Control), messages_(Messages)
{
}

// Null while the control has no window: edits then change only list_, and FillWindow copies it
// into the window once one is made.
HWND TListControlStrings::Window() const { return control_->HandleAllocated() ? control_->GetHandle() : nullptr; }

void TListControlStrings::Clear()
{
    // Each edit changes list_ first and then makes the same change in the window when one exists,
    // so list indices and window indices stay the same.
    list_.Clear();
    if (HWND w = Window()) ::SendMessageW(w, messages_.ResetContent, 0, 0);
}

void TListControlStrings::Delete(int Index)
{
    list_.Delete(Index);
    if (HWND w = Window()) ::SendMessageW(w, messages_.DeleteString, static_cast<WPARAM>(Index), 0);
}

void TListControlStrings::Insert(int Index, const std::wstring& S) { InsertObject(Index, S, nullptr); }

void TListControlStrings::InsertObject(int Index, const std::wstring& S, TObject* AObject)
{
    list_.InsertObject(Index, S, AObject);
    if (HWND w = Window()) {
        // Index equal to count - 1 after the insert means the item went at the end, which the add
        // message does; otherwise the insert message places it at Index.
        if (Index == list_.GetCount() - 1)
            ::SendMessageW(w, messages_.AddString, 0, reinterpret_cast<LPARAM>(S.c_str()));
        else
            ::SendMessageW(w, messages_.InsertString, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(S.c_str()));
    }
}

void TListControlStrings::Put(int Index, const std::wstring& S)
{
    // Replacing is a delete followed by an insert at the same index, carrying the object over; the
    // window gets both changes.
    TObject* obj = list_.GetObjects(Index);
    Delete(Index);
    InsertObject(Index, S, obj);
}

void TListControlStrings::Exchange(int Index1, int Index2)
{
    // Equal indices change nothing, but GetStrings still raises for an index out of range, as the
    // swap would.
    if (Index1 == Index2) {
        list_.GetStrings(Index1);  // range check
        return;
    }
    std::wstring s1 = list_.GetStrings(Index1), s2 = list_.GetStrings(Index2);
    TObject* o1 = list_.GetObjects(Index1);
    TObject* o2 = list_.GetObjects(Index2);
    // Put keeps the object already at the index, so the objects are set afterwards to complete the
    // swap.
    Put(Index1, s2);
    list_.SetObjects(Index1, o2);
    Put(Index2, s1);
    list_.SetObjects(Index2, o1);
}

void TListControlStrings::FillWindow(HWND Wnd) const
{
    ::SendMessageW(Wnd, messages_.ResetContent, 0, 0);
    for (int i = 0; i < list_.GetCount(); ++i) {
        std::wstring s = list_.GetStrings(i);
        ::SendMessageW(Wnd, messages_.AddString, 0, reinterpret_cast<LPARAM>(s.c_str()));
    }
}

// ================================================================== TLabel

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner)
{
    // Opaque by default; SetTransparent clears the style together with the background fill in
    // Paint.
    ControlStyle |= csOpaque;
    SetBounds(0, 0, 65, 17);
}

void TLabel::SetCaption(const std::wstring& Value)
{
    if (Value == caption_) return;
    caption_ = Value;
    // AdjustSize does nothing unless AutoSize is on, while Invalidate repaints either way.
    AdjustSize();
    Invalidate();
}

void TLabel::SetAlignment(TAlignment Value)
{
    if (Value == alignment_) return;
    alignment_ = Value;
    Invalidate();
}

void TLabel::SetAutoSize(bool Value)
{
    if (Value == autoSize_) return;
    autoSize_ = Value;
    AdjustSize();
}

void TLabel::SetTransparent(bool Value)
{
    if (Value == transparent_) return;
    transparent_ = Value;
    // csOpaque is set exactly when Paint fills the background.
    if (transparent_)
        ControlStyle &= ~csOpaque;
    else
        ControlStyle |= csOpaque;
    Invalidate();
}

void TLabel::SetLayout(TTextLayout Value)
{
    if (Value == layout_) return;
    layout_ = Value;
    Invalidate();
}

void TLabel::SetWordWrap(bool Value)
{
    if (Value == wordWrap_) return;
    wordWrap_ = Value;
    AdjustSize();
    Invalidate();
}

UINT TLabel::TextFlags() const
{
    // Without ShowAccelChar an ampersand is drawn as itself.
    UINT flags = DT_EXPANDTABS | (showAccelChar_ ? 0 : DT_NOPREFIX);
    // Wrapping breaks lines at words; without it, a caption with no newline is drawn on a single
    // line, and one with a newline keeps its lines.
    if (wordWrap_)
        flags |= DT_WORDBREAK;
    else if (caption_.find(L'\n') == std::wstring::npos)
        flags |= DT_SINGLELINE;
    return flags;
}

void TLabel::SetShowAccelChar(bool Value)
{
    if (Value == showAccelChar_) return;
    showAccelChar_ = Value;
    AdjustSize();
    Invalidate();
}

void TLabel::SetFocusControl(TWinControl* Value)
{
    if (Value == focusControl_) return;
    // The old control stops notifying this label and the new one starts, so Notification can clear
    // the pointer when that control is freed.
    if (focusControl_) focusControl_->RemoveFreeNotification(this);
    focusControl_ = Value;
    if (Value) Value->FreeNotification(this);
}

void TLabel::Notification(TComponent* AComponent, TOperation Operation)
{
    TGraphicControl::Notification(AComponent, Operation);
    // Clearing the pointer when the focus control is freed keeps later accelerators from reaching
    // a dead control.
    if (Operation == opRemove && AComponent == focusControl_) focusControl_ = nullptr;
}

void TLabel::WndProc(TMessage& Message)
{
    // The label's accelerator moves the focus to FocusControl only when the label is visible and
    // that control can take focus; Result 1 tells the sender the key was used.
    if (Message.Msg == CM_DIALOGCHAR && showAccelChar_ && focusControl_ && GetVisible() &&
        IsAccelerator(static_cast<wchar_t>(Message.WParam), caption_) && focusControl_->CanFocus()) {
        focusControl_->SetFocus();
        TWinControl::SelectTextOfKeyboardFocus();
        Message.Result = 1;
        return;
    }
    TGraphicControl::WndProc(Message);
}

void TLabel::FontChanged(TObject* Sender)
{
    // A new font changes the measured text, so the size is measured again.
    AdjustSize();
    TGraphicControl::FontChanged(Sender);
}

void TLabel::ChangeScale(int M, int D)
{
    TGraphicControl::ChangeScale(M, D);
    // Scaling may change both the width and the font, so the size is measured after the base class
    // scales.
    AdjustSize();
}

void TLabel::AdjustSize()
{
    if (!autoSize_) return;
    // Measured on a screen-compatible DC with the label's font; an empty
    // caption keeps the height of one line.
    TMemoryDC dc;
    TSelectObjectScope font(dc.Get(), GetFont()->GetHandle());
    // Without wrapping the rectangle starts at zero width so DT_CALCRECT widens it to the text;
    // with wrapping it keeps the label's width and only the height grows.
    RECT r{0, 0, wordWrap_ ? GetWidth() : 0, 0};
    // A blank caption is measured as one space to get one line's height, and its width is then
    // taken as 0.
    std::wstring text = caption_.empty() ? std::wstring(L" ") : caption_;
    ::DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &r,
                DT_CALCRECT | DT_EXPANDTABS | (showAccelChar_ ? 0 : DT_NOPREFIX) | (wordWrap_ ? DT_WORDBREAK : 0));
    // An unwrapped caption measured at 40 x 15 makes the label 40 x 15; a wrapped one keeps its
    // width and takes the height of all its wrapped lines.
    int w = wordWrap_ ? GetWidth() : caption_.empty() ? 0 : r.right - r.left;
    SetBounds(GetLeft(), GetTop(), w, r.bottom - r.top);
}

void TLabel::Paint()
{
    TCanvas* canvas = GetCanvas();
    RECT client = GetClientRect();
    // A transparent label leaves what is behind it and draws only the text.
    if (!transparent_) {
        canvas->GetBrush()->SetColor(GetColor());
        canvas->GetBrush()->SetStyle(bsSolid);
        canvas->FillRect(client);
    }
    HDC dc = canvas->GetHandle();
    // Drawn with the system's text calls: the font is selected here (the
    // canvas selects its own only for its own drawing).
    TSelectObjectScope font(dc, GetFont()->GetHandle());
    UINT flags = TextFlags();
    switch (alignment_) {
    case taLeftJustify: flags |= DT_LEFT; break;
    case taRightJustify: flags |= DT_RIGHT; break;
    case taCenter: flags |= DT_CENTER; break;
    }
    // Vertical placement from the measured text height.
    RECT measure = client;
    ::DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &measure,
                flags | DT_CALCRECT);
    // The height is measured with the same flags, so wrapping happens at the client width as in
    // the real draw.
    int textHeight = measure.bottom - measure.top;
    RECT r = client;
    // With client height 30 and text height 15, centring puts the top at 7 (integer division),
    // bottom layout at 15, and top layout keeps 0.
    if (layout_ == tlCenter)
        r.top = (client.bottom - textHeight) / 2;
    else if (layout_ == tlBottom)
        r.top = client.bottom - textHeight;
    // The rectangle is exactly the text's height, so text taller than the label starts above it
    // when centred or bottom aligned.
    r.bottom = r.top + textHeight;
    // Transparent mode keeps the text cells from painting over the fill or the parent; the old
    // mode and colour are restored after drawing.
    int oldMode = ::SetBkMode(dc, TRANSPARENT);
    // A disabled label is greyed as the system greys a disabled field's
    // text, so that it reads as off together with the field it names.
    const COLORREF ink = GetEnabled() ? static_cast<COLORREF>(ColorToRGB(GetFont()->GetColor()))
                                      : ::GetSysColor(COLOR_GRAYTEXT);
    COLORREF oldColor = ::SetTextColor(dc, ink);
    ::DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &r, flags);
    ::SetTextColor(dc, oldColor);
    ::SetBkMode(dc, oldMode);
}

// =================================================================== TEdit

TEdit::TEdit(TComponent* AOwner) : TSystemControl(AOwner)
{
    SetBounds(0, 0, 121, 21);
    SetColor(clWindow);
}

void TEdit::CreateParams(TCreateParams& Params)
{
    TSystemControl::CreateParams(Params);
    Params.Style |= WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;
    // ReadOnly is applied at creation through the style, and afterwards by EM_SETREADONLY.
    if (readOnly_) Params.Style |= ES_READONLY;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TEdit::CreateHandleDone()
{
    TSystemControl::CreateHandleDone();
    // The limit can only be sent once the window exists.
    ApplyLimit();
}

void TEdit::SetMaxLength(int Value)
{
    // A negative length is stored as 0; a limit of 0 sent by EM_LIMITTEXT means the system's
    // largest.
    if (Value < 0) Value = 0;
    maxLength_ = Value;
    ApplyLimit();
}

void TEdit::ApplyLimit()
{
    // LimitUnits turns the maximum length into the control's own units; TMemo adds one for each
    // line break, which the control counts as two.
    if (HandleAllocated()) SendToWindow(EM_LIMITTEXT, static_cast<WPARAM>(LimitUnits()), 0);
}

void TEdit::SetReadOnly(bool Value)
{
    readOnly_ = Value;
    // Sent only when a window exists; the field keeps the setting for the next CreateParams.
    SendToWindow(EM_SETREADONLY, Value ? TRUE : FALSE, 0);
}

void TEdit::SetText(const std::wstring& Value)
{
    // Setting the same text does nothing and reports no change.
    if (Value == GetText()) return;
    // A multi-line edit and an object without a window report nothing.
    changeSeen_ = false;
    // The alive token is checked after the call because a handler run during it may free this
    // control.
    auto alive = AliveToken();
    TSystemControl::SetText(Value);
    // An EN_CHANGE during the call already ran Change and set changeSeen_; otherwise the change is
    // reported here once.
    if (*alive && !changeSeen_) Change();
}

void TEdit::WndProc(TMessage& Message)
{
    if (Message.Msg != WM_SETTEXT) {
        TSystemControl::WndProc(Message);
        return;
    }
    // A multi-line edit sends no EN_CHANGE for text set by a message (from
    // this program or another one): the change is reported here, once.
    changeSeen_ = false;
    auto alive = AliveToken();
    TSystemControl::WndProc(Message);
    if (!*alive) return;
    // A change is reported only if the text was set (non-zero result) and no EN_CHANGE came;
    // changeSeen_ is left true so an enclosing SetText does not report it again.
    if (!changeSeen_ && Message.Result) Change();
    changeSeen_ = true;
}

void TEdit::CNCommand(TMessage& Message)
{
    Message.Result = 0;
    // EN_CHANGE marks the change as seen for SetText and WndProc; EN_MAXTEXT means the limit
    // stopped input and goes to OnMaxText.
    if (HIWORD(Message.WParam) == EN_CHANGE) {
        changeSeen_ = true;
        Change();
    } else if (HIWORD(Message.WParam) == EN_MAXTEXT) {
        OnMaxText(this);
    }
}

// ========================================================== TMemoStrings

std::vector<std::wstring> TMemoStrings::Split() const { return SplitLines(memo_->GetText()); }

// Lines are joined with CR LF and no trailing break, so a list ending in an empty line keeps a
// trailing break on the next Split; every edit rewrites the whole text.
void TMemoStrings::Join(const std::vector<std::wstring>& Lines)
{
    std::wstring text;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (i) text += L"\r\n";
        text += Lines[i];
    }
    memo_->SetText(text);
}

// Each read splits the whole text again, so counting or indexing costs the text's length.
int TMemoStrings::GetCount() const { return static_cast<int>(Split().size()); }

std::wstring TMemoStrings::Get(int Index) const
{
    std::vector<std::wstring> lines = Split();
    if (Index < 0 || Index >= static_cast<int>(lines.size()))
        throw EListError(Format(L"List index out of bounds (%d)", Index));
    return lines[static_cast<std::size_t>(Index)];
}

void TMemoStrings::Clear() { memo_->SetText(L""); }

void TMemoStrings::Delete(int Index)
{
    std::vector<std::wstring> lines = Split();
    if (Index < 0 || Index >= static_cast<int>(lines.size()))
        throw EListError(Format(L"List index out of bounds (%d)", Index));
    lines.erase(lines.begin() + Index);
    Join(lines);
}

void TMemoStrings::Insert(int Index, const std::wstring& S)
{
    std::vector<std::wstring> lines = Split();
    // Index may equal the count, to append.
    if (Index < 0 || Index > static_cast<int>(lines.size()))
        throw EListError(Format(L"List index out of bounds (%d)", Index));
    lines.insert(lines.begin() + Index, S);
    Join(lines);
}

void TMemoStrings::Put(int Index, const std::wstring& S)
{
    std::vector<std::wstring> lines = Split();
    if (Index < 0 || Index >= static_cast<int>(lines.size()))
        throw EListError(Format(L"List index out of bounds (%d)", Index));
    lines[static_cast<std::size_t>(Index)] = S;
    Join(lines);
}

void TMemoStrings::SetText(const std::wstring& Value)
{
    // Any line break (CR LF, LF, CR) ends a line; one write to the memo.
    TStringList parsed;
    // TStringList does the parsing of breaks, and the lines are then rejoined with CR LF.
    parsed.SetText(Value);
    std::vector<std::wstring> lines;
    for (int i = 0; i < parsed.GetCount(); ++i) lines.push_back(parsed.GetStrings(i));
    Join(lines);
}

// =================================================================== TMemo

TMemo::TMemo(TComponent* AOwner) : TEdit(AOwner), lines_(std::make_unique<TMemoStrings>(this))
{
    SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() = default;

void TMemo::CreateParams(TCreateParams& Params)
{
    TEdit::CreateParams(Params);
    Params.Style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
    // Wrapping drops horizontal auto-scroll, so lines break at the control's width.
    if (wordWrap_) Params.Style &= ~static_cast<DWORD>(ES_AUTOHSCROLL);
    if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) Params.Style |= WS_HSCROLL;
    if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) Params.Style |= WS_VSCROLL;
}

void TMemo::SetWordWrap(bool Value)
{
    if (Value == wordWrap_) return;
    wordWrap_ = Value;
    // These are creation styles, so the window is remade to apply a change; DestroyWnd keeps the
    // text across it.
    RecreateWnd();
}

void TMemo::SetScrollBars(TScrollStyle Value)
{
    if (Value == scrollBars_) return;
    scrollBars_ = Value;
    RecreateWnd();
}

// ================================================================= TButton

TButton::TButton(TComponent* AOwner) : TSystemControl(AOwner) { SetBounds(0, 0, 75, 25); }

void TButton::CreateParams(TCreateParams& Params)
{
    TSystemControl::CreateParams(Params);
    // The default style is chosen at creation; SetDefault changes it later through BM_SETSTYLE.
    Params.Style |= WS_TABSTOP | (default_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
}

void TButton::SetDefault(bool Value)
{
    if (Value == default_) return;
    default_ = Value;
    // TRUE redraws the button with its new border.
    SendToWindow(BM_SETSTYLE, default_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click()
{
    // A non-zero ModalResult goes to the form before the click event runs, so a handler can see or
    // change it.
    if (ModalResult != mrNone)
        if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(ModalResult);
    TSystemControl::Click();
}

namespace {

// The CR LF pairs of Text that begin in [From, To).
int CountLineBreaks(const std::wstring& Text, std::size_t From, std::size_t To)
{
    // A pair counts when its CR lies in [From, To), even if its LF is at To: for "a\r\nb", From 0
    // and To 2 count 1.
    int n = 0;
    To = std::min(To, Text.size());
    for (std::size_t i = From; i + 1 < Text.size() && i < To; ++i)
        if (Text[i] == L'\r' && Text[i + 1] == L'\n') ++n;
    return n;
}

// The edit control's selection as [Start, End) of its text.
void GetSelection(HWND Wnd, std::size_t& Start, std::size_t& End)
{
    // EM_GETSEL fills both offsets; they are ordered so Start never exceeds End.
    DWORD start = 0, end = 0;
    ::SendMessageW(Wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    Start = std::min(start, end);
    End = std::max(start, end);
}

// The clipboard's text, or false when it holds none or can't be opened.
bool ClipboardText(HWND Owner, std::wstring& Text)
{
    // The clipboard is opened only when text is on it, and once opened it is closed on every path.
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(Owner)) return false;
    bool got = false;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
            // The copy stops at the first null or at the end of the memory block, whichever comes
            // first.
            const std::size_t most = ::GlobalSize(data) / sizeof(wchar_t);
            Text.assign(text, std::find(text, text + most, L'\0'));
            ::GlobalUnlock(data);
            got = true;
        }
    }
    ::CloseClipboard();
    return got;
}

}  // namespace

int TMemo::LimitUnits() const
{
    // The control counts a line break as two units and MaxLength counts it as one, so the breaks
    // are added: max 10 with text "ab\r\ncd" gives 11.
    const int max = GetMaxLength();
    // No limit, or no window to measure, passes the maximum on unchanged.
    if (max <= 0 || !HandleAllocated()) return max;
    const std::wstring text = GetText();
    return max + CountLineBreaks(text, 0, text.size());
}

void TMemo::Change()
{
    // The text, and with it the number of breaks, changed, so the control's limit is recomputed
    // before the change event.
    ApplyLimit();
    TEdit::Change();
}

bool TMemo::LimitForChar(wchar_t Char)
{
    const std::wstring text = GetText();
    std::size_t start = 0, end = 0;
    GetSelection(GetHandle(), start, end);
    // The selection goes; the breaks around it stay. Enter adds two units
    // for one character, and a control short of room would put in only
    // the first of them.
    const int breaks = CountLineBreaks(text, 0, start) + CountLineBreaks(text, end, text.size());
    // Characters kept outside the selection, each break counted once: text "ab\r\ncd" with "cd"
    // selected gives 6 - 2 - 1 = 3.
    const long long kept = static_cast<long long>(text.size() - (end - start)) - breaks;
    // Enter is refused when its break would not fit in the remaining room.
    if (Char == L'\r' && kept + 1 > GetMaxLength()) return false;
    // The control's limit is widened by the breaks outside the selection, plus one for Enter's
    // second unit, so exactly one more character as the memo counts them fits.
    SendToWindow(EM_LIMITTEXT, static_cast<WPARAM>(GetMaxLength() + breaks + (Char == L'\r' ? 1 : 0)), 0);
    return true;
}

bool TMemo::PasteWithinLimit()
{
    const int max = GetMaxLength();
    // Without a limit, or when read-only, false lets the control paste by itself.
    if (max <= 0 || GetReadOnly()) return false;
    std::wstring pasted;
    if (!ClipboardText(GetHandle(), pasted)) return false;
    // Line breaks as the control holds them; each counts as one character.
    std::wstring fit;
    fit.reserve(std::min<std::size_t>(pasted.size(), static_cast<std::size_t>(max) * 2));
    const std::wstring text = GetText();
    std::size_t start = 0, end = 0;
    GetSelection(GetHandle(), start, end);
    const int breaksOutside = CountLineBreaks(text, 0, start) + CountLineBreaks(text, end, text.size());
    const long long kept = static_cast<long long>(text.size() - (end - start)) - breaksOutside;
    // room is how many memo characters may still come in; it never goes below 0, even when the
    // text is already over the limit.
    long long room = std::max(0LL, max - kept);
    bool cut = false;
    for (std::size_t i = 0; i < pasted.size(); ++i) {
        if (room == 0) {
            cut = true;
            break;
        }
        const wchar_t c = pasted[i];
        // CR LF, a lone CR and a lone LF each become one CR LF using one unit of room: "a\nb" with
        // room 2 gives "a\r\n" and marks the paste as cut.
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < pasted.size() && pasted[i + 1] == L'\n') ++i;
            fit += L"\r\n";
        } else {
            fit += c;
        }
        --room;
    }
    // Never half a surrogate pair at the cut.
    if (cut && !fit.empty() && fit.back() >= 0xD800 && fit.back() <= 0xDBFF) fit.pop_back();
    // The limit is set to the exact length the text will have in control units, so EM_REPLACESEL
    // inserts all of fit.
    SendToWindow(EM_LIMITTEXT, static_cast<WPARAM>(text.size() - (end - start) + fit.size()), 0);
    auto alive = AliveToken();
    // TRUE makes the paste undoable.
    if (!fit.empty()) SendToWindow(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(fit.c_str()));
    // A handler run by the replacement may free the memo; then nothing more is done, but the paste
    // still counts as handled.
    if (!*alive) return true;
    // The normal limit for the new text comes back after the paste.
    ApplyLimit();
    if (cut) OnMaxText(this);
    return true;
}

void TMemo::WndProc(TMessage& Message)
{
    // A paste handled here answers 0 and never reaches the control; otherwise (no limit,
    // read-only, no text on the clipboard) the control pastes normally.
    if (Message.Msg == WM_PASTE && HandleAllocated() && PasteWithinLimit()) {
        Message.Result = 0;
        return;
    }
    // Only characters typed into an editable, limited memo with a window need the limit adjusted
    // around them.
    const bool typed = Message.Msg == WM_CHAR && GetMaxLength() > 0 && HandleAllocated() && !GetReadOnly();
    if (typed && !LimitForChar(static_cast<wchar_t>(Message.WParam))) {
        // No room for the line break: refused as the control refuses a
        // character past the limit.
        Message.Result = 0;
        OnMaxText(this);
        return;
    }
    auto alive = AliveToken();
    TEdit::WndProc(Message);
    if (!*alive) return;
    // After the character the limit goes back to the normal one for the new text.
    if (typed) ApplyLimit();
    // Without WantTabs the memo gives up Tab, so the dialog handling moves the focus instead of
    // inserting a tab.
    if (Message.Msg == WM_GETDLGCODE && !WantTabs && Message.WParam == VK_TAB)
        Message.Result &= ~static_cast<LRESULT>(DLGC_WANTTAB | DLGC_WANTALLKEYS);
}

namespace {

// Whether the focused window uses Key itself, as it tells the system's
// dialog handling (an open drop-down list closes with Esc).
bool FocusUsesKey(WORD Key)
{
    const HWND focus = ::GetFocus();
    if (!focus) return false;
    // The focus window is asked as the dialog handling would ask it, with a key-down message for
    // Key; DLGC_WANTMESSAGE means it wants that key.
    MSG msg{focus, WM_KEYDOWN, Key, 0, 0, {}};
    return (::SendMessageW(focus, WM_GETDLGCODE, Key, reinterpret_cast<LPARAM>(&msg)) & DLGC_WANTMESSAGE) != 0;
}

}  // namespace

bool TButton::TakesEnter()
{
    if (!HandleAllocated()) return false;
    const HWND focus = ::GetFocus();
    // The button with the focus always takes Enter.
    if (focus == GetHandle()) return true;
    // A button with the focus takes the key itself; any other control that
    // lets Enter through leaves it to the default button of its form.
    return default_ && focus && !dynamic_cast<TButton*>(FindControl(focus));
}

void TButton::WndProc(TMessage& Message)
{
    // An accelerator focuses and clicks the button; Result 1 marks the key as used.
    if (Message.Msg == CM_DIALOGCHAR && IsAccelerator(static_cast<wchar_t>(Message.WParam), GetCaption()) &&
        CanFocus()) {
        SetFocus();
        Message.Result = 1;
        Click();
        return;
    }
    // Enter presses the focused button (Space is the system's own), or the
    // default button from a control that is no button; Esc presses the
    // cancel button, wherever the focus is in its form.
    if (Message.Msg == CM_DIALOGKEY &&
        ((Message.WParam == VK_RETURN && TakesEnter()) ||
         (Message.WParam == VK_ESCAPE && Cancel && !FocusUsesKey(VK_ESCAPE))) &&
        (KeyboardStateToShiftState() & (ssShift | ssCtrl | ssAlt)) == 0 && CanFocus()) {
        Message.Result = 1;
        // The key's character is already queued for the focused window: it
        // goes now, before a window the click opens (or the one that gets
        // the focus when the click closes this one) could take it as its own.
        const wchar_t character = Message.WParam == VK_RETURN ? L'\r' : L'\x1b';
        const HWND focus = ::GetFocus();
        MSG pending;
        // Only a WM_CHAR for this exact character is removed; any other queued character stays.
        if (focus && ::PeekMessageW(&pending, focus, WM_CHAR, WM_CHAR, PM_NOREMOVE) && pending.wParam == character)
            ::PeekMessageW(&pending, focus, WM_CHAR, WM_CHAR, PM_REMOVE);
        Click();
        return;
    }
    TSystemControl::WndProc(Message);
}

void TButton::CNCommand(TMessage& Message)
{
    Message.Result = 0;
    // The system's click notification becomes the click event for mouse clicks and Space presses.
    if (HIWORD(Message.WParam) == BN_CLICKED) Click();
}

// =============================================================== TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TSystemControl(AOwner) { SetBounds(0, 0, 97, 17); }

void TCheckBox::CreateParams(TCreateParams& Params)
{
    TSystemControl::CreateParams(Params);
    // BS_AUTOCHECKBOX makes the system toggle the check on a click, before BN_CLICKED arrives.
    Params.Style |= WS_TABSTOP | BS_AUTOCHECKBOX;
}

bool TCheckBox::GetChecked() const
{
    // Without a window checked_ holds the state; with one the window is asked, as the user may
    // have toggled it.
    if (!HandleAllocated()) return checked_;
    return SendToWindow(BM_GETCHECK) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool Value)
{
    checked_ = Value;
    // The field is set even while a window exists, and the message is sent only when one does.
    SendToWindow(BM_SETCHECK, Value ? BST_CHECKED : BST_UNCHECKED);
}

void TCheckBox::CreateHandleDone()
{
    TSystemControl::CreateHandleDone();
    // The state kept while there was no window is given to the new window.
    SendToWindow(BM_SETCHECK, checked_ ? BST_CHECKED : BST_UNCHECKED);
}

// Called from DestroyWnd so the state survives a recreated window.
void TCheckBox::SaveWindowState() { checked_ = GetChecked(); }

void TCheckBox::WndProc(TMessage& Message)
{
    if (Message.Msg == CM_DIALOGCHAR && IsAccelerator(static_cast<wchar_t>(Message.WParam), GetCaption()) &&
        CanFocus()) {
        SetFocus();
        Message.Result = 1;
        // An accelerator toggles the box itself, since no system click happens, then fires the
        // click event.
        SetChecked(!GetChecked());
        Click();
        return;
    }
    TSystemControl::WndProc(Message);
}

void TCheckBox::CNCommand(TMessage& Message)
{
    Message.Result = 0;
    if (HIWORD(Message.WParam) == BN_CLICKED) Click();
}

// =============================================================== TComboBox

TComboBox::TComboBox(TComponent* AOwner)
    : TSystemControl(AOwner),
      items_(std::make_unique<TListControlStrings>(
          this, TListControlStrings::TMessages{CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT}))
{
    SetBounds(0, 0, 145, 21);
    SetColor(clWindow);
}

TComboBox::~TComboBox()
{
    // The window goes before the items it shows.
    DestroyHandle();
}

void TComboBox::CreateParams(TCreateParams& Params)
{
    TSystemControl::CreateParams(Params);
    Params.Style |= WS_TABSTOP | WS_VSCROLL | CBS_AUTOHSCROLL;
    // A drop-down list has no edit field; a drop-down has one the user types into.
    Params.Style |= style_ == csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
    // The window height given is the height of the open list; the closed
    // combo box sizes itself to its edit field.
    Params.Height = GetHeight() + (DropDownCount > 0 ? DropDownCount : 1) * 16 + 2;
    // A drop-down list shows only items, so no caption is given to it.
    if (style_ == csDropDownList) Params.Caption.clear();
}

void TComboBox::CreateWnd()
{
    // The text is taken before the window is made, because the base CreateWnd clears the stored
    // text, and CreateHandleDone sets it once the items are in.
    pendingText_ = GetText();
    TSystemControl::CreateWnd();
}

void TComboBox::ChangeScale(int M, int D)
{
    // DroppedWidth is scaled with the form; 0 leaves the system's own width.
    if (droppedWidth_ > 0) SetDroppedWidth(::MulDiv(droppedWidth_, M, D));
    TSystemControl::ChangeScale(M, D);
}

void TComboBox::SetDroppedWidth(int Value)
{
    // Negative widths become 0.
    droppedWidth_ = std::max(Value, 0);
    if (HandleAllocated()) SendToWindow(CB_SETDROPPEDWIDTH, static_cast<WPARAM>(droppedWidth_));
}

void TComboBox::CreateHandleDone()
{
    TSystemControl::CreateHandleDone();
    // Items go in first, so the kept selection index refers to them.
    items_->FillWindow(GetHandle());
    if (droppedWidth_ > 0) SendToWindow(CB_SETDROPPEDWIDTH, static_cast<WPARAM>(droppedWidth_));
    if (itemIndex_ >= 0) SendToWindow(CB_SETCURSEL, static_cast<WPARAM>(itemIndex_));
    // A drop-down with no item selected gets its pending typed text back.
    if (style_ == csDropDown && itemIndex_ < 0) ::SetWindowTextW(GetHandle(), pendingText_.c_str());
    pendingText_.clear();
    if (style_ == csDropDown) {
        // The combo box's child edit field is subclassed so typed characters go through KeyPress
        // first.
        if (HWND edit = ::FindWindowExW(GetHandle(), nullptr, L"Edit", nullptr))
            ::SetWindowSubclass(edit, &EditFieldProc, kReflectSubclassId, reinterpret_cast<DWORD_PTR>(this));
    }
}

LRESULT CALLBACK TComboBox::EditFieldProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR Id,
                                          DWORD_PTR Data)
{
    // The subclass removes itself on the edit field's last message.
    if (Msg == WM_NCDESTROY) {
        ::RemoveWindowSubclass(Wnd, &EditFieldProc, Id);
    } else if (Msg == WM_CHAR) {
        auto* combo = reinterpret_cast<TComboBox*>(Data);
        auto key = static_cast<wchar_t>(WParam);
        // KeyPress may change or clear the character; an exception goes to the window exception
        // hook and the key is dropped.
        try {
            combo->KeyPress(key);
        } catch (...) {
            if (TWindowExceptionHook hook = GetWindowExceptionHook()) hook(nullptr);
            return 0;
        }
        // A character cleared to 0 is swallowed; a changed one goes on to the edit field in place
        // of the original.
        if (key == 0) return 0;
        WParam = static_cast<WPARAM>(key);
    }
    return ::DefSubclassProc(Wnd, Msg, WParam, LParam);
}

// Kept by DestroyWnd so a recreated window selects the same item.
void TComboBox::SaveWindowState() { itemIndex_ = GetItemIndex(); }

void TComboBox::SetStyle(TComboBoxStyle Value)
{
    if (Value == style_) return;
    style_ = Value;
    // The style is fixed at creation, so the window is remade.
    RecreateWnd();
}

int TComboBox::GetItemIndex() const
{
    if (!HandleAllocated()) return itemIndex_;
    // CB_GETCURSEL answers -1 when nothing is selected.
    return static_cast<int>(SendToWindow(CB_GETCURSEL));
}

void TComboBox::SetItemIndex(int Value)
{
    // Any index outside the items means no selection, -1.
    if (Value < -1 || Value >= items_->GetCount()) Value = -1;
    itemIndex_ = Value;
    if (HandleAllocated()) SendToWindow(CB_SETCURSEL, static_cast<WPARAM>(Value));
}

void TComboBox::SetText(const std::wstring& Value)
{
    // A drop-down list can only show items: the text selects the matching item, or none when it is
    // not among them.
    if (style_ == csDropDownList) {
        SetItemIndex(items_->IndexOf(Value));
        return;
    }
    if (HandleAllocated()) {
        // A typed text does not select an item.
        SendToWindow(CB_SETCURSEL, static_cast<WPARAM>(-1));
        ::SetWindowTextW(GetHandle(), Value.c_str());
        // Setting the window text does not make the control send CBN_EDITCHANGE, so Change is
        // raised here.
        Change();
    } else {
        // Without a window the typed text likewise drops the selection and is kept as the stored
        // text.
        itemIndex_ = -1;
        TSystemControl::SetText(Value);
    }
}

void TComboBox::CNCommand(TMessage& Message)
{
    Message.Result = 0;
    switch (HIWORD(Message.WParam)) {
    // The user edited the text in the edit field.
    case CBN_EDITCHANGE: Change(); break;
    case CBN_SELCHANGE: {
        // Change runs first, and OnSelect only if the combo box survived it.
        auto alive = AliveToken();
        Change();
        if (*alive) OnSelect(this);
        break;
    }
    default: break;
    }
}

// ================================================================ TListBox

TListBox::TListBox(TComponent* AOwner)
    : TSystemControl(AOwner),
      items_(std::make_unique<TListControlStrings>(
          this, TListControlStrings::TMessages{LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT}))
{
    SetBounds(0, 0, 121, 97);
    SetColor(clWindow);
}

// The window goes before the items, as in TComboBox.
TListBox::~TListBox() { DestroyHandle(); }

void TListBox::CreateParams(TCreateParams& Params)
{
    TSystemControl::CreateParams(Params);
    // LBS_NOTIFY makes the list send LBN_SELCHANGE, which CNCommand turns into Click;
    // LBS_NOINTEGRALHEIGHT keeps the height given.
    Params.Style |= WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
    if (multiSelect_) Params.Style |= LBS_EXTENDEDSEL;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TListBox::CreateHandleDone()
{
    TSystemControl::CreateHandleDone();
    items_->FillWindow(GetHandle());
    if (multiSelect_) {
        // Flags kept while there was no window are applied only to items that still exist; extra
        // flags are ignored.
        for (std::size_t i = 0; i < selected_.size() && i < static_cast<std::size_t>(items_->GetCount()); ++i)
            if (selected_[i]) SendToWindow(LB_SETSEL, TRUE, static_cast<LPARAM>(i));
        // The caret marks the current item of a multi-select list, which GetItemIndex reads back.
        if (itemIndex_ >= 0) SendToWindow(LB_SETCARETINDEX, static_cast<WPARAM>(itemIndex_), FALSE);
    } else if (itemIndex_ >= 0) {
        SendToWindow(LB_SETCURSEL, static_cast<WPARAM>(itemIndex_));
    }
    // The window now holds the selection, so the kept flags are dropped.
    selected_.clear();
}

void TListBox::SaveWindowState()
{
    int count = items_->GetCount();
    // One flag per item, read from the window, since GetSelected asks it while the handle exists.
    selected_.assign(static_cast<std::size_t>(count), false);
    for (int i = 0; i < count; ++i) selected_[static_cast<std::size_t>(i)] = GetSelected(i);
    itemIndex_ = GetItemIndex();
}

void TListBox::SetMultiSelect(bool Value)
{
    if (Value == multiSelect_) return;
    // The selection is read under the old style before the window goes, and CreateHandleDone
    // reapplies it under the new one.
    if (HandleAllocated()) {
        SaveWindowState();
        multiSelect_ = Value;
        RecreateWnd();
    } else {
        multiSelect_ = Value;
    }
}

void TListBox::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= items_->GetCount()) throw EListError(Format(L"List index out of bounds (%d)", Index));
}

int TListBox::GetItemIndex() const
{
    if (!HandleAllocated()) return itemIndex_;
    if (!multiSelect_) return static_cast<int>(SendToWindow(LB_GETCURSEL));
    // With nothing selected the caret is not reported, so -1 is returned.
    if (SendToWindow(LB_GETSELCOUNT) <= 0) return -1;
    return static_cast<int>(SendToWindow(LB_GETCARETINDEX));
}

void TListBox::SetItemIndex(int Value)
{
    if (Value < -1 || Value >= items_->GetCount()) Value = -1;
    if (!HandleAllocated()) {
        itemIndex_ = Value;
        if (multiSelect_) {
            // Setting an index in a windowless multi-select list replaces every kept flag with
            // just that one.
            selected_.assign(static_cast<std::size_t>(items_->GetCount()), false);
            if (Value >= 0) selected_[static_cast<std::size_t>(Value)] = true;
        }
        return;
    }
    if (multiSelect_) {
        // An index of -1 clears every selection first, so only Value stays selected.
        SendToWindow(LB_SETSEL, FALSE, -1);
        if (Value >= 0) {
            SendToWindow(LB_SETSEL, TRUE, Value);
            SendToWindow(LB_SETCARETINDEX, static_cast<WPARAM>(Value), FALSE);
        }
    } else {
        SendToWindow(LB_SETCURSEL, static_cast<WPARAM>(Value));
    }
}

bool TListBox::GetSelected(int Index) const
{
    CheckIndex(Index);
    if (!HandleAllocated()) {
        // In a single-select list an item is selected only if it is the current index.
        if (multiSelect_)
            return static_cast<std::size_t>(Index) < selected_.size() && selected_[static_cast<std::size_t>(Index)];
        return Index == itemIndex_;
    }
    // LB_GETSEL is positive for a selected item and 0 or negative otherwise.
    return SendToWindow(LB_GETSEL, static_cast<WPARAM>(Index)) > 0;
}

void TListBox::SetSelected(int Index, bool Value)
{
    CheckIndex(Index);
    // A single-select list has one selection: setting selects the item, and clearing deselects it
    // only if it was the selected one.
    if (!multiSelect_) {
        if (Value)
            SetItemIndex(Index);
        else if (GetItemIndex() == Index)
            SetItemIndex(-1);
        return;
    }
    if (!HandleAllocated()) {
        // The flag list grows to the item count, new items unselected, before the flag is set.
        selected_.resize(static_cast<std::size_t>(items_->GetCount()), false);
        selected_[static_cast<std::size_t>(Index)] = Value;
        return;
    }
    SendToWindow(LB_SETSEL, Value ? TRUE : FALSE, Index);
}

int TListBox::GetSelCount() const
{
    // A single-select list counts 1 or 0.
    if (!multiSelect_) return GetItemIndex() >= 0 ? 1 : 0;
    if (!HandleAllocated()) {
        int n = 0;
        for (std::size_t i = 0; i < selected_.size() && i < static_cast<std::size_t>(items_->GetCount()); ++i)
            if (selected_[i]) ++n;
        return n;
    }
    return static_cast<int>(SendToWindow(LB_GETSELCOUNT));
}

void TListBox::CNCommand(TMessage& Message)
{
    Message.Result = 0;
    // A selection change made by the user is reported as the click event.
    if (HIWORD(Message.WParam) == LBN_SELCHANGE) Click();
}

}  // namespace classlib
