// The steps every storage proxy request shares: the URL on the dataset's
// storage server, the session texts, the request headers and the result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vplhttp2.h"

// Every proxy request waits at most this long for the server to move.
#define VCS_PROXY_TIMEOUT_US 30000000ULL

// "https://" + server + path.
std::string VcsProxy_Url(const std::string& server, const std::string& path);

// Prepares http for one request of userId to url: session texts as given
// when either is non-empty, else the user's own; the four identity headers;
// the time-out; request logging when debug is set; one use only. 0, or the
// credential failure (logged; nothing is to be sent then).
int VcsProxy_Prepare(VPLHttp2& http, uint64_t userId, const std::string& url, const std::string& sessionHandle,
                     const std::string& serviceTicket, bool debug);

// The transaction's own request object when it has one (its owner can then
// cancel the transfer from another thread; the transaction deletes it),
// else a new one held by own for this call.
struct VcsTransaction;
VPLHttp2* VcsProxy_RequestObject(VcsTransaction& transaction, std::unique_ptr<VPLHttp2>& own);

// The result of a finished request: a negative request code as it is
// (logged when logFailure), otherwise the status translation.
int VcsProxy_Result(VPLHttp2& http, int rv, bool logFailure);
