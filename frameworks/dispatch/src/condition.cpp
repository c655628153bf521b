#include "fw_condition.h"

#include <cstdlib>

#include "clock_wait.h"
#include "vpl_error.h"

namespace fw {

Condition::Condition()
{
    VPLMutex_Init(&mutex_);
    VPLCond_Init(&cond_);
}

Condition::~Condition()
{
    VPLCond_Destroy(&cond_);
    VPLMutex_Destroy(&mutex_);
}

void Condition::lock()
{
    // Guarded code must never run unguarded.
    if (VPLMutex_Lock(&mutex_) != VPL_OK) {
        std::abort();
    }
}

void Condition::unlock()
{
    VPLMutex_Unlock(&mutex_);
}

void Condition::signal()
{
    Guard guard(*this);
    VPLCond_Signal(&cond_);
}

void Condition::broadcast()
{
    Guard guard(*this);
    VPLCond_Broadcast(&cond_);
}

VPLTime__t Condition::monotonicDeadline(const Date& deadline)
{
    return detail::monotonicDeadline(deadline);
}

VPLTime__t Condition::monotonicDeadline(double seconds)
{
    return detail::monotonicDeadline(seconds);
}

void Condition::waitOnce(VPLTime__t timeout)
{
    // A time-out, a wake-up and a spurious return look the same here: the
    // caller tests its predicate and the fixed deadline again.
    VPLCond_TimedWait(&cond_, &mutex_, timeout);
}

} // namespace fw
