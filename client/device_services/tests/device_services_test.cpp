#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "signed_in_phone.h"

#include "client_log.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_json.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "manual_clock.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_data_access_service.h"
#include "yub_error_manager.h"
#include "yub_messaging_api.h"

namespace device_services_test {
namespace {

constexpr uint64_t kUser = 7;
constexpr uint64_t kPhone = 1;
constexpr uint64_t kOther = 2;

familysvc::Reply status(int code)
{
    familysvc::Reply reply;
    reply.status = code;
    reply.contentType = "application/json";
    return reply;
}

// The code under the layer's -50000 (the engine's code), or the code itself.
int64_t engineCode(const fw::ErrorPtr& error)
{
    return error && error->underlyingError() ? error->underlyingError()->code() : (error ? error->code() : 0);
}

fw::Dictionary object(const std::optional<std::string>& text)
{
    std::optional<fw::Value> value = text ? fw::JSON::parse(*text) : std::nullopt;
    return value && value->asDictionary() ? *value->asDictionary() : fw::Dictionary();
}

class DeviceServicesTest : public ::testing::Test {
protected:
    void SetUp() override { device_services_testing::signInPhone(view_, facade_, service_, kUser, kPhone); }
    void TearDown() override
    {
        view_->setCcdlhCommander(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }

    std::vector<familysvc::Request> sent(const std::string& prefix) const
    {
        std::vector<familysvc::Request> found;
        for (const familysvc::Request& request : service_.requests()) {
            if (request.path.starts_with(prefix)) {
                found.push_back(request);
            }
        }
        return found;
    }
    // The index's entries as "<sendTime> <dataStoreId>".
    std::vector<std::string> entries(const std::string& indexId) const
    {
        std::vector<std::string> out;
        const fw::Dictionary index = object(service_.store(indexId));
        const auto list = index.find("message");
        if (list == index.end() || list->second.asArray() == nullptr) {
            return out;
        }
        for (const fw::Value& entry : *list->second.asArray()) {
            out.push_back(entry.find("sendTime")->stringValue() + " " + entry.find("dataStoreId")->stringValue());
        }
        return out;
    }

    fw::testing::TempAppRoot root_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    localsvc::LocalServiceFake service_;
    YUBDataAccessService data_;
    YUBMessagingApi messaging_;
};

TEST_F(DeviceServicesTest, DataAccessChecksTheLayerAndPassesBodiesThroughExactly)
{
    const struct {
        const char* name;
        bool started;
        bool loggedIn;
        int64_t code;
    } layers[] = {{"before launch, account stored", false, true, -50003}, {"signed out", true, false, -50005}};
    for (const auto& c : layers) {
        SCOPED_TRACE(c.name);
        facade_->setStarted(c.started);
        facade_->setLoggedIn(c.loggedIn);
        fw::ErrorPtr error;
        EXPECT_FALSE(data_.getEndpointListsWithError(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        const fw::ErrorPtr written = data_.setStoreContentsWithStoreId("s", 0, "{}");
        ASSERT_TRUE(written);
        EXPECT_EQ(written->code(), c.code);
    }
    EXPECT_TRUE(service_.requests().empty());
    facade_->setStarted(true);
    facade_->setLoggedIn(true);

    fw::ErrorPtr error;
    EXPECT_FALSE(data_.getStoreContentsWithStoreId("never", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kYubErrorDomain);
    EXPECT_EQ(error->code(), -50000);
    EXPECT_EQ(engineCode(error), 404);

    const std::string body = " {\"a\": [1, 2]}\n";
    EXPECT_FALSE(data_.setStoreContentsWithStoreId("kept", 0, body));
    EXPECT_EQ(service_.storeTimeToLive("kept"), std::nullopt);
    EXPECT_FALSE(data_.setStoreContentsWithStoreId("brief", 90.7, "x"));
    EXPECT_EQ(service_.storeTimeToLive("brief"), std::optional<std::string>("90"));
    const auto read = data_.getStoreContentsWithStoreId("kept", &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes(), body);
    EXPECT_FALSE(error);
    EXPECT_EQ(sent("/das/").back().header("x-das-userid"), "7");
    EXPECT_TRUE(data_.getStoreContentsWithStoreId("kept", nullptr));

    service_.Script("GET", "/das/cloud/v1/tsData", status(200));
    EXPECT_TRUE(data_.getSessionDataWithEndpointId("e 1", "ev", 10.9, 5, 0, std::nullopt, nullptr));
    const familysvc::Request query = sent("/das/cloud/v1/tsData").back();
    EXPECT_EQ(query.params.count("limit"), 0u);
    EXPECT_EQ(query.params.count("tsSessionId"), 0u);
    EXPECT_EQ(query.params.find("endpointId")->second, "e 1");

    service_.Script("PUT", "/das/cloud/v1/endpoints/", status(201));
    const fw::ErrorPtr created = data_.setEndpointAttributesWithEndpointId("e", "{}");
    ASSERT_TRUE(created);
    EXPECT_EQ(engineCode(created), 201);
}

TEST_F(DeviceServicesTest, TheFirstStoredMessageWritesItsSlotAndAOneEntryIndexAndAnnouncesIt)
{
    zaz::faults::ManualClock clock;
    fw::ErrorPtr error;
    EXPECT_EQ(messaging_.sendMessageToDeviceId(kOther, "hello \"there\"", &error), std::nullopt);
    EXPECT_FALSE(error);
    EXPECT_EQ(entries("msg-1-2"), (std::vector<std::string>{"1797465600.000 msg-1-2-data-0"}));
    EXPECT_EQ(object(service_.store("msg-1-2")).at("lastSentTime").stringValue(), "1797465600.000");
    EXPECT_EQ(object(service_.store("msg-1-2-data-0")).at("data").stringValue(), "hello \"there\"");
    EXPECT_EQ(service_.storeTimeToLive("msg-1-2"), std::nullopt);

    // Slot, index, announcement, in that order.
    const std::vector<familysvc::Request> writes = sent("/das/cloud/v1/stores/7/");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].path, "/das/cloud/v1/stores/7/msg-1-2-data-0");
    EXPECT_EQ(writes[2].path, "/das/cloud/v1/stores/7/msg-1-2");
    const std::vector<familysvc::Request> notices = sent("/peer/v1/messages/");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].path, "/peer/v1/messages/2");
    EXPECT_EQ(object(notices[0].body).at("data").stringValue(),
              fw::Data(std::string("#MSGv1**********")).base64EncodedString());
    EXPECT_EQ(client_log::textForTesting().find("there"), std::string::npos);
}

TEST_F(DeviceServicesTest, SendsInOneMillisecondGetIncreasingTimesAndTheThirtyThirdTakesTheOldestSlot)
{
    zaz::faults::ManualClock clock;
    for (int i = 0; i < 32; ++i) {
        fw::ErrorPtr error;
        EXPECT_EQ(messaging_.sendMessageToDeviceId(kOther, "m" + std::to_string(i), &error), std::nullopt);
        ASSERT_FALSE(error);
    }
    const std::vector<std::string> full = entries("msg-1-2");
    ASSERT_EQ(full.size(), 32u);
    EXPECT_EQ(full[0], "1797465600.000 msg-1-2-data-0");
    EXPECT_EQ(full[1], "1797465600.001 msg-1-2-data-1");
    EXPECT_EQ(full[31], "1797465600.031 msg-1-2-data-31");

    clock.Advance(5000000);
    fw::ErrorPtr error;
    EXPECT_EQ(messaging_.sendMessageToDeviceId(kOther, "m32", &error),
              std::optional<std::vector<std::string>>(std::vector<std::string>{"1797465600.000"}));
    EXPECT_FALSE(error);
    const std::vector<std::string> after = entries("msg-1-2");
    ASSERT_EQ(after.size(), 32u);
    EXPECT_EQ(after[0], "1797465605.000 msg-1-2-data-0");
    EXPECT_EQ(object(service_.store("msg-1-2-data-0")).at("data").stringValue(), "m32");

    // A clock stepped back still gives a time after the index's last.
    clock.SetWall(zaz::faults::ManualClock::kDefaultWall);
    EXPECT_EQ(messaging_.sendMessageToDeviceId(kOther, "m33", &error),
              std::optional<std::vector<std::string>>(std::vector<std::string>{"1797465600.001"}));
    EXPECT_EQ(entries("msg-1-2")[1], "1797465605.001 msg-1-2-data-1");
}

TEST_F(DeviceServicesTest, AFailedSlotWriteLeavesNoIndexEntryWithoutItsSlot)
{
    ASSERT_EQ(messaging_.sendMessageToDeviceId(kOther, "first", nullptr), std::nullopt);
    service_.Script("PUT", "/das/cloud/v1/stores/7/msg-1-2-data-1", status(500));
    fw::ErrorPtr error;
    EXPECT_EQ(messaging_.sendMessageToDeviceId(kOther, "second", &error), std::nullopt);
    ASSERT_TRUE(error);
    // The data access service's error, wrapped once more.
    EXPECT_EQ(error->code(), -50000);
    ASSERT_TRUE(error->underlyingError());
    EXPECT_EQ(engineCode(error->underlyingError()), 500);
    for (const std::string& entry : entries("msg-1-2")) {
        EXPECT_TRUE(service_.store(entry.substr(entry.find(' ') + 1))) << entry;
    }
    EXPECT_EQ(entries("msg-1-2").size(), 1u);
    EXPECT_EQ(sent("/peer/v1/messages/").size(), 1u);
}

TEST_F(DeviceServicesTest, ConcurrentStoredSendsToOneDeviceEachKeepTheirOwnSlot)
{
    constexpr int kPerThread = 6;
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                fw::ErrorPtr error;
                messaging_.sendMessageToDeviceId(kOther, "t" + std::to_string(t) + "-" + std::to_string(i), &error);
                EXPECT_FALSE(error);
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    const std::vector<std::string> index = entries("msg-1-2");
    ASSERT_EQ(index.size(), 2u * kPerThread);
    std::set<std::string> slots;
    for (const std::string& entry : index) {
        slots.insert(entry.substr(entry.find(' ') + 1));
    }
    EXPECT_EQ(slots.size(), 2u * kPerThread);
}

// Collects a read's handler calls until `count` came. The calls land in a
// state the handler shares: the read goes on after its last message (the
// read notice's answer), and a notice cut short when the case ends and its
// stand-in stops still calls the handler, after the case is gone.
class Handed {
public:
    YUBMessagingApi::ContentHandler handler()
    {
        return [state = state_](uint64_t source, const std::optional<std::string>& time,
                                const std::optional<std::string>& data, const fw::ErrorPtr& error) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->calls.push_back(std::to_string(source) + " " + time.value_or("-") + " " + data.value_or("-") +
                                   (error ? " error " + std::to_string(engineCode(error)) : ""));
            state->changed.notify_all();
        };
    }
    std::vector<std::string> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->calls.size() >= count; });
        return state_->calls;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(DeviceServicesTest, AReadHandsUnreadMessagesOverBySendTimeAndTheMarkOnlyGrows)
{
    // Device 2's ring after a replacement put its newest message first.
    service_.PutStore("msg-2-1", R"({"lastSentTime":"30.000","message":[)"
                                 R"({"sendTime":"30.000","dataStoreId":"msg-2-1-data-0"},)"
                                 R"({"sendTime":"10.000","dataStoreId":"msg-2-1-data-1"},)"
                                 R"({"sendTime":"5.000","dataStoreId":"msg-2-1-data-2"},)"
                                 R"({"sendTime":"20.000","dataStoreId":"msg-2-1-data-3"}]})");
    for (const char* slot : {"0", "1", "2", "3"}) {
        service_.PutStore(std::string("msg-2-1-data-") + slot, std::string(R"({"data":"d)") + slot + "\"}");
    }
    service_.PutStore("rmsg-2-1", R"({"lastReadTime":"5.000"})");

    Handed handed;
    fw::ErrorPtr error;
    const auto unread = messaging_.readMessageAsyncFromDeviceId(kOther, handed.handler(), &error);
    ASSERT_TRUE(unread);
    EXPECT_FALSE(error);
    std::vector<std::string> times;
    for (const YUBMessageIndex& index : *unread) {
        EXPECT_EQ(index.srcDeviceId(), kOther);
        times.push_back(index.sendTime());
    }
    EXPECT_EQ(times, (std::vector<std::string>{"10.000", "20.000", "30.000"}));
    EXPECT_EQ(handed.waitFor(3), (std::vector<std::string>{"2 10.000 d1", "2 20.000 d3", "2 30.000 d0"}));
    // The two reads, then a slot read, a mark and a notice per message.
    ASSERT_TRUE(service_.waitForRequests(2 + 3 * 3));
    // Each mark written is later than the one before it.
    std::vector<std::string> marks;
    for (const familysvc::Request& put : sent("/das/cloud/v1/stores/7/rmsg-2-1")) {
        if (put.method == "PUT") {
            marks.push_back(object(put.body).at("lastReadTime").stringValue());
        }
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"10.000", "20.000", "30.000"}));
    EXPECT_EQ(object(service_.store("rmsg-2-1")).at("lastReadTime").stringValue(), "30.000");
    EXPECT_EQ(sent("/peer/v1/messages/2").size(), 3u);

    Handed none;
    EXPECT_EQ(messaging_.readMessageAsyncFromDeviceId(9, none.handler(), &error)->size(), 0u);
    EXPECT_FALSE(error);
}

TEST_F(DeviceServicesTest, UniDirectionalMessagesRefuseTheAnnouncementFormAndLastReadTimesReadTheMark)
{
    const fw::ErrorPtr refused = messaging_.sendUniDirMessageToDeviceId(kOther, fw::Data(std::string("#MSGx")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), -50009);
    EXPECT_EQ(messaging_.sendUniDirMessageToDeviceId(kOther, fw::Data(std::string("#RMSG")))->code(), -50009);
    EXPECT_TRUE(sent("/peer/").empty());
    EXPECT_FALSE(messaging_.sendUniDirMessageToDeviceId(kOther, fw::Data(std::string("a #MSG"))));
    ASSERT_EQ(sent("/peer/").size(), 1u);
    EXPECT_EQ(object(sent("/peer/")[0].body).at("data").stringValue(),
              fw::Data(std::string("a #MSG")).base64EncodedString());

    fw::ErrorPtr error = YUBErrorManager::errorWithErrorCode(-50009);
    EXPECT_EQ(messaging_.getLastReadTimeWithDeviceId(kOther, &error), std::nullopt);
    EXPECT_FALSE(error);
    service_.PutStore("rmsg-1-2", R"({"lastReadTime":"12.345"})");
    EXPECT_EQ(messaging_.getLastReadTimeWithDeviceId(kOther, &error), std::optional<std::string>("12.345"));

    facade_->setLoggedIn(false);
    EXPECT_EQ(messaging_.sendMessageToDeviceId(kOther, "x", &error), std::nullopt);
    EXPECT_EQ(error->code(), -50005);
}

} // namespace
} // namespace device_services_test
