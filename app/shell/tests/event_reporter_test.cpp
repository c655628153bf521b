/*
 * Sends reports through a reporter with static methods and checks what the recording facade
 * receives: the parameters, the order, the calling thread and the log lines around it. Reports
 * leave on another thread, so a test first waits for the facade, the queue or a log line and only
 * then reads the results. Stored counts, preferences and the shell's PC status supply the state
 * parameters, and the caller's extras are merged over them. Two tests block the facade's callback
 * to prove that the sender does not wait for it.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "recording_app_shell_view.h"
#include "shell_fixture.h"
#include "vql_event_reporter.h"
#include "vql_preferences.h"

namespace {

class EventReporterTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // PCSEnabled is worked out from this shell's cloudPCConnectionStatus_, so the shell must
        // be in place before the first report.
        AppViews::installAppShell(shell_);
    }
    void TearDown() override
    {
        // Every report's last line is written before the root goes away.
        EXPECT_TRUE(loop_.drainUntil([this] { return resultLines() >= facade_->sentEvents().size(); }));
        ShellTest::TearDown();
    }

    // Counts the reports that have run to their end, by the line written after the facade's
    // answer. It works on one copy of the log, so lines added meanwhile are left for the next
    // call.
    static size_t resultLines()
    {
        const std::string log = app_log::textForTesting();
        size_t n = 0;
        for (size_t at = log.find("]:error = "); at != std::string::npos; at = log.find("]:error = ", at + 1)) {
            ++n;
        }
        return n;
    }

    // The parameters of the next report the facade receives.
    fw::Dictionary reported(const std::string& name, std::optional<fw::Dictionary> extras)
    {
        // The old count is also the index of the new event: with three events before, it waits for
        // four and reads events[3]. That holds only while no other report is under way.
        const size_t before = facade_->sentEvents().size();
        VQLEventReporter::sendReport(name, std::move(extras));
        EXPECT_TRUE(facade_->waitFor("sendEventWithEventType", before + 1));
        const auto events = facade_->sentEvents();
        // The expectation above does not stop the test, so a timeout must not lead to reading past
        // the end of the list.
        if (events.size() <= before) {
            return {};
        }
        EXPECT_EQ(events[before].eventType, "appEventTracking");
        EXPECT_EQ(events[before].action, name);
        return events[before].parameters.value_or(fw::Dictionary{});
    }

    std::shared_ptr<app_testing::RecordingAppShellView> shell_ =
        std::make_shared<app_testing::RecordingAppShellView>();
};

// A sorted set makes the comparison independent of the order in which the dictionary holds its
// entries.
std::set<std::string> keysOf(const fw::Dictionary& d)
{
    std::set<std::string> keys;
    for (const auto& entry : d) {
        keys.insert(entry.first);
    }
    return keys;
}

TEST_F(EventReporterTest, EveryReportCarriesTheEightStateParameters)
{
    const std::set<std::string> eight = {"PCSEnabled",       "autoArchiveEnabled", "photoAmountTotal",
                                         "photoAmountCloud", "photoAmountMPO",     "videoAmountTotal",
                                         "videoAmountCloud", "albumAmount"};
    shell_->cloudPCConnectionStatus_ = 1;
    fw::Dictionary plain = reported("launch_ap", std::nullopt);
    EXPECT_EQ(keysOf(plain), eight);
    EXPECT_EQ(plain["PCSEnabled"], fw::Value("false"));
    EXPECT_EQ(plain["autoArchiveEnabled"], fw::Value("false"));
    // With nothing stored, the amounts are still sent, as unsigned zeros and not as missing
    // entries.
    for (const char* amount : {"photoAmountTotal", "photoAmountCloud", "photoAmountMPO", "videoAmountTotal",
                               "videoAmountCloud", "albumAmount"}) {
        EXPECT_EQ(plain[amount].kind(), fw::Value::Kind::UInt64) << amount;
        EXPECT_EQ(plain[amount].unsignedLongLongValue(), 0u) << amount;
    }

    struct Case {
        int32_t pcStatus;
        const char* pcsEnabled;
    };
    // Only status 1 turns the parameter to "false"; 0 counts as enabled just like 2 and 3.
    for (const Case& c : {Case{0, "true"}, Case{1, "false"}, Case{2, "true"}, Case{3, "true"}}) {
        shell_->cloudPCConnectionStatus_ = c.pcStatus;
        EXPECT_EQ(reported("album_view", std::nullopt)["PCSEnabled"], fw::Value(c.pcsEnabled)) << c.pcStatus;
    }

    VQLPreferences::setVistrelValue(true);
    // One key clashes with a state parameter and one is new. The caller's value wins the clash, so
    // the merged size is 8 + 2 - 1 = 9.
    fw::Dictionary extras{{"PCSEnabled", fw::Value("x")}, {"fileFormat", fw::Value("jpg")}};
    fw::Dictionary merged = reported("share_in", extras);
    EXPECT_EQ(merged["PCSEnabled"], fw::Value("x"));
    EXPECT_EQ(merged["fileFormat"], fw::Value("jpg"));
    EXPECT_EQ(merged["autoArchiveEnabled"], fw::Value("true"));
    EXPECT_EQ(merged.size(), 9u);
}

TEST_F(EventReporterTest, StoredCountsReachTheNextReportExactly)
{
    VQLEventReporter::setPhotoAmountCloud(120);
    VQLEventReporter::setVideoAmountCloud(7);
    VQLEventReporter::setPhotoAmountMPO(3);
    VQLEventReporter::setAlbumAmount(uint64_t(1) << 60); // beyond a double's exact range
    // Reopening the same path drops the values held in memory, so the report below can only find
    // them in the file.
    fw::UserDefaults::resetForTesting(fw::UserDefaults::standardUserDefaults()->path()); // on disk already

    fw::Dictionary d = reported("album_view", std::nullopt);
    // No setter for a total is called: both totals repeat the cloud counts, 120 for photos and 7
    // for videos.
    EXPECT_EQ(d["photoAmountTotal"], fw::Value(uint64_t(120)));
    EXPECT_EQ(d["photoAmountCloud"], fw::Value(uint64_t(120)));
    EXPECT_EQ(d["videoAmountTotal"], fw::Value(uint64_t(7)));
    EXPECT_EQ(d["videoAmountCloud"], fw::Value(uint64_t(7)));
    EXPECT_EQ(d["photoAmountMPO"], fw::Value(uint64_t(3)));
    EXPECT_EQ(d["albumAmount"].unsignedLongLongValue(), uint64_t(1) << 60);
    // The result's line follows the facade's answer on the report's thread.
    EXPECT_TRUE(loop_.drainUntil(
        [] { return app_log::textForTesting().find("]:error = (null)\n") != std::string::npos; }));
    const std::string log = app_log::textForTesting();
    EXPECT_NE(log.find("-[VQLEventReporter sendReport_block_invoke] [Line "), std::string::npos) << log;
    EXPECT_NE(log.find("]:action = [album_view], parameters = "), std::string::npos) << log;
}

TEST_F(EventReporterTest, SendReportReturnsBeforeTheFacadeIsCalled)
{
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are shared with the facade's callback through references, so the callback must
    // have run before this test's locals go away.
    bool returned = false;
    bool calledBeforeReturn = false;
    facade_->setOnSendEvent([&] {
        // Waiting on the condition releases the mutex, which lets this test's thread set the flag
        // while the callback is held.
        std::unique_lock<std::mutex> lock(mutex);
        // Held here until the caller has returned; a report sent on the
        // caller's thread would wait in vain.
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return returned; })) {
            calledBeforeReturn = true;
        }
    });
    VQLEventReporter::sendReport("launch_ap", std::nullopt);
    {
        // Set under the mutex, so the change cannot fall between the callback's check of the flag
        // and its going to sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    changed.notify_all();
    ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", 1));
    EXPECT_FALSE(calledBeforeReturn);
    const auto events = facade_->sentEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, "appEventTracking");
    EXPECT_NE(events[0].thread, std::this_thread::get_id());
}

TEST_F(EventReporterTest, ABurstIsHandedOverInTurnEachReportOnceWithItsOwnParameters)
{
    // The first report is held at the facade until the whole burst was
    // sent: the caller never waits for it, and the reports queued meanwhile
    // follow it in the order they were sent, each once, none mixed up with
    // another's parameters.
    constexpr int kReports = 200;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Read and cleared in one step under the mutex below, so just the first report is held and the
    // others pass straight through.
    bool first = true;
    facade_->setOnSendEvent([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::exchange(first, false)) {
            // The predicate is checked before sleeping, so a release that comes before the first
            // report reaches the facade is not missed.
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        }
    });
    // The index is in both extras and its parity in the name, so a lost, doubled, swapped or mixed
    // report shows up at its position. Report 3, for instance, must be a video deletion with "F3"
    // and 3.0.
    for (int i = 0; i < kReports; ++i) {
        VQLEventReporter::sendReport(i % 2 ? "delete_video_cloud" : "delete_photo_cloud",
                                     fw::Dictionary{{"fileFormat", fw::Value("F" + std::to_string(i))},
                                                    {"DeleteProcessTime", fw::Value(double(i))}});
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Waits for the reporter's own queue to empty, so a report sent twice would already be in the
    // list when its exact size is checked.
    ASSERT_TRUE(VQLEventReporter::waitForQueuedReportsForTesting());
    const auto events = facade_->sentEvents();
    ASSERT_EQ(events.size(), size_t(kReports));
    for (int i = 0; i < kReports; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].action, i % 2 ? "delete_video_cloud" : "delete_photo_cloud");
        const fw::Dictionary d = events[i].parameters.value_or(fw::Dictionary{});
        // Eight state parameters and two extras whose names clash with none of them.
        EXPECT_EQ(d.size(), 10u);
        EXPECT_EQ(d.at("fileFormat"), fw::Value("F" + std::to_string(i)));
        EXPECT_EQ(d.at("DeleteProcessTime"), fw::Value(double(i)));
        EXPECT_NE(events[i].thread, std::this_thread::get_id());
    }
    // Both lines of every report, under the reporter's name.
    EXPECT_TRUE(loop_.drainUntil([] { return resultLines() >= size_t(kReports); }));
    const std::string log = app_log::textForTesting();
    size_t actions = 0;
    const std::string action = "-[VQLEventReporter sendReport_block_invoke] [Line ";
    for (size_t at = log.find(action); at != std::string::npos; at = log.find(action, at + 1)) {
        ++actions;
    }
    // An exact count: the line before the call and the one with its result carry the same prefix,
    // so 200 reports give 400 lines.
    EXPECT_EQ(actions, size_t(2 * kReports));
}

TEST_F(EventReporterTest, ARecipientsAddressGoesToTheServiceButNotIntoTheLog)
{
    const std::string address = "ann.recipient@example.com";
    fw::Dictionary sent = reported("orvo_share", fw::Dictionary{{"orvoShareVolume", fw::Value(1)},
                                                                {"orvoShareAccountName", fw::Value(address)},
                                                                {"fileFormat", fw::Value("jpg")}});
    EXPECT_EQ(sent["orvoShareAccountName"], fw::Value(address));
    // The result line is the last of a report. Only when it is there does the absence of a text in
    // the log mean anything.
    EXPECT_TRUE(loop_.drainUntil([] { return resultLines() >= 1; }));
    const std::string log = app_log::textForTesting();
    EXPECT_NE(log.find("action = [orvo_share]"), std::string::npos) << log;
    EXPECT_EQ(log.find(address), std::string::npos) << log;
    // The other parameters are still logged, so the account name is left out by itself and not the
    // whole list.
    EXPECT_NE(log.find("fileFormat = jpg"), std::string::npos) << log;
}

} // namespace
