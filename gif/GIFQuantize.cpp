/*
 * Reduces true-colour pictures to palettes of at most 256 entries, either by building an octree of
 * the picture's colours or by taking a fixed palette. TColorQuantizer adds each pixel down the
 * tree to a leaf at depth Depth and merges the deepest reducible node whenever the leaf count
 * passes the limit. FillColorTable then reads the leaf averages in tree order.
 * CreateOptimizedPaletteFromRows turns those averages into an HPALETTE. ReduceColors picks a
 * palette and a matching lookup by reduction method, then lets a ditherer map each 24-bit source
 * pixel to an 8-bit index row by row.
 */
#include "gif/GIFQuantize.h"

#include "classlib/WinHandles.h"
#include "gif/GIFDither.h"
#include "gif/GIFImage.h"

namespace gif {

namespace {

// Laid out as a LOGPALETTE with room for all 256 entries, so Create can pass itself to
// CreatePalette; Count tells GDI how many entries are used.
struct TLogPalette256 {
    WORD Version = 0x300;
    WORD Count = 0;
    PALETTEENTRY Pal[256]{};
    HPALETTE Create() const { return CheckGdi(::CreatePalette(reinterpret_cast<const LOGPALETTE*>(this))); }
};

// Each level becomes one grey entry, in the order given, so the palette has as many entries as
// there are levels.
HPALETTE GrayRamp(std::initializer_list<int> Levels)
{
    TLogPalette256 Log;
    for (int v : Levels)
        Log.Pal[Log.Count++] = {static_cast<BYTE>(v), static_cast<BYTE>(v), static_cast<BYTE>(v), PC_NOCOLLAPSE};
    return Log.Create();
}

HPALETTE CopyPaletteOf(HPALETTE Source)
{
    TLogPalette256 Log;
    if (!Source)
        return nullptr;
    // GetPaletteEntries returns how many entries it copied, at most 256; a source with no entries
    // gives no palette.
    Log.Count = static_cast<WORD>(::GetPaletteEntries(Source, 0, 256, Log.Pal));
    return Log.Count ? Log.Create() : nullptr;
}

// Picks the child (0..7) from the bit of each channel at Level, counting from the top bit: for
// example at Level 0, R=0x80, G=0x00, B=0xFF gives (1<<2)|(0<<1)|1 = 5.
inline int Branch(uint8_t R, uint8_t G, uint8_t B, int Level)
{
    const int Mask = 0x80 >> Level, Shift = 7 - Level;
    return (((R & Mask) >> Shift) << 2) | (((G & Mask) >> Shift) << 1) | ((B & Mask) >> Shift);
}

}  // namespace

// Leaves are counted as they are created; an inner node is pushed onto the front of its level's
// reducible list, so Reduce takes the most recently created node of a level first.
TOctreeNode::TOctreeNode(int Level, int Depth, int& Leaves, std::array<TOctreeNode*, 8>& Reducible)
    : Leaf(Level == Depth)
{
    if (Leaf) {
        ++Leaves;
    } else {
        NextReducible = Reducible[Level];
        Reducible[Level] = this;
    }
}

TOctreeNode::~TOctreeNode()
{
    // Deletes the whole subtree, so deleting the root frees the tree.
    for (TOctreeNode* c : Children)
        delete c;
}

// A limit below 1 is taken as 1: the tree can never hold fewer leaves than
// its root, so reducing towards 0 would never end.
TColorQuantizer::TColorQuantizer(int Limit, int TreeDepth) : ColorLimit(std::max(Limit, 1)), Depth(TreeDepth)
{
    // Leaves sit at level Depth and Branch reads one bit per level, so more than 8 levels would
    // run past the 8 bits of a channel.
    if (Depth > 8)
        throw classlib::EAssertionFailed(L"ColorBits must be 8 or less");
}

TColorQuantizer::~TColorQuantizer()
{
    delete Root;
}

void TColorQuantizer::AddColor(TOctreeNode*& Node, uint8_t R, uint8_t G, uint8_t B, int Level)
{
    // Iterative descent; a node is created at the level it is first needed.
    TOctreeNode** Slot = &Node;
    for (int L = Level;; ++L) {
        if (!*Slot)
            *Slot = new TOctreeNode(L, Depth, Leaves, ReducibleLists);
        TOctreeNode* n = *Slot;
        if (n->Leaf) {
            ++n->Count;
            n->SumRed += R;
            n->SumGreen += G;
            n->SumBlue += B;
            return;
        }
        // A node merged by Reduce is a leaf, so later colours stop there and add into its sums.
        Slot = &n->Children[Branch(R, G, B, L)];
    }
}

void TColorQuantizer::AddColor(uint8_t Red, uint8_t Green, uint8_t Blue)
{
    AddColor(Root, Red, Green, Blue, 0);
    // Reduces until the count is back within the limit; Reduce returning false ends the loop even
    // if it is not.
    while (Leaves > ColorLimit && Reduce()) {
    }
}

bool TColorQuantizer::Reduce()
{
    // Level Depth holds only leaves, so the deepest level with inner nodes is at most Depth - 1;
    // level 0 is the root.
    int Level = Depth - 1;
    while (Level > 0 && !ReducibleLists[Level])
        --Level;
    TOctreeNode* Node = ReducibleLists[Level];
    if (!Node)
        return false;
    ReducibleLists[Level] = Node->NextReducible;
    int Children = 0;
    for (TOctreeNode*& c : Node->Children) {
        if (!c)
            continue;
        Node->SumRed += c->SumRed;
        Node->SumGreen += c->SumGreen;
        Node->SumBlue += c->SumBlue;
        Node->Count += c->Count;
        delete c;
        c = nullptr;
        ++Children;
    }
    Node->Leaf = true;
    // The children become one leaf: merging 3 children while Leaves is 257 leaves 257 - 3 + 1 =
    // 255.
    Leaves = Leaves - Children + 1;
    return true;
}

void TColorQuantizer::AddColors(TDIBReader* Reader, int Width, int Height)
{
    for (int y = 0; y < Height; ++y) {
        const uint8_t* p = Reader->GetRow(y);
        for (int x = 0; x < Width; ++x, p += 3)
            AddColor(p[2], p[1], p[0]);
    }
}

int TColorQuantizer::FillColorTable(RGBQUAD* Table)
{
    int n = 0;
    struct Walk {
        static void Run(TOctreeNode* Node, RGBQUAD* Table, int& n)
        {
            if (!Node)
                return;
            if (Node->Leaf) {
                if (n >= 256)
                    return;
                // Each entry is the integer mean of the colours summed in that leaf; leaves are
                // visited depth-first, child 0 before child 7.
                if (Node->Count)
                    Table[n] = {static_cast<BYTE>(Node->SumBlue / Node->Count),
                                static_cast<BYTE>(Node->SumGreen / Node->Count),
                                static_cast<BYTE>(Node->SumRed / Node->Count), 0};
                else
                    Table[n] = {0, 0, 0, 0};
                ++n;
                return;
            }
            for (TOctreeNode* c : Node->Children)
                Run(c, Table, n);
        }
    };
    Walk::Run(Root, Table, n);
    return n;
}

HPALETTE CreateOptimizedPaletteFromRows(TDIBReader* Reader, int Width, int Height, int Colors, int Depth,
                                        bool WithSystemColors)
{
    TLogPalette256 Log;
    for (auto& e : Log.Pal)
        e = {0, 0, 0, PC_NOCOLLAPSE};
    // At least one entry: a palette of none cannot be made.
    Colors = std::clamp(Colors, 1, 256);
    Log.Count = static_cast<WORD>(Colors);
    int First = 0;
    if (WithSystemColors) {
        PALETTEENTRY Sys[20];
        ::GetPaletteEntries(static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE)), 0, 20, Sys);
        // The first 10 and last 10 stock colours go to entries 0-9 and 246-255, leaving 236
        // entries (10-245) for the quantized colours.
        for (int i = 0; i < 10; ++i) {
            Log.Pal[i] = Sys[i];
            Log.Pal[246 + i] = Sys[10 + i];
        }
        Colors = 236;
        First = 10;
        Log.Count = 256;
    }
    // Zero-filled, so if the quantizer finds fewer leaves than Colors, the remaining entries come
    // out black.
    RGBQUAD Table[256]{};
    {
        // The scope frees the octree before the palette is built.
        TColorQuantizer Quantizer(Colors, Depth);
        Quantizer.AddColors(Reader, Width, Height);
        Quantizer.FillColorTable(Table);
    }
    for (int i = 0; i < Colors && First + i < 256; ++i)
        Log.Pal[First + i] = {Table[i].rgbRed, Table[i].rgbGreen, Table[i].rgbBlue, 0};
    return Log.Create();
}

HPALETTE CreateOptimizedPalette(classlib::TBitmap* Bitmap, int Colors, int Depth, bool WithSystemColors)
{
    TDIBReader Reader(Bitmap, classlib::pf24bit);
    return CreateOptimizedPaletteFromRows(&Reader, Bitmap->GetWidth(), Bitmap->GetHeight(), Colors, Depth,
                                          WithSystemColors);
}

HPALETTE CreateGrayPalette()
{
    TLogPalette256 Log;
    for (int i = 0; i < 256; ++i)
        Log.Pal[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), PC_NOCOLLAPSE};
    Log.Count = 256;
    return Log.Create();
}

HPALETTE CreateMonochromePalette()
{
    return GrayRamp({0x00, 0xFF});
}

HPALETTE CreateFourGrayPalette()
{
    return GrayRamp({0x00, 0x80, 0xC0, 0xFF});
}

HPALETTE CreateHalftonePaletteForScreen()
{
    classlib::TScreenDC DC;
    return CheckGdi(::CreateHalftonePalette(CheckGdi(DC.Get())));
}

classlib::TBitmap* ReduceColors(classlib::TBitmap* Bitmap, int ReductionMethod, int DitherKind, HPALETTE Palette,
                                int ReductionDepth)
{
    auto Result = std::make_unique<classlib::TBitmap>();
    if (ReductionMethod == rmNone) {
        Result->Assign(Bitmap);
        Result->SetPixelFormat(classlib::pf24bit);
        return Result.release();
    }
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    // Pixel count is computed in 64 bits so that large widths and heights cannot overflow int.
    if (int64_t{W} * H > 500000)
        Result->SetPixelFormat(classlib::pf1bit);
    TDIBReader Reader(Bitmap, classlib::pf24bit);
    classlib::TOwnedPalette Owned;
    switch (ReductionMethod) {
    case rmWindows20: Owned.Reset(CopyPaletteOf(static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE)))); break;
    case rmWindowsGray: Owned.Reset(CreateHalftonePaletteForScreen()); break;
    case rmFourGray: Owned.Reset(CreateFourGrayPalette()); break;
    case rmMonochrome: Owned.Reset(CreateMonochromePalette()); break;
    case rmGrayScale: Owned.Reset(CreateGrayPalette()); break;
    case rmNetscape: Owned.Reset(CreateWebPalette()); break;
    case rmQuantize:
        // ReductionDepth is read as bits per pixel: 4 gives 1 << 4 = 16 colours; the value is
        // clamped to 1..8.
        Owned.Reset(CreateOptimizedPaletteFromRows(&Reader, W, H, 1 << std::clamp(ReductionDepth, 1, 8), 8, false));
        break;
    case rmQuantizeWindows: Owned.Reset(CreateOptimizedPalette(Bitmap, 256, 8, true)); break;
    case rmPalette: Owned.Reset(CopyPaletteOf(Palette)); break;
    default: return Result.release();
    }
    const HPALETTE Pal = Owned.Get();
    std::unique_ptr<TColorLookup> Lookup;
    switch (ReductionMethod) {
    case rmMonochrome: Lookup = std::make_unique<TMonochromeLookup>(Pal); break;
    case rmGrayScale: Lookup = std::make_unique<TGrayScaleLookup>(Pal); break;
    case rmNetscape: Lookup = std::make_unique<TNetscapeColorLookup>(Pal); break;
    case rmQuantize: Lookup = std::make_unique<TFastColorLookup>(Pal); break;
    default: Lookup = std::make_unique<TSlowColorLookup>(Pal); break;
    }
    // A palette without entries leaves the result bitmap empty.
    if (Lookup->ColorCount == 0)
        return Result.release();
    std::unique_ptr<TDitherEngine> Ditherer = CreateDitherer(DitherKind, W, Lookup.get());
    if (!Ditherer)
        return Result.release();
    TDIBWriter Writer(Result.get(), Pal, H, W, classlib::pf8bit);
    for (int y = 0; y < H; ++y) {
        const uint8_t* Src = Reader.GetRow(y);
        uint8_t* Dst = Writer.GetRow(y);
        // The ditherer decides the column order through NextColumn; a column outside 0..W-1 ends
        // the row.
        for (int x = Ditherer->NextColumn; x >= 0 && x < W; x = Ditherer->NextColumn) {
            uint8_t r, g, b;
            const uint8_t* p = Src + x * 3;
            // The reader's byte order is blue, green, red, so the channels are passed reversed;
            // the returned index is stored, and r, g, b are not used here.
            Dst[x] = Ditherer->DitherPixel(p[2], p[1], p[0], r, g, b);
        }
        Ditherer->EndRow();
    }
    Writer.Finish();
    return Result.release();
}

}  // namespace gif
