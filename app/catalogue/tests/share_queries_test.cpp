/*
 * Checks the catalogue's queries and small edits on the shared-with-me and shared-by-me tables
 * against rows the tests write themselves. withMe and byMe turn a ShareRow into an SQL insert, so
 * a test builds its state without a refresh and then calls the catalogue. describe flattens
 * grouped albums into short strings, which puts grouping, order and counts into one comparison.
 * Edits whose announcements matter run inside completions, which gathers the refresh notifications
 * they post, and the rows are then read back with plain SQL.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "merge_test_support.h"
#include "vql_share_group.h"

namespace share_queries_test {
namespace {

using fw::Value;
using merge_test::Row;
using merge_test::Text;

// The tests fill this by position and leave trailing fields to their defaults, so the order of the
// fields matters: swapping isDeleted and isUnread would still compile and would quietly turn
// unread rows into hidden ones.
struct ShareRow {
    std::string compId;
    std::string account;
    std::string albumId;
    std::string albumName;
    int32_t mediaType = 1;
    // The decimal digits are year, month, day, hour, minute and second, so the default is
    // 2014-03-15 12:30:45.
    uint64_t dateTime = 20140315123045ull;
    int32_t isDeleted = 0;
    int32_t isUnread = 0;
    // Present by default so that a shared-by-me row is listed unless a test passes std::nullopt;
    // withMe writes neither this nor the count.
    Text recipients = std::string("r@x.org");
    int32_t recipientCount = 1;
};

class ShareQueriesTest : public merge_test::MergeFixture {
protected:
    // DATE_FILTER is the first six digits of the date, so 20140315123045 gives 201403. The
    // duration is fixed at 42 and the thumbnail follows from the comp id, so a test can expect
    // both without setting them.
    void withMe(const ShareRow& r)
    {
        exec("INSERT INTO VQLSHAREWITHME (COMP_ID, SHARE_ACCOUNT, SHARE_ALBUM_ID, ALBUM_NAME, MEDIA_TYPE, DATE_TIME, "
             "IS_DELETED, IS_UNREAD, DATE_FILTER, VIDEO_DURAION, THUMBNAIL_URL) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 42, "
             "?)",
             {Value(r.compId), Value(r.account), Value(r.albumId), Value(r.albumName), Value(r.mediaType),
              Value(r.dateTime), Value(r.isDeleted), Value(r.isUnread), Value(std::to_string(r.dateTime).substr(0, 6)),
              Value("http://thumb/" + r.compId)});
    }
    // Missing recipients are bound as SQL null, not as an empty text. The count is stored as given
    // and not worked out from the list, so a test with several recipients has to pass both.
    void byMe(const ShareRow& r)
    {
        exec("INSERT INTO VQLSHAREBYME (COMP_ID, SHARE_ACCOUNT, SHARE_ALBUM_ID, ALBUM_NAME, MEDIA_TYPE, DATE_TIME, "
             "IS_DELETED, RECIPIENT_LIST, RECIPIENT_COUNT, DATE_FILTER) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {Value(r.compId), Value(r.account), Value(r.albumId), Value(r.albumName), Value(r.mediaType),
              Value(r.dateTime), Value(r.isDeleted), r.recipients ? Value(*r.recipients) : Value(),
              Value(r.recipientCount), Value(std::to_string(r.dateTime).substr(0, 6))});
    }
    // "account: album name (items/photos/videos, unread)" per album, in order.
    static std::vector<std::string> describe(const std::optional<VQLCloudPhotoManager2::ShareGroups>& groups)
    {
        std::vector<std::string> out;
        // value() throws when the query gave no list at all, so a failed query cannot pass for one
        // that found nothing.
        for (const auto& group : groups.value()) {
            for (const auto& album : group->albums) {
                out.push_back(group->shareAccount.value_or("-") + ": " + album->albumName().value_or("-") + " (" +
                              std::to_string(album->itemCount) + "/" + std::to_string(album->photoCount) + "/" +
                              std::to_string(album->videoCount) + ", " + std::to_string(album->unreadCount) + ")");
            }
        }
        return out;
    }
    // Carries nothing but the comp id, so the edits that take photos have to find their rows by
    // that alone.
    static VQLPhotoPtr sharedPhoto(const std::string& compId)
    {
        auto photo = VQLPhoto::init();
        photo->setCompId(compId);
        return photo;
    }
    // The recorder lives only for this call: notifications from a test's set-up are left out, and
    // the change has to post its own before it returns to be counted.
    std::vector<merge_test::Completion> completions(const std::function<void()>& change)
    {
        fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
        change();
        std::vector<merge_test::Completion> out;
        for (const auto& entry : recorder.entries(VQLNotificationRefreshComplete)) {
            out.push_back({entry.notification.userInfo.at(VQLFieldSyncFeature).longLongValue(),
                           entry.notification.userInfo.at(VQLFieldRefreshTime).doubleValue()});
        }
        return out;
    }
};

// Shared with me: one group per account in account order, albums by name
// without regard to case, both reversed for sort 3 only; "ScrapBook" keeps
// its name; hidden rows count nowhere but in the total unread count.
TEST_F(ShareQueriesTest, SharedWithMeAlbumsAreGroupedByAccount)
{
    for (int i = 0; i < 5; ++i) {
        // Of the five rows, i = 0 and 1 have media type 0 and count as videos, the other three as
        // photos, and only i = 0 is unread. That gives the "5/3/2, 1" expected for Trip.
        withMe({"b" + std::to_string(i), "bob", "trip", "Trip", i < 2 ? 0 : 1, 20140315123045ull + i, 0, i == 0});
    }
    // Hidden and unread: Trip must stay at 5 items and 1 unread, while the total unread count
    // below becomes 2.
    withMe({"b-hidden", "bob", "trip", "Trip", 1, 20140315123045ull, 1, 1});
    // The lower-case name is deliberate input for the ordering: by byte value "Trip" would come
    // before "apples", without regard to case it comes after.
    withMe({"b9", "bob", "apple", "apples", 1});
    // The stored name differs from the album id, so the expected "ScrapBook" can only come from
    // the id.
    withMe({"a1", "ann", "ScrapBook", "whatever", 1});

    const std::pair<int32_t, std::vector<std::string>> cases[] = {
        {0, {"ann: ScrapBook (1/1/0, 0)", "bob: apples (1/1/0, 0)", "bob: Trip (5/3/2, 1)"}},
        {2, {"ann: ScrapBook (1/1/0, 0)", "bob: apples (1/1/0, 0)", "bob: Trip (5/3/2, 1)"}},
        {3, {"bob: Trip (5/3/2, 1)", "bob: apples (1/1/0, 0)", "ann: ScrapBook (1/1/0, 0)"}},
    };
    for (const auto& [sort, expected] : cases) {
        SCOPED_TRACE(sort);
        auto groups = catalogue()->getAllSWMAlbumsIsContainPhotos(false, sort, false);
        EXPECT_EQ(describe(groups), expected);
        // describe repeats the account for each album, so its text would look the same if bob's
        // two albums sat in two groups; the size rules that out.
        EXPECT_EQ(groups->size(), 2u);
    }
    EXPECT_EQ(catalogue()->getUnreadNewSharedPhotosCountFromSWM(), 2);
    auto only = catalogue()->getSWMAlbumsWithCondition(
        {CatalogueTerm::equal(CatalogueColumn::ShareAccount, Value("ann"))}, 0, false, false, true);
    EXPECT_EQ(describe(only), std::vector<std::string>{"ann: ScrapBook (1/1/0, 0)"});
}

// Shared by me: only rows with recipients and not hidden, their list cut at
// the commas.
TEST_F(ShareQueriesTest, SharedByMeAlbumsHaveRecipients)
{
    byMe({"1", "me", "s1", "Summer", 1, 20140315123045ull, 0, 0, std::string("a@x.org,b@x.org"), 2});
    // Neither hidden nor deleted, so the missing recipient list is the one reason for this row to
    // be left out.
    byMe({"2", "me", "s2", "No one", 1, 20140315123045ull, 0, 0, std::nullopt, 0});
    byMe({"3", "me", "s3", "Hidden", 1, 20140315123045ull, 1, 0, std::string("c@x.org"), 1});

    auto groups = catalogue()->getAllSBMAlbumsIsContainPhotos(false, 0, false);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    ASSERT_EQ(groups->at(0)->albums.size(), 1u);
    auto album = groups->at(0)->albums[0];
    EXPECT_EQ(album->albumType, AlbumTypeShareByMe);
    EXPECT_EQ(album->collectionID, "s1");
    EXPECT_EQ(album->recipientList, (std::vector<std::string>{"a@x.org", "b@x.org"}));
    // The photo query applies the same recipient rule: s2 has a row, yet the result is an empty
    // list.
    EXPECT_EQ(catalogue()->getPhotosInSBMAlbumByIDAndAccount("s2", 0, false, std::nullopt)->size(), 0u);
}

// The photos of one album: newest first for sort 0 only, dated from the
// digits of DATE_TIME in the local zone, with the album's id; the shared-by-me
// month filter is trimmed first.
TEST_F(ShareQueriesTest, PhotosOfASharedAlbum)
{
    withMe({"old", "ann", "trip", "Trip", 1, 20140101000000ull});
    withMe({"new", "ann", "trip", "Trip", 0, 20140315123045ull});
    // Same album id under another sharer; it must not turn up among ann's photos, so the album id
    // alone is not enough to select by.
    withMe({"other", "bob", "trip", "Trip", 1, 20140315123045ull});
    withMe({"hidden", "ann", "trip", "Trip", 1, 20140315123045ull, 1});
    byMe({"b-old", "me", "s1", "S", 1, 20140101000000ull});
    byMe({"b-new", "me", "s1", "S", 1, 20140315123045ull});

    const std::pair<int32_t, std::vector<std::string>> orders[] = {
        {0, {"new", "old"}}, {1, {"old", "new"}}, {2, {"old", "new"}}, {3, {"old", "new"}}};
    for (const auto& [sort, expected] : orders) {
        SCOPED_TRACE(sort);
        auto photos = catalogue()->getPhotosInSWMAlbumByIDAndAccount("trip", "ann", sort, false, std::nullopt);
        std::vector<std::string> ids;
        for (const auto& photo : photos.value()) {
            ids.push_back(photo->compId().value_or("-"));
        }
        EXPECT_EQ(ids, expected);
    }
    // Sort 0 puts "new" first, so the checks below read that row: media type 0, and the duration
    // and thumbnail that withMe fills in.
    auto photo = catalogue()->getPhotosInSWMAlbumByIDAndAccount("trip", "ann", 0, false, std::nullopt)->front();
    EXPECT_EQ(photo->dateTime(), fw::DateFormatter("yyyy-MM-dd HH:mm:ss").fromString("2014-03-15 12:30:45"));
    EXPECT_EQ(photo->durationSec(), 42);
    EXPECT_EQ(photo->albumObjectId(), "trip");
    EXPECT_EQ(photo->sourceType(), VQLSourceTypeSWM);
    EXPECT_EQ(photo->mediaType(), 0);
    ASSERT_TRUE(photo->thumbnailURL());
    EXPECT_EQ(photo->thumbnailURL()->absoluteString(), "http://thumb/new");

    // With its spaces the filter would equal no DATE_FILTER. Trimmed, it matches b-new's 201403
    // and leaves out b-old, whose filter is 201401.
    auto march = catalogue()->getPhotosInSBMAlbumByIDAndAccount("s1", 0, false, std::string(" 201403 "));
    ASSERT_TRUE(march);
    ASSERT_EQ(march->size(), 1u);
    EXPECT_EQ(march->front()->compId(), "b-new");
    EXPECT_EQ(march->front()->recipientList(), "r@x.org");
}

// Hiding and dropping recipients: what stays of the row, and the completion
// that follows a committed change.
TEST_F(ShareQueriesTest, HidingAndDroppingRecipients)
{
    // Row 4 is not passed to the delete, so it shows that hiding stops at the photos named.
    for (const char* id : {"1", "2", "3", "4"}) {
        withMe({id, "ann", "trip", "Trip"});
    }
    auto hidden = completions([&] {
        catalogue()->deleteOrvoShareWithMePhotos({sharedPhoto("1"), sharedPhoto("2"), sharedPhoto("3")});
    });
    EXPECT_EQ(column("SELECT COMP_ID FROM VQLSHAREWITHME WHERE IS_DELETED = 1 ORDER BY COMP_ID"),
              (std::vector<Text>{"1", "2", "3"}));
    // Three photos hidden in one call give one completion, and it carries the stamp that is stored
    // afterwards.
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].feature, 82);
    EXPECT_EQ(hidden[0].time, stamp(VQLSyncFeatureShareWithMe));

    // Dropping removes exact matches and keeps the order of the rest. When nobody is left the list
    // becomes null and the row is hidden. RECIPIENT_COUNT stays 3 in every case, even after the
    // middle recipient has gone.
    struct Case {
        const char* name;
        std::vector<std::string> dropped;
        Row expected; // RECIPIENT_LIST, IS_DELETED, RECIPIENT_COUNT
    } cases[] = {
        {"the middle one", {"b@x.org"}, {"a@x.org,c@x.org", "0", "3"}},
        {"all three", {"c@x.org", "a@x.org", "b@x.org"}, {std::nullopt, "1", "3"}},
        {"one not held", {"z@x.org"}, {"a@x.org,b@x.org,c@x.org", "0", "3"}},
        {"a differently cased one", {"B@x.org"}, {"a@x.org,b@x.org,c@x.org", "0", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from one fresh row, since the case before may have shortened its list
        // or hidden it.
        exec("DELETE FROM VQLSHAREBYME");
        byMe({"9", "me", "s", "S", 1, 20140315123045ull, 0, 0, std::string("a@x.org,b@x.org,c@x.org"), 3});
        auto posted = completions([&] { catalogue()->deleteOrvoShareByMePhoto(sharedPhoto("9"), c.dropped); });
        EXPECT_EQ(rows("SELECT RECIPIENT_LIST, IS_DELETED, RECIPIENT_COUNT FROM VQLSHAREBYME"),
                  std::vector<Row>{c.expected});
        // The completion comes also in the last two cases, where no recipient matched and the row
        // kept its values.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].feature, 81);
    }
}

// Read marks: an album of one sharer is marked read without touching another
// sharer's album of the same id; an album with nothing unread posts nothing.
TEST_F(ShareQueriesTest, ReadMarksFollowTheSharerAndTheAlbum)
{
    withMe({"a1", "ann", "ScrapBook", "x", 1, 20140315123045ull, 0, 1});
    // A hidden row of the same album is marked read too; otherwise it would go on counting in the
    // total unread number, which includes hidden rows.
    withMe({"a2", "ann", "ScrapBook", "x", 1, 20140315123045ull, 1, 1});
    withMe({"b1", "bob", "ScrapBook", "y", 1, 20140315123045ull, 0, 1});

    auto posted = completions([&] { catalogue()->setSWMAlbumReadedWithShareAlbumID("ScrapBook", "ann"); });
    EXPECT_EQ(rows("SELECT COMP_ID, IS_UNREAD FROM VQLSHAREWITHME ORDER BY COMP_ID"),
              (std::vector<Row>{{"a1", "0"}, {"a2", "0"}, {"b1", "1"}}));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].feature, 82);

    // The first call left nothing unread in ann's album, so repeating it must not make the screens
    // load again.
    EXPECT_TRUE(completions([&] { catalogue()->setSWMAlbumReadedWithShareAlbumID("ScrapBook", "ann"); }).empty());

    auto one = completions([&] { catalogue()->setSWMPhotoReadedWithCompID("b1"); });
    // Zero needs both steps: the album call cleared a1 and the hidden a2, and this one cleared b1.
    EXPECT_EQ(catalogue()->getUnreadNewSharedPhotosCountFromSWM(), 0);
    EXPECT_EQ(one.size(), 1u);
}

// A completion observer of a share change runs with the lock free and can
// write the catalogue on the posting thread.
TEST_F(ShareQueriesTest, AChangeAnnouncesItselfWithTheLockReleased)
{
    withMe({"a1", "ann", "trip", "Trip", 1, 20140315123045ull, 0, 1});
    auto c = catalogue();
    std::atomic<bool> wrote{false};
    fw::NotificationCenter::defaultCenter()->addObserver(
        this, VQLNotificationRefreshComplete, nullptr, [&, c](const fw::Notification&) {
            // The observer asks for the mutex without waiting and gives up if it does not get it,
            // which leaves wrote false and fails the check after the change.
            std::unique_lock<std::mutex> lock(c->metadataLock(), std::try_to_lock);
            if (!lock.owns_lock()) {
                return;
            }
            c->queue()->inTransaction([&](fw::db::Database& db, bool*) {
                wrote = db.executeUpdate("UPDATE VQLSHAREWITHME SET TITLE = 'observer'");
            });
        });
    c->setSWMPhotoReadedWithCompID("a1");
    // The lambda refers to locals of this test, so it has to be unregistered before they go out of
    // scope.
    fw::NotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
    EXPECT_TRUE(wrote.load());
    EXPECT_EQ(column("SELECT TITLE FROM VQLSHAREWITHME"), std::vector<Text>{"observer"});
}

} // namespace
} // namespace share_queries_test
