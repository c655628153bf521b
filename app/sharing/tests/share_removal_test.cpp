// Taking e-mail shares back: each photo goes by its own source, partial
// removals report their true counts, the catalogue hears of every recipient
// the engine dropped, and no address reaches the log.
#include <gtest/gtest.h>


#include "app_log.h"
#include "fake_app_facade.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_photo_manager_view.h"
#include "vq_file_path_manager.h"
#include "vql_orvo_share_manager.h"
#include "vql_photo.h"

namespace {

using app_testing::Call;

VQLPhotoPtr sharedPhoto(int32_t source, const std::string& compId)
{
    auto photo = std::make_shared<VQLPhoto>();
    photo->setSourceType(source);
    photo->setCompId(compId);
    photo->setShareFileName("file-" + compId);
    return photo;
}

std::shared_ptr<VQLAlbum> album(const std::string& id, std::vector<std::string> recipients)
{
    auto made = std::make_shared<VQLAlbum>();
    made->collectionID = id;
    made->shareAccount = "owner";
    made->recipientList = std::move(recipients);
    return made;
}

fw::Value texts(const std::vector<std::string>& values)
{
    fw::Array list;
    for (const std::string& value : values) {
        list.push_back(fw::Value(value));
    }
    return fw::Value(std::move(list));
}

fw::ErrorPtr engineRefusal()
{
    return fw::Error::make("YubErrorDomain", -1, std::string("refused"));
}

class ShareRemovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        AppViews::resetForTesting();
        facade_->setLoggedIn(true);
        AppViews::installFacade(facade_);
        AppViews::installCloudPhotoManager(catalogue_);
        AppViews::installPhotoManager(photos_);
    }
    void TearDown() override
    {
        VQLOrvoShareManager::resetForTesting();
        AppViews::resetForTesting();
        VQFilePathManager::resetForTesting();
    }
    std::shared_ptr<VQLOrvoShareManager> manager() { return VQLOrvoShareManager::sharedInstance(); }

    // The completions one call made, and its answer.
    struct Outcome {
        std::vector<int32_t> counts;
        bool result = false;
    };
    Outcome deleteList(const VQLOrvoShareManager::PhotoList& photos,
                       const std::optional<std::vector<std::string>>& recipients)
    {
        Outcome outcome;
        outcome.result = manager()->photoSharingDeleteFileList(
            photos, recipients, [&outcome](int32_t count) { outcome.counts.push_back(count); });
        return outcome;
    }

    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingCloudPhotoManagerView> catalogue_ =
        std::make_shared<app_testing::RecordingCloudPhotoManagerView>();
    std::shared_ptr<app_testing::RecordingPhotoManagerView> photos_ =
        std::make_shared<app_testing::RecordingPhotoManagerView>();
};

// A mixed list: the shared-with-me photos are deleted and hidden, the one in
// between (shared by me) is unshared and not deleted.
TEST_F(ShareRemovalTest, EachPhotoGoesByItsOwnSource)
{
    const Outcome outcome =
        deleteList({sharedPhoto(VQLSourceTypeSWM, "11"), sharedPhoto(VQLSourceTypeSBM, "22"),
                    sharedPhoto(VQLSourceTypeSWM, "33")},
                   std::vector<std::string>{"x@y.io"});
    EXPECT_EQ(outcome.counts, std::vector<int32_t>{3});
    EXPECT_TRUE(outcome.result);

    const std::vector<Call> deletes = facade_->calls("photoSharingDeleteFileByCompId");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0].arguments[0], fw::Value(11ull));
    EXPECT_EQ(deletes[0].arguments[1], fw::Value(std::string("file-11")));
    EXPECT_EQ(deletes[1].arguments[0], fw::Value(33ull));
    const std::vector<Call> unshares = facade_->calls("photoSharingUnshareFileByCompId");
    ASSERT_EQ(unshares.size(), 1u);
    EXPECT_EQ(unshares[0].arguments[0], fw::Value(22ull));
    EXPECT_EQ(unshares[0].arguments[2], fw::Value(std::string("x@y.io")));

    const std::vector<Call> hidden = catalogue_->calls("deleteOrvoShareWithMePhotos");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].arguments[0], texts({"11", "33"}));
    const std::vector<Call> dropped = catalogue_->calls("deleteOrvoShareByMePhoto");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].arguments[0], fw::Value(std::string("22")));
    EXPECT_EQ(dropped[0].arguments[1], texts({"x@y.io"}));
}

// Lists that remove nothing: each answers one completion with 0 and NO and
// asks the engine for nothing it should not.
TEST_F(ShareRemovalTest, ListsRemovingNothing)
{
    struct Case {
        const char* name;
        VQLOrvoShareManager::PhotoList photos;
        std::optional<std::vector<std::string>> recipients;
        size_t engineCalls;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, std::vector<std::string>{"x@y.io"}, 0},
        {"shared by me, no recipients", {sharedPhoto(VQLSourceTypeSBM, "5")}, std::nullopt, 0},
        // Refused before anything is removed, the shared-with-me photo too.
        {"mixed, empty recipients",
         {sharedPhoto(VQLSourceTypeSWM, "4"), sharedPhoto(VQLSourceTypeSBM, "5")},
         std::vector<std::string>{},
         0},
        {"not a share", {sharedPhoto(VQLSourceTypeCloud, "6")}, std::vector<std::string>{"x@y.io"}, 0},
        // Not a number: component id 0, which the client refuses.
        {"component id not a number", {sharedPhoto(VQLSourceTypeSWM, "12ab")}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->clear();
        const Outcome outcome = deleteList(c.photos, c.recipients);
        EXPECT_EQ(outcome.counts, std::vector<int32_t>{0});
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(facade_->calls("photoSharingDeleteFileByCompId").size() +
                      facade_->calls("photoSharingUnshareFileByCompId").size(),
                  c.engineCalls);
    }
    const std::vector<Call> refused = facade_->calls("photoSharingDeleteFileByCompId");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].arguments[0], fw::Value(0ull));
}

// The second photo's second recipient fails: the first photo counts, and
// the catalogue drops the recipient the engine did remove from the second.
TEST_F(ShareRemovalTest, PartialUnshareKeepsTheCatalogueInStep)
{
    facade_->setEditError("photoSharingUnshareFileByCompId", "2 y@y.io", engineRefusal());
    const Outcome outcome = deleteList({sharedPhoto(VQLSourceTypeSBM, "1"), sharedPhoto(VQLSourceTypeSBM, "2"),
                                        sharedPhoto(VQLSourceTypeSBM, "3")},
                                       std::vector<std::string>{"x@y.io", "y@y.io"});
    EXPECT_EQ(outcome.counts, std::vector<int32_t>{1});
    EXPECT_FALSE(outcome.result);

    const std::vector<Call> dropped = catalogue_->calls("deleteOrvoShareByMePhoto");
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].arguments[0], fw::Value(std::string("1")));
    EXPECT_EQ(dropped[0].arguments[1], texts({"x@y.io", "y@y.io"}));
    EXPECT_EQ(dropped[1].arguments[0], fw::Value(std::string("2")));
    EXPECT_EQ(dropped[1].arguments[1], texts({"x@y.io"}));
    // The third photo is not tried after the failure.
    EXPECT_EQ(facade_->calls("photoSharingUnshareFileByCompId").size(), 4u);

    // No address reaches the log, only the recipients' places.
    const std::string log = app_log::textForTesting();
    EXPECT_EQ(log.find("x@y.io"), std::string::npos);
    EXPECT_EQ(log.find("y@y.io"), std::string::npos);
}

TEST_F(ShareRemovalTest, ThirdDeletionFailing)
{
    facade_->setEditError("photoSharingDeleteFileByCompId", "3", engineRefusal());
    const Outcome outcome =
        deleteList({sharedPhoto(VQLSourceTypeSWM, "1"), sharedPhoto(VQLSourceTypeSWM, "2"),
                    sharedPhoto(VQLSourceTypeSWM, "3"), sharedPhoto(VQLSourceTypeSWM, "4")},
                   std::nullopt);
    EXPECT_EQ(outcome.counts, std::vector<int32_t>{2});
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(facade_->calls("photoSharingDeleteFileByCompId").size(), 3u);
    const std::vector<Call> hidden = catalogue_->calls("deleteOrvoShareWithMePhotos");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].arguments[0], texts({"1", "2"}));
}

// Album runs answer once, with the albums fully handled: a failure in the
// second album is never followed by a count that looks like success.
TEST_F(ShareRemovalTest, AlbumsAnswerOnceWithTheAlbumsFullyHandled)
{
    photos_->sharedAlbumPhotos["A"] = {sharedPhoto(VQLSourceTypeSBM, "1")};
    photos_->sharedAlbumPhotos["B"] = {sharedPhoto(VQLSourceTypeSBM, "2"), sharedPhoto(VQLSourceTypeSBM, "3")};
    facade_->setEditError("photoSharingUnshareFileByCompId", "3 x@y.io", engineRefusal());

    std::vector<int32_t> counts;
    const bool result = manager()->unshareSBMByAlbums({album("A", {"x@y.io"}), album("B", {"x@y.io"})},
                                                      [&counts](int32_t count) { counts.push_back(count); });
    EXPECT_EQ(counts, std::vector<int32_t>{1});
    EXPECT_FALSE(result);

    counts.clear();
    facade_->setEditError("photoSharingUnshareFileByCompId", "3 x@y.io", nullptr);
    EXPECT_TRUE(manager()->unshareSBMByAlbums({album("A", {"x@y.io"}), album("B", {"x@y.io"})},
                                              [&counts](int32_t count) { counts.push_back(count); }));
    EXPECT_EQ(counts, std::vector<int32_t>{2});

    // Shared with me: the album's photos are read by id and account and
    // deleted; its recipients play no part.
    photos_->sharedAlbumPhotos["C"] = {sharedPhoto(VQLSourceTypeSWM, "7")};
    counts.clear();
    EXPECT_TRUE(manager()->unshareSWMByAlbums({album("C", {})}, [&counts](int32_t count) { counts.push_back(count); }));
    EXPECT_EQ(counts, std::vector<int32_t>{1});
    const std::vector<Call> reads = photos_->calls("getPhotosInSWMAlbum");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().arguments[1], fw::Value(std::string("owner")));

    counts.clear();
    EXPECT_FALSE(manager()->unshareSWMByAlbums({}, [&counts](int32_t count) { counts.push_back(count); }));
    EXPECT_EQ(counts, std::vector<int32_t>{0});
}

} // namespace
