// What the account screens share of a family-account sign-in: the blocking
// sign-in with its one repeat when another user still holds the engine, and
// the log upload of a report alert. Both block or post to a background
// queue; neither keeps the password.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account_alerts.h"
#include "fw_value.h"

class EngineManagerView;
class YUBSocialSignInDelegate;

namespace fw::ui {
class ViewController;
} // namespace fw::ui

namespace account_sign_in {

// Another user is signed in to the engine.
inline constexpr int32_t kCodeOtherUserSignedIn = -14117;

// Signs in; when another user holds the engine, signs out once and tries
// once more, so a second refusal is a failure like any other. Blocks: off
// the main thread only.
int32_t signInRepeatingOnce(EngineManagerView& manager, const std::string& name, const std::string& password,
                            bool agreement, std::optional<std::string>* errorText);

// The report button's upload on the global queue: "<code>", every flag on,
// the address given.
void uploadReportLogs(int64_t code, const std::string& email);

// The kit sign-in the OK of a social-account hint starts for the screen
// (the manager's delegate and presenting screen): kit one after the screen
// shows its progress, kit two at once. The caller checks the network first.
void startHintedKitSignIn(AccountAlertKind kind, const fw::Dictionary& data,
                          const std::shared_ptr<YUBSocialSignInDelegate>& delegate,
                          const std::shared_ptr<fw::ui::ViewController>& screen,
                          const std::function<void()>& showProgress);

} // namespace account_sign_in
