// A network between two tunnel ends for tests, in place of the front end:
// every packet queued at one end travels in its wire form (signed, DATA
// encrypted, unless the pipe is made plain) to the receiver of the other
// end, on a thread of its own. Rules drop, duplicate, reorder, delay or
// corrupt packets, chosen by a seeded generator; delays run on the platform
// clock, so a manual clock drives them. Queued DATA keeps pointing into the
// sender's memory until it leaves, as with the real front end, so
// CancelDataPackets matters here too; a packet a rule holds back or doubles
// is on the network already, and takes its wire form as it is queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FrontEndInterface.h"
#include "Packet.h"
#include "vpl_th.h"

namespace Ts2 {

class LossyPipe {
public:
    enum Action { DROP, DUPLICATE, REORDER, DELAY, CORRUPT };
    struct Rule {
        Action action = DROP;
        int pktType = 0;          // TS_PKT_*; 0 matches every type
        double probability = 1.0; // of acting on a matching packet
        int skip = 0;             // matching packets let through first
        int times = -1;           // how often it acts; -1 always
        VPLTime__t delay = 0;     // DELAY: how long; REORDER: how long the packet is held back (1 ms when 0)
    };
    using Receiver = std::function<void(std::unique_ptr<Packet>)>;
    using Tap = std::function<void(int fromSide, const Packet&)>;

    // A plain pipe moves packets in their unsigned, unencrypted wire form,
    // so that what is measured over it is the tunnels rather than the
    // link's cipher on the pipe's one thread; a packet a rule corrupts is
    // dropped there, as the check of a sealed one would.
    explicit LossyPipe(uint32_t seed, bool sealed = true);
    // Stops the delivery thread; packets still queued are released.
    ~LossyPipe();
    LossyPipe(const LossyPipe&) = delete;
    LossyPipe& operator=(const LossyPipe&) = delete;

    // The front end of side 0 or 1: what is queued there reaches the other
    // side's receiver.
    Transport::FrontEndInterface& End(int side);
    // Who gets what reaches a side; an empty one drops it. Returns once no
    // delivery to the old receiver is under way.
    void SetReceiver(int side, Receiver receiver);
    // Sees every packet as it is queued, before the rules.
    void SetTap(Tap tap);
    void AddRule(int fromSide, const Rule& rule);
    void ClearRules();
    // Packets queued and not yet delivered; of one side and type
    // (TS_PKT_*, 0 for every type).
    size_t InFlight();
    size_t InFlight(int fromSide, int pktType);
    // Whether the pipe has something to do now: a packet on its way to a
    // receiver, or one queued since the delivery thread last looked. False
    // only while that thread sleeps having seen the whole queue, so a clock
    // may move on to the next deadline (a packet held back is one). Takes no
    // lock, so a clock may ask it from inside any wait.
    bool Busy();

private:
    class EndImpl : public Transport::FrontEndInterface {
    public:
        EndImpl(LossyPipe* pipe, int side) : pipe_(pipe), side_(side) {}
        int Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t timeoutUs) override;
        int CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId) override;

    private:
        LossyPipe* pipe_;
        int side_;
    };
    struct Entry {
        VPLTime__t due;
        uint64_t order;
        int fromSide;
        bool corrupt;
        std::shared_ptr<Packet> packet;
        // Taken at once for a packet held back or doubled.
        std::shared_ptr<const std::vector<uint8_t>> wire;
    };
    struct RuleState {
        int fromSide;
        Rule rule;
        int seen = 0;
        int acted = 0;
    };

    int enqueue(int fromSide, std::unique_ptr<Packet>& packet);
    int cancel(int fromSide, uint64_t deviceId, uint32_t instanceId, uint32_t vtId);
    void push(int fromSide, const std::shared_ptr<Packet>& packet, VPLTime__t due, bool corrupt,
              const std::shared_ptr<const std::vector<uint8_t>>& wire);
    std::shared_ptr<std::vector<uint8_t>> wireForm(const Packet& packet) const;
    void deliverMain();
    std::unique_ptr<Packet> fromWire(const std::vector<uint8_t>& wire, size_t size) const;
    static void* deliverThread(void* self);

    const uint8_t signMode_;
    const uint8_t encMode_;
    EndImpl ends_[2];
    VPLMutex__t mutex_;
    VPLCond__t changed_;
    // Held while a packet is handed to a receiver.
    VPLMutex__t deliverMutex_;
    std::vector<Entry> queue_;
    std::vector<RuleState> rules_;
    Receiver receivers_[2];
    Tap tap_;
    std::mt19937 random_;
    uint64_t order_ = 0;
    bool stop_ = false;
    std::atomic<bool> idle_{false};
    VPLDetachableThreadHandle_t thread_ = VPLTHREAD_INVALID;
};

} // namespace Ts2
