// The catalogue reads of the media server: which query reaches the engine,
// what the caller's list holds afterwards, and the uploaded photo's id.
#include "db_query_text.h"
#include "fw_sysconfig_testing.h"
#include "manager_test_support.h"
#include "vq_media_records.h"
#include "yub_utility.h"

namespace media_reads_test {
namespace {

using Item = media_metadata::MCAMetadataQueryObject;
using Objects = VQCCDManager::MediaList;
using fw::testing::FakeNetworkSource;
using manager_test::loggedLines;

constexpr const char* kQuery = "CCDIMCAQueryMetadataObjects";

class MediaReadsTest : public manager_test::ManagerFixture {
protected:
    std::shared_ptr<VQCCDManager> started(int32_t serviceType = 1)
    {
        manager()->setServiceType(serviceType);
        EXPECT_EQ(manager()->startCCD(), 0);
        signIn(42);
        return manager();
    }
    void withMediaServer(uint64_t id) { manager()->setMediaServer(manager_test::device(id, "PC")); }
    void scriptItems(const std::vector<Item>& items, int32_t code = 0)
    {
        ccd::MCAQueryMetadataObjectsOutput output;
        for (const Item& item : items) {
            *output.add_objects() = item;
        }
        ccdi_->script(kQuery, code, output);
    }
    std::vector<ccd::MCAQueryMetadataObjectsInput> queries() const
    {
        return ccdi_->inputs<ccd::MCAQueryMetadataObjectsInput>(kQuery);
    }
    // Wi-Fi up and the engine's power mode for the next device-state read.
    void autoSyncPossible(bool possible)
    {
        network_.setInterfaces({FakeNetworkSource::interface("wlan0", "192.168.7.2", 24, false, true)});
        ccd::GetSystemStateOutput state;
        state.mutable_power_mode_status()->set_power_mode(static_cast<ccd::PowerMode_t>(possible ? 3 : 1));
        ccdi_->script("CCDIGetSystemState", 0, state);
    }

    FakeNetworkSource network_;
};

Item musicAlbum(const std::string& collection, const std::string& thumbnail)
{
    Item item;
    item.set_collection_id(collection);
    item.mutable_cdo()->set_object_id("album " + collection);
    item.mutable_cdo()->mutable_music_album()->set_track_count(1);
    if (!thumbnail.empty()) {
        item.set_thumbnail_url(thumbnail);
    }
    return item;
}

Item song(const std::string& title, const std::string& collection)
{
    Item item;
    item.set_collection_id(collection);
    item.mutable_cdo()->set_object_id(title);
    item.mutable_cdo()->mutable_music_track()->set_title(title);
    item.mutable_cdo()->mutable_music_track()->set_album_name("album of " + title);
    item.set_thumbnail_url("http://127.0.0.1:4000/mm/t/" + title);
    return item;
}

std::vector<std::string> songTitles(const Objects& list)
{
    std::vector<std::string> titles;
    for (const auto& object : list) {
        const auto music = std::dynamic_pointer_cast<VQMusic>(object);
        titles.push_back(music ? music->title.value_or("<none>") : "<other>");
    }
    return titles;
}

TEST_F(MediaReadsTest, SongsTakeTheirAlbumsThumbnailAndAreAppended)
{
    const auto m = started();
    withMediaServer(7);

    // No album known yet: no song is added, whatever the track query holds.
    scriptItems({});
    scriptItems({song("one", "c1")});
    Objects list;
    EXPECT_EQ(m->readSongs(&list), 0);
    EXPECT_TRUE(list.empty());

    const std::string albumThumb = "http://127.0.0.1:4000/mm/t/album-c1";
    scriptItems({musicAlbum("c1", albumThumb), musicAlbum("c2", "")});
    scriptItems({song("one", "c1"), song("two", "c2"), song("orphan", "c9")});
    list.push_back(std::make_shared<VQPhoto>());
    EXPECT_EQ(m->readSongs(&list), 0);
    EXPECT_EQ(songTitles(list), (std::vector<std::string>{"<other>", "one", "two"}));
    EXPECT_EQ(std::dynamic_pointer_cast<VQMusic>(list[1])->thumbnailUrl->absoluteString(), albumThumb);
    EXPECT_EQ(std::dynamic_pointer_cast<VQMusic>(list[2])->thumbnailUrl->absoluteString(),
              "http://127.0.0.1:4000/mm/t/two");
    EXPECT_EQ(loggedLines("The metadata of album: album of orphan isn't ready. Skip the song: orphan"), 1u);

    // A failed query leaves the caller's list as it was.
    scriptItems({}, -14401);
    EXPECT_EQ(m->readSongs(&list), -14401);
    EXPECT_EQ(list.size(), 3u);
    for (const auto& query : queries()) {
        EXPECT_EQ(query.cloud_pc_id(), 7u);
        EXPECT_EQ(query.search(), "");
        EXPECT_FALSE(query.has_sort());
    }
}

TEST_F(MediaReadsTest, AlbumIdReachesTheFilterAsOneQuotedValue)
{
    const auto m = started();
    withMediaServer(7);
    Item photo;
    photo.mutable_cdo()->set_object_id("p1");
    scriptItems({photo});
    Objects list{std::make_shared<VQPhoto>(), std::make_shared<VQPhoto>()};
    ASSERT_EQ(m->readPhotosFromCCD(&list, "a'b\"c"), 0);
    ASSERT_EQ(list.size(), 1u);

    const auto sent = queries();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].filter_type(), media_metadata::DB_FILTER_PHOTO_ITEM);
    EXPECT_EQ(sent[0].search(), "photos_albums_relation.album_id_ref = 'a''b\"c'");
    // The engine's own reading of the filter: one comparison with the whole id.
    DbQueryCondition condition;
    ASSERT_EQ(DbQueryText_ParseCondition(sent[0].search(), {"photos_albums_relation.album_id_ref"}, condition), 0);
    ASSERT_EQ(condition.values.size(), 1u);
    EXPECT_EQ(std::get<std::string>(condition.values[0]), "a'b\"c");

    // An id no catalogue value can hold reaches no engine.
    EXPECT_EQ(m->readPhotosFromCCD(&list, std::string("a\nb")), -14001);
    EXPECT_EQ(ccdi_->count(kQuery), 1u);
}

TEST_F(MediaReadsTest, VideoReadsNeedTheSetUpAndACatalogueSortField)
{
    const auto m = started();
    withMediaServer(7);
    Objects list{std::make_shared<VQVideo>()};

    m->setIsCCDSetupComplete(false);
    EXPECT_EQ(m->readVideos(&list), -202);
    EXPECT_EQ(list.size(), 1u);

    m->setIsCCDSetupComplete(true);
    struct Case {
        const char* sort;
        int32_t code;
    };
    const Case cases[] = {
        {"title; DROP", -14001}, {"title) OR (1", -14001},       {"photos.comp_id", 0},
        {"date_time desc", 0},   {"music_albums.title", -14001}, {"nosuch", -14001},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        EXPECT_EQ(m->readVideoAlbums(&list, "album_name = 'x'", std::string(c.sort)), c.code);
        sent += c.code == 0 ? 1 : 0;
        ASSERT_EQ(ccdi_->count(kQuery), sent);
    }
    const auto last = queries().back();
    EXPECT_EQ(last.filter_type(), media_metadata::DB_FILTER_VIDEO_ALBUM);
    EXPECT_EQ(last.search(), "album_name = 'x'");
    EXPECT_EQ(last.sort(), "date_time desc");

    m->stopCCD();
    EXPECT_EQ(m->readVideos(&list), -201);
}

TEST_F(MediaReadsTest, MissingMediaServerIsLookedUpOnceWhenSyncIsPossible)
{
    // (The found server is stored: the case without sync runs first.)
    for (const bool possible : {false, true}) {
        SCOPED_TRACE(possible);
        rewire();
        const auto m = started();
        autoSyncPossible(possible);
        ccd::ListLinkedDevicesOutput linked;
        auto* info = linked.add_linked_devices();
        info->set_device_id(31);
        info->set_device_name("PC");
        info->set_protocol_version("2");
        info->set_is_storage_node(true);
        info->set_feature_media_server_capable(true);
        ccdi_->script("CCDIListLinkedDevices", 0, linked);
        ccd::ListUserStorageOutput storage;
        auto* node = storage.add_storage();
        node->set_storageclusterid(31);
        node->set_featuremediaserverenabled(true);
        ccdi_->script("CCDIListUserStorage", 0, storage);

        Objects list;
        EXPECT_EQ(m->readPhotoAlbumsFromCCD(&list), 0);
        EXPECT_EQ(ccdi_->count("CCDIListLinkedDevices"), possible ? 1u : 0u);
        ASSERT_EQ(queries().size(), 1u);
        EXPECT_EQ(queries()[0].cloud_pc_id(), possible ? 31u : 0u);
        EXPECT_EQ(queries()[0].filter_type(), media_metadata::DB_FILTER_PHOTO_ALBUM);
    }
}

TEST_F(MediaReadsTest, UploadedPhotoIdFollowsTheServersPath)
{
    const auto m = started();
    auto local = std::make_shared<VQDevice>();
    local->setDeviceId(77);
    m->setLocalDevice(local);
    const std::string none = m->getObjectIdForPhoto("/roll/DCIM/IMG_1.JPG", std::nullopt, "Trip");
    EXPECT_EQ(none, MD5String("[LOCALAPPDATA]/pelna/upload/42/77/Photo/none/Trip/IMG_1.JPG"));
    EXPECT_EQ(m->getObjectIdForPhoto("/elsewhere/IMG_1.JPG", "none", "Trip"), none);
    EXPECT_NE(m->getObjectIdForPhoto("/roll/DCIM/IMG_1.JPG", std::nullopt, "Home"), none);
    EXPECT_EQ(none.size(), 32u);
}

} // namespace
} // namespace media_reads_test
