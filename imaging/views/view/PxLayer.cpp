/*
 * Implements one layer of an image view. The constructor either shares the source image or makes
 * an empty one of the same size and storage, and gives the layer a new GUID. The coordinate
 * methods map client positions to pixels of the layer's image through the owner view's zoom and
 * conversions, scaling between the displayed size and the image size. SaveToStream writes a
 * fixed-order record and fills in its length at the end. LoadFromStream ignores that length and
 * reads the fields in the same order, so the two methods must change together.
 */
#include "imaging/views/view/PxLayer.h"

#include <objbase.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/StreamRecords.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxRawDump.h"
#include "imaging/views/view/ImgView.h"

namespace imaging {

namespace {

using namespace classlib::streamrec;

// A bool is one byte, 1 or 0; GetBool takes any nonzero byte as true.
void PutBool(classlib::TStream* Stream, bool Value) { Put<uint8_t>(Stream, Value ? 1 : 0); }
bool GetBool(classlib::TStream* Stream) { return Get<uint8_t>(Stream) != 0; }


}  // namespace

TPxLayer::TPxLayer(TImgView* AOwner, bool Share, TPxBitmap* Source) : Owner(AOwner)
{
    // Shared layers get a new GUID too; LoadFromStream later overwrites it with the one in the
    // record.
    CoCreateGuid(&Guid);
    if (Share) {
        Bitmap = Source;
    } else {
        auto image = std::make_unique<TPxBitmap>();
        if (Source) {
            // A source held in a class-library bitmap gets its own bitmap of the same pixel format
            // and size, attached to the new image. Pixels are not copied. ownedVcl_ keeps that
            // bitmap until FreeBitmap has deleted the image that wraps it.
            if (Source->GetLocation() == pxTBitmap && Source->GetVclBitmap()) {
                auto vcl = std::make_unique<classlib::TBitmap>();
                vcl->SetSize(1, 1);
                vcl->SetPixelFormat(Source->GetVclBitmap()->GetPixelFormat());
                vcl->SetSize(Source->GetWidth(), Source->GetHeight());
                image->AttachVclBitmap(vcl.get(), true);
                image->LegacyBitmap = Source->LegacyBitmap;
                ownedVcl_ = std::move(vcl);
            } else {
                // Other storage keeps the source's location, and pixels are allocated only for a
                // non-empty size, so a 0-wide source gives an empty image.
                image->SetLocation(Source->GetLocation());
                if (Source->GetWidth() > 0 && Source->GetHeight() > 0)
                    image->Allocate(Source->GetWidth(), Source->GetHeight(), Source->GetPixelFormat());
            }
        }
        // From here on the image is held only through the raw Bitmap pointer and freed by
        // FreeBitmap.
        Bitmap = image.release();
    }
    // Set in both branches, so FreeBitmap deletes Bitmap, including a shared Source, unless a
    // caller clears OwnsBitmap.
    OwnsBitmap = true;
    SetDefaults();
}

TPxLayer::~TPxLayer()
{
    FreeBitmap();
    // A block is freed only while UserDataLen > 0; Assign sets it to 0, so a borrowed reference is
    // never freed here.
    if (UserDataLen > 0)
        delete[] static_cast<uint8_t*>(UserData);
}

void TPxLayer::FreeBitmap()
{
    // The image goes before the class-library bitmap it wraps.
    if (OwnsBitmap)
        delete Bitmap;
    // Cleared even when the image was not owned, so nothing points to it afterwards.
    Bitmap = nullptr;
    ownedVcl_.reset();
}

// Resetting frees any bitmap adopted before; passing nullptr just frees the current one.
void TPxLayer::AdoptVclBitmap(classlib::TBitmap* Value) { ownedVcl_.reset(Value); }

void TPxLayer::FreeAdoptedVclBitmap() { ownedVcl_.reset(); }

void TPxLayer::SetDefaults()
{
    Width = 0;
    Height = 0;
    Rotate = 0;
    Visible = true;
    ShowBox = true;
    Transparency = 255;
    PosX = 0;
    PosY = 0;
    ScreenRect = RECT{0, 0, 0, 0};
    ClipToBase = false;
    Locked = false;
    Selectable = true;
    Magnify = false;
    MagnifyRate = 2.0;
    MagnifyShape = 0;
    MagnifySource = 1;
    BlendMode = 0;
    UserData = nullptr;
    UserDataLen = 0;
    IsMask = false;
    std::memset(DrawRect, 0, sizeof(DrawRect));
    std::memset(Corners, 0, sizeof(Corners));
    DimOutside = false;
    RotateCenterX = 0.5;
    RotateCenterY = 0.5;
}

void TPxLayer::Assign(const TPxLayer& Source)
{
    // Without this guard a self-assign would still set UserDataLen to 0, and the layer would stop
    // freeing its own block.
    if (&Source == this)
        return;
    Width = Source.Width;
    Height = Source.Height;
    // Image content is copied only when both layers have an image; a layer with no image stays
    // without one.
    if (Bitmap && Source.Bitmap)
        Bitmap->Assign(Source.Bitmap);
    Visible = Source.Visible;
    ShowBox = Source.ShowBox;
    Selectable = Source.Selectable;
    Transparency = Source.Transparency;
    PosX = Source.PosX;
    PosY = Source.PosY;
    ScreenRect = Source.ScreenRect;
    ClipToBase = Source.ClipToBase;
    Locked = Source.Locked;
    Magnify = Source.Magnify;
    MagnifyRate = Source.MagnifyRate;
    MagnifyShape = Source.MagnifyShape;
    MagnifySource = Source.MagnifySource;
    BlendMode = Source.BlendMode;
    // The reference only: the source keeps freeing its block.
    if (UserDataLen > 0 && UserData != Source.UserData)
        delete[] static_cast<uint8_t*>(UserData);
    UserData = Source.UserData;
    UserDataLen = 0;
    ResampleFilter = Source.ResampleFilter;
    UseResampleFilter = Source.UseResampleFilter;
    Name = Source.Name;
    Description = Source.Description;
    IsMask = Source.IsMask;
    DimOutside = Source.DimOutside;
}

// A Width of 0 means "use the image's width"; with no image it returns 0.
int TPxLayer::GetWidth() const { return Width != 0 || !Bitmap ? Width : Bitmap->GetWidth(); }

int TPxLayer::GetHeight() const { return Height != 0 || !Bitmap ? Height : Bitmap->GetHeight(); }

void TPxLayer::SetRotation(double Angle)
{
    // 720 and -360 are stored as 0 (fmod gives ±0, which compares equal to 0.0); 450 stays 450 and
    // is not reduced to 90.
    if (Angle == std::trunc(Angle) && std::fmod(Angle, 360.0) == 0.0)
        Rotate = 0;
    else
        Rotate = Angle;
}

TPxBitmap* TPxLayer::ShownImage() const
{
    // The index is range-checked before GetLayer; for the current layer the owner's image is used
    // because Bitmap may lag behind it.
    if (Owner) {
        const int current = Owner->GetLayersCurrent();
        if (current >= 0 && current < Owner->GetLayersCount() && Owner->GetLayer(current) == this)
            return Owner->GetPxBitmap();
    }
    return Bitmap;
}

namespace {

int RoundToInt(double Value) { return static_cast<int>(classlib::Round(Value)); }

// One axis of ScreenToLayerX/Y: the client position less the layer's zoomed
// offset goes to a layer-0 bitmap position, which is scaled from the
// displayed size to the image size.
int ScreenToLayerAxis(int Bitmap0, int Shown, int ImageSize)
{
    // Avoids dividing by a zero displayed size.
    if (Shown == 0)
        return 0;
    // For example, a layer-0 position of 50 on a 200-pixel display of a 400-pixel image gives 50 /
    // 200 * 400 = 100.
    return RoundToInt(static_cast<double>(Bitmap0) / Shown * ImageSize);
}

int LayerToBitmap0Axis(int X, int Shown, int ImageSize)
{
    // The reverse: 100 / 400 * 200 = 50. An empty image passes X through unchanged.
    return ImageSize == 0 ? X : RoundToInt(static_cast<double>(X) / ImageSize * Shown);
}

}  // namespace

int TPxLayer::ScreenToLayerX(int X) const
{
    TPxBitmap* img = ShownImage();
    const int bw = img ? img->GetWidth() : 0;
    const int w = Width != 0 ? Width : bw;
    if (w == 0 || !Owner)
        return 0;
    // PosX is scaled by the zoom percentage before it is subtracted: PosX 10 at zoom 200 shifts
    // the position by 20 client pixels.
    return ScreenToLayerAxis(Owner->ScreenToBitmapX(X - RoundToInt(PosX * (Owner->GetZoomX() / 100))), w, bw);
}

int TPxLayer::ScreenToLayerY(int Y) const
{
    TPxBitmap* img = ShownImage();
    const int bh = img ? img->GetHeight() : 0;
    const int h = Height != 0 ? Height : bh;
    if (h == 0 || !Owner)
        return 0;
    return ScreenToLayerAxis(Owner->ScreenToBitmapY(Y - RoundToInt(PosY * (Owner->GetZoomY() / 100))), h, bh);
}

int TPxLayer::LayerToScreenX(int X) const
{
    if (!Owner)
        return X;
    TPxBitmap* img = ShownImage();
    const int bw = img ? img->GetWidth() : 0;
    const int w = Width != 0 ? Width : bw;
    // Layer pixel, then layer-0 pixel, then client position, plus the same zoomed offset that
    // ScreenToLayerX subtracts.
    return Owner->BitmapToScreenX(LayerToBitmap0Axis(X, w, bw)) + RoundToInt(PosX * (Owner->GetZoomX() / 100));
}

int TPxLayer::LayerToScreenY(int Y) const
{
    if (!Owner)
        return Y;
    TPxBitmap* img = ShownImage();
    const int bh = img ? img->GetHeight() : 0;
    const int h = Height != 0 ? Height : bh;
    return Owner->BitmapToScreenY(LayerToBitmap0Axis(Y, h, bh)) + RoundToInt(PosY * (Owner->GetZoomY() / 100));
}

void TPxLayer::SaveToStream(classlib::TStream* Stream, bool WithBitmap)
{
    const int64_t start = Stream->GetPosition();
    // A placeholder for the record length, filled in at the end once the size is known.
    Put<int32_t>(Stream, 0);
    Stream->WriteBuffer(&Guid, sizeof(Guid));
    Put<int32_t>(Stream, Width);
    Put<int32_t>(Stream, Height);
    PutBool(Stream, Visible);
    PutBool(Stream, ShowBox);
    PutBool(Stream, Selectable);
    Put<int32_t>(Stream, Transparency);
    Put<int32_t>(Stream, PosX);
    Put<int32_t>(Stream, PosY);
    const int32_t rect[4] = {ScreenRect.left, ScreenRect.top, ScreenRect.right, ScreenRect.bottom};
    Stream->WriteBuffer(rect, sizeof(rect));
    PutBool(Stream, ClipToBase);
    PutBool(Stream, Locked);
    // The magnify block is 24 bytes: the Magnify byte, 7 zeros, the 8-byte rate, two bytes, then 6
    // zeros.
    const uint8_t zeros[7] = {};
    PutBool(Stream, Magnify);
    Stream->WriteBuffer(zeros, 7);
    Put<double>(Stream, MagnifyRate);
    Put<uint8_t>(Stream, MagnifyShape);
    Put<uint8_t>(Stream, MagnifySource);
    Stream->WriteBuffer(zeros, 6);
    Put<uint8_t>(Stream, BlendMode);
    // Only the low 32 bits of the address are written, to identify the block.
    Put<uint32_t>(Stream, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(UserData)));
    Put<uint8_t>(Stream, static_cast<uint8_t>(ResampleFilter));
    PutBool(Stream, UseResampleFilter);
    PutString(Stream, classlib::WideToAnsi(Name));
    PutWideString(Stream, Description);
    PutBool(Stream, IsMask);
    PutBool(Stream, DimOutside);
    Put<double>(Stream, Rotate);
    Put<double>(Stream, RotateCenterX);
    Put<double>(Stream, RotateCenterY);
    // When this flag byte is false, LoadFromStream reads no image dump.
    const bool withImage = WithBitmap && Bitmap;
    PutBool(Stream, withImage);
    if (withImage)
        SaveRawToStream(*Bitmap, nullptr, 0, Stream);
    const int64_t end = Stream->GetPosition();
    // Goes back to write the length, which counts its own 4 bytes, then returns to the end so the
    // next record follows.
    Stream->SetPosition(start);
    Put<int32_t>(Stream, static_cast<int32_t>(end - start));
    Stream->SetPosition(end);
}

void TPxLayer::LoadFromStream(classlib::TStream* Stream)
{
    // Fields are read strictly in SaveToStream's order, since the length is not used to find them.
    Get<int32_t>(Stream);  // the record length is not needed
    Stream->ReadBuffer(&Guid, sizeof(Guid));
    Width = Get<int32_t>(Stream);
    Height = Get<int32_t>(Stream);
    Visible = GetBool(Stream);
    ShowBox = GetBool(Stream);
    Selectable = GetBool(Stream);
    Transparency = Get<int32_t>(Stream);
    PosX = Get<int32_t>(Stream);
    PosY = Get<int32_t>(Stream);
    int32_t rect[4] = {};
    Stream->ReadBuffer(rect, sizeof(rect));
    ScreenRect = RECT{rect[0], rect[1], rect[2], rect[3]};
    ClipToBase = GetBool(Stream);
    Locked = GetBool(Stream);
    // The zero padding of the magnify block is read into scratch space and thrown away.
    uint8_t skip[7];
    Magnify = GetBool(Stream);
    Stream->ReadBuffer(skip, 7);
    MagnifyRate = Get<double>(Stream);
    MagnifyShape = Get<uint8_t>(Stream);
    MagnifySource = Get<uint8_t>(Stream);
    Stream->ReadBuffer(skip, 6);
    BlendMode = Get<uint8_t>(Stream);
    // The stored reference is discarded; UserData and UserDataLen keep this layer's own values.
    Get<uint32_t>(Stream);  // the user-data reference is not restored
    const uint8_t filter = Get<uint8_t>(Stream);
    ResampleFilter = static_cast<TResampleFilter>(filter);
    UseResampleFilter = GetBool(Stream);
    Name = classlib::AnsiToWide(GetString(Stream));
    Description = GetWideString(Stream);
    IsMask = GetBool(Stream);
    DimOutside = GetBool(Stream);
    Rotate = Get<double>(Stream);
    RotateCenterX = Get<double>(Stream);
    RotateCenterY = Get<double>(Stream);
    // The dump is read into the layer's existing image only when the flag is set and the layer has
    // an image.
    if (GetBool(Stream) && Bitmap)
        LoadRawFromStream(*Bitmap, nullptr, 0, Stream);
}

}  // namespace imaging
