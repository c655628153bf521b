#include "download_test_support.h"

namespace download_test {
namespace {

class DownloadStoreTest : public DownloadFixture {};

TEST_F(DownloadStoreTest, FileNamesFromOutsideStayInsideTheirFolderAndLongNamesHashTheSameEachTime)
{
    std::string cjk;
    for (int i = 0; i < 100; ++i) {
        cjk += "\xe5\x86\x99"; // three UTF-8 bytes each: 300 in all
    }
    cjk += ".jpg";
    const std::string longAscii = std::string(300, 'a') + ".mov";
    struct Case {
        std::string name;
        bool kept;
        std::string extension;
    };
    const Case cases[] = {
        {"IMG_0001.JPG", true, "JPG"},
        {std::string(255, 'b'), true, ""},
        {"../a.jpg", false, "jpg"},
        {"a/b", false, ""},
        {"..", false, ""},
        {"", false, ""},
        {std::string("a\nb.jpg"), false, "jpg"},
        {std::string("nul\0.jpg", 8), false, "jpg"},
        {cjk, false, "jpg"},
        {longAscii, false, "mov"},
    };
    for (const Case& c : cases) {
        const std::string checked = QXDownloadManager::checkFileNameLength(c.name);
        SCOPED_TRACE(checked);
        EXPECT_TRUE(QXDownloadManager::isAcceptableFileName(checked));
        EXPECT_LE(checked.size(), 255u);
        EXPECT_EQ(checked == c.name, c.kept);
        EXPECT_EQ(fw::path::pathExtension(checked), c.extension);
        EXPECT_EQ(QXDownloadManager::checkFileNameLength(c.name), checked); // the same on every call
        const std::string path = fw::path::standardizingPath(QXDownloadManager::cachePath() + "/" + checked);
        EXPECT_TRUE(path.starts_with(QXDownloadManager::cachePath() + "/"));
    }

    // A request named from the URL's path= query lands inside cache/ under
    // its checked name, and a bulk row names the file its request writes.
    service_.ServeFile("/photo", "bytes");
    auto queue = manager();
    queue->setSuspended(true, kQXPriorityLow);
    VQDownloadRequestItem request;
    request.url = service_.baseUrl() + "/photo?path=" + longAscii;
    request.objectId = "long";
    request.priority = kQXPriorityLow;
    queue->downloadVQDownloadRequestItems({request});
    auto item = queue->getVQDownloadItemByObjectID("long");
    ASSERT_TRUE(item);
    const std::string name =
        QXDownloadManager::localFileName("long", QXDownloadManager::checkFileNameLength(longAscii));
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(*item->filePath, cacheFile(name));
    auto stored = rows("SELECT ZFILEPATH, ZURL FROM ZDOWNLOAD WHERE ZOBJECTID = 'long'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], name);
    EXPECT_EQ(stored[0][1], "/photo?path=" + longAscii); // no port
}

// A bulk request stores each item's local name with its row; its request
// writes that file and no other, whatever the name's shape.
TEST_F(DownloadStoreTest, ABulkRowNamesTheFileItsRequestWrites)
{
    auto queue = manager();
    queue->setSuspended(true, kQXPriorityHigh);
    const std::string names[] = {"IMG_0001.JPG", "photo.",       ".hidden",
                                 "two.dots.jpg", "no-extension", std::string(300, 'x') + ".jpg"};
    std::vector<VQDownloadRequestItem> requests;
    for (size_t i = 0; i < std::size(names); ++i) {
        VQDownloadRequestItem request;
        request.url = service_.baseUrl() + "/photo/" + std::to_string(i);
        request.objectId = "bulk-" + std::to_string(i);
        request.fileName = names[i];
        request.priority = kQXPriorityHigh;
        requests.push_back(request);
    }
    queue->downloadVQDownloadRequestItems(requests);
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string id = "bulk-" + std::to_string(i);
        auto item = queue->getVQDownloadItemByObjectId(id, kQXPriorityHigh);
        ASSERT_TRUE(item);
        auto stored = rowsIn(queue->databaseQueue(), "SELECT ZOBJECTID, ZFILEPATH FROM ZDOWNLOAD ORDER BY Z_PK");
        ASSERT_EQ(stored.size(), std::size(names));
        EXPECT_EQ(stored[i][0], id);
        EXPECT_EQ(*item->filePath, cacheFile(stored[i][1]));
        auto operation = queue->getOperationByObjectId(id, queue->getOperationQ(kQXPriorityHigh));
        ASSERT_TRUE(operation);
        EXPECT_EQ(operation->getDownloadFilePath(), *item->filePath);
        // A later request of the object asks for the same file.
        EXPECT_EQ(cacheFile(QXDownloadManager::localFileName(id, names[i])), *item->filePath);
    }
}

TEST_F(DownloadStoreTest, LocalNamesComeFromThePathQueryOrTheParentFolder)
{
    EXPECT_EQ(QXDownloadManager::generateLocalFileNameForURL(
                  *fw::URL::fromString("http://127.0.0.1:1/media?x=1&path=C%3A/Pictures/IMG_0001.JPG")),
              "IMG_0001.JPG");
    EXPECT_EQ(QXDownloadManager::generateLocalFileNameForURL(*fw::URL::fromString("http://127.0.0.1:1/photo/123/thumbnail")),
              "123.thumbnail");
    EXPECT_EQ(QXDownloadManager::modifyURL(*fw::URL::fromString("http://127.0.0.1:5123/x/y?path=a.jpg#f")),
              "/x/y?path=a.jpg#f");
    EXPECT_EQ(QXDownloadManager::modifyURL(*fw::URL::fromString("https://example.test/a.jpg")),
              "https://example.test/a.jpg");
}

TEST_F(DownloadStoreTest, AStoreFileWithoutTheTableGetsItAndOldIdsAreUpgradedOnce)
{
    fw::FileManager::defaultManager()->createDirectory(QXDownloadManager::documentDir(), true);
    {
        auto db = fw::db::Database::databaseWithPath(storePath());
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate("CREATE TABLE OTHER (X INTEGER)"));
        db->close();
    }
    manager()->saveDataURL("http://127.0.0.1:9/a", "a", 3, 10, "a.jpg", false, kQXPriorityLow);
    EXPECT_EQ(rows("SELECT ZOBJECTID FROM ZDOWNLOAD").size(), 1u);
    // Nothing to upgrade: done once, not again at every start.
    int emptyVersion = -1;
    manager()->databaseQueue()->inDatabase([&](fw::db::Database& db) { emptyVersion = db.userVersion(); });
    EXPECT_EQ(emptyVersion, 1);
    QXDownloadManager::resetForTesting();

    // An older store at user version 0: ids carried a suffix after ",".
    fw::FileManager::defaultManager()->removeItem(storePath());
    {
        auto db = fw::db::Database::databaseWithPath(storePath());
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate("CREATE TABLE ZDOWNLOAD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT "
                                      "INTEGER, ZCONTENTSIZE INTEGER, ZOFFLINE INTEGER, ZPRIORITY INTEGER, ZSTATUS "
                                      "INTEGER, ZFILEPATH VARCHAR, ZOBJECTID VARCHAR, ZURL VARCHAR)"));
        for (const char* id : {"abc,123", "cache-1,9", "thumbnail-2,9"}) {
            ASSERT_TRUE(db->executeUpdate("INSERT INTO ZDOWNLOAD (ZOBJECTID, ZSTATUS, ZPRIORITY, ZFILEPATH, ZURL, "
                                          "ZOFFLINE, ZCONTENTSIZE) VALUES (?, 3, 4, 'f', '/f', 0, 0)",
                                          {id}));
        }
        db->close();
    }
    auto ids = rows("SELECT ZOBJECTID FROM ZDOWNLOAD ORDER BY Z_PK");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0][0], "abc");
    EXPECT_EQ(ids[1][0], "cache-1,9");
    EXPECT_EQ(ids[2][0], "thumbnail-2,9");
    int version = -1;
    manager()->databaseQueue()->inDatabase([&](fw::db::Database& db) { version = db.userVersion(); });
    EXPECT_EQ(version, 1);
    // The tables were read after the upgrade.
    EXPECT_TRUE(manager()->getVQDownloadItemByObjectId("abc", kQXPriorityHigh));
}

// A complete row stays complete after a restart only over a file that is
// its own: whole, no longer than its size (another object's bytes under the
// same name are), and, for a name of an older version shared by two
// objects, only for the object whose row claimed it last.
TEST_F(DownloadStoreTest, ACompleteRowLoadsAsMissingUnlessItsFileIsItsOwnAndWhole)
{
    fw::FileManager::defaultManager()->createDirectory(QXDownloadManager::cachePath(), true);
    writeAll(cacheFile("short.jpg"), "12345");
    writeAll(cacheFile("whole.jpg"), "1234567890");
    writeAll(cacheFile("long.jpg"), "1234567890+");
    writeAll(cacheFile("IMG_0001.JPG"), "the second photo's bytes");
    manager()->saveDataURL("/short", "short", 1, 10, "short.jpg", false, kQXPriorityNormal);
    manager()->saveDataURL("/whole", "whole", 1, 10, "whole.jpg", false, kQXPriorityNormal);
    manager()->saveDataURL("/gone", "gone", 1, 10, "gone.jpg", false, kQXPriorityNormal);
    manager()->saveDataURL("/long", "long", 1, 10, "long.jpg", false, kQXPriorityNormal);
    manager()->saveDataURL("/first", "first", 1, 0, "IMG_0001.JPG", false, kQXPriorityNormal);
    manager()->saveDataURL("/second", "second", 1, 0, "IMG_0001.JPG", false, kQXPriorityLow);
    QXDownloadManager::resetForTesting();
    EXPECT_EQ(manager()->getStatusByObjectId("short"), -1);
    EXPECT_EQ(manager()->getStatusByObjectId("gone"), -1);
    EXPECT_EQ(manager()->getStatusByObjectId("long"), -1);
    EXPECT_EQ(manager()->getStatusByObjectId("whole"), 1);
    EXPECT_EQ(manager()->getStatusByObjectId("unknown"), -1);
    EXPECT_EQ(manager()->getStatusByObjectId("first"), -1);
    EXPECT_FALSE(manager()->isFileDownloadedByObjectId("first"));
    EXPECT_EQ(manager()->isFileDownloadedByObjectId("second"), fw::URL::fileURL(cacheFile("IMG_0001.JPG")));
    // Replaced while the application runs, a complete file is no longer
    // handed out.
    ASSERT_TRUE(manager()->isFileDownloadedByObjectId("whole"));
    writeAll(cacheFile("whole.jpg"), "another file's bytes");
    EXPECT_FALSE(manager()->isFileDownloadedByObjectId("whole"));
    EXPECT_EQ(manager()->getStatusByObjectId("whole"), -1);
}

// A restart over many complete rows reads each folder's names once instead
// of looking at every file by its path: the answers must stay the same for
// whole, short and missing files, in a folder that is there and in one that
// was cleared away with everything in it.
TEST_F(DownloadStoreTest, ManyCompleteRowsLoadAsTheirFilesStand)
{
    enum class File { whole, shortened, gone };
    struct Row {
        std::string id;
        bool offline;
        File file;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 30; ++i) {
        rows.push_back({"cache-" + std::to_string(i), false,
                        i % 3 == 0   ? File::whole
                        : i % 3 == 1 ? File::shortened
                                     : File::gone});
        rows.push_back({"offline-" + std::to_string(i), true, File::gone});
    }
    for (const Row& row : rows) {
        const std::string name = row.id + ".jpg";
        if (row.file != File::gone) {
            writeAll(cacheFile(name), row.file == File::whole ? "1234567890" : "12345");
        }
        manager()->saveDataURL("/" + row.id, row.id, 1, 10, name, row.offline, kQXPriorityNormal);
    }
    // A cache-folder file of no row, and the offline folder gone as a whole.
    writeAll(cacheFile("stray.jpg"), "1234567890");
    fw::FileManager::defaultManager()->removeItem(QXDownloadManager::offlinePath());
    QXDownloadManager::resetForTesting();
    for (const Row& row : rows) {
        EXPECT_EQ(manager()->getStatusByObjectId(row.id, kQXPriorityNormal), row.file == File::whole ? 1 : -1)
            << row.id;
    }
    // The one complete row of a query by its id answers alike.
    EXPECT_EQ(manager()->queryDownloadItemsByObjectID("cache-3").at(0).status, 1);
    EXPECT_EQ(manager()->queryDownloadItemsByObjectID("cache-4").at(0).status, -1);
}

// Rows of an older version can name one file for several objects. The item
// a path answers is the first of them in key order, and it follows the
// items as they leave, change their file and go with a cancel.
TEST_F(DownloadStoreTest, TheItemOfAFileFollowsItsHoldersAsTheyChange)
{
    for (const char* id : {"a", "b", "c"}) {
        manager()->saveDataURL(std::string("/") + id, id, 3, 0, "IMG_0001.JPG", false, kQXPriorityNormal);
    }
    manager()->saveDataURL("/d", "d", 3, 0, "other.jpg", false, kQXPriorityNormal);
    QXDownloadManager::resetForTesting();
    auto queue = manager();
    queue->setSuspended(true, kQXPriorityNormal);
    const std::string shared = cacheFile("IMG_0001.JPG");
    const auto holder = [&](const std::string& path) {
        auto item = queue->getVQDownloadItemByFilePath(path, kQXPriorityNormal);
        return item ? item->objectId : std::string("none");
    };
    EXPECT_EQ(holder(shared), "a");
    EXPECT_EQ(holder(cacheFile("other.jpg")), "d");
    EXPECT_EQ(holder(shared + ".other"), "none");
    EXPECT_EQ(queue->getVQDownloadItemByFilePath(shared, kQXPriorityLow), nullptr);

    // The first holder leaves; the next one answers.
    queue->removeVQDownloadItemFromCacheByObjectID("a", kQXPriorityNormal);
    EXPECT_EQ(holder(shared), "b");
    // A request gives b a file of its own.
    ASSERT_TRUE(queue->downloadURL(serviceURL("/b"), "b", "IMG_0001.JPG", false, 0, kQXPriorityNormal, std::nullopt,
                                   std::nullopt));
    EXPECT_EQ(holder(shared), "c");
    EXPECT_EQ(holder(objectFile("b", "IMG_0001.JPG")), "b");
    // A new item for a among them comes last: it has no key yet.
    ASSERT_TRUE(queue->downloadURL(serviceURL("/a"), "a", "IMG_0001.JPG", false, 0, kQXPriorityNormal, std::nullopt,
                                   std::nullopt));
    EXPECT_EQ(holder(objectFile("a", "IMG_0001.JPG")), "a");
    EXPECT_EQ(holder(shared), "c");
    // The unfinished items go with a cancel of their queue.
    queue->cancelAllDownloadsWithPriority(kQXPriorityNormal);
    for (const std::string& path : {shared, objectFile("a", "IMG_0001.JPG"), objectFile("b", "IMG_0001.JPG")}) {
        EXPECT_EQ(holder(path), "none") << path;
    }
}

} // namespace
} // namespace download_test
