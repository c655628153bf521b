#include "family_services.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

namespace familysvc {

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Carries a scripted Content-Length from the handler to the post-routing
// step, which runs after the server has set the true length.
const char* const kDeclaredLengthMark = "X-Familysvc-Declared-Length";

// Takes the reply whole: a paced body is moved into its provider, not
// copied (large bodies).
void sendReply(Reply reply, httplib::Response& res)
{
    res.status = reply.status;
    for (const auto& h : reply.headers)
        res.set_header(h.first.c_str(), h.second.c_str());
    if (!reply.declaredLength.empty())
        res.set_header(kDeclaredLengthMark, reply.declaredLength);
    std::shared_ptr<const std::string> body = reply.sharedBody;
    bool paced = reply.pieceSize > 0 || reply.beforePiece || reply.cutAfter < reply.body.size() || reply.chunked;
    if (body == nullptr) {
        if (!paced || reply.body.empty()) {
            res.set_content(reply.body, reply.contentType);
            return;
        }
        body = std::make_shared<const std::string>(std::move(reply.body));
    }
    auto index = std::make_shared<size_t>(0);
    size_t piece = reply.pieceSize ? reply.pieceSize : body->size();
    size_t cut = reply.cutAfter;
    auto before = reply.beforePiece;
    auto provide = [body, index, piece, cut, before](size_t offset, httplib::DataSink& sink) {
        if (offset >= cut)
            return false; // closes the connection mid-body
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        if (before)
            before((*index)++);
        size_t n = std::min({piece, body->size() - offset, cut - offset});
        return sink.write(body->data() + offset, n);
    };
    if (reply.chunked) {
        res.set_chunked_content_provider(reply.contentType.c_str(), provide);
    } else {
        res.set_content_provider(
            body->size(), reply.contentType.c_str(),
            [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
}

// The library serves one accepted connection in a private virtual member.
// An explicit instantiation may name it (access is not checked there); the
// call through the pointer still reaches the plain or the TLS server's own.
using ServeSocket = bool (httplib::Server::*)(socket_t);
ServeSocket serveSocketMember();
template <ServeSocket Member>
struct ServeSocketAccess {
    friend ServeSocket serveSocketMember() { return Member; }
};
template struct ServeSocketAccess<&httplib::Server::process_and_close_socket>;

// The server that holds the routes and speaks HTTP (or TLS) on each
// connection, but never listens: the listener below hands it the sockets.
template <class Base>
class Processor final : public Base {
public:
    using Base::Base;
    // Kept connections go on serving while this names a listening socket
    // (the library looks between two requests); none ends them.
    void setListening(socket_t sock) { this->svr_sock_ = sock; }
    bool serve(socket_t sock) { return (this->*serveSocketMember())(sock); }
};

} // namespace

// Named, not unnamed: FamilyServices::Impl, which has linkage, holds them.
namespace detail {

// The connections being served, each under a descriptor of the stand-in's
// own (a duplicate of the accepted socket). The server closes its descriptor
// when the connection ends, and that number may at once name another file of
// the process; the stand-in's is closed only here, under the lock, so a stop
// ends the reading side of these sockets and of nothing else.
class Connections {
public:
    int add(socket_t sock)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int kept = fcntl(sock, F_DUPFD_CLOEXEC, 0);
        if (kept >= 0)
            kept_.insert(kept);
        return kept;
    }
    void remove(int kept)
    {
        if (kept < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.erase(kept);
        close(kept);
    }
    // A worker waiting for a client's next request sees the end at once,
    // while one still sending an answer finishes it.
    void endReading()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int kept : kept_)
            shutdown(kept, SHUT_RD);
    }

private:
    std::mutex mutex_;
    std::set<int> kept_;
};

// Accepts the connections and gives each to `serve`, on the library's
// worker threads.
class Listener final : public httplib::Server {
public:
    explicit Listener(std::function<bool(socket_t)> serve) : serve_(std::move(serve)) {}
    socket_t listeningSocket() const { return svr_sock_; }

private:
    bool process_and_close_socket(socket_t sock) override { return serve_(sock); }

    std::function<bool(socket_t)> serve_;
};

} // namespace detail

std::string Request::header(const std::string& name) const
{
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

Gate::Gate() : state_(std::make_shared<State>()) {}

void Gate::open() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = true;
    state_->cond.notify_all();
}

Reply Redirect(int status, const std::string& location)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.headers.emplace_back("Location", location);
    return reply;
}

bool Gate::wait(int limitMs) const
{
    // The state is held for the whole wait, whoever else lets go of it.
    std::shared_ptr<State> state = state_;
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->cond.wait_for(lock, std::chrono::milliseconds(limitMs), [&state] { return state->open; });
}

struct FamilyServices::Impl {
    // The routes and the protocol; `listener` accepts and hands over.
    std::unique_ptr<httplib::Server> server;
    std::function<void(socket_t)> setListening;
    std::function<bool(socket_t)> serve;
    std::unique_ptr<detail::Listener> listener;
    detail::Connections connections;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::map<std::pair<std::string, std::string>, Handler> prefixRoutes;
    size_t loggedBodyLimit = SIZE_MAX;
    std::vector<Request> requests;
    bool running = false;

    void dispatch(const httplib::Request& req, httplib::Response& res)
    {
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        r.params.insert(req.params.begin(), req.params.end());
        r.body = req.body;
        r.remotePort = req.remote_port;
        for (const auto& [name, file] : req.files)
            r.formParts.push_back(Request::FormPart{file.name, file.filename, file.content_type, file.content});
        for (const auto& h : req.headers)
            r.headers.emplace(lower(h.first), h.second);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (r.body.size() > loggedBodyLimit) {
                std::string body;
                body.swap(r.body);
                requests.push_back(r);
                r.body.swap(body);
            } else {
                requests.push_back(r);
            }
            auto it = routes.find({r.method, r.path});
            if (it != routes.end()) {
                handler = it->second;
            } else {
                size_t best = 0;
                for (const auto& route : prefixRoutes) {
                    const std::string& prefix = route.first.second;
                    if (route.first.first == r.method && r.path.compare(0, prefix.size(), prefix) == 0 &&
                        prefix.size() >= best) {
                        best = prefix.size();
                        handler = route.second;
                    }
                }
            }
        }
        arrived.notify_all();
        if (!handler) {
            Reply notFound;
            notFound.status = 404;
            notFound.contentType = "text/plain";
            notFound.body = "no route for " + r.method + " " + r.path;
            sendReply(std::move(notFound), res);
            return;
        }
        sendReply(handler(r), res);
    }
};

FamilyServices::FamilyServices() : FamilyServices(Options()) {}

FamilyServices::FamilyServices(const Options& options)
{
    // The leaf also names the service hosts the engine builds under the
    // default test domain, so that a connect-to setting keeps the check on
    // the real names.
    CertificateOptions leaf;
    leaf.dnsNames.push_back(std::string("www.") + InfraServices::kDefaultDomain);
    leaf.dnsNames.push_back(std::string("*.") + InfraServices::kDefaultDomain);
    init(options, authority_.issue(leaf));
}

FamilyServices::FamilyServices(const Options& options, Certificate leaf)
{
    init(options, std::move(leaf));
}

void FamilyServices::init(const Options& options, Certificate leaf)
{
    options_ = options;
    leaf_ = std::move(leaf);
    impl_ = std::make_unique<Impl>();
    impl_->loggedBodyLimit = options.loggedBodyLimit;
    const auto adopt = [this](auto processor) {
        auto* raw = processor.get();
        impl_->setListening = [raw](socket_t sock) { raw->setListening(sock); };
        impl_->serve = [raw](socket_t sock) { return raw->serve(sock); };
        impl_->server = std::move(processor);
    };
    if (options_.tls) {
        adopt(std::make_unique<Processor<httplib::SSLServer>>(leaf_.cert(), leaf_.key()));
    } else {
        adopt(std::make_unique<Processor<httplib::Server>>());
    }
    Impl* impl = impl_.get();
    impl_->listener = std::make_unique<detail::Listener>([impl](socket_t sock) {
        const int kept = impl->connections.add(sock);
        const bool served = impl->serve(sock);
        impl->connections.remove(kept);
        return served;
    });
    // Headers and body leave in separate writes: no waiting on delayed ACKs
    // (accepted sockets take the listener's setting).
    impl_->listener->set_tcp_nodelay(true);
    impl_->server->set_tcp_nodelay(true);
    // A stopping server waits for every kept-alive connection to fall idle
    // for this long (5 s by default), which made each test that stops one
    // last seconds longer; a client sends its next request well within it.
    impl_->server->set_keep_alive_timeout(1);
    impl_->server->set_keep_alive_max_count(options.requestsPerConnection);
    impl_->server->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header(kDeclaredLengthMark))
            return;
        std::string declared = res.get_header_value(kDeclaredLengthMark);
        res.headers.erase(kDeclaredLengthMark);
        res.headers.erase("Content-Length");
        res.set_header("Content-Length", declared);
    });
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->dispatch(req, res); };
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    impl_->server->Put(".*", handler);
    impl_->server->Delete(".*", handler);
}

FamilyServices::~FamilyServices()
{
    Stop();
}

void FamilyServices::Handle(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(handler);
}

void FamilyServices::HandlePrefix(const std::string& method, const std::string& prefix, Handler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->prefixRoutes[{method, prefix}] = std::move(handler);
}

bool FamilyServices::Start()
{
    if (impl_->running)
        return true;
    if (!impl_->server->is_valid())
        return false;
    detail::Listener* server = impl_->listener.get();
    if (options_.port == 0) {
        port_ = server->bind_to_any_port(options_.host.c_str());
        if (port_ <= 0)
            return false;
    } else {
        if (!server->bind_to_port(options_.host.c_str(), options_.port))
            return false;
        port_ = options_.port;
    }
    impl_->setListening(server->listeningSocket());
    impl_->running = true;
    impl_->thread = std::thread([server] { server->listen_after_bind(); });
    // Stop() only reaches a server that is already listening; one that
    // failed to listen never runs.
    for (int waited = 0; !server->is_running(); waited++) {
        if (waited >= 10000) {
            server->stop();
            impl_->thread.join();
            impl_->setListening(INVALID_SOCKET);
            impl_->running = false;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FamilyServices::Stop()
{
    if (!impl_ || !impl_->running)
        return;
    impl_->listener->stop();
    impl_->setListening(INVALID_SOCKET);
    impl_->connections.endReading();
    if (impl_->thread.joinable())
        impl_->thread.join();
    impl_->running = false;
}

std::string FamilyServices::baseUrl() const
{
    return std::string(options_.tls ? "https" : "http") + "://" + options_.host + ":" + std::to_string(port_);
}

std::vector<Request> FamilyServices::requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

size_t FamilyServices::requestCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests.size();
}

void FamilyServices::ForgetRequestsFrom(size_t count)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (count < impl_->requests.size()) {
        impl_->requests.resize(count);
    }
}

bool FamilyServices::waitForRequests(size_t n, int limitMs) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, std::chrono::milliseconds(limitMs),
                                   [this, n] { return impl_->requests.size() >= n; });
}

} // namespace familysvc
