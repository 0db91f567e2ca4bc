/*
 * Keeps the list's thumbnail view: an image list sized to the thumbnail settings stands in for the
 * large icons while thumbnails are on. On an item's first image request, ItemImageIndex adds a
 * framed placeholder showing the item's kind icon and queues a work item on the shell pool.
 * SetThumbnail then receives the finished picture through the sink, frames it and replaces the
 * placeholder in place. Changing the size or border colour rebuilds the image list and makes every
 * item ask again. settingThumbnails_ and settingThumbnail_ guard the re-entrant paths between
 * these setters.
 */
#include "controls/shell/ShellList.h"

#include <shlobj.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "classlib/Bitmap.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/FileCtrl.h"
#include "classlib/ScopeGuard.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShWideStr.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/shell/ShellListPrivate.h"

namespace shell {

void TShellList::MakeThumbnailImages()
{
    // The old list is destroyed only after the view has been given the new one, so the control
    // never holds a destroyed image list.
    HIMAGELIST old = thumbImages_;
    // The list starts empty and grows 32 images at a time; each image is exactly thumbWidth_ x
    // thumbHeight_.
    thumbImages_ = ::ImageList_Create(thumbWidth_, thumbHeight_, ILC_COLOR24, 0, 32);
    if (thumbnails_) SetLargeImages(thumbImages_);
    if (old) ::ImageList_Destroy(old);
}

void TShellList::SetThumbnails(bool Value)
{
    if (Value == thumbnails_) return;
    thumbnails_ = Value;
    SetLargeImages(Value ? thumbImages_ : largeIcons_->GetHandle());
    if (Value) {
        // Marks the switch to icon view as the thumbnail switch itself, so SetViewStyle does not
        // take it as the user leaving thumbnails.
        settingThumbnails_ = true;
        SetViewStyle(classlib::vsIcon);
        settingThumbnails_ = false;
    }
    Populate();
}

void TShellList::SetViewStyle(classlib::TViewStyle Value)
{
    if (Value == GetViewStyle()) return;
    // Any other change of style while thumbnails are shown turns them off and puts the large icons
    // back before the style changes.
    const bool leave = thumbnails_ && !settingThumbnails_;
    if (leave) {
        thumbnails_ = false;
        SetLargeImages(largeIcons_->GetHandle());
    }
    classlib::TListView::SetViewStyle(Value);
    if (leave) Populate();
    ShowSortArrow();
}

void TShellList::RemakeThumbnails()
{
    // Set while an OnThumbnailUpdated handler runs, so a handler that changes the size or border
    // does not rebuild the list it is drawing into.
    if (settingThumbnail_) return;
    MakeThumbnailImages();
    if (!thumbnails_) return;
    // The pictures in the old list are gone: every item asks again. The
    // list's folder reads are not work of the pool: a fill or a look for
    // what changed under way goes on.
    CancelWork(nullptr, this);
    classlib::TListItems* items = GetItems();
    items->BeginUpdate();
    for (int i = 0; i < items->GetCount(); ++i) {
        TShellListItem* record = ShellItem(items->GetItem(i));
        if (!record) continue;
        // Clearing IconAsked and the image index makes ItemImageIndex add a fresh placeholder and
        // queue a new thumbnail for the item.
        record->IconAsked = false;
        items->GetItem(i)->SetImageIndex(-1);
    }
    items->EndUpdate();
    if (HandleAllocated()) SendToWindow(LVM_ARRANGE, LVA_DEFAULT, 0);
}

void TShellList::SetThumbnailSize(int Width, int Height)
{
    if (Width <= 0 || Height <= 0 || (Width == thumbWidth_ && Height == thumbHeight_)) return;
    thumbWidth_ = Width;
    thumbHeight_ = Height;
    RemakeThumbnails();
}

void TShellList::SetThumbnailBorderColor(classlib::TColor Value)
{
    if (Value == thumbBorder_) return;
    thumbBorder_ = Value;
    RemakeThumbnails();
}

namespace {

// A picture of Width x Height over the window colour with Source (when
// given) fitted into it keeping its proportions, and a frame of Border;
// the caller owns the handle.
HBITMAP FramedPicture(HBITMAP Source, int Width, int Height, COLORREF Border)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = Width;
    // A negative height gives a top-down DIB.
    info.bmiHeader.biHeight = -Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP result = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!result) return nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    {
        classlib::TSelectObjectScope selectResult(dc, result);
        RECT all{0, 0, Width, Height};
        ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_WINDOW));
        BITMAP src{};
        if (Source && ::GetObjectW(Source, sizeof(src), &src) && src.bmWidth > 0 && src.bmHeight > 0) {
            // Scaled down to fit inside the frame, never up.
            const int room = 2;
            // For example, a 400x300 source in a 100x100 frame with room 2 gives scale min(1,
            // 96/400, 96/300) = 0.24, a 96x72 picture drawn at (2,14).
            const double scale =
                std::min({1.0, double(Width - 2 * room) / src.bmWidth, double(Height - 2 * room) / src.bmHeight});
            const int w = std::max(1, int(src.bmWidth * scale)), h = std::max(1, int(src.bmHeight * scale));
            HDC from = ::CreateCompatibleDC(nullptr);
            {
                classlib::TSelectObjectScope selectSource(from, Source);
                ::SetStretchBltMode(dc, HALFTONE);
                ::StretchBlt(dc, (Width - w) / 2, (Height - h) / 2, w, h, from, 0, 0, src.bmWidth, src.bmHeight,
                             SRCCOPY);
            }
            ::DeleteDC(from);
        }
        // The frame is drawn last, on top of the picture's edge pixels.
        HBRUSH frame = ::CreateSolidBrush(Border);
        ::FrameRect(dc, &all, frame);
        ::DeleteObject(frame);
    }
    ::DeleteDC(dc);
    return result;
}

}  // namespace

int TShellList::AddPlaceholder(const TShellListItem* Record)
{
    int icon = Record->IsFolder() ? GetIconIndexOfFolder(false)
                                  : GetExtensionIconIndex(classlib::ExtractFileExt(Record->ObjectName), si_large, false);
    // An empty framed picture; the kind icon is centred on it below.
    HBITMAP picture = FramedPicture(nullptr, thumbWidth_, thumbHeight_, classlib::ColorToRGB(thumbBorder_));
    if (!picture) return -1;
    if (icon >= 0) {
        HIMAGELIST large = nullptr;
        SHFILEINFOW info{};
        // With SHGFI_USEFILEATTRIBUTES the name "x" is never looked up on disk; the call is used
        // only for its return value, the system's large image list, in which icon is an index.
        large = reinterpret_cast<HIMAGELIST>(
            ::SHGetFileInfoW(L"x", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES));
        // 32x32 is assumed when the system list cannot be had; nothing is drawn then.
        int w = 32, h = 32;
        if (large) ::ImageList_GetIconSize(large, &w, &h);
        HDC dc = ::CreateCompatibleDC(nullptr);
        {
            classlib::TSelectObjectScope select(dc, picture);
            if (large) ::ImageList_Draw(large, icon, dc, (thumbWidth_ - w) / 2, (thumbHeight_ - h) / 2, ILD_TRANSPARENT);
        }
        ::DeleteDC(dc);
    }
    auto placeholder = std::make_unique<classlib::TBitmap>();
    placeholder->SetHandle(picture);
    // ImageList_Add copies the pixels, so the placeholder's bitmap is not needed after this call.
    const int index = ::ImageList_Add(thumbImages_, placeholder->GetHandle(), nullptr);
    // The handler may draw on the placeholder too.
    if (index >= 0 && OnThumbnailUpdated) {
        // Raising settingThumbnail_ makes a RemakeThumbnails called by the handler do nothing.
        classlib::TValueScope<bool> setting(settingThumbnail_, true);
        OnThumbnailUpdated(this, index, placeholder.get());
        ::ImageList_Replace(thumbImages_, index, placeholder->GetHandle(), nullptr);
    }
    return index;
}

void TShellList::QueueThumbnail(TShellListItem* Record, int ImageIndex)
{
    if (!Record->Pidl || !browser_->FolderIDList()) return;
    TPidl absolute = PidlCombine(browser_->FolderIDList(), Record->Pidl.get());
    // The record is the work item's tag: SetThumbnail looks it up in records_ to find the item the
    // picture belongs to.
    ShellWorkPool()->AddWorkItem(new TThumbnailWorkItem(absolute.get(), true, this, Record, ImageIndex, thumbSink_,
                                                        thumbHeight_, thumbWidth_));
}

void TShellList::SetThumbnail(classlib::TBitmap* Bitmap, int ImageIndex, classlib::TObject* Tag)
{
    // Owning the bitmap from the start frees it on every early return.
    std::unique_ptr<classlib::TBitmap> owned(Bitmap);
    // Only indexes of images that exist: the count itself is one too far.
    if (!Bitmap || !thumbImages_ || ImageIndex < 0 || ImageIndex >= ::ImageList_GetImageCount(thumbImages_)) return;
    auto it = records_.find(Tag);
    // A picture for an item that is gone, or whose image slot has changed since it was queued (for
    // example after RemakeThumbnails), is dropped.
    if (it == records_.end() || it->second->Item->GetImageIndex() != ImageIndex) return;
    HBITMAP picture = FramedPicture(Bitmap->GetHandle(), thumbWidth_, thumbHeight_, classlib::ColorToRGB(thumbBorder_));
    if (!picture) return;
    auto framed = std::make_unique<classlib::TBitmap>();
    framed->SetHandle(picture);
    {
        classlib::TValueScope<bool> setting(settingThumbnail_, true);
        OnThumbnailUpdated(this, ImageIndex, framed.get());
        ::ImageList_Replace(thumbImages_, ImageIndex, framed->GetHandle(), nullptr);
    }
    // Only the one row is redrawn: the image list changed without the list view being told.
    const int row = GetItems()->IndexOf(it->second->Item);
    if (HandleAllocated() && row >= 0) SendToWindow(LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
}

int TShellList::ItemImageIndex(classlib::TListItem* Item)
{
    // Details are filled before the image is decided.
    FillDetails(Item);
    TShellListItem* record = ShellItem(Item);
    if (thumbnails_) {
        if (record && !record->IconAsked) {
            record->IconAsked = true;
            const int index = AddPlaceholder(record);
            Item->SetImageIndex(index);
            // The parent-folder entry keeps its placeholder; no thumbnail is asked for it.
            if (index >= 0 && !record->IsParentFolder()) QueueThumbnail(record, index);
        }
        return Item->GetImageIndex();
    }
    // Outside thumbnails, each item asks only once, and only when it has a pidl within a folder
    // with an ID list.
    if (record && !record->IconAsked && record->Pidl && browser_->FolderIDList()) {
        record->IconAsked = true;
        // The icon of its kind at once (a plain folder's, or that of the
        // file's extension); the object's own follows from the work pool.
        if (Item->GetImageIndex() < 0 && (record->IsFolder() || !record->ObjectName.empty()))
            Item->SetImageIndex(record->IsFolder()
                                    ? GetIconIndexOfFolder(false)
                                    : GetExtensionIconIndex(classlib::ExtractFileExt(record->ObjectName), si_small, false));
        QueueIcon(this, record, PidlCombine(browser_->FolderIDList(), record->Pidl.get()), 0);
        // Queue slot 1 fetches the overlay, only when overlays are shown.
        if (showOverlayIcons_) QueueIcon(this, record, PidlCombine(browser_->FolderIDList(), record->Pidl.get()), 1);
        OnGetImageIndex(this, Item);
    }
    return Item->GetImageIndex();
}

}  // namespace shell
