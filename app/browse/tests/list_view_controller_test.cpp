// The list base as an album list shows it: the tablet's tile margins, a
// row's subtitle and download button, and the create and rename alerts of
// an album name with their failures.
#include <memory>
#include <string>
#include <vector>

#include "fw_ui_alert.h"
#include "fw_ui_text_input.h"
#include "grid_fixture.h"
#include "vql_list_view_controller.h"

namespace browse_test {
namespace {

struct AlbumList : VQLListViewController {
    static std::shared_ptr<AlbumList> make()
    {
        std::shared_ptr<AlbumList> list(new AlbumList());
        list->initWithListView();
        return list;
    }
};

// The id doubles as the album's name, and itemCount is the sum of both kinds, so the counts always
// agree unless a test changes them afterwards.
std::shared_ptr<VQLAlbum> album(const std::string& id, int32_t photos, int32_t videos)
{
    auto a = std::make_shared<VQLAlbum>();
    a->collectionID = id;
    a->setAlbumName(id);
    a->photoCount = photos;
    a->videoCount = videos;
    a->itemCount = photos + videos;
    return a;
}

class ListBaseTest : public GridTest {
protected:
    void showList()
    {
        photos_->albums = {album("a1", 2, 0), album("a2", 1, 1)};
        list_ = AlbumList::make();
        show(list_);
    }
    // Goes through the first button on the right of the navigation bar, as a user would, and
    // checks that the mode really changed. Tests that expect the mode to end would otherwise pass
    // without it ever having started.
    void enterSelectionMode()
    {
        ASSERT_TRUE(driver_.tap(list_->navigationItem()->rightBarButtonItems().at(0)));
        ASSERT_TRUE(list_->isSelectedMode);
    }
    // Types the name into the alert on show and taps OK; the PC's answer
    // comes once the alert is gone.
    void answerNameAlert(const std::string& name)
    {
        driver_.settle();
        auto alerts = driver_.visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        ASSERT_TRUE(driver_.type(alerts[0]->textFieldAtIndex(0), name));
        // The gate is closed before OK is tapped and opened once the alert has had a second to go
        // away. If the answer came sooner, its own message could meet the closing alert. The name
        // must be one that can be confirmed, because OK is off for the others.
        photos_->commands.close();
        ASSERT_TRUE(driver_.tapAlertButton(text("STRING_OK")));
        driver_.advance(1.0);
        photos_->commands.open();
    }
    // An alert counts by its exact title, while anything else on screen counts if the text occurs
    // somewhere in the window tree. This lets one helper find both the error alert and the message
    // that an album was created.
    bool showing(const std::string& text)
    {
        for (const auto& alert : driver_.visibleAlerts()) {
            if (alert->title() == text) {
                return true;
            }
        }
        return driver_.windowTree().find(text) != std::string::npos;
    }

    std::shared_ptr<AlbumList> list_;
};

TEST_F(ListBaseTest, TabletTilesShareTheSpareWidth)
{
    useScreen({768, 1024}, true);
    showList();
    EXPECT_EQ(list_->gridMargin(), 0);
    // A copy is kept because the pointer taken from items[0] below points into it. The list has 3
    // entries for 2 albums: on the tablet it starts with a placeholder, an album without a
    // collectionID.
    const std::vector<ContentItem> items = list_->dataSource();
    ASSERT_EQ(items.size(), 3u);
    const auto* placeholder = std::get_if<std::shared_ptr<VQLAlbum>>(&items[0]);
    ASSERT_TRUE(placeholder && *placeholder);
    EXPECT_FALSE((*placeholder)->collectionID);
    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationLandscapeRight));
    driver_.settle();
    EXPECT_EQ(list_->gridMargin(), 10);
    EXPECT_EQ(list_->sortTypeArray, (std::vector<std::string>{"A to Z", "Z to A"}));
    EXPECT_EQ(list_->sortFilter, 2);
    ASSERT_TRUE(driver_.rotate(fw::ui::InterfaceOrientationPortrait));
}

TEST_F(ListBaseTest, RowsTellTheirCountsAndWhetherToOfferADownload)
{
    // A kind with a count of zero is left out, so 0 and 3 give just "3 Videos". If both are zero
    // the photo part stays, as "0 Photos". One is written in the singular, and a null album has no
    // subtitle at all, which differs from an empty one.
    struct Case {
        std::shared_ptr<VQLAlbum> album;
        std::optional<std::string> subtitle;
    } subtitles[] = {
        {album("x", 1, 2), "1 Photo, 2 Videos"},
        {album("x", 0, 0), "0 Photos"},
        {album("x", 0, 3), "3 Videos"},
        {nullptr, std::nullopt},
    };
    for (const Case& c : subtitles) {
        EXPECT_EQ(VQLListViewController::getSubStringFromAlbum(c.album), c.subtitle);
    }
    // A download is offered while some item is neither downloaded nor on its way. 3 + 2 covers all
    // 5, so there is none; 1 + 1 leaves one of 3, so there is. An empty album has nothing to
    // fetch.
    struct Download {
        int32_t items, downloaded, downloading;
        bool offered;
    } downloads[] = {{5, 3, 2, false}, {1, 0, 0, true}, {3, 1, 1, true}, {0, 0, 0, false}};
    for (const Download& d : downloads) {
        auto a = album("x", d.items, 0);
        a->downloadCount = d.downloaded;
        a->downloadingCount = d.downloading;
        EXPECT_EQ(VQLListViewController::isNeedShowDownloadButton(a), d.offered) << d.items;
    }
    EXPECT_FALSE(VQLListViewController::isNeedShowDownloadButton(nullptr));
}

TEST_F(ListBaseTest, CreatingAnAlbumEndsSelectionModeWhateverTheAnswer)
{
    struct Case {
        const char* name;
        bool fails;
        const char* shown;
    } cases[] = {
        {"created", false, "Albums Trip created!"},
        {"refused", true, "Create Album Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos_->clear();
        // An empty optional stands for the PC's refusal, and a value is the id of the new album.
        // Both must end selection mode; only the message shown differs.
        photos_->createAnswer = c.fails ? std::nullopt : std::optional<std::string>("c9");
        showList();
        enterSelectionMode();
        list_->createAlbum();
        answerNameAlert("Trip");
        ASSERT_TRUE(loop_.drainUntil([&] { return !list_->isSelectedMode; }));
        driver_.settle();
        EXPECT_TRUE(showing(c.shown)) << driver_.windowTree();
        const auto create = photos_->calls("createNewVirtualAlbum");
        ASSERT_EQ(create.size(), 1u);
        EXPECT_EQ(create[0].arguments.at(0), fw::Value(std::string("Trip")));
        EXPECT_EQ(create[0].arguments.at(1), fw::Value(false));
        // The refusal is an alert that stays until it is confirmed, while the message of success
        // just needs the time that passes below.
        if (c.fails) {
            ASSERT_TRUE(driver_.tapAlertButton(text("STRING_OK")));
        }
        driver_.advance(5);
    }
}

// OK stays off for a blank name and for one the PC's album program
// refuses ("--", a double quote, a control character, more than 255
// bytes), so such a name never fails after the wait; every other name,
// apostrophes and accents included, can be confirmed.
TEST_F(ListBaseTest, ANameTheAlbumProgramRefusesCannotBeConfirmed)
{
    showList();
    struct Case {
        std::string name;
        bool confirmable;
    };
    // The limit is in bytes and includes 255 itself: 255 letters pass and 300 do not. A single
    // hyphen is accepted where two in a row are refused, and an accented letter made of two bytes
    // is accepted too.
    const std::vector<Case> cases = {
        {"", false},
        {"   ", false},
        {"x", true},
        {"Trip -- 2015", false},
        {"Mum's \"best\"", false},
        {"Mum's best", true},
        {"Caf\xc3\xa9 - 2015", true},
        {"tab\there", false},
        {std::string(255, 'a'), true},
        {std::string(300, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        list_->createAlbum();
        driver_.settle();
        auto alert = list_->createAlbumAlert();
        ASSERT_TRUE(alert);
        // Nothing is typed for the empty name, so that row checks the state in which the alert
        // opens: OK must be off before the first keystroke.
        if (!c.name.empty()) {
            ASSERT_TRUE(driver_.type(alert->textFieldAtIndex(0), c.name));
        }
        EXPECT_EQ(alert->isButtonEnabledAtIndex(1), c.confirmable);
        if (c.name == "Trip -- 2015") {
            snapshot("create_album_alert_refused.png");
        }
        // Button 0 closes the alert without confirming, even for the names that could be
        // confirmed. No album is therefore created in any row, as the count after the loop checks.
        ASSERT_TRUE(driver_.tapAlertButtonAtIndex(0));
        driver_.advance(1.0);
    }
    EXPECT_EQ(calls("createNewVirtualAlbum"), 0u);
}

TEST_F(ListBaseTest, RenameNeedsASelectedAlbumAndShowsItsFailure)
{
    showList();
    // With no album selected the alert still opens and takes a name, but confirming it sends no
    // command and shows no error.
    list_->showRenameAlbumAlert("Rename");
    answerNameAlert("Winter");
    driver_.settle();
    EXPECT_EQ(calls("renameVirtualAlbum"), 0u);
    EXPECT_TRUE(driver_.visibleAlertWindows().empty());

    photos_->renameAnswer = false;
    enterSelectionMode();
    // Item 1 is expected to be a2, so item 0 is a1 here and no leading placeholder shifts the rows
    // as it does in the tablet list.
    ASSERT_TRUE(driver_.tapItem(list_->collectionView(), fw::ui::IndexPath::forItem(1, 0)));
    list_->showRenameAlbumAlert("Rename");
    answerNameAlert("Winter");
    ASSERT_TRUE(loop_.drainUntil([&] { return !list_->isSelectedMode; }));
    driver_.settle();
    const auto rename = photos_->calls("renameVirtualAlbum");
    ASSERT_EQ(rename.size(), 1u);
    EXPECT_EQ(rename[0].arguments.at(0), fw::Value(std::string("a2")));
    EXPECT_EQ(rename[0].arguments.at(1), fw::Value(std::string("Winter")));
    EXPECT_EQ(rename[0].arguments.at(2), fw::Value(false));
    EXPECT_TRUE(showing("Rename Album Error"));
}

} // namespace
} // namespace browse_test
