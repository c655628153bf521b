#include "yub_vq_tool_view_controller.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "client_log.h"
#include "facade_settings.h"
#include "fw_bundle.h"
#include "fw_log.h"
#include "vq_file_path_manager.h"

namespace {

constexpr const char* kDefaultPartner = "orvo";
constexpr const char* kDomainPlaceholder = "${DOMAIN}";
constexpr const char* kGroupPlaceholder = "${GROUP}";
constexpr const char* kTemplateName = "ccd.conf";
constexpr const char* kTemplateExtension = "tmpl";

// In the order of the screen's wrappers.
constexpr const char* kCurrentNames[] = {"device_credential", "is_device_linked", "is_device_unlinking",
                                         "user_credential"};
constexpr const char* kOlderNames[] = {"username",       "user_iasoutput",     "ans_session_key",
                                       "ans_login_blob", "device_id",          "device_creds_clear",
                                       "device_creds_secret", "device_renewal_token"};
// The current items are cleared in this order: linked, unlinking, user,
// device credential.
constexpr size_t kCurrentResetOrder[] = {1, 2, 3, 0};
// Older items whose presence shows the reset-credentials button: the user
// name, the session key and the device id.
constexpr size_t kOlderShownBy[] = {0, 2, 4};

std::optional<std::string> readTemplate(const std::shared_ptr<fw::Bundle>& bundle)
{
    const auto path = bundle ? bundle->pathForResource(kTemplateName, kTemplateExtension) : std::nullopt;
    if (!path) {
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value)
{
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// The text between the first " = " and the next one; none without " = ".
std::optional<std::string> valueOfLine(const std::string& line)
{
    const size_t first = line.find(" = ");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const size_t start = first + 3;
    const size_t end = line.find(" = ", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<std::string> group(const char* suffix)
{
    const auto seed = YUBSystemInfo::bundleSeedID();
    return seed ? std::optional<std::string>(*seed + suffix) : std::nullopt;
}

} // namespace

bool YUBVqToolViewController::isValidDomain(const std::string& domain)
{
    if (domain.empty() || domain.size() > 253) {
        return false;
    }
    for (const unsigned char c : domain) {
        if (!std::isalnum(c) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool YUBVqToolViewController::isValidGroup(const std::string& group)
{
    if (group.empty() || group.size() > 64) {
        return false;
    }
    for (const unsigned char c : group) {
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

std::shared_ptr<YUBVqToolViewController> YUBVqToolViewController::initWithNibName(
    const std::optional<std::string>& nibName, const std::shared_ptr<fw::Bundle>& /*bundle*/)
{
    auto screen = std::make_shared<YUBVqToolViewController>();
    screen->ViewController::initWithNibName(nibName.value_or("YUBVqToolViewController"), YUBBundle::bundle());
    return screen;
}

YUBVqToolViewController::YUBVqToolViewController()
{
    const auto field = [](std::shared_ptr<fw::ui::TextField>& slot) {
        return [&slot](std::shared_ptr<fw::ui::View> view) { slot = std::dynamic_pointer_cast<fw::ui::TextField>(view); };
    };
    const auto button = [](std::shared_ptr<fw::ui::Button>& slot) {
        return [&slot](std::shared_ptr<fw::ui::View> view) { slot = std::dynamic_pointer_cast<fw::ui::Button>(view); };
    };
    registerOutlet("partnerIDTextField", field(partnerIDTextField_));
    registerOutlet("domainTextField", field(domainTextField_));
    registerOutlet("userGroupTextField", field(userGroupTextField_));
    registerOutlet("saveButton", button(saveButton_));
    registerOutlet("resetButton", button(resetButton_));
    registerOutlet("resetCredButton", button(resetCredButton_));
    registerAction("editPartnerIDAction", [this](fw::ui::Control&) { editPartnerIDAction(); });
    registerAction("saveAction", [this](fw::ui::Control&) { saveAction(); });
    registerAction("resetAction", [this](fw::ui::Control&) { resetAction(); });
    registerAction("resetCredAction", [this](fw::ui::Control&) { resetCredAction(); });
}

void YUBVqToolViewController::registerNib()
{
    fw::ui::NibRegistry::shared().registerNib("YUBVqToolViewController", [](fw::ui::NibConnector& connector) {
        auto root = std::make_shared<fw::ui::View>();
        const auto addField = [&](const char* outlet) {
            auto field = std::make_shared<fw::ui::TextField>();
            root->addSubview(field);
            connector.connectOutlet(outlet, field);
            return field;
        };
        const auto addButton = [&](const char* outlet, const char* title, const char* action) {
            auto button = std::make_shared<fw::ui::Button>();
            button->setTitle(std::string(title), fw::ui::ControlState::normal);
            root->addSubview(button);
            connector.connectOutlet(outlet, button);
            connector.connectAction(*button, fw::ui::ControlEvent::touchUpInside, action);
        };
        auto partner = addField("partnerIDTextField");
        partner->setPlaceholder("Partner ID");
        connector.connectAction(*partner, fw::ui::ControlEvent::editingDidEnd, "editPartnerIDAction");
        addField("domainTextField")->setPlaceholder("Service domain");
        addField("userGroupTextField")->setPlaceholder("User group");
        addButton("saveButton", "Save", "saveAction");
        addButton("resetButton", "Reset", "resetAction");
        addButton("resetCredButton", "Reset credentials", "resetCredAction");
        return root;
    });
}

void YUBVqToolViewController::viewDidLoad()
{
    isCredLoaded_ = false;
    isOrvo_ = false;
    confGroup_ = group(".vqtool").value_or("");
    credGroup_ = group(".credentials").value_or("");
    const std::weak_ptr<fw::ui::TextFieldDelegate> self =
        std::static_pointer_cast<YUBVqToolViewController>(shared_from_this());
    for (const auto& field : {partnerIDTextField_, domainTextField_, userGroupTextField_}) {
        if (field) {
            field->setDelegate(self);
        }
    }
}

void YUBVqToolViewController::viewDidUnload()
{
    partnerIDTextField_.reset();
    domainTextField_.reset();
    userGroupTextField_.reset();
    resetButton_.reset();
    confKeychainItemWrapper_.reset();
    for (auto& wrapper : current_) {
        wrapper.reset();
    }
    for (auto& wrapper : older_) {
        wrapper.reset();
    }
}

bool YUBVqToolViewController::textFieldShouldReturn(fw::ui::TextField& field)
{
    field.resignFirstResponder();
    return true;
}

void YUBVqToolViewController::show(const std::shared_ptr<fw::ui::Button>& button, bool shown)
{
    if (button) {
        button->setEnabled(shown);
        button->setHidden(!shown);
    }
}

bool YUBVqToolViewController::hasValue(const std::unique_ptr<YUBVqToolKeychainItemWrapper>& wrapper)
{
    const auto value = wrapper ? wrapper->objectForKey(kSecAttrService) : std::nullopt;
    const auto bytes = value ? value->asData() : std::nullopt;
    return bytes && !bytes->bytes().empty();
}

std::string YUBVqToolViewController::getCredID(const std::string& name, const std::string& partnerId) const
{
    return isOrvo_ ? name : partnerId + "_" + name;
}

void YUBVqToolViewController::resetConfInterface()
{
    show(saveButton_, false);
    show(resetButton_, false);
    if (domainTextField_) {
        domainTextField_->setText("");
    }
    if (userGroupTextField_) {
        userGroupTextField_->setText("");
    }
}

void YUBVqToolViewController::editPartnerIDAction()
{
    resetConfInterface();
    if (partnerIDTextField_ && !partnerIDTextField_->text().empty()) {
        loadDataFromKeychain();
        isCredLoaded_ = true;
    } else {
        isCredLoaded_ = false;
    }
}

void YUBVqToolViewController::loadDataFromKeychain()
{
    isOrvo_ = partnerIDTextField_->text() == kDefaultPartner;
    loadConfDataFromKeychain();
    loadCredDataFromKeychain();
    if (isOrvo_) {
        loadOldCredDataFromKeychain();
    }
    show(saveButton_, true);
}

void YUBVqToolViewController::loadConfDataFromKeychain()
{
    const std::string partner = partnerIDTextField_->text();
    const std::string identifier = isOrvo_ ? std::string("ccdconf") : partner + "_ccdconf";
    confKeychainItemWrapper_ = std::make_unique<YUBVqToolKeychainItemWrapper>(
        identifier, confGroup_.empty() ? std::nullopt : std::optional<std::string>(confGroup_));
    const auto value = confKeychainItemWrapper_->objectForKey(kSecAttrService);
    const auto bytes = value ? value->asData() : std::nullopt;
    const std::string text = bytes ? bytes->bytes() : std::string();
    if (!text.empty()) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("infraDomain") != std::string::npos) {
                if (const auto domain = valueOfLine(line); domain && *domain != kDomainPlaceholder) {
                    domainTextField_->setText(*domain);
                }
            }
            if (line.find("userGroup") != std::string::npos) {
                if (const auto userGroup = valueOfLine(line); userGroup && *userGroup != kGroupPlaceholder) {
                    userGroupTextField_->setText(*userGroup);
                }
            }
        }
        show(resetButton_, true);
    }
    fw::SystemLog("Loaded conf data:\n%s", text.c_str());
}

void YUBVqToolViewController::loadCredDataFromKeychain()
{
    const std::string partner = partnerIDTextField_->text();
    const auto credentials = credGroup_.empty() ? std::nullopt : std::optional<std::string>(credGroup_);
    for (size_t i = 0; i < kCurrentCount; ++i) {
        current_[i] = std::make_unique<YUBVqToolKeychainItemWrapper>(getCredID(kCurrentNames[i], partner), credentials);
    }
    show(resetCredButton_, hasValue(current_[0]));
}

void YUBVqToolViewController::loadOldCredDataFromKeychain()
{
    const auto credentials = credGroup_.empty() ? std::nullopt : std::optional<std::string>(credGroup_);
    for (size_t i = 0; i < kOlderCount; ++i) {
        older_[i] = std::make_unique<YUBVqToolKeychainItemWrapper>(kOlderNames[i], credentials);
    }
    for (const size_t i : kOlderShownBy) {
        if (hasValue(older_[i])) {
            show(resetCredButton_, true);
            return;
        }
    }
}

void YUBVqToolViewController::saveAction()
{
    if (domainTextField_->text().empty()) {
        domainTextField_->setText(ClientSettings::get(kProductionServiceDomain));
    }
    const std::string domain = domainTextField_->text();
    const std::string userGroup = userGroupTextField_->text();
    // Both go into the engine's configuration lines: anything else could
    // add keys of its own. Nothing is stored and the credentials stay.
    if (!isValidDomain(domain) || (!userGroup.empty() && !isValidGroup(userGroup))) {
        YUBLOG("refused: the domain must be a host name and the group [A-Za-z0-9_.-]{1,64}");
        return;
    }
    if (auto text = readTemplate(YUBBundle::bundle())) {
        replaceAll(*text, kDomainPlaceholder, domain);
        replaceAll(*text, kGroupPlaceholder, userGroup);
        fw::SystemLog("%s", text->c_str());
        if (confKeychainItemWrapper_) {
            confKeychainItemWrapper_->setObject(fw::Value(fw::Data(*text)), kSecAttrService);
        }
    }
    resetCredAction();
    show(resetButton_, true);
}

void YUBVqToolViewController::resetCredAction()
{
    if (isOrvo_) {
        for (auto& wrapper : older_) {
            if (wrapper) {
                wrapper->resetKeychainItem();
                wrapper.reset();
            }
        }
    }
    for (const size_t i : kCurrentResetOrder) {
        if (current_[i]) {
            current_[i]->resetKeychainItem();
            current_[i].reset();
        }
    }
    show(resetCredButton_, false);
}

void YUBVqToolViewController::resetAction()
{
    resetConfInterface();
    if (confKeychainItemWrapper_) {
        confKeychainItemWrapper_->resetKeychainItem();
    }
    show(resetButton_, false);
    resetCredAction();
    reloadDataFromKeychain();
}

void YUBVqToolViewController::reloadDataFromKeychain()
{
    if (!isCredLoaded_) {
        return;
    }
    resetConfInterface();
    if (partnerIDTextField_ && !partnerIDTextField_->text().empty()) {
        loadDataFromKeychain();
    }
}

void VQLab::setDomainType(int type)
{
    YUBLOG("setDomainType: %i", type);
    const ClientSetting<std::string>* const domains[] = {nullptr, &kDevelopmentServiceDomain, &kTestServiceDomain,
                                                         &kOdmServiceDomain};
    if (type < 0 || type > 3) {
        return;
    }
    const std::string domain = domains[type] != nullptr ? ClientSettings::get(*domains[type]) : std::string();
    VQKeychainItemWrapper item("ccdconf", std::string("vqtool"));
    auto text = readTemplate(fw::Bundle::mainBundle());
    if (!text) {
        return;
    }
    replaceAll(*text, kDomainPlaceholder, domain);
    fw::SystemLog("%s", text->c_str());
    item.setObject(fw::Value(fw::Data(*text)), kSecAttrService);
}
