#include "vq_agreement_alert_view.h"

#include <algorithm>
#include <array>

#include "account_dialog_frame.h"
#include "fw_date.h"
#include "fw_ui_text.h"
#include "vql_agreement_texts.h"

using namespace fw::ui;

namespace agreement_alert_detail {

constexpr std::array<const char*, 2> k13 = {"cs", "ru"};
constexpr std::array<const char*, 16> k14 = {"ja", "fr", "da", "de", "el", "es", "fi",    "it",
                                             "nl", "tr", "ar", "sv", "hu", "pl", "pt-PT", "pt"};
constexpr double kButtonWidth = 135;
constexpr double kButtonHeight = 44;

template <size_t N>
bool listed(const std::array<const char*, N>& list, const std::string& language)
{
    return std::any_of(list.begin(), list.end(), [&](const char* code) { return language == code; });
}

std::string firstLanguage()
{
    const std::vector<std::string> languages = fw::Locale::preferredLanguages();
    return languages.empty() ? std::string() : languages.front();
}

} // namespace agreement_alert_detail

VQAgreementAlertView::VQAgreementAlertView()
    : AlertView(account_dialogs::localized("OrvoCloud"), "", {}, std::nullopt, {})
{
}

double VQAgreementAlertView::messageFontSize()
{
    const std::string language = agreement_alert_detail::firstLanguage();
    if (agreement_alert_detail::listed(agreement_alert_detail::k13, language)) {
        return 13;
    }
    return agreement_alert_detail::listed(agreement_alert_detail::k14, language) ? 14 : 16;
}

std::shared_ptr<VQAgreementAlertView> VQAgreementAlertView::initWithFrame(const Rect& frame)
{
    auto alert = std::make_shared<VQAgreementAlertView>();
    alert->linkLabel_ = fw::ui::create<LinkLabel>();
    alert->linkLabel_->setDelegate(std::static_pointer_cast<LinkLabelDelegate>(alert));
    TextAttributes whole;
    whole.color = Color::whiteColor();
    whole.font = Font::boldSystemFont(messageFontSize());
    AttributedString message(account_dialogs::localized("STRING_AGREEMENT_MSG", std::string("SignIn")), whole);
    alert->linkLabel_->setBackgroundColor(Color::clearColor());
    alert->linkLabel_->setNumberOfLines(12);
    alert->linkLabel_->setText(message);
    VQLAgreementTexts::addLinks(*alert->linkLabel_);
    for (const char* key : {"STRING_DISAGREE", "STRING_AGREE"}) {
        const int64_t index = alert->addButtonWithTitle(account_dialogs::localized(key, std::string("SignIn")));
        alert->buttonFrames_.push_back(Rect::make(static_cast<double>(index) * agreement_alert_detail::kButtonWidth, 0,
                                                  agreement_alert_detail::kButtonWidth,
                                                  agreement_alert_detail::kButtonHeight));
    }
    alert->linkLabel_->setFrame(Rect::make(30, 50, 240, 210));
    alert->frame_ = frame;
    return alert;
}

void VQAgreementAlertView::show()
{
    AlertView::show();
    setFrame(Rect::make(frame_.origin.x, frame_.origin.y, frame_.size.width, kHeight));
}

void VQAgreementAlertView::setFrame(const Rect& frame)
{
    frame_ = Rect::make(frame.origin.x, frame.origin.y, frame.size.width, kHeight);
    for (Rect& button : buttonFrames_) {
        button.origin.y = kButtonTop;
    }
}

void VQAgreementAlertView::didSelectLinkWithURL(LinkLabel& /*label*/, const fw::URL& url)
{
    VQLAgreementTexts::handleLink(url);
}
