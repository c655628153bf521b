#include "vq_connect_devices_view_controller.h"

#include <mutex>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_text.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_gestures.h"
#include "fw_ui_text.h"
#include "settings_support.h"
#include "shell_functions.h"

namespace {

using settings_support::outletInto;

std::string signInText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "SignIn");
}

bool isTablet()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

float systemVersion()
{
    return VQLGetAppDelegate()->osVersion();
}

// The page's own layout: the segmented control at the top, the set-up text
// and the address below it, the scan text above the QR code, the set-up-later
// link at the bottom, spaced by the constants of the root's constraints.
class ConnectLayoutView final : public fw::ui::View {
public:
    void layoutSubviews() override
    {
        if (framesFixed) {
            return;
        }
        const fw::ui::Rect b = bounds();
        const auto get = [this](const char* name, double fallback) {
            auto constraint = constraintNamed(name);
            return constraint ? constraint->constant() : fallback;
        };
        const double margin = 12;
        const double width = b.size.width - 2 * margin;
        const double labelWidth = std::min(width, get("labelWidth", width));
        const double x = (b.size.width - labelWidth) / 2;
        for (const auto& view : subviews()) {
            const std::string& id = view->accessibilityIdentifier();
            const double top = get(VQConnectDevicesViewController::kSetUpPersonalLabelTop, 94);
            if (id == "segmentedControl") {
                view->setFrame(fw::ui::Rect::make(margin + 5, top - 72, width - 10, 44));
            } else if (id == "setUpPersonalLabel") {
                view->setFrame(fw::ui::Rect::make(x, top, labelWidth, 66));
            } else if (id == "pleaseDownloadLabel") {
                view->setFrame(fw::ui::Rect::make(
                    x, top + 66 + get(VQConnectDevicesViewController::kSetUpPersonalWithDownloadInterval, 35),
                    labelWidth, 66));
            } else if (id == "scanThisORLabel") {
                view->setFrame(fw::ui::Rect::make(x, top, labelWidth, 44));
            } else if (id == "qrCodeImageView") {
                const double w = get(VQConnectDevicesViewController::kQrWidth, 200);
                const double h = get(VQConnectDevicesViewController::kQrHeight, 200);
                view->setFrame(fw::ui::Rect::make(
                    (b.size.width - w) / 2,
                    top + 44 + get(VQConnectDevicesViewController::kScanWithQrInterval, 27), w, h));
            } else if (id == "setUpLaterLabel") {
                view->setFrame(fw::ui::Rect::make(
                    x, b.size.height - 44 - get(VQConnectDevicesViewController::kSetUpLaterInterval, 30),
                    labelWidth, 44));
            }
        }
    }
    // Below system 7 the page sets the frames itself.
    bool framesFixed = false;
};

void registerConnectNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            VQConnectDevicesViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<ConnectLayoutView>();
                root->setBackgroundColor(fw::ui::Color::whiteColor());
                const auto place = [&](const std::shared_ptr<fw::ui::View>& view, const char* outlet) {
                    view->setAccessibilityIdentifier(outlet);
                    root->addSubview(view);
                    connector.connectOutlet(outlet, view);
                };
                auto segments = fw::ui::create<fw::ui::SegmentedControl>(std::vector<std::string>{"", ""});
                segments->setSelectedSegmentIndex(0);
                place(segments, "segmentedControl");
                connector.connectAction(*segments, fw::ui::ControlEvent::valueChanged, "changeConnectDevicesPage:");
                for (const char* outlet : {"setUpPersonalLabel", "pleaseDownloadLabel", "scanThisORLabel"}) {
                    auto label = fw::ui::create<fw::ui::Label>();
                    label->setNumberOfLines(0);
                    label->setTextAlignment(fw::ui::TextAlignment::center);
                    place(label, outlet);
                }
                auto qr = fw::ui::create<fw::ui::ImageView>();
                place(qr, "qrCodeImageView");
                auto later = fw::ui::create<fw::ui::Label>();
                later->setTextAlignment(fw::ui::TextAlignment::center);
                place(later, "setUpLaterLabel");
                for (const char* name : {VQConnectDevicesViewController::kSetUpPersonalLabelTop,
                                         VQConnectDevicesViewController::kSetUpPersonalWithDownloadInterval,
                                         VQConnectDevicesViewController::kScanWithQrInterval,
                                         VQConnectDevicesViewController::kSetUpLaterInterval,
                                         VQConnectDevicesViewController::kQrWidth,
                                         VQConnectDevicesViewController::kQrHeight}) {
                    root->addConstraint(fw::ui::LayoutConstraint::make(name, 0));
                }
                root->constraintNamed(VQConnectDevicesViewController::kSetUpPersonalLabelTop)->setConstant(94);
                root->constraintNamed(VQConnectDevicesViewController::kSetUpPersonalWithDownloadInterval)
                    ->setConstant(35);
                root->constraintNamed(VQConnectDevicesViewController::kScanWithQrInterval)->setConstant(27);
                root->constraintNamed(VQConnectDevicesViewController::kSetUpLaterInterval)->setConstant(30);
                root->constraintNamed(VQConnectDevicesViewController::kQrWidth)->setConstant(200);
                root->constraintNamed(VQConnectDevicesViewController::kQrHeight)->setConstant(200);
                return root;
            });
    });
}

// The frames of systems before 7 (x, y, width, height) by idiom and
// orientation.
struct FrameRow {
    const char* view;
    fw::ui::Rect phonePortrait, phoneLandscape, tabletPortrait, tabletLandscape;
};
const FrameRow kOldFrames[] = {
    {"setUpPersonalLabel", fw::ui::Rect::make(12, 100, 296, 132), fw::ui::Rect::make(60, 70, 360, 132),
     fw::ui::Rect::make(192, 224, 385, 110), fw::ui::Rect::make(315, 204, 385, 110)},
    {"pleaseDownloadLabel", fw::ui::Rect::make(12, 244, 296, 66), fw::ui::Rect::make(60, 184, 360, 66),
     fw::ui::Rect::make(192, 355, 385, 68), fw::ui::Rect::make(315, 353, 385, 68)},
    {"scanThisORLabel", fw::ui::Rect::make(12, 281, 296, 66), fw::ui::Rect::make(60, 170, 360, 66),
     fw::ui::Rect::make(192, 383, 385, 68), fw::ui::Rect::make(315, 393, 385, 68)},
    {"segmentedControl", fw::ui::Rect::make(17, 22, 286, 44), fw::ui::Rect::make(100, 22, 280, 44),
     fw::ui::Rect::make(237, 71, 288, 58), fw::ui::Rect::make(364, 71, 288, 58)},
    {"qrCodeImageView", fw::ui::Rect::make(60, 93, 200, 200), fw::ui::Rect::make(190, 83, 100, 100),
     fw::ui::Rect::make(289, 161, 200, 200), fw::ui::Rect::make(410, 131, 200, 200)},
};

} // namespace

VQConnectDevicesViewController::VQConnectDevicesViewController(std::string setUpPC, std::string appName,
                                                               const std::string& urlString, std::string qrCodeImage)
    : setUpPC_(std::move(setUpPC)), appNameString_(std::move(appName)), qrCode_(std::move(qrCodeImage))
{
    if (std::optional<fw::LinkMatch> match = fw::detectFirstLink(urlString)) {
        std::string address = match->url.absoluteString();
        const std::string scheme = "http://";
        if (const size_t at = address.find(scheme); at != std::string::npos) {
            address = address.substr(at + scheme.size());
        }
        url_ = address;
    }
    downloadUrlString_ = urlString;
    if (url_ && !url_->empty()) {
        if (const size_t at = urlString.find(*url_); at != std::string::npos) {
            downloadUrlString_.insert(at, "\n");
        }
    }
    registerConnectNib();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    registerOutlet("segmentedControl", outletInto(segmentedControl_));
    registerOutlet("setUpPersonalLabel", outletInto(setUpPersonalLabel_));
    registerOutlet("pleaseDownloadLabel", outletInto(pleaseDownloadLabel_));
    registerOutlet("setUpLaterLabel", outletInto(setUpLaterLabel_));
    registerOutlet("scanThisORLabel", outletInto(scanThisORLabel_));
    registerOutlet("qrCodeImageView", outletInto(qrCodeImageView_));
    registerAction("changeConnectDevicesPage:", [this](fw::ui::Control& control) {
        changeConnectDevicesPage(static_cast<fw::ui::SegmentedControl&>(control).selectedSegmentIndex());
    });
}

VQConnectDevicesViewController::~VQConnectDevicesViewController()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
}

void VQConnectDevicesViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    const double fontSize = isTablet() ? 20 : 15;
    if (setUpLaterLabel_) {
        fw::ui::TextAttributes link;
        link.underline = fw::ui::UnderlineStyle::single;
        link.color = fw::ui::Color::blueColor();
        fw::ui::AttributedString later(signInText("STRING_SET_UP_LATER"));
        later.addAttributes(link, fw::ui::TextRange{0, later.length()});
        setUpLaterLabel_->setAttributedText(later);
        setUpLaterLabel_->setUserInteractionEnabled(true);
        auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
        tap->addTarget(std::static_pointer_cast<VQConnectDevicesViewController>(shared_from_this()),
                       [](VQConnectDevicesViewController& page, fw::ui::GestureRecognizer& recognizer) {
                           if (recognizer.state() == fw::ui::GestureRecognizerState::ended) {
                               page.setUpLaterLabelTap();
                           }
                       });
        setUpLaterLabel_->addGestureRecognizer(tap);
    }
    for (const auto& label : {setUpLaterLabel_, setUpPersonalLabel_, pleaseDownloadLabel_, scanThisORLabel_}) {
        if (label) {
            label->setFont(fw::ui::Font::systemFont(fontSize));
        }
    }
    if (setUpPersonalLabel_) {
        setUpPersonalLabel_->setText(setUpPC_);
    }
    showDownloadText();
    if (segmentedControl_) {
        segmentedControl_->setTitle(signInText("STRING_SET_UP_PC"), 0);
        segmentedControl_->setTitle(signInText("STRING_LINK_MOBILE"), 1);
        // The page opens on the selected segment's content (the PC's).
        changeConnectDevicesPage(segmentedControl_->selectedSegmentIndex());
    }
    if (scanThisORLabel_) {
        scanThisORLabel_->setText(fw::substitute(signInText("STRING_SCAN_THIS_QR"), {fw::Value(appNameString_)}));
    }
    if (qrCodeImageView_) {
        qrCodeImageView_->setImage(fw::ui::imageNamed(qrCode_));
    }
    if (auto nav = navigationController()) {
        navigationItem()->setTitle(signInText("STRING_CONNECT_DEVICES"));
        nav->setNavigationBarHidden(false, false);
    }
}

void VQConnectDevicesViewController::showDownloadText()
{
    if (!pleaseDownloadLabel_) {
        return;
    }
    const size_t at = url_ && !url_->empty() ? downloadUrlString_.find(*url_) : std::string::npos;
    if (at == std::string::npos) {
        pleaseDownloadLabel_->setAttributedText(std::nullopt);
        pleaseDownloadLabel_->setText(downloadUrlString_);
        return;
    }
    fw::ui::AttributedString shown(downloadUrlString_);
    fw::ui::TextAttributes blue;
    blue.color = fw::ui::Color::blueColor();
    shown.addAttributes(blue, fw::ui::utf16RangeOf(downloadUrlString_, fw::ui::Utf8Span{at, url_->size()}));
    pleaseDownloadLabel_->setAttributedText(shown);
}

void VQConnectDevicesViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    if (systemVersion() < 7.0f) {
        applyFrames(fw::ui::isLandscape(fw::ui::Application::sharedApplication()->statusBarOrientation()));
    }
}

void VQConnectDevicesViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    if (observing_) {
        return;
    }
    observing_ = true;
    std::weak_ptr<VQConnectDevicesViewController> weak =
        std::static_pointer_cast<VQConnectDevicesViewController>(shared_from_this());
    for (const char* name : {kDeviceLinkNotification, kUserLogoutNotification}) {
        fw::NotificationCenter::defaultCenter()->addObserver(this, name, nullptr, [weak](const fw::Notification&) {
            if (auto page = weak.lock()) {
                page->closeConnectDevicesPage();
            }
        });
    }
}

void VQConnectDevicesViewController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    observing_ = false;
}

void VQConnectDevicesViewController::changeConnectDevicesPage(int64_t index)
{
    if (index != 0 && index != 1) {
        return;
    }
    const bool pc = index == 0;
    for (const auto& view : std::initializer_list<std::shared_ptr<fw::ui::View>>{setUpPersonalLabel_,
                                                                                pleaseDownloadLabel_}) {
        if (view) {
            view->setHidden(!pc);
        }
    }
    for (const auto& view : std::initializer_list<std::shared_ptr<fw::ui::View>>{scanThisORLabel_,
                                                                                qrCodeImageView_}) {
        if (view) {
            view->setHidden(pc);
        }
    }
}

void VQConnectDevicesViewController::setUpLaterLabelTap()
{
    if (auto nav = navigationController()) {
        nav->popViewController(true);
        return;
    }
    std::weak_ptr<VQConnectDevicesViewControllerDelegate> weakDelegate = delegate;
    dismissViewController(true, [weakDelegate] {
        if (auto target = weakDelegate.lock()) {
            target->setupLaterButtonClick();
        }
    });
}

void VQConnectDevicesViewController::closeConnectDevicesPage()
{
    std::weak_ptr<VQConnectDevicesViewController> weak =
        std::static_pointer_cast<VQConnectDevicesViewController>(shared_from_this());
    fw::dispatch::mainQueue().async([weak] {
        auto page = weak.lock();
        if (!page) {
            return;
        }
        if (auto nav = page->navigationController()) {
            nav->popViewController(true);
        } else {
            page->dismissViewController(true, nullptr);
        }
    });
}

void VQConnectDevicesViewController::setConstant(const char* name, double value)
{
    if (isViewLoaded()) {
        if (auto constraint = view()->constraintNamed(name)) {
            constraint->setConstant(value);
        }
    }
}

std::optional<double> VQConnectDevicesViewController::constant(const char* name)
{
    return settings_support::constantOf(*this, name);
}

void VQConnectDevicesViewController::updateViewConstraints()
{
    ViewController::updateViewConstraints();
    const float version = systemVersion();
    const bool tablet = isTablet();
    const bool portrait = !fw::ui::isLandscape(interfaceOrientation());
    if (version >= 7.0f && version < 8.0f && !tablet) {
        setConstant(kSetUpPersonalLabelTop, portrait ? 94 : 40);
        setConstant(kSetUpPersonalWithDownloadInterval, portrait ? 35 : 25);
        setConstant(kScanWithQrInterval, portrait ? 27 : 22);
    }
    if (version < 8.0f && tablet) {
        if (isViewLoaded()) {
            if (!view()->constraintNamed("labelWidth")) {
                view()->addConstraint(fw::ui::LayoutConstraint::make("labelWidth", kTabletLabelWidth));
            }
        }
        setConstant(kSetUpLaterInterval, 60);
    }
    if (version < 8.0f && !tablet) {
        setConstant(kQrWidth, portrait ? 200 : 100);
        setConstant(kQrHeight, portrait ? 200 : 100);
    }
    if (version < 7.0f && !tablet) {
        setConstant(kSetUpLaterInterval, 10);
    }
    if (isViewLoaded()) {
        view()->setNeedsLayout();
    }
}

void VQConnectDevicesViewController::willAnimateRotationToInterfaceOrientation(int orientation, double)
{
    if (systemVersion() < 7.0f) {
        applyFrames(fw::ui::isLandscape(orientation));
    }
    updateViewConstraints();
}

void VQConnectDevicesViewController::changeLayoutToPortrait()
{
    applyFrames(false);
}

void VQConnectDevicesViewController::changeLayoutToLandscape()
{
    applyFrames(true);
}

void VQConnectDevicesViewController::applyFrames(bool landscape)
{
    if (!isViewLoaded()) {
        return;
    }
    if (auto root = std::dynamic_pointer_cast<ConnectLayoutView>(view())) {
        root->framesFixed = true;
    }
    const bool tablet = isTablet();
    for (const FrameRow& row : kOldFrames) {
        for (const auto& found : view()->subviews()) {
            if (found->accessibilityIdentifier() != row.view) {
                continue;
            }
            found->setFrame(tablet ? (landscape ? row.tabletLandscape : row.tabletPortrait)
                                   : (landscape ? row.phoneLandscape : row.phonePortrait));
        }
    }
    showDownloadText();
}
