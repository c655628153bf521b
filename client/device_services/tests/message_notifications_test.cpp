/*
 * Checks how the message stream becomes delegate calls, from splitting bytes into lines up to
 * reopening a lost connection. The reader is tested alone with every way of cutting a stream in
 * three; the rest runs a messaging object against a local fake of the service. Delegate calls are
 * recorded under a lock, and the tests wait for counts of them. Where pauses matter, a manual
 * clock replaces the platform's, while the short sleeps between polls still take real time.
 */
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signed_in_phone.h"

#include "client_log.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_urlloading.h"
#include "local_service_fake.h"
#include "manual_clock.h"
#include "message_line_reader.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_messaging_api.h"

namespace message_notifications_test {
namespace {

constexpr uint64_t kPhone = 1;
constexpr uint64_t kOther = 2;
constexpr const char* kStreamPath = "/peer/v1/messages";

std::vector<std::string> readAll(MessageLineReader& reader, const std::vector<std::string>& chunks,
                                 size_t* overlong = nullptr)
{
    std::vector<std::string> lines;
    for (const std::string& chunk : chunks) {
        // The line is copied out of its view inside the callback, so the result does not depend on
        // the reader's buffer. The second callback runs for a line that was too long.
        reader.feed(
            chunk, [&lines](std::string_view line) { lines.emplace_back(line); },
            [overlong](size_t) {
                if (overlong) {
                    ++*overlong;
                }
            });
    }
    return lines;
}

// The two nested loops try each pair of cuts, including empty chunks and cuts inside a multi-byte
// break or between CR and LF. "c\r\n" must give one line and no empty one after it.
TEST(MessageLineReader, EveryLineOnceWhereverTheChunksSplitIt)
{
    // LF, VT, FF, CR, NEL, U+2028 and U+2029 each end a line; "é" (C3 A9)
    // and "…" (E2 80 A6) share bytes with the long breaks but end nothing.
    const std::string stream = std::string("{\"a\":\"\xC3\xA9\"}\n#MSGv1**********\x0B"
                                           "b\x0C"
                                           "c\r\n") +
                               "d\xC2\x85"
                               "e\xE2\x80\xA8"
                               "f\xE2\x80\xA6\xE2\x80\xA9"
                               "g";
    // "g" is not among the lines, because no break follows it; it stays in the reader as the one
    // pending byte.
    const std::vector<std::string> expected{"{\"a\":\"\xC3\xA9\"}", "#MSGv1**********", "b", "c", "d", "e",
                                            "f\xE2\x80\xA6"};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        for (size_t second = cut; second <= stream.size(); ++second) {
            MessageLineReader reader;
            const std::vector<std::string> lines =
                readAll(reader, {stream.substr(0, cut), stream.substr(cut, second - cut), stream.substr(second)});
            ASSERT_EQ(lines, expected) << "cuts at " << cut << " and " << second;
            EXPECT_EQ(reader.pending(), 1u) << "\"g\" waits for its end";
        }
    }
}

// The limit itself is still allowed: kMaxLineBytes bytes arrive, one more is dropped whole and
// reported once. The lines on both sides of the dropped one must come through.
TEST(MessageLineReader, DropsAnOverlongLineAndReadsOn)
{
    const std::string longLine(MessageLineReader::kMaxLineBytes + 1, 'x');
    const std::string fitting(MessageLineReader::kMaxLineBytes, 'y');
    // The second size puts the whole long line, its break and the first two bytes of the next line
    // in one chunk. The first cuts the stream into pieces of 1000 bytes.
    for (const size_t piece : {size_t(1000), longLine.size() + 5}) {
        const std::string stream = "a\n" + longLine + "\n" + fitting + "\nb\n";
        std::vector<std::string> chunks;
        for (size_t at = 0; at < stream.size(); at += piece) {
            chunks.push_back(stream.substr(at, piece));
        }
        MessageLineReader reader;
        size_t overlong = 0;
        const std::vector<std::string> lines = readAll(reader, chunks, &overlong);
        EXPECT_EQ(overlong, 1u) << "pieces of " << piece;
        EXPECT_EQ(lines, (std::vector<std::string>{"a", fitting, "b"})) << "pieces of " << piece;
        EXPECT_LE(reader.pending(), 2u);
    }
}

// One call of the delegate as it came. The optionals keep a missing time or data apart from an
// empty one.
struct Heard {
    uint64_t device;
    int32_t type;
    std::optional<std::string> time;
    std::optional<fw::Data> data;
};

// Records calls that may come on another thread than the test's. Each access takes the lock, and
// readers get a copy or a count, never a reference to the vectors.
class RecordingDelegate final : public YUBMessagingApiDelegate {
public:
    void didReceiveFromDeviceId(YUBMessagingApi&, uint64_t device, int32_t type, const std::optional<std::string>& time,
                                const std::optional<fw::Data>& data) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back(Heard{device, type, time, data});
        changed_.notify_all();
    }
    void didFailWithError(YUBMessagingApi&, const fw::ErrorPtr& error) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.push_back(error);
        changed_.notify_all();
    }
    bool waitFor(size_t heard, size_t failures)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns once both counts are reached, or false after 20 seconds. More calls than asked
        // for also satisfy it, so a test that needs an exact number checks the size afterwards.
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return heard_.size() >= heard && failures_.size() >= failures; });
    }
    std::vector<Heard> heard() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    size_t failures() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> heard_;
    std::vector<fw::ErrorPtr> failures_;
};

std::string line(uint64_t device, const std::string& payload)
{
    // The closing line feed is part of the message: without it the reader would keep the line
    // pending and the delegate would hear nothing.
    return "{\"srcDeviceId\":" + std::to_string(device) + ",\"data\":\"" + fw::Data(payload).base64EncodedString() +
           "\"}\n";
}

class MessageNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_services_testing::signInPhone(view_, facade_, service_, 7, kPhone);
        facade_->setDeviceIds(std::vector<uint64_t>{kOther});
    }
    void TearDown() override
    {
        // The delegate goes first, which drops the connection, so the stream is closed before the
        // views are taken away.
        api_->setDelegate(nullptr);
        view_->setCcdlhCommander(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }
    size_t streamRequests() const { return service_.messageStreamOpenings(); }
    bool waitForStreamRequests(size_t n)
    {
        // Gives up after 12000 polls of 5 ms, about a minute of real time.
        for (int i = 0; i < 12000 && streamRequests() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return streamRequests() >= n;
    }
    std::shared_ptr<fw::URLConnection> waitForConnection(const std::shared_ptr<fw::URLConnection>& old)
    {
        for (int i = 0; i < 2000; ++i) {
            std::shared_ptr<fw::URLConnection> current = api_->connection();
            // A connection that is still the old one does not count. The caller keeps holding the
            // old one, so a new object cannot turn up at the same address and be mistaken for it.
            if (current && current != old) {
                return current;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

    localsvc::LocalServiceFake service_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    std::shared_ptr<YUBMessagingApi> api_ = std::make_shared<YUBMessagingApi>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(MessageNotificationsTest, StreamLinesReachTheDelegateInOrderAndABadLineIsSkippedAlone)
{
    familysvc::Reply reply;
    reply.contentType = "application/json";
    // The first and last lines are good. The two between them, one not JSON and one without data,
    // lead to a single failure and must not cost the line after them.
    reply.body = line(kOther, "hello") + "{not json\n" + "{\"srcDeviceId\":2}\n" + line(kOther, "#MSGv1**********");
    // Pieces of 7 bytes cut each line several times, so the lines have to be put together again
    // across reads.
    reply.pieceSize = 7;
    reply.chunked = true;
    service_.Script("GET", kStreamPath, reply);

    api_->setDelegate(delegate_);
    ASSERT_TRUE(delegate_->waitFor(2, 1));
    const std::vector<Heard> heard = delegate_->heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].type, YUBMessagingApi::kUniDirMessage);
    EXPECT_EQ(heard[0].device, kOther);
    EXPECT_EQ(heard[0].data, fw::Data(std::string("hello")));
    // This payload is a marker and not a message: it arrives as kNewMessages, with no data.
    EXPECT_EQ(heard[1].type, YUBMessagingApi::kNewMessages);
    EXPECT_FALSE(heard[1].data.has_value());
    EXPECT_EQ(delegate_->failures(), 1u);
}

TEST_F(MessageNotificationsTest, AnEndedStreamIsReopenedAfterItsBackOff)
{
    // Stands before the delegate is set, so that the pause after the stream's end is measured on
    // this clock and cannot run out by itself.
    zaz::faults::ManualClock clock;
    familysvc::Reply reply;
    reply.contentType = "application/json";
    reply.body = line(kOther, "one");
    service_.Script("GET", kStreamPath, reply);

    api_->setDelegate(delegate_);
    ASSERT_TRUE(delegate_->waitFor(1, 0));
    ASSERT_TRUE(waitForStreamRequests(1));
    // Ended: nothing until a second of the platform clock has passed.
    for (int i = 0; i < 12000 && api_->retryConnectionCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(api_->retryConnectionCount(), 1);
    EXPECT_EQ(streamRequests(), 1u);
    // One second in microseconds. The fake serves the same reply again, so "one" is heard a second
    // time; a stream that simply ended counts as a retry but not as a failure for the delegate.
    clock.Advance(1000000);
    ASSERT_TRUE(delegate_->waitFor(2, 0));
    EXPECT_EQ(streamRequests(), 2u);
    EXPECT_EQ(delegate_->failures(), 0u);
}

TEST_F(MessageNotificationsTest, TheEleventhFailureInARowGoesToTheDelegateAndAReplyResetsTheCount)
{
    zaz::faults::ManualClock clock;
    // Connections that neither answer nor fail: the test plays their events.
    service_.HoldMessageStreams(true);

    api_->setDelegate(delegate_);
    const fw::ErrorPtr failure = fw::Error::make(fw::kFoundationErrorDomain, 1, std::string("lost"));
    std::shared_ptr<fw::URLConnection> connection = waitForConnection(nullptr);
    std::vector<double> pauses;
    // Three failures, a reply, then eleven in a row.
    for (int failures = 1; failures <= 14; ++failures) {
        ASSERT_TRUE(connection) << "failure " << failures;
        // The reply comes before the fourth failure and sets the count back, so the pauses start
        // again at 1 second and failures 4 to 14 are the eleven in a row.
        if (failures == 4) {
            api_->connectionDidReceiveResponse(*connection);
        }
        EXPECT_EQ(delegate_->failures(), 0u);
        api_->connectionDidFailWithError(*connection, failure);
        if (failures == 14) {
            break;
        }
        const double pause = YUBMessagingApi::backOffSeconds(api_->retryConnectionCount());
        pauses.push_back(pause);
        // Stops one microsecond short of the pause. The real sleep after it gives a connection
        // opened too early time to show itself, and the last microsecond then has to bring the new
        // one.
        clock.Advance(static_cast<VPLTime__t>(pause * 1000000) - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(api_->connection()) << "reopened before its pause, failure " << failures;
        clock.Advance(1);
        connection = waitForConnection(connection);
    }
    // Thirteen pauses for fourteen failures, since the last one is not followed by another try.
    // Doubling would give 64 after 32, but a pause is held at 60 seconds.
    EXPECT_EQ(pauses, (std::vector<double>{1, 2, 4, 1, 2, 4, 8, 16, 32, 60, 60, 60, 60}));
    ASSERT_TRUE(delegate_->waitFor(0, 1));
    EXPECT_EQ(delegate_->failures(), 0u + 1u);
    EXPECT_EQ(api_->connection(), nullptr);
    service_.HoldMessageStreams(false);
}

TEST_F(MessageNotificationsTest, SettingTheDelegateTwiceOpensOneConnectionAndNilSilencesIt)
{
    service_.PutStore("msg-2-1", R"({"lastSentTime":"20.000","message":[]})");
    familysvc::Gate hold;
    familysvc::Reply reply;
    reply.contentType = "application/json";
    reply.body = line(kOther, "late");
    // The gate is captured by value, yet opening the one in the test releases the copy as well.
    // Until then no piece of the reply is sent.
    reply.beforePiece = [hold](size_t) { hold.wait(); };
    service_.Script("GET", kStreamPath, reply);

    api_->setDelegate(delegate_);
    api_->setDelegate(delegate_);
    // Both calls come from the stored entry, since the stream is still held back. Setting the same
    // delegate again repeats the search but must not open a second stream.
    ASSERT_TRUE(delegate_->waitFor(2, 0)) << "one search per setting";
    for (const Heard& heard : delegate_->heard()) {
        EXPECT_EQ(heard.type, YUBMessagingApi::kNewMessages);
        EXPECT_EQ(heard.device, kOther);
    }
    ASSERT_TRUE(waitForStreamRequests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(streamRequests(), 1u);

    api_->setDelegate(nullptr);
    EXPECT_EQ(api_->connection(), nullptr);
    // The line is released only after the delegate is gone. The count of 2 below shows that "late"
    // reached nobody.
    hold.open();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate_->heard().size(), 2u);
}

} // namespace
} // namespace message_notifications_test
