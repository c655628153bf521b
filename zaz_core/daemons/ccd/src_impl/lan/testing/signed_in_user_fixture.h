// A signed-in user in the engine cache, on a fresh storage root per test,
// with the event queue and the device state cache running and this device's
// credentials loaded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cache_player.h"
#include "ccdi_rpc.pb.h"
#include "test_support.h"
#include "vpl_mdns_fake.h"

namespace engine_test {

// Loads this device's credentials once per process (under a random master
// key unless UseDeviceKeys came first); its id.
uint64_t LocalDeviceId();
// The master key and configuration record the credentials are minted for,
// such as the identity stand-in's.
void UseDeviceKeys(const uint8_t masterKey[16], const std::vector<uint8_t>& configRecord);

// One directory storage record: the node id, its type and its routes as
// {route type, server, {port type, port}...}.
struct Port {
    int type;
    int port;
};
struct Access {
    int routeType;
    std::string server;
    std::vector<Port> ports;
};
rudiz::vsDirectory::UserStorage StorageNode(uint64_t id, int storageType, const std::vector<Access>& routes);
rudiz::vsDirectory::DeviceInfo Device(uint64_t id, const std::string& name);

// An announcement of the engine's service on the LAN, at 127.0.0.2.
vplmdns::FakeBackend::Service Announcement(const std::string& name, uint16_t port);
// Polls a condition another thread makes true (not a time assertion): false
// when it has not come true after some seconds.
bool WaitUntil(const std::function<bool()>& done);

// The items of the user's cache marked stale since it was signed in or since
// the last call, as six digits ("100000": the datasets); they count as valid
// again afterwards. Empty when the user is not signed in.
std::string TakeStaleItems(uint64_t userId);

// Stands in for the monitor thread of the user's activation, which would ask
// the directory: each refresh pass answers every caller waiting for one with
// the result given, and is counted.
class RefreshPasses {
public:
    explicit RefreshPasses(uint64_t userId, int result = 0);
    ~RefreshPasses();
    RefreshPasses(const RefreshPasses&) = delete;
    RefreshPasses& operator=(const RefreshPasses&) = delete;

    void setResult(int result) { result_ = result; }
    // The passes that answered a caller.
    int count() const { return count_; }

private:
    uint64_t userId_;
    std::atomic<int> result_;
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SignedInUserTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the user into slot 0 (session handle 0x5e55, activation id 7,
    // cluster id 7, every cached item valid) with these linked devices and
    // storage nodes.
    CachePlayer* SignIn(uint64_t userId, const std::vector<rudiz::vsDirectory::DeviceInfo>& devices = {},
                        const std::vector<rudiz::vsDirectory::UserStorage>& nodes = {});
    void SignOut();
    // Events posted since SetUp (or the last call).
    std::vector<ccd::CcdiEvent> TakeEvents();

    zaz::test::TempDir root_;
    uint64_t queue_ = 0;
};

} // namespace engine_test
