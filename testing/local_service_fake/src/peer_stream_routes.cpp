// The notification stream of the local-service stand-in: held streams and
// the count of openings.
#include <chrono>
#include <condition_variable>

#include "local_service_fake.h"

namespace localsvc {

namespace {
constexpr const char* kStreamPath = "/peer/v1/messages";
// A held stream is let go after this much real time all the same, so a
// test that forgets to release it ends.
constexpr auto kHoldLimit = std::chrono::seconds(30);
} // namespace

struct LocalServiceFake::StreamHold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    size_t openings = 0;
};

std::shared_ptr<LocalServiceFake::StreamHold> LocalServiceFake::makeStreamHold()
{
    return std::make_shared<StreamHold>();
}

void LocalServiceFake::HoldMessageStreams(bool held)
{
    std::lock_guard<std::mutex> lock(streamHold_->mutex);
    streamHold_->held = held;
    streamHold_->released.notify_all();
}

size_t LocalServiceFake::messageStreamOpenings() const
{
    std::lock_guard<std::mutex> lock(streamHold_->mutex);
    return streamHold_->openings;
}

void LocalServiceFake::enterMessageStream(const familysvc::Request& request)
{
    if (request.method != "GET" || request.path != kStreamPath) {
        return;
    }
    std::unique_lock<std::mutex> lock(streamHold_->mutex);
    ++streamHold_->openings;
    streamHold_->released.wait_for(lock, kHoldLimit, [this] { return !streamHold_->held; });
}

} // namespace localsvc
