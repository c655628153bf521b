// The first run's backup and import pages. Each only reports the user's
// answer to its delegate (the application delegate), which applies it.
// Main thread only, except the import's reading of the camera roll.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app_views.h"
#include "fw_ui_collection.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"
#include "vql_analytics_manager.h"

// Whether automatic backup starts now, and whether it may use the mobile
// network (a check box, shown only on a device with a mobile interface).
class VQLEnableArchiveViewController final : public VQLBaseViewController {
public:
    static constexpr const char* kLogClass = "VQLEnableArchiveViewController";
    static constexpr const char* kNibName = "VQLEnableArchiveViewController";
    std::string screenClassName() const override { return kLogClass; }

    VQLEnableArchiveViewController();
    ~VQLEnableArchiveViewController() override;

    std::weak_ptr<VQLEnableArchiveViewControllerDelegate> delegate;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void updateViewConstraints() override;

    void useMobileNetworkToggleButtonTouchDown();
    void clickEnableAutoArchive();
    void cancelButtonTouchDown();

    std::shared_ptr<fw::ui::Button> useMobileNetworkToggleButton() const { return toggle_.lock(); }
    std::shared_ptr<fw::ui::Button> enableAutoArichiveButton() const { return enable_.lock(); }
    std::shared_ptr<fw::ui::Button> cancelButton() const { return cancel_.lock(); }
    // The constant of the named constraint (none when the file has none).
    std::optional<double> constant(const char* name);

private:
    std::weak_ptr<fw::ui::Button> toggle_, enable_, cancel_;
    std::weak_ptr<fw::ui::Label> autoArchiveLable_, autoArchiveDescriptionLable_;
};

// Adds the camera roll to the personal cloud at once, or skips.
class VQLImportViewController final : public fw::ui::ViewController, public ImportPage {
public:
    static constexpr const char* kLogClass = "VQLImportViewController";
    static constexpr const char* kNibName = "VQLImportViewController";

    VQLImportViewController();
    ~VQLImportViewController() override;

    std::weak_ptr<VQLImportViewControllerDelegate> delegate;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateViewConstraints() override;

    void didClickQuickImportButton();
    void didClickManuallyImportButton();
    void clickSkipButton();
    void completeImportPage();
    // On a thread of its own: every camera-roll photo queued for backup,
    // then the upload queue woken once.
    static void uploadAllAssets();

    // Dismisses the manual selection and drops it.
    void closeImportAlbum();
    std::shared_ptr<fw::ui::NavigationController> importAlbumNVC() const { return importAlbumNVC_; }

    std::shared_ptr<fw::ui::Button> quickImportButton() const { return quick_.lock(); }
    std::shared_ptr<fw::ui::Button> manuallyImportButton() const { return manual_.lock(); }
    std::shared_ptr<fw::ui::Button> skipButton() const { return skip_.lock(); }
    std::optional<double> constant(const char* name);

private:
    // The manual selection over the camera roll's album.
    void showImportAlbums(const std::shared_ptr<VQLAlbum>& cameraRoll);

    std::weak_ptr<fw::ui::Button> quick_, manual_, skip_;
    std::weak_ptr<fw::ui::Label> titleLabel_, descriptionLabel_;
    std::shared_ptr<fw::ui::NavigationController> importAlbumNVC_;
};

// The device's photo albums, one step back from the camera roll's picker in
// the manual selection. The album list arrives on another thread; it is
// read and replaced only on the main queue.
class VQLImportAlbumsViewController final : public fw::ui::ViewController,
                                            public fw::ui::CollectionViewDataSource,
                                            public fw::ui::CollectionViewDelegateFlowLayout {
public:
    static constexpr const char* kCellID = "VQLListCell";
    static constexpr const char* kDefaultPoster = "default.png";
    static constexpr double kTabletCellWidth = 192;
    static constexpr double kTabletCellHeight = 232;
    static constexpr double kPhoneRowHeight = 74;

    VQLImportAlbumsViewController();
    std::weak_ptr<VQLImportViewControllerDelegate> delegate;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;
    void initCollectionView();
    void updateNavigationItem();
    void cancelButtonClick();
    void loadContent();
    // The album's poster fetched and put into its cell, when the album is
    // still listed and its cell on screen.
    void updatePoster(const std::shared_ptr<VQLAlbum>& album);

    size_t numberOfItemsInSection(fw::ui::CollectionView& collection, size_t section) override;
    std::shared_ptr<fw::ui::CollectionViewCell> cellForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                                       const fw::ui::IndexPath& indexPath) override;
    void didSelectItemAtIndexPath(fw::ui::CollectionView& collection, const fw::ui::IndexPath& indexPath) override;
    std::optional<fw::ui::Size> sizeForItemAtIndexPath(fw::ui::CollectionView& collection,
                                                       const fw::ui::IndexPath& indexPath) override;

    std::shared_ptr<fw::ui::CollectionView> collectionView() const { return collectionView_; }
    const std::vector<std::shared_ptr<VQLAlbum>>& dataSource() const { return dataSource_; }

private:
    std::shared_ptr<fw::ui::CollectionView> collectionView_;
    std::vector<std::shared_ptr<VQLAlbum>> dataSource_;
};

// The first-run pages the shell builds: the backup, import and
// connect-devices pages.
class VQLShellOnboardingPages final : public OnboardingPageFactory {
public:
    std::shared_ptr<fw::ui::ViewController> makeImportPage(std::weak_ptr<FirstRunPageDelegate> delegate) override;
    std::shared_ptr<fw::ui::ViewController> makeEnableArchivePage(std::weak_ptr<FirstRunPageDelegate> delegate) override;
    std::shared_ptr<fw::ui::ViewController> makeConnectDevicesPage(
        const std::string& setUpPC, const std::string& appName, const std::string& urlString,
        const std::string& qrCodeImageName, std::weak_ptr<FirstRunPageDelegate> delegate) override;

    static void install();
};
