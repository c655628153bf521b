#include "yub_sync_https_request.h"

#include <cstdio>
#include <mutex>

#include "client_log.h"
#include "connection_worker.h"
#include "fw_bundle.h"
#include "fw_condition.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "vplhttp2.h"

namespace file_share {

std::string httpErrorText(int status)
{
    const std::string format = fw::Bundle::mainBundle()->localizedString("HTTP Error: %ld");
    char text[256];
    std::snprintf(text, sizeof text, format.c_str(), static_cast<long>(status));
    return text;
}

void runOnWorker(fw::URLRequest request, std::shared_ptr<fw::URLConnectionDelegate> delegate, Adopt adopt)
{
    fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault)
        .async([request = std::move(request), delegate = std::move(delegate), adopt = std::move(adopt)]() mutable {
            std::shared_ptr<fw::RunLoop> loop = fw::RunLoop::currentRunLoop();
            auto connection = fw::URLConnection::connectionWithRequest(std::move(request), std::move(delegate), false);
            if (!adopt(connection, loop)) {
                return;
            }
            connection->scheduleInRunLoop(loop);
            connection->start();
            loop->run();
        });
}

} // namespace file_share

// Shared by the caller and the connection: the connection keeps it until
// its last event, the caller until the object goes.
struct YUBSyncHTTPSRequst::State {
    fw::Condition condition;
    // Guarded by the condition's lock.
    bool finished = false;
    bool handedOver = false; // the caller took the outcome: later events change nothing
    std::optional<std::string> resultData; // the body, after a 200 answer
    fw::ErrorPtr globalError;
    std::shared_ptr<fw::URLConnection> connection;
    std::shared_ptr<fw::RunLoop> runLoop;

    void complete()
    {
        fw::Condition::Guard guard(condition);
        finished = true;
        condition.broadcast();
    }
};

namespace {

class ConnectionDelegate final : public file_share::TrustingDelegate {
public:
    explicit ConnectionDelegate(std::shared_ptr<YUBSyncHTTPSRequst::State> state) : state_(std::move(state)) {}

    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& response) override
    {
        fw::Condition::Guard guard(state_->condition);
        if (state_->finished) {
            return;
        }
        const int status = response->statusCode();
        if (status == 200) {
            if (response->expectedContentLength() > 0 &&
                static_cast<uint64_t>(response->expectedContentLength()) > VPLHttp2_GetMaxResponseInMemory()) {
                failTooLarge();
                return;
            }
            state_->resultData.emplace();
            return;
        }
        state_->globalError = fw::Error::make(YUBSyncHTTPSRequst::kHttpErrorDomain, status,
                                              file_share::httpErrorText(status));
        state_->finished = true;
        state_->condition.broadcast();
    }
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override
    {
        fw::Condition::Guard guard(state_->condition);
        if (state_->finished || !state_->resultData) {
            return;
        }
        // The body is held whole, so it has the same cap as every other body
        // kept in memory; the caller cancels the connection.
        if (state_->resultData->size() + data.length() > VPLHttp2_GetMaxResponseInMemory()) {
            failTooLarge();
            return;
        }
        state_->resultData->append(data.bytes());
    }
    void didFinishLoading(fw::URLConnection&) override { state_->complete(); }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr& error) override
    {
        {
            fw::Condition::Guard guard(state_->condition);
            if (!state_->finished) {
                state_->globalError = error ? error : fw::makeURLError(fw::kURLErrorNetworkConnectionLost);
                state_->resultData.reset();
            }
        }
        state_->complete();
    }

private:
    // Under the condition's lock.
    void failTooLarge()
    {
        state_->globalError = fw::makeURLError(fw::kURLErrorDataLengthExceedsMaximum);
        state_->resultData.reset();
        state_->finished = true;
        state_->condition.broadcast();
    }

    std::shared_ptr<YUBSyncHTTPSRequst::State> state_;
};

} // namespace

YUBSyncHTTPSRequst::YUBSyncHTTPSRequst() : state_(std::make_shared<State>()) {}

YUBSyncHTTPSRequst::~YUBSyncHTTPSRequst() = default;

bool YUBSyncHTTPSRequst::sendURLRequest(const fw::URLRequest& request, std::optional<fw::Data>* result,
                                        fw::ErrorPtr* status)
{
    std::shared_ptr<State> state = state_;
    file_share::runOnWorker(request, std::make_shared<ConnectionDelegate>(state),
                            [state](const std::shared_ptr<fw::URLConnection>& connection,
                                    const std::shared_ptr<fw::RunLoop>& loop) {
                                fw::Condition::Guard guard(state->condition);
                                if (state->handedOver) {
                                    return false;
                                }
                                state->connection = connection;
                                state->runLoop = loop;
                                return true;
                            });

    const bool done = state->condition.waitFor(kWaitSeconds, [&] { return state->finished; });
    std::optional<fw::Data> data;
    fw::ErrorPtr record;
    std::shared_ptr<fw::URLConnection> connection;
    std::shared_ptr<fw::RunLoop> loop;
    {
        fw::Condition::Guard guard(state->condition);
        state->handedOver = true;
        state->finished = true;
        if (done) {
            record = state->globalError;
            if (!record && state->resultData) {
                data = fw::Data(std::move(*state->resultData));
            }
        } else {
            record = fw::Error::make(kDomain, kTimedOutCode, std::string(kTimedOutText));
        }
        state->resultData.reset();
        connection = std::move(state->connection);
        loop = std::move(state->runLoop);
    }
    if (!done) {
        static constexpr const char* kLogClass = "YUBSyncHTTPSRequst";
        YUBLOG("%s request has timed out", request.httpMethod.c_str());
    }
    // A connection still running ends here; its late events find the request
    // handed over.
    if (connection) {
        connection->cancel();
    }
    if (loop) {
        loop->performBlock([] {}); // wakes the loop to see its source gone
    }
    if (!record) {
        record = fw::Error::make(kDomain, 200);
    }
    if (result) {
        *result = std::move(data);
    }
    if (status) {
        *status = std::move(record);
    }
    return true;
}
