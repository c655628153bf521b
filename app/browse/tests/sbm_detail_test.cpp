// The page of an album the user shared, over the real catalogue: the edit
// button opens the share screen on the album's recipients (none for
// "ScrapBook"), unsharing takes each photo back from the people it was
// shared with, and a page whose last photo went returns to the root.
#include <memory>
#include <string>
#include <vector>

#include "shared_album_fixture.h"
#include "vql_sbm_detail_view_controller.h"

namespace browse_test {
namespace {

class SBMPageTest : public SharedAlbumTest {
protected:
    void SetUp() override
    {
        SharedAlbumTest::SetUp();
        seedByMe(rows_);
    }
    std::shared_ptr<VQLSBMDetailViewController> page() const
    {
        return std::dynamic_pointer_cast<VQLSBMDetailViewController>(page_);
    }
    // The recipients of each removal, with the number of photos it took.
    std::vector<std::pair<std::vector<std::string>, size_t>> removals() const
    {
        std::vector<std::pair<std::vector<std::string>, size_t>> out;
        for (const auto& call : emailShares_->calls("photoSharingDeleteFileList")) {
            std::vector<std::string> recipients;
            if (const fw::Array* list = call.arguments.at(1).asArray()) {
                for (const fw::Value& address : *list) {
                    recipients.push_back(address.stringValue());
                }
            }
            out.emplace_back(recipients, call.arguments.at(0).asArray()->size());
        }
        return out;
    }
    // Selects the items and confirms the tool bar's delete.
    void unshare(std::initializer_list<size_t> items)
    {
        select(items);
        ASSERT_TRUE(tapTool(page_->deleteButtonItem));
        ASSERT_TRUE(choose(text("STRING_DELETE")));
        ASSERT_TRUE(loop_.drainUntil([&] { return !page_->isSelectedMode; }));
        driver_.settle();
    }

    // The newest photo of "family" comes first.
    std::vector<ShareRow> rows_ = {{301, kMe, "ScrapBook", {"s@x.com"}, 15},
                                   {311, kMe, "family", {"a@x.com", "b@y.com"}, 17},
                                   {312, kMe, "family", {"a@x.com", "c@z.com"}, 15},
                                   {321, kMe, "solo", {"a@x.com"}, 15}};
};

// "ScrapBook" gathers shares without an album: no edit button, and the
// list it came with stays. An album's edit page starts with the first
// photo's recipients and all of its photos.
TEST_F(SBMPageTest, TheEditButtonOpensTheShareListOfTheFirstPhoto)
{
    {
        SCOPED_TRACE("ScrapBook");
        auto scrapBook = byMeAlbum("ScrapBook");
        ASSERT_TRUE(scrapBook);
        scrapBook->recipientList = {"kept@x.com"};
        push(AppViews::contentScreens()->makeSBMDetail(scrapBook));
        ASSERT_TRUE(page());
        EXPECT_EQ(page_->itemCount(), 1u);
        EXPECT_FALSE(page()->editRecipientItem());
        EXPECT_EQ(page_->navigationItem()->rightBarButtonItems().size(), 1u);
        EXPECT_EQ(scrapBook->recipientList, std::vector<std::string>{"kept@x.com"});
    }
    {
        SCOPED_TRACE("family");
        push(AppViews::contentScreens()->makeSBMDetail(byMeAlbum("family")));
        ASSERT_EQ(page_->itemCount(), 2u);
        auto edit = page()->editRecipientItem();
        ASSERT_TRUE(edit);
        const auto right = page_->navigationItem()->rightBarButtonItems();
        ASSERT_FALSE(right.empty());
        EXPECT_EQ(right.back(), edit);
        snapshot("sbm_page.png");
        ASSERT_TRUE(driver_.tap(edit->customView()));
        driver_.advance(1.0);
        const auto screens = emailShares_->calls("makeShareScreen");
        ASSERT_EQ(screens.size(), 1u);
        EXPECT_EQ(screens[0].arguments.at(0),
                  fw::Value(fw::Array{fw::Value(std::string("a@x.com")), fw::Value(std::string("b@y.com"))}));
        EXPECT_EQ(screens[0].arguments.at(1).asArray()->size(), 2u);
        EXPECT_EQ(screens[0].arguments.at(2), fw::Value(int64_t{3}));
        EXPECT_NE(nav_->topViewController(), page_);
    }
}

TEST_F(SBMPageTest, ToolBarAndMenusFollowTheNetworkAndTheSelection)
{
    struct Case {
        const char* name;
        bool online;
        std::vector<size_t> items;
        std::vector<std::string> more;
    } cases[] = {
        {"online, one selected",
         true,
         {0},
         {text("STRING_PLAY_SLIDESHOW"), text("STRING_DETAIL_TITLE"), text("STRING_CANCEL")}},
        {"offline, two selected", false, {0, 1}, {text("STRING_PLAY_SLIDESHOW"), text("STRING_CANCEL")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setOnline(c.online);
        push(AppViews::contentScreens()->makeSBMDetail(byMeAlbum("family")));
        select({});
        for (size_t item : c.items) {
            ASSERT_TRUE(driver_.tapItem(page_->collectionView(), fw::ui::IndexPath::forItem(item, 0)));
        }
        EXPECT_EQ(page_->deleteButtonItem->isEnabled(), c.online);
        EXPECT_EQ(page_->shareBarButtonItem->isEnabled(), c.online);
        EXPECT_TRUE(page_->moreButtonItem->isEnabled());
        EXPECT_FALSE(page_->addToAlbumButtonItem->isEnabled());
        ASSERT_TRUE(tapTool(page_->moreButtonItem));
        EXPECT_EQ(sheetTitles(), c.more);
        ASSERT_TRUE(choose(text("STRING_CANCEL")));
        if (c.online) {
            snapshot("sbm_page_selection.png");
            ASSERT_TRUE(tapTool(page_->shareBarButtonItem));
            EXPECT_EQ(sheetTitles(), (std::vector<std::string>{text("STRING_CANCEL"), text("STRING_OTHER_APPS")}));
            ASSERT_TRUE(choose(text("STRING_CANCEL")));
        }
    }
}

// Two photos of one album shared with different people: each goes back
// from its own recipients, not from the album's list (the first photo's),
// which would leave c@z.com with the second photo.
TEST_F(SBMPageTest, UnsharingTakesEachPhotoBackFromItsOwnRecipients)
{
    push(AppViews::contentScreens()->makeSBMDetail(byMeAlbum("family")));
    unshare({0, 1});
    using Removal = std::pair<std::vector<std::string>, size_t>;
    EXPECT_EQ(removals(), (std::vector<Removal>{{{"a@x.com", "b@y.com"}, 1}, {{"a@x.com", "c@z.com"}, 1}}));
    EXPECT_TRUE(showing("2 items deleted")) << driver_.windowTree();
    driver_.advance(0.5);
    EXPECT_FALSE(problemAlertShowing());
}

// The last photo unshared: the catalogue's next refresh empties the album,
// and the page returns to the root, past the list it came from.
TEST_F(SBMPageTest, UnsharingTheLastPhotoReturnsToTheRoot)
{
    push(AppViews::contentScreens()->makeSBMDetail(byMeAlbum("solo")));
    auto between = std::make_shared<fw::ui::ViewController>();
    std::vector<std::shared_ptr<fw::ui::ViewController>> stack = {list_, between, page_};
    nav_->setViewControllers(stack, false);
    driver_.settle();
    unshare({0});
    EXPECT_TRUE(showing("1 item deleted")) << driver_.windowTree();
    EXPECT_EQ(nav_->viewControllers().size(), 3u);

    // The engine no longer lists the photo.
    seedByMe({rows_[0], rows_[1], rows_[2]});
    ASSERT_TRUE(loop_.drainUntil([&] { return nav_->viewControllers().size() == 1; })) << driver_.windowTree();
    driver_.advance(1.0);
    EXPECT_EQ(nav_->topViewController(), list_);
}

} // namespace
} // namespace browse_test
