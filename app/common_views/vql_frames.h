// Views that only draw a frame: the orange highlight of a touched cell, the
// thin shadowed rim laid over floating content, and the rounded panel with a
// glossy top band behind it. Main thread only.
#pragma once

#include <memory>

#include "fw_graphics.h"
#include "fw_ui_view.h"

// A rounded rectangle of tangent arcs with its own radius at each corner,
// clockwise from the top-left: bottom-left `radius`, bottom-right `bradius`,
// top-right `trRadius`, top-left `tlRadius`.
fw::cg::Path pathCreateRoundingRect(const fw::ui::Rect& rect, double radius, double bradius, double trRadius,
                                    double tlRadius);

// An orange frame 8 wide: the bounds (half the line falls outside), or with
// corners a rectangle inset by 2.6666667 with corners of radius 3.
class VQLHightLightView : public fw::ui::View {
public:
    bool showCornerRadius() const { return showCornerRadius_; }
    // Asks for no redraw.
    void setShowCornerRadius(bool show) { showCornerRadius_ = show; }
    void drawRect(const fw::ui::Rect& rect) override;

private:
    bool showCornerRadius_ = false;
};

// A rim frameWidth() wide between the bounds and a rounded inner rectangle,
// in the edge colour with a soft shadow.
class VQFloatingContentOverlayView : public fw::ui::View {
public:
    static std::shared_ptr<VQFloatingContentOverlayView> init();
    static double frameWidth() { return 2; }

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    const fw::ui::Color& edgeColor() const { return edgeColor_; }
    // Redraws, also for the same colour.
    void setEdgeColor(const fw::ui::Color& color);
    void drawRect(const fw::ui::Rect& rect) override;

private:
    double cornerRadius_ = 5;
    fw::ui::Color edgeColor_ = fw::ui::Color::clearColor();
};

// A faint outer rim, the body in the base colour and a gloss over its top
// 22 points.
class VQFloatingFrameView : public fw::ui::View {
public:
    static std::shared_ptr<VQFloatingFrameView> init();

    const fw::ui::Color& baseColor() const { return baseColor_; }
    void setBaseColor(const fw::ui::Color& color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    void drawRect(const fw::ui::Rect& rect) override;
    // Yes for the four orientations 1-4.
    bool shouldAutorotateToInterfaceOrientation(int orientation) const;

private:
    fw::ui::Color baseColor_ = fw::ui::Color::clearColor();
    double cornerRadius_ = 8;
};
