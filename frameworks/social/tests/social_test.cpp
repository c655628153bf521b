// The social kit as the sharing sheet uses it: registration, the kit's
// sheet answered through the driver, the scripted outcome of each network,
// and what a share leaves in the Outbox (and what it never does).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_social.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace social_test {
namespace {

using fw::social::ShareKit;
using fw::social::ShareOutcome;
using fw::social::ShareState;

// Drives the kit through its sheet and checks what comes out at the other end: the handler's
// calls, the kit's records and the files in the Outbox. The fixture connects networks, shows a
// sheet with a fixed post and gathers each handler call as a Result; a test scripts the answers,
// picks an entry through the driver and compares. The kit is one object for the whole process, so
// the fixture resets it around each test. The URL test needs just the connected networks and no
// sheet.
struct Result {
    int network = 0;
    ShareState state = ShareState::begin;
    std::optional<fw::social::ShareError> error;
    bool end = false;
};

// Members are built in this order and destroyed in reverse: the main loop takes the clock's
// address, so the clock must come before it.
class SocialTest : public ::testing::Test {
protected:
    fw::testing::TempAppRoot root;
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<fw::ui::Window> window = fw::ui::create<fw::ui::Window>();
    std::shared_ptr<fw::ui::ViewController> home = std::make_shared<fw::ui::ViewController>();
    std::vector<Result> results;
    std::string photo;

    void SetUp() override
    {
        ShareKit::shared().resetForTesting();
        window->setRootViewController(home);
        home->view()->setBackgroundColor(fw::ui::Color::whiteColor());
        // The key window matters beyond display: a container with neither an anchor nor a view
        // controller has its sheet shown there.
        window->makeKeyAndVisible();
        driver.settle();
        photo = root.file("photo.jpg");
        // A real JPEG on disk, since the kit reads the file and names its copy after the type it
        // finds.
        ASSERT_TRUE(fw::writeFileAtomically(photo, fw::Data(fw::testing::PhotoLibraryFixture::jpegBytes({}))));
    }
    // A sheet still held by the kit would keep a handler that captures this fixture, so it is
    // dropped before the fixture goes.
    void TearDown() override { ShareKit::shared().resetForTesting(); }

    // Appends the text to the ids, keys and secrets, so one search finds a leak of any of them.
    // With "" the appIds are plain "wx" and "qq", which the URL test uses as schemes. Sina Weibo
    // gets an empty appId and so claims no scheme.
    void registerAll(const std::string& secret)
    {
        ShareKit& kit = ShareKit::shared();
        kit.registerApp("app" + secret);
        EXPECT_TRUE(kit.connectNetwork(fw::social::kNetworkWeChatSession, {"wx" + secret, "", "", ""}));
        EXPECT_TRUE(kit.connectNetwork(fw::social::kNetworkQZone, {"qq" + secret, "qq" + secret, "s" + secret, ""}));
        EXPECT_TRUE(kit.connectNetwork(fw::social::kNetworkSinaWeibo,
                                       {"", "k" + secret, "s" + secret, "https://example.invalid/back"}));
    }

    void showSheet(std::vector<fw::social::ShareEntry> list)
    {
        fw::social::PublishContent content;
        content.content = "the share text";
        content.title = "the share text";
        content.url = "https://example.invalid/product";
        content.image = fw::social::ShareImage::fromPath(photo);
        // The unit covers the three ways a field is resolved: title is overridden, url is marked
        // inherited and content is missing, so the last two fall back to the post. It applies to
        // WeChat Session alone; shares to other networks use the post as it is.
        fw::social::ShareUnit unit;
        unit.fields["title"] = fw::social::UnitField::of("a title of its own");
        unit.fields["url"] = fw::social::UnitField::inherited();
        content.addUnit(fw::social::kNetworkWeChatSession, unit);
        ShareKit::shared().showShareActionSheet(
            fw::social::Container::forPhone(home), list, content, false, std::nullopt, {"Share"},
            [this](int network, ShareState state, const fw::Dictionary&, const std::optional<fw::social::ShareError>& e,
                   bool end) { results.push_back(Result{network, state, e, end}); });
        driver.advance(1);
    }
};

// Runs the same share once per outcome. In the table, code 0 means no error is expected, and
// recorded is how many records the case should add.
TEST_F(SocialTest, EachScriptedOutcomeReachesTheHandlerAndOnlySuccessIsRecorded)
{
    registerAll("");
    struct Case {
        const char* name;
        std::optional<ShareOutcome> outcome; // none: the sheet's Cancel
        ShareState state;
        int64_t code;
        size_t recorded;
    };
    const std::vector<Case> cases = {
        {"success", ShareOutcome::success(), ShareState::success, 0, 1},
        {"failure", ShareOutcome::failure(7, "x"), ShareState::fail, 7, 0},
        {"cancelled by the network", ShareOutcome::cancelled(), ShareState::cancel, 0, 0},
        {"the sheet's cancel", std::nullopt, ShareState::cancel, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        // The kit is not reset between cases, so totals carry over: after the success case there
        // is already one record, and the failure case must leave it at one. Hence the counts are
        // taken before and compared as differences.
        const size_t recordsBefore = ShareKit::shared().records().size();
        const size_t outboxBefore = driver.outbox().size();
        // Each script replaces that of the case before. The sheet's cancel needs none, because no
        // network is asked.
        if (c.outcome) {
            ShareKit::shared().setScript(fw::social::kNetworkWeChatSession, {{*c.outcome}});
        }
        showSheet({fw::social::ShareEntry::forNetwork(fw::social::kNetworkWeChatSession)});
        EXPECT_EQ(ShareKit::shared().visibleEntryTitles(), std::vector<std::string>{"Network 22"});
        if (std::string(c.name) == "success") {
            driver.snapshotIfEnabled("social-sheet.png");
        }
        if (c.outcome) {
            ASSERT_TRUE(driver.chooseShareEntry("Network 22"));
        } else {
            ASSERT_TRUE(driver.cancelShareSheet());
        }
        // A network's answer is queued on the main loop, so the driver must have let it run before
        // this check. Exactly one call also rules out a second answer after the last.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].state, c.state);
        EXPECT_TRUE(results[0].end);
        // A missing error is read as 0 to match the table.
        EXPECT_EQ(results[0].error ? results[0].error->code : 0, c.code);
        if (c.code == 7) {
            EXPECT_EQ(results[0].error->description, "x");
        }
        EXPECT_FALSE(ShareKit::shared().visibleSheet());
        const auto records = ShareKit::shared().records();
        ASSERT_EQ(records.size(), recordsBefore + c.recorded);
        // A record and the copy of its image.
        EXPECT_EQ(driver.outbox().size(), outboxBefore + 2 * c.recorded);
        if (c.recorded == 1) {
            const fw::social::ShareRecord& r = records.back();
            EXPECT_EQ(r.network, fw::social::kNetworkWeChatSession);
            // The title comes from the unit and the url from the post, through the inherited
            // field.
            EXPECT_EQ(r.title, std::optional<std::string>("a title of its own"));
            EXPECT_EQ(r.url, std::optional<std::string>("https://example.invalid/product"));
            ASSERT_EQ(r.imagePaths.size(), 1u);
            // An image given by path is copied byte for byte, not encoded again.
            EXPECT_EQ(fw::readFile(r.imagePaths[0], 1 << 20), fw::readFile(photo, 1 << 20));
            std::optional<fw::Value> json = fw::JSON::parse(*fw::readFile(r.recordPath, 1 << 20));
            ASSERT_TRUE(json && json->asDictionary());
            const fw::Dictionary& fields = *json->asDictionary();
            EXPECT_EQ(fields.at("network").longLongValue(), 22);
            // The unit has no content field, so the JSON carries the post's own text.
            EXPECT_EQ(fields.at("content").stringValue(), "the share text");
        }
    }
}

// One tap can give several answers. The failure in the middle must not stop the post after it, and
// end belongs to the third answer alone.
TEST_F(SocialTest, SeveralPostsAnswerOncePerPostAndCustomEntriesRunTheirHandler)
{
    registerAll("");
    ShareKit::shared().setScript(fw::social::kNetworkSinaWeibo,
                                 {{ShareOutcome::success(), ShareOutcome::failure(3, "busy"), ShareOutcome::success()}});
    int moreTapped = 0;
    showSheet({fw::social::ShareEntry::forNetwork(fw::social::kNetworkSinaWeibo),
               fw::social::ShareEntry::custom("More", std::nullopt, [&moreTapped] { ++moreTapped; })});
    EXPECT_EQ(ShareKit::shared().visibleEntryTitles(), (std::vector<std::string>{"Network 1", "More"}));
    ASSERT_TRUE(driver.chooseShareEntry("Network 1"));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].state, ShareState::success);
    EXPECT_EQ(results[1].state, ShareState::fail);
    EXPECT_EQ(results[2].state, ShareState::success);
    EXPECT_EQ((std::vector<bool>{results[0].end, results[1].end, results[2].end}),
              (std::vector<bool>{false, false, true}));
    // Two of the three posts succeeded, and each left a record of its own.
    EXPECT_EQ(ShareKit::shared().records().size(), 2u);

    showSheet({fw::social::ShareEntry::forNetwork(fw::social::kNetworkSinaWeibo),
               fw::social::ShareEntry::custom("More", std::nullopt, [&moreTapped] { ++moreTapped; })});
    ASSERT_TRUE(driver.chooseShareEntry("More"));
    EXPECT_EQ(moreTapped, 1);
    // Still the three answers from the first sheet: a custom entry runs its closure and does not
    // call the result handler.
    EXPECT_EQ(results.size(), 3u);
}

// Every configured value carries the marker, which is then looked for in each captured log line
// and each Outbox file.
TEST_F(SocialTest, KeysSecretsAndIdsNeverReachALogOrTheOutbox)
{
    // Capture starts before registration, so lines logged while connecting are covered too.
    fw::testing::ConsoleCapture console;
    registerAll("-SECRET");
    // An unknown network is tried because its refusal is logged, with marked values at hand.
    EXPECT_FALSE(ShareKit::shared().connectNetwork(99, {"id-SECRET", "key-SECRET", "secret-SECRET", ""}));
    // A success writes Outbox files and a failure goes through the error answer, so one tap covers
    // both paths.
    ShareKit::shared().setScript(fw::social::kNetworkQZone, {{ShareOutcome::success(), ShareOutcome::failure(5, "no")}});
    showSheet({fw::social::ShareEntry::forNetwork(fw::social::kNetworkQZone)});
    ASSERT_TRUE(driver.chooseShareEntry("Network 6"));
    ASSERT_EQ(results.size(), 2u);
    // Without files the loop over the Outbox would pass with nothing checked.
    ASSERT_FALSE(driver.outbox().empty());
    for (const std::string& line : console.lines()) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
    for (const std::string& file : driver.outbox()) {
        EXPECT_EQ(fw::readFile(file, 1 << 20)->bytes().find("SECRET"), std::string::npos) << file;
    }
    // Shows that the capture did receive the kit's lines, so finding no marker in them means
    // something.
    EXPECT_TRUE(console.contains("network type 99 is not one the kit connects"));
}

// Pairs the two sources of an image, a file and encoded bytes, with two ways of placing the sheet.
TEST_F(SocialTest, ImagesFromAPathOrAsJpegReachTheOutboxAsPictures)
{
    registerAll("");
    std::optional<fw::ui::Image> picture = fw::ui::Image::fromFile(photo);
    ASSERT_TRUE(picture);
    std::optional<fw::social::ShareImage> jpeg = fw::social::ShareImage::jpegFromImage(*picture, 1.0);
    ASSERT_TRUE(jpeg && jpeg->jpeg);
    struct Case {
        const char* name;
        fw::social::ShareImage image;
        fw::social::Container container;
    };
    const std::vector<Case> cases = {
        {"a file on a phone", fw::social::ShareImage::fromPath(photo), fw::social::Container::forPhone(home)},
        {"JPEG bytes on a tablet with no anchor", *jpeg, fw::social::Container::forTablet(nullptr, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        fw::social::PublishContent content;
        content.content = "text";
        content.image = c.image;
        ShareKit::shared().showShareActionSheet(
            c.container, {fw::social::ShareEntry::forNetwork(fw::social::kNetworkQZone)}, content, false,
            std::nullopt, {"Share"},
            [this](int n, ShareState st, const fw::Dictionary&, const std::optional<fw::social::ShareError>& e,
                   bool end) { results.push_back(Result{n, st, e, end}); });
        driver.advance(1);
        ASSERT_TRUE(driver.chooseShareEntry("Network 6"));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].state, ShareState::success);
        // Records add up over the cases, so the last one belongs to this case.
        const fw::social::ShareRecord record = ShareKit::shared().records().back();
        ASSERT_EQ(record.imagePaths.size(), 1u);
        // The copy is decoded and compared by width, not by bytes, because the JPEG case was
        // encoded anew and need not match the photo's bytes.
        std::optional<fw::ui::Image> copy = fw::ui::Image::fromFile(record.imagePaths[0]);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->pixelWidth(), picture->pixelWidth());
    }
}

// Only the scheme counts: two of the URLs hold "wx" as host or path and must still be refused.
TEST_F(SocialTest, OpenURLIsTheKitsOnlyForAConnectedNetworksScheme)
{
    registerAll("");
    struct Case {
        const char* url;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"wx://oauth?code=1", true},
        {"qq://share/result", true},
        {"other://wx", false},
        {"https://example.invalid/wx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ShareKit::shared().handleOpenURL(*fw::URL::fromString(c.url), "com.other.app", fw::Value(), nullptr),
                  c.handled);
    }
}

} // namespace
} // namespace social_test
