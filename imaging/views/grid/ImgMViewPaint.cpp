// TImgMView: painting through a back buffer, the walk over the visible
// entries, one cell, and the picture of a failed load.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "classlib/Bitmap.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/model/PxVirtualImageList.h"
#include "imaging/proc/PxEffects.h"
#include "imaging/proc/PxRender.h"
#include "imaging/proc/PxResample.h"
#include "imaging/views/grid/ImgMView.h"
#include "imaging/views/view/ImgView.h"
#include "imaging/views/view/PxDrawing.h"
#include "imaging/views/view/PxGDIPlus.h"

namespace imaging {

// Returns Text unchanged when it fits in Width pixels. Otherwise it shortens one character at a
// time and adds "..." on the kept side until the result fits. Side 0 drops k characters, so
// "abcdef" first becomes "abcd...". Side 1 drops k - 1, so it first becomes "...bcdef". When
// nothing fits, the last candidate tried is returned, and it may still be wider than Width.
std::wstring PxShortenCaption(classlib::TCanvas* Canvas, const std::wstring& Text, int Width, int TruncSide)
{
    std::wstring s = Text;
    if (Canvas->TextWidth(s) <= Width)
        return s;
    for (size_t k = 2; k <= Text.size(); ++k) {
        // Side 0 keeps the first (length - k) characters; side 1 keeps the
        // characters from position k (counted from 1) on.
        const std::wstring part = TruncSide == 0 ? Text.substr(0, Text.size() - k) : Text.substr(k - 1);
        // Side 0 reaches an empty part when k equals the length; the loop stops there and keeps
        // the previous, one-character candidate.
        if (part.empty())
            break;
        s = TruncSide == 0 ? part + L"..." : L"..." + part;
        if (Canvas->TextWidth(s) <= Width)
            break;
    }
    return s;
}

// Gives the colour depth in bits of the surface that drawing into Target actually lands on: bits
// per pixel times planes.
int PxTargetBitsPerPixel(HDC Target)
{
    // A memory device context reports the screen's depth; the bitmap
    // selected into it tells the depth that is drawn into.
    if (GetObjectType(Target) == OBJ_MEMDC) {
        BITMAP bm{};
        // When the bitmap can't be read, the code falls through to the device's own depth.
        if (HGDIOBJ bmp = GetCurrentObject(Target, OBJ_BITMAP); bmp && GetObjectW(bmp, sizeof bm, &bm) == sizeof bm)
            return bm.bmBitsPixel * bm.bmPlanes;
    }
    return GetDeviceCaps(Target, BITSPIXEL) * GetDeviceCaps(Target, PLANES);
}

void PxCopyToTarget(HDC Target, int Width, int Height, HDC Source, bool RemoteSession)
{
    // Targets of 24 bits or more, and remote sessions, take a straight copy of the 24-bit buffer.
    if (RemoteSession || PxTargetBitsPerPixel(Target) > 23) {
        BitBlt(Target, 0, 0, Width, Height, Source, 0, 0, SRCCOPY);
        return;
    }
    // Fewer colours than the picture holds: halftoning dithers instead of
    // banding.
    SetStretchBltMode(Target, HALFTONE);
    // HALFTONE stretching needs the brush origin reset after the mode is set, or the dither
    // pattern is misaligned.
    SetBrushOrgEx(Target, 0, 0, nullptr);
    StretchBlt(Target, 0, 0, Width, Height, Source, 0, 0, Width, Height, SRCCOPY);
}

void TImgMView::FillSolid(classlib::TCanvas* C, const RECT& R, classlib::TColor Color)
{
    C->GetBrush()->SetStyle(classlib::bsSolid);
    C->GetBrush()->SetColor(Color);
    C->FillRect(R);
}

// Runs after the base class has created the handle, so GetHandle already returns the new window
// for the sink.
void TImgMView::CreateHandleDone()
{
    TPxView::CreateHandleDone();
    sink_->Window = GetHandle();
    // A new window has plain bars: flat ones asked for go onto it.
    if (flatScrollBars_)
        ApplyFlatScrollBars();
}

void TImgMView::WndProc(classlib::TMessage& Message)
{
    // The background is not erased: Paint covers the whole client area by copying a buffer of
    // client size, so an erase would only show as flicker.
    if (Message.Msg == WM_ERASEBKGND) {
        Message.Result = 0;
        return;
    }
    // Completed loads are applied on this window's thread when the message arrives; the message
    // goes no further.
    if (Message.Msg == kLoadsFinishedMessage) {
        ApplyFinishedLoads();
        Message.Result = 0;
        return;
    }
    // The completion window is forgotten but the message still goes on, so the base class sees the
    // destroy too.
    if (Message.Msg == WM_DESTROY)
        ForgetCompletionWindow();
    // A message that InteractMessage handles never reaches the base class or the repaint and
    // layout steps below.
    if (InteractMessage(Message))
        return;
    TPxView::WndProc(Message);
    // The selection outline has a different width with and without focus (see
    // DrawThumbnailSelection), so a focus change repaints.
    if (Message.Msg == WM_SETFOCUS || Message.Msg == WM_KILLFOCUS)
        Invalidate();
    // A new client size changes the columns of a grid that fits its width
    // and the scroll extent of every grid (a layout under way fits the
    // scroll bars itself and ignores the sizes it causes).
    else if (Message.Msg == WM_SIZE)
        UpdateLayout(false);
}

// Draws everything into the back buffer first and then copies it to the window in one step.
// Nothing is drawn while paintLock_ is above zero or the window has no handle.
void TImgMView::Paint()
{
    if (paintLock_ > 0 || !HandleAllocated())
        return;
    const int cw = GetClientWidth();
    const int ch = GetClientHeight();
    if (cw <= 0 || ch <= 0)
        return;
    // The back buffer is reallocated only when the client size or its 24-bit format has changed,
    // so most paints reuse it.
    if (backBuffer_->GetWidth() != cw || backBuffer_->GetHeight() != ch ||
        backBuffer_->GetPixelFormat() != px24RGB)
        backBuffer_->Allocate(cw, ch, px24RGB);
    classlib::TBitmap* vcl = backBuffer_->GetVclBitmap();
    if (!vcl)
        return;
    PaintTo(vcl);
    PxCopyToTarget(GetCanvas()->GetHandle(), cw, ch, vcl->GetCanvas()->GetHandle(),
                   TImgView::Globals().RemoteSession);
}

// Draws the whole view into Bitmap and resizes it to the client area at 24 bits first. The order
// is: background, wallpaper, each entry in range, then look-ahead queueing, trimming of far images
// and the progress and all-displayed events.
void TImgMView::PaintTo(classlib::TBitmap* Bitmap)
{
    const int cw = GetClientWidth();
    const int ch = GetClientHeight();
    if (!Bitmap || cw <= 0 || ch <= 0)
        return;
    if (Bitmap->GetPixelFormat() != classlib::pf24bit)
        Bitmap->SetPixelFormat(classlib::pf24bit);
    if (Bitmap->GetWidth() != cw || Bitmap->GetHeight() != ch)
        Bitmap->SetSize(cw, ch);

// Jumping back here leaves the scope of every local declared below, so count, drawn, allHad and
// the visible range all start afresh, and the background is painted again over the changed list.
restart:
    classlib::TCanvas* canvas = Bitmap->GetCanvas();
    PxDrawBackground(GetComponentState(), canvas, Bitmap, backgroundStyle_, GetBackground(), 0, 0, cw, ch, 0, 0, 0, 0,
                     ChessboardSize, ChessboardBrushStyle, GradientEndColor, nullptr, wallPaperStyle_);
    if (classlib::TGraphic* paper = wallPaper_->GetGraphic()) {
        const int pw = paper->GetWidth();
        const int ph = paper->GetHeight();
        if (wallPaperStyle_ == pxwoNormal)
            canvas->Draw(0, 0, paper);
        else if (wallPaperStyle_ == pxwoStretch)
            canvas->StretchDraw(RECT{0, 0, cw, ch}, paper);
        else if (pw > 0 && ph > 0)
            for (int ty = 0; ty < ch; ty += ph)
                for (int tx = 0; tx < cw; tx += pw)
                    canvas->Draw(tx, ty, paper);
    }
    const int count = GetImageCount();
    int first = 0;
    int last = count - 1;
    // Single mode and playback draw only VisibleFrame, which is clamped and written back; with 5
    // entries a VisibleFrame of 7 becomes 4.
    if (displayMode_ == mdSingle || Playing) {
        if (count == 0)
            return;
        VisibleFrame = std::clamp(VisibleFrame, 0, count - 1);
        first = last = VisibleFrame;
    }
    const int visits = last - first + 1;
    int drawn = 0;
    int firstVisible = -1;
    int lastVisible = -1;
    bool lastFixed = false;
    bool allHad = true;
    bool fetched = false;
    for (int idx = first; idx <= last; ++idx) {
        if (visits > 1 && OnDrawProgress)
            OnDrawProgress(this, static_cast<int>(static_cast<double>(idx - first + 1) / count * 100), idx);
        if (!(IsImageVisible(idx) || PaintAllThumbnails)) {
            // lastVisible is fixed at the entry before the first hidden one that follows a visible
            // run. Visible entries after that gap are still drawn but do not extend the range used
            // below.
            if (firstVisible >= 0 && !lastFixed) {
                lastVisible = idx - 1;
                lastFixed = true;
            }
            continue;
        }
        if (firstVisible < 0)
            firstVisible = idx;
        if (!HasImage(idx) && !HasDisplayCopy(idx)) {
            fetched = true;
            // Frame entries always go to the frame worker (RequestImageLoad),
            // the selected one too: reading a video frame may take seconds.
            if (IsFrameEntry(idx)) {
                RequestImageLoad(idx, drawn);
            } else if (idx == selectedImage_ || ThreadPoolSize == 0 || !RequestImageLoad(idx, drawn)) {
                // The mark lets the entry be found again after load handlers have shifted indices,
                // and it records the change count taken before loading.
                const TEntryMark mark = MarkEntry(idx);
                const bool loaded = LoadImageNow(idx);
                // The failed entry goes wherever a handler of the load moved
                // it; a handler that inserted or removed entries makes the
                // walk start again over the new list.
                if (!loaded && removeCorrupted_) {
                    if (const int at = FindMarked(mark); at >= 0)
                        RemoveImage(at);
                    goto restart;
                }
                if (mark.Changes != entryChanges_)
                    goto restart;
            }
        }
        // An entry still empty here waits for a background load, so this paint does not count as
        // complete.
        if (!HasImage(idx) && !HasDisplayCopy(idx))
            allHad = false;
        // Selection is shown only in grid mode and only when visibleSelection_ is on.
        const bool selected = (enableMultiSelect_ ? IsSelected(idx) : idx == selectedImage_) && visibleSelection_ &&
                              displayMode_ == mdGrid;
        DrawThumbnail(Bitmap, Entry(idx), idx, selected);
        ++drawn;
    }
    // No hidden entry followed the visible run, so it reaches the end of the walked range.
    if (firstVisible >= 0 && !lastFixed)
        lastVisible = last;

    if (firstVisible >= 0) {
        // Look-ahead: queue the entries that follow the visible ones.
        if (LookAheadCount > 0 && ThreadPoolSize > 0 && lastVisible + 1 < count) {
            std::vector<int> ahead;
            {
                classlib::TCriticalSectionGuard guard(starterLock_);
                lookAheadList_.clear();
                // Takes at most LookAheadCount entries and never goes past the list end. For
                // example, with 100 entries, lastVisible 39 and a count of 10, entries 40 to 49
                // are considered.
                const int n = std::min(LookAheadCount, count - 1 - lastVisible);
                for (int k = 1; k <= n; ++k) {
                    TImgMViewEntry* e = Entry(lastVisible + k);
                    // Only entries with neither a full image nor a display copy are queued.
                    if (e && !e->ImageItem && !e->CacheItem) {
                        lookAheadList_.push_back(lastVisible + k);
                        ahead.push_back(lastVisible + k);
                    }
                }
            }
            // Requests are made from the copied indices after the lock has been released.
            for (int i : ahead)
                RequestImageLoad(i, -1);
        }
        // Trimming: images far from the visible range are dropped (their
        // display copies stay).
        if (InvisibleKeepDistance >= 0) {
            // The keep distance is at least the look-ahead count, so queued entries are not
            // trimmed at once. With a visible range of 20 to 39 and d of 10, images outside 10 to
            // 49 are dropped.
            const int d = std::max(LookAheadCount, InvisibleKeepDistance);
            classlib::TCriticalSectionGuard guard(starterLock_);
            for (int i = 0; i < GetImageCount(); ++i) {
                TImgMViewEntry* e = Entry(i);
                // Only images that can be reloaded are dropped; the current item and the selected
                // entry always keep theirs.
                if ((i < firstVisible - d || i > lastVisible + d) && e->ImageItem && CanReloadImage(e) &&
                    e->ImageItem != currentItem_ && i != selectedImage_) {
                    ilist_->DeleteImage(e->ImageItem);
                    e->ImageItem = nullptr;
                }
            }
        }
    }
    if (visits > 1 && OnDrawProgress)
        OnDrawProgress(this, 100, 0);
    // Fires when every drawn entry had a picture and at least one was drawn. It fires only if the
    // previous paint was not complete or this one started loads, so repeated complete paints do
    // not repeat it.
    if (allHad && drawn > 0 && (!allDisplayed_ || fetched) && OnAllDisplayed)
        OnAllDisplayed(this);
    allDisplayed_ = allHad && drawn > 0;
}

// Draws the top caption at the cell's top edge, the bottom caption above bottomGap_, and the info
// text on the cell's last rows, each centred horizontally.
void TImgMView::DrawCaptions(classlib::TCanvas* C, TImgMViewEntry* E, int x, int y, int w, int h, bool Selected)
{
    // Sets the font and brush of one caption; a selected cell in the ACD style takes the selection
    // colours instead of the caption's own.
    auto prepare = [&](TPxMText* t) {
        C->SetFont(t->GetFont());
        C->GetBrush()->SetStyle(t->BackStyle);
        if (Selected && selectionStyle_ == pxssACD) {
            C->GetFont()->SetColor(SelectionTextColor);
            if (t->BackStyle != classlib::bsClear)
                C->GetBrush()->SetColor(SelectionBackgroundColor);
        } else if (t->BackStyle != classlib::bsClear) {
            C->GetBrush()->SetColor(t->BackColor);
        }
    };
    if (!E->TopText->Caption.empty()) {
        prepare(E->TopText.get());
        const std::wstring s = PxShortenCaption(C, E->TopText->Caption, w, E->TopText->TruncSide);
        C->TextOut(x + (w - C->TextWidth(s)) / 2, y, s);
    }
    if (!E->BottomText->Caption.empty()) {
        TPxMText* t = E->BottomText.get();
        prepare(t);
        const int th = C->TextHeight(t->Caption);
        const std::wstring s = PxShortenCaption(C, t->Caption, w, t->TruncSide);
        // In the flat style a solid caption band is filled across the full cell width, not just
        // behind the text.
        if (style_ == pxmsFlat && t->BackStyle == classlib::bsSolid)
            C->FillRect(RECT{x, y + h - bottomGap_ - th, x + w, y + h - bottomGap_});
        C->TextOut(x + (w - C->TextWidth(s)) / 2, y + h - bottomGap_ - th, s);
    }
    if (!E->InfoText->Caption.empty()) {
        TPxMText* t = E->InfoText.get();
        prepare(t);
        const int th = C->TextHeight(t->Caption);
        std::wstring s = t->Caption;
        // The info text is cut from the left, at least two characters at a time, until it leaves 4
        // spare pixels. The first cut of "abcdef" gives "...cdef".
        for (size_t k = 1; k < t->Caption.size() && w < C->TextWidth(s) + 4 && s.size() >= 2; ++k)
            s = L"..." + t->Caption.substr(k + 1);
        if (t->BackStyle == classlib::bsSolid)
            C->FillRect(RECT{x, y + h - th - 1, x + w, y + h});
        // The ACD style raises the info text one pixel more, which keeps it inside the 3D frame
        // drawn by DrawCellFrames3D.
        const int top = style_ == pxmsACD ? y + h - th - 2 : y + h - th - 1;
        if (t->BackStyle == classlib::bsSolid)
            C->FillRect(RECT{x, top, x + w, y + h});
        C->TextOut(x + (w - C->TextWidth(s) - 2) / 2 + 1, top, s);
    }
}

// One cell being drawn: where the thumbnail goes (x, y, w, h, inside a
// frame picture when there is one), the picture's height room (a), the
// fill colour, and the picture's place once drawn (left, top, dw, dh).
struct TImgMView::TThumbCell {
    int x = 0, y = 0, w = 0, h = 0;
    // Set only when both frame pictures exist; a framed cell gets no selection outline.
    bool framed = false;
    // For example, h 120, gaps of 4 and 2 and a 14-pixel bottom caption leave 100.
    int a = 0;
    classlib::TColor c = 0;
    int left = 0, top = 0, dw = 0, dh = 0;
};

// Draws one entry while holding starterLock_ for the whole cell, handler calls included. The cell
// starts at the entry's position minus the scroll origin. The frame and the Ex handler may shrink
// it, and the steps that follow all work inside the shrunk cell.
void TImgMView::DrawThumbnail(classlib::TBitmap* Bitmap, TImgMViewEntry* E, int Index, bool Selected)
{
    if (!E)
        return;
    classlib::TCriticalSectionGuard guard(starterLock_);
    classlib::TCanvas* C = Bitmap->GetCanvas();
    TThumbCell cell;
    cell.x = E->X - ViewX;
    cell.y = E->Y - ViewY;
    cell.w = thumbWidth_;
    cell.h = thumbHeight_;
    if (OnBeforeImageDraw)
        OnBeforeImageDraw(this, Index, cell.x, cell.y, C);
    PlaceThumbnailCell(Bitmap, Index, Selected, cell);

    // Bottom caption height, taken in the caption's own font, comes off the picture's height room.
    int t = 0;
    if (EnableCaptions && !E->BottomText->Caption.empty()) {
        C->SetFont(E->BottomText->GetFont());
        t = C->TextHeight(E->BottomText->Caption);
    }
    cell.a = cell.h - bottomGap_ - upperGap_ - t;
    cell.c = (Selected && selectionStyle_ == pxssACD) ? SelectionBackgroundColor
             : drawImageBackground_                   ? E->Background
                                                      : ThumbnailsBackground;
    if (fillThumbnail_)
        PxDrawBackground(GetComponentState(), C, Bitmap, thumbnailsBackgroundStyle_, cell.c, cell.x, cell.y, cell.w,
                         cell.h, cell.x, cell.y, cell.x + cell.w, cell.y + cell.h, ChessboardSize,
                         ChessboardBrushStyle, GradientEndColor, nullptr, wallPaperStyle_);

    // Defaults when no picture is drawn: dw and dh stay 0, so OnImageDraw2 gets an empty rectangle
    // at the top of the picture area.
    cell.left = cell.x;
    cell.top = cell.y + upperGap_;
    bool pictured = false;
    // An existing display copy wins over the full image; only an entry without one is resampled
    // from the full image.
    if (E->ImageItem && !E->CacheItem)
        pictured = DrawThumbnailFromImage(Bitmap, E, cell);
    else if (E->CacheItem)
        pictured = DrawThumbnailFromCache(Bitmap, E, cell);
    if (pictured)
        DrawPictureSurround(C, E, cell);
    if (EnableCaptions)
        DrawCaptions(C, E, cell.x, cell.y, cell.w, cell.h, Selected);
    if (style_ == pxmsACD)
        DrawCellFrames3D(C, E, cell);
    if (OnImageDraw)
        OnImageDraw(this, Index, cell.x, cell.y, C);
    if (OnImageDraw2)
        OnImageDraw2(this, Index, cell.x, cell.y, RECT{cell.left, cell.top, cell.left + cell.dw, cell.top + cell.dh},
                     C);
    if (thumbnailsBorderWidth_ > 0)
        DrawThumbnailBorder(C, cell);
    // The Ex handler or a frame picture takes over the look of the cell, so no outline is drawn
    // then.
    if (Selected && selectionStyle_ != pxssACD && !OnBeforeImageDrawEx && !cell.framed)
        DrawThumbnailSelection(C, cell);
}

// Picks the frame for the selection state and stretches it over the whole cell, resampling only
// when the sizes differ. The cell is then moved into ThumbnailFrameRect; a cell at (10,20) with a
// rect of {8,8,92,72} becomes 84 by 64 at (18,28).
void TImgMView::PlaceThumbnailCell(classlib::TBitmap* Bitmap, int Index, bool Selected, TThumbCell& Cell)
{
    // Frame pictures: the cell shows the frame, the thumbnail goes into its
    // inner rectangle.
    Cell.framed = thumbnailFrame_ && thumbnailFrameSelected_;
    if (Cell.framed) {
        TPxBitmap* frame = Selected ? thumbnailFrameSelected_.get() : thumbnailFrame_.get();
        if (!frame->IsEmpty() && Cell.w > 0 && Cell.h > 0) {
            // Pending GDI drawing is flushed before the pixels of the target bitmap are written
            // directly.
            GdiFlush();
            RenderToVclBitmap(*frame, Bitmap, nullptr, nullptr, nullptr, nullptr, Cell.x, Cell.y, Cell.w, Cell.h, 0, 0,
                              frame->GetWidth(), frame->GetHeight(), true, false, 255,
                              frame->GetWidth() == Cell.w && frame->GetHeight() == Cell.h ? rfNone : rfFastLinear,
                              true, 0);
        }
        Cell.x += ThumbnailFrameRect.left;
        Cell.y += ThumbnailFrameRect.top;
        Cell.w = ThumbnailFrameRect.right - ThumbnailFrameRect.left;
        Cell.h = ThumbnailFrameRect.bottom - ThumbnailFrameRect.top;
    }
    if (OnBeforeImageDrawEx) {
        // The handler sees the cell as a rectangle from 0,0 and may move or shrink it; its result
        // is applied relative to the current cell.
        RECT r{0, 0, Cell.w, Cell.h};
        OnBeforeImageDrawEx(this, Index, Cell.x, Cell.y, Bitmap, r);
        Cell.x += r.left;
        Cell.y += r.top;
        Cell.w = r.right - r.left;
        Cell.h = r.bottom - r.top;
    }
}

// Resamples the full image to display size, optionally rounds its corners and adds a shadow, draws
// it centred in the cell, and can keep it as a display copy. It returns false when there is
// nothing to draw.
bool TImgMView::DrawThumbnailFromImage(classlib::TBitmap* Bitmap, TImgMViewEntry* E, TThumbCell& Cell)
{
    const int W = ilist_->GetImageWidth(E->ImageItem);
    const int H = ilist_->GetImageHeight(E->ImageItem);
    if (W < 1 || H <= 0 || Cell.w <= 0 || Cell.a <= 0)
        return false;
    // Small images stay at their own size unless EnlargeSmallImages is set; larger ones are fitted
    // into w by a.
    if (EnlargeSmallImages || W > Cell.w || H > Cell.a)
        PxAspectFit(W, H, Cell.w, Cell.a, Cell.dw, Cell.dh);
    else {
        Cell.dw = W;
        Cell.dh = H;
    }
    const int dw = Cell.dw, dh = Cell.dh;
    // Centred in the width and in the height room below upperGap_; a w of 100 and a dw of 80 put
    // the picture 10 pixels in.
    Cell.left = Cell.x + std::abs(Cell.w - dw) / 2;
    Cell.top = Cell.y + upperGap_ + std::abs(Cell.a - dh) / 2;
    TPxBitmap* src = ilist_->GetBitmap(E->ImageItem);
    if (!src)
        return false;
    auto display = std::make_unique<TPxBitmap>();
    display->SetLocation(pxMemory);
    // One-bit images being reduced always use the fast linear filter, whatever
    // ThumbnailDisplayFilter is.
    const bool reduce1 = src->GetPixelFormat() == px1g && (dw < W || dh < H);
    if (display->Allocate(dw, dh, src->GetPixelFormat()))
        PxResampleBitmap(src, display.get(), reduce1 ? rfFastLinear : ThumbnailDisplayFilter);
    // The full bitmap is released as soon as the resample is done.
    ilist_->ReleaseBitmap(src, false);
    if (RoundCornersDivisor > 0 && !display->IsEmpty()) {
        // The radius comes from the cell, not the picture: 100 by 80 with a divisor of 8 gives 10.
        const int r = std::min(Cell.w, Cell.h) / RoundCornersDivisor;
        PxRoundCorners(display.get(), r, r, 0, 0, 0);
    }
    // The picture fills the display copy unless the shadow step below narrows it.
    E->ImageRect = RECT{0, 0, dw, dh};
    if (SoftShadow.Enabled && !display->IsEmpty())
        display = AddThumbnailShadow(std::move(display), E);
    if (display->IsEmpty())
        return false;
    RenderToVclBitmap(*display, Bitmap, nullptr, nullptr, nullptr, nullptr, Cell.left, Cell.top, dw, dh, 0, 0, dw, dh,
                      enableAlphaChannel_, false, 255, rfNone, true, 0);
    if (CacheDisplayCopies) {
        E->CacheItem = icache_->AddBitmap(display.get());
        if (E->CacheItem) {
            // The copy keeps the source size of the full image, so that size stays known after the
            // full image is trimmed.
            E->CacheItem->SourceWidth = E->ImageItem->SourceWidth;
            E->CacheItem->SourceHeight = E->ImageItem->SourceHeight;
        }
    }
    return true;
}

// Draws the stored display copy at its own size, centred like a freshly made one, and releases it
// again.
bool TImgMView::DrawThumbnailFromCache(classlib::TBitmap* Bitmap, TImgMViewEntry* E, TThumbCell& Cell)
{
    TPxBitmap* copy = icache_->GetBitmap(E->CacheItem);
    if (!copy)
        return false;
    Cell.dw = copy->GetWidth();
    Cell.dh = copy->GetHeight();
    Cell.left = Cell.x + std::abs(Cell.w - Cell.dw) / 2;
    Cell.top = Cell.y + upperGap_ + std::abs(Cell.a - Cell.dh) / 2;
    // The same alpha rule as the first drawing of the copy.
    RenderToVclBitmap(*copy, Bitmap, nullptr, nullptr, nullptr, nullptr, Cell.left, Cell.top, Cell.dw, Cell.dh, 0, 0,
                      Cell.dw, Cell.dh, enableAlphaChannel_, false, 255, rfNone, true, 0);
    icache_->ReleaseBitmap(copy, false);
    return true;
}

// Draws the optional inner border around the picture's own rectangle. It then fills the four
// strips around the picture (left, right, above, below) with the cell colour.
void TImgMView::DrawPictureSurround(classlib::TCanvas* C, TImgMViewEntry* E, const TThumbCell& Cell)
{
    const int x = Cell.x, y = Cell.y, w = Cell.w, h = Cell.h;
    const int left = Cell.left, top = Cell.top, dw = Cell.dw, dh = Cell.dh;
    if (thumbnailsInternalBorder_) {
        C->GetPen()->SetColor(thumbnailsInternalBorderColor_);
        C->GetPen()->SetWidth(1);
        C->GetBrush()->SetStyle(classlib::bsClear);
        C->Rectangle(E->ImageRect.left + left, E->ImageRect.top + top, E->ImageRect.right + left,
                     E->ImageRect.bottom + top);
    }
    if (fillThumbnail_) {
        FillSolid(C, RECT{x, y, left, y + h}, Cell.c);
        FillSolid(C, RECT{left + dw, y, x + w, y + h}, Cell.c);
        FillSolid(C, RECT{left, y, left + dw, top}, Cell.c);
        FillSolid(C, RECT{left, top + dh, left + dw, y + h}, Cell.c);
    }
}

// b is the height of the info band plus 3. The upper frame stops above that band, and the band
// gets its own frame. The upper frame is drawn only when there are gaps or a bottom caption.
void TImgMView::DrawCellFrames3D(classlib::TCanvas* C, TImgMViewEntry* E, const TThumbCell& Cell)
{
    const int x = Cell.x, y = Cell.y, w = Cell.w, h = Cell.h;
    const bool info = EnableCaptions && !E->InfoText->Caption.empty();
    int b = 0;
    if (info) {
        C->SetFont(E->InfoText->GetFont());
        b = C->TextHeight(E->InfoText->Caption) + 3;
    }
    if (bottomGap_ + upperGap_ > 0 || (EnableCaptions && !E->BottomText->Caption.empty()))
        PxDrawFrame3D(C, x, y, x + w - 1, y + h - b - 1, classlib::clBlack, classlib::clWhite);
    if (info)
        PxDrawFrame3D(C, x, y + h - b, x + w - 1, y + h - 1, classlib::clBlack, classlib::clWhite);
}

void TImgMView::DrawThumbnailBorder(classlib::TCanvas* C, const TThumbCell& Cell)
{
    const int x = Cell.x, y = Cell.y, w = Cell.w, h = Cell.h;
    C->GetPen()->SetWidth(1);
    C->GetPen()->SetColor(thumbnailsBorderColor_);
    C->GetBrush()->SetStyle(classlib::bsClear);
    // Each pass draws a one-pixel ring one pixel further out, so a width of 2 adds rings 1 and 2
    // pixels outside the cell.
    for (int i = 1; i <= thumbnailsBorderWidth_; ++i) {
        if (RoundCornersDivisor > 0) {
            const int r = std::min(w, h) / RoundCornersDivisor;
            C->RoundRect(x - i, y - i, x + w + i, y + h + i, r, r);
        } else {
            C->Rectangle(x - i, y - i, x + w + i, y + h + i);
        }
    }
}

void TImgMView::DrawThumbnailSelection(classlib::TCanvas* C, const TThumbCell& Cell)
{
    const int x = Cell.x, y = Cell.y, w = Cell.w, h = Cell.h;
    // The outline width depends on focus, which is why focus changes repaint in WndProc.
    const int width = Focused() ? selectionWidth_ : SelectionWidthNoFocus;
    C->GetPen()->SetStyle(classlib::psSolid);
    C->GetPen()->SetMode(classlib::pmCopy);
    {
        // Anti-aliased through the drawing canvas (opaque plain drawing when
        // the graphics library is not there).
        TPxCanvas pc(C, true, true);
        pc.GetPen()->SetColor(selectionColor_);
        pc.GetBrush()->SetStyle(classlib::bsClear);
        // An anti-aliased outline is one rounded rectangle of the full pen width on the cell edge.
        // Otherwise rings of one pixel are drawn outward, as for the border.
        if (SelectionAntialiased && width > 0) {
            pc.GetPen()->SetWidth(static_cast<float>(width));
            pc.RoundRect(x, y, x + w, y + h, 4, 4);
        } else {
            pc.GetPen()->SetWidth(1);
            for (int i = 1; i <= width; ++i)
                pc.Rectangle(x - i, y - i, x + w + i, y + h + i);
        }
    }
    // Runs after the drawing canvas's scope has ended, leaving C with a one-pixel pen for the next
    // cell.
    C->GetPen()->SetWidth(1);
}

// Adds the shadow in 24 bits, which makes the bitmap larger, then scales the result back to the
// original display size. ImageRect is shrunk to where the picture itself ends up. If the shadowed
// bitmap is empty or the new one cannot be allocated, the enlarged bitmap is returned and
// ImageRect is left as it was.
std::unique_ptr<TPxBitmap> TImgMView::AddThumbnailShadow(std::unique_ptr<TPxBitmap> Display, TImgMViewEntry* E)
{
    const int dw = Display->GetWidth();
    const int dh = Display->GetHeight();
    if (Display->GetPixelFormat() != px24RGB)
        Display->SetPixelFormat(px24RGB);
    PxAddSoftShadow(Display.get(), SoftShadow.OffsetX, SoftShadow.OffsetY, SoftShadow.Radius, SoftShadow.Intensity,
                    true, PxColorToRGB(SoftShadow.ShadowColor), TPxProgressEvent(), nullptr);
    const int gw = Display->GetWidth();
    const int gh = Display->GetHeight();
    if (gw <= 0 || gh <= 0)
        return Display;
    // Picture and shadow together fit the display size again.
    auto back = std::make_unique<TPxBitmap>();
    back->SetLocation(pxMemory);
    if (!back->Allocate(dw, dh, px24RGB))
        return Display;
    PxResampleBitmap(Display.get(), back.get(), rfTriangle);
    // The growth is taken as split evenly on both sides. With dw 100 and gw 120 the margin is 10,
    // and ImageRect runs from 8 to 91 after the scale-down.
    const double mx = (gw - dw) / 2.0;
    const double my = (gh - dh) / 2.0;
    E->ImageRect = RECT{static_cast<LONG>(mx * dw / gw), static_cast<LONG>(my * dh / gh),
                        static_cast<LONG>((mx + dw - 1) * dw / gw) + 1, static_cast<LONG>((my + dh - 1) * dh / gh) + 1};
    return back;
}

// Makes the picture shown for an entry that failed to load. A handler gets a bitmap of thumbnail
// size first and can take over by setting handled. Otherwise a "?" is drawn on white at twice the
// thumbnail size and copied into Bitmap row by row.
void TImgMView::DoWrongImage(TPxBitmap* Bitmap, int Index)
{
    if (!Bitmap)
        return;
    if (OnWrongImage) {
        Bitmap->Allocate(thumbWidth_, thumbHeight_, px24RGB);
        bool handled = false;
        OnWrongImage(this, Bitmap, Index, handled);
        if (handled)
            return;
    }
    const int bw = 2 * thumbWidth_;
    const int bh = 2 * thumbHeight_;
    if (bw <= 0 || bh <= 0)
        return;
    classlib::TBitmap dib;
    dib.SetPixelFormat(classlib::pf24bit);
    dib.SetSize(bw, bh);
    classlib::TCanvas* C = dib.GetCanvas();
    C->GetBrush()->SetStyle(classlib::bsSolid);
    C->GetBrush()->SetColor(classlib::clWhite);
    C->FillRect(RECT{0, 0, bw, bh});
    C->GetFont()->SetName(L"Arial");
    C->GetFont()->SetColor(static_cast<classlib::TColor>(0xFF0000));
    // The font grows with the thumbnail height: 100 gives 120 and 60 gives 100.
    C->GetFont()->SetSize(thumbHeight_ >= 80 ? 2 * (thumbHeight_ - 40) : 2 * (thumbHeight_ - 10));
    C->GetBrush()->SetStyle(classlib::bsClear);
    const SIZE ext = C->TextExtent(L"?");
    C->TextOut((bw - ext.cx) / 2, (bh - ext.cy) / 2, L"?");
    // GDI text drawing is flushed before the DIB's rows are read directly.
    GdiFlush();
    if (!Bitmap->Allocate(bw, bh, px24RGB))
        return;
    Bitmap->RemoveAlphaChannel(false, 0);
    for (int row = 0; row < bh; ++row) {
        uint8_t* dst = Bitmap->GetScanline(row);
        const void* src = dib.GetScanLine(row);
        if (dst && src)
            std::memcpy(dst, src, static_cast<size_t>(bw) * 3);
    }
}

}  // namespace imaging
