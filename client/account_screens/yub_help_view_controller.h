// The help screens: the list of frequently asked questions of the product's
// help department in the user's language, fetched anew on every appearance
// (the offline list of pages in the layer's bundle when the network may not
// be used), and the page screen that shows one answer. Answer pages come
// from the help service, so the page screen loads only pages of the layer's
// bundle or https pages on the help service's or the service pages' host;
// another https link opens in the system's browser and anything else is
// refused. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_manager_view.h"
#include "fw_ui_alert.h"
#include "fw_ui_controller.h"
#include "fw_ui_table.h"
#include "fw_ui_web_view.h"
#include "fw_url.h"

class YUBHelpViewController final : public fw::ui::ViewController,
                                    public fw::ui::TableViewDataSource,
                                    public fw::ui::TableViewDelegate,
                                    public fw::ui::AlertViewDelegate {
public:
    static constexpr const char* kNibName = "YUBHelpViewController";
    static constexpr double kRowHeight = 55;
    using HelpRecords = EngineManagerView::HelpRecords;

    // The interface file named after the class, from the layer's bundle.
    YUBHelpViewController();

    // The help service's department of the product's service type.
    static int64_t getDeptId();
    // Wi-Fi, or the mobile network where the user allowed it.
    static bool canUseNetWork();
    // The page an item opens: a page of the layer's bundle as a file URL,
    // any other link parsed after escaping what a URL may not hold.
    static std::optional<fw::URL> pageURL(const std::string& link);
    void reportIssue();

    const HelpRecords& itemList() const { return itemList_; }
    std::shared_ptr<fw::ui::TableView> tableView() const { return tableView_; }
    std::shared_ptr<fw::ui::View> loadingView() const { return loadingView_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    size_t numberOfRowsInSection(fw::ui::TableView& table, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(fw::ui::TableView&, const fw::ui::IndexPath&) override
    {
        return kRowHeight;
    }
    std::optional<double> heightForHeaderInSection(fw::ui::TableView& table, size_t section) override;
    void didSelectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;

private:
    std::shared_ptr<YUBHelpViewController> self();
    void setItems(HelpRecords items);

    HelpRecords itemList_;
    std::shared_ptr<fw::ui::TableView> tableView_;
    std::shared_ptr<fw::ui::View> loadingView_;
    std::shared_ptr<fw::ui::AlertView> reportAlert_;
};

class YUBHelpWebViewController final : public fw::ui::ViewController, public fw::ui::WebViewDelegate {
public:
    static constexpr const char* kNibName = "YUBHelpWebViewController";
    enum class Route { load, openOutside, refuse };

    YUBHelpWebViewController();

    // Where a load goes: a file inside the bundle's folder, or https on one
    // of the trusted hosts, loads; another https link opens outside;
    // anything else is refused.
    static Route routeFor(const fw::URL& url, bool linkClicked, const std::string& bundlePath,
                          const std::vector<std::string>& trustedHosts);
    static bool canUseNetWork();

    const std::optional<fw::URL>& onlineURL() const { return onlineURL_; }
    void setOnlineURL(std::optional<fw::URL> url) { onlineURL_ = std::move(url); }
    std::shared_ptr<fw::ui::WebView> webView() const { return webView_; }
    std::shared_ptr<fw::ui::View> loadingView() const { return loadingView_; }

    void viewDidLoad() override;
    bool shouldStartLoadWithRequest(fw::ui::WebView& webView, const fw::URLRequest& request,
                                    fw::ui::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(fw::ui::WebView& webView) override;
    void didFailLoadWithError(fw::ui::WebView& webView, const fw::ErrorPtr& error) override;

private:
    void hideLoading();

    std::optional<fw::URL> onlineURL_;
    std::shared_ptr<fw::ui::WebView> webView_;
    std::shared_ptr<fw::ui::View> loadingView_;
};
