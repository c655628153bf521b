// Keep-alive timing driven by a simulated clock: the service's answers and
// the passing of time are scripted, so minutes of keep-alive run instantly.
#include <gtest/gtest.h>

#include <map>

#include "ans_keep_alive_core.h"

namespace {

const VPLTime_t kSec = 1000000;
const VPLTime_t kStart = 1000 * kSec;

struct Event {
    VPLTime_t at; // relative to the start
    std::string what;
};

// Plays the keep-alive thread: carries out the actions, sends pings at once,
// delivers answers after the round trip while the script allows them.
class Simulation {
public:
    explicit Simulation(KeepAliveConfig config) : config_(config) {}

    std::function<bool(VPLTime_t)> udpAnswers = [](VPLTime_t) { return true; };
    std::function<bool(VPLTime_t)> tcpAnswers = [](VPLTime_t) { return true; };
    bool enableTcpOnly = false;
    VPLTime_t rtt = 10000;
    AnsKeepAliveCore core;
    std::vector<Event> events;

    // Runs until the cycle ends or the time limit.
    void Run(VPLTime_t limit)
    {
        now_ = kStart;
        lastTcp_ = now_;
        KeepAliveStep start;
        core.startCycle(now_, config_, &start);
        Perform(start);
        while (now_ < kStart + limit) {
            KeepAliveStep step = core.step(now_, config_, lastTcp_, enableTcpOnly);
            Perform(step);
            if (step.ended) {
                return;
            }
            ASSERT_GE(step.wakeAt, now_) << "wake-up in the past";
            // Like the thread, whose poll returns once a queued ping is sent.
            if (!step.actions.empty()) {
                Deliver();
                continue;
            }
            VPLTime_t next = step.wakeAt;
            if (!answers_.empty() && answers_.begin()->first < next) {
                next = answers_.begin()->first;
            }
            now_ = next == now_ ? now_ + 1 : next; // never spin in place
            Deliver();
        }
    }

    std::vector<Event> Only(const std::string& prefix) const
    {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.what.rfind(prefix, 0) == 0)
                out.push_back(e);
        }
        return out;
    }

private:
    void Perform(const KeepAliveStep& step)
    {
        for (const KeepAliveAction& a : step.actions) {
            switch (a.kind) {
            case KeepAliveAction::UdpPing: {
                events.push_back({now_ - kStart, std::string("udp ") + a.label});
                uint64_t seq = sequence_++;
                core.onPingSent(now_, seq, a.label);
                if (udpAnswers(now_ - kStart)) {
                    answers_.insert({now_ + rtt, {seq, now_}});
                }
                break;
            }
            case KeepAliveAction::TcpPing:
                events.push_back({now_ - kStart, std::string("tcp ") + a.label});
                if (tcpAnswers(now_ - kStart)) {
                    tcpReplies_.push_back(now_ + rtt);
                }
                break;
            case KeepAliveAction::Timeout:
                events.push_back({now_ - kStart, std::string("timeout ") + a.label});
                break;
            }
        }
    }
    void Deliver()
    {
        while (!answers_.empty() && answers_.begin()->first <= now_) {
            auto [seq, sent] = answers_.begin()->second;
            answers_.erase(answers_.begin());
            core.onAnswer(now_, seq, sent);
        }
        for (auto it = tcpReplies_.begin(); it != tcpReplies_.end();) {
            if (*it <= now_) {
                lastTcp_ = *it;
                it = tcpReplies_.erase(it);
            } else {
                ++it;
            }
        }
    }

    KeepAliveConfig config_;
    VPLTime_t now_ = 0;
    VPLTime_t lastTcp_ = 0;
    uint64_t sequence_ = 0;
    std::multimap<VPLTime_t, std::pair<uint64_t, VPLTime_t>> answers_;
    std::vector<VPLTime_t> tcpReplies_;
};

TEST(AnsKeepAliveTiming, PromptAnswersGiveOnePingPairPerInterval)
{
    Simulation sim(KeepAliveConfig_Make(30, 5, 3, 1, 200));
    sim.core.setRandom([](uint32_t bound) { return bound - 1; }); // the most jitter
    sim.Run(100 * kSec);
    std::vector<Event> udp = sim.Only("udp");
    std::vector<Event> tcp = sim.Only("tcp");
    ASSERT_EQ(udp.size(), 4u);
    ASSERT_EQ(tcp.size(), 4u);
    EXPECT_EQ(udp[0].what, "udp start keep-alive");
    EXPECT_EQ(tcp[0].what, "tcp keep_one start");
    for (size_t i = 1; i < udp.size(); i++) {
        EXPECT_EQ(udp[i].what, "udp send normal");
        EXPECT_EQ(tcp[i].what, "tcp keep_one slow");
        VPLTime_t gap = udp[i].at - udp[i - 1].at;
        EXPECT_GE(gap, 30 * kSec - 199000);
        EXPECT_LE(gap, 30 * kSec);
    }
    EXPECT_TRUE(sim.Only("udp start retries").empty());
    EXPECT_TRUE(sim.Only("timeout").empty());
}

TEST(AnsKeepAliveTiming, MissingAnswersRetryThenDeclareUdpTimeout)
{
    Simulation sim(KeepAliveConfig_Make(30, 5, 3, 1, 0));
    sim.udpAnswers = [](VPLTime_t at) { return at < 10 * kSec; }; // only the first ping is answered
    sim.Run(200 * kSec);
    // The second ping goes out at 30 s; its answer is due after the estimate
    // (20 ms, from the first answer), then the retry round starts.
    std::vector<Event> udp = sim.Only("udp");
    ASSERT_EQ(udp.size(), 5u);
    EXPECT_EQ(udp[1].what, "udp send normal");
    EXPECT_EQ(udp[1].at, 30 * kSec);
    EXPECT_EQ(udp[2].what, "udp start retries");
    EXPECT_EQ(udp[2].at, 30 * kSec + 20000);
    EXPECT_EQ(udp[3].what, "udp send retry");
    EXPECT_EQ(udp[4].what, "udp send retry");
    EXPECT_EQ(udp[3].at - udp[2].at, 5 * kSec);
    EXPECT_EQ(udp[4].at - udp[3].at, 5 * kSec);
    EXPECT_EQ(sim.Only("tcp send retry").size(), 2u);
    std::vector<Event> timeouts = sim.Only("timeout");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].what, "timeout UDP");
    // The round ends after the retries and one estimate.
    EXPECT_EQ(timeouts[0].at, udp[2].at + 10 * kSec + 20000);
}

TEST(AnsKeepAliveTiming, AnswerDuringRetriesResumesNormalPings)
{
    Simulation sim(KeepAliveConfig_Make(30, 5, 3, 1, 0));
    // Pings sent between 29 and 34 s get no answer; the second retry does.
    sim.udpAnswers = [](VPLTime_t at) { return at < 29 * kSec || at > 34 * kSec; };
    sim.Run(100 * kSec);
    EXPECT_TRUE(sim.Only("timeout").empty());
    EXPECT_EQ(sim.Only("udp start retries").size(), 1u);
    EXPECT_EQ(sim.Only("udp send retry").size(), 1u);
    EXPECT_GE(sim.Only("udp send normal").size(), 2u);
}

TEST(AnsKeepAliveTiming, TcpOnlyWhenUdpNeverAnswers)
{
    Simulation sim(KeepAliveConfig_Make(30, 5, 3, 1, 0));
    sim.enableTcpOnly = true;
    sim.udpAnswers = [](VPLTime_t) { return false; };
    sim.tcpAnswers = [](VPLTime_t at) { return at < 150 * kSec; };
    sim.Run(600 * kSec);
    std::vector<Event> timeouts = sim.Only("timeout");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].what, "timeout TCP");
    EXPECT_TRUE(sim.core.tcpOnly());
    // One retry round only; afterwards pings go out every 30 s without retries.
    EXPECT_EQ(sim.Only("udp start retries").size(), 1u);
    // TCP limit (30 + 10) x 2 s plus the default estimate after the last
    // answered TCP ping.
    std::vector<Event> tcp = sim.Only("tcp");
    VPLTime_t lastAnswered = 0;
    for (const Event& e : tcp) {
        if (e.at < 150 * kSec)
            lastAnswered = e.at + 10000;
    }
    EXPECT_EQ(timeouts[0].at, lastAnswered + 80 * kSec + 500000 + 1);
}

TEST(AnsKeepAliveTiming, WithoutTcpOnlyTheUdpTimeoutComes)
{
    Simulation sim(KeepAliveConfig_Make(30, 5, 3, 1, 0));
    sim.udpAnswers = [](VPLTime_t) { return false; };
    sim.Run(600 * kSec);
    std::vector<Event> timeouts = sim.Only("timeout");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].what, "timeout UDP");
    // No answer at all: the estimate stays 500 ms.
    EXPECT_EQ(timeouts[0].at, 500000 + 10 * kSec + 500000);
}

TEST(AnsKeepAliveTiming, NotEnabledWithoutAllThreeSettings)
{
    struct {
        int base, retry, count;
        bool enabled;
    } cases[] = {{0, 5, 3, false}, {30, 0, 3, false}, {30, 5, 0, false}, {30, 5, 1, true}};
    for (const auto& c : cases) {
        KeepAliveConfig config = KeepAliveConfig_Make(c.base, c.retry, c.count, 1, 200);
        EXPECT_EQ(config.enabled, c.enabled);
        AnsKeepAliveCore core;
        KeepAliveStep start;
        core.startCycle(kStart, config, &start);
        EXPECT_EQ(core.step(kStart, config, kStart, false).ended, !c.enabled);
    }
    KeepAliveConfig noFactor = KeepAliveConfig_Make(30, 5, 3, 0, 0);
    EXPECT_EQ(noFactor.tcpLimit, 0);
    EXPECT_EQ(KeepAliveConfig_Make(30, 5, 3, 1, 0).tcpLimit, 80 * (int64_t)kSec);
    EXPECT_EQ(KeepAliveConfig_Make(30, 5, 3, -4, 0).factor, 0);
}

TEST(AnsKeepAliveTiming, ExtremeSettingsFromTheServiceStayInRange)
{
    const int kMax = 0x7FFFFFFF;
    const int kMin = (int)0x80000000u;
    struct {
        int base, retry, count, factor;
        bool enabled;
    } cases[] = {{kMax, kMax, kMax, kMax, true},
                 {1, kMax, kMax, 1, true},
                 {30, 5, kMin, kMax, false},
                 {kMin, kMin, kMin, kMin, false}};
    for (const auto& c : cases) {
        KeepAliveConfig config = KeepAliveConfig_Make(c.base, c.retry, c.count, c.factor, kMax);
        EXPECT_EQ(config.enabled, c.enabled);
        EXPECT_GE(config.tcpLimit, 0);
        if (c.enabled) {
            EXPECT_GT(config.retryTotal, 0);
            EXPECT_GT(config.tcpLimit, config.base);
        }
        // A whole cycle's deadlines are computed without overflowing.
        AnsKeepAliveCore core;
        core.setRandom([](uint32_t bound) { return bound - 1; });
        KeepAliveStep start;
        core.startCycle(kStart, config, &start);
        KeepAliveStep step = core.step(kStart + 1, config, kStart, true);
        EXPECT_EQ(step.ended, !c.enabled);
        if (!step.ended) {
            EXPECT_GT(step.wakeAt, kStart);
        }
    }
}

TEST(AnsKeepAliveTiming, RoundTripEstimate)
{
    struct {
        std::vector<int64_t> rtts;
        int64_t estimate;
    } cases[] = {
        {{}, 500000},
        {{10000, 10000, 10000}, 20000},
        {{100000, 200000, 300000}, 500000},         // median 200 ms, deviation 100 ms
        {{100000, 200000, 300000, 400000}, 550000}, // median 250 ms, deviation 100 ms
        {{5000000}, 2000000},                       // a round trip counts at most 2 s
    };
    for (const auto& c : cases) {
        AnsKeepAliveCore core;
        uint64_t seq = 0;
        for (int64_t rtt : c.rtts) {
            core.onAnswer(kStart + (VPLTime_t)rtt, seq++, kStart);
        }
        EXPECT_EQ(core.estimate(), c.estimate);
    }
}

TEST(AnsKeepAliveTiming, StaleAndDuplicatedAnswersAreIgnored)
{
    AnsKeepAliveCore core;
    EXPECT_TRUE(core.onAnswer(kStart + 10, 5, kStart));
    EXPECT_FALSE(core.onAnswer(kStart + 20, 5, kStart));
    EXPECT_FALSE(core.onAnswer(kStart + 20, 3, kStart));
    EXPECT_TRUE(core.onAnswer(kStart + 30, 6, kStart));
    EXPECT_EQ(core.answersReceived(), 2u);
    // An answer whose echoed time lies ahead counts without a round trip.
    EXPECT_TRUE(core.onAnswer(kStart, 7, kStart + 50));
    EXPECT_EQ(core.estimate(), 20000);
}

TEST(AnsKeepAliveTiming, DeadlineJitterAndCatchUp)
{
    AnsKeepAliveCore core;
    EXPECT_EQ(core.nextDeadline(kStart, 30 * kSec, kStart, 200), kStart + 30 * kSec); // no generator: no jitter
    core.setRandom([](uint32_t bound) { return bound - 1; });
    EXPECT_EQ(core.nextDeadline(kStart, 30 * kSec, kStart, 200), kStart + 30 * kSec - 199000);
    EXPECT_EQ(core.nextDeadline(kStart, 30 * kSec, kStart, 1), kStart + 30 * kSec);
    // Fallen behind: the deadline is now.
    EXPECT_EQ(core.nextDeadline(kStart, 30 * kSec, kStart + 31 * kSec, 200), kStart + 31 * kSec);
}

} // namespace
