#include "imaging/model/PxGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "classlib/Bitmap.h"
#include "classlib/SysUtils.h"

namespace imaging {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFar = 1000000.0;
constexpr double kNothingTried = 2147483647.0;

// Distance to an end point of a segment; kFar when the point is too far
// away on one axis for the measure to matter.
double EndDistance(int px, int py, int ex, int ey)
{
    const int64_t dx = static_cast<int64_t>(px) - ex;
    const int64_t dy = static_cast<int64_t>(py) - ey;
    if (std::llabs(dx) >= 45001 || std::llabs(dy) >= 45001)
        return kFar;
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// The angle between two vectors from the arc cosine of their normalised dot
// product; 0 when one has length 0 or the cosine leaves -1..1.
double AngleBetween(double ax, double ay, double bx, double by)
{
    const double la = std::sqrt(ax * ax + ay * ay);
    const double lb = std::sqrt(bx * bx + by * by);
    if (la == 0 || lb == 0)
        return 0;
    const double c = (ax * bx + ay * by) / (la * lb);
    if (!(c >= -1 && c <= 1))
        return 0;
    return PxArcCos(c);
}

// Pixel access for the shadow routines: the rows of a 24-bit bitmap for
// pixels inside it, otherwise the canvas.
class TPixelTarget {
public:
    TPixelTarget(classlib::TCanvas* canvas, classlib::TBitmap* bitmap) : canvas_(canvas)
    {
        if (bitmap && !bitmap->GetEmpty() && bitmap->GetPixelFormat() == classlib::pf24bit) {
            bitmap_ = bitmap;
            width_ = bitmap->GetWidth();
            height_ = bitmap->GetHeight();
        }
        GdiFlush();
    }

    bool Get(int x, int y, uint8_t (&bgr)[3])
    {
        if (uint8_t* p = Address(x, y)) {
            std::memcpy(bgr, p, 3);
            return true;
        }
        if (!canvas_)
            return false;
        const classlib::TColor c = canvas_->GetPixel(x, y);
        if (static_cast<COLORREF>(c) == CLR_INVALID)
            return false;
        bgr[0] = static_cast<uint8_t>(c >> 16);
        bgr[1] = static_cast<uint8_t>(c >> 8);
        bgr[2] = static_cast<uint8_t>(c);
        return true;
    }

    void Set(int x, int y, const uint8_t (&bgr)[3])
    {
        if (uint8_t* p = Address(x, y)) {
            std::memcpy(p, bgr, 3);
            return;
        }
        if (canvas_)
            canvas_->SetPixel(x, y, static_cast<classlib::TColor>(bgr[2] | (bgr[1] << 8) | (bgr[0] << 16)));
    }

private:
    uint8_t* Address(int x, int y)
    {
        if (!bitmap_ || x < 0 || y < 0 || x >= width_ || y >= height_)
            return nullptr;
        return static_cast<uint8_t*>(bitmap_->GetScanLine(y)) + static_cast<size_t>(x) * 3;
    }

    classlib::TCanvas* canvas_;
    classlib::TBitmap* bitmap_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

void Darken(TPixelTarget& target, int x, int y, double factor)
{
    uint8_t p[3];
    if (!target.Get(x, y, p))
        return;
    for (uint8_t& c : p)
        c = static_cast<uint8_t>(static_cast<int>(c * factor));
    target.Set(x, y, p);
}

void PutGrey(TPixelTarget& target, int x, int y, int grey)
{
    const uint8_t v = static_cast<uint8_t>(grey);
    const uint8_t p[3] = {v, v, v};
    target.Set(x, y, p);
}

int ShadowFloor(int i, int length)
{
    const double v = 255 * std::exp(-3.0 * i / length);
    return std::clamp(static_cast<int>(v), 0, 255);
}

int ShadowGrey(int j, int width, int floorValue)
{
    return std::max(static_cast<int>(255 * std::exp(static_cast<double>(j) / width - 1)), floorValue);
}

// Separable Gaussian blur of a whole 8-bit grey block with weights of 16
// fraction bits: rows first, then columns, the block's borders repeating.
void BlurGray8(std::vector<uint8_t>& pixels, int width, int height, double sigma)
{
    double k[201];
    double sum = 0;
    for (int i = 0; i <= 200; ++i) {
        const double d = (i - 100) / sigma;
        k[i] = std::exp(-(d * d) / 2);
        sum += k[i];
    }
    int64_t weight[201];
    for (int i = 0; i <= 200; ++i)
        weight[i] = classlib::Round(k[i] * 65536 / sum);
    int r = 100;
    while (r > 1 && weight[100 + r] == 0 && weight[100 - r] == 0)
        --r;
    auto line = [&](const uint8_t* in, uint8_t* out, int n) {
        for (int x = 0; x < n; ++x) {
            int64_t acc = 32768;
            for (int t = -r; t <= r; ++t)
                acc += weight[100 + t] * in[std::clamp(x + t, 0, n - 1)];
            out[x] = static_cast<uint8_t>(static_cast<uint32_t>(acc) >> 16);
        }
    };
    std::vector<uint8_t> in(static_cast<size_t>(std::max(width, height)));
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels.data() + static_cast<size_t>(y) * width;
        std::memcpy(in.data(), row, static_cast<size_t>(width));
        line(in.data(), out.data(), width);
        std::memcpy(row, out.data(), static_cast<size_t>(width));
    }
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            in[static_cast<size_t>(y)] = pixels[static_cast<size_t>(y) * width + x];
        line(in.data(), out.data(), height);
        for (int y = 0; y < height; ++y)
            pixels[static_cast<size_t>(y) * width + x] = out[static_cast<size_t>(y)];
    }
}

}  // namespace

// ------------------------------------------------------- rectangles, points

bool PxPointInRect(int x, int y, int left, int top, int right, int bottom)
{
    return left <= x && x <= right && top <= y && y <= bottom;
}

bool PxPointInNormRect(int x, int y, int x1, int y1, int x2, int y2)
{
    return PxPointInRect(x, y, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

bool PxRectsIntersect(int x1, int y1, int x2, int y2, int left, int top, int right, int bottom)
{
    return !(std::max(x1, x2) < left || right < std::min(x1, x2) || std::max(y1, y2) < top ||
             bottom < std::min(y1, y2));
}

int PxRectOverlapKind(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2)
{
    const bool a = left <= x1 && x1 <= right;
    const bool b = left <= x2 && x2 <= right;
    const bool c = top <= y1 && y1 <= bottom;
    const bool d = top <= y2 && y2 <= bottom;
    if (a && b && c && d)
        return 2;
    if ((a != b && (c || d)) || ((a || b) && c != d) || (a != b && c != d))
        return 1;
    return 0;
}

void PxAddPointToRect(RECT& rect, int x, int y)
{
    rect.left = std::min<LONG>(rect.left, x);
    rect.top = std::min<LONG>(rect.top, y);
    rect.right = std::max<LONG>(rect.right, x);
    rect.bottom = std::max<LONG>(rect.bottom, y);
}

bool PxRectEqual(const RECT& a, const RECT& b)
{
    static_assert(sizeof(RECT) == 16);
    return std::memcmp(&a, &b, sizeof(RECT)) == 0;
}

classlib::TFontStyles PxLogFontStyle(const LOGFONTW* font)
{
    classlib::TFontStyles style = 0;
    if (!font)
        return style;
    if (font->lfWeight >= 700)
        style |= classlib::fsBold;
    if (font->lfItalic)
        style |= classlib::fsItalic;
    if (font->lfUnderline)
        style |= classlib::fsUnderline;
    if (font->lfStrikeOut)
        style |= classlib::fsStrikeOut;
    return style;
}

// ----------------------------------------------------------------- polygons

void PxRotatePoints(POINT* points, int lastIndex, int cx, int cy, double angle)
{
    const double theta = -angle * std::numbers::pi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    for (int i = 0; i <= lastIndex; ++i) {
        const double dx = points[i].x - cx;
        const double dy = points[i].y - cy;
        points[i].x = cx + static_cast<LONG>(std::trunc(c * dx - s * dy));
        points[i].y = cy + static_cast<LONG>(std::trunc(s * dx + c * dy));
    }
}

namespace {

// Even-odd test over n points given by an accessor returning (x, y) doubles.
template <class Get>
bool EvenOdd(double x, double y, int n, Get get)
{
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        double xi, yi, xj, yj;
        get(i, xi, yi);
        get(j, xj, yj);
        const double lo = yi < yj ? yi : yj;
        const double hi = yi < yj ? yj : yi;
        if (y >= lo && y < hi) {
            const double xAtY = xi + (y - yi) * (xj - xi) / (yj - yi);
            if (x < xAtY)
                inside = !inside;
        }
    }
    return inside;
}

}  // namespace

bool PxPointInPolygon(int x, int y, const POINT* points, int lastIndex)
{
    return EvenOdd(x, y, lastIndex + 1, [&](int i, double& px, double& py) {
        px = points[i].x;
        py = points[i].y;
    });
}

bool PxPointInPolygonZoomed(int x, int y, const POINT* points, int count, double zoomX, double zoomY,
                            int offsetX, int offsetY, int originX, int originY)
{
    return EvenOdd(x, y, count, [&](int i, double& px, double& py) {
        px = (points[i].x - originX) * zoomX + offsetX;
        py = (points[i].y - originY) * zoomY + offsetY;
    });
}

// ---------------------------------------------------------------- distances

double PxDistance(int x1, int y1, int x2, int y2)
{
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    return std::sqrt(dx * dx + dy * dy);
}

double PxDistPointToLine(int px, int py, int x1, int y1, int x2, int y2)
{
    const double length = PxDistance(x1, y1, x2, y2);
    if (length == 0)
        return PxDistance(px, py, x1, y1);
    const double n = static_cast<double>(px) * (static_cast<double>(y1) - y2) +
                     static_cast<double>(py) * (static_cast<double>(x2) - x1) + static_cast<double>(x1) * y2 -
                     static_cast<double>(x2) * y1;
    return std::fabs(n) / length;
}

double PxDistPointToSegment(int px, int py, int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return EndDistance(px, py, x1, y1);
    const double dx = static_cast<double>(x2) - x1;
    const double dy = static_cast<double>(y2) - y1;
    const double t = ((static_cast<double>(px) - x1) * dx + (static_cast<double>(py) - y1) * dy) / (dx * dx + dy * dy);
    if (!std::isfinite(t))
        return kFar;
    if (t > 1)
        return EndDistance(px, py, x2, y2);
    if (t < 0)
        return EndDistance(px, py, x1, y1);
    const double d = PxDistPointToLine(px, py, x1, y1, x2, y2);
    return std::isfinite(d) ? d : kFar;
}

// ------------------------------------------------------- pen-band distances
//
// PxDistToRectangle, PxDistToEllipse and PxDistPointToPolyline measure a
// shape over the whole band of its pen: one copy of the outline per pen
// offset, and an ellipse as a polygon of up to 2^31 vertices. Measuring every
// copy and every vertex would take seconds to minutes for a wide pen or a
// large shape (hit tests run on every click), so these routines measure only
// the copies and vertices that can give the smallest value, and give the
// same value as measuring them all:
//  - a rectangle edge moved along the diagonal is measured at the integer
//    offsets next to the turning points of its distance, which is convex
//    between the points where the measure changes its rule;
//  - the ellipse polygons and the ranges of their edges or spokes are
//    searched depth first, the nearer half first, a range being passed over
//    once a bound below all its measures reaches the smallest value found;
//  - the shifted copies of a polyline segment are measured only in the rows
//    (or columns) of shifts that can come nearer than the value found, at
//    the integers next to where the segment crosses them.
// Each call takes at most kBandBudget steps (a measure, a bound, a row)
// beyond measuring the unmoved polyline; a search that needs more (tens of
// thousands of edges at nearly equal distances, as from the middle of a huge
// circle) ends with the smallest value found by then, the polyline's
// remaining copies each measured at the shifts nearest the point.

namespace {

constexpr int64_t kBandBudget = int64_t{1} << 15;
constexpr double kSqrt2 = 1.4142135623730951;

int Saturate(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// PxDistPointToSegment from (px, py) to the segment A-B moved by (sx, sy).
double ShiftedDistance(int px, int py, const POINT& a, const POINT& b, int64_t sx, int64_t sy)
{
    return PxDistPointToSegment(px, py, Saturate(a.x + sx), Saturate(a.y + sy), Saturate(b.x + sx),
                                Saturate(b.y + sy));
}

// The geometric distance from (px, py) to the segment, without the far cut-off
// of PxDistPointToSegment (never above it).
double SegmentGap(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The distance between two segments (0 when they cross).
double SegmentsGap(double ax, double ay, double bx, double by, double cx, double cy, double ex, double ey)
{
    auto side = [](double x1, double y1, double x2, double y2, double x, double y) {
        const double c = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
        return (c > 0) - (c < 0);
    };
    const int s1 = side(ax, ay, bx, by, cx, cy), s2 = side(ax, ay, bx, by, ex, ey);
    const int s3 = side(cx, cy, ex, ey, ax, ay), s4 = side(cx, cy, ex, ey, bx, by);
    if (s1 * s2 < 0 && s3 * s4 < 0)
        return 0;
    return std::min({SegmentGap(ax, ay, cx, cy, ex, ey), SegmentGap(bx, by, cx, cy, ex, ey),
                     SegmentGap(cx, cy, ax, ay, bx, by), SegmentGap(ex, ey, ax, ay, bx, by)});
}

// The distance from (px, py) to the box (0 inside).
double BoxGap(double px, double py, double x1, double y1, double x2, double y2)
{
    const double gx = std::max({x1 - px, 0.0, px - x2});
    const double gy = std::max({y1 - py, 0.0, py - y2});
    return std::hypot(gx, gy);
}

// The distance from (px, py) to the convex hull of the origin and the box
// (0 inside): no segment from the origin to a point of the box comes nearer.
double FanGap(double px, double py, double x1, double y1, double x2, double y2)
{
    struct P {
        double x, y;
    };
    P pts[5] = {{0, 0}, {x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    std::sort(std::begin(pts), std::end(pts),
              [](const P& a, const P& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto cross = [](const P& o, const P& a, const P& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    P hull[10];
    int n = 0;
    for (int i = 0; i < 5; ++i) {
        while (n >= 2 && cross(hull[n - 2], hull[n - 1], pts[i]) <= 0)
            --n;
        hull[n++] = pts[i];
    }
    for (int i = 3, lower = n + 1; i >= 0; --i) {
        while (n >= lower && cross(hull[n - 2], hull[n - 1], pts[i]) <= 0)
            --n;
        hull[n++] = pts[i];
    }
    --n;  // the first point closes the hull
    if (n < 3) {
        double g = std::hypot(px - hull[0].x, py - hull[0].y);
        for (int i = 1; i < n; ++i)
            g = std::min(g, SegmentGap(px, py, hull[i - 1].x, hull[i - 1].y, hull[i].x, hull[i].y));
        return g;
    }
    bool inside = true;
    double g = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
        const P& a = hull[i];
        const P& b = hull[(i + 1) % n];
        if (cross(a, b, P{px, py}) < 0)
            inside = false;
        g = std::min(g, SegmentGap(px, py, a.x, a.y, b.x, b.y));
    }
    return inside ? 0 : g;
}

// Calls Use with the two integers next to C, held to Lo..Hi.
template <class F>
void NearIntegers(double c, int64_t lo, int64_t hi, F&& use)
{
    if (std::isnan(c))
        return;
    const int64_t f = static_cast<int64_t>(std::floor(std::clamp(c, double(lo) - 1, double(hi) + 1)));
    use(std::clamp(f, lo, hi));
    use(std::clamp(f + 1, lo, hi));
}

// The smallest PxDistPointToSegment from (px, py) to the segment A-B moved by
// (l, l), over the integers l of Lo..Hi. Along the diagonal the measure is
// the distance to an end, to the line, or to the other end; each is convex,
// so the smallest lies next to the turning point of one of them, to a point
// where the rule changes, or to Lo or Hi. (Where the measure of an end is cut
// off at 1e6, 45001 away on an axis, it is cut off at that end's turning
// point too, which lies midway between the axes' limits.)
double DiagonalShiftMin(int px, int py, const POINT& a, const POINT& b, int64_t lo, int64_t hi)
{
    double best = std::numeric_limits<double>::infinity();
    auto measure = [&](int64_t l) { best = std::min(best, ShiftedDistance(px, py, a, b, l, l)); };
    const double ex = double(px) - a.x, ey = double(py) - a.y;
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double len2 = dx * dx + dy * dy;
    double turns[7] = {double(lo), double(hi), (ex + ey) / 2, (ex - dx + ey - dy) / 2};
    int n = 4;
    if (dy != dx)
        turns[n++] = (ex * dy - ey * dx) / (dy - dx);  // on the line
    if (dx + dy != 0) {
        turns[n++] = (ex * dx + ey * dy) / (dx + dy);  // level with the first end
        turns[n++] = (ex * dx + ey * dy - len2) / (dx + dy);  // level with the second end
    }
    for (int i = 0; i < n; ++i)
        NearIntegers(turns[i], lo, hi, measure);
    return best;
}

// One polygon of PxDistToEllipse: the ellipse of radii Rx, Ry (either may be
// 0 or below) around the origin as V vertices, measured by its edges or, when
// filled, by its spokes from the centre (truncated).
struct TEllipsePolygon {
    int Rx = 0, Ry = 0, V = 2;
    bool Filled = false;

    static int VertexCount(int Rx, int Ry, bool Filled)
    {
        const double vertices = std::trunc(2 * kPi * std::min(Rx, Ry));
        int v = vertices > INT32_MAX ? INT32_MAX : vertices < 0 ? 0 : static_cast<int>(vertices);
        if (!Filled)
            v >>= 3;
        return std::max(v, 2);
    }

    POINT Vertex(int k) const
    {
        if (k == 0)
            return POINT{Rx, 0};
        const double angle = 2 * kPi * k / V;
        return POINT{static_cast<LONG>(std::trunc(Rx * std::cos(angle))),
                     static_cast<LONG>(std::trunc(Ry * std::sin(angle)))};
    }

    // The smallest of Best and the measures of edges (each from the vertex
    // before) or spokes K0..K1, 1 <= K0 <= K1 < V, while Budget lasts.
    double Measure(int px, int py, int k0, int k1, double best, int64_t& budget) const
    {
        POINT u = Vertex(k0 - 1);
        for (int k = k0; k <= k1 && budget > 0; ++k, --budget) {
            const POINT v = Vertex(k);
            best = std::min(best, Filled ? std::trunc(PxDistPointToSegment(px, py, 0, 0, v.x, v.y))
                                         : PxDistPointToSegment(px, py, u.x, u.y, v.x, v.y));
            u = v;
        }
        return best;
    }

    // No measure of edges or spokes K0..K1 is below this: they lie in the
    // box of the arc their vertices sample (widened by the truncation), or
    // for spokes in the fan from the centre to that box.
    double LowerBound(double px, double py, int k0, int k1) const
    {
        const int i0 = Filled ? k0 : k0 - 1;
        const double a = 2 * kPi * i0 / V, b = 2 * kPi * k1 / V;
        double cmin = std::min(std::cos(a), std::cos(b)), cmax = std::max(std::cos(a), std::cos(b));
        double smin = std::min(std::sin(a), std::sin(b)), smax = std::max(std::sin(a), std::sin(b));
        if (a <= kPi && kPi <= b)
            cmin = -1;
        if (a <= kPi / 2 && kPi / 2 <= b)
            smax = 1;
        if (a <= 3 * kPi / 2 && 3 * kPi / 2 <= b)
            smin = -1;
        if (i0 == 0)
            cmax = 1;
        const double x1 = std::min(Rx * cmin, Rx * cmax) - 1.5, x2 = std::max(Rx * cmin, Rx * cmax) + 1.5;
        const double y1 = std::min(Ry * smin, Ry * smax) - 1.5, y2 = std::max(Ry * smin, Ry * smax) + 1.5;
        return Filled ? FanGap(px, py, x1, y1, x2, y2) : BoxGap(px, py, x1, y1, x2, y2);
    }
};

// The smallest of Best and the measures of Poly's edges or spokes, searched
// depth first, the nearer half of a range first; every measure and every
// bound spends one of Budget.
double PolygonMin(const TEllipsePolygon& Poly, int px, int py, double best, int64_t& budget)
{
    constexpr int kLeaf = 16;
    struct TRange {
        double Bound;
        int K0, K1;
    };
    std::vector<TRange> stack;
    const auto range = [&](int k0, int k1) {
        --budget;
        return TRange{Poly.LowerBound(px, py, k0, k1), k0, k1};
    };
    stack.push_back(range(1, Poly.V - 1));
    while (!stack.empty() && budget > 0) {
        const TRange r = stack.back();
        stack.pop_back();
        if (r.Bound >= best)
            continue;
        if (r.K1 - r.K0 < kLeaf) {
            best = Poly.Measure(px, py, r.K0, r.K1, best, budget);
            continue;
        }
        const int mid = r.K0 + (r.K1 - r.K0) / 2;
        const TRange low = range(r.K0, mid), high = range(mid + 1, r.K1);
        stack.push_back(low.Bound < high.Bound ? high : low);
        stack.push_back(low.Bound < high.Bound ? low : high);
    }
    return best;
}

// The smallest of Best and the measures of the segment A-B moved by every
// shift (dx, dy) with |dx| <= Half and 2 <= dy <= Half: the
// points P - shift fill a box of lattice points, and the copies are measured
// row by row (column by column for a steep segment) at the integers next to
// where the segment's line and the ends of its span cross the row, skipping
// rows that lie Best or farther from the segment; the ends themselves are
// measured at the box's nearest points.
double GridShiftMin(int px, int py, const POINT& a, const POINT& b, int half, double best, int64_t& budget)
{
    const int64_t x0 = int64_t(px) - half, x1 = int64_t(px) + half;
    const int64_t y0 = int64_t(py) - half, y1 = int64_t(py) - 2;
    const auto measure = [&](int64_t qx, int64_t qy) {
        --budget;
        best = std::min(best, ShiftedDistance(px, py, a, b, int64_t(px) - qx, int64_t(py) - qy));
    };
    for (const POINT& e : {a, b})
        measure(std::clamp<int64_t>(e.x, x0, x1), std::clamp<int64_t>(e.y, y0, y1));
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double len2 = dx * dx + dy * dy;
    const bool byRows = std::fabs(dx) >= std::fabs(dy);
    // Walking rows: u is x, v is y; walking columns the roles swap.
    const double au = byRows ? a.x : a.y, av = byRows ? a.y : a.x, du = byRows ? dx : dy, dv = byRows ? dy : dx;
    const int64_t u0 = byRows ? x0 : y0, u1 = byRows ? x1 : y1;
    const int64_t v0 = byRows ? y0 : x0, v1 = byRows ? y1 : x1;
    // Rows farther than Best from the segment's own rows hold nothing nearer.
    const double reach = std::min(best, 4.0e9) + 1;
    const int64_t first = std::max(v0, static_cast<int64_t>(std::floor(std::min(av, av + dv) - reach)));
    const int64_t last = std::min(v1, static_cast<int64_t>(std::ceil(std::max(av, av + dv) + reach)));
    for (int64_t v = first; v <= last && best > 0 && budget > 0; ++v) {
        --budget;
        const double gap = byRows ? SegmentsGap(double(u0), double(v), double(u1), double(v), a.x, a.y, b.x, b.y)
                                  : SegmentsGap(double(v), double(u0), double(v), double(u1), a.x, a.y, b.x, b.y);
        if (gap - 1e-9 >= best)
            continue;
        const auto at = [&](int64_t u) { byRows ? measure(u, v) : measure(v, u); };
        const double rel = double(v) - av;
        if (dv != 0)
            NearIntegers(au + rel * du / dv, u0, u1, at);  // on the line
        if (du != 0) {
            NearIntegers(au - rel * dv / du, u0, u1, at);  // level with the first end
            NearIntegers(au + (len2 - rel * dv) / du, u0, u1, at);  // level with the second end
        } else {
            at(u0);
        }
    }
    return best;
}

// Where the budget has run out: the copies of the segment whose shift brings
// its point nearest to (px, py) onto the point, held to the shifts there are.
double NearestShiftMin(int px, int py, const POINT& a, const POINT& b, int half, double best)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((double(px) - a.x) * dx + (double(py) - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    const double sx = px - (a.x + t * dx), sy = py - (a.y + t * dy);
    NearIntegers(sx, -half, half, [&](int64_t ix) {
        NearIntegers(sy, 2, half, [&](int64_t iy) { best = std::min(best, ShiftedDistance(px, py, a, b, ix, iy)); });
    });
    return best;
}

}  // namespace

double PxDistPointToPolyline(int px, int py, const POINT* points, int count, bool closed, int penWidth, double zoomX,
                             double zoomY, int offsetX, int offsetY, int originX, int originY)
{
    if (!points || count <= 0)
        return kFar;
    std::vector<POINT> mapped(static_cast<size_t>(count));
    try {
        for (int i = 0; i < count; ++i) {
            const int64_t x = classlib::Round(zoomX * (static_cast<double>(points[i].x) - originX) + offsetX);
            const int64_t y = classlib::Round(zoomY * (static_cast<double>(points[i].y) - originY) + offsetY);
            if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
                return kFar;
            mapped[static_cast<size_t>(i)] = POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
        }
    } catch (const classlib::Exception&) {
        return kFar;
    }
    const size_t segments = closed ? mapped.size() : mapped.size() - 1;
    const auto end = [&](size_t i) -> const POINT& { return mapped[(i + 1) % mapped.size()]; };
    double best = kFar;
    for (size_t i = 0; i < segments; ++i)
        best = std::min(best, PxDistPointToSegment(px, py, mapped[i].x, mapped[i].y, end(i).x, end(i).y));
    const int half = penWidth / 2;
    if (penWidth <= 1 || half < 2)
        return best;
    // The shifted copies of a segment lie within the box its shifts reach.
    const double bx0 = double(px) - half, bx1 = double(px) + half, by0 = double(py) - half, by1 = double(py) - 2;
    int64_t budget = kBandBudget;
    for (size_t i = 0; i < segments && best > 0; ++i) {
        const POINT& a = mapped[i];
        const POINT& b = end(i);
        const double gap = std::min({SegmentsGap(bx0, by0, bx1, by0, a.x, a.y, b.x, b.y),
                                     SegmentsGap(bx0, by1, bx1, by1, a.x, a.y, b.x, b.y),
                                     SegmentsGap(bx0, by0, bx0, by1, a.x, a.y, b.x, b.y),
                                     SegmentsGap(bx1, by0, bx1, by1, a.x, a.y, b.x, b.y),
                                     BoxGap(a.x, a.y, bx0, by0, bx1, by1)});
        if (gap - 1e-9 >= best)
            continue;
        best = budget > 0 ? GridShiftMin(px, py, a, b, half, best, budget) : NearestShiftMin(px, py, a, b, half, best);
    }
    return best;
}

double PxDistToRectangle(int x, int y, int x1, int y1, int x2, int y2, bool filled, int penWidth)
{
    const int64_t half = penWidth / 2;
    if (half < 0)
        return kNothingTried;
    // Inside the rectangle moved by l: x1 + l <= x <= x2 + l, likewise y.
    if (filled &&
        std::max({-half, int64_t(x) - x2, int64_t(y) - y2}) <= std::min({half, int64_t(x) - x1, int64_t(y) - y1}))
        return 0;
    const POINT a{x1, y1}, b{x2, y1}, c{x2, y2}, d{x1, y2};
    return std::min({kNothingTried, DiagonalShiftMin(x, y, a, b, -half, half),
                     DiagonalShiftMin(x, y, b, c, -half, half), DiagonalShiftMin(x, y, c, d, -half, half),
                     DiagonalShiftMin(x, y, d, a, -half, half)});
}

double PxDistToEllipse(int x, int y, int x1, int y1, int x2, int y2, bool filled, int penWidth)
{
    const int64_t half = penWidth / 2;
    if (half < 0)
        return kNothingTried;
    const int64_t hx = (int64_t(x2) - x1) / 2, hy = (int64_t(y2) - y1) / 2;
    const int px = Saturate(int64_t(x) - (x1 + hx)), py = Saturate(int64_t(y) - (y1 + hy));
    const auto polygon = [&](int64_t l) {
        TEllipsePolygon p;
        p.Rx = Saturate(hx + l);
        p.Ry = Saturate(hy + l);
        p.Filled = filled;
        p.V = TEllipsePolygon::VertexCount(p.Rx, p.Ry, filled);
        return p;
    };
    // Below every measure of the polygons of offsets L0..L1: they lie inside
    // the ellipse of their largest radii, and edges (not spokes) outside the
    // one their chords keep clear of, less the vertices' truncation.
    const auto bound = [&](int64_t l0, int64_t l1) {
        const TEllipsePolygon first = polygon(l0), last = polygon(l1);
        const double ax = std::max(std::abs(double(first.Rx)), std::abs(double(last.Rx)));
        const double ay = std::max(std::abs(double(first.Ry)), std::abs(double(last.Ry)));
        double g = 0;
        if (ax > 0 && ay > 0) {
            const double rho = std::hypot(px / ax, py / ay);
            if (rho > 1)
                g = (rho - 1) * std::min(ax, ay);
        }
        if (!filled && first.Rx > 0 && first.Ry > 0) {
            const double c = std::cos(kPi / first.V);
            const double bx = c * first.Rx, by = c * first.Ry;
            const double rho = std::hypot(px / bx, py / by);
            if (rho < 1)
                g = std::max(g, (1 - rho) * std::min(bx, by) - kSqrt2);
        }
        return g - 0.25;
    };
    struct TRange {
        double Bound;
        int64_t L0, L1;
    };
    double best = kNothingTried;
    int64_t budget = kBandBudget;
    const auto range = [&](int64_t l0, int64_t l1) {
        --budget;
        return TRange{bound(l0, l1), l0, l1};
    };
    std::vector<TRange> stack{range(-half, half)};
    while (!stack.empty() && budget > 0) {
        const TRange r = stack.back();
        stack.pop_back();
        if (r.Bound >= best)
            continue;
        if (r.L0 == r.L1) {
            best = PolygonMin(polygon(r.L0), px, py, best, budget);
            continue;
        }
        const int64_t mid = r.L0 + (r.L1 - r.L0) / 2;
        const TRange low = range(r.L0, mid), high = range(mid + 1, r.L1);
        stack.push_back(low.Bound < high.Bound ? high : low);
        stack.push_back(low.Bound < high.Bound ? low : high);
    }
    return best;
}

// ------------------------------------------------------------------- angles

double PxArcCos(double x)
{
    return std::atan2(std::sqrt(1 - x * x), x);
}

double PxAngle3Points(int x1, int y1, int x2, int y2, int x3, int y3)
{
    return AngleBetween(static_cast<double>(x2) - x1, static_cast<double>(y2) - y1, static_cast<double>(x3) - x2,
                        static_cast<double>(y3) - y2);
}

double PxLineAngle(int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return 0;
    if (x1 == x2)
        return y2 < y1 ? kPi / 2 : 3 * kPi / 2;
    if (y1 == y2)
        return x2 < x1 ? kPi : 0;
    // Angle against the positive x axis (0 .. pi), mirrored below the axis.
    const double a = AngleBetween(1, 0, static_cast<double>(x2) - x1, static_cast<double>(y2) - y1);
    return y2 < y1 ? a : 2 * kPi - a;
}

int PxTurnDirection(int x0, int y0, int x1, int y1, int x2, int y2)
{
    const int64_t d1x = static_cast<int64_t>(x1) - x0, d1y = static_cast<int64_t>(y1) - y0;
    const int64_t d2x = static_cast<int64_t>(x2) - x0, d2y = static_cast<int64_t>(y2) - y0;
    const double a = static_cast<double>(d1x) * static_cast<double>(d2y);
    const double b = static_cast<double>(d1y) * static_cast<double>(d2x);
    if (a > b)
        return 1;
    if (a < b)
        return -1;
    if (d1x * d2x < 0 || d1y * d2y < 0)
        return -1;
    if (d1x * d1x + d1y * d1y < d2x * d2x + d2y * d2y)
        return 1;
    return 0;
}

double PxAngleAtVertex(int x1, int y1, int x2, int y2, int x3, int y3)
{
    double a = PxDistance(x2, y2, x3, y3);
    double b = PxDistance(x1, y1, x2, y2);
    double c = PxDistance(x1, y1, x3, y3);
    if (a == 0)
        a = 1;
    if (b == 0)
        b = 1;
    if (c == 0)
        c = 1;
    // Rounding can push the cosine of a straight angle just past -1 or 1.
    const double cosine = std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0);
    const double angle = PxArcCos(cosine);
    if (PxTurnDirection(x1, y1, x2, y2, x3, y3) == -1)
        return 2 * kPi - angle;
    return angle;
}

// ------------------------------------------------------- snapping, curves

void PxConstrainTo45(int anchorX, int anchorY, int& x, int& y)
{
    const int dx = std::abs(anchorX - x);
    const int dy = std::abs(anchorY - y);
    if (dx + 30 < dy) {
        x = anchorX;
        return;
    }
    if (dy < dx - 30) {
        y = anchorY;
        return;
    }
    const int diff = std::abs(dx - dy);
    if (x > anchorX && y > anchorY) {
        if (dx >= dy)
            y += diff;
        else
            x += diff;
    } else if (x < anchorX && y < anchorY) {
        if (dx >= dy)
            x += diff;
        else
            y += diff;
    } else if (x < anchorX && y >= anchorY) {
        if (dx >= dy)
            y += diff;
        else
            x -= diff;
    } else if (x >= anchorX && y < anchorY) {
        if (dx >= dy)
            y -= diff;
        else
            x += diff;
    }
}

std::vector<POINT> PxBezierPoints(const POINT& p0, const POINT& p1, const POINT& p2, const POINT& p3, int n)
{
    std::vector<POINT> points;
    if (n <= 0)
        return points;
    points.reserve(static_cast<size_t>(n));
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n;
        const double mt = 1 - t;
        const double a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
        const double x = a * p0.x + b * p1.x + c * p2.x + d * p3.x;
        const double y = a * p0.y + b * p1.y + c * p2.y + d * p3.y;
        points.push_back(POINT{static_cast<LONG>(classlib::Round(x)), static_cast<LONG>(classlib::Round(y))});
    }
    return points;
}

// ------------------------------------------------------------------ shadows

void PxDrawShadowV(classlib::TCanvas* canvas, classlib::TBitmap* bitmap, int left, int top, int right, int bottom,
                   int style)
{
    const int w = right - left + 1;
    const int h = bottom - top + 1;
    if (w <= 0 || h <= 0)
        return;
    if (style == 1) {
        if (canvas)
            canvas->FillRect(RECT{left, top + w, right, bottom + 1});
        return;
    }
    TPixelTarget target(canvas, bitmap);
    if (style == 2) {
        for (int f = 0; f < w; ++f) {
            const double t = (w - f) / (w / 3.0);
            const double factor = std::exp(-0.1 - t * t / 6);
            for (int y = top + w; y <= bottom + f - w + 3; ++y)
                Darken(target, left + f, y, factor);
        }
    } else if (style == 3) {
        for (int i = 0; i <= h; ++i) {
            const int floorValue = ShadowFloor(i, h);
            const int start = std::max(0, i - (h - w));
            for (int j = start; j <= w; ++j)
                PutGrey(target, left + j, top + i, ShadowGrey(j, w, floorValue));
        }
    }
}

void PxDrawShadowH(classlib::TCanvas* canvas, classlib::TBitmap* bitmap, int left, int top, int right, int bottom,
                   int style)
{
    const int w = right - left + 1;
    const int h = bottom - top + 1;
    if (w <= 0 || h <= 0)
        return;
    if (style == 1) {
        if (canvas)
            canvas->FillRect(RECT{left + h, top, right + 1, bottom});
        return;
    }
    TPixelTarget target(canvas, bitmap);
    if (style == 2) {
        for (int f = 0; f < h; ++f) {
            const double t = (h - f) / (h / 3.0);
            const double factor = std::exp(-0.1 - t * t / 6);
            for (int x = left + h; x <= right + f - h + 3; ++x)
                Darken(target, x, top + f, factor);
        }
    } else if (style == 3) {
        for (int i = 0; i <= w; ++i) {
            const int floorValue = ShadowFloor(i, w);
            const int start = std::max(0, i - (w - h));
            for (int j = start; j <= h; ++j)
                PutGrey(target, left + i, top + j, ShadowGrey(j, h, floorValue));
        }
    }
}

void PxDrawSoftShadow(classlib::TBitmap* bitmap, int left, int top, int right, int bottom)
{
    if (!bitmap || bitmap->GetEmpty() || bitmap->GetPixelFormat() != classlib::pf24bit)
        return;
    const int64_t mw = static_cast<int64_t>(right) - left + 11;
    const int64_t mh = static_cast<int64_t>(bottom) - top + 11;
    if (mw <= 0 || mh <= 0 || mw > INT32_MAX || mh > INT32_MAX)
        return;
    const int maskW = static_cast<int>(mw);
    const int maskH = static_cast<int>(mh);
    std::vector<uint8_t> mask(static_cast<size_t>(mw) * static_cast<size_t>(mh), 0);
    for (int y = 5; y <= std::min(bottom - top + 7, maskH - 1); ++y)
        for (int x = 5; x <= std::min(right - left + 7, maskW - 1); ++x)
            mask[static_cast<size_t>(y) * maskW + x] = 255;
    BlurGray8(mask, maskW, maskH, 2.5);
    TPixelTarget target(nullptr, bitmap);
    for (int y = top - 5; y <= bottom + 5; ++y) {
        for (int x = left - 5; x <= right + 5; ++x) {
            if (x >= left && x <= right - 1 && y >= top && y <= bottom - 1)
                continue;
            const int m = mask[static_cast<size_t>(y - top + 5) * maskW + (x - left + 5)];
            Darken(target, x, y, 1 - m / 255.0);
        }
    }
}

}  // namespace imaging
