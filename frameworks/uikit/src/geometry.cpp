/*
 * Does the arithmetic for rects and affine transforms and builds colours and fonts. A rect may
 * carry a negative width or height; the edge accessors go through standardized() first, and the
 * tests and combinations build on those edges. Transforms act on row vectors, so in concat the
 * left one applies first, and translate, scale and rotate put their step before the transform they
 * are given. Everything returns a new value and leaves its operands alone.
 */
#include <algorithm>
#include <cmath>

#include "fw_ui_geometry.h"

namespace fw::ui {

// ---- Rect ---------------------------------------------------------------------

Rect Rect::standardized() const
{
    // Flips negative sides while covering the same area: x = 10 with width -4 becomes x = 6 with
    // width 4.
    Rect r = *this;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

double Rect::minX() const
{
    return standardized().origin.x;
}

double Rect::midX() const
{
    const Rect r = standardized();
    return r.origin.x + r.size.width / 2;
}

double Rect::maxX() const
{
    const Rect r = standardized();
    return r.origin.x + r.size.width;
}

double Rect::minY() const
{
    return standardized().origin.y;
}

double Rect::midY() const
{
    const Rect r = standardized();
    return r.origin.y + r.size.height / 2;
}

double Rect::maxY() const
{
    const Rect r = standardized();
    return r.origin.y + r.size.height;
}

Rect Rect::insetBy(double dx, double dy) const
{
    const Rect r = standardized();
    // Negative amounts grow the rect. When the inset takes more than there is, the size stops at 0
    // but the origin still moves in full: a width of 10 inset by 8 ends with x moved by 8 and
    // width 0.
    return make(r.origin.x + dx, r.origin.y + dy, std::max(0.0, r.size.width - 2 * dx),
                std::max(0.0, r.size.height - 2 * dy));
}

Rect Rect::insetBy(const EdgeInsets& insets) const
{
    const Rect r = standardized();
    return make(r.origin.x + insets.left, r.origin.y + insets.top,
                std::max(0.0, r.size.width - insets.left - insets.right),
                std::max(0.0, r.size.height - insets.top - insets.bottom));
}

Rect Rect::offsetBy(double dx, double dy) const
{
    // Moves the rect as it stands; unlike insetBy, it keeps a negative width or height negative.
    return make(origin.x + dx, origin.y + dy, size.width, size.height);
}

bool Rect::intersects(const Rect& other) const
{
    return intersection(other).has_value();
}

std::optional<Rect> Rect::intersection(const Rect& other) const
{
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    // Rects that merely share an edge don't intersect: 0 to 10 and 10 to 20 give x1 == x0 and no
    // result. A result therefore has area.
    if (x1 <= x0 || y1 <= y0) {
        return std::nullopt;
    }
    return make(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::contains(const Point& p) const
{
    // The left and top edges belong to the rect, the right and bottom ones don't. Adjoining rects
    // thus never both claim a point, and a rect without area contains none.
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& other) const
{
    // Here all edges count, so a rect contains itself.
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
}

Rect Rect::unionWith(const Rect& other) const
{
    // An empty rect adds nothing, wherever its origin lies; otherwise an empty one at 0, 0 would
    // stretch the union to that corner.
    if (isEmpty()) {
        return other.standardized();
    }
    if (other.isEmpty()) {
        return standardized();
    }
    const double x0 = std::min(minX(), other.minX());
    const double y0 = std::min(minY(), other.minY());
    return make(x0, y0, std::max(maxX(), other.maxX()) - x0, std::max(maxY(), other.maxY()) - y0);
}

Rect Rect::integral() const
{
    const double x0 = std::floor(minX());
    const double y0 = std::floor(minY());
    // The size comes from the rounded edges, not from rounding the size itself. From 0.4 to 2.2
    // the result is 0 to 3; rounding the width of 1.8 up to 2 would cut off the end.
    return make(x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0);
}

// ---- AffineTransform ------------------------------------------------------------

AffineTransform AffineTransform::makeRotation(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // A quarter turn takes the point (1, 0) to (0, 1), from the x axis towards the y axis.
    return {c, s, -s, c, 0, 0};
}

AffineTransform concat(const AffineTransform& t1, const AffineTransform& t2)
{
    // Applying the result equals applying t1 and then t2, and the order matters. Doubling and then
    // moving by 10 takes x = 1 to 12; moving first gives 22.
    return {t1.a * t2.a + t1.b * t2.c,
            t1.a * t2.b + t1.b * t2.d,
            t1.c * t2.a + t1.d * t2.c,
            t1.c * t2.b + t1.d * t2.d,
            t1.tx * t2.a + t1.ty * t2.c + t2.tx,
            t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

AffineTransform translate(const AffineTransform& t, double x, double y)
{
    // The move comes before `t` and is therefore transformed by it: a step of 5 added to a
    // doubling shifts the result by 10.
    return concat(AffineTransform::makeTranslation(x, y), t);
}

AffineTransform scale(const AffineTransform& t, double sx, double sy)
{
    return concat(AffineTransform::makeScale(sx, sy), t);
}

AffineTransform rotate(const AffineTransform& t, double angle)
{
    return concat(AffineTransform::makeRotation(angle), t);
}

AffineTransform invert(const AffineTransform& t)
{
    const double det = t.a * t.d - t.b * t.c;
    // A determinant of 0 means the plane collapses to a line or a point, which can't be undone;
    // such a transform comes back unchanged.
    if (det == 0) {
        return t;
    }
    AffineTransform r;
    r.a = t.d / det;
    r.b = -t.b / det;
    r.c = -t.c / det;
    r.d = t.a / det;
    // The old translation, negated and run through the inverted matrix. For a doubling that moves
    // by 10, det is 4 and tx is -20 / 4 = -5, so 12 goes back to 6 - 5 = 1.
    r.tx = (t.c * t.ty - t.d * t.tx) / det;
    r.ty = (t.b * t.tx - t.a * t.ty) / det;
    return r;
}

Point apply(const Point& p, const AffineTransform& t)
{
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

Size apply(const Size& s, const AffineTransform& t)
{
    // A size has no position, so the translation is left out. Turning or mirroring can make the
    // sides negative.
    return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

Rect apply(const Rect& r, const AffineTransform& t)
{
    const Rect s = r.standardized();
    // Any corner can become the outermost one after a turn, so all four are needed. The result is
    // the upright box around them: a square of 10 turned by 45 degrees gives one of about 14.14.
    const Point corners[4] = {apply(Point{s.minX(), s.minY()}, t), apply(Point{s.maxX(), s.minY()}, t),
                              apply(Point{s.minX(), s.maxY()}, t), apply(Point{s.maxX(), s.maxY()}, t)};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const Point& c : corners) {
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y);
        y1 = std::max(y1, c.y);
    }
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

// ---- Image, Color, Font -----------------------------------------------------------

Color Color::colorWithRed(double red, double green, double blue, double alpha)
{
    // The components are stored as given, without clamping to 0 to 1.
    Color c;
    c.red = red;
    c.green = green;
    c.blue = blue;
    c.alpha = alpha;
    return c;
}

Color Color::colorWithWhite(double white, double alpha)
{
    return colorWithRed(white, white, white, alpha);
}

Color Color::colorWithPatternImage(const Image& image)
{
    // Beneath the pattern the components are those of opaque black.
    Color c = colorWithWhite(0, 1);
    c.pattern = image;
    return c;
}

Color Color::blackColor()
{
    return colorWithWhite(0, 1);
}

Color Color::whiteColor()
{
    return colorWithWhite(1, 1);
}

Color Color::clearColor()
{
    return colorWithWhite(0, 0);
}

Color Color::grayColor()
{
    return colorWithWhite(0.5, 1);
}

Color Color::lightGrayColor()
{
    return colorWithWhite(2.0 / 3.0, 1);
}

Color Color::darkGrayColor()
{
    return colorWithWhite(1.0 / 3.0, 1);
}

Color Color::redColor()
{
    return colorWithRed(1, 0, 0, 1);
}

Color Color::greenColor()
{
    return colorWithRed(0, 1, 0, 1);
}

Color Color::blueColor()
{
    return colorWithRed(0, 0, 1, 1);
}

Color Color::yellowColor()
{
    return colorWithRed(1, 1, 0, 1);
}

Color Color::orangeColor()
{
    return colorWithRed(1, 0.5, 0, 1);
}

Color Color::withAlpha(double alpha) const
{
    // Works on a copy, so a pattern is carried along.
    Color c = *this;
    c.alpha = alpha;
    return c;
}

Font Font::systemFont(double size)
{
    Font f;
    f.pointSize = size;
    return f;
}

Font Font::boldSystemFont(double size)
{
    Font f = systemFont(size);
    f.bold = true;
    return f;
}

Font Font::fontWithName(const std::string& name, double size)
{
    Font f = systemFont(size);
    // The name decides the weight and nothing else; it isn't stored. The match is case sensitive:
    // "Helvetica-BoldOblique" is bold, "helvetica-bold" is not.
    f.bold = name.find("Bold") != std::string::npos;
    return f;
}

Font Font::withSize(double size) const
{
    // Starts from a copy so that the weight survives the new size.
    Font f = *this;
    f.pointSize = size;
    return f;
}

} // namespace fw::ui
