#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "photo_fixtures.h"
#include "vql_photo.h"

namespace vql_photo_test {
namespace {

using app_testing::EngineItem;

TEST(VQLPhotoTest, IdsOfCatalogueAndSharedPhotos) {
    EngineItem noId;
    noId.id = std::nullopt;
    auto withoutId = app_testing::cloudPhoto(noId);
    EXPECT_EQ(withoutId->objectID(), "501");

    EXPECT_EQ(app_testing::vistrelPhoto()->thumbnailObjectID(), "thumbnail-501");
    EXPECT_EQ(app_testing::cloudPhoto()->thumbnailObjectID(), "thumbnail-obj-1");
    auto shared = app_testing::sharedPhoto(VQLSourceTypeSWM, "900");
    EXPECT_EQ(shared->objectID(), "900");
    EXPECT_EQ(shared->thumbnailObjectID(), "thumbnail-900");
    // A derivation that found nothing runs again once its source is there.
    auto empty = VQLPhoto::init();
    EXPECT_EQ(empty->objectID(), std::nullopt);
    empty->setVqPhoto(app_testing::makeEngineItem({}));
    EXPECT_EQ(empty->objectID(), "obj-1");
}

TEST(VQLPhotoTest, KindsAndSpecialFormats) {
    struct Case {
        const char* name;
        std::optional<std::string> format;
        int32_t flag;
        int32_t type, media;
        bool mpo, special;
        const char* report;
    };
    const Case cases[] = {
        {"no format", std::nullopt, 0, 4, 0, false, false, ""},
        {"unknown format", "xyz", 0, 4, 0, false, false, ""},
        {"mpo", "mpo", 0, 3, 1, true, true, ""},
        {"Mpo", "Mpo", 0, 3, 1, true, true, ""},
        {"free focus", "JPG", 2, 3, 3, false, true, "FC"},
        {"multi-angle", "JPG", 4, 3, 2, false, true, "MA"},
        {"sound", "JPG", 1, 3, 4, false, true, "PS"},
        {"flag 3", "JPG", 3, 3, 1, false, false, ""},
        {"video with flag 2", "MOV", 2, 4, 0, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineItem item;
        item.fileFormat = c.format;
        item.specialFormatFlag = c.flag;
        auto photo = app_testing::cloudPhoto(item);
        EXPECT_EQ(photo->type(), c.type);
        EXPECT_EQ(photo->mediaType(), c.media);
        EXPECT_EQ(photo->isMPO(), c.mpo);
        EXPECT_EQ(photo->isSpeicalFormat(), c.special);
        EXPECT_EQ(photo->getExternalFormat(), c.report);
    }
}

TEST(VQLPhotoTest, Rotation) {
    EngineItem exif6;
    exif6.orientation = 6;
    auto cloud = app_testing::cloudPhoto(exif6);
    EXPECT_EQ(cloud->rotation(), 3);
    EXPECT_NE(cloud->describe().find("rotation=Rotation90"), std::string::npos) << cloud->describe();
    EXPECT_EQ(cloud->getPlayToOrientation(), 2);
    cloud->setRotation(2);
    EXPECT_EQ(cloud->rotation(), 2);
    EXPECT_NE(cloud->describe().find("rotation=oRotation270"), std::string::npos);

    EXPECT_EQ(app_testing::vistrelPhoto(exif6)->rotation(), 0);

    auto shared = app_testing::sharedPhoto(VQLSourceTypeSBM, "900");
    shared->setRotation(6);
    EXPECT_EQ(shared->rotation(), 6);
    EXPECT_NE(shared->describe().find("VQLSourceTypeSBM"), std::string::npos);
    EXPECT_NE(shared->describe().find("rotation=Rotation0"), std::string::npos);

    // A photo of no stored rotation asks the saved one by its object id.
    VQLPhoto::setSavedRotationLookup([](const std::string& id) { return id == "asset-1" ? 1 : 0; });
    auto other = VQLPhoto::init();
    other->setObjectID("asset-1");
    other->setType(VQLPhotoTypeAssetsPhoto);
    EXPECT_EQ(other->rotation(), 1);
    VQLPhoto::setSavedRotationLookup(nullptr);
    EXPECT_EQ(other->rotation(), 0);
}

TEST(VQLPhotoTest, SharedTitlesAreDecodedAndKept) {
    auto shared = app_testing::sharedPhoto(VQLSourceTypeSWM, "900");
    shared->setTitle("Beach%20Day.jpg");
    EXPECT_EQ(shared->title(), "Beach Day.jpg");
    EXPECT_EQ(shared->title(), "Beach Day.jpg");
    auto copy = shared->copy();
    EXPECT_EQ(copy->title(), "Beach Day.jpg");
    // Another source keeps its title as delivered.
    auto cloud = app_testing::cloudPhoto();
    cloud->setTitle("Beach%20Day.jpg");
    EXPECT_EQ(cloud->title(), "Beach%20Day.jpg");
    // The album name is decoded at every read, stored as delivered.
    cloud->setAlbumName("My%20Album");
    EXPECT_EQ(cloud->albumName(), "My Album");
}

TEST(VQLPhotoTest, EqualityIsDecidedByTheReceiver) {
    auto shared = app_testing::sharedPhoto(VQLSourceTypeSWM, "501");
    auto cloud = app_testing::cloudPhoto(); // object id obj-1, component id 501
    EXPECT_TRUE(shared->isEqual(*cloud));   // component ids
    EXPECT_FALSE(cloud->isEqual(*shared));  // object ids: "obj-1" against "501"
    EXPECT_TRUE(cloud->isEqual(std::string("obj-1")));
    EXPECT_TRUE(cloud->isEqual(std::string("501")));
    EXPECT_FALSE(cloud->isEqual(std::string("502")));
    auto none = VQLPhoto::init();
    EXPECT_FALSE(none->isEqual(*none));

    VQLAlbum a, b;
    b.collectionID = a.collectionID = "c1";
    b.albumType = 6;
    EXPECT_TRUE(a.isEqual(b));
    VQLAlbum nameless;
    EXPECT_FALSE(nameless.isEqual(nameless));
}

TEST(VQLPhotoTest, DownloadedBytesAndDates) {
    auto photo = app_testing::cloudPhoto();
    photo->setFileSize(2000000);
    photo->setDownloadProgress(25);
    EXPECT_FLOAT_EQ(photo->downloadingFileFize(), 500000.0f);

    // Sizes beyond 32 bits survive.
    EngineItem big;
    big.fileSize = 3000000000ull;
    EXPECT_EQ(app_testing::cloudPhoto(big)->fileSize(), 3000000000ull);

    auto date = app_testing::cloudPhoto()->dateTime();
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(fw::DateFormatter("yyyyMMddHHmmss").toString(*date), "20240131235958");

    // A backup-stream item's local file is the engine item's path.
    EngineItem local;
    local.url = "/var/photos/a.jpg";
    auto url = app_testing::vistrelPhoto(local)->localURL();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "file");
    EXPECT_EQ(url->path(), "/var/photos/a.jpg");
}

TEST(VQLPhotoTest, CopiesMaterialiseDerivedValues) {
    EngineItem item;
    item.orientation = 3;
    item.url = "http://127.0.0.1:8080/media/a b.jpg";
    auto photo = app_testing::cloudPhoto(item);
    auto copy = photo->copy();
    auto engine = photo->vqPhoto();
    EXPECT_EQ(copy->vqPhoto(), engine); // shared
    copy->setVqPhoto(nullptr);          // the copy holds its values itself
    EXPECT_EQ(copy->objectID(), "obj-1");
    EXPECT_EQ(copy->compId(), "501");
    EXPECT_EQ(copy->title(), "IMG_0001.JPG");
    EXPECT_EQ(copy->rotation(), 1);
    EXPECT_EQ(copy->remoteURL()->absoluteString(), "http://127.0.0.1:8080/media/a%20b.jpg");
    EXPECT_EQ(copy->type(), 3);
    EXPECT_EQ(copy->thumbnailObjectID(), std::nullopt); // derived again, and without the item nothing
    EXPECT_EQ(copy->dateTime(), photo->dateTime());

    VQLAlbum album;
    album.collectionID = "c1";
    album.setAlbumName("Trip%202024");
    album.itemCount = 5;
    album.photoCount = 4;
    album.mpoCount = 1;
    album.photoDownloadCount = 2;
    album.videoDownloadCount = 1;
    album.shareAccount = "friend@example.com";
    album.recipientList = {"a@example.com"};
    album.photos.push_back(photo);
    album.unreadCount = 3;
    auto albumCopy = album.copy();
    EXPECT_EQ(albumCopy->collectionID, "c1");
    EXPECT_EQ(albumCopy->albumName(), "Trip 2024");
    EXPECT_EQ(albumCopy->itemCount, 5);
    EXPECT_EQ(albumCopy->photoCount, 4);
    EXPECT_EQ(albumCopy->unreadCount, 3);
    EXPECT_EQ(albumCopy->mpoCount, 0);
    EXPECT_EQ(albumCopy->photoDownloadCount, 0);
    EXPECT_EQ(albumCopy->videoDownloadCount, 0);
    EXPECT_EQ(albumCopy->shareAccount, std::nullopt);
    EXPECT_TRUE(albumCopy->recipientList.empty());
    EXPECT_TRUE(albumCopy->photos.empty());
    EXPECT_NE(album.describe().find("VQLAlbum[VQLAlbum], type=AlbumTypeALAssetsGroup, name=Trip 2024"),
              std::string::npos)
        << album.describe();
}

// Eight threads derive the fields of the same fresh photos at once, round
// after round: each sees the same values (and the sanitizers see no race).
TEST(VQLPhotoTest, ThreadsShareOnePhoto) {
    constexpr size_t kThreads = 8;
    constexpr int kRounds = 100;
    EngineItem item;
    item.orientation = 8;
    std::vector<VQLPhotoPtr> photos;
    for (int r = 0; r < kRounds; ++r) {
        photos.push_back(app_testing::cloudPhoto(item));
    }
    std::barrier start(kThreads);
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (const auto& photo : photos) {
                start.arrive_and_wait();
                seen[t].push_back(photo->objectID().value_or("") + photo->thumbnailObjectID().value_or("") +
                                  photo->title().value_or("") + photo->remoteURL()->absoluteString() +
                                  std::to_string(photo->type()) + std::to_string(photo->mediaType()) +
                                  std::to_string(photo->rotation()) + photo->dimensions().value_or("-"));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), size_t(kRounds));
        for (const auto& one : s) {
            EXPECT_EQ(one, "obj-1thumbnail-obj-1IMG_0001.JPGhttp://127.0.0.1:8080/media/obj-1312-");
        }
    }
}

} // namespace
} // namespace vql_photo_test
