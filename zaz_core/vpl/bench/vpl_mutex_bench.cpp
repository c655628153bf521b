// Uncontended lock and unlock of the engine's recursive mutex beside the
// standard library's recursive mutex, the reference a C++ developer would
// reach for; also re-entry by the owner and the scoped holder.
#include <mutex>

#include "vpl_th.h"
#include "zaz_bench_compare.h"

int main()
{
    alignas(64) VPLMutex__t m;
    VPLMutex_Init(&m);
    alignas(64) std::recursive_mutex ref;

    // Both must be free again and re-lockable after a batch.
    VPLMutex_Lock(&m);
    VPLMutex_Lock(&m);
    zaz_bench::Require(m.count == 2 && VPLMutex_LockedSelf(&m) == 1, "recursive count");
    VPLMutex_Unlock(&m);
    VPLMutex_Unlock(&m);
    zaz_bench::Require(VPLMutex_LockedSelf(&m) == 0 && ref.try_lock(), "released");
    ref.unlock();

    zaz_bench::Options o;
    o.unit = "locks";
    zaz_bench::Compare(
        "VPLMutex lock+unlock, uncontended",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                VPLMutex_Lock(&m);
                VPLMutex_Unlock(&m);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                ref.lock();
                ref.unlock();
            }
        },
        o);

    VPLMutex_Lock(&m);
    ref.lock();
    zaz_bench::Compare(
        "VPLMutex re-entry by the owner",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                VPLMutex_Lock(&m);
                VPLMutex_Unlock(&m);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                ref.lock();
                ref.unlock();
            }
        },
        o);
    ref.unlock();
    VPLMutex_Unlock(&m);

    zaz_bench::Compare(
        "MutexAutoLock scope",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                MutexAutoLock lock(&m);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                std::lock_guard<std::recursive_mutex> lock(ref);
            }
        },
        o);
    VPLMutex_Destroy(&m);
    return 0;
}
