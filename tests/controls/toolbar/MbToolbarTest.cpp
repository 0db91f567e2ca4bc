// The toolbar: its item tree; a free-standing row sized to all its entries;
// the chevron of a short dock and its popup of the hidden entries; the
// menu-bar property; keyboard access to menu bars (Alt, F10, Alt+letter)
// through the application key hook and the dialog-character route; and
// shortcuts looked up form by form.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classlib/ActnList.h"
#include "classlib/Automation.h"
#include "classlib/Bitmap.h"
#include "classlib/Component.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "controls/toolbar/MbItem.h"
#include "controls/toolbar/MbToolbar.h"
#include "tests/controls/toolbar/MbInputDriver.h"

namespace {

using namespace toolbar;

// Counts OnClick calls. Hit has the notify-event signature, so a TNotifyEvent can bind it to a
// counter object, and it ignores the sender.
struct TCounter {
    int Clicks = 0;
    void Hit(classlib::TObject*) { ++Clicks; }
};

// Checks the item tree: Move reorders children, the child keeps its parent link, Click reaches
// OnClick only while the item is enabled, deleting a child takes it out of its parent, and
// deleting a parent removes its remaining children from the form's components.
TEST(MbToolbar, ItemTreeOwnsSubItemsAndClicksOnlyWhenEnabled)
{
    classlib::TForm form(nullptr);
    // All three items get the form as their owner argument, which is why the form's component
    // count drops when the submenu item is deleted at the end.
    auto* file = new toolbar::TMbSubmenuItem(&form);
    auto* open = new toolbar::TMbItem(&form);
    auto* exit = new toolbar::TMbItem(&form);
    file->Add(open);
    file->Add(exit);
    // Move(1, 0) takes the entry at index 1 to index 0. Exit was added second, so the order open,
    // exit becomes exit, open.
    file->Move(1, 0);
    ASSERT_EQ(file->GetCount(), 2);
    EXPECT_EQ(file->GetItem(0), exit);
    EXPECT_EQ(exit->GetParentItem(), file);

    TCounter counter;
    // The first Click reaches the counter. The second comes after SetEnabled(false) and must be
    // dropped, so the count stays at 1.
    exit->OnClick = classlib::TNotifyEvent(&counter, &TCounter::Hit);
    exit->Click();
    exit->SetEnabled(false);
    exit->Click();
    EXPECT_EQ(counter.Clicks, 1);

    // Afterwards only exit remains under file, and IndexOf of the deleted pointer gives -1 instead
    // of a stale slot.
    delete open;  // the parent forgets it
    EXPECT_EQ(file->GetCount(), 1);
    EXPECT_EQ(file->IndexOf(open), -1);
    // Counted after open is gone, so the two components the delete of file must remove are file
    // itself and its one remaining child, exit.
    const int owned = form.GetComponentCount();
    delete file;  // takes its sub-items along, and they leave the form
    EXPECT_EQ(form.GetComponentCount(), owned - 2);
}


using namespace toolbar;
using mbtest::RunDriven;
using mbtest::TInputDriver;
using mbtest::WaitFor;

// Sets the caption and appends Item as the last child of Parent, returning it so callers keep a
// handle of the right type. Form is not used; the cast to void keeps the compiler from warning
// about it.
TMbCustomItem* AddEntry(classlib::TForm& Form, TMbCustomItem* Parent, TMbCustomItem* Item, const wchar_t* Caption)
{
    (void)Form;
    Item->SetCaption(Caption);
    Parent->Add(Item);
    return Item;
}

// Walks the top-level windows of the popup window class with FindWindowExW, passing the previous
// match as the start of the next search, and returns the first visible one. A popup window that
// still exists but is hidden does not count, so nullptr means no popup is on screen.
HWND VisiblePopup()
{
    for (HWND w = ::FindWindowExW(nullptr, nullptr, L"VelmoMbPopupWindow", nullptr); w;
         w = ::FindWindowExW(nullptr, w, L"VelmoMbPopupWindow", nullptr))
        if (::IsWindowVisible(w)) return w;
    return nullptr;
}

// Shows the form, makes it the foreground and active window, then pumps the queue once so the
// activation messages are handled before a test sends keys or clicks to it.
void ShowActive(classlib::TForm& Form)
{
    Form.Show();
    ::SetForegroundWindow(Form.GetHandle());
    ::SetActiveWindow(Form.GetHandle());
    classlib::Application->ProcessMessages();
}

// Without a dock the toolbar sizes itself. Its width must equal the sum of its placed entries even
// though the form is narrower. No entry may go behind a chevron, neither the chevron nor the
// invisible item is placed, and the hosted combo box sits on the bar at its entry's left edge.
TEST(MbToolbar, AFreeStandingRowGrowsToAllItsEntriesAndHostsItsControls)
{
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    // 120 pixels is less than the captions plus the 70-pixel combo, so the later check that the
    // sum exceeds 120 shows that the bar grew past its form.
    form.SetBounds(0, 0, 120, 100);  // narrower than the row
    auto* bar = new TMbToolbar(&form);
    bar->SetParent(&form);
    TMbCustomItem* first = AddEntry(form, bar->GetItems(), new TMbItem(&form), L"First");
    AddEntry(form, bar->GetItems(), new TMbSeparatorItem(&form), L"");
    TMbCustomItem* hidden = AddEntry(form, bar->GetItems(), new TMbItem(&form), L"Hidden");
    hidden->SetVisible(false);
    // The control item hosts the combo box; the test expects SetControl to give the combo the
    // toolbar as its parent.
    auto* host = new TMbControlItem(&form);
    auto* combo = new classlib::TComboBox(&form);
    combo->SetWidth(70);
    host->SetControl(combo);
    bar->GetItems()->Add(host);
    AddEntry(form, bar->GetItems(), new TMbItem(&form), L"Last entry");
    form.Show();

    TMbToolbarView* view = bar->GetView();
    int sum = 0;
    // Only placed viewers add their width. The unplaced ones, the invisible item and the chevron,
    // add nothing to the sum that the bar's width must match.
    for (TMbItemViewer* v : view->ViewerList) {
        EXPECT_FALSE(v->BehindChevron);
        if (v->Placed) sum += v->EntryRect.right - v->EntryRect.left;
        if (v->EntryItem == bar->GetChevronItem()) {
            EXPECT_FALSE(v->Placed) << "no chevron on a toolbar that sizes itself";
        }
        if (v->EntryItem == hidden) {
            EXPECT_FALSE(v->Placed);
        }
    }
    EXPECT_GT(sum, 120);
    EXPECT_EQ(bar->GetWidth(), sum);
    EXPECT_EQ(combo->GetParent(), bar);
    // Index 3 is the host: First, separator, Hidden, host. The invisible item still has a viewer,
    // just not a placed one, so viewer indexes follow the item list.
    const TMbItemViewer* hostViewer = view->ViewerList[3];
    EXPECT_EQ(combo->GetLeft(), hostViewer->EntryRect.left);
    // ViewerAt hit-tests in the bar's client coordinates. A point two pixels inside the first
    // entry's left edge, at y 5, must give back the First item.
    EXPECT_EQ(view->ViewerAt(POINT{view->ViewerList[0]->EntryRect.left + 2, 5})->EntryItem, first);
}

// The view's chevron is the toolbar's chevron item; its entry is the last,
// counted with the end extras, whatever rebuilt the entries.
TEST(MbToolbar, TheChevronIsTheLastEntryAfterEveryRebuild)
{
    // There is one viewer more than there are items: the chevron, last, counted as the single end
    // extra. This holds after creation, after the priority setting changes, after an explicit
    // rebuild and after an item is added.
    classlib::TForm form(nullptr);
    auto* bar = new TMbToolbar(&form);
    AddEntry(form, bar->GetItems(), new TMbItem(&form), L"One");
    TMbToolbarView* view = bar->GetView();
    EXPECT_EQ(view->ChevronItem(), bar->GetChevronItem());
    // All four conditions in one predicate: the count, the chevron item in the last slot,
    // ChevronViewer pointing at that slot, and EndExtraCount of 1. Each labelled EXPECT then tells
    // which rebuild path broke the order.
    auto chevronLast = [&] {
        const int n = view->EntryCount();
        return n == bar->GetItems()->GetCount() + 1 && view->EntryViewer(n - 1)->EntryItem == bar->GetChevronItem() &&
               view->ChevronViewer() == view->EntryViewer(n - 1) && view->EndExtraCount == 1;
    };
    EXPECT_TRUE(chevronLast()) << "made";
    // Flips UsesPriority to the opposite of its current value, so the rebuild it causes is covered
    // whichever default the view starts with.
    view->SetUsesPriority(!view->UsesPriority);
    EXPECT_TRUE(chevronLast()) << "priority use changed";
    view->RebuildViewers();
    EXPECT_TRUE(chevronLast()) << "rebuilt";
    AddEntry(form, bar->GetItems(), new TMbItem(&form), L"Two");
    EXPECT_TRUE(chevronLast()) << "added";
    // The new item lands at index 1, before the chevron, so the viewers keep mirroring the item
    // list.
    EXPECT_EQ(view->EntryViewer(1)->EntryItem, bar->GetItems()->GetItem(1));
}

TEST(MbToolbar, AShortDockHidesEntriesBehindTheChevronAndItsPopupShowsThem)
{
    // At 600 pixels all eight buttons fit. Narrowing the form to 200 must put the last buttons
    // behind a placed chevron. The chevron's popup, opened inside the toolbar's menu loop, must
    // then list exactly the hidden captions, in the same order.
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    form.SetBounds(0, 0, 600, 200);
    auto* dock = new TMbDock(&form);
    dock->SetParent(&form);
    auto* bar = new TMbToolbar(&form);
    // Read with the form: the entries keep list order in priority.
    classlib::BeginLoading(&form);
    // Between BeginLoading and EndLoading the items count as read with the form, so list order is
    // their priority: Button 7 is the least important and the first to go.
    for (int i = 0; i < 8; ++i) AddEntry(form, bar->GetItems(), new TMbItem(&form), (L"Button " + std::to_wstring(i)).c_str());
    classlib::EndLoading(&form);
    // The bar joins the dock only after all eight items exist, so the dock arranges the full row.
    bar->SetParent(dock);
    ShowActive(form);
    TMbToolbarView* view = bar->GetView();
    for (TMbItemViewer* v : view->ViewerList) EXPECT_FALSE(v->BehindChevron);

    // The dock follows the form's new width, and the bar's right edge must then lie within 200.
    form.SetWidth(200);
    std::vector<std::wstring> hidden;
    TMbItemViewer* chevron = nullptr;
    for (TMbItemViewer* v : view->ViewerList) {
        if (v->BehindChevron) hidden.push_back(v->EntryItem->GetCaption());
        if (v->EntryItem == bar->GetChevronItem()) chevron = v;
    }
    ASSERT_FALSE(hidden.empty());
    ASSERT_NE(chevron, nullptr);
    EXPECT_TRUE(chevron->Placed);
    EXPECT_LE(bar->GetLeft() + bar->GetWidth(), 200);
    EXPECT_EQ(hidden.back(), L"Button 7") << "the last entries go first";

    std::vector<std::wstring> shown;
    // The first function selects the chevron and enters the menu loop, which returns only when the
    // menu ends. The second waits for the chevron popup, records its placed captions and sends two
    // Esc presses, the second flagged as the last message.
    RunDriven(
        [&] {
            view->SelectViewer(chevron);
            bar->EnterModalLoop(0x02);
        },
        [&](TInputDriver& d) {
            // When WaitFor gives false the driver returns without reading anything, and the
            // comparison at the end fails on an empty list.
            if (!WaitFor([&] { return view->OpenSubView != nullptr; })) return;
            if (TMbView* popup = view->OpenSubView)
                for (TMbItemViewer* v : popup->ViewerList)
                    if (v->Placed) shown.push_back(v->EntryItem->GetCaption());
            // The first Esc closes the popup and leaves the row in menu mode; the second ends the
            // menu.
            d.Key(WM_KEYDOWN, VK_ESCAPE);
            d.Key(WM_KEYDOWN, VK_ESCAPE, true);
        });
    // Same captions in the same order: the popup shows the hidden entries in row order.
    EXPECT_EQ(shown, hidden);
}

// The numbers of the entries behind the chevron of a short dock's toolbar
// with the entries "Button 0" to "Button 7".
std::vector<int> HiddenButtons(TMbToolbar* Bar)
{
    // Returns ViewerList indexes. The toolbars passed in hold only Button 0 to Button 7, so index
    // i is the entry captioned Button i.
    std::vector<int> hidden;
    const std::vector<TMbItemViewer*>& list = Bar->GetView()->ViewerList;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->BehindChevron) hidden.push_back(static_cast<int>(i));
    return hidden;
}

// The form has a frame: under Wine a frameless window shown without
// activation is re-mapped at its first move after it was activated (the
// resize below), which loses it the activation a little later, possibly
// while a menu loop runs.
struct TShortDock {
    // Builds a framed 600-pixel form with a dock and eight buttons, all counted into clicks, then
    // narrows it to 260 so that some buttons go behind the chevron. MoveItems and NewItems set how
    // the chevron ranks entries; Loading adds the items as read with the form.
    explicit TShortDock(bool MoveItems, TMbChevronPriorityForNewItems NewItems, bool Loading)
    {
        form.SetBounds(0, 0, 600, 200);
        auto* dock = new TMbDock(&form);
        dock->SetParent(&form);
        bar = new TMbToolbar(&form);
        bar->SetChevronMoveItems(MoveItems);
        bar->SetChevronPriorityForNewItems(NewItems);
        // With Loading the items count as read with the form. In that case list order gives the
        // priority, whatever NewItems says.
        if (Loading) classlib::BeginLoading(&form);
        for (int i = 0; i < 8; ++i) {
            TMbCustomItem* item = AddEntry(form, bar->GetItems(), new TMbItem(&form), (L"Button " + std::to_wstring(i)).c_str());
            item->OnClick = classlib::TNotifyEvent(&clicks, &TCounter::Hit);
        }
        if (Loading) classlib::EndLoading(&form);
        // The bar is given to the dock after its items exist, so the first arrangement sees all
        // eight.
        bar->SetParent(dock);
        ShowActive(form);
        // The width is cut after the form is shown and active. The pump that follows lets the new
        // layout finish before tests read BehindChevron.
        form.SetWidth(260);
        classlib::Application->ProcessMessages();
    }
    // Members are built in declaration order, so the form exists before the constructor body runs.
    // The bar is created with the form as owner and is not deleted here.
    classlib::TForm form{nullptr};
    TMbToolbar* bar;
    TCounter clicks;
};

// Inclusive at both ends: Range(5, 7) gives {5, 6, 7}, and From greater than To gives an empty
// list.
std::vector<int> Range(int From, int To)
{
    std::vector<int> r;
    for (int i = From; i <= To; ++i) r.push_back(i);
    return r;
}

// Clicks the shown entry with the caption in an open popup, as the pointer
// does (the last message ends the menu loop); false when no such entry is
// shown.
bool ClickPopupEntry(TInputDriver& D, TMbView* Popup, const std::wstring& Caption)
{
    // Maps the entry rectangle from the popup's client area to the screen, both corners at once,
    // and clicks its centre. For example, an entry at {0, 20, 100, 40} in a popup whose client
    // area starts at screen point (300, 200) is clicked at (350, 230).
    for (TMbItemViewer* v : Popup->ViewerList)
        if (v->Placed && v->EntryItem->GetCaption() == Caption) {
            RECT r = v->EntryRect;
            ::MapWindowPoints(Popup->Wnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
            const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            ::SetCursorPos(p.x, p.y);
            D.Mouse(WM_MOUSEMOVE, p);
            D.Mouse(WM_LBUTTONDOWN, p, MK_LBUTTON);
            D.Mouse(WM_LBUTTONUP, p, 0, true);
            return true;
        }
    return false;
}

// Four setups, each leaving some but not all buttons hidden at 260 pixels. When new items rank
// highest, the earliest-added buttons are the least important and hide first. When they rank
// lowest, when the items are read with the form, or when there is no priority order, the last
// buttons hide.
TEST(MbToolbar, TheChevronTakesTheLeastImportantEntriesFirst)
{
    struct TCase {
        const char* Name;
        bool MoveItems;
        TMbChevronPriorityForNewItems NewItems;
        bool Loading;
        bool FirstGo;  // the first entries go behind the chevron, else the last
    };
    const TCase cases[] = {
        {"added at run time, most important", true, tbcpHighest, false, true},
        {"added at run time, least important", true, tbcpLowest, false, false},
        {"read with the form", true, tbcpHighest, true, false},
        {"no priority order", false, tbcpHighest, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TShortDock s(c.MoveItems, c.NewItems, c.Loading);
        const std::vector<int> hidden = HiddenButtons(s.bar);
        ASSERT_FALSE(hidden.empty());
        // Fewer than seven hidden means at least two buttons remain in the row, so the hidden set
        // is a true prefix or suffix of the eight.
        ASSERT_LT(hidden.size(), 7u);
        const int n = static_cast<int>(hidden.size());
        // For example, with three hidden the first-go cases expect {0, 1, 2} and the others {5, 6,
        // 7}.
        EXPECT_EQ(hidden, c.FirstGo ? Range(0, n - 1) : Range(8 - n, 7));
        // PriorityOrder is filled exactly when the chevron moves items.
        EXPECT_EQ(s.bar->GetView()->PriorityOrder.empty(), !c.MoveItems);
    }
}

// An entry chosen from the chevron's popup is clicked and, with the
// priority order in use, comes back at the cost of the least important
// entry shown; without it, the row stays as it was.
TEST(MbToolbar, AnEntryChosenFromTheChevronComesBackOnlyWithThePriorityOrder)
{
    // chosen is the second hidden button. With new items ranked lowest, before is, for example,
    // {5, 6, 7}, so Button 6 is chosen. With the priority order it becomes the most important
    // entry, and the row must make room by hiding Button 4, the last one shown. The expected list
    // is then {5, 7} with 4 put in front: {4, 5, 7}, still three long.
    for (bool moveItems : {true, false}) {
        SCOPED_TRACE(moveItems ? "priority order" : "list order");
        TShortDock s(moveItems, tbcpLowest, false);
        TMbToolbarView* view = s.bar->GetView();
        const std::vector<int> before = HiddenButtons(s.bar);
        ASSERT_GE(before.size(), 2u);
        const int n = static_cast<int>(before.size());
        const int chosen = before[1];
        TMbItemViewer* chevron = nullptr;
        for (TMbItemViewer* v : view->ViewerList)
            if (v->EntryItem == s.bar->GetChevronItem()) chevron = v;
        ASSERT_NE(chevron, nullptr);
        const std::wstring caption = L"Button " + std::to_wstring(chosen);
        RunDriven(
            [&] {
                view->SelectViewer(chevron);
                s.bar->EnterModalLoop(0x02);
            },
            [&](TInputDriver& d) {
                // Waits for the popup's own window as well as its view, since ClickPopupEntry maps
                // the entry through that window.
                if (!WaitFor([&] { return view->OpenSubView != nullptr && view->OpenSubView->Wnd != nullptr; })) return;
                // If the caption is not shown, two Esc presses end the loop so the test goes on,
                // and the click count check fails instead.
                if (ClickPopupEntry(d, view->OpenSubView, caption)) return;
                d.Key(WM_KEYDOWN, VK_ESCAPE);
                d.Key(WM_KEYDOWN, VK_ESCAPE, true);
            });
        // A click chosen in a menu runs after the loop ends, so messages are pumped before the
        // count is read.
        classlib::Application->ProcessMessages();
        EXPECT_EQ(s.clicks.Clicks, 1) << "the chosen entry was clicked";
        const std::vector<int> after = HiddenButtons(s.bar);
        if (moveItems) {
            std::vector<int> expected = before;
            expected.erase(expected.begin() + 1);
            expected.insert(expected.begin(), before[0] - 1);
            EXPECT_EQ(after, expected) << "back from the chevron; the last one shown before it left";
            // The chosen entry is now at the front of PriorityOrder, ranked above all others.
            EXPECT_EQ(view->PriorityOrder.front()->EntryItem->GetCaption(), caption);
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(static_cast<int>(after.size()), n);
    }
}


// Fails the test instead of blocking the run when a menu loop never ends:
// after the grace time it cancels the main thread's loop (WM_CANCELMODE to
// the window holding the capture, repeated until it lets go).
class TLoopWatchdog {
public:
    // Records the calling thread, whose menu loop is watched, and starts a watcher thread. If Stop
    // comes within Seconds the watcher returns at once. Otherwise it sets Fired and, every 200
    // milliseconds until Stop, posts WM_CANCELMODE to whichever window of the watched thread holds
    // the capture.
    explicit TLoopWatchdog(int Seconds) : thread_(::GetCurrentThreadId())
    {
        watch_ = std::thread([this, Seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for with a predicate returns true as soon as done_ is set and rechecks it after
            // spurious wakeups. The mutex is released while waiting and held while done_ is read.
            if (done_cv_.wait_for(lock, std::chrono::seconds(Seconds), [this] { return done_; })) return;
            Fired = true;
            mbtest::TInputDriver d(thread_);
            // done_ is read with the lock held. It is released only inside the 200-millisecond
            // waits, which is where Stop can set the flag.
            while (!done_) {
                if (const HWND w = d.Capture()) ::PostMessageW(w, WM_CANCELMODE, 0, 0);
                done_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
            }
        });
    }
    ~TLoopWatchdog() { Stop(); }
    // Sets done_ under the mutex, so the watcher cannot miss it between its check and its wait,
    // then wakes the watcher and joins it. A second call, such as the destructor's after an
    // explicit Stop, finds the thread no longer joinable and skips the join.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        if (watch_.joinable()) watch_.join();
    }
    // Atomic because the watcher thread writes it while the test thread reads it.
    std::atomic<bool> Fired{false};

private:
    // Thread id handed to TInputDriver, so the watcher looks for the capture window of the thread
    // running the menu loop.
    DWORD thread_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    // Guarded by mutex_; once true, the watcher ends at its next check.
    bool done_ = false;
    std::thread watch_;
};

// The chevron's popup is a menu like any other: End selects its last entry
// and Return clicks it once, after the loop has ended; a press on an entry
// does the same.
TEST(MbToolbar, KeysAndThePointerChooseAnEntryInTheChevronsPopup)
{
    // ByKeys chooses with End and Return rather than a pointer press. MoveItems says whether the
    // chosen entry returns to the row.
    struct TCase {
        const char* Name;
        bool ByKeys;
        bool MoveItems;  // the chosen entry comes back to the row
    };
    const TCase cases[] = {
        {"End, Return", true, false},
        {"End, Return, priority order", true, true},
        {"press on the entry", false, false},
        {"press on the entry, priority order", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool byKeys = c.ByKeys;
        TShortDock s(c.MoveItems, tbcpLowest, false);
        TMbToolbarView* view = s.bar->GetView();
        const std::vector<int> hidden = HiddenButtons(s.bar);
        ASSERT_FALSE(hidden.empty());
        TMbItemViewer* chevron = nullptr;
        for (TMbItemViewer* v : view->ViewerList)
            if (v->EntryItem == s.bar->GetChevronItem()) chevron = v;
        ASSERT_NE(chevron, nullptr);
        const std::wstring last = L"Button " + std::to_wstring(hidden.back());
        TCounter lastClicks;
        // Only the last hidden button reports to lastClicks. Its earlier binding to s.clicks is
        // replaced, so s.clicks must stay at 0.
        s.bar->GetItems()->GetItem(hidden.back())->OnClick = classlib::TNotifyEvent(&lastClicks, &TCounter::Hit);

        std::wstring selected;
        TMbCustomItem* chosen = nullptr;
        // Created before the loop runs, so a loop that never ends is cancelled after 30 seconds
        // and reported through Fired instead of blocking the run.
        TLoopWatchdog watchdog(30);
        RunDriven(
            [&] {
                view->SelectViewer(chevron);
                // EnterModalLoop returns the item chosen in the loop; the test expects the last
                // hidden button.
                chosen = s.bar->EnterModalLoop(0x02);
            },
            [&](TInputDriver& d) {
                if (!WaitFor([&] { return view->OpenSubView != nullptr && view->OpenSubView->Wnd != nullptr; })) return;
                TMbView* popup = view->OpenSubView;
                if (byKeys) {
                    d.Key(WM_KEYDOWN, VK_END);
                    // The popup's loop may serve the sync messages before
                    // the key: the selection is waited for, not read once.
                    auto current = [&] {
                        TMbItemViewer* v = popup->SelectedViewer;
                        return v ? v->EntryItem->GetCaption() : std::wstring();
                    };
                    WaitFor([&] { return current() == last; });
                    selected = current();
                    // Return is flagged as the last message: it chooses the selected entry and
                    // ends the loop.
                    d.Key(WM_KEYDOWN, VK_RETURN, true);
                    return;
                }
                ClickPopupEntry(d, popup, last);
            });
        // Two pumps let the click that the menu defers until after the loop run before the counts
        // are read.
        classlib::Application->ProcessMessages();
        classlib::Application->ProcessMessages();
        watchdog.Stop();
        EXPECT_FALSE(watchdog.Fired) << "the menu loop did not end";
        if (byKeys) {
            EXPECT_EQ(selected, last);
        }
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->GetCaption(), last);
        EXPECT_EQ(lastClicks.Clicks, 1);
        EXPECT_EQ(s.clicks.Clicks, 0);
        EXPECT_EQ(VisiblePopup(), nullptr) << "the popup is closed";
        const std::vector<int> after = HiddenButtons(s.bar);
        EXPECT_EQ(after.size(), hidden.size());
        // back is true when the last hidden button has left the chevron. That must happen only
        // when the chevron moves items.
        const bool back = std::find(after.begin(), after.end(), hidden.back()) == after.end();
        EXPECT_EQ(back, c.MoveItems);
    }
}
// The default chevron hint is not stored, but an explicit empty hint is. Turning the menu-bar
// property on sets full size, wrapping, no close button, shortcut processing, the application
// hook, menu events and the view's menu-bar style. Turning it off restores each of these and
// leaves no hooked toolbar.
TEST(MbToolbar, MenuBarSetsItsDependentsAndTheAppHook)
{
    classlib::TForm form(nullptr);
    auto* bar = new TMbToolbar(&form);
    EXPECT_FALSE(bar->ChevronHintStored());
    EXPECT_EQ(bar->GetChevronItem()->GetCaption(), L"More Buttons");
    bar->SetChevronHint(L"");
    EXPECT_TRUE(bar->ChevronHintStored()) << "an empty hint is stored";

    bar->SetMenuBar(true);
    EXPECT_TRUE(bar->GetFullSize());
    EXPECT_EQ(bar->GetShrinkMode(), tbsmWrap);
    EXPECT_FALSE(bar->GetCloseButton());
    EXPECT_TRUE(bar->GetProcessShortCuts());
    EXPECT_TRUE(bar->AppHooked);
    // The count of one holds only if no toolbar from an earlier test is still hooked.
    EXPECT_EQ(MbHookedToolbars().size(), 1u);
    EXPECT_TRUE(bar->ControlStyle & csMenuEvents);
    EXPECT_TRUE(bar->GetView()->ViewStyle & vsMenuBar);

    bar->SetMenuBar(false);
    EXPECT_FALSE(bar->GetFullSize());
    EXPECT_EQ(bar->GetShrinkMode(), tbsmChevron);
    EXPECT_TRUE(bar->GetCloseButton());
    EXPECT_FALSE(bar->GetProcessShortCuts());
    EXPECT_FALSE(bar->AppHooked);
    EXPECT_TRUE(MbHookedToolbars().empty());
}

// A menu row of five submenus. The accelerator v opens View; the letter i is shared by the fourth
// and fifth entries, as the shared-letter test below relies on. Each submenu gets one child so
// that it has a popup to open.
struct MbMenuBarKeys : ::testing::Test {
    MbMenuBarKeys()
    {
        form.SetBounds(40, 40, 500, 300);
        bar = new TMbToolbar(&form);
        bar->SetParent(&form);
        bar->SetMenuBar(true);
        file = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"&File");
        AddEntry(form, file, new TMbItem(&form), L"&Open");
        view = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"&View");
        AddEntry(form, view, new TMbItem(&form), L"&Zoom");
        format = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"Fo&rmat");
        AddEntry(form, format, new TMbItem(&form), L"&Font");
        fix = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"F&ix");
        fixAgain = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"Ne&xt f&ix");
        AddEntry(form, fix, new TMbItem(&form), L"One");
        AddEntry(form, fixAgain, new TMbItem(&form), L"Two");
        ShowActive(form);
    }
    // Runs the key messages through the message loop (the application's
    // key handling) while Drive watches the menu and ends it.
    void Run(const std::function<void()>& Send, const std::function<void(TInputDriver&)>& Drive)
    {
        RunDriven(
            [&] {
                Send();
                for (int i = 0; i < 3; ++i) classlib::Application->ProcessMessages();
            },
            Drive);
    }
    // The row's highlighted viewer; nullptr when nothing is highlighted.
    TMbItemViewer* Selected() { return bar->GetView()->SelectedViewer; }
    // The item whose popup is open below the row, or nullptr when none is.
    TMbCustomItem* OpenItem()
    {
        TMbItemViewer* v = bar->GetView()->OpenSubViewer;
        return v ? v->EntryItem : nullptr;
    }

    classlib::TForm form{nullptr};
    TMbToolbar* bar;
    TMbCustomItem *file, *view, *format, *fix, *fixAgain;
};

// WM_SYSCHAR with lParam 0x20000001 is a repeat count of 1 with bit 29 set, the context code that
// means Alt is held, as for a typed Alt+V. The row must open View's popup, and two Esc presses
// then close it and end the menu.
TEST_F(MbMenuBarKeys, AltLetterOpensTheEntryWithThatAccelerator)
{
    TMbCustomItem* opened = nullptr;
    Run([&] { ::PostMessageW(form.GetHandle(), WM_SYSCHAR, L'v', 0x20000001); },
        [&](TInputDriver& d) {
            if (!WaitFor([&] { return OpenItem() != nullptr; })) return;
            opened = OpenItem();
            d.Key(WM_KEYDOWN, VK_ESCAPE);
            d.Key(WM_KEYDOWN, VK_ESCAPE, true);
        });
    EXPECT_EQ(opened, view);
    EXPECT_EQ(VisiblePopup(), nullptr);
}

// Once File's popup is visible, the key O, matching &Open, chooses that entry. The key-up is the
// last message. The popup must be gone, and Open's click runs after the pumps that follow.
TEST_F(MbMenuBarKeys, ALetterKeyInTheOpenPopupChoosesItsEntry)
{
    TCounter opened;
    file->GetItem(0)->OnClick = classlib::TNotifyEvent(&opened, &TCounter::Hit);
    Run([&] { ::PostMessageW(form.GetHandle(), WM_SYSCHAR, L'f', 0x20000001); },
        [&](TInputDriver& d) {
            if (!WaitFor([&] { return OpenItem() == file && VisiblePopup(); })) return;
            d.Key(WM_KEYDOWN, 'O');
            d.Key(WM_KEYUP, 'O', true);
        });
    EXPECT_EQ(VisiblePopup(), nullptr);
    classlib::Application->ProcessMessages();
    classlib::Application->ProcessMessages();
    EXPECT_EQ(opened.Clicks, 1);
}

TEST_F(MbMenuBarKeys, AltAloneAndF10EnterMenuModeOnTheFirstEntry)
{
    // Alt alone and F10 must both enter menu mode with File highlighted. Right then moves to View,
    // and Down opens View's popup. For the release, 0xC0000001 is a repeat count of 1 with bits 30
    // and 31 set: the key was down and is now going up.
    for (WORD key : {static_cast<WORD>(VK_MENU), static_cast<WORD>(VK_F10)}) {
        TMbItemViewer* first = nullptr;
        TMbCustomItem* afterRightDown = nullptr;
        Run(
            [&] {
                // Alt comes with the context flag; F10 alone does not.
                ::PostMessageW(form.GetHandle(), WM_SYSKEYDOWN, key, key == VK_MENU ? 0x20000001 : 0x00000001);
                ::PostMessageW(form.GetHandle(), WM_SYSKEYUP, key, 0xC0000001);
            },
            [&](TInputDriver& d) {
                // Menu mode shows as the bar holding the mouse capture. If it never takes it, the
                // driver stops and the null check below fails.
                if (!d.WaitCapture(bar->GetHandle())) return;
                WaitFor([&] { return Selected() != nullptr; });
                first = Selected();
                d.Key(WM_KEYDOWN, VK_RIGHT);
                d.Key(WM_KEYDOWN, VK_DOWN);
                WaitFor([&] { return OpenItem() != nullptr; });
                afterRightDown = OpenItem();
                d.Key(WM_KEYDOWN, VK_ESCAPE);
                d.Key(WM_KEYDOWN, VK_ESCAPE, true);
            });
        ASSERT_NE(first, nullptr) << key;
        EXPECT_EQ(first->EntryItem, file) << key;
        EXPECT_EQ(afterRightDown, view) << key;
        // After the two Esc presses the menu has ended and no window keeps the capture.
        EXPECT_EQ(::GetCapture(), nullptr);
    }
}

// WM_SYSCOMMAND with SC_KEYMENU carries the typed character in lParam. The letter i matches two
// entries, so it only selects the first one and opens no popup. Perform with minus returns 0,
// which leaves it to default handling; an unmatched letter returns 1.
TEST_F(MbMenuBarKeys, ASharedLetterOnlySelectsAndMinusIsLeftAlone)
{
    TMbItemViewer* selected = nullptr;
    bool popupSeen = false;
    Run([&] { ::PostMessageW(form.GetHandle(), WM_SYSCOMMAND, SC_KEYMENU, L'i'); },
        [&](TInputDriver& d) {
            if (!d.WaitCapture(bar->GetHandle())) return;
            WaitFor([&] { return Selected() != nullptr; });
            selected = Selected();
            popupSeen = VisiblePopup() != nullptr;
            d.Key(WM_KEYDOWN, VK_ESCAPE, true);
        });
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->EntryItem, fix) << "the first of the two";
    EXPECT_FALSE(popupSeen);
    EXPECT_EQ(bar->Perform(WM_SYSCOMMAND, SC_KEYMENU, L'-'), 0) << "Alt+- is not handled";
    EXPECT_EQ(bar->Perform(WM_SYSCOMMAND, SC_KEYMENU, L'q'), 1) << "an unknown letter is handled (with a beep)";
}

// With every property at its default the toolbar is not hooked into the application. The focused
// edit receives Alt+H, and the toolbar must still open Help's popup through the dialog-character
// route. No caption has an ampersand, so the first letter h decides.
TEST(MbToolbar, AMenuRowOpensByAltLetterThroughTheDialogCharacterRoute)
{
    classlib::TForm form(nullptr);
    form.SetBounds(40, 40, 400, 300);
    auto* bar = new TMbToolbar(&form);  // every property at its default
    bar->SetParent(&form);
    TMbCustomItem* file = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"File");
    AddEntry(form, file, new TMbItem(&form), L"Exit");
    TMbCustomItem* help = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"Help");
    AddEntry(form, help, new TMbItem(&form), L"About");
    auto* edit = new classlib::TEdit(&form);
    edit->SetBounds(10, 60, 100, 22);
    edit->SetParent(&form);
    ShowActive(form);
    edit->SetFocus();
    EXPECT_FALSE(bar->AppHooked);
    TMbCustomItem* opened = nullptr;
    RunDriven(
        [&] {
            ::PostMessageW(edit->GetHandle(), WM_SYSCHAR, L'h', 0x20000001);
            for (int i = 0; i < 3; ++i) classlib::Application->ProcessMessages();
        },
        [&](TInputDriver& d) {
            if (!WaitFor([&] { return bar->GetView()->OpenSubViewer != nullptr; })) return;
            if (TMbItemViewer* v = bar->GetView()->OpenSubViewer) opened = v->EntryItem;
            d.Key(WM_KEYDOWN, VK_ESCAPE);
            d.Key(WM_KEYDOWN, VK_ESCAPE, true);
        });
    EXPECT_EQ(opened, help) << "the first letter when no caption has an accelerator";
}

// A user's click on a menu-row entry (press and release through the
// platform's input queue, on the same spot) opens its popup and leaves it
// open. A second click then either chooses an entry of the popup, which
// runs once, or lands on the row's entry again and closes the popup.
TEST(MbToolbar, AClickOnAMenuRowEntryLeavesItsPopupOpen)
{
    // Each round clicks File and checks that its popup stays open for 300 milliseconds after the
    // release. Then it clicks either the popup's point (30, 10), on Exit, its only entry, which
    // runs Exit once, or File on the row again, which closes the popup without running anything.
    for (const bool onEntryAgain : {false, true}) {
        SCOPED_TRACE(onEntryAgain ? "second click on the row's entry" : "second click on the popup's entry");
        classlib::TForm form(nullptr);
        form.SetBounds(40, 40, 400, 300);
        auto* bar = new TMbToolbar(&form);
        bar->SetParent(&form);
        TMbCustomItem* file = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"File");
        TMbCustomItem* exit = AddEntry(form, file, new TMbItem(&form), L"Exit");
        AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"Help");
        // Atomic because the clicks run on the thread serving messages while the driver thread
        // polls Hits in WaitFor.
        struct TCount {
            std::atomic<int> Hits{0};
            void Hit(classlib::TObject*) { ++Hits; }
        } exits;
        exit->OnClick = classlib::TNotifyEvent(&exits, &TCount::Hit);
        ShowActive(form);
        // The row's first viewer is File. Its rectangle is in the bar's client coordinates and is
        // mapped to the screen for real input.
        RECT entry = bar->GetView()->ViewerList[0]->EntryRect;
        ::MapWindowPoints(bar->GetHandle(), HWND_DESKTOP, reinterpret_cast<POINT*>(&entry), 2);
        const POINT on{(entry.left + entry.right) / 2, (entry.top + entry.bottom) / 2};
        bool openAfterRelease = false, closed = false;
        mbtest::RunServing([&](mbtest::TInputDriver& d) {
            d.RealMoveTo(on);
            d.RealPress(on);
            if (!WaitFor([] { return VisiblePopup() != nullptr; })) return;
            d.RealRelease(on);
            // Time for a wrongly taken release to close it.
            openAfterRelease = mbtest::HoldsFor([] { return VisiblePopup() != nullptr; }, 300);
            const HWND popup = VisiblePopup();
            if (!popup) return;
            POINT second = on;
            if (!onEntryAgain) {
                second = POINT{30, 10};
                ::ClientToScreen(popup, &second);
            }
            d.RealMoveTo(second);
            d.RealPress(second);
            d.RealRelease(second);
            d.WaitReleased();
            closed = WaitFor([] { return VisiblePopup() == nullptr; });
            if (!onEntryAgain) WaitFor([&] { return exits.Hits > 0; });
        });
        EXPECT_TRUE(openAfterRelease);
        EXPECT_TRUE(closed);
        EXPECT_EQ(exits.Hits, onEntryAgain ? 0 : 1);
    }
}

// The screen centre of entry Index of view V.
POINT EntryCentre(TMbView* V, int Index)
{
    // A popup view has its own window. The row's view has none, so its host window's handle is
    // used for the mapping. For example, an entry at {10, 2, 50, 22} in a row whose client area
    // starts at screen (400, 300) gives (430, 312).
    RECT r = V->ViewerList[Index]->EntryRect;
    const HWND host = V->Wnd ? V->Wnd : V->HostWindow->GetHandle();  // a popup's own window, or the row's
    ::MapWindowPoints(host, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Atomic because the clicks are counted on the thread serving messages while the driver thread
// reads N.
struct THits {
    std::atomic<int> N{0};
    void Hit(classlib::TObject*) { ++N; }
};

// A menu row (File: Open, Recent > First; Edit: Copy) over a button, driven
// by a user's mouse and keyboard through the platform's input queue.
class MbMenuRowMouse : public ::testing::Test {
protected:
    // The form spans 360 to 780 across. The button lies below the row in the form's client area,
    // as a target away from every menu. File's popup holds Open, Recent and Exit at indexes 0 to
    // 2, and Recent's submenu holds First.
    MbMenuRowMouse()
    {
        form.SetBounds(360, 260, 420, 300);
        bar = new TMbToolbar(&form);
        bar->SetParent(&form);
        file = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"File");
        open = AddEntry(form, file, new TMbItem(&form), L"Open");
        recent = AddEntry(form, file, new TMbSubmenuItem(&form), L"Recent");
        first = AddEntry(form, recent, new TMbItem(&form), L"First");
        AddEntry(form, file, new TMbItem(&form), L"Exit");
        edit = AddEntry(form, bar->GetItems(), new TMbSubmenuItem(&form), L"Edit");
        AddEntry(form, edit, new TMbItem(&form), L"Copy");
        open->OnClick = classlib::TNotifyEvent(&opens, &THits::Hit);
        first->OnClick = classlib::TNotifyEvent(&firsts, &THits::Hit);
        button = new classlib::TButton(&form);
        button->SetParent(&form);
        button->SetBounds(200, 200, 120, 40);
        button->OnClick = classlib::TNotifyEvent(&presses, &THits::Hit);
        ShowActive(form);
    }
    POINT BarEntry(int Index) { return EntryCentre(bar->GetView(), Index); }
    TMbView* Row() { return bar->GetView(); }
    // Clicks the row's entry Index and waits for its popup.
    bool OpenByClick(TInputDriver& D, int Index)
    {
        // The release comes only after the popup opened, so it is the release of the click that
        // opened it. Returns whether the popup appeared in time.
        const POINT at = BarEntry(Index);
        D.RealMoveTo(at);
        D.RealPress(at);
        const bool opened = WaitFor([&] { return Row()->OpenSubView && VisiblePopup(); });
        D.RealRelease(at);
        return opened;
    }
    // Runs Steps on a second thread while this one serves the messages
    // (the menu loops run inside them).
    void Drive(const std::function<void(TInputDriver&)>& Steps)
    {
        // The driver function runs the steps; then, while some window still holds the capture, up
        // to four real Esc presses step back out of any menu level left open.
        mbtest::RunServing([&](mbtest::TInputDriver& d) {
            Steps(d);
            // Whatever a failed step left open is closed for the next test.
            for (int i = 0; i < 4 && d.Capture(); ++i) d.RealKey(VK_ESCAPE);
        });
    }
    // After the menu closed, the clicks it deferred have run.
    void Settle()
    {
        // Two pumps: the first runs what the ended menu deferred, the second what that posted in
        // turn.
        classlib::Application->ProcessMessages();
        classlib::Application->ProcessMessages();
    }

    classlib::TForm form{nullptr};
    TMbToolbar* bar = nullptr;
    TMbCustomItem *file = nullptr, *open = nullptr, *recent = nullptr, *first = nullptr, *edit = nullptr;
    classlib::TButton* button = nullptr;
    THits opens, firsts, presses;
};

// Esc steps back one level at a time: from a submenu to its popup, from a
// popup to the row (still in menu mode), then out of the menu. With a popup
// open, the pointer on the next entry of the row opens that entry's popup
// instead.
TEST_F(MbMenuRowMouse, TheOpenPopupFollowsThePointerAndEscStepsBack)
{
    // Each flag records one stage. Resting on Recent opens its submenu, and the first Esc closes
    // only that. Moving onto Edit on the row switches to Edit's popup. The next Esc closes that
    // popup but keeps the capture with Edit highlighted, and the last Esc releases the capture.
    bool subClosedAlone = false, followed = false, popupClosedAlone = false, ended = false;
    Drive([&](TInputDriver& d) {
        if (!OpenByClick(d, 0)) return;
        TMbView* popup = Row()->OpenSubView;
        d.RealMoveTo(EntryCentre(popup, 1));
        if (!WaitFor([&] { return popup->OpenSubView != nullptr; })) return;
        d.RealKey(VK_ESCAPE);
        subClosedAlone = WaitFor([&] { return popup->OpenSubView == nullptr; }) && Row()->OpenSubView == popup;
        d.RealMoveTo(BarEntry(1));
        followed = WaitFor([&] { return Row()->OpenSubViewer == Row()->ViewerList[1] && VisiblePopup(); });
        d.RealKey(VK_ESCAPE);
        popupClosedAlone = WaitFor([&] { return !VisiblePopup(); }) && d.Capture() != nullptr &&
                           Row()->SelectedViewer == Row()->ViewerList[1];
        d.RealKey(VK_ESCAPE);
        ended = d.WaitReleased();
    });
    EXPECT_TRUE(subClosedAlone) << "the first Esc closes only the submenu";
    EXPECT_TRUE(followed);
    EXPECT_TRUE(popupClosedAlone) << "the next Esc closes only the popup";
    EXPECT_TRUE(ended);
    EXPECT_EQ(VisiblePopup(), nullptr);
}

// After Esc closed the popup, a user's click on an entry of the row opens
// that entry's popup, and the release of the click leaves it open: while the
// row is still in its keyboard mode (an entry highlighted, the menu running)
// as after every way out of that mode.
TEST_F(MbMenuRowMouse, AClickOnTheRowAfterEscOpensTheEntrysPopup)
{
    // The ways out of the row's keyboard mode before the click on Edit. StayInKeyboardMode takes
    // none.
    enum TWayOut { StayInKeyboardMode, Esc, Alt, F10, ClickElsewhere, OtherWindowActive };
    struct TCase {
        const char* Name;
        bool FromSubmenu;  // Recent's submenu was open: one more Esc closes it first
        TWayOut Way;
    };
    const TCase cases[] = {
        {"Esc, row in keyboard mode", false, StayInKeyboardMode},
        {"Esc Esc from a submenu, row in keyboard mode", true, StayInKeyboardMode},
        {"Esc Esc, menu ended", false, Esc},
        {"Esc then Alt", false, Alt},
        {"Esc then F10", false, F10},
        {"Esc then a click elsewhere", false, ClickElsewhere},
        {"Esc then another window active", false, OtherWindowActive},
    };
    // Placed right of the menu's form, from 860 across, only so that another window can take the
    // activation in the last case.
    classlib::TForm other(nullptr);
    other.SetBounds(860, 260, 200, 120);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The form is reactivated each round, since the last case moved the activation away, and
        // that case hides the other form afterwards.
        ShowActive(form);
        bool keyboardMode = false, wayOut = false, openAfterRelease = false;
        Drive([&](TInputDriver& d) {
            if (!OpenByClick(d, 0)) return;
            TMbView* popup = Row()->OpenSubView;
            if (c.FromSubmenu) {
                d.RealMoveTo(EntryCentre(popup, 1));
                if (!WaitFor([&] { return popup->OpenSubView != nullptr; })) return;
                d.RealKey(VK_ESCAPE);
                if (!WaitFor([&] { return popup->OpenSubView == nullptr; })) return;
            }
            // This Esc closes File's popup. The row must then still hold the capture with File
            // highlighted: the keyboard mode.
            d.RealKey(VK_ESCAPE);
            keyboardMode = WaitFor([&] { return !VisiblePopup(); }) && d.Capture() != nullptr &&
                           Row()->SelectedViewer == Row()->ViewerList[0];
            switch (c.Way) {
            // Staying in keyboard mode has no way out to wait for. Every other case waits below
            // for the capture to be released.
            case StayInKeyboardMode: wayOut = true; break;
            case Esc: d.RealKey(VK_ESCAPE); break;
            case Alt: d.RealKey(VK_MENU); break;
            case F10: d.RealKey(VK_F10); break;
            case ClickElsewhere: {
                // (60, 20) lies inside the 120 by 40 button, off every menu.
                POINT at{60, 20};
                ::ClientToScreen(button->GetHandle(), &at);
                d.RealMoveTo(at);
                d.RealPress(at);
                d.RealRelease(at);
                break;
            }
            case OtherWindowActive: ::SetForegroundWindow(other.GetHandle()); break;
            }
            if (c.Way != StayInKeyboardMode) wayOut = d.WaitReleased();
            // Then Edit, the row's second entry, is clicked, and its popup must outlast the
            // release.
            const POINT at = BarEntry(1);
            d.RealMoveTo(at);
            d.RealPress(at);
            if (!WaitFor([&] { return Row()->OpenSubViewer == Row()->ViewerList[1] && VisiblePopup(); })) return;
            d.RealRelease(at);
            // Time for a wrongly taken release to close it.
            openAfterRelease = mbtest::HoldsFor(
                [&] { return Row()->OpenSubViewer == Row()->ViewerList[1] && VisiblePopup() != nullptr; }, 300);
        });
        Settle();
        EXPECT_TRUE(keyboardMode) << "the first Esc leaves the row in its keyboard mode";
        EXPECT_TRUE(wayOut);
        EXPECT_TRUE(openAfterRelease) << "the click on Edit is lost";
        EXPECT_EQ(VisiblePopup(), nullptr);
        if (c.Way == OtherWindowActive) other.Hide();
    }
}

// Resting on a submenu entry opens its submenu after the delay, resting on
// another entry closes it again; a click on an entry of the submenu runs
// its click once and closes every level.
TEST_F(MbMenuRowMouse, HoveringOpensTheSubmenuAndItsEntryClicksOnce)
{
    // Resting on Recent opens its submenu; moving to Exit closes it; returning to Recent opens it
    // again. A click on First then runs First once, closes every level, and leaves Open unclicked.
    bool subOpened = false, subClosed = false, closed = false;
    Drive([&](TInputDriver& d) {
        if (!OpenByClick(d, 0)) return;
        TMbView* popup = Row()->OpenSubView;
        d.RealMoveTo(EntryCentre(popup, 1));
        subOpened = WaitFor([&] { return popup->OpenSubView != nullptr; });
        d.RealMoveTo(EntryCentre(popup, 2));
        subClosed = WaitFor([&] { return popup->OpenSubView == nullptr; });
        d.RealMoveTo(EntryCentre(popup, 1));
        if (!subOpened || !WaitFor([&] { return popup->OpenSubView != nullptr; })) return;
        const POINT at = EntryCentre(popup->OpenSubView, 0);
        d.RealMoveTo(at);
        d.RealPress(at);
        d.RealRelease(at);
        closed = d.WaitReleased() && WaitFor([] { return !VisiblePopup(); });
        WaitFor([&] { return firsts.N > 0; });
    });
    Settle();
    EXPECT_TRUE(subOpened);
    EXPECT_TRUE(subClosed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(firsts.N, 1);
    EXPECT_EQ(opens.N, 0);
}

// Pressing on the row's entry, dragging into its popup and releasing on an
// entry chooses that entry.
TEST_F(MbMenuRowMouse, PressDragAndReleaseOnAnEntryChoosesIt)
{
    bool closed = false;
    Drive([&](TInputDriver& d) {
        // The button stays down from the press on File to the release on Open, so Open is chosen
        // without a second click.
        const POINT on = BarEntry(0);
        d.RealMoveTo(on);
        d.RealPress(on);
        if (!WaitFor([&] { return Row()->OpenSubView && VisiblePopup(); })) return;
        const POINT target = EntryCentre(Row()->OpenSubView, 0);
        // A first move 8 pixels below the press point, then the move to the target, so the drag
        // leaves the press spot before reaching Open.
        d.RealMoveTo(POINT{on.x, on.y + 8});
        d.RealMoveTo(target);
        d.RealRelease(target);
        closed = d.WaitReleased() && WaitFor([] { return !VisiblePopup(); });
        WaitFor([&] { return opens.N > 0; });
    });
    Settle();
    EXPECT_TRUE(closed);
    EXPECT_EQ(opens.N, 1);
}

// A click outside every menu closes it, and the press stays in the queue
// for the window under the pointer: the button there, in the menu's window
// or in another one, is clicked.
TEST_F(MbMenuRowMouse, AClickOutsideClosesTheMenuAndReachesTheWindowThere)
{
    // A borderless form with its own button, right of the menu's form, for the case where the
    // click lands in another window.
    classlib::TForm other(nullptr);
    other.SetBorderStyle(classlib::bsNone);
    other.SetBounds(820, 300, 160, 80);
    auto* otherButton = new classlib::TButton(&other);
    otherButton->SetParent(&other);
    otherButton->SetBounds(20, 20, 120, 40);
    THits otherPresses;
    otherButton->OnClick = classlib::TNotifyEvent(&otherPresses, &THits::Hit);
    other.Show();
    ShowActive(form);
    // Each round opens Edit's popup and clicks inside one button. The press must both close the
    // menu and reach that button. Counts are reset and the menu's form reactivated for the next
    // round.
    for (classlib::TButton* target : {button, otherButton}) {
        SCOPED_TRACE(target == button ? "the menu's window" : "another window");
        bool closed = false;
        Drive([&](TInputDriver& d) {
            if (!OpenByClick(d, 1)) return;
            POINT at{60, 20};
            ::ClientToScreen(target->GetHandle(), &at);
            d.RealMoveTo(at);
            d.RealPress(at);
            d.RealRelease(at);
            closed = d.WaitReleased() && WaitFor([] { return !VisiblePopup(); });
            WaitFor([&] { return presses.N + otherPresses.N > 0; });
        });
        Settle();
        EXPECT_TRUE(closed);
        EXPECT_EQ(presses.N, target == button ? 1 : 0);
        EXPECT_EQ(otherPresses.N, target == button ? 0 : 1);
        presses.N = 0;
        otherPresses.N = 0;
        ShowActive(form);
    }
}

// Button entries of a toolbar under a user's mouse: a press and release on
// the button clicks it once (a double click twice), a release away from it
// does not; the arrow part of a dropdown button opens its popup (and the
// release of that press leaves it open), its button part clicks.
TEST(MbToolbarButtons, PressAndReleaseOnTheButtonClickIt)
{
    // Spots on a Save button and an Undo dropdown. UndoButton is 6 pixels inside Undo's left edge,
    // UndoArrow 4 pixels inside its right edge, and Off is 80 pixels below Undo, off the toolbar.
    enum TSpot { Save, Off, UndoButton, UndoArrow };
    enum TAct { Move, Press, Release };
    struct TStep {
        TAct Act;
        TSpot Spot;
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        int Saves, Undos;
        bool PopupOpen;
    };
    const TCase cases[] = {
        {"on the button", {{Press, Save}, {Release, Save}}, 1, 0, false},
        {"moved off", {{Press, Save}, {Move, Off}, {Release, Off}}, 0, 0, false},
        {"moved off and back", {{Press, Save}, {Move, Off}, {Move, Save}, {Release, Save}}, 1, 0, false},
        {"double click", {{Press, Save}, {Release, Save}, {Press, Save}, {Release, Save}}, 2, 0, false},
        {"dropdown's button part", {{Press, UndoButton}, {Release, UndoButton}}, 0, 1, false},
        {"dropdown's arrow", {{Press, UndoArrow}, {Release, UndoArrow}}, 0, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        classlib::TForm form(nullptr);
        form.SetBounds(520, 120, 360, 240);
        auto* bar = new TMbToolbar(&form);
        bar->SetParent(&form);
        TMbCustomItem* save = AddEntry(form, bar->GetItems(), new TMbItem(&form), L"Save");
        auto* undo = new TMbSubmenuItem(&form);
        undo->SetDropdownCombo(true);
        AddEntry(form, bar->GetItems(), undo, L"Undo");
        AddEntry(form, undo, new TMbItem(&form), L"Typing");
        THits saves, undos;
        save->OnClick = classlib::TNotifyEvent(&saves, &THits::Hit);
        undo->OnClick = classlib::TNotifyEvent(&undos, &THits::Hit);
        ShowActive(form);
        TMbView* view = bar->GetView();
        auto spot = [&](TSpot S) {
            if (S == Save) return EntryCentre(view, 0);
            POINT p = EntryCentre(view, 1);
            RECT r = view->ViewerList[1]->EntryRect;
            ::MapWindowPoints(bar->GetHandle(), HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
            if (S == UndoButton) p.x = r.left + 6;
            if (S == UndoArrow) p.x = r.right - 4;
            if (S == Off) p = POINT{r.left, r.bottom + 80};
            return p;
        };
        bool popupOpen = false, ended = false;
        mbtest::RunServing([&](mbtest::TInputDriver& d) {
            // The pointer moves to the first step's spot before the steps, so the first press does
            // not come with a jump.
            d.RealMoveTo(spot(c.Steps[0].Spot));
            for (const TStep& s : c.Steps) {
                const POINT at = spot(s.Spot);
                if (s.Act == Move) d.RealMoveTo(at);
                if (s.Act == Press) {
                    d.RealPress(at);
                    // Waits until some window holds the capture, which shows that the press
                    // started the toolbar's loop before the next step is sent.
                    d.WaitCapture();  // the loop runs
                }
                if (s.Act == Release) d.RealRelease(at);
            }
            if (c.PopupOpen) {
                // The release was taken before the move after it.
                d.RealMoveTo(EntryCentre(view, 1));
                // Read after the move, which the serving thread takes after the release, so a
                // release that closed the popup would already show here.
                popupOpen = view->OpenSubView != nullptr && VisiblePopup() != nullptr;
                d.RealKey(VK_ESCAPE);
                d.RealKey(VK_ESCAPE);
            }
            ended = d.WaitReleased();
            // Waits until the expected clicks have run, since a click can come after the capture
            // ends; the counts are compared after the run.
            WaitFor([&] { return saves.N + undos.N >= c.Saves + c.Undos; });
        });
        EXPECT_TRUE(ended);
        EXPECT_EQ(popupOpen, c.PopupOpen);
        EXPECT_EQ(saves.N, c.Saves);
        EXPECT_EQ(undos.N, c.Undos);
        EXPECT_EQ(VisiblePopup(), nullptr);
    }
}

// Counts the shortcut's clicks on one form's toolbar.
struct TShortCutCount {
    int Hits = 0;
    void Hit(classlib::TObject*) { ++Hits; }
};

// Both forms get a toolbar that processes shortcuts, so both are hooked. The Alt+K key message
// relayed to the application's main-window hooks must reach only the active form's toolbar. A
// direct call for the first form uses its own toolbar, but not once that form is disabled.
TEST(MbToolbar, ShortcutsGoToTheActiveFormsToolbarsAndSkipDisabledForms)
{
    classlib::TForm one(nullptr), two(nullptr);
    one.SetBounds(10, 10, 300, 200);
    two.SetBounds(330, 10, 300, 200);
    TShortCutCount countOne, countTwo;
    auto make = [](classlib::TForm& Form, TShortCutCount& Count) {
        auto* bar = new TMbToolbar(&Form);
        bar->SetParent(&Form);
        bar->SetProcessShortCuts(true);
        auto* item = new TMbItem(&Form);
        item->SetCaption(L"Run");
        item->SetShortCut(ShortCut('K', classlib::ssAlt));
        item->OnClick = classlib::TNotifyEvent(&Count, &TShortCutCount::Hit);
        bar->GetItems()->Add(item);
        return bar;
    };
    make(one, countOne);
    make(two, countTwo);
    EXPECT_EQ(MbHookedToolbars().size(), 2u);
    one.Show();
    ShowActive(two);

    // lParam 0x20000001 is a repeat count of 1 with the Alt context bit, as for a real Alt+K.
    MSG key{two.GetHandle(), WM_SYSKEYDOWN, 'K', 0x20000001, 0, {}};
    // CM_APPKEYDOWN carries a pointer to the MSG in lParam. The relay must outlive the call, which
    // it does as a local here.
    classlib::TMessage relay{classlib::CM_APPKEYDOWN, 0, reinterpret_cast<LPARAM>(&key), 0};
    EXPECT_TRUE(classlib::Application->CallMainWindowHooks(relay));
    EXPECT_EQ(countTwo.Hits, 1);
    EXPECT_EQ(countOne.Hits, 0);

    EXPECT_TRUE(MbProcessFormShortCuts(&one, key));
    EXPECT_EQ(countOne.Hits, 1) << "the form's own toolbar";
    one.SetEnabled(false);
    EXPECT_FALSE(MbProcessFormShortCuts(&one, key)) << "a disabled form's toolbars are skipped";
    EXPECT_EQ(countOne.Hits, 1);
}

// Saves the application's hint settings and sets short pauses; OnHint logs
// the status hint.
struct THintSettings {
    // Saves HintPause, HintHidePause and OnHint, sets short pauses so hints appear quickly, and
    // routes OnHint to Logged. The destructor cancels any shown hint and restores the saved
    // values.
    THintSettings()
        : app(classlib::Application), pause(app->HintPause), hide(app->HintHidePause), onHint(app->OnHint)
    {
        app->HintPause = 20;
        app->HintShortPause = 10;
        app->HintHidePause = 0;
        app->OnHint = classlib::TNotifyEvent(this, &THintSettings::Logged);
    }
    ~THintSettings()
    {
        app->CancelHint();
        app->HintPause = pause;
        app->HintHidePause = hide;
        app->OnHint = onHint;
    }
    // Appends the application's current status hint on each OnHint call.
    void Logged(classlib::TObject*) { Status.push_back(app->GetHint()); }
    classlib::TApplication* app;
    int pause, hide;
    classlib::TNotifyEvent onHint;
    std::vector<std::wstring> Status;
};

TEST(MbToolbar, EntryHintsShowOverTheToolbarAndTheirLongPartsInTheStatusHint)
{
    THintSettings hints;
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    form.SetBounds(700, 600, 300, 60);  // away from the corner other test programs use
    auto* bar = new TMbToolbar(&form);
    bar->SetParent(&form);
    auto add = [&](const wchar_t* Caption, const wchar_t* Hint) {
        TMbCustomItem* item = AddEntry(form, bar->GetItems(), new TMbItem(&form), Caption);
        item->Hint = Hint;
        return item;
    };
    // A hint of the form short|long shows the short part over the toolbar and puts the long part
    // in the status hint. A hint without a bar serves both. An empty hint shows the caption
    // without the ampersand and the dots, with an empty status. tboLongHintInMenuOnly keeps Next's
    // long part out of the status.
    TMbCustomItem* zoomIn = add(L"In", L"Zoom In|Enlarges the picture");
    TMbCustomItem* zoomOut = add(L"Out", L"Zoom Out");
    TMbCustomItem* fit = add(L"&Fit...", L"");
    TMbCustomItem* menuOnly = add(L"Next", L"Next|Shows the next file");
    menuOnly->SetOptions(tboLongHintInMenuOnly);
    bar->SetShowHint(true);
    EXPECT_TRUE(bar->GetView()->ViewStyle & vsMenuHints) << "its menus show hints too";
    form.Show();
    // Above the windows of the other test programs on the display: the
    // hints look at what lies under the pointer.
    ::SetWindowPos(form.GetHandle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    classlib::Application->ProcessMessages();

    struct {
        TMbCustomItem* item;
        const wchar_t* shown;
        const wchar_t* status;
    } cases[] = {
        {zoomIn, L"Zoom In", L"Enlarges the picture"},
        {zoomOut, L"Zoom Out", L"Zoom Out"},
        {fit, L"Fit", L""},  // the caption without "&" and "..."
        {menuOnly, L"Next", L""},
        {zoomIn, L"Zoom In", L"Enlarges the picture"},
    };
    // The application's single hint window, whose caption and data are read for every case.
    classlib::THintWindow* window = hints.app->GetHintWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.shown)));
        // The item's index in the item list picks its viewer, since viewers follow item order.
        const RECT r = bar->GetView()->ViewerList[static_cast<std::size_t>(bar->GetItems()->IndexOf(c.item))]->EntryRect;
        ::SendMessageW(bar->GetHandle(), WM_MOUSEMOVE, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        // The status hint is set while the move is handled, so it is read at once. The hint window
        // appears only after HintPause, so the next check pumps messages until it shows.
        EXPECT_EQ(hints.app->GetHint(), c.status);
        EXPECT_TRUE(WaitFor([&] {
            classlib::Application->ProcessMessages();
            return window->IsHintShown() && window->GetCaption() == c.shown;
        }));
        // Hovering selects the entry, and the hint window's data is that selected viewer.
        EXPECT_EQ(window->GetHintData(), bar->GetView()->SelectedViewer);
        // A look at the first hint when a path is given.
        if (const char* shot = std::getenv("VELMO_TOOLBAR_HINT_SCREENSHOT"); shot && c.item == zoomIn) {
            classlib::TBitmap bmp;
            bmp.SetPixelFormat(classlib::pf24bit);
            bmp.SetSize(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
            classlib::TWindowDC screen(nullptr);
            ::BitBlt(bmp.GetCanvas()->GetHandle(), 0, 0, bmp.GetWidth(), bmp.GetHeight(), screen.Get(), 0, 0, SRCCOPY);
            const std::string path(shot);
            bmp.SaveToFile(std::wstring(path.begin(), path.end()));
        }
    }
    // Five moves but four status entries: Fit and Next both give an empty status, and the second
    // empty one adds no entry.
    EXPECT_EQ(hints.Status, (std::vector<std::wstring>{L"Enlarges the picture", L"Zoom Out", L"",
                                                       L"Enlarges the picture"}));

    // Turning hints off also clears the menus' hint style, and a move no longer shows a hint.
    bar->SetShowHint(false);
    EXPECT_FALSE(bar->GetView()->ViewStyle & vsMenuHints);
    ::SendMessageW(bar->GetHandle(), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    EXPECT_FALSE(window->IsHintShown());
}

// A context popup on the toolbar (a right click on an entry, or the menu key)
// ends the pointer's highlight of the entry under it, as leaving does;
// while the toolbar holds the mouse capture the highlight stays.
TEST(MbToolbar, AContextPopupEndsThePointersHighlightUnlessTheToolbarHoldsTheCapture)
{
    // Right-clicking an entry or pressing the menu key on the toolbar must drop the pointer's
    // highlight, as leaving does, except while the toolbar holds the capture. A last step fakes a
    // running menu loop to check that the loop's selection stays.
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    form.SetBounds(700, 500, 300, 60);  // away from the corner other test programs use
    auto* bar = new TMbToolbar(&form);
    bar->SetParent(&form);
    AddEntry(form, bar->GetItems(), new TMbItem(&form), L"Open");
    AddEntry(form, bar->GetItems(), new TMbItem(&form), L"Save");
    form.Show();
    // The view picks an entry only where the toolbar is the window on top.
    ::SetWindowPos(form.GetHandle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    classlib::Application->ProcessMessages();
    const HWND wnd = bar->GetHandle();
    TMbView* view = bar->GetView();
    TMbItemViewer* save = view->ViewerList[1];
    const RECT r = save->EntryRect;
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // WM_CONTEXTMENU carries screen coordinates. The menu-key case passes -1, the value the system
    // uses for a context menu asked for from the keyboard.
    const POINT screen = bar->ClientToScreen(at);

    struct {
        const char* how;
        LPARAM pos;
        bool captured;
    } cases[] = {
        {"right click on the entry", MAKELPARAM(screen.x, screen.y), false},
        {"menu key", static_cast<LPARAM>(-1), false},
        {"right click, toolbar holds the capture", MAKELPARAM(screen.x, screen.y), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Sent, not posted: no mouse-leave notice of the real pointer comes
        // in between.
        if (c.captured) ::SetCapture(wnd);
        ::SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
        // The sent move must highlight Save before each context message.
        ASSERT_EQ(view->SelectedViewer, save) << "hovered";
        ::SendMessageW(wnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(wnd), c.pos);
        EXPECT_EQ(view->SelectedViewer, c.captured ? save : nullptr);
        if (c.captured) ::ReleaseCapture();
    }

    // While the view's menu loop runs the pointer still goes (the view no
    // longer counts it inside), the loop's selection stays.
    ::SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    ASSERT_EQ(view->SelectedViewer, save);
    ASSERT_TRUE(view->RunFlags & rfPointerInside);
    // The flags are saved, and rfInLoop is set by hand as if the view's menu loop ran.
    const uint8_t flags = view->RunFlags;
    view->RunFlags |= rfInLoop;
    ::SendMessageW(wnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(wnd), MAKELPARAM(screen.x, screen.y));
    EXPECT_EQ(view->SelectedViewer, save);
    EXPECT_FALSE(view->RunFlags & rfPointerInside);
    // Restores the saved flags without rfPointerInside, matching the state the context message
    // left.
    view->RunFlags = flags & static_cast<uint8_t>(~rfPointerInside);
}

}  // namespace

namespace {

// The control entry hosting Control, and its viewer, or nulls.
TMbItemViewer* HostViewerOf(TMbCustomToolbar* Bar, classlib::TControl* Control)
{
    // Scans the viewers, keeps only control items by dynamic_cast, and returns the first viewer
    // whose item hosts Control; nullptr when none does.
    for (TMbItemViewer* v : Bar->GetView()->ViewerList)
        if (auto* ci = dynamic_cast<TMbControlItem*>(v->EntryItem))
            if (ci->GetControl() == Control) return v;
    return nullptr;
}

}  // namespace

// Giving a control the toolbar as parent must add one control entry at the end and widen the bar
// by the control's width. Moving the control elsewhere or deleting it must remove the entry and
// restore the width. AddControlItem at index 0 must reparent the control and add one entry.
TEST(MbToolbar, ControlsPlacedOnTheToolbarBecomeEntriesAndTakeThemAlongWhenTheyLeave)
{
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    form.SetBounds(0, 0, 400, 100);
    auto* bar = new TMbToolbar(&form);
    bar->SetParent(&form);
    AddEntry(form, bar->GetItems(), new TMbItem(&form), L"First");
    form.Show();
    const int narrow = bar->GetWidth();

    auto* combo = new classlib::TComboBox(&form);
    combo->SetWidth(70);
    combo->SetParent(bar);
    // FindControlItem returns the entry hosting combo; nullptr here means the toolbar did not
    // adopt it.
    TMbControlItem* host = bar->FindControlItem(combo);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(bar->GetItems()->IndexOf(host), 1) << "a new control goes last";
    EXPECT_EQ(bar->GetItems()->GetCount(), 2) << "one entry, not one per notice";
    TMbItemViewer* v = HostViewerOf(bar, combo);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->Placed);
    EXPECT_EQ(combo->GetLeft(), v->EntryRect.left);
    // The bar had only First; the 70-pixel combo widens it by exactly 70.
    EXPECT_EQ(bar->GetWidth(), narrow + 70);
    // Tab does not go into the toolbar's controls.
    auto* field = new classlib::TEdit(&form);
    field->SetParent(&form);
    std::vector<classlib::TWinControl*> tabs;
    // The form's tab order list must leave out the toolbar's combo but include the new edit field.
    form.GetTabOrderList(tabs);
    EXPECT_EQ(std::count(tabs.begin(), tabs.end(), combo), 0);
    EXPECT_EQ(std::count(tabs.begin(), tabs.end(), field), 1);

    // Moved elsewhere: the entry goes, the control stays.
    combo->SetParent(&form);
    EXPECT_EQ(bar->FindControlItem(combo), nullptr);
    EXPECT_EQ(bar->GetItems()->GetCount(), 1);
    EXPECT_EQ(combo->GetParent(), &form);
    EXPECT_EQ(bar->GetWidth(), narrow);

    // Deleted while on the toolbar: the entry goes with it.
    auto* edit = new classlib::TEdit(&form);
    edit->SetWidth(50);
    edit->SetParent(bar);
    ASSERT_NE(bar->FindControlItem(edit), nullptr);
    // Deleted while on the toolbar, the edit takes its entry along, and the bar is back to its
    // narrow width.
    delete edit;
    EXPECT_EQ(bar->GetItems()->GetCount(), 1);
    EXPECT_EQ(bar->GetWidth(), narrow);

    // An entry made for a control does not make a second one.
    bar->AddControlItem(0, combo);
    EXPECT_EQ(combo->GetParent(), bar);
    EXPECT_EQ(bar->GetItems()->GetCount(), 2);
    EXPECT_EQ(bar->GetItems()->IndexOf(bar->FindControlItem(combo)), 0);
}

// While the form loads, turning the menu bar on changes only the control style: full size,
// shortcut processing and shrink mode keep their defaults. A combo placed on the bar is adopted
// only when loading ends, and the bar is then arranged to 70 pixels, the combo alone.
TEST(MbToolbar, WhileLoadingOnlyTheStylesChangeAndTheEndAdoptsTheControls)
{
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    form.SetBounds(0, 0, 400, 100);
    classlib::BeginLoading(&form);
    auto* bar = new TMbToolbar(&form);
    bar->SetParent(&form);
    bar->SetMenuBar(true);
    auto* combo = new classlib::TComboBox(&form);
    combo->SetWidth(70);
    combo->SetParent(bar);
    EXPECT_EQ(bar->FindControlItem(combo), nullptr) << "adopted only when loading ends";
    EXPECT_FALSE(bar->GetFullSize());
    EXPECT_FALSE(bar->GetProcessShortCuts());
    EXPECT_EQ(bar->GetShrinkMode(), tbsmChevron);
    EXPECT_TRUE(bar->ControlStyle & csMenuEvents);
    classlib::EndLoading(&form);
    ASSERT_NE(bar->FindControlItem(combo), nullptr);
    EXPECT_EQ(bar->GetItems()->GetCount(), 1);
    EXPECT_EQ(bar->GetWidth(), 70) << "arranged once loading ended";
    // Turning the menu bar off again removes the application hook, as the menu-bar test shows, so
    // no hooked toolbar remains for later tests.
    bar->SetMenuBar(false);
}

namespace {

// OnUpdate handler: counts calls and sets the sending action's enabled state from Enable. Sender
// must be the action, since it is cast without a check.
struct TActionUpdates {
    int Calls = 0;
    bool Enable = false;
    void Update(classlib::TObject* Sender)
    {
        ++Calls;
        static_cast<classlib::TCustomAction*>(Sender)->SetEnabled(Enable);
    }
};

}  // namespace

// Idle processing must run the update of each entry's action and pass the action's enabled state
// to the entry. With UpdateActions off, Idle calls nothing and the entry keeps its last state.
TEST(MbToolbar, IdleUpdatesTheActionsOfItsEntriesUnlessTurnedOff)
{
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    form.SetBounds(0, 0, 300, 60);
    auto* bar = new TMbToolbar(&form);
    bar->SetParent(&form);
    auto* action = new classlib::TCustomAction(&form);
    TActionUpdates updates;
    action->OnUpdate = classlib::TNotifyEvent(&updates, &TActionUpdates::Update);
    TMbCustomItem* item = AddEntry(form, bar->GetItems(), new TMbItem(&form), L"Run");
    item->SetAction(action);
    form.Show();
    const int before = updates.Calls;
    // One Idle call must both run OnUpdate and carry the action's disabled state to the item.
    classlib::Application->Idle();
    EXPECT_GT(updates.Calls, before);
    EXPECT_FALSE(item->GetEnabled()) << "the action's state reached the entry";
    updates.Enable = true;
    classlib::Application->Idle();
    EXPECT_TRUE(item->GetEnabled());

    // After this the handler must not run, so the item stays enabled even though Enable is false.
    bar->UpdateActions = false;
    const int off = updates.Calls;
    updates.Enable = false;
    classlib::Application->Idle();
    EXPECT_EQ(updates.Calls, off);
    EXPECT_TRUE(item->GetEnabled());
    form.Hide();
}

// Anchored left, top and right, the bar keeps its given 150-pixel width and shows the chevron
// because six buttons do not fit. Widening the form from 160 to 1010 adds 850 pixels, so the bar
// becomes 150 + 850 = 1000, all buttons fit, and the chevron is no longer placed.
TEST(MbToolbar, AnchoredOnBothSidesItKeepsItsWidthAndShowsTheChevron)
{
    classlib::TForm form(nullptr);
    form.SetBorderStyle(classlib::bsNone);
    form.SetBounds(0, 0, 160, 100);
    auto* bar = new TMbToolbar(&form);
    for (int i = 0; i < 6; ++i) AddEntry(form, bar->GetItems(), new TMbItem(&form), (L"Button " + std::to_wstring(i)).c_str());
    bar->SetBounds(0, 0, 150, 22);
    bar->SetAnchors(classlib::akLeft | classlib::akTop | classlib::akRight);
    bar->SetParent(&form);
    form.Show();
    EXPECT_EQ(bar->GetWidth(), 150);
    // True when the chevron's viewer is placed; false also when no viewer holds the chevron item.
    auto chevronPlaced = [&] {
        for (TMbItemViewer* v : bar->GetView()->ViewerList)
            if (v->EntryItem == bar->GetChevronItem()) return v->Placed;
        return false;
    };
    EXPECT_TRUE(chevronPlaced());
    form.SetWidth(1010);  // the anchors stretch it; everything fits
    EXPECT_EQ(bar->GetWidth(), 1000);
    EXPECT_FALSE(chevronPlaced());
}
