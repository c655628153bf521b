#include <gtest/gtest.h>

#include "merge_test_support.h"

namespace vistrel_refresh_test {
namespace {

using fw::Value;
using merge_test::photo;
using merge_test::Row;
using merge_test::Text;
using merge_test::vistrel;

class VistrelRefreshTest : public merge_test::MergeFixture {
protected:
    // A row with every backup-stream column set.
    void streamRow(const std::string& objectId, Text compId, int32_t type, uint64_t updated = 100)
    {
        exec("INSERT INTO VQLPHOTO (OBJECT_ID, COMP_ID, TYPE, TITLE, ALBUM_NAME, DATE_TIME_UPDATED, VT_TITLE, "
             "VT_THUMBNAIL_URL, VT_LOW_RESOLUTION_URL, VT_URL, VT_IDENTIFIER, VT_ORIGINAL_DEVICE_ID, DOWNLOAD_STATUS) "
             "VALUES (?, ?, ?, 'stored', 'stored album', ?, 'vt', 'th', 'lo', 'u', 'id', '3', 0)",
             {Value(objectId), compId ? Value(*compId) : Value(), Value(type), Value(updated)});
    }
    Row row(const std::string& objectId, const fw::db::Sql& columns)
    {
        auto all = rows("SELECT " + columns + " FROM VQLPHOTO WHERE OBJECT_ID = ?", {Value(objectId)});
        return all.empty() ? Row{} : all.front();
    }
};

// An empty stream: every backup-stream row goes, cloud rows with a component
// id lose their backup-stream values (to the empty text), a row without
// component id is left as it is.
TEST_F(VistrelRefreshTest, AnEmptyStreamRemovesItsRowsAndEmptiesTheCloudRows)
{
    streamRow("stream", std::string("c1"), 2);
    streamRow("cloud", std::string("c2"), 1);
    streamRow("no-comp", std::nullopt, 1);
    streamRow("capture", std::nullopt, 0);

    auto completions = refresh(&VQLCloudPhotoManager2::refreshVistrel);

    const fw::db::Sql vt = "VT_TITLE, VT_THUMBNAIL_URL, VT_LOW_RESOLUTION_URL, VT_URL, VT_IDENTIFIER, "
                           "VT_ORIGINAL_DEVICE_ID";
    EXPECT_EQ(column("SELECT OBJECT_ID FROM VQLPHOTO ORDER BY OBJECT_ID"),
              (std::vector<Text>{"capture", "cloud", "no-comp"}));
    EXPECT_EQ(row("cloud", vt), (Row{"", "", "", "", "", ""}));
    EXPECT_EQ(row("no-comp", vt), (Row{"vt", "th", "lo", "u", "id", "3"}));
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
    EXPECT_EQ(stamp(VQLSyncFeatureVistrelDownload), 0);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].feature, 1);
}

// Each listed item against what the catalogue holds.
TEST_F(VistrelRefreshTest, ItemsTakeOverInsertRefreshAndFill)
{
    // A capture row of an upload the stream now lists.
    exec("INSERT INTO VQLPHOTO (OBJECT_ID, TYPE, TITLE, LOCAL_URL, DOWNLOAD_STATUS) "
         "VALUES ('capture-object', 0, 'camera title', '/upload/IMG_1.JPG', 3)");
    // A known item whose title is missing and whose time did not move.
    streamRow("known", std::string("known"), 2, 100);
    exec("UPDATE VQLPHOTO SET VT_TITLE = '' WHERE OBJECT_ID = 'known'");
    // A cloud row that shares a component id with a later item.
    streamRow("cloud", std::string("shared"), 1, 100);
    facade_->setVistrelPhotos(AppFacadePort::PhotoList{vistrel("up", 100, std::string("/upload/IMG_1.JPG")),
                                                       vistrel("new"), vistrel("known", 100), vistrel("shared", 200)});

    catalogue()->updateVistrelIndex();

    const fw::db::Sql columns = "COMP_ID, TYPE, TITLE, VT_TITLE, ALBUM_NAME, LOCAL_URL, DOWNLOAD_STATUS, VT_URL, "
                                "VT_IDENTIFIER";
    EXPECT_EQ(row("capture-object", columns), (Row{"up", "2", "camera title", "vt up", "stream", "/upload/IMG_1.JPG",
                                                   "3", "http://full/up", "/upload/IMG_1.JPG"}));
    EXPECT_EQ(row("new", columns),
              (Row{"new", "2", std::nullopt, "vt new", "stream", std::nullopt, "0", "http://full/new", std::nullopt}));
    EXPECT_EQ(row("known", columns),
              (Row{"known", "2", "stored", "vt known", "stored album", std::nullopt, "0", "u", "id"}));
    EXPECT_EQ(row("cloud", columns),
              (Row{"shared", "1", "stored", "vt shared", "stream", std::nullopt, "0", "http://full/shared", "id"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM VQLPHOTO"), std::vector<Text>{"4"});
}

// A component id listed twice is merged once and the merge commits; an item
// without component id is left out.
TEST_F(VistrelRefreshTest, AComponentListedTwiceIsMergedOnce)
{
    auto withoutId = vistrel("");
    withoutId->compId.reset();
    facade_->setVistrelPhotos(AppFacadePort::PhotoList{vistrel("twice"), vistrel("twice"), withoutId});

    catalogue()->updateVistrelIndex();

    EXPECT_EQ(column("SELECT OBJECT_ID FROM VQLPHOTO"), std::vector<Text>{"twice"});
    EXPECT_TRUE(logged("compId twice listed twice, skipped"));
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
}

// The combined refresh: each half commits and stamps on its own, feature 60
// after the stream and 1 after the metadata, and only 1 is announced. With
// the stream's read failing the metadata half still runs.
TEST_F(VistrelRefreshTest, TheCombinedRefreshRunsBothHalves)
{
    struct Case {
        const char* name;
        bool streamFails;
    } cases[] = {{"both succeed", false}, {"stream read fails", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM VQLPHOTO");
        catalogue()->setUpdateTime(0, VQLSyncFeatureMetadata);
        catalogue()->setUpdateTime(0, VQLSyncFeatureVistrelDownload);
        facade_->setVistrelPhotos(AppFacadePort::PhotoList{vistrel("s1")},
                                  c.streamFails ? fw::Error::make("Test", -1, std::string("offline")) : nullptr);
        facade_->setPhotos(AppFacadePort::MediaList{photo("p1")});

        auto completions = refresh(&VQLCloudPhotoManager2::refreshMetadataAndVistrel);

        const std::vector<Text> expected = c.streamFails ? std::vector<Text>{"p1"} : std::vector<Text>{"p1", "s1"};
        EXPECT_EQ(column("SELECT OBJECT_ID FROM VQLPHOTO ORDER BY OBJECT_ID"), expected);
        EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
        EXPECT_EQ(stamp(VQLSyncFeatureVistrelDownload) > 0, !c.streamFails);
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].feature, 1);
        EXPECT_EQ(logged("errorVistrels=offline"), c.streamFails);
    }
}

} // namespace
} // namespace vistrel_refresh_test
