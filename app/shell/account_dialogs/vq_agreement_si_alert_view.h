// The terms agreement dialog at sign-in: a title, the agreement message whose
// two phrases open the terms and privacy pages, and the buttons its presenter
// adds, each with its own handler; the answer reaches the presenter only
// through those handlers. Its frame is the sign-in-again dialog's, with its
// own class-wide state. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_dialog_frame.h"

class VQAgreementSIAlertView;
using VQAgreementSIAlertViewHandler = std::function<void(VQAgreementSIAlertView&)>;

class VQAgreementSIAlertBackgroundWindow : public AccountDialogBackgroundWindow {};

class VQAgreementSIAlertViewController : public AccountDialogController {
public:
    using AccountDialogController::AccountDialogController;
};

struct VQAgreementSIAlertItem {
    std::string title;
    VQAgreementSIAlertViewHandler action;
};

class VQAgreementSIAlertView : public AccountDialogFrame, public fw::ui::LinkLabelDelegate {
public:
    // Title "OrvoCloud" of the default table, no items.
    static std::shared_ptr<VQAgreementSIAlertView> init();
    // 14 pt for the listed languages, else 16 pt (bold).
    static fw::ui::Font messageFontForLanguage();

    static bool isAnimating();
    static void setAnimating(bool animating);
    static std::shared_ptr<AccountDialogBackgroundWindow> backgroundWindow();
    static void resetForTesting();

    // Items are added before show(): the buttons are built from them when
    // the view is set up.
    void addButtonWithTitle(const std::string& title, VQAgreementSIAlertViewHandler handler);
    void show();
    void dismissAnimated(bool animated);
    void dismissAnimated(bool animated, bool cleanup);

    void setWillShowHandler(VQAgreementSIAlertViewHandler handler) { willShowHandler_ = std::move(handler); }
    void setDidShowHandler(VQAgreementSIAlertViewHandler handler) { didShowHandler_ = std::move(handler); }
    void setWillDismissHandler(VQAgreementSIAlertViewHandler handler) { willDismissHandler_ = std::move(handler); }
    void setDidDismissHandler(VQAgreementSIAlertViewHandler handler) { didDismissHandler_ = std::move(handler); }
    void setCancelButtonColor(const fw::ui::Color& color);
    void setButtonFont(const fw::ui::Font& font);

    const std::vector<VQAgreementSIAlertItem>& items() const { return items_; }
    const std::vector<std::shared_ptr<VQAlertButton>>& buttons() const { return buttons_; }

    std::string getTermOfServiceString() const;
    std::string getPrivacyPolicyString() const;
    std::optional<fw::URL> getTermOfServiceLink() const;
    std::optional<fw::URL> getPrivacyPolicyLink() const;

    void setup() override;
    void validateLayout() override;
    void updateLinkLabel();
    void setupButtons();
    double heightForLinkLabel() const;
    double preferredHeight() const;

    void didSelectLinkWithURL(fw::ui::LinkLabel& label, const fw::URL& url) override;

protected:
    AccountDialogClassState& classState() const override;
    std::shared_ptr<AccountDialogBackgroundWindow> makeBackgroundWindow() const override;
    std::shared_ptr<fw::ui::ViewController> makeController() override;
    void teardown() override;

private:
    std::shared_ptr<VQAgreementSIAlertView> self();
    void buttonAction(size_t index);

    std::vector<VQAgreementSIAlertItem> items_;
    std::vector<std::shared_ptr<VQAlertButton>> buttons_;
    VQAgreementSIAlertViewHandler willShowHandler_, didShowHandler_, willDismissHandler_, didDismissHandler_;
};
