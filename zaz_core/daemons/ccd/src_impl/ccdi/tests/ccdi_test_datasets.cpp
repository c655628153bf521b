// The dataset, storage and linked-device calls against the family-services
// stand-in's directory over HTTPS on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStateCache.h"
#include "LanDeviceInfoCache.h"
#include "cache.h"
#include "cache_internal.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "config.h"
#include "fw_security.h"
#include "identity_stand_in.h"
#include "query.h"
#include "rudiz_shared_credential_util.h"
#include "rudiz_soap_call.h"
#include "live_user_fixture.h"
#include "signed_in_user_fixture.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_mdns.h"
#include "vpl_mdns_fake.h"
#include "vpl_plat.h"
#include "vpl_shared_object.h"
#include "vplhttp2.h"

namespace {

using engine_test::TakeStaleItems;
using engine_test::WaitUntil;
using familysvc::StorageRecord;

const uint64_t kAlice = 42;

StorageRecord Storage(uint64_t id, int type)
{
    StorageRecord r;
    r.storageId = id;
    r.name = "storage-" + std::to_string(id);
    r.storageType = type;
    r.accessHandle = 9;
    r.routes = {{"DIRECT_INTERNAL", "10.0.0.9", {{"PORT_PELNA_SECURE", 100}, {"PORT_HTTP", 80}}},
                {"PROXY", "proxy.example", {}}};
    return r;
}

class CcdiDatasetsTest : public engine_test::LiveUserTest {
protected:
    // Alice signed in with her live session.
    void SignInAlice(const std::vector<rudiz::vsDirectory::DeviceInfo>& devices = {},
                     const std::vector<rudiz::vsDirectory::UserStorage>& nodes = {})
    {
        SignInLive(kAlice, devices, nodes);
    }
    static std::string KeychainItem(const char* name)
    {
        const void* data = nullptr;
        size_t len = 0;
        std::string key = MakeCredentialKey("orvo", name);
        VPLSharedObject_GetData("credentials", key.c_str(), &data, &len);
        return data ? std::string(static_cast<const char*>(data), len) : std::string("<none>");
    }
};

TEST_F(CcdiDatasetsTest, AddDatasetOfEachKind)
{
    SignInAlice();
    directory().SetStorage(kAlice, {Storage(0x100, 0), Storage(0x200, 1), Storage(0x300, 1)});
    struct Case {
        ccd::NewDatasetType_t kind;
        int result;
        const char* directoryType; // as the directory records it; null: nothing added
        uint64_t storage;
    };
    const Case cases[] = {
        {ccd::NEW_DATASET_TYPE_1, CCD_ERROR_UNSUPPORTED_VALUE, nullptr, 0},
        {ccd::NEW_DATASET_TYPE_MEDIA, 0, "MEDIA", 0x200},
        {ccd::NEW_DATASET_TYPE_USER, 0, "USER", 0x200},
        {ccd::NEW_DATASET_TYPE_CACHE, 0, "CACHE", 0x100},
        {ccd::NEW_DATASET_TYPE_FS, 0, "FS", 0x200},
        {ccd::NEW_DATASET_TYPE_USER_CONTENT_METADATA, 0, "USER_CONTENT_METADATA", 0x100},
        // Made by the dataset manager, on the user's own cluster (no
        // storage of the user's is chosen).
        {ccd::NEW_DATASET_TYPE_CVR, 0, "CVR", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TakeStaleItems(kAlice);
        size_t added = directory().calls("AddDataSet").size();
        ccd::AddDatasetInput in;
        in.set_user_id(kAlice);
        in.set_dataset_name("set-" + std::to_string(c.kind));
        in.set_dataset_type(c.kind);
        ccd::AddDatasetOutput out;
        out.set_dataset_id(99);
        EXPECT_EQ(c.result, CCDIAddDataset(in, &out));
        std::vector<familysvc::ServiceCall> calls = directory().calls("AddDataSet");
        if (c.directoryType == nullptr) {
            EXPECT_EQ(0u, out.dataset_id());
            EXPECT_EQ(added, calls.size());
            EXPECT_EQ("000000", TakeStaleItems(kAlice)) << "nothing marked stale";
            continue;
        }
        ASSERT_EQ(added + 1, calls.size());
        if (c.storage != 0) {
            EXPECT_NE(std::string::npos,
                      calls.back().body.find("<storageClusterId>" + std::to_string(c.storage) + "</storageClusterId>"))
                << calls.back().body;
        }
        std::vector<familysvc::Dataset> sets = directory().datasets(kAlice);
        ASSERT_FALSE(sets.empty());
        EXPECT_EQ(in.dataset_name(), sets.back().name);
        EXPECT_EQ(c.directoryType, sets.back().type);
        EXPECT_EQ(sets.back().datasetId, out.dataset_id());
        EXPECT_EQ("100000", TakeStaleItems(kAlice)) << "the datasets marked stale";
    }
}

TEST_F(CcdiDatasetsTest, AddDatasetWithoutAStorageOfTheType)
{
    SignInAlice();
    directory().SetStorage(kAlice, {Storage(0x100, 0)});
    size_t added = directory().calls("AddDataSet").size();
    ccd::AddDatasetInput in;
    in.set_user_id(kAlice);
    in.set_dataset_name("photos");
    in.set_dataset_type(ccd::NEW_DATASET_TYPE_USER);
    ccd::AddDatasetOutput out;
    EXPECT_EQ(CCD_ERROR_NO_SUITABLE_STORAGE, CCDIAddDataset(in, &out));
    EXPECT_EQ(added, directory().calls("AddDataSet").size());
    EXPECT_EQ("000000", TakeStaleItems(kAlice)) << "nothing marked stale";
}

TEST_F(CcdiDatasetsTest, AddDatasetWithoutAUserActsForTheSyncingUser)
{
    SignInAlice();
    directory().SetStorage(kAlice, {Storage(0x200, 1)});
    ccd::AddDatasetInput in;
    in.set_dataset_name("no-user");
    in.set_dataset_type(ccd::NEW_DATASET_TYPE_USER);
    ccd::AddDatasetOutput out;
    ASSERT_EQ(0, CCDIAddDataset(in, &out));
    EXPECT_EQ("no-user", directory().datasets(kAlice).back().name);
    EXPECT_EQ(directory().datasets(kAlice).back().datasetId, out.dataset_id());

    // Nobody signed in: refused before any request.
    SignOut();
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDIAddDataset(in, &out));
}

TEST_F(CcdiDatasetsTest, DeleteDataset)
{
    SignInAlice();
    directory().SetStorage(kAlice, {Storage(0x200, 1)});
    ccd::AddDatasetInput add;
    add.set_user_id(kAlice);
    add.set_dataset_name("doomed");
    add.set_dataset_type(ccd::NEW_DATASET_TYPE_MEDIA);
    ccd::AddDatasetOutput added;
    ASSERT_EQ(0, CCDIAddDataset(add, &added));
    size_t before = directory().datasets(kAlice).size();

    TakeStaleItems(kAlice);
    ccd::DeleteDatasetInput del;
    del.set_user_id(kAlice);
    del.set_dataset_id(added.dataset_id());
    EXPECT_EQ(0, CCDIDeleteDataset(del));
    EXPECT_EQ(before - 1, directory().datasets(kAlice).size());
    EXPECT_EQ("100000", TakeStaleItems(kAlice));

    // Again: the directory no longer has it; nothing marked.
    EXPECT_LT(CCDIDeleteDataset(del), 0);
    EXPECT_EQ("000000", TakeStaleItems(kAlice));
}

TEST_F(CcdiDatasetsTest, OwnedDatasetsAndStorageListing)
{
    SignInAlice({}, {engine_test::StorageNode(0x200, 1, {}), engine_test::StorageNode(0x300, 0, {})});
    ccd::ListOwnedDatasetsInput owned;
    owned.set_user_id(kAlice);
    owned.set_only_use_cache(true);
    ccd::ListOwnedDatasetsOutput ownedOut;
    // The cached datasets, each with whether it was made for this device.
    ASSERT_EQ(0, Cache_LockWrite());
    ccd::CachedUserDetails* details = cache_getUserByUserId(kAlice)->cachedData.mutable_details();
    for (uint64_t id : {0x51, 0x52}) {
        rudiz::vsDirectory::DatasetDetail* d = details->add_datasets()->mutable_details();
        d->set_datasetid(id);
        d->set_datasetname("set-" + std::to_string(id));
        if (id == 0x52) {
            char createdFor[32];
            snprintf(createdFor, sizeof(createdFor), "d_%llx", (unsigned long long)engine_test::LocalDeviceId());
            d->set_createdfor(createdFor);
        }
    }
    Cache_Unlock();
    {
        engine_test::RefreshPasses passes(kAlice);
        ASSERT_EQ(0, CCDIListOwnedDatasets(owned, &ownedOut));
        EXPECT_EQ(0, passes.count()) << "the cached copy only";
    }
    ASSERT_EQ(2, ownedOut.dataset_details_size());
    EXPECT_EQ(0x51u, ownedOut.dataset_details(0).datasetid());
    EXPECT_EQ(0x52u, ownedOut.dataset_details(1).datasetid());
    ASSERT_EQ(2, ownedOut.created_for_this_device_size());
    EXPECT_FALSE(ownedOut.created_for_this_device(0));
    EXPECT_TRUE(ownedOut.created_for_this_device(1));
    // Another user's datasets: not signed in.
    owned.set_user_id(kAlice + 1);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDIListOwnedDatasets(owned, &ownedOut));

    struct Case {
        bool onlyCache;
        int refresh;
        int result;
        int passes; // refreshes waited for
    };
    const Case cases[] = {
        {true, 0, 0, 0},
        {false, 0, 0, 1},
        {false, -9605, -9605, 1},
    };
    for (const Case& c : cases) {
        engine_test::RefreshPasses passes(kAlice, c.refresh);
        ccd::ListUserStorageInput in;
        in.set_user_id(kAlice);
        in.set_only_use_cache(c.onlyCache);
        ccd::ListUserStorageOutput out;
        *out.add_storage() = engine_test::StorageNode(0x999, 0, {}); // replaced, not appended to
        EXPECT_EQ(c.result, CCDIListUserStorage(in, &out));
        EXPECT_EQ(c.passes, passes.count());
        if (c.result == 0) {
            ASSERT_EQ(2, out.storage_size());
            EXPECT_EQ(0x200u, out.storage(0).storageclusterid());
            EXPECT_EQ(0x300u, out.storage(1).storageclusterid());
        }
    }
}

TEST_F(CcdiDatasetsTest, StorageRoutesFromTheDirectoryParse)
{
    // The stand-in's storage records with their routes reach the engine
    // through the directory's own answer.
    SignInAlice();
    directory().SetStorage(kAlice, {Storage(0x200, 1)});
    rudiz::vsDirectory::GetCloudInfoOutput cloud;
    ASSERT_EQ(0, Query_GetCloudInfo(kAlice, session_, engine_test::LocalDeviceId(), "app", "10.0", &cloud));
    ASSERT_EQ(1, cloud.storageassignments_size());
    const rudiz::vsDirectory::UserStorage& node = cloud.storageassignments(0);
    EXPECT_EQ(1, node.storagetype());
    ASSERT_EQ(2, node.storageaccess_size());
    EXPECT_EQ(rudiz::vsDirectory::DIRECT_INTERNAL, node.storageaccess(0).routetype());
    EXPECT_EQ("10.0.0.9", node.storageaccess(0).server());
    ASSERT_EQ(2, node.storageaccess(0).ports_size());
    EXPECT_EQ(rudiz::vsDirectory::PORT_PELNA_SECURE, node.storageaccess(0).ports(0).porttype());
    EXPECT_EQ(100, node.storageaccess(0).ports(0).port());
    EXPECT_EQ(rudiz::vsDirectory::PROXY, node.storageaccess(1).routetype());
    EXPECT_EQ(0, node.storageaccess(1).ports_size());
}

TEST_F(CcdiDatasetsTest, LinkDeviceSetsTheMarkersOnlyWithSingleSignOn)
{
    SignInAlice();
    for (bool singleSignOn : {false, true}) {
        SCOPED_TRACE(singleSignOn);
        TakeStaleItems(kAlice);
        ASSERT_EQ(0, WriteCredentialItem("orvo", "is_device_unlinking", "1"));
        ASSERT_EQ(0, Cache_LockWrite());
        cache_getMainState().set_single_sign_on(singleSignOn);
        Cache_Unlock();

        ccd::LinkDeviceInput in;
        in.set_user_id(kAlice);
        in.set_device_name("laptop");
        in.set_is_orvo(true);
        ASSERT_EQ(0, CCDILinkDevice(in));
        std::vector<familysvc::LinkedDevice> devices = directory().devices(kAlice);
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ(engine_test::LocalDeviceId(), devices.back().deviceId);
        EXPECT_EQ("DefaultIOS", devices.back().deviceClass);
        EXPECT_EQ("laptop", devices.back().deviceName);
        EXPECT_TRUE(devices.back().isOrvo);
        EXPECT_EQ("011000", TakeStaleItems(kAlice)) << "the linked devices and the subscriptions marked stale";
        EXPECT_EQ(singleSignOn ? "1" : "<none>", KeychainItem("is_device_linked"));
        EXPECT_EQ(singleSignOn ? "<none>" : "1", KeychainItem("is_device_unlinking"));
    }
    // Another user's link is refused before any request.
    ccd::LinkDeviceInput other;
    other.set_user_id(kAlice + 1);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDILinkDevice(other));
}

TEST_F(CcdiDatasetsTest, DirectoryRequestsGoToTheUsersClusterAndBack)
{
    SignInAlice();
    ccd::LinkDeviceInput in;
    in.set_user_id(kAlice);
    Query_SetClusterHostnames(7);
    ASSERT_EQ(0, CCDILinkDevice(in));
    EXPECT_EQ("www-c7.orvo.com", directory().calls("LinkDevice").back().host);
    Query_RestoreDefaultHostnames();
    ASSERT_EQ(0, CCDILinkDevice(in));
    EXPECT_EQ("www.orvo.com", directory().calls("LinkDevice").back().host);
}

TEST_F(CcdiDatasetsTest, LinkedDevicesMergedWithTheirStates)
{
    const uint64_t nas = 0x200;
    const uint64_t phone = 0x300;
    rudiz::vsDirectory::DeviceInfo local = engine_test::Device(engine_test::LocalDeviceId(), "me");
    rudiz::vsDirectory::DeviceInfo nasInfo = engine_test::Device(nas, "nas");
    nasInfo.set_protocolversion("7");
    nasInfo.set_featuremediaservercapable(true);
    nasInfo.set_modelnumber("N1");
    rudiz::vsDirectory::DeviceInfo phoneInfo = engine_test::Device(phone, "phone");
    phoneInfo.set_hascamera(true);
    std::vector<rudiz::vsDirectory::DeviceInfo> devices = {local, nasInfo, phoneInfo};
    std::vector<rudiz::vsDirectory::UserStorage> nodes = {engine_test::StorageNode(nas, 1, {})};
    SignInAlice(devices, nodes);

    // The nas is online for the notification service; the phone is seen on
    // the LAN only.
    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo> d(devices.begin(), devices.end());
    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage> n(nodes.begin(), nodes.end());
    DeviceStateCache_UpdateList(kAlice, d, n);
    ccd::DeviceConnectionStatus online;
    online.set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
    DeviceStateCache_UpdateDeviceStatus(nas, online);
    auto fake = std::make_shared<vplmdns::FakeBackend>();
    vplmdns::SetBackend(fake);
    LanDeviceInfoCache& lan = LanDeviceInfoCache::GetInstance();
    ASSERT_EQ(0, mDNSStartDiscovery(lan, {LAN_SERVICE_TYPE}));
    fake->announce(engine_test::Announcement("42_" + std::to_string(phone) + "_1", 17001));
    ccd::LanDeviceInfo seen;
    ASSERT_TRUE(WaitUntil([&] { return lan.getDiscoveredLanDevice(phone, seen) == 0; }));

    engine_test::RefreshPasses passes(kAlice);
    for (bool storageOnly : {false, true}) {
        SCOPED_TRACE(storageOnly);
        ccd::ListLinkedDevicesInput in;
        in.set_user_id(kAlice);
        in.set_only_use_cache(true);
        in.set_storage_nodes_only(storageOnly);
        ccd::ListLinkedDevicesOutput out;
        ASSERT_EQ(0, CCDIListLinkedDevices(in, &out));
        EXPECT_EQ(3, out.devices_size());
        if (storageOnly) {
            ASSERT_EQ(1, out.linked_devices_size());
            EXPECT_EQ(nas, out.linked_devices(0).device_id());
            continue;
        }
        ASSERT_EQ(3, out.linked_devices_size());
        const ccd::LinkedDeviceInfo& me = out.linked_devices(0);
        const ccd::LinkedDeviceInfo& n0 = out.linked_devices(1);
        const ccd::LinkedDeviceInfo& p = out.linked_devices(2);
        EXPECT_EQ("5", me.protocol_version());
        EXPECT_EQ("7", n0.protocol_version());
        EXPECT_EQ("0", p.protocol_version());
        EXPECT_TRUE(n0.is_storage_node());
        EXPECT_FALSE(p.is_storage_node());
        EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, n0.connection_status().state());
        EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, n0.lan_connection_status().state());
        // Side by side, not combined.
        EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, p.connection_status().state());
        EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, p.lan_connection_status().state());
        EXPECT_TRUE(n0.feature_media_server_capable());
        EXPECT_FALSE(p.has_feature_media_server_capable());
        EXPECT_EQ("N1", n0.model_number());
        EXPECT_FALSE(p.has_model_number());
        EXPECT_TRUE(p.has_camera());
        EXPECT_EQ("phone", p.device_name());
    }
    EXPECT_EQ(0, passes.count()) << "the cached copy only: no refresh";
    StopRetryDiscoveryThread(lan);
    vplmdns::SetBackend(nullptr);
}

} // namespace
