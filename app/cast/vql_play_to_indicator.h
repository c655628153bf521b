// The small view that names the play-to device the photos play on. Its
// layout comes from the nib "VQLPlayToIndicator": a dark rounded strip with
// a cast mark and the label `title`. Main thread only.
#pragma once

#include <memory>

#include "fw_ui_controls.h"
#include "fw_ui_view.h"

class VQLPlayToIndicator : public fw::ui::View {
public:
    static constexpr const char* kNib = "VQLPlayToIndicator";

    // The nib's first top-level object, its `title` connected; none (and a
    // log line) when the nib makes nothing.
    static std::shared_ptr<VQLPlayToIndicator> init();
    // A plain view without the nib: `title` stays empty.
    static std::shared_ptr<VQLPlayToIndicator> initWithFrame(const fw::ui::Rect& frame);
    // Registers the nib's builder once (init does it too).
    static void registerNib();

    // Owned by the view tree.
    std::weak_ptr<fw::ui::Label> title;
};
