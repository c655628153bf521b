#include <functional>
#include <mutex>
#include <thread>

#include "fw_json.h"
#include "fw_run_loop.h"
#include "local_service_test_support.h"
#include "vq_records.h"

namespace yub_ccdlh_calls_test {
namespace {

using local_service_test::reply;

class CallsTest : public local_service_test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserId(42);
        view_.setUserAccount(account);
        view_.setYubCredential(std::string("CRED"));
        view_.setIotFilesDatasetId(77);
        view_.setQuilletDatasetId(500);
        view_.setLocalDevice(device(9));
        view_.setQuilletServer(device(600));
        view_.setMediaServer(device(31));
    }
    static std::shared_ptr<VQDevice> device(uint64_t id)
    {
        auto d = std::make_shared<VQDevice>();
        d->setDeviceId(id);
        return d;
    }
    familysvc::Request last() const
    {
        const std::vector<familysvc::Request> all = service_.requests();
        return all.empty() ? familysvc::Request{} : all.back();
    }
};

TEST_F(CallsTest, EachCallSendsItsMethodTargetHeadersAndBody)
{
    YUBCCDLHCommander& c = *commander_;
    const auto quillet = device(500);
    const auto pc = device(8);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* method;
        std::string target;
        std::string body;
        bool credential;
        bool user;
    };
    const Case cases[] = {
        {"userinfo", [&] { c.getVqlInfo(); }, "GET", "/self/v1/userinfo", "", true, false},
        {"activate", [&] { c.activate(); }, "POST", "/self/v1/activate?singleSignOn=false", "", true, true},
        {"login", [&] { c.loginWithBody("{\"a\":1}", nullptr); }, "POST", "/self/v1/apps?singleSignOn=false",
         "{\"a\":1}", true, true},
        {"device name", [&] { c.updateDevice(5, std::string("Anna's \"Phone\"")); }, "PUT",
         "/cloud/v1/deviceinfo/5", R"({"deviceName":"Anna's \"Phone\""})", true, true},
        {"token", [&] { c.updateRegisterToken(std::string("tok")); }, "PUT", "/self/v1/deviceinfo",
         R"({"registrationToken":"tok"})", true, true},
        {"hardware", [&] { c.getHardwareInfoWithError(nullptr); }, "GET", "/self/v1/deviceinfo", "", true, true},
        {"cloud pc", [&] { c.getNetowrkInfoOfCloudPcAndReturnIps(nullptr, nullptr); }, "GET",
         "/minidms/deviceinfo/31", "", false, false},
        {"pin", [&] { c.addWhitelistWithFile(std::string("/a?b#c/d e"), std::string("o\"1")); }, "PUT",
         "/minidms/pin/a%3Fb%23c/d%20e", R"({"sourceDeviceId":9,"sourceObjectId":"o\"1"})", false, false},
        {"pin without object", [&] { c.addWhitelistWithFile(std::string("/x"), std::nullopt); }, "PUT",
         "/minidms/pin/x", R"({"sourceDeviceId":9})", false, false},
        {"pin url", [&] { c.getUrlOfWhitelistWithFile(std::string("/p/../q")); }, "GET", "/minidms/pin/p/%2E%2E/q", "",
         false, false},
        {"vistrel", [&] { c.deleteVistrelItemByTitle("x&y/z", "a&b=c"); }, "DELETE",
         "/vistrel/file/x&y%2Fz?compId=a%26b%3Dc", "", false, false},
        {"vistrel dots", [&] { c.deleteVistrelItemByTitle("..", "c"); }, "DELETE", "/vistrel/file/%2E%2E?compId=c", "",
         false, false},
        {"rexe", [&] { c.executeRemoteProcessInDevice(*pc, "my app/1", "k", "1.0/2", std::string("P"), nullptr,
                                                      nullptr); },
         "POST", "/rexe/execute/8/my%20app%2F1/k/1.0%2F2", "P", false, false},
        {"rexe synced folder", [&] { c.executeRemoteProcessInDevice(*quillet, "a", "k", "1", std::nullopt, nullptr,
                                                                   nullptr); },
         "POST", "/rexe/execute/600/a/k/1", "", false, false},
        {"all changes", [&] { c.getAllChangeListWithResultData(nullptr); }, "GET", "/cloud/v2/filechanges/77", "",
         true, false},
        {"changes since", [&] { c.getChangeListWithChangeSince(3, 0, nullptr); }, "GET",
         "/cloud/v2/filechanges/77?changeSince=3", "", true, false},
        {"changes max", [&] { c.getChangeListWithChangeSince(3, 50, nullptr); }, "GET",
         "/cloud/v2/filechanges/77?changeSince=3&max=50", "", true, false},
        {"endpoints", [&] { c.getEndpointListsWithUserId(1234, nullptr); }, "GET",
         "/das/cloud/v1/endpoints?userId=1234", "", true, true},
        {"endpoint", [&] { c.setEndpointAttributesWithUserId(1234, "a/b&c", "{}"); }, "PUT",
         "/das/cloud/v1/endpoints/1234/a%2Fb&c", "{}", true, true},
        {"session", [&] { c.getSessionAttributesWithUserId(1, "e/1", "s/1", nullptr); }, "GET",
         "/das/cloud/v1/tsSessions/1/e%2F1/s%2F1", "", true, true},
        {"session data", [&] { c.getSessionDataWithUserId(1, "a/b&c", "ev t", 1.9, -1.9, 0, std::nullopt, nullptr); },
         "GET", "/das/cloud/v1/tsData?userId=1&endpointId=a%2Fb%26c&event=ev%20t&startTime=1&duration=-1", "",
         true, true},
        {"session data limit", [&] { c.getSessionDataWithUserId(1, "e", "v", 0, 0, 10, std::string("s&1"), nullptr); },
         "GET", "/das/cloud/v1/tsData?userId=1&endpointId=e&event=v&startTime=0&duration=0&limit=10&tsSessionId=s%261",
         "", true, true},
        {"record", [&] { c.setSessionDataWithUserId(1, "e\"1", std::nullopt, 0, 5.7, "t", "[1,2]"); }, "POST",
         "/das/cloud/v1/tsData", R"({"userId":"1","endpointId":"e\"1","startClock":"5","tsType":"t","tsData":[1,2]})",
         true, true},
        {"record full", [&] { c.setSessionDataWithUserId(1, "e", std::string("s"), -3.5, 2, "t", "{\"k\":1}"); }, "POST",
         "/das/cloud/v1/tsData",
         R"({"userId":"1","endpointId":"e","tsSessionId":"s","currClock":"-3","startClock":"2","tsType":"t","tsData":{"k":1}})",
         true, true},
        {"store", [&] { c.getStoreContentsWithUserId(2, "s 1", nullptr); }, "GET", "/das/cloud/v1/stores/2/s%201", "",
         true, true},
        {"message", [&] { c.sendUniDirMessageToDstDeviceId(18446744073709551615ull, fw::Data(std::string("QUJD"))); },
         "POST", "/peer/v1/messages/18446744073709551615", R"({"data":"QUJD"})", true, false},
    };
    for (const Case& k : cases) {
        const size_t before = service_.requests().size();
        k.call();
        ASSERT_EQ(service_.requests().size(), before + 1) << k.name;
        const familysvc::Request r = last();
        EXPECT_EQ(r.method, k.method) << k.name;
        EXPECT_EQ(r.target, k.target) << k.name;
        EXPECT_EQ(r.body, k.body) << k.name;
        EXPECT_EQ(r.header("x-yub-credential"), k.credential ? "CRED" : "") << k.name;
        EXPECT_EQ(r.header("x-das-userid"), k.user ? "42" : "") << k.name;
        EXPECT_EQ(r.header("x-zaz-local"), service_.credential()) << k.name;
        if (!k.body.empty() && k.body.front() == '{') {
            EXPECT_TRUE(fw::JSON::parse(r.body)) << k.name;
        }
    }
}

TEST_F(CallsTest, DefaultAnswersOfTheStandIn)
{
    YUBCCDLHCommander& c = *commander_;
    EXPECT_EQ(c.activate(), nullptr);
    std::optional<fw::Data> login;
    EXPECT_EQ(c.loginWithBody(R"({"password":"pw"})", &login), nullptr);
    ASSERT_TRUE(login);
    std::optional<fw::Value> apps = fw::JSON::parse(*login);
    ASSERT_TRUE(apps && apps->asDictionary());
    EXPECT_TRUE(apps->asDictionary()->count("yubCredentialHeader"));
    std::optional<fw::Dictionary> info = c.getVqlInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->count("vqlCredentialHeader"));
    fw::Array addresses;
    EXPECT_TRUE(c.getNetowrkInfoOfCloudPcAndReturnIps(&addresses, nullptr));
    EXPECT_EQ(addresses, fw::Array{fw::Value("127.0.0.1")});
}

TEST_F(CallsTest, NothingSentForMissingOrInvalidValues)
{
    YUBCCDLHCommander& c = *commander_;
    EXPECT_EQ(c.updateDevice(5, std::nullopt), nullptr);
    EXPECT_EQ(c.updateRegisterToken(std::nullopt), nullptr);
    EXPECT_FALSE(c.addWhitelistWithFile(std::nullopt, std::string("o")));
    const fw::ErrorPtr notJson = c.setSessionDataWithUserId(1, "e", std::nullopt, 0, 0, "t", "{oops");
    ASSERT_NE(notJson, nullptr);
    EXPECT_EQ(notJson->domain(), kVQParameterErrorDomain);
    EXPECT_EQ(notJson->code(), kVQParameterErrorCode);
    const fw::ErrorPtr notText = c.sendUniDirMessageToDstDeviceId(1, fw::Data(std::string("\xFF")));
    ASSERT_NE(notText, nullptr);
    EXPECT_EQ(notText->code(), kVQParameterErrorCode);
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(CallsTest, AnswersAndResultForms)
{
    view_.setYubCredential(std::nullopt);
    view_.setSingleSignOn(true);
    service_.Script("GET", "/self/v1/userinfo", reply(200, R"({"vqlCredentialHeader":"V","clusterId":3})"));
    service_.Script("POST", "/self/v1/activate", reply(201, "made"));
    service_.Script("GET", "/minidms/deviceinfo/", reply(200, R"({"port":"8443"})"));
    service_.Script("GET", "/minidms/pin/", reply(200, R"({"url":"http://x/y"})"));
    service_.Script("DELETE", "/vistrel/", reply(201, ""));
    service_.Script("GET", "/cloud/v2/filechanges/", reply(201, "changes"));
    service_.Script("GET", "/das/cloud/v1/stores/", reply(201, "store"));
    YUBCCDLHCommander& c = *commander_;

    std::optional<fw::Dictionary> info = c.getVqlInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("vqlCredentialHeader").asString(), "V");
    EXPECT_EQ(last().headers.count("x-yub-credential"), 0u);

    const fw::ErrorPtr activation = c.activate();
    ASSERT_NE(activation, nullptr);
    EXPECT_EQ(activation->code(), 201);
    EXPECT_EQ(last().target, "/self/v1/activate?singleSignOn=true");

    fw::Array addresses{fw::Value("kept")};
    std::optional<fw::Value> port;
    EXPECT_TRUE(c.getNetowrkInfoOfCloudPcAndReturnIps(&addresses, &port));
    EXPECT_EQ(addresses.size(), 1u);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->asString(), "8443");
    service_.Script("GET", "/minidms/deviceinfo/", reply(200, R"({"network_info_list":[{"ip":"10.0.0.1"},{"ip":"10.0.0.2"}]})"));
    EXPECT_TRUE(c.getNetowrkInfoOfCloudPcAndReturnIps(&addresses, &port));
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[1].asString(), "10.0.0.2");
    EXPECT_FALSE(port);

    EXPECT_EQ(c.getUrlOfWhitelistWithFile(std::string("/f")), "http://x/y");
    EXPECT_EQ(c.deleteVistrelItemByTitle("t", "c"), 0);
    EXPECT_EQ(c.deleteVistrelItemByTitle("", "c"), 0);

    std::optional<fw::Data> changes;
    const fw::ErrorPtr status = c.getAllChangeListWithResultData(&changes);
    EXPECT_EQ(status->code(), 201);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->bytes(), "changes");

    // Data if 200: 201 gives none, the status in the slot.
    fw::ErrorPtr error;
    EXPECT_FALSE(c.getStoreContentsWithUserId(1, "s", &error));
    EXPECT_EQ(error->code(), 201);

    // A store write with a time to live of 0 leaves the header out.
    c.setStoreContentsWithUserId(1, "s", 0, "{}");
    EXPECT_EQ(last().headers.count("x-das-timetolivesec"), 0u);
    c.setStoreContentsWithUserId(1, "s", 90.9, "{}");
    EXPECT_EQ(last().header("x-das-timetolivesec"), "90");

    // A lost answer never reads as success.
    const std::string oldPort = std::to_string(service_.port());
    ASSERT_TRUE(service_.restart());
    c.setIotPort(oldPort);
    const fw::ErrorPtr lost = c.activate();
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->code(), kHttpEngineUnreachableCode);
    EXPECT_EQ(lost->localizedDescription(), kHttpEngineUnreachableText);
    EXPECT_FALSE(c.getVqlInfo());
}

// Records what a connection delivers, on which thread.
class PieceRecorder : public fw::URLConnectionDelegate {
public:
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        received += data.bytes();
        onCaller = onCaller && std::this_thread::get_id() == caller;
    }
    void didFinishLoading(fw::URLConnection&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::mutex mutex;
    std::string received;
    bool finished = false;
    bool onCaller = true;
    std::thread::id caller = std::this_thread::get_id();
};

TEST_F(CallsTest, MessageNotificationPiecesStopAtCancel)
{
    familysvc::Gate gate;
    familysvc::Reply held = reply(200, "ABC", "application/octet-stream");
    held.pieceSize = 1;
    held.beforePiece = [gate](size_t index) {
        if (index == 2) {
            gate.wait();
        }
    };
    service_.Script("GET", "/peer/v1/messages", held);
    auto recorder = std::make_shared<PieceRecorder>();
    std::shared_ptr<fw::URLConnection> connection = commander_->getMessageNotificationWithDelegate(recorder);
    ASSERT_NE(connection, nullptr);
    std::shared_ptr<fw::RunLoop> loop = fw::RunLoop::currentRunLoop();
    for (int i = 0; i < 600 && recorder->text() != "AB"; ++i) {
        loop->waitForBlockForTesting(std::chrono::milliseconds(100));
        loop->runPendingForTesting();
    }
    EXPECT_EQ(recorder->text(), "AB");
    connection->cancel();
    gate.open();
    loop->waitForBlockForTesting(std::chrono::milliseconds(200));
    loop->runPendingForTesting();
    EXPECT_EQ(recorder->text(), "AB");
    EXPECT_FALSE(recorder->finished);
    EXPECT_TRUE(recorder->onCaller);
    EXPECT_EQ(service_.requests().back().header("x-yub-credential"), "CRED");
}

} // namespace
} // namespace yub_ccdlh_calls_test
