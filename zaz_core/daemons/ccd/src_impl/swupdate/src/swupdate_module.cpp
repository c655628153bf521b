// The module record and the engine stop: kept apart from the check and the
// downloads, so that a program that links the engine's stop pulls in only
// this much.
#include <mutex>
#include <vector>

#include "log.h"
#include "swupdate.h"
#include "swupdate_internal.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace {

SWUpdateModule s_module;
std::once_flag s_mutexOnce;
int s_mutexResult = 0;

} // namespace

int SWUpdate_InitMutex(void)
{
    std::call_once(s_mutexOnce, [] { s_mutexResult = VPLMutex_Init(&s_module.mutex); });
    return s_mutexResult;
}

SWUpdateModule& SWUpdate_Module(void)
{
    return s_module;
}

SWUpdateLock::SWUpdateLock()
{
    // A mutex that cannot be made means the module never started: there is
    // no download for the caller to find.
    if (SWUpdate_InitMutex() == 0) {
        VPLMutex_Lock(&s_module.mutex);
    }
}

SWUpdateLock::~SWUpdateLock()
{
    if (SWUpdate_InitMutex() == 0) {
        VPLMutex_Unlock(&s_module.mutex);
    }
}

int64_t SWUpdate_NowSeconds(void)
{
    return (int64_t)(VPLTime_GetWallClockTime() / 1000000u);
}

void SWUpdateDownload::joinThread()
{
    if (threadStarted) {
        VPLThread_Join(&thread, nullptr);
        threadStarted = false;
        thread = VPLTHREAD_INVALID;
    }
}

void SWUpdateDownload::interrupt()
{
    std::lock_guard<std::mutex> lock(httpMutex);
    if (http != nullptr) {
        http->Cancel();
    }
}

void SWUpdate_Quit(void)
{
    if (SWUpdate_InitMutex() != 0) {
        return;
    }
    SWUpdateModule& m = s_module;
    m.quitting = true;
    std::vector<SWUpdateDownload*> running;
    {
        SWUpdateLock lock;
        for (const auto& d : m.downloadsByHandle) {
            if (d.second->inProgress.load() && d.second->threadStarted) {
                running.push_back(d.second);
            }
        }
        for (SWUpdateDownload* d : running) {
            d->interrupt();
        }
    }
    // The threads take the module mutex at their end: joined without it.
    for (SWUpdateDownload* d : running) {
        d->joinThread();
    }
    SWUpdateLock lock;
    m.initialised = false;
    LOG_INFO("SWU: SWUpdate Quit");
}
