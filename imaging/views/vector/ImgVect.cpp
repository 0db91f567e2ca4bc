/*
 * Keeps vector objects (lines, boxes, text, memos, bitmaps, rulers, custom objects) as records
 * layered over an image view, plus a name-keyed registry of custom object classes that is filled
 * by registration and emptied at shutdown. Objects live in one array and are addressed by integer
 * handles: -1 names the default record that new objects copy their settings from, and -2 the
 * newest object. Bitmaps sit in a reference-counted slot table that objects point into by index.
 * Undo keeps whole-drawing snapshots in memory streams, either in this view's own lists or in the
 * processor's shared undo. In-place editing moves an object's text into an edit control or memo,
 * and EndTextEdit moves it back into the record.
 */
#include "imaging/views/vector/ImgVect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classlib/Bitmap.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Picture.h"
#include "classlib/ScopeGuard.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/ImgProc.h"

namespace imaging {

// Display names of the eight measure units.
const char* const PxUnitNames[8] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};

namespace {

// One registered custom class: the name it is looked up by, the factory that makes new instances,
// and one instance made at registration.
struct TRegistryEntry {
    std::string Name;
    TPxCustomObjectFactory Factory;
    // A sample instance, to recognise objects of the class by their type.
    std::unique_ptr<TPxCustomObjectBase> Sample;
};
// Null until startup or the first registration creates it, and null again after shutdown, so every
// lookup checks it first.
std::vector<TRegistryEntry>* classRegistry = nullptr;
// Zero until PxVectStartup registers the format.
UINT vectClipboardFormat = 0;
// Ctrl+L, Ctrl+E, Ctrl+R, Ctrl+J, Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+F, Ctrl+B,
// Ctrl+I, Ctrl+U, Ctrl+G as shortcut values (key in the low word, Ctrl flag
// 0x4000); held ready for callers.
uint16_t vectShortcuts[12] = {};

// Creates the registry only when none exists yet, so classes registered before startup keep their
// entries.
void PxVectStartup()
{
    vectClipboardFormat = ::RegisterClipboardFormatW(L"PXIMAGE VECT");
    // Each shortcut is the key's character code with 0x4000 added; for example 'L' (0x4C) gives
    // 0x404C.
    const char keys[12] = {'L', 'E', 'R', 'J', 'C', 'X', 'V', 'F', 'B', 'I', 'U', 'G'};
    for (int i = 0; i < 12; ++i)
        vectShortcuts[i] = static_cast<uint16_t>(0x4000 | keys[i]);
    if (!classRegistry)
        classRegistry = new std::vector<TRegistryEntry>();
}

// Deleting the registry also destroys every entry's sample instance; after this, lookups by name
// return null and lookups by object return an empty name.
void PxVectShutdown()
{
    delete classRegistry;
    classRegistry = nullptr;
}

// Ties the startup and shutdown hooks to the startup system under psVect, and the text hooks under
// psTextC.
const TPxStartupRegistration vectRegistration(psVect, &PxVectStartup, &PxVectShutdown);
const TPxStartupRegistration textCRegistration(psTextC, &PxTextCStartup, &PxTextCShutdown);

// A 60-byte font description from a class-library font.
LOGFONTA LogFontFrom(classlib::TFont* Font)
{
    // LOGFONTW and LOGFONTA have the same layout up to the face name, so every field before it is
    // copied byte for byte and only the name is converted to the ANSI code page.
    const LOGFONTW w = Font->GetLogFont();
    LOGFONTA a{};
    std::memcpy(&a, &w, offsetof(LOGFONTW, lfFaceName));
    ::WideCharToMultiByte(CP_ACP, 0, w.lfFaceName, -1, a.lfFaceName, LF_FACESIZE, nullptr, nullptr);
    // A face name that fills the whole buffer may be left unterminated by the conversion, so the
    // last byte is forced to zero.
    a.lfFaceName[LF_FACESIZE - 1] = 0;
    return a;
}

}  // namespace

// Records store the font in this 60-byte ANSI layout.
static_assert(sizeof(LOGFONTA) == 60);

// Calls the factory once, at registration, to keep a sample for type lookups. A second
// registration under the same name adds another entry, and name lookups then find only the first.
void PxRegisterVectObjectClass(const std::string& Name, TPxCustomObjectFactory Factory)
{
    if (!classRegistry)
        classRegistry = new std::vector<TRegistryEntry>();
    classRegistry->push_back(TRegistryEntry{Name, Factory, std::unique_ptr<TPxCustomObjectBase>(Factory())});
}

UINT PxVectClipboardFormat() { return vectClipboardFormat; }

// An index outside 0..11 gives 0 rather than reading past the table.
uint16_t PxVectShortcut(int Index) { return Index >= 0 && Index < 12 ? vectShortcuts[Index] : 0; }

// Returns a new instance from the factory of the first entry with a matching name; null when there
// is no registry or no match.
TPxCustomObjectBase* PxCreateVectObjectByName(const std::string& Name)
{
    if (!classRegistry)
        return nullptr;
    for (auto& e : *classRegistry)
        if (e.Name == Name)
            return e.Factory();
    return nullptr;
}

// Matches on exact dynamic type, so an instance of a class derived from a registered class, but
// not registered itself, gets an empty name.
std::string PxVectObjectClassName(TPxCustomObjectBase* Object)
{
    if (!classRegistry || !Object)
        return {};
    for (auto& e : *classRegistry)
        if (e.Sample && typeid(*e.Sample) == typeid(*Object))
            return e.Name;
    return {};
}

// ---- values an object can hold

bool PxIsObjectKind(int Kind) { return Kind >= pxvoLine && Kind <= pxvoCustom; }

// NaN and infinities become 1.0; zero and negative values pass unchanged.
double PxSaneMeasureScale(double Value) { return std::isfinite(Value) ? Value : 1.0; }

// Forces a record's values into ranges that drawing can use. Non-finite doubles take defaults (the
// arc end defaults to a full turn, 2π), and transparency and shadow intensity are clamped to
// 0..255 and 0..100.
void PxSanitizeVectObject(TPxVectObject& R)
{
    auto number = [](double& V, double Default) {
        if (!std::isfinite(V))
            V = Default;
    };
    number(R.ArcStart, 0);
    number(R.ArcEnd, 6.283185307179586);
    number(R.Shadow.Radius, 3.0);
    for (TPxDPoint& p : R.TextPath) {
        number(p.X, 0);
        number(p.Y, 0);
    }
    for (double& m : R.MemoMargins)
        number(m, 0);
    R.Transparency = std::clamp(R.Transparency, 0, 255);
    R.Shadow.Intensity = std::clamp(R.Shadow.Intensity, 0, 100);
    // Styles are stored as bytes: past its enumeration a byte is the last.
    auto pen = [](classlib::TPenStyle& S) {
        // The style is read as a byte and capped at the enumeration's last value; for example a
        // stored byte of 200 becomes psInsideFrame.
        S = static_cast<classlib::TPenStyle>(std::min<int>(static_cast<uint8_t>(S), classlib::psInsideFrame));
    };
    auto brush = [](classlib::TBrushStyle& S) {
        S = static_cast<classlib::TBrushStyle>(std::min<int>(static_cast<uint8_t>(S), classlib::bsDiagCross));
    };
    pen(R.PenStyle);
    pen(R.MemoBorderStyle);
    brush(R.BrushStyle);
    brush(R.LabelBrushStyle);
    brush(R.MemoBrushStyle);
    // Unit values past nanometers become nanometers.
    R.MeasureUnit = static_cast<TPxUnits>(std::min<int>(R.MeasureUnit, pxuNANOMETERS));
}

LOGFONTA PxDrawnFont(const LOGFONTA& Font)
{
    LOGFONTA f = Font;
    f.lfHeight = PxDrawnFontSize(f.lfHeight);
    f.lfWidth = PxDrawnFontSize(f.lfWidth);
    return f;
}

// Copies the memo's four margins, line gap and line height into the control, each clamped to the
// symmetric range plus or minus its drawing maximum.
void PxLendMemoSpacing(const TPxVectObject& R, TPxTextControl& Control)
{
    for (int i = 0; i < 4; ++i)
        Control.Margins[i] = std::clamp(R.MemoMargins[i], -PxMaxDrawnMargin, PxMaxDrawnMargin);
    Control.LineSpacing = std::clamp(R.MemoLineGap, -PxMaxDrawnLineSpacing, PxMaxDrawnLineSpacing);
    Control.LineHeight = std::clamp(R.MemoLineHeight, -PxMaxDrawnLineSpacing, PxMaxDrawnLineSpacing);
}

// ---- construction

TImgVect::TImgVect(classlib::TComponent* Owner) : TImgView(Owner)
{
    // Both editors start hidden; StartTextEdit shows one and EndTextEdit hides it again.
    textEdit_ = new TPxEdit(this);
    textEdit_->SetVisible(false);
    memoEdit_ = new TPxTextControl(this);
    memoEdit_->SetVisible(false);
    gripImage_ = std::make_unique<classlib::TPicture>();
    GripSize = 5;
    GripShape = 1;
    GripPen = std::make_unique<classlib::TPen>();
    GripPen->SetColor(0);
    GripBrush = std::make_unique<classlib::TBrush>();
    GripBrush->SetColor(0xBAFFFF);
    GripBrush->SetStyle(classlib::bsSolid);
    RubberPen = std::make_unique<classlib::TPen>();
    RubberPen->SetColor(0);
    // Drawing with a NOT pen inverts the pixels, so drawing the same rubber band a second time
    // restores what was under it.
    RubberPen->SetMode(classlib::pmNot);
    // The default object.
    default_ = TPxVectObject();
    default_.PenColor = 0xFFFFFF;
    // Height and width are passed in that order, 64 by 64.
    SetObjBitmapFromIcon(-1, 32513, 64, 64);
    GetCanvas()->GetFont()->SetName(L"Arial");
    SetObjFont(-1, GetCanvas()->GetFont());
    default_.MeasureUnit = mUnit_;
    hintFont_ = std::make_unique<classlib::TFont>();
    hintFont_->SetStyle(classlib::fsBold);
    hintFont_->SetColor(0);
    hintBrush_ = std::make_unique<classlib::TBrush>();
    hintBrush_->SetColor(0x60FFFF);
    hintBrush_->SetStyle(classlib::bsSolid);
    hintBitmap_ = std::make_unique<classlib::TBitmap>();
    // Disabled until an interaction needs it; it fires every 50 ms into InteractionTimer.
    timer_ = std::make_unique<classlib::TTimer>(nullptr);
    timer_->SetEnabled(false);
    timer_->SetInterval(50);
    timer_->SetOnTimer(classlib::TNotifyEvent(this, &TImgVect::InteractionTimer));
    // Unit sizes depend on the DPI and measure scale, so they are computed once here and again
    // whenever either changes.
    ComputeUnitScale(mUnit_);
}

TImgVect::~TImgVect()
{
    // Set first so that EndTextEdit writes the text back without resizing, focusing or firing
    // change events on a view being torn down.
    destroying_ = true;
    EndTextEdit();
    FreeAllObjects();
    // The default record is not in the draw order, so its bitmap reference and custom object are
    // freed separately.
    FreeObject(default_);
    selection_.clear();
    objects_.clear();
    bitmaps_.clear();
    ClearObjUndo();
    redo_.clear();
    if (timer_)
        timer_->SetEnabled(false);
}

// ---- handles

int TImgVect::ResolveHandle(int hobj) const
{
    // For example, with 3 objects -2 gives 2 and 5 gives -3; with no objects -2 gives -3. -1
    // passes through for the default record, and -3 marks any handle that names nothing.
    if (hobj == -2)
        return objects_.empty() ? -3 : static_cast<int>(objects_.size()) - 1;
    if (hobj >= 0 && hobj < static_cast<int>(objects_.size()))
        return hobj;
    if (hobj == -1)
        return -1;
    return -3;
}

// The pointer goes into objects_ and stops being valid when AddObject makes the array grow.
TPxVectObject* TImgVect::ObjectRecord(int hobj)
{
    const int h = ResolveHandle(hobj);
    if (h == -1)
        return &default_;
    if (h < 0)
        return nullptr;
    return &objects_[static_cast<size_t>(h)];
}

TPxVectObject* TImgVect::CheckedRecord(int hobj) { return ObjectRecord(hobj); }

// ---- storage

int TImgVect::AddObject(const TPxVectObject& Source)
{
    // A kind outside pxvoLine..pxvoCustom is refused with -3, the same value ResolveHandle uses
    // for no object.
    if (!PxIsObjectKind(Source.Kind))
        return -3;
    // Room for 522 more at every 512th object when the room is short, and
    // then for at least twice the objects: growing by a block of fixed size
    // would copy the whole array once per 512 objects read.
    const size_t count = objects_.size();
    // Remembered so that, at the end, a change of address tells whether the array moved and custom
    // objects need new record pointers.
    const TPxVectObject* const storage = objects_.data();
    // For example, at 512 objects with capacity 600, room becomes max(1034, 1024) = 1034; at 1024
    // objects with capacity 1034, it becomes max(1546, 2048) = 2048.
    if (count % 512 == 0 && objects_.capacity() < count + 522) {
        objects_.reserve(std::max(count + 522, 2 * count));
        drawOrder_.reserve(std::max(count + 522, 2 * count));
    }
    objects_.push_back(Source);
    const int h = static_cast<int>(count);
    // A new object is drawn last, on top; its handle is its index in objects_.
    drawOrder_.push_back(h);
    TPxVectObject& r = objects_.back();
    // Owned data copied from the source is dropped before anything is rebuilt. The bitmap index is
    // cleared before SetObjBitmapIndex runs, so releasing the record's old index cannot lower the
    // count of the source's bitmap.
    r.BitmapIndex = -1;
    r.HasText = false;
    r.Text.clear();
    r.HasFont = false;
    r.TextPath.clear();
    r.MemoCharFormats.clear();
    r.MemoFormats.clear();
    r.ScreenPoints.clear();
    // User data is never carried over; the new record starts with none.
    r.UserData = nullptr;
    r.UserDataLen = 0;
    r.CustomObject = nullptr;
    r.Shadow = Source.Shadow;
    // A custom object is cloned rather than shared, and the clone is told its owner view, its
    // record and its handle.
    if (r.Kind == pxvoCustom && Source.CustomObject) {
        r.CustomObject = Source.CustomObject->Clone();
        if (r.CustomObject) {
            r.CustomObject->Owner = this;
            r.CustomObject->Record = &objects_.back();
            r.CustomObject->SetHandle(h);
        }
    }
    // Source.BitmapIndex is read as a slot of this view's table, and SetObjBitmapIndex shares or
    // copies it according to ShareBitmaps.
    if (r.Kind == pxvoBitmap || (r.Kind == pxvoMemo && r.MemoHasBitmap))
        SetObjBitmapIndex(h, Source.BitmapIndex);
    TPxVectObject& o = objects_[static_cast<size_t>(h)];
    switch (o.Kind) {
    case pxvoText:
    case pxvoLineLabel:
    case pxvoCustom:
        // These kinds always carry text, an empty string when the source had none.
        o.HasText = true;
        o.Text = Source.HasText ? Source.Text : std::string();
        o.HasFont = Source.HasFont;
        o.Font = Source.Font;
        if (!Source.TextPath.empty())
            o.TextPath = Source.TextPath;
        break;
    case pxvoMemo:
        o.HasText = Source.HasText;
        o.Text = Source.Text;
        o.HasFont = Source.HasFont;
        o.Font = Source.Font;
        // Character formats are kept when present, or when the text is empty but paragraph formats
        // exist. They are resized to one per byte of text: with 10 characters, 7 formats get 3
        // zeros appended, and 12 formats are cut to 10.
        if (!Source.MemoCharFormats.empty() || (Source.HasText && Source.Text.empty() && !Source.MemoFormats.empty())) {
            o.MemoCharFormats = Source.MemoCharFormats;
            o.MemoCharFormats.resize(o.Text.size(), 0);
            o.MemoFormats = Source.MemoFormats;
        }
        break;
    case pxvoRuler:
    case pxvoAngle:
        o.HasFont = Source.HasFont;
        o.Font = Source.Font;
        break;
    default:
        break;
    }
    PxSanitizeVectObject(o);
    // Box-like kinds get Left <= Right and Top <= Bottom; line-like kinds keep their coordinates
    // as given.
    if (o.Kind != pxvoLine && o.Kind != pxvoRuler && o.Kind != pxvoPolyline && o.Kind != pxvoLineLabel) {
        if (o.Left > o.Right)
            std::swap(o.Left, o.Right);
        if (o.Top > o.Bottom)
            std::swap(o.Top, o.Bottom);
    }
    // Only polylines keep a point list and its bounds.
    if (o.Kind != pxvoPolyline) {
        o.Points.clear();
        o.PointsBounds = RECT{0, 0, 0, 0};
    }
    // Custom objects point at their record: when the array has moved, at
    // their record's new place (a look at every object on every addition
    // would make reading a large drawing take time growing with the square
    // of its objects).
    if (objects_.data() != storage)
        for (auto& rec : objects_)
            if (rec.CustomObject)
                rec.CustomObject->Record = &rec;
    return h;
}

// Empties a record's owned data but leaves the record in the array, with its kind and geometry.
void TImgVect::FreeObject(TPxVectObject& Record)
{
    ReleaseSharedBitmap(Record.BitmapIndex);
    Record.BitmapIndex = -1;
    Record.Name.clear();
    Record.HasFont = false;
    Record.HasText = false;
    Record.Text.clear();
    Record.MemoCharFormats.clear();
    Record.MemoFormats.clear();
    Record.TextPath.clear();
    Record.Points.clear();
    Record.PointsBounds = RECT{0, 0, 0, 0};
    Record.ScreenPoints.clear();
    delete Record.CustomObject;
    Record.CustomObject = nullptr;
    // User data is deleted as a byte array only when its length is positive; with a zero length
    // the pointer is just forgotten.
    if (Record.UserDataLen > 0)
        delete[] static_cast<uint8_t*>(Record.UserData);
    Record.UserData = nullptr;
    Record.UserDataLen = 0;
}

// Frees each object that the draw order lists, skipping handles outside the array; the array
// itself is left for the caller to clear.
void TImgVect::FreeAllObjects()
{
    for (int h : drawOrder_)
        if (h >= 0 && h < static_cast<int>(objects_.size()))
            FreeObject(objects_[static_cast<size_t>(h)]);
    drawOrder_.clear();
}

void TImgVect::RemoveAllObjects()
{
    // Editing ends first so the edited text is written back before the records are freed, and the
    // undo step is taken while the objects still exist.
    CancelInteraction();
    if (ObjAutoUndo)
        SaveObjUndoAuto();
    FreeAllObjects();
    selection_.clear();
    objects_.clear();
    // The default object's bitmap is taken out before the table is cleared, then stored again
    // through SetObjBitmap, which puts it in slot 0 of the empty table.
    std::unique_ptr<TPxBitmap> kept;
    if (default_.BitmapIndex >= 0 && default_.BitmapIndex < static_cast<int>(bitmaps_.size()))
        kept = std::move(bitmaps_[static_cast<size_t>(default_.BitmapIndex)].Bitmap);
    bitmaps_.clear();
    default_.BitmapIndex = -1;
    if (kept)
        SetObjBitmap(-1, kept.get());
    drawOrder_.clear();
    DoVectorialChanged();
    Update();
}

void TImgVect::SetObjFont(int hobj, classlib::TFont* Font)
{
    TPxVectObject* r = ObjectRecord(hobj);
    if (!r || !Font)
        return;
    r->Font = LogFontFrom(Font);
    r->HasFont = true;
    // The pen color follows the font's color, since text is drawn with the pen color.
    r->PenColor = Font->GetColor();
    if (hobj != -1)
        Update();
}

// ---- shared bitmaps

void TImgVect::ReleaseSharedBitmap(int Index)
{
    // When the last reference goes, the bitmap is freed but the slot stays, so other objects'
    // indices never shift; AllocSharedBitmapSlot reuses it later.
    if (Index < 0 || Index >= static_cast<int>(bitmaps_.size()))
        return;
    TSharedBitmap& e = bitmaps_[static_cast<size_t>(Index)];
    if (e.Count <= 1) {
        e.Bitmap.reset();
        e.Count = 0;
    } else {
        e.Count--;
    }
}

// Returns the first slot without a bitmap, or appends one; for example, slots [A, empty, B] give
// 1.
int TImgVect::AllocSharedBitmapSlot()
{
    for (size_t i = 0; i < bitmaps_.size(); ++i)
        if (!bitmaps_[i].Bitmap)
            return static_cast<int>(i);
    bitmaps_.emplace_back();
    return static_cast<int>(bitmaps_.size()) - 1;
}

TPxBitmap* TImgVect::GetSharedBitmap(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(bitmaps_.size()))
        return nullptr;
    return bitmaps_[static_cast<size_t>(Index)].Bitmap.get();
}

int TImgVect::GetSharedBitmapCount(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(bitmaps_.size()))
        return 0;
    return bitmaps_[static_cast<size_t>(Index)].Count;
}

// Searches from the newest slot and matches by content through PxCompareBitmaps, not by pointer.
int TImgVect::FindSharedBitmap(TPxBitmap* Bitmap)
{
    if (!Bitmap)
        return -1;
    for (int i = static_cast<int>(bitmaps_.size()) - 1; i >= 0; --i)
        if (bitmaps_[static_cast<size_t>(i)].Bitmap &&
            PxCompareBitmaps(bitmaps_[static_cast<size_t>(i)].Bitmap.get(), Bitmap))
            return i;
    return -1;
}

// Index is a slot of this view's table. Without sharing, the object gets its own copy in a new
// slot.
void TImgVect::SetObjBitmapIndex(int hobj, int Index)
{
    TPxVectObject* r = ObjectRecord(hobj);
    if (!r)
        return;
    // The entry is read before the object's own entry is released (it may
    // be the same one).
    TPxBitmap* source = GetSharedBitmap(Index);
    std::unique_ptr<TPxBitmap> copy;
    // The copy is made before any release, because releasing may free the very bitmap being
    // copied.
    if (source && !ShareBitmaps) {
        copy = std::make_unique<TPxBitmap>();
        copy->Assign(source);
    }
    // When the object already holds this shared slot, the count is lowered by hand instead of
    // released: with a count of 1 it goes to 0 and back to 1 below, where a release would have
    // freed the bitmap and left the object with none.
    const bool same = r->BitmapIndex == Index;
    if (!(same && ShareBitmaps && source))
        ReleaseSharedBitmap(r->BitmapIndex);
    else
        bitmaps_[static_cast<size_t>(Index)].Count--;
    r->BitmapIndex = -1;
    if (Index < 0 || !source)
        return;
    if (ShareBitmaps) {
        if (!GetSharedBitmap(Index))
            return;
        r->BitmapIndex = Index;
        bitmaps_[static_cast<size_t>(Index)].Count++;
    } else {
        const int slot = AllocSharedBitmapSlot();
        bitmaps_[static_cast<size_t>(slot)].Bitmap = std::move(copy);
        bitmaps_[static_cast<size_t>(slot)].Count = 1;
        r->BitmapIndex = slot;
    }
}

// The bitmap passed in is never kept: the object refers to a shared copy with equal content, or to
// its own new copy.
void TImgVect::SetObjBitmap(int hobj, TPxBitmap* Bitmap)
{
    TPxVectObject* r = ObjectRecord(hobj);
    if (!r)
        return;
    ReleaseSharedBitmap(r->BitmapIndex);
    r->BitmapIndex = -1;
    if (!Bitmap)
        return;
    if (ShareBitmaps) {
        const int found = FindSharedBitmap(Bitmap);
        if (found >= 0) {
            r->BitmapIndex = found;
            bitmaps_[static_cast<size_t>(found)].Count++;
            return;
        }
    }
    const int slot = AllocSharedBitmapSlot();
    auto copy = std::make_unique<TPxBitmap>();
    copy->Assign(Bitmap);
    bitmaps_[static_cast<size_t>(slot)].Bitmap = std::move(copy);
    bitmaps_[static_cast<size_t>(slot)].Count = 1;
    r->BitmapIndex = slot;
}

// Renders a system icon on white into a 24-bit bitmap of the given size and gives it to the
// object. When the icon cannot be loaded, the bitmap stays plain white.
void TImgVect::SetObjBitmapFromIcon(int hobj, int IconId, int Height, int Width)
{
    if (Width <= 0 || Height <= 0)
        return;
    TPxBitmap bmp;
    if (!bmp.Allocate(Width, Height, px24RGB))
        return;
    bmp.Fill(0xFFFFFF);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = Width;
    // A negative height makes the DIB top-down, so row y of the bits is scanline y of the bitmap.
    bi.bmiHeader.biHeight = -Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    {
        // The screen DC is needed only to create the DIB and the memory DC; the owned handles free
        // those two when the block ends.
        HDC screen = ::GetDC(nullptr);
        classlib::TOwnedBitmap dib(::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
        classlib::TOwnedDC mem(::CreateCompatibleDC(screen));
        ::ReleaseDC(nullptr, screen);
        if (dib && mem && bits) {
            classlib::TSelectObjectScope select(mem.Get(), dib.Get());
            RECT all{0, 0, Width, Height};
            ::FillRect(mem.Get(), &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            HICON icon = static_cast<HICON>(
                ::LoadImageW(nullptr, MAKEINTRESOURCEW(IconId), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
            if (icon)
                ::DrawIconEx(mem.Get(), 0, 0, icon, Width, Height, 0, nullptr, DI_NORMAL);
            ::GdiFlush();
            // DIB rows are padded to 4 bytes: a width of 64 gives 192 bytes, and a width of 5
            // gives 15 rounded up to 16.
            const int stride = ((Width * 3 + 3) / 4) * 4;
            for (int y = 0; y < Height; ++y)
                std::memcpy(bmp.GetScanline(y), static_cast<uint8_t*>(bits) + static_cast<size_t>(y) * stride,
                            static_cast<size_t>(Width) * 3);
        }
    }
    SetObjBitmap(hobj, &bmp);
    if (hobj != -1)
        Update();
}

// Only the pointer is stored; FreeObject deletes it later only when a positive length has been set
// through SetObjUserDataLen.
void TImgVect::SetObjUserData(int hobj, void* Data)
{
    TPxVectObject* r = ObjectRecord(hobj);
    if (!r)
        return;
    r->UserData = Data;
    if (hobj != -1)
        Update();
}

void TImgVect::SetObjUserDataLen(int hobj, int32_t Len)
{
    TPxVectObject* r = ObjectRecord(hobj);
    if (!r)
        return;
    r->UserDataLen = Len;
    if (hobj != -1)
        Update();
}

// A point equal to the last one is skipped. The bounds grow to hold every point.
void TImgVect::AddPolylinePoint(int hobj, int X, int Y)
{
    TPxVectObject* r = ObjectRecord(hobj);
    if (!r)
        return;
    if (!r->Points.empty() && r->Points.back().x == X && r->Points.back().y == Y)
        return;
    r->Points.push_back(POINT{X, Y});
    // Left > Right marks an empty box, which the first point replaces; for example (5,7) gives a
    // box of 5..5 by 7..7, and a next point (2,9) widens it to Left 2, Top 7, Right 5, Bottom 9.
    if (r->Points.size() == 1 && r->Left > r->Right) {
        r->Left = r->Right = X;
        r->Top = r->Bottom = Y;
    }
    r->Left = std::min<int32_t>(r->Left, X);
    r->Top = std::min<int32_t>(r->Top, Y);
    r->Right = std::max<int32_t>(r->Right, X);
    r->Bottom = std::max<int32_t>(r->Bottom, Y);
    r->PointsBounds = RECT{r->Left, r->Top, r->Right, r->Bottom};
}

// ---- selection

void TImgVect::AddSelObjectNoNotify(int hobj)
{
    const int h = ResolveHandle(hobj);
    if (h < 0)
        return;
    // Only objects with pxvoptSelectable are added, and never twice.
    if ((objects_[static_cast<size_t>(h)].Options & pxvoptSelectable) && !IsSelObject(h))
        selection_.push_back(h);
}

// OnSelectObject fires even when nothing was added.
void TImgVect::AddSelObject(int hobj)
{
    AddSelObjectNoNotify(hobj);
    OnSelectObject(this);
}

bool TImgVect::IsSelObject(int hobj)
{
    const int h = ResolveHandle(hobj);
    return h >= 0 && std::find(selection_.begin(), selection_.end(), h) != selection_.end();
}

// Fires OnSelectObject only when the object was actually selected and is removed.
void TImgVect::UnSelObject(int hobj)
{
    const int h = ResolveHandle(hobj);
    auto it = std::find(selection_.begin(), selection_.end(), h);
    if (h < 0 || it == selection_.end())
        return;
    selection_.erase(it);
    OnSelectObject(this);
}

// Notifies without repainting, for callers that repaint later.
void TImgVect::UnSelAllObjectsNoUpdate()
{
    selection_.clear();
    OnSelectObject(this);
}

void TImgVect::UnSelAllObjects()
{
    UnSelAllObjectsNoUpdate();
    Update();
}

void TImgVect::CancelInteraction()
{
    // The rubber band is erased while the interaction state that drew it is still set.
    EraseRubber();
    ObjectUnderMouse = -1;
    newKind_ = pxvoNone;
    gripCode_ = 0;
    polylineObject_ = -1;
    angleObject_ = -1;
    dragLength_ = false;
    // EndTextEdit restores EditingObject before returning, so it is read before and cleared after;
    // the repaint happens only when an edit was open.
    const bool editing = EditingObject >= 0;
    EndTextEdit();
    if (editing) {
        EditingObject = -1;
        Update();
    }
}

// ---- units and measure settings

void TImgVect::ComputeUnitScale(TPxUnits Unit)
{
    // A unit's size is its factor per inch divided by the DPI, then times the measure scale. For
    // example, centimeters at 96 DPI give 2.54 / 96 ≈ 0.0265 per pixel; inches give 1 / 96. The
    // DPI is taken as at least 1, so a zero DPI never divides by zero.
    if (Unit == pxuPIXELS) {
        UnitSizeX = UnitSizeY = 1.0;
    } else {
        static const double factor[8] = {1, 1, 2.54 / 100000, 2.54 / 100, 2.54, 2.54 * 10, 2.54 * 10000, 2.54 * 10000000};
        // Unit values past the table's last entry use entry 7.
        const double f = factor[std::min<int>(Unit, 7)];
        UnitSizeX = 1.0 / std::max(GetDpiX(), 1) * f;
        UnitSizeY = 1.0 / std::max(GetDpiY(), 1) * f;
    }
    UnitSizeX *= measureScale_;
    UnitSizeY *= measureScale_;
}

// Also sets the default record's unit, so new objects measure in it.
void TImgVect::SetMUnit(TPxUnits Value)
{
    mUnit_ = Value;
    default_.MeasureUnit = Value;
    ComputeUnitScale(Value);
    RefreshMeasureHint(PxAngleUnset, PxAngleUnset);
}

void TImgVect::SetFloatDigits(int Value)
{
    floatDigits_ = Value;
    RefreshMeasureHint(PxAngleUnset, PxAngleUnset);
}

void TImgVect::SetFloatPrecision(int Value)
{
    floatPrecision_ = Value;
    RefreshMeasureHint(PxAngleUnset, PxAngleUnset);
}

// A non-finite scale is stored as 1.0.
void TImgVect::SetMeasureScale(double Value)
{
    measureScale_ = PxSaneMeasureScale(Value);
    ComputeUnitScale(mUnit_);
    RefreshMeasureHint(PxAngleUnset, PxAngleUnset);
    Update();
}

std::wstring TImgVect::FormatMeasure(double Value) const
{
    // Fixed-point text with floatPrecision_ and floatDigits_.
    return PxFloatToStrF(Value, classlib::ffFixed, floatPrecision_, floatDigits_);
}

void TImgVect::SetObjAntialias(bool Value)
{
    if (Value == objAntialias_)
        return;
    objAntialias_ = Value;
    Update();
}

void TImgVect::SetZoomObjectsWidth(bool Value)
{
    zoomObjectsWidth_ = Value;
    Update();
}

void TImgVect::SetBitmapResampleFilter(TResampleFilter Value)
{
    bitmapResampleFilter_ = Value;
    Update();
}

void TImgVect::SetHighQualityDrawing(bool Value)
{
    highQuality_ = Value;
    Update();
}

// A grip image sets the grip size to half its larger side, for example 6 for a 12 by 9 picture; an
// empty picture leaves the size unchanged.
void TImgVect::SetObjGripImage(classlib::TPicture* Picture)
{
    gripImage_->Assign(Picture);
    if (gripImage_->GetGraphic())
        GripSize = std::max(gripImage_->GetWidth(), gripImage_->GetHeight()) / 2;
}

// The extent always starts at 0,0. The larger of each coordinate pair is used because line-like
// kinds may keep Left > Right; for example Left 10 and Right 4 give a right edge of 11. An empty
// drawing gives all zeros.
RECT TImgVect::GetObjectsExtent()
{
    RECT r{0, 0, 0, 0};
    for (const auto& o : objects_) {
        // The pixel after the object's last, held to the int range.
        const int64_t right = int64_t{std::max(o.Left, o.Right)} + 1;
        const int64_t bottom = int64_t{std::max(o.Top, o.Bottom)} + 1;
        r.right = static_cast<LONG>(std::max<int64_t>(r.right, std::min<int64_t>(right, INT32_MAX)));
        r.bottom = static_cast<LONG>(std::max<int64_t>(r.bottom, std::min<int64_t>(bottom, INT32_MAX)));
    }
    return r;
}

// ---- events

void TImgVect::DoVectorialChanged()
{
    // Resets the once-flag, so the next DoVectorialChangedOnce notifies again.
    modified_ = true;
    changedOnce_ = false;
    OnVectorialChanged(this);
}

// Notifies only the first time after the last full change, so a run of small changes sends one
// event.
void TImgVect::DoVectorialChangedOnce()
{
    if (!changedOnce_)
        OnVectorialChanged(this);
    changedOnce_ = true;
}

void TImgVect::DoObjectMoveResize(int hobj, int Grip, int& OffsetX, int& OffsetY)
{
    OnObjectMoveResize(this, hobj, Grip, OffsetX, OffsetY);
}
void TImgVect::DoObjectClick(int hobj) { OnObjectClick(this, hobj); }
void TImgVect::DoObjectDblClick(int hobj) { OnObjectDblClick(this, hobj); }
void TImgVect::DoObjectOver(int hobj) { OnObjectOver(this, hobj); }
void TImgVect::DoNewObject(int hobj) { OnNewObject(this, hobj); }
void TImgVect::DoUserSelectObject(int hobj) { OnUserSelectObject(this, hobj); }
void TImgVect::DoUserDeselectObject(int hobj) { OnUserDeselectObject(this, hobj); }

// Only the memo editor reports cursor moves.
void TImgVect::SetOnTextEditCursorMoved(const classlib::TNotifyEvent& Handler) { memoEdit_->OnCursorMoved = Handler; }
classlib::TNotifyEvent TImgVect::GetOnTextEditCursorMoved() const { return memoEdit_->OnCursorMoved; }

// ---- overrides

void TImgVect::Update()
{
    // Each repaint puts the open editor back over its object's current screen box.
    TImgView::Update();
    ActivateTextEdit();
}

void TImgVect::DoViewChange(int Change)
{
    TImgView::DoViewChange(Change);
    // A scroll or zoom moves the object on screen, so the editor follows.
    if (IsTextEditing())
        ActivateTextEdit();
}

void TImgVect::OffsetInteractionPoints(int Dx, int Dy)
{
    TImgView::OffsetInteractionPoints(Dx, Dy);
    // The current point moves by minus the offset, alongside the points the base class shifts.
    currentPoint_.x -= Dx;
    currentPoint_.y -= Dy;
}

void TImgVect::SetDpiX(int Value)
{
    TImgView::SetDpiX(Value);
    // Unit sizes depend on the DPI, so they and the shown measure are recomputed.
    ComputeUnitScale(mUnit_);
    RefreshMeasureHint(PxAngleUnset, PxAngleUnset);
    Update();
}

void TImgVect::SetDpiY(int Value)
{
    TImgView::SetDpiY(Value);
    ComputeUnitScale(mUnit_);
    RefreshMeasureHint(PxAngleUnset, PxAngleUnset);
    Update();
}

void TImgVect::SetMouseInteract(TPxMouseInteract Value)
{
    TImgView::SetMouseInteract(Value);
    // While a base mouse mode is set, only the measure-area, measure-perimeter and no-click bits
    // of VectInteract stay on.
    if (Value != 0)
        VectInteract &= (viMeasureArea | viMeasurePerimeter | viNoClickObjects);
    CancelInteraction();
}

void TImgVect::Assign(const classlib::TPersistent* Source)
{
    // The base view is always assigned; the objects are replaced only when the source is null
    // (emptied) or is another vector view (copied).
    TImgView::Assign(Source);
    if (!Source) {
        CancelInteraction();
        RemoveAllObjects();
        return;
    }
    if (auto* src = dynamic_cast<const TImgVect*>(Source)) {
        CancelInteraction();
        RemoveAllObjects();
        // CopyObjectsTo only reads the source's objects.
        const_cast<TImgVect*>(src)->CopyObjectsTo(this);
        SetMeasureScale(src->GetMeasureScale());
        DoVectorialChanged();
        Update();
    }
}

// Copies objects in the source's draw order, so in the destination each handle equals the object's
// place in the draw order.
void TImgVect::CopyObjectsTo(TImgVect* Destination)
{
    if (!Destination || Destination == this)
        return;
    for (int h : drawOrder_) {
        const TPxVectObject& o = objects_[static_cast<size_t>(h)];
        int slot = -1;
        // A bitmap index is only meaningful in its own view's table, so each bitmap is copied into
        // a new destination slot with its own count, whatever the destination's sharing setting.
        if (o.Kind == pxvoBitmap || (o.Kind == pxvoMemo && o.MemoHasBitmap)) {
            if (TPxBitmap* b = GetSharedBitmap(o.BitmapIndex)) {
                slot = Destination->AllocSharedBitmapSlot();
                auto copy = std::make_unique<TPxBitmap>();
                copy->Assign(b);
                Destination->bitmaps_[static_cast<size_t>(slot)].Bitmap = std::move(copy);
                Destination->bitmaps_[static_cast<size_t>(slot)].Count = 1;
            }
        }
        TPxVectObject source = o;
        // Cleared so that AddObject does not read the source's index as a slot of the
        // destination's table.
        source.BitmapIndex = -1;
        const int nh = Destination->AddObject(source);
        // When the destination refuses the object, the bitmap copy made for it is released.
        if (nh < 0) {
            Destination->ReleaseSharedBitmap(slot);
            continue;
        }
        Destination->objects_[static_cast<size_t>(nh)].BitmapIndex = slot;
    }
    Destination->Update();
}

int TImgVect::FindObjectAtScreen(int X, int Y, double& Distance)
{
    // Converts screen coordinates to bitmap coordinates before searching.
    return FindObjectAt(ScreenToBitmapX(X), ScreenToBitmapY(Y), false, Distance);
}

// ---- undo

std::unique_ptr<classlib::TMemoryStream> TImgVect::SaveState()
{
    // A drawing past what a block may hold cannot be given back: its edits
    // go on without an undo step rather than fail.
    if (!WithinStreamBounds())
        return nullptr;
    // The snapshot is the whole drawing in the PxV stream format.
    auto s = std::make_unique<classlib::TMemoryStream>();
    SaveToStreamPxV(s.get());
    return s;
}

bool TImgVect::CanStoreObjUndo()
{
    // Separated mode uses this view's own limit; shared mode uses the processor's.
    if (ObjUndoMode == pxumSeparated)
        return ObjUndoLimit > 0;
    return GetProc()->GetUndoLimit() > 0;
}

void TImgVect::SaveObjUndoAuto()
{
    if (!ObjAutoUndo)
        return;
    // In shared mode the processor stores the step itself, so the stream-size check is made here
    // rather than in SaveState.
    if (ObjUndoMode == pxumSeparated)
        SaveObjUndo();
    else if (CanStoreObjUndo() && WithinStreamBounds())
        GetProc()->SaveUndo(pxuObject);
}

void TImgVect::SaveObjUndo()
{
    if (ObjUndoLimit <= 0)
        return;
    if (auto state = SaveState())
        AddObjUndoState(std::move(state));
}

// A new state drops the oldest ones until there is room and clears redo: with a limit of 3 and 3
// states held, one is dropped, leaving 3 after the push.
void TImgVect::AddObjUndoState(std::unique_ptr<classlib::TMemoryStream> State)
{
    if (ObjUndoLimit <= 0)
        return;
    while (static_cast<int>(undo_.size()) >= ObjUndoLimit && !undo_.empty())
        undo_.erase(undo_.begin());
    undo_.push_back(std::move(State));
    redo_.clear();
    GetOnSaveUndo()(this, pxuObject);
}

void TImgVect::KeepPressState()
{
    pressState_.reset();
    // Only a state that can be stored is taken (each one encodes every
    // picture of the drawing).
    if (ObjAutoUndo && CanStoreObjUndo())
        pressState_ = SaveState();
}

// The snapshot taken at press is used at most once, and kept only when the drawing changed;
// modified_ is set by DoVectorialChanged.
void TImgVect::EndPressState()
{
    std::unique_ptr<classlib::TMemoryStream> state = std::move(pressState_);
    if (!state || !modified_)
        return;
    if (ObjUndoMode == pxumSeparated)
        AddObjUndoState(std::move(state));
    else
        GetProc()->AddUndoEntry(pxuObject, std::move(state));
}

void TImgVect::DiscardLastObjUndo()
{
    if (ObjUndoMode == pxumShared) {
        if (!HasProc())
            return;
        // UndoSourceAt counts from the oldest entry, DiscardUndoAt from the
        // newest.
        TImgProc* proc = GetProc();
        const int count = proc->GetUndoCount();
        for (int i = count - 1; i >= 0; --i)
            if (proc->UndoSourceAt(i) == pxuObject) {
                // For example, with 5 entries where the newest object entry sits at oldest-first
                // index 3, DiscardUndoAt receives 5 - 1 - 3 = 1.
                proc->DiscardUndoAt(count - 1 - i);
                return;
            }
        return;
    }
    if (!undo_.empty())
        undo_.pop_back();
}

void TImgVect::ClearObjUndo() { undo_.clear(); }

classlib::TMemoryStream* TImgVect::GetObjUndoState(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(undo_.size()))
        return nullptr;
    return undo_[static_cast<size_t>(Index)].get();
}

// Moves one state from From to To. The current drawing is saved first, so it can go to the other
// list.
bool TImgVect::RestoreObjState(std::vector<std::unique_ptr<classlib::TMemoryStream>>& From,
                               std::vector<std::unique_ptr<classlib::TMemoryStream>>& To)
{
    if (From.empty())
        return false;
    CancelInteraction();
    // The objects replaced go to the other list when they can be stored
    // (not a drawing past what a block may hold).
    auto current = SaveState();
    // The state leaves its list only once it is loaded: one that fails
    // stays, with the objects it was to replace.
    classlib::TMemoryStream* state = From.back().get();
    state->SetPosition(0);
    const bool saved = ObjAutoUndo;
    // Auto undo is off during the load, so restoring does not record a step of its own; it is
    // turned back on even when the load throws.
    ObjAutoUndo = false;
    bool ok = false;
    try {
        ok = LoadFromStreamPxV(state);
    } catch (...) {
        ObjAutoUndo = saved;
        throw;
    }
    ObjAutoUndo = saved;
    // The load told the change (once).
    if (ok) {
        From.pop_back();
        if (current)
            To.push_back(std::move(current));
    }
    return ok;
}

bool TImgVect::ObjUndo() { return RestoreObjState(undo_, redo_); }

bool TImgVect::ObjRedo() { return RestoreObjState(redo_, undo_); }

// ---- in-place text editing

void TImgVect::StartTextEdit()
{
    // Only an editable text or memo object can be edited; for anything else the edit is dropped
    // and EditingObject is cleared.
    TPxVectObject* r = EditingObject >= 0 ? ObjectRecord(EditingObject) : nullptr;
    if (!r || !r->TextEditable || (r->Kind != pxvoText && r->Kind != pxvoMemo)) {
        EditingObject = -1;
        return;
    }
    const LANGID lang = PRIMARYLANGID(::GetUserDefaultLangID());
    // The charset comes from the user's default language, falling back to the view font's charset.
    const BYTE charset = lang == 8 ? 161 : lang == 25 ? 204 : GetFont()->GetCharset();
    if (r->Kind == pxvoText) {
        textEdit_->SetParent(this);
        ActivateTextEdit();
        GetFont()->SetCharset(charset);
        textEdit_->OnKeyDown = TPxKeyEvent(this, &TImgVect::EditKeyPress);
        textEdit_->OnChange = classlib::TNotifyEvent(this, &TImgVect::EditTextChanged);
        std::wstring w;
        if (!r->Text.empty()) {
            // The first call gets the wide length and the second converts; empty text skips both
            // and gives an empty string.
            const int n = ::MultiByteToWideChar(CP_ACP, 0, r->Text.data(), static_cast<int>(r->Text.size()), nullptr, 0);
            w.resize(static_cast<size_t>(std::max(n, 0)));
            if (n > 0)
                ::MultiByteToWideChar(CP_ACP, 0, r->Text.data(), static_cast<int>(r->Text.size()), w.data(), n);
        }
        textEdit_->SetText(w);
        textEdit_->SetVisible(true);
        if (textEdit_->HandleAllocated() && ::IsWindowVisible(textEdit_->GetHandle()) && textEdit_->CanFocus())
            textEdit_->SetFocus();
        OnActivateTextEdit(this);
    } else {
        memoEdit_->Background = GetBackBufferBitmap();
        memoEdit_->SetParent(this);
        ActivateTextEdit();
        GetFont()->SetCharset(charset);
        memoEdit_->OnKeyDown = TPxKeyEvent(this, &TImgVect::MemoKeyPress);
        // While editing, the text and formats belong to the memo and the record holds none;
        // EndTextEdit moves them back.
        memoEdit_->TextBuf = std::move(r->Text);
        memoEdit_->Formats = std::move(r->MemoFormats);
        memoEdit_->CharFormats = std::move(r->MemoCharFormats);
        r->Text.clear();
        r->MemoFormats.clear();
        r->MemoCharFormats.clear();
        memoEdit_->InitText();
        memoEdit_->SetVisible(true);
        if (memoEdit_->HandleAllocated() && ::IsWindowVisible(memoEdit_->GetHandle()) && memoEdit_->CanFocus())
            memoEdit_->SetFocus();
        OnActivateTextEdit(this);
    }
}

// Puts the editor over the object's screen box and gives it the object's font, colors and styles.
void TImgVect::ActivateTextEdit()
{
    if (EditingObject < 0)
        return;
    TPxVectObject* r = ObjectRecord(EditingObject);
    if (!r)
        return;
    const int x1 = BitmapToScreenX(r->Left), y1 = BitmapToScreenY(r->Top);
    const int x2 = BitmapToScreenX(r->Right), y2 = BitmapToScreenY(r->Bottom);
    if (r->Kind == pxvoText) {
        textEdit_->SetBounds(x1, y1, x2 - x1, y2 - y1);
        classlib::TFont* f = textEdit_->GetFont();
        f->SetColor(r->PenColor);
        textEdit_->SetColor(r->BrushStyle != classlib::bsSolid ? GetBackground() : r->BrushColor);
        if (r->HasFont) {
            const int stored = PxDrawnFontSize(r->Font.lfHeight);
            // The font height follows the zoom: a stored size of 20 at 150% zoom gives 30. A size
            // of 0 uses the box's screen height.
            const int h = stored != 0 ? static_cast<int>(classlib::Trunc(stored * GetZoomY() / 100)) : (y2 - y1);
            f->SetHeight(h);
            wchar_t face[LF_FACESIZE] = {};
            ::MultiByteToWideChar(CP_ACP, 0, r->Font.lfFaceName, -1, face, LF_FACESIZE);
            f->SetName(face);
            f->SetStyle(static_cast<classlib::TFontStyles>((r->Font.lfWeight >= 700 ? classlib::fsBold : 0) |
                                                           (r->Font.lfItalic ? classlib::fsItalic : 0) |
                                                           (r->Font.lfUnderline ? classlib::fsUnderline : 0) |
                                                           (r->Font.lfStrikeOut ? classlib::fsStrikeOut : 0)));
        }
    } else if (r->Kind == pxvoMemo) {
        // The memo gets one extra pixel each way, because Right and Bottom are part of the box.
        memoEdit_->SetBounds(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
        classlib::TFont* f = memoEdit_->TextFont.get();
        if (r->HasFont) {
            wchar_t face[LF_FACESIZE] = {};
            ::MultiByteToWideChar(CP_ACP, 0, r->Font.lfFaceName, -1, face, LF_FACESIZE);
            f->SetName(face);
            f->SetHeight(PxDrawnFontSize(r->Font.lfHeight));
            f->SetStyle(static_cast<classlib::TFontStyles>((r->Font.lfWeight >= 700 ? classlib::fsBold : 0) |
                                                           (r->Font.lfItalic ? classlib::fsItalic : 0) |
                                                           (r->Font.lfUnderline ? classlib::fsUnderline : 0) |
                                                           (r->Font.lfStrikeOut ? classlib::fsStrikeOut : 0)));
        }
        f->SetColor(r->PenColor);
        memoEdit_->TextBrush->SetColor(r->BrushColor);
        memoEdit_->TextBrush->SetStyle(r->MemoBrushStyle);
        memoEdit_->Alignment = r->TextAlign;
        memoEdit_->BoxBrush->SetColor(r->BrushColor);
        memoEdit_->BoxBrush->SetStyle(r->BrushStyle);
        memoEdit_->SetFixedFont(r->MemoFixedFont);
        memoEdit_->AutoHeight = r->TextAutoSize;
        memoEdit_->BorderPen->SetColor(r->MemoBorderColor);
        memoEdit_->BorderPen->SetStyle(r->MemoBorderStyle);
        PxLendMemoSpacing(*r, *memoEdit_);
        memoEdit_->Zoom = GetZoomY() / 100;
    }
}

// With auto size, the edit widens to fit its text and the record's width follows. For example,
// text 120 pixels wide plus an "M" of 10 at 200% zoom gives Right = Left + 65.
void TImgVect::EditTextChanged(classlib::TObject*)
{
    TPxVectObject* r = ObjectRecord(EditingObject);
    if (!r || !r->TextAutoSize)
        return;
    classlib::TCanvas* c = GetCanvas();
    c->GetFont()->Assign(textEdit_->GetFont());
    const int w = c->TextWidth(textEdit_->GetText());
    textEdit_->SetWidth(w);
    r->Right = r->Left + static_cast<int>(classlib::Trunc((w + c->TextWidth(L"M")) / (GetZoomX() / 100)));
    Update();
}

void TImgVect::EditKeyPress(classlib::TObject* Sender, WORD& Key, classlib::TShiftState Shift)
{
    OnTextKeyDown(Sender, Key, Shift);
    // Enter ends editing and marks the drawing changed; the key is zeroed so the base view does
    // not act on it again.
    if (Key == VK_RETURN) {
        Key = 0;
        CancelInteraction();
        DoVectorialChanged();
    } else if (Key == VK_ESCAPE) {
        // Esc takes back the editor's last change (the edit control's own
        // undo step), then ends editing with what remains.
        Key = 0;
        if (textEdit_->HandleAllocated())
            ::SendMessageW(textEdit_->GetHandle(), WM_UNDO, 0, 0);
        CancelInteraction();
    }
}

// Enter is not intercepted here, so it reaches the memo as a line break.
void TImgVect::MemoKeyPress(classlib::TObject* Sender, WORD& Key, classlib::TShiftState Shift)
{
    OnTextKeyDown(Sender, Key, Shift);
    if (Key == VK_ESCAPE) {
        // Esc ends editing; the memo keeps what was typed.
        Key = 0;
        CancelInteraction();
    }
}

// Moves the edited text back into the record and hides the editor. EditingObject is left
// unchanged; callers such as CancelInteraction clear it.
void TImgVect::EndTextEdit()
{
    if (EditingObject < 0)
        return;
    TPxVectObject* r = ObjectRecord(EditingObject);
    if (!r)
        return;
    if (r->Kind == pxvoText) {
        const std::wstring w = textEdit_->GetText();
        std::string a;
        if (!w.empty()) {
            // The same two-pass conversion as in StartTextEdit, from wide text to the ANSI code
            // page.
            const int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                                                nullptr);
            a.resize(static_cast<size_t>(std::max(n, 0)));
            if (n > 0)
                ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), a.data(), n, nullptr, nullptr);
        }
        r->Text = a;
        r->HasText = true;
        if (!destroying_ && r->TextAutoSize) {
            classlib::TCanvas* c = GetCanvas();
            c->GetFont()->Assign(textEdit_->GetFont());
            r->Right = r->Left + static_cast<int>(classlib::Trunc(c->TextWidth(w) / (GetZoomX() / 100)));
        }
        textEdit_->OnChange = classlib::TNotifyEvent();
        textEdit_->OnKeyDown = TPxKeyEvent();
        textEdit_->SetVisible(false);
        OnDeactivateTextEdit(this);
    } else if (r->Kind == pxvoMemo) {
        memoEdit_->RemoveUnusedFormats();
        // The memo's height follows its text: client height divided by the zoom factor.
        if (!destroying_ && r->TextAutoSize)
            r->Bottom = r->Top + static_cast<int>(classlib::Trunc(memoEdit_->GetClientHeight() / (GetZoomY() / 100)));
        r->Text = std::move(memoEdit_->TextBuf);
        r->HasText = true;
        r->MemoFormats = std::move(memoEdit_->Formats);
        r->MemoCharFormats = std::move(memoEdit_->CharFormats);
        memoEdit_->TextBuf.clear();
        memoEdit_->Formats.clear();
        memoEdit_->CharFormats.clear();
        memoEdit_->OnKeyDown = TPxKeyEvent();
        memoEdit_->Background = nullptr;
        memoEdit_->SetVisible(false);
        OnDeactivateTextEdit(this);
    }
    // EditingObject is -1 while focus returns and the change is told, so the focus handler does
    // not put focus back into the editor; the value is then restored.
    const int editing = EditingObject;
    EditingObject = -1;
    if (!destroying_) {
        if (HandleAllocated() && CanFocus() && ::IsWindowVisible(GetHandle()))
            SetFocus();
        DoVectorialChanged();
    }
    EditingObject = editing;
}

// ---- keyboard and window messages

void TImgVect::KeyDown(WORD& Key, classlib::TShiftState Shift)
{
    // Esc ends an open edit; F2 starts editing the first selected text or memo, which
    // StartTextEdit may still refuse.
    if (Key == VK_ESCAPE) {
        EndTextEdit();
        EditingObject = -1;
    } else if (Key == VK_F2 && !selection_.empty()) {
        TPxVectObject* r = ObjectRecord(selection_.front());
        if (r && (r->Kind == pxvoText || r->Kind == pxvoMemo)) {
            EditingObject = selection_.front();
            StartTextEdit();
        }
    }
    TImgView::KeyDown(Key, Shift);
}

void TImgVect::WndProc(classlib::TMessage& Message)
{
    switch (Message.Msg) {
    case WM_GETDLGCODE:
        Message.Result = 129;
        return;
    // A resize changes every screen position, so any interaction in progress is cancelled.
    case WM_SIZE:
        TImgView::WndProc(Message);
        CancelInteraction();
        Update();
        return;
    case WM_SETFOCUS:
        TImgView::WndProc(Message);
        // Focus given to the view goes on to the editor when one is open.
        if (EditingObject >= 0) {
            TPxVectObject* r = ObjectRecord(EditingObject);
            classlib::TWinControl* ed = r && r->Kind == pxvoMemo ? static_cast<classlib::TWinControl*>(memoEdit_)
                                                                 : static_cast<classlib::TWinControl*>(textEdit_);
            if (ed->GetVisible() && ed->HandleAllocated() && ed->CanFocus())
                ed->SetFocus();
        }
        Invalidate();
        return;
    case WM_KILLFOCUS:
        TImgView::WndProc(Message);
        Invalidate();
        return;
    case WM_LBUTTONUP: {
        // The release gives the capture back before MouseUp runs.
        releasing_ = true;
        // The guard clears the flag even if the base handler throws.
        classlib::TOnExit done([this] { releasing_ = false; });
        TImgView::WndProc(Message);
        return;
    }
    case WM_CAPTURECHANGED:
        TImgView::WndProc(Message);
        // The capture went elsewhere with the button still held: no release
        // will come, so a change the drag made keeps its undo step now (a
        // move or resize by grip tells its change only at the release).
        if (!releasing_ && reinterpret_cast<HWND>(Message.LParam) != GetHandle() && pressState_) {
            if (gripCode_ != 0 && (appliedOffset_.x != 0 || appliedOffset_.y != 0))
                DoVectorialChanged();
            if (modified_)
                EndPressState();
        }
        return;
    case WM_KEYDOWN:
        TImgView::WndProc(Message);
        // Keys also go to the custom object when it is the only one selected. A negative
        // GetKeyState value means the modifier is held down.
        if (selection_.size() == 1) {
            TPxVectObject* r = ObjectRecord(selection_.front());
            if (r && r->Kind == pxvoCustom && r->CustomObject) {
                classlib::TShiftState s = 0;
                if (::GetKeyState(VK_SHIFT) < 0)
                    s |= classlib::ssShift;
                if (::GetKeyState(VK_CONTROL) < 0)
                    s |= classlib::ssCtrl;
                if (::GetKeyState(VK_MENU) < 0)
                    s |= classlib::ssAlt;
                r->CustomObject->KeyDown(static_cast<WORD>(Message.WParam), s);
            }
        }
        return;
    default:
        TImgView::WndProc(Message);
    }
}

}  // namespace imaging
