#include "ccdi.h"
#include "ccdi_frame.h"
#include "EventManagerPb.h"
#include "vpl_trace.h"

int CCDIEventsCreateQueue(const ccd::EventsCreateQueueInput& request, ccd::EventsCreateQueueOutput* response)
{
    int rv = Ccdi_RunFrame(
        "CCDIEventsCreateQueue", request, response, [&] { response->set_queue_handle(0); },
        [&] {
            uint64_t handle = 0;
            int rv = EventManagerPb_CreateQueue(&handle);
            if (rv == 0) {
                response->set_queue_handle(handle);
            }
            return rv;
        });
    // The handle was set before the work, so a caller always gets a
    // complete response.
    ASSERT_OR_DIE(response->IsInitialized());
    return rv;
}

int CCDIEventsDestroyQueue(const ccd::EventsDestroyQueueInput& request)
{
    return Ccdi_RunFrame(
        "CCDIEventsDestroyQueue", request, nullptr, [] {},
        [&] { return EventManagerPb_DestroyQueue(request.queue_handle()); });
}

int CCDIEventsDequeue(const ccd::EventsDequeueInput& request, ccd::EventsDequeueOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIEventsDequeue", request, response, [] {},
        [&] {
            // A count beyond the int range asks for everything, as a
            // negative count does.
            return EventManagerPb_GetEvents(request.queue_handle(), static_cast<int>(request.max_count()),
                                            request.timeout(), response->mutable_events());
        });
}
