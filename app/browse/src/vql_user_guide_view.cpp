/*
 * Builds the first-use guide with its three gesture hints and one button, and tells a delegate
 * when the button is pressed. init() registers the nib, loads the guide and localizes its texts;
 * the guide does not remove itself, so that is left to the delegate.
 */
#include "vql_user_guide_view.h"

#include "browse_support.h"
#include "fw_bundle.h"
#include "fw_ui_drawing.h"
#include "vq_buttons.h"

using namespace fw::ui;

namespace {

void registerGuideNib()
{
    browse::registerNibOnce(VQLUserGuideView::kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto guide = create<VQLUserGuideView>();
        guide->setFrame(Rect::make(0, 0, 320, 568));
        guide->setBackgroundColor(Color::blackColor().withAlpha(0.7));
        guide->setAutoresizesSubviews(true);
        // The hints are 60 points high and start 120 apart: the first ends at 80 + 60 = 140 and
        // the next begins at 200, a gap of 60.
        auto tap = browse::guideLabel(Rect::make(20, 80, 280, 60), 16, true);
        auto pull = browse::guideLabel(Rect::make(20, 200, 280, 60), 16, true);
        auto swipe = browse::guideLabel(Rect::make(20, 320, 280, 60), 16, true);
        auto button = browse::guideButton(460);
        for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{tap, pull, swipe, button}) {
            guide->addSubview(v);
        }
        guide->tapToOpenMenuDrawerLabel = tap;
        guide->pullToRefreshLabel = pull;
        guide->swipeToOpenDrawerLabel = swipe;
        guide->iGotItButton = button;
        // Reacts when the finger goes down, without waiting for the release.
        button->addTarget(guide, [](VQLUserGuideView& g, Control&) { g.userGuideButtonTouchDown(); },
                          ControlEvent::touchDown);
        return guide;
    });
}

} // namespace

std::shared_ptr<VQLUserGuideView> VQLUserGuideView::init()
{
    registerGuideNib();
    auto guide = browse::loadGuide<VQLUserGuideView>(kNib);
    // Null is passed on to the caller, which has to check it before use.
    if (!guide) {
        return nullptr;
    }
    auto bundle = fw::Bundle::mainBundle();
    // The outlets are weak, so each is locked first and skipped if its view is gone.
    if (auto l = guide->tapToOpenMenuDrawerLabel.lock()) {
        l->setText(bundle->localizedString("STRING_TAP_FOR_SWIPE_MENU"));
    }
    if (auto l = guide->pullToRefreshLabel.lock()) {
        l->setText(bundle->localizedString("STRING_SWIPE_TO_REFRESH"));
    }
    if (auto l = guide->swipeToOpenDrawerLabel.lock()) {
        l->setText(bundle->localizedString("STRING_SWIPE_FOR_SWIPE_MENU"));
    }
    if (auto b = guide->iGotItButton.lock()) {
        b->setTitle(bundle->localizedString("STRING_I_GOT_IT"), ControlState::normal);
        setBackgroundResizable(*b);
    }
    return guide;
}

void VQLUserGuideView::userGuideButtonTouchDown()
{
    if (auto listener = delegate.lock()) {
        listener->userGuildeComplete();
    }
}
