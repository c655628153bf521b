// What the browse views share: the nibs registered once by name, the first
// object of a nib, the screen's size as the status bar turns it and the
// placeholder thumbnail's name.
#pragma once

#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

#include "fw_ui_collection.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"

class VQLCell;

namespace browse {

// Shown in a cell until its thumbnail arrives.
inline constexpr const char* kDefaultThumbnail = "img_photo_default";

// Registers the builder unless one is registered under the name.
void registerNibOnce(const std::string& name, fw::ui::NibRegistry::Builder builder);

// The first top-level object of the nib registered under `name`; none, and a
// log line, when nothing is registered or the builder makes nothing.
std::shared_ptr<fw::ui::View> loadNib(const std::string& name);

// The main screen's size in the status bar's orientation: in landscape the
// longer side is the width, otherwise the shorter one.
fw::ui::Size orientedScreenSize();

// The first-use guides' parts: a white centred label of any number of
// lines, and the closing button at `y`, centred, that keeps its distance to
// the bottom as the guide grows.
std::shared_ptr<fw::ui::Label> guideLabel(const fw::ui::Rect& frame, double fontSize, bool bold);
std::shared_ptr<fw::ui::Button> guideButton(double y);

// A guide's nib loaded and sized to cover the screen (its origin stays);
// none when the nib makes no guide of that kind.
template <class Guide>
std::shared_ptr<Guide> loadGuide(const std::string& nib)
{
    auto guide = std::dynamic_pointer_cast<Guide>(loadNib(nib));
    if (guide) {
        fw::ui::Rect frame = guide->frame();
        frame.size = orientedScreenSize();
        guide->setFrame(frame);
    }
    return guide;
}

// A selection tool bar's row: the items with a flexible space between each
// two, and on a tablet one before and one after as well, which centres it.
std::vector<std::shared_ptr<fw::ui::BarButtonItem>> toolBarRow(
    std::initializer_list<std::shared_ptr<fw::ui::BarButtonItem>> items);

// The text of the key in the main bundle's strings table.
std::string localizedText(const std::string& key);
// That text with the count put in its one placeholder.
std::string countText(const std::string& key, int64_t count);

// The device's idiom is the tablet's.
bool onTablet();

// Shows whether the cell's item is selected, in the cell and in the
// collection. The screen flips the mark when the collection reports the tap;
// a mark that took the touch itself would flip alone and leave the selection
// as it was, so the mark takes no touches.
void showSelection(VQLCell& cell, fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath,
                   bool selectMode, bool selected);

// Ends a hold on a screen taken on another thread than the main one. The
// user may have left the screen meanwhile, so that hold can be the last: it
// goes back to the main queue, and the screen ends where its views live.
void letGoOnMain(std::shared_ptr<fw::ui::ViewController> screen);

} // namespace browse
