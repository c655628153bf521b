#include "transport.h"

#include <memory>
#include <optional>

#include "fw_condition.h"
#include "fw_run_loop.h"
#include "fw_url.h"
#include "fw_urlloading.h"

namespace fw::cast::detail {
namespace {

struct Collector : URLConnectionDelegate {
    std::shared_ptr<RunLoop> loop;
    int status = 0;
    std::string body;
    ErrorPtr error;
    bool tooLong = false;
    bool done = false;

    std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& request,
                                              const std::shared_ptr<HTTPURLResponse>& redirect) override
    {
        if (redirect) {
            return std::nullopt;
        }
        return request;
    }
    void didReceiveResponse(URLConnection&, const std::shared_ptr<HTTPURLResponse>& response) override
    {
        status = response->statusCode();
    }
    void didReceiveData(URLConnection& c, const Data& data) override
    {
        if (body.size() + data.length() > wire::kMaxBodyBytes) {
            tooLong = true;
            c.cancel();
            finish();
            return;
        }
        body += data.bytes();
    }
    void didFinishLoading(URLConnection&) override { finish(); }
    void didFailWithError(URLConnection&, const ErrorPtr& e) override
    {
        error = e;
        finish();
    }
    void finish()
    {
        done = true;
        loop->stop();
    }
};

} // namespace

Reply send(const std::string& host, uint16_t port, const std::string& method, const std::string& path,
           const std::string& query, const std::string& body, double timeout)
{
    Reply reply;
    if (!isLoopbackAddress(host)) {
        reply.error = makeError(kErrorInvalidRequest, "receivers are reached on loopback only");
        return reply;
    }
    std::string text = "http://" + host + ":" + std::to_string(port) + path;
    if (!query.empty()) {
        text += "?" + query;
    }
    std::optional<URL> url = URL::fromString(text);
    if (!url) {
        reply.error = makeError(kErrorInvalidRequest, "no address for the receiver");
        return reply;
    }
    URLRequest request(*url, timeout);
    request.httpMethod = method;
    if (method == "POST") {
        request.httpBody = Data(body.data(), body.size());
        request.setValueForHTTPHeaderField("application/json", "Content-Type");
    }
    // A connection of its own on this worker's run loop, so a redirect of
    // the receiver is never followed (it could name another host) and a
    // body over the cap is cut off as it arrives.
    auto delegate = std::make_shared<Collector>();
    std::shared_ptr<RunLoop> loop = RunLoop::currentRunLoop();
    delegate->loop = loop;
    std::shared_ptr<URLConnection> connection = URLConnection::connectionWithRequest(request, delegate, false);
    connection->scheduleInRunLoop(loop);
    connection->start();
    while (!delegate->done) {
        loop->run();
    }
    if (delegate->tooLong) {
        reply.error = makeError(kErrorInvalidRequest, "the receiver's answer is too long");
        return reply;
    }
    if (delegate->error || delegate->status == 0) {
        reply.error = makeError(kErrorNetwork, "the receiver did not answer");
        return reply;
    }
    reply.status = delegate->status;
    reply.body = std::move(delegate->body);
    return reply;
}

namespace {

// Timed on the platform clock, so under a test's clock the limit passes
// only as the test moves it: a loaded machine's slow worker is waited for,
// never taken for one still running when the test's receivers and clock go.
struct WorkInFlight {
    Condition ended;
    size_t running = 0; // guarded by ended's lock
};

WorkInFlight& workInFlight()
{
    static WorkInFlight* work = new WorkInFlight; // workers may outlive the exit handlers
    return *work;
}

} // namespace

void runCounted(const dispatch::Queue& queue, dispatch::Block block)
{
    WorkInFlight& work = workInFlight();
    {
        Condition::Guard guard(work.ended);
        ++work.running;
    }
    queue.async([block = std::move(block)] {
        struct Done {
            ~Done()
            {
                WorkInFlight& work = workInFlight();
                Condition::Guard guard(work.ended);
                if (--work.running == 0) {
                    work.ended.broadcast();
                }
            }
        } done;
        block();
    });
}

bool waitForWork(std::chrono::milliseconds limit)
{
    WorkInFlight& work = workInFlight();
    return work.ended.waitFor(std::chrono::duration<double>(limit).count(), [&work] { return work.running == 0; });
}

} // namespace fw::cast::detail
