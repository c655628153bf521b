// The open-in menu: the applications the registry names for the file's
// type, as a sheet of their names. A chosen application receives a copy
// under a name of this layer's making in its own folder of the caches, so
// neither the file's name nor the application's reaches a path unchecked.
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "fw_imageio.h"
#include "fw_shareui.h"
#include "share_files.h"

namespace fw::shareui {

namespace {

struct Registry {
    std::mutex mutex;
    std::optional<std::vector<std::pair<std::string, std::string>>> forTesting;
    std::vector<OpenInDelivery> deliveries;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::string trimmed(const std::string& text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])) != 0) {
        ++start;
    }
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(start, end - start);
}

std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> settingTable()
{
    std::vector<std::pair<std::string, std::string>> table;
    const char* raw = std::getenv("ZAZ_OPEN_IN_APPS");
    if (raw == nullptr) {
        return table;
    }
    const std::string text(raw);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = entry.find('=');
        if (trimmed(entry).empty()) {
            continue;
        }
        if (equals == std::string::npos) {
            SystemLog("ZAZ_OPEN_IN_APPS: an entry without \"=\" is left out");
            continue;
        }
        table.emplace_back(lower(trimmed(entry.substr(0, equals))), trimmed(entry.substr(equals + 1)));
    }
    return table;
}

} // namespace

bool OpenInApplications::isSafeName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != ' ' && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> OpenInApplications::forType(const std::string& uniformType)
{
    std::vector<std::pair<std::string, std::string>> table;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        table = r.forTesting ? *r.forTesting : settingTable();
    }
    std::vector<std::string> names;
    for (const auto& [type, name] : table) {
        if (lower(type) != lower(uniformType)) {
            continue;
        }
        if (!isSafeName(name)) {
            SystemLog("open in: an application name that cannot name a folder is left out");
            continue;
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

void OpenInApplications::setForTesting(std::optional<std::vector<std::pair<std::string, std::string>>> table)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.forTesting = std::move(table);
}

class DocumentInteractionController::MenuListener : public ui::ActionSheetDelegate {
public:
    explicit MenuListener(std::weak_ptr<DocumentInteractionController> owner) : owner_(std::move(owner)) {}
    void clickedButtonAtIndex(ui::ActionSheet& sheet, int64_t index) override
    {
        if (auto owner = owner_.lock(); owner && index != sheet.cancelButtonIndex()) {
            owner->chosen(index);
        }
    }
    void didDismissWithButtonIndex(ui::ActionSheet&, int64_t) override
    {
        if (auto owner = owner_.lock()) {
            owner->dismissed();
        }
    }

private:
    std::weak_ptr<DocumentInteractionController> owner_;
};

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::interactionControllerWithURL(
    const URL& url)
{
    if (!url.isFileURL()) {
        return nullptr;
    }
    return std::make_shared<DocumentInteractionController>(url);
}

std::optional<std::string> DocumentInteractionController::uti() const
{
    std::optional<imageio::UniformType> type = imageio::UniformType::fromExtension(url_.pathExtension());
    if (!type) {
        return std::nullopt;
    }
    return type->identifier();
}

std::string DocumentInteractionController::name() const
{
    return path::lastPathComponent(url_.path());
}

bool DocumentInteractionController::prepareMenu()
{
    if (menu_ && menu_->isVisible()) {
        return false;
    }
    const std::optional<std::string> type = uti();
    applications_ = type ? OpenInApplications::forType(*type) : std::vector<std::string>{};
    if (applications_.empty()) {
        return false;
    }
    listener_ = std::make_shared<MenuListener>(weak_from_this());
    menu_ = std::make_shared<ui::ActionSheet>("Open in", listener_, "Cancel", std::nullopt, applications_);
    return true;
}

bool DocumentInteractionController::presentOpenInMenuFromRect(const ui::Rect& rect,
                                                              const std::shared_ptr<ui::View>& view, bool animated)
{
    if (!prepareMenu()) {
        return false;
    }
    std::shared_ptr<ui::View> in = view;
    if (!in) {
        std::shared_ptr<ui::Window> key = ui::Application::sharedApplication()->keyWindow();
        in = key;
    }
    if (!in) {
        SystemLog("open in: no window to show the menu in");
        menu_.reset();
        return false;
    }
    if (view) {
        menu_->showFromRect(rect, in, animated);
    } else {
        menu_->showInView(in);
    }
    return true;
}

bool DocumentInteractionController::presentOpenInMenuFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item,
                                                                       bool animated)
{
    if (!item || !prepareMenu()) {
        return false;
    }
    menu_->showFromBarButtonItem(item, animated);
    return true;
}

void DocumentInteractionController::dismissMenuAnimated(bool animated)
{
    if (menu_ && menu_->isVisible()) {
        menu_->dismissWithClickedButtonIndex(menu_->cancelButtonIndex(), animated);
    }
}

void DocumentInteractionController::chosen(int64_t index)
{
    const int64_t first = menu_ ? menu_->firstOtherButtonIndex() : 0;
    const int64_t at = index - first;
    if (at < 0 || static_cast<size_t>(at) >= applications_.size()) {
        return;
    }
    const std::string application = applications_[static_cast<size_t>(at)];
    std::shared_ptr<DocumentInteractionController> self = shared_from_this();
    if (auto d = delegate()) {
        d->willBeginSendingToApplication(*this, application);
    }
    if (!send(application)) {
        return;
    }
    if (auto d = delegate()) {
        d->didEndSendingToApplication(*this, application);
    }
}

void DocumentInteractionController::dismissed()
{
    std::shared_ptr<DocumentInteractionController> self = shared_from_this();
    menu_.reset();
    if (auto d = delegate()) {
        d->didDismissOpenInMenu(*this);
    }
}

bool DocumentInteractionController::send(const std::string& application)
{
    std::optional<std::string> folder =
        detail::privateFolder(FileManager::cachesDirectory() + "/OpenIn/" + application);
    std::optional<Data> data = detail::readShared(url_);
    if (!folder || !data) {
        SystemLog("open in: the file was not handed over");
        return false;
    }
    std::optional<imageio::UniformType> type = imageio::UniformType::fromExtension(url_.pathExtension());
    const std::string copy = *folder + "/" + detail::generatedName("OpenIn", type ? type->preferredExtension() : "");
    ErrorPtr error;
    if (!writeFileAtomically(copy, *data, 0600, &error)) {
        SystemLog("open in: the copy for the application cannot be written");
        return false;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.deliveries.push_back(OpenInDelivery{application, copy});
    return true;
}

std::vector<OpenInDelivery> DocumentInteractionController::deliveries()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.deliveries;
}

void DocumentInteractionController::resetForTesting()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.deliveries.clear();
    r.forTesting.reset();
}

} // namespace fw::shareui
