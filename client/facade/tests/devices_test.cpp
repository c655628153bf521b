// Devices and push registration through the facade: the public device list,
// renaming, and the push token's registration with its one retry after 410.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_events_fixture.h"
#include "fw_json.h"

namespace devices_test {
namespace {

using engine_events_test::ForwardingDelegate;

class DevicesTest : public engine_events_test::EngineEventsTest {
protected:
    void startSignedIn()
    {
        start(std::make_shared<ForwardingDelegate>(0), engine_events_test::kTitleType1, 42);
        VQCCDManager::sharedCCDManager()->userAccount()->setUserName(std::string("ann@example.com"));
    }
    static familysvc::Reply status(int code)
    {
        familysvc::Reply reply;
        reply.status = code;
        reply.contentType = "application/json";
        return reply;
    }
};

std::shared_ptr<VQDevice> record(uint64_t id, const std::string& name, int32_t state, int32_t lanState)
{
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(id);
    device->setDeviceName(name);
    device->setDeviceClass("class " + name);
    device->setConnectionState(state);
    device->setLanConnectionState(lanState);
    return device;
}

TEST(DeviceStatusTest, OnlyTheEnginesThreeStatesPass)
{
    const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 0}, {4, 0}, {7, 0}, {-1, 0}};
    for (const auto& [state, status] : cases) {
        EXPECT_EQ(YUBClientManager::mapVQDeviceConnectionStateToYUBDeviceStatus(state), status) << state;
    }
}

TEST_F(DevicesTest, ChecksComeFirst)
{
    fw::ErrorPtr error;
    EXPECT_FALSE(facade()->getDevicesError(&error));
    EXPECT_EQ(error->code(), -50003);
    start(std::make_shared<ForwardingDelegate>(0));
    error = nullptr;
    EXPECT_FALSE(facade()->getDevicesError(&error));
    EXPECT_EQ(error->code(), -50005);
    error = nullptr;
    EXPECT_EQ(facade()->getDeviceIdWithError(&error), 0u);
    EXPECT_EQ(error->code(), -50005);
    EXPECT_EQ(ccdi_->count("CCDIListLinkedDevices"), 0u);
}

TEST_F(DevicesTest, UnreachableServiceAnswersFromTheCachedDevices)
{
    startSignedIn();
    const auto manager = VQCCDManager::sharedCCDManager();
    manager->setDevices(std::make_shared<const VQCCDManager::DeviceList>(VQCCDManager::DeviceList{
        record(18446744073709551615ull, "pc", 3, 2), record(5, "nas", 0, 1), record(6, "old", 7, -1)}));
    // Both refreshes fail: the list kept from before is the answer.
    ccdi_->script("CCDIListLinkedDevices", -9601);
    ccdi_->script("CCDIListLinkedDevices", -9601);
    const size_t before = ccdi_->count("CCDIListLinkedDevices");
    fw::ErrorPtr error = YUBErrorManager::errorWithErrorCode(-1);
    const auto devices = facade()->getDevicesError(&error);
    ASSERT_TRUE(devices);
    EXPECT_FALSE(error);
    const auto asked = ccdi_->inputs<ccd::ListLinkedDevicesInput>("CCDIListLinkedDevices");
    ASSERT_EQ(asked.size(), before + 2);
    EXPECT_FALSE(asked[before].only_use_cache());
    EXPECT_TRUE(asked[before + 1].only_use_cache());
    std::vector<std::string> shown;
    for (const auto& device : *devices) {
        shown.push_back(std::to_string(device->deviceId()) + " " + device->name() + " " + device->className() + " " +
                        std::to_string(device->status()) + "/" + std::to_string(device->lanStatus()));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"18446744073709551615 pc class pc 3/2", "5 nas class nas 0/1",
                                               "6 old class old 0/0"}));
}

TEST_F(DevicesTest, RenameAndMessagesNeedTheirArguments)
{
    startPushService();
    startSignedIn();
    const auto renames = [this] { return localRequests("/cloud/v1/deviceinfo"); };
    EXPECT_EQ(facade()->updateDevice(0, std::string("n"))->code(), -50009);
    EXPECT_EQ(facade()->updateDevice(7, std::nullopt)->code(), -50009);
    EXPECT_EQ(renames(), 0u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(facade()->pushNotificationToAppName(std::string("Photos"), std::string("ann"), std::nullopt)->code(),
                  -50009);
    }
    EXPECT_EQ(facade()->pushNotificationToAppName(std::nullopt, std::string("ann"), std::string("hi"))->code(), -50009);
    EXPECT_TRUE(push_.calls().empty());

    service_.Script("PUT", "/cloud/v1/deviceinfo", status(200));
    EXPECT_FALSE(facade()->updateDevice(7, std::string("Living room")));
    const auto requests = service_.requests();
    ASSERT_EQ(renames(), 1u);
    EXPECT_EQ(requests.back().target, "/cloud/v1/deviceinfo/7");
    EXPECT_EQ(fw::JSON::parse(requests.back().body), fw::JSON::parse(R"({"deviceName":"Living room"})"));

    scriptInfraDomains(1);
    EXPECT_FALSE(facade()->pushNotificationToAppName(std::string("Photos"), std::string("ann"), std::string("hi")));
    ASSERT_EQ(push_.calls().size(), 1u);
    EXPECT_EQ(fw::JSON::parse(push_.calls()[0].body), fw::JSON::parse(R"({"Tags":["ann","Photos"],"Message":"hi"})"));
    // A failure comes back wrapped.
    push_.ScriptReply(500);
    scriptInfraDomains(1);
    const auto failed = facade()->pushNotificationToAppName(std::string("Photos"), std::string("ann"), std::string("hi"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), -50000);
    ASSERT_TRUE(failed->underlyingError());
    EXPECT_EQ(failed->underlyingError()->code(), 500);
}

TEST_F(DevicesTest, RegistrationGoneIsObtainedAndWrittenOnceMore)
{
    startPushService();
    startSignedIn();
    struct Case {
        const char* name;
        std::vector<int> upserts; // the scripted answers of the writes
        std::string registration; // stored afterwards
        int64_t code;             // 0: no error; else the wrapped error's underlying code
    };
    const Case cases[] = {
        {"gone once", {410, 200}, "reg-2", 0},
        {"gone twice", {410, 410}, "reg-4", 410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.Script("PUT", "/self/v1/deviceinfo", status(200));
        const size_t seen = push_.calls().size();
        // obtain, write, obtain, write; each asks for the domain.
        push_.ScriptReply(201, R"({"RegistrationId":")" + std::string(c.registration == "reg-2" ? "reg-1" : "reg-3") +
                                   R"("})");
        push_.ScriptReply(c.upserts[0]);
        push_.ScriptReply(201, R"({"RegistrationId":")" + c.registration + R"("})");
        push_.ScriptReply(c.upserts[1]);
        scriptInfraDomains(4);
        const auto error = facade()->updateRegisterToken(std::string("tok"), std::string("Photos"));
        if (c.code == 0) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), -50000);
            ASSERT_TRUE(error->underlyingError());
            EXPECT_EQ(error->underlyingError()->code(), c.code);
            EXPECT_EQ(error->underlyingError()->domain(), kCcdErrorDomain);
        }
        EXPECT_EQ(facade()->pushRegistrationId(), c.registration);
        EXPECT_EQ(facade()->pushRegistrationAppName(), "Photos");
        const auto calls = push_.calls();
        ASSERT_EQ(calls.size(), seen + 4);
        EXPECT_EQ(calls[seen].method, "POST");
        EXPECT_EQ(calls[seen + 1].method, "PUT");
        EXPECT_EQ(calls[seen + 3].method, "PUT");
        EXPECT_EQ(calls[seen + 3].path, "/notifications/v1/registrations/" + c.registration);
        EXPECT_EQ(fw::JSON::parse(service_.requests().back().body), fw::JSON::parse(R"({"registrationToken":"tok"})"));
    }
    // An answer without a registration id: no registration is written.
    service_.Script("PUT", "/self/v1/deviceinfo", status(200));
    push_.ScriptReply(201, "created");
    scriptInfraDomains(1);
    const size_t before = push_.calls().size();
    const auto noId = facade()->updateRegisterToken(std::string("tok"), std::string("Photos"));
    ASSERT_TRUE(noId);
    EXPECT_EQ(noId->code(), -50000);
    EXPECT_EQ(push_.calls().size(), before + 1);
    EXPECT_FALSE(facade()->pushRegistrationId());

    // The local service refusing the token: nothing goes to the push service.
    familysvc::Reply refused = status(500);
    service_.Script("PUT", "/self/v1/deviceinfo", refused);
    const size_t seen = push_.calls().size();
    const auto error = facade()->updateRegisterToken(std::string("tok"), std::string("Photos"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50000);
    EXPECT_EQ(push_.calls().size(), seen);
    EXPECT_EQ(facade()->updateRegisterToken(std::nullopt, std::string("Photos"))->code(), -50009);
}

} // namespace
} // namespace devices_test
