#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "cache_internal.h"
#include "cache_test_util.h"
#include "ccd_error.h"
#include "vpl_plat.h"

namespace cache_test {
namespace {

using google::protobuf::RepeatedPtrField;
using rudiz::vsDirectory::DatasetDetail;
using rudiz::vsDirectory::DeviceInfo;
using rudiz::vsDirectory::UserStorage;

class CachePlayerTest : public CacheTest {
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        home_ = root_.path() + "/home/u";
        ASSERT_EQ(0, VPL_SetHomeDirectory(home_.c_str()));
        player_ = SignIn(0x10, "ann");
        TakeEvents();
        ASSERT_EQ(0, Cache_LockWrite());
    }
    void TearDown() override
    {
        Cache_Unlock();
        CacheTest::TearDown();
    }

    std::string home_;
    CachePlayer* player_ = nullptr;
};

TEST_F(CachePlayerTest, UploadFoldersTakeTheLowestFreeOfSixIndexes)
{
    int index = -2;
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(0, player_->add_camera_upload_dir(home_ + "/dcim" + std::to_string(i), &index));
        EXPECT_EQ(i, index);
    }
    EXPECT_EQ(CCD_ERROR_LIMIT_REACHED, player_->add_camera_upload_dir("/elsewhere", &index));
    EXPECT_EQ(-1, index);
    EXPECT_EQ(1u, Count(LogText(), "Maximum vistrel directories of 6 reached, could not add /elsewhere"));

    EXPECT_EQ(0, player_->remove_camera_upload_dir(home_ + "/dcim2", &index));
    EXPECT_EQ(2, index);
    EXPECT_EQ(0, player_->add_camera_upload_dir("/elsewhere", &index));
    EXPECT_EQ(2, index);
    // The same folder found through its stored, collapsed form.
    EXPECT_EQ(CCD_ERROR_ALREADY_PRESENT, player_->add_camera_upload_dir(home_ + "/dcim4", &index));
    EXPECT_EQ(4, index);

    RepeatedPtrField<ccd::VistrelDir> dirs;
    player_->get_camera_upload_dirs(&dirs);
    ASSERT_EQ(6, dirs.size());
    EXPECT_EQ(home_ + "/dcim0", dirs[0].path());
    EXPECT_EQ("[VISTREL]/dcim0", player_->details().camera_upload_dirs(0).path());
    bool neverInit = false;
    EXPECT_EQ(0, player_->get_camera_upload_dir("/elsewhere", &index, &neverInit));
    EXPECT_TRUE(neverInit);
    EXPECT_EQ(0, player_->clear_camera_upload_never_init("/elsewhere"));
    EXPECT_EQ(0, player_->get_camera_upload_dir("/elsewhere", &index, &neverInit));
    EXPECT_FALSE(neverInit);
}

TEST_F(CachePlayerTest, FolderPathsCollapseOnlyBelowTheHomeFolder)
{
    struct Case {
        std::string given;
        int rv;
        std::string stored;
    };
    const Case cases[] = {
        {home_ + "/pics", 0, "[VISTREL]/pics"},
        {home_, 0, "[VISTREL]"},
        // A sibling that merely starts with the same letters stays as given.
        {home_ + "2/pics", 0, home_ + "2/pics"},
        {"/mnt/pics", 0, "/mnt/pics"},
        // A path that already holds the marker would name another folder.
        {"[VISTREL]/pics", CCD_ERROR_PARAMETER, ""},
        {"", CCD_ERROR_PARAMETER, ""},
    };
    for (const Case& c : cases) {
        player_->cachedData.mutable_details()->clear_camera_upload_dirs();
        player_->cachedData.mutable_details()->clear_camera_download_thumb_dirs();
        int index = -2;
        EXPECT_EQ(c.rv, player_->add_camera_upload_dir(c.given, &index)) << c.given;
        EXPECT_EQ(c.rv, player_->add_camera_download_thumb_dir(c.given, true, 1, 2, 3, 4)) << c.given;
        if (c.rv != 0) {
            EXPECT_EQ(0, player_->details().camera_upload_dirs_size()) << c.given;
            EXPECT_EQ(0, player_->details().camera_download_thumb_dirs_size()) << c.given;
            continue;
        }
        EXPECT_EQ(c.stored, player_->details().camera_upload_dirs(0).path()) << c.given;
        EXPECT_EQ(c.stored, player_->details().camera_download_thumb_dirs(0).dir()) << c.given;
        RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal> dirs;
        player_->get_camera_download_thumb_dirs(&dirs);
        ASSERT_EQ(1, dirs.size());
        EXPECT_EQ(c.given, dirs[0].dir());
        EXPECT_EQ(4u, dirs[0].preserve_free_disk_size());
    }
}

// ---- merging the directory service's lists ---------------------------------

DeviceInfo Dev(uint64_t id, const std::string& name, const char* osVersion = "os1", bool camera = false)
{
    DeviceInfo d;
    d.set_deviceid(id);
    d.set_deviceclass("phone");
    d.set_devicename(name);
    d.set_protocolversion("5");
    d.set_hascamera(camera);
    if (osVersion != nullptr) {
        d.set_osversion(osVersion);
    }
    return d;
}

UserStorage Node(uint64_t id, int type, const std::string& name = "box")
{
    UserStorage n;
    n.set_storageclusterid(id);
    n.set_storagetype(type);
    n.set_storagename(name);
    n.set_usagelimit(0);
    return n;
}

DatasetDetail Ds(uint64_t id)
{
    DatasetDetail d;
    d.set_datasetid(id);
    d.set_datasetname("ds" + std::to_string(id));
    d.set_contenttype("photo");
    d.set_lastupdated(1);
    return d;
}

template <typename T>
RepeatedPtrField<T> List(std::initializer_list<T> items)
{
    RepeatedPtrField<T> out;
    for (const T& item : items) {
        *out.Add() = item;
    }
    return out;
}

std::string Describe(const ccd::CcdiEvent& e)
{
    if (e.has_device_info_change()) {
        const auto& c = e.device_info_change();
        std::string s =
            "device " + std::to_string(c.device_id()) + " " + std::to_string(c.change_type()) + " " + c.device_name();
        return c.has_protocol_version() ? s + " " + c.protocol_version() : s;
    }
    if (e.has_storage_node_change()) {
        return "node " + std::to_string(e.storage_node_change().device_id()) + " " +
               std::to_string(e.storage_node_change().change_type());
    }
    if (e.has_dataset_change()) {
        std::string s = "datasets";
        for (uint64_t id : e.dataset_change().dataset_id()) {
            s += " " + std::to_string(id);
        }
        return s;
    }
    return "other";
}

TEST_F(CachePlayerTest, ProcessUpdatesPostsOneEventPerChangeAndWritesOnlyOnChange)
{
    struct Lists {
        RepeatedPtrField<DeviceInfo> devices;
        RepeatedPtrField<DatasetDetail> datasets;
        RepeatedPtrField<UserStorage> nodes;
    };
    struct Case {
        const char* what;
        Lists before;
        Lists after;
        std::vector<std::string> events;
        std::vector<uint64_t> updated, removed, addedOrChanged;
        bool written;
    };
    const Lists base = {List({Dev(1, "a")}), List({Ds(100), Ds(101)}), List({Node(10, 1)})};
    const Case cases[] = {
        {"same lists", base, base, {}, {}, {}, {}, false},
        {"device renamed",
         base,
         {List({Dev(1, "b")}), base.datasets, base.nodes},
         {"device 1 3 b 5"},
         {1},
         {},
         {},
         true},
        {"only the camera flag differs",
         base,
         {List({Dev(1, "a", "os1", true)}), base.datasets, base.nodes},
         {},
         {},
         {},
         {},
         false},
        {"fresh record without an OS version",
         base,
         {List({Dev(1, "a", nullptr)}), base.datasets, base.nodes},
         {},
         {},
         {},
         {},
         false},
        {"another OS version",
         base,
         {List({Dev(1, "a", "os2")}), base.datasets, base.nodes},
         {"device 1 3 a 5"},
         {1},
         {},
         {},
         true},
        {"one device unlinked, another linked",
         {List({Dev(1, "a"), Dev(2, "b")}), base.datasets, base.nodes},
         {List({Dev(2, "b"), Dev(3, "c")}), base.datasets, base.nodes},
         {"device 1 2 a", "device 3 1 c 5"},
         {},
         {},
         {},
         true},
        {"new storage node of another type",
         base,
         {base.devices, base.datasets, List({Node(10, 1), Node(11, 2)})},
         {},
         {},
         {},
         {},
         false},
        {"storage node of another type removed",
         {base.devices, base.datasets, List({Node(10, 1), Node(11, 2)})},
         base,
         {"node 11 2"},
         {},
         {11},
         {},
         true},
        {"storage node changed and another added",
         base,
         {base.devices, base.datasets, List({Node(10, 1, "renamed"), Node(12, 1)})},
         {"node 10 3", "node 12 1"},
         {},
         {},
         {10, 12},
         true},
        {"datasets swap places", base, {base.devices, List({Ds(101), Ds(100)}), base.nodes}, {}, {}, {}, {}, false},
        {"dataset replaced",
         base,
         {base.devices, List({Ds(100), Ds(102)}), base.nodes},
         {"datasets 100 102"},
         {},
         {},
         {},
         true},
        {"dataset added",
         base,
         {base.devices, List({Ds(100), Ds(101), Ds(103)}), base.nodes},
         {"datasets 100 101 103"},
         {},
         {},
         {},
         true},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> updated, removed, addedOrChanged;
        player_->cachedData.mutable_details()->clear_linked_devices();
        player_->cachedData.mutable_details()->clear_datasets();
        player_->cachedData.mutable_details()->clear_user_storage();
        ASSERT_EQ(0, player_->processUpdates(true, c.before.devices, c.before.datasets, c.before.nodes, updated,
                                             removed, addedOrChanged));
        ASSERT_EQ(0, writeCachedData(player_, 0));
        player_->cachedData.mutable_details()->add_subscriptions();
        TakeEvents();
        updated.clear();
        removed.clear();
        addedOrChanged.clear();
        const std::string file = zaz::test::ReadFile(UserDataPath(0x10));

        EXPECT_EQ(0, player_->processUpdates(true, c.after.devices, c.after.datasets, c.after.nodes, updated, removed,
                                             addedOrChanged))
            << c.what;
        std::vector<std::string> events;
        for (const ccd::CcdiEvent& e : TakeEvents()) {
            events.push_back(Describe(e));
        }
        EXPECT_EQ(c.events, events) << c.what;
        EXPECT_EQ(c.updated, updated) << c.what;
        EXPECT_EQ(c.removed, removed) << c.what;
        EXPECT_EQ(c.addedOrChanged, addedOrChanged) << c.what;
        EXPECT_EQ(c.written, file != zaz::test::ReadFile(UserDataPath(0x10))) << c.what;
        EXPECT_EQ(0, player_->details().subscriptions_size()) << c.what;
        // The cache now holds the fresh lists.
        EXPECT_EQ(c.after.nodes.size(), player_->details().user_storage_size()) << c.what;
        ASSERT_EQ(c.after.datasets.size(), player_->details().datasets_size()) << c.what;
        EXPECT_EQ(40u, player_->details().datasets(0).details_hash().size()) << c.what;
    }
}

TEST_F(CachePlayerTest, WaitersRegisteredDuringAPassWaitForTheNextOne)
{
    UpdateWaiter first, second;
    ASSERT_EQ(0, VPLSem_Init(&first.sem, 1, 0));
    ASSERT_EQ(0, VPLSem_Init(&second.sem, 1, 0));
    player_->addUpdateWaiter(&first);
    EXPECT_NE(CACHE_TIME_NONE, player_->next);
    player_->moveWaiters();
    player_->addUpdateWaiter(&second);
    player_->wakeupAndClearWaiters(-5);
    EXPECT_EQ(0, VPLSem_TimedWait(&first.sem, 0));
    EXPECT_EQ(-5, first.rv);
    EXPECT_NE(0, VPLSem_TimedWait(&second.sem, 0));
    ASSERT_EQ(1u, player_->waitersNew.size());
    EXPECT_TRUE(player_->waitersInProgress.empty());
    VPLSem_Destroy(&first.sem);
    VPLSem_Destroy(&second.sem);
}

} // namespace
} // namespace cache_test
