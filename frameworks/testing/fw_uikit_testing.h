// Drives the headless user interface from a test: alerts on screen and their
// buttons, typing and taps (through the user-interface driver), the
// navigation and presentation chains, and what the application opened or
// how it ended. UI work happens only when the test drains the main queue
// (fw::testing::MainLoop).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fw_uikit.h"

namespace fw::testing {

class Screen {
public:
    // A fresh application and alert registry; terminate() records its status
    // instead of ending the process.
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    std::vector<std::shared_ptr<ui::AlertView>> visibleAlerts() const;
    // Queues on the main queue the tap of the button with that title on the
    // newest visible alert that has one: the delegate's click, then (queued
    // again) the dismissal. False when no visible alert has the button.
    bool tapAlertButton(const std::string& title);
    // These go through the user-interface driver, as a user's finger and
    // keys would: a field that is not editing is tapped first, then each
    // character asks the delegate; the return key needs an editing field;
    // a tap is hit-tested, so a hidden, disabled or covered button is not
    // tapped and the driver's failure fails the test. False when the driver
    // refused, or a character or the return was refused.
    bool typeText(ui::TextField& field, const std::string& text);
    bool pressReturn(ui::TextField& field);
    bool tap(ui::Button& button);

    std::vector<std::shared_ptr<ui::ViewController>> navigationStack(const ui::NavigationController& nav) const;
    // vc, what it presents, what that presents...
    std::vector<std::shared_ptr<ui::ViewController>> presentedChain(const std::shared_ptr<ui::ViewController>& vc) const;
    std::vector<std::string> openedURLs() const;
    std::vector<int> terminations() const;

private:
    struct Recorded {
        std::mutex mutex;
        std::vector<int> statuses;
    };
    std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
};

} // namespace fw::testing
