/*
 * Shows the facts about one photo or album as a table of title and value rows, and can also return
 * them as plain text summaries. initWithObject stores the object and at once turns it into joined
 * strings in tableDataSource_; rows, heights and the popover size are read from those strings, so
 * later changes to the object do not appear in the table. viewDidLoad connects the table and sizes
 * the popover, which needs the rows built earlier. Tablets get a navigation bar inside the page,
 * while other devices use the holding controller's bar.
 */
#include "vql_detail_view_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "browse_support.h"
#include "fw_bundle.h"
#include "fw_imageio.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"
#include "vql_scene_handler.h"

using namespace fw::ui;

namespace {

constexpr double kCellWidth = 600;
constexpr double kTitleX = 15, kTitleWidth = 180;
// 205 + 380 = 585 leaves 15 points free at the right of the 600-point cell, matching kTitleX on
// the left; the title ends at 195, 10 points before the value.
constexpr double kValueX = 205, kValueWidth = 380;
constexpr double kRowPadding = 20;
constexpr double kMeasureHeight = 9999;
constexpr double kCornerRadius = 6;
constexpr double kTitleFontSize = 20;

std::string localized(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

bool detailOnTablet()
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
}

// Replaces a missing text; one that is present but empty stays empty.
std::string orUnknown(const std::optional<std::string>& text)
{
    return text ? *text : localized("STRING_UNKNOWN");
}

std::string sizeOrUnknown(int64_t bytes)
{
    return bytes == 0 ? localized("STRING_UNKNOWN") : VQLPhotoHandler::getFileSize(bytes);
}

std::string dateOrUnknown(const std::shared_ptr<VQLPhoto>& photo)
{
    const std::optional<fw::Date> date = photo->dateTime();
    if (!date) {
        return localized("STRING_UNKNOWN");
    }
    return orUnknown(VQLPhotoHandler::getFormatDateString(fw::Value(*date)));
}

// The photo's resolution row: none for the types whose stored dimensions
// the page does not show.
std::optional<std::string> resolutionRow(const std::shared_ptr<VQLPhoto>& photo, bool everyType)
{
    // Stored dimensions win: the table (everyType false) shows them for asset and cloud photos and
    // drops the row for other types, while the summary (everyType true) shows them whatever the
    // type. Without stored dimensions a Vistrel photo is measured from its file and the rest read
    // as unknown.
    const std::optional<std::string> dimensions = photo->dimensions();
    const int32_t type = photo->type();
    if (dimensions && !dimensions->empty()) {
        if (everyType || type == VQLPhotoTypeAssetsPhoto || type == VQLPhotoTypeCloudPhoto) {
            return *dimensions;
        }
        return std::nullopt;
    }
    if (type == VQLPhotoTypeVistrel) {
        return VQLDetailViewController::imageResolutionOfFile(photo);
    }
    return localized("STRING_UNKNOWN");
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i ? separator : "") + parts[i];
    }
    return out;
}

// A shared album with a missing or empty name is listed by its collectionID, or left blank if that
// is missing too. For other albums a missing name becomes the unknown text, while an empty name
// stays empty.
std::string albumNameRow(const std::shared_ptr<VQLAlbum>& album)
{
    const std::optional<std::string> name = album->albumName();
    if (album->albumType == AlbumTypeShareWithMe || album->albumType == AlbumTypeShareByMe) {
        return name && !name->empty() ? *name : album->collectionID.value_or("");
    }
    return orUnknown(name);
}

std::shared_ptr<View> buildCell()
{
    auto cell = create<VQLDetailCell>();
    cell->setFrame(Rect::make(0, 0, kCellWidth, VQLDetailViewController::kPhoneMinRowHeight));
    auto title = create<Label>();
    title->setFrame(Rect::make(kTitleX, 0, kTitleWidth, VQLDetailViewController::kPhoneMinRowHeight));
    title->setFont(Font::boldSystemFont(15));
    auto value = create<Label>();
    value->setFrame(Rect::make(kValueX, 0, kValueWidth, VQLDetailViewController::kPhoneMinRowHeight));
    value->setFont(Font::systemFont(15));
    // Zero lines means no limit, so a long value can wrap. getLabelHeight takes the font and line
    // break mode from this same label, so a change of style here reaches the measurement too.
    value->setNumberOfLines(0);
    value->setLineBreakMode(LineBreakMode::wordWrap);
    cell->contentView()->addSubview(title);
    cell->contentView()->addSubview(value);
    cell->titleLabel = title;
    cell->subtitleLabel = value;
    return cell;
}

// The outlet names have to match those registered in construct() letter for letter, including the
// spelling of detialTableView. Off the tablet no bar is made, so the navigationBar outlet stays
// empty and the table starts at y = 0.
std::shared_ptr<View> buildPage(NibConnector& connector)
{
    const bool pad = detailOnTablet();
    auto root = create<View>();
    root->setFrame(Rect::make(0, 0, VQLDetailViewController::kPanelWidth, 400));
    root->setBackgroundColor(Color::whiteColor());
    const double top = pad ? NavigationBarHeight : 0;
    if (pad) {
        auto bar = create<NavigationBar>();
        bar->setFrame(Rect::make(0, 0, VQLDetailViewController::kPanelWidth, NavigationBarHeight));
        bar->setAutoresizingMask(AutoresizingFlexibleWidth);
        root->addSubview(bar);
        connector.connectOutlet("navigationBar", bar);
    }
    auto table = create<TableView>(TableViewStyle::plain);
    table->setFrame(Rect::make(0, top, VQLDetailViewController::kPanelWidth, 400 - top));
    table->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    root->addSubview(table);
    connector.connectOutlet("detialTableView", table);
    return root;
}

void registerNibs()
{
    browse::registerNibOnce(VQLDetailCell::kNib, [](NibConnector&) { return buildCell(); });
    browse::registerNibOnce(VQLDetailViewController::kNib, [](NibConnector& c) { return buildPage(c); });
}

} // namespace

// The nib name is passed as the reuse identifier, which is what cellForRowAtIndexPath asks the
// table for.
VQLDetailCell::VQLDetailCell() : TableViewCell(TableViewCellStyle::defaultStyle, kNib) {}

// ---- construction -------------------------------------------------------------------------

std::shared_ptr<VQLDetailViewController> VQLDetailViewController::initWithObject(Target object)
{
    // Creation takes two steps because construct() calls shared_from_this(), which works once a
    // shared_ptr owns the page and not yet inside a constructor.
    std::shared_ptr<VQLDetailViewController> page(new VQLDetailViewController());
    page->construct(std::move(object));
    return page;
}

void VQLDetailViewController::construct(Target object)
{
    registerNibs();
    // The outlets are registered before the nib is named, so they are ready however early the view
    // is loaded. A view of an unexpected class leaves its outlet empty through the cast.
    registerOutlet("detialTableView",
                   [this](std::shared_ptr<View> view) { detialTableView = std::dynamic_pointer_cast<TableView>(view); });
    registerOutlet("navigationBar",
                   [this](std::shared_ptr<View> view) { navigationBar = std::dynamic_pointer_cast<NavigationBar>(view); });
    initWithNibName(std::string(kNib), fw::Bundle::mainBundle());
    setHidesBottomBarWhenPushed(true);
    target_ = std::move(object);
    done = BarButtonItem::withTitle(localized("STRING_DONE"), BarButtonItemStyle::done);
    done->setTarget(std::static_pointer_cast<VQLDetailViewController>(shared_from_this()),
                    [](VQLDetailViewController& page, BarButtonItem&) { page.viewDetailDone(); });
    getInformation();
}

// getSubtitle and cellForRowAtIndexPath look for the same separator, so it has to change in all
// three places.
std::string VQLDetailViewController::setStringFormat(const std::string& title, const std::string& value)
{
    return title + ";" + value;
}

void VQLDetailViewController::getInformation()
{
    // Rows are appended in display order and older ones are not cleared, so a second call would
    // list everything twice; construct() calls this once, after storing target_. An empty target
    // or a null pointer adds no rows.
    auto add = [this](const std::string& title, const std::string& value) {
        tableDataSource_.push_back(setStringFormat(title, value));
    };
    if (const auto* photoSlot = std::get_if<std::shared_ptr<VQLPhoto>>(&target_); photoSlot && *photoSlot) {
        const std::shared_ptr<VQLPhoto>& photo = *photoSlot;
        add(localized("STRING_TITLE"), orUnknown(photo->title()));
        add(localized("STRING_ALBUM"), orUnknown(photo->albumName()));
        add(localized("STRING_FORMAT"), orUnknown(photo->fileFormat()));
        add(localized("STRING_DATE_TAKEN"), dateOrUnknown(photo));
        if (std::optional<std::string> resolution = resolutionRow(photo, false)) {
            add(localized("STRING_RESOLUTION"), *resolution);
        }
        add(localized("STRING_FILE_SIZE"), sizeOrUnknown(static_cast<int64_t>(photo->fileSize())));
        if (photo->sourceType() == VQLSourceTypeSBM) {
            add(kRecipientListTitle, photo->recipientList().value_or(""));
        }
        if (photo->sourceType() == VQLSourceTypeSWM) {
            add(kShareAccountTitle, photo->shareAccount().value_or(""));
        }
    } else if (const auto* albumSlot = std::get_if<std::shared_ptr<VQLAlbum>>(&target_); albumSlot && *albumSlot) {
        const std::shared_ptr<VQLAlbum>& album = *albumSlot;
        add(localized("STRING_ALBUM"), albumNameRow(album));
        add(localized("STRING_PHOTO_NUMBER"), std::to_string(album->photoCount));
        add(localized("STRING_VIDEO_NUMBER"), std::to_string(album->videoCount));
        add(localized("STRING_DETAIL_TOTALSIZE"), sizeOrUnknown(album->itemTotalSize));
        if (album->albumType == AlbumTypeShareByMe) {
            add(kRecipientListTitle, joined(album->recipientList, ", "));
        }
        if (album->albumType == AlbumTypeShareWithMe) {
            add(kShareAccountTitle, album->shareAccount.value_or(""));
        }
    }
}

std::string VQLDetailViewController::imageResolutionOfFile(const std::shared_ptr<VQLPhoto>& photo)
{
    // Both numbers stay 0 without a local URL, an image source that opens, or at least one image
    // in it, giving "0 x 0". A missing property counts as 0 too, and fractions are cut off: 4032.0
    // and 3024.0 give "4032 x 3024".
    int64_t width = 0, height = 0;
    if (const std::optional<fw::URL> url = photo->localURL()) {
        if (std::optional<fw::imageio::ImageSource> source = fw::imageio::ImageSource::fromURL(*url);
            source && source->count() > 0) {
            const fw::Dictionary properties = source->propertiesAtIndex(0);
            auto number = [&](const char* key) -> int64_t {
                auto it = properties.find(key);
                return it == properties.end() ? 0 : static_cast<int64_t>(std::trunc(it->second.doubleValue()));
            };
            width = number("PixelWidth");
            height = number("PixelHeight");
        }
    }
    return std::to_string(width) + " x " + std::to_string(height);
}

// ---- rows and heights -----------------------------------------------------------------------

std::optional<std::string> VQLDetailViewController::getSubtitle(size_t row) const
{
    // For the row Title;Beach the result is Beach. A row past the end gives nothing, a text
    // without a separator comes back whole, and one ending in the separator gives an empty value,
    // which getLabelHeight treats as no text.
    if (row >= tableDataSource_.size()) {
        return std::nullopt;
    }
    const std::string& text = tableDataSource_[row];
    const size_t cut = text.rfind(';');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

int64_t VQLDetailViewController::getLabelHeight(size_t row)
{
    double h = 0;
    auto cell = std::dynamic_pointer_cast<VQLDetailCell>(browse::loadNib(VQLDetailCell::kNib));
    std::shared_ptr<Label> label = cell ? cell->subtitleLabel.lock() : nullptr;
    const std::optional<std::string> value = getSubtitle(row);
    if (label && value && !value->empty()) {
        label->setText(*value);
        label->sizeToFit();
        const double w = label->frame().width();
        h = TextMetrics::shared().sizeWithFont(*value, label->font(), Size{w, kMeasureHeight}, label->lineBreakMode())
                .height;
    }
    const int64_t height = static_cast<int64_t>(h + kRowPadding);
    return std::max(height, detailOnTablet() ? kPadMinRowHeight : kPhoneMinRowHeight);
}

// Sums the measured rows plus a padding for each, chosen by whether the target is an album: three
// rows of 50 with padding p come to 3 * (50 + p). The padding counts towards the popover size;
// heightForRowAtIndexPath does not include it.
int64_t VQLDetailViewController::getPadTotalHeight()
{
    if (tableDataSource_.empty()) {
        return 0;
    }
    const bool album = std::holds_alternative<std::shared_ptr<VQLAlbum>>(target_);
    int64_t total = 0;
    for (size_t row = 0; row < tableDataSource_.size(); ++row) {
        total += getLabelHeight(row) + (album ? kAlbumPadding : kPhonePadding);
    }
    return total;
}

// ---- the table ------------------------------------------------------------------------------

size_t VQLDetailViewController::numberOfRowsInSection(TableView&, size_t)
{
    return tableDataSource_.size();
}

std::optional<double> VQLDetailViewController::heightForRowAtIndexPath(TableView&, const IndexPath& indexPath)
{
    return static_cast<double>(getLabelHeight(indexPath.row));
}

// A recycled cell is tried first, then a new one from the nib; failing both, a plain cell is
// returned so that the table does not receive null. The row has to lie inside tableDataSource_,
// whose size numberOfRowsInSection reports.
std::shared_ptr<TableViewCell> VQLDetailViewController::cellForRowAtIndexPath(TableView& table,
                                                                              const IndexPath& indexPath)
{
    auto cell = std::dynamic_pointer_cast<VQLDetailCell>(table.dequeueReusableCell(VQLDetailCell::kNib));
    if (!cell) {
        cell = std::dynamic_pointer_cast<VQLDetailCell>(browse::loadNib(VQLDetailCell::kNib));
    }
    if (!cell) {
        return std::make_shared<TableViewCell>();
    }
    const size_t row = indexPath.row;
    const double h = static_cast<double>(getLabelHeight(row));
    const std::string& text = tableDataSource_[row];
    const std::string title = text.substr(0, text.find(';'));
    for (auto [weak, value] : {std::pair{cell->titleLabel, title}, std::pair{cell->subtitleLabel, *getSubtitle(row)}}) {
        if (auto label = weak.lock()) {
            label->setText(value);
            // A recycled cell carries the label heights of its former row, so both labels are set
            // to the height heightForRowAtIndexPath reports for this one.
            Rect frame = label->frame();
            frame.size.height = h;
            label->setFrame(frame);
        }
    }
    cell->setBackgroundColor(Color::whiteColor());
    return cell;
}

// ---- the view -------------------------------------------------------------------------------

void VQLDetailViewController::viewDidLoad()
{
    VQLBaseViewController::viewDidLoad();
    if (auto table = detialTableView.lock()) {
        table->setDataSource(std::dynamic_pointer_cast<TableViewDataSource>(shared_from_this()));
        table->setDelegate(std::dynamic_pointer_cast<TableViewDelegate>(shared_from_this()));
    }
    showPhotoColorToNavigationBar();
    const std::string title = localized("STRING_DETAIL_TITLE");
    // The bar inside the tablet page is not run by a navigation controller, so it needs an item of
    // its own with title label and Done button. Masking to the layer's bounds makes the rounded
    // corners cut off the bar and the table as well.
    if (detailOnTablet()) {
        view()->layer()->setCornerRadius(kCornerRadius);
        view()->layer()->setMasksToBounds(true);
        auto label = create<Label>();
        label->setBackgroundColor(Color::clearColor());
        label->setTextColor(Color::blackColor());
        label->setFont(Font::fontWithName("HelveticaNeue-Bold", kTitleFontSize));
        label->setText(title);
        label->sizeToFit();
        padItem_ = std::make_shared<NavigationItem>();
        padItem_->setTitleView(label);
        done->setTitle(localized("STRING_DONE"));
        padItem_->setRightBarButtonItem(done);
        navitaionItem = padItem_;
        if (auto bar = navigationBar.lock()) {
            bar->setItems({padItem_});
        }
    } else {
        // The title the holding navigation bar shows while the page is on top.
        navigationItem()->setTitle(title);
    }
    const bool album = std::holds_alternative<std::shared_ptr<VQLAlbum>>(target_);
    const double least = album ? kAlbumPopoverMinHeight : kPhotoPopoverMinHeight;
    // The rows exist since construction, so the size can be worked out here; a short list still
    // gets the minimum height for its kind of target.
    popoverSize_ = Size{kPanelWidth, std::max(static_cast<double>(getPadTotalHeight()), least)};
}

void VQLDetailViewController::viewWillAppear(bool animated)
{
    VQLBaseViewController::viewWillAppear(animated);
    // The page shown before may have hidden the bar; it is brought back without animation, and
    // outside a navigation controller nothing happens.
    if (auto nav = navigationController()) {
        nav->setNavigationBarHidden(false, false);
    }
}

void VQLDetailViewController::viewDidUnload()
{
    // Drops the page's hold on the target and the bar items, but keeps tableDataSource_, so the
    // row texts can outlive the object they came from.
    target_ = std::monostate{};
    detialTableView.reset();
    navigationBar.reset();
    navitaionItem.reset();
    padItem_.reset();
    done.reset();
    VQLBaseViewController::viewDidUnload();
}

unsigned VQLDetailViewController::supportedInterfaceOrientations() const
{
    return InterfaceOrientationMaskAll;
}

// The page does not close itself: Done is passed to detailDelegate, and if that is gone the tap
// has no effect.
void VQLDetailViewController::viewDetailDone()
{
    if (auto host = detailDelegate.lock()) {
        host->viewDetailDone();
    }
}

void VQLDetailViewController::showPhotoColorToNavigationBar()
{
    VQLSceneHandler::setNavigationColor(navigationController());
}

void VQLDetailViewController::reviseBackButton()
{
    // The platform's custom button type (101) is a plain button here.
    auto button = create<Button>();
    const std::optional<Image> image = imageNamed("img_nav_back");
    button->setImage(image, ControlState::normal);
    // The button takes its size from the image; without one it gets zero size but is still
    // installed.
    const Size size = image ? image->size() : Size{};
    button->setFrame(Rect::make(0, 0, size.width, size.height));
    button->addTarget(std::static_pointer_cast<VQLDetailViewController>(shared_from_this()),
                      [](VQLDetailViewController& page, Control&) { page.back(); }, ControlEvent::touchUpInside);
    navigationItem()->setLeftBarButtonItem(BarButtonItem::withCustomView(button));
}

void VQLDetailViewController::back()
{
    if (auto nav = navigationController()) {
        nav->popViewController(true);
    }
}

// ---- summaries ------------------------------------------------------------------------------

std::string VQLDetailViewController::getAlbumDetailInformation(const std::shared_ptr<VQLAlbum>& album)
{
    // A null album gives an empty text. Unlike in the table, a shared album without a name reads
    // as unknown here, since albumNameRow and its collectionID fallback are not used.
    if (!album) {
        return {};
    }
    std::string text = localized("STRING_TITLE") + " : " + orUnknown(album->albumName());
    text += "\n" + localized("STRING_PHOTO_NUMBER") + " : " + std::to_string(album->photoCount);
    text += "\n" + localized("STRING_VIDEO_NUMBER") + " : " + std::to_string(album->videoCount);
    text += "\n" + localized("STRING_FILE_SIZE") + " : " + sizeOrUnknown(album->itemTotalSize);
    return text;
}

std::string VQLDetailViewController::getPhotoDetailInformation(const std::shared_ptr<VQLPhoto>& photo)
{
    // The photo is read directly and not through tableDataSource_, so the text reflects its state
    // at the time of the call.
    if (!photo) {
        return {};
    }
    std::string text = localized("STRING_TITLE") + " : " + orUnknown(photo->title());
    text += "\n" + localized("STRING_FORMAT") + " : " + orUnknown(photo->fileFormat());
    text += "\n" + localized("STRING_DATE_TAKEN") + " : " + dateOrUnknown(photo);
    text += "\n" + localized("STRING_ALBUM") + " : " + orUnknown(photo->albumName());
    // With everyType true resolutionRow returns a text on every path, so the empty fallback is not
    // reached.
    text += "\n" + localized("STRING_RESOLUTION") + " : " + resolutionRow(photo, true).value_or("");
    text += "\n" + localized("STRING_FILE_SIZE") + " : " + sizeOrUnknown(static_cast<int64_t>(photo->fileSize()));
    return text;
}
