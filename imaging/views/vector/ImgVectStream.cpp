// The vector-object stream ("PXV" block) and the combined layers-and-objects
// stream of TImgVect.
//
// What the view holds, its stream gives back: values are written and read
// as they are, whatever their size (coordinates, pens, fonts, arrow heads,
// shadows, texts, points, objects). What a number may cost is bounded where
// it is spent: the drawing and the hit tests hold sizes to what they can
// show (ImgVectDraw.cpp, PxGeometry); a read is bounded by the memory its
// objects take (kObjectBudget) and its pictures take (PxMaxImageBytes), and
// the writer refuses a drawing either bound would refuse, so that what it
// writes reads back.
//
// Reading checks every count and length against the bytes left in the block
// before anything is allocated for it, and every index against the list it
// indexes. The object part is inflated a piece at a time as its records are
// read, never past the block; there every count is charged against the read
// budget before anything is allocated for it. The objects are read into a
// fresh list while the old ones are set aside; only a fully read block
// replaces them, so a damaged block raises EPxReadFailure with its reason (a
// stream read error, Corrupt for damaged compressed data, TooLarge past a
// bound), and leaves the view as it was.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "classlib/Exceptions.h"
#include "classlib/StreamRecords.h"
#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOView.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/vector/ImgVect.h"

namespace imaging {

namespace {

constexpr char kCurrentVersion = 'Q';

// The inflated object part, in the range of the format's int32 sizes: the
// writer refuses a drawing whose part would pass it.
constexpr int64_t kMaxObjectPart = INT32_MAX;

// What the objects of one drawing may take in memory when read: a record in
// the object list and the drawing order, and what its counts allocate
// (texts, points, formats, user data). Counted alike by the reader, which
// refuses a block past it as too large, and by the writer, which refuses to
// write such a drawing.
constexpr int64_t kObjectBudget = int64_t{256} << 20;
constexpr int64_t kObjectCost = static_cast<int64_t>(sizeof(TPxVectObject) + sizeof(int));

[[noreturn]] void Damaged() { throw EPxReadFailure(TPxReadFailure::Corrupt); }
[[noreturn]] void TooLarge() { throw EPxReadFailure(TPxReadFailure::TooLarge); }
[[noreturn]] void Truncated() { throw EPxReadFailure(TPxReadFailure::Truncated); }

using namespace classlib::streamrec;

int64_t Left(classlib::TStream* S) { return S->GetSize() - S->GetPosition(); }

// A stream over the bytes of Source from its position up to End: the zlib
// reader fetches its input in blocks, which must not run past the block.
// Positions are Source's own.
class TBoundedSource : public classlib::TStream {
public:
    TBoundedSource(classlib::TStream* Source, int64_t End) : source_(Source), end_(End) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t left = end_ - source_->GetPosition();
        return left <= 0 ? 0 : source_->Read(Buffer, std::min(Count, left));
    }
    int64_t Write(const void*, int64_t) override { throw classlib::EWriteError(L"Stream write error"); }
    int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override
    {
        if (Origin == classlib::soEnd)
            return source_->Seek(end_ + Offset, classlib::soBeginning);
        return source_->Seek(Offset, Origin);
    }
    int64_t GetSize() override { return end_; }

private:
    classlib::TStream* source_;
    int64_t end_;
};

// The object part of a block as its records read it: inflated from the
// block's compressed bytes a piece at a time, so that memory holds no more
// of it than one piece, and carrying what the read may still allocate
// (Spend; TooLarge beyond). The stream stands at the inflated bytes read;
// it neither seeks nor writes.
class TObjectPart : public classlib::TStream {
public:
    // Stop (may be null): the read's stop request, looked at whenever a
    // piece is inflated, so that one large record does not hold it.
    TObjectPart(classlib::TStream* Source, int64_t End, int64_t Budget, const std::atomic<bool>* Stop)
        : window_(Source, End), unzip_(&window_), buffer_(65536), budget_(Budget), stop_(Stop)
    {
    }
    int64_t Read(void* Buffer, int64_t Count) override
    {
        int64_t done = 0;
        auto* out = static_cast<uint8_t*>(Buffer);
        while (done < Count) {
            if (at_ == have_) {
                if (stop_ && stop_->load(std::memory_order_relaxed))
                    throw EPxReadFailure(TPxReadFailure::Stopped);
                // A large read is inflated straight into its place.
                if (Count - done >= static_cast<int64_t>(buffer_.size())) {
                    const int64_t n = unzip_.Read(out + done, static_cast<int64_t>(buffer_.size()));
                    if (n == 0)
                        break;
                    done += n;
                    continue;
                }
                have_ = static_cast<size_t>(unzip_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size())));
                at_ = 0;
                if (have_ == 0)
                    break;
            }
            const size_t n = std::min(have_ - at_, static_cast<size_t>(Count - done));
            std::memcpy(out + done, buffer_.data() + at_, n);
            at_ += n;
            done += static_cast<int64_t>(n);
        }
        read_ += done;
        return done;
    }
    int64_t Write(const void*, int64_t) override { throw classlib::EWriteError(L"Stream write error"); }
    int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override
    {
        if (Offset != 0 || Origin != classlib::soCurrent)
            throw classlib::EReadError(L"Stream read error");
        return read_;
    }
    // The inflated size is not known before the end: what is read is.
    int64_t GetSize() override { return read_; }
    int64_t Budget() const { return budget_; }
    void Spend(int64_t Bytes)
    {
        if (Bytes > budget_)
            TooLarge();
        budget_ -= Bytes;
    }

private:
    TBoundedSource window_;
    classlib::TDecompressionStream unzip_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, have_ = 0;
    int64_t read_ = 0;
    int64_t budget_;
    const std::atomic<bool>* stop_;
};

// An int32 count of items of Unit bytes each: Corrupt when negative. In an
// object part the items are charged against the read budget (TooLarge
// beyond it); elsewhere they must fit the bytes left (Truncated beyond).
int32_t Count(classlib::TStream* S, int64_t Unit)
{
    const int32_t n = Get<int32_t>(S);
    if (n < 0)
        Damaged();
    if (auto* part = dynamic_cast<TObjectPart*>(S))
        part->Spend(static_cast<int64_t>(n) * Unit);
    else if (static_cast<int64_t>(n) * Unit > Left(S))
        Truncated();
    return n;
}

// Charges Bytes to the read budget when S is an object part.
void Spend(classlib::TStream* S, int64_t Bytes)
{
    if (auto* part = dynamic_cast<TObjectPart*>(S))
        part->Spend(Bytes);
}

// An int32 byte count, then the bytes.
std::string Text(classlib::TStream* S)
{
    const int32_t n = Count(S, 1);
    std::string text(static_cast<size_t>(n), '\0');
    if (n > 0)
        S->ReadBuffer(text.data(), n);
    return text;
}

// Rethrows the exception being handled with the reason a reader gives it: a
// stream read error (the data end before a field) is Truncated, a zlib
// error (the compressed data are damaged) Corrupt.
[[noreturn]] void RethrowWithReason()
{
    try {
        throw;
    } catch (const EPxReadFailure&) {
        throw;
    } catch (const classlib::EReadError&) {
        throw EPxReadFailure(TPxReadFailure::Truncated);
    } catch (const classlib::EZDecompressionError&) {
        throw EPxReadFailure(TPxReadFailure::Corrupt);
    }
}

// Bytes of the PNG stream starting at S's position (signature to the end of
// IEND), or raises when the chunks run past the end.
int64_t PngLength(classlib::TStream* S)
{
    const int64_t start = S->GetPosition();
    const int64_t size = S->GetSize();
    uint8_t sig[8];
    S->ReadBuffer(sig, 8);
    static const uint8_t expect[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    if (std::memcmp(sig, expect, 8) != 0)
        Damaged();
    int64_t pos = start + 8;
    for (;;) {
        if (pos + 12 > size)
            Damaged();
        S->SetPosition(pos);
        uint8_t head[8];
        S->ReadBuffer(head, 8);
        const uint32_t len = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
        pos += 12 + static_cast<int64_t>(len);
        if (pos > size)
            Damaged();
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            break;
    }
    S->SetPosition(start);
    return pos - start;
}

std::unique_ptr<TPxBitmap> ReadImage(classlib::TStream* S, char Version)
{
    const int64_t start = S->GetPosition();
    int64_t length = 0;
    if (Version <= '2') {
        // A BMP file: its header gives its size.
        if (Left(S) < 14)
            Damaged();
        uint8_t head[14];
        S->ReadBuffer(head, 14);
        uint32_t size = 0;
        std::memcpy(&size, head + 2, 4);
        if (head[0] != 'B' || head[1] != 'M' || size < 14 || static_cast<int64_t>(size) > Left(S) + 14)
            Damaged();
        length = size;
        S->SetPosition(start);
    } else {
        length = PngLength(S);
    }
    classlib::TMemoryStream copy;
    copy.CopyFrom(S, length);
    copy.SetPosition(0);
    TImgIO io(nullptr);
    if (Version <= '2')
        io.LoadBMPFromStream(&copy);
    else
        io.LoadPNGFromStream(&copy);
    TPxBitmap* got = io.GetCurrentBitmap();
    if (io.AbortFlag)
        throw EPxReadFailure(io.GetLastFailure());
    if (!got || got->GetWidth() <= 0 || got->GetHeight() <= 0)
        Damaged();
    auto bitmap = std::make_unique<TPxBitmap>();
    bitmap->Assign(got);
    S->SetPosition(start + length);
    return bitmap;
}

// Inflates the Count bytes at S's position into Out (at most Limit bytes:
// TooLarge beyond).
void Inflate(classlib::TStream* S, int64_t Count, classlib::TMemoryStream& Out, int64_t Limit)
{
    classlib::TMemoryStream packed;
    if (Count > 0)
        packed.CopyFrom(S, Count);
    packed.SetPosition(0);
    classlib::TDecompressionStream unzip(&packed);
    uint8_t chunk[65536];
    for (;;) {
        const int64_t got = unzip.Read(chunk, sizeof(chunk));
        if (got <= 0)
            break;
        if (Out.GetSize() + got > Limit)
            TooLarge();
        Out.WriteBuffer(chunk, got);
    }
    Out.SetPosition(0);
}

void WriteFontField(classlib::TStream* S, const TPxVectObject& R)
{
    Put<uint8_t>(S, R.HasFont ? 1 : 0);
    if (R.HasFont)
        S->WriteBuffer(&R.Font, 60);
}

void ReadFontField(classlib::TStream* S, TPxVectObject& R)
{
    R.HasFont = Get<uint8_t>(S) != 0;
    if (R.HasFont) {
        S->ReadBuffer(&R.Font, 60);
        R.Font.lfFaceName[LF_FACESIZE - 1] = 0;
    }
}

// The pictures of one drawing, held to what one image may take: counted
// alike by the reader and the writer.
int64_t PictureBytes(TPxBitmap& Bitmap) { return int64_t{4} * Bitmap.GetWidth() * Bitmap.GetHeight(); }

// What one object held by the view takes when read back: as the reader
// charges its record and the counts the writer writes for it.
int64_t ObjectBytes(const TPxVectObject& R)
{
    int64_t bytes = kObjectCost + static_cast<int64_t>(R.Name.size());
    bytes += R.UserData && R.UserDataLen > 0 ? R.UserDataLen : 0;
    const uint8_t k = R.Kind;
    if (k == pxvoBitmap || k == pxvoText || k == pxvoLineLabel || k == pxvoCustom)
        bytes += static_cast<int64_t>(R.Text.size());
    if (k == pxvoText || k == pxvoLineLabel || k == pxvoCustom)
        bytes += static_cast<int64_t>(R.TextPath.size()) * 16;
    if (k == pxvoMemo) {
        bytes += static_cast<int64_t>(R.Text.size()) + static_cast<int64_t>(R.MemoFormats.size()) * 280;
        if (!R.MemoCharFormats.empty() || (R.Text.empty() && !R.MemoFormats.empty()))
            bytes += static_cast<int64_t>(R.Text.size()) * 4;
    }
    if (k == pxvoPolyline)
        bytes += static_cast<int64_t>(R.Points.size()) * 8;
    if (k == pxvoCustom && R.CustomObject)
        bytes += static_cast<int64_t>(PxVectObjectClassName(R.CustomObject).size());
    return bytes;
}

}  // namespace

// ---- shared bitmaps

void TImgVect::PackSharedBitmaps()
{
    std::vector<int> map(bitmaps_.size(), -1);
    std::vector<TSharedBitmap> packed;
    for (size_t i = 0; i < bitmaps_.size(); ++i)
        if (bitmaps_[i].Bitmap) {
            map[i] = static_cast<int>(packed.size());
            packed.push_back(std::move(bitmaps_[i]));
        }
    bitmaps_ = std::move(packed);
    auto renumber = [&](TPxVectObject& r) {
        r.BitmapIndex = r.BitmapIndex >= 0 && r.BitmapIndex < static_cast<int>(map.size())
                            ? map[static_cast<size_t>(r.BitmapIndex)]
                            : -1;
    };
    renumber(default_);
    for (auto& o : objects_)
        renumber(o);
}

// ---- writing

bool TImgVect::WithinStreamBounds()
{
    // As the reader counts: the pictures of the entries objects take (not
    // the default object's alone), the objects of a kind.
    int64_t pictureBytes = 0;
    for (size_t i = 0; i < bitmaps_.size(); ++i) {
        const int count = bitmaps_[i].Count - (default_.BitmapIndex == static_cast<int>(i) ? 1 : 0);
        if (count > 0 && bitmaps_[i].Bitmap)
            pictureBytes += PictureBytes(*bitmaps_[i].Bitmap);
    }
    int64_t objectBytes = 0;
    for (int h : drawOrder_)
        if (PxIsObjectKind(objects_[static_cast<size_t>(h)].Kind))
            objectBytes += ObjectBytes(objects_[static_cast<size_t>(h)]);
    return pictureBytes <= PxMaxImageBytes && objectBytes <= kObjectBudget;
}

TImgVect::TPxVPictures TImgVect::PreparePxV()
{
    PackSharedBitmaps();
    // A drawing the reader would refuse as too large is refused here, before
    // anything is written: its pictures together past what one image may
    // take, or its objects past the read budget.
    if (!WithinStreamBounds())
        throw classlib::EWriteError(L"The drawing is too large to be saved");
    // Every image is encoded before anything is written: an image that
    // cannot be encoded fails the save instead of leaving an entry that
    // promises an image it does not hold.
    TPxVPictures pictures;
    pictures.Counts.assign(bitmaps_.size(), 0);
    pictures.Images.resize(bitmaps_.size());
    for (size_t i = 0; i < bitmaps_.size(); ++i) {
        const int32_t count = bitmaps_[i].Count - (default_.BitmapIndex == static_cast<int>(i) ? 1 : 0);
        pictures.Counts[i] = std::max(count, 0);
        if (count <= 0)
            continue;
        auto image = std::make_unique<classlib::TMemoryStream>();
        TImgIO io(nullptr);
        io.ReplaceBitmap(bitmaps_[i].Bitmap.get());
        io.SavePNGToStream(image.get());
        io.ReplaceBitmap(nullptr);
        if (io.AbortFlag || image->GetSize() <= 0)
            throw classlib::EWriteError(L"Stream write error");
        pictures.Images[i] = std::move(image);
    }
    return pictures;
}

void TImgVect::WritePxV(classlib::TStream* Stream, const TPxVPictures& Pictures)
{
    const int64_t start = Stream->GetPosition();
    Stream->WriteBuffer("PXV", 3);
    Put<char>(Stream, kCurrentVersion);
    Put<int32_t>(Stream, 0);
    Put<double>(Stream, measureScale_);
    Put<int32_t>(Stream, static_cast<int32_t>(Pictures.Counts.size()));
    for (size_t i = 0; i < Pictures.Counts.size(); ++i) {
        Put<int32_t>(Stream, Pictures.Counts[i]);
        if (const auto& image = Pictures.Images[i])
            Stream->WriteBuffer(image->GetMemory(), image->GetSize());
    }
    {
        // An object of no kind has no record a reader could take: it is
        // left out (AddObject makes none; see PxIsObjectKind).
        int32_t count = 0;
        for (int h : drawOrder_)
            if (PxIsObjectKind(objects_[static_cast<size_t>(h)].Kind))
                ++count;
        classlib::TCompressionStream zip(classlib::zcDefault, Stream);
        Put<int32_t>(&zip, count);
        SaveObjectToStream(&zip, -3);
        if (zip.GetPosition() > kMaxObjectPart)
            throw classlib::EWriteError(L"Stream write error");
        zip.Finish();
    }
    const int64_t end = Stream->GetPosition();
    // The block's length is an int32: a longer block could not be read.
    if (end - start > INT32_MAX)
        throw classlib::EWriteError(L"Stream write error");
    Stream->SetPosition(start + 4);
    Put<int32_t>(Stream, static_cast<int32_t>(end - start));
    Stream->SetPosition(end);
}

void TImgVect::SaveToStreamPxV(classlib::TStream* Stream) { WritePxV(Stream, PreparePxV()); }

void TImgVect::SaveObjectToStream(classlib::TStream* Stream, int hobj)
{
    if (hobj == -3 || hobj == -4) {
        for (int h : drawOrder_)
            SaveObjectToStream(Stream, h);
        return;
    }
    if (hobj < 0 || hobj >= static_cast<int>(objects_.size()))
        return;
    const TPxVectObject& r = objects_[static_cast<size_t>(hobj)];
    if (!PxIsObjectKind(r.Kind))
        return;
    Put<int32_t>(Stream, hobj);
    Put<int32_t>(Stream, r.Left);
    Put<int32_t>(Stream, r.Top);
    Put<int32_t>(Stream, r.Right);
    Put<int32_t>(Stream, r.Bottom);
    Put<uint8_t>(Stream, r.Kind);
    Put<uint8_t>(Stream, r.KeepAspect);
    Put<uint8_t>(Stream, r.Shadow.Enabled);
    Put<double>(Stream, r.Shadow.Radius);
    Put<int32_t>(Stream, r.Shadow.OffsetX);
    Put<int32_t>(Stream, r.Shadow.OffsetY);
    Put<int32_t>(Stream, r.Shadow.Intensity);
    const uint32_t sc = static_cast<uint32_t>(classlib::ColorToRGB(r.Shadow.ShadowColor));
    const uint8_t bgr[3] = {static_cast<uint8_t>(sc >> 16), static_cast<uint8_t>(sc >> 8), static_cast<uint8_t>(sc)};
    Stream->WriteBuffer(bgr, 3);
    PutString(Stream, r.Name);
    Put<int32_t>(Stream, r.Tag);
    Put<int32_t>(Stream, r.PenColor);
    Put<uint8_t>(Stream, static_cast<uint8_t>(r.PenStyle));
    Put<int32_t>(Stream, r.PenWidth);
    Put<int32_t>(Stream, r.BrushColor);
    Put<uint8_t>(Stream, static_cast<uint8_t>(r.BrushStyle));
    Put<uint8_t>(Stream, r.Options);
    Put<int32_t>(Stream, r.Transparency);
    Put<uint8_t>(Stream, r.BoxHighlight);
    Put<uint8_t>(Stream, r.TextQuality);
    const int32_t userLen = r.UserData && r.UserDataLen > 0 ? r.UserDataLen : 0;
    Put<int32_t>(Stream, userLen);
    if (userLen > 0)
        Stream->WriteBuffer(r.UserData, userLen);
    const uint8_t k = r.Kind;
    if (k == pxvoLineLabel) {
        Put<int32_t>(Stream, r.LabelBrushColor);
        Put<uint8_t>(Stream, static_cast<uint8_t>(r.LabelBrushStyle));
        Put<uint8_t>(Stream, r.LabelPosition);
        Put<uint8_t>(Stream, r.LabelBorder);
    }
    if (k == pxvoLine || k == pxvoLineLabel) {
        Put<uint8_t>(Stream, r.BeginShape);
        Put<uint8_t>(Stream, r.EndShape);
        Put<int32_t>(Stream, r.ShapeWidth);
        Put<int32_t>(Stream, r.ShapeHeight);
    }
    if (k == pxvoArc) {
        Put<double>(Stream, r.ArcStart);
        Put<double>(Stream, r.ArcEnd);
    }
    if (k == pxvoBitmap) {
        Put<int32_t>(Stream, r.BitmapIndex);
        Put<uint8_t>(Stream, r.BitmapBorder);
        PutString(Stream, r.Text);
    }
    if (k == pxvoText || k == pxvoLineLabel || k == pxvoCustom) {
        Put<uint8_t>(Stream, r.TextAlign);
        Put<uint8_t>(Stream, r.TextAutoSize);
        PutString(Stream, r.Text);
        WriteFontField(Stream, r);
        Put<int32_t>(Stream, static_cast<int32_t>(r.TextPath.size()));
        if (!r.TextPath.empty()) {
            for (const TPxDPoint& p : r.TextPath) {
                Put<double>(Stream, p.X);
                Put<double>(Stream, p.Y);
            }
            Put<int32_t>(Stream, r.TextPathValue);
        }
    }
    if (k == pxvoMemo) {
        PutString(Stream, r.Text);
        WriteFontField(Stream, r);
        const bool formats = !r.MemoCharFormats.empty() || (r.Text.empty() && !r.MemoFormats.empty());
        Put<uint8_t>(Stream, formats ? 1 : 0);
        if (formats)
            for (size_t i = 0; i < r.Text.size(); ++i)
                Put<uint32_t>(Stream, i < r.MemoCharFormats.size() ? r.MemoCharFormats[i] : 0u);
        Put<int32_t>(Stream, static_cast<int32_t>(r.MemoFormats.size()));
        for (const TPxMemoCharFormat& f : r.MemoFormats)
            Stream->WriteBuffer(&f, 280);
        Put<uint8_t>(Stream, r.MemoFixedFont);
        Put<uint8_t>(Stream, r.TextAutoSize);
        Put<int32_t>(Stream, r.MemoLineGap);
        Put<int32_t>(Stream, r.MemoBorderColor);
        Put<uint8_t>(Stream, static_cast<uint8_t>(r.MemoBorderStyle));
        Put<uint8_t>(Stream, r.TextAlign);
        Put<int32_t>(Stream, r.MemoLineHeight);
        Put<uint8_t>(Stream, r.MemoHasBitmap);
        if (r.MemoHasBitmap) {
            Put<int32_t>(Stream, r.BitmapIndex);
            Put<uint8_t>(Stream, r.BitmapBorder);
        }
        for (double m : r.MemoMargins)
            Put<double>(Stream, m);
        Put<uint8_t>(Stream, static_cast<uint8_t>(r.MemoBrushStyle));
    }
    Put<uint8_t>(Stream, r.TextEditable);
    if (k == pxvoRuler) {
        Put<uint8_t>(Stream, r.MeasureUnit);
        Put<uint8_t>(Stream, r.RulerStyle);
        WriteFontField(Stream, r);
    }
    if (k == pxvoPolyline) {
        Put<int32_t>(Stream, static_cast<int32_t>(r.Points.size()));
        for (const POINT& p : r.Points) {
            Put<int32_t>(Stream, p.x);
            Put<int32_t>(Stream, p.y);
        }
        Put<int32_t>(Stream, r.PointsBounds.left);
        Put<int32_t>(Stream, r.PointsBounds.top);
        Put<int32_t>(Stream, r.PointsBounds.right);
        Put<int32_t>(Stream, r.PointsBounds.bottom);
        Put<uint8_t>(Stream, r.Closed);
    }
    if (k == pxvoAngle) {
        for (const POINT& p : r.AnglePoints) {
            Put<int32_t>(Stream, p.x);
            Put<int32_t>(Stream, p.y);
        }
        WriteFontField(Stream, r);
    }
    if (k == pxvoCustom) {
        const std::string name = PxVectObjectClassName(r.CustomObject);
        Put<uint8_t>(Stream, r.CustomObject && !name.empty() ? 1 : 0);
        if (r.CustomObject && !name.empty()) {
            PutString(Stream, name);
            r.CustomObject->SaveToStream(Stream);
        }
    }
}

// ---- reading

namespace {

// The fields every record starts with, up to its user data block.
void ReadCommonFields(classlib::TStream* S, char V, TPxVectObject& r, std::unique_ptr<uint8_t[]>& UserData,
                      int32_t& UserDataLen)
{
    r.PenColor = 0;
    r.Shadow.OffsetX = r.Shadow.OffsetY = 2;
    r.Options = pxvoptAll;
    r.MemoBrushStyle = static_cast<classlib::TBrushStyle>(0);
    if (V >= '<')
        (void)Get<int32_t>(S);
    r.Left = Get<int32_t>(S);
    r.Top = Get<int32_t>(S);
    r.Right = Get<int32_t>(S);
    r.Bottom = Get<int32_t>(S);
    const uint8_t kind = Get<uint8_t>(S);
    if (kind > pxvoCustom)
        Damaged();
    r.Kind = static_cast<TPxVectObjectKind>(kind);
    if (V >= 'M')
        r.KeepAspect = Get<uint8_t>(S) != 0;
    if (V >= '=') {
        r.Shadow.Enabled = Get<uint8_t>(S) != 0;
        r.Shadow.Radius = Get<double>(S);
        r.Shadow.OffsetX = Get<int32_t>(S);
        r.Shadow.OffsetY = Get<int32_t>(S);
    }
    if (V >= 'O') {
        r.Shadow.Intensity = Get<int32_t>(S);
        uint8_t bgr[3];
        S->ReadBuffer(bgr, 3);
        r.Shadow.ShadowColor = static_cast<classlib::TColor>(bgr[2] | (bgr[1] << 8) | (bgr[0] << 16));
    }
    r.Name = Text(S);
    r.Tag = Get<int32_t>(S);
    r.PenColor = Get<int32_t>(S);
    r.PenStyle = static_cast<classlib::TPenStyle>(Get<uint8_t>(S));
    r.PenWidth = Get<int32_t>(S);
    r.BrushColor = Get<int32_t>(S);
    r.BrushStyle = static_cast<classlib::TBrushStyle>(Get<uint8_t>(S));
    r.Options = Get<uint8_t>(S);
    if (V >= '=')
        r.Transparency = Get<int32_t>(S);
    if (V >= '@')
        r.BoxHighlight = Get<uint8_t>(S) != 0;
    if (V >= 'Q')
        r.TextQuality = Get<uint8_t>(S);
    if (V >= 'I') {
        // Read straight into the block the object keeps (charged first).
        const int32_t n = Count(S, 1);
        if (n > 0) {
            UserData = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(n));
            S->ReadBuffer(UserData.get(), n);
            UserDataLen = n;
        }
    }
}

void ReadLineFields(classlib::TStream* S, char V, TPxVectObject& r)
{
    if (r.Kind == pxvoLineLabel) {
        r.LabelBrushColor = Get<int32_t>(S);
        r.LabelBrushStyle = static_cast<classlib::TBrushStyle>(Get<uint8_t>(S));
        r.LabelPosition = Get<uint8_t>(S);
        if (V >= 'P')
            r.LabelBorder = Get<uint8_t>(S);
    }
    r.BeginShape = Get<uint8_t>(S);
    r.EndShape = Get<uint8_t>(S);
    r.ShapeWidth = Get<int32_t>(S);
    r.ShapeHeight = Get<int32_t>(S);
}

// A shared bitmap index: -1 (none) or one of the Count bitmaps read.
int32_t CheckedBitmapIndex(int32_t I, int Count)
{
    if (I < -1 || I >= Count)
        Damaged();
    return I;
}

void ReadBitmapFields(classlib::TStream* S, char V, TPxVectObject& r, int BitmapCount)
{
    r.BitmapIndex = CheckedBitmapIndex(Get<int32_t>(S), BitmapCount);
    if (V >= 'B')
        r.BitmapBorder = Get<uint8_t>(S) != 0;
    if (V >= 'F') {
        r.Text = Text(S);
        r.HasText = true;
    }
}

void ReadTextFields(classlib::TStream* S, char V, TPxVectObject& r)
{
    if (V >= '4')
        r.TextAlign = Get<uint8_t>(S);
    if (V >= '9')
        r.TextAutoSize = Get<uint8_t>(S) != 0;
    r.Text = Text(S);
    r.HasText = true;
    ReadFontField(S, r);
    if (V >= '?') {
        const int32_t c = Count(S, 16);
        r.TextPath.resize(static_cast<size_t>(c));
        for (auto& p : r.TextPath) {
            p.X = Get<double>(S);
            p.Y = Get<double>(S);
        }
        if (c > 0)
            r.TextPathValue = Get<int32_t>(S);
    }
}

void ReadMemoFields(classlib::TStream* S, char V, TPxVectObject& r, int BitmapCount)
{
    r.Text = Text(S);
    r.HasText = true;
    ReadFontField(S, r);
    bool formats = true;
    if (V >= 'C')
        formats = Get<uint8_t>(S) != 0;
    if (formats) {
        if (dynamic_cast<TObjectPart*>(S))
            Spend(S, static_cast<int64_t>(r.Text.size()) * 4);
        else if (static_cast<int64_t>(r.Text.size()) * 4 > Left(S))
            Truncated();
        r.MemoCharFormats.resize(r.Text.size());
        for (auto& f : r.MemoCharFormats)
            f = Get<uint32_t>(S);
    }
    const int32_t f = Count(S, 280);
    r.MemoFormats.resize(static_cast<size_t>(f));
    // A character whose index names no format is drawn in the memo's own
    // font, as the editor takes it.
    for (auto& rec : r.MemoFormats)
        S->ReadBuffer(&rec, 280);
    r.MemoFixedFont = Get<uint8_t>(S) != 0;
    r.TextAutoSize = Get<uint8_t>(S) != 0;
    r.MemoLineGap = Get<int32_t>(S);
    r.MemoBorderColor = Get<int32_t>(S);
    r.MemoBorderStyle = static_cast<classlib::TPenStyle>(Get<uint8_t>(S));
    r.TextAlign = Get<uint8_t>(S);
    r.MemoLineHeight = Get<int32_t>(S);
    if (V >= 'I') {
        r.MemoHasBitmap = Get<uint8_t>(S) != 0;
        if (r.MemoHasBitmap) {
            r.BitmapIndex = CheckedBitmapIndex(Get<int32_t>(S), BitmapCount);
            if (V >= 'B')
                r.BitmapBorder = Get<uint8_t>(S) != 0;
        }
    }
    if (V >= 'H')
        for (double& m : r.MemoMargins)
            m = Get<double>(S);
    if (V >= 'L')
        r.MemoBrushStyle = static_cast<classlib::TBrushStyle>(Get<uint8_t>(S));
}

// Records written without a font take Arial of the given height over the
// rest of the view's default font.
void SetDefaultFont(TPxVectObject& r, const LOGFONTA& Default, int Height)
{
    r.HasFont = true;
    r.Font = Default;
    r.Font.lfHeight = Height;
    std::memset(r.Font.lfFaceName, 0, sizeof(r.Font.lfFaceName));
    std::strcpy(r.Font.lfFaceName, "Arial");
}

void ReadRulerFields(classlib::TStream* S, char V, TPxVectObject& r, const LOGFONTA& Default)
{
    if (V < '5')
        return;
    r.MeasureUnit = static_cast<TPxUnits>(Get<uint8_t>(S));
    r.RulerStyle = Get<uint8_t>(S);
    if (V >= 'A')
        ReadFontField(S, r);
    if (!r.HasFont)
        SetDefaultFont(r, Default, 12);
}

void ReadPolylineFields(classlib::TStream* S, char V, TPxVectObject& r)
{
    if (V >= '8') {
        const int32_t p = Count(S, 8);
        r.Points.resize(static_cast<size_t>(p));
        for (auto& pt : r.Points) {
            pt.x = Get<int32_t>(S);
            pt.y = Get<int32_t>(S);
        }
        r.PointsBounds.left = Get<int32_t>(S);
        r.PointsBounds.top = Get<int32_t>(S);
        r.PointsBounds.right = Get<int32_t>(S);
        r.PointsBounds.bottom = Get<int32_t>(S);
    }
    if (V >= ';')
        r.Closed = Get<uint8_t>(S) != 0;
}

void ReadAngleFields(classlib::TStream* S, char V, TPxVectObject& r, const LOGFONTA& Default)
{
    if (V >= ':')
        for (auto& pt : r.AnglePoints) {
            pt.x = Get<int32_t>(S);
            pt.y = Get<int32_t>(S);
        }
    if (V >= 'K')
        ReadFontField(S, r);
    if (!r.HasFont)
        SetDefaultFont(r, Default, 10);
}

}  // namespace

std::unique_ptr<TPxCustomObjectBase> TImgVect::ReadCustomObject(classlib::TStream* S)
{
    const std::string name = Text(S);
    std::unique_ptr<TPxCustomObjectBase> custom(PxCreateVectObjectByName(name));
    // An unknown class gives no length for its data: nothing after it can
    // be read.
    if (!custom)
        Damaged();
    custom->Owner = this;
    custom->Initialize();
    custom->LoadFromStream(S);
    return custom;
}

int TImgVect::LoadObjectFromStream(classlib::TStream* S, char V)
{
    // Nested records (kind 0 of old writers) may nest again; the depth is
    // limited so that a crafted stream cannot exhaust the stack.
    static thread_local int depth = 0;
    struct Depth {
        Depth()
        {
            if (++depth > 32) {
                --depth;
                Damaged();
            }
        }
        ~Depth() { --depth; }
    } guard;
    TPxVectObject r;
    std::unique_ptr<uint8_t[]> userData;
    int32_t userDataLen = 0;
    ReadCommonFields(S, V, r, userData, userDataLen);
    // Every record is charged an object's room, a group too: the records a
    // part holds, and so the bytes it inflates, are bounded by the budget.
    Spend(S, kObjectCost);
    const uint8_t k = r.Kind;
    if (k == pxvoNone) {
        // Each nested record takes at least 30 bytes of a stream, and an
        // object's room in memory (charged as each is read).
        auto* part = dynamic_cast<TObjectPart*>(S);
        const int32_t n = Count(S, part ? 0 : 30);
        if (part && static_cast<int64_t>(n) * kObjectCost > part->Budget())
            TooLarge();
        int last = -3;
        for (int32_t i = 0; i < n; ++i)
            last = LoadObjectFromStream(S, V);
        return last;
    }
    const int bitmapCount = static_cast<int>(bitmaps_.size());
    if (k == pxvoLine || k == pxvoLineLabel)
        ReadLineFields(S, V, r);
    if (k == pxvoArc) {
        r.ArcStart = Get<double>(S);
        r.ArcEnd = Get<double>(S);
    }
    if (k == pxvoBitmap)
        ReadBitmapFields(S, V, r, bitmapCount);
    if (k == pxvoText || k == pxvoLineLabel || k == pxvoCustom)
        ReadTextFields(S, V, r);
    if (k == pxvoMemo)
        ReadMemoFields(S, V, r, bitmapCount);
    if (V >= 'J')
        r.TextEditable = Get<uint8_t>(S) != 0;
    if (k == pxvoRuler)
        ReadRulerFields(S, V, r, default_.Font);
    if (k == pxvoPolyline)
        ReadPolylineFields(S, V, r);
    if (k == pxvoAngle)
        ReadAngleFields(S, V, r, default_.Font);
    std::unique_ptr<TPxCustomObjectBase> custom;
    if (k == pxvoCustom && V >= 'N' && Get<uint8_t>(S) != 0) {
        custom = ReadCustomObject(S);
        r.CustomObject = custom.get();
    }
    const int h = AddObject(r);
    TPxVectObject& o = objects_[static_cast<size_t>(h)];
    if (userData) {
        o.UserData = userData.release();
        o.UserDataLen = userDataLen;
    }
    return h;
}

bool TImgVect::LoadFromStreamPxV(classlib::TStream* Stream) { return LoadPxV(Stream, nullptr); }

namespace {

// Raises EPxReadFailure(Stopped) when Request is set.
void CheckStop(const std::atomic<bool>* Request)
{
    if (Request && Request->load(std::memory_order_relaxed))
        throw EPxReadFailure(TPxReadFailure::Stopped);
}

}  // namespace

bool TImgVect::ReadPxVHeader(classlib::TStream* Stream, TPxVHeader& Header)
{
    const int64_t start = Stream->GetPosition();
    char head[4] = {};
    Stream->ReadBuffer(head, 4);
    Header.Version = head[3];
    const char V = Header.Version;
    if (std::memcmp(head, "PXV", 3) != 0 || V < '1' || V > kCurrentVersion)
        return false;
    if (Left(Stream) < 4)
        Truncated();
    const int32_t length = Get<int32_t>(Stream);
    const int64_t headerSize = V == '1' ? 16 : 20;
    if (length < headerSize)
        Damaged();
    if (start + length > Stream->GetSize())
        Truncated();
    Header.End = start + length;
    Header.Scale = V == '1' ? Get<int32_t>(Stream) : Get<double>(Stream);
    Header.Entries = Get<int32_t>(Stream);
    if (Header.Entries < 0)
        Damaged();
    if (static_cast<int64_t>(Header.Entries) * 4 > Header.End - Stream->GetPosition())
        Truncated();
    return true;
}

void TImgVect::ReadSharedBitmaps(classlib::TStream* Stream, const TPxVHeader& Header)
{
    const char V = Header.Version;
    const int64_t end = Header.End;
    const std::atomic<bool>* stop = GetIO()->GetStopRequest();
    int64_t pictureBytes = 0;
    bitmaps_.resize(static_cast<size_t>(Header.Entries));
    for (int32_t i = 0; i < Header.Entries; ++i) {
        if (Stream->GetPosition() + 4 > end)
            Truncated();
        const int32_t count = Get<int32_t>(Stream);
        if (count <= 0)
            continue;
        CheckStop(stop);
        std::unique_ptr<TPxBitmap> bitmap = ReadImage(Stream, V);
        if (Stream->GetPosition() > end)
            Damaged();
        // The pictures together are held to what one image may take.
        pictureBytes += PictureBytes(*bitmap);
        if (pictureBytes > PxMaxImageBytes)
            TooLarge();
        if (V >= '7' && V <= '<') {
            const int32_t alphaLen = Count(Stream, 1);
            if (Stream->GetPosition() + alphaLen > end)
                Damaged();
            auto alpha = TPxBitmap::CreateAsAlphaChannel(bitmap->GetWidth(), bitmap->GetHeight(), bitmap->GetLocation());
            const int h = alpha->GetHeight();
            const int rowLen = alpha->GetRowLen();
            // Rows past the picture's are not read; a few are allowed.
            classlib::TMemoryStream rows;
            Inflate(Stream, alphaLen, rows, int64_t{2} * h * rowLen + 65536);
            if (rows.GetSize() < static_cast<int64_t>(h) * rowLen)
                Damaged();
            for (int y = 0; y < h; ++y)
                rows.ReadBuffer(alpha->GetScanline(h - 1 - y), rowLen);
            bitmap->AttachAlphaChannel(alpha.release());
        }
        // The counts grow again as the objects take their entries.
        bitmaps_[static_cast<size_t>(i)].Bitmap = std::move(bitmap);
    }
    if (Stream->GetPosition() > end)
        Damaged();
}

void TImgVect::ReadObjectPart(classlib::TStream* Stream, const TPxVHeader& Header)
{
    const std::atomic<bool>* stop = GetIO()->GetStopRequest();
    // The records are read from the part as it inflates: a count is charged
    // against the budget before it allocates anything, so a few bytes that
    // inflate without end, or claim more than the budget, fail as soon as
    // they pass it.
    TObjectPart part(Stream, Header.End, kObjectBudget, stop);
    const int32_t m = Get<int32_t>(&part);
    if (m < 0)
        Damaged();
    if (static_cast<int64_t>(m) * kObjectCost > part.Budget())
        TooLarge();
    // Room for every object up front: the list is not copied as it grows.
    objects_.reserve(static_cast<size_t>(m) + 522);
    drawOrder_.reserve(static_cast<size_t>(m) + 522);
    for (int32_t i = 0; i < m; ++i) {
        if ((i & 1023) == 0)
            CheckStop(stop);
        LoadObjectFromStream(&part, Header.Version);
    }
    // The records' last piece was inflated up to the part's end, where its
    // checksum is checked: a probe past them makes sure.
    uint8_t probe = 0;
    (void)part.Read(&probe, 1);
    // Entries no object took are free.
    for (auto& e : bitmaps_)
        if (e.Count == 0)
            e.Bitmap.reset();
}

bool TImgVect::LoadPxV(classlib::TStream* Stream, const std::function<bool()>& BeforeCommit)
{
    TPxVHeader header;
    if (!ReadPxVHeader(Stream, header))
        return false;

    // The current state is set aside; a failure below puts it back.
    CancelInteraction();
    struct TSaved {
        std::vector<TPxVectObject> Objects;
        std::vector<int> Order, Selection;
        std::vector<TSharedBitmap> Bitmaps;
        int DefaultIndex = -1;
        bool Share = true;
    } saved;
    saved.Objects = std::move(objects_);
    saved.Order = std::move(drawOrder_);
    saved.Selection = std::move(selection_);
    saved.Bitmaps = std::move(bitmaps_);
    saved.DefaultIndex = default_.BitmapIndex;
    saved.Share = ShareBitmaps;
    objects_.clear();
    drawOrder_.clear();
    selection_.clear();
    bitmaps_.clear();
    default_.BitmapIndex = -1;
    ShareBitmaps = true;
    auto restore = [&] {
        for (auto& o : objects_) {
            o.BitmapIndex = -1;
            FreeObject(o);
        }
        objects_ = std::move(saved.Objects);
        drawOrder_ = std::move(saved.Order);
        selection_ = std::move(saved.Selection);
        bitmaps_ = std::move(saved.Bitmaps);
        default_.BitmapIndex = saved.DefaultIndex;
        ShareBitmaps = saved.Share;
        for (auto& rec : objects_)
            if (rec.CustomObject)
                rec.CustomObject->Record = &rec;
    };
    try {
        ReadSharedBitmaps(Stream, header);
        ReadObjectPart(Stream, header);
        if (BeforeCommit && !BeforeCommit()) {
            restore();
            return false;
        }
    } catch (...) {
        restore();
        RethrowWithReason();
    }
    // The block is whole: the old objects go, the default object keeps its
    // picture (a copy in the new list).
    for (auto& o : saved.Objects) {
        o.BitmapIndex = -1;
        FreeObject(o);
    }
    std::unique_ptr<TPxBitmap> kept;
    if (saved.DefaultIndex >= 0 && saved.DefaultIndex < static_cast<int>(saved.Bitmaps.size()))
        kept = std::move(saved.Bitmaps[static_cast<size_t>(saved.DefaultIndex)].Bitmap);
    saved.Bitmaps.clear();
    measureScale_ = PxSaneMeasureScale(header.Scale);
    ComputeUnitScale(mUnit_);
    if (kept)
        SetObjBitmap(-1, kept.get());
    ShareBitmaps = saved.Share;
    Stream->SetPosition(header.End);
    // The objects were all replaced: as a removal of every object does, the
    // change is told once the new ones are in.
    DoVectorialChanged();
    Update();
    return true;
}

bool TImgVect::LoadFromFilePxV(const std::wstring& FileName)
{
    if (FileName.empty())
        return false;
    classlib::TFileStream file(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
    return LoadFromStreamPxV(&file);
}

void TImgVect::SaveToStreamAll(classlib::TStream* Stream, int Coding)
{
    // The object block is checked and its pictures encoded first: a drawing
    // the save refuses leaves the stream as it was, not with its layers.
    const TPxVPictures pictures = PreparePxV();
    const int64_t start = Stream->GetPosition();
    Put<int32_t>(Stream, 0);
    LayersSaveToStream(Stream, Coding);
    const int64_t position = Stream->GetPosition();
    // The objects' position is an int32: a block placed beyond could not be
    // found again.
    if (position > INT32_MAX)
        throw classlib::EWriteError(L"Stream write error");
    Stream->SetPosition(start);
    Put<int32_t>(Stream, static_cast<int32_t>(position));
    Stream->SetPosition(position);
    WritePxV(Stream, pictures);
}

bool TImgVect::LoadFromStreamAll(classlib::TStream* Stream)
{
    const int32_t position = Get<int32_t>(Stream);
    if (position < 0 || position > Stream->GetSize())
        Damaged();
    // All or nothing: the object block is read first, set aside; the layers
    // are read only once it is whole, and the objects replaced only once
    // the layers are. A failure of either leaves the objects as they were;
    // the layers' own reader reports its failure (false, or a raise).
    const int64_t layersAt = Stream->GetPosition();
    Stream->SetPosition(position);
    if (!PxIsVectStream(Stream))
        return false;
    return LoadPxV(Stream, [&] {
        const int64_t after = Stream->GetPosition();
        Stream->SetPosition(layersAt);
        const bool ok = LayersLoadFromStream(Stream);
        Stream->SetPosition(after);
        return ok;
    });
}

bool TImgVect::LoadFromFileAll(const std::wstring& FileName)
{
    if (FileName.empty())
        return false;
    classlib::TFileStream file(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
    return LoadFromStreamAll(&file);
}

namespace {

// The objects' extent, the canvas a vector file is drawn on.
RECT CanvasExtent(TImgVect& View)
{
    return View.GetObjectsExtent();
}

// A drawn image of the extent; TooLarge when that is more than an image may
// be.
RECT FlatCanvas(TImgVect& View)
{
    const RECT r = CanvasExtent(View);
    TPxRasterCheck canvas;
    canvas.Width = r.right;
    canvas.Height = r.bottom;
    canvas.CodedBits = 32;  // the picture and its alpha channel
    if (r.right > 0 && r.bottom > 0 && PxCheckRaster(canvas) != TPxReadFailure::None)
        TooLarge();
    return r;
}

// The canvas under a view's live objects: the extent, held to what an image
// may be (the objects beyond it stay, as the view's objects may lie off its
// image).
RECT ViewCanvas(TImgVect& View)
{
    RECT r = CanvasExtent(View);
    r.right = static_cast<LONG>(std::min<int64_t>(r.right, PxMaxImageSide));
    r.bottom = static_cast<LONG>(std::min<int64_t>(r.bottom, PxMaxImageSide));
    const int64_t pixels = PxMaxImageBytes / 4;  // the picture and its alpha channel
    if (r.right > 0 && r.bottom > 0 && int64_t{r.right} * r.bottom > pixels)
        r.bottom = static_cast<LONG>(std::max<int64_t>(pixels / r.right, 1));
    return r;
}

}  // namespace

int TImgVect::LoadViewDataFromFile(const std::wstring& FileName, int32_t FileType)
{
    if (FileType == 26)
        return TImgView::LoadViewDataFromFile(FileName, FileType);
    if (FileType == 27)
        return LoadFromFileAll(FileName) ? 1 : 0;
    if (FileType != 25)
        return -1;
    if (!LoadFromFilePxV(FileName))
        return 0;
    const RECT r = ViewCanvas(*this);
    if (r.right > 0 && r.bottom > 0) {
        GetProc()->ImageResize(r.right, r.bottom, 0, 0, 255);
        GetProc()->Fill(TPxRGB{255, 255, 255});
    }
    if (TPxBitmap* alpha = GetAlphaChannel()) {
        alpha->Fill(0);
        alpha->FullAlpha = false;
    }
    Update();
    return 1;
}

int TImgVect::LoadViewDataFromStream(classlib::TStream* Stream, int32_t FileType)
{
    if (FileType == 26)
        return TImgView::LoadViewDataFromStream(Stream, FileType);
    if (FileType == 25)
        return LoadFromStreamPxV(Stream) ? 1 : 0;
    if (FileType == 27)
        return LoadFromStreamAll(Stream) ? 1 : 0;
    return -1;
}

namespace {

// The size a picture of W x H (both above 0) is made at for a caller that
// keeps MaxSide: its own size when it fits or MaxSide is 0; else the larger
// side MaxSide and the other in proportion (rounded, halves to even, at
// least 1).
SIZE KeptSize(int W, int H, int MaxSide)
{
    const int64_t larger = std::max(W, H);
    if (MaxSide <= 0 || larger <= MaxSide)
        return SIZE{W, H};
    auto part = [&](int V) {
        const int64_t n = int64_t{V} * MaxSide;
        int64_t q = n / larger;
        const int64_t r = n % larger;
        if (2 * r > larger || (2 * r == larger && (q & 1)))
            ++q;
        return static_cast<LONG>(std::max<int64_t>(q, 1));
    };
    return SIZE{part(W), part(H)};
}

// The scale of a picture of W x H made at Made.
double KeptScale(int W, int H, SIZE Made)
{
    return W >= H ? static_cast<double>(Made.cx) / W : static_cast<double>(Made.cy) / H;
}

void TellSizes(TIOParamsVals& Params, int OwnW, int OwnH, SIZE Made)
{
    Params.Width = Made.cx;
    Params.Height = Made.cy;
    Params.OriginalWidth = OwnW;
    Params.OriginalHeight = OwnH;
}

// A vector-object file drawn flat on a white canvas of the objects' extent,
// at the size the caller keeps (only its sizes told when Draw is false). A
// file without objects, or whose objects lie wholly left of or above the
// origin, holds no picture: NoImage.
bool RenderObjects(TImgVect& View, const std::wstring& FileName, TIOParamsVals& Params, bool Draw)
{
    if (!View.LoadFromFilePxV(FileName))
        return false;
    if (View.GetObjectsCount() == 0)
        throw EPxReadFailure(TPxReadFailure::NoImage);
    const RECT r = FlatCanvas(View);
    if (r.right <= 0 || r.bottom <= 0)
        throw EPxReadFailure(TPxReadFailure::NoImage);
    if (!Draw) {
        TellSizes(Params, r.right, r.bottom, SIZE{r.right, r.bottom});
        return true;
    }
    const SIZE made = KeptSize(r.right, r.bottom, Params.LoadMaxSide);
    View.GetProc()->ImageResize(made.cx, made.cy, 0, 0, 255);
    View.GetProc()->Fill(TPxRGB{255, 255, 255});
    View.DrawObjectsToBitmapScaled(View.GetPxBitmap(), KeptScale(r.right, r.bottom, made), true);
    TellSizes(Params, r.right, r.bottom, made);
    return true;
}

// A combined file: its layers flattened, made smaller when the caller keeps
// less, then its objects drawn over them at the same scale.
bool RenderLayersAndObjects(TImgVect& View, const std::wstring& FileName, TIOParamsVals& Params, bool Draw)
{
    if (!View.LoadFromFileAll(FileName))
        return false;
    // Flattening replaces the view's image: it is taken afterwards.
    View.FlattenLayers();
    TPxBitmap* image = View.GetPxBitmap();
    const int w = image->GetWidth(), h = image->GetHeight();
    if (!Draw) {
        TellSizes(Params, w, h, SIZE{w, h});
        return true;
    }
    double scale = 1.0;
    SIZE made{w, h};
    if (w > 0 && h > 0) {
        made = KeptSize(w, h, Params.LoadMaxSide);
        if (made.cx != w || made.cy != h) {
            View.GetProc()->Resample(made.cx, made.cy, rfTriangle);
            scale = KeptScale(w, h, made);
        }
    }
    View.DrawObjectsToBitmapScaled(image, scale, true);
    TellSizes(Params, w, h, made);
    return true;
}

// A layer or vector file drawn flat through a temporary view.
bool RenderViewData(const std::wstring& FileName, int32_t FileType, TPxBitmap* Image, TIOParamsVals& Params,
                    const std::atomic<bool>* Stop)
{
    TImgVect view(nullptr);
    view.SetLegacyBitmap(false);
    // The reading and the drawing stop at the loader's request.
    view.GetIO()->SetStopRequest(Stop);
    bool ok = false;
    if (FileType == 25) {
        ok = RenderObjects(view, FileName, Params, Image != nullptr);
    } else if (!Image) {
        ok = FileType == 27 && RenderLayersAndObjects(view, FileName, Params, false);
    } else if (FileType == 26) {
        ok = view.LayersLoadFromFile(FileName);
        if (ok) {
            view.FlattenLayers();
            const int w = view.GetPxBitmap()->GetWidth(), h = view.GetPxBitmap()->GetHeight();
            TellSizes(Params, w, h, SIZE{w, h});
        }
    } else if (FileType == 27) {
        ok = RenderLayersAndObjects(view, FileName, Params, true);
    }
    // The picture drawn goes to Image as it is made, storage and all (with
    // what it took from the read's charge): the temporary view ends next and
    // keeps nothing of it, and a copy would make a second picture of its
    // size beside it (about a gigabyte for a box of 16000 pixels).
    if (ok && Image)
        view.GetPxBitmap()->MoveStorageTo(Image);
    return ok;
}

}  // namespace

void PxInstallViewDataRenderer() { PxSetViewDataRenderer(&RenderViewData); }

bool PxIsVectStream(classlib::TStream* Stream)
{
    const int64_t position = Stream->GetPosition();
    char head[4] = {};
    const int64_t got = Stream->Read(head, 4);
    Stream->SetPosition(position);
    return got == 4 && std::memcmp(head, "PXV", 3) == 0 && head[3] >= '1' && head[3] <= kCurrentVersion;
}

bool PxIsVectAllStream(classlib::TStream* Stream)
{
    const int64_t position = Stream->GetPosition();
    int32_t offset = 0;
    bool result = false;
    if (Stream->Read(&offset, 4) == 4 && offset >= 0 && offset <= Stream->GetSize()) {
        if (PxIsLayersStream(Stream)) {
            Stream->SetPosition(offset);
            result = PxIsVectStream(Stream);
        }
    }
    Stream->SetPosition(position);
    return result;
}

}  // namespace imaging
