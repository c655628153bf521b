// The context drawing goes to: every drawRect runs with one current, on a
// per-thread stack; the image context draws into pixels and hands them back
// as an image.
//
// A PNG representation keeps no orientation: callers that save one draw the
// image upright into an image context first.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw_graphics.h"
#include "fw_ui_geometry.h"

namespace fw {
class Bundle;
}

namespace fw::ui {

// The innermost context of this thread; none outside any drawing.
fw::cg::Context* currentContext();

// Makes the context current for its lifetime.
class ContextScope {
public:
    explicit ContextScope(fw::cg::Context& context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

// A bitmap context of the size in points at the scale (0: the screen's),
// made current; false (logged) when the size is refused.
bool beginImageContext(const Size& size, bool opaque, double scale);
// Orientation up, at the context's scale; none without an image context.
std::optional<Image> imageFromCurrentImageContext();
// An end without a begin is logged.
void endImageContext();
// How many image contexts this thread has begun and not ended.
size_t imageContextDepth();

// Ends the image context it began on every path out of the scope.
class ImageContextScope {
public:
    ImageContextScope(const Size& size, bool opaque, double scale);
    ~ImageContextScope();
    ImageContextScope(const ImageContextScope&) = delete;
    ImageContextScope& operator=(const ImageContextScope&) = delete;
    bool began() const { return began_; }

private:
    bool began_;
};

// The main bundle's named images, listed in images/manifest.json (read
// once): name -> {"size": [w, h], "capInsets": [t, l, b, r], "file": "x.png"}
// with the file and insets optional. The name is looked up as given, then
// without ".png". A listed file gives that PNG at the screen's scale; a
// listed name without one a placeholder of its size (flat mid-grey, a
// one-pixel darker rim, the name in small text); an unlisted name none.
std::optional<Image> imageNamed(const std::string& name);
// The same from another bundle's images/manifest.json (a library's own
// resource bundle); none without a bundle.
std::optional<Image> imageNamed(const std::string& name, const std::shared_ptr<fw::Bundle>& bundle);

struct ImageManifestEntry {
    Size size;
    EdgeInsets capInsets;
    std::string file; // empty: a placeholder
    bool operator==(const ImageManifestEntry&) const = default;
};
// The checked entries: sizes 1-4096, insets inside the size, the file one
// plain component ending in ".png"; a bad entry is skipped (logged), text
// that does not parse gives none.
std::map<std::string, ImageManifestEntry> parseImageManifest(std::string_view text);
// Forgets what was read (tests change the bundle).
void resetNamedImagesForTesting();

} // namespace fw::ui
