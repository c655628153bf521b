/*
 * Builds the full-screen guide for the shared-with-me list, fills in its localized texts and
 * reports the tap on its button to a delegate. init() registers the nib, loads a guide from it and
 * then sets the texts, so the nib builder itself leaves the labels and button without them.
 */
#include "vql_swm_user_guide_view.h"

#include "browse_support.h"
#include "fw_ui_drawing.h"
#include "vq_buttons.h"

using namespace fw::ui;

namespace {

void registerSWMGuideNib()
{
    browse::registerNibOnce(VQLSWMUserGuideView::kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto guide = create<VQLSWMUserGuideView>();
        guide->setFrame(Rect::make(0, 0, 320, 568));
        guide->setBackgroundColor(Color::blackColor().withAlpha(0.85));
        guide->setAutoresizesSubviews(true);
        auto title = browse::guideLabel(Rect::make(20, 150, 280, 40), 22, true);
        auto description = browse::guideLabel(Rect::make(30, 200, 260, 120), 16, false);
        auto button = browse::guideButton(400);
        for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{title, description, button}) {
            guide->addSubview(v);
        }
        guide->shareWithMeTitle = title;
        guide->shareWithMeDescription = description;
        guide->startUseButton = button;
        // The handler is given the guide as an argument and captures nothing, so the button's
        // closure adds no reference that would keep the guide alive.
        button->addTarget(guide, [](VQLSWMUserGuideView& g, Control&) { g.startUseTouchUp(); },
                          ControlEvent::touchUpInside);
        return guide;
    });
}

} // namespace

std::shared_ptr<VQLSWMUserGuideView> VQLSWMUserGuideView::init()
{
    registerSWMGuideNib();
    auto guide = browse::loadGuide<VQLSWMUserGuideView>(kNib);
    // Callers must be ready for null when the nib gives no guide.
    if (!guide) {
        return nullptr;
    }
    if (auto l = guide->shareWithMeDescription.lock()) {
        l->setText(browse::localizedText("STRING_YOU_CAN_RECEIVE_SHARE_PHOTO_FROM_YOUR_ORVO_FRIENDS"));
    }
    if (auto l = guide->shareWithMeTitle.lock()) {
        l->setText(browse::localizedText("STRING_SHARED_WITH_ME"));
    }
    if (auto b = guide->startUseButton.lock()) {
        b->setTitle(browse::localizedText("STRING_START_TO_USE"), ControlState::normal);
        setBackgroundResizable(*b);
    }
    return guide;
}

void VQLSWMUserGuideView::startUseTouchUp()
{
    // The delegate is held weakly; once it is gone, the tap does nothing.
    if (auto listener = delegate.lock()) {
        listener->shareWithMeUserGuildeComplete();
    }
}
