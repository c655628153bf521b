// What every driver test starts from: the test's thread as the main thread
// on a manual clock, a fresh application, a driver and a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace driver_testing {

struct DriverScreen {
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<fw::ui::Window> window = fw::ui::create<fw::ui::Window>();
};

// The driver's failures, collected instead of failing the test.
struct Failures {
    std::vector<std::string> messages;
    Failures()
    {
        fw::uidriver::UiDriver::setFailureHandler([this](const std::string& m) { messages.push_back(m); });
    }
    std::string first() const { return messages.empty() ? std::string() : messages.front(); }
};

} // namespace driver_testing
