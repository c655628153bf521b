// Timing of the notification keep-alive, kept apart from its sockets and its
// thread: the thread feeds it the time and the answers and carries out what
// it asks for, so the timing can be driven by a test clock.
#pragma once

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vpl_types.h"

struct KeepAliveConfig {
    int64_t base = 0;  // microseconds between pings
    int64_t retry = 0; // microseconds between retries
    int count = 0;     // pings per retry round
    int factor = 0;    // one TCP ping per this many UDP pings
    int jitter = 0;    // milliseconds
    bool enabled = false;
    int64_t retryTotal = 0;
    int64_t tcpLimit = 0; // 0: no TCP time-out
};

// From the tunables in seconds, as the service sends them.
KeepAliveConfig KeepAliveConfig_Make(int baseSeconds, int retrySeconds, int count, int factor, int jitterMs);

struct KeepAliveAction {
    enum Kind { UdpPing, TcpPing, Timeout } kind;
    const char* label; // ping label or time-out name
};

struct KeepAliveStep {
    bool ended = false;   // the ping cycle is over
    VPLTime_t wakeAt = 0; // call step again at this time at the latest
    std::vector<KeepAliveAction> actions;
};

class AnsKeepAliveCore {
public:
    static constexpr int kAnswerSlots = 20;
    static constexpr int kSendSlots = 16;
    static constexpr int64_t kUnit = 1000; // microseconds per millisecond

    AnsKeepAliveCore();

    // Source of the jitter; none means no jitter.
    void setRandom(std::function<uint32_t(uint32_t bound)> random);

    void startCycle(VPLTime_t now, const KeepAliveConfig& config, KeepAliveStep* out);
    KeepAliveStep step(VPLTime_t now, const KeepAliveConfig& config, VPLTime_t lastTcp, bool enableTcpOnly);
    // A ping left the UDP socket.
    void onPingSent(VPLTime_t now, uint64_t sequence, const char* label);
    // An answer that passed the signature and connection checks; false when
    // it is stale or duplicated.
    bool onAnswer(VPLTime_t now, uint64_t sequence, uint64_t echoedSendTime);
    // The TCP connection went down.
    void onConnectionDown();

    VPLTime_t nextDeadline(VPLTime_t t, int64_t interval, VPLTime_t now, int jitterMs);
    int64_t estimate() const;
    void updateEstimate();
    bool tcpOnly() const;
    uint64_t answersReceived() const;
    VPLTime_t lastUdpAnswer() const;

    // Log lines of the rings, oldest first.
    std::vector<std::string> describeSends() const;
    std::vector<std::string> describeAnswers() const;

private:
    enum Phase { Idle, Cycle, Retry };
    void startRetry(VPLTime_t now, const KeepAliveConfig& config, KeepAliveStep* out);
    void updateEstimateLocked();
    int64_t tcpDeadline(const KeepAliveConfig& config, VPLTime_t lastTcp) const;

    mutable std::recursive_mutex mutex_;
    std::function<uint32_t(uint32_t)> random_;
    Phase phase_ = Idle;
    VPLTime_t h_ = 0, due_ = 0;
    int countdown_ = 0;
    bool answered_ = false;
    bool tcpOnly_ = false;
    VPLTime_t lastUdpAnswer_ = 0;
    uint64_t answers_ = 0;
    VPLTime_t n_ = 0, final_ = 0;
    int round_ = 0;
    bool tcpOnlyInRound_ = false;

    struct Answer {
        VPLTime_t time;
        int64_t rtt;
        int64_t sequence;
    };
    Answer answerRing_[kAnswerSlots];
    int64_t lastAccepted_ = -1;
    int64_t estimate_ = 500 * kUnit;

    struct Send {
        VPLTime_t time;
        int64_t sequence;
        const char* label;
    };
    Send sendRing_[kSendSlots];
    int sendIndex_ = 0;
};
