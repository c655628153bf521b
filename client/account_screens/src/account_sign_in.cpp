#include "account_sign_in.h"

#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_queue.h"

namespace account_sign_in {

int32_t signInRepeatingOnce(EngineManagerView& manager, const std::string& name, const std::string& password,
                            bool agreement, std::optional<std::string>* errorText)
{
    int32_t code = manager.signinWithName(name, password, agreement, errorText);
    if (code == kCodeOtherUserSignedIn) {
        manager.signOut();
        if (errorText != nullptr) {
            errorText->reset();
        }
        code = manager.signinWithName(name, password, agreement, errorText);
    }
    return code;
}

void uploadReportLogs(int64_t code, const std::string& email)
{
    const std::string description = "<" + std::to_string(code) + ">";
    fw::dispatch::async(fw::dispatch::globalQueue(), [description, email] {
        if (const auto manager = ClientViews::engineManager()) {
            manager->logUpload(description, true, true, email, true);
        }
    });
}

} // namespace account_sign_in
