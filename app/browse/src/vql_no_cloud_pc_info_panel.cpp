/*
 * Builds the banner that says there is no cloud PC and opens the PC set-up page. The view tree is
 * registered once as a nib builder; init loads it, stretches it to the screen width, wires the
 * button and fills in the localized text, and initWithPosition adds a position. A tap on the
 * button and clickBanner both end in showInitCloudPCPage, which hands over to the application
 * delegate. Callers have to check for null, as init returns it when the nib does not yield this
 * panel type.
 */
#include "vql_no_cloud_pc_info_panel.h"

#include "app_log.h"
#include "browse_support.h"
#include "fw_bundle.h"
#include "fw_ui_drawing.h"
#include "shell_functions.h"
#include "vql_app_delegate.h"

using namespace fw::ui;

namespace {

constexpr double kPanelWidth = 320;
constexpr double kPanelHeight = 44;

void registerPanelNib()
{
    browse::registerNibOnce(VQLNoCloudPCInfoPanel::kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto panel = create<VQLNoCloudPCInfoPanel>();
        panel->setFrame(Rect::make(0, 0, kPanelWidth, kPanelHeight));
        panel->setBackgroundColor(Color::colorWithRed(1.0, 0.369, 0.122, 0.95));
        auto message = create<Label>();
        // The label spans x 10 to 240 and the button 246 to 312 of the 320 points. When the panel
        // is widened to 400, the flexible label grows to 310 and the button moves to x 326,
        // keeping its 8 points to the right edge.
        message->setFrame(Rect::make(10, 0, kPanelWidth - 90, kPanelHeight));
        message->setFont(Font::systemFont(13));
        message->setTextColor(Color::whiteColor());
        message->setNumberOfLines(2);
        message->setAutoresizingMask(AutoresizingFlexibleWidth);
        auto more = create<Button>();
        more->setFrame(Rect::make(kPanelWidth - 74, 7, 66, 30));
        more->setImage(imageNamed("ic_arrow_white"), ControlState::normal);
        more->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
        // The panel's two outlets are weak, so the subview list is what keeps the label and the
        // button alive once this builder returns.
        panel->addSubview(message);
        panel->addSubview(more);
        panel->noCloudPCMessage = message;
        panel->moreButton = more;
        return panel;
    });
}

} // namespace

std::shared_ptr<VQLNoCloudPCInfoPanel> VQLNoCloudPCInfoPanel::init()
{
    registerPanelNib();
    auto panel = std::dynamic_pointer_cast<VQLNoCloudPCInfoPanel>(browse::loadNib(kNib));
    if (!panel) {
        return nullptr;
    }
    // Only the width changes here; the autoresizing masks set in the builder then lay out the
    // label and the button.
    Rect frame = panel->frame();
    frame.size.width = browse::orientedScreenSize().width;
    panel->setFrame(frame);
    if (auto more = panel->moreButton.lock()) {
        more->addTarget(panel, [](VQLNoCloudPCInfoPanel& p, Control&) { p.showInitCloudPCPage(); },
                        ControlEvent::touchUpInside);
    }
    if (auto message = panel->noCloudPCMessage.lock()) {
        message->setText(fw::Bundle::mainBundle()->localizedString("STRING_NO_CLOUD_PC_MESSAGE"));
    }
    return panel;
}

std::shared_ptr<VQLNoCloudPCInfoPanel> VQLNoCloudPCInfoPanel::initWithPosition(const Point& point)
{
    auto panel = init();
    if (panel) {
        panel->setPosition(point);
    }
    return panel;
}

void VQLNoCloudPCInfoPanel::setPosition(const Point& point)
{
    Rect frame = this->frame();
    frame.origin = point;
    setFrame(frame);
}

void VQLNoCloudPCInfoPanel::showInitCloudPCPage()
{
    auto delegate = std::dynamic_pointer_cast<VQLAppDelegate>(VQLGetAppDelegate());
    if (!delegate) {
        VQLLOG("no application delegate to show the PC set-up page");
        return;
    }
    delegate->showSetupCloudPCPageNoDeletgate();
}

void VQLNoCloudPCInfoPanel::clickBanner()
{
    showInitCloudPCPage();
}
