// The catalogue tests' common ground: a private application root, the fake
// facade installed, rows written with plain SQL on a connection of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "fake_app_facade.h"
#include "fw_db.h"
#include "fw_testing.h"
#include "fw_user_defaults.h"
#include "vq_file_path_manager.h"
#include "vql_cloud_photo_manager2.h"

namespace catalogue_test {

// One VQLPHOTO row as a writer would store it.
struct PhotoRow {
    std::string objectId;
    // Decimal digits of a date and time, 2015-03-12 14:30:05. Its first six digits agree with the
    // default dateFilter, 201503, but nothing here derives one from the other, so a test that
    // moves a photo to another month sets both.
    uint64_t dateTime = 20150312143005ull;
    std::string title = "photo";
    std::string format = "JPG";
    int32_t downloadStatus = 0;
    int32_t isDeleted = 0;
    // An empty optional is stored as SQL NULL by insertPhoto, which is not the same as an empty
    // string.
    std::optional<std::string> dateFilter = std::string("201503");
    int32_t type = 1;
    int64_t fileSize = 100;
    int32_t orientation = 1;
    int32_t specialFormatFlag = 0;
};

// The singletons are process-wide, so they are reset on both sides of a test: before it against
// leftovers, after it so that nothing reaches the next.
class CatalogueFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        facade_ = std::make_shared<app_testing::FakeAppFacade>();
        AppViews::installFacade(facade_);
    }
    void TearDown() override
    {
        // The catalogue goes first, while the facade and the paths still exist, because its reset
        // joins refreshes that may be using them.
        VQLCloudPhotoManager2::resetForTesting();
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }

    // Asks for the instance at each call, so a test that resets the catalogue midway gets the new
    // one and not a stale pointer.
    std::shared_ptr<VQLCloudPhotoManager2> catalogue() { return VQLCloudPhotoManager2::sharedInstance(); }
    std::string path() { return VQFilePathManager::getCachesDirectory() + "/PhotoData.db"; }
    // Matches anywhere in the log since its last reset, so an earlier step's message counts too.
    bool logged(const std::string& text) { return app_log::textForTesting().find(text) != std::string::npos; }

    // Runs statements on a connection of the test's own (the catalogue made
    // first, so its tables exist).
    void exec(const fw::db::Sql& sql, const std::vector<fw::Value>& values = {})
    {
        catalogue();
        auto db = fw::db::Database::databaseWithPath(path());
        // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with
        // its next statement.
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate(sql, values)) << db->lastErrorMessage();
        // Closed before returning, since a rebuild of the file waits for other open connections.
        db->close();
    }
    void insertPhoto(const PhotoRow& r)
    {
        // The twelve values are bound by position, so columns, placeholders and values change
        // together.
        exec("INSERT INTO VQLPHOTO (OBJECT_ID, DATE_TIME, TITLE, FILE_FORMAT, DOWNLOAD_STATUS, IS_DELETED, "
             "DATE_FILTER, TYPE, FILE_SIZE, ORIENTATION, SPECIAL_FORMAT_FLAG, THUMBNAIL_URL) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {fw::Value(r.objectId), fw::Value(r.dateTime), fw::Value(r.title), fw::Value(r.format),
              fw::Value(r.downloadStatus), fw::Value(r.isDeleted),
              r.dateFilter ? fw::Value(*r.dateFilter) : fw::Value(), fw::Value(r.type), fw::Value(r.fileSize),
              fw::Value(r.orientation), fw::Value(r.specialFormatFlag), fw::Value("http://thumb/" + r.objectId)});
    }
    // Many rows in one transaction.
    void insertPhotos(int count, const std::string& prefix = "p")
    {
        catalogue();
        auto db = fw::db::Database::databaseWithPath(path());
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->beginTransaction());
        for (int i = 0; i < count; ++i) {
            char id[32];
            // Zero padding makes text order equal number order, p00009 before p00010, up to 99999.
            std::snprintf(id, sizeof id, "%s%05d", prefix.c_str(), i);
            // DATE_TIME grows with i, so i = 7 gives 20150312000007 and a later id is a newer
            // photo.
            ASSERT_TRUE(db->executeUpdate(
                "INSERT INTO VQLPHOTO (OBJECT_ID, DATE_TIME, TITLE, FILE_FORMAT, "
                "DATE_FILTER, TYPE) VALUES (?, ?, ?, 'JPG', '201503', 1)",
                {fw::Value(std::string(id)), fw::Value(uint64_t(20150312000000ull + i)), fw::Value(std::string(id))}));
        }
        ASSERT_TRUE(db->commit());
        db->close();
    }
    void insertAlbum(const std::string& collectionId, const std::string& name, int32_t isDeleted = 0)
    {
        exec("INSERT INTO VQLPHOTOALBUM (COLLECTION_ID_REF, ALBUM_NAME, IS_DELETED) VALUES (?, ?, ?)",
             {fw::Value(collectionId), fw::Value(name), fw::Value(isDeleted)});
    }
    void relate(const std::string& objectId, const std::string& collectionId)
    {
        exec("INSERT INTO VQLPHOTOALBUM_RELATION (OBJECT_ID, COLLECTION_ID_REF) VALUES (?, ?)",
             {fw::Value(objectId), fw::Value(collectionId)});
    }

    fw::testing::TempAppRoot root_;
    std::shared_ptr<app_testing::FakeAppFacade> facade_;
};

// The object ids of photos, in order.
inline std::vector<std::string> idsOf(const std::vector<VQLPhotoPtr>& photos)
{
    std::vector<std::string> ids;
    for (const auto& photo : photos) {
        // A photo without an id still gets an entry, keeping positions aligned; the pointers
        // themselves must not be null.
        ids.push_back(photo->objectID().value_or("?"));
    }
    return ids;
}

} // namespace catalogue_test
