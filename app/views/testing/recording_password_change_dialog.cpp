#include "recording_password_change_dialog.h"


namespace app_testing {

void RecordingPasswordChangeDialog::show()
{
    record("show");
    visible_ = true;
}

bool RecordingPasswordChangeDialog::isVisible() const
{
    const_cast<RecordingPasswordChangeDialog*>(this)->record("isVisible");
    return visible_.load();
}

void RecordingPasswordChangeDialog::dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated)
{
    record("dismissWithClickedButtonIndex", {fw::Value(static_cast<long long>(buttonIndex)), fw::Value(animated)});
    visible_ = false;
}

std::shared_ptr<PasswordChangeDialogView> RecordingPasswordChangeDialogFactory::makeDialog()
{
    record("makeDialog");
    auto dialog = std::make_shared<RecordingPasswordChangeDialog>();
    made.push_back(dialog);
    return dialog;
}

} // namespace app_testing
