/*
 * Measures how quickly a window on another thread answers a message, and scales time bounds by
 * that measure. TServedWindow starts a thread that registers the window class once per process,
 * creates a message-only window, signals readiness and then pumps messages until WM_QUIT. Its
 * constructor waits for that signal or for the thread's end, and its destructor posts WM_CLOSE and
 * WM_QUIT and then joins the thread. RoundTripsMs times Count WM_NULL sends to that window with
 * the performance counter. PacedBoundMs scales a floor by the ratio of that time to
 * kIdleRoundTripsMs, and PacedNowMs and ControlAfter take a fresh measure.
 */
#include "support/RoundTrip.h"

#include <algorithm>

namespace testsupport {

namespace {

const wchar_t kClassName[] = L"VelmoTestRoundTrip";

// A message-only window on a thread of its own, served until the object
// goes.
class TServedWindow {
public:
    TServedWindow()
    {
        ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = ::CreateThread(nullptr, 0, &Serve, this, 0, &threadId_);
        // The thread always reports ready (or ends): however slow the
        // machine, it never writes into an object that went away, and once
        // ready it has the queue the quit message below needs.
        if (thread_) {
            const HANDLE either[] = {ready_, thread_};
            ::WaitForMultipleObjects(2, either, FALSE, INFINITE);
        }
    }
    ~TServedWindow()
    {
        if (thread_) {
            if (wnd_) ::PostMessageW(wnd_, WM_CLOSE, 0, 0);
            ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
            ::WaitForSingleObject(thread_, INFINITE);
            ::CloseHandle(thread_);
        }
        ::CloseHandle(ready_);
    }
    TServedWindow(const TServedWindow&) = delete;
    TServedWindow& operator=(const TServedWindow&) = delete;
    HWND Wnd() const { return wnd_; }

private:
    static DWORD WINAPI Serve(void* Param)
    {
        auto* self = static_cast<TServedWindow*>(Param);
        // The function-local static runs its lambda only once, even when several served windows
        // start at the same time; a failed registration shows up only as a null window.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = ::DefWindowProcW;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = kClassName;
            return ::RegisterClassExW(&wc) != 0;
        }();
        (void)registered;
        self->wnd_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       ::GetModuleHandleW(nullptr), nullptr);
        ::SetEvent(self->ready_);
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
        // WM_CLOSE, dispatched before WM_QUIT, normally lets DefWindowProcW destroy the window
        // already; IsWindow keeps DestroyWindow for what is left, and it runs on this thread, the
        // only one that may destroy the window.
        if (self->wnd_ && ::IsWindow(self->wnd_)) ::DestroyWindow(self->wnd_);
        return 0;
    }

    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HWND wnd_ = nullptr;
};

}  // namespace

double RoundTripsMs(int Count)
{
    TServedWindow served;
    // With no window the result is 0, and PacedBoundMs then returns FloorMs unchanged.
    if (!served.Wnd()) return 0;
    LARGE_INTEGER frequency{}, begin{}, end{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&begin);
    for (int i = 0; i < Count; ++i) {
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(served.Wnd(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
    }
    ::QueryPerformanceCounter(&end);
    // Ticks become milliseconds: 600000 ticks at 10000000 ticks per second give 60 ms.
    return 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart);
}

DWORD PacedBoundMs(DWORD FloorMs, double ControlMs)
{
    // With FloorMs 500 and ControlMs 120, this gives 500 * 120 / 60 = 1000 ms; ControlMs 30 gives
    // 250, which max lifts back to 500.
    const double grown = static_cast<double>(FloorMs) * ControlMs / kIdleRoundTripsMs;
    // The one-hour cap keeps the cast to DWORD in range.
    return std::max(FloorMs, static_cast<DWORD>(std::min(grown, 3600000.0)));
}

DWORD PacedNowMs(DWORD FloorMs) { return PacedBoundMs(FloorMs, RoundTripsMs()); }

// Keeping the larger measure means a slowdown during the timed work still widens the bound.
double ControlAfter(double Before) { return std::max(Before, RoundTripsMs()); }

}  // namespace testsupport
