/*
 * Answers three registered messages for a form, each carrying a global atom that names a
 * component, looked up among the form's own components and then down the ownership tree. The find
 * message answers a windowed control's handle. The text message answers a new atom holding a
 * label's caption or a registered reader's text. The click message toggles check boxes and runs
 * the control's protected Click through a friend class, and hands components that are not controls
 * to the registered clickers. Clickers and readers live in function-local lists and are tried in
 * registration order.
 */
#include "classlib/Automation.h"

#include <vector>

#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"

namespace classlib {

namespace {

// A function-local static is built on first use, so registering from another file's start-up code
// never meets an unbuilt list.
std::vector<TAutomationClicker>& Clickers()
{
    static std::vector<TAutomationClicker> clickers;
    return clickers;
}

std::vector<TAutomationTextReader>& TextReaders()
{
    static std::vector<TAutomationTextReader> readers;
    return readers;
}

// The text of a global atom; empty for 0 or an unknown atom.
std::wstring AtomText(WPARAM Atom)
{
    // ATOM is 16 bits, so larger values are rejected. The 256-character buffer fits the longest
    // atom name, and an unknown atom copies 0 characters.
    if (Atom == 0 || Atom > 0xFFFF) return {};
    wchar_t buffer[256] = {};
    UINT n = ::GlobalGetAtomNameW(static_cast<ATOM>(Atom), buffer, 256);
    return std::wstring(buffer, n);
}

TComponent* FindDeep(const TComponent* Owner, const std::wstring& Name)
{
    // The form's own components come first, then each owned component's subtree depth-first; the
    // first match wins.
    if (TComponent* c = Owner->FindComponent(Name)) return c;
    for (int i = 0; i < Owner->GetComponentCount(); ++i)
        if (TComponent* c = FindDeep(Owner->GetComponent(i), Name)) return c;
    return nullptr;
}

// A user reaches a control only when it and the controls it stands in are
// visible and enabled.
bool Reachable(const TControl* Control)
{
    for (const TControl* c = Control; c; c = c->GetParent()) {
        // The walk ends at the form, whose own visibility and enabled state are not tested.
        if (dynamic_cast<const TCustomForm*>(c)) break;
        if (!c->GetVisible() || !c->GetEnabled()) return false;
    }
    return true;
}

}  // namespace

// Friend of TControl: calls its protected Click.
class TAutomationAccess {
public:
    static void Click(TControl* Control) { Control->Click(); }
};

UINT FindControlMessage()
{
    static const UINT msg = ::RegisterWindowMessageW(L"VelmoFindControl");
    return msg;
}

UINT ClickControlMessage()
{
    static const UINT msg = ::RegisterWindowMessageW(L"VelmoClickControl");
    return msg;
}

UINT ControlTextMessage()
{
    static const UINT msg = ::RegisterWindowMessageW(L"VelmoControlText");
    return msg;
}

void RegisterAutomationClicker(TAutomationClicker Clicker)
{
    if (Clicker) Clickers().push_back(Clicker);
}

void RegisterAutomationTextReader(TAutomationTextReader Reader)
{
    if (Reader) TextReaders().push_back(Reader);
}

TComponent* FindAutomationComponent(TCustomForm* Form, const std::wstring& Name)
{
    if (!Form || Name.empty()) return nullptr;
    return FindDeep(Form, Name);
}

bool HandleAutomationMessage(TCustomForm* Form, TMessage& Message)
{
    // RegisterWindowMessageW answers 0 when it fails; this test keeps message 0 from matching such
    // a failure.
    if (Message.Msg == 0) return false;
    if (Message.Msg == FindControlMessage()) {
        Message.Result = 0;
        auto* control = dynamic_cast<TWinControl*>(FindAutomationComponent(Form, AtomText(Message.WParam)));
        if (control) Message.Result = reinterpret_cast<LRESULT>(control->GetHandle());
        return true;
    }
    if (Message.Msg == ControlTextMessage()) {
        Message.Result = 0;
        TComponent* component = FindAutomationComponent(Form, AtomText(Message.WParam));
        if (!component) return true;
        std::wstring text;
        if (auto* label = dynamic_cast<TLabel*>(component))
            text = label->GetCaption();
        else
            for (TAutomationTextReader reader : TextReaders())
                if (reader(component, text)) break;
        if (!text.empty()) Message.Result = ::GlobalAddAtomW(text.substr(0, 255).c_str());
        return true;
    }
    if (Message.Msg == ClickControlMessage()) {
        Message.Result = 0;
        TComponent* component = FindAutomationComponent(Form, AtomText(Message.WParam));
        if (!component) return true;
        if (auto* control = dynamic_cast<TControl*>(component)) {
            if (!Reachable(control)) return true;
            // The check box changes before Click runs, so the click handlers see the new state.
            if (auto* check = dynamic_cast<TCheckBox*>(control)) check->SetChecked(!check->GetChecked());
            Message.Result = 1;
            TAutomationAccess::Click(control);
            return true;
        }
        // The first clicker answering true ends the search; Result stays 0 when none does.
        for (TAutomationClicker clicker : Clickers())
            if (clicker(component)) {
                Message.Result = 1;
                return true;
            }
        return true;
    }
    return false;
}

}  // namespace classlib
