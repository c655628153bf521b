// The detail page: the information of one photo or one album as rows of a
// title and a value. A phone pushes it; a tablet shows its view as a panel
// over a dimmed overlay and closes it when the page's Done asks its
// delegate. The rows are fixed when the page is made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw_ui_bars.h"
#include "fw_ui_table.h"
#include "vql_analytics_manager.h"

class VQLAlbum;
class VQLPhoto;

class VQLDetailDelegate {
public:
    virtual ~VQLDetailDelegate() = default;
    // Close the page.
    virtual void viewDetailDone() = 0;
};

// A row: the title on the left, the value beside it.
class VQLDetailCell : public fw::ui::TableViewCell {
public:
    static constexpr const char* kNib = "VQLDetailCell";
    VQLDetailCell();
    std::weak_ptr<fw::ui::Label> titleLabel;
    std::weak_ptr<fw::ui::Label> subtitleLabel;
};

class VQLDetailViewController : public VQLBaseViewController,
                                public fw::ui::TableViewDataSource,
                                public fw::ui::TableViewDelegate {
public:
    static constexpr const char* kNib = "VQLDetailViewController";
    static constexpr const char* kRecipientListTitle = "Recipient list";
    static constexpr const char* kShareAccountTitle = "Share account";
    static constexpr double kPanelWidth = 600;
    static constexpr int64_t kPhonePadding = 10;
    static constexpr int64_t kAlbumPadding = 15;
    static constexpr int64_t kPhoneMinRowHeight = 50;
    static constexpr int64_t kPadMinRowHeight = 30;
    static constexpr double kPhotoPopoverMinHeight = 250;
    static constexpr double kAlbumPopoverMinHeight = 200;

    using Target = std::variant<std::monostate, std::shared_ptr<VQLPhoto>, std::shared_ptr<VQLAlbum>>;

    static std::shared_ptr<VQLDetailViewController> initWithObject(Target object);
    std::string screenClassName() const override { return "VQLDetailViewController"; }

    int64_t getPadTotalHeight();
    int64_t getLabelHeight(size_t row);
    std::optional<std::string> getSubtitle(size_t row) const;
    static std::string setStringFormat(const std::string& title, const std::string& value);
    const std::vector<std::string>& rows() const { return tableDataSource_; }
    const Target& targetObject() const { return target_; }

    // The Done button's action.
    void viewDetailDone();
    void showPhotoColorToNavigationBar();
    void reviseBackButton();
    void back();

    // One text of the same information, for a caller that wants a summary.
    static std::string getAlbumDetailInformation(const std::shared_ptr<VQLAlbum>& album);
    static std::string getPhotoDetailInformation(const std::shared_ptr<VQLPhoto>& photo);
    // "%d x %d" of the image in the file, "0 x 0" when none can be read.
    static std::string imageResolutionOfFile(const std::shared_ptr<VQLPhoto>& photo);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;
    unsigned supportedInterfaceOrientations() const override;
    fw::ui::Size popoverContentSize() const { return popoverSize_; }

    size_t numberOfRowsInSection(fw::ui::TableView&, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(fw::ui::TableView&, const fw::ui::IndexPath& indexPath) override;

    std::weak_ptr<VQLDetailDelegate> detailDelegate;
    std::weak_ptr<fw::ui::TableView> detialTableView;
    std::weak_ptr<fw::ui::NavigationBar> navigationBar;
    std::weak_ptr<fw::ui::NavigationItem> navitaionItem;
    std::shared_ptr<fw::ui::BarButtonItem> done;

private:
    VQLDetailViewController() = default;
    void construct(Target object);
    void getInformation();

    Target target_;
    std::vector<std::string> tableDataSource_;
    // The pad's navigation item, kept by the page (the bar holds it too).
    std::shared_ptr<fw::ui::NavigationItem> padItem_;
    fw::ui::Size popoverSize_;
};
