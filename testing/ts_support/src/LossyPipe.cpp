#include "LossyPipe.h"

#include <algorithm>

#include "ccd_error.h"
#include "vpl_error.h"
#include "vpl_time.h"

namespace Ts2 {

namespace {

// The link's protection: header and body signed, DATA bodies encrypted.
const uint8_t kSignMode = 2;
const uint8_t kEncMode = 1;
const std::string kSignKey("pipe-sign-key-20byte", 20);
const std::string kEncKey("pipe-enc-key-16b", 16);
const uint32_t kMaxSegment = 1 << 20;
const VPLTime__t kReorderHold = 1000;

bool earlier(const std::pair<VPLTime__t, uint64_t>& a, const std::pair<VPLTime__t, uint64_t>& b)
{
    return a < b;
}

} // namespace

int LossyPipe::EndImpl::Enqueue(std::unique_ptr<Packet>& packet, VPLTime__t)
{
    return pipe_->enqueue(side_, packet);
}

int LossyPipe::EndImpl::CancelDataPackets(uint64_t deviceId, uint32_t instanceId, uint32_t vtId)
{
    return pipe_->cancel(side_, deviceId, instanceId, vtId);
}

LossyPipe::LossyPipe(uint32_t seed, bool sealed)
    : signMode_(sealed ? kSignMode : 0), encMode_(sealed ? kEncMode : 0), ends_{EndImpl(this, 0), EndImpl(this, 1)},
      random_(seed)
{
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&changed_);
    VPLMutex_Init(&deliverMutex_);
    Util_SpawnThread(deliverThread, this, 256 * 1024, 1, &thread_);
}

LossyPipe::~LossyPipe()
{
    {
        MutexAutoLock lock(&mutex_);
        stop_ = true;
        VPLCond_Broadcast(&changed_);
    }
    VPLDetachableThread_Join(&thread_);
    queue_.clear();
    VPLMutex_Destroy(&deliverMutex_);
    VPLCond_Destroy(&changed_);
    VPLMutex_Destroy(&mutex_);
}

Transport::FrontEndInterface& LossyPipe::End(int side)
{
    return ends_[side & 1];
}

void LossyPipe::SetReceiver(int side, Receiver receiver)
{
    MutexAutoLock deliver(&deliverMutex_);
    MutexAutoLock lock(&mutex_);
    receivers_[side & 1] = std::move(receiver);
}

void LossyPipe::SetTap(Tap tap)
{
    MutexAutoLock lock(&mutex_);
    tap_ = std::move(tap);
}

void LossyPipe::AddRule(int fromSide, const Rule& rule)
{
    MutexAutoLock lock(&mutex_);
    rules_.push_back(RuleState{fromSide & 1, rule});
}

void LossyPipe::ClearRules()
{
    MutexAutoLock lock(&mutex_);
    rules_.clear();
}

size_t LossyPipe::InFlight()
{
    MutexAutoLock lock(&mutex_);
    return queue_.size();
}

size_t LossyPipe::InFlight(int fromSide, int pktType)
{
    MutexAutoLock lock(&mutex_);
    return (size_t)std::count_if(queue_.begin(), queue_.end(), [&](const Entry& e) {
        return e.fromSide == (fromSide & 1) && (pktType == 0 || e.packet->GetPktType() == pktType);
    });
}

bool LossyPipe::Busy()
{
    return !idle_.load();
}

void LossyPipe::push(int fromSide, const std::shared_ptr<Packet>& packet, VPLTime__t due, bool corrupt,
                     const std::shared_ptr<const std::vector<uint8_t>>& wire)
{
    queue_.push_back(Entry{due, order_++, fromSide, corrupt, packet, wire});
    idle_.store(false);
    VPLCond_Broadcast(&changed_);
}

int LossyPipe::enqueue(int fromSide, std::unique_ptr<Packet>& packet)
{
    MutexAutoLock lock(&mutex_);
    if (tap_) {
        tap_(fromSide, *packet);
    }
    std::shared_ptr<Packet> shared(packet.release());
    const VPLTime__t now = VPLTime_GetMonotonicTime();
    VPLTime__t due = now;
    int copies = 1;
    bool corrupt = false;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (RuleState& r : rules_) {
        if (r.fromSide != fromSide || (r.rule.pktType != 0 && r.rule.pktType != shared->GetPktType())) {
            continue;
        }
        if (r.seen++ < r.rule.skip || (r.rule.times >= 0 && r.acted >= r.rule.times) ||
            chance(random_) >= r.rule.probability) {
            continue;
        }
        r.acted++;
        switch (r.rule.action) {
        case DROP:
            copies = 0;
            break;
        case DUPLICATE:
            copies++;
            break;
        case REORDER:
            due += r.rule.delay != 0 ? r.rule.delay : kReorderHold;
            break;
        case DELAY:
            due += r.rule.delay;
            break;
        case CORRUPT:
            corrupt = true;
            break;
        }
    }
    // Held back or doubled, the packet is on the network: its bytes no
    // longer follow the sender's memory.
    std::shared_ptr<const std::vector<uint8_t>> wire;
    if (copies > 1 || (copies == 1 && due > now)) {
        wire = wireForm(*shared);
    }
    for (int i = 0; i < copies; i++) {
        push(fromSide, shared, due, corrupt && i == 0, wire);
    }
    return 0;
}

std::shared_ptr<std::vector<uint8_t>> LossyPipe::wireForm(const Packet& packet) const
{
    auto wire = std::make_shared<std::vector<uint8_t>>(packet.GetMaxSerializedSize());
    const int size = packet.serialize(signMode_, encMode_, kSignKey, kEncKey, wire->data(), wire->size());
    wire->resize(size < 0 ? 0 : (size_t)size);
    return wire;
}

int LossyPipe::cancel(int fromSide, uint64_t deviceId, uint32_t instanceId, uint32_t vtId)
{
    MutexAutoLock lock(&mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [&](const Entry& e) {
                                    const Packet& p = *e.packet;
                                    return e.fromSide == fromSide && p.GetPktType() == TS_PKT_DATA &&
                                           p.dstDeviceId == deviceId && p.dstInstanceId == instanceId &&
                                           p.srcVtId == vtId;
                                }),
                 queue_.end());
    return 0;
}

void* LossyPipe::deliverThread(void* self)
{
    static_cast<LossyPipe*>(self)->deliverMain();
    return nullptr;
}

void LossyPipe::deliverMain()
{
    // Sleeps having looked at the whole queue; a push wakes it. Until it sleeps again the pipe counts as busy: a clock that
    // moved on meanwhile would pass a packet's time, or a time-out the packet
    // in hand would have prevented.
    auto sleep = [this](VPLTime__t timeout) {
        idle_.store(true);
        VPLCond_TimedWait(&changed_, &mutex_, timeout);
        idle_.store(false);
    };
    VPLMutex_Lock(&mutex_);
    while (!stop_) {
        if (queue_.empty()) {
            sleep(VPLTIME_INVALID);
            continue;
        }
        auto next = std::min_element(queue_.begin(), queue_.end(), [](const Entry& a, const Entry& b) {
            return earlier({a.due, a.order}, {b.due, b.order});
        });
        const VPLTime__t now = VPLTime_GetMonotonicTime();
        if (next->due > now) {
            sleep(next->due - now);
            continue;
        }
        Entry entry = std::move(*next);
        queue_.erase(next);
        // The wire form is taken while the pipe's lock is held: a
        // cancellation after this point no longer concerns the sender. One
        // taken at the queueing may be a duplicate's too: this copy is
        // corrupted alone.
        std::vector<uint8_t> wire = entry.wire ? *entry.wire : std::move(*wireForm(*entry.packet));
        const int size = (int)wire.size();
        entry.packet.reset();
        if (size < (int)TS_PKT_HEADER_SIZE) {
            continue;
        }
        if (entry.corrupt) {
            if (signMode_ == 0) {
                continue; // nothing would tell the flipped byte
            }
            wire[std::uniform_int_distribution<int>(0, size - 1)(random_)] ^= 0x5A;
        }
        const int toSide = entry.fromSide ^ 1;
        VPLMutex_Unlock(&mutex_);
        {
            // The receiver is read under the delivery lock, so SetReceiver
            // knows no call to the old one runs once it returns.
            MutexAutoLock deliver(&deliverMutex_);
            Receiver receiver;
            {
                MutexAutoLock lock(&mutex_);
                receiver = receivers_[toSide];
            }
            std::unique_ptr<Packet> received = fromWire(wire, (size_t)size);
            if (received && receiver) {
                receiver(std::move(received));
            }
        }
        VPLMutex_Lock(&mutex_);
    }
    VPLMutex_Unlock(&mutex_);
}

// What the link's receive side does with the bytes: check the length, the
// hash and the cipher, then build the packet. Null when the check fails.
std::unique_ptr<Packet> LossyPipe::fromWire(const std::vector<uint8_t>& wire, size_t size) const
{
    size_t payloadSize = 0;
    if (Packet_CheckHeaderLength(wire.data(), kMaxSegment, payloadSize) != 0 ||
        TS_PKT_HEADER_SIZE + payloadSize > size) {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> payload(new uint8_t[payloadSize + 1]);
    std::copy(wire.begin() + TS_PKT_HEADER_SIZE, wire.begin() + TS_PKT_HEADER_SIZE + payloadSize, payload.get());
    if (Packet_CheckReceived(wire.data(), payload.get(), payloadSize, signMode_, encMode_, kSignKey, kEncKey) != 0) {
        return nullptr;
    }
    return Deserialize(wire.data(), std::move(payload), payloadSize);
}

} // namespace Ts2
