#include "account_nib.h"

#include <algorithm>
#include <cstdlib>

#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text_input.h"
#include "vq_file_path_manager.h"

namespace account_nib {

namespace {
constexpr double kDialogCornerRadius = 8;
// The link colour of the account screens, RGB (0, 122, 255).
const fw::ui::Color kButtonTitleColor = fw::ui::Color::colorWithRed(0, 0.478431, 1.0, 1.0);
} // namespace

void followKeyboard(const fw::Notification& notification, bool hides, fw::ui::LayoutConstraint& constraint,
                    const std::shared_ptr<fw::ui::View>& root)
{
    double constant = 0;
    if (!hides) {
        const auto end = notification.userInfo.find(fw::ui::KeyboardFrameEndUserInfoKey);
        const auto frame = end == notification.userInfo.end() ? std::nullopt : fw::ui::rectFromValue(end->second);
        if (!frame) {
            return;
        }
        constant = -std::min(frame->width(), frame->height());
    }
    const auto duration = notification.userInfo.find(fw::ui::KeyboardAnimationDurationUserInfoKey);
    const double seconds =
        duration == notification.userInfo.end() ? 0 : duration->second.asDouble().value_or(0);
    constraint.setConstant(constant);
    fw::ui::View::animate(seconds, [root] {
        root->setNeedsLayout();
        root->layoutIfNeeded();
    });
}

void place(const std::shared_ptr<fw::ui::View>& parent, fw::ui::NibConnector& connector,
           const std::shared_ptr<fw::ui::View>& view, const char* outlet)
{
    view->setAccessibilityIdentifier(outlet);
    parent->addSubview(view);
    connector.connectOutlet(outlet, view);
}

std::shared_ptr<fw::ui::Button> addButton(const std::shared_ptr<fw::ui::View>& root, fw::ui::NibConnector& connector,
                                          const char* outlet, const char* action, const fw::ui::Rect& frame)
{
    auto button = add<fw::ui::Button>(root, connector, outlet, frame);
    connector.connectAction(*button, fw::ui::ControlEvent::touchUpInside, action);
    button->setTitleColor(kButtonTitleColor, fw::ui::ControlState::normal);
    button->setTitleColor(fw::ui::Color::colorWithWhite(0.6, 1), fw::ui::ControlState::disabled);
    return button;
}

bool systemVersionAtLeast(int major)
{
    const std::string version = fw::ui::Device::currentDevice().systemVersion();
    return std::atoi(version.c_str()) >= major;
}

void setBackImages(fw::ui::Button& button)
{
    const auto bundle = YUBBundle::bundle();
    button.setImage(fw::ui::imageNamed("ic_back_n.png", bundle), fw::ui::ControlState::normal);
    button.setImage(fw::ui::imageNamed("ic_back_p.png", bundle), fw::ui::ControlState::highlighted);
}

std::shared_ptr<fw::ui::View> dialogRoot(const fw::ui::Size& size)
{
    auto root = fw::ui::create<fw::ui::View>();
    root->setFrame({{0, 0}, size});
    root->setBackgroundColor(fw::ui::Color::colorWithWhite(1, 1));
    root->layer()->setCornerRadius(kDialogCornerRadius);
    root->setClipsToBounds(true);
    return root;
}

} // namespace account_nib
