#include "yub_help_view_controller.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "account_network.h"
#include "account_nib.h"
#include "account_text.h"
#include "client_log.h"
#include "client_views.h"
#include "fw_dispatch.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "help_settings.h"
#include "service_pages.h"
#include "vq_file_path_manager.h"
#include "yub_event_report_manager.h"
#include "yub_loading_view.h"

namespace {

constexpr const char* kHelpEventType = "appEventTracking";

// Both screens: their content over the whole view, the busy overlay over it.
void layoutFull(fw::ui::View& root)
{
    for (const auto& view : root.subviews()) {
        view->setFrame(root.bounds());
    }
}

std::shared_ptr<fw::ui::View> makeRoot(fw::ui::NibConnector& connector, const std::shared_ptr<fw::ui::View>& content,
                                       const char* outlet)
{
    auto root = fw::ui::create<account_nib::LayoutView>();
    root->setBackgroundColor(fw::ui::Color::whiteColor());
    root->setLayout(layoutFull);
    account_nib::place(root, connector, content, outlet);
    auto loading = fw::ui::create<YUBLoadingView>();
    loading->setHidden(true);
    account_nib::place(root, connector, loading, "loadingView");
    return root;
}

void registerHelpNibs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(YUBHelpViewController::kNibName, [](fw::ui::NibConnector& c) {
            return makeRoot(c, fw::ui::create<fw::ui::TableView>(), "tableView");
        });
        fw::ui::NibRegistry::shared().registerNib(YUBHelpWebViewController::kNibName, [](fw::ui::NibConnector& c) {
            return makeRoot(c, fw::ui::create<fw::ui::WebView>(), "webView");
        });
    });
}

std::string text(const fw::Dictionary& item, const char* key)
{
    const auto found = item.find(key);
    if (found == item.end()) {
        return "";
    }
    return found->second.asString().value_or("");
}

void sendHelpEvent(const std::string& action, const std::optional<fw::Dictionary>& parameters)
{
    if (const auto events = YUBEventReportManager::sharedInstance()) {
        events->sendEventWithEventType(kHelpEventType, action, parameters);
    }
}

// Whether the path lies inside the folder (its own component boundary; no
// ".." component anywhere).
bool inside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
        return false;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

std::string bundlePath()
{
    const auto bundle = YUBBundle::bundle();
    return bundle ? bundle->bundlePath() : "";
}

std::vector<std::string> trustedHosts()
{
    std::vector<std::string> hosts;
    if (const auto faq = fw::URL::fromString(ClientSettings::get(kHelpFaqBaseUrl));
        faq && account_text::lowercase(faq->scheme()) == "https" && !faq->host().empty()) {
        hosts.push_back(faq->host());
    }
    if (const std::string pages = ClientSettings::get(kServicePagesHost); !pages.empty()) {
        hosts.push_back(pages);
    }
    return hosts;
}

} // namespace

// ---- the list ---------------------------------------------------------------

YUBHelpViewController::YUBHelpViewController()
{
    registerHelpNibs();
    ViewController::initWithNibName(std::string(kNibName), YUBBundle::bundle());
    registerOutlet("tableView", account_nib::into(tableView_));
    registerOutlet("loadingView", account_nib::into(loadingView_));
}

std::shared_ptr<YUBHelpViewController> YUBHelpViewController::self()
{
    return std::static_pointer_cast<YUBHelpViewController>(shared_from_this());
}

int64_t YUBHelpViewController::getDeptId()
{
    const auto manager = ClientViews::engineManager();
    switch (manager ? manager->serviceType() : -1) {
    case 0: return 40;
    case 1: return 20;
    case 2: return 31;
    case 3: return 35;
    case 4: return 50;
    case 5: return 60;
    default: return 10;
    }
}

bool YUBHelpViewController::canUseNetWork()
{
    return AccountNetwork::usable(true);
}

std::optional<fw::URL> YUBHelpViewController::pageURL(const std::string& link)
{
    if (inside(link, bundlePath())) {
        return fw::URL::fileURL(link);
    }
    // What a URL may hold stays; everything else is escaped (UTF-8).
    static const fw::CharacterSet legal(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%");
    return fw::URL::fromString(fw::percentEncode(link, legal));
}

void YUBHelpViewController::viewDidLoad()
{
    navigationItem()->setTitle(AccountText::text("STRING_HELP"));
    const auto me = self();
    if (tableView_) {
        tableView_->setDataSource(me);
        tableView_->setDelegate(me);
    }
    sendHelpEvent("faq_main", std::nullopt);
}

void YUBHelpViewController::viewWillAppear(bool)
{
    const auto manager = ClientViews::engineManager();
    if (!canUseNetWork()) {
        setItems(manager ? manager->getOfflineCatagory() : HelpRecords());
        return;
    }
    if (loadingView_) {
        loadingView_->setHidden(false);
    }
    const int64_t department = getDeptId();
    // The answer comes back only to a screen that still lives.
    std::weak_ptr<YUBHelpViewController> weak = self();
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, department] {
        const auto manager = ClientViews::engineManager();
        fw::ErrorPtr error;
        auto answer = manager ? manager->getHelpRootCategoryFaq(department, &error) : std::nullopt;
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, answer = std::move(answer), error] {
            const auto screen = weak.lock();
            if (!screen) {
                return;
            }
            screen->setItems(answer.value_or(HelpRecords()));
            if (screen->loadingView_) {
                screen->loadingView_->setHidden(true);
            }
            if (error && error->code() != 0) {
                screen->reportIssue();
            }
        });
    });
}

void YUBHelpViewController::setItems(HelpRecords items)
{
    itemList_ = std::move(items);
    if (tableView_) {
        tableView_->reloadData();
    }
}

size_t YUBHelpViewController::numberOfRowsInSection(fw::ui::TableView&, size_t)
{
    return itemList_.size();
}

std::shared_ptr<fw::ui::TableViewCell> YUBHelpViewController::cellForRowAtIndexPath(
    fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    auto cell = table.dequeueReusableCell("Cell");
    if (!cell) {
        cell = fw::ui::create<fw::ui::TableViewCell>(fw::ui::TableViewCellStyle::defaultStyle, "Cell");
    }
    cell->textLabel()->setText(indexPath.row < itemList_.size() ? text(itemList_[indexPath.row], "Title") : "");
    cell->textLabel()->setNumberOfLines(2);
    cell->setAccessoryType(fw::ui::TableViewCellAccessoryType::disclosureIndicator);
    cell->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::blue);
    return cell;
}

std::optional<double> YUBHelpViewController::heightForHeaderInSection(fw::ui::TableView&, size_t)
{
    return account_nib::systemVersionAtLeast(7) ? 1 : 0;
}

void YUBHelpViewController::didSelectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    if (indexPath.row >= itemList_.size()) {
        return;
    }
    const fw::Dictionary item = itemList_[indexPath.row];
    auto page = std::make_shared<YUBHelpWebViewController>();
    page->setOnlineURL(pageURL(text(item, "LinkURL")));
    page->navigationItem()->setTitle(text(item, "Title"));
    if (const auto navigation = navigationController()) {
        navigation->pushViewController(page, true);
    }
    table.deselectRow(indexPath, true);
    sendHelpEvent("faq", fw::Dictionary{{"remark", fw::Value(text(item, "faqID"))}});
}

void YUBHelpViewController::reportIssue()
{
    reportAlert_ = std::make_shared<fw::ui::AlertView>(
        AccountText::filled("STRING_REPORT_ISSUE_TITLE", {fw::Value(AccountText::applicationName())}),
        AccountText::text("STRING_REPORT_ISSUE"), self(), AccountText::text("STRING_REPORT"),
        std::vector<std::string>{AccountText::text("STRING_CLOSE")});
    reportAlert_->show();
}

void YUBHelpViewController::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    if (&alert != reportAlert_.get()) {
        return;
    }
    reportAlert_.reset();
    if (buttonIndex != 0) {
        return;
    }
    fw::dispatch::async(fw::dispatch::globalQueue(), [] {
        const auto manager = ClientViews::engineManager();
        if (!manager) {
            return;
        }
        const auto account = manager->userAccount();
        manager->logUpload(std::string("The help system is busy now"), true, true,
                           account ? std::optional<std::string>(account->userName()) : std::nullopt, true);
    });
}

// ---- the page ---------------------------------------------------------------

YUBHelpWebViewController::YUBHelpWebViewController()
{
    registerHelpNibs();
    ViewController::initWithNibName(std::string(kNibName), YUBBundle::bundle());
    registerOutlet("webView", account_nib::into(webView_));
    registerOutlet("loadingView", account_nib::into(loadingView_));
}

YUBHelpWebViewController::Route YUBHelpWebViewController::routeFor(const fw::URL& url, bool linkClicked,
                                                                   const std::string& bundlePath,
                                                                   const std::vector<std::string>& trustedHosts)
{
    if (url.isFileURL()) {
        return inside(url.path(), bundlePath) ? Route::load : Route::refuse;
    }
    const std::string host = account_text::lowercase(url.host());
    if (account_text::lowercase(url.scheme()) != "https" || host.empty()) {
        return Route::refuse;
    }
    for (const auto& trusted : trustedHosts) {
        if (host == account_text::lowercase(trusted)) {
            return Route::load;
        }
    }
    return linkClicked ? Route::openOutside : Route::refuse;
}

bool YUBHelpWebViewController::canUseNetWork()
{
    return AccountNetwork::usable(true);
}

void YUBHelpWebViewController::viewDidLoad()
{
    if (!webView_) {
        return;
    }
    webView_->setDelegate(std::static_pointer_cast<YUBHelpWebViewController>(shared_from_this()));
    webView_->scrollView()->setBounces(false);
    if (canUseNetWork() && loadingView_) {
        loadingView_->setHidden(false);
    }
    if (onlineURL_) {
        webView_->loadRequest(fw::URLRequest(*onlineURL_));
    } else {
        hideLoading();
    }
}

bool YUBHelpWebViewController::shouldStartLoadWithRequest(fw::ui::WebView&, const fw::URLRequest& request,
                                                          fw::ui::WebViewNavigationType navigationType)
{
    const bool link = navigationType == fw::ui::WebViewNavigationType::linkClicked;
    switch (routeFor(request.url, link, bundlePath(), trustedHosts())) {
    case Route::load:
        return true;
    case Route::openOutside:
        fw::ui::Application::sharedApplication()->openURL(request.url);
        break;
    case Route::refuse:
        YUBLOG("a help page's load was refused");
        break;
    }
    hideLoading();
    return false;
}

void YUBHelpWebViewController::webViewDidFinishLoad(fw::ui::WebView&)
{
    hideLoading();
}

void YUBHelpWebViewController::didFailLoadWithError(fw::ui::WebView&, const fw::ErrorPtr&)
{
    hideLoading();
}

void YUBHelpWebViewController::hideLoading()
{
    if (loadingView_) {
        loadingView_->setHidden(true);
    }
}
