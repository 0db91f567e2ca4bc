/*
 * Fills a rectangle with a two-colour linear gradient through GradientFill of msimg32.dll, looked
 * up once on first use and remembered. When the library or the function is missing,
 * FillGradientRect answers false, and GradientFillAvailable lets callers know this beforehand.
 */
#include "classlib/GradientFill.h"

#include "classlib/WinHandles.h"

namespace classlib {

namespace {

using TGradientFillProc = BOOL(WINAPI*)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);

TGradientFillProc GradientFillProc()
{
    // The static is initialised only once, so a failed load is remembered as well.
    static const TGradientFillProc proc = [] {
        HMODULE lib = nullptr;
        {
            const TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
            lib = ::LoadLibraryW(L"msimg32.dll");
        }
        return lib ? reinterpret_cast<TGradientFillProc>(reinterpret_cast<void*>(::GetProcAddress(lib, "GradientFill")))
                   : nullptr;
    }();
    return proc;
}

TRIVERTEX Vertex(LONG X, LONG Y, COLORREF Color)
{
    TRIVERTEX v{};
    v.x = X;
    v.y = Y;
    // GDI wants 16-bit channels, so each 8-bit value goes to the high byte: 0xFF becomes 0xFF00.
    v.Red = static_cast<COLOR16>(GetRValue(Color) << 8);
    v.Green = static_cast<COLOR16>(GetGValue(Color) << 8);
    v.Blue = static_cast<COLOR16>(GetBValue(Color) << 8);
    return v;
}

}  // namespace

bool GradientFillAvailable() { return GradientFillProc() != nullptr; }

bool FillGradientRect(HDC DC, const RECT& R, COLORREF Start, COLORREF Stop, bool Vertical)
{
    const TGradientFillProc fill = GradientFillProc();
    if (!fill) return false;
    TRIVERTEX v[2] = {Vertex(R.left, R.top, Start), Vertex(R.right, R.bottom, Stop)};
    // The vertex indices of the upper-left and lower-right corners in v.
    GRADIENT_RECT gr{0, 1};
    return fill(DC, v, 2, &gr, 1, Vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H) != FALSE;
}

}  // namespace classlib
