#include <thread>

#include "client_views.h"
#include "fake_client_facade_view.h"
#include "local_service_test_support.h"
#include "yub_http_service.h"

namespace yub_http_service_test {
namespace {

using local_service_test::reply;

// The views the relay reads, owned by the test and put back afterwards.
class RelayTest : public local_service_test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        manager_->setYubCredential(std::string("CRED"));
        manager_->setCcdlhCommander(std::make_shared<YUBCCDLHCommander>(*manager_, service_.documentDirectory()));
        facade_->setStarted(true);
        facade_->setLoggedIn(true);
        ClientViews::installForTesting(manager_, facade_);
    }
    void TearDown() override
    {
        ClientViews::installForTesting(nullptr, nullptr);
        manager_->setCcdlhCommander(nullptr);
        LocalServiceTest::TearDown();
    }
    std::shared_ptr<FakeEngineManagerView> manager_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    YUBHttpService relay_{manager_};
    YUBHttpServiceIOStream ioStream_{nullptr}; // the process-wide manager
};

TEST_F(RelayTest, RegistrationBodiesAndCommandId)
{
    service_.Script("POST", "/self/v1/commands", reply(200, R"({"commandId":"c-7"})"));
    fw::ErrorPtr error = fw::Error::make("x", 1);
    EXPECT_EQ(relay_.registerHttpServiceWithIp(std::nullopt, 8080, &error), fw::Value("c-7"));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(service_.requests().back().body, R"({"port":8080})");
    relay_.registerHttpServiceWithIp(std::string("10.0.0.\"2"), 81, &error);
    EXPECT_EQ(service_.requests().back().body, R"({"ipAddr":"10.0.0.\"2","port":81})");
    EXPECT_EQ(service_.requests().back().header("x-yub-credential"), "CRED");

    service_.Script("POST", "/self/v1/commands", reply(201, R"({"commandId":"c-8"})"));
    EXPECT_EQ(relay_.registerHttpServiceWithIp(std::nullopt, 1, &error), std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), -50000);
    ASSERT_NE(error->underlyingError(), nullptr);
    EXPECT_EQ(error->underlyingError()->code(), 201);
}

TEST_F(RelayTest, CommandPathsAndRefusals)
{
    service_.Script("GET", "/peer/v1/devices/", reply(200, "ok"));
    service_.Script("PUT", "/peer/v1/devices/", reply(201, "made"));
    service_.Script("DELETE", "/self/v1/commands/", reply(200, ""));
    const YUBHttpService::Headers headers{{"X-yub-credential", "mine"}, {"X-Extra", "1"}};
    const struct {
        const char* name;
        std::function<fw::ErrorPtr()> call;
        std::optional<std::string> target; // none: nothing sent
        int64_t code;                      // 0: success
    } cases[] = {
        {"leading slash", [&] { return relay_.getWithDeviceId(5, "/cmd", nullptr, std::nullopt, nullptr); },
         "/peer/v1/devices/5/commands/cmd", 0},
        {"no slash", [&] { return relay_.getWithDeviceId(5, "cmd", nullptr, std::nullopt, nullptr); },
         "/peer/v1/devices/5/commands/cmd", 0},
        {"levels", [&] { return relay_.getWithDeviceId(5, "a b/c?d", nullptr, std::nullopt, nullptr); },
         "/peer/v1/devices/5/commands/a%20b/c%3Fd", 0},
        {"stream", [&] { return ioStream_.getWithDeviceId(5, "s", nullptr, std::nullopt, nullptr); },
         "/peer/v1/devices/5/iostreams/s", 0},
        {"put 201", [&] { return relay_.putWithDeviceId(5, "cmd", nullptr, std::string("b"), nullptr); },
         "/peer/v1/devices/5/commands/cmd", -50000},
        {"unregister", [&] { return relay_.unregisterHttpServiceWithServiceId("a/b"); }, "/self/v1/commands/a%2Fb",
         0},
        {"dots", [&] { return relay_.getWithDeviceId(5, "../x?y", nullptr, std::nullopt, nullptr); }, std::nullopt,
         -50000},
        {"empty level", [&] { return relay_.getWithDeviceId(5, "a//b", nullptr, std::nullopt, nullptr); },
         std::nullopt, -50000},
        {"empty", [&] { return relay_.getWithDeviceId(5, "/", nullptr, std::nullopt, nullptr); }, std::nullopt,
         -50000},
    };
    for (const auto& c : cases) {
        const size_t before = service_.requests().size();
        const fw::ErrorPtr error = c.call();
        EXPECT_EQ(error ? error->code() : 0, c.code) << c.name;
        if (c.target) {
            ASSERT_EQ(service_.requests().size(), before + 1) << c.name;
            EXPECT_EQ(service_.requests().back().target, *c.target) << c.name;
        } else {
            EXPECT_EQ(service_.requests().size(), before) << c.name;
            ASSERT_NE(error->underlyingError(), nullptr);
            EXPECT_EQ(error->underlyingError()->code(), kVQParameterErrorCode) << c.name;
        }
    }

    relay_.getWithDeviceId(5, "cmd", &headers, std::nullopt, nullptr);
    EXPECT_EQ(service_.requests().back().header("x-yub-credential"), "mine");
    EXPECT_EQ(service_.requests().back().header("x-extra"), "1");
    EXPECT_EQ(service_.requests().back().header("x-zaz-local"), service_.credential());
}

TEST_F(RelayTest, NotStartedOrSignedOutSendsNothing)
{
    const struct {
        bool started;
        bool loggedIn;
        int64_t code;
    } cases[] = {{false, false, -50003}, {false, true, -50003}, {true, false, -50005}};
    for (const auto& c : cases) {
        facade_->setStarted(c.started);
        facade_->setLoggedIn(c.loggedIn);
        fw::ErrorPtr error;
        EXPECT_EQ(relay_.getWithDeviceId(1, "c", nullptr, std::nullopt, nullptr)->code(), c.code);
        EXPECT_EQ(relay_.unregisterHttpServiceWithServiceId("x")->code(), c.code);
        EXPECT_EQ(relay_.registerHttpServiceWithIp(std::nullopt, 1, &error), std::nullopt);
        EXPECT_EQ(error->code(), c.code);
        error = nullptr;
        EXPECT_EQ(ioStream_.getStreamWithDeviceId(1, "s", nullptr, std::nullopt, nullptr, &error), nullptr);
        EXPECT_EQ(error->code(), c.code);
    }
    ClientViews::installForTesting(manager_, nullptr);
    EXPECT_EQ(relay_.getWithDeviceId(1, "c", nullptr, std::nullopt, nullptr)->code(), -50003);
    EXPECT_TRUE(service_.requests().empty());
}

TEST(YUBHttpServiceShared, OneInstanceFromManyThreads)
{
    std::vector<std::shared_ptr<YUBHttpService>> seen(8);
    std::vector<std::shared_ptr<YUBHttpServiceIOStream>> streams(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            seen[i] = YUBHttpService::sharedInstance();
            streams[i] = YUBHttpServiceIOStream::sharedInstance();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(streams[i], streams[0]);
    }
    EXPECT_NE(seen[0], nullptr);
}

} // namespace
} // namespace yub_http_service_test
