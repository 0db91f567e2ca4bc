// A push button that shows a picture in place of its caption. Unlike a
// speed button it is a window of its own: Tab reaches it, and Space and
// Enter press it. The picture is scaled with the form, as a speed button's
// glyph is. A button of a group stays pressed while it is down, as a speed
// button of a group does. Main thread only.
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

    // Buttons of one parent with the same GroupIndex (not 0) form a group
    // of which at most one is Down; a down button is drawn pressed until
    // it goes up. A click puts the button down, or up again when it is
    // down and AllowAllUp; a down button goes up by SetDown(false) only
    // with AllowAllUp. Without a group the button is never down.
    int GetGroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int Value);
    bool GetAllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool Value) { allowAllUp_ = Value; }
    bool GetDown() const { return down_; }
    void SetDown(bool Value);

    void Click() override;
    void SetEnabled(bool Value) override;

protected:
    void CreateParams(classlib::TCreateParams& Params) override;
    void CreateWnd() override;
    void ChangeScale(int M, int D) override;

private:
    // The picture as shown: scaled, on the face colour (the system draws a
    // button's bitmap opaque).
    void MakeImage();
    // The window shows image_, or disabled_ while the button is disabled.
    void ShowImage();
    // The window's pressed look follows down_.
    void ShowDown();

    int groupIndex_ = 0;
    bool allowAllUp_ = false;
    bool down_ = false;

    std::unique_ptr<classlib::TBitmap> glyph_;
    int scaleM_ = 1, scaleD_ = 1;
    // Owned; the window only borrows it (BM_SETIMAGE), and lets go of it
    // before it is freed.
    classlib::TOwnedBitmap image_;
    // The picture's dark pixels black on white, which the system etches
    // into a disabled button's face (a picture on the face colour would
    // be etched as a plain block).
    classlib::TOwnedBitmap disabled_;
};

}  // namespace album
