// The event loop: takes the engine's events off the held queue in batches and
// hands each to dispatchEvent.
#include "client_log.h"
#include "fw_notification.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"

namespace {

// One dequeue waits at most this long for an event.
constexpr int32_t kDequeueTimeoutMs = 180000;

} // namespace

void YUBCCDICommander::runEventLoop(uint64_t handle)
{
    YUBLOG("Begin runEventLoop");
    // A loop serves only the queue it was started for: once another queue is
    // held (or none), it has nothing left to read.
    if (handle == 0 || eventQueueHandle_.load() != handle) {
        return;
    }
    const auto ull = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    ccd::EventsDequeueInput input;
    ccd::EventsDequeueOutput output;
    for (;;) {
        YUBLOG("Send eventsDequeue request");
        input.Clear();
        output.Clear();
        input.set_queue_handle(handle);
        input.set_timeout(kDequeueTimeoutMs);
        const int32_t code = port_->CCDIEventsDequeue(input, &output);
        if (code == kErrorNoSuchQueue) {
            // Only a loop whose queue is still held, outside a stop, reports
            // the loss: a queue taken away by stopEventQueue, or lost while
            // the engine stops, needs no restart.
            if (eventQueueHandle_.load() == handle && !isStopping()) {
                YUBLOG("Error! Invalid eventQueueHandle(%llu). Stop runEventLoop. Need to be restarted . Error "
                       "Code: %li",
                       ull(handle), static_cast<long>(code));
                fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationEventQueueDestroyed);
            }
            return;
        }
        if (code != 0) {
            // A loop whose queue was taken away, or whose engine is stopping,
            // ends quietly: only a failure of a queue still in use is one.
            if (eventQueueHandle_.load() == handle && !isStopping()) {
                YUBLOG("Error! Fail to dequeue events from eventQueueHandle(%llu). Stop runEvenLoop. Error Code: %li",
                       ull(handle), static_cast<long>(code));
            }
            return;
        }
        YUBLOG("Get %i events", output.events_size());
        for (int32_t index = 0; index < output.events_size(); ++index) {
            dispatchEvent(index, output.events(index));
        }
        if (eventQueueHandle_.load() != handle) {
            return;
        }
    }
}
