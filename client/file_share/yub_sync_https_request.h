// One HTTP or HTTPS request sent synchronously: the connection runs on a
// worker of the default-priority global queue with its own run loop while
// the caller waits, at most 60 seconds. The outcome is the answer's body and
// a status record whose code 200 alone means success.
#pragma once

#include <memory>
#include <optional>

#include "fw_error.h"
#include "fw_urlloading.h"
#include "fw_value.h"

class YUBSyncHTTPSRequst {
public:
    static constexpr const char* kDomain = "YUBSyncHTTPSRequst";
    static constexpr const char* kHttpErrorDomain = "YUBAsyncUploadFSOperation";
    static constexpr int64_t kTimedOutCode = -10006;
    static constexpr const char* kTimedOutText = "Operation has timed out.";
    static constexpr double kWaitSeconds = 60;

    YUBSyncHTTPSRequst();
    ~YUBSyncHTTPSRequst();
    YUBSyncHTTPSRequst(const YUBSyncHTTPSRequst&) = delete;
    YUBSyncHTTPSRequst& operator=(const YUBSyncHTTPSRequst&) = delete;

    // Sends the prepared request as it is and waits for its end. `result`
    // receives the body only after a 200 answer (none otherwise); `status`
    // the record: domain "YUBSyncHTTPSRequst" code 200 on success; the HTTP
    // status with "HTTP Error: <status>"; the transfer's own error; -1103
    // of the URL-loading domain once the body passes the HTTP client's
    // in-memory cap (the connection cancelled); or, when
    // the wait ends first, -10006 "Operation has timed out." with the
    // connection cancelled. Either slot may be null. Always true. One request
    // per object; what arrives after the call returned changes nothing.
    bool sendURLRequest(const fw::URLRequest& request, std::optional<fw::Data>* result, fw::ErrorPtr* status);

    struct State;

private:
    std::shared_ptr<State> state_;
};
