/*
 * Implements drag-and-drop and docking for the controls of the class library. Only one drag can
 * run at a time, and its state lives in the shared `session`. `Begin` (through `BeginDrag`)
 * creates the session and takes the mouse capture. `Message` then feeds the capture window's mouse
 * and key messages to `Move`, which activates the drag once the pointer passes the threshold and
 * tracks the target under it. `Done` drops, floats or cancels, and `ControlGone` drops references
 * to controls that are destroyed. Docking goes through `DockDrop`/`ManualDock`/`ManualFloat` into
 * `DockInto`, which moves a control from its old site to the new one. A `TDockTree` dock manager
 * tiles each site's clients in equal zones, each with a grabber strip and a close box.
 */
#include "classlib/Docking.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "classlib/WinHandles.h"

namespace classlib {

// Where the last mouse button press happened (Controls.cpp).
POINT LastPressScreenPoint();

namespace {

// State of the one drag in progress, created by `Begin` and deleted by `Done` or `ControlGone`.
struct TDragSession {
    TControl* Source = nullptr;
    // Copy of the source's `alive_` token; `Done` reads it to skip the source's events when
    // handlers run during the release of capture have destroyed the source.
    std::shared_ptr<bool> SourceAlive;
    // False until the pointer has moved more than `Threshold` from `Start` on either axis, or
    // until `Begin` is called with `Immediate`; an inactive session sends no drag events.
    bool Active = false;
    POINT Start{};
    // Pixels per axis that the pointer may move from `Start` before the drag activates; `Begin`
    // turns a negative value into `DefaultDragThreshold`.
    int Threshold = DefaultDragThreshold;
    // Window given the mouse capture; `Message` handles only this window's messages, so a null
    // value means no message is ever taken.
    HWND Capture = nullptr;
    // The target under the pointer (plain drags: any control; docking: a
    // dock site) and whether it accepts.
    TControl* Target = nullptr;
    // Last answer of the target's `DragOver` or `DockOver`; reset to false whenever the target
    // changes.
    bool Accepted = false;
    // Dock object handed to dock sites; `Begin` sets its `Control` to the source, and `Move` keeps
    // `DockRect`, `DragPos` and `DragTarget` current.
    TDragDockObject Dock{nullptr};
};

// Null when no drag runs; `Begin` ignores calls while a session exists.
TDragSession* session = nullptr;

// Client area of C in screen coordinates: a client origin at screen (100,50) with a client size of
// 200x80 gives {100,50,300,130}.
RECT ScreenBounds(TControl* C)
{
    POINT tl = C->ClientToScreen(POINT{0, 0});
    RECT c = C->GetClientRect();
    return RECT{tl.x, tl.y, tl.x + (c.right - c.left), tl.y + (c.bottom - c.top)};
}

}  // namespace

// The engine behind BeginDrag; a friend of the controls.
class TDragEngine {
public:
    // Starts from the point of the last button press rather than the current cursor, so the
    // threshold is measured from where the button went down.
    static void Begin(TControl* Source, bool Immediate, int Threshold)
    {
        if (session) return;
        auto* s = new TDragSession;
        s->Source = Source;
        s->SourceAlive = Source->alive_;
        s->Threshold = Threshold < 0 ? DefaultDragThreshold : Threshold;
        s->Dock.Control = Source;
        s->Start = LastPressScreenPoint();
        TWinControl* w = dynamic_cast<TWinControl*>(Source);
        // A graphic control has no window of its own, so its parent's window takes the capture; if
        // neither has a handle, nothing is captured.
        if (!w || !w->HandleAllocated()) w = Source->GetParent();
        if (w && w->HandleAllocated()) {
            s->Capture = w->handle_;
            ::SetCapture(s->Capture);
        }
        session = s;
        // Without `Immediate`, activation waits for `Move` to pass the threshold.
        if (Immediate) Activate();
    }

    // The first `DockRect` is the source's own screen bounds. A start handler may end the drag,
    // which is why `Move` checks `session` after calling this.
    static void Activate()
    {
        TDragSession* s = session;
        s->Active = true;
        s->Dock.DockRect = ScreenBounds(s->Source);
        if (s->Source->DragKind == dkDock)
            s->Source->OnStartDock(s->Source);
        else
            s->Source->DoStartDrag();
    }

    // The control under a screen point: a graphic child, else the window.
    static TControl* ControlAt(POINT P)
    {
        // Only windows known to the library (`FindControl`) count; a graphic child at the client
        // point is preferred over its window.
        HWND wnd = ::WindowFromPoint(P);
        TWinControl* w = FindControl(wnd);
        if (!w) return nullptr;
        POINT c = w->ScreenToClient(P);
        if (TControl* g = w->ControlAtPos(c)) return g;
        return w;
    }

    // Walks from the control under P up its parents to the first dock site. If that site is the
    // source, inside the source or the source's float host, it returns null without looking
    // further. A site's influence starts as its screen client area; `GetSiteInfo` may change it or
    // refuse, and P must still lie inside it.
    static TWinControl* DockSiteAt(POINT P)
    {
        TDragSession* s = session;
        TControl* c = ControlAt(P);
        // A graphic control under the pointer cannot be a site, so the walk starts at its parent.
        for (TWinControl* w = c ? (dynamic_cast<TWinControl*>(c) ? static_cast<TWinControl*>(c) : c->GetParent())
                                : nullptr;
             w; w = w->GetParent()) {
            if (!w->GetDockSite()) continue;
            // Not into itself, its own children or the host it floats in.
            if (w == s->Source) return nullptr;
            if (auto* sw = dynamic_cast<TWinControl*>(s->Source); sw && sw->ContainsControl(w)) return nullptr;
            if (w == s->Source->floatHost_) return nullptr;
            RECT influence = ScreenBounds(w);
            bool can = true;
            w->GetSiteInfo(s->Source, influence, P, can);
            if (can && ::PtInRect(&influence, P)) return w;
        }
        return nullptr;
    }

    // Converts P to the target's client coordinates. Docking targets come from `DockSiteAt` and
    // are always window controls, and they accept by default. Plain targets refuse by default and
    // `DragOver` decides.
    static void Notify(TControl* Target, POINT P, TDragState State, bool& Accept)
    {
        TDragSession* s = session;
        POINT c = Target->ScreenToClient(P);
        if (s->Source->DragKind == dkDock) {
            auto* site = static_cast<TWinControl*>(Target);
            Accept = true;
            site->DockOver(&s->Dock, c.x, c.y, State, Accept);
        } else {
            Accept = false;
            Target->DragOver(s->Source, c.x, c.y, State, Accept);
        }
    }

    // Threshold test per axis: with Threshold 5 and Start (100,100), a move to (105,103) keeps the
    // drag inactive, while (106,100) activates it.
    static void Move(POINT P)
    {
        TDragSession* s = session;
        if (!s->Active) {
            if (std::abs(P.x - s->Start.x) <= s->Threshold && std::abs(P.y - s->Start.y) <= s->Threshold) return;
            Activate();
            // A start handler may have ended the drag and deleted s; nothing may touch it after
            // that.
            if (session != s) return;
        }
        s->Dock.DragPos = P;
        TControl* target = s->Source->DragKind == dkDock ? DockSiteAt(P) : ControlAt(P);
        // A change of target sends leave to the old one and enter to the new; the same target gets
        // a move.
        if (target != s->Target) {
            if (s->Target) {
                bool ignored = false;
                Notify(s->Target, P, dsDragLeave, ignored);
                // A leave handler may end the drag.
                if (session != s) return;
            }
            s->Target = target;
            s->Accepted = false;
            if (target) {
                if (s->Source->DragKind == dkDock) {
                    auto* site = static_cast<TWinControl*>(target);
                    // The docking preview starts as the site's whole client area; the site's dock
                    // manager may reposition it.
                    s->Dock.DockRect = ScreenBounds(site);
                    if (site->GetDockManager())
                        site->GetDockManager()->PositionDockRect(s->Source, nullptr, alNone, s->Dock.DockRect);
                }
                Notify(target, P, dsDragEnter, s->Accepted);
            }
        } else if (target) {
            Notify(target, P, dsDragMove, s->Accepted);
        }
        if (session != s) return;
        // The preview becomes the size of the source, centred on the pointer horizontally with its
        // top at the pointer: a 200x100 source at (500,300) gives {400,300,600,400}.
        if (!target && s->Source->DragKind == dkDock) {
            // Dropped here the control would float at the pointer.
            RECT b = ScreenBounds(s->Source);
            int w = b.right - b.left, h = b.bottom - b.top;
            s->Dock.DockRect = RECT{P.x - w / 2, P.y, P.x - w / 2 + w, P.y + h};
        }
        // Set only when the target accepted, and only if it is a window control; a graphic target
        // of a plain drag gives null.
        s->Dock.DragTarget = s->Accepted ? static_cast<TWinControl*>(dynamic_cast<TWinControl*>(s->Target)) : nullptr;
        // Docking shows the arrow both over an accepting site and over empty space, where the drop
        // floats, and shows No only over a refusing site; plain drags show the source's
        // `DragCursor` or `crNoDrop`.
        if (s->Source->DragKind == dkDock)
            ::SetCursor(::LoadCursorW(nullptr, s->Accepted || !target ? IDC_ARROW : IDC_NO));
        else
            ::SetCursor(GetCursorHandle(s->Accepted ? s->Source->DragCursor : crNoDrop));
    }

    // Takes ownership and clears `session` first, so handlers called below see no drag and
    // `ControlGone` cannot delete it again. Button state and the parent's capture control are
    // cleared even for an inactive drag, which then ends without events.
    static void Done(bool Drop)
    {
        std::unique_ptr<TDragSession> s(session);
        session = nullptr;
        if (s->Capture && ::GetCapture() == s->Capture) ::ReleaseCapture();
        if (!*s->SourceAlive) return;
        TControl* source = s->Source;
        source->ControlState &= ~(csLButtonDown | csClicked);
        if (source->parent_ && source->parent_->captureControl_ == source) source->parent_->captureControl_ = nullptr;
        if (!s->Active) return;
        POINT p{};
        ::GetCursorPos(&p);
        // A `DragPos` still at zero means no position was recorded, and the cursor position is
        // used.
        if (s->Dock.DragPos.x || s->Dock.DragPos.y) p = s->Dock.DragPos;
        // A cancel, or a drop on a refusing or missing target, gives null.
        TControl* target = (Drop && s->Accepted) ? s->Target : nullptr;
        // Taken before the drop: `DockDrop` or `ManualFloat` may destroy the source.
        auto alive = source->alive_;
        POINT c = target ? target->ScreenToClient(p) : p;
        if (source->DragKind == dkDock) {
            s->Dock.Dropped = Drop;
            if (target) {
                static_cast<TWinControl*>(target)->DockDrop(&s->Dock, c.x, c.y);
            } else if (Drop && !s->Target) {
                source->ManualFloat(s->Dock.DockRect);
            }
            if (*alive) source->OnEndDock(source, target, c.x, c.y);
        } else {
            if (target) target->DragDrop(source, c.x, c.y);
            if (*alive) source->DoEndDrag(target, c.x, c.y);
        }
    }

    // Messages of the capture window while a drag runs; true when taken.
    static bool Message(TWinControl* W, TMessage& M)
    {
        // A mouse move is taken only if the drag was active before or after it.
        TDragSession* s = session;
        if (!s || !W->handle_ || W->handle_ != s->Capture) return false;
        switch (M.Msg) {
        case WM_MOUSEMOVE: {
            // Client coordinates of the capture window, converted to screen coordinates for
            // `Move`.
            POINT p{GET_X_LPARAM_(M.LParam), GET_Y_LPARAM_(M.LParam)};
            ::ClientToScreen(W->handle_, &p);
            bool active = s->Active;
            Move(p);
            // Below the threshold the control still sees the mouse.
            return active || (session && session->Active);
        }
        // Ends the drag as a drop; it is not taken when inactive, so the control still receives
        // the button release.
        case WM_LBUTTONUP: {
            bool active = s->Active;
            if (active) {
                POINT p{GET_X_LPARAM_(M.LParam), GET_Y_LPARAM_(M.LParam)};
                ::ClientToScreen(W->handle_, &p);
                // Records the release point so `Done` drops there rather than at the cursor.
                s->Dock.DragPos = p;
            }
            Done(true);
            M.Result = 0;
            return active;
        }
        case WM_KEYDOWN:
            // Escape cancels the drag; other keys pass through.
            if (M.WParam != VK_ESCAPE) return false;
            Done(false);
            M.Result = 0;
            return true;
        // Cancels but still lets the default processing run.
        case WM_CANCELMODE: Done(false); return false;
        case WM_CAPTURECHANGED:
            // `lParam` is the window gaining capture: if that is still the capture window nothing
            // changes, otherwise capture was lost and the drag is cancelled.
            if (reinterpret_cast<HWND>(M.LParam) == s->Capture) return false;
            Done(false);
            return false;
        default: return false;
        }
    }

    // If the source is destroyed, the session is discarded without `Done`'s events. If the target
    // is destroyed, it is forgotten so that no later notify or drop reaches it.
    static void ControlGone(TControl* C)
    {
        TDragSession* s = session;
        if (!s) return;
        if (s->Source == C) {
            session = nullptr;
            if (s->Capture && ::GetCapture() == s->Capture) ::ReleaseCapture();
            delete s;
            return;
        }
        if (s->Target == C) {
            s->Target = nullptr;
            s->Accepted = false;
            s->Dock.DragTarget = nullptr;
        }
    }

private:
    // The cast to short keeps the sign of points left of or above the client area: a low word of
    // 0xFFFB gives -5.
    static int GET_X_LPARAM_(LPARAM L) { return static_cast<int>(static_cast<short>(LOWORD(L))); }
    static int GET_Y_LPARAM_(LPARAM L) { return static_cast<int>(static_cast<short>(HIWORD(L))); }
};

// Hooks of Controls.cpp.
bool DragEngineMessage(TWinControl* Control, TMessage& Message) { return TDragEngine::Message(Control, Message); }
void DragEngineControlGone(TControl* Control) { TDragEngine::ControlGone(Control); }

// Returns the source even while the drag is still below the threshold.
TControl* DragControl() { return session ? session->Source : nullptr; }
// Null until the drag is active.
TDragDockObject* DragDockObject() { return session && session->Active ? &session->Dock : nullptr; }

// ================================================================ TControl

void TControl::BeginDrag(bool Immediate, int Threshold) { TDragEngine::Begin(this, Immediate, Threshold); }

// Ends the drag only when this control is its source.
void TControl::EndDrag(bool Drop)
{
    if (session && session->Source == this) TDragEngine::Done(Drop);
}

bool TControl::Dragging() const { return session && session->Source == this; }

// Accepts by default exactly when an `OnDragOver` handler is assigned; the handler may change the
// answer.
void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    Accept = OnDragOver.Assigned();
    OnDragOver(this, Source, X, Y, State, Accept);
}

void TControl::DragDrop(TObject* Source, int X, int Y) { OnDragDrop(this, Source, X, Y); }

void TControl::DoStartDrag() { OnStartDrag(this); }

void TControl::DoEndDrag(TObject* Target, int X, int Y) { OnEndDrag(this, Target, X, Y); }

// True only while the control is hosted by the form that `ManualFloat` made for it.
bool TControl::Floating() const { return floatHost_ && hostDockSite_ == floatHost_; }

// Without a site, the control floats at its current place on the screen. Docking into its current
// host does nothing. Otherwise it acts as if dropped, so `DockClient` and `OnDockDrop` run with a
// point of 0,0.
void TControl::ManualDock(TWinControl* NewDockSite, TControl* DropControl, TAlign ControlSide)
{
    if (!NewDockSite) {
        RECT r = parent_ ? ScreenBounds(this) : GetBoundsRect();
        ManualFloat(r);
        return;
    }
    if (NewDockSite == hostDockSite_) return;
    TDragDockObject dock(this);
    dock.DropOnControl = DropControl;
    dock.DropAlign = ControlSide;
    dock.DockRect = ScreenBounds(NewDockSite);
    dock.DragTarget = NewDockSite;
    dock.Dropped = true;
    NewDockSite->DockDrop(&dock, 0, 0);
}

// Asks the old site first, and a refusal from `OnUnDock` leaves everything unchanged. Otherwise it
// removes the control from the old site's list and manager and then adds it to the new site. Each
// handler may destroy the control, hence the `alive` checks.
void TControl::DockInto(TWinControl* NewDockSite, TControl* DropControl, TAlign ControlSide)
{
    TWinControl* old = hostDockSite_;
    if (old == NewDockSite) return;
    auto alive = alive_;
    if (old) {
        if (!old->DoUnDock(NewDockSite, this)) return;
        if (!*alive) return;
        old->UndockClient(NewDockSite, this);
        auto& list = old->dockClients_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (old->dockManager_) old->dockManager_->RemoveControl(this);
        hostDockSite_ = nullptr;
        old->DoRemoveDockClient(this);
        if (!*alive) return;
    }
    // A float host other than the new site will no longer hold the control and is deleted at the
    // end.
    TWinControl* oldHost = (floatHost_ && floatHost_ != NewDockSite) ? floatHost_ : nullptr;
    if (oldHost) floatHost_ = nullptr;
    // Keeps the size but moves to the origin: bounds {50,60,250,160} become {0,0,200,100}.
    RECT r = GetBoundsRect();
    ::OffsetRect(&r, -r.left, -r.top);
    NewDockSite->dockClients_.push_back(this);
    hostDockSite_ = NewDockSite;
    // The manager is created here because the site may have become a dock site after its flags
    // were set.
    if (NewDockSite->dockSite_ && NewDockSite->useDockManager_) NewDockSite->CreateDockManager();
    NewDockSite->DoAddDockClient(this, r);
    if (NewDockSite->dockManager_) NewDockSite->dockManager_->InsertControl(this, ControlSide, DropControl);
    // Deleted last, after the control has been listed in and handed to the new site.
    delete oldHost;
}

// An already floating control only moves its host, keeping the size. Otherwise a new dock form is
// made with a client size of at least 20x20, so a 10-pixel-wide rectangle gives 20. `floatHost_`
// is set before `DockInto` so that it does not treat the new host as an old one to delete.
void TControl::ManualFloat(const RECT& ScreenRect)
{
    if (Floating()) {
        floatHost_->SetBounds(ScreenRect.left, ScreenRect.top, floatHost_->GetWidth(), floatHost_->GetHeight());
        return;
    }
    auto* host = new TCustomDockForm(nullptr);
    host->SetCaption(L"");
    if (auto* f = dynamic_cast<TCustomForm*>(this)) host->SetCaption(f->GetCaption());
    host->SetBounds(ScreenRect.left, ScreenRect.top, 0, 0);
    host->SetClientWidth(std::max<int>(ScreenRect.right - ScreenRect.left, 20));
    host->SetClientHeight(std::max<int>(ScreenRect.bottom - ScreenRect.top, 20));
    TWinControl* previous = floatHost_;
    floatHost_ = host;
    DockInto(host, nullptr, alClient);
    if (hostDockSite_ != host) {
        // The old site refused to let the control go.
        floatHost_ = previous;
        delete host;
        return;
    }
    // The previous float host is deleted only once the new one holds the control.
    delete previous;
    host->Show();
}

// ============================================================= TWinControl

void TWinControl::SetDockSite(bool Value)
{
    // The manager is created once both `dockSite_` and `useDockManager_` are true; clearing either
    // flag keeps an existing manager.
    if (dockSite_ == Value) return;
    dockSite_ = Value;
    if (Value && useDockManager_) CreateDockManager();
}

void TWinControl::SetUseDockManager(bool Value)
{
    if (useDockManager_ == Value) return;
    useDockManager_ = Value;
    if (Value && dockSite_) CreateDockManager();
}

// Creates the manager only if none exists yet.
void TWinControl::CreateDockManager()
{
    if (!dockManager_ && dockSite_ && useDockManager_) {
        auto* tree = new TDockTree(this);
        dockManager_ = tree;
    }
}

// Deletes the current manager and takes ownership of Value; passing the current one changes
// nothing.
void TWinControl::AdoptDockManager(TDockManager* Value)
{
    if (Value == dockManager_) return;
    delete dockManager_;
    dockManager_ = Value;
}

void TWinControl::DockOver(TDragDockObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    OnDockOver(this, Source, X, Y, State, Accept);
}

// The control is docked first; `OnDockDrop` runs only if the site survived the docking.
void TWinControl::DockDrop(TDragDockObject* Source, int X, int Y)
{
    auto alive = alive_;
    DockClient(Source, POINT{X, Y});
    if (*alive) OnDockDrop(this, Source, X, Y);
}

// Ignores the mouse position; placement comes only from `DropOnControl` and `DropAlign`.
void TWinControl::DockClient(TDragDockObject* Source, POINT MousePos)
{
    (void)MousePos;
    Source->Control->DockInto(this, Source->DropOnControl, Source->DropAlign);
}

void TWinControl::GetSiteInfo(TControl* Client, RECT& InfluenceRect, POINT MousePos, bool& CanDock)
{
    OnGetSiteInfo(this, Client, InfluenceRect, MousePos, CanDock);
}

// Allows by default; `OnUnDock` may veto.
bool TWinControl::DoUnDock(TWinControl* NewTarget, TControl* Client)
{
    bool allow = true;
    OnUnDock(this, Client, NewTarget, allow);
    return allow;
}

// `DockInto` passes the control's own size at the origin.
void TWinControl::DoAddDockClient(TControl* Client, const RECT& ARect)
{
    Client->SetParent(this);
    Client->SetBounds(ARect.left, ARect.top, ARect.right - ARect.left, ARect.bottom - ARect.top);
}

// ================================================================ TDockTree

TDockTree::TDockTree(TWinControl* DockSite) : dockSite_(DockSite) {}

// A site aligned to the top or bottom lays its clients side by side; any other alignment stacks
// them.
bool TDockTree::HorizontalZones() const
{
    TAlign a = dockSite_->GetAlign();
    return a == alTop || a == alBottom;
}

// Duplicates are ignored. The control goes before `DropCtl`, or at the end when `DropCtl` is null
// or not a client. The side is ignored.
void TDockTree::InsertControl(TControl* Control, TAlign InsertAt, TControl* DropCtl)
{
    (void)InsertAt;
    if (std::find(clients_.begin(), clients_.end(), Control) != clients_.end()) return;
    auto at = std::find(clients_.begin(), clients_.end(), DropCtl);
    clients_.insert(at, Control);
    ResetBounds(true);
}

void TDockTree::RemoveControl(TControl* Control)
{
    clients_.erase(std::remove(clients_.begin(), clients_.end(), Control), clients_.end());
    ResetBounds(true);
}

// Visible clients share the adjusted client area equally, in list order. With a width of 100 and 3
// clients the zones are 0–33, 33–66 and 66–100, so integer division leaves no gaps and the last
// zone ends at the edge. A hidden or unknown control gets an empty rectangle.
RECT TDockTree::ZoneRect(TControl* Control) const
{
    std::vector<TControl*> shown;
    for (TControl* c : clients_)
        if (c->GetVisible()) shown.push_back(c);
    auto it = std::find(shown.begin(), shown.end(), Control);
    if (it == shown.end()) return RECT{};
    RECT site = dockSite_->GetClientRect();
    dockSite_->AdjustClientRect(site);
    const int n = static_cast<int>(shown.size());
    const int i = static_cast<int>(it - shown.begin());
    RECT z = site;
    if (HorizontalZones()) {
        int w = site.right - site.left;
        z.left = site.left + w * i / n;
        z.right = site.left + w * (i + 1) / n;
    } else {
        int h = site.bottom - site.top;
        z.top = site.top + h * i / n;
        z.bottom = site.top + h * (i + 1) / n;
    }
    return z;
}

// Reserves the grabber strip, on the left for side-by-side zones and at the top for stacked ones.
void TDockTree::AdjustDockRect(TControl* Control, RECT& ARect)
{
    (void)Control;
    if (HorizontalZones())
        ARect.left += grabberSize_;
    else
        ARect.top += grabberSize_;
}

// Empty for a control that has no zone.
RECT TDockTree::GrabberRect(TControl* Control) const
{
    RECT z = ZoneRect(Control);
    if (::IsRectEmpty(&z)) return z;
    if (HorizontalZones())
        z.right = z.left + grabberSize_;
    else
        z.bottom = z.top + grabberSize_;
    return z;
}

// For side-by-side zones the close box is an 11x11 square at the top left of the grabber; for
// stacked zones it is 13x11 at the top right.
RECT TDockTree::CloseRect(TControl* Control) const
{
    RECT z = ZoneRect(Control);
    if (::IsRectEmpty(&z)) return z;
    if (HorizontalZones()) return RECT{z.left + 1, z.top + 1, z.left + 12, z.top + 12};
    return RECT{z.right - 15, z.top + 1, z.right - 2, z.top + 12};
}

// Force is ignored. Hidden clients keep their bounds, and negative sizes are clamped to 0.
void TDockTree::ResetBounds(bool Force)
{
    (void)Force;
    for (TControl* c : clients_) {
        if (!c->GetVisible()) continue;
        RECT z = ZoneRect(c);
        AdjustDockRect(c, z);
        c->SetBounds(z.left, z.top, std::max<int>(z.right - z.left, 0), std::max<int>(z.bottom - z.top, 0));
    }
    dockSite_->Invalidate();
}

// Always previews the site's whole client area on the screen, whatever the arguments.
void TDockTree::PositionDockRect(TControl* Client, TControl* DropCtl, TAlign DropAlign, RECT& DockRect)
{
    (void)Client, (void)DropCtl, (void)DropAlign;
    POINT tl = dockSite_->ClientToScreen(POINT{0, 0});
    RECT c = dockSite_->GetClientRect();
    DockRect = RECT{tl.x, tl.y, tl.x + c.right - c.left, tl.y + c.bottom - c.top};
}

void TDockTree::PaintSite(HDC DC)
{
    // The canvas is bound to DC only for this scope.
    TCanvas canvas;
    TCanvasDCScope scope(&canvas, DC);
    for (TControl* c : clients_) {
        if (!c->GetVisible()) continue;
        PaintDockFrame(&canvas, c, ZoneRect(c));
    }
}

// Fills the grabber strip, draws two grip lines along it, then draws a cross in the close box; the
// close box comes from `CloseRect` rather than `ARect`.
void TDockTree::PaintDockFrame(TCanvas* Canvas, TControl* Control, const RECT& ARect)
{
    (void)Control;
    RECT g = ARect;
    if (HorizontalZones())
        g.right = g.left + grabberSize_;
    else
        g.bottom = g.top + grabberSize_;
    Canvas->GetBrush()->SetColor(clBtnFace);
    Canvas->FillRect(g);
    Canvas->GetPen()->SetColor(clBtnShadow);
    if (HorizontalZones()) {
        Canvas->MoveTo(g.left + 4, g.top + 16);
        Canvas->LineTo(g.left + 4, g.bottom - 2);
        Canvas->MoveTo(g.left + 7, g.top + 16);
        Canvas->LineTo(g.left + 7, g.bottom - 2);
    } else {
        Canvas->MoveTo(g.left + 2, g.top + 4);
        Canvas->LineTo(g.right - 18, g.top + 4);
        Canvas->MoveTo(g.left + 2, g.top + 7);
        Canvas->LineTo(g.right - 18, g.top + 7);
    }
    RECT x = CloseRect(Control);
    Canvas->MoveTo(x.left + 2, x.top + 2);
    Canvas->LineTo(x.right - 2, x.bottom - 2);
    Canvas->MoveTo(x.right - 3, x.top + 2);
    Canvas->LineTo(x.left + 1, x.bottom - 2);
}

// P is in site client coordinates. The close box is tested before the grabber, and the first
// client hit wins. Closing hides the client and redistributes the zones; pressing a grabber begins
// a drag that waits for the threshold.
bool TDockTree::MouseDown(POINT P)
{
    for (TControl* c : clients_) {
        if (!c->GetVisible()) continue;
        RECT close = CloseRect(c);
        if (::PtInRect(&close, P)) {
            c->SetVisible(false);
            ResetBounds(true);
            return true;
        }
        RECT g = GrabberRect(c);
        if (::PtInRect(&g, P)) {
            c->BeginDrag(false);
            return true;
        }
    }
    return false;
}

// ========================================================= TCustomDockForm

TCustomDockForm::TCustomDockForm(TComponent* AOwner) : TCustomForm(AOwner)
{
    // A sizable tool-window frame with only the system menu; the form is a dock site from the
    // start.
    SetBorderStyle(bsSizeToolWin);
    SetBorderIcons(biSystemMenu);
    SetDockSite(true);
}

// The client fills the form, whatever `ARect` holds.
void TCustomDockForm::DoAddDockClient(TControl* Client, const RECT& ARect)
{
    (void)ARect;
    Client->SetParent(this);
    Client->SetAlign(alClient);
}

void TCustomDockForm::DoRemoveDockClient(TControl* Client)
{
    // Removes the alignment only if it is still `alClient`.
    if (Client->GetAlign() == alClient) Client->SetAlign(alNone);
}

}  // namespace classlib
