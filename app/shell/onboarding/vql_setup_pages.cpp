#include "vql_setup_pages.h"

#include <algorithm>
#include <mutex>

#include "fw_bundle.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "settings_support.h"
#include "vq_buttons.h"

namespace {

using settings_support::ConstantsLayoutView;
using settings_support::outletInto;
using settings_support::settingsText;

std::shared_ptr<fw::ui::Label> centredLabel(double size)
{
    auto label = fw::ui::create<fw::ui::Label>();
    label->setTextAlignment(fw::ui::TextAlignment::center);
    label->setNumberOfLines(0);
    label->setFont(fw::ui::Font::systemFont(size));
    return label;
}

void registerSetupNibs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = fw::ui::NibRegistry::shared();
        registry.registerNib(VQLIntroduceViewController::kNibName, [](fw::ui::NibConnector& connector) {
            auto root = fw::ui::create<fw::ui::View>();
            root->setBackgroundColor(fw::ui::Color::colorWithWhite(0, 0.6));
            root->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
            auto close = fw::ui::create<fw::ui::Button>();
            close->setTitle(std::string("X"), fw::ui::ControlState::normal);
            close->setFrame(fw::ui::Rect::make(12, 28, 44, 44));
            close->setAccessibilityIdentifier("closeButton");
            root->addSubview(close);
            connector.connectOutlet("closeButton", close);
            connector.connectAction(*close, fw::ui::ControlEvent::touchDown, "closeButtonTouchDown:");
            return root;
        });
        registry.registerNib(VQLPersonalCloudStorage::kNibName, [](fw::ui::NibConnector& connector) {
            auto root = fw::ui::create<fw::ui::View>();
            root->setBackgroundColor(fw::ui::Color::whiteColor());
            auto name = centredLabel(20);
            name->setFrame(fw::ui::Rect::make(12, 120, 296, 44));
            name->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth);
            name->setAccessibilityIdentifier("orvoDeviceName");
            root->addSubview(name);
            connector.connectOutlet("orvoDeviceName", name);
            return root;
        });
        registry.registerNib(VQLSetupCloudPCViewController::kNibName, [](fw::ui::NibConnector& connector) {
            auto root = fw::ui::create<ConstantsLayoutView>();
            root->setBackgroundColor(fw::ui::Color::whiteColor());
            const auto place = [&](const std::shared_ptr<fw::ui::View>& view, const char* outlet) {
                root->place(connector, view, outlet);
            };
            auto image = fw::ui::create<fw::ui::ImageView>(fw::ui::imageNamed("img_auto_archive"));
            image->setAccessibilityIdentifier("image");
            root->addSubview(image);
            place(centredLabel(22), "setupCloudPcTitle");
            place(centredLabel(15), "setupCloudPCDescription");
            auto ok = fw::ui::create<fw::ui::Button>();
            ok->setBackgroundColor(fw::ui::Color::colorWithRed(1.0, 0.369, 0.122, 1.0));
            place(ok, "button");
            connector.connectAction(*ok, fw::ui::ControlEvent::touchUpInside, "didClickOKButton:");
            for (const auto& [name, value] : {std::pair{"okButtonBottomHeight", 20.0}, std::pair{"imageViewWidth", 180.0},
                                              std::pair{"imageViewHeight", 180.0}, std::pair{"titleWithTopHeight", 174.0},
                                              std::pair{"descriptionWithTopHeight", 280.0}}) {
                root->addConstraint(fw::ui::LayoutConstraint::make(name, value));
            }
            root->layout = [](ConstantsLayoutView& r) {
                const fw::ui::Rect b = r.bounds();
                // The picture fills what the title's distance from the top
                // leaves, up to its own size.
                const double room = std::max(0.0, r.get("titleWithTopHeight") - 28);
                const double h = std::min(r.get("imageViewHeight"), room);
                const double w = std::min(r.get("imageViewWidth"), h);
                r.part("image")->setFrame(fw::ui::Rect::make((b.size.width - w) / 2, 20, w, h));
                r.part("setupCloudPcTitle")
                    ->setFrame(fw::ui::Rect::make(12, r.get("titleWithTopHeight"), b.size.width - 24, 60));
                r.part("setupCloudPCDescription")
                    ->setFrame(fw::ui::Rect::make(24, r.get("descriptionWithTopHeight"), b.size.width - 48, 88));
                r.part("button")->setFrame(fw::ui::Rect::make((b.size.width - 200) / 2,
                                                              b.size.height - r.get("okButtonBottomHeight") - 44, 200, 44));
            };
            return root;
        });
    });
}

} // namespace

VQLIntroduceViewController::VQLIntroduceViewController()
{
    registerSetupNibs();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    registerOutlet("closeButton", outletInto(close_));
    registerAction("closeButtonTouchDown:", [this](fw::ui::Control&) { closeButtonTouchDown(); });
}

void VQLIntroduceViewController::closeButtonTouchDown()
{
    // Shown as an overlay: the page ends by taking its view away.
    if (isViewLoaded()) {
        view()->removeFromSuperview();
    }
}

VQLPersonalCloudStorage::VQLPersonalCloudStorage()
{
    registerSetupNibs();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    registerOutlet("orvoDeviceName", outletInto(orvoDeviceName_));
}

void VQLPersonalCloudStorage::viewDidLoad()
{
    ViewController::viewDidLoad();
    navigationItem()->setTitle(kTitle);
    if (auto label = orvoDeviceName_.lock()) {
        std::shared_ptr<const VQDevice> server = AppViews::facade()->getMediaServer();
        label->setText(server ? server->deviceName() : std::string());
    }
}

VQLSetupCloudPCViewController::VQLSetupCloudPCViewController()
{
    registerSetupNibs();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    registerOutlet("button", outletInto(button_));
    registerOutlet("setupCloudPcTitle", outletInto(setupCloudPcTitle_));
    registerOutlet("setupCloudPCDescription", outletInto(setupCloudPCDescription_));
    registerAction("didClickOKButton:", [this](fw::ui::Control&) { didClickOKButton(); });
}

void VQLSetupCloudPCViewController::viewDidLoad()
{
    VQLBaseViewController::viewDidLoad();
    const int orientation = fw::ui::Application::sharedApplication()->statusBarOrientation();
    const fw::ui::Size bounds = fw::ui::Screen::main().bounds().size;
    const double longer = std::max(bounds.width, bounds.height);
    const double shorter = std::min(bounds.width, bounds.height);
    const bool landscape = fw::ui::isLandscape(orientation);
    screenWidth_ = landscape ? longer : shorter;
    screenHeight_ = landscape ? shorter : longer;
    if (auto label = setupCloudPcTitle_.lock()) {
        label->setText(settingsText("STRING_SETUP_CLOUD_PC_TITLE"));
    }
    if (auto label = setupCloudPCDescription_.lock()) {
        label->setText(settingsText("STRING_SETUP_CLOUD_PC_DESCRIPTION"));
    }
    if (auto ok = button_.lock()) {
        ok->setTitle(settingsText("STRING_OK"), fw::ui::ControlState::normal);
        setBackgroundResizable(*ok);
    }
    updateUIByRotation(orientation);
}

void VQLSetupCloudPCViewController::willAnimateRotationToInterfaceOrientation(int orientation, double)
{
    updateUIByRotation(orientation);
}

double VQLSetupCloudPCViewController::getShortLine() const
{
    return std::min(screenWidth_, screenHeight_);
}

void VQLSetupCloudPCViewController::updateUIByRotation(int orientation)
{
    if (!isViewLoaded()) {
        return;
    }
    const bool landscape = fw::ui::isLandscape(orientation);
    const double shortLine = getShortLine();
    const double okBottom = !landscape ? 20 : shortLine == 320 ? 12 : shortLine > 320 ? 28 : 20;
    fw::ui::View& root = *view();
    for (const auto& [name, value] : {std::pair{"imageViewHeight", landscape ? 120.0 : 180.0},
                                      std::pair{"titleWithTopHeight", landscape ? 110.0 : 174.0},
                                      std::pair{"descriptionWithTopHeight", landscape ? 190.0 : 280.0},
                                      std::pair{"okButtonBottomHeight", okBottom}}) {
        if (auto constraint = root.constraintNamed(name)) {
            constraint->setConstant(value);
        }
    }
    root.setNeedsLayout();
}

std::optional<double> VQLSetupCloudPCViewController::constant(const char* name)
{
    return settings_support::constantOf(*this, name);
}

void VQLSetupCloudPCViewController::didClickOKButton()
{
    if (auto target = delegate.lock()) {
        // The delegate dismisses the page itself.
        target->setupCloudPCDone();
        return;
    }
    dismissViewController(true, nullptr);
}
