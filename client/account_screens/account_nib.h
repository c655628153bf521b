// Small steps the account screens' interface files (nib builders) share:
// a view of a kind placed at a frame in the root and connected to an outlet,
// a button connected to its action too.
#pragma once

#include <memory>
#include <string>

#include "fw_ui_controller.h"

namespace account_nib {

template <class T>
std::shared_ptr<T> add(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector,
                       const char* outlet, const fw::ui::Rect& frame)
{
    auto view = fw::ui::create<T>();
    view->setFrame(frame);
    root->addSubview(view);
    connector.connectOutlet(outlet, view);
    return view;
}

std::shared_ptr<fw::ui::Button> addButton(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector,
                                          const char* outlet, const char* action, const fw::ui::Rect& frame);

// The dialogs' panel: white with rounded corners.
std::shared_ptr<fw::ui::View> dialogRoot(const fw::ui::Size& size);

// A setter for registerOutlet that keeps the view in `slot` as T.
template <class T>
std::function<void(std::shared_ptr<fw::ui::View>)> into(std::shared_ptr<T>& slot)
{
    return [&slot](std::shared_ptr<fw::ui::View> view) { slot = std::dynamic_pointer_cast<T>(std::move(view)); };
}

} // namespace account_nib
