#include "vql_onboarding_pages.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text.h"
#include "manager_views.h"
#include "settings_support.h"
#include "shell_functions.h"
#include "vq_buttons.h"
#include "vq_connect_devices_view_controller.h"
#include "vql_scene_handler.h"
#include "vql_preferences.h"

namespace {

using settings_support::constantOf;
using settings_support::ConstantsLayoutView;
using settings_support::outletInto;
using settings_support::settingsText;

bool onTablet()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

void addConstraints(fw::ui::View& root, std::initializer_list<std::pair<const char*, double>> constants)
{
    for (const auto& [name, value] : constants) {
        root.addConstraint(fw::ui::LayoutConstraint::make(name, value));
    }
}

void setConstants(fw::ui::View& root, std::initializer_list<std::pair<const char*, double>> constants)
{
    for (const auto& [name, value] : constants) {
        if (auto constraint = root.constraintNamed(name)) {
            constraint->setConstant(value);
        }
    }
}

// An underlined white title for the pages' quiet buttons.
fw::ui::AttributedString underlinedWhite(const std::string& title)
{
    fw::ui::TextAttributes look;
    look.underline = fw::ui::UnderlineStyle::single;
    look.color = fw::ui::Color::whiteColor();
    fw::ui::AttributedString text(title);
    text.addAttributes(look, fw::ui::TextRange{0, text.length()});
    return text;
}

const fw::ui::Color kPageColour = fw::ui::Color::colorWithRed(1.0, 0.369, 0.122, 1.0);

std::shared_ptr<fw::ui::Label> pageLabel(double size)
{
    auto label = fw::ui::create<fw::ui::Label>();
    label->setTextColor(fw::ui::Color::whiteColor());
    label->setTextAlignment(fw::ui::TextAlignment::center);
    label->setNumberOfLines(0);
    label->setFont(fw::ui::Font::systemFont(size));
    return label;
}

// ---- the backup page's interface file ----------------------------------------

void registerEnableArchiveNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            VQLEnableArchiveViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<ConstantsLayoutView>();
                root->setBackgroundColor(kPageColour);
                const auto place = [&](const std::shared_ptr<fw::ui::View>& view, const char* outlet) {
                    root->place(connector, view, outlet);
                };
                auto image = fw::ui::create<fw::ui::ImageView>(fw::ui::imageNamed("img_auto_archive"));
                image->setAccessibilityIdentifier("image");
                root->addSubview(image);
                place(pageLabel(24), "autoArchiveLable");
                place(pageLabel(15), "autoArchiveDescriptionLable");
                auto toggle = fw::ui::create<fw::ui::Button>();
                toggle->setTitleColor(fw::ui::Color::whiteColor(), fw::ui::ControlState::normal);
                // A check box: ticked while selected.
                toggle->setImage(fw::ui::imageNamed("check_box_off"), fw::ui::ControlState::normal);
                toggle->setImage(fw::ui::imageNamed("check_box_on"), fw::ui::ControlState::selected);
                place(toggle, "useMobileNetworkToggleButton");
                connector.connectAction(*toggle, fw::ui::ControlEvent::touchDown,
                                        "useMobileNetworkToggleButtonTouchDown:");
                auto enable = fw::ui::create<fw::ui::Button>();
                enable->setBackgroundColor(fw::ui::Color::whiteColor());
                enable->setTitleColor(kPageColour, fw::ui::ControlState::normal);
                place(enable, "enableAutoArichiveButton");
                connector.connectAction(*enable, fw::ui::ControlEvent::touchUpInside, "clickEnableAutoArchive:");
                auto cancel = fw::ui::create<fw::ui::Button>();
                place(cancel, "cancelButton");
                connector.connectAction(*cancel, fw::ui::ControlEvent::touchDown, "cancelButtonTouchDown:");
                addConstraints(*root, {{"imageHeightContraints", 180},
                                       {"autoArchiveMessageConstrains", -24},
                                       {"enableButtonBottomConstrains", 68},
                                       {"notNowButtonBottomContrains", 20},
                                       {"enableButtonXConstrains", 0},
                                       {"notNowButtonXConstrains", 0},
                                       {"ImageVerticalSpaceToAutoArchive", 25},
                                       {"autoArchiveVerticalSpaceToCenter", 45},
                                       {"useMobileNetworkVerticalSpaceToCenter", 20}});
                root->layout = [](ConstantsLayoutView& r) {
                    const fw::ui::Rect b = r.bounds();
                    const double cx = b.size.width / 2;
                    const double cy = b.size.height / 2;
                    const double w = std::min(285.0, b.size.width - 24);
                    const double labelTop = cy - r.get("autoArchiveVerticalSpaceToCenter") - 34;
                    const double imageHeight = r.get("imageHeightContraints");
                    r.part("image")->setFrame(fw::ui::Rect::make(
                        cx - imageHeight / 2, labelTop - r.get("ImageVerticalSpaceToAutoArchive") - imageHeight,
                        imageHeight, imageHeight));
                    r.part("autoArchiveLable")->setFrame(fw::ui::Rect::make(12, labelTop, b.size.width - 24, 34));
                    r.part("autoArchiveDescriptionLable")
                        ->setFrame(fw::ui::Rect::make(24, labelTop + 34 - r.get("autoArchiveMessageConstrains") - 24,
                                                      b.size.width - 48, 60));
                    r.part("useMobileNetworkToggleButton")
                        ->setFrame(fw::ui::Rect::make(cx - w / 2, cy + r.get("useMobileNetworkVerticalSpaceToCenter") + 40,
                                                      w, 30));
                    const double enableY = b.size.height - r.get("enableButtonBottomConstrains") - 44;
                    const double cancelY = b.size.height - r.get("notNowButtonBottomContrains") - 44;
                    r.part("enableAutoArichiveButton")
                        ->setFrame(fw::ui::Rect::make(cx - w / 2 + r.get("enableButtonXConstrains"),
                                                      enableY, w, 44));
                    r.part("cancelButton")
                        ->setFrame(fw::ui::Rect::make(cx - w / 2 + r.get("notNowButtonXConstrains"), cancelY, w, 44));
                };
                return root;
            });
    });
}

// ---- the import page's interface file -----------------------------------------

void registerImportNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            VQLImportViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<ConstantsLayoutView>();
                root->setBackgroundColor(kPageColour);
                const auto place = [&](const std::shared_ptr<fw::ui::View>& view, const char* outlet) {
                    root->place(connector, view, outlet);
                };
                auto image = fw::ui::create<fw::ui::ImageView>(fw::ui::imageNamed("img_import_photos"));
                image->setAccessibilityIdentifier("image");
                root->addSubview(image);
                place(pageLabel(22), "titleLabel");
                place(pageLabel(15), "descriptionLabel");
                const auto button = [&](const char* outlet, const char* action) {
                    auto made = fw::ui::create<fw::ui::Button>();
                    made->setBackgroundColor(fw::ui::Color::whiteColor());
                    made->setTitleColor(kPageColour, fw::ui::ControlState::normal);
                    place(made, outlet);
                    connector.connectAction(*made, fw::ui::ControlEvent::touchUpInside, action);
                };
                button("quickImportButton", "didClickQuickImportButton:");
                button("manuallyImportButton", "didClickManuallyImportButton:");
                auto skip = fw::ui::create<fw::ui::Button>();
                place(skip, "skipButton");
                connector.connectAction(*skip, fw::ui::ControlEvent::touchUpInside, "clickSkipButton:");
                addConstraints(*root, {{"imageVerticalHeight", 80},
                                       {"titleVerticalHeight", 40},
                                       {"descriptionVerticalHeight", 22},
                                       {"firstButtonVerticalHeight", 53},
                                       {"secondButtonVerticalHeight", 27},
                                       {"skipBottomVerticalHeight", 30},
                                       {"firstCenterX", 0},
                                       {"secondButtonCenterX", 0},
                                       {"firstButtonWidth", 285},
                                       {"secondButtonWidth", 285}});
                root->layout = [](ConstantsLayoutView& r) {
                    const fw::ui::Rect b = r.bounds();
                    const double cx = b.size.width / 2;
                    double y = r.get("imageVerticalHeight");
                    r.part("image")->setFrame(fw::ui::Rect::make(cx - 60, y, 120, 120));
                    y += 120 + r.get("titleVerticalHeight");
                    r.part("titleLabel")->setFrame(fw::ui::Rect::make(12, y, b.size.width - 24, 60));
                    y += 60 + r.get("descriptionVerticalHeight");
                    r.part("descriptionLabel")->setFrame(fw::ui::Rect::make(24, y, b.size.width - 48, 44));
                    y += 44 + r.get("firstButtonVerticalHeight");
                    const double first = r.get("firstButtonWidth");
                    const double second = r.get("secondButtonWidth");
                    r.part("quickImportButton")
                        ->setFrame(fw::ui::Rect::make(cx - first / 2 + r.get("firstCenterX"), y, first, 44));
                    // Side by side the second button shares the first one's
                    // row (its spacing is negative then).
                    const double secondY = y + 44 + r.get("secondButtonVerticalHeight");
                    r.part("manuallyImportButton")
                        ->setFrame(fw::ui::Rect::make(cx - second / 2 + r.get("secondButtonCenterX"),
                                                      std::max(y, secondY), second, 44));
                    r.part("skipButton")
                        ->setFrame(fw::ui::Rect::make(cx - 60, b.size.height - r.get("skipBottomVerticalHeight") - 30,
                                                      120, 30));
                };
                return root;
            });
    });
}

} // namespace

// ---- backup page ------------------------------------------------------------------

VQLEnableArchiveViewController::VQLEnableArchiveViewController()
{
    registerEnableArchiveNib();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    registerOutlet("useMobileNetworkToggleButton", outletInto(toggle_));
    registerOutlet("enableAutoArichiveButton", outletInto(enable_));
    registerOutlet("cancelButton", outletInto(cancel_));
    registerOutlet("autoArchiveLable", outletInto(autoArchiveLable_));
    registerOutlet("autoArchiveDescriptionLable", outletInto(autoArchiveDescriptionLable_));
    registerAction("useMobileNetworkToggleButtonTouchDown:",
                   [this](fw::ui::Control&) { useMobileNetworkToggleButtonTouchDown(); });
    registerAction("clickEnableAutoArchive:", [this](fw::ui::Control&) { clickEnableAutoArchive(); });
    registerAction("cancelButtonTouchDown:", [this](fw::ui::Control&) { cancelButtonTouchDown(); });
}

VQLEnableArchiveViewController::~VQLEnableArchiveViewController()
{
    fw::SystemLog("%s dealloc!", kLogClass);
}

void VQLEnableArchiveViewController::viewDidLoad()
{
    VQLBaseViewController::viewDidLoad();
    if (auto cancel = cancel_.lock()) {
        cancel->setAttributedTitle(underlinedWhite(settingsText("STRINGS_NOT_NOW")), fw::ui::ControlState::normal);
        cancel->setNeedsLayout();
    }
    if (auto enable = enable_.lock()) {
        setBackgroundResizable(*enable);
        enable->setTitle(settingsText("STRING_YES_ENABLE_NOW"), fw::ui::ControlState::normal);
    }
    if (auto label = autoArchiveLable_.lock()) {
        label->setText(settingsText("STRING_AUTO_ARCHIVE"));
    }
    if (auto label = autoArchiveDescriptionLable_.lock()) {
        label->setText(settingsText("STRING_VISTREL_FOOTER"));
    }
    if (auto toggle = toggle_.lock()) {
        toggle->setTitle(fw::substitute("  %@", {fw::Value(settingsText("STRING_USE_MOBILE_NETWORK"))}),
                         fw::ui::ControlState::normal);
        toggle->sizeToFit();
        // Without a mobile interface the box is not shown; its state still
        // goes to the delegate and the preference.
        toggle->setHidden(!AppViews::photoHandler()->hasCellular());
    }
}

void VQLEnableArchiveViewController::viewWillDisappear(bool animated)
{
    VQLBaseViewController::viewWillDisappear(animated);
    auto toggle = toggle_.lock();
    const bool mobile = toggle && toggle->isSelected();
    VQLPreferences::setMobileNetworkDownloadingValue(mobile);
    AppViews::facade()->setUseMobileNetwork(mobile);
}

void VQLEnableArchiveViewController::updateViewConstraints()
{
    VQLBaseViewController::updateViewConstraints();
    if (onTablet() || !isViewLoaded()) {
        return;
    }
    fw::ui::View& root = *view();
    const fw::ui::Size size = root.bounds().size;
    if (size.width > size.height) {
        setConstants(root, {{"autoArchiveVerticalSpaceToCenter", 4},
                            {"useMobileNetworkVerticalSpaceToCenter", 5},
                            {"ImageVerticalSpaceToAutoArchive", 4},
                            {"imageHeightContraints", 120},
                            {"autoArchiveMessageConstrains", -26},
                            {"enableButtonBottomConstrains", 16},
                            {"notNowButtonBottomContrains", 16},
                            {"enableButtonXConstrains", 20},
                            {"notNowButtonXConstrains", -140}});
    } else {
        const double h = size.height;
        const auto pick = [h](double a, double b, double c, double d) {
            return h >= 736 ? a : h >= 667 ? b : h >= 568 ? c : d;
        };
        setConstants(root, {{"autoArchiveVerticalSpaceToCenter", pick(72, 45, 32, 12)},
                            {"useMobileNetworkVerticalSpaceToCenter", pick(30, 20, 10, 10)},
                            {"ImageVerticalSpaceToAutoArchive", pick(35, 25, 15, 5)},
                            {"imageHeightContraints", 180},
                            {"autoArchiveMessageConstrains", -24},
                            {"enableButtonBottomConstrains", 68},
                            {"notNowButtonBottomContrains", 20},
                            {"enableButtonXConstrains", 0},
                            {"notNowButtonXConstrains", 0}});
    }
    root.setNeedsLayout();
}

std::optional<double> VQLEnableArchiveViewController::constant(const char* name)
{
    return constantOf(*this, name);
}

void VQLEnableArchiveViewController::useMobileNetworkToggleButtonTouchDown()
{
    if (auto toggle = toggle_.lock()) {
        toggle->setSelected(!toggle->isSelected());
    }
}

void VQLEnableArchiveViewController::clickEnableAutoArchive()
{
    auto toggle = toggle_.lock();
    const bool mobile = toggle && toggle->isSelected();
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("init_enable_auto_backup_click"),
                                                              std::nullopt, mobile ? 1 : 0);
    if (auto target = delegate.lock()) {
        target->enableAutoArchive(true, mobile);
    }
}

void VQLEnableArchiveViewController::cancelButtonTouchDown()
{
    auto toggle = toggle_.lock();
    const bool mobile = toggle && toggle->isSelected();
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("init_skip_auto_backup_click"),
                                                              std::nullopt, mobile ? 1 : 0);
    if (auto target = delegate.lock()) {
        target->enableAutoArchive(false, mobile);
    }
}

// ---- import page ------------------------------------------------------------------

VQLImportViewController::VQLImportViewController()
{
    registerImportNib();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    registerOutlet("quickImportButton", outletInto(quick_));
    registerOutlet("manuallyImportButton", outletInto(manual_));
    registerOutlet("skipButton", outletInto(skip_));
    registerOutlet("titleLabel", outletInto(titleLabel_));
    registerOutlet("descriptionLabel", outletInto(descriptionLabel_));
    registerAction("didClickQuickImportButton:", [this](fw::ui::Control&) { didClickQuickImportButton(); });
    registerAction("didClickManuallyImportButton:", [this](fw::ui::Control&) { didClickManuallyImportButton(); });
    registerAction("clickSkipButton:", [this](fw::ui::Control&) { clickSkipButton(); });
}

VQLImportViewController::~VQLImportViewController()
{
    fw::SystemLog("%s dealloc!", kLogClass);
}

void VQLImportViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    if (auto label = titleLabel_.lock()) {
        label->setText(settingsText("STRING_ADD_PHOTOS_TO_YOUR_PERSONAL_CLOUD"));
    }
    if (auto label = descriptionLabel_.lock()) {
        label->setText(settingsText("STRING_MANAGE_AND_VIEW_ALL_YOUR_PICTURES"));
    }
    for (const auto& [weak, key] : {std::pair{quick_, "STRING_ADD_ALL_PHOTOS"}, std::pair{manual_, "STRING_SELECT_PHOTOS"}}) {
        if (auto button = weak.lock()) {
            setBackgroundResizable(*button);
            button->setTitle(settingsText(key), fw::ui::ControlState::normal);
        }
    }
    if (auto skip = skip_.lock()) {
        skip->setAttributedTitle(underlinedWhite(settingsText("STRING_SKIP")), fw::ui::ControlState::normal);
        skip->setNeedsLayout();
    }
}

void VQLImportViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) {
        nav->setNavigationBarHidden(true, false);
    }
}

void VQLImportViewController::updateViewConstraints()
{
    ViewController::updateViewConstraints();
    if (!isViewLoaded()) {
        return;
    }
    fw::ui::View& root = *view();
    const fw::ui::Size size = root.bounds().size;
    const bool landscape = size.width > size.height;
    if (onTablet()) {
        if (landscape) {
            setConstants(root, {{"imageVerticalHeight", 20},
                                {"firstButtonVerticalHeight", 70},
                                {"secondButtonVerticalHeight", -62},
                                {"firstCenterX", 220},
                                {"secondButtonCenterX", -220}});
        } else {
            setConstants(root, {{"imageVerticalHeight", 98},
                                {"firstButtonVerticalHeight", 51},
                                {"secondButtonVerticalHeight", 72},
                                {"firstCenterX", 0},
                                {"secondButtonCenterX", 0}});
        }
        root.setNeedsLayout();
        return;
    }
    VQLLOG("%s", landscape ? "landscape" : "portriat");
    // The screen's length in the status bar's orientation: its width for
    // the landscape columns, its height for the portrait ones.
    const fw::ui::Size screen = fw::ui::Screen::main().bounds().size;
    const bool barLandscape = fw::ui::isLandscape(fw::ui::Application::sharedApplication()->statusBarOrientation());
    const double longSide = std::max(screen.width, screen.height);
    const double shortSide = std::min(screen.width, screen.height);
    const double length = landscape ? (barLandscape ? longSide : shortSide) : (barLandscape ? shortSide : longSide);
    if (landscape) {
        const bool big = length >= 667;
        setConstants(root, {{"imageVerticalHeight", big ? 20 : (VQLGetAppDelegate()->osVersion() >= 7.0f ? 20 : 0)},
                            {"titleVerticalHeight", big ? 11 : -12},
                            {"descriptionVerticalHeight", big ? 4 : -10},
                            {"firstButtonVerticalHeight", big ? 35 : 10},
                            {"secondButtonVerticalHeight", -42},
                            {"skipBottomVerticalHeight", big ? 30 : 10},
                            {"firstCenterX", big ? -140 : -115},
                            {"secondButtonCenterX", big ? 140 : 115},
                            {"firstButtonWidth", big ? 260 : 200},
                            {"secondButtonWidth", big ? 260 : 200}});
    } else if (length >= 667) {
        setConstants(root, {{"imageVerticalHeight", 80},
                            {"titleVerticalHeight", 40},
                            {"descriptionVerticalHeight", 22},
                            {"firstButtonVerticalHeight", 53},
                            {"skipBottomVerticalHeight", 30}});
    } else if (length >= 568) {
        setConstants(root, {{"imageVerticalHeight", 60},
                            {"descriptionVerticalHeight", 8},
                            {"firstButtonVerticalHeight", 60}});
    } else {
        setConstants(root, {{"imageVerticalHeight", 10},
                            {"titleVerticalHeight", 11},
                            {"descriptionVerticalHeight", 8},
                            {"firstButtonVerticalHeight", 37},
                            {"skipBottomVerticalHeight", 20}});
    }
    if (!landscape) {
        setConstants(root, {{"secondButtonVerticalHeight", 27},
                            {"firstCenterX", 0},
                            {"secondButtonCenterX", 0},
                            {"firstButtonWidth", 285},
                            {"secondButtonWidth", 285}});
    }
    root.setNeedsLayout();
}

std::optional<double> VQLImportViewController::constant(const char* name)
{
    return constantOf(*this, name);
}

void VQLImportViewController::uploadAllAssets()
{
    AppViews::assetsManager()->getAllPhotosFromCameraRoll(
        [](bool*, std::vector<std::shared_ptr<VQLPhoto>> photos) {
            VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::nullopt, std::string("init_quick_import_count"),
                                                                      static_cast<int64_t>(photos.size()));
            VQLLOG("uploadAllAssets count = %ld", static_cast<long>(photos.size()));
            for (const auto& photo : photos) {
                AppViews::vistrelManager()->importPhotoByVistrel(photo);
            }
            AppViews::vistrelManager()->signalUploadQueue();
        });
}

void VQLImportViewController::didClickQuickImportButton()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("init_quick_import_click"), std::nullopt,
                                                              std::nullopt);
    std::thread([] { uploadAllAssets(); }).detach();
    completeImportPage();
}

void VQLImportViewController::didClickManuallyImportButton()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("init_manually_import_click"), std::nullopt,
                                                              std::nullopt);
    // The library answers on its own thread; the picker is shown from the
    // main queue, while the page is still there.
    std::weak_ptr<VQLImportViewController> weak =
        std::static_pointer_cast<VQLImportViewController>(shared_from_this());
    AppViews::photoManager()->getCameraRollAlbum([weak](const std::shared_ptr<VQLAlbum>& cameraRoll) {
        if (!cameraRoll) {
            return;
        }
        fw::dispatch::mainQueue().async([weak, cameraRoll] {
            if (auto page = weak.lock()) {
                page->showImportAlbums(cameraRoll);
            }
        });
    });
}

void VQLImportViewController::showImportAlbums(const std::shared_ptr<VQLAlbum>& cameraRoll)
{
    std::weak_ptr<VQLImportViewControllerDelegate> shared = delegate;
    auto albums = std::make_shared<VQLImportAlbumsViewController>();
    albums->delegate = shared;
    importAlbumNVC_ = fw::ui::NavigationController::initWithRootViewController(albums);
    // The picker shows first; the album list is one step back.
    importAlbumNVC_->pushViewController(AppViews::contentScreens()->makeImportPhotosScreen(cameraRoll, shared), false);
    presentViewController(importAlbumNVC_, true, nullptr);
}

void VQLImportViewController::closeImportAlbum()
{
    if (importAlbumNVC_) {
        importAlbumNVC_->dismissViewController(true, nullptr);
        importAlbumNVC_.reset();
    }
}

void VQLImportViewController::clickSkipButton()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("init_import_skip_click"), std::nullopt,
                                                              std::nullopt);
    completeImportPage();
}

void VQLImportViewController::completeImportPage()
{
    std::weak_ptr<VQLImportViewControllerDelegate> weakDelegate = delegate;
    dismissViewController(true, [weakDelegate] {
        if (auto target = weakDelegate.lock()) {
            target->importPhotoComplete();
        }
    });
}

// ---- album list -------------------------------------------------------------------

VQLImportAlbumsViewController::VQLImportAlbumsViewController() = default;

void VQLImportAlbumsViewController::loadView()
{
    // The grid fills the page; one column of full-width rows on a phone.
    auto layout = std::make_shared<fw::ui::CollectionViewFlowLayout>();
    layout->setMinimumLineSpacing(0);
    layout->setMinimumInteritemSpacing(0);
    collectionView_ = fw::ui::create<fw::ui::CollectionView>(layout);
    collectionView_->setFrame(fw::ui::Rect::make(0, 0, 320, 480));
    collectionView_->setBackgroundColor(fw::ui::Color::whiteColor());
    collectionView_->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
    setView(collectionView_);
}

void VQLImportAlbumsViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    initCollectionView();
    navigationItem()->setTitle(settingsText("STRING_ALBUM"));
    if (auto nav = navigationController()) {
        nav->navigationBar()->setTranslucent(false);
        fw::ui::TextAttributes title;
        title.font = fw::ui::Font::fontWithName("Helvetica Neue", 20);
        title.color = fw::ui::Color::whiteColor();
        nav->navigationBar()->setTitleTextAttributes(title);
        VQLSceneHandler::setNavigationColor(nav);
    }
}

void VQLImportAlbumsViewController::initCollectionView()
{
    if (!collectionView_) {
        return;
    }
    auto self = std::static_pointer_cast<VQLImportAlbumsViewController>(shared_from_this());
    collectionView_->setDataSource(std::static_pointer_cast<fw::ui::CollectionViewDataSource>(self));
    collectionView_->setDelegate(std::static_pointer_cast<fw::ui::CollectionViewDelegateFlowLayout>(self));
    collectionView_->setAlwaysBounceVertical(true);
}

void VQLImportAlbumsViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    updateNavigationItem();
    loadContent();
}

void VQLImportAlbumsViewController::updateNavigationItem()
{
    std::weak_ptr<VQLImportAlbumsViewController> weak =
        std::static_pointer_cast<VQLImportAlbumsViewController>(shared_from_this());
    navigationItem()->setRightBarButtonItem(
        fw::ui::BarButtonItem::withSystemItem(fw::ui::BarButtonSystemItem::cancel, [weak](fw::ui::BarButtonItem&) {
            if (auto page = weak.lock()) {
                page->cancelButtonClick();
            }
        }));
}

void VQLImportAlbumsViewController::cancelButtonClick()
{
    std::weak_ptr<VQLImportViewControllerDelegate> weakDelegate = delegate;
    std::shared_ptr<fw::ui::ViewController> shown = navigationController();
    if (!shown) {
        shown = shared_from_this();
    }
    shown->dismissViewController(true, [weakDelegate] {
        if (auto target = weakDelegate.lock()) {
            target->importPhotoComplete();
        }
    });
}

void VQLImportAlbumsViewController::loadContent()
{
    std::weak_ptr<VQLImportAlbumsViewController> weak =
        std::static_pointer_cast<VQLImportAlbumsViewController>(shared_from_this());
    AppViews::assetsManager()->enumAllAssetsGroup([weak](std::vector<std::shared_ptr<VQLAlbum>>& albums) {
        fw::dispatch::mainQueue().async([weak, albums] {
            if (auto page = weak.lock()) {
                page->dataSource_ = albums;
                if (page->collectionView_) {
                    page->collectionView_->reloadData();
                }
            }
        });
    });
}

size_t VQLImportAlbumsViewController::numberOfItemsInSection(fw::ui::CollectionView&, size_t)
{
    return dataSource_.size();
}

std::shared_ptr<fw::ui::CollectionViewCell> VQLImportAlbumsViewController::cellForItemAtIndexPath(
    fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath)
{
    std::shared_ptr<fw::ui::CollectionViewCell> cell =
        AppViews::contentScreens()->dequeueListCell(collectionView_, indexPath);
    auto list = std::dynamic_pointer_cast<ListCell>(cell);
    if (!list || indexPath.item() >= dataSource_.size()) {
        return cell;
    }
    const std::shared_ptr<VQLAlbum>& album = dataSource_[indexPath.item()];
    list->title()->setText(AppViews::photoHandler()->getAlbumNameFromAlbum(album).value_or(""));
    list->subTitle()->setText(AppViews::photoHandler()->getAlbumCountStringFromAlbum(album).value_or(""));
    if (std::optional<fw::ui::Image> cached = AppViews::photoManager()->getCachedThumbnailByAlbum(album)) {
        list->imageView()->setImage(cached);
    } else {
        list->imageView()->setImage(fw::ui::imageNamed(kDefaultPoster));
        updatePoster(album);
    }
    return cell;
}

void VQLImportAlbumsViewController::updatePoster(const std::shared_ptr<VQLAlbum>& album)
{
    std::weak_ptr<VQLImportAlbumsViewController> weak =
        std::static_pointer_cast<VQLImportAlbumsViewController>(shared_from_this());
    // The poster is asked for off the main queue (the library may be read
    // on the caller's thread) and answered on any thread.
    fw::dispatch::globalQueue().async([weak, album] {
        AppViews::photoManager()->getThumbnailByAlbum(
            album, [weak](const std::shared_ptr<VQLAlbum>& album, std::shared_ptr<fw::ui::Image> answer) {
                if (!answer) {
                    return;
                }
                fw::ui::Image poster = *answer;
                fw::dispatch::mainQueue().async([weak, album, poster] {
                    auto page = weak.lock();
                    if (!page || !page->collectionView_) {
                        return;
                    }
                    const auto& listed = page->dataSource_;
                    const auto at = std::find(listed.begin(), listed.end(), album);
                    if (at == listed.end()) {
                        return;
                    }
                    const auto item = static_cast<size_t>(at - listed.begin());
                    // Only a cell on screen shows it; one scrolled away
                    // fills itself again when it comes back.
                    auto cell = page->collectionView_->cellForItem(fw::ui::IndexPath::forItem(item, 0));
                    if (auto list = std::dynamic_pointer_cast<ListCell>(cell)) {
                        list->imageView()->setImage(poster);
                        cell->setNeedsDisplay();
                    }
                });
            });
    });
}

void VQLImportAlbumsViewController::didSelectItemAtIndexPath(fw::ui::CollectionView&, const fw::ui::IndexPath& indexPath)
{
    fw::SystemLog("indexPath = {%zu, %zu}", indexPath.section, indexPath.item());
    if (indexPath.item() >= dataSource_.size()) {
        return;
    }
    if (auto nav = navigationController()) {
        nav->pushViewController(AppViews::contentScreens()->makeImportPhotosScreen(dataSource_[indexPath.item()], delegate),
                                true);
    }
}

std::optional<fw::ui::Size> VQLImportAlbumsViewController::sizeForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                                  const fw::ui::IndexPath&)
{
    if (onTablet()) {
        return fw::ui::Size{kTabletCellWidth, kTabletCellHeight};
    }
    return fw::ui::Size{collection.bounds().size.width, kPhoneRowHeight};
}

void VQLImportAlbumsViewController::willAnimateRotationToInterfaceOrientation(int, double)
{
    if (collectionView_) {
        collectionView_->reloadData();
    }
}

// ---- the factory ------------------------------------------------------------------

std::shared_ptr<fw::ui::ViewController> VQLShellOnboardingPages::makeImportPage(
    std::weak_ptr<FirstRunPageDelegate> delegate)
{
    auto page = std::make_shared<VQLImportViewController>();
    if (std::shared_ptr<FirstRunPageDelegate> target = delegate.lock()) {
        page->delegate = std::shared_ptr<VQLImportViewControllerDelegate>(target, target.get());
    }
    return page;
}

std::shared_ptr<fw::ui::ViewController> VQLShellOnboardingPages::makeEnableArchivePage(
    std::weak_ptr<FirstRunPageDelegate> delegate)
{
    auto page = std::make_shared<VQLEnableArchiveViewController>();
    if (std::shared_ptr<FirstRunPageDelegate> target = delegate.lock()) {
        page->delegate = std::shared_ptr<VQLEnableArchiveViewControllerDelegate>(target, target.get());
    }
    return page;
}

std::shared_ptr<fw::ui::ViewController> VQLShellOnboardingPages::makeConnectDevicesPage(
    const std::string& setUpPC, const std::string& appName, const std::string& urlString,
    const std::string& qrCodeImageName, std::weak_ptr<FirstRunPageDelegate> delegate)
{
    auto page = std::make_shared<VQConnectDevicesViewController>(setUpPC, appName, urlString, qrCodeImageName);
    if (std::shared_ptr<FirstRunPageDelegate> target = delegate.lock()) {
        page->delegate = std::shared_ptr<VQConnectDevicesViewControllerDelegate>(target, target.get());
    }
    return page;
}

void VQLShellOnboardingPages::install()
{
    AppViews::installOnboardingPages(std::make_shared<VQLShellOnboardingPages>());
}
