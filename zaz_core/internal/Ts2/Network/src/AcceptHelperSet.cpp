#include "AcceptHelperSet.h"

#include <algorithm>
#include <vector>

#include "EndPoint.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_trace.h"

namespace Ts2 {
namespace Network {

AcceptHelperSet::~AcceptHelperSet()
{
    if (!active_.empty() || !done_.empty()) {
        LOG_WARN("%s[%p]: %d AcceptHelper objs detected", owner_, ownerPtr_, (int)(active_.size() + done_.size()));
    }
}

void AcceptHelperSet::Start(Link::AcceptHelper* helper, const char* name)
{
    // Kept before Accept, so that a helper finishing at once is found.
    {
        MutexAutoLock lock(mutex_);
        active_.insert(helper);
    }
    if (helper->Accept() == 0) {
        return;
    }
    {
        MutexAutoLock lock(mutex_);
        active_.erase(helper);
        done_.erase(std::remove(done_.begin(), done_.end(), helper), done_.end());
    }
    if (helper->WaitDone() == 0) {
        delete helper;
    } else {
        LOG_ERROR("%s[%p]: WaitDone failed on %s[%p]", owner_, ownerPtr_, name, (void*)helper);
    }
}

void AcceptHelperSet::Callback(VPLSocket_t socket, int routeType, uint64_t userId, uint64_t deviceId,
                               uint32_t instanceId, std::string* sessionKey, Link::AcceptHelper* helper, void* context)
{
    auto* self = static_cast<AcceptHelperSet*>(context);
    if (routeType == 0) {
        delete sessionKey;
        MutexAutoLock lock(self->mutex_);
        if (*self->stopState_ != 1 && self->active_.erase(helper) != 0) {
            self->done_.push_back(helper);
            if (self->wake_ != nullptr) {
                VPLCond_Signal(self->wake_);
            }
        }
        return;
    }
    ASSERT_OR_DIE(routeType == Link::ROUTE_TYPE_DIN || routeType == Link::ROUTE_TYPE_DEX ||
                  routeType == Link::ROUTE_TYPE_P2P || routeType == Link::ROUTE_TYPE_PRX);
    if (socket == VPLSOCKET_INVALID) {
        LOG_ERROR("FrontEnd[%p]: Invalid socket", self->handlerContext_);
        delete sessionKey;
        return;
    }
    self->handler_(socket, routeType, userId, deviceId, instanceId, sessionKey, self->handlerContext_);
}

int AcceptHelperSet::WaitThread(int* threadState, VPLDetachableThreadHandle_t* thread)
{
    MutexAutoLock lock(mutex_);
    if (*stopState_ != 1) {
        LOG_ERROR("%s[%p]: Wrong stop state %d", owner_, ownerPtr_, *stopState_);
        return CCD_ERROR_TS_WRONG_STATE;
    }
    if (*threadState == 0) {
        return 0;
    }
    lock.UnlockNow();
    int rv = VPLDetachableThread_Join(thread);
    MutexAutoLock again(mutex_);
    if (rv != 0) {
        LOG_ERROR("%s[%p]: Failed to join thread: err %d", owner_, ownerPtr_, rv);
        return rv;
    }
    *threadState = 0;
    return 0;
}

void AcceptHelperSet::ReapDone(const char* name)
{
    for (;;) {
        Link::AcceptHelper* helper = nullptr;
        {
            MutexAutoLock lock(mutex_);
            if (done_.empty()) {
                return;
            }
            helper = done_.front();
            done_.pop_front();
        }
        if (helper->WaitDone() == 0) {
            LOG_INFO("%s[%p]: Delete one %s[%p]", owner_, ownerPtr_, name, (void*)helper);
            delete helper;
        }
    }
}

void AcceptHelperSet::ReapAll()
{
    std::vector<Link::AcceptHelper*> helpers;
    {
        MutexAutoLock lock(mutex_);
        helpers.assign(active_.begin(), active_.end());
        active_.clear();
    }
    for (Link::AcceptHelper* helper : helpers) {
        helper->ForceClose();
    }
    {
        MutexAutoLock lock(mutex_);
        for (Link::AcceptHelper* helper : done_) {
            if (std::find(helpers.begin(), helpers.end(), helper) == helpers.end()) {
                helpers.push_back(helper);
            }
        }
        done_.clear();
    }
    for (Link::AcceptHelper* helper : helpers) {
        int rv = helper->WaitDone();
        if (rv == 0) {
            delete helper;
        } else {
            LOG_ERROR("%s[%p]: WaitDone failed on AcceptHelper[%p]: err %d", owner_, ownerPtr_, (void*)helper, rv);
        }
    }
}

} // namespace Network
} // namespace Ts2
