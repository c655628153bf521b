// The detail page as the user sees it: the rows a photo or an album gets,
// the values shown after the last ";", the sizes a tablet panel takes and
// the Done button that asks the host to close it.
#include <memory>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "fw_imageio.h"
#include "vql_detail_view_controller.h"
#include "vql_photo.h"
#include "vql_scene_handler.h"

namespace browse_test {
namespace {

// Stands in for the page's host and counts the close requests, so a test can tell exactly one call
// from none or several.
struct DoneRecorder : VQLDetailDelegate {
    void viewDetailDone() override { ++calls; }
    int calls = 0;
};

// "title;value" rows as the page keeps them, by title.
std::string valueOf(VQLDetailViewController& page, const std::string& titleKey)
{
    // The search text is the localized title plus ";", matched only at position 0. The separator
    // keeps a title that merely begins another row's title from matching it, and the first match
    // wins.
    const std::string title = text(titleKey.c_str());
    for (size_t row = 0; row < page.rows().size(); ++row) {
        if (page.rows()[row].rfind(title + ";", 0) == 0) {
            return *page.getSubtitle(row);
        }
    }
    // A marker of its own keeps a missing row apart from a row whose value is empty; the tests
    // below expect both outcomes.
    return "<no row>";
}

class DetailPageTest : public BrowseTest {
protected:
    std::shared_ptr<fw::ui::NavigationController> pushOnPhone(const std::shared_ptr<VQLDetailViewController>& page)
    {
        // An empty controller takes the root place, so the page arrives by a push, without
        // animation, and is settled before the caller looks at it.
        auto nav = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        window_->setRootViewController(nav);
        driver_.settle();
        nav->pushViewController(page, false);
        driver_.settle();
        return nav;
    }
    // A PNG of the size in the test's own folder.
    fw::URL writePicture(int width, int height)
    {
        auto context = fw::cg::BitmapContext::make(width, height, 1, false);
        const fw::URL url = fw::URL::fileURL(appRoot_.file("picture.png"));
        auto out = fw::imageio::ImageDestination::toURL(url, fw::imageio::UniformType::png(), 1);
        out->addImage(context->makeImage(), {});
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(out->finalize());
        return url;
    }
};

TEST_F(DetailPageTest, PhotoRowsShowUnknownForMissingValuesAndTheResolutionByType)
{
    // The sides differ, so a swapped width and height would show as "48 x 64".
    const fw::URL picture = writePicture(64, 48);
    struct Case {
        const char* name;
        int32_t type;
        std::optional<std::string> dimensions;
        std::optional<fw::URL> file;
        std::string resolution;
    };
    const std::string unknown = text("STRING_UNKNOWN");
    // The two video cases differ only in their dimensions: with them the row is absent, without
    // them it reads unknown. The two backup cases carry no usable dimensions, one empty and one
    // unset, so the expected size comes from the file, or is "0 x 0" when there is none to read.
    const std::vector<Case> cases = {
        {"cloud photo with dimensions", VQLPhotoTypeCloudPhoto, "4000 x 3000", std::nullopt, "4000 x 3000"},
        {"cloud video with dimensions", VQLPhotoTypeCloudVideo, "1920 x 1080", std::nullopt, "<no row>"},
        {"cloud video without dimensions", VQLPhotoTypeCloudVideo, std::nullopt, std::nullopt, unknown},
        {"backup item, file present", VQLPhotoTypeVistrel, "", picture, "64 x 48"},
        {"backup item, file missing", VQLPhotoTypeVistrel, std::nullopt,
         fw::URL::fileURL(appRoot_.file("gone.png")), "0 x 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = std::make_shared<VQLPhoto>();
        photo->setType(c.type);
        // A cloud item is a photo by its format; the others have none.
        const bool cloudPhoto = c.type == VQLPhotoTypeCloudPhoto;
        if (cloudPhoto) {
            photo->setFileFormat(std::string("JPEG"));
        }
        photo->setDimensions(c.dimensions);
        photo->setLocalURL(c.file);
        // The page is made after the setters, since it builds its rows at creation.
        auto page = VQLDetailViewController::initWithObject(photo);
        EXPECT_EQ(valueOf(*page, "STRING_RESOLUTION"), c.resolution);
        for (const char* key : {"STRING_TITLE", "STRING_ALBUM", "STRING_FORMAT", "STRING_DATE_TAKEN"}) {
            // The cloud photo was given a format above, so its format row is the one exception
            // among these keys.
            if (!(cloudPhoto && std::string(key) == "STRING_FORMAT")) {
                EXPECT_EQ(valueOf(*page, key), unknown) << key;
            }
        }
    }
    // An empty title is shown as it is, not as unknown.
    auto titled = std::make_shared<VQLPhoto>();
    titled->setTitle(std::string());
    EXPECT_EQ(valueOf(*VQLDetailViewController::initWithObject(titled), "STRING_TITLE"), "");
}

TEST_F(DetailPageTest, ValuesSizesAndSharedAlbumRows)
{
    auto photo = std::make_shared<VQLPhoto>();
    // The row is kept as the title followed by ";a;b;c". valueOf finds it by the first separator,
    // while the subtitle starts after the last one, which leaves "c".
    photo->setTitle(std::string("a;b;c"));
    // 1048576 / 1024 is 1024.0, and exactly this size still reads in KB. One byte more, below,
    // moves to MB and rounds to 1.0.
    photo->setFileSize(1048576);
    auto page = VQLDetailViewController::initWithObject(photo);
    EXPECT_EQ(valueOf(*page, "STRING_TITLE"), "c");
    EXPECT_EQ(valueOf(*page, "STRING_FILE_SIZE"), "1024.0 KB");
    photo->setFileSize(1048577);
    EXPECT_EQ(valueOf(*VQLDetailViewController::initWithObject(photo), "STRING_FILE_SIZE"), "1.0 MB");
    // The rows were fixed when the first page was made.
    EXPECT_EQ(valueOf(*page, "STRING_FILE_SIZE"), "1024.0 KB");

    auto album = std::make_shared<VQLAlbum>();
    album->albumType = AlbumTypeShareByMe;
    // No album name is set here, and the album row is expected to show this id.
    album->collectionID = "col-42";
    album->photoCount = 7;
    album->recipientList = {"ann@example.com", "bob@example.com"};
    auto albumPage = VQLDetailViewController::initWithObject(album);
    EXPECT_EQ(valueOf(*albumPage, "STRING_ALBUM"), "col-42");
    EXPECT_EQ(valueOf(*albumPage, "STRING_PHOTO_NUMBER"), "7");
    EXPECT_EQ(valueOf(*albumPage, "STRING_DETAIL_TOTALSIZE"), text("STRING_UNKNOWN"));
    // The whole row is compared because its title is literal text, not a string key that valueOf
    // could look up. It must also be the last row.
    EXPECT_EQ(albumPage->rows().back(), "Recipient list;ann@example.com, bob@example.com");

    // Anything else gets no rows.
    EXPECT_TRUE(VQLDetailViewController::initWithObject(std::monostate{})->rows().empty());
}

TEST_F(DetailPageTest, PhonePushShowsEveryRowAtLeastFiftyHigh)
{
    auto photo = std::make_shared<VQLPhoto>();
    photo->setTitle(std::string("Beach"));
    photo->setFileFormat(std::string("JPEG"));
    photo->setType(VQLPhotoTypeCloudPhoto);
    photo->setDimensions(std::string("4000 x 3000"));
    photo->setFileSize(2 * 1048576);
    auto page = VQLDetailViewController::initWithObject(photo);
    auto nav = pushOnPhone(page);
    EXPECT_EQ(nav->navigationBar()->topItem()->title(), text("STRING_DETAIL_TITLE"));
    // The page's table pointer has to be locked and may give null, so the test stops here before
    // using it.
    auto table = page->detialTableView.lock();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfRows(0), page->rows().size());
    for (const char* shown : {"Beach", "JPEG", "4000 x 3000", "2.0 MB"}) {
        EXPECT_TRUE(driver_.find(table, {.text = shown})) << shown;
    }
    for (size_t row = 0; row < page->rows().size(); ++row) {
        EXPECT_GE(page->getLabelHeight(row), 50);
    }
    EXPECT_GE(page->popoverContentSize().height, 250);
    snapshot("detail_phone.png");
}

TEST_F(DetailPageTest, TabletPanelOfTwoRowsAndItsDoneButton)
{
    // The screen changes before the page exists. The row heights below must then lie from 30 up to
    // but not including 50, where the phone test demands at least 50.
    useScreen({768, 1024}, true);
    auto album = std::make_shared<VQLAlbum>();
    album->setAlbumName(std::string("Trip"));
    album->albumType = AlbumTypeCloud;
    auto page = VQLDetailViewController::initWithObject(album);
    auto host = std::make_shared<DoneRecorder>();
    page->detailDelegate = host;
    for (size_t row = 0; row < page->rows().size(); ++row) {
        EXPECT_GE(page->getLabelHeight(row), 30);
        EXPECT_LT(page->getLabelHeight(row), 50);
    }
    // The host's panel: centred, 600 wide, never lower than 200.
    const fw::ui::Rect panel = VQLSceneHandler::getDetailRect(page->getPadTotalHeight(), root_->view());
    EXPECT_EQ(panel.width(), 600);
    // A total height of 120 would give a panel of 200, and one of 260 would give 260.
    EXPECT_EQ(panel.height(), std::max<double>(200, static_cast<double>(page->getPadTotalHeight())));
    // The test does the host's part itself, placing the page's view in the root view instead of
    // pushing it. The content size and the Done button are checked only after this has settled.
    page->view()->setFrame(panel);
    root_->view()->addSubview(page->view());
    driver_.settle();
    EXPECT_EQ(page->popoverContentSize().height, std::max<double>(200, static_cast<double>(page->getPadTotalHeight())));
    ASSERT_TRUE(page->done);
    snapshot("detail_tablet.png");
    ASSERT_TRUE(driver_.tap(page->done));
    EXPECT_EQ(host->calls, 1);
}

} // namespace
} // namespace browse_test
