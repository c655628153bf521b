#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "ans_connection.h"
#include "iot_notifier.h"
#include "iot_test_recipient.h"

// The notification connection is not built yet: this records what the cache
// asks of it.
namespace {
std::mutex g_watchMutex;
std::vector<std::vector<uint64_t>> g_watchLists;
bool g_watchResult = true;
} // namespace

bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>& deviceIds)
{
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watchLists.push_back(deviceIds);
    return g_watchResult;
}

namespace {

using google::protobuf::RepeatedPtrField;
using iot_test::AnsweringServer;
using iot_test::Post;
using iot_test::PostLog;
using rudiz::vsDirectory::DeviceInfo;
using rudiz::vsDirectory::UserStorage;

const uint64_t kLocal = 100;

struct Device {
    uint64_t id;
    const char* name;
    bool storageNode;
};

ccd::DeviceConnectionStatus status(int state, bool updating = false)
{
    ccd::DeviceConnectionStatus s;
    s.set_state(static_cast<ccd::DeviceConnectionState_t>(state));
    if (updating) {
        s.set_updating(true);
    }
    return s;
}

// Real event queues and a real notifier posting to a loopback recipient;
// only the notification connection is a fake.
class DeviceStateCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_watchMutex);
            g_watchLists.clear();
            g_watchResult = true;
        }
        ASSERT_EQ(EventManagerPb_Init(), 0);
        ASSERT_EQ(EventManagerPb_CreateQueue(&queue_), 0);
        ASSERT_EQ(DeviceStateCache_Init(), 0);
        IotNotifier_Get().SetRecipients({recipient_.recipient()});
        ASSERT_EQ(IotNotifier_Get().Start(), 0);
    }
    void TearDown() override
    {
        IotNotifier_Get().Stop();
        IotNotifier_Get().WaitStopped();
        DeviceStateCache_Shutdown();
        EventManagerPb_Quit();
    }

    void updateList(const std::vector<Device>& list)
    {
        RepeatedPtrField<DeviceInfo> devices;
        RepeatedPtrField<UserStorage> nodes;
        for (const Device& d : list) {
            DeviceInfo* info = devices.Add();
            info->set_deviceid(d.id);
            info->set_deviceclass("phone");
            info->set_devicename(d.name);
            if (d.storageNode) {
                nodes.Add()->set_storageclusterid(d.id);
            }
        }
        DeviceStateCache_UpdateList(42, devices, nodes);
    }

    std::vector<std::vector<uint64_t>> takeWatchLists()
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        std::vector<std::vector<uint64_t>> lists;
        lists.swap(g_watchLists);
        return lists;
    }

    // "<device>:<state>[u]" for each connection event since the last call.
    std::vector<std::string> takeEvents()
    {
        RepeatedPtrField<ccd::CcdiEvent> events;
        EXPECT_EQ(EventManagerPb_GetEvents(queue_, -1, 0, &events), 0);
        std::vector<std::string> out;
        for (const ccd::CcdiEvent& e : events) {
            EXPECT_TRUE(e.has_device_connection_change());
            const ccd::EventDeviceConnectionChange& c = e.device_connection_change();
            out.push_back(std::to_string(c.device_id()) + ":" + std::to_string(c.status().state()) +
                          (c.status().updating() ? "u" : ""));
        }
        return out;
    }

    std::string connectionStatus(uint64_t deviceId)
    {
        ccd::DeviceConnectionStatus s;
        DeviceStateCache_GetDeviceConnectionStatus(&s, deviceId);
        std::string text = std::to_string(s.state());
        if (s.has_standby_since()) {
            text += "@" + std::to_string(s.standby_since());
        }
        return text + (s.updating() ? "u" : "");
    }

    // "<id>/<name or ->/<state>" per storage node record.
    std::vector<std::string> storageNodes()
    {
        RepeatedPtrField<ccd::StorageNodeInfo> infos;
        DeviceStateCache_GetStorageNodeInfos(&infos);
        std::vector<std::string> out;
        for (const ccd::StorageNodeInfo& i : infos) {
            out.push_back(std::to_string(i.device_id()) + "/" + (i.has_device_name() ? i.device_name() : "-") + "/" +
                          std::to_string(i.connection_status().state()));
        }
        return out;
    }

    uint64_t queue_ = 0;
    PostLog posts_;
    AnsweringServer recipient_{"iot", 200, posts_};
};

// Each step gives the user's whole device list; only a device that comes or
// goes sends the list to watch, in the cache's order.
TEST_F(DeviceStateCacheTest, WatchListFollowsAdditionsAndRemovalsOnly)
{
    struct Step {
        const char* what;
        std::vector<Device> devices;
        std::vector<std::vector<uint64_t>> watchLists;
        std::vector<std::string> storageNodes;
    };
    const Step steps[] = {
        {"first list", {{1, "a", false}, {2, "b", true}, {3, "", true}}, {{1, 2, 3}}, {"2/b/1", "3/-/1"}},
        {"same list", {{1, "a", false}, {2, "b", true}, {3, "", true}}, {}, {"2/b/1", "3/-/1"}},
        {"renamed, storage flags changed", {{1, "a", true}, {2, "B", false}, {3, "c", true}}, {}, {"1/a/1", "3/c/1"}},
        {"first removed: the last takes its slot", {{2, "B", false}, {3, "c", true}}, {{3, 2}}, {"3/c/1"}},
        {"one added, one removed", {{3, "c", true}, {4, "d", true}}, {{3, 4}}, {"3/c/1", "4/d/1"}},
        {"all gone", {}, {{}}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        updateList(s.devices);
        EXPECT_EQ(takeWatchLists(), s.watchLists);
        EXPECT_EQ(storageNodes(), s.storageNodes);
    }
    // List changes post no events.
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(DeviceStateCacheTest, PeerReportsPostEventAndNoticeLocalOnlyEvent)
{
    DeviceStateCache_SetLocalDeviceId(kLocal);
    updateList({{1, "peer", true}, {kLocal, "me", true}});
    EXPECT_EQ(connectionStatus(1), "1u");

    DeviceStateCache_UpdateDeviceStatus(1, status(ccd::DEVICE_CONNECTION_STATE_ONLINE));
    // The local device's entry takes the report, but the local status is
    // what counts for it, and nothing is posted.
    DeviceStateCache_UpdateDeviceStatus(kLocal, status(ccd::DEVICE_CONNECTION_STATE_ONLINE));
    DeviceStateCache_UpdateLocalDeviceState(ccd::DEVICE_CONNECTION_STATE_STANDBY);
    // A device not (yet) in the list still reports.
    ccd::DeviceConnectionStatus standby = status(ccd::DEVICE_CONNECTION_STATE_STANDBY);
    standby.set_standby_since(1234);
    DeviceStateCache_UpdateDeviceStatus(7, standby);

    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"1:2", "100:3", "7:3"}));
    EXPECT_EQ(connectionStatus(1), "2");
    EXPECT_EQ(connectionStatus(kLocal), "3");
    EXPECT_EQ(DeviceStateCache_GetLocalDeviceState(), 3);
    EXPECT_EQ(connectionStatus(7), "1u"); // no entry: the default
    EXPECT_EQ(storageNodes(), (std::vector<std::string>{"1/peer/2", "100/me/3"}));
    // Once the list holds it, its entry starts from that report, not from
    // the default: the device is not taken for offline until it reports
    // again. A device listed without an earlier report starts offline.
    updateList({{1, "peer", true}, {kLocal, "me", true}, {7, "new", true}, {8, "quiet", true}});
    EXPECT_EQ(connectionStatus(7), "3@1234");
    EXPECT_EQ(connectionStatus(8), "1u");

    // Notices go out in order, so the local reports would show between these.
    std::vector<Post> posts = posts_.waitFor(2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body,
              R"({"notificationList":{"deviceStatusList":[{"deviceId":1,"deviceConnStatus":"ONLINE"}]}})");
    EXPECT_EQ(posts[1].body,
              R"({"notificationList":{"deviceStatusList":[{"deviceId":7,"deviceConnStatus":"STANDBY"}]}})");
}

TEST_F(DeviceStateCacheTest, DisconnectMarksEveryEntryNotCurrent)
{
    updateList({{1, "a", false}, {2, "b", false}});
    ccd::DeviceConnectionStatus standby = status(ccd::DEVICE_CONNECTION_STATE_STANDBY);
    standby.set_standby_since(55);
    DeviceStateCache_UpdateDeviceStatus(1, status(ccd::DEVICE_CONNECTION_STATE_ONLINE));
    DeviceStateCache_UpdateDeviceStatus(2, standby);
    EXPECT_EQ(connectionStatus(1), "2");
    EXPECT_EQ(connectionStatus(2), "3@55");

    DeviceStateCache_HandleAnsDisconnect();
    EXPECT_EQ(connectionStatus(1), "2u");
    EXPECT_EQ(connectionStatus(2), "3@55u");
    EXPECT_EQ(connectionStatus(3), "1u");

    // A fresh report replaces the whole record of that device only.
    DeviceStateCache_UpdateDeviceStatus(2, status(ccd::DEVICE_CONNECTION_STATE_OFFLINE));
    EXPECT_EQ(connectionStatus(1), "2u");
    EXPECT_EQ(connectionStatus(2), "1");
    takeEvents();

    // The user's modules stop: list emptied, this device reported offline.
    DeviceStateCache_SetLocalDeviceId(kLocal);
    DeviceStateCache_UpdateLocalDeviceState(ccd::DEVICE_CONNECTION_STATE_ONLINE);
    DeviceStateCache_Clear();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"100:2", "100:1"}));
    EXPECT_EQ(connectionStatus(1), "1u");
    EXPECT_EQ(DeviceStateCache_GetLocalDeviceState(), 1);
}

} // namespace
