// What an accepting end remembers of the NegotiateSession requests it took:
// the connecting side alone chooses a link's keys and sends them under the
// long-lived session key it shares with this device, so a party on the path
// that recorded an earlier link could say its request again on a new one
// and have its recorded tunnel packets taken. A request whose IV and key
// block were already seen from that peer is refused.
//
// The memory is bounded (the oldest requests are forgotten first) and
// outlives the links; the engine-to-engine session key is kept across
// restarts, so an owner that accepts links keeps the memory in a file too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace Ts2 {
namespace Link {

class SeenNegotiations {
public:
    static constexpr size_t kDigestSize = 32;
    static constexpr size_t kDefaultCapacity = 8192;

    explicit SeenNegotiations(size_t capacity = kDefaultCapacity);
    SeenNegotiations(const SeenNegotiations&) = delete;
    SeenNegotiations& operator=(const SeenNegotiations&) = delete;

    // The memory of every end point of the process.
    static SeenNegotiations& Process();

    // True when the peer's request (16-byte IV, 64-byte key block) is new,
    // which is then remembered; false when it was seen before.
    bool Remember(uint64_t userId, uint64_t deviceId, const uint8_t* iv, const uint8_t* keyBlock);

    // Keeps the memory in a file (mode 0600): what it holds is taken in now,
    // and every request remembered from here on is added to it. It holds
    // digests only. 0, or the platform's error (the memory then stays in
    // memory only).
    int KeepIn(const std::string& path);

private:
    using Digest = std::string;
    void add(const Digest& d);
    void rewriteLocked();

    const size_t capacity_;
    std::mutex mutex_;
    std::deque<Digest> order_;
    std::set<Digest> seen_;
    std::string path_;
    size_t fileEntries_ = 0;
};

} // namespace Link
} // namespace Ts2
