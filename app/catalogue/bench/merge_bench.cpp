// The metadata refresh's merge of 50,000 engine photos into a 50,000-photo
// catalogue, unchanged and all new, beside the sqlite3 tool running the same
// statements in one transaction on a copy of the same file.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_app_facade.h"
#include "fw_db.h"
#include "fw_testing.h"
#include "recording_download_manager_view.h"
#include "vql_cloud_photo_manager2.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

using fw::Value;

constexpr int kRows = 50000;
// Photo i is dated kDate + i, at most 20260101049999, so all fall in the month 202601 that the
// rows carry as DATE_FILTER.
constexpr uint64_t kDate = 20260101000000ull;

// `fill`, `engineList` and `script` all name photos through this, so the prefix alone decides
// whether a list matches the stored rows: "old" gives old7 again, "new" gives new7, which is not
// there.
std::string idOf(const std::string& prefix, int i)
{
    return prefix + std::to_string(i);
}

// Spreads the photos evenly over 50 albums of 1,000 each; photo 123 goes to col23.
std::string albumOf(int i)
{
    return "col" + std::to_string(i % 50);
}

// The values have to agree with `engineList` for the same prefix, among them the update stamp 1
// and the COMP_ID "c" plus the id. If one side changes alone, the "unchanged" case no longer
// merges identical photos.
void fill(const std::string& path, const std::string& prefix)
{
    auto db = fw::db::Database::databaseWithPath(path);
    zaz_bench::Require(db->open() && db->beginTransaction(), "the catalogue opens");
    for (int i = 0; i < kRows; ++i) {
        std::string id = idOf(prefix, i);
        db->executeUpdate("INSERT INTO VQLPHOTO (OBJECT_ID, FILE_SIZE, ORIENTATION, DATE_TIME, DATE_TIME_UPDATED, "
                          "FILE_FORMAT, TITLE, COLLECTION_ID_REF, URL, TYPE, DATE_FILTER, COMP_ID) "
                          "VALUES (?, 1024, 1, ?, 1, 'JPG', ?, ?, ?, 1, '202601', ?)",
                          {Value(id), Value(kDate + uint64_t(i)), Value("IMG_" + id), Value(albumOf(i)),
                           Value("http://127.0.0.1:1234/file/" + id), Value("c" + id)});
        // One relation per photo, the same pair that `script` inserts for a new one.
        db->executeUpdate("INSERT INTO VQLPHOTOALBUM_RELATION (OBJECT_ID, COLLECTION_ID_REF) VALUES (?, ?)",
                          {Value(id), Value(albumOf(i))});
    }
    zaz_bench::Require(db->commit(), "the photos are committed");
    // Closed before `main` copies the file byte by byte.
    db->close();
}

AppFacadePort::MediaList engineList(const std::string& prefix)
{
    AppFacadePort::MediaList list;
    for (int i = 0; i < kRows; ++i) {
        auto photo = std::make_shared<VQPhoto>();
        photo->id = idOf(prefix, i);
        // Reads the id set just above, as do the title and the URL, so the id has to be assigned
        // first.
        photo->compId = "c" + *photo->id;
        photo->albumID = albumOf(i);
        photo->collection_id = photo->albumID;
        photo->dateTime = kDate + uint64_t(i);
        photo->dateTimeUpdate = 1;
        photo->title = "IMG_" + *photo->id;
        photo->fileFormat = "JPG";
        photo->fileSize = 1024;
        photo->orientation = 1;
        photo->url = "http://127.0.0.1:1234/file/" + *photo->id;
        list.push_back(photo);
    }
    return list;
}

// Adds the quotes without escaping anything, which fits the generated ids, titles and URLs; a text
// with a single quote in it would end the literal early.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The statements the merge runs for `prefix`'s list, as one transaction of
// the tool: the three id lists filled, the deletes and reads of each merge,
// and for new photos their inserts.
std::string script(const std::string& prefix, bool allNew)
{
    std::ostringstream s;
    s << "BEGIN;\n";
    // temp.a stays empty because `main` gives the facade no albums. NOT IN an empty list is true,
    // so the DELETE takes every album that has an id and is not waiting for an update.
    s << "CREATE TEMP TABLE a(v);\n"
         "DELETE FROM VQLPHOTOALBUM WHERE (IS_WAITUPDATE = 0 AND COLLECTION_ID_REF IS NOT NULL AND "
         "COLLECTION_ID_REF NOT IN (SELECT v FROM temp.a)) OR ALBUM_NAME IS NULL;\n"
         "SELECT COLLECTION_ID_REF, ALBUM_OBJECT_ID FROM VQLPHOTOALBUM;\n"
         "SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM WHERE IS_WAITUPDATE = 1;\nDROP TABLE temp.a;\n";
    // p serves the photo statements and r the relation ones; both hold the same ids.
    for (const char* table : {"p", "r"}) {
        s << "CREATE TEMP TABLE " << table << "(v);\n";
        for (int i = 0; i < kRows; ++i) {
            s << "INSERT INTO temp." << table << " VALUES (" << quoted(idOf(prefix, i)) << ");\n";
        }
    }
    // The SELECT has to come before the DELETE with the same condition, or it would find nothing.
    // With "old" neither matches a row; with "new" both cover all 50,000 stored photos.
    s << "SELECT OBJECT_ID FROM VQLPHOTO WHERE TYPE = 1 AND OBJECT_ID IS NOT NULL AND OBJECT_ID NOT IN "
         "(SELECT v FROM temp.p);\n"
         "DELETE FROM VQLPHOTO WHERE TYPE = 1 AND OBJECT_ID IS NOT NULL AND OBJECT_ID NOT IN (SELECT v FROM temp.p);\n"
         "SELECT OBJECT_ID, COMP_ID, DATE_TIME_UPDATED, DATE_FILTER, TYPE FROM VQLPHOTO;\n";
    // No stored id matches in this case, so every photo needs an insert; the unchanged case writes
    // none.
    if (allNew) {
        for (int i = 0; i < kRows; ++i) {
            std::string id = idOf(prefix, i);
            s << "INSERT INTO VQLPHOTO(OBJECT_ID, FILE_SIZE, ORIENTATION, DATE_TIME, DATE_TIME_UPDATED, FILE_FORMAT, "
                 "TITLE, ALBUM_NAME, COLLECTION_ID_REF, DIMENSIONS, THUMBNAIL_URL, URL, DOWNLOAD_STATUS, LOCAL_URL, "
                 "TYPE, DATE_FILTER, COMP_ID, SPECIAL_FORMAT_FLAG) VALUES("
              << quoted(id) << ", 1024, 1, " << kDate + uint64_t(i) << ", 1, 'JPG', " << quoted("IMG_" + id)
              << ", NULL, " << quoted(albumOf(i)) << ", NULL, NULL, " << quoted("http://127.0.0.1:1234/file/" + id)
              << ", 0, NULL, 1, '202601', " << quoted("c" + id) << ", 0);\n";
        }
    }
    s << "DELETE FROM VQLPHOTOALBUM_RELATION WHERE IS_WAITUPDATE = 0 AND OBJECT_ID IS NOT NULL AND OBJECT_ID NOT IN "
         "(SELECT v FROM temp.r);\n"
         "SELECT OBJECT_ID, COLLECTION_ID_REF, IS_WAITUPDATE FROM VQLPHOTOALBUM_RELATION;\n";
    if (allNew) {
        for (int i = 0; i < kRows; ++i) {
            s << "INSERT INTO VQLPHOTOALBUM_RELATION(OBJECT_ID, COLLECTION_ID_REF) VALUES(" << quoted(idOf(prefix, i))
              << ", " << quoted(albumOf(i)) << ");\n";
        }
    }
    s << "DROP TABLE temp.p;\nDROP TABLE temp.r;\nCOMMIT;\n";
    return s.str();
}

// Replaces whatever an earlier round left at `to`. Inserting a stream buffer that yields no bytes
// sets the fail bit, so a missing or empty source is caught by the check as well.
void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    zaz_bench::Require(bool(out), "the catalogue is copied");
}

// The smallest and largest id tell the two cases apart where the counts cannot: the filled
// catalogue gives "50000 old0 old9999 50000 ", and replacing every photo leaves the counts alone
// but turns the ids into new0 and new9999. Text order puts old9999 after old49999.
std::string counts(const std::string& path)
{
    auto db = fw::db::Database::databaseWithPath(path);
    zaz_bench::Require(db->open(), "the catalogue opens for counting");
    std::string out;
    for (const fw::db::Sql& sql : {fw::db::Sql("SELECT COUNT(*), MIN(OBJECT_ID), MAX(OBJECT_ID) FROM VQLPHOTO"),
                                   fw::db::Sql("SELECT COUNT(*) FROM VQLPHOTOALBUM_RELATION")}) {
        auto rs = db->executeQuery(sql);
        // A COUNT without GROUP BY returns one row even for an empty table, so having no row means
        // the query failed.
        zaz_bench::Require(rs && rs->next(), "the rows are counted");
        for (int i = 0; i < rs->columnCount(); ++i) {
            // MIN and MAX are null on an empty table and are written as "NULL".
            out += rs->stringForColumnIndex(i).value_or("NULL") + " ";
        }
    }
    db->close();
    return out;
}

} // namespace

int main()
{
    fw::testing::TempAppRoot root;
    auto facade = std::make_shared<app_testing::FakeAppFacade>();
    AppViews::installFacade(facade);
    AppViews::installDownloadManager(std::make_shared<app_testing::RecordingDownloadManagerView>());
    // Asked for first because `fill` needs the catalogue's path and its tables; the instance is
    // then let go before the file is written directly.
    auto catalogue = VQLCloudPhotoManager2::sharedInstance();
    const std::string path = catalogue->databaePath();
    const std::string pristine = root.file("pristine.db");
    const std::string copy = root.file("reference.db");
    VQLCloudPhotoManager2::resetForTesting();
    fill(path, "old");
    // Neither side merges into this copy, so every round can start from it.
    copyFile(path, pristine);
    facade->setPhotoAlbums(AppFacadePort::MediaList{});

    struct Case {
        const char* name;
        const char* prefix;
        bool allNew;
    } cases[] = {{"app/catalogue: merge 50000 photos, unchanged (sqlite3)", "old", false},
                 {"app/catalogue: merge 50000 photos, all new (sqlite3)", "new", true}};
    for (const Case& c : cases) {
        facade->setPhotos(engineList(c.prefix));
        const std::string statements = root.file(std::string(c.prefix) + ".sql");
        std::ofstream(statements) << script(c.prefix, c.allNew);
        // Lets go of the instance before its file is replaced, then makes a new one on the fresh
        // copy, which leaves only the merge itself to `ours`.
        auto prepare = [&] {
            VQLCloudPhotoManager2::resetForTesting();
            copyFile(pristine, path);
            copyFile(pristine, copy);
            VQLCloudPhotoManager2::sharedInstance();
        };
        auto ours = [&] { VQLCloudPhotoManager2::sharedInstance()->updateMetadata(); };
        // Works on its own copy, so neither side sees rows the other has written.
        auto reference = [&] { zaz_bench::RunSqlite3(SQLITE3_TOOL, copy, statements, false); };
        // The same rows on both sides first.
        prepare();
        ours();
        reference();
        VQLCloudPhotoManager2::resetForTesting();
        zaz_bench::Require(counts(path) == counts(copy), "the same rows after the merge");
        // `prepare` is handed over because a merge changes its file: a second all-new merge on the
        // same file would find the new photos already there.
        zaz_bench::CompareTurns(stdout, c.name, 5, kRows, "photo", ours, reference, prepare);
    }
    VQLCloudPhotoManager2::resetForTesting();
    return 0;
}
