// Draws the application's named images at build time.
//
//   artwork TABLE MANIFEST OUTDIR [RSVG_CONVERT ICON_DIR]
//
// TABLE says for each name how its picture is made (see artwork.table);
// MANIFEST lists every name with its size in points and cap insets. OUTDIR
// gets NAME.png (1x) and NAME@2x.png for each name the table covers, and a
// manifest.json that names those files. A name the table leaves out keeps
// no file, so the drawing stand-in shows its placeholder. Without the icon
// tool and set (the last two arguments), names drawn from an icon stay
// placeholders too; everything else is drawn by Cairo here.
//
// `artwork --check TABLE MANIFEST` reads both and prints the names without
// a picture, one a line; it fails on a table line it cannot read or one
// naming an image the manifest does not list.

#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the icon
// renderer runs with this process's environment.
extern char** environ;

namespace {

// Channels run from 0 to 1 and are not multiplied by alpha, which is the form cairo's rgba calls
// take. The default is opaque black.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

// The arguments stay as raw text until a drawing method reads them, so a bad value shows up when
// the picture is drawn and not when the table is read. The line number is kept for those later
// messages.
struct Entry {
    std::string kind;
    std::map<std::string, std::string> args;
    int line = 0;
};

struct Item {
    double width = 0, height = 0;
};

std::optional<Rgba> parseColour(const std::string& text)
{
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') {
        return std::nullopt;
    }
    // Alpha starts at 255, so the seven-character form is opaque. "#ff8000" fills three slots and
    // gives 1.0, 0.502, 0 and alpha 1, while "#00000080" also fills the fourth and gives black at
    // alpha 0.502.
    unsigned v[4] = {0, 0, 0, 255};
    for (size_t i = 0; 1 + 2 * i < text.size(); ++i) {
        const std::string pair = text.substr(1 + 2 * i, 2);
        char* end = nullptr;
        v[i] = static_cast<unsigned>(std::strtoul(pair.c_str(), &end, 16));
        // strtoul stops at the first character it cannot use, so an end short of two characters
        // means the pair was not a full hex number.
        if (end != pair.c_str() + 2) {
            return std::nullopt;
        }
    }
    return Rgba{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
}

// One table line: NAME KIND key=value ...; a name holding a space is
// written in double quotes.
bool parseLine(const std::string& raw, std::string& name, Entry& entry, std::string& error)
{
    // A comment runs from a '#' that starts the line or follows a blank;
    // a colour's '#' follows '='.
    std::string line = raw.substr(0, raw.find(" #"));
    if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '#') {
        line.clear();
    }
    std::istringstream in(line);
    in >> std::ws;
    if (in.peek() == EOF) {
        // False with the error still empty means a blank or comment line, and false with an error
        // means a malformed one. readTable tells the two apart by that alone, so each new failure
        // path must set the error.
        return false;
    }
    if (in.peek() == '"') {
        in.get();
        std::getline(in, name, '"');
    } else {
        in >> name;
    }
    if (!(in >> entry.kind)) {
        error = "no kind";
        return false;
    }
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "\"" + word + "\" is not key=value";
            return false;
        }
        // The split is at the first '=', so a value may itself contain one. When a key is repeated
        // on a line, the last value wins.
        entry.args[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return true;
}

// An image surface with its drawing context, addressed in points. Because the context is scaled,
// the drawing methods use the same coordinates at 1x and 2x, and 1.0 / scale() is one pixel: 1
// point at 1x, half a point at 2x.
class Canvas {
public:
    // Pixel sizes are rounded after scaling, so a width of 10.5 points gives 11 pixels at 1x and
    // 21 at 2x. Members are initialised in the order they are declared, so surface_ has to stay
    // declared ahead of cr_, which is created from it.
    Canvas(double width, double height, int scale)
        : scale_(scale),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(width * scale)),
                                              static_cast<int>(std::lround(height * scale)))),
          cr_(cairo_create(surface_)), width_(width), height_(height)
    {
        cairo_scale(cr_, scale, scale);
    }
    ~Canvas()
    {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    // The destructor releases both cairo objects, so a copy would release them twice.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    cairo_t* cr() { return cr_; }
    cairo_surface_t* surface() { return surface_; }
    double width() const { return width_; }
    double height() const { return height_; }
    int scale() const { return scale_; }
    // The constructor does not check for errors. Cairo keeps a failure in the object and turns
    // later drawing on it into no-ops, so a surface that could not be created is first noticed
    // here.
    bool write(const std::string& path)
    {
        return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
    }

private:
    int scale_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    double width_, height_;
};

void setColour(cairo_t* cr, const Rgba& c)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // The radius is held to half the shorter side so that opposite corners cannot overlap. A 20 by
    // 8 shape asked for radius 6 gets 4, which makes both ends half circles.
    r = std::min({r, w / 2, h / 2});
    // Starting a new sub-path keeps cairo from drawing a line from an earlier current point to the
    // first arc. The arcs run clockwise from the top right corner, y growing downwards, and cairo
    // joins them with the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Turns table entries into pictures, choosing the method by the entry's kind. Only icons need
// state: the renderer and set paths, a work directory that must exist before the first icon is
// drawn, and the rendered glyphs, which this object owns and frees.
class Drawer {
public:
    Drawer(std::string rsvg, std::string iconDir, std::string work)
        : rsvg_(std::move(rsvg)), iconDir_(std::move(iconDir)), work_(std::move(work))
    {
    }

    ~Drawer()
    {
        for (auto& [key, surface] : glyphs_) {
            cairo_surface_destroy(surface);
        }
    }
    Drawer(const Drawer&) = delete;
    Drawer& operator=(const Drawer&) = delete;

    bool haveIcons() const { return !rsvg_.empty() && !iconDir_.empty(); }

    // Draws one picture; false when it cannot (an icon without the set, a
    // bad parameter: the name then stays a placeholder).
    bool draw(const Entry& e, Canvas& c, std::string& error)
    {
        if (e.kind == "fill") {
            return fill(e, c, error);
        }
        if (e.kind == "button") {
            return button(e, c, error);
        }
        if (e.kind == "icon") {
            return icon(e, c, error);
        }
        if (e.kind == "spinner") {
            return spinner(e, c, error);
        }
        if (e.kind == "scene") {
            return scene(e, c, error);
        }
        error = "unknown kind \"" + e.kind + "\"";
        return false;
    }

    // Must list the same kinds as draw. readTable rejects whatever is missing here, so a kind
    // added only to draw would never reach it.
    static bool knownKind(const std::string& kind)
    {
        return kind == "fill" || kind == "button" || kind == "icon" || kind == "spinner" || kind == "scene";
    }

private:
    static std::string arg(const Entry& e, const char* key, const char* fallback = "")
    {
        auto it = e.args.find(key);
        return it == e.args.end() ? fallback : it->second;
    }
    // The fallback covers only an absent key. Text that does not begin with a number reads as 0.
    static double number(const Entry& e, const char* key, double fallback)
    {
        auto it = e.args.find(key);
        return it == e.args.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
    }
    // An absent optional colour succeeds and leaves out empty, so callers test the optional
    // afterwards. A colour that is present but malformed fails even when it is optional. After
    // success with required set, out can be dereferenced.
    static bool colour(const Entry& e, const char* key, std::optional<Rgba>& out, std::string& error,
                       bool required = false)
    {
        auto it = e.args.find(key);
        if (it == e.args.end()) {
            if (required) {
                error = std::string("no ") + key;
                return false;
            }
            return true;
        }
        out = parseColour(it->second);
        if (!out) {
            error = std::string(key) + " is not #rrggbb or #rrggbbaa";
        }
        return out.has_value();
    }

    // A flat or vertically graded area (bars, backgrounds, dividers), with a
    // hairline along its top or bottom edge where it meets the screen.
    static bool fill(const Entry& e, Canvas& c, std::string& error)
    {
        std::optional<Rgba> top, bottom, line, topLine;
        if (!colour(e, "color", top, error, true) || !colour(e, "to", bottom, error) ||
            !colour(e, "line", line, error) || !colour(e, "topline", topLine, error)) {
            return false;
        }
        cairo_t* cr = c.cr();
        // Without a second colour both ends of the grade are the same, which gives a flat area.
        shade(cr, 0, c.height(), *top, bottom.value_or(*top));
        cairo_rectangle(cr, 0, 0, c.width(), c.height());
        cairo_fill(cr);
        // One pixel at the current scale, so the edge lines stay hairlines at 2x instead of
        // doubling in thickness.
        double px = 1.0 / c.scale();
        if (line) {
            setColour(cr, *line);
            cairo_rectangle(cr, 0, c.height() - px, c.width(), px);
            cairo_fill(cr);
        }
        if (topLine) {
            setColour(cr, *topLine);
            cairo_rectangle(cr, 0, 0, c.width(), px);
            cairo_fill(cr);
        }
        return true;
    }

    // Sets a source graded from top to bottom over the rows y to y + h.
    static void shade(cairo_t* cr, double y, double h, const Rgba& top, const Rgba& bottom)
    {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
        cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
        cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
        cairo_set_source(cr, p);
        // The context holds its own reference to the pattern after cairo_set_source, so this drops
        // only the local one.
        cairo_pattern_destroy(p);
    }

    // A rounded, bordered shape cut into the piece the screen stretches or
    // puts together: part=whole is all of it; l, m, r the left cap, middle
    // and right cap of a button laid in three images; t, m, b (axis=v) the
    // top, middle and bottom of a frame laid in three. A piece is drawn as
    // the part of a larger shape, so the pieces meet without a seam.
    static bool button(const Entry& e, Canvas& c, std::string& error)
    {
        std::optional<Rgba> fillTop, fillBottom, border, shadow;
        if (!colour(e, "color", fillTop, error, true) || !colour(e, "to", fillBottom, error) ||
            !colour(e, "border", border, error) || !colour(e, "shadow", shadow, error)) {
            return false;
        }
        const std::string part = arg(e, "part", "whole");
        const bool vertical = arg(e, "axis", "h") == "v";
        const double radius = number(e, "radius", 4);
        const double inset = number(e, "inset", 0);
        const double w = c.width(), h = c.height();
        double x = inset, y = inset, sw = w - 2 * inset, sh = h - 2 * inset;
        // How far a cut side is pushed past the canvas. For part=l with width 10, radius 4 and no
        // inset, extra is 6: the shape runs from 0 to 16 and its right corners begin at 12, so
        // only straight edges reach the cut at 10. A smaller value could bring the rounding into
        // view and leave notches between the pieces.
        const double extra = radius + 2 + inset;
        // l and t both mean the starting cap, and r and b the ending one; only axis=v decides
        // whether the shape is extended up and down or sideways. The middle piece has neither cap
        // and is extended at both ends.
        bool startCap = part == "whole" || part == "l" || part == "t";
        bool endCap = part == "whole" || part == "r" || part == "b";
        if (part != "whole" && part != "l" && part != "m" && part != "r" && part != "t" && part != "b") {
            error = "part is whole, l, m, r, t or b";
            return false;
        }
        if (vertical) {
            if (!startCap) {
                // Moving the origin back needs the same amount added to the length, otherwise the
                // far edge would move too. The end side below only needs the length.
                y -= extra;
                sh += extra;
            }
            if (!endCap) {
                sh += extra;
            }
        } else {
            if (!startCap) {
                x -= extra;
                sw += extra;
            }
            if (!endCap) {
                sw += extra;
            }
        }
        cairo_t* cr = c.cr();
        double px = 1.0 / c.scale();
        if (shadow) {
            setColour(cr, *shadow);
            // The shadow is the same shape one pixel lower. The body then loses one pixel of
            // height, which leaves the shadow showing along its bottom edge even when there is no
            // inset.
            roundedRect(cr, x, y + px, sw, sh, radius);
            cairo_fill(cr);
            sh -= px;
        }
        if (border) {
            setColour(cr, *border);
            // The border is not stroked: the whole shape is filled in the border colour and the
            // body is painted over it, one pixel smaller on each side. A translucent body colour
            // therefore lets the border colour show through.
            roundedRect(cr, x, y, sw, sh, radius);
            cairo_fill(cr);
            x += px;
            y += px;
            sw -= 2 * px;
            sh -= 2 * px;
        }
        shade(cr, y, sh, *fillTop, fillBottom.value_or(*fillTop));
        // The inner radius shrinks by the border's width so that both curves share a centre and
        // the border keeps its thickness round the corners. Radius 4 at 2x becomes 3.5, and the
        // lower limit keeps a tiny radius from going negative.
        roundedRect(cr, x, y, sw, sh, std::max(0.0, radius - (border ? px : 0)));
        cairo_fill(cr);
        return true;
    }

    // One frame of the loading wheel: twelve spokes, the brightest at the
    // frame's step, fading behind it.
    static bool spinner(const Entry& e, Canvas& c, std::string& error)
    {
        std::optional<Rgba> tint;
        if (!colour(e, "color", tint, error, true)) {
            return false;
        }
        const double step = number(e, "step", 0), of = number(e, "of", 12);
        // Written as a negated comparison so that a NaN, which strtod can return, is refused along
        // with 0 and negative counts before the division below.
        if (!(of >= 1)) {
            error = "of must be 1 or more";
            return false;
        }
        cairo_t* cr = c.cr();
        const double cx = c.width() / 2, cy = c.height() / 2, outer = std::min(cx, cy) - 1;
        // The angle of the brightest spoke, clockwise from the top: step 3 of 12 gives a quarter
        // turn and points right. The number of frames may differ from the twelve spokes.
        const double lead = 2 * M_PI * step / of;
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, outer * 0.2);
        for (int i = 0; i < 12; ++i) {
            double angle = lead - 2 * M_PI * i / 12.0;
            double fade = 1.0 - i / 12.0;
            // Squaring makes the tail fall off quickly and 0.15 keeps the last spokes visible. The
            // leading spoke has the tint's full alpha, the one opposite (i = 6) about 0.36 of it,
            // and the last about 0.16.
            cairo_set_source_rgba(cr, tint->r, tint->g, tint->b, tint->a * (0.15 + 0.85 * fade * fade));
            cairo_move_to(cr, cx + std::sin(angle) * outer * 0.5, cy - std::cos(angle) * outer * 0.5);
            // The spoke ends at 0.9 of outer because the round cap adds half the line width,
            // another 0.1, and so reaches exactly outer.
            cairo_line_to(cr, cx + std::sin(angle) * (outer - outer * 0.1),
                          cy - std::cos(angle) * (outer - outer * 0.1));
            cairo_stroke(cr);
        }
        return true;
    }

    // A quiet picture behind a screen or a photo not yet shown: a graded sky
    // with a low sun and two hills, in the colours given.
    static bool scene(const Entry& e, Canvas& c, std::string& error)
    {
        std::optional<Rgba> sky, horizon, hill, sun;
        if (!colour(e, "sky", sky, error, true) || !colour(e, "horizon", horizon, error, true) ||
            !colour(e, "hill", hill, error, true) || !colour(e, "sun", sun, error)) {
            return false;
        }
        cairo_t* cr = c.cr();
        const double w = c.width(), h = c.height();
        shade(cr, 0, h, *sky, *horizon);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        if (sun) {
            cairo_pattern_t* glow = cairo_pattern_create_radial(w * 0.7, h * 0.55, 0, w * 0.7, h * 0.55, h * 0.35);
            cairo_pattern_add_color_stop_rgba(glow, 0, sun->r, sun->g, sun->b, sun->a);
            cairo_pattern_add_color_stop_rgba(glow, 0.2, sun->r, sun->g, sun->b, sun->a * 0.8);
            // The last stop is fully transparent, and cairo extends a gradient's end colour past
            // its radius by default, so filling the whole canvas leaves everything beyond the glow
            // unchanged.
            cairo_pattern_add_color_stop_rgba(glow, 1, sun->r, sun->g, sun->b, 0);
            cairo_set_source(cr, glow);
            cairo_pattern_destroy(glow);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_fill(cr);
        }
        // The far hill is painted first at 60% of the given alpha and the near one over it. For a
        // height of 100 the far ridge runs from 68 at the left edge to 58 at the right, and the
        // near one from 78 to 74. Both come after the sun, whose centre is at 55, so they cover
        // its lower part.
        for (int i = 0; i < 2; ++i) {
            double base = h * (i == 0 ? 0.68 : 0.78);
            Rgba shadeOf = *hill;
            if (i == 0) {
                shadeOf.a *= 0.6;
            }
            setColour(cr, shadeOf);
            cairo_move_to(cr, 0, base);
            cairo_curve_to(cr, w * (i == 0 ? 0.3 : 0.2), base - h * 0.12, w * (i == 0 ? 0.6 : 0.5), base + h * 0.06, w,
                           base - h * (i == 0 ? 0.1 : 0.04));
            cairo_line_to(cr, w, h);
            cairo_line_to(cr, 0, h);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        return true;
    }

    // A symbolic icon of the set, filled with its tint, centred at the
    // fraction of the picture given (size=), over a shape (under=disc,
    // round, box or ring, in its own colour) when one is asked for;
    // icon=none draws the shape alone.
    bool icon(const Entry& e, Canvas& c, std::string& error)
    {
        std::optional<Rgba> tint, underColour;
        // The tint is required even with icon=none, where only the shape is drawn.
        if (!colour(e, "tint", tint, error, true) || !colour(e, "bg", underColour, error)) {
            return false;
        }
        const std::string name = arg(e, "icon");
        // The name becomes part of both the SVG path and the rendered file's path, so it may not
        // contain a separator or step up a directory.
        if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
            error = "icon is one name of the set";
            return false;
        }
        const std::string under = arg(e, "under");
        const double fraction = number(e, "size", 0.75);
        cairo_t* cr = c.cr();
        const double w = c.width(), h = c.height(), side = std::min(w, h);
        double px = 1.0 / c.scale();
        if (!under.empty()) {
            Rgba u = underColour.value_or(Rgba{0, 0, 0, 0.5});
            setColour(cr, u);
            if (under == "disc") {
                cairo_arc(cr, w / 2, h / 2, side / 2 - px, 0, 2 * M_PI);
                cairo_fill(cr);
            } else if (under == "ring") {
                cairo_set_line_width(cr, std::max(px, side / 14));
                // The stroke is centred on this radius, so it is drawn in far enough to stay
                // inside the canvas. For a side of 28 the width is 2 and the radius 12, and the
                // ring covers 11 to 13 of the 14 available.
                cairo_arc(cr, w / 2, h / 2, side / 2 - side / 14, 0, 2 * M_PI);
                cairo_stroke(cr);
            } else if (under == "box" || under == "frame") {
                // box= sets the side in points, by default the picture's shorter side, and a pixel
                // is left free all round. With frame the same rounded square is outlined instead
                // of filled.
                double bw = number(e, "box", side) - 2 * px;
                roundedRect(cr, (w - bw) / 2, (h - bw) / 2, bw, bw, bw / 6);
                if (under == "box") {
                    cairo_fill(cr);
                } else {
                    cairo_set_line_width(cr, std::max(px, bw / 12));
                    cairo_stroke(cr);
                }
            } else {
                error = "under is disc, ring, box or frame";
                return false;
            }
        }
        // Returns ahead of the icon set check, so a shape on its own can be drawn when no set was
        // given.
        if (name == "none") {
            return true;
        }
        if (!haveIcons()) {
            error = "no icon set";
            return false;
        }
        // The glyph is rendered at its final pixel size instead of being enlarged from 1x. A side
        // of 44 points at size 0.75 needs 33 pixels at 1x and 66 at 2x. Very small pictures still
        // ask for at least one pixel.
        const int pixels = std::max(1, static_cast<int>(std::lround(side * fraction * c.scale())));
        cairo_surface_t* glyph = rendered(name, pixels, error);
        if (!glyph) {
            return false;
        }
        double gx = (w - pixels * px) / 2 + number(e, "dx", 0), gy = (h - pixels * px) / 2 + number(e, "dy", 0);
        cairo_save(cr);
        // Mirrors the coordinates across the picture's full width, leaving the shape already
        // painted as it is. It comes before the offset, so with flip=h a positive dx moves the
        // glyph to the left.
        if (arg(e, "flip") == "h") {
            cairo_translate(cr, w, 0);
            cairo_scale(cr, -1, 1);
        }
        cairo_translate(cr, gx, gy);
        // Cancels the canvas scale so that one glyph pixel covers one canvas pixel: 66 pixels at
        // 2x take up 33 points.
        cairo_scale(cr, px, px);
        setColour(cr, *tint);
        // Only the glyph's alpha is used, so the colours in the SVG do not matter and the tint
        // supplies the colour.
        cairo_mask_surface(cr, glyph, 0, 0);
        cairo_restore(cr);
        return true;
    }

    // The icon rendered at a pixel size once, through the set's own SVG
    // renderer, and kept for the other names that use it.
    cairo_surface_t* rendered(const std::string& name, int pixels, std::string& error)
    {
        // The size is part of the key because the 1x and 2x pictures usually need different
        // renderings. The returned surface belongs to glyphs_, and callers must not destroy it.
        const std::string key = name + "@" + std::to_string(pixels);
        if (auto it = glyphs_.find(key); it != glyphs_.end()) {
            return it->second;
        }
        std::string svg;
        // The groups are searched in this order and the first match wins, so reordering them can
        // change the picture for a name that occurs in several.
        for (const char* group : {"actions", "status", "places", "devices", "mimetypes", "emblems", "apps",
                                  "categories", "emotes", "legacy"}) {
            std::string path = iconDir_ + "/" + group + "/" + name + ".svg";
            if (std::filesystem::exists(path)) {
                svg = path;
                break;
            }
        }
        if (svg.empty()) {
            // main recognises this message by its opening words and treats it as a placeholder
            // instead of an error, so the wording is part of the contract between the two.
            error = "the set has no icon " + name;
            return nullptr;
        }
        const std::string out = work_ + "/" + key + ".png";
        const std::string size = std::to_string(pixels);
        std::vector<std::string> words = {rsvg_, "-w", size, "-h", size, "-f", "png", "-o", out, svg};
        std::vector<char*> argv;
        for (std::string& word : words) {
            // argv points into the strings held by words, so words must not be changed or go away
            // before the spawn. The closing null is how the child finds the end of its arguments.
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        // No shell is involved, so spaces in paths need no quoting, and posix_spawn does not
        // search PATH, so the renderer must be given as a path. The wait blocks until the child
        // ends, and anything but a normal exit with status 0 counts as failure.
        if (posix_spawn(&pid, rsvg_.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "the icon renderer failed on " + name;
            return nullptr;
        }
        cairo_surface_t* s = cairo_image_surface_create_from_png(out.c_str());
        // Cairo returns an error surface rather than null for a file it cannot load, so the status
        // has to be checked. Only a good surface enters the cache, and a failed icon is tried
        // again the next time it is asked for.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            error = "the rendered icon " + name + " does not read back";
            return nullptr;
        }
        glyphs_[key] = s;
        return s;
    }

    std::string rsvg_, iconDir_, work_;
    std::map<std::string, cairo_surface_t*> glyphs_;
};

bool readTable(const std::string& path, std::map<std::string, Entry>& table)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "artwork: cannot read %s\n", path.c_str());
        return false;
    }
    std::string raw;
    int number = 0;
    bool ok = true;
    while (std::getline(in, raw)) {
        ++number;
        std::string name, error;
        Entry entry;
        entry.line = number;
        if (!parseLine(raw, name, entry, error)) {
            // Reading goes on after a bad line, so one run reports every bad line in the table.
            if (!error.empty()) {
                std::fprintf(stderr, "artwork: %s:%d: %s\n", path.c_str(), number, error.c_str());
                ok = false;
            }
            continue;
        }
        if (!Drawer::knownKind(entry.kind)) {
            std::fprintf(stderr, "artwork: %s:%d: unknown kind \"%s\"\n", path.c_str(), number, entry.kind.c_str());
            ok = false;
        } else if (!table.emplace(name, entry).second) {
            // emplace leaves the existing entry in place, so the first line for a name is kept
            // while the duplicate makes the read fail.
            std::fprintf(stderr, "artwork: %s:%d: \"%s\" has a line already\n", path.c_str(), number, name.c_str());
            ok = false;
        }
    }
    return ok;
}

bool readManifest(const std::string& path, nlohmann::json& manifest)
{
    std::ifstream in(path);
    // With exceptions turned off, malformed or unreadable input yields a discarded value, which is
    // not an object and so ends in the same message below.
    manifest = nlohmann::json::parse(in, nullptr, false);
    if (!manifest.is_object()) {
        std::fprintf(stderr, "artwork: %s is not a JSON object\n", path.c_str());
        return false;
    }
    return true;
}

// The file a name's picture goes to: the name as a plain file name (the
// drawing stand-in takes only letters, digits and -_.@~), ".png" once.
std::string fileFor(const std::string& name)
{
    std::string stem = name;
    // The length test leaves a name that is only ".png" as it is, since removing the ending would
    // leave nothing.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) {
        stem.resize(stem.size() - 4);
    }
    for (char& ch : stem) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                  ch == '_' || ch == '.';
        if (!ok) {
            // Replacement is byte by byte, so "back button.png" becomes "back~button" and a
            // two-byte UTF-8 letter becomes two tildes. An '@' is replaced as well, which keeps a
            // stem from looking like another name's @2x file. Different names can still end up
            // equal, which main checks for.
            ch = '~';
        }
    }
    return stem;
}

// Checks one direction only: a table name must exist in the manifest, while a manifest name
// without a table line is allowed and becomes a placeholder.
bool checkNames(const std::map<std::string, Entry>& table, const nlohmann::json& manifest, const std::string& tablePath)
{
    bool ok = true;
    for (const auto& [name, entry] : table) {
        if (!manifest.contains(name)) {
            std::fprintf(stderr, "artwork: %s:%d: \"%s\" is not in the manifest\n", tablePath.c_str(), entry.line,
                         name.c_str());
            ok = false;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--check") == 0) {
        std::map<std::string, Entry> table;
        nlohmann::json manifest;
        bool ok = readTable(argv[2], table) && readManifest(argv[3], manifest);
        ok = ok && checkNames(table, manifest, argv[2]);
        // The list is printed only when both files pass, so standard output never carries a
        // partial answer next to the errors.
        if (ok) {
            for (const auto& item : manifest.items()) {
                if (!table.count(item.key())) {
                    std::printf("%s\n", item.key().c_str());
                }
            }
        }
        return ok ? 0 : 1;
    }
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: artwork TABLE MANIFEST OUTDIR [RSVG_CONVERT ICON_DIR]\n"
                             "       artwork --check TABLE MANIFEST\n");
        return 2;
    }
    std::map<std::string, Entry> table;
    nlohmann::json manifest;
    if (!readTable(argv[1], table) || !readManifest(argv[2], manifest) || !checkNames(table, manifest, argv[1])) {
        return 1;
    }
    const std::string out = argv[3];
    const std::string work = out + "/.icons";
    std::error_code ec;
    // Everything already in OUTDIR is deleted, so it must be a directory used for nothing else.
    // This keeps pictures of names since dropped from the table from lingering, and it happens
    // only after both inputs have been read and checked.
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(work, ec);
    if (ec) {
        std::fprintf(stderr, "artwork: cannot make %s\n", work.c_str());
        return 1;
    }
    Drawer drawer(argc == 6 ? argv[4] : "", argc == 6 ? argv[5] : "", work);
    int failed = 0;
    std::map<std::string, std::string> stems; // file -> the name it is for
    for (const auto& item : manifest.items()) {
        if (table.count(item.key())) {
            // All file names are compared before anything is drawn, because two names with one
            // stem would silently overwrite each other's pictures: "a b" and "a+b" both become
            // "a~b".
            auto [place, fresh] = stems.emplace(fileFor(item.key()), item.key());
            if (!fresh) {
                std::fprintf(stderr, "artwork: \"%s\" and \"%s\" would share the file %s.png\n", place->second.c_str(),
                             item.key().c_str(), place->first.c_str());
                return 1;
            }
        }
    }
    for (auto& item : manifest.items()) {
        auto entry = table.find(item.key());
        if (entry == table.end()) {
            continue;
        }
        // On a manifest that is not const, this lookup adds a null when the size is missing, and
        // the array test below then reports it.
        const nlohmann::json& size = item.value()["size"];
        if (!size.is_array() || size.size() != 2 || !size[0].is_number() || !size[1].is_number()) {
            std::fprintf(stderr, "artwork: the manifest's \"%s\" has no size\n", item.key().c_str());
            return 1;
        }
        const std::string stem = fileFor(item.key());
        bool drawn = true;
        for (int scale : {1, 2}) {
            Canvas canvas(size[0].get<double>(), size[1].get<double>(), scale);
            std::string error;
            if (!drawer.draw(entry->second, canvas, error)) {
                // The error text decides the outcome. An icon missing from the set is reported but
                // tolerated, a run without a set is passed over silently, and anything else counts
                // as a failure, though the loop carries on so that later faults are reported too.
                if (error.rfind("the set has no icon", 0) == 0) {
                    std::fprintf(stderr, "artwork: %s:%d: %s; %s stays a placeholder\n", argv[1], entry->second.line,
                                 error.c_str(), item.key().c_str());
                } else if (error != "no icon set") {
                    std::fprintf(stderr, "artwork: %s:%d: %s: %s\n", argv[1], entry->second.line, item.key().c_str(),
                                 error.c_str());
                    ++failed;
                }
                drawn = false;
                break;
            }
            const std::string file = out + "/" + stem + (scale == 2 ? "@2x" : "") + ".png";
            if (!canvas.write(file)) {
                std::fprintf(stderr, "artwork: cannot write %s\n", file.c_str());
                return 1;
            }
        }
        if (drawn) {
            // Reached only when both scales were written, so a file named here has its @2x
            // partner. Names that were not drawn get no file added, and that is what marks them as
            // placeholders.
            item.value()["file"] = stem + ".png";
        }
    }
    // The rendered icons are only intermediate files. Their surfaces are already in memory, so the
    // directory can go while the drawer still exists.
    std::filesystem::remove_all(work, ec);
    if (failed) {
        return 1;
    }
    // Written last, and OUTDIR was emptied at the start, so a run that stopped on an error leaves
    // no manifest.json behind to be mistaken for a finished one.
    std::ofstream manifestOut(out + "/manifest.json");
    manifestOut << manifest.dump(2) << "\n";
    return manifestOut.good() ? 0 : 1;
}
