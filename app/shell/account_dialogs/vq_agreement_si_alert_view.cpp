#include "vq_agreement_si_alert_view.h"

#include <algorithm>
#include <array>

#include "fw_date.h"
#include "fw_ui_text.h"
#include "vql_agreement_texts.h"

using namespace fw::ui;

namespace agreement_dialog_detail {

constexpr std::array<const char*, 18> k14 = {"ja", "fr", "da", "de", "el", "es",    "fi", "it", "nl",
                                             "tr", "ar", "sv", "hu", "pl", "pt-PT", "pt", "cs", "ru"};
constexpr double kContentWidth = 280;
constexpr double kButtonHeight = 44;
constexpr double kButtonStep = 54;

AccountDialogClassState& classWide()
{
    static AccountDialogClassState state;
    return state;
}

} // namespace agreement_dialog_detail

namespace ad = agreement_dialog_detail;

std::shared_ptr<VQAgreementSIAlertView> VQAgreementSIAlertView::init()
{
    auto dialog = fw::ui::create<VQAgreementSIAlertView>();
    dialog->title_ = account_dialogs::localized("OrvoCloud");
    return dialog;
}

Font VQAgreementSIAlertView::messageFontForLanguage()
{
    const std::vector<std::string> languages = fw::Locale::preferredLanguages();
    const std::string first = languages.empty() ? std::string() : languages.front();
    const bool smaller = std::any_of(ad::k14.begin(), ad::k14.end(), [&](const char* code) { return first == code; });
    return Font::boldSystemFont(smaller ? 14 : 16);
}

bool VQAgreementSIAlertView::isAnimating()
{
    return ad::classWide().animating;
}

void VQAgreementSIAlertView::setAnimating(bool animating)
{
    ad::classWide().animating = animating;
}

std::shared_ptr<AccountDialogBackgroundWindow> VQAgreementSIAlertView::backgroundWindow()
{
    return ad::classWide().background;
}

void VQAgreementSIAlertView::resetForTesting()
{
    ad::classWide().reset();
}

AccountDialogClassState& VQAgreementSIAlertView::classState() const
{
    return ad::classWide();
}

std::shared_ptr<AccountDialogBackgroundWindow> VQAgreementSIAlertView::makeBackgroundWindow() const
{
    return fw::ui::create<VQAgreementSIAlertBackgroundWindow>();
}

std::shared_ptr<ViewController> VQAgreementSIAlertView::makeController()
{
    return std::make_shared<VQAgreementSIAlertViewController>(self());
}

std::shared_ptr<VQAgreementSIAlertView> VQAgreementSIAlertView::self()
{
    return std::static_pointer_cast<VQAgreementSIAlertView>(shared_from_this());
}

void VQAgreementSIAlertView::addButtonWithTitle(const std::string& title, VQAgreementSIAlertViewHandler handler)
{
    items_.push_back(VQAgreementSIAlertItem{title, std::move(handler)});
}

std::string VQAgreementSIAlertView::getTermOfServiceString() const
{
    return VQLAgreementTexts::getTermOfServiceString();
}

std::string VQAgreementSIAlertView::getPrivacyPolicyString() const
{
    return VQLAgreementTexts::getPrivacyPolicyString();
}

std::optional<fw::URL> VQAgreementSIAlertView::getTermOfServiceLink() const
{
    return VQLAgreementTexts::getTermOfServiceLink();
}

std::optional<fw::URL> VQAgreementSIAlertView::getPrivacyPolicyLink() const
{
    return VQLAgreementTexts::getPrivacyPolicyLink();
}

void VQAgreementSIAlertView::setup()
{
    setupContainerView();
    updateTitleLabel();
    updateLinkLabel();
    setupButtons();
    invalidateLayout();
}

void VQAgreementSIAlertView::show()
{
    auto me = self();
    if (!beginShow([me] {
            if (me->willShowHandler_) {
                me->willShowHandler_(*me);
            }
        })) {
        return;
    }
    validateLayout();
    std::weak_ptr<VQAgreementSIAlertView> weak = me;
    transitionIn([weak] {
        if (auto dialog = weak.lock(); dialog && dialog->didShowHandler_) {
            dialog->didShowHandler_(*dialog);
        }
        ad::classWide().animating = false;
    });
}

void VQAgreementSIAlertView::updateLinkLabel()
{
    if (linkLabel_) {
        return;
    }
    linkLabel_ = fw::ui::create<LinkLabel>();
    linkLabel_->setDelegate(std::static_pointer_cast<LinkLabelDelegate>(self()));
    TextAttributes whole;
    whole.color = Color::whiteColor();
    whole.font = messageFontForLanguage();
    AttributedString message(account_dialogs::localized("STRING_AGREEMENT_MSG", std::string("SignIn")), whole);
    linkLabel_->setBackgroundColor(Color::clearColor());
    linkLabel_->setNumberOfLines(12);
    linkLabel_->setText(message);
    VQLAgreementTexts::addLinks(*linkLabel_);
    containerView_->addSubview(linkLabel_);
    invalidateLayout();
}

void VQAgreementSIAlertView::setupButtons()
{
    buttons_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
        auto button = fw::ui::create<VQAlertButton>();
        button->setTag(static_cast<int64_t>(i));
        button->setAutoresizingMask(AutoresizingFlexibleWidth);
        button->titleLabel()->setFont(buttonFont_);
        button->setTitle(items_[i].title, ControlState::normal);
        button->setTitleColor(cancelButtonColor_, ControlState::normal);
        button->setTitleColor(cancelButtonColor_.withAlpha(0.8), ControlState::highlighted);
        button->addTarget(
            self(),
            [](VQAgreementSIAlertView& dialog, Control& sender) {
                dialog.buttonAction(static_cast<size_t>(sender.tag()));
            },
            ControlEvent::touchUpInside);
        buttons_.push_back(button);
        containerView_->addSubview(button);
    }
}

void VQAgreementSIAlertView::setCancelButtonColor(const Color& color)
{
    if (color == cancelButtonColor_) {
        return;
    }
    cancelButtonColor_ = color;
    for (const auto& button : buttons_) {
        button->setTitleColor(color, ControlState::normal);
        button->setTitleColor(color.withAlpha(0.8), ControlState::highlighted);
    }
}

void VQAgreementSIAlertView::setButtonFont(const Font& font)
{
    if (font == buttonFont_) {
        return;
    }
    buttonFont_ = font;
    for (const auto& button : buttons_) {
        button->titleLabel()->setFont(font);
    }
}

double VQAgreementSIAlertView::heightForLinkLabel() const
{
    if (!linkLabel_) {
        return 0;
    }
    const Font font = messageFontForLanguage();
    linkLabel_->setFont(font);
    const double line = font.lineHeight();
    const double measured =
        TextMetrics::shared()
            .sizeWithFont(linkLabel_->text(), font, Size{ad::kContentWidth, 12 * line}, linkLabel_->lineBreakMode())
            .height;
    return std::max(6 * line, measured);
}

double VQAgreementSIAlertView::preferredHeight() const
{
    double t = titleLabel_ ? heightForTitleLabel() + 12 : 12;
    const double b = (t > 12 ? t + 10 : t) + heightForLinkLabel();
    if (items_.empty()) {
        return b + 10;
    }
    double height = b > 12 ? b + 10 : b;
    const size_t n = items_.size();
    if (n <= 2) {
        height += ad::kButtonHeight;
    } else {
        height += ad::kButtonStep * static_cast<double>(n) - 10 + 5;
    }
    return height + 10;
}

void VQAgreementSIAlertView::validateLayout()
{
    if (!layoutDirty_ || !containerView_) {
        return;
    }
    layoutDirty_ = false;
    layoutPanel(preferredHeight());
    const double width = containerView_->frame().size.width;
    double y = titleLabel_ ? heightForTitleLabel() + 12 : 12;
    if (linkLabel_) {
        const double top = y > 12 ? y + 10 : y;
        const double height = heightForLinkLabel();
        linkLabel_->setFrame(Rect::make(10, top, width - 20, height));
        y = top + height;
    }
    if (buttons_.empty()) {
        return;
    }
    double top = y > 12 ? y + 10 : y;
    if (buttons_.size() == 2) {
        const double w = (width - 20 - 10) / 2;
        buttons_[0]->setFrame(Rect::make(10, top, w, ad::kButtonHeight));
        buttons_[1]->setFrame(Rect::make(10 + w + 10, top, w, ad::kButtonHeight));
        return;
    }
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const bool last = i + 1 == buttons_.size();
        const double lower = last && buttons_.size() > 2 ? 5 : 0;
        buttons_[i]->setFrame(Rect::make(10, top + lower, width - 20, ad::kButtonHeight));
        if (buttons_.size() >= 2) {
            top += ad::kButtonStep;
        }
    }
}

void VQAgreementSIAlertView::buttonAction(size_t index)
{
    ad::classWide().animating = true;
    if (index < items_.size() && items_[index].action) {
        auto action = items_[index].action;
        action(*this);
    }
    dismissAnimated(true);
}

void VQAgreementSIAlertView::dismissAnimated(bool animated)
{
    dismissAnimated(animated, true);
}

void VQAgreementSIAlertView::dismissAnimated(bool animated, bool /*cleanup*/)
{
    const bool wasVisible = visible_;
    if (wasVisible && willDismissHandler_) {
        willDismissHandler_(*this);
    }
    std::weak_ptr<VQAgreementSIAlertView> weak = self();
    auto finish = [weak, wasVisible] {
        auto dialog = weak.lock();
        if (dialog) {
            dialog->visible_ = false;
            dialog->teardown();
        }
        ad::classWide().animating = false;
        if (dialog && wasVisible && dialog->didDismissHandler_) {
            dialog->didDismissHandler_(*dialog);
        }
    };
    if (wasVisible && animated) {
        ad::classWide().animating = true;
        transitionOut(finish);
        hideBackground(true);
    } else if (wasVisible) {
        // Nobody asks for this today: hidden at once, windows released.
        hideBackground(false);
        finish();
    }
    restoreKeyWindow();
}

void VQAgreementSIAlertView::teardown()
{
    buttons_.clear();
    AccountDialogFrame::teardown();
}

void VQAgreementSIAlertView::didSelectLinkWithURL(LinkLabel& /*label*/, const fw::URL& url)
{
    VQLAgreementTexts::handleLink(url);
}
