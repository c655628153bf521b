// A small dialog that floats over a screen through the shared floating
// controller, at its own view's size in both orientations.
#pragma once

#include <functional>
#include <memory>

#include "fw_ui_controller.h"

class YUBFloatingController;

class YUBFloatingDialog : public fw::ui::ViewController {
public:
    void showInView(const std::shared_ptr<fw::ui::View>& view, bool animated);

protected:
    // Fades the dialog out (animated), then runs `then` at once.
    void closeThen(const std::function<void()>& then);

private:
    std::shared_ptr<YUBFloatingController> floatingController_;
};
