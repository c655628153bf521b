// A stand-in for the engine's local HTTP service. It listens on 127.0.0.1
// (plain HTTP) and writes its port to "<document directory>/cc/iotp" and a
// fresh credential to "cc/iotk" (files 0600 in 0700 folders). A request
// without the current credential in "X-zaz-local" gets 401 and nothing
// else. Every request is recorded (method, raw target, headers, body).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"
#include "test_support.h"

namespace localsvc {

class LocalServiceFake {
public:
    LocalServiceFake();
    ~LocalServiceFake();
    LocalServiceFake(const LocalServiceFake&) = delete;
    LocalServiceFake& operator=(const LocalServiceFake&) = delete;

    const std::string& documentDirectory() const { return documents_.path(); }
    int port() const;
    std::string credential() const;
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    // A new listening port and a new credential, both files written anew;
    // the old port stops listening. False when no port could be bound.
    bool restart();

    // The answer to requests of `method` whose raw target begins with
    // `prefix` (the longest such prefix wins over the default answers).
    void Script(const std::string& method, const std::string& prefix, familysvc::Reply reply);

    // Every request that reached the current port, in order.
    std::vector<familysvc::Request> requests() const;
    bool waitForRequests(size_t n, int limitMs = 10000) const;

    // Without a script: "/self/v1/userinfo" answers "vqlCredentialHeader"
    // and "clusterId", "/self/v1/apps" a "yubCredentialHeader",
    // "/self/v1/commands" a "commandId", "/minidms/deviceinfo/<id>" one
    // address and a port, "/minidms/pin/..." a "url", activation 200; any
    // other route 404.
    // Routes that always answer: "/redirect" answers 302 to "/target" of
    // this service, "/target" answers 200 "target".
    static constexpr const char* kRedirectPath = "/redirect";
    static constexpr const char* kTargetPath = "/target";

private:
    struct Scripted {
        std::string method;
        std::string prefix;
        familysvc::Reply reply;
    };
    familysvc::Reply answer(const familysvc::Request& request) const;
    bool start();

    zaz::test::TempDir documents_;
    mutable std::mutex mutex_;
    std::string credential_;
    std::vector<Scripted> scripts_;
    std::unique_ptr<familysvc::FamilyServices> server_;
};

} // namespace localsvc
