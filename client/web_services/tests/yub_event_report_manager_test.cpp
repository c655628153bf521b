#include <gtest/gtest.h>

#include <set>

#include "client_log.h"
#include "cloud_rest_services.h"
#include "fake_engine_manager_view.h"
#include "faults.h"
#include "fw_json.h"
#include "fw_testing.h"
#include "fw_user_defaults.h"
#include "test_support.h"
#include "manual_clock.h"
#include "trusted_services.h"
#include "vpl_connect_to.h"
#include "yub_event_report_manager.h"
#include "yub_vql_commander.h"

namespace yub_event_report_manager_test {
namespace {

using zaz::faults::ManualClock;

constexpr int kWifi = 1;
constexpr int kMobile = 2;

std::set<std::string> keysOf(const std::string& json)
{
    std::set<std::string> keys;
    const auto value = fw::JSON::parse(json);
    if (value && value->asDictionary() != nullptr) {
        for (const auto& entry : *value->asDictionary()) {
            keys.insert(entry.first);
        }
    }
    return keys;
}

std::string field(const std::string& json, const std::string& key)
{
    const auto value = fw::JSON::parse(json);
    const fw::Value* member = value ? value->find(key) : nullptr;
    return member != nullptr ? member->stringValue() : "<none>";
}

const std::set<std::string> kBase{"partnerId",   "eventType",  "appId",       "modelNum", "serialNum",
                                  "appVersion",  "eventTime",  "deviceClass", "country",  "osVersion"};
const std::set<std::string> kExtended{"action",
                                      "userId",
                                      "localTimeYear",
                                      "localTimeMonth",
                                      "localTimeDate",
                                      "localTimeDayOfWeek",
                                      "localTimeHour",
                                      "localTimeMinute",
                                      "localTimeSecond",
                                      "connectivity",
                                      "deviceId",
                                      "deviceBrand",
                                      "platform",
                                      "accountType",
                                      "language",
                                      "preload",
                                      "offsetToPreviousAction",
                                      "offsetToLastLaunch",
                                      "targetDeviceId",
                                      "fileFormat",
                                      "remark"};
const std::set<std::string> kTypeOne{"PCSEnabled",        "autoArchiveEnabled", "photoAmountTotal",    "photoAmountLocal",
                                     "photoAmountCloud",  "photoAmountMPO",     "videoAmountTotal",    "videoAmountLocal",
                                     "videoAmountCloud",  "albumAmount",        "orvoShareVolume",     "orvoShareAccountName",
                                     "photoUploadVolume", "slideShowDuration",  "playToDuration",      "playToAmount",
                                     "DeleteProcessTime", "remark"};

std::set<std::string> unite(std::initializer_list<std::set<std::string>> sets)
{
    std::set<std::string> all;
    for (const auto& s : sets) {
        all.insert(s.begin(), s.end());
    }
    return all;
}

class EventReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_log::resetForTesting();
        view->setPartnerId("orvo");
        view->setTitleId("0000000604000004");
        view->setServiceType(1);
        reports.setReachabilityForTesting([this] { return network.load(); });
    }
    void TearDown() override { client_log::resetForTesting(); }

    fw::testing::TempAppRoot root;
    std::shared_ptr<FakeEngineManagerView> view = std::make_shared<FakeEngineManagerView>();
    std::atomic<int> network{kWifi};
    YUBEventReportManager reports{view};
};

TEST_F(EventReportTest, RecordKeysFollowPartnerEventTypeAndServiceType)
{
    const fw::Dictionary remark{{"remark", fw::Value("17")}};
    const struct {
        const char* partner;
        const char* eventType;
        int32_t serviceType;
        std::set<std::string> keys;
    } cases[] = {
        {"orvo", "appEventTracking", 1, unite({kBase, kExtended, kTypeOne})},
        {"orvo", "appEventTracking", 2, unite({kBase, {"remark"}})},
        {"partner-x", "appEventTracking", 1, {"partnerId", "remark"}},
        {"orvo", "", 1, unite({kBase, {"remark"}})},
    };
    for (const auto& c : cases) {
        view->setPartnerId(c.partner);
        view->setServiceType(c.serviceType);
        const std::string record = reports.getJsonValueWithEventType(c.eventType, "faq", remark);
        EXPECT_EQ(keysOf(record), c.keys) << c.partner << " " << c.eventType << " " << c.serviceType;
        EXPECT_EQ(field(record, "remark"), "17");
        EXPECT_EQ(field(record, "partnerId"), c.partner);
    }
    view->setPartnerId("orvo");
    const std::string record = reports.getJsonValueWithEventType("", "", std::nullopt);
    EXPECT_EQ(field(record, "eventType"), "appEventTracking");
    // The caller's keys come last and replace the record's own.
    const std::string device = reports.getJsonValueWithEventType(
        "iotDeviceFirstBoot", "", fw::Dictionary{{"modelNum", fw::Value("NAS-2")}, {"macAddress", fw::Value("m")}});
    EXPECT_EQ(field(device, "modelNum"), "NAS-2");
    EXPECT_EQ(keysOf(device), unite({kBase, {"macAddress"}}));
}

TEST_F(EventReportTest, OffsetsCountEveryElapsedSecond)
{
    ManualClock clock;
    const std::string first = reports.getJsonValueWithEventType("appEventTracking", "a", std::nullopt);
    EXPECT_EQ(field(first, "offsetToPreviousAction"), "0");
    EXPECT_EQ(field(first, "offsetToLastLaunch"), "0");
    clock.Advance((2ull * 86400 + 3 * 3600 + 90) * 1000000ull);
    const std::string second = reports.getJsonValueWithEventType("appEventTracking", "b", std::nullopt);
    EXPECT_EQ(field(second, "offsetToPreviousAction"), "183690");
    EXPECT_EQ(field(second, "offsetToLastLaunch"), "183690");
    clock.Advance(30ull * 1000000ull);
    const std::string third = reports.getJsonValueWithEventType("appEventTracking", "c", std::nullopt);
    EXPECT_EQ(field(third, "offsetToPreviousAction"), "30");
    EXPECT_EQ(field(third, "offsetToLastLaunch"), "183720");
}

TEST_F(EventReportTest, EventsThatCannotGoNowAreKeptEachUnderItsOwnKey)
{
    ManualClock clock; // one millisecond for every event below
    int sent = 0;
    view->setEventReportHandler([&sent](const std::string&) {
        ++sent;
        return fw::Error::make("VQCCDManager", 200, std::string(), std::string("200"));
    });
    const struct {
        const char* label;
        bool started;
        int network;
        bool account;
    } cases[] = {
        {"engine not started", false, kWifi, true},
        {"offline", true, 0, true},
        {"offline again", true, 0, true},
        {"no account", true, kWifi, false},
        {"mobile, own partner, type 1", true, kMobile, true},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        view->setCCDStarted(c.started);
        view->setAccountExists(c.account);
        network = c.network;
        EXPECT_EQ(reports.sendEventWithEventType("appEventTracking", c.label, std::nullopt), nullptr) << c.label;
        EXPECT_EQ(reports.pendingRecords().size(), ++expected) << c.label;
    }
    EXPECT_EQ(sent, 0);
    // Read back as the next process would.
    fw::UserDefaults::standardUserDefaults()->synchronize();
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->dictionaryForKey("EventReportsPreference")->size(), 5u);

    view->setPartnerId("");
    EXPECT_EQ(reports.sendEventWithEventType("appEventTracking", "x", std::nullopt)->code(), -50001);
    view->setPartnerId("orvo");
    view->setTitleId("");
    const fw::ErrorPtr title = reports.sendEventWithEventType("appEventTracking", "x", std::nullopt);
    EXPECT_EQ(title->localizedDescription(), "This title id is invalid.");
    EXPECT_EQ(reports.pendingRecords().size(), 5u);
}

// The cloud REST stand-in behind the engine manager's view.
class EventReportSendTest : public EventReportTest {
protected:
    void SetUp() override
    {
        EventReportTest::SetUp();
        services.start();
        ASSERT_EQ(VPLNet_SetConnectTo(
                      ("api-c7.orvo.com:443=127.0.0.1:" + std::to_string(services.server.port())).c_str()),
                  0);
        view->setInfraDomain(std::string("www.orvo.com"));
        view->setVqlInfo(fw::Dictionary{{"clusterId", fw::Value("7")}});
        view->setEventReportHandler([this](const std::string& body) {
            return vql.sendEventReportWithParameters(body);
        });
    }
    void TearDown() override
    {
        services.server.Stop();
        VPLNet_SetConnectTo(nullptr);
        EventReportTest::TearDown();
    }
    void storePending(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            reports.modifyEventRecordPreferenceWithJson("{\"pending\":\"" + std::to_string(i) + "\"}",
                                                        YUBEventReportManager::kAdd, "");
        }
    }

    client_testing::TrustedServices services;
    familysvc::CloudRestServices rest{services.server};
    YUBVQLCommander vql{*view};
};

TEST_F(EventReportSendTest, AnswersDecideBetweenFlushErrorRetryAndKeeping)
{
    const struct {
        const char* label;
        std::vector<int> statuses;
        size_t pendingBefore;
        size_t requests;
        std::optional<int64_t> returned;
        size_t pendingAfter;
    } cases[] = {
        {"201 flushes", {201}, 2, 3, std::nullopt, 0},
        {"404 refused", {404}, 1, 1, 404, 1},
        {"503 x4 kept", {503, 503, 503, 503}, 0, 4, 503, 1},
        {"503, 500, 200", {503, 500, 200}, 1, 3, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(fw::Dictionary()), "EventReportsPreference");
        storePending(c.pendingBefore);
        const size_t before = rest.calls().size();
        rest.SetStatuses(c.statuses);
        const fw::ErrorPtr answer = reports.sendEventWithEventType("appEventTracking", "tap", std::nullopt);
        EXPECT_EQ(rest.calls().size() - before, c.requests) << c.label;
        if (c.returned) {
            ASSERT_NE(answer, nullptr) << c.label;
            EXPECT_EQ(answer->code(), *c.returned) << c.label;
        } else {
            EXPECT_EQ(answer, nullptr) << c.label;
        }
        EXPECT_EQ(reports.pendingRecords().size(), c.pendingAfter) << c.label;
    }
    // No answer at all: the event is kept.
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(fw::Dictionary()), "EventReportsPreference");
    view->setEventReportHandler({});
    EXPECT_EQ(reports.sendEventWithEventType("appEventTracking", "tap", std::nullopt), nullptr);
    const fw::Dictionary kept = reports.pendingRecords();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(field(kept.begin()->second.stringValue(), "action"), "tap");
}

TEST_F(EventReportSendTest, AFlushRemovesOnlyTheRecordsTheServiceAnswered)
{
    storePending(2);
    rest.SetStatuses({500, 500, 500, 500, 400});
    reports.sendEventRecordFromPreference();
    ASSERT_EQ(rest.calls().size(), 5u);
    EXPECT_EQ(rest.calls()[0].body, "{\"pending\":\"0\"}");
    EXPECT_EQ(rest.calls()[4].body, "{\"pending\":\"1\"}");
    const fw::Dictionary left = reports.pendingRecords();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->second.stringValue(), "{\"pending\":\"0\"}");
}

TEST_F(EventReportTest, ThePendingStoreDropsItsOldestPastItsCap)
{
    ManualClock clock;
    // A full store of older records, "0" the oldest; "10.000.1" is younger
    // than "10.000" and "9.500".
    fw::Dictionary full;
    for (size_t i = 0; i + 2 < YUBEventReportManager::kMaxPendingRecords; ++i) {
        full[std::to_string(1000 + i) + ".000"] = fw::Value(std::to_string(i + 3));
    }
    full["9.500"] = fw::Value("0");
    full["10.000"] = fw::Value("1");
    full["10.000.1"] = fw::Value("2");
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(full), "EventReportsPreference");
    ASSERT_EQ(full.size(), YUBEventReportManager::kMaxPendingRecords + 1);
    reports.modifyEventRecordPreferenceWithJson("new", YUBEventReportManager::kAdd, "");
    const fw::Dictionary store = reports.pendingRecords();
    EXPECT_EQ(store.size(), YUBEventReportManager::kMaxPendingRecords);
    std::set<std::string> texts;
    for (const auto& entry : store) {
        texts.insert(entry.second.stringValue());
    }
    EXPECT_EQ(texts.count("0"), 0u);
    EXPECT_EQ(texts.count("1"), 0u);
    EXPECT_EQ(texts.count("2"), 1u);
    EXPECT_EQ(texts.count("new"), 1u);
    EXPECT_NE(client_log::textForTesting().find("records dropped: 2 (oldest first)"), std::string::npos);
}

TEST_F(EventReportTest, ACrashAtAnyWriteOfThePendingStoreLeavesTheOldOrTheNewStore)
{
    reports.modifyEventRecordPreferenceWithJson("{\"old\":\"1\"}", YUBEventReportManager::kAdd, "");
    reports.modifyEventRecordPreferenceWithJson("{\"old\":\"2\"}", YUBEventReportManager::kAdd, "");
    const std::string path = fw::UserDefaults::standardUserDefaults()->path();
    const std::string oldFile = zaz::test::ReadFile(path);
    ASSERT_FALSE(oldFile.empty());
    const auto fromOld = [&] {
        ASSERT_TRUE(zaz::test::WriteFile(path, oldFile));
        fw::UserDefaults::resetForTesting(path);
    };
    const auto change = [this] {
        reports.modifyEventRecordPreferenceWithJson("{\"new\":\"3\"}", YUBEventReportManager::kAdd, "");
    };
    fromOld();
    const int points = zaz::faults::CountPoints(change);
    ASSERT_GT(points, 0);
    for (const auto& point : zaz::faults::WritePointCuts(points, 24)) {
        SCOPED_TRACE(point.Name());
        fromOld();
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(point);
            change();
        });
        ASSERT_EQ(status, zaz::faults::kCrashStatus);
        fw::UserDefaults::resetForTesting(path);
        std::set<std::string> texts;
        for (const auto& entry : reports.pendingRecords()) {
            texts.insert(entry.second.stringValue());
        }
        const std::set<std::string> before{"{\"old\":\"1\"}", "{\"old\":\"2\"}"};
        std::set<std::string> after = before;
        after.insert("{\"new\":\"3\"}");
        EXPECT_TRUE(texts == before || texts == after) << texts.size();
    }
}

} // namespace
} // namespace yub_event_report_manager_test
