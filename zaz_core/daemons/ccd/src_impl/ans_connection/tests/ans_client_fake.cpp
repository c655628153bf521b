#include <cstdio>
#include <memory>
#include <mutex>

#include "ans_glue_fakes.h"

// A device client that only records: the tests fire its callbacks.
namespace ans_glue_test {
namespace {

std::recursive_mutex s_mutex;
std::vector<std::unique_ptr<FakeClient>> s_clients;
// Clients from before the last reset: the glue may still hold one.
std::vector<std::unique_ptr<FakeClient>> s_earlier;
bool s_failOpen = false;
bool s_acceptSubs = true;
bool s_acceptWakeup = true;
bool s_acceptUnicast = true;

std::string Bytes(const void* data, int length)
{
    return std::string(static_cast<const char*>(data), (size_t)length);
}

FakeClient* Find(ans_client_t* handle)
{
    return reinterpret_cast<FakeClient*>(handle);
}

} // namespace

void ResetFakes()
{
    ResetServiceFakes();
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    for (auto& c : s_clients) {
        s_earlier.push_back(std::move(c));
    }
    s_clients.clear();
    s_failOpen = false;
    s_acceptSubs = s_acceptWakeup = s_acceptUnicast = true;
}

std::vector<FakeClient*> Clients()
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    std::vector<FakeClient*> out;
    for (auto& c : s_clients) {
        out.push_back(c.get());
    }
    return out;
}

ans_client_t* Handle(FakeClient* client)
{
    return reinterpret_cast<ans_client_t*>(client);
}

void FailNextOpen()
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    s_failOpen = true;
}

void SetClientAccepts(bool subscriptions, bool wakeup, bool unicast)
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    s_acceptSubs = subscriptions;
    s_acceptWakeup = wakeup;
    s_acceptUnicast = unicast;
}

} // namespace ans_glue_test

using ans_glue_test::Bytes;
using ans_glue_test::FakeClient;
using ans_glue_test::Find;
using ans_glue_test::Record;

// ---- the device client ------------------------------------------------------

ans_client_t* ans_open(const ans_params_t* p)
{
    std::lock_guard<std::recursive_mutex> lock(ans_glue_test::s_mutex);
    if (ans_glue_test::s_failOpen) {
        ans_glue_test::s_failOpen = false;
        Record("ans_open(failed)");
        return nullptr;
    }
    auto c = std::make_unique<FakeClient>();
    c->server = p->clusterName;
    c->blob = Bytes(p->blob, p->blobLength);
    c->key = Bytes(p->key, p->keyLength);
    c->deviceType = p->deviceType;
    c->application = p->application;
    c->port = p->port;
    c->callbacks = p->callbacks;
    Record("ans_open(" + c->server + "," + c->blob + ")");
    ans_glue_test::s_clients.push_back(std::move(c));
    return ans_glue_test::Handle(ans_glue_test::s_clients.back().get());
}

void ans_close(ans_client_t* client, int wait)
{
    Find(client)->closed = true;
    Record("ans_close(" + std::to_string(wait) + ")");
}

int ans_setSubscriptions(ans_client_t*, uint64_t asyncId, const uint64_t* deviceIds, int count)
{
    std::string ids;
    for (int i = 0; i < count; i++) {
        ids += (i ? "," : "") + std::to_string(deviceIds[i]);
    }
    Record("ans_setSubscriptions(" + std::to_string(asyncId) + ",[" + ids + "])");
    std::lock_guard<std::recursive_mutex> lock(ans_glue_test::s_mutex);
    return ans_glue_test::s_acceptSubs ? 1 : 0;
}

int ans_requestWakeup(ans_client_t*, uint64_t deviceId)
{
    Record("ans_requestWakeup(" + std::to_string(deviceId) + ")");
    std::lock_guard<std::recursive_mutex> lock(ans_glue_test::s_mutex);
    return ans_glue_test::s_acceptWakeup ? 1 : 0;
}

int ans_sendUnicast(ans_client_t*, uint64_t userId, uint64_t deviceId, const void* message, int length,
                    uint64_t asyncId)
{
    std::string hex;
    char b[3];
    for (int i = 0; i < length; i++) {
        snprintf(b, sizeof(b), "%02x", static_cast<const uint8_t*>(message)[i]);
        hex += b;
    }
    Record("ans_sendUnicast(" + std::to_string(userId) + "," + std::to_string(deviceId) + "," + hex + "," +
           std::to_string(asyncId) + ")");
    std::lock_guard<std::recursive_mutex> lock(ans_glue_test::s_mutex);
    return ans_glue_test::s_acceptUnicast ? 1 : 0;
}

int ans_setForeground(ans_client_t*, int foreground, VPLTime_t backgroundInterval)
{
    Record("ans_setForeground(" + std::to_string(foreground) + "," + std::to_string(backgroundInterval) + ")");
    return 1;
}

int ans_background(ans_client_t*)
{
    Record("ans_background");
    return 1;
}

int ans_onNetworkConnected(ans_client_t*)
{
    Record("ans_onNetworkConnected");
    return 1;
}
