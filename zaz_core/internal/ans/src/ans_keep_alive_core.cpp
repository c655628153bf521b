#include "ans_keep_alive_core.h"

#include <stdio.h>

#include <algorithm>

#include "ans_codec.h"

// The service may send any 32-bit value; products of such values stop at
// a bound far beyond any real interval instead of overflowing.
static int64_t saturated_product(int64_t a, int64_t b)
{
    const __int128 bound = (__int128)1 << 60;
    __int128 product = (__int128)a * b;
    return (int64_t)std::clamp(product, -bound, bound);
}

KeepAliveConfig KeepAliveConfig_Make(int baseSeconds, int retrySeconds, int count, int factor, int jitterMs)
{
    KeepAliveConfig config;
    config.base = (int64_t)baseSeconds * 1000000;
    config.retry = (int64_t)retrySeconds * 1000000;
    config.count = count;
    config.factor = factor < 0 ? 0 : factor;
    config.jitter = jitterMs;
    config.enabled = config.base > 0 && config.retry > 0 && config.count > 0;
    // Only an enabled keep-alive (count and retry above 0) uses the total.
    config.retryTotal = std::max<int64_t>(0, saturated_product((int64_t)count - 1, config.retry));
    config.tcpLimit =
        config.factor > 0 ? saturated_product(config.base + config.retryTotal, (int64_t)config.factor + 1) : 0;
    return config;
}

AnsKeepAliveCore::AnsKeepAliveCore()
{
    for (Answer& a : answerRing_) {
        a = Answer{0, 0, -1};
    }
    for (Send& s : sendRing_) {
        s = Send{0, -1, ""};
    }
}

void AnsKeepAliveCore::setRandom(std::function<uint32_t(uint32_t)> random)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    random_ = std::move(random);
}

VPLTime_t AnsKeepAliveCore::nextDeadline(VPLTime_t t, int64_t interval, VPLTime_t now, int jitterMs)
{
    VPLTime_t d = t + interval;
    if (d < now) {
        return now;
    }
    if (random_ && jitterMs > 1) {
        VPLTime_t early = (VPLTime_t)random_((uint32_t)jitterMs) * kUnit;
        return early < d ? d - early : 0;
    }
    return d;
}

static int64_t median(std::vector<int64_t> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    if (n % 2 == 1) {
        return values[n / 2];
    }
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

void AnsKeepAliveCore::updateEstimateLocked()
{
    std::vector<int64_t> rtts;
    for (const Answer& a : answerRing_) {
        if (a.rtt != 0) {
            rtts.push_back(a.rtt);
        }
    }
    if (rtts.empty()) {
        estimate_ = 500 * kUnit;
        return;
    }
    int64_t m = median(rtts);
    std::vector<int64_t> deviations;
    for (int64_t x : rtts) {
        deviations.push_back(x > m ? x - m : m - x);
    }
    int64_t d = median(deviations);
    estimate_ = std::max<int64_t>(m + 3 * d, 20000);
}

void AnsKeepAliveCore::updateEstimate()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    updateEstimateLocked();
}

int64_t AnsKeepAliveCore::estimate() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return estimate_;
}

bool AnsKeepAliveCore::tcpOnly() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return tcpOnly_;
}

uint64_t AnsKeepAliveCore::answersReceived() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return answers_;
}

VPLTime_t AnsKeepAliveCore::lastUdpAnswer() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lastUdpAnswer_;
}

void AnsKeepAliveCore::onConnectionDown()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    answers_ = 0;
    tcpOnly_ = false;
    phase_ = Idle;
}

void AnsKeepAliveCore::startCycle(VPLTime_t now, const KeepAliveConfig& config, KeepAliveStep* out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    phase_ = Cycle;
    updateEstimateLocked();
    answered_ = false;
    lastUdpAnswer_ = 0;
    h_ = nextDeadline(now, config.base, now, config.jitter);
    due_ = now + config.base;
    out->actions.push_back({KeepAliveAction::UdpPing, "start keep-alive"});
    countdown_ = config.factor - 1;
    if (countdown_ == 0) {
        out->actions.push_back({KeepAliveAction::TcpPing, "keep_one start"});
        countdown_ = config.factor;
    }
}

void AnsKeepAliveCore::startRetry(VPLTime_t now, const KeepAliveConfig& config, KeepAliveStep* out)
{
    phase_ = Retry;
    n_ = nextDeadline(now, config.retry, now, config.jitter);
    out->actions.push_back({KeepAliveAction::UdpPing, "start retries"});
    round_ = 1;
    final_ = now + config.retryTotal + estimate_;
    tcpOnlyInRound_ = false;
}

int64_t AnsKeepAliveCore::tcpDeadline(const KeepAliveConfig& config, VPLTime_t lastTcp) const
{
    if (config.tcpLimit <= 0) {
        return INT64_MAX;
    }
    return (int64_t)lastTcp + config.tcpLimit + estimate_ + 1;
}

KeepAliveStep AnsKeepAliveCore::step(VPLTime_t now, const KeepAliveConfig& config, VPLTime_t lastTcp,
                                     bool enableTcpOnly)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    KeepAliveStep out;
    auto end = [&]() {
        phase_ = Idle;
        out.ended = true;
        return out;
    };
    if (phase_ == Idle || !config.enabled) {
        return end();
    }
    auto tcpTimeout = [&]() {
        return config.tcpLimit > 0 && (int64_t)now - (int64_t)lastTcp > config.tcpLimit + estimate_;
    };
    // Each pass either returns or changes the phase or the deadlines, so a
    // few passes always settle.
    for (int pass = 0; pass < 8; pass++) {
        if (phase_ == Cycle) {
            if (tcpTimeout()) {
                out.actions.push_back({KeepAliveAction::Timeout, "TCP"});
                return end();
            }
            if (answered_) {
                due_ = h_ + config.base;
            }
            // Without UDP answers (the TCP-only state) a passed answer time
            // must not end the wait early, or the thread would spin until H.
            bool dueReached = !tcpOnly_ && now >= due_;
            if (now < h_ && !dueReached) {
                int64_t wake = std::min<int64_t>((int64_t)h_, tcpDeadline(config, lastTcp));
                if (!tcpOnly_) {
                    wake = std::min<int64_t>(wake, (int64_t)due_);
                }
                out.wakeAt = (VPLTime_t)wake;
                return out;
            }
            if (!answered_ && !tcpOnly_) {
                startRetry(now, config, &out);
                continue;
            }
            answered_ = false;
            h_ = nextDeadline(h_, config.base, now, config.jitter);
            due_ = now + config.base;
            out.actions.push_back({KeepAliveAction::UdpPing, "send normal"});
            if (--countdown_ == 0) {
                out.actions.push_back({KeepAliveAction::TcpPing, "keep_one slow"});
                countdown_ = config.factor;
            }
            continue;
        }
        // Retry round.
        if (answered_) {
            phase_ = Cycle;
            h_ = now + config.base;
            continue;
        }
        if (tcpTimeout()) {
            out.actions.push_back({KeepAliveAction::Timeout, "TCP"});
            return end();
        }
        if (now >= final_) {
            if (round_ >= config.count) {
                if (enableTcpOnly && answers_ == 0) {
                    tcpOnly_ = true;
                    due_ = h_ + config.base;
                    phase_ = Cycle;
                    h_ = now + config.base;
                    continue;
                }
                ANS_WARN("UDP timeout:  current_time %lli, last_udp_receive %llu", (long long)now,
                         (unsigned long long)lastUdpAnswer_);
                out.actions.push_back({KeepAliveAction::Timeout, "UDP"});
                return end();
            }
            final_ = std::max(now, n_) + estimate_;
        }
        if (now >= n_ && round_ < config.count) {
            n_ = nextDeadline(n_, config.retry, now, config.jitter);
            out.actions.push_back({KeepAliveAction::UdpPing, "send retry"});
            out.actions.push_back({KeepAliveAction::TcpPing, "send retry"});
            round_++;
            final_ = std::max(final_, now + estimate_);
        }
        int64_t wake = std::min<int64_t>((int64_t)final_, tcpDeadline(config, lastTcp));
        if (round_ < config.count) {
            wake = std::min<int64_t>(wake, (int64_t)n_);
        }
        out.wakeAt = (VPLTime_t)wake;
        return out;
    }
    out.wakeAt = now;
    return out;
}

void AnsKeepAliveCore::onPingSent(VPLTime_t now, uint64_t sequence, const char* label)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sendRing_[sendIndex_] = Send{now, (int64_t)sequence, label};
    sendIndex_ = (sendIndex_ + 1) % kSendSlots;
    if (!tcpOnly_) {
        due_ = now + estimate_;
    }
    updateEstimateLocked();
}

bool AnsKeepAliveCore::onAnswer(VPLTime_t now, uint64_t sequence, uint64_t echoedSendTime)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Answer& slot = answerRing_[sequence % kAnswerSlots];
    if ((int64_t)sequence <= lastAccepted_ || (int64_t)sequence <= slot.sequence) {
        return false;
    }
    slot.time = now;
    slot.sequence = (int64_t)sequence;
    lastAccepted_ = (int64_t)sequence;
    slot.rtt = 0;
    if (now >= echoedSendTime) {
        int64_t rtt = (int64_t)(now - echoedSendTime);
        slot.rtt = rtt == 0 ? 1 : std::min<int64_t>(rtt, 2000000);
    }
    updateEstimateLocked();
    lastUdpAnswer_ = now;
    answered_ = true;
    tcpOnly_ = false;
    answers_++;
    return true;
}

std::vector<std::string> AnsKeepAliveCore::describeSends() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> lines;
    VPLTime_t previous = 0;
    bool first = true;
    for (int i = 0; i < kSendSlots; i++) {
        const Send& s = sendRing_[(sendIndex_ + i) % kSendSlots];
        if (s.sequence < 0) {
            continue;
        }
        char text[64];
        char line[256];
        ans_format_time(s.time, text, sizeof(text));
        if (first) {
            snprintf(line, sizeof(line), "%-16.16s   %8d  %lli    %s", s.label, (int)s.sequence, (long long)s.time,
                     text);
        } else {
            snprintf(line, sizeof(line), "%-16.16s   %8d  %lli  %8d millis    %s", s.label, (int)s.sequence,
                     (long long)s.time, (int)(((int64_t)s.time - (int64_t)previous) / 1000), text);
        }
        first = false;
        previous = s.time;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> AnsKeepAliveCore::describeAnswers() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const Answer& a : answerRing_) {
        if (a.sequence < 0) {
            continue;
        }
        char text[64];
        char line[256];
        ans_format_time(a.time, text, sizeof(text));
        snprintf(line, sizeof(line), "%8d  %lli   %6d   %s", (int)a.sequence, (long long)a.time, (int)a.rtt, text);
        lines.push_back(line);
    }
    return lines;
}
