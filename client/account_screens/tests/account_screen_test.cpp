// The account page as a user meets it: pushed for the signed-in user, its
// rows from the remembered account when they are this user's and from the
// profile when it answers, the picture fetched only over https and kept only
// when it is one, the password change, and sign-out with its overlay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "account_fixture.h"
#include "account_keychain.h"
#include "family_services.h"
#include "fw_date.h"
#include "fw_graphics.h"
#include "fw_ui_application.h"
#include "vplhttp2.h"
#include "vq_file_path_manager.h"
#include "yub_account_screens.h"
#include "yub_data_classes.h"
#include "yub_forget_password_view_controller.h"
#include "yub_loading_view.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

// The fixture is built with these keys, and the tests read their texts back through T(), so a key
// has to be spelled here exactly as the T() calls below spell it.
const std::vector<std::string> kAccountPageKeys = {
    "STRING_ACCOUNT",  "STRING_FULL_NAME", "STRING_EMAIL",  "STRING_PASSWORD", "STRING_LOCATION",
    "STRING_CHANGE_PASSWROD", "STRING_SIGN_OUT", "STRING_SIGNOUT_CHECK_MESSAGE", "STRING_CANCEL", "STRING_YES",
    "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF", "STRING_OK"};

// The name the fixture signs in with. Remembered records count as this user's when their address
// equals it, so a test chooses between the same user and another one by the address it passes to
// rememberAccount.
const char* kPageUser = "ann@example.com";

// A PNG of the given side, so each download's picture is told apart.
fw::Data pagePng(uint32_t side)
{
    // Four bytes a pixel, all 0xff, give an opaque white square: pagePng(5) holds 5 * 5 * 4 = 100
    // bytes in rows of 20. Only the side differs between pictures, and shownSide() reads it back
    // as the image's width.
    std::vector<uint8_t> pixels(side * side * 4, 0xff);
    return fw::cg::encodePNG(*fw::cg::Bitmap::fromARGB32(side, side, side * 4, std::move(pixels)));
}

// Writes all five records, the empty ones too, so a case never depends on what an earlier one
// stored. Type "" or "0" is an own account with four rows; "1" and "2" are social accounts with
// three. Call it before push(), because the page shows these rows before the profile answers.
void rememberAccount(const std::string& type, const std::string& email, const std::string& name = "Ann Lee",
              const std::string& country = "US", const std::string& picture = "")
{
    AccountKeychain::write(AccountKeychain::kAccountType, type);
    AccountKeychain::write(AccountKeychain::kAccountEmail, email);
    AccountKeychain::write(AccountKeychain::kAccountFullName, name);
    AccountKeychain::write(AccountKeychain::kAccountCountry, country);
    AccountKeychain::write(AccountKeychain::kProfileUrl, picture);
}

// Surname and country differ from rememberAccount's defaults (Smith and TW against Lee and US), so
// a row tells which source filled it. Passing nullopt as the address makes the page fall back to
// the facade's user name.
std::shared_ptr<YUBUserProfile> answeredProfile(std::optional<std::string> email)
{
    auto p = std::make_shared<YUBUserProfile>();
    p->setFirstName(std::string("Ann"));
    p->setLastName(std::string("Smith"));
    p->setCountryCode(std::string("TW"));
    p->setUserEmail(std::move(email));
    return p;
}

// A window whose root is a navigation controller the page is pushed on, as
// the facade pushes it on the application's.
struct AccountPageFixture : HostedFixture {
    // The empty root controller stays below the page, so a test can pop the page and let it be
    // destroyed.
    std::shared_ptr<fw::ui::NavigationController> navigation =
        fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
    std::shared_ptr<YUBAccountViewController> page;

    // The signed-in state is in place before a page exists. The cache path is the same for all
    // pages, so a picture left by an earlier case is removed here; a test that wants a cached
    // picture must write it after this constructor and before push().
    AccountPageFixture() : HostedFixture(kAccountPageKeys)
    {
        facade->setStarted(true);
        facade->setLoggedIn(true);
        facade->setUserName(std::string(kPageUser));
        window->setRootViewController(navigation);
        driver.settle();
        fw::FileManager::defaultManager()->removeItem(cacheFile());
    }
    // The profile hold is lifted and the driver settled before the cache file goes, and the device
    // model is put back because it is set for the whole process, not for this fixture.
    ~AccountPageFixture()
    {
        facade->setProfileHold(nullptr);
        driver.settle();
        fw::FileManager::defaultManager()->removeItem(cacheFile());
        fw::ui::Device::currentDevice().setModelForTesting(std::nullopt);
    }
    // Pushes the page; `wait`: until its background work came back.
    void push(bool wait = true)
    {
        // Pass false when the profile is held by a gate: the refresh cannot end until the test
        // opens that gate, so waiting for it here would be in vain.
        page = std::make_shared<YUBAccountViewController>();
        navigation->pushViewController(page, false);
        if (wait) {
            settle();
        } else {
            driver.settle();
        }
    }
    // Until the page's background work came back to the main thread.
    void settle()
    {
        // A test may have let go of the page already, hence the check. Only the refresh is
        // awaited, which does not cover a picture download; picture tests wait for a condition of
        // their own through waitFor().
        if (page) {
            main.drainUntil([&] { return !page->isRefreshing(); });
        }
        driver.settle();
    }
    std::vector<std::string> rows() const { return driver.visibleRowTexts(page->accountTable()); }
    std::string cacheFile() const { return YUBAccountViewController::profileImagePath(); }
    bool cached() const { return fw::FileManager::defaultManager()->fileExists(cacheFile()); }
    // The directory may not exist yet when a test writes the picture before any page has run, so
    // it is created first.
    void writeCache(const fw::Data& data) const
    {
        fw::FileManager::defaultManager()->createDirectory(VQFilePathManager::getYubDirectory(), true);
        fw::writeFileAtomically(cacheFile(), data);
    }
    // Gives 0 when the page shows no image, which no pagePng() side used here equals.
    double shownSide() const
    {
        const auto& image = page->profileImage()->image();
        return image ? image->size().width : 0;
    }
};

TEST(AccountScreenTest, RowsAndTableHeightFollowTheAccountKind)
{
    // The height is rows times row height, 44 on a phone and 48 on a tablet: 4 * 44 = 176, 4 * 48
    // = 192, 3 * 44 = 132 and 3 * 48 = 144. An empty type counts as an own account, just as "0"
    // does.
    struct Case {
        const char* name;
        const char* type;
        bool tablet;
        size_t rows;
        double height;
    } cases[] = {
        {"own-phone", "", false, 4, 176},
        {"own-tablet", "0", true, 4, 192},
        {"kit-two-phone", "2", false, 3, 132},
        {"kit-one-tablet", "1", true, 3, 144},
    };
    for (const auto& c : cases) {
        AccountPageFixture f;
        // The model is set before push(), since the page picks its height constraint and font size
        // by device.
        fw::ui::Device::currentDevice().setModelForTesting(c.tablet ? "Pad" : "Phone");
        f.useEnglishTexts();
        rememberAccount(c.type, kPageUser);
        f.push();
        const std::string constraint = c.tablet ? "accountTableHeightIpad" : "accountTableHeight";
        EXPECT_EQ(f.page->view()->constraintNamed(constraint)->constant(), c.height) << c.name;
        EXPECT_EQ(f.page->accountTable()->frame().height(), c.height) << c.name;
        ASSERT_EQ(f.page->accountTable()->numberOfRows(0), c.rows) << c.name;
        // Row 2 is the password row only in the four-row table. With three rows it is the country,
        // which opens nothing and so must carry no disclosure indicator.
        const auto password = f.page->accountTable()->cellForRow({0, 2});
        EXPECT_EQ(password->accessoryType() == fw::ui::TableViewCellAccessoryType::disclosureIndicator,
                  c.rows == 4)
            << c.name;
        EXPECT_EQ(password->textLabel()->font().pointSize, c.tablet ? 20 : 15) << c.name;
        f.snapshot(std::string("account_") + c.name + ".png");
    }
}

TEST(AccountScreenTest, RememberedRowsShowAtOnceAndTheProfileReplacesThem)
{
    AccountPageFixture f;
    familysvc::Gate answer;
    f.facade->setProfile(answeredProfile(std::nullopt));
    // The lambda holds a copy of the gate that shares its state, so answer.open() below releases
    // the profile call. Until then the page can show nothing but the remembered account.
    f.facade->setProfileHold([answer] { answer.wait(); });
    rememberAccount("0", kPageUser);
    f.push(false);
    EXPECT_EQ(f.page->accountDataList(),
              (std::vector<std::string>{"Ann Lee", kPageUser, T("STRING_CHANGE_PASSWROD"), "US"}))
        << "the remembered account before the profile answers";
    answer.open();
    f.settle();
    EXPECT_EQ(f.page->accountDataList(),
              (std::vector<std::string>{"Ann Smith", kPageUser, T("STRING_CHANGE_PASSWROD"), "TW"}))
        << "a profile without an address shows the facade's user name";
    EXPECT_EQ(f.page->accountTable()->cellForRow({0, 0})->detailTextLabel()->text(), "Ann Smith")
        << "the table shows the refreshed rows";
}

TEST(AccountScreenTest, AnotherUsersRecordsAreResetAndRowsWaitForTheProfile)
{
    // Two different reasons for empty rows. Another user's address makes the page clear all five
    // records, and with the type "2" gone it becomes an own account with four rows. A missing name
    // under the right address clears nothing, so the type stays "2" and there are three rows.
    struct Case {
        const char* name;
        const char* email;
        const char* fullName;
    } cases[] = {
        {"other-user", "bob@example.com", "Bob Roe"},
        {"empty-name", kPageUser, ""},
    };
    for (const auto& c : cases) {
        AccountPageFixture f;
        familysvc::Gate answer;
        f.facade->setProfileHold([answer] { answer.wait(); });
        rememberAccount("2", c.email, c.fullName, "DE", "http://pictures.test/p.jpg");
        f.push(false);
        const bool other = std::string(c.email) != kPageUser;
        EXPECT_EQ(f.page->accountDataList(),
                  other ? (std::vector<std::string>{"", "", T("STRING_CHANGE_PASSWROD"), ""})
                        : (std::vector<std::string>{"", "", ""}))
            << c.name << ": empty rows until the profile answers";
        for (const char* item : {AccountKeychain::kAccountType, AccountKeychain::kProfileUrl,
                                 AccountKeychain::kAccountFullName, AccountKeychain::kAccountEmail,
                                 AccountKeychain::kAccountCountry}) {
            // In the empty-name case the name record reads empty because it was written empty,
            // while the other four must still hold their text.
            EXPECT_EQ(AccountKeychain::read(item).empty(), other || std::string(item) == "userAccountFullName")
                << c.name << " " << item;
        }
        answer.open();
        f.settle();
        // The row count still follows the type record once the profile call is over: four after
        // the reset, three where "2" was kept.
        EXPECT_EQ(f.page->accountDataList().size(), other ? 4u : 3u) << c.name;
    }
}

TEST(AccountScreenTest, AFailedRefreshKeepsTheRows)
{
    // No profile is set on the facade, so its one call brings nothing that could replace the
    // remembered rows.
    AccountPageFixture f;
    rememberAccount("1", kPageUser);
    f.push();
    EXPECT_EQ(f.facade->profileCalls(), 1);
    EXPECT_EQ(f.rows().size(), 3u);
    EXPECT_EQ(f.page->accountDataList(), (std::vector<std::string>{"Ann Lee", kPageUser, "US"}));
}

TEST(AccountScreenTest, CachedPictureShowsForSocialAccountsAndIsDeletedForOwn)
{
    for (const char* type : {"2", "0"}) {
        AccountPageFixture f;
        f.networkOff();
        // Written after the fixture's constructor, which deletes the file, and before push(), so
        // the page finds it on loading. With the network off, a 5-pixel picture can only come from
        // this file.
        f.writeCache(pagePng(5));
        rememberAccount(type, kPageUser);
        f.push();
        const bool social = std::string(type) == "2";
        EXPECT_EQ(f.cached(), social) << type;
        EXPECT_EQ(f.shownSide(), social ? 5 : f.shownSide()) << type;
        EXPECT_EQ(f.driver.visibleAlerts().size(), 1u) << "no network: the alert, still the rows";
        EXPECT_EQ(f.page->accountDataList()[0], "Ann Lee");
        // The alert from loading is dismissed first, so that an alert seen in the loop below could
        // only come from a tap.
        ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(0));
        // Runs for the social account alone; the own account's row 2 is the password row, which
        // does act on a tap.
        for (size_t row = 0; social && row < 3; ++row) {
            ASSERT_TRUE(f.driver.tapRow(f.page->accountTable(), {0, row}));
            f.settle();
            EXPECT_TRUE(f.driver.visibleAlerts().empty()) << "a social account's rows do nothing";
            EXPECT_EQ(f.page->presentedViewController(), nullptr);
        }
    }
}

// The picture server: the family-services stand-in over TLS, its CA trusted.
struct PictureFixture : AccountPageFixture {
    familysvc::FamilyServices server;
    // The server must be running before a test asks for its baseUrl(). Failures are reported with
    // EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    PictureFixture()
    {
        EXPECT_TRUE(server.Start());
        EXPECT_TRUE(server.authority().writeCaFile(root.file("ca.pem")));
        VPLHttp2_SetCaFile(root.file("ca.pem").c_str());
    }
    // Runs before the base fixture's destructor. The page settles while the server and its CA are
    // still there; then the CA setting, which is global to the HTTP layer, is cleared and the
    // server stopped.
    ~PictureFixture()
    {
        settle();
        VPLHttp2_SetCaFile(nullptr);
        server.Stop();
    }
    // Body and status are copied into the handler, so the caller's data need not outlive the call.
    // An empty hold sends the body without a pause.
    void serve(const std::string& path, int status, const fw::Data& body, std::function<void(size_t)> hold = {})
    {
        server.Handle("GET", path, [status, body, hold](const familysvc::Request&) {
            familysvc::Reply reply;
            reply.status = status;
            reply.body = body.bytes();
            reply.contentType = "image/png";
            reply.beforePiece = hold;
            return reply;
        });
    }
    // Runs until the stand-in's answers came back.
    void waitFor(const std::function<bool()>& done)
    {
        main.drainUntil(done);
        settle();
    }
};

TEST(AccountScreenTest, OnlyAPictureThatDecodesIsShownAndCached)
{
    // The 404 case carries a picture that would decode, so it shows that the status counts as well
    // as the content.
    struct Case {
        const char* name;
        int status;
        fw::Data body;
        bool kept;
    } cases[] = {
        {"picture", 200, pagePng(7), true},
        {"not-found-with-body", 404, pagePng(7), false},
        {"not-a-picture", 200, fw::Data(std::string("<html>oops</html>")), false},
    };
    for (const auto& c : cases) {
        PictureFixture f;
        f.serve("/p.png", c.status, c.body);
        rememberAccount("2", kPageUser, "Ann Lee", "US", f.server.baseUrl() + "/p.png");
        f.push();
        // A refused picture leaves no file to wait for, so the log message is the sign that the
        // answer came and was judged. Checking for a missing file at once would pass before the
        // download had ended.
        f.waitFor([&] { return c.kept ? f.cached() : f.logged("is no picture") > 0; });
        EXPECT_EQ(f.cached(), c.kept) << c.name;
        EXPECT_EQ(f.shownSide() == 7, c.kept) << c.name;
        if (c.kept) {
            // The cache holds the served bytes themselves, not a re-encoded image. The read is
            // capped at 1 << 20 bytes, far above the size of a 7-pixel PNG.
            EXPECT_EQ(fw::readFile(f.cacheFile(), 1 << 20), c.body) << c.name;
            struct stat st {};
            ASSERT_EQ(stat(f.cacheFile().c_str(), &st), 0);
            // The mask leaves the permission bits; 0600 lets only the owner read and write the
            // picture.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        }
    }
}

// The stored address is fetched once when the kit's refresh leaves it
// unchanged; a page left while its download is held cancels it, and the late answer
// reaches neither the page nor the cache.
TEST(AccountScreenTest, OneDownloadPerAddressAndNoneOutlivesThePage)
{
    for (const bool leave : {false, true}) {
        PictureFixture f;
        familysvc::Gate held;
        // The reply's callback blocks in held.wait() while the test goes on to pop the page, so it
        // runs on another thread; the flag is therefore atomic, and shared so that handler and
        // test both keep it alive.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        f.server.Handle("GET", "/p.png", [leave, held, answered](const familysvc::Request&) {
            familysvc::Reply reply;
            reply.contentType = "image/png";
            reply.body = pagePng(9).bytes();
            reply.beforePiece = [leave, held, answered](size_t) {
                if (leave) {
                    held.wait();
                }
                answered->store(true);
            };
            return reply;
        });
        rememberAccount("2", kPageUser, "Ann Lee", "US", f.server.baseUrl() + "/p.png");
        f.push();
        if (!leave) {
            f.waitFor([&] { return f.cached(); });
            EXPECT_EQ(f.server.requestCount(), 1u);
            EXPECT_EQ(f.shownSide(), 9);
            continue;
        }
        // The page is left only once the server has seen the request. Popped earlier, there might
        // be no download to cancel and the test would prove nothing.
        f.waitFor([&] { return f.server.requestCount() == 1; });
        std::weak_ptr<YUBAccountViewController> gone = f.page;
        f.navigation->popViewController(false);
        // The fixture's own reference has to go as well as the navigation controller's. The weak
        // pointer then shows whether the download still keeps the page alive.
        f.page.reset();
        f.driver.settle();
        EXPECT_TRUE(gone.expired());
        // Opened only after the page is gone, which makes the answer late; the flag then tells
        // that the server has passed the gate.
        held.open();
        f.waitFor([&] { return answered->load(); });
        EXPECT_FALSE(f.cached()) << "the late answer is dropped";
    }
}

// The address comes from a record the family's applications share: a
// plain http address is not fetched, even where a server answers it.
TEST(AccountScreenTest, AnHttpPictureAddressIsNotFetched)
{
    // The handler would serve a valid 7-pixel picture, so nothing but the scheme of the address
    // keeps it out. The log shows the refusal happening once, and the request count that no
    // connection was tried with a request.
    AccountPageFixture f;
    familysvc::FamilyServices::Options plain;
    plain.tls = false;
    familysvc::FamilyServices server(plain);
    ASSERT_TRUE(server.Start());
    server.Handle("GET", "/p.png", [](const familysvc::Request&) {
        familysvc::Reply reply;
        reply.body = pagePng(7).bytes();
        reply.contentType = "image/png";
        return reply;
    });
    rememberAccount("2", kPageUser, "Ann Lee", "US", server.baseUrl() + "/p.png");
    f.push();
    f.settle();
    EXPECT_EQ(f.logged("not https"), 1u);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(f.cached());
    server.Stop();
}

TEST(AccountScreenTest, PasswordRowOpensTheChangePageOnlyWithANetwork)
{
    for (const bool online : {false, true}) {
        AccountPageFixture f;
        rememberAccount("0", kPageUser);
        f.push();
        if (!online) {
            // Switched off after push(), because loading without a network raises an alert too,
            // and the single alert counted below has to be the tap's.
            f.networkOff();
        }
        ASSERT_TRUE(f.driver.tapRow(f.page->accountTable(), {0, 2}));
        f.settle();
        if (!online) {
            ASSERT_EQ(f.driver.visibleAlerts().size(), 1u);
            EXPECT_EQ(f.driver.visibleAlerts()[0]->title(), T("STRING_NETWROK_LOST_TITLE"));
            EXPECT_EQ(f.page->presentedViewController(), nullptr);
            continue;
        }
        // The change page is presented inside a navigation controller of its own, so it is found
        // as that controller's first page, not as the presented controller itself.
        const auto navigation =
            std::dynamic_pointer_cast<fw::ui::NavigationController>(f.page->presentedViewController());
        ASSERT_TRUE(navigation) << f.driver.windowTree();
        const auto changePage =
            std::dynamic_pointer_cast<YUBForgetPasswordViewController>(navigation->viewControllers().front());
        ASSERT_TRUE(changePage);
        EXPECT_EQ(changePage->titleText(), T("STRING_CHANGE_PASSWROD"));
        EXPECT_FALSE(navigation->navigationBar()->isTranslucent());
        ASSERT_TRUE(changePage->onlineURL());
        EXPECT_EQ(changePage->onlineURL()->scheme(), "https");
        f.snapshot("account_change_password.png");
    }
}

// The password change: the family's own web site under its own partner id
// (an https address only), else the facade's reset page for the engine
// account in the user's first language.
TEST(AccountScreenTest, ThePasswordChangeAddressFollowsThePartner)
{
    // The http site under the own partner yields an empty link: it does not fall through to the
    // reset page. Under the other partner the site setting is ignored, and the link joins "fr-FR",
    // the first of the two languages, with the engine account's user name.
    struct Case {
        const char* name;
        const char* partner;
        const char* site;
        std::string link;
    } cases[] = {
        {"own-partner", "orvo", "https://account.example.com/", "https://account.example.com/"},
        {"own-partner-http-site", "orvo", "http://account.example.com/", ""},
        {"other-partner", "acme", "https://account.example.com/",
         "https://reset.test/resetPassword?locale=fr-FR&username=ann@example.com"},
    };
    for (const auto& c : cases) {
        AccountPageFixture f;
        fw::Locale::setPreferredLanguagesForTesting({"fr-FR", "en"});
        f.manager->setPartnerId(c.partner);
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserName(std::string(kPageUser));
        f.manager->setUserAccount(account);
        ClientSettings::setForTesting("accountWebSiteURL", fw::Value(std::string(c.site)));
        rememberAccount("0", kPageUser);
        f.push();
        EXPECT_EQ(f.page->getChangePasswordLink(), c.link) << c.name;
        // The language override is global, so it is cleared before the next case and the next
        // test.
        fw::Locale::setPreferredLanguagesForTesting({});
    }
}

TEST(AccountScreenTest, SignOutAsksAndReusesOneOverlayWhileItFails)
{
    AccountPageFixture f;
    // One failure for each of the two confirmed attempts below; the cancelled one must not use any
    // up.
    f.facade->scriptLogout({fw::Error::make("YUBErrorDomain", -50005), fw::Error::make("YUBErrorDomain", -1)});
    rememberAccount("0", kPageUser);
    f.push();
    ASSERT_TRUE(f.driver.tap(f.page->signOutButton()));
    f.driver.settle();
    ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_CANCEL")));
    f.driver.advance(0.5);
    f.settle();
    EXPECT_EQ(f.facade->logoutCalls(), 0) << "Cancel changes nothing";
    EXPECT_EQ(f.page->loadingView(), nullptr);
    std::shared_ptr<YUBLoadingView> overlay;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        familysvc::Gate answer;
        // The hold keeps the sign-out unanswered, so the overlay can be examined while it is up.
        f.facade->setLogoutHold([answer] { answer.wait(); });
        ASSERT_TRUE(f.driver.tap(f.page->signOutButton()));
        f.driver.settle();
        // Index 1 is the button that confirms.
        ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(1));
        f.driver.advance(0.5);
        ASSERT_TRUE(f.page->loadingView());
        // The overlay sits on the window, not in the page's view, so it covers the navigation bar
        // too.
        EXPECT_EQ(f.page->loadingView()->superview(), f.window) << attempt;
        if (overlay) {
            EXPECT_EQ(f.page->loadingView(), overlay) << "the same overlay";
        }
        overlay = f.page->loadingView();
        answer.open();
        // Kept in a local pointer, the overlay can be watched until it leaves the window and
        // compared with the next attempt's.
        ASSERT_TRUE(f.main.drainUntil([&] { return overlay->superview() == nullptr; }));
        EXPECT_EQ(f.facade->logoutCalls(), attempt);
        EXPECT_EQ(overlay->superview(), nullptr) << "a failed sign-out removes it";
    }
    // The facade's sign-out blocks until it is answered, so it must be called off the main thread.
    EXPECT_FALSE(f.facade->logoutRanOnMain());
    EXPECT_EQ(f.navigation->topViewController(), f.page) << "the page stays";
}

} // namespace
