// Colour-table optimisation and image optimisation (crop, merge, clean-up).
#include "gif/GIFOptimize.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "gif/GIFExtensions.h"

namespace gif {

namespace {

// Comparator for the use-sorted lists. It returns 1 when the second record is used more, -1 when
// it is used less and 0 on a tie, so sorting puts high counts first. Comparing instead of
// subtracting cannot overflow when counts are near INT32_MAX.
int CompareByUse(void* a, void* b)
{
    const auto* r1 = static_cast<THistogramRecord*>(a);
    const auto* r2 = static_cast<THistogramRecord*>(b);
    return (r2->Count > r1->Count) - (r2->Count < r1->Count);
}

// Packs a colour into 24 bits with blue highest. For example, red 0x10, green 0x20 and blue 0x30
// give 0x302010. The key never exceeds 0xFFFFFF, so the difference taken in CompareByColor fits in
// an int.
int ColorKey(const THistogramRecord* r)
{
    return (r->Color.Blue << 16) | (r->Color.Green << 8) | r->Color.Red;
}

// Orders records by descending colour key. Equal colours from different tables end up next to each
// other, which is what MergeColors relies on.
int CompareByColor(void* a, void* b)
{
    return ColorKey(static_cast<THistogramRecord*>(b)) - ColorKey(static_cast<THistogramRecord*>(a));
}

// Runs the painters' lock and the final clean-up of an optimisation.
struct TLockedImage {
    // The painters' list stays locked for as long as the TLockedImage lives, which covers the
    // whole optimisation.
    classlib::TThreadListLock Lock;
    explicit TLockedImage(TGIFImage* Image) : Lock(*Image->GetPainters()) {}
};

// The same map and the same index count as equal even before the bounds check. An index past
// either table's end never matches. Only RGB is compared.
bool SameColor(TGIFColorMap* MapA, int a, TGIFColorMap* MapB, int b)
{
    if (MapA == MapB && a == b)
        return true;
    if (a >= MapA->GetCount() || b >= MapB->GetCount())
        return false;
    const TGIFColor& x = MapA->Entry(a);
    const TGIFColor& y = MapB->Entry(b);
    return x.Red == y.Red && x.Green == y.Green && x.Blue == y.Blue;
}

}  // namespace

// ---- THistogram ------------------------------------------------------------------

THistogram::THistogram(TGIFColorMap* Map) : Count(Map->GetCount()), Table(Map)
{
    // ByUse keeps pointers into Records, so Records must not be resized after this point or those
    // pointers would dangle.
    Records.resize(static_cast<size_t>(Count));
    ByUse.SetCapacity(Count);
    for (int i = 0; i < Count; ++i) {
        Records[i].OldIndex = i;
        Records[i].Color = Map->Entry(i);
        ByUse.Add(&Records[i]);
    }
}

// Counts how often each colour index is used in one frame. Transparent pixels are not counted.
// Empty frames are neither recorded nor counted and return false. The result tells whether the
// transparent index actually occurs; if it does not, the frame's transparency is switched off.
bool THistogram::ProcessSubImage(TGIFSubImage* Frame)
{
    if (Frame->Empty())
        return false;
    Frames.push_back(Frame);
    const bool Transparent = Frame->GetTransparent();
    const int t = Frame->TransparentIndex();
    bool TransparentUsed = false;
    bool Warned = false;
    uint8_t* p = Frame->GetData();
    for (int32_t i = 0; i < Frame->GetDataSize(); ++i) {
        if (Transparent && p[i] == t) {
            TransparentUsed = true;
            continue;
        }
        // An index outside the table is rewritten to 0 and warned about once per frame. With an
        // empty table (Count 0) every non-transparent pixel becomes 0 and then skips counting,
        // since Records is empty.
        if (p[i] >= Count) {
            p[i] = 0;
            if (!Warned) {
                Frame->Warning(1, L"Color not in color table");
                Warned = true;
            }
        }
        if (Count == 0)
            continue;
        THistogramRecord& r = Records[p[i]];
        // Once any record reaches INT32_MAX, counting stops for the rest of this frame, so Count
        // never overflows.
        if (r.Count == INT32_MAX)
            break;
        ++r.Count;
    }
    // A transparency flag with no transparent pixels behind it is cleared, both in the control
    // extension and on the frame.
    if (Transparent && !TransparentUsed) {
        if (auto* Gce = Frame->GetControlExtension()) {
            Gce->SetTransparentIndex(0);
            Gce->SetTransparentFlag(false);
        }
        Frame->SetIsTransparent(false);
    }
    return TransparentUsed;
}

// Sorts by use so that all zero counts form the tail, then marks that tail -1 and cuts it from
// ByUse. For example, counts 5, 0 and 3 sort to 5, 3, 0; the result is 2 and the third record gets
// -1.
int THistogram::Prune()
{
    ByUse.Sort(&CompareByUse);
    int i = 0;
    while (i < ByUse.GetCount() && static_cast<THistogramRecord*>(ByUse.GetItem(i))->Count != 0)
        ++i;
    for (int k = i; k < ByUse.GetCount(); ++k)
        static_cast<THistogramRecord*>(ByUse.GetItem(k))->Count = -1;
    ByUse.SetCount(i);
    return i;
}

// Builds the old-to-new index table from the NewIndex values set by MapColors; a NewIndex of 256
// or more maps to 0. Pixels are bytes, so 256 entries cover every value. Transparent pixels go to
// NewTransparent only when some frame uses transparency.
void THistogram::ApplyMapping(bool AnyTransparent, int NewTransparent)
{
    uint8_t Map[256];
    for (int i = 0; i < 256; ++i)
        Map[i] = 0;
    for (const THistogramRecord& r : Records)
        Map[r.OldIndex] = static_cast<uint8_t>(r.NewIndex < 256 ? r.NewIndex : 0);
    for (TGIFSubImage* Frame : Frames) {
        const bool Transparent = AnyTransparent && Frame->GetTransparent();
        const int t = Frame->TransparentIndex();
        uint8_t* p = Frame->GetData();
        for (int32_t i = 0; i < Frame->GetDataSize(); ++i)
            p[i] = (Transparent && p[i] == t) ? static_cast<uint8_t>(NewTransparent) : Map[p[i]];
        // The frame's control extension must carry the new transparent index, or the rewritten
        // pixels would no longer be transparent.
        if (Transparent && Frame->GetControlExtension())
            Frame->GetControlExtension()->SetTransparentIndex(NewTransparent);
    }
}

// ---- TColorMapOptimizer --------------------------------------------------------------

void TColorMapOptimizer::ProcessImage()
{
    // Builds one histogram for the global table, shared by every non-empty frame that has no local
    // table; it is kept only if at least one such frame exists. Each non-empty frame with a local
    // table gets its own histogram. AnyTransparent records whether any frame really shows its
    // transparent index.
    AnyTransparent = false;
    TGIFImageList* List = TargetImage->GetImages();
    if (TargetImage->GetGlobalColorMap()->GetCount() > 0) {
        auto h = std::make_unique<THistogram>(TargetImage->GetGlobalColorMap());
        bool Any = false;
        for (int i = 0; i < List->GetCount(); ++i) {
            TGIFSubImage* f = List->GetFrame(i);
            if (f->GetColorMap()->GetCount() == 0 && !f->Empty()) {
                Any = true;
                if (h->ProcessSubImage(f))
                    AnyTransparent = true;
            }
        }
        if (Any)
            TableHistograms.push_back(std::move(h));
    }
    for (int i = 0; i < List->GetCount(); ++i) {
        TGIFSubImage* f = List->GetFrame(i);
        if (f->GetColorMap()->GetCount() > 0 && !f->Empty()) {
            auto h = std::make_unique<THistogram>(f->GetColorMap());
            if (h->ProcessSubImage(f))
                AnyTransparent = true;
            TableHistograms.push_back(std::move(h));
        }
    }
}

// After the colour sort, identical colours sit in runs. The first record of each run takes the
// counts of the others, which drop to 0 and link to it. For example, white used 4 and 6 times in
// two tables becomes one record with 10 and one with 0. Links are always one step long, because a
// run's first record is never linked itself.
void TColorMapOptimizer::MergeColors()
{
    Combined.Sort(&CompareByColor);
    THistogramRecord* RunFirst = nullptr;
    for (int i = 0; i < Combined.GetCount(); ++i) {
        auto* r = static_cast<THistogramRecord*>(Combined.GetItem(i));
        if (RunFirst && ColorKey(r) == ColorKey(RunFirst)) {
            RunFirst->Count += r->Count;
            r->Count = 0;
            r->Link = RunFirst;
        } else {
            RunFirst = r;
        }
    }
}

// Re-sorts by use and keeps the leading records up to the first zero count or up to Limit. Limit
// is 255 when a slot must stay free for transparency, so the transparent index still fits in a
// byte.
void TColorMapOptimizer::MapColors()
{
    Combined.Sort(&CompareByUse);
    const int Limit = AnyTransparent ? 255 : 256;
    KeptCount = Combined.GetCount();
    for (int i = 0; i < Combined.GetCount(); ++i)
        if (i >= Limit || static_cast<THistogramRecord*>(Combined.GetItem(i))->Count == 0) {
            KeptCount = i;
            break;
        }
    for (int i = 0; i < KeptCount; ++i) {
        auto* r = static_cast<THistogramRecord*>(Combined.GetItem(i));
        r->NewIndex = i;
        NewColors[i] = r->Color;
    }
    // Records past the kept ones are either colours cut by the limit (mapped to the nearest kept
    // colour) or merged duplicates. The duplicates have count 0, so they sort after every record
    // with uses. That means a run's first record has already received its index earlier in this
    // loop when its duplicates take it over.
    for (int i = KeptCount; i < Combined.GetCount(); ++i) {
        auto* r = static_cast<THistogramRecord*>(Combined.GetItem(i));
        if (r->Count > 0) {
            // The nearest kept colour by the sum of the absolute differences.
            int Best = 765 + 1, BestIndex = 0;
            for (int k = 0; k < KeptCount; ++k) {
                const TGIFColor& c = NewColors[k];
                const int d = std::abs(c.Red - r->Color.Red) + std::abs(c.Green - r->Color.Green) +
                              std::abs(c.Blue - r->Color.Blue);
                if (d < Best) {
                    Best = d;
                    BestIndex = k;
                }
            }
            r->NewIndex = BestIndex;
        } else if (r->Count == 0) {
            if (!r->Link || r->Link->NewIndex >= 256)
                throw classlib::EAssertionFailed(L"Internal error: Mapping to unmapped color");
            r->NewIndex = r->Link->NewIndex;
        } else {
            throw classlib::EAssertionFailed(L"Internal error: Unused entry exported");
        }
    }
    // The transparent slot is appended as black after the kept colours. For example, with 200 kept
    // colours the transparent index is 200 and KeptCount becomes 201.
    if (AnyTransparent) {
        NewTransparent = KeptCount;
        NewColors[KeptCount] = TGIFColor{0, 0, 0};
        ++KeptCount;
    }
}

// Every local table is emptied and the global table is replaced, so afterwards all frames draw
// from the one new table. Its entries are in descending order of use.
void TColorMapOptimizer::ReplaceColorMaps()
{
    TGIFImageList* List = TargetImage->GetImages();
    for (int i = 0; i < List->GetCount(); ++i)
        List->GetFrame(i)->GetColorMap()->Clear();
    TargetImage->GetGlobalColorMap()->ImportRGB(NewColors, KeptCount);
    TargetImage->GetGlobalColorMap()->SetSorted(true);
}

// The steps must run in this order. Painters are stopped and kept locked out while tables and
// pixels change. Pruned records from every histogram are gathered in Combined, then merged and
// mapped. Pixels are rewritten only after MapColors has set each NewIndex. Finally, cached
// bitmaps, masks and palettes made from the old tables are dropped.
void TColorMapOptimizer::Optimize()
{
    TargetImage->StopPainters();
    TLockedImage Locked(TargetImage);
    ProcessImage();
    for (auto& h : TableHistograms) {
        h->Prune();
        classlib::TList& Used = h->GetByUse();
        for (int i = 0; i < Used.GetCount(); ++i) {
            auto* r = static_cast<THistogramRecord*>(Used.GetItem(i));
            if (r->Count < 1)
                throw classlib::EAssertionFailed(L"Unused entry exported from THistogram");
            Combined.Add(r);
        }
    }
    MergeColors();
    MapColors();
    ReplaceColorMaps();
    for (auto& h : TableHistograms)
        h->ApplyMapping(AnyTransparent, NewTransparent);
    TGIFImageList* List = TargetImage->GetImages();
    for (int i = 0; i < List->GetCount(); ++i) {
        List->GetFrame(i)->FreeBitmap();
        List->GetFrame(i)->FreeMask();
        List->GetFrame(i)->SetPalette(nullptr);
    }
}

void TGIFImage::OptimizeColorMap()
{
    TColorMapOptimizer Optimizer(this);
    Optimizer.Optimize();
}

// ---- crop and merge ------------------------------------------------------------------------

void TGIFSubImage::Crop()
{
    if (!IsTransparent || Empty())
        return;
    const int t = TransparentIndex();
    const int W = GetWidth(), H = GetHeight();
    const uint8_t* p = PixelData.get();
    auto Opaque = [&](int x, int y) { return p[int64_t{y} * W + x] != t; };
    int Left = -1, Right = -1;
    for (int x = 0; x < W && Left < 0; ++x)
        for (int y = 0; y < H; ++y)
            if (Opaque(x, y)) {
                Left = x;
                break;
            }
    // A frame without a single opaque pixel is cleared entirely.
    if (Left < 0) {
        Clear();
        return;
    }
    // Column Left holds an opaque pixel, so this scan always finds a Right no smaller than Left.
    for (int x = W - 1; x >= Left && Right < 0; --x)
        for (int y = 0; y < H; ++y)
            if (Opaque(x, y)) {
                Right = x;
                break;
            }
    int Top = -1, Bottom = -1;
    for (int y = 0; y < H && Top < 0; ++y)
        for (int x = Left; x <= Right; ++x)
            if (Opaque(x, y)) {
                Top = y;
                break;
            }
    for (int y = H - 1; y >= Top && Bottom < 0; --y)
        for (int x = Left; x <= Right; ++x)
            if (Opaque(x, y)) {
                Bottom = y;
                break;
            }
    const int NW = Right - Left + 1, NH = Bottom - Top + 1;
    // Nothing changes when the opaque area already fills the frame.
    if (NW <= 0 || NH <= 0 || (NW == W && NH == H))
        return;
    std::unique_ptr<uint8_t[]> Block(new uint8_t[static_cast<size_t>(NW) * NH]);
    for (int y = 0; y < NH; ++y)
        std::memcpy(Block.get() + int64_t{y} * NW, p + int64_t{Top + y} * W + Left, static_cast<size_t>(NW));
    Descriptor.Left = static_cast<uint16_t>(Descriptor.Left + Left);
    Descriptor.Top = static_cast<uint16_t>(Descriptor.Top + Top);
    Descriptor.Width = static_cast<uint16_t>(NW);
    Descriptor.Height = static_cast<uint16_t>(NH);
    PixelData = std::move(Block);
    PixelDataSize = NW * NH;
    FreeBitmap();
    FreeMask();
}

// Makes pixels transparent where they repeat the colour the previous frame left at the same screen
// position, so that frame shows through. A previous frame with disposal 2 or 3 is not left on
// screen, so it cannot be matched.
void TGIFSubImage::Merge(TGIFSubImage* Previous)
{
    if (!PixelData || !Previous || !Previous->PixelData)
        return;
    if (auto* g = Previous->GetControlExtension())
        if (g->GetDisposalMethod() == 2 || g->GetDisposalMethod() == 3)
            return;
    RECT Common;
    const RECT A = FrameRect(), B = Previous->FrameRect();
    if (!::IntersectRect(&Common, &A, &B))
        return;
    TGIFColorMap* MapF = ActiveColorMap();
    TGIFColorMap* MapP = Previous->ActiveColorMap();
    const bool WasTransparent = IsTransparent;
    int t = WasTransparent ? TransparentIndex() : -1;
    // A frame without transparency needs a free table slot for a new transparent entry: a local
    // table must have fewer than 256 entries, and a shared global table must have between 1 and
    // 255.
    if (!WasTransparent) {
        const bool Room = LocalTable->GetCount() > 0
                              ? LocalTable->GetCount() < 256
                              : (OwnerImage && OwnerImage->GetGlobalColorMap()->GetCount() >= 1 &&
                                 OwnerImage->GetGlobalColorMap()->GetCount() <= 255);
        if (!Room)
            return;
    }
    const bool PrevTransparent = Previous->IsTransparent;
    const int pt = Previous->TransparentIndex();
    for (int y = Common.top; y < Common.bottom; ++y) {
        uint8_t* Row = Scanline(y - GetTop());
        const uint8_t* PRow = Previous->Scanline(y - Previous->GetTop());
        for (int x = Common.left; x < Common.right; ++x) {
            uint8_t& p = Row[x - GetLeft()];
            const int q = PRow[x - Previous->GetLeft()];
            // Pixels already transparent here are left as they are. A transparent pixel in the
            // previous frame shows something unknown, so it cannot be matched either.
            if (t >= 0 && p == t)
                continue;
            if (PrevTransparent && q == pt)
                continue;
            if (!SameColor(MapF, p, MapP, q))
                continue;
            if (t < 0) {
                // The first transparent pixel of a frame without transparency.
                // Another frame's transparent index in the shared table serves
                // only when none of this frame's own pixels shows that entry as
                // a colour; those pixels would turn transparent with it.
                if (LocalTable->GetCount() == 0 && OwnerImage) {
                    TGIFImageList* List = OwnerImage->GetImages();
                    // Only the first change reaches this search, so none of this frame's pixels
                    // has been rewritten yet.
                    const uint8_t* Own = PixelData.get();
                    const uint8_t* OwnEnd = Own + PixelDataSize;
                    for (int i = 0; i < List->GetCount() && t < 0; ++i) {
                        TGIFSubImage* o = List->GetFrame(i);
                        if (o == this || !o->IsTransparent || o->GetColorMap()->GetCount() != 0)
                            continue;
                        const int Candidate = o->TransparentIndex();
                        if (std::find(Own, OwnEnd, static_cast<uint8_t>(Candidate)) == OwnEnd)
                            t = Candidate;
                    }
                }
                // Otherwise a new entry (value 0) is appended to the active table; the room check
                // above ensures the table can take it.
                if (t < 0)
                    t = MapF->Add(0);
            }
            p = static_cast<uint8_t>(t);
        }
    }
    // Transparency that was just introduced needs a control extension to carry it, so one is
    // created if the frame has none.
    if (!WasTransparent && t >= 0) {
        TGIFGraphicControlExtension* Gce = ControlExtension;
        if (!Gce) {
            Gce = new TGIFGraphicControlExtension(this);
            ExtensionList->Add(Gce);
        }
        Gce->SetTransparentFlag(true);
        Gce->SetTransparentIndex(t);
    }
    // The pixels changed, so the cached bitmap and mask are dropped.
    FreeBitmap();
    FreeMask();
}

// ---- the whole picture ------------------------------------------------------------------------

void TGIFImage::Optimize(uint8_t Options, uint8_t Method, uint8_t, int)
{
    // Runs the chosen passes in this order: colour tables, ineffective transparency and disposal,
    // merging, cropping, then removal of inessential blocks. Each pass reports progress.
    if (GetEmpty())
        return;
    StopPainters();
    TLockedImage Locked(this);
    TGIFImageProgress progress(this, L"Optimizing...");
    int Step = 0;
    // The five reports add 1, 1, 1, 1 and 2 steps per frame, giving 6 per frame in total. The
    // minimum of 1 prevents division by zero.
    const int Total = std::max(1, 6 * Frames->GetCount());
    auto Report = [&](int Steps) {
        Step += Steps;
        DoProgress(this, classlib::psRunning, static_cast<uint8_t>(std::min(100, Step * 100 / Total)), false,
                   L"Optimizing...");
    };
    auto Frame = [&](int i) { return Frames->GetFrame(i); };
    // Colour tables.
    if (Options & ooColorMap) {
        if (GetGlobalColorMap()->GetCount() > 0)
            GetGlobalColorMap()->DoOptimize();
        for (int i = 0; i < Frames->GetCount(); ++i)
            if (Frame(i)->GetColorMap()->GetCount() > 0)
                Frame(i)->GetColorMap()->DoOptimize();
    }
    Report(Frames->GetCount());
    // Transparency and disposal that have no effect.
    if (Options & ooCleanup) {
        // A transparency flag is switched off when no pixel uses the transparent index.
        for (int i = 0; i < Frames->GetCount(); ++i) {
            TGIFSubImage* f = Frame(i);
            if (!f->GetTransparent() || !f->GetData())
                continue;
            const uint8_t* p = f->GetData();
            const uint8_t t = static_cast<uint8_t>(f->TransparentIndex());
            if (std::find(p, p + f->GetDataSize(), t) == p + f->GetDataSize()) {
                if (auto* g = f->GetControlExtension())
                    g->SetTransparentFlag(false);
                f->SetIsTransparent(false);
            }
        }
        for (int i = 0; i + 1 < Frames->GetCount(); ++i) {
            auto* g = Frame(i)->GetControlExtension();
            if (!g || (g->GetDisposalMethod() != 2 && g->GetDisposalMethod() != 3) || Frame(i + 1)->GetTransparent())
                continue;
            const RECT a = Frame(i)->FrameRect(), b = Frame(i + 1)->FrameRect();
            if (b.left >= a.left && b.top >= a.top && b.right <= a.right && b.bottom <= a.bottom)
                g->SetDisposalMethod(0);
        }
    }
    Report(Frames->GetCount());
    // Merge with the picture each frame is drawn over.
    if (Options & ooMerge) {
        // Frames are merged from last to first, so each frame is compared with the still-unmerged
        // pixels of the frame before it. Frames with disposal 3 vanish before the next one is
        // drawn, so the search skips back past them, stopping at frame 0.
        for (int i = Frames->GetCount() - 1; i >= 1; --i) {
            int j = i - 1;
            while (j > 0 && Frame(j)->GetControlExtension() && Frame(j)->GetControlExtension()->GetDisposalMethod() == 3)
                --j;
            Frame(i)->Merge(Frame(j));
        }
    }
    Report(Frames->GetCount());
    // Crop transparent borders.
    if (Options & ooCrop) {
        // A frame cropped to nothing is deleted. Its delay is added to the previous frame's delay,
        // capped at 0xFFFF units, when that frame is transparent and has a control extension.
        for (int i = Frames->GetCount() - 1; i >= 0; --i) {
            TGIFSubImage* f = Frame(i);
            if (!f->GetData() || !f->GetTransparent())
                continue;
            const int Delay = f->GetControlExtension() ? f->GetControlExtension()->GetDelayUnits() : 0;
            f->Crop();
            if (f->Empty()) {
                if (i > 0 && Frame(i - 1)->GetTransparent() && Frame(i - 1)->GetControlExtension()) {
                    auto* g = Frame(i - 1)->GetControlExtension();
                    g->SetDelayUnits(static_cast<uint16_t>(std::min(0xFFFF, g->GetDelayUnits() + Delay)));
                }
                delete f;
            }
        }
    }
    Report(Frames->GetCount());
    // Inessential blocks.
    if (Options & ooCleanup) {
        const int Count = Frames->GetCount();
        for (int i = Count - 1; i >= 0; --i) {
            TGIFSubImage* f = Frame(i);
            TGIFExtensionList* Exts = f->GetExtensions();
            for (int e = Exts->GetCount() - 1; e >= 0; --e) {
                TGIFExtension* x = Exts->GetExtension(e);
                const bool Loop = dynamic_cast<TGIFAppExtNSLoop*>(x) != nullptr;
                const bool Drop = dynamic_cast<TGIFCommentExtension*>(x) || dynamic_cast<TGIFTextExtension*>(x) ||
                                  dynamic_cast<TGIFUnknownAppExtension*>(x) || (Loop && !(i == 0 && Count > 1));
                if (Drop)
                    Exts->Delete(e);
            }
            // A control extension is deleted when it has no effect: no delay or only one frame, no
            // transparency, no user-input flag, and a disposal below 2 or only one frame.
            if (auto* g = f->GetControlExtension()) {
                if ((g->GetDelayUnits() == 0 || Count == 1) && !g->GetTransparentFlag() && !g->GetUserInputFlag() &&
                    (g->GetDisposalMethod() < 2 || Count == 1))
                    Exts->Delete(Exts->IndexOf(g));
            }
            // A frame left with neither pixels nor extensions is deleted.
            if (!f->GetData() && Exts->GetCount() == 0)
                delete f;
        }
    } else if ((Options & ooReduceColors) && Method == rmPalette) {
        RaiseGifError(L"Invalid reduction method");
    }
    // Counts double so that the steps add up to Total.
    Report(2 * Frames->GetCount());
    ReleaseBitmap();
    progress.Done = true;
}

}  // namespace gif
