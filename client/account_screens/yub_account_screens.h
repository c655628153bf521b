// The account, help, feedback, sign-in, sign-up and welcome screens as the
// facade and the mediator make them; their contents come with the account
// screens' layer.
#pragma once

#include "fw_ui_controller.h"

class YUBAccountViewController : public fw::ui::ViewController {
public:
    static constexpr const char* kLogClass = "YUBAccountViewController";
    // Takes away the loading overlay.
    void removeLoadingView();
    // Pops this screen from its navigation controller.
    void popSelfAnimated(bool animated);
};

class YUBHelpViewController : public fw::ui::ViewController {};
class YUBFeedbackViewController : public fw::ui::ViewController {};
class YUBSignInViewController : public fw::ui::ViewController {};
class YUBSignUpViewController : public fw::ui::ViewController {};
class YUBWelcomeViewController : public fw::ui::ViewController {};
