// The blocking send and delegate connections. A connection's transfer runs
// on a pool worker; every delegate event is performed on the connection's
// run loop, which keeps the connection as a source until its last event. A
// loop destroyed before that (its thread ended) cancels the connection.
#include <atomic>
#include <condition_variable>

#include "fw_queue.h"
#include "url_loading_internal.h"
#include "vplhttp2.h"

namespace fw {

using namespace urlloading;

namespace {

constexpr int kMaxRedirects = 10;
// Body bytes read but not yet handed to the delegate: the transfer waits
// above this, so a delegate slower than the network (a download written to a
// slow disk) holds a bounded amount in memory, not the whole body.
constexpr size_t kMaxBytesInFlight = size_t(8) << 20;
// Body pieces waiting for the loop are joined into buffers of this size,
// each reserved when its first piece is copied into it and never grown: the
// allocator serves a buffer this small (below its 128 KiB mapping
// threshold) again and again from its heap, where one buffer grown join by
// join was mapped anew at each growth, its pages faulted in, cleared and
// unmapped when the delegate was done with it. A full buffer starts the
// next one of the same event, so joins still spare the worker a post per
// piece (a full piece from the transfer, 100 KiB, leaves room for little).
constexpr size_t kMaxJoinedBytes = size_t(120) << 10;

// Where a redirect response leads: the proposed request, an error once the
// redirect limit is reached, or nothing for an ordinary response.
struct RedirectStep {
    std::optional<URLRequest> proposal;
    ErrorPtr error;
};

RedirectStep redirectStep(const URLRequest& current, const HTTPURLResponse& response, int followed)
{
    RedirectStep step;
    step.proposal = proposedRedirect(current, response);
    if (step.proposal && followed >= kMaxRedirects) {
        step.proposal.reset();
        step.error = makeURLError(kURLErrorHTTPTooManyRedirects);
    }
    return step;
}

// What the exchange does with a redirect step once its request is chosen:
// stop to follow it, abort on an error (an https page never leads to plain
// http), nothing for an ordinary response.
std::optional<ResponseAction> settle(RedirectStep step, const URLRequest& from, ErrorPtr& hopError,
                                     std::optional<URLRequest>& next)
{
    if (step.proposal && isInsecureHop(from.url, step.proposal->url))
        step.error = makeURLError(kURLErrorInsecureRedirect);
    if (step.error) {
        hopError = step.error;
        return ResponseAction::abort;
    }
    if (step.proposal) {
        next = std::move(step.proposal);
        return ResponseAction::stop;
    }
    return std::nullopt;
}

} // namespace

std::optional<Data> URLConnection::sendSynchronousRequest(const URLRequest& original,
                                                          std::shared_ptr<HTTPURLResponse>* response, ErrorPtr* error)
{
    URLRequest request = original;
    CancelFlag never;
    const uint64_t cap = VPLHttp2_GetMaxResponseInMemory();
    for (int followed = 0;; followed++) {
        if (ErrorPtr bad = requestError(request)) {
            setError(error, bad);
            return std::nullopt;
        }
        std::string body;
        std::optional<URLRequest> next;
        ErrorPtr hopError;
        ExchangeHooks hooks;
        hooks.onResponse = [&](const std::shared_ptr<HTTPURLResponse>& r) {
            if (auto action = settle(redirectStep(request, *r, followed), request, hopError, next))
                return *action;
            if (r->expectedContentLength() > 0 && (uint64_t)r->expectedContentLength() > cap) {
                hopError = makeURLError(kURLErrorDataLengthExceedsMaximum);
                return ResponseAction::abort;
            }
            return ResponseAction::proceed;
        };
        hooks.onData = [&](const char* bytes, size_t n) {
            if (body.size() + n > cap) {
                hopError = makeURLError(kURLErrorDataLengthExceedsMaximum);
                return false;
            }
            body.append(bytes, n);
            return true;
        };
        ExchangeResult result = exchange(request, hooks, never);
        if (result.stopped) {
            request = std::move(*next);
            continue;
        }
        if (ErrorPtr failure = hopError ? hopError : result.error) {
            setError(error, failure);
            return std::nullopt;
        }
        if (response != nullptr)
            *response = result.response;
        return Data(std::move(body));
    }
}

struct URLConnection::State {
    // Held while a delegate method runs, and by cancel(): once cancel()
    // returns no delegate method starts.
    std::recursive_mutex delivery;
    // Set under `delivery`; the worker reads it without the lock, so that
    // handing on a body piece never waits for a delegate method to return.
    std::atomic<bool> ended{false};
    bool started = false;
    bool scheduled = false; // scheduleInRunLoop() named the loop
    std::shared_ptr<URLConnectionDelegate> delegate;
    // Not kept alive by the connection: a loop destroyed before the last
    // event cancels it. Set under `delivery` before the transfer starts and
    // never after, so the worker reads it without the lock.
    std::weak_ptr<RunLoop> loop;
    std::shared_ptr<RunLoop::Source> source;
    std::optional<bool> cacheAnswer;

    CancelFlag cancelFlag;
    // The worker's waits for answers and for room from the run loop.
    std::mutex mutex;
    std::condition_variable answered;
    size_t bytesInFlight = 0; // under `mutex`
    // Body bytes posted to the loop and not yet taken by it: later bytes
    // join them rather than cost another post and another delegate call.
    // Under `mutex`; no other event is posted while it is set.
    struct Gathered {
        std::vector<std::string> buffers; // in order, each at most kMaxJoinedBytes
        size_t counted = 0;               // every byte ever added, for bytesInFlight
        bool taken = false;
    };
    std::shared_ptr<Gathered> gathering;

    // Drops the delegate and leaves the run loop; under `delivery`.
    void endLocked()
    {
        ended = true;
        delegate.reset();
        source.reset();
    }

    // Ends the connection and its transfer; no delegate method starts after
    // it returns.
    void cancel()
    {
        {
            std::lock_guard<std::recursive_mutex> lock(delivery);
            if (ended)
                return;
            endLocked();
        }
        cancelFlag.cancel();
        std::lock_guard<std::mutex> lock(mutex);
        answered.notify_all();
    }

    // The loop that takes the connection's events; none once it is gone,
    // which cancels the connection. On the worker, after start().
    std::shared_ptr<RunLoop> liveLoop()
    {
        if (ended.load())
            return nullptr;
        std::shared_ptr<RunLoop> live = loop.lock();
        if (!live)
            cancel();
        return live;
    }
};

namespace {

using ConnectionPtr = std::shared_ptr<URLConnection>;
using Event = std::function<void(URLConnectionDelegate&, URLConnection&)>;

// A value the run loop hands to the waiting worker.
template <class T> struct Slot {
    std::optional<T> value;
    bool gone = false; // the connection ended before an answer
};

} // namespace

URLConnection::URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate)
    : original_(std::move(request)), state_(std::make_shared<State>())
{
    state_->delegate = std::move(delegate);
}

URLConnection::~URLConnection() = default;

std::shared_ptr<URLConnection> URLConnection::connectionWithRequest(URLRequest request,
                                                                    std::shared_ptr<URLConnectionDelegate> delegate,
                                                                    bool startImmediately)
{
    auto connection = std::make_shared<URLConnection>(std::move(request), std::move(delegate));
    if (startImmediately)
        connection->start();
    return connection;
}

void URLConnection::scheduleInRunLoop(std::shared_ptr<RunLoop> runLoop)
{
    std::lock_guard<std::recursive_mutex> lock(state_->delivery);
    if (!state_->started) {
        state_->loop = runLoop;
        state_->scheduled = true;
    }
}

std::optional<bool> URLConnection::cacheAnswer() const
{
    std::lock_guard<std::recursive_mutex> lock(state_->delivery);
    return state_->cacheAnswer;
}

void URLConnection::start()
{
    std::shared_ptr<RunLoop> loop; // released after the lock
    {
        std::lock_guard<std::recursive_mutex> lock(state_->delivery);
        if (state_->started || state_->ended)
            return;
        state_->started = true;
        loop = state_->scheduled ? state_->loop.lock() : RunLoop::currentRunLoop();
        if (!loop) {
            state_->endLocked(); // the loop it was scheduled in is gone
            return;
        }
        state_->loop = loop;
        std::weak_ptr<State> weak = state_;
        state_->source = loop->addSource([weak] {
            if (auto st = weak.lock())
                st->cancel();
        });
    }
    dispatch::async(dispatch::globalQueue(), [self = shared_from_this()] { self->run(); });
}

void URLConnection::cancel()
{
    state_->cancel();
}

namespace {

// Performs the event on the connection's loop unless the connection ended
// first; a final event ends it.
void post(const ConnectionPtr& self, const std::shared_ptr<URLConnection::State>& st, Event event, bool final,
          bool bodyBytes = false)
{
    if (!bodyBytes) {
        // What comes after this event must not join bytes posted before it.
        std::lock_guard<std::mutex> lock(st->mutex);
        st->gathering.reset();
    }
    std::shared_ptr<RunLoop> loop = st->liveLoop();
    if (!loop)
        return;
    loop->performBlock([self, st, event = std::move(event), final] {
        std::lock_guard<std::recursive_mutex> lock(st->delivery);
        if (st->ended)
            return;
        // Held for the call: the delegate lives while its method runs,
        // whatever the method does to the connection.
        std::shared_ptr<URLConnectionDelegate> delegate = st->delegate;
        if (final)
            st->endLocked();
        if (delegate && event)
            event(*delegate, *self);
    });
}

// A piece of the body on its way to the delegate; its room is free again
// once it was handed over or dropped with the connection.
struct InFlight {
    using Gathered = URLConnection::State::Gathered;
    InFlight(std::shared_ptr<URLConnection::State> state, std::shared_ptr<Gathered> bytes)
        : st(std::move(state)), gathered(std::move(bytes))
    {
    }
    ~InFlight()
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        gathered->taken = true;
        st->bytesInFlight -= gathered->counted;
        st->answered.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // The bytes gathered so far, in order; none join them afterwards.
    std::vector<std::string> take() const
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        gathered->taken = true;
        return std::move(gathered->buffers);
    }

    std::shared_ptr<URLConnection::State> st;
    std::shared_ptr<Gathered> gathered;
};

// Waits for the slot to be filled on the run loop; none when the connection
// was cancelled or ended first.
template <class T>
std::optional<T> waitFor(const std::shared_ptr<URLConnection::State>& st, const std::shared_ptr<Slot<T>>& slot)
{
    std::unique_lock<std::mutex> lock(st->mutex);
    st->answered.wait(lock, [&] { return slot->value || slot->gone || st->cancelFlag.cancelled(); });
    return st->cancelFlag.cancelled() ? std::nullopt : slot->value;
}

template <class T>
void fill(const std::shared_ptr<URLConnection::State>& st, const std::shared_ptr<Slot<T>>& slot, std::optional<T> v)
{
    std::lock_guard<std::mutex> lock(st->mutex);
    if (v)
        slot->value = std::move(v);
    else
        slot->gone = true;
    st->answered.notify_all();
}

// Asks the delegate on the run loop and waits for its answer.
std::optional<std::optional<URLRequest>> askWillSend(const ConnectionPtr& self,
                                                     const std::shared_ptr<URLConnection::State>& st,
                                                     const URLRequest& request,
                                                     const std::shared_ptr<HTTPURLResponse>& redirectResponse)
{
    auto slot = std::make_shared<Slot<std::optional<URLRequest>>>();
    std::shared_ptr<RunLoop> loop = st->liveLoop();
    if (!loop)
        return std::nullopt;
    loop->performBlock([self, st, slot, request, redirectResponse] {
        std::lock_guard<std::recursive_mutex> lock(st->delivery);
        std::shared_ptr<URLConnectionDelegate> delegate = st->delegate;
        if (st->ended || !delegate) {
            fill<std::optional<URLRequest>>(st, slot, std::nullopt);
            return;
        }
        fill<std::optional<URLRequest>>(st, slot, delegate->willSendRequest(*self, request, redirectResponse));
    });
    loop.reset(); // not held while waiting: the loop may go meanwhile
    return waitFor(st, slot);
}

// The server-trust challenge: the delegate's answer, continueWithoutCredential
// when it does not take the method, none when cancelled or ended.
std::optional<AuthenticationChallenge::Answer> askTrust(const ConnectionPtr& self,
                                                        const std::shared_ptr<URLConnection::State>& st,
                                                        const URLRequest& request, const TrustOutcome& outcome)
{
    using Answer = AuthenticationChallenge::Answer;
    auto slot = std::make_shared<Slot<Answer>>();
    std::shared_ptr<RunLoop> loop = st->liveLoop();
    if (!loop)
        return std::nullopt;
    ProtectionSpace space;
    space.host = outcome.host;
    space.port = request.url.port().value_or(443);
    space.protocol = "https";
    space.authenticationMethod = kAuthenticationMethodServerTrust;
    space.serverTrust = std::make_shared<ServerTrust>(outcome.trusted, outcome.host, outcome.leafSubject);
    loop->performBlock([self, st, slot, space] {
        std::lock_guard<std::recursive_mutex> lock(st->delivery);
        std::shared_ptr<URLConnectionDelegate> delegate = st->delegate;
        if (st->ended || !delegate) {
            fill<Answer>(st, slot, std::nullopt);
            return;
        }
        if (!delegate->canAuthenticateAgainstProtectionSpace(*self, space)) {
            fill<Answer>(st, slot, Answer::continueWithoutCredential);
            return;
        }
        std::weak_ptr<URLConnection::State> weak = st;
        auto challenge = std::make_shared<AuthenticationChallenge>(space, [weak, slot](Answer a) {
            if (auto s = weak.lock())
                fill<Answer>(s, slot, a);
        });
        delegate->didReceiveAuthenticationChallenge(*self, challenge);
    });
    loop.reset(); // not held while waiting: the loop may go meanwhile
    return waitFor(st, slot);
}

} // namespace

void URLConnection::run()
{
    const ConnectionPtr self = shared_from_this();
    const std::shared_ptr<State> st = state_;
    bool hasDelegate = false;
    {
        std::lock_guard<std::recursive_mutex> lock(st->delivery);
        hasDelegate = st->delegate != nullptr;
    }
    auto fail = [&](ErrorPtr e) {
        post(self, st, [e](URLConnectionDelegate& d, URLConnection& c) { d.didFailWithError(c, e); }, true);
    };
    auto endQuietly = [&] { post(self, st, nullptr, true); };

    URLRequest request = original_;
    if (hasDelegate) {
        auto first = askWillSend(self, st, request, nullptr);
        if (!first)
            return;
        if (!*first) {
            endQuietly();
            return;
        }
        request = std::move(**first);
    }
    bool trustAsked = false;
    for (int followed = 0;; followed++) {
        if (ErrorPtr bad = requestError(request)) {
            fail(bad);
            return;
        }
        std::optional<URLRequest> next;
        ErrorPtr hopError;
        ExchangeHooks hooks;
        hooks.onTrusted = [&](const TrustOutcome& outcome) {
            if (!hasDelegate || trustAsked)
                return true;
            trustAsked = true;
            auto answer = askTrust(self, st, request, outcome);
            if (answer == AuthenticationChallenge::Answer::cancel)
                hopError = makeURLError(kURLErrorCancelled);
            return answer.has_value() && *answer != AuthenticationChallenge::Answer::cancel;
        };
        hooks.onResponse = [&](const std::shared_ptr<HTTPURLResponse>& r) {
            RedirectStep step = redirectStep(request, *r, followed);
            if (step.proposal && hasDelegate) {
                auto chosen = askWillSend(self, st, *step.proposal, r);
                if (!chosen)
                    return ResponseAction::abort;
                step.proposal = std::move(*chosen);
            }
            if (auto action = settle(std::move(step), request, hopError, next))
                return *action;
            post(self, st, [r](URLConnectionDelegate& d, URLConnection& c) { d.didReceiveResponse(c, r); }, false);
            return ResponseAction::proceed;
        };
        hooks.onData = [&](const char* bytes, size_t n) {
            std::shared_ptr<URLConnection::State::Gathered> fresh;
            {
                std::unique_lock<std::mutex> lock(st->mutex);
                st->answered.wait(lock, [&] {
                    return st->bytesInFlight < kMaxBytesInFlight || st->cancelFlag.cancelled();
                });
                st->bytesInFlight += n;
                // A piece joins the last buffer waiting for the loop when it
                // fits in the room kept there.
                if (st->gathering && !st->gathering->taken) {
                    std::string& last = st->gathering->buffers.back();
                    if (last.size() + n <= last.capacity()) {
                        last.append(bytes, n);
                        st->gathering->counted += n;
                        return !st->cancelFlag.cancelled();
                    }
                }
            }
            // Any other piece starts a buffer of its own, filled outside the
            // lock: the loop taking what waits, and the room freed behind
            // the delegate, never wait for a copy of a whole piece. The
            // buffer keeps room for later pieces to join it, reserved now so
            // that a join never moves it.
            std::string buffer;
            buffer.reserve(std::max(n, kMaxJoinedBytes));
            buffer.append(bytes, n);
            {
                std::lock_guard<std::mutex> lock(st->mutex);
                if (st->gathering && !st->gathering->taken) {
                    st->gathering->buffers.push_back(std::move(buffer));
                    st->gathering->counted += n;
                    return !st->cancelFlag.cancelled();
                }
                fresh = std::make_shared<URLConnection::State::Gathered>();
                fresh->buffers.push_back(std::move(buffer));
                fresh->counted = n;
                st->gathering = fresh;
            }
            post(self, st,
                 [piece = std::make_shared<const InFlight>(st, std::move(fresh))](URLConnectionDelegate& d,
                                                                                 URLConnection& c) {
                     // One call per buffer; a delegate that ended the
                     // connection in one gets no more.
                     for (std::string& buffer : piece->take()) {
                         if (piece->st->ended)
                             break;
                         d.didReceiveData(c, Data(std::move(buffer)));
                     }
                 },
                 false, true);
            return !st->cancelFlag.cancelled();
        };
        hooks.onSent = [&](int64_t written, int64_t total, int64_t expected) {
            post(self, st,
                 [=](URLConnectionDelegate& d, URLConnection& c) { d.didSendBodyData(c, written, total, expected); },
                 false);
        };
        ExchangeResult result = exchange(request, hooks, st->cancelFlag);
        if (st->cancelFlag.cancelled())
            return; // cancel() ended the connection
        if (result.stopped) {
            request = std::move(*next);
            continue;
        }
        if (hopError) {
            fail(hopError);
            return;
        }
        if (result.refusedTrust && hasDelegate && !trustAsked) {
            // The delegate sees the failed evaluation; no answer turns it
            // into success.
            trustAsked = true;
            if (!askTrust(self, st, request, *result.refusedTrust))
                return;
        }
        if (result.error) {
            fail(result.error);
            return;
        }
        post(self, st,
             [response = result.response, st](URLConnectionDelegate& d, URLConnection& c) {
                 st->cacheAnswer = d.willCacheResponse(c, response);
             },
             false);
        post(self, st, [](URLConnectionDelegate& d, URLConnection& c) { d.didFinishLoading(c); }, true);
        return;
    }
}

} // namespace fw
