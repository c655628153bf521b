// The device's own REST resources through a real engine's local service:
// linked devices and device information, activation from the credentials
// the family's applications share in the keychain, command and I/O-stream
// server registrations, configuration, status and the notification stream.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EventManagerPb.h"
#include "cache_credentials.h"
#include "cache_iot.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "ccdi_rpc.pb.h"
#include "esc_testgen.h"
#include "http_svc.h"
#include "local_service_fixture.h"
#include "rudiz_shared_credential_util.h"
#include "virtual_device.h"

namespace http_self_test {
namespace {

using http_test::Answer;
using http_test::Request;

nlohmann::json Json(const Answer& a)
{
    return nlohmann::json::parse(a.body, nullptr, false);
}

int ErrCode(const Answer& a)
{
    nlohmann::json body = Json(a);
    return body.is_object() && body.contains("errCode") ? body["errCode"].get<int>() : 0;
}

std::string ErrStr(const Answer& a)
{
    nlohmann::json body = Json(a);
    return body.is_object() && body.contains("errStr") ? body["errStr"].get<std::string>() : "";
}

// One request and what its answer must carry (0 and null: not looked at).
struct Case {
    std::string method, uri, body;
    int status;
    int errCode;
    const char* bodyOrErrStr; // the whole body of a 200, part of errStr otherwise
    const char* allow;
};

class SelfTest : public LocalServiceTest {
protected:
    // Signs alice in; her X-yub-credential header line.
    std::string SignIn(const std::string& query = "")
    {
        Answer in = Exchange(Request("POST", "/self/v1/apps" + query, Local(), AliceBody()));
        EXPECT_EQ(200, in.status) << in.body;
        nlohmann::json reply = Json(in);
        if (!reply.is_object() || !reply.contains("yubCredentialHeader")) {
            return "";
        }
        vql_ = reply["vqlCredentialHeader"].get<std::string>();
        return "X-yub-credential: " + reply["yubCredentialHeader"].get<std::string>() + "\r\n";
    }

    Answer Send(const std::string& method, const std::string& uri, const std::string& headers,
                const std::string& body = "")
    {
        return Exchange(Request(method, uri, Local() + headers, body));
    }

    void Run(const std::vector<Case>& cases, const std::string& yub)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method + " " + c.uri + " " + c.body);
            Answer a = Send(c.method, c.uri, yub, c.body);
            EXPECT_EQ(c.status, a.status) << a.body;
            if (c.errCode != 0) {
                EXPECT_EQ(c.errCode, ErrCode(a)) << a.body;
            }
            if (c.bodyOrErrStr != nullptr) {
                if (c.status == 200) {
                    EXPECT_EQ(c.bodyOrErrStr, a.body);
                } else {
                    EXPECT_NE(std::string::npos, ErrStr(a).find(c.bodyOrErrStr)) << a.body;
                }
            }
            if (c.allow != nullptr) {
                EXPECT_EQ(c.allow, a.headers["Allow"]);
                EXPECT_EQ("0", a.headers["Content-Length"]);
            }
        }
    }

    std::string Namespace()
    {
        std::string ns;
        EXPECT_EQ(0, Cache_GetNamespace(ns));
        return ns;
    }

    size_t Calls(const std::string& operation) { return standIn_->identity.calls(operation).size(); }

    std::string LastBody(const std::string& operation)
    {
        std::vector<familysvc::ServiceCall> calls = standIn_->identity.calls(operation);
        return calls.empty() ? "" : calls.back().body;
    }

    std::string vql_;
};

TEST_F(SelfTest, EveryResourceNeedsTheLocalCredentialAndMostTheUsersCredential)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    struct Resource {
        const char* method;
        const char* uri;
        bool userCredential;
    };
    const Resource resources[] = {
        {"GET", "/cloud/v1/devices", true},        {"PUT", "/cloud/v1/deviceinfo/7", true},
        {"GET", "/self/v1/deviceinfo", false},     {"PUT", "/self/v1/deviceinfo", true},
        {"GET", "/self/v1/userinfo", true},        {"POST", "/self/v1/activate", false},
        {"POST", "/self/v1/commands", true},       {"POST", "/self/v1/iostreams", true},
        {"POST", "/self/v1/iostrmchannels", true}, {"GET", "/self/v1/config", true},
        {"GET", "/self/v1/notifications", true},   {"GET", "/self/v1/status", true},
    };
    for (const Resource& r : resources) {
        SCOPED_TRACE(std::string(r.method) + " " + r.uri);
        const std::string body = std::string(r.method) == "GET" ? "" : "{}";
        EXPECT_EQ(401, Exchange(Request(r.method, r.uri, "", body)).status);
        if (r.userCredential) {
            Answer a = Send(r.method, r.uri, "X-yub-credential: wrong\r\n", body);
            EXPECT_EQ(401, a.status);
            EXPECT_EQ(19003, ErrCode(a)) << a.body;
        }
    }
    EXPECT_EQ(kAlice, GetCurrentUserId());
}

TEST_F(SelfTest, DevicesAreListedAndOnlyANamedDeviceIsUnlinked)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    familysvc::LinkedDevice phone;
    phone.deviceId = 777;
    phone.deviceClass = "Phone";
    phone.deviceName = "Bob's \"phone\" \\ 1";
    standIn_->identity.PutDevice(kAlice, phone);

    Answer list = Send("GET", "/cloud/v1/devices", yub);
    ASSERT_EQ(200, list.status);
    nlohmann::json body = Json(list);
    ASSERT_TRUE(body.is_object()) << list.body;
    std::map<std::string, nlohmann::json> byId;
    for (const nlohmann::json& d : body["deviceList"]) {
        byId[d["deviceId"].get<std::string>()] = d;
    }
    ASSERT_EQ(1u, byId.count("777")) << list.body;
    EXPECT_EQ(phone.deviceName, byId["777"]["deviceName"]);
    EXPECT_EQ("Phone", byId["777"]["deviceClass"]);
    EXPECT_EQ("OFFLINE", byId["777"]["deviceConnStatus"]);
    EXPECT_EQ(1u, byId.count(std::to_string(VirtualDevice_GetDeviceId()))) << list.body;

    // No request unlinks a device it does not name, this one least of all.
    Run(
        {
            {"DELETE", "/cloud/v1/devices", "", 404, 0, nullptr, nullptr},
            // An empty id is refused before it reaches the resource.
            {"DELETE", "/cloud/v1/devices/", "", 400, 0, nullptr, nullptr},
            {"DELETE", "/cloud/v1/devices/0", "", 400, 19004, "Invalid device ID in URI.", nullptr},
            {"DELETE", "/cloud/v1/devices/12a", "", 400, 19004, nullptr, nullptr},
            {"POST", "/cloud/v1/devices", "", 405, 0, nullptr, "GET, DELETE"},
            {"PUT", "/cloud/v1/devices", "", 405, 0, nullptr, "GET, DELETE"},
        },
        yub);
    EXPECT_EQ(0u, Calls("UnlinkDevice"));
    EXPECT_EQ(kAlice, GetCurrentUserId());

    standIn_->identity.FailNext("UnlinkDevice", 5);
    Answer refused = Send("DELETE", "/cloud/v1/devices/777", yub);
    EXPECT_EQ(500, refused.status);
    EXPECT_EQ(19101, ErrCode(refused));
    EXPECT_NE(std::string::npos, ErrStr(refused).find("Remote device unreachable - CCDIUnlinkDevice -"));
    bool kept = false;
    for (const familysvc::LinkedDevice& d : standIn_->identity.devices(kAlice)) {
        kept = kept || d.deviceId == 777;
    }
    EXPECT_TRUE(kept);

    EXPECT_EQ(200, Send("DELETE", "/cloud/v1/devices/777", yub).status);
    for (const familysvc::LinkedDevice& d : standIn_->identity.devices(kAlice)) {
        EXPECT_NE(777u, d.deviceId);
    }
    EXPECT_EQ(kAlice, GetCurrentUserId());
}

TEST_F(SelfTest, DeviceInformationSendsOnlyWhatItIsGiven)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    const std::string self = std::to_string(VirtualDevice_GetDeviceId());

    EXPECT_EQ(200, Send("PUT", "/cloud/v1/deviceinfo/" + self, yub, "{}").status);
    std::string sent = LastBody("UpdateDeviceInfo");
    EXPECT_NE(std::string::npos, sent.find(self)) << sent;
    EXPECT_EQ(std::string::npos, sent.find("deviceName")) << sent;
    EXPECT_EQ(std::string::npos, sent.find("registrationToken")) << sent;

    EXPECT_EQ(200,
              Send("PUT", "/cloud/v1/deviceinfo/" + self, yub, R"({"deviceName":"den","registrationToken":"push-tok"})")
                  .status);
    sent = LastBody("UpdateDeviceInfo");
    EXPECT_NE(std::string::npos, sent.find("push-tok")) << sent;
    EXPECT_NE(std::string::npos, sent.find("10.0")) << sent;
    EXPECT_NE(std::string::npos, sent.find("den")) << sent;

    EXPECT_EQ(200, Send("PUT", "/self/v1/deviceinfo", yub, R"({"deviceName":"mine","registrationToken":7})").status);
    std::string name;
    for (const familysvc::LinkedDevice& d : standIn_->identity.devices(kAlice)) {
        if (std::to_string(d.deviceId) == self) {
            name = d.deviceName;
        }
    }
    EXPECT_EQ("mine", name);

    // A push token needs the application's id; nothing is sent without it.
    size_t before = Calls("UpdateDeviceInfo");
    const std::string title = CCDGetTitleId();
    CCDSetTitleId("0");
    Answer noApp = Send("PUT", "/cloud/v1/deviceinfo/" + self, yub, R"({"registrationToken":"t"})");
    CCDSetTitleId(title.c_str());
    EXPECT_EQ(500, noApp.status);
    EXPECT_EQ(19101, ErrCode(noApp));
    EXPECT_NE(std::string::npos, ErrStr(noApp).find("Fail to update device info -19009")) << noApp.body;
    EXPECT_EQ(before, Calls("UpdateDeviceInfo"));

    standIn_->identity.FailNext("UpdateDeviceInfo", 5);
    Run(
        {
            {"PUT", "/cloud/v1/deviceinfo/" + self, "{}", 500, 19101, "Fail to update device info", nullptr},
            {"PUT", "/cloud/v1/deviceinfo/" + self, "{not json", 400, 19008, nullptr, nullptr},
            {"PUT", "/cloud/v1/deviceinfo/12a", "{}", 400, 19004, nullptr, nullptr},
            {"PUT", "/cloud/v1/deviceinfo", "{}", 404, 0, nullptr, nullptr},
            {"GET", "/cloud/v1/deviceinfo/" + self, "", 405, 0, nullptr, "PUT"},
            {"POST", "/self/v1/deviceinfo", "", 405, 0, nullptr, "GET, PUT"},
        },
        yub);
}

TEST_F(SelfTest, HardwareInformationIsMadeOnceAndKeptOutOfTheLog)
{
    http_test::LogCapture log(dir_.file("log.txt"));
    Answer first = Send("GET", "/self/v1/deviceinfo", "");
    ASSERT_EQ(200, first.status);
    EXPECT_EQ("text/plain", first.headers["Content-Type"]);
    ASSERT_NE("", first.body);
    EXPECT_EQ(first.body, Send("GET", "/self/v1/deviceinfo", "").body);
    StopEngine();
    StartEngine();
    EXPECT_EQ(first.body, Send("GET", "/self/v1/deviceinfo", "").body);
    EXPECT_EQ(std::string::npos, log.Text().find(first.body));

    Answer put = Send("PUT", "/self/v1/deviceinfo", "", "{}");
    EXPECT_EQ(401, put.status);
    EXPECT_EQ(19003, ErrCode(put));
}

TEST_F(SelfTest, UserInformationCarriesTheCredentialHeaderAndCluster)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    Answer a = Send("GET", "/self/v1/userinfo", yub);
    ASSERT_EQ(200, a.status);
    nlohmann::json body = Json(a);
    EXPECT_EQ(vql_, body["vqlCredentialHeader"]);
    std::string cluster;
    EXPECT_EQ(0, Cache_GetClusterId(cluster));
    EXPECT_EQ(cluster, body["clusterId"]);
    Run({{"POST", "/self/v1/userinfo", "", 405, 0, nullptr, "GET"}}, yub);
}

TEST_F(SelfTest, ServersAreRegisteredUnderTheirIdsWithSafeAddressesOnly)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    Run(
        {
            {"POST", "/self/v1/commands", R"({"port":8080})", 200, 0, R"({"commandId":"100"})", nullptr},
            {"POST", "/self/v1/commands", R"({"port":"8080"})", 400, 19007, "Parameter 'port' missing in request JSON.",
             nullptr},
            {"POST", "/self/v1/commands", "{not json", 400, 19008, nullptr, nullptr},
            {"POST", "/self/v1/iostrmchannels", R"({"port":1000})", 200, 0, R"({"iostreamId":"1"})", nullptr},
            {"POST", "/self/v1/iostrmchannels", R"({"port":1001})", 200, 0, R"({"iostreamId":"2"})", nullptr},
            {"DELETE", "/self/v1/iostrmchannels/1", "", 200, 0, nullptr, nullptr},
            {"POST", "/self/v1/iostrmchannels", R"({"port":1002})", 200, 0, R"({"iostreamId":"1"})", nullptr},
            {"POST", "/self/v1/iostreams", R"({"port":2000})", 200, 0, R"({"iostreamId":"200"})", nullptr},
            {"POST", "/self/v1/iostreams", R"({"ipAddr":"192.0.2.7","port":2001})", 200, 0, R"({"iostreamId":"200"})",
             nullptr},
            // Only a literal IPv4 address and a whole port are taken.
            {"POST", "/self/v1/iostreams", R"({"ipAddr":"a.example","port":2002})", 400, 19007, "ipAddr", nullptr},
            {"POST", "/self/v1/iostreams", R"({"ipAddr":"1.2.3.4\r\n","port":2002})", 400, 19007, nullptr, nullptr},
            {"POST", "/self/v1/iostreams", R"({"ipAddr":"1.2.3.4\u0000x","port":2002})", 400, 19007, nullptr, nullptr},
            {"POST", "/self/v1/iostreams", R"({"port":0})", 400, 19007, nullptr, nullptr},
            {"POST", "/self/v1/iostreams", R"({"port":70000})", 400, 19007, nullptr, nullptr},
            {"POST", "/self/v1/iostreams", R"({"port":4294969296})", 400, 19007, nullptr, nullptr},
            {"POST", "/self/v1/commands", R"({"port":-1})", 400, 19007, nullptr, nullptr},
            {"DELETE", "/self/v1/commands/abc", "", 400, 19199, "Internal Error - Invalid Command ID in URI.", nullptr},
            {"DELETE", "/self/v1/iostreams/abc", "", 400, 19006, "Invalid IOStream ID in URI.", nullptr},
            {"DELETE", "/self/v1/iostreams/4294967297", "", 400, 19006, nullptr, nullptr},
            {"DELETE", "/self/v1/commands/55", "", 200, 0, nullptr, nullptr},
            {"DELETE", "/self/v1/commands", "", 404, 0, nullptr, nullptr},
            {"PUT", "/self/v1/commands", "", 405, 0, nullptr, "POST, DELETE"},
            {"GET", "/self/v1/iostrmchannels", "", 405, 0, nullptr, "POST, DELETE"},
        },
        yub);
    ccd::IotIostreamServer server;
    ASSERT_EQ(0, Cache_GetIotIostreamServer(200, server));
    EXPECT_EQ("192.0.2.7", server.ip_addr());
    EXPECT_EQ(2001u, server.port());

    // The registrations live in the user's record: kept over a restart, gone
    // with the sign-out.
    StopEngine();
    StartEngine();
    ASSERT_EQ(0, Cache_GetIotIostreamServer(200, server));
    EXPECT_EQ(2001u, server.port());
    EXPECT_EQ(0, Cache_GetIotIostreamServer(2, server));
    EXPECT_EQ(200, DeleteApps(yub.substr(18, yub.size() - 20)).status);
    const std::string again = SignIn();
    ASSERT_NE("", again);
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Cache_GetIotIostreamServer(200, server));
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Cache_GetIotIostreamServer(2, server));
}

TEST_F(SelfTest, ChannelsRegisteredAtOnceGetDistinctIdsUpToTheLimit)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    constexpr int kThreads = 20;
    // Owned by the test until every thread is joined.
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            Answer a = Send("POST", "/self/v1/iostrmchannels", yub, "{\"port\":" + std::to_string(3000 + i) + "}");
            nlohmann::json body = Json(a);
            ids[i] = a.status == 200 && body.is_object() ? body["iostreamId"].get<std::string>() : "failed";
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ((size_t)kThreads, distinct.size());
    EXPECT_EQ(0u, distinct.count("failed"));
    for (int id = 1; id <= kThreads; id++) {
        EXPECT_EQ(1u, distinct.count(std::to_string(id))) << id;
    }

    for (int i = kThreads; i < 100; i++) {
        ASSERT_EQ(200, Send("POST", "/self/v1/iostrmchannels", yub, R"({"port":4000})").status);
    }
    Run({{"POST", "/self/v1/iostrmchannels", R"({"port":4001})", 400, 19012, nullptr, nullptr}}, yub);
    EXPECT_EQ("Num iostream exceeds limit", ErrStr(Send("POST", "/self/v1/iostrmchannels", yub, R"({"port":4001})")));
}

TEST_F(SelfTest, ConfigurationAndStatusAnswerAndRefuseAsAsked)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    const std::string self = std::to_string(VirtualDevice_GetDeviceId());
    const std::string foreground = "{\"deviceId\":\"" + self + "\",\"alwaysConnect\":true}";
    auto background = [&](int seconds) {
        return "{\"deviceId\":\"" + self + "\",\"alwaysConnect\":false,\"pollInterval\":" + std::to_string(seconds) +
               "}";
    };
    const char* bad = "Invalid 'pollInterval' value in query.";
    Run(
        {
            {"PUT", "/self/v1/config?alwaysConnect=true", "", 200, 0, nullptr, nullptr},
            {"GET", "/self/v1/config", "", 200, 0, foreground.c_str(), nullptr},
            {"PUT", "/self/v1/config?alwaysConnect=false&pollInterval=600", "", 200, 0, nullptr, nullptr},
            {"GET", "/self/v1/config", "", 200, 0, background(600).c_str(), nullptr},
            {"PUT", "/self/v1/config?alwaysConnect=false&pollInterval=abc", "", 400, 19007, bad, nullptr},
            {"PUT", "/self/v1/config?alwaysConnect=false&pollInterval=10s", "", 200, 0, nullptr, nullptr},
            // A negative or zero interval is refused and the last one stays.
            {"PUT", "/self/v1/config?alwaysConnect=false&pollInterval=-5", "", 400, 19007, bad, nullptr},
            {"PUT", "/self/v1/config?alwaysConnect=false&pollInterval=0", "", 400, 19007, bad, nullptr},
            {"GET", "/self/v1/config", "", 200, 0, background(10).c_str(), nullptr},
            {"PUT", "/self/v1/config?alwaysConnect=false", "", 400, 19007, "Parameter 'pollInterval' missing in query.",
             nullptr},
            {"PUT", "/self/v1/config?alwaysConnect=yes", "", 400, 0, nullptr, nullptr},
            {"PUT", "/self/v1/config", "", 400, 19007, "Parameter 'alwaysConnect' missing in query.", nullptr},
            {"DELETE", "/self/v1/config", "", 405, 0, nullptr, "GET, PUT"},
            {"POST", "/self/v1/status", "", 405, 0, nullptr, "GET"},
            {"POST", "/self/v1/notifications", "", 405, 0, nullptr, "GET"},
        },
        yub);
    Answer yes = Send("PUT", "/self/v1/config?alwaysConnect=yes", yub);
    EXPECT_EQ("", yes.body);

    Answer status = Send("GET", "/self/v1/status", yub);
    ASSERT_EQ(200, status.status);
    nlohmann::json body = Json(status);
    EXPECT_EQ(self, body["deviceId"]);
    EXPECT_EQ("42", body["userId"]);
    EXPECT_TRUE(body["deviceOnline"].is_boolean());

    EXPECT_EQ(200, DeleteApps(yub.substr(18, yub.size() - 20)).status);
    Answer out = Send("GET", "/self/v1/status", yub);
    EXPECT_EQ(401, out.status);
    EXPECT_EQ(19003, ErrCode(out));
}

void Post(const std::function<void(ccd::CcdiEvent&)>& fill)
{
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    fill(*event);
    EventManagerPb_AddEvent(event);
}

TEST_F(SelfTest, NotificationsStreamOneLinePerDeviceOrDatasetEvent)
{
    http_test::LogCapture log(dir_.file("log.txt"));
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    const std::string open = Request("GET", "/self/v1/notifications", Local() + yub);
    http_test::Stream stream(port_, open);
    http_test::Stream other(port_, open);
    ASSERT_TRUE(stream.ReadUntil("\r\n\r\n"));
    ASSERT_TRUE(other.ReadUntil("\r\n\r\n"));
    EXPECT_EQ(0u, stream.text.find("HTTP/1.1 200"));

    Post([](ccd::CcdiEvent& e) {
        e.mutable_device_info_change()->set_device_id(5);
        e.mutable_device_info_change()->set_change_type(ccd::DEVICE_INFO_CHANGE_TYPE_ADDED);
        e.mutable_device_info_change()->set_device_name("a\"b");
    });
    Post([](ccd::CcdiEvent& e) { e.mutable_user_logout()->set_user_id(99); });
    Post([](ccd::CcdiEvent& e) {
        e.mutable_device_connection_change()->set_device_id(6);
        e.mutable_device_connection_change()->mutable_status()->set_state(ccd::DEVICE_CONNECTION_STATE_STANDBY);
    });
    Post([](ccd::CcdiEvent& e) {
        e.mutable_device_connection_change()->set_device_id(7);
        e.mutable_device_connection_change()->mutable_status()->set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
        e.mutable_device_connection_change()->mutable_status()->set_updating(true);
    });
    Post([](ccd::CcdiEvent& e) { e.mutable_dataset_content_change()->set_dataset_id(9); });
    const std::vector<std::string> lines = {
        R"({"deviceInfoChange":{"deviceId":"5","deviceName":"a\"b","deviceInfoChangeType":"LINKED"}})",
        R"({"deviceStatusChange":{"deviceId":"6","deviceConnStatus":"STANDBY"}})",
        R"({"deviceStatusChange":{"deviceId":"7","deviceConnStatus":"UNKNOWN"}})",
        R"({"datasetContentChanges":{"datasetId":"9"}})",
    };
    for (const std::string& line : lines) {
        EXPECT_TRUE(stream.ReadUntil(line + "\r\n")) << line;
    }
    // Every line is one of the three kinds: other events add none.
    std::string body = stream.text.substr(stream.text.find("\r\n\r\n") + 4);
    for (size_t at = 0, end; (end = body.find("\r\n", at)) != std::string::npos; at = end + 2) {
        nlohmann::json line = nlohmann::json::parse(body.substr(at, end - at), nullptr, false);
        ASSERT_TRUE(line.is_object() && line.size() == 1) << body;
        EXPECT_TRUE(line.contains("deviceInfoChange") || line.contains("deviceStatusChange") ||
                    line.contains("datasetContentChanges"))
            << body;
    }

    // A client that hangs up frees its stream without another event.
    stream.Close();
    EXPECT_TRUE(log.WaitFor("Event stream ends: the client has gone"));
    // A stop ends the streams still open.
    StopEngine();
    EXPECT_TRUE(other.ReadToClose());
}

// A client killed while its stream waits (its socket reset) is let go when
// the next event comes, without a line written to it and without an error
// line: the client's end is no failure of the engine.
TEST_F(SelfTest, AClientGoneWhileItsStreamWaitsIsLetGoWithoutAnError)
{
    http_test::LogCapture log(dir_.file("log.txt"));
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    http_test::Stream stream(port_, Request("GET", "/self/v1/notifications", Local() + yub));
    ASSERT_TRUE(stream.ReadUntil("\r\n\r\n"));
    // One line read: the stream has written and gone back to its wait.
    Post([](ccd::CcdiEvent& e) { e.mutable_dataset_content_change()->set_dataset_id(9); });
    ASSERT_TRUE(stream.ReadUntil(R"({"datasetContentChanges":{"datasetId":"9"}})"
                                 "\r\n"));
    stream.Reset();
    Post([](ccd::CcdiEvent& e) { e.mutable_dataset_content_change()->set_dataset_id(10); });
    EXPECT_TRUE(log.WaitFor("Event stream ends: the client has gone"));
    EXPECT_EQ(std::string::npos, log.Text().find("Failed to send")) << log.Text();
    EXPECT_EQ(std::string::npos, log.Text().find("hs->Write fail")) << log.Text();
}

// A burst of events, with events that make no line among them, comes out
// whole, once each and in order (the burst stays inside what the event ring
// holds for a queue that is behind).
TEST_F(SelfTest, NotificationBurstArrivesWholeAndInOrder)
{
    const std::string yub = SignIn();
    ASSERT_NE("", yub);
    http_test::Stream stream(port_, Request("GET", "/self/v1/notifications", Local() + yub));
    ASSERT_TRUE(stream.ReadUntil("\r\n\r\n"));
    constexpr int kEvents = 800;
    std::string expected;
    for (int i = 0; i < kEvents; i++) {
        if (i % 7 == 3) {
            Post([](ccd::CcdiEvent& e) { e.mutable_user_logout()->set_user_id(99); });
        }
        Post([i](ccd::CcdiEvent& e) { e.mutable_dataset_content_change()->set_dataset_id(5000 + (uint64_t)i); });
        expected += R"({"datasetContentChanges":{"datasetId":")" + std::to_string(5000 + i) + "\"}}\r\n";
    }
    ASSERT_TRUE(stream.ReadUntil(R"({"datasetId":")" + std::to_string(5000 + kEvents - 1) + "\"}}\r\n"));
    EXPECT_EQ(stream.text.substr(stream.text.find("\r\n\r\n") + 4), expected);
}

class ActivateTest : public SelfTest {
protected:
    Answer Activate(bool singleSignOn)
    {
        return Send("POST", singleSignOn ? "/self/v1/activate?singleSignOn=true" : "/self/v1/activate", "");
    }
};

TEST_F(ActivateTest, WithoutSharedCredentialsNothingIsTriedAndLocalOnesGo)
{
    Run({{"GET", "/self/v1/activate", "", 405, 0, nullptr, "POST"}}, "");
    size_t calls = standIn_->identity.calls().size();
    for (bool sso : {false, true}) {
        Answer a = Activate(sso);
        EXPECT_EQ(200, a.status) << a.body;
        EXPECT_EQ("", a.body);
    }
    EXPECT_EQ(calls, standIn_->identity.calls().size());

    ASSERT_NE("", SignIn());
    ASSERT_TRUE(VirtualDevice_CredentialFilesExist());
    ASSERT_EQ(0, DeleteCredentialItem(Namespace().c_str(), "device_credential"));
    EXPECT_EQ(200, Activate(false).status);
    EXPECT_EQ(0u, GetCurrentUserId());
    EXPECT_FALSE(VirtualDevice_CredentialFilesExist());
}

TEST_F(ActivateTest, TheCachedUserIsKeptOrReactivatedUnderThisTitle)
{
    ASSERT_NE("", SignIn());
    size_t logins = Calls("Login");
    EXPECT_EQ(200, Activate(false).status);
    EXPECT_EQ(kAlice, GetCurrentUserId());

    Cache_DeactivateUserForMigrate(kAlice);
    EXPECT_EQ(200, Activate(false).status);
    EXPECT_EQ(kAlice, GetCurrentUserId());
    EXPECT_EQ(logins, Calls("Login"));
    // Active again: its session serves the directory.
    VsdsSessionInfo session;
    EXPECT_EQ(0, Cache_GetSessionForVsdsByUser(kAlice, session));
}

TEST_F(ActivateTest, AChangedSharedDeviceReplacesTheLocalOneForTheNextSignIn)
{
    ASSERT_NE("", SignIn());
    const uint64_t guid = (6ull << 32) | 0xabc;
    esctest::CredentialOptions options;
    options.deviceName = "VP00000abc";
    esctest::Credentials creds = esctest::MakeCredentials(standIn_->identity.masterKey(), options);
    rudiz::sharedCredential::DeviceCredential shared;
    shared.set_device_id(guid);
    shared.set_device_creds_clear(std::string(creds.clear.begin(), creds.clear.end()));
    shared.set_device_creds_secret(std::string(creds.secret.begin(), creds.secret.end()));
    shared.set_renewal_token("renewal");
    ASSERT_EQ(0, WriteDeviceCredential(Namespace().c_str(), shared));

    Answer a = Activate(false);
    EXPECT_EQ(200, a.status) << a.body;
    EXPECT_EQ(guid, VirtualDevice_GetDeviceId());
    EXPECT_EQ(0u, GetCurrentUserId());

    Answer in = PostApps(AliceBody());
    ASSERT_EQ(200, in.status) << in.body;
    EXPECT_EQ(std::to_string(guid), Json(in)["deviceId"]);
    EXPECT_NE(std::string::npos, LastBody("LinkDevice").find(std::to_string(guid))) << LastBody("LinkDevice");
}

TEST_F(ActivateTest, SingleSignOnFollowsTheSharedUser)
{
    ASSERT_NE("", SignIn("?singleSignOn=true"));
    rudiz::sharedCredential::UserCredential sharedUser;
    ASSERT_EQ(0, GetUserCredential(Namespace().c_str(), sharedUser));

    // Another title: the shared session is migrated to one of this engine's.
    CCDSetTitleId("77");
    size_t logins = Calls("Login");
    Answer migrated = Activate(true);
    EXPECT_EQ(200, migrated.status) << migrated.body;
    EXPECT_EQ(kAlice, GetCurrentUserId());
    EXPECT_EQ(logins + 1, Calls("Login"));

    // A migration the identity service refuses signs the user out.
    CCDSetTitleId("78");
    standIn_->identity.FailNext("CreateAcceptedPairingToken", 5);
    Answer refused = Activate(true);
    EXPECT_EQ(401, refused.status);
    EXPECT_EQ(19013, ErrCode(refused));
    EXPECT_EQ("Invalid user session", ErrStr(refused));
    EXPECT_EQ(0u, GetCurrentUserId());

    // No shared user: whoever is signed in goes.
    CCDSetTitleId("0a1B");
    ASSERT_NE("", SignIn());
    ASSERT_EQ(0, DeleteCredentialItem(Namespace().c_str(), "user_credential"));
    EXPECT_EQ(200, Activate(true).status);
    EXPECT_EQ(0u, GetCurrentUserId());
}

} // namespace
} // namespace http_self_test
