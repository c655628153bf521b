/*
 * Stores a path as a flat list of moveTo, lineTo, cubic curve and close elements and builds
 * quadratic curves, arcs, rectangles and ellipses out of these. subpathStart_ remembers where the
 * latest subpath began, because a close element carries no point of its own. boundingBox(),
 * contains() and transformed() walk the finished list. Gradient::make() at the end is independent
 * of paths.
 */
#include <algorithm>
#include <cmath>

#include "fw_graphics.h"

namespace fw::cg {

std::optional<Point> Path::currentPoint() const
{
    if (elements_.empty()) {
        return std::nullopt;
    }
    const PathElement& last = elements_.back();
    switch (last.kind) {
    case PathElement::Kind::moveTo:
    case PathElement::Kind::lineTo:
        return last.points[0];
    case PathElement::Kind::curveTo:
        return last.points[2];
    case PathElement::Kind::close:
        return subpathStart_;
    }
    return std::nullopt;
}

void Path::moveTo(double x, double y)
{
    elements_.push_back({PathElement::Kind::moveTo, {{x, y}, {}, {}}});
    subpathStart_ = Point{x, y};
}

void Path::lineTo(double x, double y)
{
    if (!currentPoint()) {
        moveTo(x, y);
        return;
    }
    // A close ends the subpath, so drawing on needs a fresh moveTo at the old start. Without it
    // contains() would not close the new subpath.
    if (elements_.back().kind == PathElement::Kind::close) {
        moveTo(subpathStart_->x, subpathStart_->y);
    }
    elements_.push_back({PathElement::Kind::lineTo, {{x, y}, {}, {}}});
}

void Path::addQuadCurveTo(double cpx, double cpy, double x, double y)
{
    // Turns the quadratic into a cubic whose control points lie two thirds of the way from each
    // end to the quadratic's control point. From (0, 0) by (3, 3) to (6, 0) they are (2, 2) and
    // (4, 2). On an empty path the control point doubles as the start.
    Point p0 = currentPoint().value_or(Point{cpx, cpy});
    addCurveTo(p0.x + 2.0 / 3.0 * (cpx - p0.x), p0.y + 2.0 / 3.0 * (cpy - p0.y), x + 2.0 / 3.0 * (cpx - x),
               y + 2.0 / 3.0 * (cpy - y), x, y);
}

void Path::addCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y)
{
    if (!currentPoint()) {
        moveTo(cp1x, cp1y);
    } else if (elements_.back().kind == PathElement::Kind::close) {
        moveTo(subpathStart_->x, subpathStart_->y);
    }
    elements_.push_back({PathElement::Kind::curveTo, {{cp1x, cp1y}, {cp2x, cp2y}, {x, y}}});
}

void Path::addArc(Point centre, double r, double startAngle, double endAngle, bool clockwise)
{
    constexpr double kTwoPi = 2 * M_PI;
    double sweep = endAngle - startAngle;
    // Increasing angles unless `clockwise`; a full turn at most.
    if (!clockwise) {
        // Brings a negative sweep into the positive turn: from 0 to -pi/2 it becomes 3pi/2. A
        // positive sweep is cut, not wrapped, so 3pi gives a full circle and not a half.
        if (sweep < 0) {
            sweep = std::fmod(sweep, kTwoPi) + kTwoPi;
        }
        sweep = std::min(sweep, kTwoPi);
    } else {
        if (sweep > 0) {
            sweep = std::fmod(sweep, kTwoPi) - kTwoPi;
        }
        sweep = std::max(sweep, -kTwoPi);
    }
    Point start{centre.x + r * std::cos(startAngle), centre.y + r * std::sin(startAngle)};
    if (currentPoint()) {
        lineTo(start.x, start.y);
    } else {
        moveTo(start.x, start.y);
    }
    // A cubic covers at most a quarter turn. Subtracting 1e-9 stops rounding from adding a
    // segment, so 3pi/2 gives 3. A sweep of 0 still gets one, which keeps the next division from
    // having a zero divisor.
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / segments;
    // Length of the control arms relative to the radius, about 0.5523 for a quarter turn. A
    // clockwise step makes it negative, so the loop serves both directions.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = startAngle;
    for (int i = 0; i < segments; ++i) {
        double b = a + step;
        double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        addCurveTo(centre.x + r * (ca - k * sa), centre.y + r * (sa + k * ca), centre.x + r * (cb + k * sb),
                   centre.y + r * (sb - k * cb), centre.x + r * cb, centre.y + r * sb);
        a = b;
    }
}

void Path::addArcToPoint(double x1, double y1, double x2, double y2, double r)
{
    std::optional<Point> current = currentPoint();
    if (!current) {
        moveTo(x1, y1);
        return;
    }
    Point p0 = *current;
    double ux = p0.x - x1, uy = p0.y - y1;
    double vx = x2 - x1, vy = y2 - y1;
    double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    double cross = ux * vy - uy * vx;
    // Without a radius, or with coinciding points or parallel lines, there is no corner to round.
    // The cross product grows with both lengths, hence the limit scaled by them.
    if (r <= 0 || lu == 0 || lv == 0 || std::fabs(cross) < 1e-12 * lu * lv) {
        lineTo(x1, y1);
        return;
    }
    ux /= lu, uy /= lu, vx /= lv, vy /= lv;
    // Half the angle between the two lines at the corner.
    double cosTheta = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
    double half = std::acos(cosTheta) / 2;
    // Distance from the corner to where the arc touches the lines. From (0, 0) with corner (10,
    // 0), second point (10, 10) and r of 2 it is 2: the arc runs from (8, 0) to (10, 2) around (8,
    // 2). addArc() adds the line up to its start.
    double along = r / std::tan(half);
    Point t0{x1 + ux * along, y1 + uy * along};
    Point t1{x1 + vx * along, y1 + vy * along};
    double bx = ux + vx, by = uy + vy;
    double lb = std::hypot(bx, by);
    double toCentre = r / std::sin(half);
    Point centre{x1 + bx / lb * toCentre, y1 + by / lb * toCentre};
    double a0 = std::atan2(t0.y - centre.y, t0.x - centre.x);
    double a1 = std::atan2(t1.y - centre.y, t1.x - centre.x);
    // The short way round: the corner turns one way.
    addArc(centre, r, a0, a1, cross > 0);
}

void Path::addRect(const Rect& rect)
{
    // Standardizing first makes the corners run in the same direction whatever the signs of width
    // and height, which matters to the nonZero rule.
    Rect r = rect.standardized();
    moveTo(r.minX(), r.minY());
    lineTo(r.maxX(), r.minY());
    lineTo(r.maxX(), r.maxY());
    lineTo(r.minX(), r.maxY());
    closePath();
}

void Path::addEllipseInRect(const Rect& rect)
{
    Rect r = rect.standardized();
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    constexpr double k = 0.5522847498307936;
    moveTo(cx + rx, cy);
    addCurveTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    addCurveTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    addCurveTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    addCurveTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    closePath();
}

void Path::addRoundedRect(const Rect& rect, double radius)
{
    Rect r = rect.standardized();
    // Half the shorter side is the most that fits: radius 30 on 100 by 40 becomes 20.
    double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0) {
        addRect(r);
        return;
    }
    // Starts past the first corner, so each addArcToPoint() adds an edge and the corner after it,
    // and the last one ends here again.
    moveTo(r.minX() + rad, r.minY());
    addArcToPoint(r.maxX(), r.minY(), r.maxX(), r.maxY(), rad);
    addArcToPoint(r.maxX(), r.maxY(), r.minX(), r.maxY(), rad);
    addArcToPoint(r.minX(), r.maxY(), r.minX(), r.minY(), rad);
    addArcToPoint(r.minX(), r.minY(), r.maxX(), r.minY(), rad);
    closePath();
}

void Path::addPath(const Path& path)
{
    for (const PathElement& e : path.elements_) {
        elements_.push_back(e);
    }
    subpathStart_ = path.subpathStart_ ? path.subpathStart_ : subpathStart_;
}

void Path::closePath()
{
    if (!elements_.empty() && elements_.back().kind != PathElement::Kind::close) {
        elements_.push_back({PathElement::Kind::close, {}});
    }
}

namespace {
// Tells how many of the three point slots a kind uses. The others keep default values and must not
// count in boundingBox().
size_t pointCount(PathElement::Kind kind)
{
    switch (kind) {
    case PathElement::Kind::moveTo:
    case PathElement::Kind::lineTo:
        return 1;
    case PathElement::Kind::curveTo:
        return 3;
    case PathElement::Kind::close:
        return 0;
    }
    return 0;
}
} // namespace

// Measures control points, not the curve itself, so the box may be larger than the shape: a curve
// from (0, 0) to (10, 0) with controls (0, 10) and (10, 10) peaks at 7.5, yet its box is 10 high.
// An empty path gives a zero box at the origin.
Rect Path::boundingBox() const
{
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const PathElement& e : elements_) {
        for (size_t i = 0; i < pointCount(e.kind); ++i) {
            const Point& p = e.points[i];
            if (!any) {
                x0 = x1 = p.x, y0 = y1 = p.y, any = true;
            }
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    }
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

namespace {
// Winding contribution of the segment a-b to a ray going right from p.
void crossSegment(Point a, Point b, Point p, int* winding, int* crossings)
{
    // An end level with p counts with the smaller y values, so a vertex where two segments pass
    // through the ray is crossed once. Horizontal segments return here too, which rules out a zero
    // divisor below.
    if ((a.y <= p.y) == (b.y <= p.y)) {
        return;
    }
    double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x > p.x) {
        *winding += b.y > a.y ? 1 : -1;
        ++*crossings;
    }
}
} // namespace

bool Path::contains(Point point, FillRule rule) const
{
    int winding = 0, crossings = 0;
    Point start{}, current{};
    bool open = false;
    auto closeSubpath = [&] {
        // Filling treats an open subpath as closed, so the missing edge back to its start is
        // counted before the next subpath or at the end.
        if (open) {
            crossSegment(current, start, point, &winding, &crossings);
        }
        open = false;
    };
    for (const PathElement& e : elements_) {
        switch (e.kind) {
        case PathElement::Kind::moveTo:
            closeSubpath();
            start = current = e.points[0];
            open = true;
            break;
        case PathElement::Kind::lineTo:
            crossSegment(current, e.points[0], point, &winding, &crossings);
            current = e.points[0];
            break;
        case PathElement::Kind::curveTo: {
            // Flattened into short lines.
            Point p0 = current;
            constexpr int kSteps = 32;
            for (int i = 1; i <= kSteps; ++i) {
                double t = static_cast<double>(i) / kSteps, u = 1 - t;
                Point q{u * u * u * p0.x + 3 * u * u * t * e.points[0].x + 3 * u * t * t * e.points[1].x +
                            t * t * t * e.points[2].x,
                        u * u * u * p0.y + 3 * u * u * t * e.points[0].y + 3 * u * t * t * e.points[1].y +
                            t * t * t * e.points[2].y};
                crossSegment(current, q, point, &winding, &crossings);
                current = q;
            }
            break;
        }
        case PathElement::Kind::close:
            closeSubpath();
            current = start;
            break;
        }
    }
    closeSubpath();
    // Inside two nested squares drawn the same way there are 2 crossings and a winding of 2 or -2:
    // outside by evenOdd, inside by nonZero.
    return rule == FillRule::evenOdd ? (crossings % 2) != 0 : winding != 0;
}

Path Path::transformed(const AffineTransform& t) const
{
    Path out = *this;
    for (PathElement& e : out.elements_) {
        for (size_t i = 0; i < pointCount(e.kind); ++i) {
            e.points[i] = fw::ui::apply(e.points[i], t);
        }
    }
    // The remembered start has to move along, or currentPoint() after a close would give a point
    // in the old coordinates.
    if (out.subpathStart_) {
        out.subpathStart_ = fw::ui::apply(*out.subpathStart_, t);
    }
    return out;
}

Gradient Gradient::make(std::vector<Color> colors, std::vector<double> locations)
{
    Gradient g;
    g.colors = std::move(colors);
    if (locations.size() != g.colors.size()) {
        // Evenly spaced when the locations do not match the colours.
        locations.clear();
        for (size_t i = 0; i < g.colors.size(); ++i) {
            // Three colours give 0, 0.5 and 1; a single one gets 0, which avoids dividing by zero.
            locations.push_back(g.colors.size() > 1 ? static_cast<double>(i) / (g.colors.size() - 1) : 0);
        }
    }
    g.locations = std::move(locations);
    return g;
}

} // namespace fw::cg
