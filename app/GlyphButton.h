// A push button that shows a picture in place of its caption. Unlike a
// speed button it is a window of its own: Tab reaches it, and Space and
// Enter press it. The picture is scaled with the form, as a speed button's
// glyph is. Main thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "classlib/Bitmap.h"
#include "classlib/StdCtrls.h"
#include "classlib/WinHandles.h"

namespace album {

class TGlyphButton : public classlib::TButton {
public:
    explicit TGlyphButton(classlib::TComponent* AOwner);
    ~TGlyphButton() override;
    std::wstring ClassName() const override { return L"TGlyphButton"; }

    // The picture of bitmap resource Resource of Instance, its bottom-left
    // pixel's colour showing the button's face; false when there is no such
    // resource or it cannot be read: the button then shows Fallback as its
    // caption.
    bool LoadGlyph(HINSTANCE Instance, const wchar_t* Resource, const std::wstring& Fallback);
    bool HasGlyph() const { return glyph_ != nullptr; }

protected:
    void CreateParams(classlib::TCreateParams& Params) override;
    void CreateWnd() override;
    void ChangeScale(int M, int D) override;

private:
    // The picture as shown: scaled, on the face colour (the system draws a
    // button's bitmap opaque).
    void MakeImage();

    std::unique_ptr<classlib::TBitmap> glyph_;
    int scaleM_ = 1, scaleD_ = 1;
    // Owned; the window only borrows it (BM_SETIMAGE), and lets go of it
    // before it is freed.
    classlib::TOwnedBitmap image_;
};

}  // namespace album
