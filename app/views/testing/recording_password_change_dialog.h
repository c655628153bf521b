#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_views.h"
#include "call_log.h"

namespace app_testing {

// Records every call with the calling thread; visible after show() until
// dismissed.
class RecordingPasswordChangeDialog final : public PasswordChangeDialogView, public CallLog {
public:
    void setOrvoID(const std::string& accountId) override { record("setOrvoID", {fw::Value(accountId)}); }
    void clearPassword() override { record("clearPassword"); }
    void show() override;
    bool isVisible() const override;
    void dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated) override;

private:
    std::atomic<bool> visible_{false};
};

class RecordingPasswordChangeDialogFactory final : public PasswordChangeDialogFactory, public CallLog {
public:
    std::shared_ptr<PasswordChangeDialogView> makeDialog() override;
    std::vector<std::shared_ptr<RecordingPasswordChangeDialog>> made;
};

} // namespace app_testing
