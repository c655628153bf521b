// The e-mail share screen's pages and lists: the page types and their set-up,
// the sections, headers, heights and cells of the screen's table, the recent
// recipients, and deleting a current recipient on the edit page.
#include "vql_orvo_share_view_controller.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_text.h"
#include "shell_functions.h"
#include "vql_event_reporter.h"
#include "vql_scene_handler.h"

namespace {

// The screen's one face, in the sizes each place names.
fw::ui::Font screenFont(double size)
{
    return fw::ui::Font::fontWithName("DejaVu Sans", size);
}

// Takes a level of 0 to 255 and divides it for the colour call, which works with 0 to 1: gray(152)
// is about 0.6 in each channel, fully opaque.
fw::ui::Color gray(double level)
{
    return fw::ui::Color::colorWithRed(level / 255.0, level / 255.0, level / 255.0, 1.0);
}

fw::ui::Color rgb(double red, double green, double blue)
{
    return fw::ui::Color::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

std::string text(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "Localizable");
}

// Fetches the localised text and substitutes the count into it, so the place of the number is up
// to each language's text.
std::string countText(const char* key, size_t count)
{
    return fw::substitute(text(key), {fw::Value(static_cast<unsigned long>(count))});
}

// Makes the setter for one outlet. It keeps a reference to the slot, so the slot must live as long
// as the registration; here the slots are members of the controller that registers them. A view of
// another type than the slot's leaves the slot null, which is why the code below tests outlets
// before use.
template <class Slot>
std::function<void(std::shared_ptr<fw::ui::View>)> outletInto(Slot& slot)
{
    using T = typename Slot::element_type;
    return [&slot](std::shared_ptr<fw::ui::View> view) { slot = std::dynamic_pointer_cast<T>(view); };
}

// Height of the picker before it has sized itself. It serves the picker's frame, its height
// constraint and pickerHeight when no picker is connected.
constexpr double kPickerStartHeight = 44;

// The interface file: the screen's table, the suggestion list over it, the
// cell holding the recipients' picker and the cell holding the album name.
void registerShareNib()
{
    static std::once_flag once;
    // The registry is shared, so the registration runs once per process although each constructor
    // calls here. The stored builder makes new views each time it is called, so screens do not
    // share a cell or a picker.
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            VQLOrvoShareViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<fw::ui::View>();
                root->setFrame(fw::ui::Rect::make(0, 0, 375, 667));
                root->setBackgroundColor(fw::ui::Color::whiteColor());
                root->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
                auto share = fw::ui::create<fw::ui::TableView>(fw::ui::TableViewStyle::plain);
                share->setFrame(root->bounds());
                share->setAccessibilityIdentifier("shareTableView");
                share->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
                root->addSubview(share);
                connector.connectOutlet("shareTableView", share);
                // Added after the share table, so it lies over it when shown. It gets no frame
                // here: adjustTableFrame places it under the recipients' row.
                auto suggestions = fw::ui::create<fw::ui::TableView>(fw::ui::TableViewStyle::plain);
                suggestions->setAccessibilityIdentifier("tableView");
                suggestions->setHidden(true);
                root->addSubview(suggestions);
                connector.connectOutlet("tableView", suggestions);

                auto pickerCell = fw::ui::create<fw::ui::TableViewCell>(fw::ui::TableViewCellStyle::defaultStyle,
                                                                        std::string("contactPickerCell"));
                pickerCell->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::none);
                auto picker = std::make_shared<fw::addressbook::BubbleContactPicker>();
                picker->setAccessibilityIdentifier("contactPickerView");
                // Drawn for the 375-point root: 8 points free on each side leave 359.
                // cellForRowAtIndexPath fits the width to the real table later.
                picker->setFrame(fw::ui::Rect::make(8, 0, 359, kPickerStartHeight));
                pickerCell->contentView()->addSubview(picker);
                // viewDidLoad finds this constraint again by its identifier, and didResize then
                // sets its constant; under another identifier it would stay at the start height.
                pickerCell->contentView()->addConstraint(fw::ui::LayoutConstraint::make(
                    VQLOrvoShareViewController::kPickerHeightConstraint, kPickerStartHeight));
                connector.connectOutlet("contactPickerCell", pickerCell);
                connector.connectOutlet("contactPickerView", picker);

                // Like the picker's cell, this one is not put into the root view: it reaches the
                // controller as an outlet, and the table gets it from cellForRowAtIndexPath.
                auto nameCell = fw::ui::create<fw::ui::TableViewCell>(fw::ui::TableViewCellStyle::defaultStyle,
                                                                      std::string("albumNameCell"));
                nameCell->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::none);
                auto field = fw::ui::create<fw::ui::TextField>();
                field->setAccessibilityIdentifier("albumNameTextField");
                field->setFrame(fw::ui::Rect::make(16, 5, 343, 30));
                nameCell->contentView()->addSubview(field);
                connector.connectOutlet("albumNameCell", nameCell);
                connector.connectOutlet("albumNameTextField", field);
                return root;
            });
    });
}

} // namespace

// ---- Construction -------------------------------------------------------------------

VQLOrvoShareViewController::VQLOrvoShareViewController()
{
    // The registration must come before the nib's name is used. The outlet names below have to
    // match those the registered builder connects, or the member stays null. Wiring that needs
    // shared_from_this waits for viewDidLoad, since no shared_ptr owns the object while its
    // constructor runs.
    registerShareNib();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    navigationItem()->setTitle(text("STRING_ORVO_SHARE"));
    registerOutlet("shareTableView", outletInto(shareTableView_));
    registerOutlet("tableView", outletInto(tableView_));
    registerOutlet("contactPickerView", outletInto(contactPickerView_));
    registerOutlet("contactPickerCell", outletInto(contactPickerCell_));
    registerOutlet("albumNameCell", outletInto(albumNameCell_));
    registerOutlet("albumNameTextField", outletInto(albumNameTextField_));
}

VQLOrvoShareViewController::~VQLOrvoShareViewController()
{
    // viewWillDisappear removes the observers too; this covers a screen that is destroyed without
    // that call, because the observer was registered as a raw pointer.
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
}

std::shared_ptr<VQLOrvoShareViewController>
VQLOrvoShareViewController::initWithRecipientList(const std::optional<std::vector<std::string>>& recipients,
                                                  const VQLOrvoShareManager::PhotoList& photos, int32_t type)
{
    auto screen = std::make_shared<VQLOrvoShareViewController>();
    // On the edit page the addresses are the current recipients, kept as plain text until
    // importRecipientList turns them into contacts. On the other pages they are a first selection
    // and pass the same checks as a typed address.
    if (type == VQLOrvoSharePageTypeEditShareList) {
        screen->recipientList_ = recipients.value_or(std::vector<std::string>{});
    } else if (recipients) {
        for (const std::string& address : *recipients) {
            // The view is not loaded yet, so just the selection list is filled: picker, table and
            // button are still null and their steps are skipped. viewDidLoad adds the bubbles
            // afterwards.
            screen->setContactToContactPicker(VQLOrvoShareContact::initWithEmail(address));
        }
    }
    screen->type_ = type;
    screen->sharePhotos_ = photos;
    return screen;
}

std::shared_ptr<VQLOrvoShareViewController> VQLOrvoShareViewController::initShareAlbumPage(const AlbumList& albums)
{
    auto screen = std::make_shared<VQLOrvoShareViewController>();
    screen->type_ = VQLOrvoSharePageTypeShareAlbums;
    screen->shareAlbums_ = albums;
    return screen;
}

std::shared_ptr<VQLOrvoShareViewController>
VQLOrvoShareViewController::initCreateAlbumPage(SharedAlbumList createAlbumList)
{
    auto screen = std::make_shared<VQLOrvoShareViewController>();
    screen->type_ = VQLOrvoSharePageTypeCreateAlbum;
    // The list is shared with whoever passed it, not copied: an album appended through one holder
    // is seen by the other.
    screen->createAlbumList_ = std::move(createAlbumList);
    return screen;
}

// The screens the content screens and the viewer reach through the
// application's e-mail share view.
std::shared_ptr<fw::ui::ViewController>
VQLOrvoShareManager::makeShareScreen(const std::optional<std::vector<std::string>>& recipients,
                                     const std::vector<std::shared_ptr<VQLPhoto>>& photos, int32_t pageType)
{
    return VQLOrvoShareViewController::initWithRecipientList(recipients, photos, pageType);
}

std::shared_ptr<fw::ui::ViewController>
VQLOrvoShareManager::makeShareAlbumScreen(const std::vector<std::shared_ptr<VQLAlbum>>& albums)
{
    return VQLOrvoShareViewController::initShareAlbumPage(albums);
}

// ---- Loading -------------------------------------------------------------------------

void VQLOrvoShareViewController::viewDidLoad()
{
    VQLBaseViewController::viewDidLoad();
    semaphore_key_ = std::make_shared<fw::dispatch::Semaphore>(0);
    VQLSceneHandler::setNavigationColor(navigationController());
    scrollViewTopSpace_ = VQLIsSystem7OrLater() ? 20.0 : 0.0;
    isCreateAlbum_ = false;
    // Loaded before initPageByType, because importRecipientList looks the edit page's addresses up
    // in it. Contacts whose address would be refused as a recipient are dropped first.
    contacts_ = suggestible(VQLOrvoShareManager::sharedInstance()->getAllContacts());
    if (shareTableView_) {
        shareTableView_->setDataSource(std::dynamic_pointer_cast<fw::ui::TableViewDataSource>(shared_from_this()));
        shareTableView_->setDelegate(std::dynamic_pointer_cast<fw::ui::TableViewDelegate>(shared_from_this()));
    }
    if (contactPickerView_) {
        contactPickerView_->setDelegate(
            std::dynamic_pointer_cast<fw::addressbook::BubbleContactPickerDelegate>(shared_from_this()));
        contactPickerView_->setPlaceholder(text("STRING_EMAIL"));
        contactPickerView_->setPlaceholderColor(gray(152));
        contactPickerView_->setFont(screenFont(15));
        contactPickerView_->setLimitToOne(false);
        // Recipients chosen before the view loaded get their bubbles now.
        for (const VQLOrvoShareContact& contact : privateSelectedContacts_) {
            contactPickerView_->addContact(contact.email, contact.name.value_or(contact.email));
        }
    }
    if (contactPickerCell_) {
        // If no constraint bears the identifier the member stays null, and didResize then leaves
        // the constant alone.
        for (const auto& constraint : contactPickerCell_->contentView()->constraints()) {
            if (constraint->identifier() == kPickerHeightConstraint) {
                pickerHeightConstraint_ = constraint;
            }
        }
    }
    filteredContacts_ = contacts_;
    if (tableView_) {
        tableView_->setDataSource(std::dynamic_pointer_cast<fw::ui::TableViewDataSource>(shared_from_this()));
        tableView_->setDelegate(std::dynamic_pointer_cast<fw::ui::TableViewDelegate>(shared_from_this()));
        tableView_->setHidden(true);
    }
    // Needs the outlets, the data sources and contacts_ in place: it sets up the album name field,
    // fills the lists and reloads tables, which may call back into this class.
    initPageByType();
    if (shareTableView_) {
        auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
        // Touches go on to the table from the first tap, so the first tap
        // on a row already chooses it.
        tap->setCancelsTouchesInView(false);
        tap->addTarget(std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this()),
                       [](VQLOrvoShareViewController& self, fw::ui::GestureRecognizer& recognizer) {
                           self.didTapOnTableView(recognizer);
                       });
        shareTableView_->addGestureRecognizer(tap);
    }
}

void VQLOrvoShareViewController::didTapOnTableView(fw::ui::GestureRecognizer& recognizer)
{
    if (!shareTableView_) {
        return;
    }
    const fw::ui::Point point = recognizer.locationInView(shareTableView_.get());
    // A tap on a row is left to the table's own selection; a tap beside the rows puts the keyboard
    // away.
    if (shareTableView_->indexPathForRowAtPoint(point)) {
        recognizer.setCancelsTouchesInView(false);
    } else {
        shareTableView_->endEditing(true);
    }
}

void VQLOrvoShareViewController::installRightButton(const char* titleKey, std::function<void()> action, bool keep)
{
    auto button = fw::ui::BarButtonItem::withTitle(text(titleKey), fw::ui::BarButtonItemStyle::plain,
                                                   [action = std::move(action)](fw::ui::BarButtonItem&) {
                                                       if (action) {
                                                           action();
                                                       }
                                                   });
    // A kept button starts disabled and is handed to updateShareButton, which switches it as the
    // input changes. One that is not kept, like Done, stays enabled, and shareButtonItem_ is left
    // as it was.
    if (keep) {
        button->setEnabled(false);
        shareButtonItem_ = button;
    }
    navigationItem()->setRightBarButtonItem(button);
}

void VQLOrvoShareViewController::initPageByType()
{
    // Builds the section list and slips History in at the given place when there are recent
    // recipients, so recentRecipientsCount_ must be set before the call. With history the
    // share-photos page shows Email, History, SharedGroup, and without it Email, SharedGroup; the
    // create page has History last, at index 2.
    const auto withHistory = [this](std::vector<std::string> sections, size_t historyAt) {
        if (recentRecipientsCount_ > 0) {
            sections.insert(sections.begin() + static_cast<long>(historyAt), VQLOrvoShareViewCellSectionTypeHistory);
        }
        tableList_ = std::move(sections);
    };
    switch (type_) {
    case VQLOrvoSharePageTypeSharePhotos:
    case VQLOrvoSharePageTypeShareAlbums:
    case VQLOrvoSharePageTypeCreateAlbum: {
        const bool create = type_ == VQLOrvoSharePageTypeCreateAlbum;
        navigationItem()->setTitle(text(create ? "STRING_NEW_SHARED_ALBUM" : "STRING_ORVO_SHARE"));
        if (type_ == VQLOrvoSharePageTypeSharePhotos) {
            createAlbumList_ = std::make_shared<AlbumList>();
        }
        // The button hangs on this screen's navigation item, so a strong pointer in its action
        // would form a cycle and keep the screen alive.
        std::weak_ptr<VQLOrvoShareViewController> weak =
            std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
        const int32_t type = type_;
        installRightButton(create ? "STRING_CREATE" : "STRING_SHARE", [weak, type] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (type == VQLOrvoSharePageTypeCreateAlbum) {
                self->didClickCreateButton();
            } else if (type == VQLOrvoSharePageTypeShareAlbums) {
                self->didClickShareAlbumButton();
            } else {
                self->didClickShareButton();
            }
        }, true);
        recentRecipients_ = VQLOrvoShareManager::sharedInstance()->getContactsFromDatabase();
        const int32_t recent = static_cast<int32_t>(recentRecipients_.size());
        if (type_ == VQLOrvoSharePageTypeSharePhotos) {
            // Only this page caps the history: recentRecipients_ keeps the full list, and the
            // count says how many rows show. Row numbers and reloads must go by the count.
            recentRecipientsCount_ = std::min(recent, kHistoryRowsOnSharePhotos);
            // The create row leads the shared-album rows; the shared albums
            // follow when the catalogue answers.
            groupAlbumList_.assign(1, std::make_shared<VQLAlbum>());
            groupAlbumList_.insert(groupAlbumList_.end(), createAlbumList_->begin(), createAlbumList_->end());
            loadSharedAlbum();
            withHistory({VQLOrvoShareViewCellSectionTypeEmail, VQLOrvoShareViewCellSectionTypeSharedGroup}, 1);
        } else if (type_ == VQLOrvoSharePageTypeShareAlbums) {
            recentRecipientsCount_ = recent;
            withHistory({VQLOrvoShareViewCellSectionTypeEmail}, 1);
        } else {
            if (albumNameTextField_) {
                albumNameTextField_->setBackgroundColor(fw::ui::Color::whiteColor());
                albumNameTextField_->setPlaceholder(text("STRING_ALBUM_NAME_HINT"));
                std::weak_ptr<VQLOrvoShareViewController> weakSelf =
                    std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
                albumNameTextField_->addTarget(
                    [weakSelf](fw::ui::Control&) {
                        if (auto self = weakSelf.lock()) {
                            self->albumNameTextFieldEditingChanged();
                        }
                    },
                    fw::ui::ControlEvent::editingChanged);
            }
            recentRecipientsCount_ = recent;
            withHistory({VQLOrvoShareViewCellSectionTypeNewAlbum, VQLOrvoShareViewCellSectionTypeEmail}, 2);
        }
        if (tableView_ && !create) {
            tableView_->reloadData();
        }
        break;
    }
    case VQLOrvoSharePageTypeEditShareList:
        navigationItem()->setTitle(text("STRING_EDIT_SHARE_LIST"));
        importRecipientList();
        installRightButton("STRING_DONE",
                           [weak = std::weak_ptr<VQLOrvoShareViewController>(
                                std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this()))] {
                               if (auto self = weak.lock()) {
                                   self->didClickDoneButton();
                               }
                           },
                           false);
        break;
    // An unknown page type gets no section list and no button, and the table then shows no
    // sections.
    default:
        break;
    }
}

void VQLOrvoShareViewController::importRecipientList()
{
    // Rebuilt from recipientList_, which deleting a row does not touch: running this again would
    // bring deleted recipients back, since deletions are made in oriRecipientList_ alone.
    oriRecipientList_.clear();
    for (const std::string& address : recipientList_) {
        // The stored record when the address is a known contact's.
        auto known = std::find(contacts_.begin(), contacts_.end(), address);
        oriRecipientList_.push_back(known != contacts_.end() ? *known : VQLOrvoShareContact::initWithEmail(address));
    }
    if (shareTableView_) {
        shareTableView_->reloadData();
    }
}

// ---- Appearance ----------------------------------------------------------------------

void VQLOrvoShareViewController::viewWillAppear(bool animated)
{
    VQLBaseViewController::viewWillAppear(animated);
    setNeedsUpdateConstraints();
    std::weak_ptr<VQLOrvoShareViewController> weak =
        std::dynamic_pointer_cast<VQLOrvoShareViewController>(shared_from_this());
    // Both notices go to the same handler: it works from the keyboard's end frame, so one
    // calculation serves showing and hiding. Observers are added on each appearance and removed in
    // viewWillDisappear; without that pairing a returning screen would be registered twice.
    for (const char* name : {fw::ui::KeyboardDidShowNotification, fw::ui::KeyboardDidHideNotification}) {
        fw::NotificationCenter::defaultCenter()->addObserver(this, name, nullptr,
                                                             [weak](const fw::Notification& notification) {
                                                                 if (auto self = weak.lock()) {
                                                                     self->keyboardDidShow(notification);
                                                                 }
                                                             });
    }
    checkIfNeedReloadContent();
    fw::NotificationCenter::defaultCenter()->addObserver(this, kRefreshCompleteNotification, nullptr,
                                                         [weak](const fw::Notification& notification) {
                                                             if (auto self = weak.lock()) {
                                                                 self->handleRefreshComplete(notification);
                                                             }
                                                         });
}

void VQLOrvoShareViewController::viewDidAppear(bool animated)
{
    VQLBaseViewController::viewDidAppear(animated);
    if (type_ == VQLOrvoSharePageTypeSharePhotos) {
        // An album the create-album page appended shows, ticked; the rows
        // are built once the page has its size.
        reloadGroupList();
    }
}

void VQLOrvoShareViewController::viewWillDisappear(bool animated)
{
    VQLBaseViewController::viewWillDisappear(animated);
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    if (shareTableView_) {
        shareTableView_->setEditing(false, false);
    }
}


// ---- The table -------------------------------------------------------------------------

std::string VQLOrvoShareViewController::sectionAt(size_t section) const
{
    // An index past the list gives an empty string instead of an out-of-range read, and the
    // callers fall through to their defaults.
    return section < tableList_.size() ? tableList_[section] : std::string();
}

double VQLOrvoShareViewController::pickerHeight() const
{
    return contactPickerView_ ? contactPickerView_->frame().size.height : kPickerStartHeight;
}

size_t VQLOrvoShareViewController::numberOfSectionsInTableView(fw::ui::TableView& table)
{
    if (!isShareTable(table)) {
        return 1;
    }
    // The edit page does not use tableList_: section 0 is the picker and section 1 the current
    // recipients. The row, header, height and editing methods all count on that.
    if (type_ == VQLOrvoSharePageTypeEditShareList) {
        return 2;
    }
    // The test is a range over the page type numbers, so a new page type with a number outside it
    // shows an empty table until it is added here.
    return type_ >= VQLOrvoSharePageTypeSharePhotos && type_ <= VQLOrvoSharePageTypeCreateAlbum ? tableList_.size()
                                                                                                 : 0;
}

size_t VQLOrvoShareViewController::numberOfRowsInSection(fw::ui::TableView& table, size_t section)
{
    if (!isShareTable(table)) {
        return filteredContacts_.size();
    }
    if (type_ == VQLOrvoSharePageTypeEditShareList) {
        return section == 0 ? 1 : section == 1 ? oriRecipientList_.size() : 0;
    }
    const std::string kind = sectionAt(section);
    if (kind == VQLOrvoShareViewCellSectionTypeEmail || kind == VQLOrvoShareViewCellSectionTypeNewAlbum) {
        return 1;
    }
    if (kind == VQLOrvoShareViewCellSectionTypeHistory) {
        // The capped count, not the size of recentRecipients_: on the share-photos page there may
        // be more recipients than rows.
        return static_cast<size_t>(recentRecipientsCount_);
    }
    if (kind == VQLOrvoShareViewCellSectionTypeSharedGroup) {
        return groupAlbumList_.size();
    }
    return 0;
}

std::shared_ptr<fw::ui::TableViewCell> VQLOrvoShareViewController::cellForRowAtIndexPath(
    fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    // Suggestions, current recipients and history use this one kind of cell, and a reused cell
    // keeps its last look. Each use must set every property it depends on, as the suggestions do
    // with the accessory mark.
    const auto contactCell = [&table]() {
        std::shared_ptr<fw::ui::TableViewCell> cell = table.dequeueReusableCell(kContactCell);
        if (!cell) {
            cell = fw::ui::create<fw::ui::TableViewCell>(fw::ui::TableViewCellStyle::defaultStyle,
                                                         std::string(kContactCell));
        }
        return cell;
    };
    const auto pickerCell = [this, &table](bool sized) {
        if (contactPickerView_) {
            // The picker spans the row; its height is its own. A row built
            // before the page has its size takes the window's width.
            const fw::ui::Rect frame = contactPickerView_->frame();
            double width = table.frame().size.width;
            if (auto window = table.window()) {
                // The narrower of table and window counts, and 8 points stay free on each side: a
                // 375-point row gives the picker 359. The max below keeps a table that has no
                // width yet from yielding a negative one.
                width = std::min(width, window->bounds().size.width);
            }
            contactPickerView_->setFrame(fw::ui::Rect::make(8, 0, std::max(0.0, width - 16), frame.size.height));
        }
        if (contactPickerCell_) {
            contactPickerCell_->textLabel()->setAccessibilityLabel(text("STRING_EMAIL"));
            if (sized) {
                contactPickerCell_->textLabel()->setFont(screenFont(15));
            }
        }
        // There is one such cell per screen, returned again on each request. It holds the live
        // picker with its bubbles, so a cell from the reuse queue would not do.
        return contactPickerCell_;
    };
    if (!isShareTable(table)) {
        std::shared_ptr<fw::ui::TableViewCell> cell = contactCell();
        cell->setAccessoryType(fw::ui::TableViewCellAccessoryType::none);
        cell->setBackgroundColor(gray(204));
        cell->textLabel()->setTextColor(fw::ui::Color::blackColor());
        cell->textLabel()->setFont(screenFont(18));
        // The test keeps a row number the list no longer covers from reading past its end. A
        // contact without a name is shown as the address in brackets with nothing before it.
        if (indexPath.row < filteredContacts_.size()) {
            const VQLOrvoShareContact& contact = filteredContacts_[indexPath.row];
            cell->textLabel()->setText(fw::format("%@(%@)", contact.name.value_or(""), contact.email));
        }
        return cell;
    }
    if (type_ == VQLOrvoSharePageTypeEditShareList) {
        if (indexPath.section == 0) {
            return pickerCell(false);
        }
        std::shared_ptr<fw::ui::TableViewCell> cell = contactCell();
        if (indexPath.row < oriRecipientList_.size()) {
            const VQLOrvoShareContact& contact = oriRecipientList_[indexPath.row];
            cell->textLabel()->setText(contact.name.value_or(contact.email));
        }
        cell->textLabel()->setTextColor(rgb(0, 64, 128));
        cell->textLabel()->setFont(screenFont(14));
        return cell;
    }
    const std::string kind = sectionAt(indexPath.section);
    if (kind == VQLOrvoShareViewCellSectionTypeEmail) {
        return pickerCell(true);
    }
    if (kind == VQLOrvoShareViewCellSectionTypeSharedGroup) {
        return sharedGroupCell(table, indexPath);
    }
    if (kind == VQLOrvoShareViewCellSectionTypeNewAlbum) {
        return albumNameCell_;
    }
    std::shared_ptr<fw::ui::TableViewCell> cell = contactCell();
    if (kind == VQLOrvoShareViewCellSectionTypeHistory) {
        configureRecentRecipientsCell(*cell, indexPath);
    }
    return cell;
}

std::shared_ptr<fw::ui::View> VQLOrvoShareViewController::viewForHeaderInSection(fw::ui::TableView& table,
                                                                                   size_t section)
{
    if (!isShareTable(table)) {
        return nullptr;
    }
    std::string title;
    fw::ui::Color colour = fw::ui::Color::blackColor();
    double size = 17;
    const std::string kind = sectionAt(section);
    if (type_ == VQLOrvoSharePageTypeEditShareList) {
        title = section == 0 ? text("STRING_ADD_NEW_RECIPIENTS")
                             : countText("STRING_CURRENT_RECIPIENTS_COUNT", oriRecipientList_.size());
    } else if (kind == VQLOrvoShareViewCellSectionTypeEmail) {
        if (type_ == VQLOrvoSharePageTypeCreateAlbum) {
            title = text("STRING_SHARE_WITH");
        } else {
            // The number means photos on one page and albums on the other. Only exactly 1 takes
            // the singular text; 0 and 2 both take the plural one.
            const size_t count =
                type_ == VQLOrvoSharePageTypeSharePhotos ? sharePhotos_.size() : shareAlbums_.size();
            title = countText(count == 1 ? "STRING_SHARE_ONE_ITEM_WITH" : "STRING_SHARE_ITEM_WITH", count);
        }
    } else if (kind == VQLOrvoShareViewCellSectionTypeHistory) {
        title = text("RECENT_RECIPIENTS");
        colour = gray(152);
        size = 15;
    } else if (kind == VQLOrvoShareViewCellSectionTypeSharedGroup) {
        title = text("STRING_ADD_SHARED_ALBUMS");
        colour = gray(152);
        size = 15;
    } else if (kind == VQLOrvoShareViewCellSectionTypeNewAlbum) {
        title = text("STRING_SHARED_ALBUM_NAME");
    }
    const double width = table.frame().size.width;
    auto header = fw::ui::create<fw::ui::View>();
    header->setFrame(fw::ui::Rect::make(0, 0, width, kHeaderHeight));
    header->setBackgroundColor(fw::ui::Color::clearColor());
    auto label = fw::ui::create<fw::ui::Label>();
    // 16 points stay free on each side: a 375-point table gives a 343-point label. The flexible
    // width lets the label follow when the header is resized.
    label->setFrame(fw::ui::Rect::make(16, 0, width - 32, kHeaderHeight));
    label->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth);
    label->setBackgroundColor(fw::ui::Color::clearColor());
    label->setTextColor(colour);
    label->setFont(screenFont(size));
    label->setText(title);
    header->addSubview(label);
    return header;
}

std::optional<double> VQLOrvoShareViewController::heightForHeaderInSection(fw::ui::TableView& table, size_t)
{
    return isShareTable(table) ? kHeaderHeight : 0.0;
}

std::optional<double> VQLOrvoShareViewController::heightForRowAtIndexPath(fw::ui::TableView& table,
                                                                          const fw::ui::IndexPath& indexPath)
{
    if (!isShareTable(table)) {
        return kRowHeight;
    }
    if (type_ == VQLOrvoSharePageTypeEditShareList) {
        // The picker's row is as high as the picker itself, whose height can change; didResize
        // reloads the table so that this is asked again.
        return indexPath.section == 0 ? pickerHeight() : kRowHeight;
    }
    const std::string kind = sectionAt(indexPath.section);
    if (kind == VQLOrvoShareViewCellSectionTypeEmail) {
        return pickerHeight();
    }
    if (kind == VQLOrvoShareViewCellSectionTypeSharedGroup && indexPath.row == 0) {
        return kCreateRowHeight;
    }
    return kRowHeight;
}

void VQLOrvoShareViewController::didSelectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    table.deselectRow(indexPath, true);
    if (view()) {
        view()->endEditing(true);
    }
    if (!isShareTable(table)) {
        if (indexPath.row < filteredContacts_.size()) {
            // This has to be a copy: setContactToContactPicker reaches recipientsChanged, which
            // assigns filteredContacts_ anew, and a reference into that list would dangle.
            const VQLOrvoShareContact contact = filteredContacts_[indexPath.row];
            const bool added = setContactToContactPicker(contact);
            if (auto cell = table.cellForRow(indexPath)) {
                cell->setAccessoryType(added ? fw::ui::TableViewCellAccessoryType::checkmark
                                             : fw::ui::TableViewCellAccessoryType::none);
            }
        }
        setSuggestionsHidden(true);
        return;
    }
    if (type_ == VQLOrvoSharePageTypeEditShareList) {
        return;
    }
    const std::string kind = sectionAt(indexPath.section);
    if (kind == VQLOrvoShareViewCellSectionTypeHistory) {
        VQLEventReporter::sendReport("orvo_share_contact", std::nullopt);
        if (indexPath.row < recentRecipients_.size()) {
            setContactToContactPicker(recentRecipients_[indexPath.row]);
        }
    } else if (kind == VQLOrvoShareViewCellSectionTypeSharedGroup) {
        // Row 0 is the placeholder album that initPageByType puts in front, and it opens the
        // create page; shared albums begin at row 1.
        if (indexPath.row == 0) {
            showCreateNewShareAlbumPage();
        } else {
            selectShareItem(indexPath);
        }
    }
    // Recipients update the button through recipientsChanged, but its state also hangs on
    // selectedGroupArray_, so it is worked out again after any row.
    updateShareButton();
}

bool VQLOrvoShareViewController::canEditRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    VQLLOG("canEditRowAtIndexPath:%zd", static_cast<ssize_t>(indexPath.section));
    // Only current recipients can be edited; the picker's row in section 0 and the rows of the
    // other pages cannot.
    return isShareTable(table) && type_ == VQLOrvoSharePageTypeEditShareList && indexPath.section == 1;
}

fw::ui::TableViewCellEditingStyle
VQLOrvoShareViewController::editingStyleForRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    if (isShareTable(table) && type_ == VQLOrvoSharePageTypeEditShareList && indexPath.section == 1) {
        return fw::ui::TableViewCellEditingStyle::deleteStyle;
    }
    if (isShareTable(table) && type_ == VQLOrvoSharePageTypeSharePhotos && indexPath.section == 2 &&
        indexPath.row == 0) {
        return fw::ui::TableViewCellEditingStyle::insert;
    }
    return fw::ui::TableViewCellEditingStyle::none;
}

void VQLOrvoShareViewController::commitEditingStyle(fw::ui::TableView& table, fw::ui::TableViewCellEditingStyle style,
                                                    const fw::ui::IndexPath& indexPath)
{
    if (!isShareTable(table) || type_ != VQLOrvoSharePageTypeEditShareList ||
        style != fw::ui::TableViewCellEditingStyle::deleteStyle || indexPath.row >= oriRecipientList_.size()) {
        return;
    }
    oriRecipientList_.erase(oriRecipientList_.begin() + static_cast<long>(indexPath.row));
    // The whole table is reloaded, since the section header shows the number of current recipients
    // and must follow the deletion.
    table.reloadData();
}

// ---- Recipients ------------------------------------------------------------------------

VQLOrvoShareManager::Contacts VQLOrvoShareViewController::suggestible(VQLOrvoShareManager::Contacts contacts)
{
    // A stored contact that holds no address (kept from before addresses
    // were checked everywhere) is never offered.
    std::erase_if(contacts, [](const VQLOrvoShareContact& contact) { return !isValidateEmail(contact.email); });
    return contacts;
}

std::optional<std::string> VQLOrvoShareViewController::refusalOf(const VQLOrvoShareContact& contact) const
{
    // Every recipient passes the typed address's rule, wherever it came
    // from: a stored contact or an address-book entry may hold anything.
    if (!isValidateEmail(contact.email)) {
        return text("STRING_EMAIL_FORMAT_INVALID");
    }
    // Refused once the list holds kMaxRecipients, so the limit can be reached but not passed. The
    // address check comes first, and a contact that fails both is told about the address.
    if (privateSelectedContacts_.size() >= VQLOrvoShareManager::kMaxRecipients) {
        return fw::substitute(text("STRING_TOO_MANY_RECIPIENTS"),
                              {fw::Value(static_cast<unsigned long>(VQLOrvoShareManager::kMaxRecipients))});
    }
    return std::nullopt;
}

void VQLOrvoShareViewController::chooseContact(const VQLOrvoShareContact& contact)
{
    // Adds without any check: callers must have tested for duplicates, address and limit. List and
    // picker are changed together, with the address as the bubble's key, which is what
    // didRemoveContact gets back.
    privateSelectedContacts_.push_back(contact);
    if (contactPickerView_) {
        contactPickerView_->addContact(contact.email, contact.name.value_or(contact.email));
    }
}

void VQLOrvoShareViewController::recipientsChanged()
{
    // Recipients are named in the log by count only.
    VQLLOG("selected recipients: %d", selectedCount());
    // Puts the suggestions back to the full list; textDidChange narrows it again when the typed
    // text changes.
    filteredContacts_ = contacts_;
    updateShareButton();
    if (tableView_) {
        tableView_->reloadData();
    }
}

bool VQLOrvoShareViewController::setContactToContactPicker(const VQLOrvoShareContact& contact)
{
    // The method acts as a switch: a contact not yet chosen is added, one already chosen is taken
    // out. True means added; false covers both a removal and a refusal. The search comes before
    // refusalOf, so a chosen contact can be taken out even when the list is full.
    const bool added = std::find(privateSelectedContacts_.begin(), privateSelectedContacts_.end(), contact) ==
                       privateSelectedContacts_.end();
    if (added) {
        if (std::optional<std::string> refusal = refusalOf(contact)) {
            showVQToast(*refusal);
            return false;
        }
        chooseContact(contact);
    } else {
        std::erase(privateSelectedContacts_, contact);
        if (contactPickerView_) {
            contactPickerView_->removeContact(contact.email);
        }
    }
    reloadHistoryRowOf(contact);
    recipientsChanged();
    return added;
}

void VQLOrvoShareViewController::reloadHistoryRowOf(const VQLOrvoShareContact& contact)
{
    auto recent = std::find(recentRecipients_.begin(), recentRecipients_.end(), contact);
    const size_t index = static_cast<size_t>(recent - recentRecipients_.begin());
    // Recent recipients beyond the shown count have no row to reload: with 3 rows shown, a match
    // at index 3 or later is left alone.
    if (recent == recentRecipients_.end() || index >= static_cast<size_t>(recentRecipientsCount_) ||
        !shareTableView_) {
        return;
    }
    // The section's place is looked up, because it is 1 on the two share pages and 2 on the create
    // page.
    auto section = std::find(tableList_.begin(), tableList_.end(), VQLOrvoShareViewCellSectionTypeHistory);
    if (section != tableList_.end()) {
        shareTableView_->reloadRows({fw::ui::IndexPath{static_cast<size_t>(section - tableList_.begin()), index}},
                                    fw::ui::TableViewRowAnimation::none);
    }
}

void VQLOrvoShareViewController::setSuggestionsHidden(bool hidden)
{
    if (!hidden) {
        // The list is placed before it is shown, as the recipients' row may have changed its
        // height since the last time.
        adjustTableFrame();
    }
    if (tableView_) {
        tableView_->setHidden(hidden);
    }
}

void VQLOrvoShareViewController::textDidChange(fw::addressbook::BubbleContactPicker&, const std::string& typed)
{
    updateShareButton();
    if (typed.empty()) {
        setSuggestionsHidden(true);
        filteredContacts_ = contacts_;
        return;
    }
    setSuggestionsHidden(false);
    // Chosen and current recipients are left out by address and by name.
    std::vector<std::string> addresses;
    std::vector<std::string> names;
    for (const auto* list : {&privateSelectedContacts_, &oriRecipientList_}) {
        for (const VQLOrvoShareContact& contact : *list) {
            addresses.push_back(contact.email);
            if (contact.name) {
                names.push_back(*contact.name);
            }
        }
    }
    const auto holds = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    filteredContacts_.clear();
    for (const VQLOrvoShareContact& contact : contacts_) {
        const bool matches =
            fw::foldedContains(contact.email, typed) || (contact.name && fw::foldedContains(*contact.name, typed));
        // Since names count too, choosing one of two contacts with the same name hides the other,
        // even under a different address. A contact without a name is judged by its address alone.
        const bool excluded = holds(addresses, contact.email) || (contact.name && holds(names, *contact.name));
        if (matches && !excluded) {
            filteredContacts_.push_back(contact);
        }
    }
    // Nothing matched, so the list opened above is closed again instead of standing empty over the
    // table.
    if (filteredContacts_.empty()) {
        setSuggestionsHidden(true);
    } else if (tableView_) {
        tableView_->reloadData();
    }
}

void VQLOrvoShareViewController::didClickEnter(fw::addressbook::BubbleContactPicker&, const std::string& typed)
{
    // For text that is no address parseTextToContact has already shown its toast; selection and
    // suggestions are left as they are.
    if (std::optional<VQLOrvoShareContact> contact = parseTextToContact(typed)) {
        setSuggestionsHidden(true);
        setContactToContactPicker(*contact);
    }
}

VQLOrvoShareContact VQLOrvoShareViewController::knownOrNew(const std::string& address) const
{
    // The contacts are compared with the address text itself; a match brings the stored name
    // along, which chooseContact then shows in the bubble.
    auto known = std::find(contacts_.begin(), contacts_.end(), address);
    return known != contacts_.end() ? *known : VQLOrvoShareContact::initWithEmail(address);
}

void VQLOrvoShareViewController::willPaste(fw::addressbook::BubbleContactPicker&, const std::string& pasted)
{
    // Each piece between commas or lines is trimmed; empty pieces are
    // skipped. A paste only adds: a piece already chosen (or named twice)
    // stays chosen. Pieces that are no address, and those past the
    // recipients' limit, are left out with one toast for the whole paste,
    // and the lists are reloaded once, so a long list costs one pass.
    std::unordered_set<std::string> chosen;
    for (const VQLOrvoShareContact& contact : privateSelectedContacts_) {
        chosen.insert(contact.email);
    }
    size_t invalid = 0;
    size_t overLimit = 0;
    size_t added = 0;
    size_t start = 0;
    // The loop ends through the size + 1 set below: for "a,b" start goes 0, 2, 4 and stops past
    // the size of 3. A trailing comma leaves one empty last piece, which is skipped.
    while (start <= pasted.size()) {
        const size_t end = pasted.find_first_of(",\n\r", start);
        // A view into pasted, so nothing is copied until a trimmed piece is known to hold text.
        const std::string_view raw = std::string_view(pasted).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? pasted.size() + 1 : end + 1;
        const size_t first = raw.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = raw.find_last_not_of(" \t\r\n");
        const std::string piece(raw.substr(first, last - first + 1));
        // Checked first, so an address already chosen counts neither as invalid nor against the
        // limit. setContactToContactPicker is no substitute here, because as a switch it would
        // take a repeated address out again.
        if (chosen.count(piece) != 0) {
            continue;
        }
        if (!isValidateEmail(piece)) {
            ++invalid;
            continue;
        }
        if (privateSelectedContacts_.size() >= VQLOrvoShareManager::kMaxRecipients) {
            ++overLimit;
            continue;
        }
        chosen.insert(piece);
        const VQLOrvoShareContact contact = knownOrNew(piece);
        chooseContact(contact);
        reloadHistoryRowOf(contact);
        ++added;
    }
    if (added > 0) {
        // Filter, button and suggestion list are refreshed once for the whole paste; only the
        // history rows were reloaded piece by piece.
        recipientsChanged();
    }
    // At most one toast appears, and the limit wins: with 2 pieces over the limit and 3 invalid
    // ones only the limit is named. A single invalid piece gets the plain text, several get their
    // number.
    if (overLimit > 0) {
        showVQToast(fw::substitute(text("STRING_TOO_MANY_RECIPIENTS"),
                                   {fw::Value(static_cast<unsigned long>(VQLOrvoShareManager::kMaxRecipients))}));
    } else if (invalid == 1) {
        showVQToast(text("STRING_EMAIL_FORMAT_INVALID"));
    } else if (invalid > 1) {
        showVQToast(countText("STRING_N_EMAIL_FORMATS_INVALID", invalid));
    }
}

std::optional<VQLOrvoShareContact>
VQLOrvoShareViewController::parseTextToContact(const std::optional<std::string>& typed)
{
    // A true answer from checkStringEmpty means usable text, against its name. Input it turns down
    // ends quietly here, while text that is no address gets a toast.
    if (!checkStringEmpty(typed)) {
        return std::nullopt;
    }
    if (!isValidateEmail(*typed)) {
        showVQToast(text("STRING_EMAIL_FORMAT_INVALID"));
        return std::nullopt;
    }
    return VQLOrvoShareContact::initWithEmail(*typed);
}

bool VQLOrvoShareViewController::checkStringEmpty(const std::optional<std::string>& typed)
{
    return VQLOrvoShareManager::checkStringEmpty(typed);
}

bool VQLOrvoShareViewController::isValidateEmail(const std::string& address)
{
    return VQLOrvoShareManager::isShareableAddress(address);
}

bool VQLOrvoShareViewController::checkInputContact()
{
    // Takes over what is still typed in the picker but is not yet a bubble. False means there was
    // nothing to take or it was no address; true says that an address was read, not that it was
    // added, since setContactToContactPicker may still refuse it.
    std::optional<VQLOrvoShareContact> contact =
        parseTextToContact(contactPickerView_ ? std::optional<std::string>(contactPickerView_->typedText())
                                              : std::nullopt);
    if (!contact) {
        return false;
    }
    setContactToContactPicker(*contact);
    return true;
}

void VQLOrvoShareViewController::didRemoveContact(fw::addressbook::BubbleContactPicker&, const std::string& key)
{
    // The key is the address that was given to addContact, so the contact leaves the selection by
    // address. The picker is not called back, as the removal came from it.
    std::erase(privateSelectedContacts_, key);
    auto known = std::find(contacts_.begin(), contacts_.end(), key);
    if (known != contacts_.end() && tableView_) {
        if (auto cell = tableView_->cellForRow(fw::ui::IndexPath{0, static_cast<size_t>(known - contacts_.begin())})) {
            cell->setAccessoryType(fw::ui::TableViewCellAccessoryType::none);
        }
    }
    updateShareButton();
    reloadHistoryRowOf(VQLOrvoShareContact::initWithEmail(key));
}

void VQLOrvoShareViewController::didResize(fw::addressbook::BubbleContactPicker& picker)
{
    // The order counts: the constraint takes the new height, the reload makes the table ask for
    // the row's height again, and only then can adjustTableFrame read the row's new rectangle and
    // move the suggestions under it.
    const double height = picker.frame().size.height;
    VQLLOG("ContactPickerSize:%f", height);
    if (pickerHeightConstraint_) {
        pickerHeightConstraint_->setConstant(height);
    }
    setNeedsUpdateConstraints();
    if (shareTableView_) {
        shareTableView_->reloadData();
    }
    adjustTableFrame();
}

void VQLOrvoShareViewController::updateShareButton()
{
    // No kept button exists on the edit page or before the view has loaded, and then there is
    // nothing to switch.
    if (!shareButtonItem_) {
        return;
    }
    bool enabled = false;
    if (type_ == VQLOrvoSharePageTypeCreateAlbum) {
        const bool named = albumNameTextField_ && !albumNameTextField_->text().empty();
        // A new album needs both a name and a chosen recipient; text still being typed in the
        // picker does not count here.
        enabled = named && selectedCount() > 0;
    } else if (type_ == VQLOrvoSharePageTypeSharePhotos || type_ == VQLOrvoSharePageTypeShareAlbums) {
        const bool typing = contactPickerView_ && !contactPickerView_->typedText().empty();
        // Unfinished text in the picker is enough to enable the button; checkInputContact is what
        // reads it and turns down text that is no address.
        enabled = !selectedGroupArray_.empty() || selectedCount() > 0 || typing;
    }
    shareButtonItem_->setEnabled(enabled);
}

std::optional<size_t> VQLOrvoShareViewController::emailSection() const
{
    // The edit page fills no tableList_, and its picker stands in section 0. For the other pages
    // nothing is returned while the list holds no Email section, for instance before
    // initPageByType has filled it.
    if (type_ == VQLOrvoSharePageTypeEditShareList) {
        return 0;
    }
    auto found = std::find(tableList_.begin(), tableList_.end(), VQLOrvoShareViewCellSectionTypeEmail);
    if (found == tableList_.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - tableList_.begin());
}

void VQLOrvoShareViewController::adjustTableFrame()
{
    const std::shared_ptr<fw::ui::View> root = view();
    const std::optional<size_t> section = emailSection();
    // tableList_ can be ahead of the table, which may not have reloaded yet; the last test avoids
    // asking the table for a row in a section it does not have.
    if (!root || !shareTableView_ || !tableView_ || !section ||
        *section >= shareTableView_->numberOfSections()) {
        return;
    }
    const fw::ui::Rect row = shareTableView_->rectForRow(fw::ui::IndexPath{*section, 0});
    const fw::ui::Rect bounds = root->bounds();
    // The suggestions take the space from the recipients' row down: a row at y 30 that is 44 high
    // gives a top of 74, and a 667-point view leaves 593 for the list.
    const double top = row.origin.y + row.size.height;
    tableView_->setFrame(fw::ui::Rect::make(0, top, bounds.size.width, bounds.size.height - top));
    shareTableView_->setFrame(fw::ui::Rect::make(0, 0, bounds.size.width, bounds.size.height));

}

void VQLOrvoShareViewController::keyboardDidShow(const fw::Notification& notification)
{
    const std::shared_ptr<fw::ui::View> root = view();
    auto found = notification.userInfo.find(fw::ui::KeyboardFrameEndUserInfoKey);
    if (!root || !tableView_ || found == notification.userInfo.end()) {
        return;
    }
    const std::optional<fw::ui::Rect> end = fw::ui::rectFromValue(found->second);
    const std::shared_ptr<fw::ui::Window> window = root->window();
    if (!end || !window) {
        return;
    }
    // The keyboard's frame is converted from the window to the root view, where the list's frame
    // is measured too; the two could not be compared otherwise.
    const fw::ui::Rect keyboard = root->convertRectFrom(*end, window.get());
    const fw::ui::Rect list = tableView_->frame();
    // The inset is the part of the list that the keyboard covers: a list ending at 667 and a
    // keyboard starting at 407 give 260, and a keyboard moved down to 667 gives 0.
    adjustTableViewInsetBottom(list.origin.y + list.size.height - keyboard.origin.y);
}

void VQLOrvoShareViewController::adjustTableViewInsetBottom(double bottom)
{
    // Keeps the current top inset and changes the bottom one; the overload with a single argument
    // does the reverse.
    adjustTableViewInsetTop(tableView_ ? tableView_->contentInset().top : 0, bottom);
}

void VQLOrvoShareViewController::adjustTableViewInsetTop(double top)
{
    adjustTableViewInsetTop(top, tableView_ ? tableView_->contentInset().bottom : 0);
}

void VQLOrvoShareViewController::adjustTableViewInsetTop(double top, double bottom)
{
    if (!tableView_) {
        return;
    }
    // Starts from the present insets so that left and right stay as they are.
    fw::ui::EdgeInsets insets = tableView_->contentInset();
    insets.top = top;
    insets.bottom = bottom;
    tableView_->setContentInset(insets);
}

void VQLOrvoShareViewController::updateViewConstraints()
{
    VQLBaseViewController::updateViewConstraints();
    // viewWillAppear and didResize ask for this pass through setNeedsUpdateConstraints; the base
    // class does its part first, then the suggestions are placed anew.
    adjustTableFrame();
}

bool VQLOrvoShareViewController::checkHistoryIsSelected(const fw::ui::IndexPath& indexPath) const
{
    if (indexPath.row >= recentRecipients_.size()) {
        return false;
    }
    // The answer is worked out from the selection each time instead of being kept per row, so a
    // row's colour cannot drift from the list.
    return std::find(privateSelectedContacts_.begin(), privateSelectedContacts_.end(),
                     recentRecipients_[indexPath.row]) != privateSelectedContacts_.end();
}

std::string VQLOrvoShareViewController::titleForRecentRecipientsAtIndexPath(const fw::ui::IndexPath& indexPath) const
{
    if (indexPath.row >= recentRecipients_.size()) {
        return std::string();
    }
    const VQLOrvoShareContact& contact = recentRecipients_[indexPath.row];
    return contact.name.value_or(contact.email);
}

void VQLOrvoShareViewController::configureRecentRecipientsCell(fw::ui::TableViewCell& cell,
                                                               const fw::ui::IndexPath& indexPath) const
{
    cell.setBackgroundColor(fw::ui::Color::whiteColor());
    cell.textLabel()->setText(titleForRecentRecipientsAtIndexPath(indexPath));
    // Chosen recipients are blue. Both colours are set, since a reused cell may still be blue;
    // reloadHistoryRowOf has the row configured again after a change.
    cell.textLabel()->setTextColor(checkHistoryIsSelected(indexPath) ? rgb(0, 122, 255)
                                                                     : fw::ui::Color::blackColor());
    cell.textLabel()->setFont(screenFont(15));
}

void VQLOrvoShareViewController::didClickCreateAlbum(fw::ui::Button& button)
{
    VQLLOG("didClickCreateAlbum");
    // The flag is switched first and the button is set from it, so both agree whatever the button
    // showed before.
    isCreateAlbum_ = !isCreateAlbum_;
    button.setSelected(isCreateAlbum_);
}

std::string VQLOrvoShareViewController::transformedValue(uint64_t bytes)
{
    static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // A value of exactly 1024 stays in its unit: 1024 gives "1024.0 bytes", 1536 gives " 1.5 KB"
    // and 2097152 gives " 2.0 MB". The second test stops at TB, so larger values become bigger TB
    // numbers instead of reading past the table.
    while (value > 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    return fw::format("%4.1f %@", value, std::string(kUnits[unit]));
}
