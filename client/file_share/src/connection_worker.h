// What the file-share connections share: their delegates' trust answers and
// no caching, the HTTP error text, and the worker that runs a connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fw_run_loop.h"
#include "fw_urlloading.h"
#include "trusting_connection_delegate.h"

namespace file_share {

class TrustingDelegate : public TrustingConnectionDelegate {
public:
    bool willCacheResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>&) override { return false; }
};

// "HTTP Error: %ld" from the main localization table, filled with the status.
std::string httpErrorText(int status);

// Creates the connection on a worker of the default-priority global queue
// and runs that worker's run loop until the connection ends. `adopt` sees
// the connection and the loop first; when it answers false (the request is
// no longer wanted) nothing starts.
using Adopt = std::function<bool(const std::shared_ptr<fw::URLConnection>&, const std::shared_ptr<fw::RunLoop>&)>;
void runOnWorker(fw::URLRequest request, std::shared_ptr<fw::URLConnectionDelegate> delegate, Adopt adopt);

} // namespace file_share
