#include "ccdi.h"
#include "ccdi_frame.h"
#include "log.h"
#include "photo_sync.h"

int CCDIQueryVistrelObjects(const ccd::CCDIQueryVistrelObjectsInput& request,
                            ccd::CCDIQueryVistrelObjectsOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIQueryVistrelObjects", request, response, [] {},
        [&] {
            // The download engine's own table answers: no cache hold, no request
            // to the service. The texts only select and order its rows.
            int rv = SyncDown_QueryVistrelItems(request.filter_type(), request.search(), request.sort(),
                                                *response->mutable_objects());
            if (rv != 0) {
                LOG_WARN("QueryVistrelItems failed: %d", rv);
            }
            return rv;
        });
}
