/*
 * Runs the catalogue's share refreshes against a facade whose lists and errors the tests choose,
 * and checks what the merge leaves in the two share tables. share builds a listed item and
 * shareRow a row that is already stored, so a test decides which ids are new, known or gone. The
 * refresh calls are used where the completion matters, the update calls where only the merged rows
 * do. The ShareMetadataTest cases call parseShareMetadata directly, the step that turns an item's
 * metadata text into dates, media type, title and sizes.
 */
#include <gtest/gtest.h>

#include "merge_test_support.h"
#include "share_metadata.h"

namespace share_refresh_test {
namespace {

using fw::Value;
using merge_test::Row;
using merge_test::Text;

// The two raw strings join into one JSON object. The refresh tests expect its values in decoded
// form: "beach%20day.jpg" is stored as "beach day.jpg", and the dotted date as 20140315123045.
const char* kMetadata = R"({"SharerAccount":"ann@example.com","FileName":"beach%20day.jpg","AlbumName":"Summer",)"
                        R"("ShareAlbumId":"sa1","Format":"JPG","Date":"2014.03.15.12.30.45","FileSize":"2048"})";

// Name and both addresses contain the comp id, so a stored value shows which item and which field
// it came from. Passing std::nullopt as metadata makes an item whose details cannot be read.
std::shared_ptr<VQPhotoSharingObject> share(uint64_t compId, Text metadata = std::string(kMetadata),
                                            std::optional<std::vector<std::string>> recipients = std::nullopt)
{
    auto item = std::make_shared<VQPhotoSharingObject>();
    item->compId = compId;
    item->name = "stored-" + std::to_string(compId);
    item->contentUrl = "http://content/" + std::to_string(compId);
    item->previewUrl = "http://preview/" + std::to_string(compId);
    item->metadata = std::move(metadata);
    item->recipients = std::move(recipients);
    return item;
}

class ShareRefreshTest : public merge_test::MergeFixture {
protected:
    // The values are bound, but the table name becomes part of the statement, hence its Sql type.
    // RECIPIENT_COUNT is 1 whatever the recipients are, so a later 2 or 0 has to come from the
    // merge.
    void shareRow(const fw::db::Sql& table, const std::string& compId, int32_t isDeleted, Text thumbnail,
                  Text recipients = std::nullopt)
    {
        exec("INSERT INTO " + table +
                 " (COMP_ID, TITLE, THUMBNAIL_URL, IS_DELETED, RECIPIENT_LIST, RECIPIENT_COUNT) "
                 "VALUES (?, 'stored title', ?, ?, ?, 1)",
             {Value(compId), thumbnail ? Value(*thumbnail) : Value(), Value(isDeleted),
              recipients ? Value(*recipients) : Value()});
    }
    // Without an error the list counts as read, even when it is empty.
    void setWithMe(AppFacadePort::SharingList items, fw::ErrorPtr error = nullptr)
    {
        facade_->setSharedWithMe(std::move(items), std::move(error));
    }
};

// A working read of an empty list empties the table and renews the stamp; a
// failed read changes nothing and still completes with the old stamp. The
// facade is asked with no selection and no sort.
TEST_F(ShareRefreshTest, TheListReplacesTheTableOnlyWhenItWasRead)
{
    shareRow("VQLSHAREWITHME", "1", 0, std::string("t"));
    // A small known stamp: the failed refresh must report exactly 5, and the working one something
    // later.
    catalogue()->setUpdateTime(5, VQLSyncFeatureShareWithMe);

    // The list is empty here as well as in the second refresh, so the error alone decides whether
    // row 1 survives.
    setWithMe({}, fw::Error::make("Test", -50005, std::string("not signed in")));
    auto failed = refresh(&VQLCloudPhotoManager2::refreshShareWithMe);
    EXPECT_EQ(column("SELECT COMP_ID FROM VQLSHAREWITHME"), std::vector<Text>{"1"});
    EXPECT_TRUE(logged("errorPhotos=not signed in"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].feature, 82);
    EXPECT_EQ(failed[0].time, 5);

    setWithMe({});
    auto worked = refresh(&VQLCloudPhotoManager2::refreshShareWithMe);
    EXPECT_TRUE(column("SELECT COMP_ID FROM VQLSHAREWITHME").empty());
    EXPECT_GT(stamp(VQLSyncFeatureShareWithMe), 5);
    ASSERT_EQ(worked.size(), 1u);
    EXPECT_EQ(worked[0].time, stamp(VQLSyncFeatureShareWithMe));
    auto queries = facade_->calls("photoSharingQuerySharedWithMeWithSelection");
    ASSERT_EQ(queries.size(), 2u);
    // Two null values stand for no selection and no sort; the call looked at is the one made by
    // the second refresh.
    EXPECT_EQ(queries[1].arguments, (std::vector<Value>{Value(), Value()}));
}

// The user's marks survive refreshes: a read row stays read, a hidden row
// stays hidden also when its missing thumbnail is filled in; a share whose
// metadata cannot be read waits outside the table until it can.
TEST_F(ShareRefreshTest, RefreshesKeepTheUsersMarks)
{
    shareRow("VQLSHAREWITHME", "10", 0, std::string("t10"));
    exec("UPDATE VQLSHAREWITHME SET IS_UNREAD = 0 WHERE COMP_ID = '10'");
    // Hidden and without a thumbnail, so the merge has to update this row and could lose the mark
    // in doing so. Row 10 has a thumbnail and keeps t10 although the list offers another.
    shareRow("VQLSHAREWITHME", "11", 1, std::nullopt);
    shareRow("VQLSHAREBYME", "21", 1, std::nullopt, std::string("old@example.com"));
    // Item 12 has no metadata and item 13 a JSON array instead of an object, so neither gets a
    // row.
    setWithMe({share(10), share(11), share(12, std::nullopt), share(13, std::string("[1, 2]"))});
    facade_->setSharedByMe(AppFacadePort::SharingList{share(21, std::string(kMetadata), {{"new@example.com"}})});

    catalogue()->updateShareWithMe();
    catalogue()->updateShareByMe();

    EXPECT_EQ(rows("SELECT COMP_ID, IS_UNREAD, IS_DELETED, THUMBNAIL_URL FROM VQLSHAREWITHME ORDER BY COMP_ID"),
              (std::vector<Row>{{"10", "0", "0", "t10"}, {"11", "0", "1", "http://preview/11"}}));
    EXPECT_EQ(rows("SELECT IS_DELETED, THUMBNAIL_URL, RECIPIENT_LIST FROM VQLSHAREBYME"),
              (std::vector<Row>{{"1", "http://preview/21", "new@example.com"}}));

    // Item 12 now has readable metadata and is inserted as a new share, which means unread.
    setWithMe({share(10), share(11), share(12)});
    catalogue()->updateShareWithMe();
    EXPECT_EQ(rows("SELECT COMP_ID, IS_UNREAD, TITLE, ALBUM_NAME FROM VQLSHAREWITHME WHERE COMP_ID = '12'"),
              (std::vector<Row>{{"12", "1", "beach day.jpg", "Summer"}}));
}

// Every column of an inserted row, in both tables; the largest comp id is
// its unsigned decimal text and matches itself at the next refresh; a comp id
// listed twice is merged once and the merge commits.
TEST_F(ShareRefreshTest, NewSharesAreInsertedWithTheirDetails)
{
    // This is 2^64 - 1. Going through a signed 64-bit number would turn it into -1, and the stored
    // text would no longer match the id.
    const uint64_t kLargest = 18446744073709551615ull;
    auto item = share(kLargest, std::string(kMetadata), {{"a@x.org", "b@x.org", "c@x.org"}});
    // The second item has the same id but no recipients. The three recipients expected below show
    // that the first one listed is the one merged.
    setWithMe({item, share(kLargest)});
    facade_->setSharedByMe(AppFacadePort::SharingList{item});

    catalogue()->updateShareWithMe();
    catalogue()->updateShareByMe();

    const fw::db::Sql columns = "COMP_ID, SHARE_ACCOUNT, TITLE, FILE_NAME, ALBUM_NAME, SHARE_ALBUM_ID, FILE_FORMAT, "
                                "MEDIA_TYPE, DATE_TIME, FILE_SIZE, RECIPIENT_LIST, RECIPIENT_COUNT, THUMBNAIL_URL, "
                                "URL, STORED_NAME, IS_DELETED, DATE_FILTER";
    // The first ten columns, in the order of the select above; the loop below appends the other
    // seven.
    const Row common = {"18446744073709551615",
                        "ann@example.com",
                        "beach day.jpg",
                        "stored-18446744073709551615",
                        "Summer",
                        "sa1",
                        "JPG",
                        "1",
                        "20140315123045",
                        "2048"};
    Row withMe = common;
    for (Text t :
         std::vector<Text>{"a@x.org', 'b@x.org', 'c@x.org", "3", "http://preview/18446744073709551615",
                           "http://content/18446744073709551615", "stored-18446744073709551615", "0", "201403"}) {
        withMe.push_back(t);
    }
    Row byMe = withMe;
    // Index 10 is RECIPIENT_LIST, the only column in which the two rows differ.
    byMe[10] = "a@x.org,b@x.org,c@x.org";
    // IS_UNREAD is read from this table only, and a newly inserted share starts at 1.
    EXPECT_EQ(rows("SELECT " + columns + ", IS_UNREAD FROM VQLSHAREWITHME"), (std::vector<Row>{[&] {
                  Row r = withMe;
                  r.push_back("1");
                  return r;
              }()}));
    EXPECT_EQ(rows("SELECT " + columns + " FROM VQLSHAREBYME"), std::vector<Row>{byMe});
    EXPECT_TRUE(logged("compId 18446744073709551615 listed twice, skipped"));
    EXPECT_GT(stamp(VQLSyncFeatureShareWithMe), 0);
    EXPECT_FALSE(logged("@x.org")) << "a recipient's address reached the log";

    // The next refresh finds the row by the same text and keeps it.
    catalogue()->updateShareWithMe();
    EXPECT_EQ(column("SELECT COUNT(*) FROM VQLSHAREWITHME"), std::vector<Text>{"1"});
}

// A shared-by-me row whose recipient update fails keeps its recipients; the
// other rows are merged and the merge commits.
TEST_F(ShareRefreshTest, AFailedRecipientUpdateSkipsOnlyItsRow)
{
    shareRow("VQLSHAREBYME", "1", 0, std::string("t"), std::string("old1"));
    shareRow("VQLSHAREBYME", "2", 0, std::string("t"), std::string("old2"));
    // RAISE(ABORT) undoes the one refused statement but leaves the surrounding transaction open,
    // so the merge can carry on with the other rows and still commit.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF RECIPIENT_LIST ON VQLSHAREBYME WHEN OLD.COMP_ID = '1' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    facade_->setSharedByMe(AppFacadePort::SharingList{share(1, std::string(kMetadata), {{"n1"}}),
                                                      share(2, std::string(kMetadata), {{"n2", "m2"}}), share(3)});

    catalogue()->updateShareByMe();

    // Row 1 keeps both its list and its count, row 2 gets the new list with a count of 2, and the
    // new row 3 has no recipients, which is stored as null and 0.
    EXPECT_EQ(rows("SELECT COMP_ID, RECIPIENT_LIST, RECIPIENT_COUNT FROM VQLSHAREBYME ORDER BY COMP_ID"),
              (std::vector<Row>{{"1", "old1", "1"}, {"2", "n2,m2", "2"}, {"3", std::nullopt, "0"}}));
    EXPECT_GT(stamp(VQLSyncFeatureShareByMe), 0);
}

// What a share's metadata text gives.
TEST(ShareMetadataTest, DatesAndMediaTypes)
{
    // A date needs two to six parts, each a number in range; missing parts become zeros, so
    // "2014.03" gives 20140300000000, and short ones are padded. Otherwise the date is 0 and the
    // filter "unknown". For the media type, "MA" depends on the duration: 12 gives 0, while 0
    // gives 2. Without a format, a duration above zero gives 0 and no duration gives 1.
    struct Case {
        const char* metadata;
        uint64_t dateTime;
        const char* dateFilter;
        int32_t mediaType;
    } cases[] = {
        {R"({"Date":"2014.03.15.12.30.45"})", 20140315123045ull, "201403", 1},
        {R"({"Date":"2014.03"})", 20140300000000ull, "201403", 1},
        {R"({})", 0, "unknown", 1},
        {R"({"Date":"2014.13.01"})", 0, "unknown", 1},
        {R"({"Date":"2014.03.15.12.30.45.10"})", 0, "unknown", 1},
        {R"({"Date":"20x4.01"})", 0, "unknown", 1},
        {R"({"Date":"2014"})", 0, "unknown", 1},
        {R"({"Date":"2014.03.15.24.00.00"})", 0, "unknown", 1},
        {R"({"Date":"2014.3.5.1.2.3"})", 20140305010203ull, "201403", 1},
        {R"({"ExternalFormat":"MA","Duration":12})", 0, "unknown", 0},
        {R"({"ExternalFormat":"MA","Duration":0})", 0, "unknown", 2},
        {R"({"ExternalFormat":"FC","Duration":"0"})", 0, "unknown", 3},
        {R"({"ExternalFormat":"PS"})", 0, "unknown", 4},
        {R"({"Duration":"7"})", 0, "unknown", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        auto m = parseShareMetadata(std::string(c.metadata));
        // A date that cannot be used does not make the whole metadata unreadable; there is still a
        // result.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->dateTime, c.dateTime);
        EXPECT_EQ(m->dateFilter, c.dateFilter);
        EXPECT_EQ(m->mediaType, c.mediaType);
    }
}

TEST(ShareMetadataTest, TextsAndNumbers)
{
    // No text, JSON that is not an object, and broken JSON all give no result, which is what keeps
    // such a share out of the table.
    EXPECT_FALSE(parseShareMetadata(std::nullopt));
    EXPECT_FALSE(parseShareMetadata(std::string("[1]")));
    EXPECT_FALSE(parseShareMetadata(std::string("\"text\"")));
    EXPECT_FALSE(parseShareMetadata(std::string("{")));

    // One bad field does not spoil the others. "%zz" is no valid escape, so the album name is
    // missing rather than kept raw, and the size is 2^64, one more than fits, so it becomes 0.
    // Numbers are accepted as text ("6") and as JSON numbers (3).
    auto m = parseShareMetadata(std::string(R"({"FileName":"Ann's%20photo.jpg","AlbumName":"bad%zz",)"
                                            R"("FileSize":"18446744073709551616","Orientation":"6","Duration":3})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Ann's photo.jpg");
    EXPECT_EQ(m->albumName, std::nullopt);
    EXPECT_EQ(m->fileSize, 0u);
    EXPECT_EQ(m->orientation, 6);
    EXPECT_EQ(m->duration, 3);
    // The largest size that fits is kept exactly, which a detour through a double would not do.
    m = parseShareMetadata(std::string(R"({"FileSize":"18446744073709551615"})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fileSize, 18446744073709551615ull);
}

// A title with an apostrophe is data, not statement text.
TEST_F(ShareRefreshTest, AnApostropheInATitleIsStoredAsItIs)
{
    setWithMe({share(5, std::string(R"({"FileName":"Ann's%20photo.jpg"})"))});
    catalogue()->updateShareWithMe();
    EXPECT_EQ(column("SELECT TITLE FROM VQLSHAREWITHME"), std::vector<Text>{"Ann's photo.jpg"});
}

} // namespace
} // namespace share_refresh_test
