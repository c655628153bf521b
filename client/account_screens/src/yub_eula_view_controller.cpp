#include "yub_eula_view_controller.h"

#include <mutex>

#include "account_nib.h"
#include "account_text.h"
#include "client_log.h"
#include "fw_ui_application.h"
#include "fw_ui_text.h"
#include "service_pages.h"
#include "vq_file_path_manager.h"

namespace {

// The dialog's interface file: its own size is the floating frame's.
constexpr fw::ui::Size kEulaDialogSize{254, 280};
constexpr fw::ui::Rect kTitleFrame{{12, 12}, {230, 26}};
constexpr fw::ui::Rect kMessageFrame{{12, 46}, {230, 166}};
constexpr fw::ui::Rect kDisagreeFrame{{12, 224}, {109, 44}};
constexpr fw::ui::Rect kAgreeFrame{{133, 224}, {109, 44}};
constexpr double kMessageFontSize = 15;
constexpr const char* kEulaTermsPath = "/ops/showEula";
constexpr const char* kEulaPrivacyPath = "/ops/showPrivacy";

void registerEulaNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(YUBEULAViewController::kNibName, [](fw::ui::NibConnector& connector) {
            auto root = account_nib::dialogRoot(kEulaDialogSize);
            auto title = account_nib::add<fw::ui::Label>(root, connector, "titleLabel", kTitleFrame);
            title->setFont(fw::ui::Font::boldSystemFont(17));
            title->setTextAlignment(fw::ui::TextAlignment::center);
            account_nib::add<fw::ui::Label>(root, connector, "messageLabel", kMessageFrame);
            account_nib::addButton(root, connector, "btnDisagree", "disagree", kDisagreeFrame);
            account_nib::addButton(root, connector, "btnAgree", "agree", kAgreeFrame);
            return root;
        });
    });
}

// The first occurrence of the phrase, in UTF-16 units; none when missing.
std::optional<fw::ui::TextRange> phraseRange(const std::string& text, const std::string& phrase)
{
    const size_t at = phrase.empty() ? std::string::npos : text.find(phrase);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return fw::ui::utf16RangeOf(text, fw::ui::Utf8Span{at, phrase.size()});
}

} // namespace

std::shared_ptr<YUBEULAViewController> YUBEULAViewController::initWithNibName(const std::optional<std::string>& nibName)
{
    registerEulaNib();
    auto dialog = std::make_shared<YUBEULAViewController>();
    dialog->ViewController::initWithNibName(nibName.value_or(kNibName), YUBBundle::bundle());
    return dialog;
}

YUBEULAViewController::YUBEULAViewController()
{
    registerOutlet("titleLabel", account_nib::into(titleLabel_));
    registerOutlet("messageLabel", account_nib::into(messageLabel_));
    registerOutlet("btnDisagree", account_nib::into(btnDisagree_));
    registerOutlet("btnAgree", account_nib::into(btnAgree_));
    registerAction("agree", [this](fw::ui::Control&) { agree(); });
    registerAction("disagree", [this](fw::ui::Control&) { disagree(); });
}

std::string YUBEULAViewController::getTermOfServiceString()
{
    return AccountText::text("STRING_TERMS_OF_SERVICE");
}

std::string YUBEULAViewController::getPrivacyPolicyString()
{
    return AccountText::text("STRING_PRIVACY_POLICY");
}

void YUBEULAViewController::viewDidLoad()
{
    if (titleLabel_) {
        titleLabel_->setText(AccountText::text("STRING_AGREEMENT"));
    }
    for (const auto& [button, key] : {std::pair{btnDisagree_, "STRING_DISAGREE"}, std::pair{btnAgree_, "STRING_AGREE"}}) {
        if (button) {
            button->setTitle(AccountText::text(key), fw::ui::ControlState::normal);
            button->setTitle(AccountText::text(key), fw::ui::ControlState::highlighted);
        }
    }
    const std::string terms = getTermOfServiceString();
    const std::string privacy = getPrivacyPolicyString();
    const std::string text = AccountText::filled("STRING_AGREEMENT_MSG", {fw::Value(terms), fw::Value(privacy)}, true);
    fw::ui::AttributedString message(text, fw::ui::TextAttributes{.font = fw::ui::Font::boldSystemFont(kMessageFontSize)});

    message_ = fw::ui::create<fw::ui::LinkLabel>();
    message_->setFrame(messageLabel_ ? messageLabel_->frame() : kMessageFrame);
    message_->setDelegate(std::static_pointer_cast<YUBEULAViewController>(shared_from_this()));
    message_->setNumberOfLines(0);
    message_->setBackgroundColor(fw::ui::Color::clearColor());
    message_->setLinkAttributes({.color = fw::ui::Color::colorWithRed(127 / 255.0, 244 / 255.0, 1.0, 1.0),
                                 .underline = fw::ui::UnderlineStyle::single});
    message_->setActiveLinkAttributes({.color = fw::ui::Color::redColor(), .underline = fw::ui::UnderlineStyle::none});
    message_->setInactiveLinkAttributes(
        {.color = fw::ui::Color::colorWithWhite(0.5, 1), .underline = fw::ui::UnderlineStyle::none});
    message_->setText(message);
    // A phrase the message lacks gets no link; the other still works.
    if (const auto range = phraseRange(text, terms)) {
        message_->addLinkToURL(*fw::URL::fromString(kTermsLink), *range);
    }
    if (const auto range = phraseRange(text, privacy)) {
        message_->addLinkToURL(*fw::URL::fromString(kPrivacyLink), *range);
    }
    view()->addSubview(message_);
}

void YUBEULAViewController::didSelectLinkWithURL(fw::ui::LinkLabel&, const fw::URL& url)
{
    std::optional<fw::URL> page;
    if (url.absoluteString() == kTermsLink) {
        page = getTermOfServiceLink();
    } else if (url.absoluteString() == kPrivacyLink) {
        page = getPrivacyPolicyLink();
    } else {
        return;
    }
    if (page) {
        fw::ui::Application::sharedApplication()->openURL(*page);
    }
}

std::optional<fw::URL> YUBEULAViewController::pageLink(const char* path) const
{
    const std::string host = ClientSettings::get(kServicePagesHost);
    if (host.empty()) {
        YUBLOG("the service pages' host is not configured: no page opens");
        return std::nullopt;
    }
    const std::string country = countryCode_.value_or(kCountryWithoutCode);
    return fw::URL::fromString("https://" + host + path + "?userCountry=" +
                               fw::percentEncode(country, fw::CharacterSet::urlQueryComponent()));
}

std::optional<fw::URL> YUBEULAViewController::getTermOfServiceLink() const
{
    return pageLink(kEulaTermsPath);
}

std::optional<fw::URL> YUBEULAViewController::getPrivacyPolicyLink() const
{
    return pageLink(kEulaPrivacyPath);
}

void YUBEULAViewController::agree()
{
    closeThen([this] {
        if (const auto listener = delegate()) {
            listener->agree();
        }
    });
}

void YUBEULAViewController::disagree()
{
    closeThen([this] {
        if (const auto listener = delegate()) {
            listener->disagree();
        }
    });
}
