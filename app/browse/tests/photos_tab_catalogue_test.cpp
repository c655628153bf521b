// The Photos tab over the real photo catalogue and photo facade on a
// private root: a large catalogue arrives in its pages, and the date
// filters list the photos the catalogue's keys say.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fw_db.h"
#include "grid_fixture.h"
#include "vq_file_path_manager.h"
#include "vql_all_photo_view_controller.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_photo_manager.h"

namespace browse_test {
namespace {

class PhotosTabCatalogueTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        VQFilePathManager::resetForTesting();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
    }
    void TearDown() override
    {
        if (tab_) {
            loop_.drainUntil([&] { return !tab_->isLoading(); });
        }
        tab_.reset();
        screen_.reset();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQFilePathManager::resetForTesting();
        GridTest::TearDown();
    }
    // Rows as the metadata merge writes them: `count` photos of the month
    // key (none: no date), one second apart.
    void insertPhotos(int count, const std::optional<std::string>& key, const std::string& prefix)
    {
        VQLCloudPhotoManager2::sharedInstance();
        auto db = fw::db::Database::databaseWithPath(VQFilePathManager::getCachesDirectory() + "/PhotoData.db");
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->beginTransaction());
        const uint64_t base = key ? std::stoull(*key) * 100000000ull : 19700101000000ull;
        for (int i = 0; i < count; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "%s%05d", prefix.c_str(), i);
            ASSERT_TRUE(db->executeUpdate("INSERT INTO VQLPHOTO (OBJECT_ID, DATE_TIME, TITLE, FILE_FORMAT, DATE_FILTER, "
                                          "TYPE) VALUES (?, ?, ?, 'JPG', ?, 1)",
                                          {fw::Value(std::string(id)), fw::Value(base + static_cast<uint64_t>(i)),
                                           fw::Value(std::string(id)),
                                           fw::Value(key.value_or("unknown"))}));
        }
        ASSERT_TRUE(db->commit());
        db->close();
        // The catalogue was refreshed: a screen that never loaded loads.
        VQLCloudPhotoManager2::sharedInstance()->setUpdateTime(100, 1);
    }
    void showTab()
    {
        tab_ = VQLAllPhotoViewController::make();
        show(tab_);
    }

    std::shared_ptr<VQLAllPhotoViewController> tab_;
};

TEST_F(PhotosTabCatalogueTest, TheWholeCatalogueArrivesAndTheFiltersListTheirMonths)
{
    insertPhotos(10000, "201405", "may");
    insertPhotos(300, "201411", "nov");
    insertPhotos(140, "201312", "dec");
    insertPhotos(10, std::nullopt, "undated");
    showTab();
    EXPECT_EQ(tab_->dataSource().size(), 10450u);
    // Newest first.
    EXPECT_EQ(tab_->photoList().front()->objectID(), "nov00299");
    ASSERT_TRUE(loop_.drainUntil([&] { return tab_->yearFilterArray.size() == 3; }));
    driver_.settle();
    EXPECT_EQ(tab_->yearFilterArray, (std::vector<std::string>{"2014", "2013", text("STRING_UNKNOWN")}));

    struct Step {
        bool openMenu;
        size_t row;
        size_t listed;
    } steps[] = {
        {true, 1, 10300}, // 2014
        {false, 1, 300},  // its first month, 11
        {true, 0, 10450}, // any date
        {true, 3, 10},    // no date
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.listed);
        if (s.openMenu) {
            ASSERT_TRUE(tapDateButton());
        }
        ASSERT_TRUE(chooseDateRow(s.row));
        EXPECT_EQ(tab_->dataSource().size(), s.listed);
    }
}

} // namespace
} // namespace browse_test
