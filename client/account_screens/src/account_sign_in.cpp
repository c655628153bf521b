/*
 * Holds the steps that sign-in has in common: signing in by name with one repeat, sending the logs
 * of a failure in the background, and starting the kit that a hint alert proposed.
 */
#include "account_sign_in.h"

#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_queue.h"
#include "yub_social_sign_in_manager.h"

namespace account_sign_in {

int32_t signInRepeatingOnce(EngineManagerView& manager, const std::string& name, const std::string& password,
                            bool agreement, std::optional<std::string>* errorText)
{
    int32_t code = manager.signinWithName(name, password, agreement, errorText);
    // Another user's session is ended and the sign-in tried once more. The second code is returned
    // whatever it is, so there is no loop.
    if (code == kCodeOtherUserSignedIn) {
        manager.signOut();
        if (errorText != nullptr) {
            // The first attempt's text must not be reported along with the second attempt's code.
            errorText->reset();
        }
        code = manager.signinWithName(name, password, agreement, errorText);
    }
    return code;
}

void uploadReportLogs(int64_t code, const std::string& email)
{
    const std::string description = "<" + std::to_string(code) + ">";
    // The task runs after this function may have returned, so it takes copies and looks up the
    // engine manager when it runs. Code 908 is sent as "<908>".
    fw::dispatch::async(fw::dispatch::globalQueue(), [description, email] {
        if (const auto manager = ClientViews::engineManager()) {
            manager->logUpload(description, true, true, email, true);
        }
    });
}

void startHintedKitSignIn(AccountAlertKind kind, const fw::Dictionary& data,
                          const std::shared_ptr<YUBSocialSignInDelegate>& delegate,
                          const std::shared_ptr<fw::ui::ViewController>& screen,
                          const std::function<void()>& showProgress)
{
    const auto social = YUBSocialSignInManager::sharedInstance();
    // Any kind but kitOneHint starts kit two. Both kits get the data before they start, and
    // showProgress is called for kit one alone.
    if (kind == AccountAlertKind::kitOneHint) {
        showProgress();
        social->setDataDictionary(data, delegate);
        social->loginKitOne(screen);
        return;
    }
    social->setDataDictionary(data, delegate);
    social->initKitTwo(data, screen);
}

} // namespace account_sign_in
