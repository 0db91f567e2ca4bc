/*
 * Sets up message-only windows that a control's folder reads post their end to: each window keeps
 * the callback and its owner in its user data and runs them when its one message arrives.
 * ListingRefusal tells, on the reading thread, why a listing showed nothing.
 */
#include "controls/shell/ShellReads.h"

#include <exception>

#include "classlib/Controls.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "controls/shell/ShFolderObject.h"

namespace shell {

namespace {

const wchar_t kReadWindowClass[] = L"VelmoShellReads";

// What a read window calls: kept with the window, freed with it.
struct TReadWindowTarget {
    UINT Message;
    classlib::TObject* Owner;
    void (*Ended)(classlib::TObject*);
};

LRESULT CALLBACK ReadWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto* target = reinterpret_cast<TReadWindowTarget*>(::GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    // Until MakeReadWindow stores the target, and after FreeReadWindow clears it, every message
    // goes to the default procedure.
    if (!target || Msg != target->Message) return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
    try {
        target->Ended(target->Owner);
    } catch (...) {
        // An exception never leaves the window procedure: it goes to the hook when one is set;
        // otherwise it is rethrown into the inner handlers, which only log a std::exception's text
        // to the debugger.
        try {
            if (classlib::TWindowExceptionHook hook = classlib::GetWindowExceptionHook())
                hook(target->Owner);
            else
                throw;
        } catch (const std::exception& e) {
            ::OutputDebugStringA(e.what());
        } catch (...) {
        }
    }
    return 0;
}

}  // namespace

HWND MakeReadWindow(UINT Message, classlib::TObject* Owner, void (*Ended)(classlib::TObject*))
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The class is registered once per process; another thread registering it first is accepted
    // through ERROR_CLASS_ALREADY_EXISTS.
    if (!::GetClassInfoExW(instance, kReadWindowClass, &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &ReadWindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kReadWindowClass;
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) classlib::RaiseLastOSError();
    }
    // HWND_MESSAGE makes a window that is never shown and only receives messages.
    HWND window = ::CreateWindowExW(0, kReadWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) classlib::RaiseLastOSError();
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TReadWindowTarget{Message, Owner, Ended}));
    return window;
}

void FreeReadWindow(HWND& Window)
{
    if (!Window) return;
    auto* target = reinterpret_cast<TReadWindowTarget*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
    ::SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
    delete target;
    ::DestroyWindow(Window);
    Window = nullptr;
}

HRESULT ListingRefusal(const TShFolderObject& Browser, const std::wstring& Path, bool Shown)
{
    if (FAILED(Browser.EnumResult())) return Browser.EnumResult();
    if (Shown || Path.empty()) return S_OK;
    // A folder that can be listed has at least "." to show.
    WIN32_FIND_DATAW fd{};
    HANDLE h = ::FindFirstFileExW((classlib::IncludeTrailingPathDelimiter(Path) + L"*").c_str(), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
        ::FindClose(h);
        return S_OK;
    }
    const DWORD error = ::GetLastError();
    // A search that merely finds nothing still counts as listable; any other error, such as access
    // denied or a missing path, is returned as the refusal.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace shell
