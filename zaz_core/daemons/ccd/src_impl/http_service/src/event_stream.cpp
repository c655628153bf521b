// The loop of a response that stays open and grows by one line per engine
// event: shared by every stream of engine events the service offers.
#include <atomic>
#include <string>

#include "EventManagerPb.h"
#include "HttpStream.h"
#include "ccd_error.h"
#include "ccdi_rpc.pb.h"
#include "http_svc.h"
#include "log.h"

namespace {

// The longest one wait for an event: between waits the stream sees that the
// service stops or that the client has gone.
constexpr int kEventWaitSliceMs = 1000;

} // namespace

int HttpSvc_StreamEvents(HttpStream* hs, uint64_t queue, const HttpSvc_EventLine& lineOf, const void* handler,
                         const char* what)
{
    std::atomic<bool> stopping{false};
    HttpSvc_StopHook hook([&stopping] { stopping = true; });
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    std::string line;
    std::string lines;
    for (;;) {
        if (stopping) {
            LOG_INFO("HttpStream[%p]: Event stream ends: the service stops", (void*)hs);
            return kReplyPartlySent;
        }
        events.Clear();
        // Every event pending (up to the queue's batch) goes out in one
        // write: a send per line costs the stream far more than the lines.
        int rv = EventManagerPb_GetEvents(queue, 0, kEventWaitSliceMs, &events);
        if (rv != 0) {
            LOG_ERROR("Fail to get event, rv %d", rv);
            return kReplyPartlySent;
        }
        // Looked at after the wait, so that a client gone meanwhile is let go
        // before a line is written to it: a write to a reset connection fails
        // with an error line for what is the client's normal end.
        if (hs->PeerHungUp()) {
            LOG_INFO("HttpStream[%p]: Event stream ends: the client has gone", (void*)hs);
            return 0;
        }
        lines.clear();
        for (const ccd::CcdiEvent& event : events) {
            if (lineOf(event, line)) {
                lines += line;
            }
            line.clear();
        }
        if (lines.empty()) {
            continue;
        }
        ssize_t wrote = hs->Write(lines.data(), lines.size());
        if (wrote <= 0) {
            LOG_WARN("Handler_iot[%p]: !!!! Stopping %s: hs->Write fail (%d)", handler, what, (int)wrote);
            return 0;
        }
    }
}
