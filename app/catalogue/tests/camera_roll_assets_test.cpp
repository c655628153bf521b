#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "faults.h"

#include "merge_test_support.h"

namespace camera_roll_assets_test {
namespace {

using fw::Value;
using merge_test::Row;
using merge_test::Text;

class CameraRollAssetsTest : public merge_test::MergeFixture {
protected:
    // OBJECT_ID, TYPE, ASSET_URL, LOCAL_URL, COMP_ID, DOWNLOAD_STATUS.
    void device(const std::string& id, int32_t type, Text asset, Text local, Text compId, int32_t status)
    {
        exec("INSERT INTO VQLPHOTO (OBJECT_ID, TYPE, ASSET_URL, LOCAL_URL, COMP_ID, DOWNLOAD_STATUS, DATE_TIME, "
             "TITLE) VALUES (?, ?, ?, ?, ?, ?, 20150101000000, ?)",
             {Value(id), Value(type), textValue(asset), textValue(local), textValue(compId), Value(status), Value(id)});
    }
    static Value textValue(const Text& t) { return t ? Value(*t) : Value(); }
    std::vector<Row> photos()
    {
        return rows("SELECT OBJECT_ID, ASSET_URL, LOCAL_URL, DOWNLOAD_STATUS FROM VQLPHOTO ORDER BY OBJECT_ID");
    }
    // The features of the completions the change posted.
    std::vector<int64_t> completions(const std::function<void()>& change)
    {
        fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
        change();
        std::vector<int64_t> out;
        for (const auto& entry : recorder.entries(VQLNotificationRefreshComplete)) {
            out.push_back(entry.notification.userInfo.at(VQLFieldSyncFeature).longLongValue());
        }
        return out;
    }
    static VQLPhotoPtr withAsset(Text url)
    {
        auto photo = VQLPhoto::init();
        if (url) {
            photo->setAssetUrl(fw::URL::fromString(*url));
        }
        return photo;
    }
    static VQLPhotoPtr imported(const std::string& id, std::optional<fw::Date> date)
    {
        auto photo = VQLPhoto::init();
        photo->setObjectID(id);
        photo->setTitle("t " + id);
        photo->setFileFormat(std::string("JPG"));
        photo->setDateTime(date);
        photo->setLocalURL(fw::URL::fromString("file:///docs/" + id + ".jpg"));
        return photo;
    }
};

// A vanished asset deletes every row that carries it, whatever its source;
// for a cloud photo only the link goes; a photo without asset URL changes
// nothing and still tells the screens to reload.
TEST_F(CameraRollAssetsTest, AVanishedAssetRemovesItsRowsOrOnlyTheirLink)
{
    struct Case {
        const char* name;
        void (VQLCloudPhotoManager2::*op)(const VQLPhotoPtr&);
        Text asset;
        std::vector<Row> after;
    };
    const Text a = std::string("assets-library://asset?id=A");
    const Text b = std::string("assets-library://asset?id=B");
    const Case cases[] = {
        {"rows deleted", &VQLCloudPhotoManager2::removeLocalAssetFromDB, a, {{"k", b, Text(""), "0"}}},
        {"links dropped",
         &VQLCloudPhotoManager2::removeLocalAssetDataFromDB,
         a,
         {{"c", Text(""), Text(""), "0"},
          {"k", b, Text(""), "0"},
          {"r", Text(""), Text(""), "0"},
          {"v", Text(""), Text(""), "0"}}},
        {"no asset URL",
         &VQLCloudPhotoManager2::removeLocalAssetFromDB,
         std::nullopt,
         {{"c", a, Text(""), "0"}, {"k", b, Text(""), "0"}, {"r", a, Text(""), "0"}, {"v", a, Text(""), "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM VQLPHOTO");
        device("r", 0, a, Text(""), std::nullopt, 0);
        device("c", 1, a, Text(""), std::nullopt, 0);
        device("v", 2, a, Text(""), std::nullopt, 0);
        device("k", 0, b, Text(""), std::nullopt, 0);
        catalogue()->setUpdateTime(0, VQLSyncFeatureMetadata);
        auto posted = completions([&] { ((*catalogue()).*c.op)(withAsset(c.asset)); });
        EXPECT_EQ(photos(), c.after);
        EXPECT_EQ(posted, std::vector<int64_t>{1});
        EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
    }
}

// Emptying the local copies: a downloaded row without component id goes by
// its local URL, one without local URL stays (logged), one with a component
// id loses its copy; the download queue's files are not touched here.
TEST_F(CameraRollAssetsTest, EmptyingTheLocalCopiesSortsRowsByComponentId)
{
    device("local", 0, std::nullopt, Text("file:///docs/l.jpg"), Text(""), 3);
    device("nourl", 0, std::nullopt, std::nullopt, std::nullopt, 3);
    device("synced", 1, std::nullopt, Text("file:///dl/s.jpg"), Text("77"), 3);
    device("queued", 1, std::nullopt, Text("file:///docs/l.jpg"), Text("78"), 1);
    auto posted = completions([&] { catalogue()->removeLocalAssetCache(); });
    EXPECT_EQ(photos(),
              (std::vector<Row>{{"nourl", std::nullopt, std::nullopt, "3"}, {"synced", std::nullopt, Text(""), "0"}}));
    EXPECT_TRUE(logged("photo.localURL = nil"));
    EXPECT_EQ(posted, std::vector<int64_t>{1});
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
}

// An import is all or none: the second item's id already catalogued rolls
// the first back and posts nothing; an empty list succeeds; an item
// without date is filed under "unknown".
TEST_F(CameraRollAssetsTest, AnImportCataloguesTheWholeListOrNothing)
{
    const fw::Date march = fw::Date::dateWithTimeIntervalSince1970(1426170605); // 2015-03-12
    struct Case {
        const char* name;
        std::vector<VQLPhotoPtr> items;
        std::vector<int64_t> posted;
        std::vector<Row> after;
    };
    const Case cases[] = {
        {"second id taken",
         {imported("n1", march), imported("old", march)},
         {},
         {{"old", "1", std::nullopt, std::nullopt}}},
        {"empty list", {}, {1}, {{"old", "1", std::nullopt, std::nullopt}}},
        {"no date",
         {imported("n2", std::nullopt)},
         {1},
         {{"n2", "0", "0", "unknown"}, {"old", "1", std::nullopt, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM VQLPHOTO");
        exec("INSERT INTO VQLPHOTO (OBJECT_ID, TYPE) VALUES ('old', 1)");
        auto posted = completions([&] { catalogue()->addImportContent(c.items); });
        EXPECT_EQ(posted, c.posted);
        EXPECT_EQ(rows("SELECT OBJECT_ID, TYPE, DATE_TIME, DATE_FILTER FROM VQLPHOTO ORDER BY OBJECT_ID"), c.after);
    }
    // A dated import keeps the Part's values in their columns.
    catalogue()->addImportContent({imported("n3", march)});
    auto row = rows("SELECT DOWNLOAD_STATUS, LOCAL_URL, TYPE, TITLE, DATE_TIME = DATE_TIME_UPDATED, "
                    "DATE_FILTER = substr(DATE_TIME, 1, 6) FROM VQLPHOTO WHERE OBJECT_ID='n3'");
    EXPECT_EQ(row, (std::vector<Row>{{"3", "file:///docs/n3.jpg", "0", "t n3", "1", "1"}}));
}

// Import removal by local URL takes the metadata lock and posts once it is
// released; an empty list does nothing.
TEST_F(CameraRollAssetsTest, RemovingImportsByLocalUrl)
{
    device("a", 0, std::nullopt, Text("file:///docs/a.jpg"), std::nullopt, 3);
    device("b", 0, std::nullopt, Text("file:///docs/b.jpg"), std::nullopt, 3);
    EXPECT_TRUE(completions([&] { catalogue()->removeImportContent({}); }).empty());
    bool lockFree = false;
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
    auto token = fw::NotificationCenter::defaultCenter()->addObserverForName(
        VQLNotificationRefreshComplete, nullptr, [&](const fw::Notification&) {
            lockFree = catalogue()->metadataLock().try_lock();
            if (lockFree) {
                catalogue()->metadataLock().unlock();
            }
        });
    catalogue()->removeImportContent({"file:///docs/a.jpg", "file:///nowhere"});
    fw::NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(column("SELECT OBJECT_ID FROM VQLPHOTO"), std::vector<Text>{"b"});
    EXPECT_EQ(recorder.entries(VQLNotificationRefreshComplete).size(), 1u);
    EXPECT_TRUE(lockFree);
}

// A captured item becomes a camera-roll row with its asset and upload file;
// one whose id is already catalogued leaves the row, is logged, stamps
// nothing and still posts.
TEST_F(CameraRollAssetsTest, ACaptureIsRecordedOnceAndAFailedInsertIsLogged)
{
    auto capture = merge_test::photo("cap", std::string("5"));
    capture->dateTime = 0;
    capture->url = "assets-library://asset?id=C";
    catalogue()->insertCaptureItemToDb(*capture, "/docs/upload/cap.jpg");
    EXPECT_EQ(rows("SELECT TYPE, DOWNLOAD_STATUS, ASSET_URL, LOCAL_URL, DATE_FILTER, COMP_ID FROM VQLPHOTO"),
              (std::vector<Row>{{"0", "3", "assets-library://asset?id=C", "/docs/upload/cap.jpg", "unknown", "5"}}));
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);

    catalogue()->setUpdateTime(0, VQLSyncFeatureMetadata);
    capture->title = "changed";
    auto posted = completions([&] { catalogue()->insertCaptureItemToDb(*capture, "/other"); });
    EXPECT_EQ(column("SELECT TITLE FROM VQLPHOTO"), std::vector<Text>{"title cap"});
    EXPECT_TRUE(logged("DB Error 19"));
    EXPECT_EQ(stamp(VQLSyncFeatureMetadata), 0);
    EXPECT_EQ(posted, std::vector<int64_t>{1});
}

// The download queue's completion marks a kept offline copy downloaded, a
// failed one not on the device (so it can be asked for again), and nothing
// else.
TEST_F(CameraRollAssetsTest, AFinishedOfflineDownloadMarksItsRow)
{
    struct Case {
        const char* name;
        fw::Dictionary userInfo;
        std::string status;
    };
    const Case cases[] = {
        {"offline, low", {{"priority", Value(-4)}, {"offline", Value(true)}}, "3"},
        {"normal priority", {{"priority", Value(0)}, {"offline", Value(true)}}, "1"},
        {"failed", {{"priority", Value(-4)}, {"offline", Value(true)}, {"error", Value("timed out")}}, "0"},
        {"failed, high", {{"priority", Value(4)}, {"offline", Value(true)}, {"error", Value("timed out")}}, "0"},
        {"failed, normal priority", {{"priority", Value(0)}, {"offline", Value(true)}, {"error", Value("x")}}, "1"},
        {"failed into the cache", {{"priority", Value(-4)}, {"offline", Value(false)}, {"error", Value("x")}}, "1"},
        {"into the cache",
         {{"priority", Value(4)}, {"offline", Value(false)}, {"filePath", Value("file:///h/.cache/a")}},
         "1"},
    };
    // Every stamp set, so start() only observes and runs no refresh.
    for (int32_t feature : {1, 60, 81, 82}) {
        catalogue()->setUpdateTime(1000, feature);
    }
    catalogue()->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM VQLPHOTO");
        device("o", 1, std::nullopt, std::nullopt, std::string("9"), 1);
        fw::Dictionary userInfo = c.userInfo;
        userInfo["objectId"] = Value("o");
        fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnComplete, nullptr, userInfo);
        EXPECT_EQ(column("SELECT DOWNLOAD_STATUS FROM VQLPHOTO"), std::vector<Text>{c.status});
    }
    catalogue()->stopRefreshes();
}

// Download states change by one statement over the ids, stamped without a
// completion even when no row matched; an observer of a completion may
// write the catalogue from the posting thread.
TEST_F(CameraRollAssetsTest, DownloadStatesAndAnObserverThatWrites)
{
    device("a", 1, Text("assets-library://asset?id=A"), std::nullopt, std::nullopt, 0);
    device("b", 1, std::nullopt, std::nullopt, std::nullopt, 0);
    auto posted = completions([&] { catalogue()->setPhotosByObjectIDs({"a", "b", "none"}, 1); });
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(column("SELECT DOWNLOAD_STATUS FROM VQLPHOTO ORDER BY OBJECT_ID"), (std::vector<Text>{"1", "1"}));
    catalogue()->setUpdateTime(0, VQLSyncFeatureMetadata);
    catalogue()->setPhotosByObjectIDs({}, 3);
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);

    int writes = 0;
    auto token = fw::NotificationCenter::defaultCenter()->addObserverForName(
        VQLNotificationRefreshComplete, nullptr, [&](const fw::Notification&) {
            ++writes;
            catalogue()->setPhotosByObjectIDs({"b"}, 0);
        });
    catalogue()->removeLocalAssetDataFromDB(withAsset(std::string("assets-library://asset?id=A")));
    fw::NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(column("SELECT DOWNLOAD_STATUS FROM VQLPHOTO ORDER BY OBJECT_ID"), (std::vector<Text>{"1", "0"}));
}

} // namespace
} // namespace camera_roll_assets_test

namespace camera_roll_crash_test {
namespace {

using fw::Value;

class CameraRollCrashTest : public merge_test::MergeFixture {};

// A crash at any write of an import, a capture, a removal of imports, the
// emptying of local copies, a cloud delete or the sign-out reset leaves the old rows or the new ones, never a part
// of the list; running it again ends at the new rows.
TEST_F(CameraRollCrashTest, EveryDeviceWriteLeavesOldOrNewRows)
{
    auto imported = [](const std::string& id) {
        auto photo = VQLPhoto::init();
        photo->setObjectID(id);
        photo->setLocalURL(fw::URL::fromString("file:///docs/" + id));
        return photo;
    };
    struct Scenario {
        const char* name;
        std::function<void()> run;
        std::string after;
    };
    const Scenario scenarios[] = {
        {"import",
         [&] {
             catalogue()->addImportContent({imported("i1"), imported("i2")});
         },
         "i1;i2;k1;k2;"},
        {"capture",
         [&] {
             auto capture = merge_test::photo("cap", std::string("5"));
             catalogue()->insertCaptureItemToDb(*capture, "/docs/cap");
         },
         "cap;k1;k2;"},
        {"import removal",
         [&] {
             catalogue()->removeImportContent({"file:///docs/k1", "file:///docs/k2"});
         },
         ""},
        {"local copies", [&] { catalogue()->removeLocalAssetCache(); }, ""},
        {"cloud delete",
         [&] {
             auto k1 = VQLPhoto::init();
             k1->setSourceType(VQLSourceTypeCloud);
             k1->setObjectID(std::string("k1"));
             auto k2 = VQLPhoto::init();
             k2->setSourceType(VQLSourceTypeCloud);
             k2->setObjectID(std::string("k2"));
             std::vector<VQLPhotoPtr> deleted;
             catalogue()->deletePhotos({k1, k2}, &deleted);
         },
         ""},
        {"reset", [&] { catalogue()->resetAllData(); }, ""},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        auto prepare = [&] {
            freshCatalogue();
            exec("INSERT INTO VQLPHOTO (OBJECT_ID, LOCAL_URL, DOWNLOAD_STATUS, TYPE) VALUES "
                 "('k1', 'file:///docs/k1', 3, 0), ('k2', 'file:///docs/k2', 3, 0)");
        };
        auto result = zaz::faults::CrashAtEachCut(
            prepare,
            [&] {
                s.run();
                return true;
            },
            [&](const zaz::faults::CrashPoint& cut) {
                SCOPED_TRACE(cut.Name());
                VQLCloudPhotoManager2::resetForTesting();
                const fw::db::Sql query = "SELECT OBJECT_ID FROM VQLPHOTO WHERE IS_DELETED=0 ORDER BY OBJECT_ID";
                std::string state = joined(query);
                EXPECT_TRUE(state == "k1;k2;" || state == s.after) << state;
                s.run();
                EXPECT_EQ(joined(query), s.after);
            });
        EXPECT_GT(result.crashes, 0);
        EXPECT_TRUE(result.failures.empty()) << result.failures.front();
    }
}

} // namespace
} // namespace camera_roll_crash_test
