// What the account screens share of a family-account sign-in: the blocking
// sign-in with its one repeat when another user still holds the engine, and
// the log upload of a report alert. Both block or post to a background
// queue; neither keeps the password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class EngineManagerView;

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

} // namespace account_sign_in
