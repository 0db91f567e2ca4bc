#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "support/HostWindow.h"
#include "support/TestSupport.h"

using namespace classlib;
using testsupport::THostWindow;

namespace {

struct TCounter {
    int Count = 0;
    TObject* Last = nullptr;
    void Hit(TObject* Sender)
    {
        ++Count;
        Last = Sender;
    }
    TNotifyEvent Event() { return TNotifyEvent(this, &TCounter::Hit); }
};

std::wstring WindowText(HWND wnd)
{
    wchar_t buf[512] = {};
    ::GetWindowTextW(wnd, buf, 512);
    return buf;
}

LONG_PTR Style(HWND wnd) { return ::GetWindowLongPtrW(wnd, GWL_STYLE); }

// A borderless 300 x 200 form for the keyboard tests; the controls Add
// places on it are owned by the form.
struct TKeyForm {
    TForm Form{nullptr};
    TKeyForm()
    {
        Form.SetBorderStyle(bsNone);
        Form.SetBounds(0, 0, 300, 200);
    }
    template <class T>
    T* Add(int Left, int Top, int Width, int Height)
    {
        auto* control = new T(&Form);
        control->SetParent(&Form);
        control->SetBounds(Left, Top, Width, Height);
        return control;
    }
};

// A key as the message loop delivers it to Target: the key down sent,
// its character queued behind it.
void SendKeyWithItsCharacter(TWinControl* Target, WPARAM Key, wchar_t Character)
{
    ::PostMessageW(Target->GetHandle(), WM_CHAR, Character, 0);
    ::SendMessageW(Target->GetHandle(), WM_KEYDOWN, Key, 0);
}

}  // namespace

TEST(StdCtrls, EditTextLimitAndReadOnlyReachTheWindowAndSurviveIt)
{
    THostWindow host(400, 300);
    TEdit edit(nullptr);
    edit.SetText(L"before");
    edit.SetMaxLength(5);
    edit.SetReadOnly(true);
    edit.SetParentWindow(host.Get());
    HWND wnd = edit.GetHandle();

    wchar_t cls[64] = {};
    ::GetClassNameW(wnd, cls, 64);
    EXPECT_EQ(L"VelmoTEdit", std::wstring(cls));
    EXPECT_EQ(L"before", WindowText(wnd));
    EXPECT_EQ(5, ::SendMessageW(wnd, EM_GETLIMITTEXT, 0, 0));
    EXPECT_TRUE(Style(wnd) & ES_READONLY);

    edit.SetReadOnly(false);
    EXPECT_FALSE(Style(wnd) & ES_READONLY);

    // What the window holds is the text; it stays when the window goes.
    ::SetWindowTextW(wnd, L"typed");
    EXPECT_EQ(L"typed", edit.GetText());
    edit.DestroyHandle();
    EXPECT_FALSE(edit.HandleAllocated());
    EXPECT_EQ(L"typed", edit.GetText());
    EXPECT_EQ(L"typed", WindowText(edit.GetHandle()));
}

TEST(StdCtrls, EventsFireFromTheWindowsNotifications)
{
    THostWindow host(400, 300);
    // A class-library parent and a plain parent window both pass the
    // notifications back.
    TPanel panel(nullptr);
    panel.SetParentWindow(host.Get());
    panel.SetBounds(0, 0, 300, 200);

    TEdit edit(nullptr);
    edit.SetParent(&panel);
    TButton button(nullptr);
    button.SetParentWindow(host.Get());
    button.SetBounds(10, 220, 75, 25);
    TCheckBox check(nullptr);
    check.SetParent(&panel);
    check.SetBounds(10, 40, 100, 20);

    TCounter changed, clicked, checkClicked;
    edit.OnChange = changed.Event();
    button.OnClick = clicked.Event();
    check.OnClick = checkClicked.Event();
    panel.HandleNeeded();
    button.HandleNeeded();

    ::SetWindowTextW(edit.GetHandle(), L"x");
    EXPECT_EQ(1, changed.Count);
    edit.SetText(L"yz");
    EXPECT_EQ(2, changed.Count);
    EXPECT_EQ(&edit, changed.Last);

    ::SendMessageW(button.GetHandle(), BM_CLICK, 0, 0);
    THostWindow::Pump();
    EXPECT_EQ(1, clicked.Count);
    EXPECT_EQ(&button, clicked.Last);

    EXPECT_FALSE(check.GetChecked());
    ::SendMessageW(check.GetHandle(), BM_CLICK, 0, 0);
    THostWindow::Pump();
    EXPECT_EQ(1, checkClicked.Count);
    EXPECT_TRUE(check.GetChecked());
    // Setting the state is not a click.
    check.SetChecked(false);
    EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(check.GetHandle(), BM_GETCHECK, 0, 0));
    EXPECT_EQ(1, checkClicked.Count);
}

TEST(StdCtrls, ButtonAndCheckBoxStateReachesTheWindow)
{
    THostWindow host(400, 300);
    TButton button(nullptr);
    button.SetCaption(L"OK");
    button.SetDefault(true);
    button.SetParentWindow(host.Get());
    HWND b = button.GetHandle();
    EXPECT_EQ(L"OK", WindowText(b));
    EXPECT_EQ(BS_DEFPUSHBUTTON, Style(b) & 0x0F);
    button.SetDefault(false);
    EXPECT_EQ(BS_PUSHBUTTON, Style(b) & 0x0F);
    button.SetCaption(L"Cancel");
    EXPECT_EQ(L"Cancel", WindowText(b));

    TCheckBox check(nullptr);
    check.SetChecked(true);
    check.SetParentWindow(host.Get());
    HWND c = check.GetHandle();
    EXPECT_EQ(BST_CHECKED, ::SendMessageW(c, BM_GETCHECK, 0, 0));
    ::SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
    EXPECT_FALSE(check.GetChecked());
    // The state outlives the window.
    ::SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0);
    check.DestroyHandle();
    EXPECT_TRUE(check.GetChecked());
    EXPECT_EQ(BST_CHECKED, ::SendMessageW(check.GetHandle(), BM_GETCHECK, 0, 0));
}

// A multi-line edit gets no EN_CHANGE from the system for WM_SETTEXT: the
// change is still reported, once, however the text was set.
TEST(StdCtrls, MemoAndEditReportEveryTextChangeOnce)
{
    THostWindow host(400, 300);
    TMemo memo(nullptr);
    TEdit edit(nullptr);
    int memoChanges = 0, editChanges = 0;
    memo.OnChange = TNotifyEvent::FromFunction([](void* c, TObject*) { ++*static_cast<int*>(c); }, &memoChanges);
    edit.OnChange = TNotifyEvent::FromFunction([](void* c, TObject*) { ++*static_cast<int*>(c); }, &editChanges);
    memo.SetParentWindow(host.Get());
    edit.SetParentWindow(host.Get());
    ::SendMessageW(memo.GetHandle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"one\r\ntwo"));
    ::SendMessageW(edit.GetHandle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"one"));
    EXPECT_EQ(memoChanges, 1);
    EXPECT_EQ(editChanges, 1);
    memo.SetText(L"three");
    edit.SetText(L"three");
    EXPECT_EQ(memoChanges, 2);
    EXPECT_EQ(editChanges, 2);
    EXPECT_EQ(memo.GetText(), L"three");
}

// Tab and Shift+Tab into an edit or a memo, and a label's accelerator
// (Alt+letter) that takes the focus to one, select its whole text, as the
// system's dialog manager does, so that typing replaces it; the focus set
// by the program leaves the selection as it was.
TEST(StdCtrls, TabIntoAnEditSelectsItsText)
{
    THostWindow host(400, 300);
    TPanel panel(nullptr);
    panel.SetParentWindow(host.Get());
    panel.SetBounds(0, 0, 300, 200);
    auto* button = new TButton(&panel);
    auto* edit = new TEdit(&panel);
    auto* memo = new TMemo(&panel);
    int top = 0;
    for (TWinControl* c : std::initializer_list<TWinControl*>{button, edit, memo}) {
        c->SetParent(&panel);
        c->SetBounds(0, top, 200, 40);
        top += 50;
    }
    edit->SetText(L"old title");
    memo->SetText(L"old\r\ndescription");
    const auto selection = [](TWinControl* Control) {
        DWORD from = 0, to = 0;
        ::SendMessageW(Control->GetHandle(), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        return std::pair<DWORD, DWORD>(from, to);
    };
    const auto tab = [](TWinControl* From, bool Shift) {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        keys[VK_SHIFT] = Shift ? 0x80 : 0;
        ::SetKeyboardState(keys);
        ::SendMessageW(From->GetHandle(), WM_KEYDOWN, VK_TAB, 0);
        keys[VK_SHIFT] = 0;
        ::SetKeyboardState(keys);
    };
    struct TCase {
        TWinControl* From;
        bool Shift;
        TWinControl* To;
        DWORD Length;
    };
    for (const TCase& c : {TCase{button, false, edit, 9}, TCase{edit, false, memo, 16}, TCase{memo, true, edit, 9}}) {
        ::SendMessageW(c.To->GetHandle(), EM_SETSEL, 2, 2);
        c.From->SetFocus();
        tab(c.From, c.Shift);
        ASSERT_TRUE(c.To->Focused());
        EXPECT_EQ(selection(c.To), (std::pair<DWORD, DWORD>(0, c.Length))) << c.Length;
    }
    auto* label = new TLabel(&panel);
    label->SetParent(&panel);
    label->SetBounds(210, 0, 80, 20);
    label->SetCaption(L"Page &Title:");
    label->SetFocusControl(edit);
    ::SendMessageW(edit->GetHandle(), EM_SETSEL, 2, 2);
    button->SetFocus();
    ::SendMessageW(button->GetHandle(), WM_SYSCHAR, L't', 1 << 29);
    ASSERT_TRUE(edit->Focused());
    EXPECT_EQ(selection(edit), (std::pair<DWORD, DWORD>(0, 9)));

    ::SendMessageW(edit->GetHandle(), EM_SETSEL, 2, 2);
    button->SetFocus();
    edit->SetFocus();
    EXPECT_EQ(selection(edit), (std::pair<DWORD, DWORD>(2, 2)));
}

// Typing and pasting stop at the text limit and say so; text set by the
// program is never cut.
TEST(StdCtrls, InputCutAtTheTextLimitIsReported)
{
    THostWindow host(400, 300);
    TEdit edit(nullptr);
    TMemo memo(nullptr);
    for (TEdit* field : {&edit, static_cast<TEdit*>(&memo)}) {
        SCOPED_TRACE(field->ClassName());
        TCounter cut;
        field->OnMaxText = cut.Event();
        field->SetMaxLength(5);
        field->SetParentWindow(host.Get());
        HWND wnd = field->GetHandle();

        ASSERT_TRUE(testsupport::SetClipboardText(L"abcdefgh"));
        ::SendMessageW(wnd, WM_PASTE, 0, 0);
        EXPECT_EQ(L"abcde", field->GetText());
        EXPECT_EQ(1, cut.Count);
        EXPECT_EQ(field, cut.Last);

        ::SendMessageW(wnd, WM_CHAR, L'x', 1);
        EXPECT_EQ(L"abcde", field->GetText());
        EXPECT_EQ(2, cut.Count);

        field->SetText(L"longer than five");
        EXPECT_EQ(L"longer than five", WindowText(wnd));
        ::SendMessageW(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"also longer"));
        EXPECT_EQ(L"also longer", field->GetText());
        EXPECT_EQ(2, cut.Count);

        // Within the limit nothing is reported.
        field->SetText(L"");
        ::SendMessageW(wnd, WM_CHAR, L'y', 1);
        EXPECT_EQ(L"y", field->GetText());
        EXPECT_EQ(2, cut.Count);
    }
}

// A memo's limit counts a line break as one character, as the user sees
// it: typed (Enter) or pasted (CR LF, lone CR or LF, all put in as CR LF),
// whatever the selection replaces. Only what goes past the limit is left
// out, and that is reported.
TEST(StdCtrls, MemoLimitCountsALineBreakAsOneCharacter)
{
    THostWindow host(400, 300);
    TMemo memo(nullptr);
    TCounter cut;
    memo.OnMaxText = cut.Event();
    memo.SetMaxLength(10);
    memo.SetParentWindow(host.Get());
    HWND wnd = memo.GetHandle();
    struct Case {
        const wchar_t* start;
        bool selectAll;       // else the caret at the end
        const wchar_t* paste;  // nullptr: type Char
        wchar_t typed;
        const wchar_t* result;
        bool cut;
    };
    const Case cases[] = {
        {L"", false, L"ab\r\ncd\r\nefgh", 0, L"ab\r\ncd\r\nefgh", false},  // exactly 10
        {L"ab\r\ncd\r\nefg", false, nullptr, L'h', L"ab\r\ncd\r\nefgh", false},
        {L"ab\r\ncd\r\nefgh", false, nullptr, L'i', L"ab\r\ncd\r\nefgh", true},
        {L"123456789", false, nullptr, L'\r', L"123456789\r\n", false},  // Enter as the tenth
        {L"123456789\r\n", false, nullptr, L'\r', L"123456789\r\n", true},
        {L"", false, L"1\n2\r3\r\n4567890123", 0, L"1\r\n2\r\n3\r\n4567", true},
        {L"ab\r\ncd\r\nefgh", true, L"x\r\ny", 0, L"x\r\ny", false},
        {L"ab\r\ncd\r\nefgh", true, nullptr, L'q', L"q", false},
        {L"12345678", false, L"\r\n\r\n\r\n", 0, L"12345678\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.start)) + " + " +
                     testing::PrintToString(c.paste ? std::wstring(c.paste) : std::wstring(1, c.typed)));
        memo.SetText(c.start);
        if (c.selectAll)
            ::SendMessageW(wnd, EM_SETSEL, 0, -1);
        else
            ::SendMessageW(wnd, EM_SETSEL, ::GetWindowTextLengthW(wnd), ::GetWindowTextLengthW(wnd));
        const int before = cut.Count;
        if (c.paste) {
            ASSERT_TRUE(testsupport::SetClipboardText(c.paste));
            ::SendMessageW(wnd, WM_PASTE, 0, 0);
        } else {
            ::SendMessageW(wnd, WM_CHAR, c.typed, 1);
        }
        EXPECT_EQ(std::wstring(c.result), memo.GetText());
        EXPECT_EQ(c.cut ? before + 1 : before, cut.Count);
    }
}

TEST(StdCtrls, MemoLinesAreTheTextsLines)
{
    THostWindow host(400, 300);
    TMemo memo(nullptr);
    TStrings* lines = memo.GetLines();
    lines->Add(L"one");
    lines->Add(L"two");
    EXPECT_EQ(L"one\r\ntwo", memo.GetText());
    memo.SetParentWindow(host.Get());
    HWND wnd = memo.GetHandle();
    EXPECT_EQ(L"one\r\ntwo", WindowText(wnd));
    EXPECT_TRUE(Style(wnd) & ES_MULTILINE);
    EXPECT_FALSE(Style(wnd) & ES_AUTOHSCROLL);  // word wrap

    struct Case {
        const wchar_t* text;
        int count;
        const wchar_t* last;
    };
    const Case cases[] = {
        {L"", 0, nullptr},
        {L"a", 1, L"a"},
        {L"a\r\nb", 2, L"b"},
        {L"a\r\n", 2, L""},  // a final line break starts an empty last line
        {L"a\r\n\r\nc", 3, L"c"},
    };
    for (const Case& c : cases) {
        ::SetWindowTextW(wnd, c.text);
        EXPECT_EQ(c.count, lines->GetCount()) << c.text;
        if (c.last) {
            EXPECT_EQ(c.last, lines->GetStrings(c.count - 1)) << c.text;
        }
    }

    ::SetWindowTextW(wnd, L"a\r\nb\r\nc");
    lines->Insert(0, L"first");
    lines->Delete(2);
    lines->SetStrings(2, L"C");
    EXPECT_EQ(L"first\r\na\r\nC", WindowText(wnd));
    EXPECT_THROW(lines->Delete(3), EListError);
    lines->SetText(L"x\ny\r\nz\r\n");
    EXPECT_EQ(L"x\r\ny\r\nz", WindowText(wnd));

    TCounter changed;
    memo.OnChange = changed.Event();
    lines->Add(L"w");
    EXPECT_EQ(1, changed.Count);

    // Style changes make a new window with the same text.
    memo.SetWordWrap(false);
    memo.SetScrollBars(ssBoth);
    wnd = memo.GetHandle();
    EXPECT_TRUE(Style(wnd) & ES_AUTOHSCROLL);
    EXPECT_TRUE(Style(wnd) & WS_VSCROLL);
    EXPECT_TRUE(Style(wnd) & WS_HSCROLL);
    EXPECT_EQ(4, lines->GetCount());
    EXPECT_EQ(L"w", lines->GetStrings(3));
}

TEST(StdCtrls, ComboBoxItemsSelectionAndText)
{
    THostWindow host(400, 300);
    TComboBox combo(nullptr);
    combo.GetItems()->Add(L"alpha");
    combo.GetItems()->Add(L"beta");
    combo.SetItemIndex(1);
    combo.SetParentWindow(host.Get());
    HWND wnd = combo.GetHandle();
    EXPECT_EQ(2, ::SendMessageW(wnd, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(1, ::SendMessageW(wnd, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(L"beta", combo.GetText());

    combo.GetItems()->Insert(0, L"zero");
    combo.GetItems()->Exchange(1, 2);
    wchar_t buf[64] = {};
    ::SendMessageW(wnd, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(L"beta", std::wstring(buf));
    EXPECT_EQ(L"alpha", combo.GetItems()->GetStrings(2));
    ::SendMessageW(wnd, CB_SETCURSEL, 2, 0);
    EXPECT_EQ(2, combo.GetItemIndex());

    // Typing in the edit field is a change.
    TCounter changed;
    combo.OnChange = changed.Event();
    HWND editField = ::FindWindowExW(wnd, nullptr, L"Edit", nullptr);
    ASSERT_TRUE(editField);
    ::SendMessageW(editField, EM_SETSEL, 0, -1);
    ::SendMessageW(editField, WM_CHAR, L'x', 1);
    EXPECT_EQ(1, changed.Count);
    EXPECT_EQ(L"x", combo.GetText());

    // A drop-down list: text picks the item.
    combo.SetStyle(csDropDownList);
    wnd = combo.GetHandle();
    EXPECT_EQ(CBS_DROPDOWNLIST, Style(wnd) & 0x3);
    EXPECT_EQ(3, ::SendMessageW(wnd, CB_GETCOUNT, 0, 0));
    combo.SetText(L"alpha");
    EXPECT_EQ(2, combo.GetItemIndex());
    EXPECT_EQ(L"alpha", combo.GetText());
    combo.SetText(L"none such");
    EXPECT_EQ(-1, combo.GetItemIndex());

    // A typed text set before the window shows in it and outlives it.
    TComboBox typed(nullptr);
    typed.GetItems()->Add(L"alpha");
    typed.SetText(L"free text");
    typed.SetParentWindow(host.Get());
    EXPECT_EQ(L"free text", WindowText(typed.GetHandle()));
    EXPECT_EQ(-1, typed.GetItemIndex());
    typed.DestroyHandle();
    EXPECT_EQ(L"free text", typed.GetText());
    EXPECT_EQ(L"free text", WindowText(typed.GetHandle()));
}

TEST(StdCtrls, ListBoxSingleAndMultiSelection)
{
    THostWindow host(400, 300);
    TListBox list(nullptr);
    for (const wchar_t* s : {L"a", L"b", L"c", L"d"}) list.GetItems()->Add(s);
    list.SetItemIndex(2);
    list.SetParentWindow(host.Get());
    list.SetBounds(0, 0, 120, 100);
    HWND wnd = list.GetHandle();
    EXPECT_EQ(4, ::SendMessageW(wnd, LB_GETCOUNT, 0, 0));
    EXPECT_EQ(2, ::SendMessageW(wnd, LB_GETCURSEL, 0, 0));
    EXPECT_TRUE(list.GetSelected(2));
    EXPECT_FALSE(list.GetSelected(1));
    EXPECT_THROW(list.GetSelected(4), EListError);

    // A click on an item selects it and is a click of the control.
    TCounter clicked;
    list.OnClick = clicked.Event();
    int itemHeight = static_cast<int>(::SendMessageW(wnd, LB_GETITEMHEIGHT, 0, 0));
    LPARAM at = MAKELPARAM(5, itemHeight + itemHeight / 2);
    ::SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(wnd, WM_LBUTTONUP, 0, at);
    THostWindow::Pump();
    EXPECT_EQ(1, list.GetItemIndex());
    EXPECT_EQ(1, clicked.Count);

    list.SetMultiSelect(true);
    wnd = list.GetHandle();
    EXPECT_TRUE(Style(wnd) & LBS_EXTENDEDSEL);
    EXPECT_EQ(1, list.GetSelCount());
    EXPECT_TRUE(list.GetSelected(1));
    list.SetSelected(3, true);
    EXPECT_EQ(2, ::SendMessageW(wnd, LB_GETSELCOUNT, 0, 0));
    ::SendMessageW(wnd, LB_SETSEL, TRUE, 0);
    EXPECT_EQ(3, list.GetSelCount());

    // The selection outlives the window.
    list.DestroyHandle();
    EXPECT_TRUE(list.GetSelected(0));
    EXPECT_FALSE(list.GetSelected(2));
    EXPECT_EQ(3, list.GetSelCount());
    wnd = list.GetHandle();
    EXPECT_EQ(3, ::SendMessageW(wnd, LB_GETSELCOUNT, 0, 0));
    EXPECT_GT(::SendMessageW(wnd, LB_GETSEL, 3, 0), 0);

    list.SetItemIndex(2);
    EXPECT_EQ(1, list.GetSelCount());
    EXPECT_EQ(2, list.GetItemIndex());
    list.GetItems()->Clear();
    EXPECT_EQ(0, ::SendMessageW(wnd, LB_GETCOUNT, 0, 0));
    EXPECT_EQ(-1, list.GetItemIndex());
}

// A white panel without a bevel on a window of its own, for a label to
// draw on.
struct TLabelPanel {
    TLabelPanel()
    {
        panel.SetParentWindow(host.Get());
        panel.SetBounds(0, 0, 300, 100);
        panel.SetColor(clWhite);
        panel.SetBevelOuter(bvNone);
    }
    THostWindow host{400, 300};
    TPanel panel{nullptr};
};

TEST(StdCtrls, LabelSizesToItsTextAndAlignsIt)
{
    TLabelPanel on;
    TPanel& panel = on.panel;
    TLabel label(nullptr);
    label.SetParent(&panel);
    label.SetCaption(L"Hi");
    int shortWidth = label.GetWidth();
    int lineHeight = label.GetHeight();
    EXPECT_GT(shortWidth, 0);
    EXPECT_GT(label.GetHeight(), 0);
    label.SetCaption(L"Hi there, longer");
    EXPECT_GT(label.GetWidth(), shortWidth);

    label.SetAutoSize(false);
    label.SetCaption(L"Hi");
    label.SetColor(clWhite);
    label.SetBounds(0, 10, 200, 30);
    HWND wnd = panel.GetHandle();
    // The first column with text in it.
    auto firstInk = [&] {
        ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        TWindowDC dc(wnd);
        for (int x = 0; x < 200; ++x)
            for (int y = 10; y < 40; ++y)
                if (::GetPixel(dc.Get(), x, y) != RGB(255, 255, 255)) return x;
        return -1;
    };
    struct Case {
        TAlignment alignment;
        int from, to;
    };
    const Case cases[] = {
        {taLeftJustify, 0, 5},
        {taCenter, 100 - shortWidth / 2 - 3, 100 - shortWidth / 2 + 3},
        {taRightJustify, 200 - shortWidth - 3, 200 - shortWidth + 3},
    };
    for (const Case& c : cases) {
        label.SetAlignment(c.alignment);
        int x = firstInk();
        EXPECT_GE(x, c.from) << c.alignment;
        EXPECT_LE(x, c.to) << c.alignment;
    }

    // Layout places the line vertically in a taller label: the first row
    // with text in it.
    label.SetAlignment(taLeftJustify);
    label.SetBounds(0, 10, 200, 80);
    auto firstInkRow = [&] {
        ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        TWindowDC dc(wnd);
        for (int y = 10; y < 90; ++y)
            for (int x = 0; x < 60; ++x)
                if (::GetPixel(dc.Get(), x, y) != RGB(255, 255, 255)) return y - 10;
        return -1;
    };
    label.SetLayout(tlTop);
    int top = firstInkRow();
    label.SetLayout(tlCenter);
    int centre = firstInkRow();
    label.SetLayout(tlBottom);
    int bottom = firstInkRow();
    EXPECT_GE(top, 0);
    EXPECT_LT(top, 10);
    EXPECT_NEAR(centre - top, (80 - lineHeight) / 2, 1);
    EXPECT_EQ(bottom - top, 80 - lineHeight);

    // An opaque label paints its colour, a transparent one leaves the parent.
    panel.SetColor(clRed);
    label.SetLayout(tlTop);
    auto background = [&] {
        ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        TWindowDC dc(wnd);
        return ::GetPixel(dc.Get(), 190, 80);
    };
    EXPECT_EQ(RGB(255, 255, 255), background());
    label.SetTransparent(true);
    EXPECT_EQ(RGB(255, 0, 0), background());
}

// A disabled label shows its text greyed, as the field it names does; an
// enabled one in its font's colour.
TEST(StdCtrls, DisabledLabelDrawsItsTextGreyed)
{
    TLabelPanel on;
    TPanel& panel = on.panel;
    TLabel label(nullptr);
    label.SetParent(&panel);
    label.SetColor(clWhite);
    label.GetFont()->SetColor(clBlack);
    label.SetCaption(L"Max. image size:");
    HWND wnd = panel.GetHandle();
    const COLORREF grey = ::GetSysColor(COLOR_GRAYTEXT);
    ASSERT_NE(grey, RGB(0, 0, 0));
    // Which of the font's and the grey text colour the label's pixels hold.
    auto inks = [&] {
        ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        TWindowDC dc(wnd);
        std::pair<bool, bool> found{false, false};
        for (int y = 0; y < label.GetHeight(); ++y)
            for (int x = 0; x < label.GetWidth(); ++x) {
                const COLORREF c = ::GetPixel(dc.Get(), x, y);
                found.first = found.first || c == RGB(0, 0, 0);
                found.second = found.second || c == grey;
            }
        return found;
    };
    EXPECT_EQ(inks(), std::make_pair(true, false));
    label.SetEnabled(false);
    EXPECT_EQ(inks(), std::make_pair(false, true));
    label.SetEnabled(true);
    EXPECT_EQ(inks(), std::make_pair(true, false));
}

TEST(StdCtrls, ButtonGivesItsModalResultToTheForm)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 200, 100);
    TButton button(nullptr);
    button.SetParent(&form);
    button.ModalResult = mrOk;
    TCounter clicked;
    button.OnClick = clicked.Event();
    form.HandleNeeded();
    ::SendMessageW(button.GetHandle(), BM_CLICK, 0, 0);
    EXPECT_EQ(mrOk, form.GetModalResult());
    EXPECT_EQ(1, clicked.Count);
}

// Enter presses the focused button, as Space does; where the focus is
// elsewhere (an edit, a memo that takes Enter as a line break) Enter
// presses no button. The key's character does not follow the press.
TEST(StdCtrls, EnterPressesTheFocusedButtonOnly)
{
    TKeyForm form;
    auto* button = form.Add<TButton>(0, 0, 80, 25);
    auto* other = form.Add<TButton>(90, 0, 80, 25);
    auto* edit = form.Add<TEdit>(0, 40, 100, 20);
    auto* memo = form.Add<TMemo>(0, 70, 100, 60);
    TCounter clicked, otherClicked;
    button->OnClick = clicked.Event();
    other->OnClick = otherClicked.Event();
    form.Form.Show();

    button->SetFocus();
    ASSERT_TRUE(button->Focused());
    SendKeyWithItsCharacter(button, VK_RETURN, L'\r');
    EXPECT_EQ(clicked.Count, 1);
    EXPECT_EQ(otherClicked.Count, 0);
    MSG left;
    EXPECT_FALSE(::PeekMessageW(&left, button->GetHandle(), WM_CHAR, WM_CHAR, PM_NOREMOVE)) << "the character stays queued";

    for (TWinControl* focus : std::initializer_list<TWinControl*>{edit, memo}) {
        focus->SetFocus();
        ::SendMessageW(focus->GetHandle(), WM_KEYDOWN, VK_RETURN, 0);
        EXPECT_EQ(clicked.Count, 1) << focus->ClassName();
        EXPECT_EQ(otherClicked.Count, 0) << focus->ClassName();
    }
    // The button with the focus is the one pressed.
    other->SetFocus();
    ::SendMessageW(other->GetHandle(), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(otherClicked.Count, 1);
    EXPECT_EQ(clicked.Count, 1);
    testsupport::PumpMessages();
}

// A default button is pressed by Enter from a field (its character gone
// with the key), never from a memo that takes Enter as a line break; a
// button with the focus, default or not, is the one Enter presses.
TEST(StdCtrls, EnterInAFieldPressesTheDefaultButton)
{
    TKeyForm form;
    auto* cancel = form.Add<TButton>(0, 0, 80, 25);
    auto* ok = form.Add<TButton>(90, 0, 80, 25);
    ok->SetDefault(true);
    auto* edit = form.Add<TEdit>(0, 40, 100, 20);
    auto* memo = form.Add<TMemo>(0, 70, 100, 60);
    auto* check = form.Add<TCheckBox>(0, 140, 100, 20);
    TCounter okClicked, cancelClicked;
    ok->OnClick = okClicked.Event();
    cancel->OnClick = cancelClicked.Event();
    form.Form.Show();

    const struct {
        TWinControl* Focus;
        int Ok, Cancel;  // the presses after the key
    } cases[] = {{edit, 1, 0}, {memo, 1, 0}, {check, 2, 0}, {cancel, 2, 1}, {ok, 3, 1}};
    for (const auto& c : cases) {
        c.Focus->SetFocus();
        ASSERT_TRUE(c.Focus->Focused()) << c.Focus->ClassName();
        SendKeyWithItsCharacter(c.Focus, VK_RETURN, L'\r');
        EXPECT_EQ(okClicked.Count, c.Ok) << c.Focus->ClassName();
        EXPECT_EQ(cancelClicked.Count, c.Cancel) << c.Focus->ClassName();
        MSG left;
        const bool pressed = c.Focus != memo;
        EXPECT_EQ(::PeekMessageW(&left, c.Focus->GetHandle(), WM_CHAR, WM_CHAR, PM_REMOVE) != 0, !pressed)
            << c.Focus->ClassName() << ": the character stays only where Enter pressed nothing";
    }
    testsupport::PumpMessages();
}

// Esc presses the cancel button from wherever the focus is in its form,
// its character gone with the key; without a cancel button it presses none.
TEST(StdCtrls, EscPressesTheCancelButton)
{
    TKeyForm form;
    auto* ok = form.Add<TButton>(0, 0, 80, 25);
    ok->SetDefault(true);
    auto* cancel = form.Add<TButton>(90, 0, 80, 25);
    cancel->Cancel = true;
    auto* edit = form.Add<TEdit>(0, 40, 100, 20);
    TCounter okClicked, cancelClicked;
    ok->OnClick = okClicked.Event();
    cancel->OnClick = cancelClicked.Event();
    form.Form.Show();

    for (TWinControl* focus : std::initializer_list<TWinControl*>{edit, ok}) {
        focus->SetFocus();
        SendKeyWithItsCharacter(focus, VK_ESCAPE, 27);
        MSG left;
        EXPECT_FALSE(::PeekMessageW(&left, focus->GetHandle(), WM_CHAR, WM_CHAR, PM_REMOVE)) << focus->ClassName();
    }
    EXPECT_EQ(cancelClicked.Count, 2);
    EXPECT_EQ(okClicked.Count, 0);
    cancel->Cancel = false;
    edit->SetFocus();
    ::SendMessageW(edit->GetHandle(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(cancelClicked.Count, 2);
    EXPECT_EQ(okClicked.Count, 0);
    testsupport::PumpMessages();
}

namespace {

int hookCalls = 0;
TObject* hookSender = nullptr;
void RecordingHook(TObject* Sender)
{
    ++hookCalls;
    hookSender = Sender;
}

struct TThrower {
    void Throw(TObject*) { throw EInvalidOperation(L"handler failed"); }
};

}  // namespace

TEST(StdCtrls, HandlerExceptionsGoToTheWindowExceptionHook)
{
    THostWindow host(400, 300);
    TWindowExceptionHook saved = GetWindowExceptionHook();
    SetWindowExceptionHook(&RecordingHook);
    hookCalls = 0;
    {
        TButton button(nullptr);
        button.SetParentWindow(host.Get());
        TThrower thrower;
        button.OnClick = TNotifyEvent(&thrower, &TThrower::Throw);
        ::SendMessageW(button.GetHandle(), BM_CLICK, 0, 0);
        EXPECT_EQ(1, hookCalls);
        EXPECT_EQ(&button, hookSender);
    }
    SetWindowExceptionHook(saved);
}
