/*
 * Small helpers behind the browse screens, covering nib loading, screen geometry, guide controls,
 * tool bar rows, localized text and cell selection. They keep no state of their own: whatever
 * lasts sits in the shared nib registry, the main bundle or the views passed in. A nib has to be
 * registered before loadNib can build it, and loadNib runs the builder again on each call.
 */
#include "browse_support.h"

#include "vql_cell.h"

#include <algorithm>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;

namespace browse {

void registerNibOnce(const std::string& name, NibRegistry::Builder builder)
{
    if (!NibRegistry::shared().builder(name)) {
        NibRegistry::shared().registerNib(name, std::move(builder));
    }
}

std::shared_ptr<View> loadNib(const std::string& name)
{
    std::optional<NibRegistry::Builder> builder = NibRegistry::shared().builder(name);
    if (!builder) {
        VQLLOG("no nib named %s", name.c_str());
        return nullptr;
    }
    // The views of these nibs carry their own outlets: the owner stands in
    // for the loader's signature only.
    ViewController owner;
    NibConnector connector(owner);
    std::shared_ptr<View> view = (*builder)(connector);
    if (!view) {
        VQLLOG("nib %s made no view", name.c_str());
    }
    return view;
}

Size orientedScreenSize()
{
    std::shared_ptr<Application> app = Application::sharedApplication();
    // Without an application object the portrait size is returned.
    const bool landscape = app && isLandscape(app->statusBarOrientation());
    const Rect b = Screen::main().bounds();
    // Sorting the sides first makes the result independent of how the bounds are reported: 375 by
    // 667 and 667 by 375 both give 375 x 667 in portrait and 667 x 375 in landscape.
    const double longer = std::max(b.width(), b.height());
    const double shorter = std::min(b.width(), b.height());
    return landscape ? Size{longer, shorter} : Size{shorter, longer};
}

std::shared_ptr<Label> guideLabel(const Rect& frame, double fontSize, bool bold)
{
    auto label = create<Label>();
    label->setFrame(frame);
    label->setFont(bold ? Font::boldSystemFont(fontSize) : Font::systemFont(fontSize));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(TextAlignment::center);
    label->setNumberOfLines(0);
    label->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin |
                               AutoresizingFlexibleBottomMargin);
    return label;
}

std::shared_ptr<Button> guideButton(double y)
{
    auto button = create<Button>();
    // The x of 85 centres the button in a width of 320 (85 + 150 + 85); the two flexible side
    // margins then share any growth.
    button->setFrame(Rect::make(85, y, 150, 44));
    button->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                AutoresizingFlexibleTopMargin);
    button->setBackgroundImage(imageNamed("btn_signIn_off_0"), ControlState::normal);
    button->setTitleColor(Color::whiteColor(), ControlState::normal);
    return button;
}

std::vector<std::shared_ptr<BarButtonItem>> toolBarRow(std::initializer_list<std::shared_ptr<BarButtonItem>> items)
{
    const auto space = BarButtonItem::withSystemItem(BarButtonSystemItem::flexibleSpace);
    const bool centred = onTablet();
    std::vector<std::shared_ptr<BarButtonItem>> row;
    if (centred) {
        row.push_back(space);
    }
    for (const std::shared_ptr<BarButtonItem>& item : items) {
        // On a tablet the row already holds its leading space, hence the 1. Items a and b become
        // a, space, b on a phone and space, a, space, b, space on a tablet.
        if (row.size() > (centred ? 1u : 0u)) {
            row.push_back(space);
        }
        row.push_back(item);
    }
    if (centred) {
        row.push_back(space);
    }
    return row;
}

std::string countText(const std::string& key, int64_t count)
{
    return fw::substitute(localizedText(key), {fw::Value(count)});
}

std::string localizedText(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

bool onTablet()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

void showSelection(VQLCell& cell, fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath,
                   bool selectMode, bool selected)
{
    cell.setIsSelectMode(selectMode);
    cell.setIsSelected(selected);
    if (auto mark = cell.selectionButton.lock()) {
        mark->setUserInteractionEnabled(false);
    }
    // Both outcomes are written to the collection, because a reused cell can still carry the state
    // of another item.
    if (selected) {
        collection.selectItem(indexPath, false, fw::ui::CollectionViewScrollPosition::none);
    } else {
        collection.deselectItem(indexPath, false);
    }
}

void letGoOnMain(std::shared_ptr<fw::ui::ViewController> screen)
{
    if (screen && !fw::isMainThread()) {
        // The block does nothing but own the screen until the main queue lets it go. Callers have
        // to move their pointer in: a copy kept behind could still be the last one.
        fw::dispatch::async(fw::dispatch::mainQueue(), [screen = std::move(screen)] {});
    }
}

} // namespace browse
