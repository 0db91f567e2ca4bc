// Input for modal loops from a second thread: messages are posted to the
// window that holds the main thread's mouse capture, or made through the
// platform's input queue as a user's mouse and keyboard make them. Each
// input returns only when the loop has taken it from its queue (a message
// hook of the main thread notes what it takes) and then come back for its
// next message (a sent no-op message, served by that retrieval), so the
// loop has handled it; a loop that ends on the input returns at once. On a
// busy machine real input may reach the loop well after it was made (the
// display reports an earlier placement of the pointer late, and the
// pointer's place follows that report for a moment), and a posted message
// overtakes input still queued, so nothing short of that wait tells that
// the loop has seen an input. Mouse
// positions are given on the screen and turned into the capture window's
// client coordinates at the moment of posting, so a window that moved
// meanwhile is followed.
#pragma once

#include <windows.h>

#include "classlib/Forms.h"
#include "support/RoundTrip.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace mbtest {

// The pointer is placed by the thread that owns the windows. Placed from
// another thread, it reaches the owner as a motion event of the display
// that the owner may read only after a later placement, and that event
// would move the pointer back; the owner drops such late events of its own
// placements. The hook, on the owner's thread, places the pointer when a
// window of that thread is sent the message below.
inline UINT PlacePointerMessage()
{
    static const UINT msg = ::RegisterWindowMessageW(L"VelmoTestPlacePointer");
    return msg;
}

inline LRESULT CALLBACK PlacePointerHook(int Code, WPARAM Wp, LPARAM Lp)
{
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(Lp);
    if (Code == HC_ACTION && call->message == PlacePointerMessage())
        ::SetCursorPos(static_cast<int>(call->wParam), static_cast<int>(call->lParam));
    return ::CallNextHookEx(nullptr, Code, Wp, Lp);
}

// The messages the main thread took from its queue (removed, not looked
// at), numbered in order; the last ones are kept. Written by the hook
// below on the main thread, read by the driving thread.
class TTakenLog {
public:
    struct TEntry {
        unsigned Seq = 0;
        HWND Wnd = nullptr;
        UINT Msg = 0;
        WPARAM W = 0;
        LPARAM L = 0;
        POINT Pt{};
    };
    TTakenLog() : noted_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~TTakenLog() { ::CloseHandle(noted_); }
    void Note(const MSG& M)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++seq_;
            entries_[seq_ % entries_.size()] = TEntry{seq_, M.hwnd, M.message, M.wParam, M.lParam, M.pt};
        }
        ::SetEvent(noted_);
    }
    // Returns when a message is noted, or after Ms.
    void WaitNote(DWORD Ms) const { ::WaitForSingleObject(noted_, Ms); }
    unsigned Last() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seq_;
    }
    // Whether a message taken after number Since matches; true also when
    // more were taken since than the log keeps (the input is past).
    bool TakenSince(unsigned Since, const std::function<bool(const TEntry&)>& Match) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seq_ - Since >= entries_.size()) return true;
        for (unsigned s = Since + 1; s <= seq_; ++s)
            if (Match(entries_[s % entries_.size()])) return true;
        return false;
    }

private:
    HANDLE noted_;
    mutable std::mutex mutex_;
    unsigned seq_ = 0;
    std::array<TEntry, 1024> entries_{};
};

inline TTakenLog& Taken()
{
    static TTakenLog log;
    return log;
}

inline LRESULT CALLBACK NoteTakenHook(int Code, WPARAM Remove, LPARAM Lp)
{
    if (Code == HC_ACTION && (Remove & PM_REMOVE)) Taken().Note(*reinterpret_cast<const MSG*>(Lp));
    return ::CallNextHookEx(nullptr, Code, Remove, Lp);
}

inline bool IsPointerMessage(UINT Msg)
{
    return (Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST) || (Msg >= WM_NCMOUSEMOVE && Msg <= WM_NCXBUTTONDBLCLK);
}

// Puts the real pointer into the screen's bottom-right corner, away from
// the windows of a test. A loop driven by posted messages alone is still
// told of the real pointer whenever a top-level window appears, moves or
// grows under it; parked there, it is under none. Called on the thread
// that owns the windows, before the loop starts.
inline void ParkPointer()
{
    ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 1, ::GetSystemMetrics(SM_CYSCREEN) - 1);
}

// Polls for up to ten seconds (test programs share the machine).
inline bool WaitFor(const std::function<bool()>& Done)
{
    for (int i = 0; i < 1000; ++i) {
        if (Done()) return true;
        ::Sleep(10);
    }
    return false;
}

// For what must not happen: true when Holds() held at every poll for
// FloorMs (on an idle machine; paced by a control measured now), false as
// soon as it does not.
inline bool HoldsFor(const std::function<bool()>& Holds, DWORD FloorMs)
{
    const ULONGLONG end = ::GetTickCount64() + testsupport::PacedNowMs(FloorMs);
    for (;;) {
        if (!Holds()) return false;
        if (::GetTickCount64() >= end) return true;
        ::Sleep(10);
    }
}

class TInputDriver {
public:
    explicit TInputDriver(DWORD Thread) : thread_(Thread) {}
    // Set on the owner's thread while PlacePointerHook is installed there.
    bool OwnerPlacesPointer = false;
    // The main thread's capture window, once it has one.
    HWND WaitCapture(HWND Expected = nullptr)
    {
        HWND found = nullptr;
        WaitFor([&] {
            found = Capture();
            return found && (!Expected || found == Expected);
        });
        return found;
    }
    HWND Capture() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return ::GetGUIThreadInfo(thread_, &info) ? info.hwndCapture : nullptr;
    }
    // Waits until the main thread holds no capture (its loop ended).
    bool WaitReleased()
    {
        return WaitFor([&] { return Capture() == nullptr; });
    }
    // Last: the message ends the loop, so nothing waits for a retrieval.
    void Mouse(UINT Msg, POINT Screen, WPARAM Keys = 0, bool Last = false)
    {
        const HWND w = WaitCapture();
        if (!w) return;
        POINT c = Screen;
        ::ScreenToClient(w, &c);
        const LPARAM l = MAKELPARAM(static_cast<short>(c.x), static_cast<short>(c.y));
        const unsigned since = Taken().Last();
        ::PostMessageW(w, Msg, Keys, l);
        if (!Last) AwaitTaken(since, [&](const TTakenLog::TEntry& e) { return e.Wnd == w && e.Msg == Msg && e.L == l; });
    }
    void Key(UINT Msg, WPARAM Vk, bool Last = false)
    {
        const HWND w = WaitCapture();
        if (!w) return;
        const LPARAM l = Msg == WM_KEYUP ? 0xC0000001 : 1;
        const unsigned since = Taken().Last();
        ::PostMessageW(w, Msg, Vk, l);
        if (!Last)
            AwaitTaken(since, [&](const TTakenLog::TEntry& e) { return e.Msg == Msg && e.W == Vk && e.L == l; });
    }
    void MoveTo(POINT Screen) { Mouse(WM_MOUSEMOVE, Screen, MK_LBUTTON); }
    void Release(POINT Screen) { Mouse(WM_LBUTTONUP, Screen, 0, true); }

    // The same through the platform's input queue, as a user's mouse gives
    // it: the pointer really moves, and a press goes through hit testing to
    // the window under it. A move made while a loop holds the capture
    // returns when the loop has taken a pointer message at the pointer's
    // place (a move that reached the queue while the loop looked ahead is
    // merged into the one it looked at, and the pointer may have moved on
    // meanwhile) and handled it; presses and releases made while a loop
    // holds the capture return once the loop took them (a release often
    // ends the loop, and the thread that ran it may then serve no
    // messages), others at once.
    void RealMoveTo(POINT Screen)
    {
        const unsigned since = Taken().Last();
        PlacePointer(Screen);
        RealInput(MOUSEEVENTF_MOVE);
        if (!Capture()) return;
        AwaitTaken(since, [](const TTakenLog::TEntry& e) {
            POINT now{};
            ::GetCursorPos(&now);
            return IsPointerMessage(e.Msg) && e.Pt.x == now.x && e.Pt.y == now.y;
        });
    }
    void RealPress(POINT Screen)
    {
        RealButton(Screen, MOUSEEVENTF_LEFTDOWN, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK});
    }
    void RealRelease(POINT Screen) { RealButton(Screen, MOUSEEVENTF_LEFTUP, {WM_LBUTTONUP, WM_NCLBUTTONUP}); }
    void RealRightPress(POINT Screen)
    {
        RealButton(Screen, MOUSEEVENTF_RIGHTDOWN,
                   {WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, WM_NCRBUTTONDOWN, WM_NCRBUTTONDBLCLK});
    }
    void RealRightRelease(POINT Screen) { RealButton(Screen, MOUSEEVENTF_RIGHTUP, {WM_RBUTTONUP, WM_NCRBUTTONUP}); }
    // A key pressed and released on the keyboard (to the focused window);
    // returns when a running loop has taken its release and handled it, or
    // has ended.
    void RealKey(WORD Vk)
    {
        INPUT in[2]{};
        in[0].type = in[1].type = INPUT_KEYBOARD;
        in[0].ki.wVk = in[1].ki.wVk = Vk;
        in[1].ki.dwFlags = KEYEVENTF_KEYUP;
        const unsigned since = Taken().Last();
        ::SendInput(2, in, sizeof(INPUT));
        if (!Capture()) return;
        AwaitTaken(since, [Vk](const TTakenLog::TEntry& e) {
            return (e.Msg == WM_KEYUP || e.Msg == WM_SYSKEYUP) && e.W == Vk;
        });
    }

private:
    // Through the owner's thread when it can be reached (a window of it
    // holds the capture or is active), else from this thread.
    void PlacePointer(POINT Screen)
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        const HWND owner = OwnerPlacesPointer && ::GetGUIThreadInfo(thread_, &info)
                               ? (info.hwndCapture ? info.hwndCapture : info.hwndActive)
                               : nullptr;
        DWORD_PTR r = 0;
        if (!owner || !::SendMessageTimeoutW(owner, PlacePointerMessage(), static_cast<WPARAM>(Screen.x),
                                             static_cast<LPARAM>(Screen.y), SMTO_NORMAL, 10000, &r))
            ::SetCursorPos(Screen.x, Screen.y);
    }
    // A button's input at Screen; with a loop holding the capture, waits
    // until it took one of the messages Taken, or ended.
    void RealButton(POINT Screen, DWORD Flags, std::initializer_list<UINT> Taken)
    {
        const std::vector<UINT> messages(Taken);
        const unsigned since = mbtest::Taken().Last();
        const bool loop = Capture() != nullptr;
        PlacePointer(Screen);
        RealInput(Flags);
        if (!loop) return;
        AwaitTaken(
            since,
            [&](const TTakenLog::TEntry& e) { return std::find(messages.begin(), messages.end(), e.Msg) != messages.end(); },
            false);
    }
    static void RealInput(DWORD Flags)
    {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = Flags;  // relative and zero: where the pointer is
        ::SendInput(1, &in, sizeof(in));
    }
    // Waits until the main thread has taken a message that Match accepts
    // (or holds no capture any more: its loop ended), then, with Handled,
    // until it comes back for its next message.
    void AwaitTaken(unsigned Since, const std::function<bool(const TTakenLog::TEntry&)>& Match, bool Handled = true)
    {
        const ULONGLONG end = ::GetTickCount64() + 10000;
        while (!Taken().TakenSince(Since, Match) && Capture() && ::GetTickCount64() < end) Taken().WaitNote(10);
        if (const HWND w = Handled ? Capture() : nullptr) {
            DWORD_PTR r = 0;
            ::SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &r);
        }
    }
    DWORD thread_;
};

// Runs Body on the main thread while Drive feeds it input from another.
inline void RunDriven(const std::function<void()>& Body, const std::function<void(TInputDriver&)>& Drive)
{
    TInputDriver driver(::GetCurrentThreadId());
    struct THook {
        HHOOK Handle;
        ~THook()
        {
            if (Handle) ::UnhookWindowsHookEx(Handle);
        }
    } hook{::SetWindowsHookExW(WH_CALLWNDPROC, &PlacePointerHook, nullptr, ::GetCurrentThreadId())},
        taken{::SetWindowsHookExW(WH_GETMESSAGE, &NoteTakenHook, nullptr, ::GetCurrentThreadId())};
    driver.OwnerPlacesPointer = hook.Handle != nullptr;
    std::thread t([&] { Drive(driver); });
    Body();
    t.join();
}

// Runs Steps on another thread while this one serves its messages (the
// menu loops the input starts run inside); returns once Steps has ended and
// what it left queued (deferred clicks) has run.
inline void RunServing(const std::function<void(TInputDriver&)>& Steps)
{
    std::atomic<bool> done{false};
    RunDriven(
        [&] {
            while (!done) classlib::Application->ProcessMessages(), ::Sleep(5);
            classlib::Application->ProcessMessages();
            classlib::Application->ProcessMessages();
        },
        [&](TInputDriver& d) {
            struct TDone {
                std::atomic<bool>& Flag;
                ~TDone() { Flag = true; }
            } finish{done};
            Steps(d);
        });
}

}  // namespace mbtest
