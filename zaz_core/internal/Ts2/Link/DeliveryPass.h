// A thread's run of received packets handed over one after another: what
// their handling sends may wait for the run's end and leave together, so that
// the answers to a burst of frames cost one write instead of one each.
#pragma once

namespace Ts2 {
namespace Link {

// Called once at the end of the pass it was asked in, on the same thread.
typedef void (*DeliveryPass_Flush)(void* context);

// Opens a pass on this thread; one opened inside another joins it, and the
// flushes run when the outermost ends.
void DeliveryPass_Begin();
// Ends it: every flush asked for meanwhile runs, in the order asked.
void DeliveryPass_End();
// Inside a pass: asks for flush(context) at its end. 1 when asked now, 2 when
// the same flush and context were asked before in this pass (it runs once),
// 0 outside a pass or when the pass holds no more (the caller sends now).
int DeliveryPass_Defer(DeliveryPass_Flush flush, void* context);

} // namespace Link
} // namespace Ts2
