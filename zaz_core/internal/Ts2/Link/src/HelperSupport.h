// What the connect and accept helpers share: starting and joining a worker,
// and the device login on a connected socket with its wait.
#pragma once

#include <cstdint>
#include <string>

#include "Helpers.h"
#include "pxd.h"
#include "vpl_th.h"

namespace Ts2 {
namespace Link {
namespace support {

constexpr size_t kThreadStack = 16 * 1024;
constexpr VPLTime_t kLoginWait = 10 * 1000000ull;
constexpr int kForceClosed = -9088;

// Under the helper's mutex: starts the helper's first worker.
int spawnWorker(const char* cls, void* self, int& threadState, VPLDetachableThreadHandle_t& thread, VPLThread_fn_t fn);
int joinWorker(const char* cls, void* self, VPLMutex__t* mutex, int& threadState, VPLDetachableThreadHandle_t& thread);

// What a helper's login shares with its callback: all under the mutex.
struct LoginWait {
    const char* cls;
    void* self;
    VPLMutex__t* mutex;
    VPLCond__t* cond;
    int* stopState;
    int64_t* loginResult; // -1 until the callback
    CallbackCookieTable* cookies;
    void* record; // what the cookie stands for; null: self
};

// Starts the login on the socket and waits for its result (10 s per wait):
// 0 once the result is known, or the reason the attempt ends. A login that
// is still running then loses its connection (it closes the socket itself)
// and *socket becomes -1. Takes and releases the helper's mutex.
int runLogin(const LoginWait& w, pxd_login_t& login, VPLSocket_t* socket);

void wipe(std::string& s);

} // namespace support
} // namespace Link
} // namespace Ts2
