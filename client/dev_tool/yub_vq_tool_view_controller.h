// The developer configuration tool: for a partner id typed in, shows the
// service domain and user group of the engine configuration stored for it,
// saves a new configuration made from the layer's template (clearing the
// engine's stored credentials for that partner) and clears it again. The
// engine reads the stored text at its next start. Only developer builds
// carry this screen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_controller.h"
#include "yub_keychain.h"

class YUBVqToolViewController final : public fw::ui::ViewController, public fw::ui::TextFieldDelegate {
public:
    static constexpr const char* kLogClass = "YUBVqToolViewController";

    // A screen whose interface comes from the layer's resource bundle, under
    // the class's name when `nibName` is none (whatever bundle is given).
    static std::shared_ptr<YUBVqToolViewController> initWithNibName(const std::optional<std::string>& nibName,
                                                                    const std::shared_ptr<fw::Bundle>& bundle);
    // Registers the screen's interface builder under the class's name.
    static void registerNib();

    // A host name: letters, digits, "-" and ".", 1 to 253 characters.
    static bool isValidDomain(const std::string& domain);
    // 1 to 64 of letters, digits, "_", "." and "-".
    static bool isValidGroup(const std::string& group);

    YUBVqToolViewController();

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool textFieldShouldReturn(fw::ui::TextField& field) override;

    void editPartnerIDAction();
    void saveAction();
    void resetAction();
    void resetCredAction();

    bool isCredLoaded() const { return isCredLoaded_; }
    bool isOrvo() const { return isOrvo_; }
    std::shared_ptr<fw::ui::TextField> partnerIDTextField() const { return partnerIDTextField_; }
    std::shared_ptr<fw::ui::TextField> domainTextField() const { return domainTextField_; }
    std::shared_ptr<fw::ui::TextField> userGroupTextField() const { return userGroupTextField_; }
    std::shared_ptr<fw::ui::Button> saveButton() const { return saveButton_; }
    std::shared_ptr<fw::ui::Button> resetButton() const { return resetButton_; }
    std::shared_ptr<fw::ui::Button> resetCredButton() const { return resetCredButton_; }

    // The item identifier of a credential for the partner.
    std::string getCredID(const std::string& name, const std::string& partnerId) const;

private:
    static constexpr size_t kCurrentCount = 4;
    static constexpr size_t kOlderCount = 8;

    void resetConfInterface();
    void loadDataFromKeychain();
    void loadConfDataFromKeychain();
    void loadCredDataFromKeychain();
    void loadOldCredDataFromKeychain();
    void reloadDataFromKeychain();
    static void show(const std::shared_ptr<fw::ui::Button>& button, bool shown);
    static bool hasValue(const std::unique_ptr<YUBVqToolKeychainItemWrapper>& wrapper);

    bool isCredLoaded_ = false;
    bool isOrvo_ = false;
    std::string confGroup_;
    std::string credGroup_;
    std::unique_ptr<YUBVqToolKeychainItemWrapper> confKeychainItemWrapper_;
    // devCred, devIsLinked, devIsUnlinking, userCred.
    std::unique_ptr<YUBVqToolKeychainItemWrapper> current_[kCurrentCount];
    // crdUser, crdIAS, ansSessionKey, ansLoginBlob, devCrdId, devCrdClear,
    // devCrdSecret, devCrdToken.
    std::unique_ptr<YUBVqToolKeychainItemWrapper> older_[kOlderCount];
    std::shared_ptr<fw::ui::TextField> partnerIDTextField_;
    std::shared_ptr<fw::ui::TextField> domainTextField_;
    std::shared_ptr<fw::ui::TextField> userGroupTextField_;
    std::shared_ptr<fw::ui::Button> saveButton_;
    std::shared_ptr<fw::ui::Button> resetButton_;
    std::shared_ptr<fw::ui::Button> resetCredButton_;
};

// Writes the default partner's engine configuration for a built-in domain
// choice: 0 none, 1 development, 2 test, 3 ODM.
class VQLab {
public:
    static constexpr const char* kLogClass = "VQLab";
    VQLab() = delete;
    static void setDomainType(int type);
};
