/*
 * Implements the frame controller, the shared blink list and the storage settings setters. A
 * controller setter stores a changed value and calls NotifyControls, which hands that one setting
 * to UpdateControl for each linked control. UpdateControl either asks a client control to read the
 * settings itself or writes the setting into the control's published property of the same name,
 * filtered by the control's notification mask. BeginUpdate and EndUpdate hold back these pushes,
 * and the outermost EndUpdate sends all settings at once. The blink list is created on demand and
 * flips one blink state on a timer, telling each blinking control by message.
 */
#include "controls/themed/TmFrameController.h"

#include <algorithm>

#include "classlib/SysUtils.h"
#include "controls/themed/TmFrameProperties.h"

namespace themed {

using classlib::TControl;

// Indexed by setting number, so the order must match TTmFrameControllerProperty; UpdateControl
// looks up the name of setting p as entry p.
const wchar_t* const TmFrameControllerPropertyNames[fcpAll] = {
    L"Color",           L"FocusColor",    L"DisabledColor", L"ReadOnlyColor", L"ReadOnlyColorOnFocus",
    L"ParentColor",     L"FlatButtonColor", L"FlatButtons", L"FrameColor",    L"FrameHotColor",
    L"FrameHotTrack",   L"FrameHotStyle", L"FrameSides",    L"FrameStyle",    L"FrameVisible",
    L"FramingPreference"};

// ------------------------------------------------------- frame controller

TTmFrameController::TTmFrameController(classlib::TComponent* AOwner) : TComponent(AOwner) {}

TTmFrameController::~TTmFrameController() = default;

// A null control or one already linked is ignored. The list is created on first use. A new control
// gets every setting at once, even inside a BeginUpdate block, because UpdateControl does not
// check the update count.
void TTmFrameController::AddControl(TControl* Control)
{
    if (!Control)
        return;
    if (!controls_)
        controls_ = std::make_unique<std::vector<TControl*>>();
    if (std::find(controls_->begin(), controls_->end(), Control) != controls_->end())
        return;
    controls_->push_back(Control);
    UpdateControl(Control, fcpAll);
}

// An unlinked control is ignored. The list is freed when it empties, so GetControlCount gives 0
// and NotifyControls returns early.
void TTmFrameController::RemoveControl(TControl* Control)
{
    if (!controls_)
        return;
    auto it = std::find(controls_->begin(), controls_->end(), Control);
    if (it != controls_->end())
        controls_->erase(it);
    if (controls_->empty())
        controls_.reset();
}

// Clamping at 0 keeps an unbalanced call from leaving a negative count. Example: Begin, Begin, End
// leaves the count at 1 and sends nothing; the next End reaches 0 and pushes all settings once. An
// End without a Begin also pushes all settings.
void TTmFrameController::EndUpdate()
{
    if (--updateCount_ <= 0) {
        updateCount_ = 0;
        NotifyControls(fcpAll);
    }
}

void TTmFrameController::NotifyControls(TTmFrameControllerProperty Setting)
{
    if (updateCount_ > 0 || !controls_)
        return;
    // A control may unlink itself while it is updated: work on a copy and
    // skip controls no longer listed.
    std::vector<TControl*> list = *controls_;
    for (TControl* c : list) {
        // The list pointer is tested again because RemoveControl frees the list when it empties,
        // possibly during an earlier control's update.
        if (!controls_ || std::find(controls_->begin(), controls_->end(), c) == controls_->end())
            continue;
        UpdateControl(c, Setting);
    }
}

// Only the low 16 bits of the published value count. A control without that property gets every
// setting.
TTmFrameControllerNotifications TTmFrameController::GetNotifications(TControl* Control)
{
    auto* props = dynamic_cast<ITmPublishedProperties*>(Control);
    if (props && props->HasPublishedProperty(L"FrameControllerNotifications"))
        return static_cast<TTmFrameControllerNotifications>(
            props->GetPublishedProperty(L"FrameControllerNotifications") & 0xFFFF);
    return fcnAll;
}

// Colours come back as TColor values, Booleans as 0 or 1 and enumerations by position. fcpAll or
// an unknown number gives 0.
int64_t TTmFrameController::GetSettingValue(TTmFrameControllerProperty Setting) const
{
    switch (Setting) {
    case fcpColor: return color_;
    case fcpFocusColor: return focusColor_;
    case fcpDisabledColor: return disabledColor_;
    case fcpReadOnlyColor: return readOnlyColor_;
    case fcpReadOnlyColorOnFocus: return readOnlyColorOnFocus_;
    case fcpParentColor: return parentColor_;
    case fcpFlatButtonColor: return flatButtonColor_;
    case fcpFlatButtons: return flatButtons_;
    case fcpFrameColor: return frameColor_;
    case fcpFrameHotColor: return frameHotColor_;
    case fcpFrameHotTrack: return frameHotTrack_;
    case fcpFrameHotStyle: return frameHotStyle_;
    case fcpFrameSides: return frameSides_;
    case fcpFrameStyle: return frameStyle_;
    case fcpFrameVisible: return frameVisible_;
    case fcpFramingPreference: return framingPreference_;
    default: return 0;
    }
}

void TTmFrameController::UpdateControl(TControl* Control, TTmFrameControllerProperty Setting)
{
    if (!Control)
        return;
    const TTmFrameControllerNotifications mask = GetNotifications(Control);
    // A client reads the settings itself and filters them with its own notification set, so
    // nothing is written into it and the mask is not used here.
    if (auto* client = dynamic_cast<ITmFrameControllerClient*>(Control)) {
        client->UpdateFrameController();
        return;
    }
    auto* props = dynamic_cast<ITmPublishedProperties*>(Control);
    if (!props)
        return;
    auto write = [&](TTmFrameControllerProperty p) {
        const wchar_t* name = TmFrameControllerPropertyNames[p];
        // A setting is written only when the control's mask has its bit and the control publishes
        // a property of that name.
        if ((mask & FrameNotification(p)) && props->HasPublishedProperty(name))
            props->SetPublishedProperty(name, GetSettingValue(p));
    };
    if (Setting != fcpAll) {
        // A single-setting call with a number past fcpAll writes nothing.
        if (Setting < fcpAll)
            write(Setting);
        return;
    }
    // ParentColor goes first, and Color is written only when ParentColor is off, so a control that
    // follows its parent keeps that colour. Example: with parentColor_ true, the Color write is
    // skipped.
    write(fcpParentColor);
    if (!parentColor_)
        write(fcpColor);
    static const TTmFrameControllerProperty kRest[] = {
        fcpDisabledColor, fcpReadOnlyColor, fcpReadOnlyColorOnFocus, fcpFocusColor, fcpFlatButtonColor,
        fcpFlatButtons,   fcpFrameColor,    fcpFrameHotColor,        fcpFrameHotTrack, fcpFrameHotStyle,
        fcpFrameSides,    fcpFrameStyle,    fcpFrameVisible,         fcpFramingPreference};
    for (TTmFrameControllerProperty p : kRest)
        write(p);
}

// A focus colour equal to the old colour follows the new one. Example: both clWindow; setting
// clYellow makes both clYellow. Clearing parentColor_ sends only fcpColor, not fcpParentColor.
void TTmFrameController::SetColor(TColor Value)
{
    if (Value == color_)
        return;
    if (focusColor_ == color_)
        focusColor_ = Value;
    color_ = Value;
    parentColor_ = false;
    NotifyControls(fcpColor);
}

void TTmFrameController::SetParentColor(bool Value)
{
    if (Value == parentColor_)
        return;
    parentColor_ = Value;
    NotifyControls(fcpParentColor);
    // Once ParentColor is off, controls need the controller's own colour, so Color is sent too.
    if (!Value)
        NotifyControls(fcpColor);
}

void TTmFrameController::SetFlatButtonColor(TColor Value)
{
    if (TmStore(flatButtonColor_, Value))
        NotifyControls(fcpFlatButtonColor);
}

void TTmFrameController::SetFlatButtons(bool Value)
{
    if (TmStore(flatButtons_, Value))
        NotifyControls(fcpFlatButtons);
}

void TTmFrameController::SetDisabledColor(TColor Value)
{
    if (TmStore(disabledColor_, Value))
        NotifyControls(fcpDisabledColor);
}

void TTmFrameController::SetReadOnlyColor(TColor Value)
{
    if (TmStore(readOnlyColor_, Value))
        NotifyControls(fcpReadOnlyColor);
}

void TTmFrameController::SetReadOnlyColorOnFocus(bool Value)
{
    if (TmStore(readOnlyColorOnFocus_, Value))
        NotifyControls(fcpReadOnlyColorOnFocus);
}

void TTmFrameController::SetFocusColor(TColor Value)
{
    if (TmStore(focusColor_, Value))
        NotifyControls(fcpFocusColor);
}

void TTmFrameController::SetFrameColor(TColor Value)
{
    if (TmStore(frameColor_, Value))
        NotifyControls(fcpFrameColor);
}

void TTmFrameController::SetFrameHotColor(TColor Value)
{
    if (TmStore(frameHotColor_, Value))
        NotifyControls(fcpFrameHotColor);
}

void TTmFrameController::SetFrameHotTrack(bool Value)
{
    if (Value == frameHotTrack_)
        return;
    // Turning hot tracking on also makes the frame visible, which sends its own notification.
    // Outside loading, the sides are reset to all without a separate notification. During loading
    // the streamed sides are kept.
    if (Value) {
        SetFrameVisible(true);
        if (!(GetComponentState() & classlib::csLoading))
            frameSides_ = sdAllSides;
    }
    frameHotTrack_ = Value;
    NotifyControls(fcpFrameHotTrack);
}

void TTmFrameController::SetFrameHotStyle(TFrameStyle Value)
{
    if (TmStore(frameHotStyle_, Value))
        NotifyControls(fcpFrameHotStyle);
}

void TTmFrameController::SetFrameSides(TSides Value)
{
    if (TmStore(frameSides_, Value))
        NotifyControls(fcpFrameSides);
}

void TTmFrameController::SetFrameStyle(TFrameStyle Value)
{
    if (TmStore(frameStyle_, Value))
        NotifyControls(fcpFrameStyle);
}

void TTmFrameController::SetFrameVisible(bool Value)
{
    if (TmStore(frameVisible_, Value))
        NotifyControls(fcpFrameVisible);
}

void TTmFrameController::SetFramingPreference(TFramingPreference Value)
{
    if (TmStore(framingPreference_, Value))
        NotifyControls(fcpFramingPreference);
}

// The free notification moves with the pointer, so Notification can clear it when that component
// is destroyed.
void TTmFrameController::SetRegIniFile(TTmRegIniFile* Value)
{
    if (Value == regIniFile_)
        return;
    if (regIniFile_)
        RemoveFreeNotification(regIniFile_);
    regIniFile_ = Value;
    if (Value)
        FreeNotification(Value);
}

void TTmFrameController::Assign(const classlib::TPersistent* Source)
{
    auto* src = dynamic_cast<const TTmFrameController*>(Source);
    if (!src) {
        TComponent::Assign(Source);
        return;
    }
    // Each setter's push is held back, and the closing EndUpdate pushes everything once. On an
    // exception, EndUpdate still runs before the rethrow.
    BeginUpdate();
    try {
        // SetColor may change the focus colour, so the source's focus colour is set after it.
        SetColor(src->color_);
        SetDisabledColor(src->disabledColor_);
        SetReadOnlyColor(src->readOnlyColor_);
        SetReadOnlyColorOnFocus(src->readOnlyColorOnFocus_);
        SetFlatButtonColor(src->flatButtonColor_);
        SetFlatButtons(src->flatButtons_);
        SetFocusColor(src->focusColor_);
        SetFrameColor(src->frameColor_);
        SetFrameHotColor(src->frameHotColor_);
        SetFrameHotStyle(src->frameHotStyle_);
        SetFrameHotTrack(src->frameHotTrack_);
        SetFrameSides(src->frameSides_);
        SetFrameStyle(src->frameStyle_);
        SetFrameVisible(src->frameVisible_);
        SetFramingPreference(src->framingPreference_);
        // SetColor clears ParentColor, so the source's ParentColor is applied last to keep its
        // value.
        SetParentColor(src->parentColor_);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TTmFrameController::Loaded()
{
    TComponent::Loaded();
    // Settings streamed in while loading reach the controls only here, in one full push.
    NotifyControls(fcpAll);
}

void TTmFrameController::Notification(classlib::TComponent* AComponent, classlib::TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // Keeps regIniFile_ from pointing at a destroyed component.
    if (Operation == classlib::opRemove && AComponent == regIniFile_)
        regIniFile_ = nullptr;
}

bool TTmFrameController::ReadObsoleteProperty(const std::wstring& Name, const std::wstring& Value)
{
    // Names and values compare case-insensitively. The fields are written directly, so nothing is
    // sent to the controls.
    const std::wstring name = classlib::WideUpperCase(Name);
    if (name == L"FRAMEFLAT") {
        const std::wstring v = classlib::WideUpperCase(Value);
        bool flat;
        if (v == L"TRUE" || v == L"1")
            flat = true;
        else if (v == L"FALSE" || v == L"0")
            flat = false;
        else
            throw classlib::EReadError(L"Invalid property value");
        // True turns hot tracking on with fsStatus and a hot style of fsLowered. False only turns
        // hot tracking off. Any other value throws EReadError.
        frameHotTrack_ = flat;
        if (flat) {
            frameStyle_ = fsStatus;
            frameHotStyle_ = fsLowered;
        }
        return true;
    }
    if (name == L"FRAMEFOCUSSTYLE") {
        // Only fsNone through fsFlatBold are accepted; fsFlatRounded and unknown names throw
        // EReadError.
        static const wchar_t* const kNames[fsFlatBold + 1] = {
            L"FSNONE",         L"FSFLAT",    L"FSGROOVE",   L"FSBUMP",   L"FSLOWERED",  L"FSBUTTONDOWN",
            L"FSRAISED",       L"FSBUTTONUP", L"FSSTATUS",  L"FSPOPUP",  L"FSFLATBOLD"};
        const std::wstring v = classlib::WideUpperCase(Value);
        for (int i = 0; i <= fsFlatBold; ++i)
            if (v == kNames[i]) {
                frameHotStyle_ = static_cast<TFrameStyle>(i);
                return true;
            }
        throw classlib::EReadError(L"Invalid property value");
    }
    if (name == L"FRAMEFLATSTYLE")
        return true;
    return false;
}

// ----------------------------------------------------------- blink list

TTmBlinkingControlsList* TmBlinkingControls = nullptr;

// The timer has no owner and belongs to the list. It starts enabled with the off interval. state_
// starts at 1, so the first tick switches to 0, the normal colour.
TTmBlinkingControlsList::TTmBlinkingControlsList() : timer_(std::make_unique<classlib::TTimer>(nullptr))
{
    timer_->SetInterval(intervalOff_);
    timer_->SetOnTimer(classlib::TNotifyEvent(this, &TTmBlinkingControlsList::TimerFired));
    timer_->SetEnabled(true);
}

TTmBlinkingControlsList::~TTmBlinkingControlsList() = default;

// There is no duplicate check: a control added twice is listed twice and needs two RemoveControl
// calls.
void TTmBlinkingControlsList::AddControl(TControl* Control) { controls_.push_back(Control); }

void TTmBlinkingControlsList::RemoveControl(TControl* Control)
{
    auto it = std::find(controls_.begin(), controls_.end(), Control);
    if (it == controls_.end())
        throw classlib::EListError(L"Control is not in the blink list");
    controls_.erase(it);
}

void TTmBlinkingControlsList::TimerFired(classlib::TObject*)
{
    // The new state picks the length of the next period: after switching to 0 the timer waits
    // intervalOff_, after switching to 1 it waits intervalOn_.
    if (state_ == 1) {
        state_ = 0;
        timer_->SetInterval(intervalOff_);
    } else {
        state_ = 1;
        timer_->SetInterval(intervalOn_);
    }
    // A control may leave the list while it is told: work on a copy and skip
    // controls no longer listed.
    std::vector<TControl*> list = controls_;
    for (TControl* c : list) {
        if (std::find(controls_.begin(), controls_.end(), c) == controls_.end())
            continue;
        // Only controls answering 1 to CM_TMISBLINKING get CM_TMBLINK, with the new state as
        // WParam.
        if (c->Perform(CM_TMISBLINKING, 0, 0) == 1)
            c->Perform(CM_TMBLINK, state_, 0);
    }
}

TTmBlinkingControlsList* TmAcquireBlinkList()
{
    if (!TmBlinkingControls)
        TmBlinkingControls = new TTmBlinkingControlsList();
    return TmBlinkingControls;
}

void TmReleaseBlinkList()
{
    // While any control is still listed, the list and its timer stay alive.
    if (TmBlinkingControls && TmBlinkingControls->Count() == 0) {
        delete TmBlinkingControls;
        TmBlinkingControls = nullptr;
    }
}

// ------------------------------------------------------ storage settings

TTmRegIniFile::~TTmRegIniFile()
{
    // Each field is nil before its object goes.
    std::unique_ptr<classlib::TObject> ini(iniFile_.release());
    // The fields are emptied first. Then the locals are destroyed in reverse order, so the
    // registry object is freed before the ini-file object.
    std::unique_ptr<classlib::TRegistry> registry(registry_.release());
}

// These setters only raise refreshStorage_ when TmStore reports a change. Nothing here reopens the
// storage; the flag stays set until SetRefreshStorage clears it.
void TTmRegIniFile::SetFileEncoding(TTmIniFileEncoding Value)
{
    if (TmStore(fileEncoding_, Value))
        refreshStorage_ = true;
}

void TTmRegIniFile::SetPath(const std::wstring& Value)
{
    if (TmStore(path_, Value))
        refreshStorage_ = true;
}

void TTmRegIniFile::SetPathType(TTmPathType Value)
{
    if (TmStore(pathType_, Value))
        refreshStorage_ = true;
}

void TTmRegIniFile::SetRegKey(TTmRegKey Value)
{
    if (TmStore(regKey_, Value))
        refreshStorage_ = true;
}

void TTmRegIniFile::SetRegAccess(TTmRegAccess Value)
{
    if (TmStore(regAccess_, Value))
        refreshStorage_ = true;
}

void TTmRegIniFile::SetSpecialFolder(TTmSpecialFolder Value)
{
    if (TmStore(specialFolder_, Value))
        refreshStorage_ = true;
}

}  // namespace themed
