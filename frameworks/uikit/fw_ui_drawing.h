// The context drawing goes to: every drawRect runs with one current, on a
// per-thread stack; the image context draws into pixels and hands them back
// as an image.
//
// A PNG representation keeps no orientation: callers that save one draw the
// image upright into an image context first.
#pragma once

#include <optional>

#include "fw_graphics.h"
#include "fw_ui_geometry.h"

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

} // namespace fw::ui
