/*
 * Shows the signed-in account: its picture, a table of its data and the sign-out button.
 * viewDidLoad first shows what the keychain remembers, then starts one background task for the
 * picture and one for the profile, whose results come back on the main queue through weak
 * pointers. A picture travels from startURLConnection through the Download delegate to
 * downloadFinished, which shows and caches it. accountTitleList_ and accountDataList_ run in
 * parallel, and their rows depend on isSocial.
 */
#include "yub_account_view_controller.h"

#include <algorithm>
#include <cctype>

#include "account_alerts.h"
#include "account_keychain.h"
#include "account_network.h"
#include "account_nib.h"
#include "account_text.h"
#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_date.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_ui_drawing.h"
#include "fw_ui_application.h"
#include "vq_file_path_manager.h"
#include "yub_data_classes.h"
#include "yub_forget_password_view_controller.h"
#include "yub_keychain.h"
#include "yub_loading_view.h"
#include "yub_social_sign_in_manager.h"

namespace {

// These names tie the constraints made in the nib to the lookups in layoutAccountScreen and
// viewDidLoad.
constexpr const char* kTableHeight = "accountTableHeight";
constexpr const char* kTableHeightIpad = "accountTableHeightIpad";
constexpr const char* kAccountScrollViewTopSpace = "scrollViewTopSpace";
// This title does more than label the row: cellForRowAtIndexPath recognises the password row by
// it.
constexpr const char* kPasswordTitle = "STRING_PASSWORD";
constexpr const char* kChangePassword = "STRING_CHANGE_PASSWROD";
constexpr double kPictureSize = 96;
constexpr double kMargin = 20;
constexpr double kAccountButtonHeight = 44;
constexpr double kPoweredHeight = 24;
constexpr double kBorderGrey = 145.0 / 255;
constexpr double kValueGrey = 142.0 / 255;

bool tablet()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

// The picture on top, the table under it at the height its constraint
// gives for the device, sign-out and the powered-by image below.
void layoutAccountScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    const auto height = root.constraintNamed(tablet() ? kTableHeightIpad : kTableHeight);
    const auto top = root.constraintNamed(kAccountScrollViewTopSpace);
    const double start = top ? top->constant() : kMargin;
    // With the default top space of 20 the table starts at 20 + 96 + 20 = 136.
    const double tableTop = start + kPictureSize + kMargin;
    const double tableHeight = height ? height->constant() : 0;
    // The max keeps the width from going negative in a view narrower than both margins.
    const double width = std::max(0.0, b.width() - 2 * kMargin);
    for (const auto& view : root.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        if (id == "profileImage") {
            view->setFrame(fw::ui::Rect::make((b.width() - kPictureSize) / 2, start, kPictureSize, kPictureSize));
        } else if (id == "accountTable") {
            view->setFrame(fw::ui::Rect::make(kMargin, tableTop, width, tableHeight));
        } else if (id == "signOutBtn") {
            view->setFrame(fw::ui::Rect::make(kMargin, tableTop + tableHeight + kMargin, width, kAccountButtonHeight));
        } else if (id == "hvnqPoweredImage") {
            // This image hangs from the bottom edge and not from the table: a root 480 high puts
            // it at 480 - 20 - 24 = 436.
            view->setFrame(fw::ui::Rect::make(kMargin, std::max(0.0, b.height() - kMargin - kPoweredHeight), width,
                                              kPoweredHeight));
        }
    }
}

void registerAccountNib()
{
    static std::once_flag once;
    // Each screen's constructor comes through here, but the nib is registered once. The builder
    // captures nothing, so it can run long after this call.
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            YUBAccountViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<account_nib::LayoutView>();
                root->setBackgroundColor(fw::ui::Color::whiteColor());
                root->setLayout(layoutAccountScreen);
                const auto place = [&](const std::shared_ptr<fw::ui::View>& view, const char* outlet) {
                    account_nib::place(root, connector, view, outlet);
                };
                auto picture = fw::ui::create<fw::ui::ImageView>();
                // viewDidLoad takes the corner radius from this width, so the picture needs its
                // size before the first layout.
                picture->setFrame(fw::ui::Rect::make(0, 0, kPictureSize, kPictureSize));
                place(picture, "profileImage");
                auto table = fw::ui::create<fw::ui::TableView>();
                // The table is given the height of all its rows, so there is nothing to scroll.
                table->setScrollEnabled(false);
                table->layer()->setBorderWidth(1);
                place(table, "accountTable");
                auto signOut = fw::ui::create<fw::ui::Button>();
                signOut->setBackgroundColor(fw::ui::Color::colorWithRed(0.85, 0.2, 0.2, 1));
                place(signOut, "signOutBtn");
                connector.connectAction(*signOut, fw::ui::ControlEvent::touchUpInside, "doSignOut");
                place(fw::ui::create<fw::ui::ImageView>(), "hvnqPoweredImage");
                // Both heights start at 0, and viewDidLoad sets them once the number of rows is
                // known.
                for (const auto& [name, constant] : {std::pair{kTableHeight, 0.0}, std::pair{kTableHeightIpad, 0.0},
                                                     std::pair{kAccountScrollViewTopSpace, kMargin}}) {
                    auto constraint = fw::ui::LayoutConstraint::make(name, constant);
                    root->addConstraint(constraint);
                }
                return root;
            });
    });
}

bool isHttps(const std::string& address)
{
    const auto url = fw::URL::fromString(address);
    if (!url || url->host().empty()) {
        return false;
    }
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https";
}

// One mutex for every write of the picture cache, as two screens (or two
// downloads) may save at once.
std::mutex& cacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// The delegate of one picture download: it reaches the screen weakly and
// only while its download is the screen's current one, so a cancelled or
// replaced download never writes into the new one's buffer.
class YUBAccountViewController::Download final : public fw::URLConnectionDelegate {
public:
    explicit Download(std::weak_ptr<YUBAccountViewController> screen) : screen_(std::move(screen)) {}

    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& response) override
    {
        // A missing response becomes status 0, which downloadFinished refuses because it is not
        // 200.
        status_ = response ? response->statusCode() : 0;
        // A further response within the same download starts the body afresh, so bytes of two
        // answers are not joined.
        body_.clear();
    }
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override { body_ += data.bytes(); }
    void didFinishLoading(fw::URLConnection&) override
    {
        if (const auto screen = screen_.lock()) {
            // The download passes itself along so that the screen can compare it with its current
            // one.
            screen->downloadFinished(*this, status_, fw::Data(std::move(body_)));
        }
    }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr&) override
    {
        if (const auto screen = screen_.lock()) {
            screen->downloadFailed(*this);
        }
    }

private:
    // The screen owns this delegate through download_, so a strong pointer back would keep both
    // alive for good.
    std::weak_ptr<YUBAccountViewController> screen_;
    int64_t status_ = 0;
    std::string body_;
};

YUBAccountViewController::YUBAccountViewController()
{
    // The nib has to be registered before its name is used. The outlet names below must match
    // those the nib's builder gives to place, or the members stay null.
    registerAccountNib();
    ViewController::initWithNibName(std::string(kNibName), YUBBundle::bundle());
    registerOutlet("profileImage", account_nib::into(profileImage_));
    registerOutlet("accountTable", account_nib::into(accountTable_));
    registerOutlet("signOutBtn", account_nib::into(signOutBtn_));
    registerOutlet("hvnqPoweredImage", account_nib::into(hvnqPoweredImage_));
    // The handler captures this because shared_from_this, and so self(), cannot be used in a
    // constructor.
    registerAction("doSignOut", [this](fw::ui::Control&) { doSignOut(); });
}

YUBAccountViewController::~YUBAccountViewController()
{
    // A download outlives no page: its answer would have nowhere to go.
    if (theConnection_) {
        theConnection_->cancel();
    }
}

// Works only while a shared pointer owns the screen, so neither the constructor nor the destructor
// may call it.
std::shared_ptr<YUBAccountViewController> YUBAccountViewController::self()
{
    return std::static_pointer_cast<YUBAccountViewController>(shared_from_this());
}

// An empty type, or one whose leading integer is 0, is not social. The answer decides between
// three and four rows, so accountType_ must be settled before the lists are filled.
bool YUBAccountViewController::isSocial() const
{
    return !accountType_.empty() && fw::leadingInteger(accountType_) != 0;
}

bool YUBAccountViewController::isReachable()
{
    // Mobile data counts here whatever the user's mobile-network setting says.
    return AccountNetwork::usable(false);
}

void YUBAccountViewController::showNoNetworkError()
{
    // Callable from any thread: off the main thread it queues itself there, and does nothing if
    // the screen is gone by then. The caller must hold the screen while calling, since self()
    // needs a live owner.
    if (!fw::isMainThread()) {
        std::weak_ptr<YUBAccountViewController> weak = self();
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
            if (const auto screen = weak.lock()) {
                screen->showNoNetworkError();
            }
        });
        return;
    }
    makeNoNetworkAlert()->show();
}

std::string YUBAccountViewController::profileImagePath()
{
    return VQFilePathManager::getYubDirectory() + "/" + kProfileImageFile;
}

void YUBAccountViewController::saveProfileImage(const fw::Data& data)
{
    // The lock covers making the directory and writing the file. The file is readable and writable
    // by its owner alone.
    std::lock_guard<std::mutex> lock(cacheMutex());
    fw::FileManager::defaultManager()->createDirectory(VQFilePathManager::getYubDirectory(), true);
    fw::ErrorPtr error;
    if (!fw::writeFileAtomically(profileImagePath(), data, 0600, &error)) {
        // A failed write is just logged, as the picture is already on screen and can be downloaded
        // again.
        YUBLOG("the profile picture was not cached: %s", error ? error->localizedDescription().c_str() : "");
    }
}

// The order of the steps matters. The remembered account is checked before its type picks the
// rows, and the rows exist before either background task can fill them. Outlets and constraints
// are tested for null before use, so a nib that lacks one still loads.
void YUBAccountViewController::viewDidLoad()
{
    // Step 1: the title, the button, the images and the table's look.
    navigationItem()->setTitle(AccountText::text("STRING_ACCOUNT"));
    const auto bundle = YUBBundle::bundle();
    if (signOutBtn_) {
        const std::string title = AccountText::text("STRING_SIGN_OUT");
        for (const auto state :
             {fw::ui::ControlState::normal, fw::ui::ControlState::highlighted, fw::ui::ControlState::disabled}) {
            signOutBtn_->setTitle(title, state);
        }
    }
    if (hvnqPoweredImage_) {
        hvnqPoweredImage_->setImage(fw::ui::imageNamed("ic_hvnq_powered.png", bundle));
    }
    if (profileImage_) {
        // Half the width as radius makes the square picture round: 96 gives 48. The mask is what
        // cuts the image to that shape.
        profileImage_->layer()->setCornerRadius(profileImage_->frame().width() / 2);
        profileImage_->layer()->setMasksToBounds(true);
        profileImage_->setImage(fw::ui::imageNamed("ic_account_icon.png", bundle));
    }
    accountTableHeight_ = view()->constraintNamed(kTableHeight);
    accountTableHeightIpad_ = view()->constraintNamed(kTableHeightIpad);
    scrollViewTopSpace_ = view()->constraintNamed(kAccountScrollViewTopSpace);
    const auto me = self();
    if (accountTable_) {
        accountTable_->layer()->setBorderColor(fw::ui::Color::colorWithRed(kBorderGrey, kBorderGrey, kBorderGrey, 1));
        accountTable_->setDataSource(me);
        accountTable_->setDelegate(me);
    }

    // Steps 2 and 3: the remembered account, reset when it is another user's.
    profileUrl_ = AccountKeychain::read(AccountKeychain::kProfileUrl);
    accountType_ = AccountKeychain::read(AccountKeychain::kAccountType);
    std::string fullName = AccountKeychain::read(AccountKeychain::kAccountFullName);
    std::string email = AccountKeychain::read(AccountKeychain::kAccountEmail);
    std::string country = AccountKeychain::read(AccountKeychain::kAccountCountry);
    const auto facade = ClientViews::facade();
    const std::optional<std::string> userName = facade ? facade->getUserName() : std::nullopt;
    // The record counts as this user's only if its email equals the facade's user name exactly. An
    // empty email or an unknown user name resets it as well, so one user's data is not shown to
    // the next.
    if (email.empty() || !userName || email != *userName) {
        for (const char* identifier : {AccountKeychain::kAccountType, AccountKeychain::kProfileUrl,
                                       AccountKeychain::kAccountFullName, AccountKeychain::kAccountEmail,
                                       AccountKeychain::kAccountCountry}) {
            if (const auto group = AccountKeychain::group()) {
                YUBKeychainItemWrapper(identifier, *group).resetKeychainItem();
            }
        }
        // The copies in memory have to go along with the keychain items. Otherwise step 5 would
        // fetch the old address and step 6 would show the old values.
        accountType_.clear();
        profileUrl_.clear();
        fullName.clear();
        email.clear();
        country.clear();
    }

    // Step 4: the rows of the account's kind, empty.
    const bool social = isSocial();
    // Titles and values must keep the same order and number. The password row, which a social
    // account does not have, stands at index 2, and didSelectRowAtIndexPath relies on that.
    if (social) {
        accountTitleList_ = {AccountText::text("STRING_FULL_NAME"), AccountText::text("STRING_EMAIL"),
                             AccountText::text("STRING_LOCATION")};
        accountDataList_ = {"", "", ""};
    } else {
        accountTitleList_ = {AccountText::text("STRING_FULL_NAME"), AccountText::text("STRING_EMAIL"),
                             AccountText::text(kPasswordTitle), AccountText::text("STRING_LOCATION")};
        accountDataList_ = {"", "", AccountText::text(kChangePassword), ""};
    }
    const double rows = static_cast<double>(accountTitleList_.size());
    if (accountTableHeight_) {
        accountTableHeight_->setConstant(rows * kPhoneRowHeight);
    }
    if (accountTableHeightIpad_) {
        accountTableHeightIpad_->setConstant(rows * kTabletRowHeight);
    }
    // layoutAccountScreen reads the constants when it runs, so the new heights take effect with
    // the next layout.
    view()->setNeedsLayout();

    // Step 5: the picture.
    std::weak_ptr<YUBAccountViewController> weak = me;
    // The background task gets copies taken on the main thread, so it does not read members that
    // the main thread may be changing.
    const bool socialAtLoad = social;
    const std::string urlAtLoad = profileUrl_;
    checkingPicture_ = true;
    // Each way out of the task has to call this, or checkingPicture_ would stay true. The flag is
    // changed on the main queue, behind the starts that were queued before it.
    const auto checked = [weak] {
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
            if (const auto screen = weak.lock()) {
                screen->checkingPicture_ = false;
            }
        });
    };
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, socialAtLoad, urlAtLoad, checked] {
        const std::string path = profileImagePath();
        const auto files = fw::FileManager::defaultManager();
        if (files->fileExists(path)) {
            // A social account sees the cached picture while a newer one is fetched. For other
            // accounts the file is deleted, so that a picture from an earlier account does not
            // come back.
            if (socialAtLoad) {
                fw::dispatch::async(fw::dispatch::mainQueue(), [weak, path] {
                    const auto screen = weak.lock();
                    if (!screen || !screen->profileImage_) {
                        return;
                    }
                    // A file that does not decode leaves the standard icon in place.
                    if (auto cached = fw::ui::Image::fromFile(path)) {
                        screen->profileImage_->setImage(std::move(cached));
                    }
                });
            } else {
                fw::ErrorPtr error;
                if (!files->removeItem(path, &error)) {
                    YUBLOG("the cached picture was not removed: %s",
                           error ? error->localizedDescription().c_str() : "");
                }
            }
        }
        if (!isReachable()) {
            // The locked pointer holds the screen during the call, and showNoNetworkError moves to
            // the main thread by itself.
            if (const auto screen = weak.lock()) {
                screen->showNoNetworkError();
            }
            checked();
            return;
        }
        // The download is started on the main queue, because startURLConnection replaces the
        // members that hold the current one. The address travels with the block, so two starts in
        // a row each use their own.
        const auto start = [weak](std::string address) {
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, address = std::move(address)] {
                if (const auto screen = weak.lock()) {
                    screen->profileUrl_ = address;
                    screen->startURLConnection();
                }
            });
        };
        if (!urlAtLoad.empty()) {
            start(urlAtLoad);
        }
        if (const auto kits = YUBSocialSignInManager::sharedInstance()) {
            kits->getKitTwoProfileUrl();
        }
        // The kit may have stored a new address: that one replaces (and
        // cancels) the first download; the same address is not fetched twice.
        const std::string refreshed = AccountKeychain::read(AccountKeychain::kProfileUrl);
        if (!refreshed.empty() && refreshed != urlAtLoad) {
            start(refreshed);
        }
        checked();
    });

    // Step 6: the remembered values at once, when all three are there.
    if (!fullName.empty() && !email.empty() && !country.empty()) {
        if (social) {
            setRows({fullName, email, country});
        } else {
            setRows({fullName, email, AccountText::text(kChangePassword), country});
        }
    }

    // Step 7: the profile from the account service.
    refreshing_ = true;
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak] {
        // The facade is asked on a background queue, so a slow answer does not hold up the screen.
        // The user name is fetched along with the profile to serve as the fallback for its email.
        const auto facade = ClientViews::facade();
        const auto profile = facade ? facade->getUserProfileWithError(nullptr) : nullptr;
        const std::optional<std::string> userName = facade ? facade->getUserName() : std::nullopt;
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, profile, userName] {
            const auto screen = weak.lock();
            if (!screen) {
                return;
            }
            screen->refreshing_ = false;
            // Without a profile the rows keep the remembered values.
            if (profile) {
                const std::string name = fw::substitute("%@ %@", {fw::Value(profile->firstName().value_or("")),
                                                                   fw::Value(profile->lastName().value_or(""))});
                const std::string email = profile->userEmail().value_or(userName.value_or(""));
                const std::string country = profile->countryCode().value_or("");
                // The kind is asked again so that the number of values matches the titles, three
                // or four.
                if (screen->isSocial()) {
                    screen->accountDataList_ = {name, email, country};
                } else {
                    screen->accountDataList_ = {name, email, AccountText::text(kChangePassword), country};
                }
            }
            if (screen->accountTable_) {
                screen->accountTable_->reloadData();
            }
        });
    });
}

// The values must come in the order of accountTitleList_, because a row's title and value are
// paired by index alone.
void YUBAccountViewController::setRows(std::vector<std::string> values)
{
    accountDataList_ = std::move(values);
    if (accountTable_) {
        accountTable_->reloadData();
    }
}

void YUBAccountViewController::startURLConnection()
{
    // The old download is dropped before the address is checked, so a refused address also ends
    // the one that was running.
    if (theConnection_) {
        theConnection_->cancel();
        theConnection_.reset();
    }
    download_.reset();
    // The address comes from a record other applications of the family
    // share: only an https address is fetched.
    if (!isHttps(profileUrl_)) {
        YUBLOG("the profile picture's address is not https; not fetched");
        return;
    }
    const auto url = fw::URL::fromString(profileUrl_);
    // The delegate becomes the current download before the connection is made, so even an early
    // callback passes the check in downloadFinished.
    download_ = std::make_shared<Download>(self());
    theConnection_ = fw::URLConnection::connectionWithRequest(fw::URLRequest(*url, kDownloadTimeout), download_);
    if (!theConnection_) {
        // Without a connection no callback will come to clear download_, so it is cleared here.
        download_.reset();
    }
}

void YUBAccountViewController::downloadFinished(const Download& download, int64_t status, const fw::Data& body)
{
    // A late answer of a replaced download stops here and cannot overwrite the picture or the
    // members of its successor.
    if (&download != download_.get()) {
        return;
    }
    theConnection_.reset();
    // This may release the delegate itself, so download must not be used below this line.
    download_.reset();
    // Only a picture is shown and cached: an error page or any other body
    // would otherwise stand as the user's picture.
    auto image = status == 200 ? fw::ui::Image::fromData(body) : std::nullopt;
    // A status such as 404 is refused even if its body is a picture, and the image shown so far
    // stays.
    if (!image) {
        YUBLOG("the profile picture's answer is no picture (status %lld)", static_cast<long long>(status));
        return;
    }
    if (profileImage_) {
        profileImage_->setImage(std::move(image));
    }
    // The bytes are cached as they were received, and written in the background to keep file
    // access off the main thread.
    fw::dispatch::async(fw::dispatch::globalQueue(), [body] { saveProfileImage(body); });
}

// A failure changes nothing on screen: the cached picture or the icon stays, and there is no
// second try.
void YUBAccountViewController::downloadFailed(const Download& download)
{
    if (&download != download_.get()) {
        return;
    }
    theConnection_.reset();
    download_.reset();
}

size_t YUBAccountViewController::numberOfRowsInSection(fw::ui::TableView&, size_t)
{
    // The titles set the number of rows, so a value without a title is not shown.
    return accountTitleList_.size();
}

std::shared_ptr<fw::ui::TableViewCell> YUBAccountViewController::cellForRowAtIndexPath(
    fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    // A reused cell still carries its former row's contents, so everything that differs between
    // rows, including the arrow, is set again on each call below.
    auto cell = table.dequeueReusableCell("Cell");
    if (!cell) {
        cell = fw::ui::create<fw::ui::TableViewCell>(fw::ui::TableViewCellStyle::value1, "Cell");
        cell->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::none);
    }
    const size_t row = indexPath.row;
    const std::string title = row < accountTitleList_.size() ? accountTitleList_[row] : "";
    const double size = tablet() ? 20 : 15;
    cell->textLabel()->setText(title);
    cell->textLabel()->setFont(fw::ui::Font::systemFont(size));
    // A value list shorter than the titles shows empty values instead of reading past its end.
    cell->detailTextLabel()->setText(row < accountDataList_.size() ? accountDataList_[row] : "");
    cell->detailTextLabel()->setFont(fw::ui::Font::systemFont(size));
    cell->detailTextLabel()->setTextColor(fw::ui::Color::colorWithRed(kValueGrey, kValueGrey, kValueGrey, 1));
    cell->setAccessoryType(title == AccountText::text(kPasswordTitle)
                               ? fw::ui::TableViewCellAccessoryType::disclosureIndicator
                               : fw::ui::TableViewCellAccessoryType::none);
    return cell;
}

void YUBAccountViewController::didSelectRowAtIndexPath(fw::ui::TableView&, const fw::ui::IndexPath& indexPath)
{
    // Index 2 is the password row in the four-row table but the location in the three-row one, so
    // the social check is needed as well as the index.
    if (isSocial() || indexPath.row != 2) {
        return;
    }
    if (!isReachable()) {
        showNoNetworkError();
        return;
    }
    auto page = YUBForgetPasswordViewController::initWithNibName(std::nullopt);
    page->setTitleText(AccountText::text(kChangePassword));
    auto navigation = fw::ui::NavigationController::initWithRootViewController(page);
    if (const auto bar = navigation->navigationBar()) {
        bar->setBarTintColor(view()->backgroundColor());
        bar->setTranslucent(false);
        bar->setTintColor(fw::ui::Color::whiteColor());
    }
    page->setOnlineURL(fw::URL::fromString(getChangePasswordLink()));
    presentViewController(navigation, true, nullptr);
}

// For the partner "orvo" the link is the web site from the settings, and an empty text if that is
// not https. For the others the facade makes it from the first preferred language and the
// signed-in user's name, each left out when unknown. Without a facade the result is empty.
std::string YUBAccountViewController::getChangePasswordLink() const
{
    const auto manager = ClientViews::engineManager();
    if (manager && manager->partnerId() == "orvo") {
        const std::string site = ClientSettings::get(kAccountWebSiteURL);
        return isHttps(site) ? site : "";
    }
    const auto languages = fw::Locale::preferredLanguages();
    const auto account = manager ? manager->userAccount() : nullptr;
    const auto facade = ClientViews::facade();
    if (!facade) {
        return "";
    }
    return facade->getResetPasswordUrlWithLocale(
        languages.empty() ? std::nullopt : std::optional<std::string>(languages.front()),
        account ? std::optional<std::string>(account->userName()) : std::nullopt);
}

void YUBAccountViewController::doSignOut()
{
    // The alert is kept in a member because clickedButtonAtIndex identifies it by its address.
    // Nothing is signed out before the user answers.
    signOutAlert_ = std::make_shared<fw::ui::AlertView>(
        AccountText::text("STRING_SIGN_OUT"), AccountText::text("STRING_SIGNOUT_CHECK_MESSAGE"), self(),
        AccountText::text("STRING_CANCEL"), std::vector<std::string>{AccountText::text("STRING_YES")});
    signOutAlert_->show();
}

void YUBAccountViewController::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    // Known by the alert and the index, never by a title.
    if (&alert != signOutAlert_.get()) {
        return;
    }
    // Clearing the member makes a second call for the same alert return at the check above. It may
    // have been the last owner, so alert is not used from here on.
    signOutAlert_.reset();
    // Index 1 is the yes button. Any other index, cancel included, leaves the user signed in.
    if (buttonIndex != 1) {
        return;
    }
    const auto application = fw::ui::Application::sharedApplication();
    const auto window = application->keyWindow();
    // The overlay is made at the first sign-out and used again for later ones. It is added to the
    // window, so it lies above the screen's own view.
    if (!loadingView_) {
        const auto root = window ? window->rootViewController() : nullptr;
        loadingView_ = YUBLoadingView::initWithFrame(root ? root->view()->frame() : fw::ui::Rect());
    }
    if (window) {
        window->addSubview(loadingView_);
    }
    std::weak_ptr<YUBAccountViewController> weak = self();
    // logout runs in the background while the overlay is up. An error brings the screen back by
    // removing the overlay on the main queue.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak] {
        const auto facade = ClientViews::facade();
        const fw::ErrorPtr error = facade ? facade->logout() : nullptr;
        if (error) {
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
                if (const auto screen = weak.lock()) {
                    screen->removeLoadingView();
                }
            });
        }
    });
}

// The overlay is detached but kept in loadingView_, ready for another attempt.
void YUBAccountViewController::removeLoadingView()
{
    if (loadingView_) {
        loadingView_->removeFromSuperview();
    }
}

// Does nothing when the screen is not inside a navigation controller.
void YUBAccountViewController::popSelfAnimated(bool animated)
{
    if (const auto navigation = navigationController()) {
        navigation->popViewController(animated);
    }
}
