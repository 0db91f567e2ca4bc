/*
 * Tests the themed frame controller, which holds one set of frame and colour settings and pushes
 * it to every linked control, together with the reg/ini settings holder, the shared
 * blinking-controls list and the module's lookup tables. Controls take the settings in one of two
 * ways: TPropControl publishes named properties that the controller writes one at a time (each
 * write is logged in order), while TClientControl gets one UpdateFrameController call per change.
 * The tests check the order of those writes and how BeginUpdate/EndUpdate, ParentColor and a
 * per-control notification mask limit them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "controls/themed/TmFrameController.h"
#include "controls/themed/TmTables.h"
#include "support/HostWindow.h"

using namespace classlib;
using namespace themed;

namespace {

// A control publishing some of the frame settings by name; it logs every
// write in order.
class TPropControl : public TControl, public ITmPublishedProperties {
public:
    // Every published name starts at -1, so a setting the controller never wrote stays visible as
    // -1.
    explicit TPropControl(std::vector<std::wstring> names) : TControl(nullptr)
    {
        for (auto& n : names)
            values[n] = -1;
    }
    bool HasPublishedProperty(const std::wstring& Name) const override { return values.count(Name) != 0; }
    // values.at throws std::out_of_range for a name the control does not publish.
    int64_t GetPublishedProperty(const std::wstring& Name) const override { return values.at(Name); }
    void SetPublishedProperty(const std::wstring& Name, int64_t Value) override
    {
        values[Name] = Value;
        log.push_back(Name);
    }
    std::map<std::wstring, int64_t> values;
    std::vector<std::wstring> log;
};

std::vector<std::wstring> AllNames()
{
    // fcpAll is used as the number of entries, so this yields every frame setting name in table
    // order.
    std::vector<std::wstring> v(TmFrameControllerPropertyNames, TmFrameControllerPropertyNames + fcpAll);
    return v;
}

// A control that takes the settings itself.
class TClientControl : public TControl, public ITmFrameControllerClient {
public:
    TClientControl() : TControl(nullptr) {}
    void UpdateFrameController() override { ++updates; }
    int updates = 0;
};

}  // namespace

TEST(TmFrameControllerTest, DefaultsAndFullUpdateOrderOnLink)
{
    TTmFrameController fc(nullptr);
    EXPECT_EQ(fc.GetColor(), clWindow);
    EXPECT_EQ(fc.GetFrameStyle(), fsFlat);
    EXPECT_EQ(fc.GetFrameHotStyle(), fsFlatBold);
    EXPECT_EQ(fc.GetFrameSides(), sdAllSides);
    EXPECT_FALSE(fc.GetFrameVisible());
    EXPECT_TRUE(fc.GetFlatButtons());
    EXPECT_EQ(fc.GetReadOnlyColor(), clInfoBk);
    EXPECT_EQ(fc.GetFramingPreference(), fpXPThemes);

    TPropControl c(AllNames());
    // Linking writes every published setting at once, in the fixed order checked below.
    fc.AddControl(&c);
    fc.AddControl(&c);  // already linked: ignored
    EXPECT_EQ(fc.GetControlCount(), 1);
    const std::vector<std::wstring> expected = {
        L"ParentColor",   L"Color",         L"DisabledColor",  L"ReadOnlyColor", L"ReadOnlyColorOnFocus",
        L"FocusColor",    L"FlatButtonColor", L"FlatButtons",  L"FrameColor",    L"FrameHotColor",
        L"FrameHotTrack", L"FrameHotStyle", L"FrameSides",     L"FrameStyle",    L"FrameVisible",
        L"FramingPreference"};
    EXPECT_EQ(c.log, expected);
    EXPECT_EQ(c.values[L"Color"], clWindow);
    EXPECT_EQ(c.values[L"FrameSides"], sdAllSides);
    EXPECT_EQ(c.values[L"FrameHotStyle"], fsFlatBold);
    EXPECT_EQ(c.values[L"FlatButtons"], 1);

    // Only the properties a control publishes are written.
    TPropControl few({L"FrameStyle", L"Color"});
    // Only the two published names are written, and in the controller's own order (Color before
    // FrameStyle), not in the order given to the constructor.
    fc.AddControl(&few);
    EXPECT_EQ(few.log, (std::vector<std::wstring>{L"Color", L"FrameStyle"}));

    fc.RemoveControl(&c);
    fc.RemoveControl(&few);
    EXPECT_EQ(fc.GetControlCount(), 0);
    c.log.clear();
    // After both controls are removed, a change writes nothing.
    fc.SetFrameStyle(fsRaised);
    EXPECT_TRUE(c.log.empty());
}

TEST(TmFrameControllerTest, ColorMovesFocusColorAndClearsParentColor)
{
    TTmFrameController fc(nullptr);
    TPropControl c(AllNames());
    fc.AddControl(&c);
    fc.SetParentColor(true);
    c.log.clear();

    // FocusColor follows Color only when the two were equal. ParentColor is cleared without being
    // written, since the log holds only Color.
    fc.SetColor(clYellow);
    EXPECT_EQ(fc.GetFocusColor(), clYellow);  // equalled the old colour
    EXPECT_FALSE(fc.GetParentColor());
    EXPECT_EQ(c.log, (std::vector<std::wstring>{L"Color"}));
    EXPECT_EQ(c.values[L"Color"], clYellow);

    fc.SetFocusColor(clAqua);
    fc.SetColor(clRed);
    EXPECT_EQ(fc.GetFocusColor(), clAqua);  // differed: stays

    // ParentColor on: a full update skips Color; turning it off notifies
    // ParentColor, then Color.
    fc.SetParentColor(true);
    c.log.clear();
    // With ParentColor on, a full update writes 15 properties: ParentColor first, and Color is
    // skipped.
    fc.NotifyControls(fcpAll);
    EXPECT_EQ(c.log.size(), 15u);
    EXPECT_EQ(c.log[0], L"ParentColor");
    EXPECT_NE(c.log[1], L"Color");
    c.log.clear();
    fc.SetParentColor(false);
    EXPECT_EQ(c.log, (std::vector<std::wstring>{L"ParentColor", L"Color"}));
    fc.RemoveControl(&c);
}

TEST(TmFrameControllerTest, UpdateBracketGivesOneFullUpdate)
{
    TTmFrameController fc(nullptr);
    TPropControl c(AllNames());
    TClientControl client;
    fc.AddControl(&c);
    fc.AddControl(&client);
    EXPECT_EQ(client.updates, 1);
    c.log.clear();

    // Updates nest: the inner EndUpdate writes nothing, and only the outermost one sends a single
    // full update (16 writes and one client call).
    fc.BeginUpdate();
    fc.BeginUpdate();
    fc.SetFrameColor(clRed);
    fc.SetFrameStyle(fsLowered);
    fc.SetDisabledColor(clGray);
    fc.EndUpdate();
    EXPECT_TRUE(c.log.empty());
    EXPECT_EQ(client.updates, 1);
    fc.EndUpdate();
    EXPECT_EQ(c.log.size(), 16u);
    EXPECT_EQ(client.updates, 2);
    EXPECT_EQ(c.values[L"FrameStyle"], fsLowered);
    EXPECT_EQ(c.values[L"FrameColor"], clRed);

    // A surplus EndUpdate resets the count and notifies again.
    fc.EndUpdate();
    // An extra EndUpdate does not leave the count negative, and it sends another full update.
    EXPECT_EQ(client.updates, 3);
    // Clients get an update call for any single change, whatever the setting.
    fc.SetFrameStyle(fsBump);
    EXPECT_EQ(client.updates, 4);  // clients are called whatever the setting
    fc.RemoveControl(&c);
    fc.RemoveControl(&client);
}

TEST(TmFrameControllerTest, NotificationMaskFiltersSettings)
{
    TTmFrameController fc(nullptr);
    std::vector<std::wstring> names = AllNames();
    names.push_back(L"FrameControllerNotifications");
    TPropControl c(names);
    // One bit per setting index: clearing FrameStyle's bit leaves the mask expected at 734, 0xFFFF
    // & ~0x2000 = 0xDFFF.
    c.values[L"FrameControllerNotifications"] = fcnAll & ~FrameNotification(fcpFrameStyle);
    fc.AddControl(&c);
    EXPECT_EQ(c.values[L"FrameStyle"], -1);  // never written
    EXPECT_EQ(TTmFrameController::GetNotifications(&c), 0xFFFF & ~(1 << 13));
    c.log.clear();
    fc.SetFrameStyle(fsRaised);
    EXPECT_TRUE(c.log.empty());
    fc.SetFrameColor(clRed);
    EXPECT_EQ(c.log, (std::vector<std::wstring>{L"FrameColor"}));

    TPropControl plain(AllNames());
    // A control without the FrameControllerNotifications property gets every setting.
    EXPECT_EQ(TTmFrameController::GetNotifications(&plain), fcnAll);
    fc.RemoveControl(&c);
}

TEST(TmFrameControllerTest, HotTrackTurnsFrameVisibleAndAllSides)
{
    TTmFrameController fc(nullptr);
    fc.SetFrameSides(sdTop);
    TPropControl c(AllNames());
    fc.AddControl(&c);
    c.log.clear();
    // Turning hot tracking on also makes the frame visible and resets the sides to all. FrameSides
    // is changed without being written, so only FrameVisible and then FrameHotTrack appear in the
    // log.
    fc.SetFrameHotTrack(true);
    EXPECT_TRUE(fc.GetFrameVisible());
    EXPECT_EQ(fc.GetFrameSides(), sdAllSides);
    EXPECT_EQ(c.log, (std::vector<std::wstring>{L"FrameVisible", L"FrameHotTrack"}));
    fc.RemoveControl(&c);

    // While loading the sides stay.
    TTmFrameController loading(nullptr);
    loading.SetFrameSides(sdLeft);
    // Between BeginLoading and EndLoading, hot tracking still makes the frame visible but leaves
    // the sides as set.
    BeginLoading(&loading);
    loading.SetFrameHotTrack(true);
    EndLoading(&loading);
    EXPECT_EQ(loading.GetFrameSides(), sdLeft);
    EXPECT_TRUE(loading.GetFrameVisible());
}

TEST(TmFrameControllerTest, AssignRegIniFileAndObsoleteProperties)
{
    TTmFrameController a(nullptr), b(nullptr);
    a.SetColor(clRed);
    a.SetFrameStyle(fsRaised);
    a.SetFrameSides(sdLeft | sdRight);
    a.SetFramingPreference(fpCustomFraming);
    a.SetFlatButtons(false);
    TClientControl client;
    b.AddControl(&client);
    // Assign copies every setting inside a single update, so the client sees exactly one call for
    // the whole copy.
    b.Assign(&a);
    EXPECT_EQ(client.updates, 2);  // link + one update for the whole copy
    EXPECT_EQ(b.GetColor(), clRed);
    EXPECT_EQ(b.GetFocusColor(), clRed);
    EXPECT_EQ(b.GetFrameStyle(), fsRaised);
    EXPECT_EQ(b.GetFrameSides(), sdLeft | sdRight);
    EXPECT_EQ(b.GetFramingPreference(), fpCustomFraming);
    EXPECT_FALSE(b.GetFlatButtons());
    TTmRegIniFile other(nullptr);
    // Assigning from a different type of source throws EConvertError.
    EXPECT_THROW(b.Assign(&other), EConvertError);
    b.RemoveControl(&client);

    {
        auto* ini = new TTmRegIniFile(nullptr);
        b.SetRegIniFile(ini);
        EXPECT_EQ(b.GetRegIniFile(), ini);
        // Deleting the linked settings object clears the controller's link to it.
        delete ini;
        EXPECT_EQ(b.GetRegIniFile(), nullptr);
    }

    TTmFrameController old(nullptr);
    // Reading the obsolete FrameFlat as True sets hot tracking, the frame style and the hot style.
    EXPECT_TRUE(old.ReadObsoleteProperty(L"FrameFlat", L"True"));
    EXPECT_TRUE(old.GetFrameHotTrack());
    EXPECT_EQ(old.GetFrameStyle(), fsStatus);
    EXPECT_EQ(old.GetFrameHotStyle(), fsLowered);
    EXPECT_FALSE(old.GetFrameVisible());  // set directly, not through the setter
    EXPECT_TRUE(old.ReadObsoleteProperty(L"FrameFocusStyle", L"fsButtonUp"));
    EXPECT_EQ(old.GetFrameHotStyle(), fsButtonUp);
    EXPECT_TRUE(old.ReadObsoleteProperty(L"FrameFlatStyle", L"fsFlat"));
    // An unknown name is not claimed (false), but a known name with a bad enum value throws
    // EReadError.
    EXPECT_FALSE(old.ReadObsoleteProperty(L"Color", L"clRed"));
    EXPECT_THROW(old.ReadObsoleteProperty(L"FrameFocusStyle", L"fsNoSuch"), EReadError);
}

TEST(TmRegIniFileTest, ChangesSetTheRefreshFlag)
{
    TTmRegIniFile f(nullptr);
    EXPECT_TRUE(f.GetRefreshStorage());
    EXPECT_EQ(f.GetRegKey(), hkeyCurrentUser);
    // The access value is a bit set, with keyAllAccess as a bit position.
    EXPECT_EQ(f.GetRegAccess(), 1u << keyAllAccess);
    EXPECT_EQ(f.GetPathType(), ptIniFile);
    f.SetRefreshStorage(false);
    f.SetPath(L"");
    EXPECT_FALSE(f.GetRefreshStorage());  // unchanged value
    f.SetPath(L"Settings.ini");
    // A setter that changes a value sets RefreshStorage again.
    EXPECT_TRUE(f.GetRefreshStorage());
    f.SetRefreshStorage(false);
    f.SetSpecialFolder(sfUserDocuments);
    EXPECT_TRUE(f.GetRefreshStorage());
}

// ----------------------------------------------------------- blink list

namespace {
// Control that handles the two blink messages itself. CM_TMISBLINKING answers whether it wants to
// blink; each CM_TMBLINK's WParam is the new state, recorded with the time it arrived. All other
// messages go to TControl.
class TBlinkControl : public TControl {
public:
    TBlinkControl(bool blinking) : TControl(nullptr), blinking_(blinking) {}
    void WndProc(TMessage& Message) override
    {
        if (Message.Msg == CM_TMISBLINKING) {
            Message.Result = blinking_ ? 1 : 0;
            return;
        }
        if (Message.Msg == CM_TMBLINK) {
            states.push_back(static_cast<int>(Message.WParam));
            times.push_back(GetTickCount());
            return;
        }
        TControl::WndProc(Message);
    }
    std::vector<int> states;
    std::vector<DWORD> times;

private:
    bool blinking_;
};
}  // namespace

TEST(TmBlinkTest, SwitchesStateAndIntervalsInStep)
{
    TTmBlinkingControlsList list;
    // The list starts in state 1 with a 500 ms interval.
    EXPECT_EQ(list.GetBlinkState(), 1);
    EXPECT_EQ(list.GetTimerInterval(), 500u);
    list.SetIntervalOn(300);
    list.SetIntervalOff(700);
    TBlinkControl a(true), b(true), quiet(false);
    list.AddControl(&a);
    list.AddControl(&quiet);
    list.AddControl(&b);
    EXPECT_EQ(list.Count(), 3);

    // Each TimerFired flips the state and sets the next interval: after state 0 the timer waits
    // IntervalOff (700), after state 1 IntervalOn (300).
    list.TimerFired();
    EXPECT_EQ(list.GetBlinkState(), 0);
    EXPECT_EQ(list.GetTimerInterval(), 700u);  // the normal colour stays IntervalOff
    list.TimerFired();
    EXPECT_EQ(list.GetBlinkState(), 1);
    EXPECT_EQ(list.GetTimerInterval(), 300u);
    EXPECT_EQ(a.states, (std::vector<int>{0, 1}));
    EXPECT_EQ(b.states, (std::vector<int>{0, 1}));
    // A control that answers that it is not blinking gets no CM_TMBLINK.
    EXPECT_TRUE(quiet.states.empty());

    list.RemoveControl(&quiet);
    EXPECT_EQ(list.Count(), 2);
    // Removing a control that is not listed throws EListError.
    EXPECT_THROW(list.RemoveControl(&quiet), EListError);
}

TEST(TmBlinkTest, TimerFiresWhileMessagesArePumped)
{
    TTmBlinkingControlsList list;
    list.SetIntervalOn(30);
    list.SetIntervalOff(150);
    TBlinkControl a(true);
    list.AddControl(&a);
    const DWORD start = GetTickCount();
    // The timer only fires while messages are pumped, so this loop pumps them until three state
    // changes arrive or 5 s pass.
    while (a.states.size() < 3 && GetTickCount() - start < 5000) {
        testsupport::PumpMessages();
        Sleep(5);
    }
    ASSERT_EQ(a.states, (std::vector<int>{0, 1, 0}));
    // The normal colour (state 0) stays about IntervalOff, the blink colour
    // about IntervalOn: shorter than the normal colour timed in the same run
    // (a busy machine stretches both).
    EXPECT_GE(a.times[1] - a.times[0], 120u);
    // The 30 ms blink phase must be shorter than the normal phase measured in the same run; the
    // 120 ms floor leaves slack below the 150 ms IntervalOff.
    EXPECT_LT(a.times[2] - a.times[1], a.times[1] - a.times[0]);
    list.RemoveControl(&a);
}

TEST(TmBlinkTest, SharedListLivesWhileControlsAreListed)
{
    // The shared list does not exist before the first acquire.
    ASSERT_EQ(TmBlinkingControls, nullptr);
    TTmBlinkingControlsList* l = TmAcquireBlinkList();
    EXPECT_EQ(TmAcquireBlinkList(), l);
    TBlinkControl a(true);
    l->AddControl(&a);
    // After two acquires and one release, the list stays while a control is still listed.
    TmReleaseBlinkList();
    EXPECT_EQ(TmBlinkingControls, l);  // still in use
    l->RemoveControl(&a);
    TmReleaseBlinkList();
    // The second release, with the list now empty, frees it and clears the global.
    EXPECT_EQ(TmBlinkingControls, nullptr);
}

// ------------------------------------------------------------- tables

TEST(TmTablesTest, PaletteAndNameTables)
{
    // The palette's 40 colours are distinct RGB values; the 30 system rows
    // follow in system colour order, skipping index 25.
    for (int i = 0; i < 40; ++i) {
        // Every palette colour must be a non-negative value, distinct from all earlier ones.
        EXPECT_GE(TmNamedPalette[i].Color, 0) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(TmNamedPalette[i].Color, TmNamedPalette[j].Color) << i << " " << j;
    }
    for (int k = 0; k < 30; ++k)
        EXPECT_EQ(TmNamedPalette[40 + k].Color, SysColor(k < 25 ? k : k + 1)) << k;
    EXPECT_EQ(std::wstring(TmNamedPalette[15].Name), L"Gray 50%");
    EXPECT_EQ(TmNamedPalette[15].Color, 0x808080);
    EXPECT_EQ(std::wstring(TmNamedPalette[69].Name), L"Menu Bar");
    for (int k = 0; k < 25; ++k)
        EXPECT_EQ(TmSystemColorNames[k].Color, SysColor(k)) << k;
    EXPECT_EQ(std::wstring(TmSystemColorNames[24].Name), L"InfoBk");
    EXPECT_EQ(TmStandardColors[12].Color, clBlue);
    EXPECT_EQ(std::wstring(TmKeyCaptions[14]), L"\u0447");
    EXPECT_EQ(std::wstring(TmButtonCaptions[10]), L"&All");
    // Every button glyph entry is null.
    for (const auto& g : TmButtonGlyphs)
        EXPECT_EQ(g, nullptr);
}
