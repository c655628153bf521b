// The statistics manager of alice, signed in at the family-services stand-in:
// batches and retries, the report interval the server asks for, redirects,
// the report's text, and the tunnel's records sent on to the local device
// event service. The reporter runs on a test clock that a test moves only
// while the reporter waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache.h"
#include "cache_credentials.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "http_service.h"
#include "local_servers.h"
#include "log.h"
#include "long_target_server.h"
#include "manual_clock.h"
#include "signed_in_engine.h"
#include "stat_events_services.h"
#include "stat_mgr.h"
#include "stat_mgr_internal.h"
#include "test_support.h"
#include "tunnel_fake.h"
#include "virtual_device.h"
#include "vpl_connect_to.h"
#include "vpl_random.h"
#include "vplhttp2.h"

namespace {

using namespace shared_files_test;
using familysvc::StoreEventsAnswer;
using familysvc::StoreEventsCall;

// The test clock counts in microseconds while the reporter gives its waits in seconds, so every
// wait is multiplied by this before the clock moves.
const uint64_t kSecond = 1000000;
const char* const kForeground = "app-foreground";

// The intake answers on a server of its own for the operations host of
// alice's cluster: a hundred events make a longer request line than the
// stand-in's HTTP library takes.
struct IntakeServer {
    // Must stay declared before the server: members are built in this order and destroyed in
    // reverse, and the server's handler calls into the intake through this.
    familysvc::StatEventsServices intake{TheServices().standIn.server, TheServices().standIn.identity};
    familysvc::LongTargetServer server{TheServices().standIn.server.authority(),
                                       [this](const familysvc::Request& r) { return intake.answer(r); }};
    IntakeServer() { EXPECT_TRUE(server.Start()); }
};

IntakeServer& TheIntake()
{
    // Built on first use and never deleted, so the pointer held by the server's handler stays
    // valid until the process ends. All tests share it, which is why SetUp clears its recorded
    // calls.
    static auto* intake = new IntakeServer();
    return *intake;
}

familysvc::StatEventsServices& Intake()
{
    return TheIntake().intake;
}

// The device event route of the plain-http twin, standing in for the local
// HTTP service that would forward the tunnel's records.
struct DeviceEventPost {
    std::string body;
    std::string userId;
    std::string credential;
    std::string local; // the local service's per-launch credential
};
// The route's handler fills posts and takes from statuses while a test reads or scripts them, so
// both are used under the mutex.
struct DeviceEvents {
    std::mutex mutex;
    std::vector<DeviceEventPost> posts;
    std::deque<int> statuses; // answers in order; 200 once they run out
};
DeviceEvents& Events()
{
    // The route is registered once, on the first call, and its handler keeps the raw pointer; the
    // object is therefore never freed. What one test leaves in it is still there for the next
    // user, who has to clear it.
    static DeviceEvents* events = [] {
        auto* e = new DeviceEvents();
        TheServices().plain.Handle("POST", "/das/cloud/v3/eventReports", [e](const familysvc::Request& r) {
            std::lock_guard<std::mutex> lock(e->mutex);
            e->posts.push_back(
                {r.body, r.header("x-das-userId"), r.header("X-yub-credential"), r.header("X-zaz-local")});
            familysvc::Reply reply;
            reply.contentType = "application/json";
            reply.body = "{}";
            // A scripted failure changes only the status. The request has been stored by then, so
            // a refused post is counted in posts as well.
            if (!e->statuses.empty()) {
                reply.status = e->statuses.front();
                e->statuses.pop_front();
            }
            return reply;
        });
        return e;
    }();
    return *events;
}

int DrawZero()
{
    return 0;
}

// Runs the manager in lockstep with its reporter. A test calls StartWithClock, then Foreground for
// each event and RunOut for each pass; all three end in Parked, so the reporter is waiting again
// whenever the test goes on, and moving the clock can't race with it.
class StatMgrTest : public SignedInEngine {
protected:
    void SetUp() override
    {
        SignedInEngine::SetUp();
        Services& services = TheServices();
        const std::string port = std::to_string(services.standIn.server.port());
        const std::string plainPort = std::to_string(services.plain.port());
        ASSERT_EQ(0, VPLNet_SetConnectTo(("www.orvo.com:443=127.0.0.1:" + port + ",www-c7.orvo.com:443=127.0.0.1:" +
                                          std::to_string(TheIntake().server.port()) + ",www.orvo.com:80=127.0.0.1:" +
                                          plainPort + ",www-c7.orvo.com:80=127.0.0.1:" + plainPort)
                                             .c_str()));
        Intake().Clear();
        tunnel_fake::Reset();
        // A process-wide setting that the tunnel test turns on, so it is put back here for
        // whichever test runs next.
        ccdConfig.enableTsAnalysis = 0;
        // A new event id is first due one whole interval after it occurred.
        VPLRandom_SetDraw(DrawZero);
    }

    void TearDown() override
    {
        // The order matters: the manager stops first so that it starts no further tunnel query,
        // then the fake joins its query threads, and only then does the clock go that the reporter
        // was waiting on. The code is ignored because a test may have stopped the manager already,
        // or never started it.
        StatMgr_Stop();
        tunnel_fake::Reset();
        clock_.reset();
        VPLRandom_SetDraw(nullptr);
        SignedInEngine::TearDown();
    }

    void StartWithClock()
    {
        // The clock has to exist before the start, so that the reporter's very first wait is
        // already on it.
        clock_ = std::make_unique<zaz::faults::ManualClock>();
        ASSERT_EQ(0, StatMgr_Start(kAlice));
        // The count belongs to the manager just started. With a larger value left here, Parked
        // would wait for a number the new reporter has yet to reach.
        waits_ = 0;
        Parked();
    }

    // Waits until the reporter has begun a wait after the last one seen;
    // the length of that wait in seconds.
    uint64_t Parked()
    {
        uint64_t seconds = 0;
        uint64_t waits = 0;
        // Being in a wait is not enough: just after an event or a clock move the reporter may
        // still show the old one. With waits_ at 3, a report of 3 is that old wait and only 4 or
        // more ends the loop.
        EXPECT_TRUE(engine_test_wait([&] { return StatMgr_GetReporterWait(seconds, waits) == 0 && waits > waits_; }));
        waits_ = waits;
        return seconds;
    }

    // Lets the reporter's current wait run out; the length of its next one.
    uint64_t RunOut()
    {
        // Relies on the reporter being parked, as the previous helper left it. The clock moves by
        // exactly the reported length: a wait of 86400 seconds becomes 86400000000 microseconds,
        // which ends this wait and no later one.
        uint64_t seconds = 0;
        uint64_t waits = 0;
        EXPECT_EQ(0, StatMgr_GetReporterWait(seconds, waits));
        clock_->Advance(seconds * kSecond);
        return Parked();
    }

    // One foreground of the application; the reporter takes note of it.
    void Foreground(const std::string& app)
    {
        ASSERT_EQ(0, StatMgr_AddEventBegin(app, kForeground));
        ASSERT_EQ(0, StatMgr_AddEventEnd());
        // An event makes the reporter begin a new wait. Taking note of it here keeps waits_ in
        // step; otherwise the next RunOut could take this wait for the one that follows the
        // report.
        Parked();
    }

    // Polls in real time, since the test clock stands still by itself: 60000 rounds of a
    // millisecond give at least a minute. The last call catches a condition that came true during
    // the final sleep.
    static bool engine_test_wait(const std::function<bool()>& done)
    {
        for (int i = 0; i < 60000; i++) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    static std::vector<ccd::CachedStatEvent> CachedWaitList()
    {
        std::vector<ccd::CachedStatEvent> out;
        // The player belongs to the cache, so the entries are copied out while the lock is held
        // and the result can be used after it. A user missing from the cache gives an empty list.
        EXPECT_EQ(0, Cache_Lock());
        if (CachePlayer* p = cache_getUserByUserId(kAlice); p != nullptr) {
            out.assign(p->details().stat_event_wait_list().begin(), p->details().stat_event_wait_list().end());
        }
        Cache_Unlock();
        return out;
    }

    static std::vector<std::string> AppIds(const StoreEventsCall& call)
    {
        std::vector<std::string> ids;
        // The false turns off exceptions: text that isn't JSON comes back as a discarded value,
        // which fails the expectation and yields no ids. A report without events yields none
        // either, as indexing the object adds a null and looping over null does nothing.
        nlohmann::json report = nlohmann::json::parse(call.eventInfo, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << call.eventInfo;
        if (!report.is_discarded()) {
            for (const auto& e : report["events"]) {
                ids.push_back(e["appId"].get<std::string>());
            }
        }
        return ids;
    }

    std::unique_ptr<zaz::faults::ManualClock> clock_;
    uint64_t waits_ = 0;
};

// Traces 250 events through two passes. The first sends 100, which are accepted, and 100 that get
// a 500, and then stops with 150 left. The second, 900 seconds later, repeats the failed 100 and
// sends the last 50, so there are four calls in all.
TEST_F(StatMgrTest, EventsGoOutInBatchesAndAFailedBatchWaitsForTheFirstRetry)
{
    StartWithClock();
    std::set<std::string> all;
    // Each event has an application of its own, app000 to app249, because repeats of one
    // application and event are merged into a single entry with a count and would not fill the
    // batches.
    for (int i = 0; i < 250; i++) {
        char app[16];
        snprintf(app, sizeof(app), "app%03d", i);
        all.insert(app);
        Foreground(app);
    }
    EXPECT_EQ(CachedWaitList().size(), 250u);

    StoreEventsAnswer failed;
    failed.status = 500;
    // The answers are used in order, the default one being a success. Nothing is scripted for the
    // second pass, whose calls succeed.
    Intake().Script({StoreEventsAnswer(), failed});
    EXPECT_EQ(RunOut(), 900u) << "a failed batch is retried after the first retry time";
    std::vector<StoreEventsCall> calls = Intake().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(AppIds(calls[0]).size(), 100u);
    EXPECT_EQ(AppIds(calls[1]).size(), 100u);
    // Only the batch that went through has left the wait list, on disk too.
    EXPECT_EQ(CachedWaitList().size(), 150u);
    ccd::CachedUserSummary summary;
    ccd::CachedUserDetails onDisk;
    // Reads the stored copy separately from the one in memory. If only memory had been trimmed, a
    // restart would load the first hundred again and report them twice.
    ASSERT_EQ(0, readCachedUserData(kAlice, &summary, &onDisk));
    EXPECT_EQ(onDisk.stat_event_wait_list_size(), 150);

    EXPECT_EQ(RunOut(), 86400u);
    calls = Intake().calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(AppIds(calls[2]), AppIds(calls[1])) << "the failed batch goes again";
    EXPECT_EQ(AppIds(calls[3]).size(), 50u);
    std::set<std::string> reported;
    // Call 1 is left out because it failed and call 2 carries the same ids; counting both would
    // look like a double report. The other three must add up to all 250 ids, each once.
    for (size_t i : {0, 2, 3}) {
        for (const std::string& id : AppIds(calls[i])) {
            EXPECT_TRUE(reported.insert(id).second) << id << " reported twice";
        }
    }
    EXPECT_EQ(reported, all);
    EXPECT_TRUE(CachedWaitList().empty());
    for (const StoreEventsCall& c : calls) {
        EXPECT_EQ(c.path, "/ops/json/storeEvents");
        EXPECT_TRUE(c.sessionOk);
        EXPECT_EQ(c.serviceIdParam, "OPS");
        EXPECT_EQ(c.accountId, "acct-42");
    }
    EXPECT_TRUE(tunnel_fake::QueryWindows().empty()) << "no tunnel query while the analysis is off";
}

// Compares the report as text, spaces included, so a change of layout shows even when the JSON
// would still mean the same.
TEST_F(StatMgrTest, ReportTextKeepsItsLayoutWithEveryValueEscaped)
{
    StartWithClock();
    // Microseconds to milliseconds, the unit of the report's times. The clock stands still until
    // the Advance below, so this is exactly the start time of the first event.
    const uint64_t t0 = clock_->Wall() / 1000;
    Foreground("a");
    // Far shorter than the reporter's wait, so no report goes out between the two occurrences.
    // They merge into one entry that starts at t0, ends at t0 + 5000 and has a count of 2.
    clock_->Advance(5 * kSecond);
    Foreground("a");
    Foreground("q\"\\<x>");
    RunOut();
    std::vector<StoreEventsCall> calls = Intake().calls();
    ASSERT_EQ(calls.size(), 1u);
    const uint64_t device = VirtualDevice_GetDeviceId();
    // The application is passed in already quoted and escaped, so the expected escaping is spelled
    // out by the test and not computed. Times and count are numbers written as JSON strings.
    auto event = [&](const std::string& quotedApp, uint64_t start, uint64_t end, int count) {
        return "{ \"appId\":" + quotedApp + ",\"eventId\":\"app-foreground\",\"startTime\":\"" + std::to_string(start) +
               "\",\"endTime\":\"" + std::to_string(end) + "\",\"eventCount\":\"" + std::to_string(count) +
               "\",\"limitReached\":\"false\",\"attributes\":{\"info\":\"info\"} }";
    };
    const uint64_t t5 = t0 + 5000;
    EXPECT_EQ(calls[0].eventInfo, "{\"userId\":\"42\",\"deviceId\":\"" + std::to_string(device) + "\",\"events\": [" +
                                      event("\"a\"", t0, t5, 2) + "," + event("\"q\\\"\\\\<x>\"", t5, t5, 1) + "] }");
    // Parsing the text has to give back the original names, which shows that the escaping loses
    // nothing.
    EXPECT_EQ(AppIds(calls[0]), (std::vector<std::string>{"a", "q\"\\<x>"}));
}

TEST_F(StatMgrTest, NextReportTimeFromTheServerIsCheckedAndCapped)
{
    StartWithClock();
    struct Case {
        const char* what;
        bool withNextReport;
        int64_t minutes;
        uint64_t wait; // the reporter's wait after that answer
    };
    // The server speaks in minutes and the reporter waits in seconds: 60 gives 3600, while 10081
    // gives 604860 and is cut to 604800. LLONG_MAX would overflow if it were multiplied by 60
    // before being capped. The order counts too: the case without a request follows one that
    // waited a week, which shows that a request holds for one report only.
    const Case cases[] = {
        {"an hour", true, 60, 3600},
        {"zero is no request", true, 0, 86400},
        {"a negative value is ignored", true, -5, 86400},
        {"a huge value waits a week at most", true, LLONG_MAX, 7 * 86400},
        {"the next report goes back to the configured interval", false, 0, 86400},
        {"just above a week", true, 7 * 24 * 60 + 1, 7 * 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreEventsAnswer answer;
        answer.withNextReport = c.withNextReport;
        answer.nextReportTime = c.minutes;
        Intake().Script({answer});
        const size_t before = Intake().calls().size();
        // Gives the pass something to send, since the interval comes back only in the answer to a
        // report.
        Foreground("app");
        EXPECT_EQ(RunOut(), c.wait);
        EXPECT_EQ(Intake().calls().size(), before + 1);
    }
}

// Each case reports three times: the first answer carries the redirect, the second report shows
// whether it was followed, and the third must be back at the usual address.
TEST_F(StatMgrTest, RedirectIsFollowedOnceAndOnlyOverHttpsWithinTheDomain)
{
    StartWithClock();
    const std::string plainPort = std::to_string(TheServices().plain.port());
    struct Case {
        const char* what;
        std::string url;
        bool followed;
    };
    // The refused addresses each defeat a simpler check. Before an @ stands user information, so
    // the real host there is example.net; cutting at the first colon would wrongly see
    // www-c7.orvo.com in the fifth. The last ends in orvo.com but has no dot in front of it, so
    // comparing the ending alone would accept it.
    const Case cases[] = {
        {"https to a service host", "https://www-c7.orvo.com:443/ops/redirected/", true},
        {"plain http", "http://www-c7.orvo.com:80/ops/redirected/", false},
        {"a host of another domain", "https://www-c7.orvo.com.example.net/ops/redirected/", false},
        {"user information before the host", "https://www-c7.orvo.com@example.net/ops/redirected/", false},
        {"user information with a colon", "https://www-c7.orvo.com:1@example.net/ops/redirected/", false},
        {"a host that only ends in the domain's letters", "https://www-c7evilorvo.com/ops/redirected/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreEventsAnswer redirect;
        redirect.redirectUrl = c.url;
        Intake().Script({redirect});
        const size_t before = Intake().calls().size();
        for (int i = 0; i < 3; i++) {
            Foreground("app");
            RunOut();
        }
        std::vector<StoreEventsCall> calls = Intake().calls();
        ASSERT_EQ(calls.size(), before + 3);
        EXPECT_EQ(calls[before].path, "/ops/json/storeEvents");
        // The redirect address replaces everything before the call's name, so storeEvents is
        // appended to it.
        EXPECT_EQ(calls[before + 1].path, c.followed ? "/ops/redirected/storeEvents" : "/ops/json/storeEvents");
        EXPECT_EQ(calls[before + 2].path, "/ops/json/storeEvents") << "a redirect serves one report";
        for (const StoreEventsCall& call : calls) {
            EXPECT_TRUE(call.sessionOk);
        }
    }
    // The plain twin is where port 80 leads, so a followed http redirect would leave its trace
    // here even if the request had failed.
    for (const familysvc::OpsCall& call : TheServices().plainOps.calls()) {
        EXPECT_EQ(call.target.find("storeEvents"), std::string::npos) << "credentials went over plain http";
    }
}

// Two daily records of the tunnel, the first as the report's established
// layout shows it.
std::list<TSAnalysisRecord> TwoRecords()
{
    TSAnalysisRecord first;
    // Midnight UTC at the start of 1970-01-02; the second record begins an hour later, at 90000.
    first.startClock = 86400;
    first.userId = kAlice;
    first.deviceId = 2;
    first.instanceNum = 0;
    first.applicationId = 7;
    // The report shows which index is which route: 0 is DIN, 1 is P2P and 2 is PRX. Slots not set
    // here are expected as 0.
    first.bytes[0] = 1;
    first.timeUs[0] = 1000;
    first.attempts[0] = 2;
    first.connections[0] = 2;
    TSAnalysisRecord second = first;
    second.startClock = 90000;
    second.bytes[2] = 5000;
    second.timeUs[2] = 2000000;
    return {first, second};
}

TEST_F(StatMgrTest, TunnelRecordsGoToTheLocalServiceAndAreDeletedOnlyWhenAllArrived)
{
    // The expected report holds a calendar date. The first record starts exactly at midnight UTC,
    // so in local time of a zone behind UTC it would fall on 1970-01-01. The new value takes
    // effect through tzset.
    setenv("TZ", "UTC", 1);
    tzset();
    DeviceEvents& events = Events();
    ASSERT_EQ(0, Cache_SetYubCredential("local-credential"));
    LocalServers* servers = LocalServers_Get();
    HttpService_Construct(&servers->httpService, htonl(INADDR_LOOPBACK), 0);
    // The records go to another server, yet the service must run: the manager sends its per-launch
    // credential along, and without one it sends nothing, as the end of this test shows.
    ASSERT_EQ(0, HttpService_Start(servers->httpService));
    // The port file names the test's loopback server in place of the
    // engine's own service.
    zaz::test::WriteFile(std::string(CCDStorage_GetRoot()) + "/iotp", std::to_string(TheServices().plain.port()));

    // Throughput is bytes per second: 1 byte in 1000 microseconds gives 1000. A route without
    // traffic shows 0.
    const std::string firstReport =
        "{\"partnerId\":\"orvo\",\"eventType\":\"CCDBehavior\",\"eventId\":\"4220\",\"userId\":42,\"deviceId\":2,"
        "\"instanceNum\":0,\"applicationId\":7,\"startClock\":86400,\"eventData\": {\"eventType\": \"ts\","
        "\"date\":\"1970-01-02\",\"ts2DinThroughput\": [[3600, 1000]],\"ts2P2PThroughput\": [[3600, 0]],"
        "\"ts2PRXThroughput\": [[3600, 0]],\"ts2DINAttempts\": [[3600, 2]],\"ts2P2PAttempts\": [[3600, 0]],"
        "\"ts2PRXAttempts\": [[3600, 0]],\"ts2DINConnections\": [[3600, 2]],\"ts2P2PConnections\": [[3600, 0]],"
        "\"ts2PRXConnections\": [[3600, 0]]}}";
    struct Case {
        const char* what;
        std::vector<int> statuses;
        bool deleted;
    };
    // Deletion takes only the query's clock, so it can't spare a single record: one failure has to
    // hold back the deletion for all. The last case also shows that a failed first record doesn't
    // keep the second from being sent.
    const Case cases[] = {
        {"both arrive", {200, 200}, true},
        {"the second fails", {200, 500}, false},
        {"the first fails", {503, 200}, false},
    };
    const uint64_t clock = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tunnel_fake::Reset();
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            events.posts.clear();
            events.statuses.assign(c.statuses.begin(), c.statuses.end());
        }
        std::list<TSAnalysisRecord> records = TwoRecords();
        // Called directly, without a reporter. The posts are finished when it returns, so the
        // checks below need no waiting.
        StatMgr_QueryTSDBDoneCb(records, clock);
        // The list is emptied even when a post failed; records that weren't deleted are still with
        // the tunnel.
        EXPECT_TRUE(records.empty());
        std::vector<DeviceEventPost> posts;
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            posts = events.posts;
        }
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[0].body, firstReport);
        nlohmann::json second = nlohmann::json::parse(posts[1].body, nullptr, false);
        ASSERT_FALSE(second.is_discarded()) << posts[1].body;
        // 5000 bytes in 2000000 microseconds, that is two seconds, make 2500 per second.
        EXPECT_EQ(second["eventData"]["ts2PRXThroughput"], nlohmann::json::parse("[[10000, 2500]]"));
        for (const DeviceEventPost& p : posts) {
            EXPECT_EQ(p.userId, "42");
            EXPECT_EQ(p.credential, "local-credential");
            EXPECT_EQ(p.local, zaz::test::ReadFile(std::string(CCDStorage_GetRoot()) + "/iotk"));
        }
        EXPECT_EQ(tunnel_fake::Deletions(), c.deleted ? std::vector<uint64_t>{clock} : std::vector<uint64_t>{});
    }

    // Through the reporter: its first pass queries the tunnel for one report
    // interval and the answer goes the same way.
    tunnel_fake::Reset();
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        events.posts.clear();
        events.statuses.clear();
    }
    // Set before the start, together with the scripted records, because the reporter's first pass
    // already queries the tunnel. That pass needs no wait to run out, so no test clock is used.
    ccdConfig.enableTsAnalysis = 1;
    tunnel_fake::ScriptRecords(TwoRecords());
    ASSERT_EQ(0, StatMgr_Start(kAlice));
    // The deletion is the last step, after both posts were answered, so once it is seen the posts
    // are complete.
    EXPECT_TRUE(engine_test_wait([&] { return tunnel_fake::Deletions().size() == 1; }));
    EXPECT_EQ(tunnel_fake::QueryWindows(), std::vector<int64_t>{86400});
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        ASSERT_EQ(events.posts.size(), 2u);
        EXPECT_EQ(events.posts[0].body, firstReport);
    }
    EXPECT_EQ(0, StatMgr_Stop());

    // The engine's own service takes the request as the manager sent it and
    // relays it to the statistics service, which refuses it here (no
    // session: its own code in the body); without the credential the local
    // service refuses it itself and nothing is relayed.
    const std::string local = events.posts.at(0).local;
    const std::string own =
        "http://127.0.0.1:" + std::to_string(HttpService_GetPort(servers)) + "/das/cloud/v3/eventReports";
    const struct {
        std::string header;
        bool relayed;
    } answers[] = {{local, true}, {"", false}};
    for (const auto& [header, relayed] : answers) {
        VPLHttp2 http;
        http.SetUri(own);
        http.AddRequestHeader("x-das-userId", "42");
        http.AddRequestHeader("X-yub-credential", "local-credential");
        if (!header.empty()) {
            http.AddRequestHeader("X-zaz-local", header);
        }
        std::string body;
        EXPECT_EQ(0, http.Post(firstReport, body));
        // Both requests end in 401, so the status can't tell them apart. Only the statistics
        // service's own code in the body proves that the request was relayed.
        EXPECT_EQ(401, http.GetStatusCode());
        EXPECT_EQ(relayed, body.find("-32230") != std::string::npos) << body;
    }
    HttpService_Stop(&servers->httpService);

    // With the service stopped there is no credential: the records wait.
    std::list<TSAnalysisRecord> records = TwoRecords();
    StatMgr_QueryTSDBDoneCb(records, clock);
    // Unlike after a failed post, the list is left untouched when nothing could be sent at all.
    EXPECT_EQ(2u, records.size());
}

// Uses no test clock, because nothing here depends on a report falling due.
TEST_F(StatMgrTest, CallsWithoutAManagerAndASecondStart)
{
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, StatMgr_AddEventBegin("app", kForeground));
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, StatMgr_Stop());
    // A refused start leaves no manager behind: the next one gives 0 and not the code for a second
    // start.
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, StatMgr_Start(43));
    ASSERT_EQ(0, StatMgr_Start(kAlice));
    EXPECT_EQ(CCD_ERROR_ALREADY_INIT, StatMgr_Start(kAlice));
    // The refused second start has not disturbed the running manager, which still takes events.
    EXPECT_EQ(0, StatMgr_AddEventBegin("app", kForeground));
    EXPECT_EQ(0, StatMgr_Stop());
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, StatMgr_AddEventBegin("app", kForeground));
    // The event waits in the user's cache for the next start.
    std::vector<ccd::CachedStatEvent> waiting = CachedWaitList();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].app_id(), "app");
}

} // namespace
