// Recording fakes of what the notification glue calls outside the cache, the
// device state cache and the event queue: the device client (whose callbacks
// the tests fire by hand), the cache monitor, the cache's notification
// handlers, cloud documents, the sync feature manager, the tunnel's local
// information and the identity service's key request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ans_device.h"

namespace ans_glue_test {

// One client the glue opened, with what it was given and told.
struct FakeClient {
    std::string server;
    std::string blob;
    std::string key;
    std::string deviceType;
    std::string application;
    int port = 0;
    const ans_callbacks_t* callbacks = nullptr;
    bool closed = false;
};

// Adds a call to the record.
void Record(const std::string& call);
// Every recorded call, as "name(args)", in order.
std::vector<std::string> Calls();
// Only the calls whose text starts with prefix.
std::vector<std::string> CallsOf(const std::string& prefix);
// Clears the record and the scripted answers of the service fakes.
void ResetServiceFakes();
// The same, and the fake device client's (ans_client_fake.cpp).
void ResetFakes();

// Clients opened since the last reset, oldest first (earlier ones stay
// valid for the whole program).
std::vector<FakeClient*> Clients();
ans_client_t* Handle(FakeClient* client);
// The next ans_open fails.
void FailNextOpen();
// Results of the client's queueing operations (true: queued).
void SetClientAccepts(bool subscriptions, bool wakeup, bool unicast);

// Whether the cloud documents count as set up (true after every reset).
void SetCloudDocsSetUp(bool setUp);

// What the identity service's key request answers; the hook runs inside it.
void SetAnsLoginBlobAnswer(int rv, const std::string& key, const std::string& blob, uint32_t instanceId);
void SetAnsLoginBlobHook(std::function<void()> hook);

// Whether the tunnel's local information exists for client-connect bodies.
void SetLocalInfoPresent(bool present);

} // namespace ans_glue_test
