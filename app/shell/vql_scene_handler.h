// Helpers the screens share: the looks of navigation bars, the network
// activity indicator, tab-bar geometry, the detail pop-over's rectangle and
// the signed-in user's clean-up at sign-out. No state.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_ui_geometry.h"

namespace fw::ui {
class NavigationController;
class TabBarController;
class TableView;
class View;
} // namespace fw::ui

class VQLSceneHandler {
public:
    static constexpr const char* kLogClass = "VQLSceneHandler";
    static constexpr double kDetailWidth = 600;
    static constexpr double kDetailMinimumHeight = 200;
    static constexpr double kPhoneTabBarHeight = 55;

    VQLSceneHandler() = default;

    static fw::ui::Color orange();
    // Orange bar, white buttons and title; nothing for none.
    static void setNavigationColor(const std::shared_ptr<fw::ui::NavigationController>& nav);
    static void setupNavigationBarViewerStyle(const std::shared_ptr<fw::ui::NavigationController>& nav,
                                              bool translucent);
    static void setupNavigationBarWoodenStyle(const std::shared_ptr<fw::ui::NavigationController>& nav);
    // Any thread: the change itself is made from the main queue.
    static void setNetworkActivityIndicatorVisible(bool visible);
    static void setHideTabbar(bool hide, const std::shared_ptr<fw::ui::TabBarController>& tabs);
    void moveTabBarToPosition(int64_t position, const std::shared_ptr<fw::ui::TabBarController>& tabs);
    static void checkTabbarControllerViewFrameAfterHideTabbar();
    static bool checkTableHeaderVisible(const std::shared_ptr<fw::ui::TableView>& table);
    // Centred in the view: 600 wide, at least 200 high; integer divisions.
    static fw::ui::Rect getDetailRect(int64_t height, const std::shared_ptr<fw::ui::View>& sourceView);
    // The sign-out clean-up. Stops location monitoring, the catalogue's
    // refreshes and the backup's scan and worker (cancel, then join) before
    // the first removal, so no writer of the old user runs after it.
    static void clearDataForLogout();
};
