#include "vql_scene_handler.h"

#include "app_log.h"
#include "app_views.h"
#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_sync.h"
#include "fw_thread.h"
#include "fw_ui_drawing.h"
#include "fw_ui_application.h"
#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_table.h"
#include "shell_functions.h"
#include "vql_app_delegate.h"
#include "vql_preferences.h"

namespace {

// The stop of the catalogue's refreshes and of the backup worker joins their
// threads; off the main thread they may take as long as they need, on it the
// wait is bounded.
constexpr double kStopWritersLimitSeconds = 60;

void stopWriters()
{
    AppViews::cloudPhotoManager()->stopRefreshes();
    AppViews::vistrelManager()->stopUploads();
}

} // namespace

fw::ui::Color VQLSceneHandler::orange()
{
    return fw::ui::Color::colorWithRed(1.0, 0.369, 0.122, 1.0);
}

void VQLSceneHandler::setNavigationColor(const std::shared_ptr<fw::ui::NavigationController>& nav)
{
    if (!nav) {
        return;
    }
    if (VQLIsSystem7OrLater()) {
        nav->toolbar()->setBarTintColor(fw::ui::Color::whiteColor());
        nav->navigationBar()->setBarTintColor(orange());
        nav->navigationBar()->setTintColor(fw::ui::Color::whiteColor());
    } else {
        nav->toolbar()->setTintColor(fw::ui::Color::whiteColor());
        nav->navigationBar()->setTintColor(orange());
    }
    nav->toolbar()->layoutIfNeeded();
    nav->navigationBar()->setTranslucent(false);
    fw::ui::TextAttributes attributes;
    attributes.color = fw::ui::Color::whiteColor();
    attributes.font = fw::ui::Font::fontWithName("Helvetica Neue", 20);
    nav->navigationBar()->setTitleTextAttributes(attributes);
}

void VQLSceneHandler::setupNavigationBarViewerStyle(const std::shared_ptr<fw::ui::NavigationController>& nav,
                                                    bool translucent)
{
    if (!nav) {
        return;
    }
    auto bar = nav->navigationBar();
    bar->setBackgroundImage(std::nullopt, fw::ui::BarMetrics::defaultMetrics);
    bar->setBackgroundImage(std::nullopt, fw::ui::BarMetrics::landscapePhone);
    if (translucent) {
        if (VQLIsSystem7OrLater()) {
            bar->setBarTintColor(std::nullopt);
            bar->setBarStyle(fw::ui::BarStyle::black);
            bar->setTranslucent(true);
            bar->setTintColor(fw::ui::Color::whiteColor());
        } else {
            bar->setBarStyle(fw::ui::BarStyle::blackTranslucent);
            bar->setTranslucent(true);
            nav->toolbar()->setTintColor(fw::ui::Color::blackColor());
            bar->setTintColor(fw::ui::Color::blackColor());
        }
    } else {
        bar->setBarStyle(fw::ui::BarStyle::black);
    }
    nav->setNavigationBarHidden(false, false);
}

void VQLSceneHandler::setupNavigationBarWoodenStyle(const std::shared_ptr<fw::ui::NavigationController>& nav)
{
    if (!nav) {
        return;
    }
    auto bar = nav->navigationBar();
    bar->setBackgroundImage(fw::ui::imageNamed("bg_nav_P"), fw::ui::BarMetrics::defaultMetrics);
    bar->setBackgroundImage(fw::ui::imageNamed("bg_nav_L"), fw::ui::BarMetrics::landscapePhone);
    bar->setBarStyle(fw::ui::BarStyle::black);
    nav->setNavigationBarHidden(false, false);
}

void VQLSceneHandler::setNetworkActivityIndicatorVisible(bool visible)
{
    VQLLOG("show=%i", visible ? 1 : 0);
    fw::dispatch::mainQueue().async(
        [visible] { fw::ui::Application::sharedApplication()->setNetworkActivityIndicatorVisible(visible); });
}

void VQLSceneHandler::setHideTabbar(bool hide, const std::shared_ptr<fw::ui::TabBarController>& tabs)
{
    if (!tabs) {
        return;
    }
    auto bar = tabs->tabBar();
    if (bar->isHidden() != hide) {
        bar->setHidden(hide);
    }
    VQLLOG("tabBarController=%@", std::string(tabs ? "present" : "none"));
    auto root = tabs->view();
    const fw::ui::Rect bounds = root->bounds();
    std::shared_ptr<fw::ui::View> content = root->subviews().empty() ? nullptr : root->subviews().front();
    if (content) {
        content->setFrame(bounds);
    }
    if (!hide) {
        fw::ui::Rect frame = bar->frame();
        if (fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::phone &&
            frame.size.height != kPhoneTabBarHeight) {
            frame.origin.y -= 6;
            frame.size.height += 6;
            bar->setFrame(frame);
        }
        if (!VQLIsSystem7OrLater() && content) {
            fw::ui::Rect inner = bounds;
            inner.size.height = bounds.size.height - bar->frame().size.height;
            content->setFrame(inner);
        }
    }
}

void VQLSceneHandler::moveTabBarToPosition(int64_t position, const std::shared_ptr<fw::ui::TabBarController>& tabs)
{
    if (!tabs) {
        return;
    }
    auto bar = tabs->tabBar();
    fw::ui::Rect frame = bar->frame();
    frame.origin.y = static_cast<double>(position);
    bar->setFrame(frame);
    for (const std::shared_ptr<fw::ui::View>& view : tabs->view()->subviews()) {
        fw::ui::Rect viewFrame = view->frame();
        if (std::dynamic_pointer_cast<fw::ui::TabBar>(view)) {
            viewFrame.origin.y = static_cast<double>(position);
        } else {
            viewFrame.size.height = static_cast<double>(position);
            view->setBackgroundColor(fw::ui::Color::blackColor());
        }
        view->setFrame(viewFrame);
    }
}

void VQLSceneHandler::checkTabbarControllerViewFrameAfterHideTabbar()
{
    if (!VQLIsSystem7OrLater()) {
        return;
    }
    auto delegate = std::dynamic_pointer_cast<VQLAppDelegate>(VQLGetAppDelegate());
    auto tabs = delegate ? delegate->tabBarController() : nullptr;
    if (!tabs) {
        return;
    }
    fw::ui::Rect frame = tabs->view()->frame();
    const double h = tabs->tabBar()->frame().size.height;
    const int orientation = fw::ui::Application::sharedApplication()->statusBarOrientation();
    const bool landscape = orientation == 3 || orientation == 4;
    // 4 is landscape-right as the status bar numbers it (3 landscape-left),
    // 2 upside down.
    if (!tabs->tabBar()->isHidden()) {
        if (frame == fw::ui::Screen::main().bounds()) {
            return;
        }
        if (landscape) {
            frame.size.width -= h;
            if (orientation == 4) {
                frame.origin.x += h;
            }
        } else {
            frame.size.height -= h;
            if (orientation == 2) {
                frame.origin.y += h;
            }
        }
    } else if (landscape) {
        frame.size.width += h;
        if (orientation == 4) {
            frame.origin.x -= h;
        }
    } else {
        frame.size.height += h;
        if (orientation == 2) {
            frame.origin.y -= h;
        }
    }
    tabs->view()->setFrame(frame);
}

bool VQLSceneHandler::checkTableHeaderVisible(const std::shared_ptr<fw::ui::TableView>& table)
{
    if (!table) {
        return false;
    }
    auto header = table->tableHeaderView();
    if (header && header->isHidden()) {
        return false;
    }
    if (!header) {
        return true;
    }
    const fw::ui::Rect h = header->frame();
    const fw::ui::Rect visible{table->contentOffset(), table->contentSize()};
    return h.origin.x < visible.origin.x + visible.size.width && visible.origin.x < h.origin.x + h.size.width &&
           h.origin.y < visible.origin.y + visible.size.height && visible.origin.y < h.origin.y + h.size.height;
}

fw::ui::Rect VQLSceneHandler::getDetailRect(int64_t height, const std::shared_ptr<fw::ui::View>& sourceView)
{
    int64_t width = 0;
    int64_t viewHeight = 0;
    if (sourceView) {
        width = static_cast<int64_t>(sourceView->frame().size.width);
        viewHeight = static_cast<int64_t>(sourceView->frame().size.height);
    }
    const int64_t detailWidth = static_cast<int64_t>(kDetailWidth);
    const int64_t x = (width - detailWidth) / 2;
    const int64_t y = (viewHeight - height) / 2;
    const double shownHeight = std::max<double>(static_cast<double>(height), kDetailMinimumHeight);
    fw::SystemLog("---detail rect x %lld  y %lld  in view x %lld  y  %lld", static_cast<long long>(x),
                  static_cast<long long>(y), static_cast<long long>(width), static_cast<long long>(viewHeight));
    return fw::ui::Rect{{static_cast<double>(x), static_cast<double>(y)}, {kDetailWidth, shownHeight}};
}

void VQLSceneHandler::clearDataForLogout()
{
    VQLLOG("Stop location monitoring and writers");
    VQLPreferences::handleBackgroundUploadingValueChange(false);
    if (fw::isMainThread()) {
        auto done = std::make_shared<fw::dispatch::Semaphore>(0);
        fw::dispatch::globalQueue().async([done] {
            stopWriters();
            done->signal();
        });
        if (!done->wait(fw::dispatch::Deadline::in(kStopWritersLimitSeconds))) {
            VQLLOG("ERROR: the catalogue and backup writers did not stop in time");
        }
    } else {
        stopWriters();
    }
    VQLLOG("Remove UserDefault");
    VQLPreferences::removeUserDefault();
    VQLLOG("Cancel download & remove cache");
    AppViews::downloadManager()->cleanAllData();
    VQLLOG("Remove Databases");
    AppViews::photoStore()->removeAllObjects();
    AppViews::cloudPhotoManager()->resetAllData();
    VQLLOG("Remove Vistrel database");
    AppViews::vistrelManager()->resetUserDatebase();
    VQLLOG("Clear image cache from memory");
    AppViews::photoManager()->clearImageCache();
}
