// Feeds arbitrary notification payloads (type byte, then the body) to the
// glue's dispatch, with the event queue running. Whatever the bytes, at most
// one event comes of a payload (of a sync-agent notice, at most one per
// record it holds), and an application message carries exactly its 16 bytes
// from a 24-byte body.
#include <cstddef>
#include <cstdint>

#include <google/protobuf/repeated_field.h>

#include "EventManagerPb.h"
#include "ans_connection_internal.h"
#include "rudiz_sync_agent_notifier.pb.h"
#include "zaz_fuzz.h"

namespace {
uint64_t g_queue = 0;
// The type byte of a sync-agent notice.
constexpr uint8_t kSyncAgentType = 2;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    EventManagerPb_Init();
    EventManagerPb_CreateQueue(&g_queue);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) {
        return 0;
    }
    ansConn_dispatchNotification(data, (uint32_t)size, 7);
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    ZazFuzz_Require(EventManagerPb_GetEvents(g_queue, -1, 0, &events) == 0);
    int allowed = 1;
    if (size >= 1 && data[0] == kSyncAgentType) {
        rudiz::syncagent::notifier::SyncAgentNotification n;
        allowed = n.ParseFromArray(data + 1, (int)size - 1)
                      ? n.userstorageupdate_size() + n.datasetupdate_size() + n.datasetcontentupdate_size() +
                            n.subscriptionupdate_size() + n.deviceunlinked_size() + n.psnconnectionupdate_size() +
                            n.devicelinked_size() + n.deviceupdate_size()
                      : 0;
    }
    ZazFuzz_Require(events.size() <= allowed);
    for (const ccd::CcdiEvent& e : events) {
        if (e.has_app_message()) {
            ZazFuzz_Require(size == 25 && data[0] == 14 && e.app_message().data().size() == 16);
        }
        if (e.has_endpoint_message()) {
            ZazFuzz_Require(size >= 1 && size <= 512 && data[0] == 15);
        }
    }
    return 0;
}
