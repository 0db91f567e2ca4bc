#include "imaging/io/formats/j2k/J2kCost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/model/PxByteOrder.h"

namespace imaging {

TJ2kCoding::TJ2kCoding()
{
    std::fill(std::begin(PrecinctW), std::end(PrecinctW), uint8_t(15));
    std::fill(std::begin(PrecinctH), std::end(PrecinctH), uint8_t(15));
}

namespace {

// The coding parameters of a COD or COC segment (SPcod / SPcoc at P, with
// precinct sizes when Defined); false when they are out of range.
bool ReadCoding(const std::vector<uint8_t>& S, std::size_t P, bool Defined, TJ2kCoding& C)
{
    if (P + 5 > S.size())
        return false;
    const uint32_t levels = S[P];
    if (levels > 32 || S[P + 1] > 8 || S[P + 2] > 8)
        return false;
    C.Resolutions = levels + 1;
    C.BlockW = S[P + 1] + 2u;
    C.BlockH = S[P + 2] + 2u;
    for (uint32_t r = 0; r < C.Resolutions; ++r) {
        uint8_t w = 15, h = 15;
        if (Defined) {
            if (P + 5 + r >= S.size())
                return false;
            w = S[P + 5 + r] & 0x0F;
            h = S[P + 5 + r] >> 4;
        }
        C.PrecinctW[r] = w;
        C.PrecinctH[r] = h;
    }
    return true;
}

// Adds the coding of a COD (Code 0x52) or COC (0x53) segment S (without
// its marker and length) to the codings of the components it sets.
void AddCoding(uint8_t Code, const std::vector<uint8_t>& S, TJ2kLayout& Layout)
{
    const std::size_t comps = Layout.StepX.size();
    TJ2kCoding c;
    if (Code == 0x52) {
        if (S.size() < 5 || !ReadCoding(S, 5, (S[0] & 1) != 0, c))
            return;
        c.Layers = PxBe16(&S[2]);
        for (std::size_t i = 0; i < comps; ++i)
            Layout.Codings[i].push_back(c);
        return;
    }
    const std::size_t idBytes = comps < 257 ? 1 : 2;
    if (S.size() < idBytes + 1)
        return;
    const std::size_t comp = idBytes == 1 ? S[0] : PxBe16(&S[0]);
    if (comp < comps && ReadCoding(S, idBytes + 1, (S[idBytes] & 1) != 0, c))
        Layout.Codings[comp].push_back(c);
}

bool ReadSiz(const std::vector<uint8_t>& S, TJ2kLayout& L)
{
    if (S.size() < 36)
        return false;
    L.X1 = PxBe32(&S[2]);
    L.Y1 = PxBe32(&S[6]);
    L.X0 = PxBe32(&S[10]);
    L.Y0 = PxBe32(&S[14]);
    L.TileW = PxBe32(&S[18]);
    L.TileH = PxBe32(&S[22]);
    L.TileX0 = PxBe32(&S[26]);
    L.TileY0 = PxBe32(&S[30]);
    const std::size_t comps = PxBe16(&S[34]);
    if (comps == 0 || S.size() < 36 + 3 * comps || L.X1 <= L.X0 || L.Y1 <= L.Y0 || L.TileW == 0 ||
        L.TileH == 0 || L.TileX0 > L.X0 || L.TileY0 > L.Y0)
        return false;
    for (std::size_t i = 0; i < comps; ++i) {
        const uint8_t dx = S[36 + 3 * i + 1], dy = S[36 + 3 * i + 2];
        if (dx == 0 || dy == 0)
            return false;
        L.StepX.push_back(dx);
        L.StepY.push_back(dy);
    }
    const uint64_t across = (uint64_t(L.X1) - L.TileX0 + L.TileW - 1) / L.TileW;
    const uint64_t down = (uint64_t(L.Y1) - L.TileY0 + L.TileH - 1) / L.TileH;
    L.Tiles = across * down;
    L.HasSize = true;
    return true;
}

// The position just past the last end marker (FF D9) in From..Limit, or
// -1: the end of a last tile-part whose length runs to the end marker.
// Looked for in the last MiB (what may follow the marker).
int64_t LastEndMarker(const TJ2kStreamProcs& Procs, int64_t From, int64_t Limit)
{
    constexpr int64_t kChunk = 65536, kLookBack = int64_t(1) << 20;
    std::vector<uint8_t> b(static_cast<std::size_t>(kChunk + 1));
    From = std::max(From, Limit - kLookBack);
    for (int64_t end = Limit; end - From >= 2;) {
        const int64_t at = std::max(From, end - kChunk);
        const int64_t n = std::min<int64_t>(end - at + 1, Limit - at);
        if (!J2kReadAt(Procs, at, b.data(), n))
            return -1;
        for (int64_t i = end - at - 1; i >= 0; --i)
            if (i + 1 < n && b[std::size_t(i)] == 0xFF && b[std::size_t(i) + 1] == 0xD9)
                return at + i + 2;
        end = at;
    }
    return -1;
}

}  // namespace

bool J2kReadLayout(const TJ2kStreamProcs& Procs, int64_t Start, int64_t Limit, TJ2kLayout& Layout)
{
    Layout = TJ2kLayout{};
    Limit = std::min(Limit, Procs.Length);
    uint8_t h[12];
    if (!J2kReadAt(Procs, Start, h, 2) || h[0] != 0xFF || h[1] != 0x4F)
        return false;
    std::vector<uint8_t> s;
    int64_t pos = Start + 2;
    bool main = true;
    for (;;) {
        if (pos > Limit - 2 || !J2kReadAt(Procs, pos, h, 2)) {
            Layout.Walked = true;  // the data end here: cut short
            break;
        }
        if (h[0] != 0xFF)
            break;  // damage
        if (h[1] == 0xD9) {
            if (!main) {
                Layout.End = pos + 2;
                Layout.Walked = true;
            }
            break;
        }
        if (h[1] == 0x90) {  // a tile-part
            if (!Layout.HasSize)
                break;
            main = false;
            if (pos > Limit - 12 || !J2kReadAt(Procs, pos, h, 12)) {
                Layout.Walked = true;
                break;
            }
            const int64_t psot = PxBe32(h + 6);
            // Its header, to the start of its data (SOD).
            int64_t at = pos + 12;
            const int64_t headerEnd = psot == 0 ? Limit : std::min(Limit, pos + psot);
            while (at <= headerEnd - 4 && J2kReadAt(Procs, at, h, 4) && h[0] == 0xFF && h[1] != 0x93) {
                const int64_t length = PxBe16(h + 2);
                if (length < 2 || at + 2 + length > headerEnd)
                    break;
                if (h[1] == 0x52 || h[1] == 0x53) {
                    s.resize(std::size_t(length - 2));
                    if (!J2kReadAt(Procs, at + 4, s.data(), length - 2))
                        break;
                    AddCoding(h[1], s, Layout);
                }
                at += 2 + length;
            }
            if (psot == 0) {  // the last tile-part: its data run to the end marker
                Layout.End = LastEndMarker(Procs, pos + 12, Limit);
                Layout.Walked = true;
                break;
            }
            if (psot < 14 || psot > Limit - pos) {
                Layout.Walked = psot >= 14;  // past the end: cut short
                break;
            }
            pos += psot;
            continue;
        }
        if (!main || pos > Limit - 4 || !J2kReadAt(Procs, pos, h, 4))
            break;
        const int64_t length = PxBe16(h + 2);
        if (length < 2 || pos + 2 + length > Limit) {
            Layout.Walked = pos + 2 + length > Limit;
            break;
        }
        if (h[1] == 0x51 || h[1] == 0x52 || h[1] == 0x53) {
            s.resize(std::size_t(length - 2));
            if (!J2kReadAt(Procs, pos + 4, s.data(), length - 2))
                break;
            if (h[1] == 0x51) {
                if (Layout.HasSize || !ReadSiz(s, Layout))
                    return false;
                Layout.Codings.assign(Layout.StepX.size(), {});
            } else if (Layout.HasSize) {
                AddCoding(h[1], s, Layout);
            }
        }
        pos += 2 + length;
    }
    if (!Layout.HasSize)
        return false;
    for (std::vector<TJ2kCoding>& codings : Layout.Codings)
        if (codings.empty())
            codings.emplace_back();
    return true;
}

// ---- the count

namespace {

// Sizes of the codec's records (64-bit build) and what its heap adds to
// every block it hands out (header and rounding), in bytes.
constexpr double kHeap = 32;
constexpr double kTileParams = 5696 + 2400 + 720 + 240 + 8 * kHeap;  // parameters, index, markers, records
constexpr double kComponentParams = 1080 + kHeap;
constexpr double kImageComponent = 64;
constexpr double kResolution = 192;
constexpr double kPrecinct = 56;
constexpr double kBlock = 80;
constexpr double kSegments = 10 * 24 + kHeap;  // a code block's first segment list
constexpr double kChunks = 7 * 16 + kHeap;     // its data chunk list, read in up to seven contributions
constexpr double kTree = 32 + kHeap;
constexpr double kNode = 24;
// Blocks of their own: the transform's rows (per sample of the longest
// side), the block decoder's buffers, the input chunk, small records.
constexpr double kRowBytes = 8 * 4;
constexpr double kFixed = 1 << 20;

double CeilShift(double V, uint32_t S) { return std::ceil(V / std::ldexp(1.0, int(std::min<uint32_t>(S, 62)))); }
double CeilDiv(double V, double D) { return std::ceil(V / D); }

// Nodes of a tag tree over W x H leaves.
double TreeNodes(double W, double H)
{
    if (W < 1 || H < 1)
        return 0;
    double n = 0;
    for (int level = 0; level < 64; ++level) {
        n += W * H;
        if (W * H <= 1)
            break;
        W = std::ceil(W / 2);
        H = std::ceil(H / 2);
    }
    return n;
}

struct TComponentCount {
    double Structure = 0;
    double MostPrecincts = 0;  // of one resolution
    uint32_t Resolutions = 0;
};

// The tile structure of one component of a tile of W x H samples (in its
// own grid) coded as C: every resolution, whatever is decoded. Bounds that
// hold wherever the tile lies on the grids.
TComponentCount ComponentStructure(double W, double H, const TJ2kCoding& C)
{
    TComponentCount r;
    r.Resolutions = C.Resolutions;
    r.Structure = C.Resolutions * kResolution + kHeap;
    for (uint32_t res = 0; res < C.Resolutions; ++res) {
        const uint32_t level = C.Resolutions - 1 - res;
        const double rw = CeilShift(W, level), rh = CeilShift(H, level);
        if (rw < 1 || rh < 1)
            continue;
        const uint32_t pdx = C.PrecinctW[res], pdy = C.PrecinctH[res];
        const double pw = CeilShift(rw, pdx) + 1, ph = CeilShift(rh, pdy) + 1;
        const double precincts = pw * ph;
        r.MostPrecincts = std::max(r.MostPrecincts, precincts);
        const int bands = res == 0 ? 1 : 3;
        const double bw = res == 0 ? rw : CeilShift(W, level + 1), bh = res == 0 ? rh : CeilShift(H, level + 1);
        const uint32_t gw = res == 0 ? pdx : (pdx > 0 ? pdx - 1 : 0), gh = res == 0 ? pdy : (pdy > 0 ? pdy - 1 : 0);
        const uint32_t cw = std::min(C.BlockW, gw), ch = std::min(C.BlockH, gh);
        const double nx = bw < 1 ? 0 : CeilShift(bw, cw) + 1, ny = bh < 1 ? 0 : CeilShift(bh, ch) + 1;
        const double blocks = nx * ny;
        const double perW = std::min(std::ldexp(1.0, int(gw - cw)), nx), perH = std::min(std::ldexp(1.0, int(gh - ch)), ny);
        const double nodes = std::min(precincts * TreeNodes(perW, perH),
                                      4.0 / 3.0 * blocks + 2 * (ph * nx + pw * ny) + precincts * 34);
        const double band = kHeap + precincts * (kPrecinct + kHeap + 2 * kTree) + 2 * nodes * kNode +
                            blocks * (kBlock + kSegments + kChunks);
        r.Structure += bands * band;
    }
    return r;
}

}  // namespace

TJ2kCost J2kDecodeCost(const TJ2kLayout& L, int Reduce, int64_t DataBytes, int PaletteChannels)
{
    TJ2kCost cost;
    if (!L.HasSize)
        return cost;
    const double comps = double(L.StepX.size());
    const uint32_t r = uint32_t(std::clamp(Reduce, 0, 32));
    const double header = comps * 2 * (kComponentParams + kImageComponent) +
                          double(L.Tiles) * (kTileParams + comps * kComponentParams);
    // The largest tile (a bound: the first and last are cut by the image).
    const double tileW = std::min<double>(L.TileW, double(L.X1) - L.X0);
    const double tileH = std::min<double>(L.TileH, double(L.Y1) - L.Y0);
    double structure = 0, tileSamples = 0, imageSamples = 0, largestImage = 0, longest = 0, mostPrecincts = 0;
    uint32_t mostResolutions = 0, mostLayers = 1;
    for (std::size_t i = 0; i < L.StepX.size(); ++i) {
        const double w = CeilDiv(tileW, L.StepX[i]), h = CeilDiv(tileH, L.StepY[i]);
        double most = 0;
        for (const TJ2kCoding& c : L.Codings[i]) {
            const TComponentCount n = ComponentStructure(w, h, c);
            most = std::max(most, n.Structure);
            mostPrecincts = std::max(mostPrecincts, n.MostPrecincts);
            mostResolutions = std::max(mostResolutions, n.Resolutions);
            mostLayers = std::max(mostLayers, c.Layers);
        }
        structure += most;
        tileSamples += CeilShift(w, r) * CeilShift(h, r) * 4;
        longest = std::max({longest, CeilShift(w, r), CeilShift(h, r)});
        const double image = CeilShift(CeilDiv(double(L.X1) - L.X0, L.StepX[i]), r) *
                             CeilShift(CeilDiv(double(L.Y1) - L.Y0, L.StepY[i]), r) * 4;
        imageSamples += image;
        largestImage = std::max(largestImage, image);
    }
    // One tile that is the image: its samples become the image's.
    const bool tileIsImage = L.Tiles == 1 && L.TileX0 == 0 && L.TileY0 == 0 && L.X0 == 0 && L.Y0 == 0 &&
                             L.X1 == L.TileW && L.Y1 == L.TileH;
    const double tile = tileIsImage ? 0 : tileSamples;
    // The packet iterator's inclusion table (2 bytes per layer, resolution,
    // component and precinct; none past 2^32 entries, where the codec gives
    // up).
    const double entries = (double(mostLayers) + 1) * mostResolutions * comps * mostPrecincts;
    const double inclusion = entries > 4294967295.0 ? 0 : entries * 2;
    double working = structure + tile + inclusion + longest * kRowBytes + 2 * double(std::max<int64_t>(DataBytes, 0)) +
                     kFixed;
    double samples = imageSamples;
    if (PaletteChannels > 0) {  // the palette's components beside the indices they come from
        working += imageSamples;
        samples = double(PaletteChannels) * largestImage;
    }
    constexpr double kMost = 4.0e18;
    if (!(header < kMost && working < kMost && samples < kMost && header + working + samples < kMost)) {
        cost.Overflow = true;
        cost.Header = cost.Working = int64_t(kMost / 3);
        return cost;
    }
    cost.Header = int64_t(header);
    cost.Working = int64_t(working);
    cost.Samples = int64_t(samples);
    cost.Tile = int64_t(tile);
    return cost;
}

}  // namespace imaging
