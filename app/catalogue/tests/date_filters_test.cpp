/*
 * Checks the date filter keys of the catalogue: how a filter string selects photos, which keys the
 * photo, album and share lists give, and how missing keys are filled from the stored date. Rows go
 * straight into the tables through the fixture and come back through the manager's own methods.
 * The backfill test reads its rows back over a second connection, so it sees what was committed.
 * The list methods return an optional, and the tests tell an empty list from no list at all.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "catalogue_test_support.h"

namespace date_filters_test {
namespace {

using catalogue_test::PhotoRow;
using fw::Value;
using Keys = std::vector<std::string>;

class DateFiltersTest : public catalogue_test::CatalogueFixture {
protected:
    // The ids the batched read delivers for a month filter, sorted.
    std::vector<std::string> filtered(const std::string& filter)
    {
        std::vector<std::string> ids;
        catalogue()->getAllPhotosIsOfflineOnly(false, filter, PhotoOrder::AllNewest,
                                               [&](std::vector<VQLPhotoPtr>* photos, int32_t, bool*) {
                                                   // A fatal assertion in a lambda returns from the
                                                   // lambda alone, so a null batch fails the test while
                                                   // the read itself carries on.
                                                   ASSERT_NE(photos, nullptr);
                                                   for (auto& id : catalogue_test::idsOf(*photos)) {
                                                       // Ids pile up across batches with no check for
                                                       // repeats, so a photo delivered twice makes the
                                                       // comparison fail.
                                                       ids.push_back(id);
                                                   }
                                               });
        // The read's order follows the photos' dates; sorting lets the cases list their ids
        // alphabetically.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(DateFiltersTest, AFilterSelectsByPrefixOrWholeKeyAndIsBoundAsData)
{
    const std::pair<const char*, const char*> rows[] = {
        {"mar15", "201503"},
        {"apr15", "201504"},
        {"dec14", "201412"},
        {"undated", "unknown"},
        // Keys the wildcards of an unescaped "20%_" would match.
        {"odd", "20X501"},
        // A key that holds the wildcard character itself.
        {"literal", "201_07"},
    };
    for (const auto& [id, key] : rows) {
        PhotoRow row;
        row.objectId = id;
        row.dateFilter = std::string(key);
        insertPhoto(row);
    }
    struct Case {
        const char* filter;
        std::vector<std::string> ids;
    };
    // "20150" takes 201503 and 201504 but not 20X501. As a raw LIKE pattern, "20%_" would match
    // five of the six keys and "2015%" two, so their empty results show that both signs are taken
    // literally. "a'b" would end a quoted literal early if it were pasted into the SQL text.
    const Case cases[] = {
        {"2015", {"apr15", "mar15"}},
        {"201503", {"mar15"}},
        {"unknown", {"undated"}},
        {"20150", {"apr15", "mar15"}},
        {"20%_", {}},
        // "_" matches only itself, never any one character.
        {"201_", {"literal"}},
        {"a'b", {}},
        {"2015%", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(filtered(c.filter), c.ids);
    }
    // A statement that failed would also give no ids, so the log has to show that the empty
    // results came from queries that ran.
    EXPECT_FALSE(logged("DB Error")) << app_log::textForTesting();
}

TEST_F(DateFiltersTest, MonthListsLeaveOutDeletedRowsAndMissingKeys)
{
    insertAlbum("c1", "Trip");
    PhotoRow march;
    march.objectId = "march";
    march.isDeleted = 1; // the album's only March photo
    insertPhoto(march);
    PhotoRow april;
    april.objectId = "april";
    april.dateTime = 20150401100000ull;
    april.dateFilter = std::string("201504");
    insertPhoto(april);
    PhotoRow winter;
    winter.objectId = "winter";
    winter.dateTime = 20141201100000ull;
    winter.dateFilter = std::string("201412");
    insertPhoto(winter);
    PhotoRow noKey;
    noKey.objectId = "nokey";
    noKey.dateFilter = std::nullopt;
    insertPhoto(noKey);
    // Album c1 holds a deleted photo, a normal one and one without a key, so it can offer 201504
    // alone. The winter photo is in no album and shows up just in the list of the whole catalogue.
    relate("march", "c1");
    relate("april", "c1");
    relate("nokey", "c1");
    // Of these rows s1 alone qualifies for album a1 of ann: s2 is deleted, s3 has the same album
    // id but another account, and s4 has no key.
    exec(
        "INSERT INTO VQLSHAREWITHME (COMP_ID, SHARE_ACCOUNT, SHARE_ALBUM_ID, DATE_TIME, DATE_FILTER, IS_DELETED, "
        "FILE_NAME) VALUES ('s1', 'ann', 'a1', 20150301000000, '201503', 0, 'x'), "
        "('s2', 'ann', 'a1', 20150401000000, '201504', 1, 'y'), ('s3', 'bob', 'a1', 20141201000000, '201412', 0, 'z'), "
        "('s4', 'ann', 'a1', 20150501000000, NULL, 0, 'w')");
    exec("INSERT INTO VQLSHAREBYME (COMP_ID, SHARE_ALBUM_ID, DATE_TIME, DATE_FILTER, IS_DELETED, FILE_NAME) VALUES "
         "('b1', 'a2', 20150301000000, '201503', 1, 'x'), ('b2', 'a2', 20141201000000, '201412', 0, 'y')");
    auto c = catalogue();
    EXPECT_EQ(c->getDateFiltersInAlbum("c1"), Keys{"201504"});
    EXPECT_EQ(c->getAllPhotoDateFiltersSortBy(PhotoOrder::AllNewest), (Keys{"201504", "201412"}));
    EXPECT_EQ(c->getDateFiltersInSWMAlbum("a1", "ann"), Keys{"201503"});
    EXPECT_EQ(c->getDateFiltersInSBMAlbum("a2"), Keys{"201412"});
    // An unknown album gives an empty list, not nullopt, which is kept for a database that cannot
    // be opened.
    EXPECT_EQ(c->getDateFiltersInAlbum("missing"), Keys{});
}

TEST_F(DateFiltersTest, BackfillGivesMissingKeysOnTheCallersConnection)
{
    // The key is the first six digits of the date: 20150312143005 gives 201503, and 123456, with
    // just six digits, gives itself. Zero and the five-digit 12345 are too short and give
    // "unknown".
    const std::pair<uint64_t, const char*> dates[] = {
        {20150312143005ull, "201503"}, {0, "unknown"}, {12345, "unknown"}, {123456, "123456"}};
    int n = 0;
    for (const auto& [dateTime, key] : dates) {
        PhotoRow row;
        row.objectId = "r" + std::to_string(n++);
        row.dateTime = dateTime;
        row.dateFilter = std::nullopt;
        // Filled rows end up with type 1, so starting from 0 makes that change visible. The row
        // "kept" has a key already and must keep its type 2.
        row.type = 0;
        insertPhoto(row);
    }
    PhotoRow kept;
    kept.objectId = "kept";
    kept.dateFilter = std::string("209912");
    kept.type = 2;
    insertPhoto(kept);
    auto c = catalogue();
    EXPECT_EQ(c->getAllPhotoDateFiltersSortBy(PhotoOrder::AllNewest), Keys{"209912"});

    bool result = false;
    // The update works on the connection it is handed, inside the caller's transaction. The
    // assertion covers the transaction, while result holds what the update itself reported.
    ASSERT_TRUE(
        c->queue()->inTransaction([&](fw::db::Database& db, bool*) { result = c->updatePhotoDateFiltersFromDB(db); }));
    EXPECT_TRUE(result);
    auto db = fw::db::Database::databaseWithPath(path());
    ASSERT_TRUE(db->open());
    // Restarts the numbering so that r0 to r3 meet the same dates as when they were inserted.
    n = 0;
    for (const auto& [dateTime, key] : dates) {
        auto rs = db->executeQuery("SELECT DATE_FILTER, TYPE FROM VQLPHOTO WHERE OBJECT_ID = ?",
                                   {Value("r" + std::to_string(n++))});
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->stringForColumnIndex(0), key) << dateTime;
        EXPECT_EQ(rs->intForColumnIndex(1), 1);
    }
    auto rs = db->executeQuery("SELECT DATE_FILTER, TYPE FROM VQLPHOTO WHERE OBJECT_ID = 'kept'");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), "209912");
    EXPECT_EQ(rs->intForColumnIndex(1), 2);
    rs.reset();
    db->close();

    // Nothing left to fill: no update made.
    ASSERT_TRUE(
        c->queue()->inTransaction([&](fw::db::Database& db, bool*) { result = c->updatePhotoDateFiltersFromDB(db); }));
    EXPECT_FALSE(result);
}

TEST_F(DateFiltersTest, AnEmptyCatalogueHasEmptyListsAndAnUnopenableOneNone)
{
    auto c = catalogue();
    EXPECT_EQ(c->getAllPhotoDateFiltersSortBy(PhotoOrder::AllNewest), Keys{});
    EXPECT_EQ(c->getDateFiltersInAlbum("c1"), Keys{});
    EXPECT_EQ(c->getDateFiltersInSWMAlbum("a1", "ann"), Keys{});
    EXPECT_EQ(c->getDateFiltersInSBMAlbum("a1"), Keys{});
    // The manager is dropped before its files go, so that the next catalogue() call has to open
    // the path again.
    VQLCloudPhotoManager2::resetForTesting();
    std::remove(path().c_str());
    std::remove((path() + "-wal").c_str());
    std::remove((path() + "-shm").c_str());
    // SQLite cannot open a directory as a database, whatever rights the user running the test has.
    ASSERT_EQ(::mkdir(path().c_str(), 0700), 0);
    EXPECT_EQ(catalogue()->getAllPhotoDateFiltersSortBy(PhotoOrder::AllNewest), std::nullopt);
    EXPECT_TRUE(logged("Fail to open db: " + path()));
    // rmdir takes only an empty directory, so this also shows that the failed open left nothing
    // inside.
    ASSERT_EQ(::rmdir(path().c_str()), 0);
}

} // namespace
} // namespace date_filters_test
