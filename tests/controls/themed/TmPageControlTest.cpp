/*
 * Tests the themed page control and its tab sheets through their public calls, mouse messages and
 * key handling. TPages builds a form with N sheets captioned "Page0", "Page1" and so on. TLog
 * records the control's events as strings once Wire binds them, and TShowLog records each sheet's
 * OnShow and OnHide. Most tests compare those recordings, or the pages found by index, against an
 * expected sequence. Tests that click or drag put the form in a topmost THostWindow and call
 * PaintToBitmap before reading tab or button geometry.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classlib/Controls.h"
#include "classlib/Docking.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "controls/themed/TmPageControl.h"
#include "support/HostWindow.h"

using namespace classlib;
using namespace themed;
using testsupport::PumpMessages;
using testsupport::SendMouse;
using testsupport::THostWindow;

namespace {

// A form with a page control of N pages "Page0".. (owned by the form).
struct TPages {
    // Destroying the form ends the whole tree; pc and pages are plain pointers into it.
    std::unique_ptr<TForm> form;
    TTmPageControl* pc = nullptr;
    // Keeps creation order, so after a reorder tests compare these entries against GetPage to see
    // where each sheet went.
    std::vector<TTmTabSheet*> pages;
    // Show defaults to false, so most tests run without a shown form.
    explicit TPages(int N, bool Show = false)
    {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 500, 300);
        pc = new TTmPageControl(form.get());
        pc->SetParent(form.get());
        pc->SetBounds(0, 0, 480, 260);
        for (int i = 0; i < N; ++i) {
            auto* p = new TTmTabSheet(form.get());
            p->SetCaption(L"Page" + std::to_wstring(i));
            // Sheet i is attached i-th, so before any reorder it is page i and tab i.
            p->SetPageControl(pc);
            pages.push_back(p);
        }
        if (Show) {
            form->Show();
            PumpMessages();
        }
        // Runs after every sheet is attached and after any Show.
        pc->UpdateTabs();
    }
};

// Each handler appends one string; tests compare whole vectors, so the order of events matters as
// much as their presence.
struct TLog {
    std::vector<std::string> events;
    // The Changing handler vetoes only this NewIndex; -1 lets every change in these tests through.
    int refuse = -1;
    void Change(TObject*) { events.push_back("change"); }
    void PageChange(TObject*) { events.push_back("page"); }
    void Changing(TObject*, int NewIndex, bool& Allow)
    {
        events.push_back("changing " + std::to_string(NewIndex));
        // For example, refuse 1 and NewIndex 1 give Allow false, and the control must keep its
        // current page.
        Allow = NewIndex != refuse;
    }
    void Order(TObject*, int Old, int New) { events.push_back("order " + std::to_string(Old) + "->" + std::to_string(New)); }
    // Always allows and logs nothing, so a close button click goes straight on to freeing the
    // page.
    void Close(TObject*, bool& Allow) { Allow = true; }
};

void Wire(TTmPageControl* Pc, TLog& L)
{
    Pc->OnChange = TNotifyEvent(&L, &TLog::Change);
    Pc->OnPageChange = TNotifyEvent(&L, &TLog::PageChange);
    Pc->OnChanging = TTmTabChangingEvent(&L, &TLog::Changing);
    Pc->OnTabOrderChange = TTmTabOrderChangeEvent(&L, &TLog::Order);
    Pc->OnClose = TTmTabCloseEvent(&L, &TLog::Close);
}

}  // namespace

TEST(TmPageControlTest, SelectingATabShowsItsPageAfterOnChangingAndBeforeOnChange)
{
    TPages p(3);
    TLog log;
    Wire(p.pc, log);
    p.pc->SetActivePage(p.pages[0]);
    // Drops the events of the setup selection, so only SetTabIndex(2) is checked.
    log.events.clear();
    p.pc->SetTabIndex(2);
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[2]);
    EXPECT_TRUE(p.pages[2]->GetVisible());
    EXPECT_FALSE(p.pages[0]->GetVisible());
    // The expected order is "changing 2", then "change", then "page": the veto is asked first, and
    // the page is already switched when both notifications fire.
    EXPECT_EQ(log.events, (std::vector<std::string>{"changing 2", "change", "page"}));
    // A refused change keeps page and tab.
    log.refuse = 1;
    // The index setter also passes through OnChanging with NewIndex 1, so the veto leaves page 2
    // and tab 2 in place.
    p.pc->SetActivePageIndex(1);
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[2]);
    EXPECT_EQ(p.pc->GetTabIndex(), 2);
    // The page fills the display rectangle.
    const RECT d = p.pc->GetDisplayRect();
    EXPECT_EQ(p.pages[2]->GetLeft(), d.left);
    EXPECT_EQ(p.pages[2]->GetTop(), d.top);
    EXPECT_EQ(p.pages[2]->GetWidth(), d.right - d.left);
    // Pages are shown by the control only.
    EXPECT_THROW(p.pages[1]->SetVisible(true), ETmTabControlError);
}

TEST(TmPageControlTest, HiddenTabsShiftTabIndicesAndAHiddenActivePageStaysShown)
{
    TPages p(4);
    TLog log;
    Wire(p.pc, log);
    // With page 1's tab hidden, pages 0, 2 and 3 get tabs 0, 1 and 2, and page 1 reports -1.
    p.pages[1]->SetTabVisible(false);
    EXPECT_EQ(p.pages[1]->GetTabIndex(), -1);
    EXPECT_EQ(p.pages[2]->GetTabIndex(), 1);
    EXPECT_EQ(p.pc->TabData()->GetCount(), 3);
    EXPECT_EQ(p.pc->PageForTabIndex(2), p.pages[3]);
    p.pc->SetActivePage(p.pages[3]);
    EXPECT_EQ(p.pc->GetTabIndex(), 2);
    // Hiding the active page's tab: TabIndex -1, the page stays.
    p.pages[3]->SetTabVisible(false);
    EXPECT_EQ(p.pc->GetTabIndex(), -1);
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[3]);
    EXPECT_TRUE(p.pages[3]->GetVisible());
    // ActivePage := a page without a tab shows it and fires OnPageChange.
    log.events.clear();
    p.pc->SetActivePage(p.pages[1]);
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[1]);
    EXPECT_EQ(p.pc->GetTabIndex(), -1);
    // No tab changes, so only "page" fires: no "changing" or "change".
    EXPECT_EQ(log.events, std::vector<std::string>{"page"});
}

TEST(TmPageControlTest, PageIndexMovesPagesAndRejectsOutOfRangeValues)
{
    TPages p(3);
    TLog log;
    Wire(p.pc, log);
    try {
        p.pages[0]->SetPageIndex(3);
        ADD_FAILURE();
    } catch (const ETmTabControlError& e) {
        // For three pages the valid range is 0 to 2; the failed set leaves PageIndex at 0.
        EXPECT_EQ(e.Message(), L"3 is an invalid PageIndex value. PageIndex must be between 0 and 2");
    }
    EXPECT_EQ(p.pages[0]->GetPageIndex(), 0);
    // Moving page 0 to index 2 shifts the others down, giving the order 1, 2, 0, one "order 0->2"
    // event, and tab 2 captioned "Page0".
    p.pages[0]->SetPageIndex(2);
    EXPECT_EQ(p.pc->GetPage(2), p.pages[0]);
    EXPECT_EQ(p.pc->GetPage(0), p.pages[1]);
    EXPECT_EQ(log.events, std::vector<std::string>{"order 0->2"});
    EXPECT_EQ(p.pc->TabData()->GetItem(2)->Caption, L"Page0");
}

TEST(TmPageControlTest, CtrlTabWrapsAroundTheVisiblePages)
{
    TPages p(4);
    // Tabs remain for pages 0 to 2, so cycling skips page 3.
    p.pages[3]->SetTabVisible(false);
    p.pc->SetActivePage(p.pages[2]);
    // From page 2, the last visible tab, Ctrl+Tab wraps to page 0, and Ctrl+Shift+Tab wraps back
    // to 2.
    EXPECT_TRUE(p.pc->DialogKey(VK_TAB, ssCtrl));
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[0]);
    EXPECT_TRUE(p.pc->DialogKey(VK_TAB, ssCtrl | ssShift));
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[2]);
    // Plain Tab is not handled and returns false.
    EXPECT_FALSE(p.pc->DialogKey(VK_TAB, 0));
    EXPECT_EQ(p.pc->FindNextPage(nullptr, true, true), p.pages[0]);
    // Searching backward from page 0 wraps to page 3; with the last argument false its hidden tab
    // does not exclude it.
    EXPECT_EQ(p.pc->FindNextPage(p.pages[0], false, false), p.pages[3]);
}

TEST(TmPageControlTest, ClosingTheActiveTabFreesItsPageAndSelectsTheOneBefore)
{
    struct Case {
        int active;
        int expectedTab;
        int expectedPage;  // index into the original pages
    };
    // Trace: closing active 0 leaves page 1 in tab 0; closing 2 leaves page 1 in tab 1; closing 3
    // leaves page 2 in tab 2.
    for (const Case& c : {Case{0, 0, 1}, Case{2, 1, 1}, Case{3, 2, 2}}) {
        // Each case builds a fresh host and control so that no earlier close carries over.
        THostWindow host(640, 400, true, WS_EX_TOPMOST);
        TPages p(4);
        TLog log;
        Wire(p.pc, log);
        p.pc->SetShowCloseButton(true);
        p.form->SetParentWindow(host.Get());
        p.form->Show();
        PumpMessages();
        p.pc->SetActivePage(p.pages[static_cast<size_t>(c.active)]);
        p.pc->PaintToBitmap();
        HWND cw = p.pc->GetCloseButton()->GetHandle();
        // A press and release inside the close button's own window make one click on it.
        SendMouse(cw, WM_LBUTTONDOWN, 3, 3, MK_LBUTTON);
        SendMouse(cw, WM_LBUTTONUP, 3, 3, 0);
        EXPECT_EQ(p.pc->GetPageCount(), 3) << c.active;
        EXPECT_EQ(p.pc->GetTabIndex(), c.expectedTab) << c.active;
        EXPECT_EQ(p.pc->GetActivePage(), p.pages[static_cast<size_t>(c.expectedPage)]) << c.active;
        EXPECT_TRUE(p.pc->GetActivePage()->GetVisible());
    }
    // Freeing a page that is not the active one keeps the active page.
    TPages p(3);
    p.pc->SetActivePage(p.pages[2]);
    // Deleting sheet 0 directly moves the still active page 2 from tab 2 to tab 1.
    delete p.pages[0];
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[2]);
    EXPECT_EQ(p.pc->GetTabIndex(), 1);
}

TEST(TmPageControlTest, ColouredTabsFollowPageColours)
{
    TPages p(2);
    p.pc->SetColor(0x112233);
    // A sheet with no colour of its own reports the control's colour.
    EXPECT_EQ(p.pages[0]->GetColor_(), 0x112233);
    EXPECT_FALSE(p.pc->GetUseColoredTabs());
    p.pages[1]->SetColor(0x445566);
    // A sheet colour that differs from the control's switches coloured tabs on and reaches that
    // tab's item.
    EXPECT_TRUE(p.pc->GetUseColoredTabs());
    EXPECT_EQ(p.pc->TabData()->GetItem(1)->Color, 0x445566);
    p.pc->SetUseColoredTabs(false);
    // Switching coloured tabs off sets every sheet back to the control's colour.
    EXPECT_EQ(p.pages[1]->GetColor_(), 0x112233);
}

// The colour rule runs on the colour message, whichever road the colour
// takes to the control: its own setter, a call through a TControl*, or its
// parent's colour with ParentColor. Without UseColoredTabs every page and
// the card (painted in the active page's colour) follow; with it the pages
// keep theirs until UseColoredTabs goes off.
TEST(TmPageControlTest, EveryRoadOfTheControlsColourReachesThePagesAndTheCard)
{
    enum TRoad { rdSetter, rdBasePointer, rdParentColor };
    constexpr TColor kOld = 0xCCDDEE;
    constexpr TColor kNew = 0x112233;
    constexpr TColor kPage0 = 0x0000AA;
    constexpr TColor kPage1 = 0x445566;
    // Three roads times plain or coloured make six runs; what labels each failure.
    for (const TRoad road : {rdSetter, rdBasePointer, rdParentColor})
        for (const bool coloured : {false, true}) {
            const std::string what = "road " + std::to_string(road) + (coloured ? " coloured" : " plain");
            TPages p(2);
            p.pc->SetActivePage(p.pages[0]);
            p.pc->SetColor(kOld);
            if (coloured) {
                p.pages[0]->SetColor(kPage0);
                p.pages[1]->SetColor(kPage1);
            }
            ASSERT_EQ(p.pc->GetUseColoredTabs(), coloured) << what;
            // Paints, then samples the pixel at the centre of card 0; the mask drops the top byte
            // so the value compares with a plain TColor.
            auto cardColour = [&p] {
                p.pc->PaintToBitmap();
                const RECT card = p.pc->GetCardRect(0);
                return p.pc->GetBitmap()->GetCanvas()->GetPixel((card.left + card.right) / 2,
                                                                (card.top + card.bottom) / 2) &
                       0xFFFFFF;
            };
            // Baseline: the card shows the active page's kPage0 when coloured, otherwise the
            // control's kOld.
            ASSERT_EQ(cardColour(), coloured ? kPage0 : kOld) << what;
            switch (road) {
            case rdSetter: p.pc->SetColor(kNew); break;
            case rdBasePointer: static_cast<TControl*>(p.pc)->SetColor(kNew); break;
            case rdParentColor:
                // ParentColor is set before the form's colour changes, so the form's new colour is
                // what reaches the control.
                p.pc->SetParentColor(true);
                p.form->SetColor(kNew);
                break;
            }
            ASSERT_EQ(p.pc->GetColor(), kNew) << what;
            EXPECT_EQ(p.pc->GetUseColoredTabs(), coloured) << what;
            EXPECT_EQ(p.pages[0]->GetColor_(), coloured ? kPage0 : kNew) << what;
            EXPECT_EQ(p.pages[1]->GetColor_(), coloured ? kPage1 : kNew) << what;
            EXPECT_EQ(p.pc->TabData()->GetItem(1)->Color, coloured ? kPage1 : kNew) << what;
            EXPECT_EQ(cardColour(), coloured ? kPage0 : kNew) << what;
            // Only coloured runs go on to check that turning coloured tabs off hands kNew to every
            // sheet and the card.
            if (!coloured) continue;
            p.pc->SetUseColoredTabs(false);
            EXPECT_EQ(p.pages[0]->GetColor_(), kNew) << what;
            EXPECT_EQ(p.pages[1]->GetColor_(), kNew) << what;
            EXPECT_EQ(p.pc->TabData()->GetItem(1)->Color, kNew) << what;
            EXPECT_EQ(cardColour(), kNew) << what;
        }
}

// A page's colour follows the rule on the message too: a colour other than
// the control's, set through a TControl*, switches UseColoredTabs on; one
// taken from the page control with ParentColor reaches the tab.
TEST(TmPageControlTest, APagesColourThroughTheClassLibraryFollowsTheRule)
{
    TPages p(2);
    p.pc->SetActivePage(p.pages[1]);
    // Goes through the base class pointer, so the rule must run on the colour message and not in
    // the sheet's own setter.
    static_cast<TControl*>(p.pages[1])->SetColor(0x445566);
    EXPECT_TRUE(p.pc->GetUseColoredTabs());
    EXPECT_EQ(p.pc->TabData()->GetItem(1)->Color, 0x445566);
    p.pc->PaintToBitmap();
    const RECT card = p.pc->GetCardRect(0);
    EXPECT_EQ(p.pc->GetBitmap()->GetCanvas()->GetPixel((card.left + card.right) / 2, (card.top + card.bottom) / 2) &
                  0xFFFFFF,
              0x445566);
    // With coloured tabs the control's colour reaches a page only through
    // its ParentColor.
    p.pc->SetColor(0x112233);
    // With coloured tabs on, the control's new colour leaves the sheet's own colour alone.
    EXPECT_EQ(p.pages[1]->GetColor_(), 0x445566);
    p.pages[1]->SetParentColor(true);
    // ParentColor pulls 0x112233 into the sheet and its tab, and coloured tabs stay on.
    EXPECT_EQ(p.pages[1]->GetColor_(), 0x112233);
    EXPECT_EQ(p.pc->TabData()->GetItem(1)->Color, 0x112233);
    EXPECT_TRUE(p.pc->GetUseColoredTabs());
}

// Dragging a tab with the mouse moves the active page to the drop tab.
TEST(TmPageControlTest, DraggingATabMovesItsPage)
{
    THostWindow host(640, 400, true, WS_EX_TOPMOST);
    TPages p(4);
    TLog log;
    Wire(p.pc, log);
    p.form->SetParentWindow(host.Get());
    // With no border, the form's size is exactly its 500 by 300 bounds.
    p.form->SetBorderStyle(bsNone);
    p.form->SetBounds(0, 0, 500, 300);
    p.form->Show();
    PumpMessages();
    p.pc->SetAllowTabDragging(true);
    p.pc->SetActivePage(p.pages[0]);
    p.pc->PaintToBitmap();
    HWND w = p.pc->GetHandle();
    // Presses at the centre of tab From, moves 10 pixels right, then moves to the centre of tab To
    // and releases, pumping messages afterwards.
    auto dragTo = [&](int From, int To) {
        const RECT a = p.pc->GetTabRect(From), b = p.pc->GetTabRect(To);
        const POINT pa{(a.left + a.right) / 2, (a.top + a.bottom) / 2};
        const POINT pb{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
        SendMouse(w, WM_LBUTTONDOWN, pa.x, pa.y, MK_LBUTTON);
        SendMouse(w, WM_MOUSEMOVE, pa.x + 10, pa.y, MK_LBUTTON);
        SendMouse(w, WM_MOUSEMOVE, pb.x, pb.y, MK_LBUTTON);
        SendMouse(w, WM_LBUTTONUP, pb.x, pb.y, 0);
        PumpMessages();
    };
    // Dropped on itself: nothing moves.
    dragTo(0, 0);
    EXPECT_EQ(p.pc->GetPage(0), p.pages[0]);
    EXPECT_FALSE(p.pc->Dragging());
    log.events.clear();
    dragTo(0, 2);
    EXPECT_EQ(p.pc->GetPage(2), p.pages[0]);
    EXPECT_EQ(p.pc->GetActivePage(), p.pages[0]);
    EXPECT_EQ(p.pc->GetTabIndex(), 2);
    // Other events may come with the move, so only the presence of "order 0->2" is checked.
    EXPECT_NE(std::find(log.events.begin(), log.events.end(), "order 0->2"), log.events.end());
    // Once released, no drop marker remains and dragging has ended.
    EXPECT_FALSE(p.pc->GetDragMarkShown());
    EXPECT_FALSE(p.pc->Dragging());
}

TEST(TmPageControlTest, LoadedShowsTheDefaultPageWithoutEvents)
{
    TForm form(nullptr);
    auto* pc = new TTmPageControl(&form);
    TLog log;
    Wire(pc, log);
    pc->SetParent(&form);
    std::vector<TTmTabSheet*> pages;
    for (int i = 0; i < 3; ++i) {
        auto* s = new TTmTabSheet(&form);
        s->SetCaption(L"P" + std::to_wstring(i));
        s->SetPageControl(pc);
        pages.push_back(s);
    }
    // While loading, the plain selection of page 1 is followed by the default page 2; after
    // EndLoading page 2 is shown and page 1 is hidden.
    BeginLoading(&form);
    pc->SetActivePage(pages[1]);
    pc->SetActivePageDefault(pages[2]);
    EndLoading(&form);
    EXPECT_EQ(pc->GetActivePage(), pages[2]);
    EXPECT_EQ(pc->GetTabIndex(), 2);
    EXPECT_FALSE(pages[1]->GetVisible());
    EXPECT_TRUE(pages[2]->GetVisible());
    // Any recorded event fails the test and is printed.
    for (const auto& e : log.events) ADD_FAILURE() << e;
}

namespace {

// Notes "<caption>+" / "<caption>-" for each page's OnShow / OnHide.
struct TShowLog {
    std::vector<std::string> events;
    void Shown(TObject* Sender) { Note(Sender, "+"); }
    void Hidden(TObject* Sender) { Note(Sender, "-"); }
    void Note(TObject* Sender, const char* What)
    {
        // The cast holds because Watch is used only on sheets.
        const std::wstring& c = static_cast<TTmTabSheet*>(Sender)->GetCaption();
        // Narrows each wide character, which keeps ASCII captions such as "Page0" intact.
        events.push_back(std::string(c.begin(), c.end()) + What);
    }
    void Watch(TTmTabSheet* Page)
    {
        Page->OnShow = TNotifyEvent(this, &TShowLog::Shown);
        Page->OnHide = TNotifyEvent(this, &TShowLog::Hidden);
    }
    // Returns what was collected and leaves the list empty, so each check sees only events since
    // the previous Take.
    std::vector<std::string> Take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

}  // namespace

// A page hears when it comes into view and goes out of it: on page
// switches, and when the form or the page control is shown or hidden.
TEST(TmPageControlTest, PagesHearShowAndHideOfThePageControlAndItsForm)
{
    TPages p(2);
    TShowLog log;
    for (TTmTabSheet* page : p.pages) log.Watch(page);
    p.pc->SetActivePage(p.pages[0]);
    // The form is not shown yet, so selecting page 0 raises no OnShow.
    EXPECT_EQ(log.Take(), Events{}) << "nothing shows before the form does";
    p.form->Show();
    PumpMessages();
    EXPECT_EQ(log.Take(), (Events{"Page0+"}));
    p.pc->SetActivePage(p.pages[1]);
    // On a switch the new page's show comes before the old page's hide.
    EXPECT_EQ(log.Take(), (Events{"Page1+", "Page0-"}));
    p.form->Hide();
    // Hiding the form hides only the page in view, page 1.
    EXPECT_EQ(log.Take(), (Events{"Page1-"}));
    p.form->Show();
    PumpMessages();
    EXPECT_EQ(log.Take(), (Events{"Page1+"}));
    // Hiding the page control alone also reaches its active page.
    p.pc->SetVisible(false);
    EXPECT_EQ(log.Take(), (Events{"Page1-"}));
    p.pc->SetVisible(true);
    EXPECT_EQ(log.Take(), (Events{"Page1+"}));
}

// Showing a page of a page control that sits on a hidden page of another
// brings the outer page into view as well.
TEST(TmPageControlTest, ShowControlBringsAPageControlOnAHiddenOuterPageIntoView)
{
    // The outer form is shown, with outer page 0 active, so page 1 and the inner control on it are
    // out of view.
    TPages outer(2, true);
    outer.pc->SetActivePage(outer.pages[0]);
    auto* inner = new TTmPageControl(outer.form.get());
    inner->SetParent(outer.pages[1]);
    inner->SetAlign(alClient);
    std::vector<TTmTabSheet*> innerPages;
    for (int i = 0; i < 2; ++i) {
        auto* s = new TTmTabSheet(outer.form.get());
        s->SetPageControl(inner);
        innerPages.push_back(s);
    }
    inner->SetActivePage(innerPages[0]);
    // ShowControl selects inner page 1 and also switches the outer control to page 1, so the inner
    // page ends up Showing.
    inner->ShowControl(innerPages[1]);
    EXPECT_EQ(inner->GetActivePage(), innerPages[1]);
    EXPECT_EQ(outer.pc->GetActivePage(), outer.pages[1]);
    EXPECT_TRUE(innerPages[1]->Showing());
}
