// The sign-in screen: the family account's name and password, signed in
// through the engine manager on a background queue.
#pragma once

#include <memory>

#include "fw_value.h"
#include "yub_account_screen.h"

class YUBSignInViewController : public YUBAccountScreen {
public:
    static constexpr const char* kLogClass = "YUBSignInViewController";
    // The dictionary is not kept: the mediator sets it right after.
    static std::shared_ptr<YUBSignInViewController> initWithData(const fw::Dictionary& dataDictionary);
};
