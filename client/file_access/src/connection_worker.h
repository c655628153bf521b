// A transfer's connection, run on a worker of the default-priority global
// queue whose run loop runs until the transfer ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_dispatch.h"
#include "fw_run_loop.h"
#include "fw_urlloading.h"

namespace file_access {

// The local service is reached outside its client's sends only at its own
// address and port (http://127.0.0.1:<port>), and only with its credential.
inline bool isLocalServiceURL(const std::optional<fw::URL>& url, const std::optional<std::string>& port,
                              const std::optional<std::string>& credential)
{
    return url && url->scheme() == "http" && url->host() == "127.0.0.1" && port && url->port() &&
           std::to_string(*url->port()) == *port && credential;
}

// The error of an answer other than 200 or 206: `domain`, the status as
// code, "HTTP Error: %ld" (as the application translates it) as text.
fw::ErrorPtr httpStatusError(const char* domain, int status);

// Hands a connection's events to its transfer operation, which it keeps
// alive until the connection ends. Nothing is cached; a failure without an
// error reads as a lost connection.
template <typename Operation>
class ForwardingDelegate final : public fw::URLConnectionDelegate {
public:
    explicit ForwardingDelegate(std::shared_ptr<Operation> operation) : operation_(std::move(operation)) {}
    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& response) override
    {
        operation_->didReceiveResponse(*response);
    }
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override { operation_->didReceiveData(data); }
    void didSendBodyData(fw::URLConnection&, int64_t, int64_t totalWritten, int64_t expected) override
    {
        if constexpr (requires(Operation& o) { o.didSendBodyData(totalWritten, expected); }) {
            operation_->didSendBodyData(totalWritten, expected);
        }
    }
    bool willCacheResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>&) override { return false; }
    void didFinishLoading(fw::URLConnection&) override { operation_->didFinishLoading(); }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr& error) override
    {
        operation_->didFailWithError(error ? error : fw::makeURLError(fw::kURLErrorNetworkConnectionLost));
    }

private:
    std::shared_ptr<Operation> operation_;
};

class ConnectionWorker {
public:
    ~ConnectionWorker() { stop(); }

    // Starts the connection on a worker unless stopped by then. The delegate
    // must keep the worker's owner alive.
    void run(fw::URLRequest request, std::shared_ptr<fw::URLConnectionDelegate> delegate)
    {
        fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault)
            .async([this, request = std::move(request), delegate = std::move(delegate)]() mutable {
                // A loop of this transfer's own, not the pool thread's: a stop
                // that comes after the run ended would otherwise end the next
                // run of whatever transfer the thread takes on later.
                auto loop = std::make_shared<fw::RunLoop>();
                auto connection = fw::URLConnection::connectionWithRequest(std::move(request), delegate, false);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (stopped_) {
                        return;
                    }
                    connection_ = connection;
                    runLoop_ = loop;
                }
                connection->scheduleInRunLoop(loop);
                connection->start();
                loop->run();
            });
    }
    // Cancels the connection and lets the worker's run loop end.
    void stop()
    {
        std::shared_ptr<fw::URLConnection> connection;
        std::shared_ptr<fw::RunLoop> loop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            connection = std::move(connection_);
            loop = std::move(runLoop_);
        }
        if (connection) {
            connection->cancel();
        }
        if (loop) {
            loop->stop();
        }
    }

private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::shared_ptr<fw::URLConnection> connection_;
    std::shared_ptr<fw::RunLoop> runLoop_;
};

} // namespace file_access
