#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fw_foundation.h"
#include "fw_testing.h"

namespace {

using fw::Notification;
using fw::NotificationCenter;

// A static object whose destructor posts to the default centre and stops
// observing it, as the application's singletons do. Statics end after main
// returns in the reverse order they were made, and this file's are made
// before the library's, so it ends after every static of the centre's own.
struct ObservesUntilExit {
    fw::ObserverToken token;
    int heard = 0;
    ~ObservesUntilExit()
    {
        if (token) {
            std::shared_ptr<NotificationCenter> center = NotificationCenter::defaultCenter();
            center->postNotificationName("exit");
            center->removeObserver(token);
            if (heard != 2) {
                std::_Exit(3);
            }
        }
    }
};
ObservesUntilExit g_observesUntilExit;

class NotificationTest : public ::testing::Test {
protected:
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    std::vector<std::string> calls;
};

TEST_F(NotificationTest, FiltersByNameAndSender)
{
    auto sender = std::make_shared<int>(1);
    auto other = std::make_shared<int>(2);
    center->addObserverForName("A", nullptr, [this](const Notification&) { calls.push_back("A any"); });
    center->addObserverForName("", nullptr, [this](const Notification& n) { calls.push_back("all " + n.name); });
    center->addObserverForName("A", sender, [this](const Notification& n) {
        calls.push_back("A sender " + n.userInfo.at("k").stringValue());
    });
    center->postNotificationName("A", sender, {{"k", 7}});
    center->postNotificationName("A", other);
    center->postNotificationName("B");
    EXPECT_EQ(calls, (std::vector<std::string>{"A any", "all A", "A sender 7", "A any", "all A", "all B"}));
}

TEST_F(NotificationTest, ChangesDuringAPost)
{
    fw::ObserverToken second;
    fw::ObserverToken added;
    center->addObserverForName("N", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center->removeObserver(second); // removed during the post: not called after
        if (!added) {
            added = center->addObserverForName("N", nullptr, [&](const Notification&) { calls.push_back("added"); });
        }
    });
    second = center->addObserverForName("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
    center->postNotificationName("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    calls.clear();
    center->postNotificationName("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

TEST_F(NotificationTest, AnObserverMayRemoveItselfWhileDelivering)
{
    int owner = 0;
    center->addObserver(&owner, "N", nullptr, [&](const Notification&) {
        calls.push_back("once");
        center->removeObserver(&owner); // its own delivery is running: no wait
    });
    center->postNotificationName("N");
    center->postNotificationName("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"once"}));
}

TEST_F(NotificationTest, PostingFromAnObserverNestsInOrder)
{
    center->addObserverForName("outer", nullptr, [&](const Notification&) {
        calls.push_back("outer 1 begin");
        center->postNotificationName("inner");
        calls.push_back("outer 1 end");
    });
    center->addObserverForName("inner", nullptr, [&](const Notification&) { calls.push_back("inner"); });
    center->addObserverForName("outer", nullptr, [&](const Notification&) { calls.push_back("outer 2"); });
    center->postNotificationName("outer");
    EXPECT_EQ(calls, (std::vector<std::string>{"outer 1 begin", "inner", "outer 1 end", "outer 2"}));
}

TEST_F(NotificationTest, RemovalByOwnerNameAndSender)
{
    int ownerA = 0;
    int ownerB = 0;
    auto sender = std::make_shared<int>(1);
    center->addObserver(&ownerA, "X", nullptr, [&](const Notification&) { calls.push_back("A X"); });
    center->addObserver(&ownerA, "Y", sender, [&](const Notification&) { calls.push_back("A Y"); });
    center->addObserver(&ownerB, "X", nullptr, [&](const Notification&) { calls.push_back("B X"); });
    center->removeObserver(&ownerA, "Y", std::make_shared<int>(1)); // another sender: nothing
    center->postNotificationName("Y", sender);
    center->removeObserver(&ownerA, "Y", sender);
    center->postNotificationName("Y", sender);
    center->postNotificationName("X");
    center->removeObserver(&ownerA);
    center->postNotificationName("X");
    EXPECT_EQ(calls, (std::vector<std::string>{"A Y", "A X", "B X", "B X"}));
}

// An object that outlives a centre (a test's fresh default centre, say)
// and removes its token from the centre now in place removes nothing there.
TEST_F(NotificationTest, ATokenOfAnotherCentreRemovesNothing)
{
    const fw::ObserverToken old = center->addObserverForName("X", nullptr, [](const Notification&) {});
    auto fresh = std::make_shared<NotificationCenter>();
    fresh->addObserverForName("X", nullptr, [&](const Notification&) { calls.push_back("fresh"); });
    fresh->removeObserver(old);
    fresh->postNotificationName("X");
    EXPECT_EQ(calls, std::vector<std::string>{"fresh"});
}

TEST_F(NotificationTest, FreedSenderNeverMatchesANewObject)
{
    int delivered = 0;
    auto sender = std::make_shared<std::array<char, 64>>();
    void* address = sender.get();
    center->addObserverForName("N", sender, [&](const Notification&) { delivered++; });
    sender.reset();
    // Allocations of the same size are likely to reuse the freed address;
    // none may be taken for the sender, whatever its address.
    int sameAddress = 0;
    for (int i = 0; i < 64; i++) {
        auto fresh = std::make_shared<std::array<char, 64>>();
        sameAddress += fresh.get() == address;
        center->postNotificationName("N", fresh);
    }
    center->postNotificationName("N");
    EXPECT_EQ(delivered, 0) << sameAddress << " objects at the freed address";
}

// The observer lives on the heap and is destroyed right after its removal
// on one thread while another thread posts to it; ASan reports any call
// that reaches it after its destruction.
TEST(NotificationThreadsTest, RemovalWaitsForDeliveriesOnOtherThreads)
{
    auto center = std::make_shared<NotificationCenter>();
    struct Observer {
        std::atomic<int> calls{0};
        std::vector<int> payload = std::vector<int>(16, 1);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread poster([&] {
        while (!stop.load()) {
            center->postNotificationName("tick");
        }
    });
    for (int round = 0; round < 200; round++) {
        auto* observer = new Observer();
        auto token = center->addObserverForName("tick", nullptr, [observer, &delivered](const Notification&) {
            observer->calls++;
            // Work that takes a while, so removals meet deliveries in flight.
            int sum = 0;
            for (int k = 0; k < 200; k++) {
                sum += observer->payload[k % 16];
            }
            delivered += sum > 0;
        });
        while (observer->calls.load() == 0) {
            std::this_thread::yield();
        }
        center->removeObserver(token);
        delete observer;
    }
    stop = true;
    poster.join();
    EXPECT_GE(delivered.load(), 200);
}

// The process ends with a static observer of the default centre still
// registered: its destructor still finds the centre, hears its own post and
// stops observing (ASan reports a centre or delivery state already gone).
TEST(NotificationExitTest, AStaticObserverPostsAndStopsObservingAtExit)
{
    EXPECT_EXIT(
        {
            g_observesUntilExit.token = NotificationCenter::defaultCenter()->addObserverForName(
                "exit", nullptr, [](const Notification&) { g_observesUntilExit.heard++; });
            NotificationCenter::defaultCenter()->postNotificationName("exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NotificationThreadsTest, RecorderSeesPostsFromOtherThreads)
{
    auto center = std::make_shared<NotificationCenter>();
    fw::testing::NotificationRecorder recorder({"done"}, center);
    std::thread t([&] {
        for (int i = 0; i < 3; i++) {
            center->postNotificationName("done", nullptr, {{"i", i}});
        }
    });
    EXPECT_TRUE(recorder.waitFor("done", 3));
    t.join();
    auto entries = recorder.entries("done");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].notification.userInfo.at("i").intValue(), 2);
    EXPECT_EQ(entries[2].order, 2u);
    EXPECT_NE(entries[0].thread, std::this_thread::get_id());
}

} // namespace
