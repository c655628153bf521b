#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "EventManagerPb.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "log.h"
#include "test_support.h"

namespace {

const std::string kStars = "*********************";

RpcStatus Status(int appStatus)
{
    RpcStatus s;
    s.set_status(RpcStatus::OK);
    s.set_app_status(appStatus);
    return s;
}

TEST(CcdiFrameTest, DumpsShowOnlyTheFramingLines)
{
    ccd::MCAQueryMetadataObjectsOutput media;
    media.add_objects();
    media.add_objects();
    media.add_objects();
    ccd::GetSystemStateOutput state;
    RpcStatus broken;
    broken.set_status(RpcStatus::ERROR_2);
    broken.set_error_detail("lost");
    broken.set_app_status(0);

    struct Case {
        const char* name;
        RpcStatus status;
        const google::protobuf::MessageLite* response;
        std::string text;
    };
    const Case cases[] = {
        {"CCDIGetSystemState", Status(0), &state, "CCDIGetSystemState response:\nReturn code = 0.\n" + kStars + "\n"},
        // A failure shows its code, without the line of stars.
        {"CCDIGetSystemState", Status(CCD_ERROR_NOT_SIGNED_IN), &state,
         "CCDIGetSystemState response:\nReturn code = -14118.\n"},
        {"CCDIMCAQueryMetadataObjects", Status(0), &media,
         "CCDIMCAQueryMetadataObjects response:\nReturn code = 0.\n" + kStars +
             "\n(condensing potentially large response log)\nNumber of content_objects: 3\n"},
        {"CCDIMCAQueryMetadataObjects", Status(-1), &media,
         "CCDIMCAQueryMetadataObjects response:\nReturn code = -1.\n"},
        {"CCDILogout", Status(0), nullptr, "CCDILogout response:\nReturn code = 0.\n" + kStars + "\n(no response)\n"},
        {"CCDILogout", broken, nullptr, "CCDILogout response:\nRPC status was 2:\nlost\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Ccdi_ResponseDumpText(c.name, c.status, c.response)) << c.text;
    }
    EXPECT_EQ("CCDILogin request:\n" + kStars + "\n", Ccdi_RequestDumpText("CCDILogin", true));
    EXPECT_EQ("CCDILogin request (not valid):\n" + kStars + "\n", Ccdi_RequestDumpText("CCDILogin", false));
}

// Whether the thread is blocked in the kernel (state S in its stat line).
bool Sleeping(pid_t tid)
{
    std::string stat = zaz::test::ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// The program's log folder.
const std::string& LogRoot()
{
    static zaz::test::TempDir* logs = new zaz::test::TempDir();
    return logs->path();
}

// The logger writes below LogRoot from before the program's first case: a
// case that logs before it starts starts it on its defaults elsewhere, and a
// later start is ignored, so the events case would find no log to read.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LOGInit("ccdi_tests", LogRoot().c_str()); }
};

const ::testing::Environment* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

class CcdiEventsTest : public ::testing::Test {
protected:
    void TearDown() override { EventManagerPb_Quit(); }

    static std::string LogText()
    {
        // Lines below error level wait in the logger's buffer until it is ended.
        LOGShutdown();
        std::string text;
        for (const auto& e : std::filesystem::recursive_directory_iterator(LogRoot() + "/logs")) {
            if (e.is_regular_file()) {
                text += zaz::test::ReadFile(e.path().string());
            }
        }
        return text;
    }
};

TEST_F(CcdiEventsTest, EveryPathReturnsACompleteResponseAndDumpsIt)
{
    // Stopped: the handle is still there, as 0.
    ccd::EventsCreateQueueOutput created;
    EXPECT_EQ(CCD_ERROR_EVENTS_NOT_RUNNING, CCDIEventsCreateQueue(ccd::EventsCreateQueueInput(), &created));
    EXPECT_TRUE(created.IsInitialized());
    EXPECT_EQ(0u, created.queue_handle());

    ASSERT_EQ(0, EventManagerPb_Init());
    EXPECT_EQ(0, CCDIEventsCreateQueue(ccd::EventsCreateQueueInput(), &created));
    EXPECT_TRUE(created.IsInitialized());
    EXPECT_NE(0u, created.queue_handle());

    // Nothing pending and no wait: at once, empty.
    ccd::EventsDequeueInput in;
    in.set_queue_handle(created.queue_handle());
    ccd::EventsDequeueOutput out;
    EXPECT_EQ(0, CCDIEventsDequeue(in, &out));
    EXPECT_EQ(0, out.events_size());

    ccd::EventsDestroyQueueInput destroy;
    destroy.set_queue_handle(created.queue_handle());
    EXPECT_EQ(0, CCDIEventsDestroyQueue(destroy));
    EXPECT_EQ(CCD_ERROR_NO_SUCH_QUEUE, CCDIEventsDestroyQueue(destroy));

    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("CCDIEventsCreateQueue request:\n" + kStars + "\n" + kStars));
    EXPECT_NE(std::string::npos, log.find("CCDIEventsCreateQueue response:\nReturn code = -14163.\n" + kStars + "\n"));
    EXPECT_NE(std::string::npos, log.find("CCDIEventsDestroyQueue response:\nReturn code = -14162.\n" + kStars));
    EXPECT_NE(std::string::npos,
              log.find("CCDIEventsDestroyQueue response:\nReturn code = 0.\n" + kStars + "\n" + kStars));
}

TEST_F(CcdiEventsTest, DestroyingTheQueueWakesAWaitingDequeue)
{
    ASSERT_EQ(0, EventManagerPb_Init());
    ccd::EventsCreateQueueOutput created;
    ASSERT_EQ(0, CCDIEventsCreateQueue(ccd::EventsCreateQueueInput(), &created));

    std::atomic<int> rv{1};
    std::atomic<pid_t> tid{0};
    ccd::EventsDequeueOutput out;
    std::thread waiter([&] {
        tid = gettid();
        ccd::EventsDequeueInput in;
        in.set_queue_handle(created.queue_handle());
        in.set_timeout(-1);
        rv = CCDIEventsDequeue(in, &out);
    });
    // Destroy once the waiter sleeps, so that the destroy has to wake it
    // (an earlier destroy would answer -14162 without any wait).
    while (tid == 0 || !Sleeping(tid)) {
        std::this_thread::yield();
    }
    ccd::EventsDestroyQueueInput destroy;
    destroy.set_queue_handle(created.queue_handle());
    EXPECT_EQ(0, CCDIEventsDestroyQueue(destroy));
    waiter.join();
    EXPECT_EQ(CCD_ERROR_NO_SUCH_QUEUE, rv);
    EXPECT_EQ(0, out.events_size());
}

TEST(CcdiRulesTest, TheCacheLockRefusesBeforeTheCacheIsInitialised)
{
    CacheAutoLock lock;
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Ccdi_LockForRead(lock));
    EXPECT_FALSE(Cache_ThreadHasLock());
    uint32_t activationId = 5;
    CachePlayer* user = nullptr;
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Ccdi_GetUserByActivation(false, 0, &activationId, &user));
    EXPECT_EQ(0u, activationId);
    VsdsSessionInfo session;
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, Ccdi_GetVsdsSession(7, session));
}

} // namespace
