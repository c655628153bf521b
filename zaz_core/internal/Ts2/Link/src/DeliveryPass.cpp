#include "DeliveryPass.h"

#include <cstddef>

namespace Ts2 {
namespace Link {

namespace {

// A pass defers for the few senders its packets reach: usually one route.
constexpr size_t kMaxFlushes = 8;

struct Pass {
    int depth = 0;
    size_t count = 0;
    struct {
        DeliveryPass_Flush flush;
        void* context;
    } flushes[kMaxFlushes];
};

thread_local Pass t_pass;

} // namespace

void DeliveryPass_Begin()
{
    t_pass.depth++;
}

void DeliveryPass_End()
{
    Pass& pass = t_pass;
    if (pass.depth > 1) {
        pass.depth--;
        return;
    }
    // The pass is over before its flushes run: what one of them sends goes
    // at once.
    const size_t count = pass.count;
    pass.count = 0;
    pass.depth = 0;
    for (size_t i = 0; i < count; i++) {
        pass.flushes[i].flush(pass.flushes[i].context);
    }
}

int DeliveryPass_Defer(DeliveryPass_Flush flush, void* context)
{
    Pass& pass = t_pass;
    if (pass.depth == 0) {
        return 0;
    }
    for (size_t i = 0; i < pass.count; i++) {
        if (pass.flushes[i].flush == flush && pass.flushes[i].context == context) {
            return 2;
        }
    }
    if (pass.count == kMaxFlushes) {
        return 0;
    }
    pass.flushes[pass.count].flush = flush;
    pass.flushes[pass.count].context = context;
    pass.count++;
    return 1;
}

} // namespace Link
} // namespace Ts2
