#include "signed_in_user_fixture.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "LanDeviceInfoCache.h"
#include "cache.h"
#include "cache_internal.h"
#include "ccd_storage.h"
#include "esc_core.h"
#include "esc_testgen.h"

namespace engine_test {

namespace {

bool s_haveKeys = false;
uint8_t s_key[16];
std::vector<uint8_t> s_record;

} // namespace

void UseDeviceKeys(const uint8_t masterKey[16], const std::vector<uint8_t>& configRecord)
{
    s_haveKeys = true;
    memcpy(s_key, masterKey, sizeof(s_key));
    s_record = configRecord;
}

uint64_t LocalDeviceId()
{
    static uint64_t id = [] {
        uint8_t key[16];
        std::vector<uint8_t> record;
        if (s_haveKeys) {
            memcpy(key, s_key, sizeof(key));
            record = s_record;
        } else {
            esctest::RandomKey(key);
            record = esctest::MakeConfigRecord(esctest::Pki::Get().root2048);
        }
        EXPECT_EQ(0, ESCore_SetMasterSecretKey(key));
        EXPECT_EQ(0, ESCore_Init(record.data(), (uint32_t)record.size()));
        esctest::Credentials creds = esctest::MakeCredentials(key);
        EXPECT_GE(ESCore_LoadCredentials(creds.secret.data(), (uint32_t)creds.secret.size(), creds.clear.data(),
                                         (uint32_t)creds.clear.size(), 0),
                  0);
        uint64_t guid = 0;
        EXPECT_EQ(0, ESCore_GetDeviceGuid(&guid));
        return guid;
    }();
    return id;
}

rudiz::vsDirectory::UserStorage StorageNode(uint64_t id, int storageType, const std::vector<Access>& routes)
{
    rudiz::vsDirectory::UserStorage node;
    node.set_storageclusterid(id);
    node.set_storagename("node-" + std::to_string(id));
    node.set_storagetype(storageType);
    node.set_usagelimit(0);
    for (const Access& a : routes) {
        rudiz::vsDirectory::StorageAccess* access = node.add_storageaccess();
        access->set_routetype((rudiz::vsDirectory::RouteType)a.routeType);
        access->set_protocol(rudiz::vsDirectory::VS);
        access->set_server(a.server);
        for (const Port& p : a.ports) {
            rudiz::vsDirectory::StorageAccessPort* port = access->add_ports();
            port->set_porttype((rudiz::vsDirectory::PortType)p.type);
            port->set_port(p.port);
        }
    }
    return node;
}

rudiz::vsDirectory::DeviceInfo Device(uint64_t id, const std::string& name)
{
    rudiz::vsDirectory::DeviceInfo d;
    d.set_deviceid(id);
    d.set_deviceclass("DefaultIOS");
    d.set_devicename(name);
    return d;
}

vplmdns::FakeBackend::Service Announcement(const std::string& name, uint16_t port)
{
    vplmdns::FakeBackend::Service s;
    s.name = name;
    s.type = LAN_SERVICE_TYPE;
    s.host = "peer.local.";
    s.port = port;
    s.ipv4 = "127.0.0.2";
    return s;
}

std::string TakeStaleItems(uint64_t userId)
{
    std::string text;
    EXPECT_EQ(0, Cache_LockWrite());
    if (CachePlayer* p = cache_getUserByUserId(userId); p != nullptr) {
        for (bool& valid : p->validItems.items) {
            text += valid ? "0" : "1";
            valid = true;
        }
    }
    Cache_Unlock();
    return text;
}

RefreshPasses::RefreshPasses(uint64_t userId, int result) : userId_(userId), result_(result)
{
    thread_ = std::thread([this] {
        while (!stop_) {
            if (Cache_LockWrite() == 0) {
                CachePlayer* p = cache_getUserByUserId(userId_);
                if (p != nullptr && !p->waitersNew.empty()) {
                    count_++;
                    p->moveWaiters();
                    p->wakeupAndClearWaiters(result_);
                }
                Cache_Unlock();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

RefreshPasses::~RefreshPasses()
{
    stop_ = true;
    thread_.join();
}

bool WaitUntil(const std::function<bool()>& done)
{
    // A generous limit: on a loaded machine under the sanitizers the
    // engine's threads can take many seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

void SignedInUserTest::SetUp()
{
    LocalDeviceId();
    CCDStorage_Init(root_.path().c_str());
    ASSERT_EQ(0, DeviceStateCache_Init());
    ASSERT_EQ(0, EventManagerPb_Init());
    ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
    ASSERT_EQ(0, Cache_Init("orvo", false));
}

void SignedInUserTest::TearDown()
{
    Cache_Quit();
    EventManagerPb_Quit();
    DeviceStateCache_Shutdown();
}

CachePlayer* SignedInUserTest::SignIn(uint64_t userId, const std::vector<rudiz::vsDirectory::DeviceInfo>& devices,
                                      const std::vector<rudiz::vsDirectory::UserStorage>& nodes)
{
    EXPECT_EQ(0, Cache_LockWrite());
    CachePlayer& slot = ActivePlayerList[0];
    slot.initSummary(userId, "user" + std::to_string(userId), "account-" + std::to_string(userId));
    slot.cachedData.mutable_summary()->set_cluster_id(7);
    cache_getMutableSession(slot).set_session_handle(0x5e55);
    slot.playerIndex = 0;
    slot.activationId = 7;
    ccd::CachedUserDetails* details = slot.cachedData.mutable_details();
    details->clear_linked_devices();
    details->clear_user_storage();
    for (const auto& d : devices) {
        *details->add_linked_devices() = d;
    }
    for (const auto& n : nodes) {
        *details->add_user_storage() = n;
    }
    for (bool& valid : slot.validItems.items) {
        valid = true;
    }
    Cache_Unlock();
    return &slot;
}

void SignedInUserTest::SignOut()
{
    EXPECT_EQ(0, Cache_LockWrite());
    ActivePlayerList[0].clearRecord();
    ActivePlayerList[0].playerIndex = -1;
    Cache_Unlock();
}

std::vector<ccd::CcdiEvent> SignedInUserTest::TakeEvents()
{
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
    return std::vector<ccd::CcdiEvent>(events.begin(), events.end());
}

} // namespace engine_test
