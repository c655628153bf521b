// The terms dialog: a title, a message naming the terms of service and the
// privacy policy as links to the family's pages (in the country's version),
// and Disagree and Agree, each closing the dialog before it tells the
// delegate. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_link_label.h"
#include "fw_url.h"
#include "yub_floating_dialog.h"

class YUBEULAViewControllerDelegate {
public:
    virtual ~YUBEULAViewControllerDelegate() = default;
    virtual void agree() = 0;
    virtual void disagree() = 0;
};

class YUBEULAViewController final : public YUBFloatingDialog, public fw::ui::LinkLabelDelegate {
public:
    static constexpr const char* kLogClass = "YUBEULAViewController";
    static constexpr const char* kNibName = "YUBEULAViewController";
    static constexpr const char* kTermsLink = "action:show-terms_of_service";
    static constexpr const char* kPrivacyLink = "action:show-privacy_policy";
    static constexpr const char* kCountryWithoutCode = "US";

    // The interface file is always the layer bundle's.
    static std::shared_ptr<YUBEULAViewController> initWithNibName(const std::optional<std::string>& nibName);
    YUBEULAViewController();

    std::shared_ptr<YUBEULAViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<YUBEULAViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Kept as a copy (none: no country chosen).
    const std::optional<std::string>& countryCode() const { return countryCode_; }
    void setCountryCode(std::optional<std::string> code) { countryCode_ = std::move(code); }

    void agree();
    void disagree();
    void didSelectLinkWithURL(fw::ui::LinkLabel& label, const fw::URL& url) override;
    static std::string getTermOfServiceString();
    static std::string getPrivacyPolicyString();
    // None while the pages' host is not configured.
    std::optional<fw::URL> getTermOfServiceLink() const;
    std::optional<fw::URL> getPrivacyPolicyLink() const;

    std::shared_ptr<fw::ui::LinkLabel> messageLinkLabel() const { return message_; }

    void viewDidLoad() override;

private:
    std::optional<fw::URL> pageLink(const char* path) const;

    std::shared_ptr<fw::ui::Label> titleLabel_;
    std::shared_ptr<fw::ui::Label> messageLabel_;
    std::shared_ptr<fw::ui::Button> btnDisagree_;
    std::shared_ptr<fw::ui::Button> btnAgree_;
    std::shared_ptr<fw::ui::LinkLabel> message_;
    std::weak_ptr<YUBEULAViewControllerDelegate> delegate_;
    std::optional<std::string> countryCode_;
};
