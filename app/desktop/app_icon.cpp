#include "app_icon.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

namespace app {
namespace {

// Geometry is in icon units: (0, 0) top left, (1, 1) bottom right, y down.
struct Vec {
    double x = 0;
    double y = 0;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double Length(Vec v) { return std::hypot(v.x, v.y); }
double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Straight (not premultiplied) colour, components 0..1.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
};

Color Rgb(std::uint32_t rgb, double alpha = 1.0) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

Color Mix(Color a, Color b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Signed distance to an outline: negative inside. Compositions below only
// ever underestimate the distance, which keeps Canvas's shortcut safe.
using Shape = std::function<double(Vec)>;
using Paint = std::function<Color(Vec)>;

Shape RoundedRect(Vec center, Vec half, double radius, double degrees) {
    const double c = std::cos(Radians(degrees));
    const double s = std::sin(Radians(degrees));
    return [=](Vec p) {
        const Vec d = p - center;
        const Vec local{std::abs(c * d.x + s * d.y), std::abs(-s * d.x + c * d.y)};
        const Vec q{local.x - half.x + radius, local.y - half.y + radius};
        const Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
        return Length(outside) + std::min(std::max(q.x, q.y), 0.0) - radius;
    };
}

Shape Circle(Vec center, double radius) {
    return [=](Vec p) { return Length(p - center) - radius; };
}

// Convex polygon, corners in either winding order.
Shape Polygon(std::vector<Vec> corners) {
    Vec centroid;
    for (const Vec& v : corners) centroid = centroid + v * (1.0 / static_cast<double>(corners.size()));
    std::vector<std::pair<Vec, Vec>> edges;  // point on the edge, outward unit normal
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Vec a = corners[i];
        const Vec e = corners[(i + 1) % corners.size()] - a;
        Vec n = Vec{e.y, -e.x} * (1.0 / Length(e));
        const Vec toCentroid = centroid - a;
        if (n.x * toCentroid.x + n.y * toCentroid.y > 0) n = n * -1.0;
        edges.emplace_back(a, n);
    }
    return [edges](Vec p) {
        double d = -1e9;
        for (const auto& [a, n] : edges) d = std::max(d, (p.x - a.x) * n.x + (p.y - a.y) * n.y);
        return d;
    };
}

// A band of the given half width along a circle, from one angle to the
// other (degrees, clockwise on screen), with round ends.
Shape Arc(Vec center, double radius, double halfWidth, double fromDegrees, double toDegrees) {
    const double mid = Radians((fromDegrees + toDegrees) / 2);
    const double span = Radians((toDegrees - fromDegrees) / 2);
    const Vec end1 = center + Vec{std::cos(Radians(fromDegrees)), std::sin(Radians(fromDegrees))} * radius;
    const Vec end2 = center + Vec{std::cos(Radians(toDegrees)), std::sin(Radians(toDegrees))} * radius;
    return [=](Vec p) {
        const Vec d = p - center;
        const double offset = std::remainder(std::atan2(d.y, d.x) - mid, 2 * std::numbers::pi);
        if (std::abs(offset) <= span) return std::abs(Length(d) - radius) - halfWidth;
        return std::min(Length(p - end1), Length(p - end2)) - halfWidth;
    };
}

// A stroke of the given half width between two points, with round ends.
Shape Segment(Vec a, Vec b, double halfWidth) {
    const Vec ab = b - a;
    const double lengthSquared = ab.x * ab.x + ab.y * ab.y;
    return [=](Vec p) {
        const Vec ap = p - a;
        const double t = std::clamp((ap.x * ab.x + ap.y * ab.y) / lengthSquared, 0.0, 1.0);
        return Length(ap - ab * t) - halfWidth;
    };
}

Shape Grow(Shape s, double by) {
    return [s = std::move(s), by](Vec p) { return s(p) - by; };
}

Shape Intersect(Shape a, Shape b) {
    return [a = std::move(a), b = std::move(b)](Vec p) { return std::max(a(p), b(p)); };
}

Shape Unite(Shape a, Shape b) {
    return [a = std::move(a), b = std::move(b)](Vec p) { return std::min(a(p), b(p)); };
}

Paint Solid(Color c) {
    return [c](Vec) { return c; };
}

Paint VerticalGradient(double top, Color atTop, double bottom, Color atBottom) {
    return [=](Vec p) { return Mix(atTop, atBottom, std::clamp((p.y - top) / (bottom - top), 0.0, 1.0)); };
}

double SmoothStep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Premultiplied float pixels; shapes are painted with supersampled coverage.
class Canvas {
public:
    explicit Canvas(int size)
        : size_(size), grid_(size <= 64 ? 8 : 4), pixels_(static_cast<std::size_t>(size) * size) {}

    int Size() const { return size_; }
    double Pixel() const { return 1.0 / size_; }

    void Fill(const Shape& shape, const Paint& paint) {
        ForEachPixel([&](Vec center, Premultiplied& px) {
            const double coverage = Coverage(shape, center);
            if (coverage > 0) Over(px, paint(center), coverage);
        });
    }

    void Fill(const Shape& shape, Color color) { Fill(shape, Solid(color)); }

    // Blurred silhouette; smooth already, so one sample per pixel suffices.
    void Shadow(const Shape& shape, double blur, Color color) {
        ForEachPixel([&](Vec center, Premultiplied& px) {
            Over(px, color, 1.0 - SmoothStep(-blur, blur, shape(center)));
        });
    }

    IconImage Finish() const {
        IconImage image{size_, {}};
        image.argb.reserve(pixels_.size());
        for (const Premultiplied& px : pixels_) image.argb.push_back(Straight(px));
        return image;
    }

private:
    struct Premultiplied {
        double r = 0, g = 0, b = 0, a = 0;
    };

    template <typename F>
    void ForEachPixel(F&& f) {
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < size_; ++x) {
                const Vec center{(x + 0.5) / size_, (y + 0.5) / size_};
                f(center, pixels_[static_cast<std::size_t>(y) * size_ + x]);
            }
        }
    }

    double Coverage(const Shape& shape, Vec center) const {
        // Pixels well inside or outside need no supersampling.
        const double d = shape(center);
        const double halfDiagonal = 0.71 * Pixel();
        if (d >= halfDiagonal) return 0;
        if (d <= -halfDiagonal) return 1;
        int inside = 0;
        const double step = Pixel() / grid_;
        const Vec corner = center - Vec{Pixel() / 2, Pixel() / 2};
        for (int j = 0; j < grid_; ++j) {
            for (int i = 0; i < grid_; ++i) {
                if (shape(corner + Vec{(i + 0.5) * step, (j + 0.5) * step}) <= 0) ++inside;
            }
        }
        return static_cast<double>(inside) / (grid_ * grid_);
    }

    static void Over(Premultiplied& px, Color c, double coverage) {
        const double a = c.a * coverage;
        px.r = c.r * a + px.r * (1 - a);
        px.g = c.g * a + px.g * (1 - a);
        px.b = c.b * a + px.b * (1 - a);
        px.a = a + px.a * (1 - a);
    }

    static std::uint32_t Straight(const Premultiplied& px) {
        const auto byte = [](double v) {
            return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
        };
        const std::uint32_t a = byte(px.a);
        if (a == 0) return 0;
        return a << 24 | byte(px.r / px.a) << 16 | byte(px.g / px.a) << 8 | byte(px.b / px.a);
    }

    int size_;
    int grid_;  // samples per pixel side
    std::vector<Premultiplied> pixels_;
};

// What the icon shows at a given size.
struct Detail {
    bool tiny;        // 16 and 24 px: own layout, plain arrow
    bool fanned;      // cards tilted; only where tilted edges still look sharp
    bool shadows;
    bool sun;
    bool speedLines;
    bool backFrames;  // white borders on the cards behind
    double outline;   // dark edge around cards and arrow
    double frame;     // white border of a photo card
};

Detail DetailFor(int size) {
    const double px = 1.0 / size;
    const bool small = size <= 32;
    return {
        .tiny = size <= 24,
        .fanned = size >= 48,
        .shadows = size >= 48,
        .sun = size >= 24,
        .speedLines = size >= 64,
        .backFrames = size >= 32,
        .outline = small ? px : std::max(px, 0.012),
        .frame = small ? px : 0.035,
    };
}

const Color kInk = Rgb(0x263041);
const Color kPaper = Rgb(0xFBFAF6);
const Color kShadow = Rgb(0x000000, 0.30);
const Color kArrow = Rgb(0xFF7A1A);

// Outer bounds of a card (outline included) in icon units.
struct Card {
    double left, top, right, bottom;
    double degrees;
};

// Untilted cards get pixel-aligned edges so small sizes stay crisp.
Card Snapped(Card c, int size) {
    const auto snap = [size](double v) { return std::round(v * size) / size; };
    return {snap(c.left), snap(c.top), snap(c.right), snap(c.bottom), 0};
}

Shape CardShape(const Card& c, double radius) {
    const Vec center{(c.left + c.right) / 2, (c.top + c.bottom) / 2};
    const Vec half{(c.right - c.left) / 2, (c.bottom - c.top) / 2};
    return RoundedRect(center, half, radius, c.degrees);
}

constexpr double kCornerRadius = 0.035;

// Soft shadow cast down and to the right.
void DrawCardShadow(Canvas& canvas, const Card& card) {
    const double dx = 0.012;
    const double dy = 0.02;
    const Card cast{card.left + dx, card.top + dy, card.right + dx, card.bottom + dy, card.degrees};
    canvas.Shadow(Grow(CardShape(cast, kCornerRadius), -0.01), 0.025, kShadow);
}

// Draws shadow, outline and white border; returns the picture area.
Shape DrawCardFrame(Canvas& canvas, const Card& card, const Detail& detail, bool framed) {
    if (detail.shadows) DrawCardShadow(canvas, card);
    const Shape outer = CardShape(card, std::max(canvas.Pixel(), kCornerRadius));
    canvas.Fill(outer, kInk);
    const Shape paper = Grow(outer, -detail.outline);
    if (!framed) return paper;
    canvas.Fill(paper, kPaper);
    return Grow(paper, -detail.frame);
}

void DrawPlainCard(Canvas& canvas, const Card& card, const Detail& detail, Color top, Color bottom) {
    const Shape picture = DrawCardFrame(canvas, card, detail, detail.backFrames);
    canvas.Fill(picture, VerticalGradient(card.top, top, card.bottom, bottom));
}

// Sky, sun, a mountain and two hills, clipped to the picture area.
void DrawLandscape(Canvas& canvas, const Shape& picture, const Card& card, const Detail& detail) {
    const auto at = [&card](double fx, double fy) {
        return Vec{card.left + (card.right - card.left) * fx, card.top + (card.bottom - card.top) * fy};
    };
    const double w = card.right - card.left;
    canvas.Fill(picture, VerticalGradient(card.top, Rgb(0x4FA8E8), card.bottom, Rgb(0xCDEBFF)));
    if (detail.sun) canvas.Fill(Intersect(picture, Circle(at(0.26, 0.32), 0.085 * w)), Rgb(0xFFC928));
    canvas.Fill(Intersect(picture, Polygon({at(0.30, 1.0), at(0.66, 0.30), at(1.02, 1.0)})), Rgb(0x3B6E8F));
    canvas.Fill(Intersect(picture, Circle(at(0.22, 1.55), 0.86 * w)), Rgb(0x3FAE5A));
    canvas.Fill(Intersect(picture, Circle(at(0.95, 1.45), 0.66 * w)), Rgb(0x2E8B47));
}

// Carries the front card up and over to the back of the pile: out of the
// front card's top, a quarter turn, then left to the head.
Shape CurvedArrow() {
    const double halfWidth = 0.045;
    const Vec turn{0.74, 0.29};  // centre of the quarter turn
    const double radius = 0.12;
    const double barY = turn.y - radius;
    const double headBase = 0.64;
    const double headHalf = 0.105;
    const Shape leg = Segment({turn.x + radius, 0.44}, {turn.x + radius, turn.y}, halfWidth);
    const Shape bend = Arc(turn, radius, halfWidth, -90, 0);
    const Shape bar = Segment({turn.x, barY}, {headBase, barY}, halfWidth);
    const Shape head = Polygon({{headBase, barY - headHalf}, {headBase, barY + headHalf}, {headBase - 0.13, barY}});
    return Unite(Unite(leg, bend), Unite(bar, head));
}

Shape Rect(double left, double top, double right, double bottom) {
    return RoundedRect({(left + right) / 2, (top + bottom) / 2}, {(right - left) / 2, (bottom - top) / 2}, 0, 0);
}

// The same arrow bent square, up out of the front card and left over the
// pile: straight bars on whole pixels stay sharp where a curve would blur.
// Laid out on a 16-pixel grid.
Shape BentArrow(int size) {
    const double k = size / 16.0;
    const auto snap = [&](double v) { return std::round(v * k) / size; };
    const double barTop = snap(2), barBottom = snap(4), legLeft = snap(13), right = snap(15);
    const double headBase = snap(10), legBottom = snap(8);
    const double middle = (barTop + barBottom) / 2;
    const double headHalf = 3 * k / size;
    const double tip = 6 * k / size;
    const Shape bar = Unite(Rect(headBase, barTop, right, barBottom), Rect(legLeft, barTop, right, legBottom));
    return Unite(bar, Polygon({{headBase, middle - headHalf}, {headBase, middle + headHalf}, {tip, middle}}));
}

void DrawSwapArrow(Canvas& canvas, const Detail& detail, int size) {
    if (detail.tiny) {
        // An outline would swallow the arrow; orange stands out on its own.
        canvas.Fill(BentArrow(size), kArrow);
        return;
    }
    const Shape arrow = CurvedArrow();
    canvas.Fill(Grow(arrow, detail.outline), kInk);
    canvas.Fill(arrow, kArrow);
}

// Motion streaks left of the front card: the swap is quick.
void DrawSpeedLines(Canvas& canvas, const Detail& detail) {
    const double halfWidth = 0.022;
    const double rows[][2] = {{0.74, 0.10}, {0.83, 0.03}};  // y, left end
    for (const auto& [y, left] : rows) {
        const Shape line = Segment({left, y}, {0.21, y}, halfWidth);
        canvas.Fill(Grow(line, detail.outline), kInk);
        canvas.Fill(line, Rgb(0xFFB366));
    }
}

struct Layout {
    Card back, middle, front;
};

const Layout kLayout{
    .back = {0.04, 0.14, 0.60, 0.56, -9},
    .middle = {0.13, 0.26, 0.71, 0.70, -4},
    .front = {0.26, 0.40, 0.97, 0.93, 0},
};

// Steps of whole pixels at 16 and 24 so each card keeps a visible strip.
const Layout kTinyLayout{
    .back = {0.0, 0.25, 0.5625, 0.6875, 0},
    .middle = {0.125, 0.375, 0.6875, 0.8125, 0},
    .front = {0.3125, 0.5, 1.0, 1.0, 0},
};

}  // namespace

IconImage DrawAppIcon(int size) {
    if (size < 1 || size > kMaxAppIconSize) {
        throw std::invalid_argument("icon size out of range: " + std::to_string(size));
    }
    const Detail detail = DetailFor(size);
    Layout layout = detail.tiny ? kTinyLayout : kLayout;
    if (!detail.fanned) {
        layout.back = Snapped(layout.back, size);
        layout.middle = Snapped(layout.middle, size);
    }
    layout.front = Snapped(layout.front, size);
    Canvas canvas(size);
    DrawPlainCard(canvas, layout.back, detail, Rgb(0x8C7BEA), Rgb(0x5A4BC2));
    DrawPlainCard(canvas, layout.middle, detail, Rgb(0x3CCFB9), Rgb(0x1B8F98));
    // Behind the front card, so the arrow comes out of it.
    DrawSwapArrow(canvas, detail, size);
    if (detail.speedLines) DrawSpeedLines(canvas, detail);
    DrawLandscape(canvas, DrawCardFrame(canvas, layout.front, detail, true), layout.front, detail);
    return canvas.Finish();
}

std::vector<IconImage> DrawAppIconSet() {
    std::vector<IconImage> set;
    for (int size : kAppIconSizes) set.push_back(DrawAppIcon(size));
    return set;
}

std::vector<std::uint8_t> ToRgbaBytes(const IconImage& image) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(image.argb.size() * 4);
    for (std::uint32_t px : image.argb) {
        bytes.push_back(static_cast<std::uint8_t>(px >> 16));
        bytes.push_back(static_cast<std::uint8_t>(px >> 8));
        bytes.push_back(static_cast<std::uint8_t>(px));
        bytes.push_back(static_cast<std::uint8_t>(px >> 24));
    }
    return bytes;
}

}  // namespace app
